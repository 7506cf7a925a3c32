// The sound system object over OpenAL's null device: start-up, device
// choice, volume cvars, the sample cache, restarts and the commands.

#include <AL/al.h>

#include <cmath>

#include "SoundFixture.h"
#include "sound/SoundWorld.h"
#include "support/SlotOf.h"
#include "sys/Sys.h"

namespace {

// Drives soundSystemLocal on OpenAL's null device and checks its state, its console output and the
// values OpenAL itself reports. Tests that look at start-up call Init themselves after setting
// their cvars; the others begin with the fixture's Start. Cvar changes made later take effect
// through Render, and console commands go through Run, which returns what they print. The system
// is one global object, so state such as mute or an open device is carried on until something
// resets it. A start without any device ends the process, so that case runs in a child.
class SoundSystemTest : public koSoundTest {};

}  // namespace

TEST_F(SoundSystemTest, InitOpensTheNullDeviceWithTheReverbSend) {
    soundSystemLocal.Init();
    const std::string& out = services.common.printed;
    EXPECT_NE(out.find("----- Initializing Sound System ------\n"), std::string::npos);
    EXPECT_NE(out.find("Setup OpenAL device and context... Done.\n"), std::string::npos);
    EXPECT_NE(out.find("OpenAL ALC version: 1.1\n"), std::string::npos);
    EXPECT_NE(out.find("OpenAL active device: No Output\n"), std::string::npos);
    EXPECT_NE(out.find("OpenAL EFX reverb send enabled.\n"), std::string::npos);
    EXPECT_NE(out.find("sound system initialized.\n"), std::string::npos);
    // A missing reverb send or a device fallback would show up here, even though the sound system
    // still started.
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_NE(soundSystemLocal.GetOpenALDevice(), nullptr);
    EXPECT_EQ(soundSystemLocal.hardware.NumVoices(), 96);
    EXPECT_EQ(soundSystemLocal.hardware.NumFreeVoices(), 96);
    EXPECT_EQ(soundSystemLocal.NumFreeStreamBufferContexts(), 144);
    // Init writes the name of the device it opened back into the cvar.
    EXPECT_STREQ(s_deviceName.GetString(), "No Output");
    EXPECT_EQ(soundSystemLocal.IsEAXAvailable(), 1);
    // The device is still open; the answer changes because the cvar is looked at on each call.
    Set("s_useOpenAL", "0");
    EXPECT_EQ(soundSystemLocal.IsEAXAvailable(), -1);
}

TEST_F(SoundSystemTest, DeviceChoicesFallBackWithWarnings) {
    // An index of -1 means that none is asked for, which leaves the choice to the name. With an
    // empty name the index decides: 0 is the one device there is, 5 is out of range.
    const struct {
        const char* deviceName;
        const char* deviceIndex;
        const char* warning;  // null: none
        const char* printed;
    } cases[] = {
        {"Missing Device", "-1",
         "OpenAL device 'Missing Device' unavailable, falling back to the default device.", nullptr},
        {"", "5", "Invalid s_device index 5; falling back to default OpenAL device.", nullptr},
        {"", "0", nullptr, "requested device 0 ('No Output')... Done.\n"},
        {"No Output", "-1", nullptr, "OpenAL active device: No Output\n"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        // Both cvars are set for every row, because the Init of the row before has overwritten the
        // name.
        Set("s_deviceName", c.deviceName);
        Set("s_device", c.deviceIndex);
        soundSystemLocal.Init();
        if (c.warning != nullptr) {
            ASSERT_EQ(services.common.warnings.size(), 1u) << c.deviceName << c.deviceIndex;
            EXPECT_EQ(services.common.warnings[0], c.warning);
        } else {
            EXPECT_TRUE(services.common.warnings.empty());
            EXPECT_NE(services.common.printed.find(c.printed), std::string::npos) << services.common.printed;
        }
        EXPECT_NE(soundSystemLocal.GetOpenALDevice(), nullptr);
        // After a fallback the cvar names the device really opened, not the missing one. Without a
        // warning a given name stays as it is, and an empty one is filled in.
        EXPECT_STREQ(s_deviceName.GetString(),
                     c.warning ? "No Output" : (c.deviceName[0] ? c.deviceName : "No Output"));
        // Closed again so that the next row's Init makes its own choice of device.
        soundSystemLocal.Shutdown();
    }
}

TEST_F(SoundSystemTest, ReverbOffAndListDevices) {
    // Set before Start, since the reverb send is set up while the device is opened.
    Set("s_useEAXReverb", "0");
    Start();
    EXPECT_FALSE(soundSystemLocal.hardware.IsEFXReverbEnabled());
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_EQ(soundSystemLocal.IsEAXAvailable(), -1);
    const std::string out = Run("listDevices");
    const std::string head =
        "Available playback devices:\n    0: No Output\nDefault playback device: No Output\nALC version: "
        "1.1\n\n"
        "** Info for device \"No Output\" **\nALC version: 1.1\nOpenAL extensions: ";
    // Only the head is compared in full; the extension list after it depends on the OpenAL library
    // in use.
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("AL_EXT_FLOAT32"), std::string::npos);
}

