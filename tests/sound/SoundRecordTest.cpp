// A sound world's save record and demo records: round trips that move every
// time onto the loading world's clock, replay, and damaged data refused.

#include <cstring>

#include "SoundWorldFixture.h"
#include "framework/DemoFile.h"

namespace {

// Two sound worlds run on one shared clock here: one fills a record, the other reads it back. A
// test sets the clock with At, builds emitters in the fixture's world, saves or records it, moves
// the clock, then feeds the bytes to a world from Other and compares channels, fades and poses.
// Because the two clocks differ, a time copied unchanged shows up as a wrong number. The remaining
// tests feed altered or oversized records and look at both the error text and what the reading
// world still holds.
class SoundRecordTest : public koSoundWorldTest {
protected:
    const koSoundShader* once = nullptr;
    const koSoundShader* loop = nullptr;

    // The base SetUp has to run first, since MakeWorld and Shader rely on what it prepares. The
    // order of files in the shader text matters: entry 0 of once is the stereo sample and entry 1
    // the mono one.
    void SetUp() override {
        koSoundWorldTest::SetUp();
        MakeWorld();
        once = Shader("t/once", "{ global sound/stereo.wav sound/mono.wav }");
        loop = Shader("t/loop", "{ global looping noRandomStart sound/mono.wav }");
    }
    // The record is returned as plain bytes, so that a caller can load it into another world or
    // patch it first.
    std::string Save(koSoundWorldLocal* w) {
        koTestFile out("a.save", "", true);
        w->WriteToSaveGame(&out);
        return out.data;
    }
    // A new file is opened for each load, so reading starts at the first byte even when the same
    // string is loaded again.
    void Load(koSoundWorldLocal* w, const std::string& bytes) {
        koTestFile in("a.save", bytes, false);
        w->ReadFromSaveGame(&in);
    }
    // This world belongs to the same soundSystemLocal as the fixture's world and so follows the
    // same clock. It starts with emitter 0 alone.
    koSoundWorldLocal* Other() {
        return static_cast<koSoundWorldLocal*>(soundSystemLocal.AllocSoundWorld(nullptr));
    }
};

}  // namespace

TEST_F(SoundRecordTest, SaveAndRestoreMoveTimesOntoTheLoadingClock) {
    At(48000);
    koSoundEmitterLocal* e1 = Emitter(koVec3(1, 2, 3), 7);
    e1->StartSound(once, 1, 0.0f, 0, false);  // ends at 48000 + 1000 + 100, before the save
    At(50000);
    e1->StartSound(once, 2, 0.99f, 0, false);  // the second entry: mono, 1000 ms
    e1->FadeSound(2, -20.0f, 1.0f);
    koSoundEmitterLocal* e2 = Emitter();
    e2->StartSound(loop, 3, 0.0f, 0, false);
    world->FadeSoundClasses(SC_MUSIC, -60.0f, 2.0f);
    world->SetSlowmoSpeed(0.5f);
    const std::string saved = Save(world);

    // The clock is now 49000 ms behind the moment of the save, so each live time must move back by
    // that much: 50000 becomes 1000.
    At(1000);
    koSoundWorldLocal* loaded = Other();
    Load(loaded, saved);
    // Emitter 0 is counted too, so the two made above give three, and their indexes 1 and 2
    // survive the save.
    ASSERT_EQ(loaded->NumEmitters(), 3);
    EXPECT_EQ(loaded->Emitter(1)->Index(), 1);
    EXPECT_EQ(loaded->Emitter(1)->listenerId, 7);
    EXPECT_FLOAT_EQ(loaded->Emitter(1)->origin.z, 3.0f);
    EXPECT_FLOAT_EQ(loaded->slowmoSpeed, 0.5f);
    // The class fade ran from 50000 to 52000 when it was saved, which is 1000 to 3000 on the
    // loading clock.
    EXPECT_EQ(loaded->classFades[SC_MUSIC].fadeStartTime, 1000);
    EXPECT_EQ(loaded->classFades[SC_MUSIC].fadeEndTime, 3000);
    ASSERT_EQ(loaded->Emitter(1)->NumChannels(), 2);
    const koSoundChannel* ended = loaded->Emitter(1)->Channel(0);
    const koSoundChannel* playing = loaded->Emitter(1)->Channel(1);
    // A plain shift would give 49100 - 49000 = 100. A sound already over at the save gets 1
    // instead: a time in the past, yet not 0, which is what the looping channel below holds.
    EXPECT_EQ(ended->endTime, 1);
    EXPECT_EQ(playing->startTime, 1000);
    // 50000 + 1000 + 100 = 51100 at the save, less 49000.
    EXPECT_EQ(playing->endTime, 2100);
    EXPECT_EQ(playing->leadinSample, once->entries[1]);
    EXPECT_EQ(playing->soundShader, once);
    EXPECT_EQ(playing->volumeFade.fadeEndTime, 2000);
    const koSoundChannel* looping = loaded->Emitter(2)->Channel(0);
    // An end time of 0 belongs to a loop and must not be shifted, or the loop would seem to have
    // ended long ago.
    EXPECT_EQ(looping->endTime, 0);
    EXPECT_EQ(looping->loopingSample, looping->leadinSample);
    // The first update frees the channel that had ended.
    soundSystemLocal.SetPlayingSoundWorld(loaded);
    loaded->Update();
    // At clock 1000 the channel with end time 1 is over, while the one ending at 2100 stays.
    EXPECT_EQ(loaded->Emitter(1)->NumChannels(), 1);
}

