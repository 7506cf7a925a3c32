#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/OggEncoder.h"
#include "support/OpenALTestDevice.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The client and the dedicated server playing the sample map: over the
// loopback network with input typed on the client's window, alone with
// saves and demos, and ending by "quit", by signal and by a closed output.

#ifdef TW_TARNWICK_PATH

namespace {

// True when no running process names the sandbox in its command line.
bool NothingLeftRunning(const koProgramSandbox& install) {
    DIR* proc = opendir("/proc");
    bool none = true;
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        std::string line = ReadWholeFile(std::string("/proc/") + entry->d_name + "/cmdline");
        for (char& c : line) {
            c = c == '\0' ? ' ' : c;
        }
        none = none && line.find(install.savePath) == std::string::npos;
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return none;
}

// A 16-bit wave file's samples, the channels averaged, and its rate; empty
// when the file is not one.
std::vector<double> ReadWaveMono(const std::string& path, int& rate) {
    const std::string data = ReadWholeFile(path);
    std::vector<double> samples;
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    const auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, data.data() + at, 2);
        return v;
    };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        return samples;
    }
    int channels = 0;
    for (size_t at = 12; at + 8 <= data.size();) {
        const std::string id = data.substr(at, 4);
        // a stream cut off by the end of the program may claim more than is there
        const size_t size = std::min<size_t>(u32(at + 4), data.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            channels = u16(at + 10);
            rate = static_cast<int>(u32(at + 12));
            if (u16(at + 22) != 16) {
                return samples;
            }
        } else if (id == "data" && channels > 0) {
            for (size_t i = 0; i + 2 * channels <= size; i += 2 * channels) {
                double sum = 0.0;
                for (int c = 0; c < channels; c++) {
                    sum += static_cast<int16_t>(u16(at + 8 + i + 2 * c));
                }
                samples.push_back(sum / channels);
            }
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The Goertzel filter's power at one frequency over the samples.
double PowerAt(const std::vector<double>& samples, int rate, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / samples.size();
}

class PlayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        TW_REQUIRE_XVFB();
        client.program = TW_TARNWICK_PATH;
    }
    bool StartClient(const std::vector<std::string>& extra) {
        return client.StartOnPipe(SampleClientArgs(client.install, extra));
    }

    // Plays the sample map for 150 tics with OpenAL's wave-file device
    // capturing what the client hears, without the map's loading music; from
    // the first sound on, half a second must be loud and hold the speaker's
    // tone above all others.
    void ExpectTheMapsToneHeard() {
        const std::string wave = client.install.root + "/heard.wav";
        const std::string config = client.install.root + "/alsoft.conf";
        std::ofstream(config) << OpenALWaveConfig(wave, 44100);
        const char* previous = getenv("ALSOFT_CONF");
        const std::string kept = previous != nullptr ? previous : "";
        setenv("ALSOFT_CONF", config.c_str(), 1);
        const bool started = StartClient(
            {"+set", "g_levelloadmusic", "0", "+set", "g_sampleCommands", "quit@150", "+map", TW_SAMPLE_MAP});
        if (previous != nullptr) {
            setenv("ALSOFT_CONF", kept.c_str(), 1);
        } else {
            unsetenv("ALSOFT_CONF");
        }
        ASSERT_TRUE(started);
        ASSERT_EQ(client.Finish(30000), 0) << client.output;

        int rate = 0;
        const std::vector<double> samples = ReadWaveMono(wave, rate);
        ASSERT_GT(rate, 0) << "no wave file at " << wave;
        size_t first = 0;
        while (first < samples.size() && std::fabs(samples[first]) < 64.0) {
            first++;
        }
        ASSERT_LT(first + rate / 2, samples.size()) << "silent: " << samples.size() << " samples at " << rate;
        const std::vector<double> heard(samples.begin() + first, samples.begin() + first + rate / 2);
        double energy = 0.0;
        for (const double x : heard) {
            energy += x * x;
        }
        EXPECT_GT(std::sqrt(energy / heard.size()), 500.0);
        const double tone = PowerAt(heard, rate, 440.0);
        for (const double other : {200.0, 500.0, 1033.6, 2000.0, 4000.0}) {
            EXPECT_GT(tone, 20.0 * PowerAt(heard, rate, other)) << other << " Hz";
        }
    }

    koDedicatedRun client;
};

