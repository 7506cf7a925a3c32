// The frame of every drawn view and what all passes share: view set-up, the
// surface walkers, element drawing with its counters, depth hacks, stage
// texture matrices and images, and the light scale.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/geometry/DrawVert.h"
#include "renderer/Cinematic.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "sys/linux/glimp.h"

// Takes a view command through to GL: RB_DrawView stores the view in backEnd, picks the normal or
// the glow path and leaves the drawing to it. Passes set up with RB_BeginDrawingView and send
// surfaces through a walker, whose callback can end in RB_RenderTriangleSurface. The functions
// communicate through backEnd (view, last scissor and space, counters, light scale), so a non-null
// view must be stored there before the set-up, depth hack and light scale code runs. Two pairs
// must be kept: a depth hack is entered and left, a stage texture bound and finished.
// RB_DetermineLightScale has to run before RB_STD_LightScale, which multiplies back the brightness
// the first one held down.
int RB_StencilClearValue();

namespace {

constexpr size_t DRAWVERT_NORMAL_OFFSET = 16;
constexpr size_t DRAWVERT_TEXCOORD_OFFSET = 56;
// The array pointers are built from these byte offsets with the vertex size as stride. A changed
// vertex layout therefore stops the build instead of sending GL the wrong fields.
static_assert(sizeof(koDrawVert) == 64, "vertex arrays use the 64-byte vertex");
static_assert(offsetof(koDrawVert, normal) == DRAWVERT_NORMAL_OFFSET, "normal offset");
static_assert(offsetof(koDrawVert, texCoord) == DRAWVERT_TEXCOORD_OFFSET, "texture coordinate offset");

constexpr float DEG2RAD = 3.14159265358979323846f / 180.0f;
constexpr float RAD2DEG = 180.0f / 3.14159265358979323846f;
// Smallest divisor allowed in the field of view sums, so that they cannot divide by zero.
constexpr float FLOAT_EPSILON = 1.192092896e-07f;

bool SameRect(const koScreenRect& a, const koScreenRect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Counts in bytes, so the DRAWVERT offsets can be added directly to the start of a vertex array.
const char* Offset(const void* base, size_t offset) {
    return static_cast<const char*>(base) + offset;
}

// Ends in modelview mode because the walkers load entity matrices without choosing a mode first.
void LoadProjection(const float m[16]) {
    gld.MatrixMode(GL_PROJECTION);
    gld.LoadMatrixf(m);
    gld.MatrixMode(GL_MODELVIEW);
}

// The rectangle is relative to the viewport and includes its last column and row: x1 = 10 and x2 =
// 19 give a width of 10. Recording it in backEnd lets WalkSurface skip the call when the next
// surface has the same one.
void SetSurfaceScissor(const koScreenRect& rect) {
    backEnd.scissor = rect;
    const koScreenRect& viewport = backEnd.view->viewport;
    gld.Scissor(viewport.x1 + rect.x1, viewport.y1 + rect.y1, rect.x2 + 1 - rect.x1, rect.y2 + 1 - rect.y1);
}

// What the walkers do around one surface: its matrix, depth hacks and
// scissor, the callback, and leaving the hacks again.
void WalkSurface(const drawSurf_s* surf, const viewEntity_s*& last, drawSurfCallback_t callback) {
    const viewEntity_s* space = surf->space;
    // Neighbouring surfaces of one entity share the loaded matrix, so a callback that loads
    // another modelview matrix must put this one back.
    if (space != last) {
        gld.LoadMatrixf(space->modelViewMatrix);
        last = space;
    }
    bool depthHack = false;
    if (space->weaponDepthHack) {
        RB_EnterWeaponDepthHack();
        depthHack = true;
    }
    // Entered after the weapon hack, this one wins if an entity has both: it sets the full depth
    // range again and starts from the view's own projection.
    if (space->modelDepthHack != 0.0f) {
        RB_EnterModelDepthHack(space->modelDepthHack);
        depthHack = true;
    }
    if (r_useScissor.GetBool() && !SameRect(surf->scissorRect, backEnd.scissor)) {
        SetSurfaceScissor(surf->scissorRect);
    }
    callback(surf);
    // One call is enough even after both hacks, since leaving restores fixed values and not a
    // saved state.
    if (depthHack) {
        RB_LeaveDepthHack();
    }
    // Set after the callback, so during the callback backEnd.space is still the previous surface's
    // entity, or null for the first. A callback can compare the two to notice a change of entity.
    backEnd.space = space;
}

}  // namespace

// ---------------------------------------------------------------------------
// Views

void RB_DrawView(const void* data) {
    const viewDef_s* view = static_cast<const drawViewCommand_t*>(data)->viewDef;
    backEnd.sceneCopied = false;
    backEnd.view = view;
    // The null has already been stored in backEnd.view by now; RB_BindVariableStageImage checks
    // for it.
    if (!view) {
        return;
    }
    backEnd.viewTime = view->floatTime;

    if (view->numDrawSurfs == 0) {
        return;
    }
    // A view with an entity list counts as 3D. The two skip switches below apply to such views
    // alone, so 2D drawing goes on.
    const bool is3D = view->viewEntitys != nullptr;
    if (is3D && r_skipRender.GetBool()) {
        return;
    }
    // With this switch the passes run while no GL context is current. State set meanwhile may not
    // match what GL holds, so the defaults are set again once the context is back.
    const bool releaseContext = is3D && r_skipRenderContext.GetBool();
    if (releaseContext) {
        GLimp_DeactivateContext();
    }

    backEnd.stats.surfaces += view->numDrawSurfs;
    RB_ShowOverdraw();

    if (view->isGlowView) {
        RB_STD_DrawGlowView();
    } else {
        RB_STD_DrawView();
    }

    if (releaseContext) {
        GLimp_ActivateContext();
        RB_SetDefaultGLState();
    }
}

void RB_BeginDrawingView() {
    const viewDef_s* view = backEnd.view;
    LoadProjection(view->projectionMatrix);

    const koScreenRect& viewport = view->viewport;
    // Viewport corners are inclusive, hence the + 1: 0 to 639 is 640 wide. The tile offset moves
    // the whole view within the window.
    gld.Viewport(tr.tileOffset[0] + viewport.x1, tr.tileOffset[1] + viewport.y1,
                 viewport.x2 + 1 - viewport.x1, viewport.y2 + 1 - viewport.y1);
    // The view's own rectangle is set whatever r_useScissor says.
    const koScreenRect& scissor = view->scissor;
    gld.Scissor(tr.tileOffset[0] + viewport.x1 + scissor.x1, tr.tileOffset[1] + viewport.y1 + scissor.y1,
                scissor.x2 + 1 - scissor.x1, scissor.y2 + 1 - scissor.y1);
    // Recorded so that surfaces with the same rectangle need no further scissor call.
    backEnd.scissor = scissor;

    // depth writes on for the clear
    GL_State(STATE_DEPTH_ALWAYS);

    // A 2D view clears nothing and is drawn without depth and stencil tests, so its surfaces cover
    // each other in drawing order.
    if (view->viewEntitys) {
        // glClear obeys the stencil write mask; without opening all eight bits, those masked off
        // by an earlier pass would keep their old values.
        gld.StencilMask(255);
        gld.ClearStencil(RB_StencilClearValue());
        gld.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gld.Enable(GL_DEPTH_TEST);
    } else {
        gld.Disable(GL_DEPTH_TEST);
        gld.Disable(GL_STENCIL_TEST);
    }

    // Forgets the recorded cull mode, so that GL_Cull does not take the wanted mode as already
    // set.
    backEnd.gl.cull = -1;
    GL_Cull(CULL_FRONT_SIDED);
}

// ---------------------------------------------------------------------------
// Surface walkers

void RB_RenderDrawSurfListWithFunction(drawSurf_s** drawSurfs, int numDrawSurfs,
                                       drawSurfCallback_t callback) {
    // Both the shared and the local entity start as null, so the first surface loads its matrix
    // whatever was drawn before.
    backEnd.space = nullptr;
    const viewEntity_s* last = nullptr;
    for (int i = 0; i < numDrawSurfs; i++) {
        WalkSurface(drawSurfs[i], last, callback);
    }
}

void RB_RenderDrawSurfChainWithFunction(const drawSurf_s* drawSurfs, drawSurfCallback_t callback) {
    backEnd.space = nullptr;
    const viewEntity_s* last = nullptr;
    // The link is read after the callback, so a callback must leave nextOnLight intact. A null
    // head draws nothing.
    for (const drawSurf_s* surf = drawSurfs; surf; surf = surf->nextOnLight) {
        WalkSurface(surf, last, callback);
    }
}

// ---------------------------------------------------------------------------
// Element drawing

static void CountShared(const srfTriangles_s* tri) {
    // Sharing is detected by comparing array pointers with the source surface, separately for
    // indexes and vertexes. The surface's full counts are added, even if a shadow draw uses fewer
    // indexes.
    const srfTriangles_s* shared = tri->sourceSurface;
    if (!shared) {
        return;
    }
    if (shared->indexes == tri->indexes) {
        backEnd.stats.sharedIndexes += tri->numIndexes;
    }
    if (shared->verts == tri->verts) {
        backEnd.stats.sharedVertexes += tri->numVerts;
    }
}

static void DrawIndexes(const srfTriangles_s* tri, int numIndexes) {
    // The debug switch draws just the first triangle, while the counters still receive the full
    // number.
    const int count = r_singleTriangle.GetBool() ? 3 : numIndexes;
    if (tri->indexBlock && r_useIndexBuffers.GetBool()) {
        gld.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, vertexCache.Position(tri->indexBlock));
        backEnd.stats.bufferedIndexes += numIndexes;
        return;
    }
    // While an index buffer is bound, GL reads the pointer argument as an offset into that buffer.
    // It has to be unbound before indexes are drawn from plain memory.
    if (r_useIndexBuffers.GetBool()) {
        vertexCache.UnbindIndex();
    }
    gld.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, tri->indexes);
}

