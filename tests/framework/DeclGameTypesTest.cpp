// Declaration types read by the game module: playbacks, player models, beams,
// effects and particles.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/DeclFX.h"
#include "framework/DeclFixture.h"
#include "framework/DeclParticle.h"
#include "framework/DeclPlayback.h"
#include "framework/DeclPlayerModel.h"
#include "framework/DeclSkin.h"
#include "framework/DeclVantorBeam.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "renderer/RenderWorld.h"

// Feeds texts to the parsers of playbacks, player models, beams, effects, particles and skins,
// then checks the parsed members, the warnings and what the defaults leave behind. Define makes a
// declaration and forces it to be parsed from the given text, and Warned searches the collected
// warnings. The particle tests go on to generate vertices: Gen builds the work record of one
// particle and Frame a plain view, so expected positions follow by hand from seed, fraction of
// life and age.
class DeclGameTypesTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        koMath::Init();  // the seed table of the inverse square root
        Start();
    }
    // A declaration of the type made from a text, as a file would define it.
    template <class T>
    const T* Define(declType_t type, const char* text) {
        // Each instantiation has its own counter, so a beam and a particle may both be decl0.
        // Names need to differ only within one type, where a repeated name would give back the
        // existing declaration.
        static int count = 0;
        koDecl* decl = decls.CreateNewDecl(type, va("decl%d", count++), "test/defined.txt");
        decl->SetText(text);
        // CreateNewDecl has already parsed a default text. SetText changes only the text, so the
        // old parse must be dropped before EnsureNotPurged reads the new one.
        decl->Invalidate();
        decl->EnsureNotPurged();
        // The cast is unchecked: T has to be the class registered for the type.
        return static_cast<const T*>(decl);
    }
    // Makes a table under a fixed name, because a particle stage finds its table by name. It has
    // to exist before the stage is parsed.
    void DefineTable(const char* name) {
        koDecl* table = decls.CreateNewDecl(DECL_TABLE, name, "test/defined.txt");
        table->SetText(va("table %s { { 0, 1 } }", name));
        table->Invalidate();
        table->EnsureNotPurged();
    }
    bool Warned(const char* text) const {
        // A part of the message is enough, as the warnings carry a file name and line in front.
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
    // At 10 samples a second the two samples stand at 0 and 0.1, and the duration counts whole
    // samples: 2 / 10 = 0.2. The open parenthesis after "destination" does no harm because the
    // rest of that line is skipped.
    ASSERT_EQ(p->positions.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(p->positions.GetKeyTime(0), 0.0f);
    EXPECT_FLOAT_EQ(p->positions.GetKeyTime(1), 0.1f);
    EXPECT_FLOAT_EQ(p->duration, 0.2f);
    // The origin is the first sample's position, not the 0, 0, 0 that the sequence block names.
    EXPECT_EQ(p->origin, koVec3(1, 2, 3));
    EXPECT_EQ(p->bounds[0], koVec3(1, 2, 3));
    EXPECT_EQ(p->bounds[1], koVec3(4, 5, 6));
    // Two numbers after "ang" leave the third angle at 0.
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
    // The first block puts keys at 0 and 0.5, and the second puts one at 0 again, so the positions
    // come out as 3, 1, 2.
    ASSERT_EQ(two->positions.GetKeyCount(), 3);
    EXPECT_EQ(two->positions.GetKeyValue(0), koVec3(3, 0, 0));
    EXPECT_EQ(two->positions.GetKeyValue(1), koVec3(1, 0, 0));
    EXPECT_TRUE(Warned("Unexpected token bogus"));

    // A wrong token in the sequence block ends the parse before the data, so there is no sample,
    // not even the default's one.
    const wyDeclPlayback* bad = Define<wyDeclPlayback>(DECL_PLAYBACK, "{ sequence { speed 3 } data { } }");
    EXPECT_EQ(bad->positions.GetKeyCount(), 0);
    EXPECT_TRUE(Warned("wyDeclPlayback::ParseSequence: Invalid or unexpected token speed"));
    // The numbers of a position need commas between them.
    Define<wyDeclPlayback>(DECL_PLAYBACK, "{ sequence { } data { pos 1 2 3 a } } }");
    EXPECT_TRUE(Warned("expected ','"));
}

TEST_F(DeclGameTypesTest, PlayerModelsFillHeadsAndSounds) {
    const wyDeclPlayerModel* m = Define<wyDeclPlayerModel>(
        DECL_PLAYERMODEL,
        "{ def_head_ui heads/ui MODEL body head_offset ( 1 2 3 ) snd_pain a SND_die b "
        "snd_pain c team red skin s description \"d\" unknown x }");
    // The keyword MODEL is matched without regard to case.
    EXPECT_STREQ(m->model.c_str(), "body");
    // Each head fills in for the other when only one is named: here the UI head serves as the
    // head, and further down "head hd" also becomes the UI head.
    EXPECT_STREQ(m->head.c_str(), "heads/ui");
    EXPECT_STREQ(m->uiHead.c_str(), "heads/ui");
    EXPECT_EQ(m->headOffset, koVec3(1, 2, 3));
    // The second snd_pain replaces the first, and SND_die adds no pair because the sound prefix is
    // matched with its case.
    EXPECT_EQ(m->sounds.GetNumKeyVals(), 1);
    EXPECT_STREQ(m->sounds.GetText("snd_pain"), "c");
    EXPECT_STREQ(m->team.c_str(), "red");

    const wyDeclPlayerModel* h = Define<wyDeclPlayerModel>(DECL_PLAYERMODEL, "{ head hd model b }");
    EXPECT_STREQ(h->uiHead.c_str(), "hd");

    // The text ends where the value of "skin" should be; what was read before it, the model, is
    // kept.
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
    // Nodes are held between 2 and 32 and beams between 1 and 8. In the last case two blocks
    // outweigh the stated count of 1, so the beam count is 2.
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
            // A beam without commands of its own gets this single one, whether or not it had a
            // block.
            EXPECT_EQ(b->commands[i][0].kind, BEAMCMD_NodeLinearToTarget);
            // Beams without a block take the default material, while a block names its own.
            EXPECT_EQ(b->material[i] == def, c.defaultMaterials);
        }
    }

    const guDeclBeam* b =
        Define<guDeclBeam>(DECL_BEAM,
                           "{ beam/a { thickness 3 flat 1 taperEndPoints 1 quadEndShader q quadOriginSize 4\n"
                           "SplineAdd 2 ( 1, 2, 3 )\nSplineAddSin 1 ( 1 2 3 ) ( 4 5 6 )\nNodeElectric ( 1 2 "
                           "3 )\nwobble 1 2\n} }");
    EXPECT_EQ(b->GetState(), PARSE_DONE);
    // The word in front of the block is the material's name.
    EXPECT_EQ(b->material[0], decls.FindMaterial("beam/a"));
    EXPECT_FLOAT_EQ(b->thickness[0], 3.0f);
    EXPECT_TRUE(b->flat[0] && b->taperEnds[0]);
    // Slot 0 of the quad arrays is for the origin and slot 1 for the end, so the end shader leaves
    // slot 0 null.
    EXPECT_EQ(b->quadMaterials[0][1], decls.FindMaterial("q"));
    EXPECT_EQ(b->quadMaterials[0][0], nullptr);
    EXPECT_FLOAT_EQ(b->quadSizes[0][0], 4.0f);
    ASSERT_EQ(b->commands[0].Num(), 3);
    EXPECT_EQ(b->commands[0][0].index, 2);
    EXPECT_EQ(b->commands[0][0].vector1, koVec3(1, 2, 3));
    // The vector is read the same with commas, as in SplineAdd, or without them, as here.
    EXPECT_EQ(b->commands[0][1].vector1, koVec3(1, 2, 3));
    EXPECT_EQ(b->commands[0][1].vector2, koVec3(4, 5, 6));
    EXPECT_EQ(b->commands[0][2].kind, BEAMCMD_NodeElectric);
    // An unknown word only warns, and the beam around it still counts as parsed.
    EXPECT_TRUE(Warned("Unknown beam token 'wobble'"));

    std::string nine = "{";
    for (int i = 0; i < 9; i++) {
        nine += " m { thickness 2 }";
    }
    const guDeclBeam* many = Define<guDeclBeam>(DECL_BEAM, (nine + " }").c_str());
    // The ninth block goes over the limit and is dropped with a warning; the first eight stay.
    EXPECT_EQ(many->numBeams, 8);
    EXPECT_TRUE(Warned("has more than 8 beams, extras ignored"));

    // The "wobble" case has already left an unknown-token warning, so the list is emptied to make
    // the next checks speak for this text alone.
    services.common.warnings.clear();
    const guDeclBeam* broken = Define<guDeclBeam>(DECL_BEAM, "{ a { thickness 5\nSplineAdd 1 ( 1 2 3\n} }");
    EXPECT_TRUE(Warned("Unknown beam token 'SplineAdd'"));
    EXPECT_TRUE(Warned("had a parse error"));
    EXPECT_EQ(broken->GetState(), PARSE_DEFAULTED);
    // The missing parenthesis defaults the whole declaration, so the thickness of 5 read before
    // the error is gone as well.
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
    // Seven blocks make seven actions; the stray word between the joint and the first block makes
    // none.
    ASSERT_EQ(fx->events.Num(), 7);
    EXPECT_STREQ(fx->bindJoint.c_str(), "joint1");
    // The "random" that follows "delay 2" sets the delay back to 0.
    EXPECT_FLOAT_EQ(fx->events[0].delay, 0.0f);
    EXPECT_FLOAT_EQ(fx->events[0].random2, 2.0f);
    EXPECT_EQ(fx->events[1].dir, koVec3(0, 0, 0));
    EXPECT_TRUE(fx->events[1].explicitAxis);
    // useAxis takes a number as it stands, or a word: 7 stays 7, and Bounce further down gives 2.
    EXPECT_EQ(fx->events[1].axisMode, 7);
    // Two actions are named l1, and the nearest one before wins: index 1, whose colour and radius
    // are then copied.
    EXPECT_EQ(fx->events[2].sibling, 1);
    EXPECT_EQ(fx->events[2].lightColor, koVec3(0, 1, 0));
    EXPECT_FLOAT_EQ(fx->events[2].lightRadius, 50.0f);
    // A name that no earlier action has gives -1, and nothing is copied, so the radius stays 0.
    EXPECT_EQ(fx->events[3].sibling, -1);
    EXPECT_FLOAT_EQ(fx->events[3].lightRadius, 0.0f);
    EXPECT_EQ(fx->events[3].axisMode, 2);
    // A later keyword changes the kind: the action starts as a model and ends as a sound, but
    // keeps the sibling that useModel found.
    EXPECT_EQ(fx->events[4].type, FX_SOUND);
    EXPECT_EQ(fx->events[4].sibling, 1);
    // A duration alone gives the action no kind. The bad token after it warns without defaulting
    // the declaration.
    EXPECT_EQ(fx->events[5].type, FX_NONE);
    EXPECT_TRUE(Warned("FX File: bad token"));
    // The fifth number of "shake" is the falloff switch, here 5, where anything but 0 would do.
    EXPECT_TRUE(fx->events[6].shakeFalloff && fx->events[6].shakeIgnoreMaster);
    EXPECT_EQ(fx->GetState(), PARSE_DONE);

    const std::string printed = Run(va("printFX %s", fx->GetName()));
    // The heading counts 7 events but only six lines follow, because the action without a kind
    // prints nothing.
    EXPECT_NE(printed.find("7 events\nFX_LIGHT lights/a\nFX_LIGHT lights/b\nFX_LIGHT l1\nFX_LIGHT nobody\n"
                           "FX_SOUND s1\nFX_SHAKE <none>\n"),
              std::string::npos)
        << printed;

    // A reparse drops the old actions; a text without "bindto" keeps the old joint.
    fx->MakeDefault();
    ASSERT_EQ(fx->events.Num(), 1);
    EXPECT_EQ(fx->events[0].type, FX_MODEL);
    EXPECT_STREQ(fx->bindJoint.c_str(), "joint1");

    services.common.warnings.clear();
    // Offsets need commas too. Here the error does default the declaration, which then holds the
    // default's single action.
    const koDeclFX* bad = Define<koDeclFX>(DECL_FX, "{ { offset 1 2 3 } }");
    EXPECT_TRUE(Warned("had a parse error"));
    EXPECT_EQ(bad->events.Num(), 1);
}

