// Sound worlds over the null device: the ranking of channels onto voices,
// the cushion, the distance law, fades, the clock, and the start rules of
// emitters.

#include <limits>

#include "SoundWorldFixture.h"
#include "framework/CmdSystemLocal.h"
#include "library/Lib.h"

namespace {

// Steps sound worlds through updates on a hand-set clock and checks which channels get voices, how
// loud they are and when they end. A test makes a world first, because emitters are allocated from
// it, then defines shaders from text, starts sounds and calls Update, which works out channel
// volumes and assigns voices. Results are read straight from the channels and from the messages
// printed. Frame adds the hardware update that takes stopped voices back. Time moves only through
// At, so starts at one clock value count as the same frame, and loops over cases clear emitters or
// reset clock fields between rows.
class SoundWorldTest : public koSoundWorldTest {
protected:
    // Counts from index 0, the entry a world already holds before an emitter is allocated;
    // allocated ones begin at index 1.
    int Voiced() const {
        int n = 0;
        for (int e = 0; e < world->NumEmitters(); e++) {
            for (int c = 0; c < world->Emitter(e)->NumChannels(); c++) {
                n += world->Emitter(e)->Channel(c)->hardwareVoice != nullptr ? 1 : 0;
            }
        }
        return n;
    }
};

// Distances in shaders are in metres while emitter origins are in world units; 6 m, for example,
// is about 236 units.
constexpr float UNITS_PER_METRE = 39.37008f;

}  // namespace

TEST_F(SoundWorldTest, RankingKeepsTheLoudestWithinVoiceAndOutputLimits) {
    MakeWorld();
    const koSoundShader* stereo = Shader("t/stereo", "{ global sound/stereo.wav }");
    const koSoundShader* mono = Shader("t/mono", "{ global sound/mono.wav }");
    // The limit is the setting plus one, held to 1..48, and one channel fewer than the limit gets
    // a voice: "3" gives limit 4 and three voices, "100" gives 48 and 47. Stereo sounds meet
    // another bound first, 64 output channels, which 32 of them fill.
    const struct {
        const char* maxChannels;
        const koSoundShader* shader;
        int count;
        int voiced;
    } cases[] = {
        {"48", stereo, 33, 32},  // the 33rd would carry 66 output channels
        {"48", mono, 60, 47},    // at most limit - 1 channels
        {"0", mono, 5, 0},       // limit 1: every channel muted
        {"-1", mono, 5, 0},      // as 0, not a limit never reached
        {"100", mono, 60, 47},   // clamped to 48
        {"3", mono, 5, 3},
    };
    for (const auto& c : cases) {
        // Clearing the emitters releases the previous row's voices, and the hardware update
        // returns them to the pool before the next ranking.
        world->ClearAllSoundEmitters();
        soundSystemLocal.hardware.Update();
        Set("s_maxEmitterChannels", c.maxChannels);
        for (int i = 0; i < c.count; i++) {
            // A new emitter for each sound, because a second start of the same shader on one
            // emitter in the same frame is refused and returns 0.
            ASSERT_GT(Emitter()->StartSound(c.shader, 1, 0.0f, 0, false), 0);
        }
        Frame();
        EXPECT_EQ(Voiced(), c.voiced) << c.maxChannels << " " << c.count;
    }
    // Equal volumes keep the first met: emitters from the last index down.
    world->ClearAllSoundEmitters();
    soundSystemLocal.hardware.Update();
    Set("s_maxEmitterChannels", "48");
    for (int i = 0; i < 33; i++) {
        Emitter()->StartSound(stereo, 1, 0.0f, 0, false);
    }
    Frame();
    // Emitters run from 1 to 33 and are met from 33 down, so with equal volumes emitter 1 comes
    // last and is the one left without a voice.
    EXPECT_EQ(world->Emitter(1)->Channel(0)->hardwareVoice, nullptr);
    EXPECT_NE(world->Emitter(33)->Channel(0)->hardwareVoice, nullptr);
    // A louder arrival pushes the quietest out.
    koSoundEmitterLocal* loud = Emitter();
    loud->StartSound(stereo, 1, 0.0f, 0, false);
    // Of the 34 sounds now competing, two drop to -20 dB at once, leaving exactly 32 at full
    // volume for the 32 places. Emitter 2 held a voice until now, so it has to lose it to the
    // newcomer.
    world->Emitter(1)->FadeSound(0, -20.0f, 0.0f);
    world->Emitter(2)->FadeSound(0, -20.0f, 0.0f);
    Frame();
    EXPECT_EQ(Voiced(), 32);
    EXPECT_EQ(world->Emitter(1)->Channel(0)->hardwareVoice, nullptr);
    EXPECT_EQ(world->Emitter(2)->Channel(0)->hardwareVoice, nullptr);
}

