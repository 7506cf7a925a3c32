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
#include "renderer/RenderWorld.h"

class koCVar;
class koCmdArgs;
struct srfTriangles_s;
struct vertCache_s;

// Render command records, laid down by the front end in frame memory and
// run in list order by the back end.
class koImage;
class koRenderTexture;
class koMaterial;
struct viewDef_s;

enum renderCommandId_t : int {
    CMD_NOP = 0,
    CMD_DRAW_VIEW = 1,
    CMD_SET_BUFFER = 2,
    CMD_COPY_RENDER = 3,
    CMD_BIND_RENDER_TEXTURE = 4,
    CMD_RESOLVE_MSAA = 5,
    CMD_CLEAR_RENDER_TARGET = 6,
    CMD_SWAP_BUFFERS = 7,
};

struct emptyCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
};
static_assert(sizeof(emptyCommand_t) == 16, "emptyCommand_t layout");

struct drawViewCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    viewDef_s* viewDef;
};

struct setBufferCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    int buffer;
    int frameCount;
};

struct copyRenderCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    int x, y, imageWidth, imageHeight;
    koImage* image;
};

struct bindRenderTextureCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    koRenderTexture* renderTexture;
    koRenderTexture* renderTexture2;
};

struct resolveMsaaCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    koRenderTexture* src;
    koRenderTexture* dest;
    bool resolveDepth;
};

struct clearRenderTargetCommand_t {
    renderCommandId_t commandId;
    emptyCommand_t* next;
    bool clearColor;
    bool clearDepth;
    float r, g, b, a;
    float depth;
};

constexpr int GL_FRONT_BUFFER = 0x404;
constexpr int GL_BACK_BUFFER = 0x405;

// Render demo record codes the render system writes.
enum demoCommand_t : int {
    DC_BAD = 0,
    DC_RENDERVIEW = 1,
    DC_UPDATE_ENTITYDEF = 2,
    DC_DELETE_ENTITYDEF = 3,
    DC_UPDATE_LIGHTDEF = 4,
    DC_DELETE_LIGHTDEF = 5,
    DC_LOADMAP = 6,
    DC_CROP_RENDER = 7,
    DC_UNCROP_RENDER = 8,
    DC_CAPTURE_RENDER = 9,
    DC_END_FRAME = 10,
    DC_DEFINE_MODEL = 11,
    DC_SET_PORTAL_STATE = 12,
    DC_UPDATE_SOUNDOCCLUSION = 13,
    DC_GUI_MODEL = 14,
};

// The frame's memory: blocks handed out front to back and rewound each frame,
// the render command list and the triangle surfaces whose freeing waits for
// the frame to end.
struct frameMemoryBlock_t;
struct frameData_t {
    srfTriangles_s* firstDeferredFreeTriSurf;
    srfTriangles_s* lastDeferredFreeTriSurf;
    int memoryHighwater;
    frameMemoryBlock_t* memory;
    frameMemoryBlock_t* alloc;
    emptyCommand_t* cmdHead;
    emptyCommand_t* cmdTail;
};

// The current frame data; null before the frame data exists and after its
// shut-down.
extern frameData_t* frameData;

constexpr int MEMORY_BLOCK_SIZE = 0x100000;
void R_InitFrameData();
void R_ShutdownFrameData();
int R_CountFrameData();
void R_ToggleSmpFrame();
void* R_FrameAlloc(int bytes);
void* R_ClearedFrameAlloc(int bytes);

// The render command list of the current frame.
void* R_GetCommandBuffer(int bytes);
void R_ClearCommandChain();
void R_AddDrawViewCmd(viewDef_s* parms);
void R_LockSurfaceScene(viewDef_s* parms);

// Runs a command list; the back end's executor unless a test put its own in
// place. Answers the previous executor.
typedef void (*backEndExecutor_t)(const emptyCommand_t* cmds);
backEndExecutor_t R_SetBackEndExecutor(backEndExecutor_t executor);
void RB_ExecuteBackEndCommands(const emptyCommand_t* cmds);