// Particle stages, effect actions and skin entries are each a few bytes of
// text with far more behind them: however many one declaration or all of
// them hold, they load until the assets' shared bound is met, and only then
// are the rest skipped, said once per type.
TEST_F(DeclGameTypesTest, ManyItemsLoadUntilTheAssetsSharedBound) {
    const int items = 20000;
    std::string stages = "{";
    std::string actions = "{";
    std::string skin = "{";
    for (int i = 0; i < items; i++) {
        const std::string n = std::to_string(i);
        stages += " { }";
        // Action i refers to the name of action i / 2. Action 0 thus names itself, which is not
        // yet there to be found, while action 19999 finds 9999.
        actions += " { name a" + n + " useModel a" + std::to_string(i / 2) + " }";
        skin += " m" + n + " t" + n;
    }
    stages += " }";
    actions += " }";
    // The star maps whatever the other entries do not name, and it adds one mapping to the 20000.
    skin += " * _black }";

    const int64_t before = koAssetMemory::Held();
    const koDeclParticle* p = Define<koDeclParticle>(DECL_PARTICLE, stages.c_str());
    EXPECT_EQ(p->stages.Num(), items);
    const koDeclFX* fx = Define<koDeclFX>(DECL_FX, actions.c_str());
    ASSERT_EQ(fx->events.Num(), items);
    // each looks up the last action of its name before it
    EXPECT_EQ(fx->events[0].sibling, -1);
    EXPECT_EQ(fx->events[1].sibling, 0);
    EXPECT_EQ(fx->events[items - 1].sibling, (items - 1) / 2);
    const koDeclSkin* s = Define<koDeclSkin>(DECL_SKIN, skin.c_str());
    ASSERT_EQ(s->mappings.Num(), items + 1);
    EXPECT_EQ(s->RemapShaderBySkin(decls.FindMaterial("m19999")), decls.FindMaterial("t19999"));
    EXPECT_EQ(s->RemapShaderBySkin(decls.FindMaterial("unmapped")), decls.FindMaterial("_black"));
    EXPECT_TRUE(services.common.warnings.empty());
    // A loose lower bound of 16 bytes an item: 3 * 20000 * 16 = 960000 bytes. It shows that the
    // items are counted without fixing their exact size.
    EXPECT_GT(koAssetMemory::Held(), before + 3 * items * 16);

    // what they hold is given back with them
    const int64_t held = koAssetMemory::Held();
    p->MakeDefault();
    fx->MakeDefault();
    s->MakeDefault();
    EXPECT_LT(koAssetMemory::Held(), held - 3 * items * 16);

    const int64_t filler = koAssetMemory::Left();
    // Taking up all that is left makes the very first item of each declaration go over the bound.
    koAssetMemory::Count(filler);
    const koDeclParticle* p2 = Define<koDeclParticle>(DECL_PARTICLE, stages.c_str());
    const koDeclFX* fx2 = Define<koDeclFX>(DECL_FX, actions.c_str());
    const koDeclSkin* s2 = Define<koDeclSkin>(DECL_SKIN, skin.c_str());
    // The same number must be given back, because the count is shared and would starve later
    // tests. It is done before the checks, so a failed one cannot skip it.
    koAssetMemory::Count(-filler);
    EXPECT_EQ(p2->stages.Num(), 0);
    EXPECT_EQ(fx2->events.Num(), 0);
    EXPECT_EQ(s2->mappings.Num(), 0);
    const std::string full = koAssetMemory::FullReason();
    for (const char* skipped :
         {"the particle stages from here on are skipped", "the FX actions from here on are skipped",
          "the skin remappings and models from here on are skipped"}) {
        // Thousands of items are skipped for each type, yet the warning has to appear exactly
        // once.
        int said = 0;
        for (const std::string& w : services.common.warnings) {
            said += w.find(full + ": " + skipped) != std::string::npos;
        }
        EXPECT_EQ(said, 1) << skipped;
    }
}

