// The light passes that are not interactions: shadow volumes counted into
// the stencil buffer before a light's surfaces are lit, and the fog and
// blend lights drawn over the finished shading.
#include "framework/CVarSystem.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_shadows;
extern koCVar r_showShadows;
extern koCVar r_shadowPolygonFactor;
extern koCVar r_shadowPolygonOffset;
extern koCVar r_useDepthBoundsTest;
extern koCVar r_useExternalShadows;
extern koCVar r_useShadowVertexProgram;
extern koCVar r_skipFogLights;
extern koCVar r_skipBlendLights;

namespace {

// The cap plane bit of a volume projected to infinity, whose caps cannot be
// drawn apart.
constexpr int CAP_PLANE_INFINITE = 64;

// Texture coordinate of the fog-enter ramp's middle texel row.
constexpr float FOG_ENTER = 0.5078125f;

// Planes kept between the fog pass and its callback: 0 the view depth, 2 the
// distance below the fog plane, 3 the view's own distance below it.
koPlane fogPlanes[4];

bool DepthBoundsInUse() {
    return glConfig.depthBoundsTestAvailable && r_useDepthBoundsTest.GetBool();
}

// Acts on the selected texture unit. RB_SetDefaultGLState puts the units in object-linear mode,
// where a coordinate is the dot product of this plane and the object-space position, so planes
// must be brought into the surface's space first.
void TexGenPlane(GLenum coord, const koPlane& plane) {
    gld.TexGenfv(coord, GL_OBJECT_PLANE, plane.ToFloatPtr());
}

}  // namespace

// ---------------------------------------------------------------------------
// Stencil shadow volumes

int RB_ShadowIndexCount(const drawSurf_s* surf, const viewLight_s* vLight, bool* external) {
    const srfTriangles_s* tri = surf->geo;
    int numIndexes;
    *external = false;
    // Besides the index count, external tells whether counting the faces that pass the depth test
    // is enough. A setting of 0 keeps all caps and 2 drops them, both with external false; other
    // values decide surface by surface.
    switch (r_useExternalShadows.GetInteger()) {
        case 0:
            numIndexes = tri->numIndexes;
            break;
        case 2:
            numIndexes = tri->indexCountNoCaps;
            break;
        default:
            if (!(surf->flags & DSF_VIEW_INSIDE_SHADOW)) {
                // the view is outside the volume: the caps can never be seen
                numIndexes = tri->indexCountNoCaps;
                *external = true;
            } else if (vLight->insideLight || (tri->capPlaneBits & CAP_PLANE_INFINITE)) {
                numIndexes = tri->numIndexes;
            } else if (tri->capPlaneBits & vLight->shadowPlaneBits) {
                // A cap plane shared with the light's shadowPlaneBits, such as bits 5 and 4
                // sharing 4, drops the front caps and keeps the others.
                numIndexes = tri->indexCountNoFrontCaps;
                *external = true;
            } else {
                numIndexes = tri->indexCountNoCaps;
                *external = true;
            }
            break;
    }
    // A volume with nothing left out is never external: if numIndexes and indexCountNoCaps are
    // both 36, the flag set above is taken back and RB_T_Shadow makes all four draws.
    if (numIndexes == tri->numIndexes) {
        *external = false;
    }
    return numIndexes;
}

