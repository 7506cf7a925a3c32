// A level of a shipped game's proportions (support/RealSizedLevel.h) through
// the map compiler and both programs. Every bound the engine keeps against
// hostile input sits above it: compiling, loading and playing it meets none,
// so none of their warnings shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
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

// What a program lists after loading the level, one list after another:
// each list ends in its own summary line, so the lines of one list lie
// between the end of the one before it and its own end.
struct listing_t {
    const char* command;
    const char* end;  // the start of the list's summary line
};

// The lines of each list that hold the list's name in `names`, keyed by
// the list's command; the lists are looked for after `loaded`, in the order
// given. A list not found has no entry.
std::map<std::string, std::vector<std::string>> Listed(const std::string& output, const std::string& loaded,
                                                       const std::vector<listing_t>& lists,
                                                       const std::map<std::string, std::string>& names) {
    std::map<std::string, std::vector<std::string>> listed;
    size_t at = output.find(loaded);
    for (const listing_t& list : lists) {
        const size_t end = at == std::string::npos ? at : output.find(list.end, at);
        if (end == std::string::npos) {
            break;
        }
        std::vector<std::string>& found = listed[list.command];
        const auto name = names.find(list.command);
        std::istringstream lines(output.substr(at, end - at));
        std::string line;
        while (name != names.end() && std::getline(lines, line)) {
            if (line.find(name->second) != std::string::npos) {
                found.push_back(line);
            }
        }
        at = end;
    }
    return listed;
}

// How many lines a list has; -1 for a list not found.
int Count(const std::map<std::string, std::vector<std::string>>& listed, const char* command) {
    const auto found = listed.find(command);
    return found == listed.end() ? -1 : static_cast<int>(found->second.size());
}

// How many names a list's lines end in, each counted once: a picture loaded
// for two uses is listed twice.
int CountNames(const std::map<std::string, std::vector<std::string>>& listed, const char* command) {
    const auto found = listed.find(command);
    if (found == listed.end()) {
        return -1;
    }
    std::set<std::string> names;
    for (const std::string& line : found->second) {
        names.insert(line.substr(line.rfind(' ') + 1));
    }
    return static_cast<int>(names.size());
}

// The number before `after` on the line that ends with it; -1 if none.
long NumberBefore(const std::string& output, const std::string& after) {
    const size_t found = output.find(after);
    if (found == std::string::npos) {
        return -1;
    }
    const size_t start = output.rfind('\n', found) + 1;
    return std::strtol(output.c_str() + start, nullptr, 10);
}

// The level's language entries loaded: the table's count after the
// level's file, less the count after the game's own.
long LanguageEntriesLoaded(const std::string& output) {
    const long game = NumberBefore(output, " strings read from strings/english.lang\n");
    const long all = NumberBefore(output, " strings read from strings/english_level.lang\n");
    return game < 0 || all < 0 ? -1 : all - game;
}

// The lists both programs give, and the names of the level's own entries
// in them.
const std::vector<listing_t> kDeclLists = {
    {"listSoundShaders", " sound\n"}, {"listMaterials", " material\n"}, {"listAF", " articulatedFigure\n"}};
const std::map<std::string, std::string> kLevelNames = {
    {"listRenderEntityDefs", "models/level/figure.md5mesh"},
    {"listImages", "textures/level/t"},
    {"listSamples", "sound/level/s"},
    {"listGuis", "guis/level/menu"},
    {"listSoundShaders", "level_sound"},
    {"listMaterials", "level/"},
    {"listAF", "level_figure"},
};

// The game's line for the entities of the level it took to their spawn paths.
std::string EntitiesTaken() {
    return std::string("Sample game module: maps/") + koRealSizedLevel::MAP + ": " +
           std::to_string(koRealSizedLevel::ENTITIES) + " entities\n";
}