// Stages whose bounds take thousands of samples each: past the samples of
// all loaded stages' bounds, further stages are sampled a few times only,
// said once; what a freed declaration took is given back.
TEST_F(DeclGameTypesTest, BoundsOfManyLongLivedStagesAreSampledFewerTimes) {
    const std::string stage = " { time 1e9 distribution sphere 100 100 100\n }";
    std::string many = "{";
    // 16777216 samples shared by 2100 stages would be about 7989 each, and a long-lived stage
    // takes more, so the last ones find the allowance used up.
    for (int i = 0; i < 2100; i++) {
        many += stage;
    }
    many += " }";
    const koDeclParticle* p = Define<koDeclParticle>(DECL_PARTICLE, many.c_str());
    ASSERT_EQ(p->stages.Num(), 2100);
    const koBounds fine = p->stages[0]->bounds;
    const koBounds coarse = p->stages[2099]->bounds;
    EXPECT_FALSE(coarse.IsCleared());
    // The stages have the same text, so only the number of samples can make their bounds differ.
    EXPECT_NE(fine[0], coarse[0]);
    int said = 0;
    for (const std::string& w : services.common.warnings) {
        said +=
            w.find("the bounds of particle stages past 16777216 samples in all are sampled 64 times each") !=
            std::string::npos;
    }
    EXPECT_EQ(said, 1);

    // Frees the samples that the many stages took; without that, the single stage below would get
    // the coarse bounds too.
    p->MakeDefault();
    const koDeclParticle* one = Define<koDeclParticle>(DECL_PARTICLE, ("{" + stage + " }").c_str());
    // Sampling draws the same numbers every time, so the corners can be compared exactly.
    EXPECT_EQ(one->stages[0]->bounds[0], fine[0]);
    EXPECT_EQ(one->stages[0]->bounds[1], fine[1]);
}

