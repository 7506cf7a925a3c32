#ifndef TW_RENDERER_TR_LOCAL_H
#define TW_RENDERER_TR_LOCAL_H

// The parts of the renderer front and back end that triangle surfaces and
// materials lean on: static heap accounting, the frame data's deferred free
// list, the GL configuration values read at parse time, the ARB program
// table and the front end's counters. The front- and back-end issues grow
// these records; FrontEndPlaceholder.cpp answers for them until then.

#include <cstdint>

#include "renderer/GLConfig.h"
#include "renderer/RenderAlloc.h"

class koCVar;
struct srfTriangles_s;


// The frame's memory; only the deferred triangle list is used so far.
struct frameData_t {
    srfTriangles_s* firstDeferredFreeTriSurf;
    srfTriangles_s* lastDeferredFreeTriSurf;
    int memoryHighwater;
};

// The current frame data; null before the frame data exists and after its
// shut-down.
extern frameData_t* frameData;


// The front end's per-frame counters.
struct frontEndCounters_t {
    int tangentIndexes;
};
extern frontEndCounters_t frontEndCounters;

// The back end's current view and its render time in milliseconds; null
// outside a view.
struct backEndViewRef_t {
    int renderTime;
};
extern const backEndViewRef_t* backEndView;

// ARB programs by target and file name; 0 when there is none.
constexpr int GL_VERTEX_PROGRAM_ARB = 0x8620;
constexpr int GL_FRAGMENT_PROGRAM_ARB = 0x8804;
int R_FindARBProgram(int target, const char* program);
bool R_ARBProgramUsesInteractionInputs(int target, const char* program);

// Releases a vertex cache block; a null block does nothing.
struct vertCache_s;
void R_FreeVertexCacheBlock(vertCache_s* block);

// The current amplitude of a sound emitter (0 without one).
class koSoundEmitter;
float R_SoundEmitterAmplitude(koSoundEmitter* emitter);

// Detaches and deletes the GL objects of a stage's GLSL program.
void R_DeleteGLSLProgramObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader);

// Renderer settings read by the surface and material code. The shader
// level is read by name: the engine core declares it too.
extern koCVar r_useSilRemap;
extern koCVar r_orderIndexes;
extern koCVar r_useConstantMaterials;
extern koCVar r_skipNewAmbient;
extern koCVar r_lockSurfaces;

#endif
