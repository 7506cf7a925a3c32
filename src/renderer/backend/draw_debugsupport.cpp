// What the debug tools share: making a surface's or the world's space and
// scissor current, and drawing a box as lines.
#include "framework/CVarSystem.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"

namespace {

void SetScissor(const koScreenRect& rect) {
    backEnd.scissor = rect;
    const koScreenRect& viewport = backEnd.view->viewport;
    gld.Scissor(viewport.x1 + rect.x1, viewport.y1 + rect.y1, rect.x2 + 1 - rect.x1, rect.y2 + 1 - rect.y1);
}

}  // namespace

void RB_SimpleSurfaceSetup(const drawSurf_s* drawSurf) {
    if (drawSurf->space != backEnd.space) {
        gld.LoadMatrixf(drawSurf->space->modelViewMatrix);
        backEnd.space = drawSurf->space;
    }
    const koScreenRect& rect = drawSurf->scissorRect;
    const koScreenRect& current = backEnd.scissor;
    if (r_useScissor.GetBool() &&
        (rect.x1 != current.x1 || rect.y1 != current.y1 || rect.x2 != current.x2 || rect.y2 != current.y2)) {
        SetScissor(rect);
    }
}

void RB_SimpleWorldSetup() {
    backEnd.space = &backEnd.view->worldSpace;
    gld.LoadMatrixf(backEnd.view->worldSpace.modelViewMatrix);
    SetScissor(backEnd.view->scissor);
}

void RB_DrawBounds(const koBounds& bounds) {
    if (bounds[0].x > bounds[1].x) {
        return;
    }
    koVec3 corner[8];
    for (int i = 0; i < 8; i++) {
        corner[i].Set(bounds[i & 1].x, bounds[(i >> 1) & 1].y, bounds[(i >> 2) & 1].z);
    }
    // (min x, min y), (min x, max y), (max x, max y), (max x, min y) on each face
    static const int loop[4] = {0, 2, 3, 1};
    for (int face = 0; face < 2; face++) {
        gld.Begin(GL_LINE_LOOP);
        for (int i : loop) {
            gld.Vertex3fv(corner[i + face * 4].ToFloatPtr());
        }
        gld.End();
    }
    gld.Begin(GL_LINES);
    for (int i : loop) {
        gld.Vertex3fv(corner[i].ToFloatPtr());
        gld.Vertex3fv(corner[i + 4].ToFloatPtr());
    }
    gld.End();
}
