#ifndef TW_RENDERER_RENDERRECORDS_H
#define TW_RENDERER_RENDERRECORDS_H

// The records every room of the renderer shares: the render commands the
// front end lays down in frame memory and the back end runs, the frame memory
// itself, the front end's counters, and the records of a view being drawn
// (screen rectangles, view entities, draw surfaces, view lights and the view).
// Only records and the few functions the lower rooms call upwards live here;
// each room's own header holds what its files share.

#include <cstdint>

#include "library/geometry/Frustum.h"
#include "renderer/GLConfig.h"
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
void R_FrameFree(void* data);  // frame memory is only recycled by the toggle
// The chain's length and one block's bytes in use (-1 past the end).
int R_FrameBlockCount();
int R_FrameBlockUsed(int blockNum);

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


// A screen rectangle: window pixels for a viewport, pixels from the
// viewport's lower left corner for scissors. Empty when x1 > x2 or y1 > y2.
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
    // Rounds to the nearest integer (ties to even); compares the full
    // integer and keeps its low 16 bits.
    void AddPoint(float x, float y);
    void Expand() {
        x1 = static_cast<short>(x1 - 1);
        y1 = static_cast<short>(y1 - 1);
        x2 = static_cast<short>(x2 + 1);
        y2 = static_cast<short>(y2 + 1);
    }
    void Intersect(const koScreenRect& rect) {
        if (rect.x1 > x1) x1 = rect.x1;
        if (rect.x2 < x2) x2 = rect.x2;
        if (rect.y1 > y1) y1 = rect.y1;
        if (rect.y2 < y2) y2 = rect.y2;
    }
    void Union(const koScreenRect& rect) {
        if (rect.x1 < x1) x1 = rect.x1;
        if (rect.x2 > x2) x2 = rect.x2;
        if (rect.y1 < y1) y1 = rect.y1;
        if (rect.y2 > y2) y2 = rect.y2;
    }
    bool Equals(const koScreenRect& rect) const {
        return x1 == rect.x1 && x2 == rect.x2 && y1 == rect.y1 && y2 == rect.y2;
    }
    bool IsEmpty() const { return x1 > x2 || y1 > y2; }
};
static_assert(sizeof(koScreenRect) == 16, "koScreenRect layout");

// The records of a view being rendered. They live in frame memory, own
// nothing and stay valid until the next frame toggle.
class koRenderEntityLocal;
class koRenderLightLocal;
class koRenderWorldLocal;
class koWinding;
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
    int flags;  // DSF_VIEW_INSIDE_SHADOW
    vertCache_s* dynamicTexCoords;
    // Which surface of its entity's model it draws, counted from 1 (0 for
    // any other): a model made anew for a view has new geometry, but each
    // surface keeps its number.
    int modelSurfaceNum;
};
constexpr int DSF_VIEW_INSIDE_SHADOW = 1;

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

constexpr int MAX_FRUSTUM_PLANES = 5;
constexpr int MAX_VIEW_CLIP_PLANES = 1;

struct viewDef_s {
    renderView_s renderView;
    float projectionMatrix[16];
    viewEntity_s worldSpace;  // the world's view entity: identity model matrix, world-to-eye model view
    koRenderWorldLocal* renderWorld;
    float floatTime;  // render view time in seconds
    koVec3 viewAreaOrigin;
    bool isSubview;
    bool isMirror;
    bool isXray;
    bool isGlowView;
    bool noGlowOverlay;
    int numClipPlanes;
    koPlane clipPlanes[MAX_VIEW_CLIP_PLANES];
    koScreenRect viewport;
    koScreenRect scissor;
    viewDef_s* parentView;
    drawSurf_s* subviewSurface;
    drawSurf_s** drawSurfs;
    int numDrawSurfs;
    int maxDrawSurfs;
    viewLight_s* viewLights;
    viewEntity_s* viewEntitys;
    koPlane frustumPlanes[MAX_FRUSTUM_PLANES];  // right, left, bottom, top, near; positive side out
    koFrustum viewFrustum;
    int viewArea;  // -1 outside the world
    bool* connectedAreas;
};

