// The session frame and the game tic: pacing on the tic counter, catch-up,
// hitches, fixed tics, the logs, the game's session commands and event
// routing.

#include <gtest/gtest.h>

#include "framework/CmdSystemLocal.h"
#include "framework/KeyInput.h"
#include "framework/SessionFixture.h"
#include "framework/async/AsyncNetwork.h"
#include "sys/Sys.h"

namespace {

// Starts each test in a running game on map t. The log and the tic count are cleared after the map
// has loaded, so that only what the test itself causes is counted.
class SessionFrameTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
        StartMap();
        log->clear();
        standIns->gameModule.ticsRun = 0;
    }
    void TearDown() override {
        // The cvars are put back before the base class stops the cvar system.
        cvarSystem->SetCVarInteger("com_fixedTic", 0);
        cvarSystem->SetCVarString("com_minTics", "1");
        koSessionTest::TearDown();
    }
};

TEST_F(SessionFrameTest, PacingTable) {
    // A tic lasts 16 ms. A hitch of 100 ms is worth 6 whole tics, so 2 of 8 run; -20 ms is worth
    // -1, so 9 run. A backlog is capped at 10, and a fixed tic count ignores the counter
    // altogether.
    struct {
        const char* what;
        int ticsDue;
        int hitchMs;
        int fixedTic;
        int minTics;
        int expectedRun;
    } cases[] = {
        {"on time", 1, 0, 0, 1, 1},
        {"a few behind", 4, 0, 0, 1, 4},
        {"25 due run the last 10", 25, 0, 0, 1, 10},
        {"hitch of 100 ms skips 6", 8, 100, 0, 1, 2},
        {"negative hitch adds one", 8, -20, 0, 1, 9},
        {"fixed tic runs 3 without a new tic", 0, 0, 3, 1, 3},
        {"min tics 4 after 4", 4, 0, 0, 4, 4},
    };
    for (const auto& c : cases) {
        // Every row starts level at tic 1000 with no hitch pending, because TimeHitch() works on a
        // value that would otherwise carry over from the row before.
        sess->latchedTic = sess->lastRunTic = 1000;
        com_ticNumber.store(1000);
        sess->pendingHitchMs = 0;
        sess->TimeHitch(c.hitchMs);
        cvarSystem->SetCVarInteger("com_fixedTic", c.fixedTic);
        cvarSystem->SetCVarInteger("com_minTics", c.minTics);
        standIns->gameModule.ticsRun = 0;
        FrameAt(1000 + c.ticsDue);
        EXPECT_EQ(standIns->gameModule.ticsRun, c.expectedRun) << c.what;
        // One frame uses up the whole hitch, so the same delay is not skipped twice.
        EXPECT_EQ(sess->pendingHitchMs, 0) << c.what;
    }
}

TEST_F(SessionFrameTest, CatchUpRunsTheNewestCommands) {
    com_asyncInput.SetBool(true);
    sess->latchedTic = sess->lastRunTic = 100;
    FrameAt(125);
    // Put back before the checks, since a failed ASSERT leaves the test at once and would keep it
    // switched on.
    com_asyncInput.SetBool(false);
    // Commands of tics 115 to 124 run; the first 15 are dropped.
    ASSERT_EQ(log->size(), 10u);
    EXPECT_EQ(log->front(), "RunTic 115");
    EXPECT_EQ(log->back(), "RunTic 124");
    // The counter is level with the clock again, so the dropped tics are not made up in a later
    // frame.
    EXPECT_EQ(sess->lastRunTic, 125);
}

TEST_F(SessionFrameTest, AboutSixtyTwoTicsRunPerSecondOfTics) {
    sess->latchedTic = sess->lastRunTic = 0;
    int tic = 0;
    // A second of tics arriving one or two at a time.
    for (int frame = 0; tic < 62; frame++) {
        // Adds 1, 2, 1, 2 and so on: 61 after 41 frames, then 63, where the loop ends. The game
        // must have run exactly that many tics, none lost and none run twice.
        tic += 1 + frame % 2;
        FrameAt(tic);
    }
    EXPECT_EQ(standIns->gameModule.ticsRun, tic);
    EXPECT_GE(tic, 62);
}

TEST_F(SessionFrameTest, SyncRequestEndsTheFrameAndTheNextRunsOne) {
    // The second argument asks for a sync. Five tics are due, but the frame stops after the one
    // that asked.
    standIns->gameModule.results = {koRecordingGameModule::Result("", true)};
    sess->latchedTic = sess->lastRunTic = 10;
    FrameAt(15);
    EXPECT_EQ(standIns->gameModule.ticsRun, 1);
    EXPECT_TRUE(sess->syncNextFrame);
    FrameAt(20);
    // One tic again, whatever the backlog: the request limits the next frame too, and is then
    // cleared.
    EXPECT_EQ(standIns->gameModule.ticsRun, 2);
    EXPECT_FALSE(sess->syncNextFrame);
}

