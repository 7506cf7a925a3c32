// Sound shader declarations: parameters, flags, classes, samples and
// subtitle lines, and the texts that fail a parse.

#include "SoundFixture.h"
#include "framework/DeclManagerLocal.h"
#include "sound/SoundShader.h"

namespace {

// Feeds declaration bodies to the sound shader parser and checks the parms, flags, sample names
// and subtitle lists that come out. Each body goes through Parse, which creates a declaration,
// gives it a text and forces the parse; the tests then read the shader, the recorded warnings and
// soundSystemLocal. SetUp starts the sound system but leaves the declaration manager alone, so a
// test has to call declManagerLocal.Init() before its first Parse or FindSound, while TearDown
// shuts the manager down.
class SoundShaderTest : public koSoundTest {
protected:
    void SetUp() override {
        koSoundTest::SetUp();
        Start();
    }
    // Parses a declaration body into a fresh shader named `name`.
    const koSoundShader* Parse(const std::string& body, const char* name = "test/shader") {
        koSoundShader* shader = static_cast<koSoundShader*>(
            declManagerLocal.CreateNewDecl(DECL_SOUND, name, "sound/test.sndshd"));
        // The type and name go in front of the body to make a full declaration: "{ volume 6 }"
        // under "table/0" becomes "sound table/0 { volume 6 }".
        shader->SetText(("sound " + std::string(name) + " " + body).c_str());
        // Marking the shader unparsed makes EnsureNotPurged parse the text set above before the
        // shader is returned.
        shader->Invalidate();
        shader->EnsureNotPurged();
        return shader;
    }
    void TearDown() override {
        // The reverse of SetUp: the declarations go before the base fixture they were loaded on is
        // torn down.
        declManagerLocal.Shutdown();
        koSoundTest::TearDown();
    }
};

}  // namespace

TEST_F(SoundShaderTest, ParametersAndFlags) {
    declManagerLocal.Init();
    const koSoundShader* s = Parse(
        "{ minDistance 2 maxdistance 30 volumeDb -6 frequencyshift 0.8, 1.2 shakes looping reverb 0.25, 0.5 "
        "soundClass SC_VOICE altSound other mask_left mask_lfe leadinVolume 0.5 bleep 1 2 3 description "
        "\"x\" "
        "shakeData 2 abc no_dups global omniwhenclose useDoppler jawflap if 1 > 0 leadin ignored_line\n"
        "sound/hit.wav }");
    const soundShaderParms_t* p = s->GetParms();
    EXPECT_FLOAT_EQ(p->minDistance, 2.0f);
    EXPECT_FLOAT_EQ(p->maxDistance, 30.0f);
    // Six decibels halve the volume: -6 gives 2^(-6/6) = 0.5, not the 0.501 of 10^(-6/20), a gap
    // EXPECT_FLOAT_EQ would catch.
    EXPECT_FLOAT_EQ(p->volume, 0.5f);
    EXPECT_FLOAT_EQ(p->frequencyShift, 1.0f);
    // No number follows shakes, so it takes 1.0, and the next word still has to count as a
    // keyword: SSF_LOOPING is among the flags below.
    EXPECT_FLOAT_EQ(p->shakes, 1.0f);
    EXPECT_FLOAT_EQ(p->reverbWet, 0.25f);
    EXPECT_FLOAT_EQ(p->reverbDry, 0.5f);
    EXPECT_EQ(p->soundClass, SC_VOICE);
    EXPECT_EQ(p->flags,
              SSF_LOOPING | SSF_NO_DUPS | SSF_GLOBAL | SSF_OMNIDIRECTIONAL | SSF_USEDOPPLER | SSF_JAWFLAP);
    EXPECT_EQ(p->bleep, 1);
    EXPECT_FLOAT_EQ(p->bleepParm2, 3.0f);
    // Both mask keywords add to one value: 0x9 has bits 0 and 3 set.
    EXPECT_EQ(s->speakerMask, 0x9);
    EXPECT_FLOAT_EQ(s->leadinVolume, 0.5f);
    // Only entry 2 is given, so the list grows to three to hold it at its own index.
    ASSERT_EQ(s->shakeData.Num(), 3);
    EXPECT_STREQ(s->shakeData[2].c_str(), "abc");
    ASSERT_NE(s->GetAltSound(), nullptr);
    EXPECT_STREQ(s->GetAltSound()->GetName(), "other");
    // "if" skipped the rest of its line, so "leadin" and its path were never read.
    EXPECT_EQ(s->GetNumSounds(), 1);
    EXPECT_STREQ(s->GetSound(0), "sound/hit");
    EXPECT_STREQ(s->GetSound(1), "");
    EXPECT_STREQ(s->GetSound(-1), "");
    // No sound/hit.wav was written here, so the default tone stands in: the name stays as
    // declared, but the length is the tone's.
    EXPECT_TRUE(s->HasDefaultSound());
    EXPECT_NEAR(s->GetTimeLength(), 0.186f, 1e-6f);
}

