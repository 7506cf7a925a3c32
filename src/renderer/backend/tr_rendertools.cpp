// The back end's debug queues and the vector font their texts are drawn with.
// Game and tool code fill the queues between frames through the render
// world; the debug tools draw them at the end of every 3D view, so a record
// with a lifetime stays visible across frames until a clear passes it.
#include <algorithm>
#include <vector>

#include "framework/CVarSystem.h"
#include "renderer/Image.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/backend/VectorFontData.h"
#include "renderer/gl/GLDispatch.h"

namespace {

// Keeps lines, texts and polygons in fixed arrays: the add functions append, the clear functions
// remove what has expired, and the show functions draw without removing anything. Each queue's
// clock is the time of its last clear, and a record's lifetime is counted from there, so clears
// have to keep coming with the current time. Loops work differently, as drawing them also empties
// their list. Texts are turned into line segments from a glyph table and share the line set-up.
// Nothing is locked, so filling and drawing must not overlap.
debugLineRec_t rb_debugLines[MAX_DEBUG_LINES];
int rb_numDebugLines = 0;
// Time given to the last clear; new lines add their lifetime to it.
int rb_debugLineTime = 0;

debugTextRec_t rb_debugText[MAX_DEBUG_TEXT];
int rb_numDebugText = 0;
int rb_debugTextTime = 0;

// Each record keeps its point storage across clears, so a steady stream of
// polygons stops allocating once the largest has been seen.
debugPolygonRec_t rb_debugPolygons[MAX_DEBUG_POLYGONS];
int rb_numDebugPolygons = 0;
int rb_debugPolygonTime = 0;

// The view's loops: their points back to back, and per loop its colour, its
// first point and its point count. Both keep their storage across views.
struct debugLoop_t {
    koVec3 color;
    // An index and not a pointer, because the point vector may move its storage as it grows.
    int firstPoint;
    int numPoints;
};
std::vector<debugLoop_t> rb_debugLoops;
std::vector<koVec3> rb_debugLoopPoints;

// A glyph starts with its point count and its advance width, followed by x, y pairs.
constexpr int GLYPH_POINTS = 2;    // index of the first point of a glyph
constexpr float LINE_HEIGHT = 36;  // font units from one text line to the next

// The pair -1, -1 is no position but a break between two strokes.
bool IsPenUp(const int* p) {
    return p[0] == -1 && p[1] == -1;
}

// The table covers codes 32 to 126, so 'A' (65) is entry 33. Other characters give null, which
// callers must test for.
const int* Glyph(int c) {
    return c >= 32 && c <= 126 ? simplex[c - 32] : nullptr;
}

// Drops the records the time has passed and moves the others forward, in
// their order. Moving swaps, so a dropped record's storage is reused.
template <typename T>
int Expire(T* records, int count, int time) {
    int kept = 0;
    for (int i = 0; i < count; i++) {
        // A record whose time equals the clear time is dropped, so lifetime 0 lasts until the next
        // clear. With expiry times 5, 20 and 30 at time 10, the swaps give 20, 30, 5 and the
        // result is 2.
        if (records[i].expireTime > time) {
            if (kept != i) {
                std::swap(records[kept], records[i]);
            }
            kept++;
        }
    }
    return kept;
}

// World space of the current view, its scissor, no texture.
void BeginWorldSpace() {
    const viewDef_s* view = backEnd.view;
    backEnd.space = &view->worldSpace;
    gld.LoadMatrixf(view->worldSpace.modelViewMatrix);
    // Keeps the recorded scissor equal to the one set in GL, which the surface walkers compare
    // against.
    backEnd.scissor = view->scissor;
    gld.Scissor(view->viewport.x1 + view->scissor.x1, view->viewport.y1 + view->scissor.y1,
                view->scissor.x2 + 1 - view->scissor.x1, view->scissor.y2 + 1 - view->scissor.y1);
    globalImages->BindNull();
}

void BeginDebugLines() {
    BeginWorldSpace();
    GL_State(STATE_WIREFRAME);
    // Widths outside 1 to 10 are pulled to the nearer limit. EndDebugLines sets 1 again so that
    // later line drawing is not affected.
    gld.LineWidth(static_cast<float>(std::clamp(r_debugLineWidth.GetInteger(), 1, 10)));
}

void EndDebugLines() {
    gld.LineWidth(1.0f);
    GL_State(STATE_DEPTH_ALWAYS);
}

// Draws one of the two groups inside a single Begin and End. The depth test cannot be switched
// between those calls, which is why the lines are sorted into two batches.
void DrawLineBatch(bool depthTested) {
    gld.Begin(GL_LINES);
    for (int i = 0; i < rb_numDebugLines; i++) {
        const debugLineRec_t& line = rb_debugLines[i];
        if (line.depthTested != depthTested) {
            continue;
        }
        if (depthTested) {
            gld.Color4f(line.color.x, line.color.y, line.color.z, line.color.w);
        } else {
            // Without an alpha argument GL uses 1, so lines outside the depth test ignore the
            // alpha of their colour.
            gld.Color3f(line.color.x, line.color.y, line.color.z);
        }
        gld.Vertex3fv(line.start.ToFloatPtr());
        gld.Vertex3fv(line.end.ToFloatPtr());
    }
    gld.End();
}

// RB_DrawText opens its own Begin and End for each text, so this must not be called inside another
// pair.
void DrawTextBatch(bool depthTested) {
    for (int i = 0; i < rb_numDebugText; i++) {
        const debugTextRec_t& text = rb_debugText[i];
        if (text.depthTested == depthTested) {
            RB_DrawText(text.text.c_str(), text.origin, text.scale, text.color, text.viewAxis, text.align);
        }
    }
}

}  // namespace