// The caller must have set the vertex arrays for this surface; just the indexes are supplied here.
void RB_DrawElementsWithCounters(const srfTriangles_s* tri) {
    backEnd.stats.drawCalls++;
    backEnd.stats.drawIndexes += tri->numIndexes;
    backEnd.stats.drawVertexes += tri->numVerts;
    CountShared(tri);
    DrawIndexes(tri, tri->numIndexes);
}

// The caller chooses how many indexes to draw, counted from the start of the list, so a shadow can
// leave out the triangles at its end.
void RB_DrawShadowElementsWithCounters(const srfTriangles_s* tri, int numIndexes) {
    backEnd.stats.shadowDrawCalls++;
    backEnd.stats.shadowDrawIndexes += numIndexes;
    backEnd.stats.shadowDrawVertexes += tri->numVerts;
    CountShared(tri);
    DrawIndexes(tri, numIndexes);
}

// Reads indexes and vertexes from the surface's own memory, so it works for geometry that has no
// vertex block. Only position and texture coordinates are sent.
void RB_DrawElementsImmediate(const srfTriangles_s* tri) {
    backEnd.stats.drawCalls++;
    backEnd.stats.drawIndexes += tri->numIndexes;
    backEnd.stats.drawVertexes += tri->numVerts;
    CountShared(tri);

    gld.Begin(GL_TRIANGLES);
    for (int i = 0; i < tri->numIndexes; i++) {
        const int index = tri->indexes[i];
        // a bad index in the surface draws nothing rather than reading past it
        if (index < 0 || index >= tri->numVerts) {
            continue;
        }
        const koDrawVert& v = tri->verts[index];
        gld.TexCoord2fv(v.texCoord.ToFloatPtr());
        gld.Vertex3fv(v.position.ToFloatPtr());
    }
    gld.End();
}