TEST_F(SoundWorldTest, CushionFollowsTheChannelThatShouldFallSilent) {
    MakeWorld();
    // With the cushion at -40, volumes below it become silence, the 10 dB above it are stretched
    // over -60 to -30, and louder ones pass unchanged. So -35, halfway up the ramp, becomes -45,
    // and the ramp's top, -30, meets the untouched range without a jump.
    EXPECT_FLOAT_EQ(MapVolumeFromFadeDB(-45.0f, -40.0f), -60.0f);
    EXPECT_FLOAT_EQ(MapVolumeFromFadeDB(-35.0f, -40.0f), (5.0f / 10.0f) * 30.0f - 60.0f);
    EXPECT_FLOAT_EQ(MapVolumeFromFadeDB(-20.0f, -40.0f), -20.0f);
    Set("s_maxEmitterChannels", "4");  // limit 5, cushion index 3
    const koSoundShader* mono = Shader("t/mono", "{ global sound/mono.wav }");
    // Three sounds fill ranks 0 to 2, so no channel stands at cushion index 3.
    for (int i = 0; i < 3; i++) {
        Emitter()->StartSound(mono, 1, 0.0f, 0, false);
    }
    world->Update();  // three listed: fewer than the cushion index, so the cushion sinks
    EXPECT_FLOAT_EQ(world->currentCushionDB, -60.0f);
    // Raised by hand so that a single step down can be seen. The clock does not move between the
    // two updates: the step is a fixed 1 dB for each update, not a measure of elapsed time.
    world->currentCushionDB = -40.0f;
    world->Update();
    EXPECT_FLOAT_EQ(world->currentCushionDB, -41.0f);  // one sixtieth of 60 dB a second
}

TEST_F(SoundWorldTest, DistanceLaw) {
    MakeWorld();
    const koSoundShader* near = Shader("t/near", "{ minDistance 1 maxDistance 11 sound/mono.wav }");
    // Full volume up to 1 m, silence from 11 m. At 6 m half of the 10 m span is left, and half
    // squared is a quarter, about -12 dB.
    const struct {
        float metres;
        float dB;
    } cases[] = {{0.5f, 0.0f}, {1.0f, 0.0f}, {6.0f, -12.0f}, {11.0f, -60.0f}, {20.0f, -60.0f}};
    for (const auto& c : cases) {
        world->ClearAllSoundEmitters();
        koSoundEmitterLocal* e = Emitter(koVec3(c.metres * UNITS_PER_METRE, 0, 0));
        e->StartSound(near, 1, 0.0f, 0, false);
        world->Update();
        // Silence is tested as an upper bound, since a value below -60 is just as silent.
        if (c.dB <= -60.0f) {
            EXPECT_LE(e->Channel(0)->volumeDB, -60.0f) << c.metres;
        } else {
            // The distance comes from the fast reciprocal square root.
            EXPECT_NEAR(e->Channel(0)->volumeDB, c.dB, 0.05f) << c.metres;
        }
    }
}

