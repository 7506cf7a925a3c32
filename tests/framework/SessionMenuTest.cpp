// The screen update with wipes and subtitles, menus, the command dispatch
// and message boxes.

#include <gtest/gtest.h>

#include "framework/FileSystem.h"
#include "framework/SessionFixture.h"
#include "renderer/Material.h"

namespace {

class SessionMenuTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
    }
};

// Handlers are plain functions and cannot capture, so they record here. The list outlives a test;
// each test that reads it clears it first.
std::vector<std::string> handled;
const char* RecordingHandler(const char* command) {
    handled.push_back(command);
    return nullptr;
}
// Differs from RecordingHandler in giving back a non-null text, so dispatch is run with both kinds
// of result.
const char* AnsweringHandler(const char* command) {
    handled.push_back(command);
    return "done";
}

// ---------------------------------------------------------------------------
// Screen update

TEST_F(SessionMenuTest, NothingToShowDrawsTheSplashWithoutTheConsole) {
    // No GUI is active and no map is loaded, so a frame is still drawn but holds just the splash
    // picture.
    sess->UpdateScreen(false);
    EXPECT_EQ(standIns->render.frames, 1);
    EXPECT_EQ(standIns->consoleStandIn.draws, 0);
    EXPECT_FALSE(standIns->render.Calls(koRecorded2D::STRETCH_PIC).empty());
    // not even an open one
    standIns->consoleStandIn.active = true;
    sess->UpdateScreen(false);
    EXPECT_EQ(standIns->consoleStandIn.draws, 0);
    standIns->consoleStandIn.active = false;

    // Once a GUI is up the console is drawn too. The draw counter runs on from the steps above, so
    // 1 means that this is the first time.
    sess->SetGUI(sess->mainMenuGui, nullptr);
    sess->UpdateScreen(false);
    EXPECT_EQ(standIns->consoleStandIn.draws, 1);
    EXPECT_EQ(Gui("guis/mainmenu.gui")->redraws, 1);
}

TEST_F(SessionMenuTest, NestedScreenUpdateDoesNothing) {
    // Sets the guard by hand, as it would stand if a screen update were requested from within
    // another one. No frame may begin, even when forced.
    sess->inUpdateScreen = true;
    sess->UpdateScreen(true);
    EXPECT_EQ(standIns->render.frames, 0);
    sess->inUpdateScreen = false;
}

TEST_F(SessionMenuTest, MessageBoxDrawsOverTheGuiItCovers) {
    sess->SetGUI(sess->restartMenuGui, nullptr);
    sess->MessageBox(MSGBOX_OK, "m", "t");
    // Opening the two GUIs made log entries of its own; the order checked below is that of Draw
    // alone.
    log->clear();
    sess->Draw();
    // Later drawing covers earlier drawing, so the covered GUI must come first for the box to end
    // up on top.
    const std::vector<std::string> expected = {"redraw guis/restart.gui", "redraw guis/msg.gui"};
    EXPECT_EQ(*log, expected);
}