void RB_T_Shadow(const drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    const viewLight_s* vLight = backEnd.light;

    // Loaded even when the surface turns out to have no shadowBlock, because a later surface of
    // the same space may rely on it.
    if (tr.vertexProgramsInBackEnd && r_useShadowVertexProgram.GetBool() && surf->space != backEnd.space) {
        koVec3 localLight;
        R_GlobalPointToLocal(surf->space->modelMatrix, vLight->lightOrigin, localLight);
        const float parm[4] = {localLight.x, localLight.y, localLight.z, 0.0f};
        gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 4, parm);
    }

    if (!tri->shadowBlock) {
        return;
    }
    gld.VertexPointer(4, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowBlock));

    bool external;
    const int numIndexes = RB_ShadowIndexCount(surf, vLight, &external);

    // The test looks at the depth already stored in the pixel, not at the volume's own depth, so
    // pixels outside the surface's range are not counted.
    if (DepthBoundsInUse()) {
        gld.DepthBoundsEXT(surf->scissorRect.zmin, surf->scissorRect.zmax);
    }

    const int showShadows = r_showShadows.GetInteger();
    // The debug draw replaces the counting and returns. Without depth bounds support, red marks
    // mode 3 or an infinite volume. With it, mode 3 shows external volumes green and others red,
    // while the other modes show infinite volumes red and finite ones green, tinted by the caps
    // left out.
    if (showShadows) {
        const float o = backEnd.overbright > 0.0f ? backEnd.overbright : 1.0f;
        const bool infinite = (tri->capPlaneBits & CAP_PLANE_INFINITE) != 0;
        float r, g, b;
        if (!glConfig.depthBoundsTestAvailable) {
            const bool red = showShadows == 3 || infinite;
            r = red ? 1.0f : 0.1f;
            g = red ? 0.1f : 1.0f;
            b = 0.1f;
        } else if (showShadows == 3) {
            r = external ? 0.1f : 1.0f;
            g = external ? 1.0f : 0.1f;
            b = 0.1f;
        } else if (infinite) {
            r = 1.0f;
            g = numIndexes == tri->numIndexes ? 0.1f : 0.4f;
            b = 0.1f;
        } else if (numIndexes == tri->numIndexes) {
            r = 0.1f, g = 1.0f, b = 0.1f;
        } else if (numIndexes == tri->indexCountNoFrontCaps) {
            r = 0.1f, g = 1.0f, b = 0.6f;
        } else {
            r = 0.6f, g = 1.0f, b = 0.1f;
        }
        gld.Color3f(r / o, g / o, b / o);
        gld.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        gld.Disable(GL_STENCIL_TEST);
        GL_Cull(CULL_TWO_SIDED);
        RB_DrawShadowElementsWithCounters(tri, numIndexes);
        GL_Cull(CULL_FRONT_SIDED);
        gld.Enable(GL_STENCIL_TEST);
        return;
    }

    // Volume faces point out of the volume, so the front-sided draws are the
    // faces towards the viewer. A surface inside a volume ends above the
    // clear value and fails the interactions' test. A volume the view may be
    // inside first counts all its faces, whatever their depth, so a volume
    // whose near faces the near plane cuts away still ends one up.
    // Mends a fault: with increment and decrement paired the other way round
    // to these culling sides, shadowed pixels end at the clear value and are lit.
    const GLenum incr = static_cast<GLenum>(tr.stencilIncr);
    const GLenum decr = static_cast<GLenum>(tr.stencilDecr);
    // Faces that fail the depth test thus count once, and those that pass cancel out against the
    // two draws below. For a surface inside the volume the near face gives -1 + 1 and the far face
    // behind it +1, so 128 ends at 129. With the near face clipped, the far face alone still gives
    // 129.
    if (!external) {
        gld.StencilOp(GL_KEEP, decr, decr);
        GL_Cull(CULL_FRONT_SIDED);
        RB_DrawShadowElementsWithCounters(tri, numIndexes);
        gld.StencilOp(GL_KEEP, incr, incr);
        GL_Cull(CULL_BACK_SIDED);
        RB_DrawShadowElementsWithCounters(tri, numIndexes);
    }
    // For an external volume these are the only draws. A surface inside has just the near face
    // before it, so 128 becomes 129; one behind the whole volume gets +1 and -1 and stays at 128.
    gld.StencilOp(GL_KEEP, GL_KEEP, incr);
    GL_Cull(CULL_FRONT_SIDED);
    RB_DrawShadowElementsWithCounters(tri, numIndexes);
    gld.StencilOp(GL_KEEP, GL_KEEP, decr);
    GL_Cull(CULL_BACK_SIDED);
    RB_DrawShadowElementsWithCounters(tri, numIndexes);
}