void RB_RenderTriangleSurface(const srfTriangles_s* tri) {
    if (!tri->vertexBlock) {
        RB_DrawElementsImmediate(tri);
        return;
    }
    // Positions are read from the start of each 64-byte vertex and texture coordinates from byte
    // 56. Both pointers must be set before the counted draw, which uses whatever arrays are
    // current.
    const void* base = vertexCache.Position(tri->vertexBlock);
    gld.VertexPointer(3, GL_FLOAT, sizeof(koDrawVert), base);
    gld.TexCoordPointer(2, GL_FLOAT, sizeof(koDrawVert), Offset(base, DRAWVERT_TEXCOORD_OFFSET));
    RB_DrawElementsWithCounters(tri);
}

// Gives the plain draw the callback signature, so it can be handed to either walker.
void RB_T_RenderTriangleSurface(const drawSurf_s* surf) {
    RB_RenderTriangleSurface(surf->geo);
}

// ---------------------------------------------------------------------------
// Depth hacks

void RB_EnterWeaponDepthHack() {
    const viewDef_s* view = backEnd.view;
    // Squeezes the weapon into the near half of the depth buffer, which keeps it from sinking into
    // walls close to the player.
    gld.DepthRange(0.0, 0.5);

    float m[16];
    memcpy(m, view->projectionMatrix, sizeof(m));

    // Zero or less keeps the view's own field of view; other values are limited to 30 to 160
    // degrees.
    const float gunFov = cl_gunfov.GetFloat();
    if (gunFov > 0.0f) {
        const float w = std::max(1.0f, static_cast<float>(view->viewport.x2 + 1 - view->viewport.x1));
        const float h = std::max(1.0f, static_cast<float>(view->viewport.y2 + 1 - view->viewport.y1));
        const float fov = Clamp(gunFov, 30.0f, 160.0f);
        const float tx = std::tan(fov * 0.5f * DEG2RAD);
        float fovY;
        if (!cl_gunfov_adjust.GetBool()) {
            // The angle is used as the horizontal one and the vertical follows from the viewport.
            // With 90 degrees at 1600 x 900, tx is 1, fovY is about 58.7, m[0] is 1 and m[5] about
            // 1.78.
            fovY = 2.0f * std::atan(h / std::max(w / tx, FLOAT_EPSILON)) * RAD2DEG;
            m[0] = 1.0f / tx;
        } else {
            // the angle is the horizontal one of a 4:3 screen: keep its
            // vertical angle and widen the horizontal one to this viewport
            const float fov43 = 2.0f * std::atan(3.0f / std::max(4.0f / tx, FLOAT_EPSILON)) * RAD2DEG;
            // With 90 degrees, fov43 is about 73.7 and t is 0.75. A 1600 x 900 viewport then gives
            // fovX of about 106.3, so m[0] is 0.75 and m[5] about 1.33.
            const float t = std::tan(Clamp(fov43, 0.75f, 179.0f) * 0.5f * DEG2RAD);
            const float fovX = 2.0f * std::atan(w / std::max(h / t, FLOAT_EPSILON)) * RAD2DEG;
            m[0] = 1.0f / std::tan(Clamp(fovX, 1.0f, 179.0f) * 0.5f * DEG2RAD);
            fovY = fov43;
        }
        // The limits keep the half angle away from 0 and 90 degrees, where the tangent would be
        // zero or run off to infinity.
        m[5] = 1.0f / std::tan(Clamp(fovY, 1.0f, 179.0f) * 0.5f * DEG2RAD);
    }
    // In a perspective matrix this is the depth translation. A quarter of it brings the near clip
    // plane to a quarter of its distance, so a gun held close to the eye is not cut open.
    m[14] *= 0.25f;
    LoadProjection(m);
}