TEST_F(SessionMenuTest, GameDrawGuisShowTheGameBehind) {
    StartMap();
    koRecordingUserInterface hud("hud", log);
    // This key in the GUI's state asks for the game view behind it, so the game's DrawView must
    // come before the GUI's redraw.
    hud.state.SetInt("gameDraw", 1);
    sess->SetGUI(&hud, nullptr);
    log->clear();
    // Discards earlier drawing, so that the first colour set below belongs to this Draw.
    standIns->render.Clear();
    sess->Draw();
    const std::vector<std::string> expected = {"DrawView", "redraw hud"};
    EXPECT_EQ(*log, expected);
    // The game did not draw: a black fill lies under the GUI.
    ASSERT_FALSE(standIns->render.Calls(koRecorded2D::SET_COLOR).empty());
    EXPECT_EQ(standIns->render.Calls(koRecorded2D::SET_COLOR)[0].color, koVec4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(SessionMenuTest, WipesLastTheirSecondsOfTics) {
    // An empty and a null name both end in a warning, and null is printed as "<null>" instead of
    // being passed on as a string.
    sess->StartWipe("");
    ASSERT_EQ(hookCommon.warnings.size(), 1u);
    EXPECT_EQ(hookCommon.warnings[0], "koSessionLocal::StartWipe: could not find wipe material ''");
    sess->StartWipe(nullptr);
    EXPECT_EQ(hookCommon.warnings[1], "koSessionLocal::StartWipe: could not find wipe material '<null>'");

    // Supplies the material's declaration. The test asks for "gfx/wipes/fade" and gets
    // "wipeMaterial".
    fs.Put("wipes/wipes.mtr", "wipeMaterial { }\n");
    declManagerLocal.RegisterDeclFolder("wipes", ".mtr", DECL_MATERIAL);
    com_ticNumber.store(100);
    sess->StartWipe("gfx/wipes/fade", true);
    ASSERT_NE(sess->currentWipeMaterial, nullptr);
    EXPECT_EQ(koStr::Icmp(sess->currentWipeMaterial->GetName(), "wipeMaterial"), 0);
    EXPECT_EQ(sess->wipeStart, 100);
    // The wipe lasts 62 tics, from 100 to 162.
    EXPECT_EQ(sess->wipeEnd, 162);
    EXPECT_TRUE(sess->wipeHeld);
    // The screen is captured once as the wipe starts.
    EXPECT_EQ(standIns->render.captures, 1);

    // Halfway the wipe material is drawn at half alpha.
    com_ticNumber.store(131);
    standIns->render.Clear();
    sess->DrawWipeModel();
    ASSERT_EQ(standIns->render.Calls(koRecorded2D::SET_COLOR).size(), 1u);
    EXPECT_FLOAT_EQ(standIns->render.Calls(koRecorded2D::SET_COLOR)[0].color.w, 0.5f);
    // A held wipe keeps drawing after its end.
    com_ticNumber.store(200);
    standIns->render.Clear();
    sess->DrawWipeModel();
    EXPECT_EQ(standIns->render.Calls(koRecorded2D::STRETCH_PIC).size(), 1u);
    // Clearing is what ends a held wipe; from then on DrawWipeModel makes no calls at all.
    sess->ClearWipe();
    standIns->render.Clear();
    sess->DrawWipeModel();
    EXPECT_TRUE(standIns->render.calls.empty());

    // Completing a wipe whose end has passed draws no frame; before the
    // first tic it draws one.
    const struct {
        int tic;
        int frames;
    } completions[] = {{200, 0}, {0, 1}};
    for (const auto& c : completions) {
        com_ticNumber.store(c.tic);
        // Sets the end again for each case, since the wipe was cleared above and CompleteWipe ran
        // in the case before.
        sess->wipeEnd = 162;
        const int before = standIns->render.frames;
        sess->CompleteWipe();
        // At tic 200 the end at 162 has passed, so nothing is drawn. At tic 0 the call returns
        // after one frame, although the end still lies ahead.
        EXPECT_EQ(standIns->render.frames - before, c.frames) << c.tic;
    }
    // The tic counter is global and would carry over into other tests.
    com_ticNumber.store(0);
}

TEST_F(SessionMenuTest, SubtitlesFillFromTheBottomLine) {
    // Borrows the main menu's recording GUI for the subtitles; the pointer is set back to null at
    // the end.
    sess->subtitlesGui = Gui("guis/mainmenu.gui");
    koList<koStr> lines;
    lines.Append("only line");
    sess->ShowSubtitle(lines);
    const koDict& state = Gui("guis/mainmenu.gui")->state;
    // A single line lands in slot 3, the lowest, and slots 1 and 2 are left blank and transparent.
    EXPECT_EQ(std::string(state.GetText("subtitleText3")), "only line");
    EXPECT_EQ(state.GetFloat("subtitleAlpha3"), 1.0f);
    EXPECT_EQ(std::string(state.GetText("subtitleText1")), "");
    EXPECT_EQ(state.GetFloat("subtitleAlpha2"), 0.0f);
    EXPECT_EQ(Gui("guis/mainmenu.gui")->lastStateChange, 4242);  // the game's clock
    sess->HideSubtitle();
    // Hiding brings the line's alpha down to 0.
    EXPECT_EQ(state.GetFloat("subtitleAlpha3"), 0.0f);
    sess->subtitlesGui = nullptr;
}

// ---------------------------------------------------------------------------
// Menus and dispatch

TEST_F(SessionMenuTest, StartMenuPlaysMenuMusicOnce) {
    StartMap();
    sess->StartMenu(true);
    EXPECT_EQ(sess->activeGui, sess->mainMenuGui);
    // Opening the menu over a running map pauses the game's sound world and switches playback to
    // the menu's.
    EXPECT_TRUE(static_cast<koRecordingSoundWorld*>(sess->gameSoundWorld)->paused);
    EXPECT_EQ(standIns->sound.playing, sess->menuSoundWorld);
    const std::vector<std::string> played = {"guisounds_menu_music@3"};
    EXPECT_EQ(static_cast<koRecordingSoundWorld*>(sess->menuSoundWorld)->played, played);
    EXPECT_EQ(Gui("guis/mainmenu.gui")->namedEvents.back(), "playIntro");
    // The menu is already up, so a second start must not play the music again and the count stays
    // at 1.
    sess->StartMenu(false);
    EXPECT_EQ(static_cast<koRecordingSoundWorld*>(sess->menuSoundWorld)->played.size(), 1u);

    // Leaving the menu undoes both steps: the game's sound world plays again and is no longer
    // paused.
    sess->ExitMenu();
    EXPECT_EQ(sess->activeGui, nullptr);
    EXPECT_EQ(standIns->sound.playing, sess->gameSoundWorld);
    EXPECT_FALSE(static_cast<koRecordingSoundWorld*>(sess->gameSoundWorld)->paused);
}

TEST_F(SessionMenuTest, CommandsOfOtherGuisGoToTheGameOrTheHandler) {
    koRecordingUserInterface pda("pda", log);
    handled.clear();
    sess->SetGUI(&pda, RecordingHandler);
    EXPECT_EQ(pda.activations, 1);
    // The recorded GUI returns this text from its next frame event, and the session then
    // dispatches it as a command.
    pda.replies = {"close"};
    sess->GuiFrameEvents();
    EXPECT_EQ(handled, std::vector<std::string>{"close"});
    EXPECT_EQ(sess->activeGui, nullptr);  // the in-game "close" also ends the GUI
    // "close" took the GUI down, so it has to be set again for the next step.
    sess->SetGUI(&pda, RecordingHandler);

    // With "gameDraw" the game answers; null closes the menu.
    pda.state.SetInt("gameDraw", 1);
    standIns->gameModule.menuAnswer = nullptr;
    sess->DispatchCommand(&pda, "back", true);
    EXPECT_EQ(Count("MenuCommand back"), 1);
    EXPECT_EQ(sess->activeGui, nullptr);

    sess->SetGUI(&pda, AnsweringHandler);
    // Without the key, commands go back to the GUI's own handler.
    pda.state.SetInt("gameDraw", 0);
    sess->DispatchCommand(&pda, "x", false);
    EXPECT_EQ(handled.back(), "x");

    // The message for an undelivered command is looked for with developer output on. With no
    // handler and no "gameDraw", nobody takes "lost".
    hookCommon.developer = true;
    sess->SetGUI(&pda, nullptr);
    sess->DispatchCommand(&pda, "lost", false);
    EXPECT_NE(
        hookCommon.printed.find("koSessionLocal::DispatchCommand: no dispatch found for command 'lost'\n"),
        std::string::npos);
}

// ---------------------------------------------------------------------------
// Message boxes

TEST_F(SessionMenuTest, BoxWithoutWaitRunsItsCommandLater) {
    koRecordingUserInterface pda("pda", log);
    handled.clear();
    sess->SetGUI(&pda, RecordingHandler);
    // Without waiting there is no answer yet, so the call returns null at once and the box stays
    // open over the GUI it covers.
    EXPECT_EQ(sess->MessageBox(MSGBOX_YESNO, "sure?", "Quit", false, "yes_cmd", "no_cmd"), nullptr);
    koRecordingUserInterface* box = Gui("guis/msg.gui");
    EXPECT_EQ(sess->activeGui, box);
    EXPECT_EQ(std::string(box->state.GetText("left")), "#str_04341");
    EXPECT_EQ(std::string(box->state.GetText("visible_right")), "1");
    EXPECT_EQ(box->cursorX, 325.0f);
    // Pressing "left" closes the box, brings the covered GUI back and then sends the yes command
    // to that GUI's handler.
    box->replies = {"left"};
    sess->GuiFrameEvents();
    EXPECT_EQ(sess->activeGui, &pda);
    EXPECT_FALSE(sess->msgBoxOpen);
    EXPECT_EQ(handled, std::vector<std::string>{"yes_cmd"});
}

TEST_F(SessionMenuTest, WaitingBoxesAnswerWithTheirButtons) {
    // Each case gives a box type, the button pressed and the text MessageBox returns. The "mid"
    // button of an OK box yields the first command, and a prompt yields its typed text on "left"
    // and null on "right".
    struct {
        msgBoxType_t type;
        const char* pressed;
        const char* answer;
    } cases[] = {
        {MSGBOX_YESNO, "left", "yes_cmd"},     {MSGBOX_YESNO, "right", "no_cmd"},
        {MSGBOX_YESNO, "stop", nullptr},       {MSGBOX_OK, "mid", "yes_cmd"},
        {MSGBOX_PROMPT, "left", "typed text"}, {MSGBOX_PROMPT, "right", nullptr},
    };
    koRecordingUserInterface* box = Gui("guis/msg.gui");
    for (const auto& c : cases) {
        int frames = 0;
        hookCommon.onGUIFrame = [&]() {
            frames++;
            // A prompt returns the content of this key, so it is filled before the button is
            // pressed.
            box->state.Set("str_entry", "typed text");
            // The first frame's press is ignored; the second one counts.
            sess->HandleMsgCommands(c.pressed);
            if (frames > 3) {
                sess->msgBoxOpen = false;  // the button did not end the box: stop waiting
            }
        };
        const char* answer = sess->MessageBox(c.type, "m", "t", true, "yes_cmd", "no_cmd");
        if (c.answer == nullptr) {
            EXPECT_EQ(answer, nullptr) << c.pressed;
        } else {
            ASSERT_NE(answer, nullptr) << c.pressed;
            EXPECT_STREQ(answer, c.answer) << c.pressed;
        }
        // "stop" ends the box on the first frame, as the rule that ignores the first press does
        // not apply to it. The buttons need two.
        EXPECT_EQ(frames, std::string(c.pressed) == "stop" ? 1 : 2) << c.pressed;
        // Each box came up over no GUI and, answered, leaves none up.
        EXPECT_EQ(sess->activeGui, nullptr) << c.pressed;
    }
    // The hook refers to variables of this test and must not be called after it returns.
    hookCommon.onGUIFrame = nullptr;
}

TEST_F(SessionMenuTest, SetGuiEndsAWaitingBox) {
    int frames = 0;
    hookCommon.onGUIFrame = [&]() {
        if (++frames > 3) {
            sess->msgBoxOpen = false;  // the box did not end: stop waiting
        }
        // Another GUI is set while MessageBox is still inside its wait loop. The wait must end
        // after that one frame.
        sess->SetGUI(sess->mainMenuGui, nullptr);
    };
    EXPECT_EQ(sess->MessageBox(MSGBOX_YESNO, "m", "t", true, "a", "b"), nullptr);
    EXPECT_EQ(sess->activeGui, sess->mainMenuGui);
    // With nothing left to restore, the main menu stays up and is not replaced by what was shown
    // before the box.
    EXPECT_EQ(sess->msgBoxRestoreGui, nullptr);
    EXPECT_EQ(frames, 1);
    hookCommon.onGUIFrame = nullptr;
}

TEST_F(SessionMenuTest, BoxesAreRefusedWhenRecursiveOrDedicated) {
    hookCommon.developer = true;
    sess->SetGUI(sess->mainMenuGui, nullptr);
    sess->MessageBox(MSGBOX_OK, "one", "t");
    // The first box is still open, so the second is refused with null before it can start to wait.
    EXPECT_EQ(sess->MessageBox(MSGBOX_OK, "two", "t", true), nullptr);
    EXPECT_NE(hookCommon.printed.find("message box sanity check: recursed\n"), std::string::npos);
    // Closes the first box, so that the next refusal comes from the dedicated server check and not
    // from recursion.
    sess->SetGUI(nullptr, nullptr);
    cvarSystem->SetCVarInteger("net_serverDedicated", 1);
    EXPECT_EQ(sess->MessageBox(MSGBOX_OK, "three", "t", true), nullptr);
    // Resets the global cvar before checking, so that a failed check cannot leave it set.
    cvarSystem->SetCVarInteger("net_serverDedicated", 0);
    EXPECT_NE(hookCommon.printed.find("message box sanity check: not compatible with dedicated server\n"),
              std::string::npos);
}

TEST_F(SessionMenuTest, DownloadBoxReopensAfterCancelUntilDone) {
    backgroundDownload_s download{};
    // Large on purpose: 1500000000 * 100 does not fit in 32 bits, so a percentage worked out that
    // way would go wrong. The expected value is 1500000000 / 2000000000 = 75 percent.
    download.totalBytes = 2000000000;
    koRecordingUserInterface* box = Gui("guis/msg.gui");
    int frames = 0;
    sess->msgBoxFireback[0] = "quit";  // left from an earlier box: Cancel must not run it
    hookCommon.onGUIFrame = [&]() {
        frames++;
        download.doneBytes = 1500000000;
        // The press comes on the second frame because a box ignores the one made on its first
        // frame.
        if (frames == 2) {
            sess->HandleMsgCommands("mid");
        }
        // After the cancel the box comes back with the title "Aborting.." and waits until the
        // download reports that it is completed, here on frame 4.
        if (frames == 4) {
            download.completed = true;
        }
    };
    sess->DownloadProgressBox(&download, "Getting", 0, 100);
    hookCommon.onGUIFrame = nullptr;
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(download.status, 3);
    EXPECT_EQ(std::string(box->state.GetText("title")), "Aborting..");
    EXPECT_EQ(std::string(box->state.GetText("progress")), "75");
    EXPECT_NE(std::string(box->state.GetText("message")).find(" / "), std::string::npos)
        << box->state.GetText("message");
    EXPECT_EQ(sess->activeGui, nullptr) << "a box over no GUI leaves none up";
    EXPECT_FALSE(sess->msgBoxOpen);
    // The leftover command must be gone, not merely unused, or a later button press could still
    // run it.
    EXPECT_TRUE(sess->msgBoxFireback[0].IsEmpty());
}

}  // namespace