TEST_F(SoundWorldTest, FadesRampHoldWindowsAndRepeatIdempotently) {
    koSoundFade fade;
    // The arguments are target, length and start time: 0 to -60 dB between 1000 and 3000, so -30
    // at 2000.
    fade.Fade(-60.0f, 2000, 1000);
    EXPECT_FLOAT_EQ(fade.GetVolume(2000), -30.0f);
    auto same = [](const koSoundFade& a, const koSoundFade& b) {
        return a.fadeStartTime == b.fadeStartTime && a.fadeEndTime == b.fadeEndTime &&
               a.fadeStartVolume == b.fadeStartVolume && a.fadeEndVolume == b.fadeEndVolume &&
               a.windowMode == b.windowMode;
    };
    koSoundFade twice = fade;
    // Starting at 2000 and lasting 1000, this also ends at 3000. Treating it as the same fade lets
    // a caller repeat a request without restarting the ramp.
    twice.Fade(-60.0f, 1000, 2000);  // same end and target: nothing changes
    EXPECT_TRUE(same(twice, fade));
    // The new ramp begins at the volume reached at its start time, not at the old start or target.
    // From -30 at 2000 to 0 at 3000 it passes -15 at 2500.
    fade.Fade(0.0f, 1000, 2000);  // reversed mid-way: continues from -30
    EXPECT_FLOAT_EQ(fade.GetVolume(2500), -15.0f);
    koSoundFade window;
    // A window, not a ramp: it opens 500 ms after 1000 and holds -60 for 200 ms, so the volume is
    // down from 1500 to 1700 and back at 0 on either side.
    window.FadeFrom(-60.0f, 500, 200, 1000);
    EXPECT_FLOAT_EQ(window.GetVolume(1499), 0.0f);
    EXPECT_FLOAT_EQ(window.GetVolume(1600), -60.0f);
    EXPECT_FLOAT_EQ(window.GetVolume(1701), 0.0f);

    MakeWorld();
    const koSoundShader* s = Shader("t/s", "{ global volumeDb -6 sound/mono.wav }");
    koSoundEmitterLocal* e = Emitter();
    e->StartSound(s, 1, 0.0f, 0, false);
    // The clock stands at 1000, so this fade ends at 2000. The repeat at 1500 with half a second
    // to run ends there too and must leave the stored fade as it was.
    e->FadeSound(0, -60.0f, 1.0f);
    const koSoundFade once = e->Channel(0)->volumeFade;
    At(1500);
    e->FadeSound(0, -60.0f, 0.5f);  // ends at the same time: the same fade
    EXPECT_TRUE(same(e->Channel(0)->volumeFade, once));
    EXPECT_NEAR(once.fadeEndVolume, -54.0f, 0.001f);  // relative to the channel's -6 dB
    At(2000);
    world->Update();
    // The fade's end of -54 and the shader's -6 add up to the -60 that was asked for.
    EXPECT_NEAR(e->Channel(0)->volumeDB, -60.0f, 0.001f);
}

TEST_F(SoundWorldTest, ClassFadesAndTheirBadClasses) {
    MakeWorld();
    const koSoundShader* music = Shader("t/music", "{ global soundClass 4 sound/mono.wav }");
    koSoundEmitterLocal* e = Emitter();
    e->StartSound(music, 1, 0.0f, 0, false);
    world->FadeSoundClasses(SC_MUSIC, -60.0f, 2.0f);
    // Halfway through the two-second fade that began at 1000, hence -30.
    At(2000);
    world->Update();
    EXPECT_NEAR(e->Channel(0)->volumeDB, -30.0f, 0.01f);
    // Valid classes are 0 to 4; one past either end throws instead of indexing outside the fades.
    EXPECT_THROW(world->FadeSoundClasses(5, 0, 1), koException);
    EXPECT_THROW(world->FadeSoundClasses(-1, 0, 1), koException);
    // Muting silences the music channel at the next update, although the class fade alone would
    // still give -30.
    soundSystemLocal.MuteBackgroundMusic(true);
    world->Update();
    EXPECT_FLOAT_EQ(e->Channel(0)->volumeDB, -60.0f);
}

