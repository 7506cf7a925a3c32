#ifndef TW_RENDERER_DEBUGTOOLS_H
#define TW_RENDERER_DEBUGTOOLS_H

// The back end's debug queues: lines, polygons and texts that game and tool
// code add between frames and the back end draws at the end of each view.
// Each item lives until a clear with a time past its expiry (life time plus
// the queue's time when it was added); a clear with time 0 empties a queue.

#include "library/Str.h"
#include "library/geometry/Winding.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

constexpr int MAX_DEBUG_LINES = 16384;
constexpr int MAX_DEBUG_POLYGONS = 8192;
constexpr int MAX_DEBUG_TEXT = 512;

struct debugLineRec_t {
    koVec4 color;
    koVec3 start;
    koVec3 end;
    bool depthTested;
    int expireTime;  // life time plus the queue's time when added
};

struct debugPolygonRec_t {
    koVec4 color;
    koWinding winding;
    bool depthTested;
    int expireTime;
};

struct debugTextRec_t {
    koStr text;
    koVec3 origin;
    float scale;
    koVec4 color;
    koMat3 viewAxis;
    int align;
    int expireTime;
    bool depthTested;
};

void RB_AddDebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int lifeTime,
                     bool depthTest);
void RB_AddDebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime, bool depthTest);
void RB_AddDebugText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                     const koMat3& viewAxis, int align, int lifeTime, bool depthTest);
float RB_DrawTextLength(const char* text, float scale, int len);
void RB_ClearDebugLines(int time);
void RB_ClearDebugText(int time);
void RB_ClearDebugPolygons(int time);

// Draws a string now with the vector font, as GL lines in the current state:
// a1 of the view axis points left, a2 up; align 0 left, 1 centred, 2 right.
void RB_DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                 const koMat3& viewAxis, int align);
// Draw the queues in the current view's world space; each does nothing when
// its queue is empty.
void RB_ShowDebugLines();
void RB_ShowDebugText();
void RB_ShowDebugPolygons();

// Outlines that belong to the view being drawn only, such as the portals the
// view's flow passed: the front end queues them while the back end asks, and
// RB_DrawDebugLoops draws each as a closed line loop in the current GL state
// and empties the queue.
void RB_AddDebugLoop(const koVec3& color, const koWinding& winding);
void RB_DrawDebugLoops();
int RB_NumDebugLoops();

// What the queues hold now, oldest first.
int RB_NumDebugLines();
const debugLineRec_t* RB_GetDebugLine(int index);
int RB_NumDebugPolygons();
const debugPolygonRec_t* RB_GetDebugPolygon(int index);
int RB_NumDebugText();
const debugTextRec_t* RB_GetDebugText(int index);

#endif