TEST_F(SessionFrameTest, MenuOverTheGameHoldsTheGameStill) {
    sess->SetGUI(sess->mainMenuGui, nullptr);
    sess->latchedTic = sess->lastRunTic = 10;
    FrameAt(30);
    EXPECT_EQ(standIns->gameModule.ticsRun, 0);
    // The tics that passed under the menu count as run. Otherwise closing it would set off a burst
    // of catch-up tics.
    EXPECT_EQ(sess->lastRunTic, 30);
    EXPECT_EQ(standIns->usercmds.inhibited, 1);
}

TEST_F(SessionFrameTest, LogsStopAtTheirEnds) {
    standIns->gameModule.results = {koRecordingGameModule::Result("", false, 7)};
    sess->commandLogCount = 0;
    sess->statLogCount = 0;
    sess->RunGameTic();
    EXPECT_EQ(sess->commandLog[0].consistencyValue, 7);
    EXPECT_EQ(sess->statLogCount, 1);

    // Statistics are taken at every 30th command: 215970 / 30 = 7199, the last free entry. The
    // loop runs one tic more than the 30 free command places, so the final one meets a full log.
    sess->commandLogCount = 215970;
    sess->statLogCount = 7199;
    for (int i = 0; i < 31; i++) {
        sess->RunGameTic();
    }
    // Index 215970 took the last statistics entry, 216000 is not logged.
    EXPECT_EQ(sess->statLogCount, 7200);
    EXPECT_EQ(sess->commandLogCount, 216000);
}

TEST_F(SessionFrameTest, StatisticsAreTruncatedTo16Bits) {
    gameFrameResult_t result = koRecordingGameModule::Result();
    result.statValues[0] = 0x12345;
    result.statValues[3] = -2;
    standIns->gameModule.results = {result};
    // Index 0 is a multiple of 30, so this tic is one that records statistics. Of 0x12345 only the
    // low 16 bits stay, 0x2345, while -2 fits and keeps its sign.
    sess->commandLogCount = 0;
    sess->statLogCount = 0;
    sess->RunGameTic();
    EXPECT_EQ(sess->statLog[0].stats[0], 0x2345);
    EXPECT_EQ(sess->statLog[0].stats[3], -2);
}

TEST_F(SessionFrameTest, DiedShowsTheRestartMenu) {
    standIns->gameModule.results = {koRecordingGameModule::Result("died")};
    sess->latchedTic = sess->lastRunTic = 10;
    // Three tics are due, but the first one ends the map, and the other two must not run in a game
    // that is gone.
    FrameAt(13);
    EXPECT_EQ(standIns->gameModule.ticsRun, 1);
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_EQ(sess->activeGui, sess->restartMenuGui);
    EXPECT_EQ(Count("EndMap"), 1);
}

TEST_F(SessionFrameTest, GameMapCommandCarriesPersistentInfoToTheNextMap) {
    // The fixture only makes map t loadable; without this entry the change of map would end in an
    // error.
    standIns->render.world.loadable.push_back("maps/t2");
    standIns->gameModule.persistent.Set("health", "55");
    standIns->gameModule.results = {koRecordingGameModule::Result("map t2")};
    sess->RunGameTic();
    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_STREQ(sess->GetCurrentMapName(), "maps/t2");
    EXPECT_EQ(sess->spawnData.persistentInfo[0].GetText("health"), std::string("55"));
    // A map change asked for by the game leaves no devmap key in the server info.
    EXPECT_EQ(sess->spawnData.serverInfo.FindKey("devmap"), nullptr);
    EXPECT_EQ(Count("StartMap maps/t2"), 1);
}

// A game module names a map as its file, with folder and extension.
TEST_F(SessionFrameTest, GameMapCommandTakesAMapFileName) {
    standIns->render.world.loadable.push_back("maps/game/level2");
    standIns->gameModule.persistent.Set("health", "55");  // alive: the new map's automatic save is made
    // The maps folder is put in front and the extension taken off, so game/level2.map becomes
    // maps/game/level2.
    standIns->gameModule.results = {koRecordingGameModule::Result("map game/level2.map")};
    sess->RunGameTic();
    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_STREQ(sess->GetCurrentMapName(), "maps/game/level2");
    EXPECT_EQ(Count("StartMap maps/game/level2"), 1);
}

// A name that climbs out of the maps folder ends as any map that is not
// there: the file system opens nothing outside the game's folders.
TEST_F(SessionFrameTest, GameMapCommandWithAClimbingNameFailsAsAMissingMap) {
    standIns->gameModule.results = {koRecordingGameModule::Result("map ../../etc")};
    EXPECT_THROW(sess->RunGameTic(), koException);
    ASSERT_FALSE(hookCommon.errors.empty());
    // Only the start of the message is compared, as the rest depends on the name. The map that was
    // running is not kept after the failure.
    EXPECT_EQ(hookCommon.errors.back().rfind("couldn't load maps/", 0), 0u) << hookCommon.errors.back();
    EXPECT_TRUE(hookCommon.warnings.empty());
    EXPECT_FALSE(sess->mapLoaded);
}

