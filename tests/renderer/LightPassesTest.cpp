// The per-light passes through a recording GL dispatch: stencil shadow
// volumes with their cap choice, fog and blend lights, and the interaction
// records built from a light's and a surface's material stages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "support/RecordingGLDispatch.h"

extern koCVar r_shadows;
extern koCVar r_showShadows;
extern koCVar r_useExternalShadows;
extern koCVar r_useDepthBoundsTest;
extern koCVar r_shadowPolygonOffset;
extern koCVar r_skipBlendLights;
extern koCVar r_skipDiffuse;

namespace {

class LightPassesTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/lightpasses.mtr",
               "fogs/thick\n{\n\tfogLight\n\t{\n\t\tmap\t_white\n\t\tred 0.5\n\t\tgreen 0.25\n\t\tblue 1\n"
               "\t\talpha parm3\n\t}\n}\n"
               "lights/blended\n{\n\tblendLight\n\t{\n\t\tblend filter\n\t\tmap\t_white\n\t\trgb 0.5\n\t}\n"
               "\t{\n\t\tif parm4\n\t\tmap\t_black\n\t}\n}\n"
               "lights/lamp\n{\n\t{\n\t\tmap\t_white\n\t\trgb 0.5\n\t}\n}\n"
               "lights/ambient\n{\n\tambientLight\n\t{\n\t\tmap\t_white\n\t\trgb 0.5\n\t}\n}\n"
               "lights/shifted\n{\n\t{\n\t\tmap\t_white\n\t\trgb 0.5\n\t\ttranslate 0.5, 0.25\n\t}\n}\n"
               // after sorting: bump, the two diffuse stages, the specular stage
               "surfaces/layers\n{\n\tbumpmap\t_flat\n"
               "\t{\n\t\tblend diffusemap\n\t\tmap _white\n\t\trgb 0.5\n\t\talphaTest 0.25\n\t}\n"
               "\t{\n\t\tblend specularmap\n\t\tmap _white\n\t\tred 2\n\t\tvertexColor\n\t}\n"
               "\t{\n\t\tblend diffusemap\n\t\tmap _white\n\t\ttranslate 41.25, -41.25\n\t}\n}\n"
               "surfaces/dark\n{\n\t{\n\t\tblend diffusemap\n\t\tmap _white\n\t\trgb 0\n\t}\n}\n"
               "surfaces/program\n{\n\t{\n\t\tblend blend\n\t\tprogram lit.vfp\n\t}\n}\n");
        fs.Put("glprogs/lit.vfp",
               "!!ARBvp1.0\nEND\n!!ARBfp1.0\nTEMP a;\nTEX a, fragment.texcoord[0], texture[2], 2D;\n"
               "TEX a, fragment.texcoord[0], texture[3], 2D;\nMOV result.color, a;\nEND\n");
        koRenderSystemTest::SetUp();
        // images stay unloaded: no driver behind the recording table
        glConfig.isInitialized = false;
        glConfig.maxTextureUnits = 8;
        glConfig.maxTextureImageUnits = 8;
        tr.stencilIncr = GL_INCR_WRAP;
        tr.stencilDecr = GL_DECR_WRAP;
        backEnd = {};
        backEnd.overbright = 1.0f;
        backEnd.viewDef = &view;
        view.viewport = {0, 0, 63, 63, 0, 1};
        view.scissor = view.viewport;
        for (int i = 0; i < 16; i += 5) {
            view.worldSpace.modelMatrix[i] = 1.0f;
            view.worldSpace.modelViewMatrix[i] = 1.0f;
            entity.modelMatrix[i] = 1.0f;
        }
        entity.modelMatrix[12] = 10.0f;  // one entity moved along x
        light.lightOrigin.Set(30, 0, 0);
        backEnd.light = &light;
        view.viewLights = &light;
    }
    void TearDown() override {
        for (vertCache_s* block : blocks) {
            vertexCache.Free(block);
        }
        backEnd = {};
        koRenderSystemTest::TearDown();
    }

    // A closed volume's index counts: 24 sides, 6 rear cap, 6 front cap.
    srfTriangles_s Volume(int capPlaneBits) {
        static shadowCache_s verts[8];
        static int indexes[36];
        srfTriangles_s tri = {};
        tri.numVerts = 8;
        tri.numIndexes = 36;
        tri.indexes = indexes;
        tri.indexCountNoCaps = 24;
        tri.indexCountNoFrontCaps = 30;
        tri.capPlaneBits = capPlaneBits;
        vertexCache.Alloc(verts, sizeof(verts), &tri.shadowBlock);
        blocks.push_back(tri.shadowBlock);
        return tri;
    }

    std::vector<float> Registers(const koMaterial* material, float parm3 = 0, float parm4 = 0) {
        std::vector<float> regs(material->GetNumRegisters());
        float parms[13] = {1, 1, 1, parm3, parm4};
        materialViewParms_t viewParms = {};
        material->EvaluateRegisters(regs.data(), parms, &viewParms, nullptr);
        return regs;
    }

    // The stencil operations in force at each shadow draw, with its cull mode.
    struct ShadowDraw {
        double zfail, zpass;
        int count;
        double cullFace;  // 0 when culling is off
    };
    std::vector<ShadowDraw> ShadowDraws() const {
        std::vector<ShadowDraw> draws;
        double zfail = 0, zpass = 0, cullFace = 0;
        bool culling = true;
        for (const koGLCall& call : gl.calls) {
            const std::string name = call.name;
            if (name == "StencilOp") {
                zfail = call.args[1];
                zpass = call.args[2];
            } else if (name == "CullFace") {
                cullFace = call.args[0];
            } else if (name == "Disable" && call.args[0] == GL_CULL_FACE) {
                culling = false;
            } else if (name == "Enable" && call.args[0] == GL_CULL_FACE) {
                culling = true;
            } else if (name == "DrawElements") {
                draws.push_back({zfail, zpass, static_cast<int>(call.args[1]), culling ? cullFace : 0});
            }
        }
        return draws;
    }

    koRecordingGLDispatch gl;
    viewDef_s view = {};
    viewEntity_s entity = {};
    viewLight_s light = {};
    std::vector<vertCache_s*> blocks;
};

