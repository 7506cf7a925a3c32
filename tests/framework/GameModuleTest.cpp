/*
 * Loads shared objects from the build folder through commonLocal and checks how the game module
 * and the effects runtime are bound, refused and released. koModuleFileSystem turns a candidate
 * name into a path, koLoadingSys opens it, and commonLocal then sets or clears the globals game,
 * gameEdit, vfe and vfeAllocDeclEffect, which the tests inspect along with the text caught in
 * services.common. Those globals outlive a test, so the fixture unloads both modules before it
 * puts the old services back. Other tests need no module file: they cover the stub effects
 * manager, vtable order and the language file filter.
 */
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "framework/CommonLocal.h"
#include "framework/Game.h"
#include "framework/GameModule.h"
#include "framework/UsercmdGen.h"
#include "framework/VFEManagerLocal.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/TraceModel.h"
#include "renderer/RenderLight.h"
#include "support/TestServices.h"

namespace {

// Finds the module names it is given, in the build's module folders.
class koModuleFileSystem : public koTestFileSystem {
public:
    std::map<std::string, std::string> paths;  // module name -> path
    std::vector<std::string> asked;

    // An empty dllPath is the answer for a name that is not in paths. Names are recorded whether
    // found or not, so a test can check the order in which candidates were tried.
    void FindDLL(const char* name, char dllPath[1024], bool) override {
        asked.push_back(name);
        auto it = paths.find(name);
        koStr::Copynz(dllPath, it != paths.end() ? it->second.c_str() : "", 1024);
    }
};

// Loads shared objects for real.
class koLoadingSys : public koTestSys {
public:
    uintptr_t DLL_Load(const char* path) override { return Sys_DLL_Load(path); }
};

const std::string kBuild = TW_BINARY_DIR;

}  // namespace

// The real common object's module binding over the test services, with the
// sample game module and the test effects runtimes of the build.
class GameModuleTest : public koServicesTest {
protected:
    // The pointers exist twice, as globals and as koLib members, and both are switched so that
    // engine and library code see the same test services.
    void SetUp() override {
        savedFiles = fileSystem;
        savedSys = sys;
        fileSystem = koLib::fileSystem = &files;
        sys = koLib::sys = &loadingSys;
        services.common.developer = true;
    }
    void TearDown() override {
        // Unloading comes first, while the services that loaded the modules are still in place;
        // the modules' own shutdown code runs here too.
        commonLocal.UnloadGameDLL();
        commonLocal.UnloadVFEDLL();
        fileSystem = koLib::fileSystem = savedFiles;
        sys = koLib::sys = savedSys;
    }
    // Gives the text of the fatal error that stopped the load, or an empty string when the load
    // went through.
    std::string LoadGameFatal() {
        try {
            commonLocal.LoadGameDLL();
        } catch (const koTestFatalError& e) {
            return e.what();
        }
        return "";
    }

    koModuleFileSystem files;
    koLoadingSys loadingSys;
    koFileSystem* savedFiles = nullptr;
    koSys* savedSys = nullptr;
};

TEST_F(GameModuleTest, CandidatesAreUniqueIgnoringCase) {
    koList<koStr> list;
    const char* names[] = {"game_x64", "", "GAME_X64", "gamex64", nullptr, "game"};
    for (const char* name : names) {
        Tarnwick_AddUniqueModuleCandidate(list, name);
    }
    // Of the six names, the empty one, the null one and GAME_X64, a repeat of game_x64 in other
    // case, are dropped; the rest keep their order.
    ASSERT_EQ(list.Num(), 3);
    EXPECT_STREQ(list[0].c_str(), "game_x64");
    EXPECT_STREQ(list[2].c_str(), "game");
}

TEST_F(GameModuleTest, SampleModuleStartsAndStopsWithTheBinding) {
    // Only the last candidate has a path, so the search has to go through all three names before
    // it succeeds.
    files.paths["game"] = kBuild + "/gamex64.so";
    services.common.Clear();
    commonLocal.LoadGameDLL();
    EXPECT_EQ(files.asked, (std::vector<std::string>{"game_x64", "gamex64", "game"}));
    ASSERT_NE(game, nullptr);
    EXPECT_NE(gameEdit, nullptr);
    // The whole text is compared, which also fixes the order: the loading line comes before the
    // module's own Init line.
    EXPECT_EQ(services.common.printed,
              "Loading game DLL: '" + kBuild + "/gamex64.so'\nSample game module: Init\n");
    services.common.Clear();
    commonLocal.UnloadGameDLL();
    EXPECT_EQ(services.common.printed, "Sample game module: Shutdown\n");
    EXPECT_EQ(game, nullptr);
    EXPECT_EQ(gameEdit, nullptr);
}