namespace {

void ExpectSameParm(const koParticleParm& a, const koParticleParm& b, const char* what) {
    // The trace names the parameter, since the line of a failure in here would be the same for
    // speed, size and the others.
    SCOPED_TRACE(what);
    // Both stages look the table up by name, so the pointers must be the same.
    EXPECT_EQ(a.table, b.table);
    EXPECT_FLOAT_EQ(a.from, b.from);
    EXPECT_FLOAT_EQ(a.to, b.to);
}

// Compares field by field. A field added to the stage needs its line here, or a loss in saving it
// would go unnoticed.
void ExpectSameStage(const koParticleStage& a, const koParticleStage& b) {
    EXPECT_EQ(a.material, b.material);
    EXPECT_EQ(a.count, b.count);
    EXPECT_FLOAT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.cycleMs, b.cycleMs);
    EXPECT_FLOAT_EQ(a.bunching, b.bunching);
    EXPECT_FLOAT_EQ(a.life, b.life);
    EXPECT_FLOAT_EQ(a.timeOffset, b.timeOffset);
    EXPECT_FLOAT_EQ(a.deadTime, b.deadTime);
    EXPECT_EQ(a.distributionKind, b.distributionKind);
    EXPECT_EQ(a.directionKind, b.directionKind);
    EXPECT_EQ(a.orientationKind, b.orientationKind);
    EXPECT_EQ(a.pathKind, b.pathKind);
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(a.distributionParms[i], b.distributionParms[i]);
        EXPECT_FLOAT_EQ(a.directionParms[i], b.directionParms[i]);
        EXPECT_FLOAT_EQ(a.orientationParms[i], b.orientationParms[i]);
        EXPECT_FLOAT_EQ(a.color[i], b.color[i]);
        EXPECT_FLOAT_EQ(a.fadeColor[i], b.fadeColor[i]);
    }
    // A path holds up to eight numbers, where the other kinds hold four.
    for (int i = 0; i < 8; i++) {
        EXPECT_FLOAT_EQ(a.pathParms[i], b.pathParms[i]);
    }
    ExpectSameParm(a.speed, b.speed, "speed");
    ExpectSameParm(a.rotation, b.rotation, "rotation");
    ExpectSameParm(a.size, b.size, "size");
    ExpectSameParm(a.aspect, b.aspect, "aspect");
    EXPECT_FLOAT_EQ(a.gravity, b.gravity);
    EXPECT_EQ(a.gravityInWorld, b.gravityInWorld);
    EXPECT_EQ(a.randomDistribution, b.randomDistribution);
    EXPECT_EQ(a.entityColor, b.entityColor);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.animationFrames, b.animationFrames);
    EXPECT_FLOAT_EQ(a.animationRate, b.animationRate);
    EXPECT_FLOAT_EQ(a.angle, b.angle);
    EXPECT_FLOAT_EQ(a.fadeIn, b.fadeIn);
    EXPECT_FLOAT_EQ(a.fadeOut, b.fadeOut);
    EXPECT_FLOAT_EQ(a.fadeIndex, b.fadeIndex);
    EXPECT_FLOAT_EQ(a.boundsExpansion, b.boundsExpansion);
    EXPECT_EQ(a.bounds[0], b.bounds[0]);
    EXPECT_EQ(a.bounds[1], b.bounds[1]);
}

}  // namespace

