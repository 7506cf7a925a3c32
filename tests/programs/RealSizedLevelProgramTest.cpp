// A level of a shipped game's proportions (support/RealSizedLevel.h) through
// the map compiler and both programs. Every bound the engine keeps against
// hostile input sits above it: compiling, loading and playing it meets none,
// so none of their warnings shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/OpenALTestDevice.h"
#include "support/ProgramRunner.h"
#include "support/RealSizedLevel.h"
#include "support/Xvfb.h"

namespace {

// Words of the messages the engine's bounds print when met, beyond the
// warnings and errors every complaint check looks for.
std::vector<std::string> BoundLines(const std::string& output) {
    static const char* const bounds[] = {"past the", "more than", "too many",   "budget",      "exceeded",
                                         "left out", "not drawn", "is skipped", "are skipped", "cut short"};
    std::vector<std::string> found = ComplaintLines(output);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* b : bounds) {
            if (line.find(b) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

// The level is written and compiled once for the suite, into one sandbox;
// the tests then play it.
class RealSizedLevelProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        install = std::make_unique<koProgramSandbox>();
        level = std::make_unique<koRealSizedLevel>();
        written = WriteRealSizedLevel(install->gameSave + "/pak001.pk4", *level);
        FILE* touches = std::fopen((install->gameSave + "/level_touch.cfg").c_str(), "wb");
        written = written && touches != nullptr &&
                  std::fwrite(level->touchCommands.data(), 1, level->touchCommands.size(), touches) ==
                      level->touchCommands.size();
        written = touches != nullptr && std::fclose(touches) == 0 && written;
        if (written) {
            compiled = std::make_unique<koProgramResult>(RunProgram(
                TW_TARNWICKDED_PATH, SampleGameArgs(*install, {"+dmap", koRealSizedLevel::MAP, "+quit"}), "",
                install->cd));
            // the compiled world joins the save path's game folder, which
            // programs started in other working folders see as well
            std::error_code failed;
            std::filesystem::create_directories(install->gameSave + "/maps", failed);
            for (const char* extension : {".proc", ".cm"}) {
                const std::string file = std::string("/maps/") + koRealSizedLevel::MAP + extension;
                std::filesystem::rename(install->cd + "/tarnwick" + file, install->gameSave + file, failed);
            }
        }
    }
    static void TearDownTestSuite() {
        compiled.reset();
        level.reset();
        install.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(written);
        ASSERT_NE(compiled, nullptr);
        ASSERT_EQ(compiled->exitCode, 0) << compiled->output;
    }

    static std::unique_ptr<koProgramSandbox> install;
    static std::unique_ptr<koRealSizedLevel> level;
    static std::unique_ptr<koProgramResult> compiled;
    static bool written;
};

std::unique_ptr<koProgramSandbox> RealSizedLevelProgramTest::install;
std::unique_ptr<koRealSizedLevel> RealSizedLevelProgramTest::level;
std::unique_ptr<koProgramResult> RealSizedLevelProgramTest::compiled;
bool RealSizedLevelProgramTest::written = false;

TEST_F(RealSizedLevelProgramTest, MapCompilerBuildsEveryAreaWithinItsBounds) {
    const std::string& out = compiled->output;
    EXPECT_EQ(level->brushes, koRealSizedLevel::BRUSHES);
    EXPECT_EQ(level->patches, koRealSizedLevel::PATCHES);
    EXPECT_EQ(level->entities, koRealSizedLevel::ENTITIES);
    EXPECT_NE(out.find(std::to_string(koRealSizedLevel::BRUSHES) + " total world brushes\n"),
              std::string::npos)
        << out.substr(0, 4000);
    EXPECT_NE(out.find(std::to_string(koRealSizedLevel::ENTITIES) + " entities\n"), std::string::npos)
        << out.substr(0, 4000);
    const int areas = koRealSizedLevel::ROOMS_ACROSS * koRealSizedLevel::ROOMS_ACROSS;
    EXPECT_NE(out.find(std::to_string(areas) + " areas\n"), std::string::npos) << out.substr(0, 4000);
    EXPECT_NE(out.find("writing maps/level.proc\n"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(Joined(BoundLines(out)), "");
}

TEST_F(RealSizedLevelProgramTest, DedicatedServerHostsItWithNoBoundMet) {
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH,
                   SampleGameArgs(*install, {"+exec", "level_touch.cfg", "+spawnServer",
                                             koRealSizedLevel::MAP, "+wait", "10", "+quit"}),
                   "", install->cd);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Server spawned on port "), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(Joined(BoundLines(r.output)), "");
}

// The player stands in the first room under the sky, the first menu drawn
// over the view, the others loaded, every speaker started.
TEST_F(RealSizedLevelProgramTest, ClientPlaysItWithNoBoundMet) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    const koProgramResult r =
        RunProgram(TW_TARNWICK_PATH,
                   SampleClientArgs(*install, {"+map", koRealSizedLevel::MAP, "+exec", "level_touch.cfg",
                                               "+wait", "10", "+screenshot", "level.tga", "+quit"}),
                   "", install->cd);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Map: level\n"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Wrote level.tga\n"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(Joined(BoundLines(r.output)), "");
}

// The server hosting the level answers a client's remote console: the list
// of every cvar, hundreds of lines, arrives whole.
TEST_F(RealSizedLevelProgramTest, RemoteConsoleListOfEveryCvarArrivesWholeAtAClient) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    koDedicatedRun server;
    ASSERT_TRUE(server.StartOnPipe(
        SampleGameArgs(*install, {"+set", "net_LANServer", "1", "+set", "net_serverRemoteConsolePassword",
                                  "level", "+spawnServer", koRealSizedLevel::MAP})));
    ASSERT_TRUE(server.WaitFor("Not sending heartbeats\n", 300000)) << server.output.substr(0, 4000);
    const int port = SpawnedServerPort(server.output);
    ASSERT_GT(port, 0);

    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnTerminal(SampleClientArgs(
        *install, {"+set", "net_clientRemoteConsoleAddress", "127.0.0.1:" + std::to_string(port), "+set",
                   "net_clientRemoteConsolePassword", "level", "+rcon", "listCvars"})));
    EXPECT_TRUE(client.WaitFor(" cvars listed\n", 60000)) << client.output;
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(60000), 0);
    const size_t listed = client.output.rfind(" cvars listed\n");
    ASSERT_NE(listed, std::string::npos);
    const size_t count = client.output.rfind('\n', listed) + 1;
    EXPECT_GT(std::atoi(client.output.substr(count, listed - count).c_str()), 400) << client.output;
    EXPECT_EQ(client.output.find("lines from the server left out"), std::string::npos) << client.output;
}

}  // namespace