// The front end's per-frame counters.
struct frontEndCounters_t {
    int sphereCullIn, sphereCullClip, sphereCullOut;
    int boxCullIn, boxCullOut;
    int createInteractions;
    int createLightTris;
    int createShadowVolumes;
    int md5Instantiations;
    int entityCallbacks;
    int staticAllocs;
    int staticFrees;
    int viewEntities;
    int shadowEntities;
    int viewLights;
    int views;
    int deformedSurfaces;
    int deformedVerts;
    int deformedIndexes;
    int tangentIndexes;
    int entityUpdates, lightUpdates, entityRefs, lightRefs;
    int guiSurfaces;
    int frontEndMsec;
};
static_assert(sizeof(frontEndCounters_t) == 26 * 4, "frontEndCounters_t layout");
extern frontEndCounters_t frontEndCounters;

// The back end's current view and its render time in milliseconds; null
// outside a view.
struct backEndViewRef_t {
    int renderTime;
};
extern const backEndViewRef_t* backEndView;


// A screen rectangle in GL window pixels.
class koScreenRect {
public:
    short x1, y1, x2, y2;
    float zmin, zmax;

    void Clear() {
        x1 = y1 = 32000;
        x2 = y2 = -32000;
        zmin = 0.0f;
        zmax = 1.0f;
    }
    bool IsEmpty() const { return x1 > x2 || y1 > y2; }
};

// The records of a view being rendered, with the fields the 2D path and the
// command chain use; the view set-up grows them.
class koRenderEntityLocal;
struct viewEntity_s {
    viewEntity_s* next;
    koRenderEntityLocal* entityDef;
    koScreenRect scissorRect;
    bool weaponDepthHack;
    float modelDepthHack;
    float modelMatrix[16];
    float modelViewMatrix[16];
};

struct drawSurf_s {
    const srfTriangles_s* geo;
    const viewEntity_s* space;
    const koMaterial* material;
    float sort;
    const float* shaderRegisters;
    drawSurf_s* nextOnLight;
    koScreenRect scissorRect;
    vertCache_s* stageColorCache;
    int stageColorStride;
    int stageColorCount;
    vertCache_s* dynamicTexCoords;  // texture coordinates a texgen made this frame
};

// One light as seen in one view; its chains link draw surfaces through
// nextOnLight.
class koRenderLightLocal;
class koImage;
struct viewLight_s {
    viewLight_s* next;
    koRenderLightLocal* lightDef;
    koScreenRect scissorRect;
    bool insideLight;
    bool seesLightOrigin;
    int shadowPlaneBits;
    koVec3 lightOrigin;
    bool isPointLight;
    bool isParallel;
    koVec3 lightRadius;
    koPlane projectPlanes[4];
    koPlane fogPlane;
    const srfTriangles_s* frustumTris;
    const koMaterial* lightMaterial;
    const float* shaderRegisters;
    koImage* falloffImage;
    drawSurf_s* globalShadows;
    drawSurf_s* localInteractions;
    drawSurf_s* localShadows;
    drawSurf_s* globalInteractions;
    drawSurf_s* translucentInteractions;
};

struct viewDef_s {
    renderView_s renderView;
    float projectionMatrix[16];
    viewEntity_s worldSpace;
    float floatTime;
    bool isSubview;
    bool isMirror;
    bool isGlowView;
    koScreenRect viewport;
    koScreenRect scissor;
    drawSurf_s** drawSurfs;
    int numDrawSurfs;
    int maxDrawSurfs;
    viewEntity_s* viewEntitys;
    viewLight_s* viewLights;
};

// Appends a draw surface to the current view, its material evaluated with the
// entity's parameters.
struct renderEntity_s;
void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor);
void R_SetViewMatrix(viewDef_s* viewDef);
void myGlMultMatrix(const float a[16], const float b[16], float out[16]);

// The derived data of every entity and light of every world.
void R_FreeDerivedData();
void R_ReCreateWorldReferences();
void R_RegenerateWorld_f(const koCmdArgs& args);
class koRenderModel;
void R_CheckForEntityDefsUsingModel(koRenderModel* model);

// The font library.
void R_DoneFreeType();

// The back end's program table and tools.
void R_ARB2_Init();
void R_ReloadARBPrograms_f(const koCmdArgs& args);
void RB_ShowImages();
void RB_ShutdownDebugTools();

// ARB programs by target and file name; 0 when there is none.
#ifndef GL_VERTEX_PROGRAM_ARB  // the GL headers give the same numbers
constexpr int GL_VERTEX_PROGRAM_ARB = 0x8620;
constexpr int GL_FRAGMENT_PROGRAM_ARB = 0x8804;
#endif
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

// The back end's state; last, as it holds records declared above.
#include "renderer/GLState.h"

#endif