TEST_F(DeclGameTypesTest, ParticleStagesStartFromDefaultsAndDeriveTheirCycle) {
    const koDeclParticle* p =
        Define<koDeclParticle>(DECL_PARTICLE, "{ { time 1.5 deadTime 0.25 } { time 0.0015 } depthHack 2 }");
    ASSERT_EQ(p->stages.Num(), 2);
    const koParticleStage& s = *p->stages[0];
    // The cycle is life plus dead time in milliseconds: 1.5 s + 0.25 s = 1750.
    EXPECT_EQ(s.cycleMs, 1750);
    // The fraction is cut off: 0.0015 s is 1.5 ms and becomes 1.
    EXPECT_EQ(p->stages[1]->cycleMs, 1);
    // The text names none of the values from here to the random distribution, so these are the
    // defaults of a new stage.
    EXPECT_EQ(s.material, decls.FindMaterial("_default"));
    EXPECT_EQ(s.count, 100);
    EXPECT_FLOAT_EQ(s.speed.from, 150.0f);
    EXPECT_FLOAT_EQ(s.size.to, 4.0f);
    EXPECT_FLOAT_EQ(s.fadeOut, 0.25f);
    EXPECT_EQ(s.color, koVec4(1, 1, 1, 1));
    EXPECT_TRUE(s.randomDistribution);
    EXPECT_FLOAT_EQ(p->depthHack, 2.0f);

    // No stages, or stages that never live, fall back to the cube.
    for (const char* text : {"{ }", "{ { time 0 } }"}) {
        const koDeclParticle* empty = Define<koDeclParticle>(DECL_PARTICLE, text);
        EXPECT_EQ(empty->bounds[0], koVec3(-8, -8, -8)) << text;
        EXPECT_EQ(empty->bounds[1], koVec3(8, 8, 8)) << text;
    }

    // A fixed start without travel or gravity: the stage reaches one point,
    // grown by the size and the fixed margin.
    const koDeclParticle* fixed = Define<koDeclParticle>(
        DECL_PARTICLE,
        "{ { randomDistribution 0 distribution rect 1 2 3\n speed 0 gravity 0 size 2 to 4 "
        "boundsExpansion 1 } }");
    // Without randomness the particle starts at the corner 1, 2, 3. The margin is the larger size
    // 4, plus the expansion 1, plus a fixed 8, so 13: 1 - 13 = -12 and 1 + 13 = 14.
    EXPECT_EQ(fixed->stages[0]->bounds[0], koVec3(-12, -11, -10));
    EXPECT_EQ(fixed->stages[0]->bounds[1], koVec3(14, 15, 16));

    // A life of days is sampled to its end without a sample every 16 ms; one
    // beyond the millisecond range saturates its cycle.
    const koDeclParticle* slow = Define<koDeclParticle>(
        DECL_PARTICLE,
        "{ { time 1e6 randomDistribution 0 distribution rect 0 0 0\n speed 0 gravity 1 } "
        "{ time 1e9 deadTime 1e9 } }");
    // Gravity 1 pulls down by the square of the age, 1e12 after 1e6 seconds, so this holds only if
    // a sample lies close to the end of the life.
    EXPECT_LT(slow->stages[0]->bounds[0].z, -0.99e12f);
    // Life and dead time come to 2e12 ms, where an int ends at 2147483647.
    EXPECT_EQ(slow->stages[1]->cycleMs, INT_MAX);

    const koDeclParticle* bad = Define<koDeclParticle>(DECL_PARTICLE, "{ { count 3 } sparkle }");
    EXPECT_TRUE(Warned("bad token sparkle"));
    EXPECT_EQ(bad->GetState(), PARSE_DEFAULTED);
    // The good stage read before the bad token goes too: the one left is the default's, with a
    // count of 20 and not 3.
    ASSERT_EQ(bad->stages.Num(), 1);
    EXPECT_EQ(bad->stages[0]->count, 20);
}

// Counts stay as the file gives them, however many quads they make; what a
// frame draws is the renderer's to bound.
TEST_F(DeclGameTypesTest, ParticleCountsStayAsRead) {
    // Negative counts stay as well. The third case would pass the int range if its count were
    // multiplied by its four frames, and the last case adds up to 65652 over its stages.
    const struct {
        const char* text;
        std::vector<int> counts;
    } cases[] = {
        {"{ { count 1048576 } }", {1048576}},
        {"{ { count 16384 } { count -5 } }", {16384, -5}},
        {"{ { count 2147483647 orientation aimed 1e30 0\n animationFrames 4 } }", {2147483647}},
        {"{ { count 16384 } { count 16384 } { count 16384 } { count 16000 } { count 500 } }",
         {16384, 16384, 16384, 16000, 500}},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        const koDeclParticle* p = Define<koDeclParticle>(DECL_PARTICLE, c.text);
        ASSERT_EQ(p->stages.Num(), static_cast<int>(c.counts.size())) << c.text;
        for (int i = 0; i < p->stages.Num(); i++) {
            EXPECT_EQ(p->stages[i]->count, c.counts[i]) << c.text << " stage " << i;
        }
        EXPECT_TRUE(services.common.warnings.empty()) << c.text;
    }
}

TEST_F(DeclGameTypesTest, ParticleValuesAndLines) {
    // A single value sets both ends, and a minus sign may stand apart from its number. The part
    // after "with" is read and dropped. A word is looked up as a table, and an unknown one leaves
    // a null table without a warning.
    const struct {
        const char* text;
        float from;
        float to;
        bool table;
    } parms[] = {
        {"speed 5", 5, 5, false},
        {"speed - 5 to - 2", -5, -2, false},
        {"speed 1 to 2 with 3", 1, 2, false},
        {"speed \"3.5\"", 3.5f, 3.5f, false},
        {"speed tbl", 0, 0, true},
        {"speed nosuchtable", 0, 0, false},
    };
    DefineTable("tbl");
    for (const auto& c : parms) {
        SCOPED_TRACE(c.text);
        services.common.warnings.clear();
        const koDeclParticle* p = Define<koDeclParticle>(DECL_PARTICLE, va("{ { %s count 7 } }", c.text));
        ASSERT_EQ(p->stages.Num(), 1);
        EXPECT_FLOAT_EQ(p->stages[0]->speed.from, c.from);
        EXPECT_FLOAT_EQ(p->stages[0]->speed.to, c.to);
        EXPECT_EQ(p->stages[0]->speed.table != nullptr, c.table);
        // The count follows the parameter directly, so it is right only if the parameter took
        // exactly its own tokens.
        EXPECT_EQ(p->stages[0]->count, 7);
        EXPECT_TRUE(services.common.warnings.empty());
    }

    const koDeclParticle* p = Define<koDeclParticle>(
        DECL_PARTICLE, "{ { count 3 distribution cylinder 1 2 3 4 5\n } depthHack 1 }");
    const koParticleStage& s = *p->stages[0];
    EXPECT_EQ(s.distributionKind, DIST_CYLINDER);
    // A line holds four numbers. The fifth is the error, and the first four are already stored.
    EXPECT_FLOAT_EQ(s.distributionParms[3], 4.0f);
    EXPECT_TRUE(Warned("too many parms on line"));
    // The stage stops at the error, so its brace ends the declaration.
    EXPECT_EQ(s.count, 3);
    // Never reached by the parser, so it keeps its starting value.
    EXPECT_FLOAT_EQ(p->depthHack, 0.0f);

    const koDeclParticle* q = Define<koDeclParticle>(
        DECL_PARTICLE, "{ { direction cone \"30\"\n gravity world -2 distribution blob 1 } }");
    EXPECT_FLOAT_EQ(q->stages[0]->directionParms[0], 30.0f);
    EXPECT_TRUE(q->stages[0]->gravityInWorld);
    // A single number takes the minus sign as part of it, unlike a line of numbers.
    EXPECT_FLOAT_EQ(q->stages[0]->gravity, -2.0f);
    EXPECT_TRUE(Warned("bad distribution type: blob"));

    // On a line of numbers a bare minus sign is a number of its own (0), as
    // shipped files were made to look; a quoted negative number is whole.
    const koDeclParticle* signs =
        Define<koDeclParticle>(DECL_PARTICLE, "{ { direction outward -2\n orientation aimed \"-3\" 1\n } }");
    // The text "-2" is read here as two numbers, 0 and 2, and so fills two slots.
    EXPECT_FLOAT_EQ(signs->stages[0]->directionParms[0], 0.0f);
    EXPECT_FLOAT_EQ(signs->stages[0]->directionParms[1], 2.0f);
    EXPECT_FLOAT_EQ(signs->stages[0]->orientationParms[0], -3.0f);
    EXPECT_FLOAT_EQ(signs->stages[0]->orientationParms[1], 1.0f);
}

