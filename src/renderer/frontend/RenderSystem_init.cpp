// Start-up and shutdown of the render system, the video modes, the colour
// mapping, the video restart, and the renderer's settings.

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "renderer/Cinematic.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/ModelManager.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/GuiModel.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "sound/SoundSystem.h"
#include "sys/Sys.h"
#include "sys/linux/glimp.h"

// Starts, restarts and stops the renderer, and defines its settings and video modes.
// koRenderSystemLocal::Init sets up the engine side, while InitOpenGL opens the window through
// R_InitOpenGL and then starts the images. On that path the display cvars are corrected, turned
// into glimpParms_t by R_WindowParms and handed to GLimp_Init; what the driver reports goes into
// glConfig, and the extension checks and ARB programs follow. R_VidRestart_f either changes the
// existing window or tears it down and runs the same path again. The state shared throughout is
// glConfig, tr, backEnd and the cvars. GL objects have to be released before GLimp_Shutdown, and
// glConfig.isInitialized tells which side of that line the program is on.
glConfigInfo_t glConfig;

// ---------------------------------------------------------------------------
// Settings

static const char* r_rendererArgs[] = {"best", "arb", "arb2", "Cg", "exp", "nv10", "nv20", "r200", nullptr};

// Short names for the flag sets, used for the list below and undefined after it. RS has no type
// flag and serves for text; a setting written RB | AR is a renderer cvar, a boolean and saved with
// the configuration.
#define RS CVF_RENDERER
#define RB (CVF_RENDERER | CVF_BOOL)
#define RI (CVF_RENDERER | CVF_INTEGER)
#define RF (CVF_RENDERER | CVF_FLOAT)
#define AR CVF_ARCHIVE
#define NC CVF_NOTCHEAT

// Display, video mode and driver
koCVar r_glDriver("r_glDriver", "", RS, "GL driver library name");
// The value list above doubles as the completion list, so its closing nullptr must stay last.
// R_InitOpenGL marks this cvar as modified just before it calls SetBackEndRenderer.
koCVar r_renderer("r_renderer", "best", RS | AR, "hardware specific renderer path to use", r_rendererArgs,
                  koCmdSystem::ArgCompletion_String<r_rendererArgs>);
koCVar r_cgVertexProfile("r_cgVertexProfile", "best", RS | AR, "arbvp1, vp20, vp30");
koCVar r_cgFragmentProfile("r_cgFragmentProfile", "best", RS | AR, "arbfp1, fp30");
// Read while the extensions are checked, so a change counts from the next full start of OpenGL; a
// successful partial vid_restart doesn't run that check.
koCVar r_inhibitFragmentProgram("r_inhibitFragmentProgram", "0", RB, "ignore the fragment program extension",
                                koCmdSystem::ArgCompletion_Boolean);
// An index into r_vidModes, or -1 for the custom size; the default 3 is 1920 x 1080. No range is
// declared, because NormalizeMode corrects bad values and tells the user about it.
koCVar r_mode("r_mode", "3", RI | AR, "video mode number");
// Used with r_customHeight when the mode is -1 and the window is full screen. R_GetModeInfo brings
// the width into 320 to 16384 and the height into 240 to 16384.
koCVar r_customWidth("r_customWidth", "720", RI | AR, "custom screen width. set r_mode to -1 to activate");
koCVar r_customHeight("r_customHeight", "486", RI | AR, "custom screen height. set r_mode to -1 to activate");
// Width and height for a window that isn't full screen; r_mode has no part in that case.
koCVar r_windowWidth("r_windowWidth", "1280", RI | AR, "windowed mode width");
koCVar r_windowHeight("r_windowHeight", "720", RI | AR, "windowed mode height");
// R_PerformFullVidRestart turns this off for a moment when a window is forced, so code that runs
// during R_InitOpenGL may see a value the player didn't choose.
koCVar r_fullscreen("r_fullscreen", "1", RB | AR, "0 = windowed, 1 = full screen",
                    koCmdSystem::ArgCompletion_Boolean);
// gfxInfo prints this as the policy of a full-screen display, and listModes tells the user that
// r_mode and the custom size count for full screen when it is 0.
koCVar r_fullscreenDesktop(
    "r_fullscreenDesktop", "1", RB | AR,
    "1 = native desktop fullscreen, 0 = exclusive mode using r_mode/r_customWidth/r_customHeight",
    koCmdSystem::ArgCompletion_Boolean);
// Full screen wins over this one: R_WindowParms asks for a borderless window only when the window
// isn't full screen.
koCVar r_borderless("r_borderless", "0", RB | AR, "1 = borderless window mode when r_fullscreen is 0",
                    koCmdSystem::ArgCompletion_Boolean);
// Handed to the window code as displayHz. If the first attempt to open the window fails,
// R_InitOpenGL sets it to 0.
koCVar r_displayRefresh("r_displayRefresh", "0", RI | NC, "optional display refresh rate option for vid mode",
                        0.0f, 200.0f);
// The sample count goes into glimpParms_t as it is, and is another of the values set to 0 when the
// first window attempt fails.
koCVar r_multiSamples("r_multiSamples", "0", RI | AR, "number of antialiasing samples");
koCVar r_swapInterval("r_swapInterval", "0", RI | AR, "changes the GL swap interval");
// Used as the exponent 1/gamma in R_SetColorMappings. The range begins at 0.5, which keeps that
// division away from zero.
koCVar r_gamma("r_gamma", "1", RF | AR, "changes gamma tables", 0.5f, 3.0f);
// A plain factor on the 0 to 255 input, applied before gamma; above 1 the brightest inputs run
// into the upper limit and become equal.
koCVar r_brightness("r_brightness", "1", RF | AR, "changes gamma tables", 0.5f, 2.0f);
koCVar r_finish("r_finish", "0", RB, "force a call to glFinish() every frame",
                koCmdSystem::ArgCompletion_Boolean);
koCVar r_frontBuffer("r_frontBuffer", "0", RB, "draw to front buffer for debugging",
                     koCmdSystem::ArgCompletion_Boolean);
// Silences the printing alone: GL_CheckErrors still fetches the errors and so clears them.
koCVar r_ignoreGLErrors("r_ignoreGLErrors", "1", RB, "ignore GL errors", koCmdSystem::ArgCompletion_Boolean);
koCVar r_logFile("r_logFile", "0", RI, "number of frames to emit GL logs");
koCVar r_useSmp("r_useSmp", "0", RB | AR, "use a render thread", koCmdSystem::ArgCompletion_Boolean);
koCVar r_showSmp("r_showSmp", "0", RB, "show which end (front or back) is blocking",
                 koCmdSystem::ArgCompletion_Boolean);
// The benchmark command turns this on for its last run, to time frames without the rendering
// context, and then sets it to false.
koCVar r_skipRenderContext("r_skipRenderContext", "0", RB,
                           "NULL the rendering context during backend 3D rendering",
                           koCmdSystem::ArgCompletion_Boolean);