void RB_AddDebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int lifeTime,
                     bool depthTest) {
    // A full queue silently ignores new lines until a clear makes room.
    if (rb_numDebugLines >= MAX_DEBUG_LINES) {
        return;
    }
    debugLineRec_t& line = rb_debugLines[rb_numDebugLines++];
    line.color = color;
    line.start = start;
    line.end = end;
    line.depthTested = depthTest;
    line.expireTime = rb_debugLineTime + lifeTime;
}

void RB_ClearDebugLines(int time) {
    rb_debugLineTime = time;
    // Time 0 empties the queue whatever lifetimes are left, and also sets the clock back to 0.
    rb_numDebugLines = time == 0 ? 0 : Expire(rb_debugLines, rb_numDebugLines, time);
}

void RB_AddDebugText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                     const koMat3& viewAxis, int align, int lifeTime, bool depthTest) {
    if (rb_numDebugText >= MAX_DEBUG_TEXT) {
        return;
    }
    debugTextRec_t& rec = rb_debugText[rb_numDebugText++];
    // A null text is stored as an empty string, which takes a slot but draws nothing.
    rec.text = text ? text : "";
    rec.origin = origin;
    rec.scale = scale;
    rec.color = color;
    rec.viewAxis = viewAxis;
    rec.align = align;
    rec.expireTime = rb_debugTextTime + lifeTime;
    rec.depthTested = depthTest;
}

void RB_ClearDebugText(int time) {
    rb_debugTextTime = time;
    if (time != 0) {
        rb_numDebugText = Expire(rb_debugText, rb_numDebugText, time);
        return;
    }
    // A full clear also empties the strings in use, while a timed clear leaves dropped strings in
    // their slots to be overwritten.
    for (int i = 0; i < rb_numDebugText; i++) {
        rb_debugText[i].text.Clear();
    }
    rb_numDebugText = 0;
}

void RB_AddDebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime, bool depthTest) {
    if (rb_numDebugPolygons >= MAX_DEBUG_POLYGONS) {
        return;
    }
    debugPolygonRec_t& poly = rb_debugPolygons[rb_numDebugPolygons++];
    poly.color = color;
    const int n = winding.GetNumPoints();
    // If the storage cannot grow, the record stays in the queue with no points, so it expires as
    // usual and draws nothing.
    if (poly.winding.EnsureCapacity(n)) {
        poly.winding.SetNumPoints(n);
        for (int i = 0; i < n; i++) {
            poly.winding[i] = winding[i];
        }
    } else {
        poly.winding.SetNumPoints(0);
    }
    poly.depthTested = depthTest;
    poly.expireTime = rb_debugPolygonTime + lifeTime;
}

