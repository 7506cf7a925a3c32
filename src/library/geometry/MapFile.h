#ifndef TW_LIBRARY_GEOMETRY_MAPFILE_H
#define TW_LIBRARY_GEOMETRY_MAPFILE_H

// The editable text form of a level: entities with key/value pairs, brushes
// and curved patches. The game module builds these objects with its own copy
// of this code and hands them to the engine, so every field, its order and
// its width is fixed.

#include <cstddef>

#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Surface_Patch.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class Lexer;
class koTextBuffer;

#define OLD_MAP_VERSION 1
#define CURRENT_MAP_VERSION 3

class koMapPrimitive {
public:
    enum { TYPE_INVALID = -1, TYPE_BRUSH, TYPE_PATCH };

    koDict epairs;

    koMapPrimitive() : type(TYPE_INVALID) {}
    virtual ~koMapPrimitive() {}
    virtual void AdjustOrigin(koVec3& /*delta*/) {}

    int GetType() const { return type; }

protected:
    int type;

    friend struct koMapPrimitiveLayout;
};

struct koMapPrimitiveLayout {
    static_assert(offsetof(koMapPrimitive, epairs) == 8, "koMapPrimitive layout");
    static_assert(offsetof(koMapPrimitive, type) == 80, "koMapPrimitive layout");
    static_assert(sizeof(koMapPrimitive) == 88, "koMapPrimitive layout");
};

class koMapBrushSide {
    friend class koMapBrush;

public:
    koMapBrushSide();
    const char* GetMaterial() const { return material; }
    void SetMaterial(const char* p) { material = p; }
    const koPlane& GetPlane() const { return plane; }
    void SetPlane(const koPlane& p) { plane = p; }
    void SetTextureMatrix(const koVec3 mat[2]) {
        textureMatrix[0] = mat[0];
        textureMatrix[1] = mat[1];
    }
    void GetTextureMatrix(koVec3& mat1, koVec3& mat2) const {
        mat1 = textureMatrix[0];
        mat2 = textureMatrix[1];
    }
    const koVec3& GetOrigin() const { return origin; }
    // The two texture-coordinate planes: coordinate i of a point p in the
    // side's frame is v[i].xyz . p + v[i].w.
    void GetTextureVectors(koVec4 v[2]) const;

    koStr material;
    koPlane plane;
    koVec3 textureMatrix[2];  // per coordinate: scale along each texture axis, then offset
    koVec3 origin;            // the holding entity's origin when the side was read
};

static_assert(offsetof(koMapBrushSide, material) == 0, "koMapBrushSide layout");
static_assert(offsetof(koMapBrushSide, plane) == 40, "koMapBrushSide layout");
static_assert(offsetof(koMapBrushSide, textureMatrix) == 56, "koMapBrushSide layout");
static_assert(offsetof(koMapBrushSide, origin) == 80, "koMapBrushSide layout");
static_assert(sizeof(koMapBrushSide) == 96, "koMapBrushSide layout");

// The map compiler's scratch brush has room for this many sides; the
// compiler leaves a brush with more out, with a warning.
constexpr int MAX_MAP_BRUSH_SIDES = 300;

class koMapBrush : public koMapPrimitive {
public:
    koMapBrush() {
        type = TYPE_BRUSH;
        sides.Resize(8, 4);
    }
    ~koMapBrush() override { sides.DeleteContents(true); }
    koMapBrush(const koMapBrush&) = delete;
    koMapBrush& operator=(const koMapBrush&) = delete;

    static koMapBrush* Parse(Lexer& src, const koVec3& origin, bool newFormat = true,
                             int version = CURRENT_MAP_VERSION);
    static koMapBrush* ParseM5(Lexer& src, const koVec3& origin);
    bool Write(koTextBuffer* fp, int primitiveNum, const koVec3& origin) const;

    int GetNumSides() const { return sides.Num(); }
    bool HasTooManySides() const { return sides.Num() > MAX_MAP_BRUSH_SIDES; }
    int AddSide(koMapBrushSide* side) { return sides.Append(side); }
    koMapBrushSide* GetSide(int i) const { return sides[i]; }
    unsigned int GetGeometryCRC() const;

    void AdjustOrigin(koVec3& delta) override;

    koList<koMapBrushSide*> sides;
};

struct koMapBrushLayout {
    static_assert(offsetof(koMapBrush, sides) == 88, "koMapBrush layout");
};

class koMapPatch : public koMapPrimitive, public koSurface_Patch {
public:
    koMapPatch();
    koMapPatch(int maxPatchWidth, int maxPatchHeight);
    ~koMapPatch() override {}

    static koMapPatch* Parse(Lexer& src, const koVec3& origin, bool patchDef3 = true,
                             int version = CURRENT_MAP_VERSION);
    bool Write(koTextBuffer* fp, int primitiveNum, const koVec3& origin) const;

    const char* GetMaterial() const { return material; }
    void SetMaterial(const char* p) { material = p; }
    int GetHorzSubdivisions() const { return horizontalSubdivisions; }
    int GetVertSubdivisions() const { return verticalSubdivisions; }
    bool GetExplicitlySubdivided() const { return explicitSubdivisions; }
    void SetHorzSubdivisions(int n) { horizontalSubdivisions = n; }
    void SetVertSubdivisions(int n) { verticalSubdivisions = n; }
    void SetExplicitlySubdivided(bool b) { explicitSubdivisions = b; }
    unsigned int GetGeometryCRC() const;
    // Whether every control point lies within the world's bounds (128K units
    // from the origin on each axis). A point far out makes the curve need a
    // vast number of vertices; the compilers leave such a patch out.
    bool InsideWorld() const;