TEST_F(SoundWorldTest, PauseAndSkipTable) {
    MakeWorld();
    Set("s_unpauseFadeInTime", "250");
    // Sound time stands still while paused: in "P11P11U" the system clock gains 400 ms, the second
    // pause changes nothing, and the world resumes at 1000. In "P1U1" only the 100 ms after
    // resuming count, giving 1100. An unpause without a pause starts no fade, while a skip jumps
    // ahead and fades in like a resume.
    const struct {
        const char*
            steps;  // P pause, U unpause, S skip 1000, digits: advance the system clock by 100 ms each
        int soundTime;
        bool fading;  // the world fades in from silence now
    } cases[] = {
        {"", 1000, false},  {"P111", 1000, false}, {"P11P11U", 1000, true},
        {"U", 1000, false}, {"S", 2000, true},     {"P1U1", 1100, true},
    };
    for (const auto& c : cases) {
        At(1000);
        // The rows share one world, so its offset, pause flag and fade are put back by hand;
        // otherwise a row would inherit the clock of the one before.
        world->timeOffset = 0;
        world->paused = false;
        world->unpauseFade.Clear();
        for (const char* p = c.steps; *p != '\0'; p++) {
            switch (*p) {
                case 'P':
                    world->Pause();
                    break;
                case 'U':
                    world->UnPause();
                    break;
                case 'S':
                    world->Skip(1000);
                    break;
                default:
                    At(soundSystemLocal.soundTime + 100);
                    break;
            }
        }
        EXPECT_EQ(world->GetSoundTime(), c.soundTime) << c.steps;
        EXPECT_EQ(world->unpauseFade.GetVolume(world->GetSoundTime()) < 0.0f, c.fading) << c.steps;
        // The fade lasts 250 ms, so it is over that long after the present moment, whether it
        // began just now or earlier.
        EXPECT_FLOAT_EQ(world->unpauseFade.GetVolume(world->GetSoundTime() + 250), 0.0f);
    }
}

TEST_F(SoundWorldTest, StartRules) {
    MakeWorld();
    // Makes the start code print what it decides; the checks on the printed text below depend on
    // it.
    Set("s_showStartSound", "1");
    const koSoundShader* a = Shader("t/a", "{ global sound/mono.wav }");
    const koSoundShader* b = Shader("t/b", "{ global sound/stereo.wav }");
    koSoundEmitterLocal* e = Emitter();
    EXPECT_EQ(e->StartSound(a, 3, 0.0f, 0, false), 1000);
    EXPECT_EQ(e->StartSound(a, 4, 0.0f, 0, false), 0);  // same shader in the same frame
    EXPECT_NE(services.common.printed.find("^1Already started this frame\n"), std::string::npos);
    EXPECT_EQ(e->NumChannels(), 1);
    // Start time, plus the 1000 ms length, plus 100 ms of margin before the channel counts as
    // finished.
    EXPECT_EQ(e->Channel(0)->endTime, 1000 + 1000 + 100);
    e->StartSound(b, 3, 0.0f, 0, false);  // replaces what plays on channel 3
    EXPECT_NE(services.common.printed.find("^3OVERRIDE t/a: "), std::string::npos);
    ASSERT_EQ(e->NumChannels(), 1);
    EXPECT_EQ(e->Channel(0)->soundShader, b);
    // One millisecond makes a new frame, so the same-frame rule does not refuse shader a again.
    At(1001);
    e->StartSound(a, 0, 0.0f, 0, false);  // channel 0 replaces nothing
    EXPECT_EQ(e->NumChannels(), 2);
    // Stopping ends playback at once for queries, but the channel stays listed until the next
    // Update removes it.
    e->StopSound(3);
    EXPECT_FALSE(e->CurrentlyPlaying(3));
    EXPECT_TRUE(e->CurrentlyPlaying(0));
    world->Update();
    EXPECT_EQ(e->NumChannels(), 1);
    // Sixteen channels at most.
    for (int i = 0; i < 20; i++) {
        // The clock advances for each start to get past the same-frame rule. One channel is
        // already in use, so 15 of the 20 starts fit and the rest are refused with the message
        // checked below.
        At(2000 + i);
        e->StartSound(a, 0, 0.0f, 0, false);
    }
    EXPECT_EQ(e->NumChannels(), 16);
    EXPECT_NE(services.common.printed.find("^1No free emitter channels!\n"), std::string::npos);
    // A freed emitter is recycled once its channels are gone.
    koSoundEmitterLocal* f = Emitter();
    const koSoundShader* loop = Shader("t/loop", "{ global looping sound/mono.wav }");
    f->StartSound(loop, 1, 0.0f, 0, false);
    // The random offset is applied by moving the start time back, so it can't lie after the
    // current clock, left at 2019 by the loop above.
    EXPECT_LE(f->Channel(0)->startTime, 2019);  // loops start at a random point of the sample
    // An end time of 0 marks a loop, which has no end of its own.
    EXPECT_EQ(f->Channel(0)->endTime, 0);
    // Freeing without the immediate flag leaves the looping channel in place, so the emitter keeps
    // its slot through the next update. A second Free has no effect even with the flag set; it
    // takes StopSound and another update to release the slot.
    f->Free(false);
    const int before = world->NumEmitters();
    world->Update();
    EXPECT_EQ(world->NumEmitters(), before);
    f->Free(true);  // already freed: nothing
    f->StopSound(0);
    At(3000);
    world->Update();
    EXPECT_EQ(world->NumEmitters(), before - 1);
    // Index 0 is reserved and answers null, while an index past the end throws.
    EXPECT_EQ(world->EmitterForIndex(0), nullptr);
    EXPECT_THROW(world->EmitterForIndex(before), koException);
}

