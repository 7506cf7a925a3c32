#ifndef TW_RENDERER_BACKENDLOCAL_H
#define TW_RENDERER_BACKENDLOCAL_H

// The back end's operations shared by its passes: the executor's pieces, the
// view frame and surface walkers, the ARB program table, and the settings
// they read.

#include "library/Str.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/gl/GLState.h"
#include "renderer/images/RenderAlloc.h"

class koCVar;
class koCmdArgs;
class koPlane;
struct drawSurf_s;
struct newShaderStage_t;
struct shaderStage_t;
struct srfTriangles_s;
struct textureStage_t;

// Executor pieces.
void RB_SwapBuffers(const void* data);
void RB_CopyRender(const void* data);
void RB_SetGL2D();
void R_Exp_Init();
void RB_Exp_DrawInteractions();

// View frame and surface walkers.
typedef void (*drawSurfCallback_t)(const drawSurf_s* surf);
void RB_DrawView(const void* data);
void RB_BeginDrawingView();
void RB_RenderDrawSurfListWithFunction(drawSurf_s** drawSurfs, int numDrawSurfs, drawSurfCallback_t callback);
void RB_RenderDrawSurfChainWithFunction(const drawSurf_s* drawSurfs, drawSurfCallback_t callback);
void RB_DrawElementsWithCounters(const srfTriangles_s* tri);
void RB_DrawElementsImmediate(const srfTriangles_s* tri);
void RB_DrawShadowElementsWithCounters(const srfTriangles_s* tri, int numIndexes);
void RB_RenderTriangleSurface(const srfTriangles_s* tri);
void RB_T_RenderTriangleSurface(const drawSurf_s* surf);
void RB_EnterWeaponDepthHack();
void RB_EnterModelDepthHack(float depth);
void RB_LeaveDepthHack();
void RB_GetShaderTextureMatrix(const float* shaderRegisters, const textureStage_t* texture, float matrix[16]);
void RB_LoadShaderTextureMatrix(const float* shaderRegisters, const textureStage_t* texture);
void RB_BindVariableStageImage(const textureStage_t* texture, const float* shaderRegisters);
void RB_BindStageTexture(const float* shaderRegisters, const textureStage_t* texture, const drawSurf_s* surf);
void RB_FinishStageTexture(const textureStage_t* texture, const drawSurf_s* surf);
void RB_DetermineLightScale();
void RB_STD_LightScale();

// The pass orders a view is drawn with.
void RB_STD_DrawView();
void RB_STD_DrawGlowView();