// Rendering paths, GL state and geometry handling
// The engine core's settings list "r_shaderlevel" too, with the default 2 and
// no range; names are case-insensitive, so this one declaration is both, and
// the renderer's default and range stand.
koCVar r_shaderLevel("r_shaderLevel", "0", RI | AR, "level of shaders to use", 0.0f, 3.0f,
                     koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_interactionColorMode(
    "r_interactionColorMode", "0", RI | AR,
    "interaction vertex-color mode: 0 = auto, 1 = packed env16.xy, 2 = vector env16/env17", 0.0f, 2.0f,
    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_testARBProgram("r_testARBProgram", "0", RB, "experiment with vertex/fragment programs",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_useStateCaching("r_useStateCaching", "1", RB, "avoid redundant state changes in GL_*() calls",
                         koCmdSystem::ArgCompletion_Boolean);
// An integer limited to 0 and 1 rather than a boolean, so it takes the integer completion with the
// same two limits.
koCVar r_useVertexBuffers("r_useVertexBuffers", "1", RI, "use ARB_vertex_buffer_object for vertexes", 0.0f,
                          1.0f, koCmdSystem::ArgCompletion_Integer<0, 1>);
koCVar r_useIndexBuffers("r_useIndexBuffers", "0", RI | AR, "use ARB_vertex_buffer_object for indexes", 0.0f,
                         1.0f, koCmdSystem::ArgCompletion_Integer<0, 1>);
koCVar r_useTripleTextureARB("r_useTripleTextureARB", "1", RB,
                             "cards with 3+ texture units do a two pass instead of three pass",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_useNV20MonoLights("r_useNV20MonoLights", "1", RI, "use pass optimization for mono lights");
koCVar r_useCombinerDisplayLists("r_useCombinerDisplayLists", "1", RB | NC,
                                 "put all nvidia register combiner programming in display lists",
                                 koCmdSystem::ArgCompletion_Boolean);
// This is just the wish. gfxInfo reports two-sided stencil as in use when one of the two driver
// extensions was found as well.
koCVar r_useTwoSidedStencil("r_useTwoSidedStencil", "1", RB,
                            "do stencil shadows in one pass with different ops on each side",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_useDepthBoundsTest("r_useDepthBoundsTest", "1", RB, "use depth bounds test to reduce shadow fill",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_msaaResolveDepth("r_msaaResolveDepth", "0", RB | AR,
                          "resolve depth when blitting MSAA render targets",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_msaaAlphaToCoverage("r_msaaAlphaToCoverage", "1", RB | AR,
                             "enable alpha-to-coverage for perforated materials on MSAA render targets",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_useConstantMaterials("r_useConstantMaterials", "1", RB,
                              "use pre-calculated material registers if possible",
                              koCmdSystem::ArgCompletion_Boolean);
koCVar r_useDeferredTangents("r_useDeferredTangents", "1", RB, "defer tangents calculations after deform",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_useCachedDynamicModels("r_useCachedDynamicModels", "1", RB, "cache snapshots of dynamic models",
                                koCmdSystem::ArgCompletion_Boolean);
koCVar r_orderIndexes("r_orderIndexes", "1", RB, "perform index reorganization to optimize vertex use",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar r_useEntityCallbacks("r_useEntityCallbacks", "1", RB,
                            "if 0, issue the callback immediately at update time, rather than defering",
                            koCmdSystem::ArgCompletion_Boolean);

// Post-processing
koCVar r_postAA("r_postAA", "0", RI | AR, "post AA mode: 0 = off, 1 = SMAA 1x", 0.0f, 1.0f,
                koCmdSystem::ArgCompletion_Integer<0, 1>);
koCVar r_bloom("r_bloom", "1", RB | AR, "enable the bloom pass", koCmdSystem::ArgCompletion_Boolean);
koCVar r_bloomThreshold("r_bloomThreshold", "0.72", RF | AR, "bloom bright-pass threshold", 0.0f, 2.0f);
koCVar r_bloomSoftKnee("r_bloomSoftKnee", "0.15", RF | AR, "bloom soft threshold knee", 0.0f, 1.0f);
koCVar r_bloomIntensity("r_bloomIntensity", "0.45", RF | AR, "bloom contribution scale", 0.0f, 4.0f);
koCVar r_bloomRadius("r_bloomRadius", "1.35", RF | AR, "bloom sample radius scale", 0.1f, 8.0f);
koCVar r_glowAlpha("r_glowAlpha", "0.55", RF | AR, "start alpha used when blurring the glow texture", 0.0f,
                   4.0f);
koCVar r_glowAlphaChange("r_glowAlphaChange", "0.85", RF | AR,
                         "alpha change used when blurring the glow texture", 0.0f, 4.0f);
// A whole number, although its limits are written as floats: the range arguments are floats for
// integer cvars too.
koCVar r_glowSteps("r_glowSteps", "8", RI | AR, "steps used when blurring the glow texture", 0.0f, 256.0f);
koCVar r_glowStrength("r_glowStrength", "0.5", RF | AR,
                      "strength when drawing the final glow texture on screen", 0.0f, 4.0f);
koCVar r_hdrToneMap("r_hdrToneMap", "0", RB | AR, "enable HDR tonemapping and color correction pass",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_hdrExposure("r_hdrExposure", "1.0", RF | AR, "HDR exposure scale", 0.1f, 8.0f);
koCVar r_hdrSaturation("r_hdrSaturation", "1.0", RF | AR, "HDR colour saturation", 0.0f, 2.0f);
koCVar r_hdrContrast("r_hdrContrast", "1.0", RF | AR, "HDR contrast", 0.1f, 3.0f);
koCVar r_skipPostProcess("r_skipPostProcess", "0", RB, "skip all post-process renderings",
                         koCmdSystem::ArgCompletion_Boolean);

// View and projection
koCVar r_znear("r_znear", "3.0", RF, "near Z clip plane distance", 0.001f, 200.0f);
koCVar r_useInfiniteFarZ("r_useInfiniteFarZ", "1", RB, "use the no-far-clip-plane trick",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_useFrustumFarDistance("r_useFrustumFarDistance", "0", RF,
                               "if != 0 force the view frustum far distance to this distance");
// Carries NC next to AR, so it is saved and marked as not being a cheat; 0 is the value that means
// no override.
koCVar cl_gunfov("cl_gunfov", "0", RF | AR | NC,
                 "first-person weapon FOV override (0 = follow current view FOV)", 0.0f, 179.0f);
koCVar cl_gunfov_adjust("cl_gunfov_adjust", "1", RB | AR | NC,
                        "when cl_gunfov is set, keep weapon FOV aspect-correct across screen ratios",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_jitter("r_jitter", "0", RB, "randomly subpixel jitter the projection matrix",
                koCmdSystem::ArgCompletion_Boolean);
// No range is declared, so the console takes other numbers too; sizeUp and sizeDown stay within 10
// to 100, and benchmark steps from 100 down to 10. It isn't archived, so it isn't saved with the
// configuration.
koCVar r_screenFraction("r_screenFraction", "100", RI,
                        "for testing fill rate, the resolution of the entire screen can be changed");
// Kept as text because it accepts either a single number or three colour values in one string.
koCVar r_clear("r_clear", "2", RS, "force screen clear every frame, 1 = purple, 2 = black, 'r g b' = custom");
// The console name is all lower case while the variable's isn't. Since cvar names ignore case,
// both spellings reach it.
koCVar r_offsetFactor("r_offsetfactor", "0", RF, "polygon offset parameter");
koCVar r_offsetUnits("r_offsetunits", "-600", RF, "polygon offset parameter");
koCVar r_lockSurfaces(
    "r_lockSurfaces", "0", RB,
    "allow moving the view point without changing the composition of the scene, including culling",
    koCmdSystem::ArgCompletion_Boolean);
koCVar r_subviewOnly("r_subviewOnly", "0", RB, "1 = don't render main view, allowing subviews to be debugged",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipSubviews("r_skipSubviews", "0", RI, "1 = don't render any gui elements on surfaces");

// Visibility, culling and scissors
koCVar r_usePortals("r_usePortals", "1", RB,
                    " 1 = use portals to perform area culling, otherwise draw everything",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_portalsDistanceCull("r_portalsDistanceCull", "1", RB,
                             "enable distance-cull checks using portal fade cull ranges",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_useLightPortalFlow("r_useLightPortalFlow", "1", RB,
                            "use a more precise area reference determination",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_useNodeCommonChildren("r_useNodeCommonChildren", "1", RB,
                               "stop pushing reference bounds early when possible",
                               koCmdSystem::ArgCompletion_Boolean);
koCVar r_useCulling("r_useCulling", "2", RI, "0 = none, 1 = sphere, 2 = sphere + box", 0.0f, 2.0f,
                    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_useEntityCulling("r_useEntityCulling", "1", RB, "0 = none, 1 = box",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_useLightCulling("r_useLightCulling", "3", RI,
                         "0 = none, 1 = box, 2 = exact clip of polyhedron faces, 3 = also areas", 0.0f, 3.0f,
                         koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_useInteractionCulling("r_useInteractionCulling", "1", RB, "1 = cull interactions",
                               koCmdSystem::ArgCompletion_Boolean);
koCVar r_useInteractionTable("r_useInteractionTable", "1", RB,
                             "create a full entityDefs * lightDefs table to make finding interactions faster",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_usePreciseTriangleInteractions(
    "r_usePreciseTriangleInteractions", "0", RB,
    "1 = do winding clipping to determine if each ambiguous tri should be lit",
    koCmdSystem::ArgCompletion_Boolean);
koCVar r_useScissor("r_useScissor", "1", RB, "scissor clip as portals and lights are processed",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_useLightScissors("r_useLightScissors", "1", RB, "1 = use custom scissor rectangle for each light",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_useClippedLightScissors(
    "r_useClippedLightScissors", "1", RI,
    "0 = full screen when near clipped, 1 = exact when near clipped, 2 = exact always", 0.0f, 2.0f,
    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_useEntityScissors("r_useEntityScissors", "0", RB, "1 = use custom scissor rectangle for each entity",
                           koCmdSystem::ArgCompletion_Boolean);
// The range goes down to -2, so the completion is given the same negative limit; keep the two in
// step when changing either.
koCVar r_useInteractionScissors(
    "r_useInteractionScissors", "2", RI,
    "1 = use a custom scissor rectangle for each shadow interaction, 2 = also crop using portal scissors",
    -2.0f, 2.0f, koCmdSystem::ArgCompletion_Integer<-2, 2>);
koCVar r_checkBounds("r_checkBounds", "0", RB, "compare all surface bounds with precalculated ones",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar vfe_useFrustumCull("vfe_useFrustumCull", "0", RB,
                          "if 1, apply renderer frustum culling to VFE effect defs/surfaces",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar vfe_respectConnectedArea(
    "vfe_respectConnectedArea", "0", RB,
    "if 1, cull effect defs when parms.inConnectedArea is false (legacy portal gating)",
    koCmdSystem::ArgCompletion_Boolean);

// Lights and shadows
koCVar r_shadows("r_shadows", "1", RB | AR, "enable shadows", koCmdSystem::ArgCompletion_Boolean);
koCVar r_useShadowCulling("r_useShadowCulling", "1", RB, "try to cull shadows from partially visible lights",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_useShadowProjectedCull("r_useShadowProjectedCull", "1", RB,
                                "discard triangles outside light volume before shadowing",
                                koCmdSystem::ArgCompletion_Boolean);
koCVar r_useShadowVertexProgram("r_useShadowVertexProgram", "1", RB,
                                "do the shadow projection in the vertex program on capable cards",
                                koCmdSystem::ArgCompletion_Boolean);
koCVar r_useShadowSurfaceScissor("r_useShadowSurfaceScissor", "1", RB,
                                 "scissor shadows by the scissor rect of the interaction surfaces",
                                 koCmdSystem::ArgCompletion_Boolean);
koCVar r_useTurboShadow("r_useTurboShadow", "1", RB,
                        "use the infinite projection with W technique for dynamic shadows",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_useExternalShadows(
    "r_useExternalShadows", "1", RI,
    "1 = skip drawing caps when outside the light volume, 2 = force to no caps for testing", 0.0f, 2.0f,
    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_useOptimizedShadows("r_useOptimizedShadows", "1", RB, "use the dmap generated static shadow volumes",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_useSilRemap("r_useSilRemap", "1", RB,
                     "consider verts with the same XYZ, but different ST the same for shadows",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_shadowPolygonOffset("r_shadowPolygonOffset", "-1", RF,
                             "bias value added to depth test for stencil shadow drawing");
koCVar r_shadowPolygonFactor("r_shadowPolygonFactor", "0", RF, "scale value for stencil shadow drawing");
koCVar r_lightAllBackFaces("r_lightAllBackFaces", "0", RB,
                           "light all the back faces, even when they would be shadowed",
                           koCmdSystem::ArgCompletion_Boolean);
koCVar r_lightScale("r_lightScale", "2", RF, "all light intensities are multiplied by this");
koCVar r_lightDetailLevel("r_lightDetailLevel", "0", RF | AR, "minimum light detail level to render", 0.0f,
                          10.0f);
koCVar r_lightSourceRadius("r_lightSourceRadius", "0", RF, "for soft-shadow sampling");
koCVar r_flareSize("r_flareSize", "1", RF, "scale the flare deforms from the material def");
koCVar r_forceAmbient("r_forceAmbient", "0", RF | AR, "force ambient lighting level");

// Skipping work
koCVar r_skipFrontEnd("r_skipFrontEnd", "0", RB,
                      "bypasses all front end work, but 2D gui rendering still draws",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipBackEnd("r_skipBackEnd", "0", RB, "don't draw anything", koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipRender("r_skipRender", "0", RB, "skip 3D rendering, but pass 2D",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipUpdates("r_skipUpdates", "0", RB,
                     "1 = don't accept any entity or light updates, making everything static",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipSuppress("r_skipSuppress", "0", RB, "ignore the per-view suppressions",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipInteractions("r_skipInteractions", "0", RB, "skip all light/surface interaction drawing",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipAmbient("r_skipAmbient", "0", RB, "bypasses all non-interaction drawing",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipNewAmbient("r_skipNewAmbient", "0", RB | AR,
                        "bypasses all vertex/fragment program ambient drawing",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipTranslucent("r_skipTranslucent", "0", RB, "skip the translucent interaction rendering",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipBlendLights("r_skipBlendLights", "0", RB, "skip all blend lights",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipFogLights("r_skipFogLights", "0", RB, "skip all fog lights", koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipLightScale(
    "r_skipLightScale", "0", RB,
    "don't do any post-interaction light scaling, makes things dim on low-dynamic range cards",
    koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipSky("r_skipSky", "0", RB, "skip the sky", koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipDeforms("r_skipDeforms", "0", RB, "leave all deform materials in their original state",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipDynamicTextures("r_skipDynamicTextures", "0", RB, "don't dynamically create textures",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipCopyTexture("r_skipCopyTexture", "0", RB,
                         "do all rendering, but don't actually copyTexSubImage2D",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipOverlays("r_skipOverlays", "0", RB, "skip overlay surfaces", koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipGuiShaders(
    "r_skipGuiShaders", "0", RI,
    "1 = skip all gui elements on surfaces, 2 = skip drawing but still handle events, 3 = draw "
    "but skip events",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_skipParticles("r_skipParticles", "0", RI, "1 = skip all particle systems", 0.0f, 1.0f,
                       koCmdSystem::ArgCompletion_Integer<0, 1>);
// The one setting in this list that names CVF_CHEAT, on top of being a saved boolean.
koCVar r_skipSpecular("r_skipSpecular", "0", RB | AR | CVF_CHEAT, "use black for specular1",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipBump("r_skipBump", "0", RB | AR, "uses a flat surface instead of the bump map",
                  koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipDiffuse("r_skipDiffuse", "0", RB, "use black for diffuse", koCmdSystem::ArgCompletion_Boolean);
koCVar r_skipROQ("r_skipROQ", "0", RB, "skip ROQ decoding", koCmdSystem::ArgCompletion_Boolean);
// The benchmark command switches this on for one run and then sets it to false, whatever it held
// before.
koCVar r_singleTriangle("r_singleTriangle", "0", RB, "only draw a single triangle per primitive",
                        koCmdSystem::ArgCompletion_Boolean);

// Isolating for debugging
koCVar r_singleLight("r_singleLight", "-1", RI, "suppress all but one light");
// The default is -1 and not 0, so that 0 stays usable as the number of an entity.
koCVar r_singleEntity("r_singleEntity", "-1", RI, "suppress all but one entity");
koCVar r_singleSurface("r_singleSurface", "-1", RI, "suppress all but one surface on each entity");
koCVar r_singleArea("r_singleArea", "0", RB, "only draw the portal area the view is actually in",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_materialOverride("r_materialOverride", "", RS, "overrides all materials",
                          koCmdSystem::ArgCompletion_Decl<1>);
koCVar r_forceLoadImages("r_forceLoadImages", "0", RB | AR, "draw all images to screen after registration",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_ignore("r_ignore", "0", RS, "used for random debugging without defining new vars");
koCVar r_ignore2("r_ignore2", "0", RS, "used for random debugging without defining new vars");
koCVar r_demonstrateBug("r_demonstrateBug", "0", RB, "used during development to show IHV's their problems",
                        koCmdSystem::ArgCompletion_Boolean);

// Reports and visualisations
koCVar r_showUpdates("r_showUpdates", "0", RB, "report entity and light updates and ref counts",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_showDemo("r_showDemo", "0", RB, "report reads and writes to the demo file",
                  koCmdSystem::ArgCompletion_Boolean);
koCVar r_showDynamic("r_showDynamic", "0", RB, "report stats on dynamic surface generation",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_showDefs("r_showDefs", "0", RB, "report the number of modeDefs and lightDefs in view",
                  koCmdSystem::ArgCompletion_Boolean);
koCVar r_showCull("r_showCull", "0", RB, "report sphere and box culling stats",
                  koCmdSystem::ArgCompletion_Boolean);
koCVar r_showInteractions("r_showInteractions", "0", RB, "report interaction generation activity",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar r_showSurfaces("r_showSurfaces", "0", RB, "report surface/light/shadow counts",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar r_showPrimitives("r_showPrimitives", "0", RI, "report drawsurf/index/vertex counts");
koCVar r_showMemory("r_showMemory", "0", RB, "print frame memory utilization",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar r_showAlloc("r_showAlloc", "0", RB, "report alloc/free counts", koCmdSystem::ArgCompletion_Boolean);
koCVar r_showLightScale("r_showLightScale", "0", RB,
                        "report the scale factor applied to drawing for overbrights",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_showPortals("r_showPortals", "0", RB, "draw portal outlines in color based on passed / not passed",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar r_showLights(
    "r_showLights", "0", RI,
    "1 = just print volumes numbers, highlighting ones covering the view, 2 = also draw planes of each "
    "volume, 3 = also draw edges of each volume",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showLightCount(
    "r_showLightCount", "0", RI,
    "1 = colors surfaces based on light count, 2 = also count everything through walls, 3 = also "
    "print overdraw",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showLightScissors("r_showLightScissors", "0", RB, "show light scissor rectangles",
                           koCmdSystem::ArgCompletion_Boolean);
koCVar r_showEntityScissors("r_showEntityScissors", "0", RB, "show entity scissor rectangles",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_showInteractionFrustums(
    "r_showInteractionFrustums", "0", RI,
    "1 = show a frustum for each interaction, 2 = also draw lines to light origin, 3 = "
    "also draw entity bbox",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showInteractionScissors(
    "r_showInteractionScissors", "0", RI,
    "1 = show screen rectangle which contains the interaction frustum, 2 = also draw "
    "construction lines",
    0.0f, 2.0f, koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_showShadows("r_showShadows", "0", RI, "1 = visualize the stencil shadow volumes, 2 = draw filled in",
                     0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showShadowCount(
    "r_showShadowCount", "0", RI,
    "colors screen based on shadow volume depth complexity, >= 2 = print overdraw count based on "
    "stencil index values, 3 = only show turboshadows, 4 = only show static shadows",
    0.0f, 4.0f, koCmdSystem::ArgCompletion_Integer<0, 4>);
koCVar r_showSilhouette("r_showSilhouette", "0", RB, "highlight edges that are casting shadow planes",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_showEdges("r_showEdges", "0", RB, "draw the sil edges", koCmdSystem::ArgCompletion_Boolean);
koCVar r_showTris(
    "r_showTris", "0", RI,
    "enables wireframe rendering of the world, 1 = only draw visible ones, 2 = draw all front facing, 3 "
    "= draw all",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showOverDraw(
    "r_showOverDraw", "0", RI,
    "1 = geometry overdraw, 2 = light interaction overdraw, 3 = geometry and light interaction "
    "overdraw",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showViewEntitys("r_showViewEntitys", "0", RI,
                         "1 = displays the bounding boxes of all view models, 2 = print index numbers");
koCVar r_showSurfaceInfo("r_showSurfaceInfo", "0", RB, "show surface material name under crosshair",
                         koCmdSystem::ArgCompletion_Boolean);
// No range is declared, so 0 to 2 is just what completion offers and not a limit on the value.
koCVar r_showTrace("r_showTrace", "0", RI, "show the intersection of an eye trace with the world",
                   koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_showImages("r_showImages", "0", RI,
                    "1 = show all images instead of rendering, 2 = show in proportional size", 0.0f, 2.0f,
                    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar r_showIntensity("r_showIntensity", "0", RB,
                       "draw the screen colors based on intensity, red = 0, green = 128, blue = 255",
                       koCmdSystem::ArgCompletion_Boolean);
koCVar r_showDepth("r_showDepth", "0", RB, "display the contents of the depth buffer and the depth range",
                   koCmdSystem::ArgCompletion_Boolean);
koCVar r_showVertexColor("r_showVertexColor", "0", RB, "draws all triangles with the solid vertex color",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_showNormals("r_showNormals", "0", RF, "draws wireframe normals");
koCVar r_showTangentSpace(
    "r_showTangentSpace", "0", RI,
    "shade triangles by tangent space, 1 = use 1st tangent vector, 2 = use 2nd tangent vector, 3 "
    "= use normal vector",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar r_showTextureVectors("r_showTextureVectors", "0", RF,
                            " if > 0 draw each triangles texture (tangent) vectors");
koCVar r_showTexturePolarity("r_showTexturePolarity", "0", RB, "shade triangles by texture area polarity",
                             koCmdSystem::ArgCompletion_Boolean);
koCVar r_showUnsmoothedTangents("r_showUnsmoothedTangents", "0", RB,
                                "draw the tangents of surfaces whose material asks for unsmoothed tangents",
                                koCmdSystem::ArgCompletion_Boolean);
koCVar r_showDominantTri("r_showDominantTri", "0", RB,
                         "draw lines from vertexes to center of dominant triangles",
                         koCmdSystem::ArgCompletion_Boolean);
koCVar r_showSkel(
    "r_showSkel", "0", RI,
    "draw the skeleton when model animates, 1 = draw model with skeleton, 2 = draw skeleton only, 3 = "
    "draw joints only",
    0.0f, 3.0f, koCmdSystem::ArgCompletion_Integer<0, 3>);
// Like the offset below, this matters for the joint names, which are drawn when r_showSkel is 1.
koCVar r_jointNameScale("r_jointNameScale", "0.02", RF, "size of joint names when r_showskel is set to 1");
koCVar r_jointNameOffset("r_jointNameOffset", "0.5", RF, "offset of joint names when r_showskel is set to 1");
koCVar r_testGamma("r_testGamma", "0", RF, "if > 0 draw a grid pattern to test gamma levels", 0.0f, 195.0f);
koCVar r_testGammaBias("r_testGammaBias", "0", RF, "if > 0 draw a grid pattern to test gamma levels");
koCVar r_testStepGamma("r_testStepGamma", "0", RF, "if > 0 draw a grid pattern to test gamma levels");
koCVar vfe_frameCounters(
    "vfe_frameCounters", "0", RI,
    "temporary VFE counters: 0=off, 1=spawn/service/render summary, 2=include drop-stage counts");

// Debug drawing
koCVar r_debugLineDepthTest("r_debugLineDepthTest", "0", RB | AR, "perform depth test on debug lines",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_debugLineWidth("r_debugLineWidth", "1", RB | AR, "width of debug lines",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_debugArrowStep("r_debugArrowStep", "120", RI | AR,
                        "step size of arrow cone line rotation in degrees", 0.0f, 120.0f);
koCVar r_debugPolygonFilled("r_debugPolygonFilled", "1", RB, "draw a filled polygon",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_debugRenderToTexture("r_debugRenderToTexture", "0", RI, "");
koCVar r_skipGlowOverlay("r_skipGlowOverlay", "0", CVF_RENDERER | CVF_ARCHIVE,
                         "skip glow overlays when non-zero");

#undef RS
#undef RB
#undef RI
#undef RF
#undef AR
#undef NC

// ---------------------------------------------------------------------------
// Video modes

const vidmode_t r_vidModes[] = {
    {"Mode  0: 1280x720 (16:9)", 1280, 720},    {"Mode  1: 1366x768 (16:9)", 1366, 768},
    {"Mode  2: 1600x900 (16:9)", 1600, 900},    {"Mode  3: 1920x1080 (16:9)", 1920, 1080},
    {"Mode  4: 1920x1200 (16:10)", 1920, 1200}, {"Mode  5: 2560x1080 (21:9)", 2560, 1080},
    {"Mode  6: 2560x1440 (16:9)", 2560, 1440},  {"Mode  7: 3440x1440 (21:9)", 3440, 1440},
    {"Mode  8: 3840x2160 (16:9)", 3840, 2160},  {"Mode  9: 5120x1440 (32:9)", 5120, 1440},
    {"Mode 10: 5120x2880 (16:9)", 5120, 2880},
};
// Taken from the table itself, so a new entry moves the upper limit without further edits. With
// the present 11 entries the valid modes are 0 to 10. An entry's position is its mode number, so
// the number in its text has to match, and inserting one in the middle would change the meaning of
// saved r_mode values.
const int s_numVidModes = static_cast<int>(sizeof(r_vidModes) / sizeof(r_vidModes[0]));

// The smallest size the window and custom settings may hold. The table modes don't pass through
// these limits.
static const int MIN_WIDTH = 320;
static const int MIN_HEIGHT = 240;
// One upper limit for both directions, used by ClampSizeCVar.
static const int MAX_SIZE = 16384;

// Writes a corrected value back without it counting as a user change.
static int ClampSizeCVar(koCVar& cvar, int low) {
    // With a lower limit of 320, a value of 100 becomes 320, 20000 becomes 16384, and 800 is
    // returned as it is.
    const int value = cvar.GetInteger();
    const int clamped = value < low ? low : (value > MAX_SIZE ? MAX_SIZE : value);
    // The cvar is written only if the value was out of range, so a valid change by the user keeps
    // its modified mark.
    if (clamped != value) {
        cvar.SetInteger(clamped);
        cvar.ClearModified();
    }
    return clamped;
}

// Corrects a mode outside the table; the cvar only when it holds that mode.
static int NormalizeMode(int mode) {
    int corrected = mode;
    // -1 is a proper value that stands for the custom size, so anything below it is pulled up to
    // -1. Numbers past the end of the table fall to mode 0 instead: with 11 entries, 11 and above
    // do.
    if (mode < -1) {
        common->Printf("^3R_GetModeInfo: r_mode %d is invalid, using custom mode (-1)\n", mode);
        corrected = -1;
    } else if (mode >= s_numVidModes) {
        common->Printf("^3R_GetModeInfo: r_mode %d out of range, using mode 0 (%dx%d)\n", mode,
                       r_vidModes[0].width, r_vidModes[0].height);
        corrected = 0;
    }
    // The caller may ask about a mode other than the current one. If 15 is passed while r_mode
    // holds 3, the answer is 0 and r_mode keeps its 3; if r_mode itself holds 15, it is rewritten
    // to 0.
    if (corrected != mode && r_mode.GetInteger() == mode) {
        r_mode.SetInteger(corrected);
        r_mode.ClearModified();
    }
    return corrected;
}

// Run for its effect on the cvars, so the results are dropped. R_InitOpenGL and R_VidRestart_f
// call it before they build window parameters, so the user is told of a bad mode once and later
// lookups find a corrected value.
void R_NormalizeDisplayCvars() {
    NormalizeMode(r_mode.GetInteger());
    ClampSizeCVar(r_windowWidth, MIN_WIDTH);
    ClampSizeCVar(r_windowHeight, MIN_HEIGHT);
    ClampSizeCVar(r_customWidth, MIN_WIDTH);
    ClampSizeCVar(r_customHeight, MIN_HEIGHT);
}

// Gives the size of a full-screen mode. Every mode has a size once NormalizeMode has run, so both
// paths return true and R_WindowParms needn't look at the result. Mode 5 gives 2560 x 1080, and -1
// gives the clamped custom size.
bool R_GetModeInfo(int& width, int& height, int mode) {
    // Must come before the table is read: after it, mode is either -1 or a valid index.
    mode = NormalizeMode(mode);
    if (mode == -1) {
        width = ClampSizeCVar(r_customWidth, MIN_WIDTH);
        height = ClampSizeCVar(r_customHeight, MIN_HEIGHT);
        return true;
    }
    width = r_vidModes[mode].width;
    height = r_vidModes[mode].height;
    return true;
}

// The counterpart of R_GetModeInfo for a window: it clamps the two window cvars, writes back any
// correction and returns the result through the references.
void R_GetWindowedModeInfo(int& width, int& height) {
    width = ClampSizeCVar(r_windowWidth, MIN_WIDTH);
    height = ClampSizeCVar(r_windowHeight, MIN_HEIGHT);
}

void R_ListModes_f(const koCmdArgs&) {
    common->Printf("\n");
    // Prints the description texts in table order, so the numbers shown agree with r_mode as long
    // as each text carries its own position.
    for (int i = 0; i < s_numVidModes; i++) {
        common->Printf("%s\n", r_vidModes[i].description);
    }
    common->Printf("Mode -1: custom fullscreen using r_customWidth / r_customHeight\n");
    common->Printf("Windowed sizing uses r_windowWidth / r_windowHeight when r_fullscreen is 0\n");
    common->Printf(
        "r_mode/r_custom* only affect fullscreen when r_fullscreenDesktop is 0 (exclusive mode)\n");
    common->Printf("On SDL3 backends, use listDisplayModes to inspect native monitor modes.\n");
    common->Printf("\n");
}

// The window the display settings ask for; a forced window keeps its size.
static glimpParms_t R_WindowParms(bool forceWindowed) {
    // The empty braces zero every field first, so a field added to the struct later starts at zero
    // here.
    glimpParms_t parms = {};
    // forceWindowed overrides the player's setting for this one request and leaves the cvar alone.
    // The size is then taken from the window cvars, not from r_mode.
    parms.fullScreen = r_fullscreen.GetBool() && !forceWindowed;
    if (parms.fullScreen) {
        R_GetModeInfo(parms.width, parms.height, r_mode.GetInteger());
    } else {
        R_GetWindowedModeInfo(parms.width, parms.height);
    }
    // Depends on fullScreen as worked out above, not on the cvar, so a forced window can be
    // borderless too.
    parms.borderless = !parms.fullScreen && r_borderless.GetBool();
    parms.stereo = false;
    parms.displayHz = r_displayRefresh.GetInteger();
    parms.multiSamples = r_multiSamples.GetInteger();
    return parms;
}

// ---------------------------------------------------------------------------
// Colour mapping and GL errors

void R_SetColorMappings() {
    const float b = r_brightness.GetFloat();
    const float g = r_gamma.GetFloat();
    for (int i = 0; i < 256; i++) {
        // Brightness scales the input and the result is cut at 255. With a brightness of 1.5,
        // input 100 becomes 150, while 200 would become 300 and is held at 255.
        int j = static_cast<int>(i * b);
        if (j > 255) {
            j = 255;
        }
        int inf;
        // Without gamma, the 8-bit value is repeated in both bytes, which spreads 0 to 255 evenly
        // over 0 to 65535: 128 becomes 0x8080 and 255 becomes 0xffff. This also avoids the power
        // function and its rounding.
        if (g == 1.0f) {
            inf = (j << 8) | j;
        } else {
            // The value is brought to 0 to 1, raised to 1/gamma and scaled to 16 bits, with 0.5
            // added for rounding. With gamma 2, j = 64 gives the root of 0.251, about 0.501, and
            // so 32832, where gamma 1 would give 16448.
            inf = static_cast<int>(0xffff * std::pow(j / 255.0f, 1.0f / g) + 0.5f);
        }
        if (inf < 0) {
            inf = 0;
        }
        if (inf > 0xffff) {
            inf = 0xffff;
        }
        tr.gammaTable[i] = static_cast<unsigned short>(inf);
    }
    // Red, green and blue share the one table, so the mapping can't tint the picture.
    GLimp_SetGamma(tr.gammaTable, tr.gammaTable, tr.gammaTable);
}

// Fetches pending GL errors and prints them unless r_ignoreGLErrors is set. Each glGetError call
// hands back one error and clears it, so it takes a loop to empty them all.
void GL_CheckErrors() {
    // Without a current context glGetError has no defined result, so nothing is asked before
    // start-up or after shutdown.
    if (!glConfig.isInitialized) {
        return;
    }
    // at most ten, so a lost context cannot hang the caller
    for (int i = 0; i < 10; i++) {
        const GLenum err = glGetError();
        if (err == GL_NO_ERROR) {
            return;
        }
        char s[64];
        switch (err) {
            case GL_INVALID_ENUM:
                strcpy(s, "GL_INVALID_ENUM");
                break;
            case GL_INVALID_VALUE:
                strcpy(s, "GL_INVALID_VALUE");
                break;
            case GL_INVALID_OPERATION:
                strcpy(s, "GL_INVALID_OPERATION");
                break;
            case GL_STACK_OVERFLOW:
                strcpy(s, "GL_STACK_OVERFLOW");
                break;
            case GL_STACK_UNDERFLOW:
                strcpy(s, "GL_STACK_UNDERFLOW");
                break;
            case GL_OUT_OF_MEMORY:
                strcpy(s, "GL_OUT_OF_MEMORY");
                break;
            default:
                // An unknown code is printed as a number. The buffer of 64 has ample room for this
                // and for the names above.
                snprintf(s, sizeof(s), "%i", static_cast<int>(err));
                break;
        }
        // The test sits inside the loop and after the fetch, so ignored errors are cleared as well
        // and don't turn up in a later check.
        if (!r_ignoreGLErrors.GetBool()) {
            common->Printf("GL_CheckErrors: %s\n", s);
        }
    }
}

// ---------------------------------------------------------------------------
// GL start-up

bool R_SoftwareRasterizer(const char* renderer) {
    // The null test comes first because strstr must not be given a null pointer, and glGetString
    // can return one. The two names are those of Mesa's software renderers.
    return renderer != nullptr &&
           (std::strstr(renderer, "llvmpipe") != nullptr || std::strstr(renderer, "softpipe") != nullptr);
}

// Looks the name up as a piece of text in the driver's extension list and logs the outcome.
// glConfig.extensionsString has to be filled first; a null list counts as having no extensions.
bool R_CheckExtension(const char* name) {
    const char* extensions = glConfig.extensionsString;
    if (!extensions || !strstr(extensions, name)) {
        common->Printf("X..%s not found\n", name);
        return false;
    }
    common->Printf("...using %s\n", name);
    return true;
}

// Turns the driver's extension list into the flags in glConfig and picks the stencil operations in
// tr. It needs extensionsString and glVersion, so R_InitOpenGL calls it after setting both. It
// ends in an error if one of the four required extensions is absent.
static void R_CheckPortableExtensions() {
    glConfig.multitextureAvailable = R_CheckExtension("GL_ARB_multitexture");
    if (glConfig.multitextureAvailable) {
        // A fixed number, not a driver query; the limits for texture coordinates and image units
        // are the ones asked for below.
        glConfig.maxTextureUnits = 16;
        GLint value = 0;
        glGetIntegerv(GL_MAX_TEXTURE_COORDS_ARB, &value);
        glConfig.maxTextureCoords = value;
        // Set back to zero because a failed query leaves the variable as it was, and the
        // coordinate limit would otherwise be taken for the image unit limit.
        value = 0;
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &value);
        glConfig.maxTextureImageUnits = value;
    }
    glConfig.textureEnvCombineAvailable = R_CheckExtension("GL_ARB_texture_env_combine");
    glConfig.cubeMapAvailable = R_CheckExtension("GL_ARB_texture_cube_map");
    glConfig.envDot3Available = R_CheckExtension("GL_ARB_texture_env_dot3");
    glConfig.textureEnvAddAvailable = R_CheckExtension("GL_ARB_texture_env_add");
    glConfig.nonPowerOfTwoAvailable = R_CheckExtension("GL_ARB_texture_non_power_of_two");
    // Both extensions are needed. The second isn't looked up when the first is absent, so the log
    // then has no line for it.
    glConfig.textureCompressionAvailable =
        R_CheckExtension("GL_ARB_texture_compression") && R_CheckExtension("GL_EXT_texture_compression_s3tc");

    glConfig.anisotropicAvailable = R_CheckExtension("GL_EXT_texture_filter_anisotropic");
    if (glConfig.anisotropicAvailable) {
        // Starts at 1, which means no anisotropy, so that a failed query still leaves a usable
        // value.
        GLfloat value = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
        // Mends a fault: the software rasterizer's anisotropic filter walks
        // every texel under a pixel's footprint, so a steep or near surface
        // held a single draw for seconds to minutes; there it filters without.
        if (R_SoftwareRasterizer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)))) {
            value = 1.0f;
        }
        glConfig.maxTextureAnisotropy = value;
        common->Printf("   maxTextureAnisotropy: %f\n", glConfig.maxTextureAnisotropy);
    } else {
        glConfig.maxTextureAnisotropy = 1.0f;
    }

    // The LOD bias has been part of OpenGL since 1.4, so from there on the version is proof enough
    // and no extension is looked up. glVersion is stored as a float, so a version of exactly 1.4
    // meets this float constant.
    if (glConfig.glVersion >= 1.4f) {
        glConfig.textureLodBiasAvailable = true;
        common->Printf("...using %s\n", "GL_1.4_texture_lod_bias");
    } else {
        glConfig.textureLodBiasAvailable = R_CheckExtension("GL_EXT_texture_lod");
        // R_CheckExtension has already logged the extension's own name; this line reports the
        // feature under the name used in the branch above. Both formats take the same single
        // string.
        common->Printf(glConfig.textureLodBiasAvailable ? "...using %s\n" : "X..%s not found\n",
                       "GL_1.4_texture_lod_bias");
    }

    glConfig.sharedPaletteAvailable = R_CheckExtension("GL_EXT_shared_texture_palette");
    glConfig.texture3DAvailable = R_CheckExtension("GL_EXT_texture3D");

    // Stencil shadows count up and down, and the count may pass through the ends of the range on
    // the way. With wrapping in 8 bits, 0 goes down to 255 and back up to 0. The plain operations
    // stop at the ends, so 0 stays 0 and the next step up gives 1.
    if (R_CheckExtension("GL_EXT_stencil_wrap")) {
        tr.stencilIncr = GL_INCR_WRAP_EXT;
        tr.stencilDecr = GL_DECR_WRAP_EXT;
    } else {
        tr.stencilIncr = GL_INCR;
        tr.stencilDecr = GL_DECR;
    }

    glConfig.registerCombinersAvailable = R_CheckExtension("GL_NV_register_combiners");

    glConfig.twoSidedStencilAvailable = R_CheckExtension("GL_EXT_stencil_two_side");
    // The ATI extension is a second choice and is looked up only without the EXT one. gfxInfo
    // accepts either of the two.
    if (!glConfig.twoSidedStencilAvailable) {
        glConfig.atiSeparateStencilAvailable = R_CheckExtension("GL_ATI_separate_stencil");
    }

    // Either form will do, and the second is tried when the first isn't there.
    glConfig.atiFragmentShaderAvailable =
        R_CheckExtension("GL_ATI_fragment_shader") || R_CheckExtension("GL_ATI_text_fragment_shader");

    glConfig.vertexBufferObjectAvailable = R_CheckExtension("GL_ARB_vertex_buffer_object");
    glConfig.vertexProgramAvailable = R_CheckExtension("GL_ARB_vertex_program");
    // When inhibited, the extension isn't even looked up, so the log has no line for it and the
    // rest of the renderer sees a card without fragment programs.
    if (r_inhibitFragmentProgram.GetBool()) {
        glConfig.fragmentProgramAvailable = false;
    } else {
        glConfig.fragmentProgramAvailable = R_CheckExtension("GL_ARB_fragment_program");
    }

    // All four extensions must be there. The lookup stops at the first one not found, so the log
    // names that one and the summary line below gives the result.
    glConfig.glslAvailable =
        R_CheckExtension("GL_ARB_shader_objects") && R_CheckExtension("GL_ARB_vertex_shader") &&
        R_CheckExtension("GL_ARB_fragment_shader") && R_CheckExtension("GL_ARB_shading_language_100");
    common->Printf(glConfig.glslAvailable ? "...using GL_ARB shader objects + GLSL\n"
                                          : "X..GLSL shader objects not found\n");

    // The renderer doesn't go on without these four. The message is looked up in the language
    // dictionary, and without a dictionary its bare key is shown.
    if (!glConfig.multitextureAvailable || !glConfig.textureEnvCombineAvailable ||
        !glConfig.cubeMapAvailable || !glConfig.envDot3Available) {
        const koLangDict* dict = common->GetLanguageDict();
        const char* text = dict ? dict->GetString("#str_06780") : "#str_06780";
        // The text is passed as an argument, not as the format, so a percent sign in a translation
        // is printed as it stands.
        common->Error("%s", text);
    }

    // This name has no GL_ in front; the text search still finds it inside
    // GL_EXT_depth_bounds_test.
    glConfig.depthBoundsTestAvailable = R_CheckExtension("EXT_depth_bounds_test");
}

// Asks the driver for one integer and makes failure look like zero: value starts at 0, which a
// rejected query leaves alone, and negative answers become 0. The caller can then use zero as the
// sign to put in its own default.
static int PositiveOrZero(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value < 0 ? 0 : value;
}

// Opens the window and fills glConfig, then sets up everything that depends on the GL context. The
// order matters: the driver strings come before the extension checks, and those come before the
// ARB programs and the vertex cache, so that these can rely on the flags. Images aren't started
// here; both callers do that afterwards with R_StartImageGL.
void R_InitOpenGL() {
    common->Printf("----- R_InitOpenGL -----\n");
    // A second start without a shutdown in between is a programming error.
    // koRenderSystemLocal::InitOpenGL tests the flag beforehand, and R_PerformFullVidRestart
    // clears it.
    if (glConfig.isInitialized) {
        common->FatalError("R_InitOpenGL called while active");
    }

    tr.tileOffset[0] = 0;
    tr.tileOffset[1] = 0;
    R_NormalizeDisplayCvars();

    // At most two attempts: the first with the player's settings, the second with the fallback
    // values written at the end of the loop body. A failed second attempt is fatal.
    for (int attempt = 0;; attempt++) {
        const glimpParms_t parms = R_WindowParms(false);
        // The requested size is recorded before the window is opened, and again on the second
        // attempt because the parameters are then different.
        glConfig.vidWidth = parms.width;
        glConfig.vidHeight = parms.height;
        if (GLimp_Init(parms)) {
            // Taken from the window that was opened, since that may differ from what was asked
            // for.
            glConfig.isFullscreen = glimpWindow.isFullscreen;
            break;
        }
        if (attempt == 1) {
            common->FatalError("Unable to initialize OpenGL");
        }
        // Mends a fault: the safe settings replace the player's and are saved,
        // so the fall-back is said rather than made silently.
        common->Warning("could not open the window: trying full-screen mode 0 and the safe video settings");
        // The fallback goes through the cvars because R_WindowParms reads them again on the next
        // pass. Mode 0 makes that a full-screen request for 1280 x 720.
        r_mode.SetInteger(0);
        r_fullscreen.SetInteger(1);
        r_borderless.SetInteger(0);
        r_displayRefresh.SetInteger(0);
        r_multiSamples.SetInteger(0);
    }

    // Input starts once there is a window; the full restart stops it again before closing that
    // window.
    Sys_InitInput();

    // Only the pointers are kept, and the text belongs to the driver. They are fetched anew for
    // each context, and any of them may be null, which the readers have to allow for.
    glConfig.rendererString = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glConfig.vendorString = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    glConfig.versionString = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    glConfig.extensionsString = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));

    const int red = PositiveOrZero(GL_RED_BITS);
    const int green = PositiveOrZero(GL_GREEN_BITS);
    const int blue = PositiveOrZero(GL_BLUE_BITS);
    const int alpha = PositiveOrZero(GL_ALPHA_BITS);
    const int depth = PositiveOrZero(GL_DEPTH_BITS);
    const int stencil = PositiveOrZero(GL_STENCIL_BITS);
    // The sum over the four channels, so 8 bits each give 32. A sum of 0 means that the driver
    // gave no answer, and 32 is then assumed; alpha, depth and stencil have defaults of the same
    // kind.
    const int color = red + green + blue + alpha;
    glConfig.colorBits = color ? color : 32;
    glConfig.alphaBits = alpha ? alpha : 8;
    glConfig.depthBits = depth ? depth : 24;
    glConfig.stencilBits = stencil ? stencil : 8;
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // A missing or senseless answer becomes 256, so that later code has a positive size to work
    // with.
    glConfig.maxTextureSize = maxTextureSize <= 0 ? 256 : maxTextureSize;

    // From here on GL_CheckErrors takes effect, though the steps below still have to run before
    // the renderer can draw.
    glConfig.isInitialized = true;
    // atof reads the leading number and stops at the rest, so "4.6.0 Compatibility" gives 4.6.
    // Without a version string the result is 0, and the checks that go by version fall back to the
    // extension list.
    glConfig.glVersion = glConfig.versionString ? static_cast<float>(atof(glConfig.versionString)) : 0.0f;

    common->Printf("Init Glew...\n");
    // GLEW loads the addresses of the extension functions, which needs the current context just
    // made. Calling such a function earlier would go through a null pointer.
    if (glewInit() != GLEW_OK) {
        common->FatalError("Failed to init glew!\n");
    }
    // the loader may leave an error of its own probing behind
    while (glGetError() != GL_NO_ERROR) {
    }

    R_CheckPortableExtensions();

    R_ARB2_Init();
    cmdSystem->AddCommand("reloadARBprograms", R_ReloadARBPrograms_f, CMDF_RENDERER, "reloads ARB programs");
    // The command's handler is called directly with empty arguments, so start-up and the console
    // command load the programs in the same way.
    R_ReloadARBPrograms_f(koCmdArgs());

    vertexCache.Init();
    // Marked as changed even if the player didn't touch it, because a new context may support
    // other paths and the choice has to be made afresh.
    r_renderer.SetModified();
    tr.SetBackEndRenderer();
    R_InitFrameData();
    // Sent again because the gamma table has to reach the new window; Init may have built it
    // before this one existed.
    R_SetColorMappings();
}

// ---------------------------------------------------------------------------
// Video restart

void R_PerformFullVidRestart(bool forceWindowed) {
    // The targets are let go of first, so that nothing still points at a render texture while the
    // old context is taken apart.
    backEnd.renderTarget = nullptr;
    tr.boundRenderTexture = nullptr;
    R_BindNullRenderTexture();
    // Textures waiting to be deleted belong to the old context, so they have to go while it still
    // exists. The same holds for the image data released by R_StopImageGL below.
    tr.ProcessPendingRenderTextureDeletes();
    Sys_ShutdownInput();
    R_StopImageGL();
    GLimp_Shutdown();
    // Has to be cleared before R_InitOpenGL, which ends the program if it finds the flag set.
    glConfig.isInitialized = false;
    glConfig.isFullscreen = false;

    // R_InitOpenGL takes no argument for a forced window and reads the cvar. So the setting is
    // saved, switched off for the length of the call and then put back.
    const bool full = r_fullscreen.GetBool();
    if (forceWindowed) {
        r_fullscreen.SetBool(false);
    }
    R_InitOpenGL();
    r_fullscreen.SetBool(full);
    backEnd.renderTarget = nullptr;
    tr.boundRenderTexture = nullptr;
    // The counterpart of R_StopImageGL above, run once the new context is up.
    R_StartImageGL();
}

// Handles vid_restart: frees what depends on the current GL state, changes or rebuilds the window,
// then has the world's interactions made again. Does nothing when OpenGL isn't running, so it
// can't be used to start it.
void R_VidRestart_f(const koCmdArgs& args) {
    if (!glConfig.isInitialized) {
        return;
    }

    bool partial = false;
    bool forceWindowed = false;
    // Starts at 1 because argument 0 is the command's own name. The two words may come in either
    // order or together, upper or lower case, and other words are ignored.
    for (int i = 1; i < args.ArgCount(); i++) {
        if (koStr::Icmp(args.GetArg(i), "partial") == 0) {
            partial = true;
        } else if (koStr::Icmp(args.GetArg(i), "windowed") == 0) {
            forceWindowed = true;
        }
    }

    R_NormalizeDisplayCvars();
    // The mouse is let go before the window changes, so the cursor isn't held by a window that is
    // about to close.
    Sys_GrabMouseCursor(false);
    // Cached vertex data and derived surfaces are dropped while the old context is still there.
    // The purge of the vertex cache comes last, after the code that holds blocks in it has given
    // them up.
    renderModelManager->FreeModelVertexCaches();
    R_FreeDerivedData();
    R_ToggleSmpFrame();
    R_ToggleSmpFrame();
    vertexCache.PurgeAll();

    if (partial) {
        const glimpParms_t parms = R_WindowParms(forceWindowed);
        // The quick way: the context stays and just the window's parameters change, so programs
        // and images needn't be loaded again. If the window code refuses, the full restart is done
        // with the same forceWindowed choice.
        if (GLimp_SetScreenParms(parms)) {
            // Clears errors raised by the mode change, so that the check near the end reports just
            // what happened after it.
            while (glGetError() != GL_NO_ERROR) {
            }
        } else {
            common->Printf("^3vid_restart partial failed, retrying full restart\n");
            R_PerformFullVidRestart(forceWindowed);
        }
    } else {
        R_PerformFullVidRestart(forceWindowed);
    }

    // The old view refers to data that has just been freed, so it is dropped before anything can
    // use it. The new view number keeps marks left by earlier views from matching.
    tr.viewDef = nullptr;
    tr.viewNumber++;
    // Goes from the largest int back to 1, not 0. That avoids signed overflow and keeps 0 for the
    // case where no restart has taken place.
    tr.videoRestartCount = tr.videoRestartCount == 0x7fffffff ? 1 : tr.videoRestartCount + 1;
    // Needed because the derived data was freed above. It runs after the window work, when a
    // context is there again.
    R_RegenerateWorld_f(koCmdArgs());
    GLimp_ActivateContext();
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        common->Printf("glGetError() = 0x%x\n", err);
    }
    // The session may not exist yet when the command runs early, so it is tested; the sound system
    // is used without a test and must exist.
    if (session) {
        session->SetPlayingSoundWorld();
    }
    soundSystem->SetMute(false);
}

// ---------------------------------------------------------------------------
// The render system's start-up and shutdown

static void R_InitMaterials() {
    // The default material is kept in tr and has to exist, so a null result stops the program.
    tr.defaultMaterial = declManager->FindMaterial("_default", false);
    if (!tr.defaultMaterial) {
        common->FatalError("_default material not found");
    }
    declManager->FindMaterial("_default", false);
    // The results are dropped: the calls are made so that the two default light materials are
    // looked up at start-up and not in the middle of a frame.
    declManager->FindMaterial("lights/defaultPointLight");
    declManager->FindMaterial("lights/defaultProjectedLight");
}

// Sets up the parts of the renderer that are made once per run, and leaves the window to
// InitOpenGL. Images are set up before the materials that refer to them, and materials before the
// models. What is allocated here is given back in Shutdown.
void koRenderSystemLocal::Init() {
    common->Printf("------- Initializing renderSystem --------\n");

    viewNumber = 1;
    ambientNormalVector[0] = 0.5f;
    ambientNormalVector[1] = 0.115f;
    ambientNormalVector[2] = 0.8925f;
    ambientNormalVector[3] = 1.0f;
    // Clears the whole back-end state byte by byte, so backEnd.renderTarget starts as null. That
    // works only as long as the type holds plain data with no constructors of its own.
    std::memset(&backEnd, 0, sizeof(backEnd));

    R_InitCommands();

    // Both gui models belong to this object and are deleted in Shutdown.
    guiModel = new koGuiModel;
    guiModel->Clear();
    demoGuiModel = new koGuiModel;
    demoGuiModel->Clear();

    R_InitTriSurfData();
    globalImages->Init();
    koCinematic::InitCinematic();
    R_SetColorMappings();
    R_InitMaterials();
    renderModelManager->Init();

    // Indices 0, 5 and 10 are the x, y and z places on the diagonal of a matrix stored in groups
    // of four.
    identitySpace.modelMatrix[0] = 1.0f;
    identitySpace.modelMatrix[5] = 1.0f;
    identitySpace.modelMatrix[10] = 1.0f;

    // Called here and once more in R_InitOpenGL, where the extension flags it may depend on have
    // been filled in.
    SetBackEndRenderer();

    common->Printf("renderSystem initialized.\n");
    common->Printf("--------------------------------------\n");
}

// Opens the window and starts the images, in that order because images need a context. If OpenGL
// is already running it returns at once, so it may be called repeatedly without reaching the fatal
// error in R_InitOpenGL.
void koRenderSystemLocal::InitOpenGL() {
    if (glConfig.isInitialized) {
        return;
    }
    R_InitOpenGL();
    R_StartImageGL();
    // One error is fetched and printed as a hint; it doesn't stop the start-up.
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        common->Printf("glGetError() = 0x%x\n", err);
    }
}

// Takes down what hangs on the context and then the context itself. Waiting texture deletes and
// image data come before GLimp_Shutdown, because GL objects can't be released once the context is
// gone. Afterwards the flags and target pointers are reset, so that InitOpenGL can run again.
void koRenderSystemLocal::ShutdownOpenGL() {
    ProcessPendingRenderTextureDeletes();
    R_ShutdownFrameData();
    R_StopImageGL();
    GLimp_Shutdown();
    glConfig.isFullscreen = false;
    useUIViewportFor2D = true;
    boundRenderTexture = nullptr;
    glConfig.isInitialized = false;
    backEnd.renderTarget = nullptr;
}

// Ends the whole renderer, leaving the window until last so that the steps before it still have a
// context. ShutdownOpenGL repeats the frame data and texture delete steps, so R_ShutdownFrameData
// and ProcessPendingRenderTextureDeletes must both bear being called twice.
void koRenderSystemLocal::Shutdown() {
    common->Printf("koRenderSystem::Shutdown()\n");

    R_DoneFreeType();

    // Purging releases textures, which needs a live context, so it is left out when OpenGL was
    // never started or is already closed.
    if (glConfig.isInitialized) {
        globalImages->PurgeAllImages();
    }

    // Models and cinematics are closed before the image manager, and models also before the
    // triangle surface data below, so users go before what they use.
    renderModelManager->Shutdown();
    koCinematic::ShutdownCinematic();
    globalImages->Shutdown();

    if (logFile) {
        fprintf(logFile, "*** CLOSING LOG ***\n");
        fclose(logFile);
        // Set to null so that a later call doesn't close the same file twice.
        logFile = nullptr;
    }

    R_ShutdownFrameData();
    vertexCache.Shutdown();
    R_ShutdownTriSurfData();
    RB_ShutdownDebugTools();
    ProcessPendingRenderTextureDeletes();

    // Frees the two models made in Init while their pointers are still at hand, ahead of Clear().
    // Deleting null does nothing, so this also holds if Init never ran and the pointers are null.
    delete guiModel;
    delete demoGuiModel;

    Clear();

    ShutdownOpenGL();
}