// ---------------------------------------------------------------------------
// Stencil shadows

TEST_F(LightPassesTest, ExternalAndInternalVolumeChoice) {
    struct Case {
        int setting;
        bool viewInside;
        bool insideLight;
        int capPlaneBits;
        int lightPlaneBits;
        int count;
        bool external;
    };
    const Case cases[] = {
        {0, false, false, 1, 0, 36, false},  // always closed
        {2, true, true, 1, 1, 24, false},    // never capped, but counted both ways
        {1, false, false, 1, 1, 24, true},   // view outside: depth-pass sides only
        {1, true, true, 1, 0, 36, false},    // view inside the light
        {1, true, false, 64, 0, 36, false},  // projected to infinity: caps are not separable
        {1, true, false, 2, 6, 30, true},    // the view sees a rear cap plane
        {1, true, false, 2, 5, 24, true},    // it sees none
    };
    for (const Case& c : cases) {
        r_useExternalShadows.SetInteger(c.setting);
        srfTriangles_s tri = Volume(c.capPlaneBits);
        drawSurf_s surf = {};
        surf.geo = &tri;
        surf.flags = c.viewInside ? DSF_VIEW_INSIDE_SHADOW : 0;
        light.insideLight = c.insideLight;
        light.shadowPlaneBits = c.lightPlaneBits;
        bool external = !c.external;
        EXPECT_EQ(RB_ShadowIndexCount(&surf, &light, &external), c.count)
            << c.setting << " " << c.capPlaneBits;
        EXPECT_EQ(external, c.external) << c.setting << " " << c.capPlaneBits;
    }

    // a volume the interaction made always-closed is never external
    r_useExternalShadows.SetInteger(1);
    srfTriangles_s closed = Volume(1);
    closed.indexCountNoCaps = closed.indexCountNoFrontCaps = closed.numIndexes;
    drawSurf_s surf = {};
    surf.geo = &closed;
    bool external = true;
    EXPECT_EQ(RB_ShadowIndexCount(&surf, &light, &external), 36);
    EXPECT_FALSE(external);
}

