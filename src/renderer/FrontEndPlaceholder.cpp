// Replaced by the render front end (subviews, fonts, render demos), the back end's program table and
// the image code's render textures.
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DemoFile.h"
#include "library/Heap.h"
#include "renderer/Interaction.h"
#include "renderer/Model.h"
#include "renderer/Material.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/VertexCache.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"


float R_SoundEmitterAmplitude(koSoundEmitter*) {
    return 0.0f;
}

const backEndViewRef_t* backEndView = nullptr;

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