TEST_F(SoundShaderTest, TableOfSingleKeywords) {
    declManagerLocal.Init();
    // Each row holds the whole result, so values its keywords must leave alone are checked too. In
    // the reverb row the later noreverbplease undoes the pair 0.5, 0.2. In the last row the flags
    // come from the sample paths alone.
    const struct {
        const char* body;
        float volume;
        float shakes;
        int soundClass;
        int flags;
        float wet, dry;
    } cases[] = {
        {"{ volume 6 }", 2.0f, 0.0f, 0, 0, 0.0f, 1.0f},
        {"{ volume -61 }", 0.0f, 0.0f, 0, 0, 0.0f, 1.0f},
        {"{ shakes 0.3 }", 1.0f, 0.3f, 0, 0, 0.0f, 1.0f},
        {"{ shakes looping }", 1.0f, 1.0f, 0, SSF_LOOPING, 0.0f, 1.0f},
        {"{ reverb 0.5, 0.2 noreverbplease }", 1.0f, 0.0f, 0, 0, 0.0f, 1.0f},
        {"{ soundClass 4 }", 1.0f, 0.0f, 4, 0, 0.0f, 1.0f},
        {"{ soundClass SC_SPIRITWALK }", 1.0f, 0.0f, 2, 0, 0.0f, 1.0f},
        {"{ soundClass loud }", 1.0f, 0.0f, 0, 0, 0.0f, 1.0f},
        {"{ noPortalFlow antiPrivate voForPlayer center }", 1.0f, 0.0f, 0,
         SSF_NO_OCCLUSION | SSF_ANTIPRIVATE | SSF_VOFORPLAYER | SSF_CENTER, 0.0f, 1.0f},
        {"{ sound/vo/a sound/musical/b }", 1.0f, 0.0f, 0, SSF_VO | SSF_JAWFLAP | SSF_MUSICAL, 0.0f, 1.0f},
    };
    int n = 0;
    for (const auto& c : cases) {
        const koSoundShader* s = Parse(c.body, va("table/%d", n++));
        const soundShaderParms_t* p = s->GetParms();
        EXPECT_EQ(s->GetState(), PARSE_DONE) << c.body;
        EXPECT_FLOAT_EQ(p->volume, c.volume) << c.body;
        EXPECT_FLOAT_EQ(p->shakes, c.shakes) << c.body;
        EXPECT_EQ(p->soundClass, c.soundClass) << c.body;
        EXPECT_EQ(p->flags, c.flags) << c.body;
        EXPECT_FLOAT_EQ(p->reverbWet, c.wet) << c.body;
        EXPECT_FLOAT_EQ(p->reverbDry, c.dry) << c.body;
    }
    // An unknown class name warns and leaves class 0, yet its row reached PARSE_DONE; a class
    // number out of range fails the parse instead, as the next test shows.
    EXPECT_TRUE(Warned("Unknown soundClass value 'loud'"));
}