// The editing slot the map compiler uses: a light's parameters from its keys.
TEST_F(GameModuleTest, SampleModuleFillsLightsFromTheirKeys) {
    files.paths["game"] = kBuild + "/gamex64.so";
    commonLocal.LoadGameDLL();
    ASSERT_NE(gameEdit, nullptr);

    koDict point;
    point.Set("origin", "1 2 3");
    point.Set("angle", "90");
    point.Set("light_radius", "10 20 30");
    point.Set("_color", "0.5 0.25 1");
    point.Set("noshadows", "1");
    renderLight_s light;
    // A leftover value, to show that the call resets the light instead of only filling in the keys
    // it finds.
    light.gameInt = 99;
    gameEdit->LightFromSpawnArgs(&point, &light);
    EXPECT_TRUE(light.origin.Compare(koVec3(1, 2, 3)));
    // A yaw of 90 turns the forward axis from (1, 0, 0) to (0, 1, 0); the tolerance absorbs the
    // rounding of sine and cosine.
    EXPECT_TRUE(light.axis[0].Compare(koVec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(light.pointLight);
    EXPECT_TRUE(light.noShadows);
    EXPECT_TRUE(light.lightRadius.Compare(koVec3(10, 20, 30)));
    EXPECT_FLOAT_EQ(light.shaderParms[1], 0.25f);
    // _color gives three numbers, so the fourth parameter falls back to 1.
    EXPECT_FLOAT_EQ(light.shaderParms[3], 1.0f);
    EXPECT_EQ(light.gameInt, 0);
    EXPECT_EQ(light.material, nullptr);

    koDict radius;
    // The light is reused on purpose. One number fills all three radii, and the axis must be back
    // at identity, with nothing left of the 90 degree turn.
    radius.Set("light", "64");
    gameEdit->LightFromSpawnArgs(&radius, &light);
    EXPECT_TRUE(light.lightRadius.Compare(koVec3(64, 64, 64)));
    EXPECT_TRUE(light.axis[0].Compare(koVec3(1, 0, 0)));

    // A target makes the light projected instead of a point light. No end key is given, so end
    // takes the target's value. The nine rotation numbers are read row by row, which makes the
    // second row, -1 0 0, axis[1].
    koDict projected;
    projected.Set("light_target", "0 0 -256");
    projected.Set("light_up", "0 64 0");
    projected.Set("light_right", "64 0 0");
    projected.Set("rotation", "0 1 0 -1 0 0 0 0 1");
    gameEdit->LightFromSpawnArgs(&projected, &light);
    EXPECT_FALSE(light.pointLight);
    EXPECT_TRUE(light.target.Compare(koVec3(0, 0, -256)));
    EXPECT_TRUE(light.end.Compare(light.target));
    EXPECT_TRUE(light.right.Compare(koVec3(64, 0, 0)));
    EXPECT_TRUE(light.axis[1].Compare(koVec3(-1, 0, 0)));
}

// A snapshot carries the map's tic and where each door stands, then a
// client's own player: a byte saying it is in the game, then its origin,
// pitch and yaw as floats. One the client reads comes back out unchanged; a
// cut-off one, one whose tic is out of range or whose doors are not the
// map's, is refused whole with a warning; a player with a coordinate that is
// cut off, not a number or out of any map is refused with a warning and
// changes nothing.
TEST_F(GameModuleTest, SampleModuleSnapshotsCarryTheWorldAndThePlayerAndRefuseBadOnes) {
    files.paths["game"] = kBuild + "/gamex64.so";
    commonLocal.LoadGameDLL();
    ASSERT_NE(game, nullptr);
    // Client 3 has to be in the game first, since the snapshots below are read and written for
    // that client.
    game->ClientEntersGame(3);

    struct world_t {
        int tic;
        std::vector<float> doors;
    };
    // Builds a snapshot by hand in the order the module reads it: tic, door count, doors, flag,
    // floats. A negative inGame leaves the flag out. With no doors and five floats it takes 4 + 2
    // + 1 + 20 = 27 bytes, well within the 64 reserved.
    const auto message = [](const world_t& world, int inGame, std::initializer_list<float> values) {
        std::vector<byte> bytes(64);
        koBitMsg msg;
        msg.Init(bytes.data(), static_cast<int>(bytes.size()));
        const auto writeFloat = [&](float v) {
            int bits;
            // Copying the bits keeps the float exact, NaN included, where a conversion to int
            // would change it.
            std::memcpy(&bits, &v, sizeof(bits));
            msg.WriteLong(bits);
        };
        msg.WriteLong(world.tic);
        msg.WriteUShort(static_cast<int>(world.doors.size()));
        for (const float v : world.doors) {
            writeFloat(v);
        }
        if (inGame >= 0) {
            msg.WriteByte(inGame);
        }
        for (const float v : values) {
            writeFloat(v);
        }
        bytes.resize(static_cast<size_t>(msg.GetCurSize()));
        return bytes;
    };
    // The bytes come in by value because the message needs a writable buffer, while the callers'
    // snapshots are const. SetCurSize then marks the buffer as filled up to its end, so a cut-off
    // snapshot really ends there.
    const auto read = [&](std::vector<byte> bytes) {
        koBitMsg msg;
        msg.Init(bytes.data(), static_cast<int>(bytes.size()));
        msg.SetCurSize(static_cast<int>(bytes.size()));
        game->ReadSnapshot(3, 1, 1, 16, 0, 0, msg);
    };
    const auto written = [&]() {
        std::vector<byte> bytes(64);
        koBitMsg msg;
        msg.Init(bytes.data(), static_cast<int>(bytes.size()));
        // The mask starts nonzero so that the check below proves WriteSnapshot cleared it: the
        // four bytes can only OR to 0 if each of them is 0.
        uint8_t mask[4] = {1, 1, 1, 1};
        game->WriteSnapshot(3, 1, msg, mask, 32);
        EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], 0);
        bytes.resize(static_cast<size_t>(msg.GetCurSize()));
        return bytes;
    };

    // the client's world takes up the server's tic
    const std::vector<byte> sound = message({250, {}}, 1, {100.0f, -200.0f, 0.25f, 10.0f, 90.0f});
    // No map is started in this test, so a door count of 0 is the one that matches.
    read(sound);
    EXPECT_EQ(written(), sound);
    EXPECT_TRUE(services.common.warnings.empty());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first three repeat tic 250, which is already held, so they test the player alone. The
    // row with a door brings tic 999, which would show up in the written bytes if the tic were
    // taken before the doors were checked. The last row is too short even for the tic.
    const std::vector<byte> bad[] = {
        message({250, {}}, 1, {1.0f, 2.0f}),
        message({250, {}}, 1, {nan, 2.0f, 3.0f, 4.0f, 5.0f}),
        message({250, {}}, 1, {1.0f, 2.0f, 1e9f, 4.0f, 5.0f}),
        message({-5, {}}, 1, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}),
        message({std::numeric_limits<int>::max(), {}}, 1, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}),
        message({999, {8.0f}}, 1, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}),
        {1, 2, 3},
    };
    for (const std::vector<byte>& b : bad) {
        // Cleared for each row, so that the count of 1 belongs to this snapshot alone.
        services.common.warnings.clear();
        read(b);
        EXPECT_EQ(services.common.warnings.size(), 1u);
        EXPECT_EQ(written(), sound);
    }
    // once the client has left, only the flag follows the world
    game->ClientDropped(3);
    // The tic is still 250, but the flag is now 0 and no floats follow, which leaves 4 + 2 + 1 = 7
    // bytes.
    EXPECT_EQ(written(), message({250, {}}, 0, {}));
}

