/*
 * Checks the renderer's console variables against a table of expected declarations, and checks the
 * values that argument completion offers for three of them. The fixture starts a real cvar system
 * before a test body and stops it afterwards, and both tests reach the settings through the global
 * cvarSystem. One test walks the table row by row. The other hands Collect to ArgCompletion and
 * compares what it gathered in the shared vector completions, which has to be emptied before each
 * query. No test here sets a cvar, so the values compared are those held right after the start.
 */
#include <string>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "library/Str.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// One expected declaration. The rows are aggregate-initialised, so the order of these fields is
// the order of the values in the table; swapping rangeMin and rangeMax would still compile and
// would change the meaning of each row. The strings are literals that the struct only points to,
// so nothing is allocated or freed.
struct SettingCase {
    // Key for the lookup and label for failure messages. The test compares it again with the name
    // the cvar reports, letter by letter, so it has to be written in the exact case of the
    // declaration, as in r_testARBProgram or r_skipROQ.
    const char* name;
    // The default kept as text, because the test compares strings and not numbers: r_hdrExposure
    // has "1.0" and r_gamma has "1", and although both mean one, exchanging the two spellings
    // would fail.
    const char* value;
    // The test reads this field in three ways: the bits in declaredBits are compared with the live
    // flags, the CVF_BOOL bit asks for a completion function, and the bits under 0x3ce00 decide
    // whether the cvar must be a cheat. Changing one number can therefore alter several
    // expectations at once.
    int flags;
    // Rows without a usable range carry 1 here and -1 in rangeMax, a pair that no value can
    // satisfy; r_mode has it although its default is 3. In a true range the minimum lies below the
    // maximum and may itself be negative, like the -2 of r_useInteractionScissors.
    float rangeMin;
    // It is the maximum lying below the minimum that marks a row as having no range, not the -1
    // alone. Where a range exists the default lies inside it, ends included: r_debugArrowStep
    // starts at its maximum of 120.
    float rangeMax;
    // A null switches off the description check for that row, as for r_swapInterval and r_bloom,
    // so the text there may change without failing the test. It does not claim that the cvar has
    // no description.
    const char* description;  // null: not pinned
};