TEST_F(SoundShaderTest, FailedParsesFallBackToTheDefaultTone) {
    declManagerLocal.Init();
    const struct {
        const char* body;
        const char* warning;
    } cases[] = {
        {"{ soundClass 7 }", "SoundClass out of range"},
        {"{ subtitle0 0 \"x\" }", "Subtitle index 0 out of range in 'subtitle0' (expected >= 1)"},
        {"{ subtitleX 0 \"x\" }", "Subtitle token 'subtitleX' has an invalid channel suffix"},
        {"{ subtitlecombat5 0 \"x\" }",
         "Combat subtitle index 5 out of range in 'subtitlecombat5' (expected 1..4)"},
        {"{ subtitle", "Missing subtitle delay value"},
        {"{ subtitle 1", "Missing subtitle string token"},
        {"{ leadin", "Expected sound after leadin"},
        {"{ reverb 0.5 0.2 }", "expected ',' but found '0.2'"},
        {"{ sound/a.wav", "couldn't read expected token"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Emptied for each row, so a warning found below was raised by this body and not by a
        // former one.
        services.common.Clear();
        const koSoundShader* s = Parse(c.body, va("fail/%d", n++));
        EXPECT_EQ(s->GetState(), PARSE_DEFAULTED) << c.body;
        ASSERT_EQ(s->GetNumSounds(), 1) << c.body;
        EXPECT_STREQ(s->GetSound(0), "_default");
        EXPECT_TRUE(s->HasDefaultSound());
        EXPECT_TRUE(Warned(c.warning))
            << c.body << " -> " << (services.common.warnings.empty() ? "" : services.common.warnings[0]);
    }
    // Warnings name the file and the line.
    EXPECT_TRUE(Warned("sound/test.sndshd"));
}

TEST_F(SoundShaderTest, SampleLimitsAndSubtitles) {
    declManagerLocal.Init();
    const char* five = "{ a b c d e }";
    const struct {
        const char* limit;
        int loaded;
    } cases[] = {{"2", 2}, {"0", 5}, {"-1", 0}};
    int n = 0;
    // A positive limit cuts the list, 0 means no limit, and -1 loads nothing.
    for (const auto& c : cases) {
        Set("s_maxSamples", c.limit);
        EXPECT_EQ(Parse(five, va("limit/%d", n++))->GetNumSounds(), c.loaded) << c.limit;
    }
    // The last row left -1 behind, with which the shader below would load no samples.
    Set("s_maxSamples", "5");

    const koSoundShader* s = Parse(
        "{ subtitle 0 \"#str_1\" subtitle3 2.5 \"#str_2\" subtitlecombat2 1 \"#str_3\" leadin sound/x "
        "sound/y }",
        "vo/lines");
    const int list = s->GetParms()->subtitleIndex;
    ASSERT_GE(list, 0);
    const soundSubtitleList_t* subs = soundSystemLocal.GetSubtitleList(list);
    ASSERT_NE(subs, nullptr);
    EXPECT_STREQ(subs->name.c_str(), "vo/lines");
    ASSERT_EQ(subs->subs.Num(), 3);
    EXPECT_EQ(subs->subs[0].channel, 1);
    EXPECT_EQ(subs->subs[1].channel, 3);
    EXPECT_FLOAT_EQ(subs->subs[1].delay, 2.5f);
    // Combat lines share the channel numbers of the plain ones but sit higher: combat index 2
    // lands on channel 5. A bare "subtitle" is channel 1.
    EXPECT_EQ(subs->subs[2].channel, 5);
    EXPECT_STREQ(s->GetSound(0), "sound/x");
    EXPECT_STREQ(s->GetSound(1), "sound/y");
}

TEST_F(SoundShaderTest, ImplicitShadersPlayTheirSampleFile) {
    declManagerLocal.Init();
    // No declaration names this sound; the file alone is enough for FindSound. Its 441 frames at
    // 22050 Hz last 441 / 22050 = 0.02 seconds.
    Put("sound/impl/ping.wav", PcmWav(1, 22050, 16, 441));
    const koSoundShader* s = declManager->FindSound("sound/impl/ping");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetNumSounds(), 1);
    EXPECT_STREQ(s->GetSound(0), "sound/impl/ping");
    EXPECT_FALSE(s->HasDefaultSound());
    EXPECT_NEAR(s->GetTimeLength(), 0.02f, 1e-6f);
}