TEST_F(DeclGameTypesTest, ParticlesSurviveSavingEveryPathKind) {
    // One entry for a stage without a path and one for each path kind. The "-2" is quoted because
    // a bare minus would count as a number of its own and shift the rest.
    const char* const paths[] = {"",
                                 "customPath helix 1 \"-2\" 3 4 5\n",
                                 "customPath flies 1 2 3\n",
                                 "customPath spherical 5 2\n",
                                 "customPath orbit 5 2\n",
                                 "customPath drip 3 0\n"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        services.common.warnings.clear();
        // The first round makes the table; later rounds get the same one back and parse it again.
        DefineTable("tblsize");
        const std::string text =
            std::string(
                "{ depthHack 0.5 { material mat/spark count 12 time 2 cycles 3 timeOffset 0.5 deadTime 1 "
                "bunching 0.5 animationFrames 4 animationRate 2\n"
                "distribution sphere \"-1\" 2 3\n direction outward \"-2\"\n orientation aimed \"-3\" "
                "0.25\n") +
            path +
            "entityColor 1 speed 10 to 20 size tblsize aspect 2 rotation 0 to 90 angle 45 randomDistribution "
            "0 "
            "boundsExpansion 2 fadeIn 0.5 fadeOut 0.5 fadeIndex 0.5 color 0.5 0.25 1 1 fadeColor 0 0.5 0 1 "
            "offset -1 2 3 gravity world -2 }\n{ count 5 } }";
        // Define hands out a const pointer, but rebuilding the text changes the declaration.
        koDeclParticle* first =
            const_cast<koDeclParticle*>(Define<koDeclParticle>(DECL_PARTICLE, text.c_str()));
        ASSERT_EQ(first->stages.Num(), 2);
        // From here the path is parse, write, parse: the members are written out as text, and a
        // second declaration reads that text back.
        ASSERT_TRUE(first->RebuildTextSource());
        const std::string saved = Text(first);
        EXPECT_NE(saved.find("particle " + std::string(first->GetName()) + " {"), std::string::npos);
        const koDeclParticle* second = Define<koDeclParticle>(DECL_PARTICLE, saved.c_str());
        // A warning would mean that the writer produced something its own parser does not accept.
        EXPECT_TRUE(services.common.warnings.empty()) << saved;
        EXPECT_FLOAT_EQ(second->depthHack, 0.5f);
        ASSERT_EQ(second->stages.Num(), 2) << saved;
        for (int i = 0; i < 2; i++) {
            // The second stage states only its count, so this also shows that default values
            // survive being saved.
            ExpectSameStage(*first->stages[i], *second->stages[i]);
        }
        EXPECT_EQ(first->bounds[0], second->bounds[0]);
    }
}

namespace {

// The generator's draws, worked out apart from koRandom.
struct Draws {
    uint32_t seed;
    float Unit() {
        // Unsigned arithmetic wraps at 32 bits without undefined behaviour.
        seed = seed * 69069u + 1u;
        // The low 15 bits give 0 up to just below 1. From seed 7 the next seed is 483484, its low
        // bits are 24732, and the draw is about 0.755; Signed turns that into about 0.51.
        return static_cast<float>(seed & 0x7fff) / 32768.0f;
    }
    float Signed() { return 2.0f * (Unit() - 0.5f); }
};

particleGen_t Gen(int seed, float frac, float life) {
    particleGen_t g;
    // Clears whatever a test does not set, so the index is 0 and the entity and view pointers are
    // null. The cast keeps the compiler from warning about clearing a class with members of its
    // own.
    std::memset(static_cast<void*>(&g), 0, sizeof(g));
    g.random.SetSeed(seed);
    // Both generators start alike, as for a particle from which nothing has been drawn.
    g.initialRandom.SetSeed(seed);
    g.axis = mat3_identity;
    g.frac = frac;
    // The life has to match the stage's own time, 1.5 unless the text says otherwise, or age and
    // fraction would contradict each other.
    g.age = frac * life;
    return g;
}

particleFrame_t Frame() {
    particleFrame_t f;
    // Identity axes leave positions as they are, and parameters of 1 leave colours as they are, so
    // a test can state both directly.
    f.entityAxis = mat3_identity;
    f.viewAxis = mat3_identity;
    f.shaderParms[0] = f.shaderParms[1] = f.shaderParms[2] = f.shaderParms[3] = 1.0f;
    return f;
}

void ExpectNear(const koVec3& a, const koVec3& b) {
    // Turns and normalized directions round a little, so positions are compared within a
    // thousandth.
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
}

}  // namespace

