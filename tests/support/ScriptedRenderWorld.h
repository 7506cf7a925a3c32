/*
 * Gives code under test a render world whose areas and portals come from two vectors that the test
 * fills before it asks. Area numbers are indexes from 0, while portal handles are indexes plus
 * one. The counts, PointInArea, GetPortal and the portal state read those vectors; the remaining
 * overrides return fixed values or do nothing, even where the vectors could give an answer.
 */
#ifndef TW_TESTS_SUPPORT_SCRIPTEDRENDERWORLD_H
#define TW_TESTS_SUPPORT_SCRIPTEDRENDERWORLD_H

#include <vector>

#include "library/geometry/Bounds.h"
#include "library/geometry/Winding.h"
#include "renderer/RenderWorld.h"

// A world of boxes for areas and of windings for the portals between them,
// filled by a test that needs areas without a world file; everything else
// does nothing.
class koScriptedRenderWorld : public koRenderWorld {
public:
    // Adds an area covering `bounds` (the first area holding a point wins) and returns its number.
    int AddArea(const koBounds& bounds);
    // Adds a portal between two areas and returns its handle (from 1).
    int AddPortal(int area0, int area1, const koWinding& winding, int blockingBits = 0);

    // Reports success without reading the map, and leaves the areas and portals already added as
    // they are.
    bool InitFromMap(const char*) override { return true; }
    // Each entity gets the same handle, 0, so a test can't tell two of them apart by handle.
    int AddEntityDef(const renderEntity_s*) override { return 0; }
    void UpdateEntityDef(int, const renderEntity_s*) override {}
    void FreeEntityDef(int) override {}
    // Null even for a handle AddEntityDef has just returned; callers must cope with that.
    const renderEntity_s* GetRenderEntity(int) const override { return nullptr; }
    // Lights behave as entities do: one shared handle, and nothing stored to look up later.
    int AddLightDef(const renderLight_s*) override { return 0; }
    void UpdateLightDef(int, const renderLight_s*) override {}
    void FreeLightDef(int) override {}
    const renderLight_s* GetRenderLight(int) const override { return nullptr; }
    void WriteRenderLight(koDemoFile*, const renderLight_s*) override {}
    // The light passed in keeps whatever values it had.
    void ReadRenderLight(koDemoFile*, renderLight_s&) override {}
    int AddEffectDef(const renderEffect_s*, int) override { return 0; }
    // Answers false for each update, so the caller sees no effect as updated.
    bool UpdateEffectDef(int, const renderEffect_s*, int) override { return false; }
    void StopEffectDef(int) override {}
    wyRenderEffectLocal* GetEffectDef(int) const override { return nullptr; }
    void FreeEffectDef(int) override {}
    bool EffectDefHasSound(const renderEffect_s*) override { return false; }
    void PushMarkedDefs() override {}
    void ClearMarkedDefs() override {}
    void FreeDefs() override {}
    void RemoveAllModelReferences(koRenderModel*) override {}
    void GenerateAllInteractions() override {}
    // Decals and overlays are dropped, so a test can't observe them here.
    void ProjectDecalOntoWorld(const koFixedWinding&, const koVec3&, bool, float, const koMaterial*,
                               int) override {}
    void ProjectDecal(int, const koFixedWinding&, const koVec3&, bool, float, const koMaterial*,
                      int) override {}
    void ProjectOverlay(int, const koPlane[2], const koMaterial*) override {}
    void RemoveDecals(int) override {}
    void SetRenderView(const renderView_s*) override {}
    void RenderScene(const renderView_s*) override {}
    // True for each area, while CheckAreaForPortalSky below answers false for each.
    bool HasSkybox(int) override { return true; }
    // Valid handles run from 1 up to and including this number.
    int NumPortals() const override { return int(portals.size()); }
    // Returns 0, which is no portal's handle, even when a portal lies in the bounds. A test has to
    // keep the handle AddPortal gave it.
    int FindPortal(const koBounds&) const override { return 0; }
    void SetPortalState(int portal, int blockingBits) override;
    int GetPortalState(int portal) override;
    // Ignores the blocking bits: two areas count as connected even after SetPortalState has closed
    // each portal between them. Code that must see a closed portal has to read its state.
    bool AreasAreConnected(int, int, portalConnection_t) override { return true; }
    // Valid area numbers run from 0 to one less than this.
    int NumAreas() const override { return int(areas.size()); }
    int PointInArea(const koVec3& point) const override;
    // Finds no area, even for bounds inside one, and leaves the caller's array unwritten.
    // PointInArea is the query that looks at the boxes.
    int BoundsInAreas(const koBounds&, int*, int) const override { return 0; }
    int NumPortalsInArea(int areaNum) override;
    areaPortal_t GetPortal(int areaNum, int portalNum) override;
    // The answer is the same for each ray, and the overload below returns equal values; change
    // both together.
    guiTracePoint_t GuiTrace(int, koVec3, koVec3) const override {
        return guiTracePoint_t{-1.0f, -1.0f, 1.0f, 0};
    }
    guiTracePoint_t GuiTrace(int, koVec3, koVec3, int) const override {
        return guiTracePoint_t{-1.0f, -1.0f, 1.0f, 0};
    }
    // This and the two traces below report no hit and leave the result structure as the caller
    // passed it.
    bool ModelTrace(modelTrace_s&, int, const koVec3&, const koVec3&, float) const override { return false; }
    bool Trace(modelTrace_s&, const koVec3&, const koVec3&, float, bool, bool) const override {
        return false;
    }
    bool FastWorldTrace(modelTrace_s&, const koVec3&, const koVec3&) const override { return false; }
    void StartWritingDemo(koDemoFile*) override {}
    void StopWritingDemo() override {}
    void RegenerateWorld() override {}
    // Debug drawing is discarded from here on, so code under test may call it freely.
    void DebugClear(int) override {}
    void DebugClearLines(int) override {}
    void DebugClearPolygons(int) override {}
    void DebugArrow(const koVec4&, const koVec3&, const koVec3&, int, const int) override {}
    void DebugWinding(const koVec4&, const koWinding&, const koVec3&, const koMat3&, const int,
                      const bool) override {}
    void DebugCircle(const koVec4&, const koVec3&, const koVec3&, const float, const int, const int,
                     const bool) override {}
    void DebugSphere(const koVec4&, const koSphere&, const int, bool) override {}
    using koRenderWorld::DebugBounds;
    void DebugBox(const koVec4&, const koBox&, const int) override {}
    void DebugFrustum(const koVec4&, const koFrustum&, const bool, const int) override {}
    void DebugCone(const koVec4&, const koVec3&, const koVec3&, float, float, const int) override {}
    void DebugAxis(const koVec3&, const koMat3&) override {}
    void DebugPolygon(const koVec4&, const koWinding&, const int, const bool) override {}
    void DrawText(const char*, const koVec3&, float, const koVec4&, const koMat3&, const int, const int,
                  bool) override {}
    bool CheckAreaForPortalSky(int) override { return false; }
    // This override would hide any other DebugBounds overloads of the base class; the using
    // declaration above keeps them callable.
    void DebugBounds(const koVec4&, const koBounds&, const koVec3&, const int) override {}
    void DebugScreenRect(const koVec4&, const koScreenRect&, const viewDef_s*, const int) override {}

private:
    // Holds its own copy of the winding, so the one given to AddPortal need not outlive the call.
    struct portal_t {
        // In the order given to AddPortal. The queries check both sides, so the order gives the
        // portal no direction.
        int areas[2];
        koWinding winding;
        int blockingBits;
    };
    // The index is the area number, and the order decides which area wins where boxes overlap.
    std::vector<koBounds> areas;
    // The index is the handle minus one. Growth may move the elements, and with them the windings
    // GetPortal points to.
    std::vector<portal_t> portals;
};

#endif