void RB_EnterModelDepthHack(float depth) {
    gld.DepthRange(0.0, 1.0);
    float m[16];
    memcpy(m, backEnd.view->projectionMatrix, sizeof(m));
    // Shifts clip-space depth alone: a positive value brings the model nearer in the depth buffer
    // while its place and size on screen stay the same. The change is made on a copy, so the
    // view's matrix remains available for leaving.
    m[14] -= depth;
    LoadProjection(m);
}

void RB_LeaveDepthHack() {
    gld.DepthRange(0.0, 1.0);
    LoadProjection(backEnd.view->projectionMatrix);
}

// ---------------------------------------------------------------------------
// Stage textures

// Large scroll offsets lose precision in the texture unit; only the
// fraction matters for a repeating texture.
static float WrapTranslation(float v) {
    // Dropping whole repeats does not change the lookup: 41.25 becomes 0.25 and -41.25 becomes
    // -0.25. Values from -40 to 40 pass through unchanged.
    if (v < -40.0f || v > 40.0f) {
        return v - std::trunc(v);
    }
    return v;
}

void RB_GetShaderTextureMatrix(const float* shaderRegisters, const textureStage_t* texture,
                               float matrix[16]) {
    // The stage's 2 x 3 matrix holds register numbers, not values. GL matrices are stored by
    // columns, so the first row goes to 0, 4 and 12 and the second to 1, 5 and 13, with the
    // offsets in 12 and 13.
    memset(matrix, 0, 16 * sizeof(float));
    matrix[0] = shaderRegisters[texture->matrix[0][0]];
    matrix[4] = shaderRegisters[texture->matrix[0][1]];
    matrix[12] = WrapTranslation(shaderRegisters[texture->matrix[0][2]]);
    matrix[1] = shaderRegisters[texture->matrix[1][0]];
    matrix[5] = shaderRegisters[texture->matrix[1][1]];
    matrix[13] = WrapTranslation(shaderRegisters[texture->matrix[1][2]]);
    matrix[10] = 1.0f;
    matrix[15] = 1.0f;
}

