#ifndef TW_RENDERER_MODEL_H
#define TW_RENDERER_MODEL_H

// Render models: the interface the game module holds models through (its slot
// order is a binary interface), the surface record it reads, and the static
// model every other model kind derives from.

#include <cstddef>
#include <cstdint>

#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"

class koMaterial;
class koDemoFile;
class koJointQuat;
class koMD5Joint;
struct srfTriangles_s;
struct renderEntity_s;
struct viewDef_s;
struct aseModel_s;
struct st_lwObject;
struct maModel_s;

typedef int64_t ID_TIME_T;

enum jointHandle_t : int { INVALID_JOINT = -1 };

struct modelSurface_s {
    int id;
    int reserved0;
    const koMaterial* shader;
    srfTriangles_s* geometry;
    void* reserved1;
};
static_assert(sizeof(modelSurface_s) == 32, "modelSurface_s layout");
static_assert(offsetof(modelSurface_s, shader) == 8 && offsetof(modelSurface_s, geometry) == 16,
              "modelSurface_s offsets");

enum dynamicModel_t : int { DM_STATIC = 0, DM_CACHED = 1, DM_CONTINUOUS = 2 };

class koRenderModel {
public:
    virtual void DampenFluidGrid(int, int, float) {}
    virtual void InitFromFile(const char* fileName) = 0;
    virtual void PartialInitFromFile(const char* fileName) = 0;
    virtual void InitEmpty(const char* name) = 0;
    virtual void AddSurface(modelSurface_s surface) = 0;
    virtual void FinishSurfaces() = 0;
    virtual void PurgeModel() = 0;
    virtual void Reset() = 0;
    virtual void LoadModel() = 0;
    virtual bool IsLoaded() = 0;
    virtual void SetLevelLoadReferenced(bool referenced) = 0;
    virtual bool IsLevelLoadReferenced() = 0;
    virtual void TouchData() = 0;
    virtual void FreeVertexCache() = 0;
    virtual const char* Name() const = 0;
    virtual void Print() const = 0;
    virtual void List() const = 0;
    virtual int Memory() const = 0;
    virtual ID_TIME_T Timestamp() const = 0;
    virtual int NumSurfaces() const = 0;
    virtual int NumBaseSurfaces() const = 0;
    virtual const modelSurface_s* Surface(int surfaceNum) const = 0;
    virtual srfTriangles_s* AllocSurfaceTriangles(int numVerts, int numIndexes) const = 0;
    virtual void FreeSurfaceTriangles(srfTriangles_s* tris) const = 0;
    virtual srfTriangles_s* ShadowHull() const = 0;
    virtual bool IsStaticWorldModel() const = 0;
    virtual bool IsReloadable() const = 0;
    virtual dynamicModel_t IsDynamicModel() const = 0;
    virtual bool IsDefaultModel() const = 0;
    virtual koBounds Bounds(const renderEntity_s* ent = nullptr) const = 0;
    virtual float DepthHack() const = 0;
    virtual void IntersectBounds(const koBounds&, float) {}
    virtual koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                   koRenderModel* cachedModel) = 0;
    virtual int NumJoints() const = 0;
    virtual const koMD5Joint* GetJoints() const = 0;
    virtual jointHandle_t GetJointHandle(const char* name) const = 0;
    virtual const char* GetJointName(jointHandle_t handle) const = 0;
    virtual const koJointQuat* GetDefaultPose() const = 0;
    virtual int NearestJoint(int surfaceNum, int a, int b, int c) const = 0;
    virtual void SetGameUpdatedModel(bool) {}
    virtual ~koRenderModel() {}
    virtual void ReadFromDemoFile(koDemoFile* f) = 0;
    virtual void WriteToDemoFile(koDemoFile* f) = 0;
};

// One model's part of the geometry all loaded models hold together. Each
// reader bounds what one file may cost, but a pack can name any number of
// files, so the readers also take what they are about to allocate from one
// budget for all models, and give it back when the model's data goes.
class koModelGeometryShare {
public:
    koModelGeometryShare() = default;
    ~koModelGeometryShare() { Release(); }
    koModelGeometryShare(const koModelGeometryShare&) = delete;
    koModelGeometryShare& operator=(const koModelGeometryShare&) = delete;

    // Takes bytes more for this model; false, taking nothing and marking the
    // share refused, when all loaded assets together would pass their bound.
    bool Take(int64_t bytes);
    // What the model holds now in place of what was taken while it loaded.
    bool Settle(int64_t bytes);
    void Release();
    bool Refused() const { return refused; }
    int64_t Held() const { return held; }