std::vector<std::string> Commands(const std::vector<listing_t>& lists) {
    std::vector<std::string> commands;
    for (const listing_t& list : lists) {
        commands.push_back(std::string("+") + list.command);
    }
    return commands;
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

// The server loads every one of the level's sound shaders, materials, articulated
// figures and language entries: a file dropped without a word fails as a
// bound's message does.
TEST_F(RealSizedLevelProgramTest, DedicatedServerHostsItWithNoBoundMet) {
    std::vector<std::string> args = {
        "+exec", "level_touch.cfg", "+spawnServer", koRealSizedLevel::MAP, "+wait", "10"};
    for (const std::string& c : Commands(kDeclLists)) {
        args.push_back(c);
    }
    args.push_back("+quit");
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH, SampleGameArgs(*install, args), "", install->cd);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Server spawned on port "), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(Joined(BoundLines(r.output)), "");
    EXPECT_NE(r.output.find(EntitiesTaken()), std::string::npos) << r.output.substr(0, 4000);
    const auto listed = Listed(r.output, "Server spawned on port ", kDeclLists, kLevelNames);
    EXPECT_EQ(Count(listed, "listSoundShaders"), koRealSizedLevel::SOUNDS);
    EXPECT_EQ(Count(listed, "listMaterials"), koRealSizedLevel::MATERIALS);
    EXPECT_EQ(Count(listed, "listAF"), koRealSizedLevel::ARTICULATED_FIGURES);
    EXPECT_EQ(LanguageEntriesLoaded(r.output), koRealSizedLevel::LANGUAGE_ENTRIES);
}

// The player stands in the first room under the sky, the first menu drawn
// over the view, the others loaded, every speaker started. Every light,
// figure and emitter is in the view's world, and every picture, sound,
// menu, material, articulated figure and language entry of the level is
// loaded: a file dropped without a word fails as a bound's message does.
TEST_F(RealSizedLevelProgramTest, ClientPlaysItWithNoBoundMet) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    std::vector<listing_t> lists = {{"listRenderLightDefs", " lightDefs, "},
                                    {"listRenderEntityDefs", "total active: "},
                                    {"listImages", " images ("},
                                    {"listGuis", " total Guis ("},
                                    {"listSamples", "kb total size\n"}};
    lists.insert(lists.end(), kDeclLists.begin(), kDeclLists.end());
    std::vector<std::string> args = {"+map", koRealSizedLevel::MAP, "+exec",    "level_touch.cfg", "+wait",
                                     "10",   "+screenshot",         "level.tga"};
    for (const std::string& c : Commands(lists)) {
        args.push_back(c);
    }
    args.push_back("+quit");
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, SampleClientArgs(*install, args), "", install->cd);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Map: level\n"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Wrote level.tga\n"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find(EntitiesTaken()), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(Joined(BoundLines(r.output)), "");

    std::map<std::string, std::string> names = kLevelNames;
    names["listRenderLightDefs"] = "lights/";
    const auto listed = Listed(r.output, "Wrote level.tga\n", lists, names);
    names["listRenderEntityDefs"] = "refs level_sparks";
    names["listImages"] = "env/level_sky";
    const auto also = Listed(r.output, "Wrote level.tga\n", lists, names);
    EXPECT_EQ(Count(listed, "listRenderLightDefs"), koRealSizedLevel::LIGHTS);
    EXPECT_EQ(Count(listed, "listRenderEntityDefs"), koRealSizedLevel::FIGURES);
    EXPECT_EQ(Count(also, "listRenderEntityDefs"), koRealSizedLevel::EMITTERS);
    // the cube map's six faces are one picture
    EXPECT_EQ(CountNames(listed, "listImages"), level->textures - 6);
    EXPECT_EQ(CountNames(also, "listImages"), 1);
    EXPECT_EQ(Count(listed, "listGuis"), koRealSizedLevel::MENUS);
    EXPECT_EQ(Count(listed, "listSamples"), koRealSizedLevel::SOUNDS);
    EXPECT_EQ(Count(listed, "listSoundShaders"), koRealSizedLevel::SOUNDS);
    EXPECT_EQ(Count(listed, "listMaterials"), koRealSizedLevel::MATERIALS);
    EXPECT_EQ(Count(listed, "listAF"), koRealSizedLevel::ARTICULATED_FIGURES);
    EXPECT_EQ(LanguageEntriesLoaded(r.output), koRealSizedLevel::LANGUAGE_ENTRIES);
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