TEST_F(SoundRecordTest, DamagedSavesAreRefusedAndLeaveTheWorld) {
    At(5000);
    koSoundEmitterLocal* e1 = Emitter();
    e1->StartSound(once, 1, 0.0f, 0, false);
    const std::string good = Save(world);
    // Offsets: the emitter count after the world's fixed part, the first
    // emitter's channel count after its own fixed part.
    const size_t emitterCount = 4 + 6 * 16 + 4 + 1 + 36 + 12 + 4 + 4 + 4;
    // The sums give offset 165 for the emitter count and 222 for the channel count. A field added
    // to or removed from either fixed part must be followed here.
    const size_t channelCount = emitterCount + 4 + 1 + 12 + 4 + 36;
    int32_t stored = 0;
    memcpy(&stored, good.data() + channelCount, 4);
    // One sound was started, so a 1 must stand at this offset. If the layout has moved, the test
    // stops here and does not patch some other field.
    ASSERT_EQ(stored, 1);
    // Each call works on a fresh copy of the good save, so one case's damage doesn't carry into
    // the next. memcpy is used because the offsets need not be aligned for an int32_t.
    auto patched = [&](size_t at, int32_t value) {
        std::string s = good;
        memcpy(&s[at], &value, 4);
        return s;
    };
    // The count cases alter one field and leave every other byte valid, so the refusal must come
    // from that field. The 40-byte cut ends long before the emitter count at 165; the other cut
    // takes only the last three bytes, so nearly everything has been read when the end is met.
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"seventeen channels", patched(channelCount, 17), "bad channel count 17"},
        {"negative channels", patched(channelCount, -1), "bad channel count -1"},
        {"no emitter 0", patched(emitterCount, 0), "bad emitter count 0"},
        {"endless emitters", patched(emitterCount, 0x7fffffff), "bad emitter count"},
        {"cut short", good.substr(0, good.size() - 3), "unexpected end"},
        {"cut in the fixed part", good.substr(0, 40), "unexpected end"},
    };
    koSoundWorldLocal* target = Other();
    // This emitter is the witness: the same pointer must still sit at index 1 after every refused
    // load. One target serves all the cases, so harm done by one would show in the next.
    koSoundEmitterLocal* kept = static_cast<koSoundEmitterLocal*>(target->AllocSoundEmitter());
    for (const auto& c : cases) {
        services.common.Clear();
        EXPECT_THROW(Load(target, c.bytes), koException) << c.what;
        ASSERT_EQ(services.common.errors.size(), 1u) << c.what;
        EXPECT_NE(services.common.errors[0].find(c.error), std::string::npos) << services.common.errors[0];
        EXPECT_EQ(target->NumEmitters(), 2) << c.what;
        EXPECT_EQ(target->Emitter(1), kept) << c.what;
    }
    Load(target, good);
    EXPECT_EQ(target->NumEmitters(), 2);
    // The count of two emitters was the same before this load. The channel is what proves the good
    // save was taken, since the kept emitter never played anything.
    EXPECT_EQ(target->Emitter(1)->NumChannels(), 1);
}

