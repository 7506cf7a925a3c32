#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/JpegFiles.h"
#include "support/ProgramRunner.h"
#include "support/WaveFiles.h"
#include "support/Xvfb.h"

// The client opens its window and GL context on a private display and quits.
TEST(WindowProgramTest, ClientOpensItsWindowAndQuits) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    koProgramResult r = RunProgram(TW_TARNWICK_PATH, install.Args({"+quit"}), "", install.cd);
    EXPECT_TRUE(AppearInOrder(
        r.output, {"Setup X display connection\n", "Initializing OpenGL display\n",
                   "Using 8/8/8 Color bits, 8 Alpha bits, 24 depth, 8 stencil display.\n", "GL_RENDERER: ",
                   "------- Input Initialization -------\n", "--- Common Initialization Complete ---\n"}))
        << r.output;
    // No mode switching on the virtual display: the full-screen request of
    // the defaults stands, without a word.
    EXPECT_NE(r.output.find("XFree86-VidModeExtension not available\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("running in a window"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("video modes"), std::string::npos) << r.output;
    // The virtual display draws in software, whose anisotropic filter held a
    // frame of steep surfaces for minutes: textures filter without it there.
    const size_t renderer = r.output.find("GL_RENDERER: ");
    ASSERT_NE(renderer, std::string::npos) << r.output;
    if (r.output.compare(renderer, 21, "GL_RENDERER: llvmpipe") == 0) {
        EXPECT_NE(r.output.find("maxTextureAnisotropy: 1.000000\n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Without a window on either try the client ends with its fatal error; the
// retry on the safe video settings between the two tries is said, as they
// replace the player's own.
TEST(WindowProgramTest, ClientWithoutAWindowSaysItsFallBackThenFails) {
    koProgramSandbox install;
    const char* old = getenv("DISPLAY");
    const std::string saved = old != nullptr ? old : "";
    // A display number no X server of this machine listens on.
    setenv("DISPLAY", ":65000", 1);
    koProgramResult r = RunProgram(TW_TARNWICK_PATH, install.Args({"+quit"}), "", install.cd);
    if (old != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    EXPECT_NE(r.output.find("Unable to initialize OpenGL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("could not open the window: trying full-screen mode 0"), std::string::npos)
        << r.output;
    EXPECT_NE(r.exitCode, 0) << r.output;
}

// A sample named with a leading "/" is read from the game's files, and a
// WAVE file whose trailing list chunk was cut short plays its frames: one
// second of 16-bit mono is 86 kB, where the tone of a missing sound is 8 kB.
TEST(WindowProgramTest, ClientLoadsSamplesAsNamed) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const std::string data(44100 * 2, '\0');
    const std::string wave = Riff(Chunk("fmt ", BasicFormat(1, 1, 44100, 2, 16)) + Chunk("data", data) +
                                  "LIST" + LE32(1000) + "INFO");
    ASSERT_EQ(std::system(("mkdir -p '" + install.gameSave + "/sound'").c_str()), 0);
    std::ofstream(install.gameSave + "/sound/lead.wav", std::ios::binary) << wave;
    // the sample data's room, whose sound world plays the test sound
    // clang-format off
    const std::vector<std::string> args = {
        "+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath", install.savePath,
        "+set", "fs_validateOfficialPaks", "0", "+set", "r_fullscreen", "0",
        "+set", "r_windowWidth", "320", "+set", "r_windowHeight", "240",
        "+set", "net_master0", "", "+set", "net_port", "-1",
        "+set", "com_wipeSeconds", "0", "+set", "r_skipBackEnd", "1",
        "+map", "sample_room", "+wait", "1",
        "+testSound", "/sound/lead.wav", "+wait", "1", "+listSamples", "+quit"};
    // clang-format on
    koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("00086kb\t/sound/lead\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("LoadWav"), std::string::npos) << r.output;
}

// A small window without sound, then `commands`.
static std::vector<std::string> QuietWindowArgs(const koProgramSandbox& install,
                                                const std::vector<std::string>& commands) {
    std::vector<std::string> args =
        install.Args({"+set", "s_noSound", "1", "+set", "r_fullscreen", "0", "+set", "r_windowWidth", "320",
                      "+set", "r_windowHeight", "240"});
    args.insert(args.end(), commands.begin(), commands.end());
    return args;
}

// A CMYK and a YCCK texture, which the decoder cannot make RGBA, load at
// their own sizes and the client goes on.
TEST(WindowProgramTest, ClientLoadsCmykAndYcckTextures) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    install.WriteBaseFile("textures/test/cmyk.jpg", FourComponentJpeg(24, 16, false));
    install.WriteBaseFile("textures/test/ycck.jpg", FourComponentJpeg(40, 8, true));
    const koProgramResult r =
        RunProgram(TW_TARNWICK_PATH,
                   QuietWindowArgs(install, {"+testImage", "textures/test/cmyk", "+wait", "2", "+testImage",
                                             "textures/test/ycck", "+wait", "2", "+listImages", "+quit"}),
                   "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("   24   16 [^\\n]*textures/test/cmyk\\n")))
        << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("   40    8 [^\\n]*textures/test/ycck\\n")))
        << r.output;
    EXPECT_EQ(r.output.find("Unsupported color conversion"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("unsupported color depth"), std::string::npos) << r.output;
}

// Broken JPEG textures stand in as missing ones, each named with why, and
// leave no cache file: one whose data ends long before its pixels, one
// that repeats its scans past the bound, and one whose header claims more
// pixels than its load may hold. A whole picture of the cut one's size
// loads.
TEST(WindowProgramTest, ClientRefusesBrokenJpegTextures) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const int side = 2048;
    install.WriteBaseFile("textures/test/cut.jpg", ZeroBitJpeg(side, side, false, 1, 64));
    install.WriteBaseFile("textures/test/whole.jpg",
                          ZeroBitJpeg(side, side, false, 1, ZeroBitJpegScanBytes(side, side, false)));
    install.WriteBaseFile("textures/test/scans.jpg", ZeroBitJpeg(64, 64, true, 600, 8));
    install.WriteBaseFile("textures/test/huge.jpg", ZeroBitJpeg(13800, 13800, false, 1, 64));
    std::vector<std::string> commands;
    for (const char* name : {"cut", "whole", "scans", "huge"}) {
        commands.insert(commands.end(), {"+testImage", std::string("textures/test/") + name, "+wait", "2"});
    }
    commands.insert(commands.end(), {"+listImages", "+quit"});
    const koProgramResult r =
        RunProgram(TW_TARNWICK_PATH, QuietWindowArgs(install, commands), "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* said :
         {"LoadJPG( textures/test/cut.jpg ): Corrupt JPEG data: premature end of data segment",
          "LoadJPG( textures/test/scans.jpg ): more than 500 scans",
          "LoadJPG( textures/test/huge.jpg ): 13800x13800 pixels with their mipmaps and copies "
          "pass the"}) {
        EXPECT_EQ(CountOccurrences(r.output, said), 1) << said << "\n" << r.output;
    }
    EXPECT_TRUE(std::regex_search(r.output, std::regex(" 2048 2048 [^\\n]*textures/test/whole\\n")))
        << r.output;
    for (const char* name : {"cut", "scans", "huge"}) {
        EXPECT_TRUE(std::regex_search(
            r.output, std::regex(std::string("    8    8 [^\\n]*textures/test/") + name + "\\n")))
            << name << "\n"
            << r.output;
    }
    EXPECT_NE(r.output.find("Writing generated/images/textures/test/whole"), std::string::npos) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Writing generated/images/textures/test/"), 1) << r.output;
    EXPECT_LT(r.maxResidentKb, 1024 * 1024) << r.output;
}

// Without sound, the music volume set while playing is the one the next start
// reads (its decibel twin is saved beside it in step).
TEST(WindowProgramTest, MusicVolumeSetWithoutSoundSurvivesARestart) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const koProgramResult first = RunProgram(
        TW_TARNWICK_PATH, QuietWindowArgs(install, {"+s_musicVolume", "0.9", "+wait", "3", "+quit"}), "",
        install.cd);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const koProgramResult second =
        RunProgram(TW_TARNWICK_PATH, QuietWindowArgs(install, {"+s_musicVolume", "+quit"}), "", install.cd);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("\"s_musicVolume\" is:\"0.9\""), std::string::npos)
        << second.output << ReadWholeFile(install.gameSave + "/TarnwickConfig.cfg");
}

// An X server started by hand resets whenever its last client leaves, and
// refuses new ones for a moment meanwhile: twenty video restarts in a row
// each open the window asked for again, never the full-screen fall-back,
// and the configuration keeps it.
TEST(WindowProgramTest, VideoRestartsOnAServerThatResetsKeepTheWindow) {
    koXvfb server;
    server.resetsWhenIdle = true;
    if (!server.Start()) {
        GTEST_SKIP() << "needs a display and no Xvfb could be started: " << server.error;
    }
    koProgramSandbox install;
    std::vector<std::string> commands;
    for (int i = 0; i < 20; i++) {
        commands.push_back("+vid_restart");
    }
    commands.push_back("+quit");
    const koProgramResult r =
        RunProgram(TW_TARNWICK_PATH, QuietWindowArgs(install, commands), "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "----- R_InitOpenGL -----\n"), 21) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Initializing OpenGL display\n"), 21) << r.output;
    EXPECT_EQ(r.output.find("Couldn't open the X display"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("trying full-screen mode 0"), std::string::npos) << r.output;
    const std::string config = ReadWholeFile(install.gameSave + "/TarnwickConfig.cfg");
    EXPECT_NE(config.find("seta r_fullscreen \"0\""), std::string::npos) << config;
}

// Closing the window, from the menu or in a game, ends the client at once and
// cleanly, with the settings written as "quit" writes them. The window offers
// no polite close, so the window manager's close cuts the client's connection
// to the X server. The frame the close lands in has changed a setting and is
// held still, so only the client's answer to the lost connection saves it.
TEST(WindowProgramTest, ClosingTheWindowQuitsCleanlyAndKeepsTheSettings) {
    TW_REQUIRE_XVFB();
    const struct {
        const char* where;
        std::vector<std::string> commands;
    } cases[] = {
        {"menu", {"+wait", "10"}},
        {"game", {"+map", TW_SAMPLE_MAP, "+wait", "40"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        koDedicatedRun client;
        client.program = TW_TARNWICK_PATH;
        std::vector<std::string> args = SampleClientArgs(client.install, {"+set", "s_noSound", "1"});
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        args.insert(args.end(), {"+echo", "window_ready"});
        ASSERT_TRUE(client.StartOnTerminal(args));
        ASSERT_TRUE(client.WaitFor("window_ready", 60000)) << client.output;
        client.Type("set developer 1; seta ui_name Closer; echo frame_held; freeze 3\n");
        // the echo's line, not the typed one
        ASSERT_TRUE(client.WaitFor("frame_held \n")) << client.output;
        koFakeInput windowManager;
        ASSERT_TRUE(windowManager.Ready());
        ASSERT_TRUE(windowManager.CloseClientWindow());

        // the held frame's three seconds, then at once
        EXPECT_EQ(client.Finish(10000), 0) << client.output;
        EXPECT_EQ(client.output.find("double free"), std::string::npos) << client.output;
        EXPECT_EQ(client.output.find("signal caught"), std::string::npos) << client.output;
        const std::string config = ReadWholeFile(client.install.gameSave + "/TarnwickConfig.cfg");
        EXPECT_NE(config.find("seta ui_name \"Closer\""), std::string::npos) << config;
        EXPECT_EQ(config.find("seta developer \"1\""), std::string::npos) << config;
    }
}