// Every setting of the render system's units: name, default, declared flags,
// range and description.
const SettingCase settings[] = {
    {"r_glDriver", "", 0x1010, 1.0f, -1.0f, nullptr},
    {"r_renderer", "best", 0x21010, 1.0f, -1.0f, "hardware specific renderer path to use"},
    {"r_cgVertexProfile", "best", 0x21010, 1.0f, -1.0f, "arbvp1, vp20, vp30"},
    {"r_cgFragmentProfile", "best", 0x21010, 1.0f, -1.0f, "arbfp1, fp30"},
    {"r_inhibitFragmentProgram", "0", 0x1011, 1.0f, -1.0f, "ignore the fragment program extension"},
    {"r_mode", "3", 0x21012, 1.0f, -1.0f, "video mode number"},
    {"r_customWidth", "720", 0x21012, 1.0f, -1.0f, "custom screen width. set r_mode to -1 to activate"},
    {"r_customHeight", "486", 0x21012, 1.0f, -1.0f, "custom screen height. set r_mode to -1 to activate"},
    {"r_windowWidth", "1280", 0x21012, 1.0f, -1.0f, "windowed mode width"},
    {"r_windowHeight", "720", 0x21012, 1.0f, -1.0f, "windowed mode height"},
    {"r_fullscreen", "1", 0x21011, 1.0f, -1.0f, "0 = windowed, 1 = full screen"},
    {"r_fullscreenDesktop", "1", 0x21011, 1.0f, -1.0f,
     "1 = native desktop fullscreen, 0 = exclusive mode using r_mode/r_customWidth/r_customHeight"},
    {"r_borderless", "0", 0x21011, 1.0f, -1.0f, "1 = borderless window mode when r_fullscreen is 0"},
    {"r_displayRefresh", "0", 0x5012, 0.0f, 200.0f, "optional display refresh rate option for vid mode"},
    {"r_multiSamples", "0", 0x21012, 1.0f, -1.0f, "number of antialiasing samples"},
    {"r_swapInterval", "0", 0x21012, 1.0f, -1.0f, nullptr},
    {"r_gamma", "1", 0x21014, 0.5f, 3.0f, "changes gamma tables"},
    {"r_brightness", "1", 0x21014, 0.5f, 2.0f, "changes gamma tables"},
    {"r_finish", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_frontBuffer", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_ignoreGLErrors", "1", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_logFile", "0", 0x1012, 1.0f, -1.0f, "number of frames to emit GL logs"},
    {"r_useSmp", "0", 0x21011, 1.0f, -1.0f, nullptr},
    {"r_showSmp", "0", 0x1011, 1.0f, -1.0f, "show which end (front or back) is blocking"},
    {"r_skipRenderContext", "0", 0x1011, 1.0f, -1.0f,
     "NULL the rendering context during backend 3D rendering"},
    {"r_shaderLevel", "0", 0x21012, 0.0f, 3.0f, "level of shaders to use"},
    {"r_interactionColorMode", "0", 0x21012, 0.0f, 2.0f,
     "interaction vertex-color mode: 0 = auto, 1 = packed env16.xy, 2 = vector env16/env17"},
    {"r_testARBProgram", "0", 0x1011, 1.0f, -1.0f, "experiment with vertex/fragment programs"},
    {"r_useStateCaching", "1", 0x1011, 1.0f, -1.0f, "avoid redundant state changes in GL_*() calls"},
    {"r_useVertexBuffers", "1", 0x1012, 0.0f, 1.0f, "use ARB_vertex_buffer_object for vertexes"},
    {"r_useIndexBuffers", "0", 0x21012, 0.0f, 1.0f, "use ARB_vertex_buffer_object for indexes"},
    {"r_showVertexCache", "0", 0x1012, 1.0f, -1.0f, nullptr},
    {"r_vertexBufferMegs", "32", 0x1012, 1.0f, -1.0f, nullptr},
    {"r_useTripleTextureARB", "1", 0x1011, 1.0f, -1.0f,
     "cards with 3+ texture units do a two pass instead of three pass"},
    {"r_useNV20MonoLights", "1", 0x1012, 1.0f, -1.0f, "use pass optimization for mono lights"},
    {"r_useCombinerDisplayLists", "1", 0x5011, 1.0f, -1.0f,
     "put all nvidia register combiner programming in display lists"},
    {"r_useTwoSidedStencil", "1", 0x1011, 1.0f, -1.0f,
     "do stencil shadows in one pass with different ops on each side"},
    {"r_useDepthBoundsTest", "1", 0x1011, 1.0f, -1.0f, "use depth bounds test to reduce shadow fill"},
    {"r_msaaResolveDepth", "0", 0x21011, 1.0f, -1.0f, "resolve depth when blitting MSAA render targets"},
    {"r_msaaAlphaToCoverage", "1", 0x21011, 1.0f, -1.0f,
     "enable alpha-to-coverage for perforated materials on MSAA render targets"},
    {"r_useConstantMaterials", "1", 0x1011, 1.0f, -1.0f, "use pre-calculated material registers if possible"},
    {"r_useDeferredTangents", "1", 0x1011, 1.0f, -1.0f, "defer tangents calculations after deform"},
    {"r_useCachedDynamicModels", "1", 0x1011, 1.0f, -1.0f, "cache snapshots of dynamic models"},
    {"r_orderIndexes", "1", 0x1011, 1.0f, -1.0f, "perform index reorganization to optimize vertex use"},
    {"r_useEntityCallbacks", "1", 0x1011, 1.0f, -1.0f,
     "if 0, issue the callback immediately at update time, rather than defering"},
    {"r_postAA", "0", 0x21012, 0.0f, 1.0f, "post AA mode: 0 = off, 1 = SMAA 1x"},
    {"r_bloom", "1", 0x21011, 1.0f, -1.0f, nullptr},
    {"r_bloomThreshold", "0.72", 0x21014, 0.0f, 2.0f, "bloom bright-pass threshold"},
    {"r_bloomSoftKnee", "0.15", 0x21014, 0.0f, 1.0f, "bloom soft threshold knee"},
    {"r_bloomIntensity", "0.45", 0x21014, 0.0f, 4.0f, "bloom contribution scale"},
    {"r_bloomRadius", "1.35", 0x21014, 0.1f, 8.0f, "bloom sample radius scale"},
    {"r_glowAlpha", "0.55", 0x21014, 0.0f, 4.0f, "start alpha used when blurring the glow texture"},
    {"r_glowAlphaChange", "0.85", 0x21014, 0.0f, 4.0f, "alpha change used when blurring the glow texture"},
    {"r_glowSteps", "8", 0x21012, 0.0f, 256.0f, "steps used when blurring the glow texture"},
    {"r_glowStrength", "0.5", 0x21014, 0.0f, 4.0f, "strength when drawing the final glow texture on screen"},
    {"r_hdrToneMap", "0", 0x21011, 1.0f, -1.0f, "enable HDR tonemapping and color correction pass"},
    {"r_hdrExposure", "1.0", 0x21014, 0.1f, 8.0f, nullptr},
    {"r_hdrSaturation", "1.0", 0x21014, 0.0f, 2.0f, nullptr},
    {"r_hdrContrast", "1.0", 0x21014, 0.1f, 3.0f, nullptr},
    {"r_skipPostProcess", "0", 0x1011, 1.0f, -1.0f, "skip all post-process renderings"},
    {"r_znear", "3.0", 0x1014, 0.001f, 200.0f, "near Z clip plane distance"},
    {"r_useInfiniteFarZ", "1", 0x1011, 1.0f, -1.0f, "use the no-far-clip-plane trick"},
    {"r_useFrustumFarDistance", "0", 0x1014, 1.0f, -1.0f,
     "if != 0 force the view frustum far distance to this distance"},
    {"cl_gunfov", "0", 0x25014, 0.0f, 179.0f,
     "first-person weapon FOV override (0 = follow current view FOV)"},
    {"cl_gunfov_adjust", "1", 0x25011, 1.0f, -1.0f,
     "when cl_gunfov is set, keep weapon FOV aspect-correct across screen ratios"},
    {"r_jitter", "0", 0x1011, 1.0f, -1.0f, "randomly subpixel jitter the projection matrix"},
    {"r_screenFraction", "100", 0x1012, 1.0f, -1.0f,
     "for testing fill rate, the resolution of the entire screen can be changed"},
    {"r_clear", "2", 0x1010, 1.0f, -1.0f,
     "force screen clear every frame, 1 = purple, 2 = black, 'r g b' = custom"},
    {"r_offsetfactor", "0", 0x1014, 1.0f, -1.0f, "polygon offset parameter"},
    {"r_offsetunits", "-600", 0x1014, 1.0f, -1.0f, "polygon offset parameter"},
    {"r_lockSurfaces", "0", 0x1011, 1.0f, -1.0f,
     "allow moving the view point without changing the composition of the scene, including culling"},
    {"r_subviewOnly", "0", 0x1011, 1.0f, -1.0f,
     "1 = don't render main view, allowing subviews to be debugged"},
    {"r_skipSubviews", "0", 0x1012, 1.0f, -1.0f, "1 = don't render any gui elements on surfaces"},
    {"r_usePortals", "1", 0x1011, 1.0f, -1.0f,
     " 1 = use portals to perform area culling, otherwise draw everything"},
    {"r_portalsDistanceCull", "1", 0x1011, 1.0f, -1.0f,
     "enable distance-cull checks using portal fade cull ranges"},
    {"r_useLightPortalFlow", "1", 0x1011, 1.0f, -1.0f, "use a more precise area reference determination"},
    {"r_useNodeCommonChildren", "1", 0x1011, 1.0f, -1.0f,
     "stop pushing reference bounds early when possible"},
    {"r_useCulling", "2", 0x1012, 0.0f, 2.0f, "0 = none, 1 = sphere, 2 = sphere + box"},
    {"r_useEntityCulling", "1", 0x1011, 1.0f, -1.0f, "0 = none, 1 = box"},
    {"r_useLightCulling", "3", 0x1012, 0.0f, 3.0f,
     "0 = none, 1 = box, 2 = exact clip of polyhedron faces, 3 = also areas"},
    {"r_useInteractionCulling", "1", 0x1011, 1.0f, -1.0f, "1 = cull interactions"},
    {"r_useInteractionTable", "1", 0x1011, 1.0f, -1.0f,
     "create a full entityDefs * lightDefs table to make finding interactions faster"},
    {"r_usePreciseTriangleInteractions", "0", 0x1011, 1.0f, -1.0f,
     "1 = do winding clipping to determine if each ambiguous tri should be lit"},
    {"r_useScissor", "1", 0x1011, 1.0f, -1.0f, "scissor clip as portals and lights are processed"},
    {"r_useLightScissors", "1", 0x1011, 1.0f, -1.0f, "1 = use custom scissor rectangle for each light"},
    {"r_useClippedLightScissors", "1", 0x1012, 0.0f, 2.0f,
     "0 = full screen when near clipped, 1 = exact when near clipped, 2 = exact always"},
    {"r_useEntityScissors", "0", 0x1011, 1.0f, -1.0f, "1 = use custom scissor rectangle for each entity"},
    {"r_useInteractionScissors", "2", 0x1012, -2.0f, 2.0f,
     "1 = use a custom scissor rectangle for each shadow interaction, 2 = also crop using portal scissors"},
    {"r_checkBounds", "0", 0x1011, 1.0f, -1.0f, "compare all surface bounds with precalculated ones"},
    {"vfe_useFrustumCull", "0", 0x1011, 1.0f, -1.0f,
     "if 1, apply renderer frustum culling to VFE effect defs/surfaces"},
    {"vfe_respectConnectedArea", "0", 0x1011, 1.0f, -1.0f,
     "if 1, cull effect defs when parms.inConnectedArea is false (legacy portal gating)"},
    {"r_shadows", "1", 0x21011, 1.0f, -1.0f, nullptr},
    {"r_useShadowCulling", "1", 0x1011, 1.0f, -1.0f, "try to cull shadows from partially visible lights"},
    {"r_useShadowProjectedCull", "1", 0x1011, 1.0f, -1.0f,
     "discard triangles outside light volume before shadowing"},
    {"r_useShadowVertexProgram", "1", 0x1011, 1.0f, -1.0f,
     "do the shadow projection in the vertex program on capable cards"},
    {"r_useShadowSurfaceScissor", "1", 0x1011, 1.0f, -1.0f,
     "scissor shadows by the scissor rect of the interaction surfaces"},
    {"r_useTurboShadow", "1", 0x1011, 1.0f, -1.0f,
     "use the infinite projection with W technique for dynamic shadows"},
    {"r_useExternalShadows", "1", 0x1012, 0.0f, 2.0f,
     "1 = skip drawing caps when outside the light volume, 2 = force to no caps for testing"},
    {"r_useOptimizedShadows", "1", 0x1011, 1.0f, -1.0f, "use the dmap generated static shadow volumes"},
    {"r_useSilRemap", "1", 0x1011, 1.0f, -1.0f,
     "consider verts with the same XYZ, but different ST the same for shadows"},
    {"r_shadowPolygonOffset", "-1", 0x1014, 1.0f, -1.0f,
     "bias value added to depth test for stencil shadow drawing"},
    {"r_shadowPolygonFactor", "0", 0x1014, 1.0f, -1.0f, "scale value for stencil shadow drawing"},
    {"r_lightAllBackFaces", "0", 0x1011, 1.0f, -1.0f,
     "light all the back faces, even when they would be shadowed"},
    {"r_lightScale", "2", 0x1014, 1.0f, -1.0f, "all light intensities are multiplied by this"},
    {"r_lightDetailLevel", "0", 0x21014, 0.0f, 10.0f, "minimum light detail level to render"},
    {"r_lightSourceRadius", "0", 0x1014, 1.0f, -1.0f, "for soft-shadow sampling"},
    {"r_flareSize", "1", 0x1014, 1.0f, -1.0f, "scale the flare deforms from the material def"},
    {"r_forceAmbient", "0", 0x21014, 1.0f, -1.0f, "force ambient lighting level"},
    {"r_skipFrontEnd", "0", 0x1011, 1.0f, -1.0f,
     "bypasses all front end work, but 2D gui rendering still draws"},
    {"r_skipBackEnd", "0", 0x1011, 1.0f, -1.0f, "don't draw anything"},
    {"r_skipRender", "0", 0x1011, 1.0f, -1.0f, "skip 3D rendering, but pass 2D"},
    {"r_skipUpdates", "0", 0x1011, 1.0f, -1.0f,
     "1 = don't accept any entity or light updates, making everything static"},
    {"r_skipSuppress", "0", 0x1011, 1.0f, -1.0f, "ignore the per-view suppressions"},
    {"r_skipInteractions", "0", 0x1011, 1.0f, -1.0f, "skip all light/surface interaction drawing"},
    {"r_skipAmbient", "0", 0x1011, 1.0f, -1.0f, "bypasses all non-interaction drawing"},
    {"r_skipNewAmbient", "0", 0x21011, 1.0f, -1.0f, "bypasses all vertex/fragment program ambient drawing"},
    {"r_skipTranslucent", "0", 0x1011, 1.0f, -1.0f, "skip the translucent interaction rendering"},
    {"r_skipBlendLights", "0", 0x1011, 1.0f, -1.0f, "skip all blend lights"},
    {"r_skipFogLights", "0", 0x1011, 1.0f, -1.0f, "skip all fog lights"},
    {"r_skipLightScale", "0", 0x1011, 1.0f, -1.0f,
     "don't do any post-interaction light scaling, makes things dim on low-dynamic range cards"},
    {"r_skipSky", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_skipDeforms", "0", 0x1011, 1.0f, -1.0f, "leave all deform materials in their original state"},
    {"r_skipDynamicTextures", "0", 0x1011, 1.0f, -1.0f, "don't dynamically create textures"},
    {"r_skipCopyTexture", "0", 0x1011, 1.0f, -1.0f, "do all rendering, but don't actually copyTexSubImage2D"},
    {"r_skipOverlays", "0", 0x1011, 1.0f, -1.0f, "skip overlay surfaces"},
    {"r_skipGuiShaders", "0", 0x1012, 0.0f, 3.0f,
     "1 = skip all gui elements on surfaces, 2 = skip drawing but still handle events, 3 = draw but skip "
     "events"},
    {"r_skipParticles", "0", 0x1012, 0.0f, 1.0f, "1 = skip all particle systems"},
    {"r_skipSpecular", "0", 0x23011, 1.0f, -1.0f, "use black for specular1"},
    {"r_skipBump", "0", 0x21011, 1.0f, -1.0f, "uses a flat surface instead of the bump map"},
    {"r_skipDiffuse", "0", 0x1011, 1.0f, -1.0f, "use black for diffuse"},
    {"r_skipROQ", "0", 0x1011, 1.0f, -1.0f, "skip ROQ decoding"},
    {"r_singleTriangle", "0", 0x1011, 1.0f, -1.0f, "only draw a single triangle per primitive"},
    {"r_singleLight", "-1", 0x1012, 1.0f, -1.0f, "suppress all but one light"},
    {"r_singleEntity", "-1", 0x1012, 1.0f, -1.0f, "suppress all but one entity"},
    {"r_singleSurface", "-1", 0x1012, 1.0f, -1.0f, "suppress all but one surface on each entity"},
    {"r_singleArea", "0", 0x1011, 1.0f, -1.0f, "only draw the portal area the view is actually in"},
    {"r_materialOverride", "", 0x1010, 1.0f, -1.0f, "overrides all materials"},
    {"r_forceLoadImages", "0", 0x21011, 1.0f, -1.0f, "draw all images to screen after registration"},
    {"r_ignore", "0", 0x1010, 1.0f, -1.0f, "used for random debugging without defining new vars"},
    {"r_ignore2", "0", 0x1010, 1.0f, -1.0f, "used for random debugging without defining new vars"},
    {"r_demonstrateBug", "0", 0x1011, 1.0f, -1.0f, "used during development to show IHV's their problems"},
    {"r_showUpdates", "0", 0x1011, 1.0f, -1.0f, "report entity and light updates and ref counts"},
    {"r_showDemo", "0", 0x1011, 1.0f, -1.0f, "report reads and writes to the demo file"},
    {"r_showDynamic", "0", 0x1011, 1.0f, -1.0f, "report stats on dynamic surface generation"},
    {"r_showDefs", "0", 0x1011, 1.0f, -1.0f, "report the number of modeDefs and lightDefs in view"},
    {"r_showCull", "0", 0x1011, 1.0f, -1.0f, "report sphere and box culling stats"},
    {"r_showInteractions", "0", 0x1011, 1.0f, -1.0f, "report interaction generation activity"},
    {"r_showSurfaces", "0", 0x1011, 1.0f, -1.0f, "report surface/light/shadow counts"},
    {"r_showPrimitives", "0", 0x1012, 1.0f, -1.0f, "report drawsurf/index/vertex counts"},
    {"r_showMemory", "0", 0x1011, 1.0f, -1.0f, "print frame memory utilization"},
    {"r_showAlloc", "0", 0x1011, 1.0f, -1.0f, "report alloc/free counts"},
    {"r_showLightScale", "0", 0x1011, 1.0f, -1.0f,
     "report the scale factor applied to drawing for overbrights"},
    {"r_showPortals", "0", 0x1011, 1.0f, -1.0f, "draw portal outlines in color based on passed / not passed"},
    {"r_showLights", "0", 0x1012, 0.0f, 3.0f,
     "1 = just print volumes numbers, highlighting ones covering the view, 2 = also draw planes of each "
     "volume, 3 = also draw edges of each volume"},
    {"r_showLightCount", "0", 0x1012, 0.0f, 3.0f,
     "1 = colors surfaces based on light count, 2 = also count everything through walls, 3 = also print "
     "overdraw"},
    {"r_showLightScissors", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_showEntityScissors", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_showInteractionFrustums", "0", 0x1012, 0.0f, 3.0f,
     "1 = show a frustum for each interaction, 2 = also draw lines to light origin, 3 = also draw entity "
     "bbox"},
    {"r_showInteractionScissors", "0", 0x1012, 0.0f, 2.0f,
     "1 = show screen rectangle which contains the interaction frustum, 2 = also draw construction lines"},
    {"r_showShadows", "0", 0x1012, 0.0f, 3.0f,
     "1 = visualize the stencil shadow volumes, 2 = draw filled in"},
    {"r_showShadowCount", "0", 0x1012, 0.0f, 4.0f,
     "colors screen based on shadow volume depth complexity, >= 2 = print overdraw count based on stencil "
     "index values, 3 = only show turboshadows, 4 = only show static shadows"},
    {"r_showSilhouette", "0", 0x1011, 1.0f, -1.0f, "highlight edges that are casting shadow planes"},
    {"r_showEdges", "0", 0x1011, 1.0f, -1.0f, "draw the sil edges"},
    {"r_showTris", "0", 0x1012, 0.0f, 3.0f,
     "enables wireframe rendering of the world, 1 = only draw visible ones, 2 = draw all front facing, 3 = "
     "draw all"},
    {"r_showOverDraw", "0", 0x1012, 0.0f, 3.0f,
     "1 = geometry overdraw, 2 = light interaction overdraw, 3 = geometry and light interaction overdraw"},
    {"r_showViewEntitys", "0", 0x1012, 1.0f, -1.0f,
     "1 = displays the bounding boxes of all view models, 2 = print index numbers"},
    {"r_showSurfaceInfo", "0", 0x1011, 1.0f, -1.0f, "show surface material name under crosshair"},
    {"r_showTrace", "0", 0x1012, 1.0f, -1.0f, "show the intersection of an eye trace with the world"},
    {"r_showImages", "0", 0x1012, 0.0f, 2.0f,
     "1 = show all images instead of rendering, 2 = show in proportional size"},
    {"r_showIntensity", "0", 0x1011, 1.0f, -1.0f,
     "draw the screen colors based on intensity, red = 0, green = 128, blue = 255"},
    {"r_showDepth", "0", 0x1011, 1.0f, -1.0f, "display the contents of the depth buffer and the depth range"},
    {"r_showVertexColor", "0", 0x1011, 1.0f, -1.0f, "draws all triangles with the solid vertex color"},
    {"r_showNormals", "0", 0x1014, 1.0f, -1.0f, "draws wireframe normals"},
    {"r_showTangentSpace", "0", 0x1012, 0.0f, 3.0f,
     "shade triangles by tangent space, 1 = use 1st tangent vector, 2 = use 2nd tangent vector, 3 = use "
     "normal vector"},
    {"r_showTextureVectors", "0", 0x1014, 1.0f, -1.0f,
     " if > 0 draw each triangles texture (tangent) vectors"},
    {"r_showTexturePolarity", "0", 0x1011, 1.0f, -1.0f, "shade triangles by texture area polarity"},
    {"r_showUnsmoothedTangents", "0", 0x1011, 1.0f, -1.0f, nullptr},
    {"r_showDominantTri", "0", 0x1011, 1.0f, -1.0f,
     "draw lines from vertexes to center of dominant triangles"},
    {"r_showSkel", "0", 0x1012, 0.0f, 3.0f,
     "draw the skeleton when model animates, 1 = draw model with skeleton, 2 = draw skeleton only, 3 = draw "
     "joints only"},
    {"r_jointNameScale", "0.02", 0x1014, 1.0f, -1.0f, "size of joint names when r_showskel is set to 1"},
    {"r_jointNameOffset", "0.5", 0x1014, 1.0f, -1.0f, "offset of joint names when r_showskel is set to 1"},
    {"r_testGamma", "0", 0x1014, 0.0f, 195.0f, "if > 0 draw a grid pattern to test gamma levels"},
    {"r_testGammaBias", "0", 0x1014, 1.0f, -1.0f, "if > 0 draw a grid pattern to test gamma levels"},
    {"r_testStepGamma", "0", 0x1014, 1.0f, -1.0f, "if > 0 draw a grid pattern to test gamma levels"},
    {"vfe_frameCounters", "0", 0x1012, 1.0f, -1.0f,
     "temporary VFE counters: 0=off, 1=spawn/service/render summary, 2=include drop-stage counts"},
    {"r_debugLineDepthTest", "0", 0x21011, 1.0f, -1.0f, "perform depth test on debug lines"},
    {"r_debugLineWidth", "1", 0x21011, 1.0f, -1.0f, "width of debug lines"},
    {"r_debugArrowStep", "120", 0x21012, 0.0f, 120.0f, "step size of arrow cone line rotation in degrees"},
    {"r_debugPolygonFilled", "1", 0x1011, 1.0f, -1.0f, "draw a filled polygon"},
    {"r_debugRenderToTexture", "0", 0x1012, 1.0f, -1.0f, nullptr},
    {"image_anisotropy", "8", 0x21010, 1.0f, -1.0f, "texture anisotropy level"},
};

// Results of the latest completion query, in order of arrival. The vector lives at file level
// because Collect is a plain function that receives only the string, so there is no object it
// could write into. It outlives each test, and its user has to clear it first.
std::vector<std::string> completions;
// Completion callback. Pushing s builds a std::string from its characters, so the list keeps its
// own copy and stays valid even if the caller reuses the buffer after the return. That
// construction needs a non-null, zero-terminated string.
void Collect(const char* s) {
    completions.push_back(s);
}

// GoogleTest constructs a new fixture object for each test, so the tests do not share a
// koRealCVars. The vector completions is outside the class and is not renewed this way.
class RenderSettingsTest : public koServicesTest {
protected:
    // Runs before the test body, so cvarSystem is ready for the first Find or ArgCompletion.
    // Neither this override nor TearDown calls the koServicesTest version; anything put into the
    // base versions would not run for these tests unless it were called here.
    void SetUp() override { cvars.Start(true); }
    // GoogleTest calls this even when an ASSERT has ended the body early, so a missing cvar does
    // not leave the system running for the next test.
    void TearDown() override { cvars.Stop(); }
    koRealCVars cvars;
};

// Goes from the table to the cvar system and not the other way: each row must exist and match,
// while a cvar without a row goes unnoticed. A newly declared setting is covered only once its row
// is added. All checks but the lookup are EXPECTs, so one run reports every mismatch of a row and
// goes on to the next.
TEST_F(RenderSettingsTest, EveryDeclarationAsTabled) {
    // The flag bits compared exactly as tabled. CVF_CHEAT is left out on purpose of the
    // comparison, since the cvar system derives it; the end of the loop checks it by its own rule.
    const int declaredBits =
        CVF_BOOL | CVF_INTEGER | CVF_FLOAT | CVF_RENDERER | CVF_STATIC | CVF_ARCHIVE | CVF_NOTCHEAT;
    for (const SettingCase& c : settings) {
        // The checks below are the same lines for each row, so without the name in the trace a
        // failure would not tell which setting it belongs to. The trace ends with the iteration.
        SCOPED_TRACE(c.name);
        koCVar* cvar = cvarSystem->Find(c.name);
        // This has to be an ASSERT because the lines below dereference the pointer. It returns
        // from the whole test, so after one missing setting the later rows are not checked in that
        // run.
        ASSERT_NE(cvar, nullptr);
        EXPECT_STREQ(cvar->GetName(), c.name);
        // The current value equals the default only because nothing has set the cvar since Start.
        // Code that changed a setting during startup would show up here as a wrong default.
        EXPECT_STREQ(cvar->GetString(), c.value);
        // Both sides are masked, so bits the system adds at run time do not matter. A table bit
        // outside declaredBits is not compared here either, though it can still count in the cheat
        // rule below.
        EXPECT_EQ(cvar->GetFlags() & declaredBits, c.flags & declaredBits);
        // The bounds are compared with exact float equality and no tolerance. Limits such as
        // 0.001f for r_znear therefore have to be stored as the same float the table holds,
        // without a detour that rounds differently.
        EXPECT_EQ(cvar->GetMinValue(), c.rangeMin);
        EXPECT_EQ(cvar->GetMaxValue(), c.rangeMax);
        if (c.description) {
            // The whole text is compared, spaces included: the descriptions of r_usePortals and
            // r_showTextureVectors begin with a blank, and trimming it in the table would fail the
            // test.
            EXPECT_STREQ(cvar->GetDescription(), c.description);
        }
        // The row decides, not the live cvar, so a setting that lost its bool flag is still asked
        // for its completion function. Only the presence of the function is checked here, not the
        // values it offers.
        if (c.flags & CVF_BOOL) {
            EXPECT_NE(cvar->GetCompletion(), nullptr);
        }
        // the cvar system makes a cheat of whatever is neither archived nor
        // marked otherwise
        const bool cheat = (c.flags & 0x3ce00) == 0;
        // The mask result picks the case. For r_finish, 0x1011 & 0x3ce00 is 0, so it must be a
        // cheat. For r_gamma, 0x21014 leaves 0x20000, and for r_displayRefresh, 0x5012 leaves
        // 0x4000, so neither may be one. The 0x2000 bit that sets r_skipSpecular apart from
        // r_skipBump is outside the mask and has no influence. The comparison with 0 turns the
        // masked flag into a bool that can be compared with cheat.
        EXPECT_EQ((cvar->GetFlags() & CVF_CHEAT) != 0, cheat);
    }
}

// Covers a setting with named values and two with whole numbers. Vectors are compared element by
// element, so a missing, extra or reordered proposal fails, not only a wrong one.
TEST_F(RenderSettingsTest, RendererValuesCompleteInOrder) {
    // Results of an earlier run in the same process, for example with repeated tests, would
    // otherwise stand in front of the new ones.
    completions.clear();
    // The trailing blank ends the name and leaves the value empty, so the whole set of values is
    // asked for and not those with some prefix. Each result is the full line, name included.
    cvarSystem->ArgCompletion("r_renderer ", Collect);
    // The value best comes first although it is not first in the alphabet; the rest follow
    // alphabetically if case is ignored, with Cg between arb2 and exp. Sorting the list in the
    // renderer would therefore break this expectation.
    EXPECT_EQ(completions, (std::vector<std::string>{"r_renderer best", "r_renderer arb", "r_renderer arb2",
                                                     "r_renderer Cg", "r_renderer exp", "r_renderer nv10",
                                                     "r_renderer nv20", "r_renderer r200"}));
    // Collect only appends, so without this the next comparison would see the eight renderer names
    // followed by the three new entries.
    completions.clear();
    cvarSystem->ArgCompletion("r_showTrace ", Collect);
    // The table gives r_showTrace the pair 1 and -1, which is no range, so the values 0 to 2
    // offered here cannot be derived from its minimum and maximum.
    EXPECT_EQ(completions, (std::vector<std::string>{"r_showTrace 0", "r_showTrace 1", "r_showTrace 2"}));
    completions.clear();
    cvarSystem->ArgCompletion("r_shaderLevel ", Collect);
    // Here the proposals agree with the tabled range of 0 to 3, both ends included, which makes
    // four entries.
    EXPECT_EQ(completions, (std::vector<std::string>{"r_shaderLevel 0", "r_shaderLevel 1", "r_shaderLevel 2",
                                                     "r_shaderLevel 3"}));
}

}  // namespace