TEST_F(SoundRecordTest, DemoRecordsReplayTheWorld) {
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("sound.demo"));
    At(2000);
    // Writing starts before the emitters are made, so their creation is in the demo as well.
    world->StartWritingDemo(&demo);
    koMat3 axis;
    axis.Identity();
    world->PlaceListener(koVec3(10, 0, 0), axis, 4);
    koSoundEmitterLocal* e = Emitter(koVec3(5, 6, 7), 9);
    e->StartSound(loop, 2, 0.0f, 0, false);
    e->FadeSound(2, -12.0f, 0.5f);
    soundShaderParms_t p = {};
    p.maxDistance = 30.0f;
    e->ModifySound(2, &p);
    koSoundEmitterLocal* gone = Emitter();
    gone->Free(true);
    world->WriteSoundShaderLoad(once);
    world->StopWritingDemo();
    e->StopSound(2);  // not recorded
    demo.Close();

    At(9000);
    koSoundWorldLocal* replay = Other();
    ASSERT_TRUE(demo.OpenForReading("sound.demo"));
    int records = 0;
    // ReadInt returns the number of bytes it got, so the loop ends when a whole int can't be read.
    // ProcessDemoCommand must use up exactly its own record; a byte too many or too few and the
    // next int would not be the tag.
    for (int tag = 0; demo.ReadInt(tag) == 4; records++) {
        ASSERT_EQ(tag, SOUND_DEMO_TAG);
        replay->ProcessDemoCommand(&demo);
    }
    EXPECT_EQ(records, 12);
    EXPECT_FLOAT_EQ(replay->listenerOrigin.x, 10.0f);
    EXPECT_EQ(replay->listenerId, 4);
    ASSERT_GE(replay->NumEmitters(), 2);
    koSoundEmitterLocal* r = replay->Emitter(1);
    EXPECT_EQ(r->listenerId, 9);
    EXPECT_FLOAT_EQ(r->origin.y, 6.0f);
    ASSERT_EQ(r->NumChannels(), 1);
    EXPECT_EQ(r->Channel(0)->soundShader, loop);
    // The demo was written at 2000, but a replayed sound starts at the replaying world's current
    // time.
    EXPECT_EQ(r->Channel(0)->startTime, 9000);
    EXPECT_FLOAT_EQ(r->Channel(0)->parms.maxDistance, 30.0f);
    EXPECT_NEAR(r->Channel(0)->volumeFade.fadeEndVolume, -12.0f, 0.001f);
    // The stop came after StopWritingDemo, so the replayed loop goes on although the original was
    // stopped.
    EXPECT_TRUE(r->CurrentlyPlaying(2));
    EXPECT_TRUE(replay->Emitter(2)->freeWhenDone);
}

TEST_F(SoundRecordTest, DemoRecordsThatAskTooMuchAreRefused) {
    const struct {
        const char* what;
        int code;
        int value;
        const char* error;
    } cases[] = {
        {"emitter far away", SOUND_DEMO_ALLOC_EMITTER, 1000000000, "bad emitter index"},
        {"endless shader loads", SOUND_DEMO_SHADER_LOAD, 1000000000, "bad shader count"},
        {"stop on a missing emitter", SOUND_DEMO_STOP_SOUND, 50, "EmitterForIndex: 50 >= 1"},
    };
    for (const auto& c : cases) {
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("bad.demo"));
        // No SOUND_DEMO_TAG is written, because the caller of ProcessDemoCommand is the one that
        // reads it, as the loop in the replay test does.
        demo.WriteInt(c.code);
        demo.WriteInt(c.value);
        demo.WriteInt(0);
        demo.Close();
        ASSERT_TRUE(demo.OpenForReading("bad.demo"));
        services.common.Clear();
        koSoundWorldLocal* replay = Other();
        EXPECT_THROW(replay->ProcessDemoCommand(&demo), koException) << c.what;
        ASSERT_EQ(services.common.errors.size(), 1u) << c.what;
        EXPECT_NE(services.common.errors[0].find(c.error), std::string::npos) << services.common.errors[0];
        // Only emitter 0 is there, so the refused index did not make the world grow.
        EXPECT_EQ(replay->NumEmitters(), 1);
        demo.Close();
    }
    // Records naming emitter 0 or below are ignored; an unknown code reads nothing more.
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("zero.demo"));
    // Two records follow each other: a stop for emitter 0, channel 1, then 10 as the unknown code.
    // The first call must still read its emitter and channel though it ignores them, or the second
    // would not begin at the 10.
    demo.WriteInt(SOUND_DEMO_STOP_SOUND);
    demo.WriteInt(0);
    demo.WriteInt(1);
    demo.WriteInt(10);
    demo.Close();
    ASSERT_TRUE(demo.OpenForReading("zero.demo"));
    koSoundWorldLocal* replay = Other();
    replay->ProcessDemoCommand(&demo);
    replay->ProcessDemoCommand(&demo);
    EXPECT_EQ(replay->NumEmitters(), 1);
}