TEST_F(DeclGameTypesTest, ParticleGenerationFromASeed) {
    const koDeclParticle* p = Define<koDeclParticle>(
        DECL_PARTICLE,
        "{ { distribution rect 10 10 10\n speed 0 gravity 2 time 2 } "
        "{ randomDistribution 0 distribution rect 1 2 3\n speed 0 gravity 0 size 2 angle 90 orientation z\n"
        "  color 1 0.5 0 1 } "
        "{ color 0 0 0 0 fadeColor 0 0 0 0 } "
        "{ animationFrames 4 angle 10 } "
        "{ orientation aimed 0 0\n randomDistribution 0 distribution rect 0 0 0\n direction cone 0\n"
        "  speed 10 gravity 0 time 2 } }");
    ASSERT_EQ(p->stages.Num(), 5);
    const particleFrame_t frame = Frame();

    // A random rect start from seed 7, then one second of gravity at 2.
    particleGen_t g = Gen(7, 0.5f, 2.0f);
    koVec3 origin;
    p->stages[0]->ParticleOrigin(&g, origin, frame.entityAxis);
    Draws d{7};
    // The declarators of one declaration are evaluated from left to right, so the draws go to x, y
    // and z in that order. As arguments of a single call their order would be open.
    const float x = d.Signed() * 10.0f, y = d.Signed() * 10.0f, z = d.Signed() * 10.0f;
    // Half of a 2 second life is an age of 1, and gravity 2 times 1 squared lowers z by 2.
    ExpectNear(origin, koVec3(x, y, z - 2.0f));
    d.Unit();
    d.Unit();  // the cone's two draws
    // Equal seeds show that the stage made just as many draws, even those for a direction that
    // speed 0 makes useless.
    EXPECT_EQ(static_cast<uint32_t>(g.random.GetSeed()), d.seed);

    // A fixed start turned a quarter about z: a square around the emitter.
    koDrawVert verts[16];
    g = Gen(0, 0.5f, 1.5f);
    g.origin.Set(10, 0, 0);
    ASSERT_EQ(p->stages[1]->CreateParticle(&g, verts, frame), 4);
    // The centre is the emitter at 10, 0, 0 plus the start 1, 2, 3, so 11, 2, 3. Size 2 reaches
    // that far to each side in x and y, which gives 9, 0 and 13, 4.
    ExpectNear(verts[0].position, koVec3(9, 0, 3));
    ExpectNear(verts[3].position, koVec3(13, 4, 3));
    EXPECT_EQ(verts[0].color[0], 255);
    // Half of 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(verts[0].color[1], 128);
    EXPECT_EQ(verts[0].color[2], 0);
    EXPECT_EQ(verts[3].texCoord, koVec2(1, 1));

    g = Gen(0, 0.5f, 1.5f);
    // With colour and fade colour both zero there is nothing to see, so no vertices are made.
    EXPECT_EQ(p->stages[2]->CreateParticle(&g, verts, frame), 0);

    // Frame 2.4 of 4: the quad shows frame 2 at 0.6 and frame 3 at 0.4.
    g = Gen(0, 0.6f, 1.5f);
    ASSERT_EQ(p->stages[3]->NumQuadsPerParticle(), 2);
    ASSERT_EQ(p->stages[3]->CreateParticle(&g, verts, frame), 8);
    EXPECT_NEAR(g.frameBlend, 0.4f, 1e-5f);
    // Four frames share the width of the texture, a quarter each: frame 2 covers 0.5 to 0.75 and
    // frame 3 covers 0.75 to 1.
    EXPECT_FLOAT_EQ(verts[0].texCoord.x, 0.5f);
    EXPECT_FLOAT_EQ(verts[1].texCoord.x, 0.75f);
    EXPECT_FLOAT_EQ(verts[4].texCoord.x, 0.75f);
    EXPECT_FLOAT_EQ(verts[5].texCoord.x, 1.0f);
    // The blend weights scale the colours: 0.6 * 255 = 153 for the first quad and 0.4 * 255 = 102
    // for the second.
    EXPECT_NEAR(verts[0].color[0], 153, 1);
    EXPECT_NEAR(verts[4].color[0], 102, 1);

    // Frame rates from the file far past the int range, either way, still
    // give frames in order and colour bytes in range.
    for (const float rate : {1e30f, -1e30f, -2.5f}) {
        // Works on a copy, because the parsed stage is const and is needed again below.
        koParticleStage racing = *p->stages[3];
        racing.animationRate = rate;
        g = Gen(0, 0.6f, 1.5f);
        ASSERT_EQ(racing.CreateParticle(&g, verts, frame), 8) << rate;
        // A rate below zero stays at the first frame, whose left edge is 0.
        EXPECT_EQ(verts[0].texCoord.x > 0.0f, rate > 0.0f) << rate;
        // The two quads share one particle's brightness, so together they must not exceed a full
        // byte.
        EXPECT_LE(verts[0].color[0] + verts[4].color[0], 255) << rate;
    }

    // Odd and even particles turn opposite ways.
    koParticleStage spin = *p->stages[3];
    // Without animation a particle is one quad, so four vertices are enough for each array.
    spin.animationFrames = 0;
    // So close to zero that the turn seen below comes from the rotation alone.
    spin.angle = 0.001f;
    spin.rotation = koParticleParm{nullptr, 90.0f, 90.0f};
    koDrawVert odd[4];
    koDrawVert even[4];
    g = Gen(0, 0.5f, 1.5f);
    g.index = 1;
    spin.CreateParticle(&g, odd, frame);
    g = Gen(0, 0.5f, 1.5f);
    spin.CreateParticle(&g, even, frame);
    const koVec3 oddLeft = odd[1].position - odd[0].position;
    const koVec3 evenLeft = even[1].position - even[0].position;
    // Turning the same edge by opposite angles gives the same cosine part in y and opposite sine
    // parts in z.
    EXPECT_NEAR(oddLeft.y, evenLeft.y, 1e-2f);
    EXPECT_NEAR(oddLeft.z, -evenLeft.z, 1e-2f);
    // Without this check, two edges that had not turned at all would pass the comparison above.
    EXPECT_GT(std::fabs(oddLeft.z), 1.0f);

    // A trail of one quad from the particle back half a second, straight up
    // the cone's axis at 10 units a second.
    g = Gen(0, 0.5f, 2.0f);
    ASSERT_EQ(p->stages[4]->NumQuadsPerParticle(), 1);
    ASSERT_EQ(p->stages[4]->CreateParticle(&g, verts, frame), 4);
    // After 1 second at speed 10 the head is at 10, and half a second earlier, where the trail
    // ends, the particle was at 5.
    EXPECT_NEAR(verts[0].position.z, 10.0f, 1e-3f);
    EXPECT_NEAR(verts[2].position.z, 5.0f, 1e-3f);
    // The text gives no size, so the default of 4 sets the distance to the side.
    ExpectNear(verts[0].position, koVec3(0, -4, 10));
    EXPECT_FLOAT_EQ(verts[0].texCoord.y, 0.0f);
    EXPECT_FLOAT_EQ(verts[2].texCoord.y, 1.0f);
    // The trail is found by moving the age back, and the caller must get its own value again.
    EXPECT_FLOAT_EQ(g.age, 1.0f);  // restored after the trail
}