TEST_F(GameModuleTest, RefusedModulesAreFatal) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader tries to open it as a library.
    std::ofstream(kBuild + "/tw_notamodule.so") << "text";
    // The rows fail one stage later each time: no path found, a file that will not load, a library
    // without the entry point, and an entry point that reports another API version.
    const struct {
        const char* candidate;
        std::string path;
        const char* fatal;
    } cases[] = {
        {nullptr, "",
         "couldn't find game dynamic library for module 'game' (tried: game_x64, gamex64, game)"},
        {"game_x64", kBuild + "/tw_notamodule.so", "couldn't load game dynamic library 'game_x64'"},
        {"game", kBuild + "/tw_noentry/gamex64.so", "couldn't find game DLL API"},
        {"gamex64", kBuild + "/tw_version6/gamex64.so", "wrong game DLL API version"},
    };
    for (const auto& c : cases) {
        // Without this, the game_x64 path of the second row would still be found first and hide
        // the rows after it.
        files.paths.clear();
        if (c.candidate != nullptr) {
            files.paths[c.candidate] = c.path;
        }
        EXPECT_EQ(LoadGameFatal(), c.fatal);
        EXPECT_EQ(game, nullptr) << c.fatal;
    }
}

TEST_F(GameModuleTest, EffectsRuntimeBindsOrFallsBackWithOneWarningPerRun) {
    services.common.Clear();
    // The steps below build on one another. A missing runtime only prints a line and leaves the
    // run's single warning unused; the version mismatch then spends it, and the failed start later
    // stays silent.
    commonLocal.LoadVFEDLL();
    EXPECT_EQ(services.common.printed,
              "VFE runtime libvfe-m7 not found; continuing with Garrock FX/particle decl effects.\n");
    EXPECT_TRUE(services.common.warnings.empty());
    // Without a runtime, vfe points at the disabled stub instead of null.
    EXPECT_EQ(vfe, &vfeDisabledLocal);

    files.paths["libvfe-m7"] = kBuild + "/tw_vfeversion3/libvfe-m7.so";
    commonLocal.LoadVFEDLL();
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "VFE unavailable (VFE DLL API version mismatch). Thessal VFE effects will be disabled; Garrock "
              "FX/particle decl effects remain available.");
    EXPECT_EQ(vfe, &vfeDisabledLocal);
    EXPECT_EQ(vfeAllocDeclEffect, nullptr);

    // A runtime whose start-up fails keeps its allocator but not its manager;
    // the run has warned already.
    files.paths["libvfe-m7"] = kBuild + "/tw_vfeinitfails/libvfe-m7.so";
    commonLocal.LoadVFEDLL();
    // Loading alone already binds the runtime's manager; StartVFE calls its Init and goes back to
    // the stub when that fails.
    EXPECT_NE(vfe, &vfeDisabledLocal);
    commonLocal.StartVFE();
    EXPECT_EQ(vfe, &vfeDisabledLocal);
    EXPECT_NE(vfeAllocDeclEffect, nullptr);
    EXPECT_EQ(services.common.warnings.size(), 1u);
    // The allocator survived the failed start, so it is the unload that has to clear it, before
    // the library behind it goes away.
    commonLocal.UnloadVFEDLL();
    EXPECT_EQ(vfeAllocDeclEffect, nullptr);

    // A good runtime learns about the game module through its bind hook.
    files.paths["libvfe-m7"] = kBuild + "/tw_vfegood/libvfe-m7.so";
    files.paths["game"] = kBuild + "/gamex64.so";
    services.common.Clear();
    commonLocal.LoadVFEDLL();
    commonLocal.StartVFE();
    commonLocal.LoadGameDLL();
    commonLocal.UnloadGameDLL();
    // The bind hook runs three times: at load with no game, after the game module is bound but
    // before its Init, and after its Shutdown. The runtime thus hears of the game before the game
    // starts and lets go only once it has stopped.
    EXPECT_EQ(services.common.printed, "Loading VFE DLL: '" + kBuild +
                                           "/tw_vfegood/libvfe-m7.so'\n"
                                           "Test VFE runtime: bound no game\n"
                                           "Test VFE runtime: Init\n"
                                           "Loading game DLL: '" +
                                           kBuild +
                                           "/gamex64.so'\n"
                                           "Test VFE runtime: bound a game\n"
                                           "Sample game module: Init\n"
                                           "Sample game module: Shutdown\n"
                                           "Test VFE runtime: bound no game\n");
    EXPECT_NE(vfe, &vfeDisabledLocal);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(GameModuleTest, StubManagerKeepsTraceModelIndexesStable) {
    wyVFEManagerDisabled stub;
    koTraceModel* models[4] = {new koTraceModel, new koTraceModel, new koTraceModel, new koTraceModel};
    EXPECT_EQ(stub.AddTraceModel(models[0]), 0);
    EXPECT_EQ(stub.AddTraceModel(models[1]), 1);
    EXPECT_EQ(stub.AddTraceModel(models[2]), 2);
    EXPECT_EQ(stub.GetTraceModel(-1), nullptr);
    EXPECT_EQ(stub.GetTraceModel(3), nullptr);
    // Freeing index 1 empties that slot without moving model 2, and index 7, which was never
    // handed out, is ignored. The hole is not filled again: the next model gets 3.
    stub.FreeTraceModel(1);
    stub.FreeTraceModel(7);
    EXPECT_EQ(stub.GetTraceModel(1), nullptr);
    EXPECT_EQ(stub.GetTraceModel(2), models[2]);
    EXPECT_EQ(stub.AddTraceModel(models[3]), 3);
    EXPECT_TRUE(stub.Shutdown());
    EXPECT_EQ(stub.NumTraceModelSlots(), 0);
    // The stub reports effects as filtered and refuses rate-limited ones, so callers that ask
    // first play nothing.
    EXPECT_TRUE(stub.Filtered("any", static_cast<effectCategory_t>(0)));
    EXPECT_FALSE(stub.CanPlayRateLimited(static_cast<effectCategory_t>(3)));
}