// The server shows each change of the client's input: forward, then to the
// right, then nothing; the client's own script disconnects it after 300
// predicted tics and quits.
TEST_F(PlayProgramTest, ClientPlaysOnTheDedicatedServerOverLoopbackAndLeavesCleanly) {
    koDedicatedRun server;
    const int port = StartSampleServer(server, {"+set", "developer", "1"});
    ASSERT_GT(port, 0) << server.output;

    ASSERT_TRUE(StartClient({"+bind", "w", "_forward", "+bind", "d", "_moveRight", "+set", "g_sampleCommands",
                             "disconnect@300;quit@300", "+connect", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(server.WaitFor("client 0 usercmd at tic ")) << server.output << client.output;
    koFakeInput keyboard;
    ASSERT_TRUE(keyboard.Ready());
    keyboard.Key("w", true);
    EXPECT_TRUE(server.WaitFor("forward 127 right 0")) << server.output;
    keyboard.Key("w", false);
    keyboard.Key("d", true);
    EXPECT_TRUE(server.WaitFor("forward 0 right 127")) << server.output;
    keyboard.Key("d", false);

    EXPECT_EQ(client.Finish(30000), 0) << client.output;
    EXPECT_TRUE(AppearInOrder(
        client.output, {"received connect response from ", std::string("\nMap: ") + TW_SAMPLE_MAP + "\n",
                        "Sample game module: Shutdown\n"}))
        << client.output;
    // the client said goodbye: the server drops it as disconnected, not timed out
    EXPECT_TRUE(server.WaitFor("client 0 disconnected\n")) << server.output;
    const std::regex input("client 0 usercmd at tic ([0-9]+): buttons [0-9]+ forward 0 right 0 ");
    EXPECT_TRUE(std::regex_search(server.output, input)) << server.output;

    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.Finish(), 128 + SIGTERM) << server.output;
    // the drop is told once: the chat line goes to the players' HUD
    EXPECT_EQ(CountOccurrences(server.output, "disconnected"), 1) << server.output;
    EXPECT_TRUE(NothingLeftRunning(client.install));
}

// "gameKick" on the server finds a playing client by its name and drops it
// through the network server; the server's script keeps trying until the
// client has joined.
TEST_F(PlayProgramTest, ServerKicksAPlayingClientByName) {
    std::string attempts;
    for (int tic = 120; tic <= 3000; tic += 120) {
        attempts += (attempts.empty() ? "" : ";") + std::string("gameKick visitor@") + std::to_string(tic);
    }
    koDedicatedRun server;
    const int port = StartSampleServer(server, {"+set", "g_sampleCommands", attempts});
    ASSERT_GT(port, 0) << server.output;
    ASSERT_TRUE(StartClient({"+set", "ui_name", "Visitor", "+connect", "127.0.0.1:" + std::to_string(port)}));
    // kicked clients are dropped with the kick's reason, a sentence told
    // once on the server's terminal
    EXPECT_TRUE(server.WaitFor("client 0 You were kicked from the game.\n", 60000))
        << server.output << client.output;
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(), 128 + SIGTERM) << client.output;
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.Finish(), 128 + SIGTERM) << server.output;
    EXPECT_EQ(CountOccurrences(server.output, "kicked"), 1) << server.output;
}

// A save made at tic 100 of the map loads back to the same tic and to where
// the player stood and looked, and the game goes on from there.
TEST_F(PlayProgramTest, SaveLoadsBackToTheSameGameState) {
    koDedicatedRun saving;
    saving.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(saving.StartOnPipe(
        SampleClientArgs(client.install, {"+set", "g_sampleLog", "1", "+set", "g_sampleCommands",
                                          "saveGame progress@100;quit@100", "+map", TW_SAMPLE_MAP})));
    ASSERT_EQ(saving.Finish(30000), 0) << saving.output;
    const std::regex saved("WriteSave (tic ([0-9]+) player at [-0-9. ]+ looking [-0-9. ]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(saving.output, m, saved)) << saving.output;
    const std::string state = m[1].str();
    EXPECT_GE(std::atoi(m[2].str().c_str()), 100) << saving.output;
    EXPECT_NE(saving.output.find("Saved progress\n"), std::string::npos) << saving.output;

    ASSERT_TRUE(StartClient(
        {"+set", "g_sampleLog", "1", "+set", "g_sampleCommands", "quit@200", "+loadGame", "progress"}));
    EXPECT_EQ(client.Finish(30000), 0) << client.output;
    EXPECT_TRUE(AppearInOrder(client.output, {"RestoreMap " + state + "\n", "RunTic\n"})) << client.output;
    EXPECT_EQ(client.output.find("StartMap"), std::string::npos) << client.output;
}

// The files of a save take their names together, once all were written: a
// save whose description cannot be written (a folder holds its name) fails
// and leaves the earlier game file as it was, with no picture and no
// temporary beside it. A name that climbs out of the save folder is written
// inside it, and the message repeats the name as the player gave it.
TEST_F(PlayProgramTest, AHalfFailedSaveKeepsTheEarlierOneAndAClimbingNameIsWrittenInside) {
    const std::string folder = client.install.gameSave + "/savegames";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/progress.txt'").c_str()), 0);
    std::ofstream(folder + "/progress.save") << "earlier";
    koDedicatedRun saving;
    saving.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(saving.StartOnPipe(SampleClientArgs(
        client.install,
        {"+set", "g_sampleCommands", "saveGame progress@100;saveGame ../../escape@100;quit@100", "+map",
         TW_SAMPLE_MAP})));
    ASSERT_EQ(saving.Finish(30000), 0) << saving.output;
    EXPECT_NE(saving.output.find("Failed to write description file 'savegames/progress.txt'"),
              std::string::npos)
        << saving.output;
    EXPECT_EQ(saving.output.find("Saved progress"), std::string::npos) << saving.output;
    EXPECT_EQ(ReadWholeFile(folder + "/progress.save"), "earlier");

    EXPECT_NE(saving.output.find("Saved ../../escape\n"), std::string::npos) << saving.output;
    std::vector<std::string> names = FilesIn(folder);
    names.erase(std::remove(names.begin(), names.end(), "____.tga"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"____.save", "____.txt", "progress.save", "progress.txt"}));
    EXPECT_EQ(FilesIn(client.install.savePath), std::vector<std::string>{"tarnwick"});
}

