// Declaration types read by the game module: playbacks, player models, beams
// and effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DeclFX.h"
#include "framework/DeclFixture.h"
#include "framework/DeclPlayback.h"
#include "framework/DeclPlayerModel.h"
#include "framework/DeclVantorBeam.h"

class DeclGameTypesTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        Start();
    }
    // A declaration of the type made from a text, as a file would define it.
    template <class T>
    const T* Define(declType_t type, const char* text) {
        static int count = 0;
        koDecl* decl = decls.CreateNewDecl(type, va("decl%d", count++), "test/defined.txt");
        decl->SetText(text);
        decl->Invalidate();
        decl->EnsureNotPurged();
        return static_cast<const T*>(decl);
    }
    bool Warned(const char* text) const {
        for (const std::string& w : services.common.warnings) {
            if (w.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(DeclGameTypesTest, PlaybackSamplesBecomeCurvesOriginAndBounds) {
    const wyDeclPlayback* p =
        Define<wyDeclPlayback>(DECL_PLAYBACK,
                               "{ sequence { framerate 10 origin 0, 0, 0 destination ignored ( stuff\n }\n"
                               "  data { pos 1, 2, 3 x ang 10, 20 } { pos 4, 5, 6 y rotate 10, 20, 30 } } }");
    ASSERT_EQ(p->positions.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(p->positions.GetKeyTime(0), 0.0f);
    EXPECT_FLOAT_EQ(p->positions.GetKeyTime(1), 0.1f);
    EXPECT_FLOAT_EQ(p->duration, 0.2f);
    EXPECT_EQ(p->origin, koVec3(1, 2, 3));
    EXPECT_EQ(p->bounds[0], koVec3(1, 2, 3));
    EXPECT_EQ(p->bounds[1], koVec3(4, 5, 6));
    EXPECT_EQ(p->angles.GetKeyValue(0), koAngles(10, 20, 0));
    EXPECT_EQ(p->angles.GetKeyValue(1), koAngles(10, 20, 30));
    EXPECT_TRUE(services.common.warnings.empty());

    // A reparse replaces the samples instead of adding to them.
    p->MakeDefault();
    EXPECT_EQ(p->positions.GetKeyCount(), 1);  // the default's one empty sample
    EXPECT_EQ(p->origin, koVec3(0, 0, 0));

    // A second block starts again at 0; equal times go before the older key.
    const wyDeclPlayback* two =
        Define<wyDeclPlayback>(DECL_PLAYBACK,
                               "{ sequence { framerate 2 } data { pos 1,0,0 a } { pos 2,0,0 a } } "
                               "data { pos 3,0,0 a } } bogus }");
    ASSERT_EQ(two->positions.GetKeyCount(), 3);
    EXPECT_EQ(two->positions.GetKeyValue(0), koVec3(3, 0, 0));
    EXPECT_EQ(two->positions.GetKeyValue(1), koVec3(1, 0, 0));
    EXPECT_TRUE(Warned("Unexpected token bogus"));

    const wyDeclPlayback* bad = Define<wyDeclPlayback>(DECL_PLAYBACK, "{ sequence { speed 3 } data { } }");
    EXPECT_EQ(bad->positions.GetKeyCount(), 0);
    EXPECT_TRUE(Warned("wyDeclPlayback::ParseSequence: Invalid or unexpected token speed"));
    Define<wyDeclPlayback>(DECL_PLAYBACK, "{ sequence { } data { pos 1 2 3 a } } }");
    EXPECT_TRUE(Warned("expected ','"));
}

TEST_F(DeclGameTypesTest, PlayerModelsFillHeadsAndSounds) {
    const wyDeclPlayerModel* m = Define<wyDeclPlayerModel>(
        DECL_PLAYERMODEL,
        "{ def_head_ui heads/ui MODEL body head_offset ( 1 2 3 ) snd_pain a SND_die b "
        "snd_pain c team red skin s description \"d\" unknown x }");
    EXPECT_STREQ(m->model.c_str(), "body");
    EXPECT_STREQ(m->head.c_str(), "heads/ui");
    EXPECT_STREQ(m->uiHead.c_str(), "heads/ui");
    EXPECT_EQ(m->headOffset, koVec3(1, 2, 3));
    EXPECT_EQ(m->sounds.GetNumKeyVals(), 1);
    EXPECT_STREQ(m->sounds.GetText("snd_pain"), "c");
    EXPECT_STREQ(m->team.c_str(), "red");

    const wyDeclPlayerModel* h = Define<wyDeclPlayerModel>(DECL_PLAYERMODEL, "{ head hd model b }");
    EXPECT_STREQ(h->uiHead.c_str(), "hd");

    const wyDeclPlayerModel* eof = Define<wyDeclPlayerModel>(DECL_PLAYERMODEL, "{ model b skin");
    EXPECT_TRUE(Warned("Unexpected end of file parsing key 'skin' in playerModel decl"));
    EXPECT_STREQ(eof->model.c_str(), "b");
    Define<wyDeclPlayerModel>(DECL_PLAYERMODEL, "{ head h skin s }");
    EXPECT_TRUE(Warned("without model declaration"));

    // The default names no heads: the engine cannot know the game's.
    const wyDeclPlayerModel* def =
        static_cast<const wyDeclPlayerModel*>(decls.FindType(DECL_PLAYERMODEL, "none"));
    EXPECT_STREQ(def->model.c_str(), "model_player_marine");
    EXPECT_STREQ(def->skin.c_str(), "skins/multiplayer/marine");
    EXPECT_TRUE(def->head.IsEmpty());
}

TEST_F(DeclGameTypesTest, BeamCountsClampAndBeamsGetDefaults) {
    const struct {
        const char* text;
        int nodes;
        int beams;
        bool defaultMaterials;
    } cases[] = {
        {"{ numNodes 100 }", 32, 1, true},
        {"{ numNodes 1 numBeams 0 }", 2, 1, true},
        {"{ numBeams 12 }", 2, 8, true},
        {"{ numBeams 3 }", 2, 3, true},
        {"{ numBeams 1 a { } b { } }", 2, 2, false},
    };
    const koMaterial* def = decls.FindMaterial("_default");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const guDeclBeam* b = Define<guDeclBeam>(DECL_BEAM, c.text);
        EXPECT_EQ(b->numNodes, c.nodes);
        ASSERT_EQ(b->numBeams, c.beams);
        for (int i = 0; i < b->numBeams; i++) {
            ASSERT_EQ(b->commands[i].Num(), 1);
            EXPECT_EQ(b->commands[i][0].kind, BEAMCMD_NodeLinearToTarget);
            EXPECT_EQ(b->material[i] == def, c.defaultMaterials);
        }
    }

    const guDeclBeam* b =
        Define<guDeclBeam>(DECL_BEAM,
                           "{ beam/a { thickness 3 flat 1 taperEndPoints 1 quadEndShader q quadOriginSize 4\n"
                           "SplineAdd 2 ( 1, 2, 3 )\nSplineAddSin 1 ( 1 2 3 ) ( 4 5 6 )\nNodeElectric ( 1 2 "
                           "3 )\nwobble 1 2\n} }");
    EXPECT_EQ(b->GetState(), PARSE_DONE);
    EXPECT_EQ(b->material[0], decls.FindMaterial("beam/a"));
    EXPECT_FLOAT_EQ(b->thickness[0], 3.0f);
    EXPECT_TRUE(b->flat[0] && b->taperEnds[0]);
    EXPECT_EQ(b->quadMaterials[0][1], decls.FindMaterial("q"));
    EXPECT_EQ(b->quadMaterials[0][0], nullptr);
    EXPECT_FLOAT_EQ(b->quadSizes[0][0], 4.0f);
    ASSERT_EQ(b->commands[0].Num(), 3);
    EXPECT_EQ(b->commands[0][0].index, 2);
    EXPECT_EQ(b->commands[0][0].vector1, koVec3(1, 2, 3));
    EXPECT_EQ(b->commands[0][1].vector1, koVec3(1, 2, 3));
    EXPECT_EQ(b->commands[0][1].vector2, koVec3(4, 5, 6));
    EXPECT_EQ(b->commands[0][2].kind, BEAMCMD_NodeElectric);
    EXPECT_TRUE(Warned("Unknown beam token 'wobble'"));

    std::string nine = "{";
    for (int i = 0; i < 9; i++) {
        nine += " m { thickness 2 }";
    }
    const guDeclBeam* many = Define<guDeclBeam>(DECL_BEAM, (nine + " }").c_str());
    EXPECT_EQ(many->numBeams, 8);
    EXPECT_TRUE(Warned("has more than 8 beams, extras ignored"));

    services.common.warnings.clear();
    const guDeclBeam* broken = Define<guDeclBeam>(DECL_BEAM, "{ a { thickness 5\nSplineAdd 1 ( 1 2 3\n} }");
    EXPECT_TRUE(Warned("Unknown beam token 'SplineAdd'"));
    EXPECT_TRUE(Warned("had a parse error"));
    EXPECT_EQ(broken->GetState(), PARSE_DEFAULTED);
    EXPECT_FLOAT_EQ(broken->thickness[0], 1.0f);
}

TEST_F(DeclGameTypesTest, FXActionsSiblingsAndPrint) {
    const koDeclFX* fx = Define<koDeclFX>(DECL_FX,
                                          "{ bindto joint1 stray\n"
                                          "  { name l1 light lights/a, 1, 0, 0, 100 delay 2 random 1, 2 }\n"
                                          "  { name l1 light lights/b, 0, 1, 0, 50 axis 0, 0, 0 useAxis 7 }\n"
                                          "  { uselight l1 }\n"
                                          "  { uselight nobody useAxis Bounce }\n"
                                          "  { useModel l1 model m1 sound s1 }\n"
                                          "  { duration 3 junk }\n"
                                          "  { shake 1, 2, 3, 1, 5 ignoreMaster }\n"
                                          "}");
    ASSERT_EQ(fx->events.Num(), 7);
    EXPECT_STREQ(fx->bindJoint.c_str(), "joint1");
    EXPECT_FLOAT_EQ(fx->events[0].delay, 0.0f);
    EXPECT_FLOAT_EQ(fx->events[0].random2, 2.0f);
    EXPECT_EQ(fx->events[1].dir, koVec3(0, 0, 0));
    EXPECT_TRUE(fx->events[1].explicitAxis);
    EXPECT_EQ(fx->events[1].axisMode, 7);
    EXPECT_EQ(fx->events[2].sibling, 1);
    EXPECT_EQ(fx->events[2].lightColor, koVec3(0, 1, 0));
    EXPECT_FLOAT_EQ(fx->events[2].lightRadius, 50.0f);
    EXPECT_EQ(fx->events[3].sibling, -1);
    EXPECT_FLOAT_EQ(fx->events[3].lightRadius, 0.0f);
    EXPECT_EQ(fx->events[3].axisMode, 2);
    EXPECT_EQ(fx->events[4].type, FX_SOUND);
    EXPECT_EQ(fx->events[4].sibling, 1);
    EXPECT_EQ(fx->events[5].type, FX_NONE);
    EXPECT_TRUE(Warned("FX File: bad token"));
    EXPECT_TRUE(fx->events[6].shakeFalloff && fx->events[6].shakeIgnoreMaster);
    EXPECT_EQ(fx->GetState(), PARSE_DONE);

    const std::string printed = Run(va("printFX %s", fx->GetName()));
    EXPECT_NE(printed.find("7 events\nFX_LIGHT lights/a\nFX_LIGHT lights/b\nFX_LIGHT l1\nFX_LIGHT nobody\n"
                           "FX_SOUND s1\nFX_SHAKE <none>\n"),
              std::string::npos)
        << printed;

    // A reparse drops the old actions and the old joint.
    fx->MakeDefault();
    ASSERT_EQ(fx->events.Num(), 1);
    EXPECT_EQ(fx->events[0].type, FX_MODEL);
    EXPECT_TRUE(fx->bindJoint.IsEmpty());

    services.common.warnings.clear();
    const koDeclFX* bad = Define<koDeclFX>(DECL_FX, "{ { offset 1 2 3 } }");
    EXPECT_TRUE(Warned("had a parse error"));
    EXPECT_EQ(bad->events.Num(), 1);
}
