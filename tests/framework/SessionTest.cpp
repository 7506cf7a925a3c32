// The session object: start-up, stop and shutdown, its interface's slot
// order and its commands.

#include <gtest/gtest.h>

#include "framework/CmdSystemLocal.h"
#include "framework/SessionFixture.h"
#include "support/ProgramRunner.h"
#include "support/SlotOf.h"

namespace {

// The completion callback is handed a name and nothing else, so what it gathers has to go into a
// variable that both functions below can reach.
std::vector<std::string> commandNames;
void CollectCommand(const char* name) {
    commandNames.push_back(name);
}
// The list is emptied first, or a name left from an earlier call could answer for a command that
// is gone. The match is on the whole name and minds case.
bool HasCommand(const char* name) {
    commandNames.clear();
    cmdSystem->CommandCompletion(CollectCommand);
    return std::find(commandNames.begin(), commandNames.end(), name) != commandNames.end();
}

// In each of the four interfaces the first method checked sits in slot 2. Only some methods are
// pinned, but one added, removed or moved ahead of a pinned one shifts its number: a new virtual
// method between PacifierUpdate (6) and EndLoadingAssetQueue (9) would push the latter to 10 and
// the later koSession checks off by one as well.
TEST(SessionSlots, InterfaceOrderIsFixed) {
    EXPECT_EQ(SlotOf(&koSession::Init), 2);
    EXPECT_EQ(SlotOf(&koSession::Shutdown), 3);
    EXPECT_EQ(SlotOf(&koSession::Stop), 4);
    EXPECT_EQ(SlotOf(&koSession::UpdateScreen), 5);
    EXPECT_EQ(SlotOf(&koSession::PacifierUpdate), 6);
    EXPECT_EQ(SlotOf(&koSession::EndLoadingAssetQueue), 9);
    EXPECT_EQ(SlotOf(&koSession::Frame), 10);
    EXPECT_EQ(SlotOf(&koSession::IsLoadingSaveGame), 12);
    EXPECT_EQ(SlotOf(&koSession::ProcessEvent), 15);
    EXPECT_EQ(SlotOf(&koSession::SetGUI), 17);
    EXPECT_EQ(SlotOf(&koSession::MessageBox), 19);
    EXPECT_EQ(SlotOf(&koSession::DownloadProgressBox), 21);
    EXPECT_EQ(SlotOf(&koSession::TimeHitch), 23);
    EXPECT_EQ(SlotOf(&koSession::GetCurrentMapName), 33);
    EXPECT_EQ(SlotOf(&koSession::GetSaveGameVersion), 34);
    EXPECT_EQ(SlotOf(&koSession::ExitMenu), 35);
    EXPECT_EQ(SlotOf(&koUserInterface::Name), 2);
    EXPECT_EQ(SlotOf(&koUserInterface::HandleEvent), 9);
    EXPECT_EQ(SlotOf(&koUserInterface::Redraw), 13);
    EXPECT_EQ(SlotOf(&koUserInterface::GetStateInt), 25);
    EXPECT_EQ(SlotOf(&koUserInterface::Activate), 29);
    EXPECT_EQ(SlotOf(&koUserInterface::WriteToDemoFile), 38);
    EXPECT_EQ(SlotOf(&koListGUI::Config), 2);
    EXPECT_EQ(SlotOf(&koListGUI::Shutdown), 12);
    EXPECT_EQ(SlotOf(&koRenderWorld::InitFromMap), 2);
}

class SessionLifecycleTest : public koSessionTest {};

// Calls Init itself, because the cvars, the developer flag and the GUI files present must be in
// place before it runs.
TEST_F(SessionLifecycleTest, InitLoadsTheMenusAndRegistersEveryCommand) {
    // Both start at 1 so that the zeros checked after Init show that it cleared them, and not that
    // they were never set.
    cvarSystem->SetCVarInteger("r_fullscreen", 1);
    cvarSystem->SetCVarInteger("r_borderless", 1);
    hookCommon.developer = true;
    standIns->ui.present = {"guis/subtitles.gui"};
    sess->Init();

    // No guis/gameover.gui was put into the file system, so the fallback message has to come
    // between the heading and the closing lines. The same fallback is why gameOverGui equals
    // mainMenuGui below.
    EXPECT_TRUE(AppearInOrder(hookCommon.printed,
                              {"-------- Initializing Session --------\n",
                               "Session: guis/gameover.gui not found, using main menu fallback.\n",
                               "session initialized\n", "--------------------------------------\n"}))
        << hookCommon.printed;
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_fullscreen"), 0);
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_borderless"), 0);
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_fullscreenDesktop"), 0);

    EXPECT_EQ(sess->mainMenuGui, Gui("guis/mainmenu.gui"));
    EXPECT_EQ(sess->gameOverGui, sess->mainMenuGui);
    EXPECT_EQ(sess->subtitlesGui, Gui("guis/subtitles.gui"));
    EXPECT_EQ(sess->saveGui, nullptr);
    ASSERT_NE(sess->msgBoxGui, nullptr);
    ASSERT_NE(sess->restartMenuGui, nullptr);
    ASSERT_NE(sess->mainMenuMapList, nullptr);
    EXPECT_EQ(static_cast<koRecordingListGUI*>(sess->mainMenuMapList)->name, "mapList");
    EXPECT_EQ(sess->renderWorld, &standIns->render.world);
    // The position in the list matters: the game's sound world is expected at 0 and the menu's at
    // 1, so creating them the other way round in Init fails here.
    ASSERT_EQ(standIns->sound.worlds.size(), 2u);
    EXPECT_EQ(sess->gameSoundWorld, standIns->sound.worlds[0].get());
    EXPECT_EQ(sess->menuSoundWorld, standIns->sound.worlds[1].get());
    // Subtitles start hidden.
    EXPECT_EQ(Gui("guis/subtitles.gui")->state.GetText("subtitleAlpha5"), std::string("0.000000"));

    // This checks one way only. A listed command that is not registered fails under its own name,
    // but a newly added command goes unnoticed until it is put in here.
    const char* commands[] = {"writePrecache",
                              "tarnwick_startSingleplayer",
                              "map",
                              "devmap",
                              "testmap",
                              "writeCmdDemo",
                              "playCmdDemo",
                              "timeCmdDemo",
                              "exitCmdDemo",
                              "aviCmdDemo",
                              "aviGame",
                              "recordDemo",
                              "stopRecording",
                              "playDemo",
                              "timeDemo",
                              "timeDemoQuit",
                              "aviDemo",
                              "compressDemo",
                              "disconnect",
                              "demoShot",
                              "testGUI",
                              "saveGame",
                              "loadGame",
                              "takeViewNotes",
                              "takeViewNotes2",
                              "rescanSI",
                              "hitch"};
    for (const char* name : commands) {
        EXPECT_TRUE(HasCommand(name)) << name;
    }
}

// The counterpart of the fallback above. The file has to exist before Init, where the choice is
// made, and the second check makes sure the two menus are really different objects.
TEST_F(SessionLifecycleTest, GameOverGuiIsUsedWhenItsFileExists) {
    fs.Put("guis/gameover.gui", "windowDef Desktop {}");
    sess->Init();
    EXPECT_EQ(sess->gameOverGui, Gui("guis/gameover.gui"));
    EXPECT_NE(sess->gameOverGui, sess->mainMenuGui);
}

TEST_F(SessionLifecycleTest, TestGuiComesBeforeTheActiveMenu) {
    Start();
    EXPECT_FALSE(sess->IsGUIActive());
    sess->TestGUI("guis/test.gui");
    EXPECT_TRUE(sess->IsGUIActive());
    EXPECT_EQ(sess->GetActiveGUI(), Gui("guis/test.gui"));
    // The menu is accepted while the test GUI is up but stays hidden behind it. The last TestGUI
    // call takes the test GUI away, and the menu shows without being set again.
    sess->SetGUI(sess->mainMenuGui, nullptr);
    EXPECT_EQ(sess->GetActiveGUI(), Gui("guis/test.gui"));
    sess->TestGUI("");
    EXPECT_EQ(sess->GetActiveGUI(), sess->mainMenuGui);
}

TEST_F(SessionLifecycleTest, ShutdownFreesEachWorldOnceAndClears) {
    Start();
    sess->Shutdown();
    // Two sound worlds are freed, the game's and the menu's, against one render world.
    EXPECT_EQ(standIns->sound.freed, 2);
    EXPECT_EQ(Count("render FreeRenderWorld"), 1);
    // the map list and the server browser's list, both over the main menu
    EXPECT_EQ(standIns->ui.freedLists, 2);
    // The pointers must be cleared as well as freed: the second Shutdown below has to find nothing
    // left, so the three counts stay at 2, 1 and 2.
    EXPECT_EQ(sess->renderWorld, nullptr);
    EXPECT_EQ(sess->gameSoundWorld, nullptr);
    EXPECT_EQ(sess->menuSoundWorld, nullptr);
    EXPECT_EQ(sess->mainMenuMapList, nullptr);
    // The sound system must not be left playing a world that has just been freed.
    EXPECT_EQ(standIns->sound.playing, nullptr);
    sess->Shutdown();
    EXPECT_EQ(standIns->sound.freed, 2);
    EXPECT_EQ(Count("render FreeRenderWorld"), 1);
    EXPECT_EQ(standIns->ui.freedLists, 2);
}

TEST_F(SessionLifecycleTest, StopEndsTheMapAndTheMenu) {
    Start();
    StartMap();
    // The menu is opened over a running map so that a single Stop has both to end.
    sess->SetGUI(sess->mainMenuGui, nullptr);
    // Starting the map writes to the same log. Clearing it here makes the counts below those of
    // Stop alone.
    log->clear();
    sess->Stop();
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_EQ(sess->activeGui, nullptr);
    EXPECT_EQ(Count("EndMap"), 1);
    EXPECT_EQ(Count("game StopAllSounds"), 1);
}

TEST_F(SessionLifecycleTest, MapCommandRefusesBadNamesAndMissingMaps) {
    Start();
    // The name is put under maps/ and ends in .map just once, whether or not it was typed:
    // "../secret.map" is reported as maps/../secret.map and "nowhere" as maps/nowhere.map. The
    // refusal is a printed line and not a warning.
    cmdSystemLocal.ExecuteCommandText("map ../secret.map");
    EXPECT_TRUE(hookCommon.warnings.empty());
    EXPECT_NE(hookCommon.printed.find("Can't find map maps/../secret.map\n"), std::string::npos)
        << hookCommon.printed;
    cmdSystemLocal.ExecuteCommandText("map nowhere");
    EXPECT_NE(hookCommon.printed.find("Can't find map maps/nowhere.map\n"), std::string::npos)
        << hookCommon.printed;
    EXPECT_FALSE(sess->mapLoaded);

    // The map has to be known in two places: the file system holds maps/t.map, while the render
    // world's list has the name without its extension.
    fs.Put("maps/t.map", "Version 2\n");
    standIns->render.world.loadable.push_back("maps/t");
    // Set beforehand so that the check after the load shows the command switching it off. The
    // server info still carries devmap as 1, so the two settings do not go together.
    cvarSystem->SetCVarBool("developer", true);
    cmdSystemLocal.ExecuteCommandText("map t.map");
    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_FALSE(cvarSystem->GetCVarBool("developer"));
    EXPECT_EQ(sess->spawnData.serverInfo.GetText("devmap"), std::string("1"));
    EXPECT_STREQ(sess->GetCurrentMapName(), "maps/t");
}

TEST_F(SessionLifecycleTest, StartSingleplayerNeedsAMap) {
    Start();
    // Run without a map name, the command answers with its usage line, in which only devmap is
    // optional.
    cmdSystemLocal.ExecuteCommandText("tarnwick_startSingleplayer");
    EXPECT_NE(hookCommon.printed.find("USAGE: tarnwick_startSingleplayer <map> [devmap]\n"),
              std::string::npos);
}

TEST_F(SessionLifecycleTest, WritePrecacheNeedsOneArgument) {
    Start();
    cmdSystemLocal.ExecuteCommandText("writePrecache");
    EXPECT_NE(hookCommon.printed.find("USAGE: writePrecache <execFile>\n"), std::string::npos);
    // The argument is given without an extension, and the file comes out with .cfg added: "pre"
    // becomes pre.cfg.
    cmdSystemLocal.ExecuteCommandText("writePrecache pre");
    EXPECT_EQ(fs.files.count("pre.cfg"), 1u);
}

}  // namespace