void RB_StencilShadowPass(const drawSurf_s* drawSurfs) {
    if (!r_shadows.GetBool() || !drawSurfs) {
        return;
    }
    RB_LogComment("---------- RB_StencilShadowPass ----------\n");

    globalImages->BindNull();
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);

    const int showShadows = r_showShadows.GetInteger();
    // Mode 0 writes nothing but stencil. Mode 2 adds the volumes' colours under the usual depth
    // test, and other modes draw wireframes through everything.
    if (showShadows == 0) {
        GL_State(STATE_NO_COLOR | STATE_NO_DEPTH_WRITE);
    } else if (showShadows == 2) {
        GL_State(STATE_SRC_ONE | STATE_DST_ONE | STATE_NO_DEPTH_WRITE);
    } else {
        GL_State(STATE_DEPTH_ALWAYS | STATE_WIREFRAME);
    }

    const float factor = r_shadowPolygonFactor.GetFloat();
    const float offset = r_shadowPolygonOffset.GetFloat();
    const bool polygonOffset = factor != 0.0f || offset != 0.0f;
    if (polygonOffset) {
        // The constant part is negated, so a positive r_shadowPolygonOffset pulls the volume
        // towards the viewer. Only filled polygons are offset, not the wireframes.
        gld.PolygonOffset(factor, -offset);
        gld.Enable(GL_POLYGON_OFFSET_FILL);
    }

    // Each fragment passes the stencil test, so only the depth result picks between the last two
    // operations of StencilOp.
    gld.StencilFunc(GL_ALWAYS, 1, 255);
    const bool depthBounds = DepthBoundsInUse();
    if (depthBounds) {
        gld.Enable(GL_DEPTH_BOUNDS_TEST_EXT);
    }

    RB_RenderDrawSurfChainWithFunction(drawSurfs, RB_T_Shadow);

    GL_Cull(CULL_FRONT_SIDED);
    if (polygonOffset) {
        gld.Disable(GL_POLYGON_OFFSET_FILL);
    }
    if (depthBounds) {
        gld.Disable(GL_DEPTH_BOUNDS_TEST_EXT);
    }
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);

    // lit only where no volume raised the count above the clear value
    gld.StencilFunc(GL_GEQUAL, 128, 255);
    // GL_GEQUAL compares 128 >= stored value: 128 is lit, 129 is not. Keeping the values lets
    // several lit surfaces test the same counts.
    gld.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

// ---------------------------------------------------------------------------
// Fog lights

void RB_T_BasicFog(const drawSurf_s* surf) {
    if (surf->space != backEnd.space) {
        koPlane local;

        GL_SelectTexture(0);
        R_GlobalPlaneToLocal(surf->space->modelMatrix, fogPlanes[0], local);
        // With an opaque distance of 1000 the depth scale is -0.0005: a point 500 units ahead has
        // eye z -500 and gets S = 0.25 + 0.5 = 0.75, and at 1000 units S reaches 1.
        local[3] += 0.5f;
        TexGenPlane(GL_S, local);
        local.Set(0.0f, 0.0f, 0.0f, 0.5f);
        TexGenPlane(GL_T, local);

        GL_SelectTexture(1);
        R_GlobalPlaneToLocal(surf->space->modelMatrix, fogPlanes[2], local);
        local[3] += FOG_ENTER;
        TexGenPlane(GL_T, local);
        R_GlobalPlaneToLocal(surf->space->modelMatrix, fogPlanes[3], local);
        TexGenPlane(GL_S, local);
    }
    RB_T_RenderTriangleSurface(surf);
}