void RB_ClearDebugPolygons(int time) {
    rb_debugPolygonTime = time;
    rb_numDebugPolygons = time == 0 ? 0 : Expire(rb_debugPolygons, rb_numDebugPolygons, time);
}

void RB_ShutdownDebugTools() {
    // Goes over the whole array and not just the used part, because records past the count may
    // still own point storage.
    for (debugPolygonRec_t& poly : rb_debugPolygons) {
        poly.winding.Clear();
    }
    // the records lost their points with their storage
    rb_numDebugPolygons = 0;
}

int RB_NumDebugLines() {
    return rb_numDebugLines;
}
// The index is not checked and must be below the current count. The pointer leads into the queue,
// where a later clear can put another record in the same place.
const debugLineRec_t* RB_GetDebugLine(int index) {
    return &rb_debugLines[index];
}
int RB_NumDebugPolygons() {
    return rb_numDebugPolygons;
}
const debugPolygonRec_t* RB_GetDebugPolygon(int index) {
    return &rb_debugPolygons[index];
}
int RB_NumDebugText() {
    return rb_numDebugText;
}
const debugTextRec_t* RB_GetDebugText(int index) {
    return &rb_debugText[index];
}

float RB_DrawTextLength(const char* text, float scale, int len) {
    if (text == nullptr || *text == '\0') {
        return 0.0f;
    }
    int width = 0;
    // A length of 0 means up to the end of the string. Line breaks and other characters without a
    // glyph add no width and do not stop the count.
    for (int i = 0; text[i] != '\0' && (len == 0 || i < len); i++) {
        if (const int* glyph = Glyph(static_cast<unsigned char>(text[i]))) {
            width += glyph[1];
        }
    }
    return width * scale;
}

void RB_DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                 const koMat3& viewAxis, int align) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    // Text runs against the left axis, that is to the right, and lines go down against the up
    // axis. Both axes come from the caller, so the text can face the viewer.
    const koVec3& left = viewAxis[1];
    const koVec3& up = viewAxis[2];
    gld.Begin(GL_LINES);
    gld.Color3f(color.x, color.y, color.z);
    int lineIndex = 0;
    const char* line = text;
    for (;;) {
        const char* lineEnd = line;
        while (*lineEnd != '\0' && *lineEnd != '\n') {
            lineEnd++;
        }
        // Each line starts again from the origin, 36 font units lower than the one before: at
        // scale 0.5 the third line lies 36 world units down.
        koVec3 pen = origin - up * (lineIndex * LINE_HEIGHT * scale);
        if (align != 0) {
            const float width = RB_DrawTextLength(line, scale, static_cast<int>(lineEnd - line));
            // Alignment 0 starts at the origin, 2 ends there, and other values centre the line on
            // it. A width of 10 moves the start left by 10 or by 5.
            pen += left * (align == 2 ? width : width * 0.5f);
        }
        for (const char* c = line; c < lineEnd; c++) {
            const int* glyph = Glyph(static_cast<unsigned char>(*c));
            if (glyph == nullptr) {
                continue;
            }
            const int* points = glyph + GLYPH_POINTS;
            // Joins each point to the next, leaving out pairs that touch a break. Five points with
            // a break in third place give two strokes, first to second and fourth to fifth.
            for (int i = 0; i + 1 < glyph[0]; i++) {
                const int* a = points + 2 * i;
                const int* b = a + 2;
                if (IsPenUp(a) || IsPenUp(b)) {
                    continue;
                }
                const koVec3 p0 = pen - left * (a[0] * scale) + up * (a[1] * scale);
                const koVec3 p1 = pen - left * (b[0] * scale) + up * (b[1] * scale);
                gld.Vertex3fv(p0.ToFloatPtr());
                gld.Vertex3fv(p1.ToFloatPtr());
            }
            // Advances even if nothing was drawn, which is how a glyph without strokes can still
            // leave a gap.
            pen -= left * (glyph[1] * scale);
        }
        if (*lineEnd == '\0') {
            break;
        }
        line = lineEnd + 1;
        lineIndex++;
    }
    gld.End();
}

