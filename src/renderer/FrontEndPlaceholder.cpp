// Replaced by the render front end, the back end's program table and the renderer settings.
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "renderer/tr_local.h"

int R_FindARBProgram(int, const char*) {
    return 0;
}
bool R_ARBProgramUsesInteractionInputs(int, const char*) {
    return false;
}

void R_FreeVertexCacheBlock(vertCache_s*) {}

float R_SoundEmitterAmplitude(koSoundEmitter*) {
    return 0.0f;
}
void R_DeleteGLSLProgramObjects(uint32_t, uint32_t, uint32_t) {}

frameData_t* frameData = nullptr;
frontEndCounters_t frontEndCounters = {};
const backEndViewRef_t* backEndView = nullptr;

koCVar r_useSilRemap("r_useSilRemap", "1", CVF_RENDERER | CVF_BOOL,
                     "consider verts with the same XYZ, but different ST the same for shadows");
koCVar r_orderIndexes("r_orderIndexes", "1", CVF_RENDERER | CVF_BOOL,
                      "perform index reorganization to optimize vertex use");
koCVar r_useConstantMaterials("r_useConstantMaterials", "1", CVF_RENDERER | CVF_BOOL,
                              "use pre-calculated material registers if possible");
koCVar r_skipNewAmbient("r_skipNewAmbient", "0", CVF_RENDERER | CVF_BOOL | CVF_ARCHIVE,
                        "bypasses all vertex/fragment program ambient drawing");
koCVar r_lockSurfaces(
    "r_lockSurfaces", "0", CVF_RENDERER | CVF_BOOL,
    "allow moving the view point without changing the composition of the scene, including culling");