static void RB_FogPass(const drawSurf_s* drawSurfs, const drawSurf_s* drawSurfs2) {
    const viewLight_s* vLight = backEnd.light;
    const viewDef_s* view = backEnd.view;
    if (!vLight->frustumTris || !vLight->frustumTris->vertexBlock) {
        return;
    }
    RB_LogComment("---------- RB_FogPass ----------\n");

    // the light volume itself, drawn from inside to fog what lies behind it
    drawSurf_s frustum = {};
    // The rest of the record is zero, so the chain ends with it; the volume's vertices are taken
    // as world coordinates.
    frustum.geo = vLight->frustumTris;
    frustum.space = &view->worldSpace;
    frustum.scissorRect = view->scissor;

    const shaderStage_t* stage = vLight->lightMaterial->GetStage(0);
    const float* regs = vLight->shaderRegisters;
    for (int i = 0; i < 4; i++) {
        backEnd.lightRgba[i] = regs[stage->color[i]];
    }
    gld.Color3f(backEnd.lightRgba[0], backEnd.lightRgba[1], backEnd.lightRgba[2]);

    // alpha is the distance at which the fog is opaque
    const float a = backEnd.lightRgba[3];
    // Negative because eye z is negative ahead of the viewer. An alpha of 1 or less falls back to
    // -0.001, which is opaque at 500 units.
    const float s = a > 1.0f ? -0.5f / a : -0.001f;

    GL_State(STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA | STATE_NO_DEPTH_WRITE | STATE_DEPTH_EQUAL);

    GL_SelectTexture(0);
    if (globalImages->fogImage) {
        globalImages->fogImage->Bind();
    }
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.Enable(GL_TEXTURE_GEN_S);
    gld.Enable(GL_TEXTURE_GEN_T);
    gld.TexCoord2f(0.5f, 0.5f);
    const float* mv = view->worldSpace.modelViewMatrix;
    // Elements 2, 6, 10 and 14 are the third row of the column-major matrix, which yields eye z.
    fogPlanes[0].Set(s * mv[2], s * mv[6], s * mv[10], s * mv[14]);

    GL_SelectTexture(1);
    if (globalImages->fogEnterImage) {
        globalImages->fogEnterImage->Bind();
    }
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.Enable(GL_TEXTURE_GEN_S);
    gld.Enable(GL_TEXTURE_GEN_T);
    const koPlane& fogPlane = vLight->fogPlane;
    fogPlanes[2].Set(0.001f * fogPlane[0], 0.001f * fogPlane[1], 0.001f * fogPlane[2], 0.001f * fogPlane[3]);
    // Needs fogPlanes[2] as set just above. A viewer at plane distance 100 gets 0.1 + 0.5078125 =
    // 0.6078125.
    const float t = fogPlanes[2].Distance(view->renderView.viewOrigin) + FOG_ENTER;
    fogPlanes[3].Set(0.0f, 0.0f, 0.0f, t);
    gld.TexCoord2f(t, FOG_ENTER);

    RB_RenderDrawSurfChainWithFunction(drawSurfs, RB_T_BasicFog);
    RB_RenderDrawSurfChainWithFunction(drawSurfs2, RB_T_BasicFog);

    // The volume's own faces are not in the depth buffer, so the equal test gives way to the
    // default less-or-equal one, which fogs where the scene lies behind the far faces.
    GL_State(STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA | STATE_NO_DEPTH_WRITE);
    GL_Cull(CULL_BACK_SIDED);
    RB_RenderDrawSurfChainWithFunction(&frustum, RB_T_BasicFog);
    GL_Cull(CULL_FRONT_SIDED);

    GL_SelectTexture(1);
    gld.Disable(GL_TEXTURE_GEN_S);
    gld.Disable(GL_TEXTURE_GEN_T);
    globalImages->BindNull();
    GL_SelectTexture(0);
    gld.Disable(GL_TEXTURE_GEN_S);
    gld.Disable(GL_TEXTURE_GEN_T);
}

// ---------------------------------------------------------------------------
// Blend lights

void RB_T_BlendLight(const drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    // S and T divided by Q give the projected image position on unit 0, and S on unit 1 the
    // falloff. The planes are loaded before the return for missing vertices, as a later surface of
    // the same space may rely on them.
    if (surf->space != backEnd.space) {
        koPlane lightProject[4];
        for (int i = 0; i < 4; i++) {
            R_GlobalPlaneToLocal(surf->space->modelMatrix, backEnd.light->projectPlanes[i], lightProject[i]);
        }
        GL_SelectTexture(0);
        TexGenPlane(GL_S, lightProject[0]);
        TexGenPlane(GL_T, lightProject[1]);
        TexGenPlane(GL_Q, lightProject[2]);
        GL_SelectTexture(1);
        TexGenPlane(GL_S, lightProject[3]);
    }
    if (tri->vertexBlock) {
        gld.VertexPointer(3, GL_FLOAT, sizeof(koDrawVert), vertexCache.Position(tri->vertexBlock));
    } else if (tri->shadowBlock) {
        gld.VertexPointer(3, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowBlock));
    } else {
        // nothing cached to draw from
        return;
    }
    RB_DrawElementsWithCounters(tri);
}