// A demo recorded while playing is timed on playback, which prints its
// frame rate and quits.
TEST_F(PlayProgramTest, RecordedDemoPlaysBackWithItsFrameRate) {
    koDedicatedRun recording;
    recording.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(recording.StartOnPipe(SampleClientArgs(
        client.install, {"+set", "g_sampleCommands", "recordDemo played@10;stopRecording@130;quit@130",
                         "+map", TW_SAMPLE_MAP})));
    ASSERT_EQ(recording.Finish(30000), 0) << recording.output;
    ASSERT_TRUE(AppearInOrder(recording.output,
                              {"recording to demos/played.demo\n", "stopped recording demos/played.demo.\n"}))
        << recording.output;
    const std::string demo = ReadWholeFile(client.install.gameSave + "/demos/played.demo");
    if (demo.size() < 1024) {
        GTEST_SKIP() << "the demo holds no frames (" << demo.size()
                     << " bytes): the render world records none";
    }
    ASSERT_TRUE(StartClient({"+timeDemoQuit", "played"}));
    EXPECT_EQ(client.Finish(60000), 0) << client.output;
    const std::regex rate("([0-9]+) frames rendered in [0-9]+\\.[0-9] seconds = [0-9]+\\.[0-9] fps\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(client.output, m, rate)) << client.output;
    EXPECT_GE(std::atoi(m[1].str().c_str()), 50);
}

// The sample map's speaker plays the generated 440 Hz tone: OpenAL's
// wave-file device captures what the client hears, which must be loud and
// hold that tone above all others.
TEST_F(PlayProgramTest, FirstSecondsOnTheSampleMapSoundTheMapsTone) {
    ExpectTheMapsToneHeard();
}

// An Ogg file beside the tone's WAVE file is tried first; one whose comment
// header overstates its count is refused with a warning before it is
// decoded, and the search goes on to the WAVE file.
TEST_F(PlayProgramTest, HostileOggBesideTheMapsToneWarnsAndTheToneStillSounds) {
    const std::string folder = client.install.gameSave + "/sound/sample";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(folder + "/tone.ogg", std::ios::binary)
        << EncodeOggWithComment(OGG_COMMENT_COUNT, 0x7fffffff);
    ExpectTheMapsToneHeard();
    EXPECT_NE(client.output.find("LoadOgg( sound/sample/tone.ogg ) : failed to decode Ogg Vorbis"),
              std::string::npos)
        << client.output;
}

// "quit" ends with 0, a kill by the signal itself, and output into a pipe
// nobody reads any more with the broken pipe's number; each time the whole
// program is gone.
TEST_F(PlayProgramTest, QuitSignalAndBrokenPipeEndWithTheirExitCodes) {
    struct endCase_t {
        const char* name;
        int exitCode;
    };
    const endCase_t cases[] = {{"quit", 0}, {"terminate", 128 + SIGTERM}, {"broken pipe", SIGPIPE}};
    for (const endCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        koDedicatedRun run;
        run.program = TW_TARNWICK_PATH;
        const std::string script =
            c.exitCode == 0 ? "quit@30" : "echo still here@60;echo still here@120;quit@600";
        ASSERT_TRUE(run.StartOnPipe(
            SampleClientArgs(run.install, {"+set", "g_sampleCommands", script, "+map", TW_SAMPLE_MAP})));
        ASSERT_TRUE(run.WaitFor(std::string("\nMap: ") + TW_SAMPLE_MAP + "\n", 30000)) << run.output;
        if (c.exitCode == 128 + SIGTERM) {
            kill(run.pid, SIGTERM);
        } else if (c.exitCode == SIGPIPE) {
            run.CloseOutput();
        }
        EXPECT_EQ(run.Finish(30000), c.exitCode) << run.output;
        EXPECT_TRUE(NothingLeftRunning(run.install));
    }
}

// A render demo of the given tokens, uncompressed; a frame is the render
// token and the render world's end-of-frame record.
std::string RenderDemo(std::initializer_list<int32_t> tokens) {
    std::string bytes("Tarnwick RDEMO", 15);
    const int32_t none = 0;
    bytes.append(reinterpret_cast<const char*>(&none), 4);
    for (const int32_t t : tokens) {
        bytes.append(reinterpret_cast<const char*>(&t), 4);
    }
    return bytes;
}

// "timeDemoQuit" of a damaged demo says why and ends the client failing,
// whether the demo fails before its first frame or after it; a one-frame
// demo is timed and ends. A missing demo or one without frames leaves the
// client at the main menu, where the next command runs.
TEST_F(PlayProgramTest, TimeDemoQuitEndsTheClientUnlessTheDemoIsMissingOrFrameless) {
    const int FRAME_A = 1, END_OF_FRAME = 10, CAPTURE = 9;
    // One frame that captures the render into 40 images of different names,
    // each of which would be an image the size of the window.
    std::string captures = RenderDemo({3, 1});
    for (int i = 0; i < 40; i++) {
        const std::string name = "captures/c" + std::to_string(i);
        const int32_t record[] = {FRAME_A, CAPTURE, -1, static_cast<int32_t>(name.size())};
        captures.append(reinterpret_cast<const char*>(record), sizeof(record));
        captures += name;
    }
    const int32_t end[] = {FRAME_A, END_OF_FRAME, 0};
    captures.append(reinterpret_cast<const char*>(end), sizeof(end));
    // The same 40 names with the world emptied before every tenth: the images
    // outlive a map change, so a map load gives no fresh allowance.
    const int LOAD_MAP = 6, DEMO_VERSION = 4;
    std::string capturesAcrossMaps = RenderDemo({3, 1});
    for (int i = 0; i < 40; i++) {
        if (i % 10 == 0) {
            const int32_t load[] = {FRAME_A, LOAD_MAP, DEMO_VERSION, 0, 0};
            capturesAcrossMaps.append(reinterpret_cast<const char*>(load), sizeof(load));
            capturesAcrossMaps.append(256, '\0');
        }
        const std::string name = "captures/c" + std::to_string(i);
        const int32_t record[] = {FRAME_A, CAPTURE, -1, static_cast<int32_t>(name.size())};
        capturesAcrossMaps.append(reinterpret_cast<const char*>(record), sizeof(record));
        capturesAcrossMaps += name;
    }
    capturesAcrossMaps.append(reinterpret_cast<const char*>(end), sizeof(end));
    const struct {
        const char* name;
        std::string demo;
        int exitCode;
        const char* said;
    } cases[] = {
        {"headeronly", RenderDemo({}), 0, "stopped playing demos/headeronly.demo"},
        {"missing", "", 0, "couldn't open demos/missing.demo"},
        {"badfirst", RenderDemo({3, 1, 77}), 1, "Bad render demo token"},
        {"badlater", RenderDemo({3, 1, FRAME_A, END_OF_FRAME, 77}), 1, "Bad render demo token"},
        {"oneframe", RenderDemo({3, 1, FRAME_A, END_OF_FRAME, 0}), 0, "1 frames rendered in "},
        {"captures", captures, 1,
         "DC_CAPTURE_RENDER: a demo may capture into at most 32 images, \"captures/c32\" is one more"},
        {"capturesacrossmaps", capturesAcrossMaps, 1,
         "DC_CAPTURE_RENDER: a demo may capture into at most 32 images, \"captures/c32\" is one more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        koDedicatedRun run;
        run.program = TW_TARNWICK_PATH;
        // The client reads the sample data of the build; demos come from its save folder.
        const std::string demos = run.install.gameSave + "/demos";
        ASSERT_EQ(std::system(("mkdir -p '" + demos + "'").c_str()), 0);
        if (!c.demo.empty()) {
            std::ofstream(demos + "/" + c.name + ".demo", std::ios::binary) << c.demo;
        }
        // the demos that leave the client running are followed by a quit
        const bool timed = std::string(c.said).find("frames rendered") != std::string::npos;
        std::vector<std::string> commands = {"+timeDemoQuit", c.name};
        if (c.exitCode == 0 && !timed) {
            commands.push_back("+quit");
        }
        ASSERT_TRUE(run.StartOnPipe(SampleClientArgs(run.install, commands)));
        EXPECT_EQ(run.Finish(30000), c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        const std::string failed =
            std::string("timeDemoQuit: demos/") + c.name + ".demo could not be played\n";
        EXPECT_EQ(run.output.find(failed) != std::string::npos, c.exitCode != 0) << run.output;
    }
}

}  // namespace

#endif
