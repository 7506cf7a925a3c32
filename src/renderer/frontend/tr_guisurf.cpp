// GUIs drawn onto world and entity surfaces: the texture frame of a surface,
// the redraw of its GUI placed in that frame, and the commands that reload
// and list the loaded GUIs.
#include <cmath>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Str.h"
#include "library/math/Plane.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/GuiModel.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_skipGuiShaders;

// GUIs on surfaces inside GUIs are drawn this deep and no deeper.
constexpr int MAX_GUI_NESTING = 4;

static int uiWorldGuiRedrawDepth = 0;

void UI_SetInWorldGuiRendering(bool inWorld) {
    if (inWorld || uiWorldGuiRedrawDepth > 0) {
        uiWorldGuiRedrawDepth += inWorld ? 1 : -1;
    }
}

int UI_InWorldGuiRedrawDepth() {
    return uiWorldGuiRedrawDepth;
}

void R_SurfaceToTextureAxis(const srfTriangles_s* tri, koVec3& origin, koVec3 axis[3]) {
    axis[0].Zero();
    axis[1].Zero();
    axis[2].Zero();
    if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr || tri->numIndexes < 3 ||
        tri->numVerts <= 0) {
        origin.Zero();
        return;
    }
    const unsigned limit = static_cast<unsigned>(tri->numVerts);
    if (static_cast<unsigned>(tri->indexes[0]) >= limit || static_cast<unsigned>(tri->indexes[1]) >= limit ||
        static_cast<unsigned>(tri->indexes[2]) >= limit) {
        origin.Zero();
        return;
    }

    // The texture origin is the whole texture-space point nearest the middle
    // of the surface, so a GUI sits on the same repeat of its texture.
    float bounds[2][2] = {{999999.0f, 999999.0f}, {-999999.0f, -999999.0f}};
    for (int i = 0; i < tri->numVerts; i++) {
        for (int j = 0; j < 2; j++) {
            const float v = tri->verts[i].texCoord[j];
            if (v < bounds[0][j]) {
                bounds[0][j] = v;
            }
            if (v > bounds[1][j]) {
                bounds[1][j] = v;
            }
        }
    }
    const float originS = static_cast<float>(std::floor((double(bounds[0][0]) + double(bounds[1][0])) * 0.5));
    const float originT = static_cast<float>(std::floor((double(bounds[0][1]) + double(bounds[1][1])) * 0.5));

    const koDrawVert& a = tri->verts[tri->indexes[0]];
    const koDrawVert& b = tri->verts[tri->indexes[1]];
    const koDrawVert& c = tri->verts[tri->indexes[2]];
    const koVec3 d0 = b.position - a.position;
    const koVec3 d1 = c.position - a.position;
    const float ds0 = b.texCoord.x - a.texCoord.x, dt0 = b.texCoord.y - a.texCoord.y;
    const float ds1 = c.texCoord.x - a.texCoord.x, dt1 = c.texCoord.y - a.texCoord.y;
    const float area = ds0 * dt1 - dt0 * ds1;
    if (area == 0.0f) {
        return;
    }
    const float inv = 1.0f / area;
    axis[0] = (d0 * dt1 - d1 * dt0) * inv;
    axis[1] = (d1 * ds0 - d0 * ds1) * inv;
    koPlane plane;
    plane.FromPoints(a.position, b.position, c.position);
    axis[2] = plane.Normal();
    origin = a.position + (originS - a.texCoord.x) * axis[0] + (originT - a.texCoord.y) * axis[1];
}

namespace {

// One level of GUI-on-surface drawing. Mends a fault: a nested level is
// reached while the level above is still emitting its GUI model's surfaces,
// and sharing one model dropped the outer surfaces not yet emitted; each
// nested level draws into a model of its own. Whatever way the redraw leaves (a drop error included), the
// render system gets its model and nesting depth back.
class koGuiSurfLevel {
public:
    explicit koGuiSurfLevel(koGuiModel* nested) : outer(tr.guiModel) {
        if (tr.guiRecursionLevel > 0) {
            tr.guiModel = nested;
        }
        tr.guiRecursionLevel++;
    }
    ~koGuiSurfLevel() {
        if (inWorld) {
            UI_SetInWorldGuiRendering(false);
        }
        tr.guiModel->Clear();
        tr.guiModel = outer;
        tr.guiRecursionLevel--;
    }
    koGuiSurfLevel(const koGuiSurfLevel&) = delete;
    koGuiSurfLevel& operator=(const koGuiSurfLevel&) = delete;

    void Redraw(koUserInterface* gui, int time) {
        UI_SetInWorldGuiRendering(true);
        inWorld = true;
        gui->Redraw(time);
        inWorld = false;
        UI_SetInWorldGuiRendering(false);
    }

private:
    koGuiModel* outer;
    bool inWorld = false;
};

}  // namespace

void R_RenderGuiSurf(koUserInterface* gui, drawSurf_s* drawSurf) {
    if (r_skipGuiShaders.GetInteger() == 1 || tr.guiRecursionLevel >= MAX_GUI_NESTING) {
        return;
    }
    if (gui == nullptr || drawSurf == nullptr || drawSurf->space == nullptr || tr.viewDef == nullptr ||
        tr.guiModel == nullptr) {
        return;
    }
    frontEndCounters.guiSurfaces++;

    // The GUI's 640 x 480 screen spans one unit of texture space from the
    // surface's texture origin.
    koVec3 origin = vec3_origin;
    koVec3 axis[3];
    R_SurfaceToTextureAxis(drawSurf->geo, origin, axis);
    float guiModelMatrix[16];
    for (int i = 0; i < 3; i++) {
        guiModelMatrix[0 + i] = axis[0][i] / 640.0f;
        guiModelMatrix[4 + i] = axis[1][i] / 480.0f;
        guiModelMatrix[8 + i] = axis[2][i];
        guiModelMatrix[12 + i] = origin[i];
    }
    guiModelMatrix[3] = guiModelMatrix[7] = guiModelMatrix[11] = 0.0f;
    guiModelMatrix[15] = 1.0f;
    float modelMatrix[16];
    myGlMultMatrix(guiModelMatrix, drawSurf->space->modelMatrix, modelMatrix);

    koGuiModel nested;
    koGuiSurfLevel level(&nested);
    tr.guiModel->Clear();
    level.Redraw(gui, tr.viewDef->renderView.time);
    tr.guiModel->EmitToCurrentView(modelMatrix, drawSurf->space->weaponDepthHack);
}

void R_ReloadGuis_f(const koCmdArgs& args) {
    const bool all = koStr::Icmp(args.GetArg(1), "all") == 0;
    common->Printf(all ? "Reloading all gui files...\n" : "Checking for changed gui files...\n");
    uiManager->Reload(all);
}

void R_ListGuis_f(const koCmdArgs&) {
    uiManager->ListGuis();
}