TEST_F(SoundWorldTest, PrivateSoundsAndBleeps) {
    MakeWorld();
    const koSoundShader* priv = Shader("t/priv", "{ private sound/mono.wav }");
    koSoundEmitterLocal* own = Emitter(koVec3(100, 0, 0), 1);
    koSoundEmitterLocal* other = Emitter(koVec3(100, 0, 0), 2);
    own->StartSound(priv, 1, 0.0f, 0, false);
    other->StartSound(priv, 1, 0.0f, 0, false);
    world->Update();
    // MakeWorld places the listener with id 1, so only the emitter carrying that id is heard, and
    // at full volume although it is 100 units away.
    EXPECT_FLOAT_EQ(own->Channel(0)->volumeDB, 0.0f);
    EXPECT_FLOAT_EQ(other->Channel(0)->volumeDB, -60.0f);

    // Sounds for 1.5 s, then stays silent for 0.5 s, repeating every 2 s. noRandomStart keeps the
    // start at 1000, which makes the times below predictable.
    const koSoundShader* bleep =
        Shader("t/bleep", "{ global looping noRandomStart bleep 0 1.5 0.5 volumeDb -6 sound/mono.wav }");
    koSoundEmitterLocal* e = Emitter();
    e->StartSound(bleep, 1, 0.0f, 0, false);
    // From a start at 1000, 2500 is 1500 ms in, just where the silence begins, 2999 is its last
    // millisecond, and 3001 is 1 ms into the next cycle.
    const struct {
        int ms;
        float dB;
    } cases[] = {{1400, -6.0f}, {2500, -60.0f}, {2999, -60.0f}, {3001, -6.0f}};
    for (const auto& c : cases) {
        At(c.ms);
        world->Update();
        EXPECT_NEAR(e->Channel(0)->volumeDB, c.dB, 0.01f) << c.ms;
    }
}

TEST_F(SoundWorldTest, ModifyAndParameterQueries) {
    MakeWorld();
    const koSoundShader* s = Shader("t/s", "{ global minDistance 2 sound/mono.wav }");
    koSoundEmitterLocal* e = Emitter();
    e->StartSound(s, 1, 0.0f, 0, false);
    guSoundShaderParmsModifier mod = {};
    mod.volume = -6.0f;
    mod.applyVolume = true;
    e->ModifySound(const_cast<koSoundShader*>(s), 1, mod);
    // The channel stores volume as a linear factor: -6 dB becomes exactly 0.5, a plain halving for
    // 6 dB. Only applyVolume is set, so the shader's minDistance survives.
    EXPECT_FLOAT_EQ(e->Channel(0)->parms.volume, 0.5f);
    EXPECT_FLOAT_EQ(e->Channel(0)->parms.minDistance, 2.0f);
    // The query converts back to decibels, so the -6 that went in comes out. A channel with
    // nothing on it gives null.
    const soundShaderParms_t* p = e->GetSoundParms(nullptr, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->volume, -6.0f);
    EXPECT_EQ(e->GetSoundParms(nullptr, 2), nullptr);
}

