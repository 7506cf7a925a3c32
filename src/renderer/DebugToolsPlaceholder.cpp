// Replaced by the back end's debug tools (queues drawn at the end of each view with the vector font).
#include <vector>

#include "renderer/BackEndLocal.h"
#include "renderer/DebugTools.h"

namespace {

template <typename T>
struct debugQueue_t {
    std::vector<T> items;
    int time = 0;

    int ExpiryOf(int lifeTime) const { return lifeTime + time; }
    void Clear(int newTime) {
        time = newTime;
        if (newTime == 0) {
            items.clear();
            return;
        }
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); i++) {
            if (items[i].lifeTime > newTime) {
                if (kept != i) {
                    items[kept] = std::move(items[i]);
                }
                kept++;
            }
        }
        items.resize(kept);
    }
};

debugQueue_t<debugLine_t> lines;
debugQueue_t<debugPolygon_t> polygons;
debugQueue_t<debugText_t> texts;

// Advance widths of the characters 32 to 126 of the debug font, in font
// units; a text line is 36 units high.
const unsigned char glyphWidths[95] = {
    16, 10, 16, 21, 20, 24, 26, 10, 14, 14, 16, 26, 10, 26, 10, 22,  // space to /
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 10, 10, 24, 26, 24, 18,  // 0 to ?
    27, 18, 21, 21, 21, 19, 18, 21, 22, 8,  16, 21, 17, 24, 22, 22,  // @ to O
    21, 22, 21, 20, 16, 22, 18, 24, 20, 18, 20, 14, 14, 14, 16, 16,  // P to _
    10, 19, 19, 18, 19, 18, 12, 19, 19, 8,  10, 17, 8,  30, 19, 19,  // ` to o
    19, 19, 13, 17, 12, 19, 16, 22, 17, 16, 17, 14, 8,  14, 24,      // p to ~
};

}  // namespace

void RB_AddDebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int lifeTime,
                     bool depthTest) {
    if (static_cast<int>(lines.items.size()) >= MAX_DEBUG_LINES) {
        return;
    }
    lines.items.push_back(debugLine_t{color, start, end, depthTest, lines.ExpiryOf(lifeTime)});
}

void RB_AddDebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime, bool depthTest) {
    if (static_cast<int>(polygons.items.size()) >= MAX_DEBUG_POLYGONS) {
        return;
    }
    polygons.items.push_back(debugPolygon_t{color, winding, depthTest, polygons.ExpiryOf(lifeTime)});
}

void RB_AddDebugText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                     const koMat3& viewAxis, int align, int lifeTime, bool depthTest) {
    if (static_cast<int>(texts.items.size()) >= MAX_DEBUG_TEXT) {
        return;
    }
    texts.items.push_back(debugText_t{koStr(text ? text : ""), origin, scale, color, viewAxis, align,
                                      texts.ExpiryOf(lifeTime), depthTest});
}

float RB_DrawTextLength(const char* text, float scale, int len) {
    if (text == nullptr || *text == '\0') {
        return 0.0f;
    }
    int width = 0;
    for (int i = 0; text[i] != '\0' && (len == 0 || i < len); i++) {
        const int c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c <= 126) {
            width += glyphWidths[c - 32];
        }
    }
    return width * scale;
}

void RB_ClearDebugLines(int time) {
    lines.Clear(time);
}
void RB_ClearDebugText(int time) {
    texts.Clear(time);
}
void RB_ClearDebugPolygons(int time) {
    polygons.Clear(time);
}

int RB_NumDebugLines() {
    return static_cast<int>(lines.items.size());
}
const debugLine_t* RB_GetDebugLine(int index) {
    return &lines.items[index];
}
int RB_NumDebugPolygons() {
    return static_cast<int>(polygons.items.size());
}
const debugPolygon_t* RB_GetDebugPolygon(int index) {
    return &polygons.items[index];
}
int RB_NumDebugText() {
    return static_cast<int>(texts.items.size());
}
const debugText_t* RB_GetDebugText(int index) {
    return &texts.items[index];
}

void RB_ShowOverdraw() {}
void RB_RenderDebugTools(drawSurf_s**, int) {}
void RB_ShutdownDebugTools() {}