TEST_F(SoundSystemTest, VolumeCVarsFollowEachOther) {
    Start();
    // The rows run in order, each on the values left by the one before. Six decibels are a factor
    // of two, so 0.25 gives -12. With both cvars set decibels win: 0.8 with -18 ends at 2^(-18/6)
    // = 0.125. The bottom is -60, which stands for 0. The value that follows is capped at full
    // volume, while the one that was set keeps its own: 6 dB gives linear 1, and linear 4 gives 0
    // dB.
    const struct {
        const char* linear;  // null: left alone
        const char* dB;
        float wantLinear;
        float wantDB;
    } cases[] = {
        {nullptr, "-6", 0.5f, -6.0f}, {"0.25", nullptr, 0.25f, -12.0f}, {"0.8", "-18", 0.125f, -18.0f},
        {"0", nullptr, 0.0f, -60.0f}, {nullptr, "-60", 0.0f, -60.0f},   {nullptr, "6", 1.0f, 6.0f},
        {"4", nullptr, 4.0f, 0.0f},
    };
    for (const auto& c : cases) {
        if (c.linear != nullptr) {
            Set("s_volume", c.linear);
        }
        if (c.dB != nullptr) {
            Set("s_volume_dB", c.dB);
        }
        soundSystemLocal.Render();
        EXPECT_NEAR(s_volume.GetFloat(), c.wantLinear, 1e-4f)
            << (c.linear ? c.linear : "") << "/" << (c.dB ? c.dB : "");
        EXPECT_NEAR(s_volume_dB.GetFloat(), c.wantDB, 1e-3f)
            << (c.linear ? c.linear : "") << "/" << (c.dB ? c.dB : "");
        // Render must clear both flags. If the decibel flag stayed set after the first row, the
        // linear 0.25 of the second would lose to the old -6.
        EXPECT_FALSE(s_volume.IsModified());
        EXPECT_FALSE(s_volume_dB.IsModified());
    }
    // The decibel value reaches the listener, capped at full gain; muting silences it.
    ALfloat gain = -1.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1.0f);
    Set("s_volume_dB", "-6");
    soundSystemLocal.Render();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    soundSystemLocal.SetMute(true);
    soundSystemLocal.Render();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.0f);
    // Mute belongs to the shared system and would silence whatever runs after this test.
    soundSystemLocal.SetMute(false);
}

TEST_F(SoundSystemTest, SampleCacheUsesCanonicalNames) {
    Start();
    Put("sound/doors/open.wav", PcmWav(1, 22050, 16, 10));
    // Case, backslashes and the extension do not count: these three spellings all become
    // "sound/doors/open" and must give the same object, not three copies. The .roq name below
    // keeps its extension.
    koSoundSample* a = soundSystemLocal.LoadSample("Sound\\Doors\\OPEN.wav");
    koSoundSample* b = soundSystemLocal.LoadSample("sound/doors/open.ogg");
    koSoundSample* c = soundSystemLocal.LoadSample("sound/doors/open");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_STREQ(a->GetName(), "sound/doors/open");
    EXPECT_TRUE(a->neverPurge);
    EXPECT_STREQ(soundSystemLocal.LoadSample("Video/Intro.ROQ")->GetName(), "video/intro.roq");
    EXPECT_EQ(soundSystemLocal.NumSamples(), 2);

    const std::string listed = Run("listSamples");
    // Sizes are cut to whole kilobytes: ten 16-bit mono frames are 20 bytes and print as 0. The
    // video name has no file behind it here, yet it is cached and counted.
    EXPECT_EQ(listed,
              "Sound samples\n-------------\n00000kb\tsound/doors/open\n00008kb\tvideo/intro.roq\n"
              "--------------------------\n00008kb total size\n");
}

TEST_F(SoundSystemTest, RestartReloadsTheSamplesItFreed) {
    Start();
    Put("sound/hum.wav", PcmWav(1, 22050, 16, 500));
    koSoundSample* hum = soundSystemLocal.LoadSample("sound/hum");
    // Kept only to prove that there was a buffer. It is not compared with the later one, as OpenAL
    // may hand out the same number again.
    const unsigned int before = hum->openalBuffer;
    ASSERT_NE(before, 0u);
    // The restart closes the device and its buffers, but the sample object stays in place, so hum
    // is still valid and is filled again.
    Run("s_restart");
    EXPECT_NE(soundSystemLocal.GetOpenALDevice(), nullptr);
    EXPECT_EQ(hum->playLength, 500);
    EXPECT_FALSE(hum->IsDefault());
    ASSERT_NE(hum->openalBuffer, 0u);
    // A number left over from the old context could be nonzero too; OpenAL has to know it as a
    // buffer now.
    EXPECT_TRUE(alIsBuffer(hum->openalBuffer));
    EXPECT_EQ(soundSystemLocal.NumSamples(), 1);
    EXPECT_EQ(soundSystemLocal.hardware.NumFreeVoices(), 96);
}

