// Replaced by the render front end (views, worlds, fonts, render demos), the back end's program
// table and the image code's render textures.
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "renderer/Material.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/tr_local.h"

void R_FreeVertexCacheBlock(vertCache_s*) {}

float R_SoundEmitterAmplitude(koSoundEmitter*) {
    return 0.0f;
}
void R_DeleteGLSLProgramObjects(uint32_t, uint32_t, uint32_t) {}

const backEndViewRef_t* backEndView = nullptr;

// Draw surfaces go into the current view's list; the view code sorts and
// draws them.
void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor) {
    viewDef_s* view = tr.viewDef;
    if (!view) {
        return;
    }
    if (view->numDrawSurfs == view->maxDrawSurfs) {
        const int count = view->maxDrawSurfs ? view->maxDrawSurfs * 2 : 16;
        drawSurf_s** grown =
            static_cast<drawSurf_s**>(R_FrameAlloc(count * static_cast<int>(sizeof(drawSurf_s*))));
        if (view->numDrawSurfs) {
            memcpy(grown, view->drawSurfs, view->numDrawSurfs * sizeof(drawSurf_s*));
        }
        view->drawSurfs = grown;
        view->maxDrawSurfs = count;
    }
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->sort = shader ? shader->GetSort() : 0.0f;
    if (shader && renderEntity) {
        float* regs =
            static_cast<float*>(R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        materialViewParms_t viewParms = {};
        viewParms.time = view->renderView.time;
        shader->EvaluateRegisters(regs, renderEntity->shaderParms, &viewParms, nullptr);
        drawSurf->shaderRegisters = regs;
    }
    view->drawSurfs[view->numDrawSurfs++] = drawSurf;
    frontEndCounters.guiSurfaces++;
}

void R_SetViewMatrix(viewDef_s*) {}

void myGlMultMatrix(const float a[16], const float b[16], float out[16]) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                             a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
        }
    }
}

void R_FreeDerivedData() {}
void R_ReCreateWorldReferences() {}
void R_RegenerateWorld_f(const koCmdArgs&) {}
void R_CheckForEntityDefsUsingModel(koRenderModel*) {}
void R_DoneFreeType() {}

koDemoFile* R_RenderDemoBeingWritten() {
    return nullptr;
}

// Render textures are the image code's framebuffer objects; none are made yet.
koRenderTexture* R_NewRenderTexture(koImage*, koImage*, koImage*, koImage*) {
    return nullptr;
}
void R_DeleteRenderTexture(koRenderTexture*) {}
void R_ResizeRenderTexture(koRenderTexture*, int, int) {}
void R_RenderTextureSize(const koRenderTexture*, int& width, int& height) {
    width = height = 0;
}
void R_BindNullRenderTexture() {}