namespace {
// The vtable slot of a virtual operation, read from its member pointer.
template <class F>
size_t Slot(F f) {
    // In the Itanium C++ ABI, as used on x86-64 Linux, the first word of a pointer to a virtual
    // member is 1 plus the byte offset in the vtable. A raw value of 17 therefore gives (17 - 1) /
    // 8 = slot 2. Only that word is copied; the second holds the adjustment of this. The result
    // means nothing for a non-virtual function.
    uintptr_t raw;
    std::memcpy(&raw, &f, sizeof(raw));
    return (raw - 1) / sizeof(void*);
}
}  // namespace

// Separately built modules call these interfaces by slot number, not by name. Adding, removing or
// moving a virtual function shifts the ones after it, and a module built against the old order
// would then call the wrong function. The checks are spread over each interface, so a shift shows
// up at the next checked slot.
TEST(ModuleInterfaceTest, SlotOrdersSeenByTheModules) {
    EXPECT_EQ(Slot(&koGame::Init), 2u);
    EXPECT_EQ(Slot(&koGame::Shutdown), 3u);
    EXPECT_EQ(Slot(&koGame::EntityDefParsed), 15u);
    EXPECT_EQ(Slot(&koGame::RunTic), 17u);
    EXPECT_EQ(Slot(&koGame::AdmitClient), 22u);
    EXPECT_EQ(Slot(&koGame::PredictFrame), 33u);
    EXPECT_EQ(Slot(&koGame::TimeGroupClock), 35u);
    EXPECT_EQ(Slot(&koGame::DownloadAnswer), 40u);
    EXPECT_EQ(Slot(&koGameEdit::LightFromSpawnArgs), 2u);
    EXPECT_EQ(Slot(&koGameEdit::FindEntityDefAnim), 9u);
    EXPECT_EQ(Slot(&koGameEdit::AnimDuration), 13u);
    EXPECT_EQ(Slot(&koGameEdit::PoseFromAnim), 15u);
    EXPECT_EQ(Slot(&wyVFEManager::Init), 2u);
    EXPECT_EQ(Slot(&wyVFEManager::PlayEffect), 4u);
    EXPECT_EQ(Slot(&wyVFEManager::CheckDefForSound), 10u);
    EXPECT_EQ(Slot(&wyVFEManager::Filtered), 15u);
    EXPECT_EQ(Slot(&wyVFEManager::FreeTraceModel), 20u);
    EXPECT_EQ(Slot(&koUsercmdGen::Init), 2u);
    EXPECT_EQ(Slot(&koUsercmdGen::TicCmd), 8u);
    EXPECT_EQ(Slot(&koUsercmdGen::CommandStringUsercmdData), 10u);
    EXPECT_EQ(Slot(&koUsercmdGen::GetDirectUsercmd), 16u);
}

TEST(LanguageFilesTest, FilesBelongToTheLanguageTheirNameBeginsWith) {
    koList<koStr> list;
    const char* paths[] = {"strings/english.lang", "strings/German.lang", "strings/english_extra.lang",
                           "strings/lang/english.lang", "strings/englishman.lang"};
    for (const char* p : paths) {
        list.Append(koStr(p));
    }
    // The list is filtered in place and keeps its order. Case is ignored, and only the text right
    // after "strings/" has to match, so englishman.lang stays while strings/lang/english.lang,
    // which goes on with "lang/", is dropped.
    FilterLangList(&list, koStr("ENGLISH"));
    ASSERT_EQ(list.Num(), 3);
    EXPECT_STREQ(list[0].c_str(), "strings/english.lang");
    EXPECT_STREQ(list[1].c_str(), "strings/english_extra.lang");
    EXPECT_STREQ(list[2].c_str(), "strings/englishman.lang");
}