// Placement of local space in the world (model matrices are 16 floats in
// GL column order without scale) and culling of local bounds against world
// planes whose positive side is outside.
void R_AxisToModelMatrix(const koMat3& axis, const koVec3& origin, float modelMatrix[16]);
void R_LocalPointToGlobal(const float modelMatrix[16], const koVec3& in, koVec3& out);
void R_GlobalPointToLocal(const float modelMatrix[16], const koVec3& in, koVec3& out);
void R_LocalVectorToGlobal(const float modelMatrix[16], const koVec3& in, koVec3& out);
void R_GlobalVectorToLocal(const float modelMatrix[16], const koVec3& in, koVec3& out);
void R_PointTimesMatrix(const float modelMatrix[16], const koVec4& in, koVec4& out);
void R_GlobalPlaneToLocal(const float modelMatrix[16], const koPlane& in, koPlane& out);
void R_LocalPlaneToGlobal(const float modelMatrix[16], const koPlane& in, koPlane& out);
void R_TransposeGLMatrix(const float in[16], float out[16]);
void R_TransformModelToClip(const koVec3& src, const float* modelMatrix, const float* projectionMatrix,
                            koPlane& eye, koPlane& dst);
void R_TransformClipToDevice(const koPlane& clip, const viewDef_s* view, koVec3& normalized);
void R_GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc);
void R_TransformEyeZToWin(float srcZ, const float* projectionMatrix, float& dstZ);
bool R_RadiusCullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes,
                          const koPlane* planes);
bool R_CornerCullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes,
                          const koPlane* planes);
bool R_CullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes, const koPlane* planes);
// True only where R_CullLocalBox would cull a box too: the world-space bounds
// of its corners lie plainly (beyond any rounding of the corner test)
// outside one plane. A few multiplies, nothing counted; false leaves the
// exact test to decide.
bool R_BoundsPlainlyOutsidePlanes(const koBounds& worldBounds, int numPlanes, const koPlane* planes);

// What the rooms below the front end call in it, and the rooms below the back
// end in the back end. Declared here, with the records they work on, so that
// no room includes the header of a room above it; each stays defined where
// its data lives.
struct renderEntity_s;
struct materialViewParms_t;
class koDeclSkin;
class koRenderModel;
// Appends a draw surface to the current view, its material evaluated with the
// entity's parameters (the front end; model decals add theirs through it).
void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor);
// The view's part of a material evaluation (its time and global parms; zero
// without a view).
materialViewParms_t R_ViewParms(const viewDef_s* view);
// The material a surface is drawn with under an entity's skin or custom
// material (null hides the surface).
const koMaterial* R_RemapShaderBySkin(const koMaterial* shader, const koDeclSkin* skin,
                                      const koMaterial* customShader);
// The derived data of every entity and light of every world, and the entity
// definitions a reloaded model must be taken out of (the model manager).
void R_FreeDerivedData();
void R_ReCreateWorldReferences();
void R_CheckForEntityDefsUsingModel(koRenderModel* model);

// The back end's ARB programs by target and file name (0 when there is none)
// and its GLSL program objects, as materials resolve and release them.
#ifndef GL_VERTEX_PROGRAM_ARB  // the GL headers give the same numbers
constexpr int GL_VERTEX_PROGRAM_ARB = 0x8620;
constexpr int GL_FRAGMENT_PROGRAM_ARB = 0x8804;
#endif
int R_FindARBProgram(int target, const char* program);
bool R_ARBProgramUsesInteractionInputs(int target, const char* program);
void R_DeleteGLSLProgramObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader);

// The font library.
void R_InitFreeType();
void R_DoneFreeType();

// Releases a vertex cache block; a null block does nothing.
void R_FreeVertexCacheBlock(vertCache_s* block);

// Renderer settings read by the surface and material code.
extern koCVar r_useSilRemap;
extern koCVar r_orderIndexes;
extern koCVar r_useConstantMaterials;
extern koCVar r_skipNewAmbient;
extern koCVar r_lockSurfaces;

#endif