TEST_F(LightPassesTest, ShadowPassCountsVolumesIntoTheStencil) {
    srfTriangles_s outside = Volume(1);
    srfTriangles_s inside = Volume(64);
    drawSurf_s a = {}, b = {};
    a.geo = &outside;
    a.space = &entity;
    b.geo = &inside;
    b.space = &entity;
    b.flags = DSF_VIEW_INSIDE_SHADOW;
    b.scissorRect = {0, 0, 10, 10, 0.25f, 0.75f};
    a.nextOnLight = &b;
    glConfig.depthBoundsTestAvailable = true;
    tr.vertexProgramsInBackEnd = true;
    RB_SetDefaultGLState();
    backEnd.glState.cull = -1;  // as a view begins
    gl.Clear();

    RB_StencilShadowPass(&a);
    const std::vector<ShadowDraw> draws = ShadowDraws();
    ASSERT_EQ(draws.size(), 2u + 4u) << gl.Text();
    // the outside volume: its sides by depth-pass counting, raised by the faces towards the viewer
    EXPECT_EQ(draws[0].count, 24);
    EXPECT_EQ(draws[0].zpass, GL_INCR_WRAP);
    EXPECT_EQ(draws[0].cullFace, GL_FRONT);
    EXPECT_EQ(draws[1].zpass, GL_DECR_WRAP);
    EXPECT_EQ(draws[1].cullFace, GL_BACK);
    // the closed volume adds the depth-fail draws first
    EXPECT_EQ(draws[2].count, 36);
    EXPECT_EQ(draws[2].zfail, GL_DECR_WRAP);
    EXPECT_EQ(draws[2].cullFace, GL_FRONT);
    EXPECT_EQ(draws[3].zfail, GL_INCR_WRAP);
    EXPECT_EQ(draws[3].cullFace, GL_BACK);
    EXPECT_EQ(draws[4].zfail, GL_KEEP);
    EXPECT_EQ(draws[4].zpass, GL_INCR_WRAP);
    EXPECT_EQ(backEnd.pc.shadowDrawCalls, 6);

    // the light origin reaches the extrusion program once, in the entity's space
    const std::vector<koGLCall> parms = gl.Named("ProgramEnvParameter4fvARB");
    ASSERT_EQ(parms.size(), 1u);
    EXPECT_EQ(parms[0].args, (std::vector<double>{GL_VERTEX_PROGRAM_ARB, 4, 20, 0, 0, 0}));
    const std::vector<koGLCall> bounds = gl.Named("DepthBoundsEXT");
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(bounds[1].args, (std::vector<double>{0.25, 0.75}));
    // no colour, no depth writes, the default polygon offset
    EXPECT_EQ(gl.Named("ColorMask")[0].args, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(gl.Named("PolygonOffset")[0].args, (std::vector<double>{0, 1}));
    // afterwards interactions pass where the count stayed at the clear value
    EXPECT_EQ(gl.Named("StencilFunc").back().args, (std::vector<double>{GL_GEQUAL, 128, 255}));
    EXPECT_EQ(gl.Named("StencilOp").back().args, (std::vector<double>{GL_KEEP, GL_KEEP, GL_KEEP}));
    EXPECT_EQ(gl.Named("Disable").back().args[0], GL_DEPTH_BOUNDS_TEST_EXT);
    EXPECT_EQ(backEnd.glState.cull, CULL_FRONT_SIDED);

    // off or empty: nothing at all
    gl.Clear();
    RB_StencilShadowPass(nullptr);
    r_shadows.SetBool(false);
    RB_StencilShadowPass(&a);
    EXPECT_TRUE(gl.calls.empty()) << gl.Text();
}

TEST_F(LightPassesTest, ShowShadowsDrawsLinesAndLeavesTheStencilAlone) {
    srfTriangles_s tri = Volume(1);
    drawSurf_s surf = {};
    surf.geo = &tri;
    surf.space = &entity;
    r_showShadows.SetInteger(1);
    r_shadowPolygonOffset.SetFloat(0);
    RB_SetDefaultGLState();
    gl.Clear();
    RB_StencilShadowPass(&surf);

    const std::vector<ShadowDraw> draws = ShadowDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].cullFace, 0);  // both sides
    EXPECT_EQ(gl.Named("PolygonMode")[0].args, (std::vector<double>{GL_FRONT_AND_BACK, GL_LINE}));
    EXPECT_EQ(gl.Named("DepthFunc")[0].args[0], GL_ALWAYS);
    EXPECT_TRUE(gl.Named("PolygonOffset").empty());
    for (const koGLCall& op : gl.Named("StencilOp")) {
        EXPECT_EQ(op.args, (std::vector<double>{GL_KEEP, GL_KEEP, GL_KEEP}));
    }
    // the stencil test is off around the draw; an external finite volume without depth bounds is green
    std::vector<double> toggled;
    for (const koGLCall& call : gl.calls) {
        if ((!strcmp(call.name, "Disable") || !strcmp(call.name, "Enable") ||
             !strcmp(call.name, "DrawElements")) &&
            (call.args[0] == GL_STENCIL_TEST || call.args[0] == GL_TRIANGLES)) {
            toggled.push_back(call.name[0] == 'D' && call.name[1] == 'i' ? 0 : call.name[0] == 'E' ? 1 : 2);
        }
    }
    EXPECT_EQ(toggled, (std::vector<double>{0, 2, 1}));
    EXPECT_EQ(gl.Named("Color3f")[0].args, (std::vector<double>{0.1f, 1.0f, 0.1f}));
}