// A server spawned as dedicated shuts the sound system down while its sound
// shaders still hold their samples: those stay readable without their data,
// and the cache, emptied, gives the same object back when the name is loaded
// again.
TEST_F(SoundSystemTest, ShutDownSamplesStayForWhoeverHoldsThem) {
    Start();
    Put("sound/hum.wav", PcmWav(1, 22050, 16, 500));
    koSoundSample* hum = soundSystemLocal.LoadSample("sound/hum");
    ASSERT_EQ(hum->playLength, 500);
    soundSystemLocal.Shutdown();
    EXPECT_EQ(soundSystemLocal.NumSamples(), 0);
    EXPECT_FALSE(hum->IsLoaded());
    // Without its data the sample reports no length, so a holder can still ask without reading
    // freed memory.
    EXPECT_EQ(hum->LengthInMsec(), 0);
    // The device is still closed here. The length comes back from the file all the same, and the
    // pointer held since before the shutdown is the one returned.
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/hum"), hum);
    EXPECT_EQ(hum->playLength, 500);
    EXPECT_EQ(soundSystemLocal.NumSamples(), 1);
}

TEST_F(SoundSystemTest, StreamBufferContextsMoveBetweenTheLists) {
    Start();
    koSoundSystemLocal::bufferContext_t* a = soundSystemLocal.ObtainStreamBufferContext();
    koSoundSystemLocal::bufferContext_t* b = soundSystemLocal.ObtainStreamBufferContext();
    // Contexts are taken from the end of the free list: of 144, index 143 goes first, then 142.
    EXPECT_EQ(a, &soundSystemLocal.bufferContexts[143]);
    EXPECT_EQ(b, &soundSystemLocal.bufferContexts[142]);
    EXPECT_EQ(soundSystemLocal.NumFreeStreamBufferContexts(), 142);
    soundSystemLocal.ReleaseStreamBufferContext(a);
    // A second release must not put the context on the free list twice, or two streams could later
    // be given the same one.
    soundSystemLocal.ReleaseStreamBufferContext(a);  // no longer active: nothing happens
    EXPECT_EQ(soundSystemLocal.NumFreeStreamBufferContexts(), 143);
    // Setting the lists up again takes back b as well, although it was never released: 143 becomes
    // 144.
    soundSystemLocal.InitStreamBuffers();
    EXPECT_EQ(soundSystemLocal.NumFreeStreamBufferContexts(), 144);
    soundSystemLocal.FreeStreamBuffers();
    // With the free list empty the result is null, which a caller has to check.
    EXPECT_EQ(soundSystemLocal.ObtainStreamBufferContext(), nullptr);
}

TEST_F(SoundSystemTest, WorldsAndSubtitleLists) {
    Start();
    koSoundWorld* w = soundSystemLocal.AllocSoundWorld(nullptr);
    soundSystemLocal.SetPlayingSoundWorld(w);
    EXPECT_EQ(soundSystemLocal.GetPlayingSoundWorld(), w);
    // Freeing the world that is playing also clears the playing pointer, which would otherwise be
    // left dangling.
    soundSystemLocal.FreeSoundWorld(w);
    EXPECT_EQ(soundSystemLocal.GetPlayingSoundWorld(), nullptr);
    EXPECT_EQ(soundSystemLocal.soundWorlds.Num(), 0);

    EXPECT_EQ(Run("listSubtitles"), "No subtitles registered.\n");
    // The first call registers the list, and later calls find it again whatever the case of the
    // name.
    const int list = soundSystemLocal.GetSubtitleIndex("vo/greet");
    EXPECT_EQ(soundSystemLocal.GetSubtitleIndex("VO/Greet"), list);
    soundSystemLocal.SetSubtitleData(list, 1, "#str_100", 0.5f, 1);
    // The same list and number once more: the entry is replaced, not added, as the total of 1
    // below confirms.
    soundSystemLocal.SetSubtitleData(list, 1, "#str_101", 1.0f, 1);
    // No such list exists, so the call is dropped without creating one.
    soundSystemLocal.SetSubtitleData(list + 5, 1, "ignored", 0.0f, 1);
    ASSERT_NE(soundSystemLocal.GetSubtitle(list, 1), nullptr);
    EXPECT_STREQ(soundSystemLocal.GetSubtitle(list, 1)->text.c_str(), "#str_101");
    EXPECT_EQ(soundSystemLocal.GetSubtitle(list, 2), nullptr);
    EXPECT_EQ(soundSystemLocal.GetSubtitleList(-1), nullptr);
    EXPECT_EQ(Run("listSubtitles nothing"),
              "    0 current total sounds with subtitles\n"
              "    0 current total subtitle entries\n");
    EXPECT_EQ(Run("listSubtitles vo/greet"),
              "    1: vo/greet\n\t  1:   1  1.000 #str_101\n"
              "    1 current total sounds with subtitles\n"
              "    1 current total subtitle entries\n");
}