void RB_ShowDebugLines() {
    if (rb_numDebugLines == 0) {
        return;
    }
    BeginDebugLines();
    // When set, the depth test stays on for both batches, so lines that asked to show through
    // walls are hidden too.
    const bool forceDepth = r_debugLineDepthTest.GetBool();
    if (!forceDepth) {
        gld.Disable(GL_DEPTH_TEST);
    }
    DrawLineBatch(false);
    if (!forceDepth) {
        // Must come before the second batch, which depends on the test, and leaves it on for later
        // drawing.
        gld.Enable(GL_DEPTH_TEST);
    }
    DrawLineBatch(true);
    EndDebugLines();
}

void RB_ShowDebugText() {
    if (rb_numDebugText == 0) {
        return;
    }
    BeginDebugLines();
    const bool forceDepth = r_debugLineDepthTest.GetBool();
    if (!forceDepth) {
        gld.Disable(GL_DEPTH_TEST);
    }
    // Same order as for the lines: texts that ignore depth first, then the tested ones with the
    // test back on.
    DrawTextBatch(false);
    if (!forceDepth) {
        gld.Enable(GL_DEPTH_TEST);
    }
    DrawTextBatch(true);
    EndDebugLines();
}

void RB_AddDebugLoop(const koVec3& color, const koWinding& winding) {
    // The loop's points will follow those already stored, so the present size is the index of its
    // first point.
    const int first = static_cast<int>(rb_debugLoopPoints.size());
    for (int i = 0; i < winding.GetNumPoints(); i++) {
        rb_debugLoopPoints.push_back(winding[i].ToVec3());
    }
    rb_debugLoops.push_back({color, first, winding.GetNumPoints()});
}

// Sets colours but no matrix or other state, so the caller must have prepared the space the points
// are in.
void RB_DrawDebugLoops() {
    for (const debugLoop_t& loop : rb_debugLoops) {
        gld.Color3f(loop.color.x, loop.color.y, loop.color.z);
        gld.Begin(GL_LINE_LOOP);
        for (int j = 0; j < loop.numPoints; j++) {
            gld.Vertex3fv(rb_debugLoopPoints[loop.firstPoint + j].ToFloatPtr());
        }
        gld.End();
    }
    // Both lists are emptied together, since the first-point indexes mean nothing without their
    // points.
    rb_debugLoops.clear();
    rb_debugLoopPoints.clear();
}

int RB_NumDebugLoops() {
    return static_cast<int>(rb_debugLoops.size());
}

void RB_ShowDebugPolygons() {
    if (rb_numDebugPolygons == 0) {
        return;
    }
    BeginWorldSpace();
    gld.Disable(GL_TEXTURE_2D);
    gld.Disable(GL_STENCIL_TEST);
    gld.Enable(GL_DEPTH_TEST);
    // Filled polygons are blended and write no depth, so they do not block one another. Outlines
    // need the line form of the offset, because the polygons are then drawn as lines.
    if (r_debugPolygonFilled.GetBool()) {
        GL_State(STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA | STATE_NO_DEPTH_WRITE);
        gld.Enable(GL_POLYGON_OFFSET_FILL);
    } else {
        GL_State(STATE_WIREFRAME);
        gld.Enable(GL_POLYGON_OFFSET_LINE);
    }
    // Negative values pull the polygons towards the viewer, so one lying exactly on a wall does
    // not flicker against it.
    gld.PolygonOffset(-1.0f, -2.0f);
    // Every polygon is depth-tested whatever its flag: a filled polygon seen
    // through walls would hide the very surfaces it is meant to mark.
    for (int i = 0; i < rb_numDebugPolygons; i++) {
        const debugPolygonRec_t& poly = rb_debugPolygons[i];
        gld.Color4f(poly.color.x, poly.color.y, poly.color.z, poly.color.w);
        gld.Begin(GL_POLYGON);
        for (int j = 0; j < poly.winding.GetNumPoints(); j++) {
            gld.Vertex3fv(poly.winding[j].ToFloatPtr());
        }
        gld.End();
    }
    GL_State(STATE_DEPTH_ALWAYS);
    // Turns off both offsets, whichever was used, so that later surfaces are not shifted in depth.
    gld.Disable(GL_POLYGON_OFFSET_LINE);
    gld.Disable(GL_POLYGON_OFFSET_FILL);
    gld.DepthRange(0, 1);
}