    // The reason a reader gives when its model does not fit.
    static koStr FullMessage();

private:
    void Give();

    int64_t held = 0;
    bool refused = false;
};

class koRenderModelStatic : public koRenderModel {
public:
    koRenderModelStatic();
    ~koRenderModelStatic() override;

    void InitFromFile(const char* fileName) override;
    void PartialInitFromFile(const char* fileName) override;
    void InitEmpty(const char* name) override;
    void AddSurface(modelSurface_s surface) override;
    void FinishSurfaces() override;
    void PurgeModel() override;
    void Reset() override {}
    void LoadModel() override;
    bool IsLoaded() override { return !purged; }
    void SetLevelLoadReferenced(bool referenced) override { levelLoadReferenced = referenced; }
    bool IsLevelLoadReferenced() override { return levelLoadReferenced; }
    void TouchData() override;
    void FreeVertexCache() override;
    const char* Name() const override { return name.c_str(); }
    void Print() const override;
    void List() const override;
    int Memory() const override;
    ID_TIME_T Timestamp() const override { return timeStamp; }
    int NumSurfaces() const override { return surfaces.Num(); }
    int NumBaseSurfaces() const override { return surfaces.Num() - overlaysAdded; }
    const modelSurface_s* Surface(int surfaceNum) const override { return &surfaces[surfaceNum]; }
    srfTriangles_s* AllocSurfaceTriangles(int numVerts, int numIndexes) const override;
    void FreeSurfaceTriangles(srfTriangles_s* tris) const override;
    srfTriangles_s* ShadowHull() const override { return shadowHull; }
    bool IsStaticWorldModel() const override { return isStaticWorldModel; }
    bool IsReloadable() const override { return reloadable; }
    dynamicModel_t IsDynamicModel() const override { return DM_STATIC; }
    bool IsDefaultModel() const override { return defaulted; }
    koBounds Bounds(const renderEntity_s* ent = nullptr) const override;
    float DepthHack() const override { return 0.0f; }
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    int NumJoints() const override { return 0; }
    const koMD5Joint* GetJoints() const override { return nullptr; }
    jointHandle_t GetJointHandle(const char*) const override { return INVALID_JOINT; }
    const char* GetJointName(jointHandle_t) const override { return ""; }
    const koJointQuat* GetDefaultPose() const override { return nullptr; }
    int NearestJoint(int, int, int, int) const override { return -1; }
    void ReadFromDemoFile(koDemoFile* f) override;
    void WriteToDemoFile(koDemoFile* f) override;

    void MakeDefaultModel();
    bool DeleteSurfaceWithId(int id);
    void DeleteSurfacesWithNegativeId();
    bool FindSurfaceWithId(int id, int& surfaceNum);

    // The file readers; each fills the surfaces and answers whether the file
    // gave a model.
    bool LoadASE(const char* fileName);
    bool LoadLWO(const char* fileName);
    bool LoadMA(const char* fileName);
    bool LoadFLT(const char* fileName);

    // Surfaces from a reader's record tree (welded, merged by material);
    // false when the record holds nothing to convert.
    bool ConvertASEToModelSurfaces(const aseModel_s* ase);
    bool ConvertLWOToModelSurfaces(const st_lwObject* lwo);
    bool ConvertMAToModelSurfaces(const maModel_s* ma);
    // An ASE record tree built from a LightWave object, without welding.
    aseModel_s* ConvertLWOToASE(const st_lwObject* obj, const char* fileName);

    koList<modelSurface_s> surfaces;
    koBounds bounds;
    int overlaysAdded;
    int lastModifiedFrame;  // the frame stamp
    koStr name;
    srfTriangles_s* shadowHull;
    bool isStaticWorldModel;
    bool defaulted;
    bool purged;
    bool fastLoad;
    bool reloadable;
    bool levelLoadReferenced;
    ID_TIME_T timeStamp;
    // what the surfaces hold of all models' geometry
    koModelGeometryShare surfaceGeometry;

private:
    // Frees every surface's geometry and empties the list.
    void FreeSurfaces();

    // What FinishSurfaces added to each material's surface area, taken back
    // when the surfaces go.
    struct materialArea_t {
        koMaterial* material;
        float area;
    };
    koList<materialArea_t> addedAreas;
    bool buildingDefault;
};

#endif