// ---------------------------------------------------------------------------
// Fog and blend lights

TEST_F(LightPassesTest, FogDensityFollowsTheLightAlpha) {
    const koMaterial* fog = Material("fogs/thick");
    ASSERT_NE(fog, nullptr);
    ASSERT_TRUE(fog->IsFogLight());
    srfTriangles_s frustumTris = {};
    static koDrawVert verts[3];
    vertexCache.Alloc(verts, sizeof(verts), &frustumTris.vertexBlock);
    blocks.push_back(frustumTris.vertexBlock);
    drawSurf_s lit = {};
    srfTriangles_s litTri = Volume(0);
    litTri.vertexBlock = frustumTris.vertexBlock;
    lit.geo = &litTri;
    lit.space = &view.worldSpace;
    light.lightMaterial = fog;
    light.frustumTris = &frustumTris;
    light.globalInteractions = &lit;
    // the eye looks down z: the view depth row is (0, 0, 1, 0)
    view.worldSpace.modelViewMatrix[10] = 1.0f;

    struct Case {
        float alpha;
        float s;
    };
    for (const Case& c : {Case{500, -0.001f}, Case{2000, -0.00025f}}) {
        const std::vector<float> regs = Registers(fog, c.alpha);
        light.shaderRegisters = regs.data();
        RB_SetDefaultGLState();
        gl.Clear();
        RB_STD_FogAllLights();
        // the first S plane on unit 0 is the scaled view depth, moved to the ramp's middle
        const std::vector<koGLCall> planes = gl.Named("TexGenfv");
        ASSERT_FALSE(planes.empty()) << gl.Text();
        EXPECT_EQ(planes[0].args[0], GL_S);
        EXPECT_FLOAT_EQ(static_cast<float>(planes[0].args[4]), c.s) << c.alpha;
        EXPECT_FLOAT_EQ(static_cast<float>(planes[0].args[5]), 0.5f);
        EXPECT_EQ(gl.Named("Color3f")[0].args, (std::vector<double>{0.5, 0.25, 1}));
        // the lit surface blends where depth is equal, the light volume from its back faces
        EXPECT_EQ(gl.Named("DrawElements").size(), 2u);
        EXPECT_EQ(gl.Named("BlendFunc")[0].args, (std::vector<double>{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}));
        const std::vector<koGLCall> depth = gl.Named("DepthFunc");
        EXPECT_EQ(depth.front().args[0], GL_EQUAL);
        EXPECT_EQ(depth.back().args[0], GL_LEQUAL);
        EXPECT_EQ(gl.Named("Enable").back().args[0], GL_STENCIL_TEST);
    }

    // an x-ray view gets no fog
    view.isXray = true;
    gl.Clear();
    RB_STD_FogAllLights();
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(LightPassesTest, BlendLightsProjectEachEnabledStage) {
    const koMaterial* blend = Material("lights/blended");
    ASSERT_NE(blend, nullptr);
    ASSERT_TRUE(blend->IsBlendLight());
    const std::vector<float> regs = Registers(blend);  // parm4 0: the second stage is off
    light.lightMaterial = blend;
    light.shaderRegisters = regs.data();
    for (int i = 0; i < 4; i++) {
        light.projectPlanes[i].Set(i == 0, i == 1, i == 2, static_cast<float>(i));
    }
    srfTriangles_s tri = Volume(0);  // shadow vertices only: drawn from them
    drawSurf_s local = {};
    local.geo = &tri;
    local.space = &entity;
    light.localInteractions = &local;

    // no global interaction: nothing, even with a local one
    RB_SetDefaultGLState();
    gl.Clear();
    RB_STD_FogAllLights();
    EXPECT_TRUE(gl.Named("DrawElements").empty());

    drawSurf_s global = local;
    light.globalInteractions = &global;
    light.localInteractions = nullptr;
    gl.Clear();
    RB_STD_FogAllLights();
    ASSERT_EQ(gl.Named("DrawElements").size(), 1u) << gl.Text();
    EXPECT_EQ(gl.Named("Color4f")[0].args, (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(gl.Named("BlendFunc")[0].args, (std::vector<double>{GL_DST_COLOR, GL_ZERO}));
    EXPECT_EQ(gl.Named("DepthFunc")[0].args[0], GL_EQUAL);
    EXPECT_EQ(gl.Named("VertexPointer")[0].args[2], sizeof(shadowCache_s));
    // S, T, Q on unit 0 and the falloff S on unit 1, in the entity's space (moved 10 along x)
    const std::vector<koGLCall> planes = gl.Named("TexGenfv");
    ASSERT_EQ(planes.size(), 4u);
    EXPECT_EQ(planes[0].args, (std::vector<double>{GL_S, GL_OBJECT_PLANE, 1, 0, 0, 10}));
    EXPECT_EQ(planes[2].args, (std::vector<double>{GL_Q, GL_OBJECT_PLANE, 0, 0, 1, 2}));
    EXPECT_EQ(planes[3].args, (std::vector<double>{GL_S, GL_OBJECT_PLANE, 0, 0, 0, 3}));

    r_skipBlendLights.SetBool(true);
    gl.Clear();
    RB_STD_FogAllLights();
    EXPECT_TRUE(gl.Named("DrawElements").empty());
}

// ---------------------------------------------------------------------------
// Interactions

std::vector<drawInteraction_t>& Drawn() {
    static std::vector<drawInteraction_t> drawn;
    return drawn;
}

void Keep(const drawInteraction_t* din) {
    Drawn().push_back(*din);
}

class InteractionDrawTest : public LightPassesTest {
protected:
    void SetUp() override {
        LightPassesTest::SetUp();
        Drawn().clear();
        backEnd.lightScale = 2.0f;
        backEnd.depthTestBits = STATE_DEPTH_EQUAL;
        view.renderView.viewOrigin.Set(5, 0, 0);
        static koDrawVert verts[4];
        vertexCache.Alloc(verts, sizeof(verts), &lit.vertexBlock);
        blocks.push_back(lit.vertexBlock);
        lit.numVerts = 4;
        lit.numIndexes = 6;
    }
    // A surface of `material` on the moved entity.
    drawSurf_s Surface(const char* material, std::vector<float>& regs) {
        const koMaterial* shader = Material(material);
        EXPECT_NE(shader, nullptr) << material;
        regs = Registers(shader);
        drawSurf_s surf = {};
        surf.geo = &lit;
        surf.space = &entity;
        surf.material = shader;
        surf.shaderRegisters = regs.data();
        return surf;
    }
    void Light(const char* material) {
        light.lightMaterial = Material(material);
        ASSERT_NE(light.lightMaterial, nullptr);
        lightRegs = Registers(light.lightMaterial);
        light.shaderRegisters = lightRegs.data();
    }
    srfTriangles_s lit = {};
    std::vector<float> lightRegs;
};

TEST_F(InteractionDrawTest, StagesCombineIntoDrawRecords) {
    Light("lights/lamp");
    std::vector<float> regs;
    const drawSurf_s surf = Surface("surfaces/layers", regs);
    RB_CreateSingleDrawInteractions(&surf, Keep);

    // the first diffuse stage goes alone when the second one comes; the
    // specular stage joins the second
    ASSERT_EQ(Drawn().size(), 2u);
    const drawInteraction_t& first = Drawn()[0];
    const drawInteraction_t& second = Drawn()[1];
    EXPECT_STREQ(first.bumpMapImage->GetName(), "_flat");
    EXPECT_EQ(second.bumpMapImage, first.bumpMapImage);
    EXPECT_EQ(first.specularMapImage, globalImages->blackImage);
    EXPECT_STREQ(second.specularMapImage->GetName(), "_white");
    EXPECT_NEAR(first.alphaTestThreshold, 0.25f + 1.0f / 255.0f, 1e-6);
    EXPECT_EQ(second.alphaTestThreshold, -1.0f);
    // stage colours clamped to 0-1, times the light colour (0.5 x light scale 2, alpha unscaled)
    EXPECT_EQ(first.diffuseTint, koVec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(second.diffuseTint, koVec4(1, 1, 1, 1));
    EXPECT_EQ(second.specularTint, koVec4(1, 1, 1, 1));
    EXPECT_EQ(first.vertexColorMode, SVC_IGNORE);
    EXPECT_EQ(second.vertexColorMode, SVC_MODULATE);
    // rows without a matrix; a translation beyond 40 keeps only its fraction
    EXPECT_EQ(first.diffuseTexRows[0], koVec4(1, 0, 0, 0));
    EXPECT_EQ(second.diffuseTexRows[0], koVec4(1, 0, 0, 0.25f));
    EXPECT_EQ(second.diffuseTexRows[1], koVec4(0, 1, 0, -0.25f));
    // the light and the view in the entity's space (moved 10 along x)
    EXPECT_EQ(first.lightOriginInModel, koVec4(20, 0, 0, 0));
    EXPECT_EQ(first.viewOriginInModel, koVec4(-5, 0, 0, 1));
    EXPECT_EQ(first.isAmbient, 0);
    EXPECT_EQ(first.drawSurface, &surf);

    // without diffuse only the specular term is left to draw
    r_skipDiffuse.SetBool(true);
    Drawn().clear();
    RB_CreateSingleDrawInteractions(&surf, Keep);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].diffuseMapImage, globalImages->blackImage);
    r_skipDiffuse.SetBool(false);

    // an ambient light never gets a specular term
    Light("lights/ambient");
    Drawn().clear();
    RB_CreateSingleDrawInteractions(&surf, Keep);
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[1].specularMapImage, globalImages->blackImage);
    EXPECT_EQ(Drawn()[1].isAmbient, 1);

    // a black diffuse stage with no specular adds nothing
    Light("lights/lamp");
    const drawSurf_s dark = Surface("surfaces/dark", regs);
    Drawn().clear();
    RB_CreateSingleDrawInteractions(&dark, Keep);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(InteractionDrawTest, ALightStageTranslationMovesTheProjectedLight) {
    // a projective light: S and T divided by Q, the falloff plane apart
    light.projectPlanes[0] = koPlane(0.5f, 0, 0, 1);
    light.projectPlanes[1] = koPlane(0, 0.5f, 0, 2);
    light.projectPlanes[2] = koPlane(0, 0, 1, 4);
    light.projectPlanes[3] = koPlane(0.25f, 0, 0, 0);
    std::vector<float> regs;
    const drawSurf_s surf = Surface("surfaces/layers", regs);
    Light("lights/lamp");
    RB_CreateSingleDrawInteractions(&surf, Keep);
    ASSERT_FALSE(Drawn().empty());
    const drawInteraction_t plain = Drawn()[0];

    Light("lights/shifted");
    Drawn().clear();
    RB_CreateSingleDrawInteractions(&surf, Keep);
    ASSERT_FALSE(Drawn().empty());
    const koVec4* planes = Drawn()[0].projectionPlanes;
    const koVec4* q = &plain.projectionPlanes[2];
    // the translation is added in proportion to Q, so s/q and t/q move by it
    EXPECT_EQ(planes[0], plain.projectionPlanes[0] + *q * 0.5f);
    EXPECT_EQ(planes[1], plain.projectionPlanes[1] + *q * 0.25f);
    EXPECT_EQ(planes[2], *q);
    EXPECT_EQ(planes[3], plain.projectionPlanes[3]);
}

TEST_F(InteractionDrawTest, TheLightOrderAroundShadowsAndTranslucentSurfaces) {
    Light("lights/lamp");
    std::vector<float> regs;
    drawSurf_s local = Surface("surfaces/dark", regs);  // drawn only for its calls
    const drawSurf_s layers = Surface("surfaces/layers", regs);
    drawSurf_s global = layers, translucent = layers;
    srfTriangles_s globalTri = lit, translucentTri = lit;
    local = layers;
    globalTri.numIndexes = 9;
    translucentTri.numIndexes = 12;
    global.geo = &globalTri;
    translucent.geo = &translucentTri;
    srfTriangles_s globalVolume = Volume(1), localVolume = Volume(1);
    localVolume.numIndexes = localVolume.indexCountNoCaps = localVolume.indexCountNoFrontCaps = 30;
    drawSurf_s globalShadow = {}, localShadow = {};
    globalShadow.geo = &globalVolume;
    globalShadow.space = &entity;
    localShadow.geo = &localVolume;
    localShadow.space = &entity;
    light.globalShadows = &globalShadow;
    light.localInteractions = &local;
    light.localShadows = &localShadow;
    light.globalInteractions = &global;
    light.translucentInteractions = &translucent;
    light.scissorRect = {2, 3, 11, 13, 0, 1};
    r_useExternalShadows.SetInteger(0);
    RB_SetDefaultGLState();
    gl.Clear();

    RB_ARB2_DrawInteractions();
    std::vector<std::string> order;
    for (const koGLCall& call : gl.calls) {
        const std::string name = call.name;
        if (name == "DrawElements") {
            order.push_back(std::to_string(static_cast<int>(call.args[1])));
        } else if (name == "Clear") {
            order.push_back("clear");
        } else if (name == "BindProgramARB" && call.args[1] == ARBP_STENCIL_SHADOW_VP) {
            order.push_back("shadow.vp");
        } else if (name == "DepthFunc") {
            order.push_back(call.args[0] == GL_EQUAL ? "equal" : "lequal");
        }
    }
    // each lit surface draws its two records
    EXPECT_EQ(order,
              (std::vector<std::string>{"clear", "shadow.vp", "lequal", "36", "36", "36", "36", "equal", "6",
                                        "6",     "shadow.vp", "lequal", "30", "30", "30", "30", "equal", "9",
                                        "9",     "lequal",    "12",     "12"}))
        << gl.Text();
    EXPECT_EQ(gl.Named("Scissor")[0].args, (std::vector<double>{2, 3, 10, 11}));
    EXPECT_EQ(gl.Named("ClearStencil")[0].args[0], 128);
    EXPECT_EQ(backEnd.depthTestBits, STATE_DEPTH_EQUAL);
    EXPECT_EQ(gl.Named("StencilFunc").back().args, (std::vector<double>{GL_ALWAYS, 128, 255}));

    // only translucent surfaces: no stencil clear, the test passes everywhere
    light.globalShadows = light.localShadows = nullptr;
    light.localInteractions = light.globalInteractions = nullptr;
    gl.Clear();
    RB_ARB2_DrawInteractions();
    EXPECT_TRUE(gl.Named("Clear").empty());
    EXPECT_EQ(gl.Named("StencilFunc")[0].args, (std::vector<double>{GL_ALWAYS, 128, 255}));
    EXPECT_EQ(gl.Named("DrawElements").size(), 2u);

    // fog and blend lights are not lit here
    Light("fogs/thick");
    gl.Clear();
    RB_ARB2_DrawInteractions();
    EXPECT_TRUE(gl.Named("DrawElements").empty());
}

TEST_F(InteractionDrawTest, AProgramInteractionLeavesTheAdditiveStateBehind) {
    // the program loads (as far as a recording table goes) while the material parses
    glConfig.isInitialized = true;
    glConfig.vertexProgramAvailable = glConfig.fragmentProgramAvailable = true;
    std::vector<float> regs;
    const drawSurf_s program = Surface("surfaces/program", regs);
    glConfig.isInitialized = false;
    const shaderStage_t* stage = program.material->GetStage(0);
    ASSERT_EQ(stage->lighting, SL_PROGRAM_INTERACTION);
    ASSERT_NE(stage->programStage->fragmentProgram, 0);

    Light("lights/lamp");
    std::vector<float> layerRegs;
    drawSurf_s plain = Surface("surfaces/layers", layerRegs);
    drawSurf_s first = program;
    first.nextOnLight = &plain;
    RB_SetDefaultGLState();
    gl.Clear();
    RB_ARB2_CreateDrawInteractions(&first);

    // the program's own draw blends; the plain ones after it add again
    std::vector<std::vector<double>> blendAtDraw;
    std::vector<double> blend;
    for (const koGLCall& call : gl.calls) {
        if (!strcmp(call.name, "BlendFunc")) {
            blend = call.args;
        } else if (!strcmp(call.name, "DrawElements")) {
            blendAtDraw.push_back(blend);
        }
    }
    const std::vector<double> additive = {GL_ONE, GL_ONE};
    const std::vector<double> blended = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    EXPECT_EQ(blendAtDraw, (std::vector<std::vector<double>>{blended, additive, additive})) << gl.Text();
    EXPECT_EQ(backEnd.glState.stateBits,
              STATE_DEPTH_EQUAL | STATE_SRC_ONE | STATE_DST_ONE | STATE_NO_DEPTH_WRITE);
    // the interaction programs are bound again for the plain surfaces
    const std::vector<koGLCall> binds = gl.Named("BindProgramARB");
    ASSERT_GE(binds.size(), 4u);
    EXPECT_EQ(binds[binds.size() - 2].args[1], ARBP_INTERACTION_VP);
    EXPECT_EQ(binds.back().args[1], ARBP_INTERACTION_FP);
    // the stage colour reaches both colour parameters
    bool colour = false;
    for (const koGLCall& call : gl.Named("ProgramEnvParameter4fvARB")) {
        colour |= call.args[0] == GL_FRAGMENT_PROGRAM_ARB && call.args[1] == 1 && call.args[2] == 1.0;
    }
    EXPECT_TRUE(colour);
    EXPECT_EQ(gl.Named("Disable").back().args[0], GL_FRAGMENT_PROGRAM_ARB);
}

}  // namespace