// The depth fill and the material shader passes. RB_STD_DrawShaderPasses
// answers how many surfaces it went through: it stops before the first
// post-process surface while the scene has not been copied.
void RB_STD_FillDepthBuffer(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_T_FillDepthBuffer(const drawSurf_s* surf);
int RB_STD_DrawShaderPasses(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_STD_T_RenderShaderPasses(const drawSurf_s* surf);
void RB_SetProgramEnvironment();
void RB_SetProgramEnvironmentSpace();
void RB_PrepareStageTexturing(const shaderStage_t* stage, const drawSurf_s* surf, const void* vertexes);
void RB_FinishStageTexturing(const shaderStage_t* stage, const drawSurf_s* surf, const void* vertexes);
// The full-screen passes after the scene: glow blur and its 2D set-up, the
// glow overlay, and the bloom program's stage record.
class koImage;
void RB_GlowBeginScreenPass();
void RB_GlowBlurPass(koImage* source, koImage* destination, bool horizontal);
void RB_STD_GlowOverlay(drawSurf_s** drawSurfs, int numDrawSurfs);
extern newShaderStage_t rbBloomStage;
extern bool rbBloomStageInitialized;
// Folds a texture matrix (the light's when null) into the S and T planes.
void RB_BakeTextureMatrixIntoTexgen(koPlane* planes, const float* textureMatrix);

// GLSL programs of material stages, compiled and linked at first use and
// again after a video restart.
bool RB_ResolveGLSLProgram(newShaderStage_t* stage);
bool RB_FindGLSLSourcePair(const char* name, koStr& vertexPath, koStr& fragmentPath, char** vertexSource,
                           char** fragmentSource);
koStr RB_NormalizeGLSLPath(const char* path);
void RB_PrintGLSLInfoLog(uint32_t object, const char* what, const char* programName);
// Uploads a resolved program's uniforms from the register values.
void RB_UploadGLSLParameters(const newShaderStage_t* stage, const float* registers);
// Overdraw counting of the debug tools, set up before a view is drawn, and
// the debug tools drawn over a finished view.
void RB_ShowOverdraw();
void RB_RenderDebugTools(drawSurf_s** drawSurfs, int numDrawSurfs);
// The tools over a view's surfaces, each testing its own cvar. The counting and
// whole-screen tools:
void RB_ShowLightCount();
void RB_ShowShadowCount();
void RB_TestGamma();
void RB_TestGammaBias();
void RB_TestImage();
void RB_ShowDepthBuffer();
void RB_ShowIntensity();
// What the counting and whole-screen tools draw, as plain functions: the two
// gamma patterns (RGBA, bottom row first), a pixel recoloured by its
// intensity, the mean of stencil values, and the half width and height of
// the test image's quad in a 0-1 view (false when there is nothing to size).
constexpr int GAMMA_TEST_IMAGE_SIZE = 512;
void R_MakeGammaTestImage(byte* rgba);
void R_MakeGammaBiasImage(byte* rgba);
void R_IntensityColor(byte rgba[4]);
float R_StencilOverdraw(const byte* stencil, int count);
bool R_TestImageHalfSizes(int imageWidth, int imageHeight, int windowWidth, int windowHeight,
                          float* halfWidth, float* halfHeight);
// Paints the window by stencil value 0-5 over white.
void R_ColorByStencilBuffer();
// The tools that draw over surfaces, lights and portals:
void RB_ShowTexturePolarity(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowTangentSpace(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowVertexColor(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowTris(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowUnsmoothedTangents(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowSurfaceInfo(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowEdges(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowNormals(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowViewEntitys(viewEntity_s* vModels);
void RB_ShowLights();
void RB_ShowTextureVectors(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowDominantTris(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_ShowPortals();
void RB_ShowSilhouette();
// Helpers the tools share.
void RB_SimpleSurfaceSetup(const drawSurf_s* drawSurf);
void RB_SimpleWorldSetup();
void RB_DrawBounds(const koBounds& bounds);
void RB_PolygonClear();
void RB_CountStencilBuffer();
void RB_ScanStencilBuffer();
void RB_ShowDestinationAlpha();
void RB_T_RenderTriangleSurfaceAsLines(const drawSurf_s* surf);
// What an eye trace along the view meets (r_showTrace), and the outlines of
// triangles widened by a radius, drawn for those facing the view origin.
void RB_ShowTrace(drawSurf_s** drawSurfs, int numDrawSurfs);
void RB_DrawExpandedTriangles(const srfTriangles_s* tri, float radius, const koVec3& viewOrigin);

// The per-light passes: shadows and lit surfaces after the depth fill, fog
// and blend lights after the shader passes.
void RB_ARB2_DrawInteractions();
void RB_STD_FogAllLights();
// Stencil shadow volumes of one chain of backEnd.light, and one volume. The
// index count a volume is drawn with (all, without front caps or without
// caps) and whether it is drawn by depth-pass counting alone.
void RB_StencilShadowPass(const drawSurf_s* drawSurfs);
void RB_T_Shadow(const drawSurf_s* surf);
int RB_ShadowIndexCount(const drawSurf_s* surf, const viewLight_s* vLight, bool* external);
// Fog and blend light callbacks of the surface walkers.
void RB_T_BasicFog(const drawSurf_s* surf);
void RB_T_BlendLight(const drawSurf_s* surf);

// One draw of a surface lit by one light stage: the images of the light and
// of the surface's bump, diffuse and specular stages, their colours and
// texture rows, and the light and view in the surface's model space.
struct drawInteraction_t {
    const drawSurf_s* drawSurface;
    koImage* projectionImage;
    koImage* falloffImage;
    koImage* bumpMapImage;
    koImage* diffuseMapImage;
    koImage* specularMapImage;
    float alphaTestThreshold;  // -1 without an alpha test
    koVec4 diffuseTint;
    koVec4 specularTint;
    stageVertexColor_t vertexColorMode;
    int isAmbient;
    koVec4 lightOriginInModel;   // w 0
    koVec4 viewOriginInModel;    // w 1
    koVec4 projectionPlanes[4];  // S, T, Q and falloff, with the light stage's texture matrix
    koVec4 bumpTexRows[2];       // (m0, m1, 0, translation) for s and t
    koVec4 diffuseTexRows[2];
    koVec4 specularTexRows[2];
};
static_assert(sizeof(stageVertexColor_t) == 4, "drawInteraction_t layout");

typedef void (*drawInteractionFn_t)(const drawInteraction_t* din);
// All interactions of one chain of backEnd.light, and of one surface.
void RB_ARB2_CreateDrawInteractions(const drawSurf_s* surf);
void RB_CreateSingleDrawInteractions(const drawSurf_s* surf, drawInteractionFn_t drawInteraction);
// A stage's image and texture rows, and its colour clamped to 0-1 when asked.
void R_SetDrawInteraction(const shaderStage_t* surfaceStage, const float* surfaceRegs, koImage** image,
                          koVec4 matrix[2], float color[4]);
// Fills in the default images and draws when the interaction adds light.
void RB_SubmittInteraction(drawInteraction_t* din, drawInteractionFn_t drawInteraction);
void RB_ARB2_DrawInteraction(const drawInteraction_t* din);
// A stage with its own fragment program that reads the interaction inputs.
void RB_ARB2_DrawShaderInteraction(const drawInteraction_t* din, const shaderStage_t* stage,
                                   const float* surfaceRegs, const float lightColor[4]);

// The ARB program table.
enum arbProgramNumber_t : int {
    ARBP_NONE = 0,
    ARBP_INTERACTION_VP = 1,
    ARBP_ENVIRONMENT_VP = 2,
    ARBP_BUMPY_ENVIRONMENT_VP = 3,
    ARBP_R200_INTERACTION_VP = 4,
    ARBP_STENCIL_SHADOW_VP = 5,
    ARBP_NV20_BUMP_AND_LIGHT_VP = 6,
    ARBP_NV20_DIFFUSE_COLOR_VP = 7,
    ARBP_NV20_SPECULAR_COLOR_VP = 8,
    ARBP_NV20_DIFFUSE_AND_SPECULAR_COLOR_VP = 9,
    ARBP_TEST_VP = 10,
    ARBP_INTERACTION_FP = 11,
    ARBP_ENVIRONMENT_FP = 12,
    ARBP_BUMPY_ENVIRONMENT_FP = 13,
    ARBP_TEST_FP = 14,
    ARBP_AMBIENT_VP = 15,
    ARBP_AMBIENT_FP = 16,
    ARBP_FIRST_APPENDED = 19,
};

constexpr int MAX_ARB_PROGRAMS = 200;
constexpr int MAX_ARB_PROGRAM_NAME = 64;

struct arbProgramDef_t {
    uint32_t target;
    uint32_t programNumber;
    char name[MAX_ARB_PROGRAM_NAME];
    bool usesInteractionInputs;
};

extern arbProgramDef_t progs[MAX_ARB_PROGRAMS];
// The interaction vertex colour convention: 0 packed env16.xy, 1 vector
// env16/env17; the override is 0 auto, 1 packed, 2 vector.
extern int g_interactionVertexProgramColorMode;
extern int g_interactionVertexProgramAutoColorMode;
extern int g_interactionVertexProgramOverride;

const arbProgramDef_t* R_FindARBProgramDefByName(int target, const char* name);
void R_LoadARBProgram(int progIndex);
void RB_UpdateInteractionColorMode();
// Lower-cased text without comments, blanks or line breaks.
class koStr;
void RB_StripARBProgramCommentsAndWhitespace(const char* text, koStr& out);
int init_explicit_Cg();

// Settings the back end reads; declared with the render system's others.
extern koCVar r_useStateCaching;
extern koCVar r_useScissor;
extern koCVar r_useIndexBuffers;
extern koCVar r_clear;
extern koCVar r_singleArea;
extern koCVar r_showOverDraw;
extern koCVar r_skipCopyTexture;
extern koCVar r_finish;
extern koCVar r_frontBuffer;
extern koCVar r_debugRenderToTexture;
extern koCVar r_debugLineDepthTest;
extern koCVar r_debugLineWidth;
extern koCVar r_debugPolygonFilled;
extern koCVar r_skipRender;
extern koCVar r_skipRenderContext;
extern koCVar r_singleTriangle;
extern koCVar r_skipDynamicTextures;
extern koCVar cl_gunfov;
extern koCVar cl_gunfov_adjust;
extern koCVar r_lightScale;
extern koCVar r_skipLightScale;
extern koCVar r_interactionColorMode;
extern koCVar r_testARBProgram;
extern koCVar r_inhibitFragmentProgram;
extern koCVar r_offsetFactor;
extern koCVar r_offsetUnits;
extern koCVar r_msaaAlphaToCoverage;
extern koCVar r_skipAmbient;
extern koCVar r_skipPostProcess;
extern koCVar r_bloom;
extern koCVar r_bloomThreshold;
extern koCVar r_bloomSoftKnee;
extern koCVar r_bloomIntensity;
extern koCVar r_bloomRadius;
extern koCVar r_hdrToneMap;
extern koCVar r_hdrExposure;
extern koCVar r_hdrSaturation;
extern koCVar r_hdrContrast;
extern koCVar r_skipGlowOverlay;
extern koCVar r_glowStrength;
extern koCVar r_glowSteps;
extern koCVar r_glowAlpha;
extern koCVar r_glowAlphaChange;

// The program table and the tools the render system starts, reloads and
// shuts down.
void R_ARB2_Init();
void R_ReloadARBPrograms_f(const koCmdArgs& args);
void RB_ShowImages();
void RB_ShutdownDebugTools();

// Traces against triangles in an entity's model space (the world's traces
// and the eye trace of the debug tools).
// The nearest triangle a segment, widened by the radius, meets from its front.
struct triSurfaceHit_t {
    float fraction;  // 1 when nothing was hit
    koVec3 point;
    koVec3 normal;
    int corners[3];  // vertexes of the hit triangle
};
triSurfaceHit_t R_LocalTrace(const koVec3& start, const koVec3& end, float radius, const srfTriangles_s* tri);

#endif
