// Replaced by the render front end, the back end's program table and the renderer settings.
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "renderer/tr_local.h"

// The image code needs the same heap before the front end lands; whichever
// full definition arrives first wins over these.
#define TW_PLACEHOLDER __attribute__((weak))

TW_PLACEHOLDER void* R_StaticAlloc(int bytes) {
    if (bytes <= 0) {
        return nullptr;
    }
    void* data = Mem_Alloc(bytes);
    if (!data) {
        common->FatalError("R_StaticAlloc failed on %i bytes", bytes);
    }
    return data;
}

TW_PLACEHOLDER void* R_ClearedStaticAlloc(int bytes) {
    if (bytes <= 0) {
        return nullptr;
    }
    void* data = Mem_ClearedAlloc(bytes);
    if (!data) {
        common->FatalError("R_StaticAlloc failed on %i bytes", bytes);
    }
    return data;
}

TW_PLACEHOLDER void R_StaticFree(void* data) {
    Mem_Free(data);
}

TW_PLACEHOLDER int R_FindARBProgram(int, const char*) {
    return 0;
}
TW_PLACEHOLDER bool R_ARBProgramUsesInteractionInputs(int, const char*) {
    return false;
}

TW_PLACEHOLDER void R_FreeVertexCacheBlock(vertCache_s*) {}

TW_PLACEHOLDER float R_SoundEmitterAmplitude(koSoundEmitter*) {
    return 0.0f;
}
TW_PLACEHOLDER void R_DeleteGLSLProgramObjects(uint32_t, uint32_t, uint32_t) {}

frameData_t* frameData = nullptr;
glConfigInfo_t glConfig = {640, 480, false, false};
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
