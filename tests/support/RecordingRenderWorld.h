#ifndef TW_TESTS_SUPPORT_RECORDINGRENDERWORLD_H
#define TW_TESTS_SUPPORT_RECORDINGRENDERWORLD_H

// A render world that holds nothing and logs the debug arrows and polygons it
// is asked to draw, in order.

#include <vector>

#include "library/geometry/Winding.h"
#include "renderer/RenderWorld.h"

struct koRecordedDebug {
    enum op_t { ARROW, POLYGON };
    op_t op;
    koVec4 color;
    koVec3 start;  // ARROW
    koVec3 end;
    int size;
    int lifetime;
    bool depthTest;              // POLYGON
    std::vector<koVec3> points;  // POLYGON: the winding's positions
};

class koRecordingRenderWorld : public koRenderWorld {
public:
    std::vector<koRecordedDebug> calls;

    void DebugArrow(const koVec4& color, const koVec3& start, const koVec3& end, int size,
                    int lifetime) override {
        koRecordedDebug d{};
        d.op = koRecordedDebug::ARROW;
        d.color = color;
        d.start = start;
        d.end = end;
        d.size = size;
        d.lifetime = lifetime;
        calls.push_back(d);
    }
    void DebugPolygon(const koVec4& color, const koWinding& winding, int lifetime, bool depthTest) override {
        koRecordedDebug d{};
        d.op = koRecordedDebug::POLYGON;
        d.color = color;
        d.lifetime = lifetime;
        d.depthTest = depthTest;
        for (int i = 0; i < winding.GetNumPoints(); i++) {
            d.points.push_back(winding[i].ToVec3());
        }
        calls.push_back(d);
    }

    using koRenderWorld::DebugBounds;
    bool InitFromMap(const char*) override { return false; }
    int AddEntityDef(const renderEntity_s*) override { return 0; }
    void UpdateEntityDef(int, const renderEntity_s*) override {}
    void FreeEntityDef(int) override {}
    const renderEntity_s* GetRenderEntity(int) const override { return nullptr; }
    int AddLightDef(const renderLight_s*) override { return 0; }
    void UpdateLightDef(int, const renderLight_s*) override {}
    void FreeLightDef(int) override {}
    const renderLight_s* GetRenderLight(int) const override { return nullptr; }
    void WriteRenderLight(koDemoFile*, const renderLight_s*) override {}
    void ReadRenderLight(koDemoFile*, renderLight_s&) override {}
    int AddEffectDef(const renderEffect_s*, int) override { return 0; }
    bool UpdateEffectDef(int, const renderEffect_s*, int) override { return false; }
    void StopEffectDef(int) override {}
    const renderEffect_s* GetEffectDef(int) const override { return nullptr; }
    void FreeEffectDef(int) override {}
    bool EffectDefHasSound(const renderEffect_s*) override { return false; }
    void PushMarkedDefs() override {}
    void ClearMarkedDefs() override {}
    void FreeDefs() override {}
    void RemoveAllModelReferences(koRenderModel*) override {}
    void GenerateAllInteractions() override {}
    void ProjectDecalOntoWorld(const koFixedWinding&, const koVec3&, bool, float, const koMaterial*,
                               int) override {}
    void ProjectDecal(int, const koFixedWinding&, const koVec3&, bool, float, const koMaterial*,
                      int) override {}
    void ProjectOverlay(int, const koPlane*, const koMaterial*) override {}
    void RemoveDecals(int) override {}
    void SetRenderView(const renderView_s*) override {}
    void RenderScene(const renderView_s*) override {}
    bool HasSkybox(int) override { return false; }
    int NumPortals() const override { return 0; }
    int FindPortal(const koBounds&) const override { return 0; }
    void SetPortalState(int, int) override {}
    int GetPortalState(int) override { return 0; }
    bool AreasAreConnected(int, int, portalConnection_t) override { return false; }
    int NumAreas() const override { return 0; }
    int PointInArea(const koVec3&) const override { return 0; }
    int BoundsInAreas(const koBounds&, int*, int) const override { return 0; }
    int NumPortalsInArea(int) override { return 0; }
    areaPortal_t GetPortal(int, int) override { return areaPortal_t{{0, 0}, nullptr, 0, 0}; }
    guiTracePoint_t GuiTrace(int, koVec3, koVec3) const override {
        return guiTracePoint_t{-1.0f, -1.0f, 1.0f, 0};
    }
    guiTracePoint_t GuiTrace(int, koVec3, koVec3, int) const override {
        return guiTracePoint_t{-1.0f, -1.0f, 1.0f, 0};
    }
    bool ModelTrace(modelTrace_s&, int, const koVec3&, const koVec3&, float) const override { return false; }
    bool Trace(modelTrace_s&, const koVec3&, const koVec3&, float, bool, bool) const override {
        return false;
    }
    bool FastWorldTrace(modelTrace_s&, const koVec3&, const koVec3&) const override { return false; }
    void StartWritingDemo(koDemoFile*) override {}
    void StopWritingDemo() override {}
    void RegenerateWorld() override {}
    void DebugClear(int) override {}
    void DebugClearLines(int) override {}
    void DebugClearPolygons(int) override {}
    void DebugWinding(const koVec4&, const koWinding&, const koVec3&, const koMat3&, int, bool) override {}
    void DebugCircle(const koVec4&, const koVec3&, const koVec3&, float, int, int, bool) override {}
    void DebugSphere(const koVec4&, const koSphere&, int, bool) override {}
    void DebugBox(const koVec4&, const koBox&, int) override {}
    void DebugFrustum(const koVec4&, const koFrustum&, bool, int) override {}
    void DebugCone(const koVec4&, const koVec3&, const koVec3&, float, float, int) override {}
    void DebugAxis(const koVec3&, const koMat3&) override {}
    void DrawText(const char*, const koVec3&, float, const koVec4&, const koMat3&, int, int, bool) override {}
    bool CheckAreaForPortalSky(int) override { return false; }
    void DebugBounds(const koVec4&, const koBounds&, const koVec3&, int) override {}
    void DebugScreenRect(const koVec4&, const koScreenRect&, const viewDef_s*, int) override {}
};

#endif
