#ifndef TW_RENDERER_MODEL_LIQUID_H
#define TW_RENDERER_MODEL_LIQUID_H

// A rectangular height field of water that ripples by itself: read from a
// small parameter file, stepped at a fixed rate with random drops, and
// rebuilt into one deformed surface for each view.

#include <cstdint>

#include "library/List.h"
#include "library/geometry/DrawVert.h"
#include "renderer/Model.h"

struct deformInfo_s;

// Mends a fault: the vertex count comes from a file and sizes several
// allocations and the silhouette tables, so a large one took unbounded
// memory; larger grids are refused as invalid counts are.
constexpr int64_t LIQUID_MAX_VERTS = 65536;
constexpr int LIQUID_MAX_STEPS = 5;

class koRenderModelLiquid : public koRenderModelStatic {
public:
    koRenderModelLiquid();
    ~koRenderModelLiquid() override;

    void InitFromFile(const char* fileName) override;
    void Reset() override;
    dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    void IntersectBounds(const koBounds& bounds, float displacement) override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;

    // One simulation step, and a drop at (x, y); a negative coordinate is
    // drawn at random.
    void Update();
    void WaterDrop(int x, int y, float* page);

    int vertsX, vertsY;
    float scaleX, scaleY;
    int time;
    int liquidType;
    int updateTics;
    int seed;
    uint32_t randomState;
    const koMaterial* shader;
    deformInfo_s* deformInfo;
    float density;
    float dropHeight;
    int dropRadius;
    float dropDelay;
    koList<float> pages;
    float* page1;
    float* page2;
    koList<koDrawVert> verts;
    int nextDropTime;

private:
    srfTriangles_s* GenerateSurface(float lerp);
    // Reads the parameter file; false after a warning (the caller makes the
    // default model).
    bool ParseFile(const char* fileName, float& sizeX, float& sizeY);
    void FreeLiquid();
};

#endif
