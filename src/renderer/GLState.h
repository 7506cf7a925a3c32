#ifndef TW_RENDERER_GLSTATE_H
#define TW_RENDERER_GLSTATE_H

// The back end's record of GL state that images and render textures keep in
// step: what each texture unit has bound and enabled, the current unit and
// the render texture being drawn to. The back end owns the record;
// BackEndPlaceholder.cpp holds it until the back end exists.

#include <cstdint>

class koRenderTexture;

const int MAX_MULTITEXTURE_UNITS = 8;
// A recorded binding that matches no texture, so the next bind reaches GL.
const uint32_t TEXTURE_BINDING_UNKNOWN = 0xFFFFFFFFu;

struct tmu_t {
    uint32_t current2DMap;
    uint32_t currentCubeMap;
    int textureType;  // the enabled target: 0 none, 1 2D, 2 cube
};

struct glstate_t {
    tmu_t tmu[MAX_MULTITEXTURE_UNITS];
    int currenttmu;
};

struct viewDef_s;

// The counters the front end reads and resets.
struct backEndCounters_t {
    int msec;
    float maxLightValue;
};

struct backEndState_t {
    backEndCounters_t pc;
    glstate_t glState;
    koRenderTexture* currentRenderTexture;  // null while drawing to the window
    const viewDef_s* viewDef;
    float viewTime;  // seconds
};

extern backEndState_t backEnd;

// Makes `unit` current (no client state).
void GL_SelectTextureNoClient(int unit);
// A comment line in the GL log when logging is on.
void RB_LogComment(const char* fmt, ...);
// Forgets every unit's recorded 2D and cube binding.
void GL_ClearTextureBindings();

// Prints the pending GL errors by name (at most ten).
void GL_CheckErrors();

// Loads the GL entry points the renderer calls beyond GL 1.1 for the current
// context; false when they could not be loaded.
bool R_LoadGLEntryPoints();

// The GL window is up: marks the GL running and loads every image made so
// far. And the reverse, before the context goes away.
void R_StartImageGL();
void R_StopImageGL();

#endif
