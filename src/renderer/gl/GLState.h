#ifndef TW_RENDERER_GLSTATE_H
#define TW_RENDERER_GLSTATE_H

// The back end's record of what it is drawing and of the GL state it keeps
// cached: what each texture unit has bound, enabled and set as environment,
// the current unit, culling and the last state bits, and the render texture
// being drawn to. Images and render textures keep the unit records in step.

#include <cstdint>

// koScreenRect and the view records.
#include "renderer/RenderRecords.h"

class koRenderTexture;

const int MAX_MULTITEXTURE_UNITS = 8;
// A recorded binding that matches no texture, so the next bind reaches GL.
const uint32_t TEXTURE_BINDING_UNKNOWN = 0xFFFFFFFFu;

struct textureUnitState_t {
    uint32_t bound2D;
    uint32_t boundCube;
    int enabledTarget;  // 0 none, 1 2D, 2 cube
    int texEnv;         // the texture-environment mode last set
};

struct glStateCache_t {
    textureUnitState_t units[MAX_MULTITEXTURE_UNITS];
    int unit;         // the active texture unit
    int cull;         // last cull mode given to GL_Cull; -1 makes the next call act
    int stateBits;    // last bits applied by GL_State
    bool forceState;  // the next GL_State applies every group
};

// State bits of GL_State, stored per material stage.
constexpr int STATE_SRC_ONE = 0x0;
constexpr int STATE_SRC_ZERO = 0x1;
constexpr int STATE_SRC_DST_COLOR = 0x3;
constexpr int STATE_SRC_ONE_MINUS_DST_COLOR = 0x4;
constexpr int STATE_SRC_SRC_ALPHA = 0x5;
constexpr int STATE_SRC_ONE_MINUS_SRC_ALPHA = 0x6;
constexpr int STATE_SRC_DST_ALPHA = 0x7;
constexpr int STATE_SRC_ONE_MINUS_DST_ALPHA = 0x8;
constexpr int STATE_SRC_ALPHA_SATURATE = 0x9;
constexpr int STATE_SRC_SRC_COLOR = 0xA;
constexpr int STATE_SRC_ONE_MINUS_SRC_COLOR = 0xB;
constexpr int STATE_SRC_MASK = 0xF;

constexpr int STATE_DST_ZERO = 0x00;
constexpr int STATE_DST_ONE = 0x20;
constexpr int STATE_DST_SRC_COLOR = 0x30;
constexpr int STATE_DST_ONE_MINUS_SRC_COLOR = 0x40;
constexpr int STATE_DST_SRC_ALPHA = 0x50;
constexpr int STATE_DST_ONE_MINUS_SRC_ALPHA = 0x60;
constexpr int STATE_DST_DST_ALPHA = 0x70;
constexpr int STATE_DST_ONE_MINUS_DST_ALPHA = 0x80;
constexpr int STATE_DST_MASK = 0xF0;

constexpr int STATE_NO_DEPTH_WRITE = 0x100;
constexpr int STATE_NO_RED = 0x200;
constexpr int STATE_NO_GREEN = 0x400;
constexpr int STATE_NO_BLUE = 0x800;
constexpr int STATE_NO_ALPHA = 0x1000;
constexpr int STATE_NO_COLOR = 0x1E00;
constexpr int STATE_WIREFRAME = 0x2000;
constexpr int STATE_DEPTH_ALWAYS = 0x10000;
constexpr int STATE_DEPTH_EQUAL = 0x20000;
constexpr int STATE_ALPHA_EQ_ONE = 0x10000000;
constexpr int STATE_ALPHA_LT_HALF = 0x20000000;
constexpr int STATE_ALPHA_GE_HALF = 0x40000000;
constexpr int STATE_ALPHA_TEST_MASK = 0x70000000;

// Material cull modes.
constexpr int CULL_FRONT_SIDED = 0;
constexpr int CULL_BACK_SIDED = 1;
constexpr int CULL_TWO_SIDED = 2;

struct viewDef_s;
struct viewEntity_s;
struct viewLight_s;

// The back end's per-frame counters; the render system zeroes them after
// every frame and hands out msec as the back-end time.
struct backEndStats_t {
    int msec;             // duration of the last run
    float peakLightValue;  // largest light colour component of the frame
    int surfaces;
    int drawCalls;
    int drawIndexes;
    int drawVertexes;
    int sharedIndexes;
    int sharedVertexes;
    int shadowDrawCalls;
    int shadowDrawIndexes;
    int shadowDrawVertexes;
    int bufferedIndexes;
};

// A rectangle of a framebuffer (the window's when `target` is null), in GL's
// window coordinates.
struct screenRect_t {
    const koRenderTexture* target;
    int x, y, w, h;
};

// How many rectangles the screen pass keeps a record of in one frame.
constexpr int MAX_SCREEN_PASS_RECTS = 16;

struct backEndContext_t {
    backEndStats_t stats;
    glStateCache_t gl;
    koRenderTexture* renderTarget;          // null while drawing to the window
    const viewDef_s* view;                  // the view being drawn
    float viewTime;                         // seconds
    int frameIndex;                         // of the last set-buffer command
    const viewEntity_s* space;              // whose model-view is loaded; null forces a reload
    koScreenRect scissor;                   // relative to the view's viewport
    const viewLight_s* light;               // the light being drawn
    int depthTestBits;                      // depth bits the interaction passes add
    float lightTexMatrix[16];
    float lightRgba[4];
    float lightScale;          // every light colour is multiplied by this
    float overbright;          // what the light-scale pass multiplies the lighting by
    bool sceneCopied;          // the view's current-render image was filled
    int copyFrameBufferCount;  // framebuffer copies images made this frame
    // What the screen pass (bloom, tone mapping, colour) covered since the
    // frame began: a view drawn over it later passes only the rest.
    screenRect_t screenPassed[MAX_SCREEN_PASS_RECTS];
    int numScreenPassed;
};

extern backEndContext_t backEnd;
// Sys_Milliseconds at the start and end of the last run.
extern int backEndStartTime;
extern int backEndFinishTime;

// Makes `unit` current (no client state).
void GL_SelectTextureNoClient(int unit);
// Makes `unit` current for the server and the client state.
void GL_SelectTexture(int unit);
// Applies state bits, issuing GL calls only for the groups that changed.
void GL_State(int stateBits);
// The next GL_State applies every group.
void GL_ClearStateDelta();
void GL_Cull(int cullType);
void GL_TexEnv(int env);
// Puts GL and the cache into one known state.
void RB_SetDefaultGLState();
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
