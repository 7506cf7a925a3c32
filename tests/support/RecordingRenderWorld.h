#ifndef TW_TESTS_SUPPORT_RECORDINGRENDERWORLD_H
#define TW_TESTS_SUPPORT_RECORDINGRENDERWORLD_H

// A render world that holds nothing and logs the debug arrows and polygons
// it is asked to draw, in order.

#include <vector>

#include "library/geometry/Winding.h"
#include "support/ScriptedRenderWorld.h"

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

class koRecordingRenderWorld : public koScriptedRenderWorld {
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

    // A world that was never loaded.
    bool InitFromMap(const char*) override { return false; }
};

#endif
