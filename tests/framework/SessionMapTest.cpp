// Map changes and new games, and the loading screen.

#include <gtest/gtest.h>

#include "framework/EventLoop.h"
#include "framework/SessionFixture.h"
#include "library/Lib.h"
#include "support/ProgramRunner.h"

namespace {

class SessionMapTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
    }
    // Puts the last progress refresh one second into the past, so the next refresh sees a full
    // second gone by. With the clock at 5000 the field becomes 4000; at 1000 the result would be 0
    // and -1 is stored instead, so the field is not left at 0.
    void Elapse() {
        sess->progressUpdateTime = eventLoop->Milliseconds() - 1000;
        if (sess->progressUpdateTime == 0) {
            sess->progressUpdateTime = -1;
        }
    }
    // Filters the log down to the entries that begin with one of the given prefixes, keeping the
    // log's order. An entry shorter than a prefix does not match it, because compare then sees two
    // different lengths.
    std::vector<std::string> Only(const std::vector<std::string>& keep) const {
        std::vector<std::string> out;
        for (const std::string& e : *log) {
            for (const std::string& k : keep) {
                if (e.compare(0, k.size(), k) == 0) {
                    out.push_back(e);
                    // Stops at the first matching prefix, so an entry that fits two of them is
                    // still listed once.
                    break;
                }
            }
        }
        return out;
    }
};