// The matrix stays loaded on the current texture unit until RB_FinishStageTexture puts the
// identity back.
void RB_LoadShaderTextureMatrix(const float* shaderRegisters, const textureStage_t* texture) {
    float m[16];
    RB_GetShaderTextureMatrix(shaderRegisters, texture, m);
    gld.MatrixMode(GL_TEXTURE);
    gld.LoadMatrixf(m);
    gld.MatrixMode(GL_MODELVIEW);
}

void RB_BindVariableStageImage(const textureStage_t* texture, const float*) {
    if (texture->cinematic) {
        if (r_skipDynamicTextures.GetBool()) {
            globalImages->defaultImage->Bind();
            return;
        }
        const viewDef_s* view = backEnd.view;
        // Parameter 11 shifts the start of the film in seconds: view time 2.5 plus 0.5 asks for
        // the frame at 3000 milliseconds. Without a view the film stands at time 0.
        const float seconds = view ? view->floatTime + view->renderView.globalParms[11] : 0.0f;
        const cinematicFrame_t frame = texture->cinematic->ImageForTime(static_cast<int>(1000 * seconds));
        if (frame.pixels) {
            // Cinematic stages share this one image, so the frame is uploaded at each bind.
            globalImages->cinematicImage->UploadScratch(frame.pixels, frame.width, frame.height);
        } else {
            globalImages->blackImage->Bind();
        }
        return;
    }
    // A stage without an image binds nothing, which leaves the previous texture in place.
    if (texture->image) {
        texture->image->Bind();
    }
}

void RB_BindStageTexture(const float* shaderRegisters, const textureStage_t* texture,
                         const drawSurf_s* surf) {
    RB_BindVariableStageImage(texture, shaderRegisters);

    const void* base =
        surf->geo && surf->geo->vertexBlock ? vertexCache.Position(surf->geo->vertexBlock) : nullptr;
    switch (texture->texgen) {
        case TG_DIFFUSE_CUBE:
            // Cube maps are looked up by direction, so the three floats of the normal serve as
            // texture coordinates.
            gld.TexCoordPointer(3, GL_FLOAT, sizeof(koDrawVert), Offset(base, DRAWVERT_NORMAL_OFFSET));
            break;
        case TG_SKYBOX_CUBE:
        case TG_WOBBLESKY_CUBE:
            // Stride 0 means tightly packed: these coordinates are a separate array of three
            // floats per vertex, not part of koDrawVert.
            gld.TexCoordPointer(3, GL_FLOAT, 0, vertexCache.Position(surf->dynamicTexCoords));
            break;
        case TG_REFLECT_CUBE: {
            gld.Enable(GL_TEXTURE_GEN_S);
            gld.Enable(GL_TEXTURE_GEN_T);
            gld.Enable(GL_TEXTURE_GEN_R);
            gld.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            gld.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            gld.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            gld.EnableClientState(GL_NORMAL_ARRAY);
            gld.NormalPointer(GL_FLOAT, sizeof(koDrawVert), Offset(base, DRAWVERT_NORMAL_OFFSET));
            // eye-space reflections back into world space
            const float* mv = backEnd.view->worldSpace.modelViewMatrix;
            float t[16];
            // For a pure rotation the transpose is the inverse, so this undoes the view's turning.
            // The translation lands in the fourth row, which feeds just q, and a cube lookup does
            // not use q.
            for (int i = 0; i < 4; i++) {
                for (int j = 0; j < 4; j++) {
                    t[i * 4 + j] = mv[j * 4 + i];
                }
            }
            gld.MatrixMode(GL_TEXTURE);
            gld.LoadMatrixf(t);
            gld.MatrixMode(GL_MODELVIEW);
            break;
        }
        default:
            break;
    }

    // Loaded last, a stage matrix replaces the reflection matrix above and is not multiplied with
    // it.
    if (texture->hasTextureMatrix) {
        RB_LoadShaderTextureMatrix(shaderRegisters, texture);
    }
}

