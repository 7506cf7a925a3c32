/*
 * Parses material texts through the declaration manager and checks what each koMaterial then
 * holds: flags, stages, blend bits, deforms, decal values, expressions, limits and fallbacks. The
 * fixture puts the shared test materials into the test file system but leaves the manager stopped,
 * so a test can add or remove files until its first Find(). Colours, texture matrices and deforms
 * hold register indexes, not values, so a test calls Evaluate() and looks the index up in the
 * array it returns. The last tests pin the virtual function slots and how skins treat materials
 * that draw nothing.
 */
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/AssetMemory.h"
#include "framework/DeclFixture.h"
#include "framework/DeclSkin.h"
#include "framework/DeclTable.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"

namespace {

class MaterialTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        // Binary mode keeps the line ends as they are on disk. A missing data file would only give
        // an empty text here, and show up later as materials that Find() can't find.
        std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/renderer/materials.mtr", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        fs.Put("materials/test.mtr", text.str());
    }

    void TearDown() override {
        // The declarations go first, because their stages point at images that Shutdown takes
        // down.
        koDeclTest::TearDown();
        globalImages->Shutdown();
    }

    // The manager starts at the first lookup, so a test can add files first.
    void EnsureStarted() {
        if (!started) {
            // Has to be set before Start(), so that materials are parsed at this level whatever
            // value the cvar held before.
            cvarSystem->SetCVarInteger("r_shaderLevel", 1);
            globalImages->Init();
            Start();
            started = true;
        }
    }

    const koMaterial* Find(const char* name) {
        EnsureStarted();
        // Passing false stops the manager from making up an undeclared material, so a misspelt
        // name fails here. The failure doesn't end the test and null is returned, so a caller that
        // might go on has to check for it.
        const koMaterial* material = decls.FindMaterial(name, false);
        EXPECT_NE(material, nullptr) << name;
        return material;
    }

    // Evaluates the material with zero entity parameters except parm0.
    std::vector<float> Evaluate(const koMaterial* material, float parm0 = 0.0f, int timeMsec = 0) {
        // Sized by this material's own register count, so its indexes belong only with an array
        // evaluated from the same material.
        std::vector<float> registers(material->GetNumRegisters());
        float parms[13] = {parm0};
        materialViewParms_t view = {};
        // In milliseconds; the rotate test passes 250 to get its quarter turn.
        view.time = timeMsec;
        material->EvaluateRegisters(registers.data(), parms, &view, nullptr);
        return registers;
    }

    bool Warned(const std::string& text) {
        for (const std::string& w : services.common.warnings) {
            if (w.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool started = false;
};

TEST_F(MaterialTest, RegisteredAsTheMaterialDeclarationType) {
    EnsureStarted();
    const koDecl* decl = decls.FindType(DECL_MATERIAL, "textures/test/plain", false);
    ASSERT_NE(decl, nullptr);
    // FindType hands back the base type, so the cast proves that koMaterial is the class made for
    // DECL_MATERIAL. The check after it shows that the typed lookup returns the same object and
    // not a second one.
    EXPECT_NE(dynamic_cast<const koMaterial*>(decl), nullptr);
    EXPECT_EQ(decls.FindMaterial("textures/test/plain"), decl);
}

TEST_F(MaterialTest, SurfaceParametersAndGlobalKeywords) {
    const koMaterial* plain = Find("textures/test/plain");
    EXPECT_EQ(plain->GetSurfaceType(), SURFTYPE_STONE);
    // The surface type shares the flags word, so GetSurfaceFlags returns it together with the
    // other bits while GetSurfaceType returns it alone.
    EXPECT_EQ(plain->GetSurfaceFlags(), SURFTYPE_STONE | SURF_NODAMAGE);
    EXPECT_STREQ(plain->GetDescription(), "a plain wall");
    EXPECT_STREQ(plain->GetEditorImageName(), "textures/test/plain_ed");
    EXPECT_STREQ(plain->ImageName(), "textures/test/plain");

    EXPECT_EQ(Find("textures/test/water")->GetContentFlags(), CONTENTS_WATER);
    // surfaces start solid; "forcefield" adds its bit, "forcefield_nobullets" also clears solid
    EXPECT_EQ(Find("textures/test/forcefield")->GetContentFlags(), CONTENTS_SOLID | CONTENTS_FORCEFIELD);
    EXPECT_EQ(Find("textures/test/forcefield")->GetSurfaceType(), SURFTYPE_NONE);
    const koMaterial* nobullets = Find("textures/test/forcefieldNB");
    EXPECT_EQ(nobullets->GetContentFlags(), CONTENTS_FORCEFIELD);
    EXPECT_EQ(nobullets->GetSurfaceType(), SURFTYPE_WOOD);  // "matter_wood" came later; "matter_" is ignored

    const koMaterial* gui = Find("textures/test/gui");
    EXPECT_EQ(gui->GetEntityGui(), 2);
    EXPECT_FALSE(gui->AllowOverlays());  // translucent
    EXPECT_STREQ(gui->ImageName(), "_scratch");
    // no stages: no size, and the first stage is never read
    EXPECT_EQ(gui->GetImageWidth(), 0);
    EXPECT_EQ(gui->GetImageHeight(), 0);
    // the size is the first stage image's upload size
    koImage* first = plain->GetStage(0)->texture.image;
    // Set by hand to two different sizes, so that a mix-up of width and height would show.
    first->opts.width = 64;
    first->opts.height = 32;
    EXPECT_EQ(plain->GetImageWidth(), 64);
    EXPECT_EQ(plain->GetImageHeight(), 32);
}

// Coverage, sort, stage count and lighting of the first stage, per material.
TEST_F(MaterialTest, CoverageSortAndStages) {
    // A null firstImage means that stage 0 must have no image, as for the video. For a material
    // without stages it isn't looked at.
    const struct {
        const char* name;
        materialCoverage_t coverage;
        float sort;
        int numStages;
        stageLightingKind_t firstLighting;
        const char* firstImage;
    } cases[] = {
        {"textures/test/plain", MC_TRANSLUCENT, SS_MEDIUM, 1, SL_AMBIENT, "textures/test/plain"},
        {"textures/test/opaque", MC_OPAQUE, SS_OPAQUE, 2, SL_BUMP, "_flat"},
        {"textures/test/bumpOnly", MC_OPAQUE, SS_OPAQUE, 2, SL_BUMP,
         "addnormals( textures/test/b_local, heightmap( textures/test/b_h, 4))"},
        {"textures/test/specOnly", MC_OPAQUE, SS_OPAQUE, 2, SL_BUMP, "_flat"},
        {"textures/test/add", MC_TRANSLUCENT, SS_MEDIUM, 1, SL_AMBIENT, "textures/test/glow"},
        {"textures/test/addPlusDiffuse", MC_OPAQUE, SS_OPAQUE, 3, SL_AMBIENT, "textures/test/glow"},
        {"textures/test/noStages", MC_TRANSLUCENT, SS_MEDIUM, 0, SL_AMBIENT, nullptr},
        {"textures/test/noStagesOffset", MC_TRANSLUCENT, SS_DECAL, 0, SL_AMBIENT, nullptr},
        {"textures/test/postprocess", MC_TRANSLUCENT, SS_POST_PROCESS, 1, SL_AMBIENT, "_currentRender"},
        {"textures/test/portalSkyCurrent", MC_OPAQUE, SS_PORTAL_SKY, 1, SL_AMBIENT, "_currentRender"},
        {"textures/test/sort125", MC_TRANSLUCENT, 12.5f, 1, SL_AMBIENT, "textures/test/x"},
        {"textures/test/decal", MC_TRANSLUCENT, SS_DECAL, 1, SL_AMBIENT, "textures/test/scorch"},
        {"textures/test/shaderLevels", MC_OPAQUE, SS_OPAQUE, 1, SL_AMBIENT, "textures/test/plainer"},
        {"textures/test/video", MC_OPAQUE, SS_OPAQUE, 1, SL_AMBIENT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const koMaterial* m = Find(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(m->IsDefaulted());
        EXPECT_EQ(m->Coverage(), c.coverage);
        EXPECT_EQ(m->GetSort(), c.sort);
        ASSERT_EQ(m->GetNumStages(), c.numStages);
        if (c.numStages) {
            EXPECT_EQ(m->GetStage(0)->lighting, c.firstLighting);
            if (c.firstImage) {
                ASSERT_NE(m->GetStage(0)->texture.image, nullptr);
                EXPECT_STREQ(m->GetStage(0)->texture.image->GetName(), c.firstImage);
            } else {
                EXPECT_EQ(m->GetStage(0)->texture.image, nullptr);
            }
        }
        // the post-process decision comes after the opaque content bit
        const bool opaque = c.coverage != MC_TRANSLUCENT || !strcmp(c.name, "textures/test/postprocess");
        EXPECT_EQ((m->GetContentFlags() & CONTENTS_OPAQUE) != 0, opaque);
        // Shadows go off with translucent coverage, except for postprocess, which the line above
        // counts as opaque.
        EXPECT_EQ(m->TestMaterialFlag(MF_NOSHADOWS), !opaque || !strcmp(c.name, "textures/test/decal"));
    }

    // the shorthand specular map gains only the flat bump stage
    const koMaterial* spec = Find("textures/test/specOnly");
    EXPECT_EQ(spec->GetStage(1)->lighting, SL_SPECULAR);
    const koMaterial* bump = Find("textures/test/bumpOnly");
    // A material that gives only a bump map is completed by a white diffuse stage.
    EXPECT_STREQ(bump->GetStage(1)->texture.image->GetName(), "_white");
    EXPECT_EQ(bump->GetStage(1)->lighting, SL_DIFFUSE);
    EXPECT_EQ(bump->GetStage(0)->texture.image->usage, USAGE_BUMP);

    // interaction stages sort by lighting kind after the ambient stage
    const koMaterial* mixed = Find("textures/test/addPlusDiffuse");
    EXPECT_EQ(mixed->GetStage(1)->lighting, SL_BUMP);
    EXPECT_EQ(mixed->GetStage(2)->lighting, SL_DIFFUSE);
    // Ambient stages stand ahead of the lit ones, so this count is also the index of the first lit
    // stage, here the bump stage at 1.
    EXPECT_EQ(mixed->GetNumAmbientStages(), 1);

    EXPECT_FALSE(Find("textures/test/noStages")->AllowOverlays());
    EXPECT_TRUE(Find("textures/test/opaque")->AllowOverlays());
    // The video stage has a null image but plays a cinematic, so it must not raise this warning.
    EXPECT_FALSE(Warned("had stage with no image"));
}

TEST_F(MaterialTest, DepthAndBlendBits) {
    const koMaterial* blends = Find("textures/test/blends");
    ASSERT_EQ(blends->GetNumStages(), 3);
    // Compares the whole state word, so an extra bit fails as well as a missing one.
    EXPECT_EQ(blends->GetStage(0)->glStateBits,
              GLS_SRCBLEND_ONE_MINUS_DST_COLOR | GLS_DSTBLEND_SRC_ALPHA | 0x100);
    EXPECT_EQ(blends->GetStage(1)->glStateBits, 0x1020 | 0x100);
    EXPECT_EQ(blends->GetStage(2)->glStateBits, 0x20 | 0x100);

    EXPECT_EQ(Find("textures/test/opaque")->GetStage(1)->glStateBits, 0x20100);
    EXPECT_EQ(Find("textures/test/postprocess")->GetStage(0)->glStateBits, 0);

    const koMaterial* clamps = Find("textures/test/clamps");
    EXPECT_EQ(clamps->GetStage(0)->texture.image->repeat, REPEAT_CLAMP_TO_ZERO);
    EXPECT_EQ(clamps->GetStage(1)->texture.image->repeat, REPEAT_CLAMP_TO_ZERO_ALPHA);
}

TEST_F(MaterialTest, CullingDecalsAndDeforms) {
    const koMaterial* twoSided = Find("textures/test/twoSided");
    // twoSided keeps its culling and asks for separate back sides, whereas the sprite below is
    // drawn without culling and needs none.
    EXPECT_EQ(twoSided->GetCullType(), CT_FRONT_SIDED);
    EXPECT_TRUE(twoSided->ShouldCreateBackSides());

    const koMaterial* sprite = Find("textures/test/sprite");
    EXPECT_EQ(sprite->Deform(), DFRM_SPRITE);
    EXPECT_EQ(sprite->GetCullType(), CT_TWO_SIDED);
    EXPECT_FALSE(sprite->ShouldCreateBackSides());

    const koMaterial* decal = Find("textures/test/decal");
    EXPECT_EQ(decal->GetDecalStayTime(), 10000);
    EXPECT_EQ(decal->GetDecalFadeTime(), 0);
    EXPECT_FLOAT_EQ(decal->GetDecalMinFacing(), 0.5f);
    EXPECT_EQ(decal->GetPolygonOffset(), 1.0f);
    EXPECT_TRUE(decal->GetSurfaceFlags() & SURF_DISCRETE);

    const koMaterial* decal2 = Find("textures/test/decal2");
    // Times are held in milliseconds while decalInfo takes seconds, so a stay of 2.5 seconds is
    // 2500.
    EXPECT_EQ(decal2->GetDecalStayTime(), 2500);
    EXPECT_EQ(decal2->GetDecalFadeTime(), 1500);
    EXPECT_FLOAT_EQ(decal2->GetDecalStartColor()[2], 0.25f);
    EXPECT_FLOAT_EQ(decal2->GetDecalMinFacing(), 0.1f);

    // The offset has to hold without any stage too; the coverage table expects this same material
    // to sort as SS_DECAL.
    EXPECT_EQ(Find("textures/test/noStagesOffset")->GetPolygonOffset(), 1.0f);
    EXPECT_EQ(Find("textures/test/offset2")->GetPolygonOffset(), 2.0f);

    const koMaterial* turbulent = Find("textures/test/deforms");
    EXPECT_EQ(turbulent->Deform(), DFRM_TURB);
    ASSERT_NE(turbulent->GetDeformDecl(), nullptr);
    EXPECT_STREQ(turbulent->GetDeformDecl()->GetName(), "flicker");
    const std::vector<float> regs = Evaluate(turbulent, 0, 3000);
    // GetDeformRegister returns an index, so a constant is read through the evaluated array.
    EXPECT_FLOAT_EQ(regs[turbulent->GetDeformRegister(0)], 0.1f);
    // A bare time needs no operation and no new register: the index is the predefined time
    // register itself.
    EXPECT_EQ(turbulent->GetDeformRegister(1), EXP_REG_TIME);
    EXPECT_FLOAT_EQ(regs[turbulent->GetDeformRegister(2)], 0.0f);
}

TEST_F(MaterialTest, TextureMatrixAppliesTheLastOperationFirst) {
    const koMaterial* m = Find("textures/test/matrix");
    const textureStage_t& ts = m->GetStage(0)->texture;
    ASSERT_TRUE(ts.hasTextureMatrix);
    const std::vector<float> regs = Evaluate(m);
    // Row 0 reads 2, 0, 1, so s becomes 2s + 1 and s = 0.5 gives 2. The shift is added after the
    // scaling and isn't doubled by it.
    EXPECT_FLOAT_EQ(regs[ts.matrix[0][0]], 2.0f);
    EXPECT_FLOAT_EQ(regs[ts.matrix[0][1]], 0.0f);
    EXPECT_FLOAT_EQ(regs[ts.matrix[0][2]], 1.0f);
    EXPECT_FLOAT_EQ(regs[ts.matrix[1][1]], 2.0f);
    EXPECT_FLOAT_EQ(regs[ts.matrix[1][2]], 0.0f);

    // a quarter turn through the tables
    const koMaterial* r = Find("textures/test/rotate");
    const textureStage_t& rt = r->GetStage(0)->texture;
    ASSERT_TRUE(rt.hasTextureMatrix);
    const std::vector<float> rot = Evaluate(r, 0, 250);
    // Row 0 is 0, -1, 1, so s becomes 1 - t. That turns about the middle of the texture: t = 0.5
    // still gives s = 0.5, where a turn about the corner would have 0 in the third place.
    EXPECT_NEAR(rot[rt.matrix[0][0]], 0.0f, 1e-5f);
    EXPECT_NEAR(rot[rt.matrix[0][1]], -1.0f, 1e-5f);
    EXPECT_NEAR(rot[rt.matrix[1][0]], 1.0f, 1e-5f);
    EXPECT_NEAR(rot[rt.matrix[0][2]], 1.0f, 1e-5f);
}

TEST_F(MaterialTest, ProgramStages) {
    const koMaterial* m = Find("textures/test/glsl");
    ASSERT_EQ(m->GetNumStages(), 1);
    const newShaderStage_t* p = m->GetStage(0)->programStage;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hasGlslProgram);
    EXPECT_STREQ(p->glslProgramName, "heat");
    EXPECT_EQ(p->numVertexParms, 4);
    for (int i = 0; i < 4; i++) {
        // All four components name the predefined time register directly, so they are compared as
        // indexes and not as evaluated values.
        EXPECT_EQ(p->vertexParms[3][i], EXP_REG_TIME);
    }
    const std::vector<float> regs = Evaluate(m);
    EXPECT_EQ(p->numFragmentParms, 2);
    EXPECT_FLOAT_EQ(regs[p->fragmentParms[1][0]], 0.5f);
    EXPECT_FLOAT_EQ(regs[p->fragmentParms[1][1]], 2.0f);
    EXPECT_FLOAT_EQ(regs[p->fragmentParms[1][2]], 0.0f);
    EXPECT_FLOAT_EQ(regs[p->fragmentParms[1][3]], 1.0f);
    ASSERT_EQ(p->numShaderParms, 1);
    EXPECT_STREQ(p->shaderParmNames[0], "uColor");
    EXPECT_EQ(p->shaderParmComponents[0], 3);
    EXPECT_FLOAT_EQ(regs[p->shaderParmRegisters[0][2]], 0.25f);
    ASSERT_EQ(p->numShaderTextures, 1);
    EXPECT_EQ(p->shaderTextureImages[0]->repeat, REPEAT_CLAMP);
    EXPECT_EQ(p->shaderTextureImages[0]->filter, FILTER_NEAREST);
    EXPECT_EQ(p->numFragmentProgramImages, 2);
    EXPECT_EQ(p->fragmentProgramImages[1]->cubeFiles, CUBE_NATIVE);
    EXPECT_EQ(p->fragmentProgramImages[1]->usage, USAGE_BUMP);
    EXPECT_EQ(m->GetStage(0)->texture.image, nullptr);  // a program stage needs no image

    const koMaterial* video = Find("textures/test/video");
    // The cinematic takes the place of the image. Closing it has to clear the pointer in the stage
    // as well, and does so even through a const material.
    EXPECT_NE(video->GetStage(0)->texture.cinematic, nullptr);
    video->CloseCinematic();
    EXPECT_EQ(video->GetStage(0)->texture.cinematic, nullptr);
}

TEST_F(MaterialTest, DefaultedMaterialsGetTheDefaultText) {
    // The exact text matters because a defaulted material is built from it: one blended stage
    // showing _default, which is what the loop below looks for.
    EXPECT_STREQ(koMaterial().DefaultDefinition(), "{\n\t{\n\t\tblend\tblend\n\t\tmap\t\t_default\n\t}\n}");
    const struct {
        const char* name;
        const char* warning;
    } cases[] = {
        {"textures/test/negTime", "Bad negative number 'time'"},
        {"textures/test/unknown",
         "unknown general material parameter 'frobnicate' in 'textures/test/unknown'"},
        {"textures/test/sortMissing", "missing sort parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const koMaterial* m = Find(c.name);
        ASSERT_NE(m, nullptr);
        // One bad parameter defaults the whole material instead of being skipped, so the single
        // stage of the default text is all that is left.
        EXPECT_EQ(m->GetState(), PARSE_DEFAULTED);
        EXPECT_TRUE(Warned(c.warning));
        ASSERT_EQ(m->GetNumStages(), 1);
        EXPECT_EQ(m->GetStage(0)->texture.image, globalImages->defaultImage);
        EXPECT_EQ(m->GetStage(0)->glStateBits,
                  GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | 0x100);
    }

    // a material no file declares shows the image of its name
    const koMaterial* implicit = decls.FindMaterial("textures/test/implicit", true);
    ASSERT_NE(implicit, nullptr);
    // The cast is needed because lookups return const materials. The text made here uses the
    // material's own name as its map, which is why ImageName returns that name below.
    EXPECT_TRUE(const_cast<koMaterial*>(implicit)->SetDefaultText());
    EXPECT_EQ(Text(implicit),
              "material textures/test/implicit // IMPLICITLY GENERATED\n{\n{\nblend blend\ncolored\n"
              "map \"textures/test/implicit\"\nclamp\n}\n}\n");
    ASSERT_EQ(implicit->GetNumStages(), 1);
    EXPECT_STREQ(implicit->ImageName(), "textures/test/implicit");
    EXPECT_EQ(implicit->GetStage(0)->texture.image->repeat, REPEAT_CLAMP);
    EXPECT_EQ(implicit->ConstantRegisters(), nullptr);  // "colored" reads the entity
}

// Each expression goes into a colour register of its own material.
TEST_F(MaterialTest, ExpressionTable) {
    const struct {
        // Operators group from the right, so parm0 - 2 - 3 with parm0 at 10 is 10 - (2 - 3) = 11.
        // The remainder works on whole numbers, 7.9 % 3 being 7 % 3 = 1, and a zero divisor gives
        // 0.
        const char* expression;
        float parm0;
        float expected;
        // Counts what is left after constant folding. In these cases sums and products of
        // constants fold, as do + 0 and * 1, so 2 * 3 takes none and ( 1 + 2 ) * parm0 takes one.
        // Subtraction and remainder stay as operations even between constants: 1 - 2 - 3 takes two
        // and 5 % 0 takes one.
        int numOps;
    } cases[] = {
        {"1 - 2 - 3", 0, 2, 2},  // right grouping: 1 - (2 - 3)
        {"parm0 - 2 - 3", 10, 11, 2},
        {"5 % 0", 0, 0, 1},
        {"7.9 % 3", 0, 1, 1},
        {"parm0 * 1", 4, 4, 0},
        {"2 * 3", 0, 6, 0},
        {"parm0 + 0", 3, 3, 0},
        {"parm0 > 0.5 && parm0 < 2", 1, 1, 3},
        {"parm0 == 1 || 0", 2, 0, 2},
        {"( 1 + 2 ) * parm0", 2, 6, 1},
        {"-2 * parm0", 3, -6, 1},
        {"flicker[ parm0 ]", 0.6f, 0.75f, 1},
        {"notScopeView", 0, 1, 1},
        {"sound", 0, 0, 1},
        {"6 / parm0", 4, 1.5f, 1},
    };
    std::string file;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        // The expression sets red alone, so the other channels keep the stage defaults that are
        // checked after the loop.
        file += "expr/" + std::to_string(i) + " { { map x red " + cases[i].expression + " } }\n";
    }
    // Has to come before the first Find(), which starts the manager; the names are looked up only
    // after that.
    fs.Put("materials/expressions.mtr", file);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        SCOPED_TRACE(cases[i].expression);
        const koMaterial* m = Find(("expr/" + std::to_string(i)).c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(m->IsDefaulted());
        EXPECT_EQ(m->GetNumOps(), cases[i].numOps);
        const std::vector<float> regs = Evaluate(m, cases[i].parm0);
        EXPECT_FLOAT_EQ(regs[m->GetStage(0)->color[0]], cases[i].expected);
    }

    // the constant 1 of the stage defaults is one register
    const koMaterial* first = Find("expr/0");
    EXPECT_EQ(first->GetStage(0)->color[1], first->GetStage(0)->color[3]);
    EXPECT_EQ(first->GetStage(0)->enableRegister, first->GetStage(0)->color[1]);
    // Registers that depend on no outside value are worked out in advance. expr/0 qualifies in
    // spite of its two operations, since they read constants alone, while expr/1 reads parm0 and
    // gets null.
    ASSERT_NE(first->ConstantRegisters(), nullptr);
    EXPECT_FLOAT_EQ(first->ConstantRegisters()[first->GetStage(0)->color[0]], 2.0f);
    EXPECT_EQ(Find("expr/1")->ConstantRegisters(), nullptr);
}

TEST_F(MaterialTest, PrintListsRegistersAndOperations) {
    fs.Put("materials/print.mtr", "print/me { { map x red parm0 + 2 green flicker[ time ] } }\n");
    const koMaterial* m = Find("print/me");
    services.common.printed.clear();
    m->Print();
    const std::string& out = services.common.printed;
    EXPECT_NE(out.find("register 28: 1.000000\n"), std::string::npos) << out;
    // Operands print as register indexes: parm0 is 1 and time is 0, so parm0 + 2 shows as 1 + and
    // flicker[ time ] as flicker[ 0 ].
    EXPECT_NE(out.find(" = 1 + "), std::string::npos) << out;
    EXPECT_NE(out.find(" = flicker[ 0 ]\n"), std::string::npos) << out;
}

// Materials are game state: what each holds counts in the assets' shared
// bound, and a bound already full never refuses one.
TEST_F(MaterialTest, MaterialsCountInTheSharedBoundAndAreNeverRefused) {
    constexpr int COUNT = 200;
    std::string text;
    // Writes one more than COUNT; the last is kept back for the full bound further down.
    for (int i = 0; i <= COUNT; i++) {
        const std::string name = "textures/count/m" + std::to_string(i);
        text +=
            name + "\n{\n\t{\n\t\tblend add\n\t\tmap " + name + "\n\t\trgb 0.5 * sinTable[time]\n\t}\n}\n";
    }
    fs.Put("materials/count.mtr", text);
    // Starting the manager before the first reading keeps what start-up itself takes out of the
    // measured difference.
    EnsureStarted();

    const int64_t before = koAssetMemory::Held();
    int64_t least = 0;
    for (int i = 0; i < COUNT; i++) {
        const koMaterial* m = Find(("textures/count/m" + std::to_string(i)).c_str());
        ASSERT_EQ(m->GetNumStages(), 1);
        least +=
            static_cast<int64_t>(sizeof(shaderStage_t)) + m->GetNumRegisters() * 2 * int64_t(sizeof(float));
    }
    const int64_t counted = koAssetMemory::Held() - before;
    EXPECT_GE(counted, least);
    EXPECT_LT(counted, least + COUNT * 1024) << "beyond the stages, only their few operations";

    // One more than what is left, so the bound is already exceeded when the last material is
    // looked up.
    const int64_t filler = koAssetMemory::Left() + 1;
    koAssetMemory::Count(filler);
    const koMaterial* last = Find(("textures/count/m" + std::to_string(COUNT)).c_str());
    const int64_t lastCounted = koAssetMemory::Held() - before - counted - filler;
    // Given back before the checks, since the count is shared beyond this test and would otherwise
    // stay full for later ones.
    koAssetMemory::Count(-filler);
    EXPECT_FALSE(last->IsDefaulted());
    EXPECT_EQ(last->GetNumStages(), 1);
    EXPECT_GE(lastCounted, static_cast<int64_t>(sizeof(shaderStage_t)));
    EXPECT_FALSE(Warned(koAssetMemory::FullReason()));
}

TEST_F(MaterialTest, StageLimitsAndMissingTables) {
    std::string many = "many/stages {\n";
    // One stage above the limit of 256. The material isn't cut down to 256 stages but defaulted as
    // a whole.
    for (int i = 0; i < 257; i++) {
        many += "{ blend add map x }\n";
    }
    many += "}\n";
    fs.Put("materials/many.mtr",
           many + "norotate { { map x rotate time } }\n" + "noglsl { { shaderParm u 1 map x } }\n");
    // sinTable comes with this file, so rotate finds none once it is gone. The removal also has to
    // precede the first Find().
    fs.Remove("materials/test.mtr");
    const koMaterial* m = Find("many/stages");
    EXPECT_EQ(m->GetState(), PARSE_DEFAULTED);
    EXPECT_TRUE(Warned("material 'many/stages' exceeded 256 stages"));

    const koMaterial* rotate = Find("norotate");
    EXPECT_EQ(rotate->GetState(), PARSE_DEFAULTED);
    EXPECT_TRUE(Warned("no sinTable for rotate defined"));

    EXPECT_EQ(Find("noglsl")->GetState(), PARSE_DEFAULTED);
    EXPECT_TRUE(Warned("shaderParm specified before glslProgram in material 'noglsl'"));
}

// An image program longer than an image name is named by its first 255
// characters under every keyword that takes one; none ends the load.
TEST_F(MaterialTest, LongImageProgramsGetTheSameCutName) {
    // This makes 15 + 300 + 1 = 316 characters, so the cut at 255 keeps 240 of the p's and drops
    // the closing bracket.
    const std::string program = "makeIntensity( " + std::string(300, 'p') + ")";
    const std::string text = "{\n lightFalloffImage " + program + "\n { map " + program +
                             " }\n { glslProgram g\n shaderTexture t " + program + "\n fragmentMap 0 " +
                             program + " }\n}";
    // Parses straight into a material the manager owns and replaces its contents; the cast is
    // needed because lookups return const.
    koMaterial* m = const_cast<koMaterial*>(Find("textures/test/plain"));
    ASSERT_TRUE(m->Parse(text.c_str(), static_cast<int>(text.size())));
    const std::string name = program.substr(0, 255);
    ASSERT_NE(m->LightFalloffImage(), nullptr);
    // With a std::string on one side the text is compared, not the address.
    EXPECT_EQ(name, m->LightFalloffImage()->GetName());
    ASSERT_EQ(m->GetNumStages(), 2);
    ASSERT_NE(m->GetStage(0)->texture.image, nullptr);
    EXPECT_EQ(name, m->GetStage(0)->texture.image->GetName());
    const newShaderStage_t* p = m->GetStage(1)->programStage;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->numShaderTextures, 1);
    EXPECT_EQ(name, p->shaderTextureImages[0]->GetName());
    ASSERT_GE(p->numFragmentProgramImages, 1);
    EXPECT_EQ(name, p->fragmentProgramImages[0]->GetName());
}

// Every prefix of a rich material parses to something drawable or to the
// default, with no read past the text.
TEST_F(MaterialTest, TruncatedTextsParseOrDefault) {
    const std::string text =
        "{\n qer_editorimage ed\n metal\n deform turbulent flicker 0.1 time * 2 0\n decalInfo 1 2 ( 1 1 1 1 "
        ") "
        "( 0 0 0 0 )\n diffusemap addnormals( a, heightmap( b, 4 ) )\n { blend GL_ONE , GL_ZERO map x rotate "
        "time scale 2 , parm0 rgba sound * ( 1 - 2 - 3 ) % 0 }\n { glslProgram p vertexParm 7 1 , 2 , 3 , "
        "4\n "
        "shaderParm u 1 , 2\n shaderTexture t clamp y\n fragmentMap 0 cubeMap z }\n decalInfo 1e30 , 0.5 }";
    koMaterial* m = const_cast<koMaterial*>(Find("textures/test/plain"));
    // Runs from the empty text to the whole one, both included. The last character is the brace
    // that closes the material, so only the full length may succeed.
    for (size_t length = 0; length <= text.size(); length++) {
        // Each length gets a copy of its own, so a read past the end doesn't find the rest of the
        // text there.
        const std::string prefix = text.substr(0, length);
        const bool parsed = m->Parse(prefix.c_str(), static_cast<int>(prefix.size()));
        EXPECT_EQ(parsed, length == text.size()) << length;
        // A failed parse has to leave a stage too, so that the material still has something to
        // draw.
        EXPECT_GT(m->GetNumStages(), 0) << length;
    }
    // Checked after the last round, when m holds the whole text. Its second decalInfo has replaced
    // the stay of 1 second given by the first.
    EXPECT_EQ(m->GetDecalStayTime(), 2147483647);  // out-of-range seconds are pinned
}

}  // namespace

#include "support/SlotOf.h"

namespace {

// The game module calls materials through these slots.
TEST(MaterialSlotsTest, VirtualOperationsKeepTheirSlots) {
    // Slots follow the order in which the virtual functions are declared, so adding, removing or
    // moving one ahead of these shifts the rest, and a game module built against the old order
    // would call the wrong function.
    EXPECT_EQ(SlotOf(&koMaterial::SetDefaultText), 2);
    EXPECT_EQ(SlotOf(&koMaterial::DefaultDefinition), 3);
    EXPECT_EQ(SlotOf(&koMaterial::Parse), 4);
    EXPECT_EQ(SlotOf(&koMaterial::FreeData), 5);
    EXPECT_EQ(SlotOf(&koMaterial::Size), 6);
    EXPECT_EQ(SlotOf(&koMaterial::List), 7);
    EXPECT_EQ(SlotOf(&koMaterial::Print), 8);
    EXPECT_EQ(SlotOf(&koMaterial::ImageName), 9);
}

// A skin leaves a material that draws nothing as it is, whatever its pairs
// say: the test of whether a material draws is the material's own, put in
// place by the engine's start-up wiring as in both programs, not by this test.
TEST_F(MaterialTest, SkinsLeaveAMaterialThatDrawsNothingAsItIs) {
    // The * pair applies to any material, so the cases below differ only in whether the material
    // draws.
    fs.Put("skins/test.skin", "skin test/everything\n{\n\t*\ttextures/test/opaque\n}\n");
    EnsureStarted();
    // Checked first, so that missing start-up wiring is reported as such and not as a wrong remap
    // below.
    ASSERT_NE(skinMaterialIsDrawn, nullptr);
    const koMaterial* target = Find("textures/test/opaque");
    const koDeclSkin* skin = decls.FindSkin("test/everything");
    ASSERT_EQ(skin->GetState(), PARSE_DONE);
    const struct {
        const char* material;
        bool remapped;
    } cases[] = {
        {"textures/test/noStages", false},
        {"textures/test/noStagesOffset", false},
        {"textures/test/gui", true},  // no stage, but an entity GUI draws
        {"textures/test/plain", true},
    };
    for (const auto& c : cases) {
        const koMaterial* material = Find(c.material);
        EXPECT_EQ(skin->RemapShaderBySkin(material), c.remapped ? target : material) << c.material;
    }
}

}  // namespace