TEST_F(SoundSystemTest, InterfaceSlotOrder) {
    // Pins the place of virtual methods in their interfaces. A method inserted, removed or moved
    // ahead of one of these shifts its number, which breaks code built against the old order. The
    // overloaded names need a cast to pick one signature: StopAllSounds() is at 13,
    // StopAllSounds(int) at 30.
    EXPECT_EQ(SlotOf(&koSoundSystem::Init), 2);
    EXPECT_EQ(SlotOf(&koSoundSystem::Render), 8);
    EXPECT_EQ(SlotOf(static_cast<void (koSoundSystem::*)()>(&koSoundSystem::StopAllSounds)), 13);
    EXPECT_EQ(SlotOf(&koSoundSystem::GetOpenALDevice), 17);
    EXPECT_EQ(SlotOf(&koSoundSystem::GetSoundWorldFromId), 27);
    EXPECT_EQ(SlotOf(&koSoundSystem::AllocSoundEmitter), 28);
    EXPECT_EQ(SlotOf(static_cast<void (koSoundSystem::*)(int)>(&koSoundSystem::StopAllSounds)), 30);
    EXPECT_EQ(SlotOf(&koSoundSystem::CurrentShakeAmplitudeForPosition), 34);
    EXPECT_EQ(SlotOf(&koSoundWorld::ClearAllSoundEmitters), 2);
    EXPECT_EQ(SlotOf(&koSoundWorld::PlayShaderDirectly), 13);
    EXPECT_EQ(SlotOf(&koSoundWorld::GetSoundTime), 30);
    EXPECT_EQ(SlotOf(&koSoundEmitter::Free), 2);
    EXPECT_EQ(SlotOf(static_cast<float (koSoundEmitter::*)()>(&koSoundEmitter::CurrentAmplitude)), 14);
    EXPECT_EQ(SlotOf(&koSoundEmitter::Reset), 16);
}

// Run as a child whose OpenAL has no backend that can open.
TEST_F(SoundSystemTest, DISABLED_ChildWithoutDevice) {
    // The fatal error arrives as an exception. It is caught and printed so that the child still
    // exits with 0 and the parent can read the message from its output.
    try {
        soundSystemLocal.Init();
        printf("started\n");
    } catch (const koTestFatalError&) {
        printf("fatal=%s", services.common.fatals.empty() ? "" : services.common.fatals[0].c_str());
    }
}

TEST_F(SoundSystemTest, WithoutADeviceStartingIsAFatalError) {
    // The wave backend cannot open without a file to write.
    const koChildResult child =
        RunSelfWithOpenALConfig("SoundSystemTest.DISABLED_ChildWithoutDevice", "[general]\ndrivers=wave\n");
    // The child's test itself must pass; a crash would give another exit code, even with the right
    // text printed.
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("fatal=koSoundHardware_OpenAL::Init: alcOpenDevice() failed\n"),
              std::string::npos)
        << child.output;
    EXPECT_EQ(child.output.find("started"), std::string::npos) << child.output;
}

// Without an open device each frame's update opens one again, at most once a
// second.
TEST_F(SoundSystemTest, UpdateReopensTheDeviceOnceASecond) {
    Start();
    koSoundHardware_OpenAL& hardware = soundSystemLocal.hardware;
    ASSERT_NE(hardware.device, nullptr);
    // Closes only the hardware, so the sound system around it still counts as started.
    hardware.Shutdown();
    ASSERT_EQ(hardware.device, nullptr);
    const int now = Sys_Milliseconds();
    hardware.lastResetTime = now;
    hardware.Update();
    EXPECT_EQ(hardware.device, nullptr);
    // 900 leaves 100 milliseconds of slack: the clock runs on during the test, and with 999 a
    // short delay would already make the device reopen.
    hardware.lastResetTime = now - 900;
    hardware.Update();
    EXPECT_EQ(hardware.device, nullptr);
    // Just over a second ago, so this update may try again.
    hardware.lastResetTime = now - 1001;
    hardware.Update();
    EXPECT_NE(hardware.device, nullptr);
    // The attempt stores its own time, from which the next second is counted.
    EXPECT_GE(hardware.lastResetTime, now);
    EXPECT_EQ(hardware.numVoices, 96);
}