// Must be called with the same stage and surface as the bind. It looks at the same conditions to
// decide what to undo, so a new texgen case has to be added in both functions.
void RB_FinishStageTexture(const textureStage_t* texture, const drawSurf_s* surf) {
    const void* base =
        surf->geo && surf->geo->vertexBlock ? vertexCache.Position(surf->geo->vertexBlock) : nullptr;
    if (texture->texgen == TG_DIFFUSE_CUBE || texture->texgen == TG_SKYBOX_CUBE ||
        texture->texgen == TG_WOBBLESKY_CUBE) {
        gld.TexCoordPointer(2, GL_FLOAT, sizeof(koDrawVert), Offset(base, DRAWVERT_TEXCOORD_OFFSET));
    }
    if (texture->texgen == TG_REFLECT_CUBE) {
        gld.Disable(GL_TEXTURE_GEN_S);
        gld.Disable(GL_TEXTURE_GEN_T);
        gld.Disable(GL_TEXTURE_GEN_R);
        gld.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.DisableClientState(GL_NORMAL_ARRAY);
    }
    if (texture->texgen == TG_REFLECT_CUBE || texture->hasTextureMatrix) {
        gld.MatrixMode(GL_TEXTURE);
        gld.LoadIdentity();
        gld.MatrixMode(GL_MODELVIEW);
    }
}

// ---------------------------------------------------------------------------
// Light scale

void RB_DetermineLightScale() {
    // Starting at 1 means that dim lights never count as less than full brightness.
    float peak = 1.0f;
    const float scale = r_lightScale.GetFloat();
    for (const viewLight_s* vLight = backEnd.view->viewLights; vLight; vLight = vLight->next) {
        // Lights with no surfaces in any of these three chains do not affect the peak.
        if (!vLight->globalInteractions && !vLight->localInteractions && !vLight->translucentInteractions) {
            continue;
        }
        const koMaterial* material = vLight->lightMaterial;
        const float* regs = vLight->shaderRegisters;
        if (!material || !regs) {
            continue;
        }
        for (int i = 0; i < material->GetNumStages(); i++) {
            const shaderStage_t* stage = material->GetStage(i);
            for (int c = 0; c < 3; c++) {
                peak = std::max(peak, scale * regs[stage->color[c]]);
            }
        }
    }
    backEnd.stats.peakLightValue = peak;

    const float maxLight = tr.backEndMaxLightScale;
    // Scale 2 with a largest register of 3 gives a peak of 6. If the limit is 4, lightScale
    // becomes 1.33, so that light reaches exactly 4, and overbright becomes 1.5. Their product is
    // again the wanted scale of 2.
    if (peak <= maxLight) {
        backEnd.lightScale = scale;
        backEnd.overbright = 1.0f;
    } else {
        backEnd.lightScale = scale * maxLight / peak;
        backEnd.overbright = peak / maxLight;
    }
}

void RB_STD_LightScale() {
    // The exact comparison works because RB_DetermineLightScale assigns exactly 1 when nothing was
    // held down.
    if (backEnd.overbright == 1.0f || r_skipLightScale.GetBool()) {
        return;
    }
    RB_LogComment("---------- RB_STD_LightScale ----------\n");
    if (r_useScissor.GetBool()) {
        SetSurfaceScissor(backEnd.view->scissor);
    }

    gld.LoadIdentity();
    gld.MatrixMode(GL_PROJECTION);
    // The view's projection is saved while a unit square is mapped onto the whole viewport.
    gld.PushMatrix();
    gld.LoadIdentity();
    gld.Ortho(0, 1, 0, 1, -1, 1);

    // result = 2 x source x destination
    GL_State(STATE_SRC_DST_COLOR | STATE_DST_SRC_COLOR);
    GL_Cull(CULL_TWO_SIDED);
    globalImages->BindNull();
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_STENCIL_TEST);

    float f = 1.0f;
    // A pass multiplies the picture by 2m, and m cannot exceed 1, so it can at most double it.
    // Overbright 3 takes two passes: m = 1 brings f to 2, then m = 0.75 brings it to 3. The
    // tolerance ends the loop despite rounding.
    while (std::fabs(f - backEnd.overbright) > 0.01f) {
        float m = backEnd.overbright / f * 0.5f;
        if (m > 1.0f) {
            m = 1.0f;
        }
        gld.Color3f(m, m, m);
        gld.Begin(GL_QUADS);
        gld.Vertex2f(0, 0);
        gld.Vertex2f(0, 1);
        gld.Vertex2f(1, 1);
        gld.Vertex2f(1, 0);
        gld.End();
        f *= m * 2.0f;
    }

    gld.PopMatrix();
    gld.Enable(GL_DEPTH_TEST);
    gld.MatrixMode(GL_MODELVIEW);
    GL_Cull(CULL_FRONT_SIDED);
}