    void AdjustOrigin(koVec3& delta) override;

    koStr material;
    int horizontalSubdivisions;
    int verticalSubdivisions;
    bool explicitSubdivisions;

    friend struct koMapPatchLayout;
};

struct koMapPatchLayout {
    static_assert(offsetof(koMapPatch, material) == 208, "koMapPatch layout");
    static_assert(offsetof(koMapPatch, horizontalSubdivisions) == 248, "koMapPatch layout");
    static_assert(offsetof(koMapPatch, verticalSubdivisions) == 252, "koMapPatch layout");
    static_assert(offsetof(koMapPatch, explicitSubdivisions) == 256, "koMapPatch layout");
    static_assert(sizeof(koMapPatch) == 264, "koMapPatch layout");
};

class koMapEntity {
    friend class koMapFile;

public:
    koDict epairs;
    koList<koMapPrimitive*> primitives;

    koMapEntity() : primitives(16) { epairs.SetHashSize(64); }
    ~koMapEntity() { primitives.DeleteContents(true); }
    koMapEntity(const koMapEntity&) = delete;
    koMapEntity& operator=(const koMapEntity&) = delete;

    static koMapEntity* Parse(Lexer& src, bool worldSpawn = false, int version = CURRENT_MAP_VERSION);
    bool Write(koTextBuffer* fp, int entityNum) const;

    int GetNumPrimitives() const { return primitives.Num(); }
    koMapPrimitive* GetPrimitive(int i) const { return primitives[i]; }
    void AddPrimitive(koMapPrimitive* p) { primitives.Append(p); }
    unsigned int GetGeometryCRC() const;
    void RemovePrimitiveData();
};

static_assert(offsetof(koMapEntity, epairs) == 0, "koMapEntity layout");
static_assert(offsetof(koMapEntity, primitives) == 72, "koMapEntity layout");
static_assert(sizeof(koMapEntity) == 96, "koMapEntity layout");

class koMapFile {
public:
    koMapFile();
    ~koMapFile();
    koMapFile(const koMapFile&) = delete;
    koMapFile& operator=(const koMapFile&) = delete;

    // Called with each brush side's material name as the side is read, so
    // the engine registers the material it will be drawn with. The engine's
    // declaration manager sets it while it runs; null skips the lookup.
    static void (*materialLookup)(const char* name);

    // Reads name.reg (unless ignoreRegion) or name.map, then merges the
    // export side file. False when no source could be loaded.
    bool Parse(const char* fileName, bool ignoreRegion = false, bool osPath = false);
    bool Write(const char* fileName, const char* extension, bool fromBasePath = true,
               bool exportOnly = false);
    bool WriteExport(const char* fileName, bool fromBasePath = true);
    bool ParseExport(const char* fileName, bool osPath = false);

    int GetNumEntities() const { return entities.Num(); }
    koMapEntity* GetEntity(int i) const { return entities[i]; }
    const char* GetName() const { return name; }
    const char* GetNameStr() const { return name; }
    unsigned int GetFileTime() const { return fileTime; }
    unsigned int GetGeometryCRC() const { return geometryCRC; }
    int GetVersion() const { return version; }
    bool HasPrimitiveData() const { return hasPrimitiveData; }
    bool HasExportEntities() const { return hasExportEntities; }
    bool HasFuncGroups() const { return hasFuncGroups; }
    bool IsResolved() const { return resolved; }

    bool NeedsReload();

    int AddEntity(koMapEntity* mapentity);
    koMapEntity* FindEntity(const char* name);
    void RemoveEntity(koMapEntity* mapEnt);
    void RemoveEntities(const char* classname);
    void RemoveAllEntities();
    void RemovePrimitiveData();
    void SetGeometryCRC();
    void Resolve();

protected:
    int version;
    unsigned int fileTime;
    unsigned int geometryCRC;
    koList<koMapEntity*> entities;
    koStr name;
    bool hasPrimitiveData;
    koList<koMapEntity*> exportEntities;
    bool hasExportEntities;
    bool hasFuncGroups;
    bool resolved;

private:
    void RemoveEntitiesFrom(const char* classname, int first);

    friend struct koMapFileLayout;
};

struct koMapFileLayout {
    static_assert(offsetof(koMapFile, version) == 0, "koMapFile layout");
    static_assert(offsetof(koMapFile, fileTime) == 4, "koMapFile layout");
    static_assert(offsetof(koMapFile, geometryCRC) == 8, "koMapFile layout");
    static_assert(offsetof(koMapFile, entities) == 16, "koMapFile layout");
    static_assert(offsetof(koMapFile, name) == 40, "koMapFile layout");
    static_assert(offsetof(koMapFile, hasPrimitiveData) == 80, "koMapFile layout");
    static_assert(offsetof(koMapFile, exportEntities) == 88, "koMapFile layout");
    static_assert(offsetof(koMapFile, hasExportEntities) == 112, "koMapFile layout");
    static_assert(offsetof(koMapFile, hasFuncGroups) == 113, "koMapFile layout");
    static_assert(offsetof(koMapFile, resolved) == 114, "koMapFile layout");
    static_assert(sizeof(koMapFile) == 120, "koMapFile layout");
};

// The two texture axes of a plane normal.
void ComputeAxisBase(const koVec3& normal, koVec3& texS, koVec3& texT);
// Determinant of the matrix with rows a, b, c by the rule of Sarrus.
float SarrusDet(const koVec3 a, const koVec3 b, const koVec3 c);

#endif