TEST_F(SoundWorldTest, RestartTakesVoicesFromEveryWorld) {
    MakeWorld();
    const koSoundShader* s = Shader("t/s", "{ global sound/mono.wav }");
    std::vector<koSoundWorldLocal*> worlds;
    for (int i = 0; i < 33; i++) {
        worlds.push_back(static_cast<koSoundWorldLocal*>(soundSystemLocal.AllocSoundWorld(nullptr)));
    }
    // The list of worlds has a fixed capacity, and this world lies beyond it, so a restart that
    // walked the list alone would miss it.
    koSoundWorldLocal* last = worlds.back();  // the 34th world: not listed
    EXPECT_EQ(soundSystemLocal.soundWorlds.FindIndex(last), -1);
    // Made the playing world so that its update assigns a voice, which the restart then has to
    // take away.
    soundSystemLocal.SetPlayingSoundWorld(last);
    static_cast<koSoundEmitterLocal*>(last->AllocSoundEmitter())->StartSound(s, 1, 0.0f, 0, false);
    last->Update();
    ASSERT_NE(last->Emitter(1)->Channel(0)->hardwareVoice, nullptr);
    Run("s_restart");
    EXPECT_EQ(last->Emitter(1)->Channel(0)->hardwareVoice, nullptr);
    for (koSoundWorldLocal* w : worlds) {
        soundSystemLocal.FreeSoundWorld(w);
    }
    // The total includes unlisted worlds, so 1 means that all 33 were freed and only the one from
    // MakeWorld remains.
    EXPECT_EQ(soundSystemLocal.NumAllSoundWorlds(), 1);
}

TEST_F(SoundWorldTest, WorldsByNumberComeFromTheSession) {
    MakeWorld();
    koSoundWorld* menu = soundSystemLocal.AllocSoundWorld(nullptr);
    fakeSession.game = world;
    fakeSession.menu = menu;
    EXPECT_EQ(soundSystemLocal.GetSoundWorldFromId(2), menu);
    // Only id 2 selects the menu world; the other ids tried, even 3, fall back to the game world.
    for (int id : {0, 1, 3}) {
        EXPECT_EQ(soundSystemLocal.GetSoundWorldFromId(id), world) << id;
    }
    // The emitter lands in the game world at index 1, after the reserved entry 0, which brings the
    // count to 2.
    EXPECT_EQ(soundSystemLocal.AllocSoundEmitter(1), 1);
    EXPECT_EQ(world->NumEmitters(), 2);
}

TEST_F(SoundWorldTest, DamagedValuesFromDemosStayInRange) {
    MakeWorld();
    const koSoundShader* two = Shader("t/two", "{ global sound/mono.wav sound/stereo.wav }");
    koSoundEmitterLocal* e = Emitter();
    // Diversity chooses between the shader's two samples, so a NaN or a huge value must still give
    // a valid index. A positive length shows that a real sample was picked.
    const float diversities[] = {std::numeric_limits<float>::quiet_NaN(), -1.0e30f, 1.0e30f,
                                 std::numeric_limits<float>::infinity()};
    for (size_t i = 0; i < sizeof(diversities) / sizeof(diversities[0]); i++) {
        At(1000 + int(i));
        EXPECT_GT(e->StartSound(two, int(i) + 1, diversities[i], 0, false), 0) << i;
    }
    // Times near the ends of the clock wrap instead of overflowing.
    world->timeOffset = -2147483647;
    At(2147483000);
    soundShaderParms_t loud = {};
    loud.volume = std::numeric_limits<float>::infinity();
    // Channel 0 addresses every channel of the emitter, so the infinite volume reaches all four
    // before the update has to work with it.
    e->ModifySound(0, &loud);
    world->Update();
    EXPECT_EQ(world->GetSoundTime(), SoundTimeSub(2147483000, -2147483647));
    EXPECT_EQ(e->NumChannels(), 4);
}