TEST_F(SessionFrameTest, DisconnectIsQueuedAtTheFront) {
    standIns->gameModule.results = {koRecordingGameModule::Result("disconnect")};
    sess->RunGameTic();
    // Nothing executes the buffer here, so text in it shows that the command waits there and is
    // not carried out inside the tic.
    EXPECT_GT(cmdSystemLocal.GetBufferLength(), 0);
}

TEST_F(SessionFrameTest, UserInfoChangesReachTheGameOutsideNetworkGames) {
    cvarSystem->SetModifiedFlags(CVF_USERINFO);
    sess->latchedTic = sess->lastRunTic = 10;
    FrameAt(11);
    EXPECT_EQ(Count("ApplyUserInfo"), 1);
    // The flag is cleared once the game has been told; left set, it would send the same user info
    // again in each frame.
    EXPECT_EQ(cvarSystem->GetModifiedFlags() & CVF_USERINFO, 0);
}

TEST_F(SessionFrameTest, EscapeGoesToTheGameFirst) {
    sysEvent_s escape{};
    escape.eventType = SE_KEY;
    escape.value = K_ESCAPE;
    escape.value2 = 1;

    // The game's answer decides what escape does: 0 shows nothing, 2 opens the GUI that the game
    // hands over, 1 opens the main menu.
    standIns->gameModule.escapeAnswer = 0;
    EXPECT_TRUE(sess->ProcessEvent(&escape));
    EXPECT_EQ(sess->activeGui, nullptr);

    sysEvent_s joy = escape;
    // This key value takes the same way as escape.
    joy.value = 204;
    koRecordingUserInterface pause("pause", log);
    standIns->gameModule.escapeAnswer = 2;
    standIns->gameModule.escapeGui = &pause;
    EXPECT_TRUE(sess->ProcessEvent(&joy));
    EXPECT_EQ(sess->activeGui, &pause);

    // The pause GUI has to go first, because the game is asked about escape only while no menu is
    // up.
    sess->SetGUI(nullptr, nullptr);
    standIns->gameModule.escapeAnswer = 1;
    EXPECT_TRUE(sess->ProcessEvent(&escape));
    EXPECT_EQ(sess->activeGui, sess->mainMenuGui);
}

TEST_F(SessionFrameTest, TestGuiTakesEventsUntilEscape) {
    sess->TestGUI("guis/test.gui");
    // What the test GUI returns for an event is printed, which is how the reply can be seen here.
    Gui("guis/test.gui")->replies = {"hello"};
    sysEvent_s key{};
    key.eventType = SE_KEY;
    key.value = 'a';
    key.value2 = 1;
    EXPECT_TRUE(sess->ProcessEvent(&key));
    EXPECT_NE(hookCommon.printed.find("testGui event returned: 'hello'\n"), std::string::npos);
    // Escape goes to the game first while no menu is up; with a menu up it
    // closes the test GUI.
    sess->SetGUI(sess->mainMenuGui, nullptr);
    key.value = K_ESCAPE;
    EXPECT_TRUE(sess->ProcessEvent(&key));
    EXPECT_EQ(sess->testGui, nullptr);
}

TEST_F(SessionFrameTest, PlayingSoundWorldFollowsTheMenus) {
    sess->SetPlayingSoundWorld();
    EXPECT_EQ(standIns->sound.playing, sess->gameSoundWorld);
    sess->SetGUI(sess->mainMenuGui, nullptr);
    sess->SetPlayingSoundWorld();
    EXPECT_EQ(standIns->sound.playing, sess->menuSoundWorld);
    // The restart menu keeps the game's sound world; having some menu open is not enough to switch
    // to the menu's.
    sess->SetGUI(sess->restartMenuGui, nullptr);
    sess->SetPlayingSoundWorld();
    EXPECT_EQ(standIns->sound.playing, sess->gameSoundWorld);
}

TEST_F(SessionFrameTest, StaleMuteIsRepairedDuringPlay) {
    // Set behind the session's back; a single ordinary frame of play must lift it.
    standIns->sound.muted = true;
    sess->latchedTic = sess->lastRunTic = 10;
    FrameAt(11);
    EXPECT_FALSE(standIns->sound.muted);
}

// A silent server changes nothing over the game's view: the time-out alone
// ends the connection, with its box.
TEST_F(SessionFrameTest, StoppedSnapshotsDrawNothingOverTheView) {
    koAsyncClient& client = koAsyncNetwork::client;
    client.clientState = CS_IN_GAME;
    client.clientTime = 100000;
    // Both times lie 30 seconds back, a long silence. The recorded drawing is cleared next, so
    // only this one Draw() is looked at.
    client.lastPacketTime = client.lastSnapshotTime = client.clientTime - 30000;
    standIns->render.Clear();
    sess->Draw();
    EXPECT_TRUE(standIns->render.Calls(koRecorded2D::BIG_STRING).empty());
    // This client is static and shared by all tests, so it must not stay in the game state.
    client.Clear();
}

}  // namespace