// Pins the full order of one map change, since game, renderer and GUI calls depend on what ran
// before them.
TEST_F(SessionMapTest, MapChangeCallsTheGameInOrder) {
    StartMap("t");
    const std::vector<std::string> calls =
        Only({"InitFromMap", "ApplyUserInfo", "RestorePersistentInfo", "ApplyServerInfo", "StartMap",
              "SpawnClient", "RunTic", "render ", "ui ", "EndMap"});
    // The old map is ended before any level load begins. The renderer and GUI loads stay open from
    // before InitFromMap until after SpawnClient, and the ten tics run once both are closed.
    const std::vector<std::string> expected = {"EndMap",
                                               "render BeginLevelLoad",
                                               "ui BeginLevelLoad",
                                               "InitFromMap maps/t",
                                               "ApplyUserInfo",
                                               "RestorePersistentInfo",
                                               "ApplyServerInfo",
                                               "StartMap maps/t",
                                               "SpawnClient",
                                               "render EndLevelLoad",
                                               "ui EndLevelLoad",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0",
                                               "RunTic 0"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(
        AppearInOrder(hookCommon.printed, {"--------- Map Initialization ---------\n", "Map: t\n",
                                           "-----------------------------------\n", " msec to load t\n"}))
        << hookCommon.printed;
    // After a successful change the two flags must disagree: loaded is set and loading is cleared.
    // One client exists and the command log starts empty.
    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_FALSE(sess->loadingMap);
    EXPECT_EQ(sess->clientCount, 1);
    EXPECT_EQ(sess->commandLogCount, 0);
    EXPECT_EQ(sess->spawnData.serverInfo.GetText("si_gameType"), std::string("singleplayer"));
    // The game's sound world must be the one playing, and unmuted, once the load is over.
    EXPECT_EQ(standIns->sound.playing, sess->gameSoundWorld);
    EXPECT_FALSE(standIns->sound.muted);
}

// Loading the map that is already loaded leaves renderer and sound data alone, but the game itself
// is still initialised again.
TEST_F(SessionMapTest, ReloadingTheSameMapSkipsTheLevelLoads) {
    StartMap("t");
    // Drops the entries of the first load, so the counts below cover the reload alone.
    log->clear();
    // ExecuteMapChange takes the map name from the server info, so the name is set there and not
    // passed as an argument.
    sess->spawnData.serverInfo.Set("si_map", "t");
    sess->ExecuteMapChange(true);
    EXPECT_EQ(CountPrefix("render "), 0);
    EXPECT_EQ(CountPrefix("sound "), 0);
    EXPECT_EQ(Count("ui BeginLevelLoad"), 1);
    // 31457280 is 30 * 1024 * 1024: a reload expects far fewer bytes than the defaults of 200 or
    // 400 times 1024 * 1024 checked in BytesNeededByMachineSpec.
    EXPECT_EQ(sess->mapLoadBytesExpected, 31457280);
    EXPECT_EQ(Count("InitFromMap maps/t"), 1);
}

// A failed load has to leave the session as if no map were loaded, or the next attempt would start
// from stale state.
TEST_F(SessionMapTest, AMapThatCannotLoadCanBeRetried) {
    EXPECT_THROW(sess->StartNewGame("missing", true), koException);
    EXPECT_EQ(hookCommon.errors.back(), "couldn't load maps/missing");
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_FALSE(sess->loadingMap);
    EXPECT_STREQ(sess->GetCurrentMapName(), "");
    // Begin and end are compared with each other, not with a fixed number, because what matters is
    // that no level load stays open after the exception.
    EXPECT_EQ(Count("render BeginLevelLoad"), Count("render EndLevelLoad"));
    EXPECT_EQ(Count("ui BeginLevelLoad"), Count("ui EndLevelLoad"));
    // With no game to hear, the menu's sound world is the one left playing.
    EXPECT_EQ(standIns->sound.playing, sess->menuSoundWorld);

    log->clear();
    // The same name can now load. If the failed attempt had been remembered as the loaded map, the
    // retry would skip the renderer's level load and the count of 1 below would fail.
    standIns->render.world.loadable.push_back("maps/missing");
    sess->StartNewGame("missing", true);
    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_EQ(Count("render BeginLevelLoad"), 1);
}

// When restoring from a save is refused, the map change falls back to an ordinary start within the
// same call.
TEST_F(SessionMapTest, RefusedSaveStartsTheMapFresh) {
    standIns->render.world.loadable.push_back("maps/t");
    // The save holds no data. It is handed over through saveFileHandle, which is null again after
    // the change, and the test does not delete it.
    koTestFile* save = new koTestFile("save", "", false);
    sess->loadingSave = true;
    sess->saveFileHandle = save;
    sess->spawnData.serverInfo.Set("si_map", "t");
    sess->ExecuteMapChange(true);
    // Both calls appear once: the restore is tried first, then the map is started normally. The
    // client is spawned once as well, not once per attempt.
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
    EXPECT_EQ(Count("StartMap maps/t"), 1);
    EXPECT_FALSE(sess->loadingSave);
    EXPECT_EQ(sess->saveFileHandle, nullptr);
    EXPECT_EQ(Count("SpawnClient"), 1);
}

// With no active game module, StartNewGame names the module to load next and returns without
// loading the map or throwing. The game type is already set to single player at that point.
TEST_F(SessionMapTest, NewGameReloadsTheEngineWithoutAGameModule) {
    cvarSystem->SetCVarString("com_activeGameModule", "");
    sess->StartNewGame("t", false);
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_EQ(cvarSystem->GetCVarString("com_nextGameModule"), std::string("game"));
    EXPECT_EQ(cvarSystem->GetCVarString("si_gameType"), std::string("singleplayer"));
}

TEST_F(SessionMapTest, MapAndDevmapBothStartDeveloperMaps) {
    fs.Put("maps/t.map", "");
    standIns->render.world.loadable.push_back("maps/t");
    cvarSystem->SetCVarString("com_activeGameModule", "game");
    // "map" comes first because "devmap" leaves the developer cvar on, which would spoil the check
    // that "map" does not set it.
    struct {
        const char* command;
        bool developer;
    } cases[] = {{"map t", false}, {"devmap t", true}};
    for (const auto& c : cases) {
        cmdSystemLocal.ExecuteCommandText(c.command);
        EXPECT_TRUE(sess->mapLoaded) << c.command;
        EXPECT_EQ(sess->spawnData.serverInfo.GetInt("devmap"), 1) << c.command;
        EXPECT_EQ(cvarSystem->GetCVarBool("developer"), c.developer) << c.command;
    }
    // Turns off what the "devmap" case switched on.
    cvarSystem->SetCVarBool("developer", false);
}

// ---------------------------------------------------------------------------
// Loading screen

TEST_F(SessionMapTest, LoadingGuiChoiceChain) {
    // "t" names its own GUI while "plain" declares none, so the cases can enter the chain at its
    // first link or further down.
    PutMapDefs(
        "mapDef t { \"name\" \"Test Level\" \"objectives\" \"Win\" \"author\" \"Me\" \"loadgui\" "
        "\"guis/custom.gui\" }\n"
        "mapDef plain { \"author\" \"\" }\n");
    // Each case lists the GUI files that exist and the one to be picked. For "t" the declared GUI
    // wins over the one named after the map, and that one over splevel. "plain" passes over
    // mplevel and takes generic, but takes splevel when that alone exists.
    struct {
        const char* map;
        std::vector<std::string> present;
        const char* chosen;
    } cases[] = {
        {"t", {"guis/custom.gui", "guis/map/t.gui"}, "guis/custom.gui"},
        {"t", {"guis/map/t.gui", "guis/loading/splevel.gui"}, "guis/map/t.gui"},
        {"t", {"guis/loading/splevel.gui", "guis/loading/generic.gui"}, "guis/loading/splevel.gui"},
        {"plain", {"guis/loading/mplevel.gui", "guis/loading/generic.gui"}, "guis/loading/generic.gui"},
        {"plain", {"guis/loading/splevel.gui"}, "guis/loading/splevel.gui"},
        {"mp/arena", {"guis/loading/mplevel.gui", "guis/map/loading.gui"}, "guis/loading/mplevel.gui"},
        {"plain", {}, nullptr},
    };
    for (const auto& c : cases) {
        standIns->ui.present = c.present;
        // Clears the game type, so "mp/arena" gets the multiplayer GUI on account of its name
        // alone.
        sess->spawnData.serverInfo.Clear();
        sess->LoadLoadingGui(c.map);
        if (c.chosen == nullptr) {
            // When no candidate exists the session has no loading GUI, and a pointer from the
            // previous case must not survive.
            EXPECT_EQ(sess->loadingGui, nullptr) << c.map;
        } else {
            EXPECT_EQ(sess->loadingGui, Gui(c.chosen)) << c.map;
        }
    }
}

TEST_F(SessionMapTest, LoadingGuiState) {
    PutMapDefs(
        "mapDef t { \"name\" \"Test Level\" \"objectives\" \"Win\" \"author\" \"Me\" \"loadimage\" "
        "\"gfx/t_load\" }\nmapDef noname { \"objectives\" \"\" }\n");
    // Only one GUI exists, so both loads below write into the same state, and the second must
    // overwrite what the first left there.
    standIns->ui.present = {"guis/loading/generic.gui"};
    // The frame time is set to a known value to show that it is the time handed to the GUI with
    // the state change.
    com_frameTime = 480;
    sess->LoadLoadingGui("t");
    koRecordingUserInterface* gui = Gui("guis/loading/generic.gui");
    ASSERT_EQ(sess->loadingGui, gui);
    EXPECT_EQ(gui->state.GetText("loading_levelname"), std::string("Test Level"));
    EXPECT_EQ(gui->state.GetText("friendlyname"), std::string("Test Level"));
    EXPECT_EQ(gui->state.GetText("loading_objectives"), std::string("Win"));
    EXPECT_EQ(gui->state.GetInt("loading_author_visible"), 1);
    EXPECT_EQ(gui->state.GetText("loading_bkgnd"), std::string("gfx/t_load"));
    EXPECT_EQ(gui->state.GetFloat("map_loading"), 0.0f);
    EXPECT_EQ(gui->state.GetInt("load_icon_20"), 0);
    EXPECT_EQ(gui->state.FindKey("load_icon_img_20") != nullptr, true);
    EXPECT_EQ(gui->lastStateChange, 480);

    // With no name, author or image declared, the level name falls back to the map name, the
    // author is hidden and the stock background is used.
    sess->LoadLoadingGui("noname");
    EXPECT_EQ(gui->state.GetText("loading_levelname"), std::string("noname"));
    EXPECT_EQ(gui->state.GetInt("loading_author_visible"), 0);
    EXPECT_EQ(gui->state.GetText("loading_bkgnd"), std::string("guis/assets/loading/loading"));
}

TEST_F(SessionMapTest, NetworkLoadingGuiShowsTheServer) {
    standIns->ui.present = {"guis/loading/mplevel.gui"};
    // "arena" has no "mp/" in front, so here it is the game type that leads to the multiplayer
    // GUI.
    sess->spawnData.serverInfo.Set("si_gameType", "CTF");
    sess->spawnData.serverInfo.Set("si_captureLimit", "5");
    sess->spawnData.serverInfo.Set("si_name", "Box");
    cvarSystem->SetCVarString("net_ip", "0.0.0.0");
    cvarSystem->SetCVarInteger("net_port", 27666);
    sess->LoadLoadingGui("arena");
    koRecordingUserInterface* gui = Gui("guis/loading/mplevel.gui");
    ASSERT_EQ(sess->loadingGui, gui);
    EXPECT_EQ(gui->state.GetText("server_name"), std::string("Box"));
    EXPECT_EQ(gui->state.GetText("server_ip"), std::string("127.0.0.1:27666"));
    EXPECT_EQ(gui->state.GetText("server_gametype"), std::string("#str_107678"));
    // The limit is the label's string id followed by the capture limit from the server info.
    EXPECT_EQ(gui->state.GetText("server_limit"), std::string("#str_107661 5"));
}

TEST_F(SessionMapTest, BytesNeededByMachineSpec) {
    // "sized" gives a size for spec 1 alone, and "unsized" gives a zero, which does not count as a
    // size.
    PutMapDefs("mapDef sized { \"size1\" \"1000\" }\nmapDef unsized { \"size0\" \"0\" }\n");
    // Specs 2 and 3 use the size given for spec 1, but spec 0 does not. The defaults are 400 *
    // 1024 * 1024 at spec 2 and 200 * 1024 * 1024 at specs 1, 0 and -1.
    struct {
        const char* map;
        int spec;
        int expected;
    } cases[] = {
        {"sized", 2, 1000},        {"sized", 3, 1000},        {"sized", 0, 209715200},
        {"unsized", 2, 419430400}, {"unsized", 1, 209715200}, {"none", -1, 209715200},
    };
    for (const auto& c : cases) {
        cvarSystem->SetCVarInteger("com_machineSpec", c.spec);
        EXPECT_EQ(sess->GetBytesNeededForMapLoad(c.map), c.expected) << c.map << " " << c.spec;
    }
}

TEST_F(SessionMapTest, MeasuredLoadSizeIsWrittenBackIntoTheDeclaration) {
    PutMapDefs("mapDef t {\n\t\"name\"\t\t\"T\"\n}\n");
    // The spec goes into the key as it stands, so -1 yields "size-1".
    cvarSystem->SetCVarInteger("com_machineSpec", -1);
    // The write-back is switched on for this one call and off again before the check, so that
    // later tests do not edit declarations.
    cvarSystem->SetCVarBool("com_updateLoadSize", true);
    sess->SetBytesNeededForMapLoad("t", 1234);
    cvarSystem->SetCVarBool("com_updateLoadSize", false);
    // The new pair goes in before the closing brace, in the tab layout of the existing text, and
    // leaves the "name" line untouched.
    EXPECT_NE(fs.files["def/maps.def"].find("mapDef t {\n\t\"name\"\t\t\"T\"\n\t\"size-1\"\t\t\"1234\"\n}"),
              std::string::npos)
        << fs.files["def/maps.def"];
}

TEST_F(SessionMapTest, ProgressFollowsBytesAndSlicesAndNeverGoesBack) {
    standIns->ui.present = {"guis/loading/generic.gui"};
    sess->LoadLoadingGui("t");
    koRecordingUserInterface* gui = Gui("guis/loading/generic.gui");
    sess->loadingMap = true;
    // A round total makes the byte share easy to read: 250 bytes read stand for 0.25.
    sess->mapLoadBytesExpected = 1000;

    // A second since the last refresh: each refresh takes a whole step.
    fs.readCount = 250;
    Elapse();
    sess->PacifierUpdate();
    EXPECT_FLOAT_EQ(gui->state.GetFloat("map_loading"), 0.25f);

    // A slice whose assets run ahead of the bytes is held below the next asset.
    sess->BeginLoadingAssetQueue(4);
    // The slice starts where the bar stands, so its assets share the remaining 0.75.
    EXPECT_TRUE(sess->assetSliceActive);
    EXPECT_FLOAT_EQ(sess->assetSliceBase, 0.25f);
    // The byte share jumps to 0.9, past the share of asset 2, which is 0.25 + 0.75 * 2/4 = 0.625.
    fs.readCount = 900;
    Elapse();
    sess->AdvanceLoadingAssetQueue(1);
    // slice 0.25 + 0.75 * 1/4 = 0.4375 <= 0.9: the bar stops at the share of asset 2.
    EXPECT_FLOAT_EQ(gui->state.GetFloat("map_loading"), 0.625f);

    // The byte count falls to a share of 0.1, yet ending the slice still fills the bar, as the
    // slice reached to its end.
    fs.readCount = 100;
    Elapse();
    sess->EndLoadingAssetQueue();
    EXPECT_FLOAT_EQ(gui->state.GetFloat("map_loading"), 1.0f);
    EXPECT_FALSE(sess->assetSliceActive);

    // A plain refresh would now compute 100 / 1000 = 0.1; the bar must stay at 1.0.
    Elapse();
    sess->PacifierUpdate();
    EXPECT_FLOAT_EQ(gui->state.GetFloat("map_loading"), 1.0f);
    // Loading was switched on by hand, so it is switched off by hand before teardown.
    sess->loadingMap = false;
}

TEST_F(SessionMapTest, SlicesOpenOnlyWhileLoadingWithAGui) {
    // No map is loading and no GUI is set, so the request is ignored.
    sess->BeginLoadingAssetQueue(5);
    EXPECT_FALSE(sess->assetSliceActive);
    standIns->ui.present = {"guis/loading/generic.gui"};
    sess->LoadLoadingGui("t");
    sess->loadingMap = true;
    // An empty queue opens no slice even while loading, which also keeps a share per asset from
    // being divided by zero.
    sess->BeginLoadingAssetQueue(0);
    EXPECT_FALSE(sess->assetSliceActive);
    sess->BeginLoadingAssetQueue(5);
    EXPECT_TRUE(sess->assetSliceActive);
    sess->loadingMap = false;
}

TEST_F(SessionMapTest, MapChangeRunsTheBarToFull) {
    standIns->ui.present = {"guis/loading/generic.gui"};
    // A whole map change, with no hand-set byte counts, must also finish with a full bar.
    StartMap("t");
    EXPECT_FLOAT_EQ(Gui("guis/loading/generic.gui")->state.GetFloat("map_loading"), 1.0f);
}

}  // namespace