// The particle model's slot reads the entity's axis and colour and the
// view's axis from the work record: the same particle as given them directly.
TEST_F(DeclGameTypesTest, ParticleFromTheRenderEntityAndView) {
    const koDeclParticle* p = Define<koDeclParticle>(
        DECL_PARTICLE,
        "{ { entityColor 1 distribution rect 4 4 4\n speed 3 gravity 5 size 2 angle 180 time 2 } }");
    ASSERT_EQ(p->stages.Num(), 1);
    renderEntity_s entity{};
    // The entity is turned a quarter about z, so its own space and the world differ and a skipped
    // conversion would show.
    entity.axis = koMat3(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const float parms[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(entity.shaderParms, parms, sizeof(parms));
    renderView_s view{};
    // The rows have length 1, since 0.36 + 0.64 = 1, so the view turns the quad without scaling
    // it.
    view.viewAxis = koMat3(0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, 1);
    particleFrame_t frame;
    frame.entityAxis = entity.axis;
    std::memcpy(frame.shaderParms, parms, sizeof(parms));
    frame.viewAxis = view.viewAxis;

    particleGen_t fromRecords = Gen(5, 0.5f, 2.0f);
    fromRecords.renderEntity = &entity;
    fromRecords.renderView = &view;
    // The copy is taken before either call, because creating a particle advances the generator in
    // the record.
    particleGen_t fromFrame = fromRecords;
    koDrawVert a[4];
    koDrawVert b[4];
    // The call without a frame takes axis, colour and view from the two records; the next one is
    // given the same values directly.
    ASSERT_EQ(p->stages[0]->CreateParticle(&fromRecords, a), 4);
    ASSERT_EQ(p->stages[0]->CreateParticle(&fromFrame, b, frame), 4);
    for (int v = 0; v < 4; v++) {
        EXPECT_EQ(a[v].position, b[v].position) << v;
        EXPECT_EQ(std::memcmp(a[v].color, b[v].color, 4), 0) << v;
    }
    // The red parameter 0.25 gives 63.75, so 64, and the blue one 0.75 gives 191.25, so 191.
    EXPECT_NEAR(a[0].color[0], 64, 1);
    EXPECT_NEAR(a[0].color[2], 191, 1);
    // Turned half round, the quad spans the view's right axis in the
    // entity's space.
    const koVec3 span = a[1].position - a[0].position;
    // The view's right is 0.8, -0.6 in the world. Measured along the entity's axes 0, 1 and -1, 0,
    // this is -0.6, -0.8, and size 2 makes the quad 4 wide.
    EXPECT_NEAR(span.x, -0.6f * 4.0f, 1e-3f);
    EXPECT_NEAR(span.y, -0.8f * 4.0f, 1e-3f);
}

TEST_F(DeclGameTypesTest, ParticleFadesByIndex) {
    // Both fades over time are off, so only the particle's index can dim it.
    const koDeclParticle* p =
        Define<koDeclParticle>(DECL_PARTICLE, "{ { count 10 fadeIndex 0.5 fadeIn 0 fadeOut 0 } }");
    particleGen_t g = Gen(0, 0.5f, 1.5f);
    g.index = 8;
    koDrawVert verts[4];
    p->stages[0]->ParticleColors(&g, verts, Frame());
    // Particle 8 of 10 has (10 - 8) / 10 = 0.2 of the particles left from it on; divided by the
    // fade index 0.5 that is 0.4, and 0.4 * 255 = 102.
    EXPECT_EQ(verts[0].color[0], 102);  // 0.4 of full
}