static void RB_BlendLight(const drawSurf_s* drawSurfs, const drawSurf_s* drawSurfs2) {
    const viewLight_s* vLight = backEnd.light;
    RB_LogComment("---------- RB_BlendLight ----------\n");

    GL_SelectTexture(1);
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.Enable(GL_TEXTURE_GEN_S);
    gld.TexCoord2f(0.0f, 0.5f);
    if (vLight->falloffImage) {
        vLight->falloffImage->Bind();
    }

    GL_SelectTexture(0);
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.Enable(GL_TEXTURE_GEN_S);
    gld.Enable(GL_TEXTURE_GEN_T);
    gld.Enable(GL_TEXTURE_GEN_Q);

    const koMaterial* material = vLight->lightMaterial;
    const float* regs = vLight->shaderRegisters;
    for (int i = 0; i < material->GetNumStages(); i++) {
        const shaderStage_t* stage = material->GetStage(i);
        if (!regs[stage->enableRegister]) {
            continue;
        }
        GL_State(stage->glStateBits | STATE_DEPTH_EQUAL | STATE_NO_DEPTH_WRITE);

        GL_SelectTexture(0);
        RB_BindVariableStageImage(&stage->texture, regs);
        if (stage->texture.hasTextureMatrix) {
            RB_LoadShaderTextureMatrix(regs, &stage->texture);
        }

        for (int c = 0; c < 4; c++) {
            backEnd.lightRgba[c] = regs[stage->color[c]];
        }
        gld.Color4f(backEnd.lightRgba[0], backEnd.lightRgba[1], backEnd.lightRgba[2], backEnd.lightRgba[3]);

        RB_RenderDrawSurfChainWithFunction(drawSurfs, RB_T_BlendLight);
        RB_RenderDrawSurfChainWithFunction(drawSurfs2, RB_T_BlendLight);

        if (stage->texture.hasTextureMatrix) {
            // RB_T_BlendLight can leave unit 1 selected, and the matrix belongs to unit 0. It goes
            // back to identity so the next stage does not inherit it.
            GL_SelectTexture(0);
            gld.MatrixMode(GL_TEXTURE);
            gld.LoadIdentity();
            gld.MatrixMode(GL_MODELVIEW);
        }
    }

    GL_SelectTexture(1);
    gld.Disable(GL_TEXTURE_GEN_S);
    globalImages->BindNull();
    GL_SelectTexture(0);
    gld.Disable(GL_TEXTURE_GEN_S);
    gld.Disable(GL_TEXTURE_GEN_T);
    gld.Disable(GL_TEXTURE_GEN_Q);
}

void RB_STD_FogAllLights() {
    if (r_skipFogLights.GetBool() || r_showOverDraw.GetInteger() != 0 || backEnd.view->isXray) {
        return;
    }
    RB_LogComment("---------- RB_STD_FogAllLights ----------\n");

    // Fog and blend lights cover shadowed pixels too, so the stencil test is off for the whole
    // loop and switched on after it.
    gld.Disable(GL_STENCIL_TEST);
    for (const viewLight_s* vLight = backEnd.view->viewLights; vLight; vLight = vLight->next) {
        backEnd.light = vLight;
        const koMaterial* material = vLight->lightMaterial;
        // a light whose registers were never evaluated has nothing to draw with
        if (!material || !vLight->shaderRegisters || material->GetNumStages() == 0) {
            continue;
        }
        if (material->IsFogLight()) {
            RB_FogPass(vLight->globalInteractions, vLight->localInteractions);
        } else if (material->IsBlendLight() && vLight->globalInteractions && !r_skipBlendLights.GetBool()) {
            RB_BlendLight(vLight->globalInteractions, vLight->localInteractions);
        }
        gld.Disable(GL_STENCIL_TEST);
    }
    gld.Enable(GL_STENCIL_TEST);
}
