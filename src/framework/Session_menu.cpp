// Menus and message boxes: the active GUI, its frame events, the routing of
// the command text it returns, the shared message box and the download box.

#include <cstdint>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/KeyInput.h"
#include "framework/SessionLocal.h"
#include "framework/UsercmdGen.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"

namespace {

// Status value that asks a background download to stop.
constexpr int32_t DOWNLOAD_ABORT = 3;

// Without a language dictionary the text comes back unchanged, so a "#str_" key shows as it is
// instead of failing on a null pointer.
const char* LanguageText(const char* text) {
    const koLangDict* dict = common->GetLanguageDict();
    return dict != nullptr ? dict->GetString(text) : text;
}

// Zero fills the whole struct, so the event carries no key or value. GUIs are given it to run
// their frame logic when there is no input to pass on.
sysEvent_s EmptyEvent() {
    sysEvent_s event;
    std::memset(&event, 0, sizeof(event));
    return event;
}

}  // namespace

// Does nothing when the main menu is already up, so the music and the intro event do not start
// again. The null test in front keeps a missing mainMenuGui from matching "no active GUI". A demo
// has its map unloaded first; a running game's sound is merely paused, which lets ExitMenu resume
// it.
void koSessionLocal::StartMenu(bool playIntro) {
    if (activeGui != nullptr && activeGui == mainMenuGui) {
        return;
    }
    if (playbackDemo != nullptr) {
        UnloadMap();
    }
    if (gameSoundWorld != nullptr && !gameSoundWorld->IsPaused()) {
        gameSoundWorld->Pause();
    }
    if (menuSoundWorld != nullptr && menuSoundWorld->IsPaused()) {
        menuSoundWorld->UnPause();
    }
    soundSystem->SetMute(false);
    SetPlayingSoundWorld(menuSoundWorld);
    if (menuSoundWorld != nullptr) {
        menuSoundWorld->PlayShaderDirectly("guisounds_menu_music", 3);
    }
    // SetGUI fills the menu variables and runs the startup event before the intro event is sent,
    // so the event reaches a GUI that is already set up.
    SetGUI(mainMenuGui, nullptr);
    if (mainMenuGui != nullptr) {
        mainMenuGui->HandleNamedEvent(playIntro ? "playIntro" : "noIntro");
        mainMenuGui->SetStateString("game_list",
                                    LanguageText(fileSystem->HasVELK() ? "#str_07202" : "#str_07212"));
    }
    console->Close();
}

// Counterpart of StartMenu for returning to the game: it drops the GUI directly, makes the game
// sound world the playing one again and resumes it if it was paused.
void koSessionLocal::ExitMenu() {
    activeGui = nullptr;
    SetPlayingSoundWorld(gameSoundWorld);
    if (gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
        gameSoundWorld->UnPause();
    }
}

// Makes gui the active GUI with handle as its command handler, cancelling a message box that is
// up. A null gui just closes the current one: the state is cleared and no GUI events are run.
void koSessionLocal::SetGUI(koUserInterface* gui, HandleGuiCommand_t handle) {
    // A box opened over no GUI has nothing to restore but is up all the same.
    const bool boxUp =
        msgBoxRestoreGui != nullptr || (msgBoxOpen && activeGui != nullptr && activeGui == msgBoxGui);
    // boxUp compares the old activeGui with msgBoxGui, so this assignment must stay below that
    // test.
    activeGui = gui;
    activeGuiHandler = handle;
    if (boxUp) {
        common->DPrintf("koSessionLocal::SetGUI: cleared an active message box\n");
        msgBoxRestoreGui = nullptr;
        // A caller still waiting on the replaced box gets no answer rather
        // than waiting for a button that is no longer shown.
        msgBoxOpen = false;
        msgBoxResult = -1;
    }
    if (gui == nullptr) {
        return;
    }
    // The variables are set before the GUI gets its first event, so what that event and the
    // startup script read is current.
    if (gui == mainMenuGui) {
        SetSaveGameGuiVars();
        SetMainMenuGuiVars();
    } else if (gui == restartMenuGui) {
        SetSaveGameGuiVars();
    }
    const sysEvent_s event = EmptyEvent();
    gui->HandleEvent(&event, com_frameTime);
    gui->Activate(true, com_frameTime);
    gui->CallStartup();
}

// Routes a GUI's command text to the handler for that GUI, with a null gui standing for the active
// one and null text for an empty command. With doIngame set, the text then also goes to
// HandleInGameCommands, unless the main menu or a GUI handler has taken it.
void koSessionLocal::DispatchCommand(koUserInterface* gui, const char* menuCommand, bool doIngame) {
    if (gui == nullptr) {
        gui = activeGui;
    }
    if (menuCommand == nullptr) {
        menuCommand = "";
    }
    // Main menu commands stop here and do not reach the in-game handler, even with doIngame set.
    if (gui != nullptr && gui == mainMenuGui) {
        HandleMainMenuCommands(menuCommand);
        return;
    }
    if (gui != nullptr && gui == introGui) {
        HandleIntroMenuCommands(menuCommand);
    } else if (gui != nullptr && gui == msgBoxGui) {
        HandleMsgCommands(menuCommand);
    } else if (gui != nullptr && gui == takeNotesGui) {
        HandleNoteCommands(menuCommand);
    } else if (gui != nullptr && gui == restartMenuGui) {
        HandleRestartMenuCommands(menuCommand);
    } else if (game != nullptr && activeGui != nullptr && activeGui->GetStateInt("gameDraw") != 0) {
        // The game's answer steers the session: null closes the GUI, "main" opens the main menu,
        // and text starting with "sound " is run by the main menu's handler. Other answers are
        // ignored. The original command still goes on to the in-game step below.
        const char* answer = game->MenuCommand(menuCommand);
        if (answer == nullptr) {
            activeGui = nullptr;
        } else if (koStr::Icmp(answer, "main") == 0) {
            StartMenu(false);
        } else if (koStr::Icmpn(answer, "sound ", 6) == 0) {
            HandleMainMenuCommands(answer);
        }
    } else if (activeGuiHandler != nullptr) {
        // A non-null return means the handler has dealt with the command, so the in-game step is
        // skipped.
        if (activeGuiHandler(menuCommand) != nullptr) {
            return;
        }
    } else if (!doIngame) {
        // Reported just when no in-game attempt follows, since HandleInGameCommands may still know
        // the command.
        common->DPrintf("koSessionLocal::DispatchCommand: no dispatch found for command '%s'\n", menuCommand);
    }
    // The active GUI may have changed by now, for instance when a box was closed above, but the
    // text passed on is still the one this call received.
    if (doIngame) {
        HandleInGameCommands(menuCommand);
    }
}

// An active GUI takes the event whether or not it answers with a command. With no GUI up, a
// function key with value2 set runs its binding, and other events are dropped.
void koSessionLocal::MenuEvent(const sysEvent_s* event) {
    if (activeGui != nullptr) {
        const char* command = activeGui->HandleEvent(event, com_frameTime);
        if (command != nullptr && command[0] != '\0') {
            DispatchCommand(activeGui, command, true);
        }
        return;
    }
    if (event->eventType == SE_KEY && event->value2 != 0 && event->value >= K_F1 && event->value <= K_F12) {
        koKeyInput::ExecKeyBinding(event->value);
    }
}

void koSessionLocal::GuiFrameEvents() {
    // Worked out before the early return below, so that user commands are released again on the
    // first call after the console and GUI have closed.
    usercmdGen->InhibitUsercmd(INHIBIT_BY_SESSION, console->Active() || activeGui != nullptr);
    koUserInterface* gui = testGui != nullptr ? testGui : activeGui;
    if (gui == nullptr) {
        return;
    }
    const sysEvent_s event = EmptyEvent();
    const char* command = gui->HandleEvent(&event, com_frameTime);
    if (command != nullptr && command[0] != '\0') {
        DispatchCommand(activeGui, command, true);
    }
}

// Decides whether a box may open. MessageBox and DownloadProgressBox call it before touching box
// state, so a refusal leaves the GUI and a box already up as they were.
bool koSessionLocal::BoxDialogSanityCheck() {
    if (!common->IsInitialized()) {
        common->DPrintf("message box sanity check: !common->IsInitialized()\n");
        return false;
    }
    if (msgBoxGui == nullptr) {
        return false;
    }
    // There is one restore pointer and one pair of commands, so boxes cannot nest. Both tests are
    // needed: a box opened over no GUI has a null msgBoxRestoreGui and shows just in msgBoxOpen.
    if (msgBoxRestoreGui != nullptr || msgBoxOpen) {
        common->DPrintf("message box sanity check: recursed\n");
        return false;
    }
    if (cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
        common->DPrintf("message box sanity check: not compatible with dedicated server\n");
        return false;
    }
    return true;
}

// Fills in the box GUI, puts it in place of the active one and, with wait set, runs frames here
// until the box closes. Null is returned when the box is refused, not waited for, closed without
// an answer, or a prompt is declined. Otherwise the result points into msgBoxFireback and holds
// until the next box overwrites it. HandleMsgCommands has already dispatched the chosen command by
// then.
const char* koSessionLocal::MessageBox(msgBoxType_t type, const char* message, const char* title, bool wait,
                                       const char* fire_yes, const char* fire_no, bool network) {
    if (message == nullptr) {
        message = "";
    }
    if (title == nullptr) {
        title = "";
    }
    common->DPrintf("MessageBox: %s - %s\n", title, message);
    if (!BoxDialogSanityCheck()) {
        return nullptr;
    }

    msgBoxGui->SetStateString("title", title);
    msgBoxGui->SetStateString("message", message);
    // Both helpers write the full set of visibility keys, because the GUI keeps its state between
    // boxes and would otherwise show parts of the previous one.
    auto twoButtons = [this](const char* left, const char* right) {
        msgBoxGui->SetStateString("visible_msgbox", "1");
        msgBoxGui->SetStateString("visible_waitbox", "0");
        msgBoxGui->SetStateString("visible_entry", "0");
        msgBoxGui->SetStateString("left", LanguageText(left));
        msgBoxGui->SetStateString("right", LanguageText(right));
        msgBoxGui->SetStateString("visible_mid", "0");
        msgBoxGui->SetStateString("visible_left", "1");
        msgBoxGui->SetStateString("visible_right", "1");
    };
    auto oneButton = [this](const char* mid) {
        msgBoxGui->SetStateString("visible_msgbox", "1");
        msgBoxGui->SetStateString("visible_waitbox", "0");
        msgBoxGui->SetStateString("visible_entry", "0");
        // An empty label hides the middle button as well; MSGBOX_NOBUTTONS is built that way.
        msgBoxGui->SetStateString("mid", mid[0] != '\0' ? LanguageText(mid) : "");
        msgBoxGui->SetStateString("visible_mid", mid[0] != '\0' ? "1" : "0");
        msgBoxGui->SetStateString("visible_left", "0");
        msgBoxGui->SetStateString("visible_right", "0");
    };
    switch (type) {
        case MSGBOX_OK:
            oneButton("#str_04339");
            break;
        case MSGBOX_CANCEL:
            oneButton("#str_04340");
            break;
        case MSGBOX_OKCANCEL:
            twoButtons("#str_04339", "#str_04340");
            break;
        case MSGBOX_YESNO:
            twoButtons("#str_04341", "#str_04342");
            break;
        case MSGBOX_PROMPT:
            twoButtons("#str_04339", "#str_04340");
            // Must follow twoButtons, which switches the entry field off.
            msgBoxGui->SetStateString("visible_entry", "1");
            msgBoxGui->HandleNamedEvent("Prompt");
            break;
        case MSGBOX_NOBUTTONS:
            oneButton("");
            break;
        case MSGBOX_WAIT:
            msgBoxGui->SetStateString("visible_msgbox", "0");
            msgBoxGui->SetStateString("visible_waitbox", "1");
            msgBoxGui->SetStateString("visible_entry", "0");
            break;
        default:
            common->Printf("koSessionLocal::MessageBox: unknown msg box type\n");
            break;
    }

    // Slot 0 belongs to the middle or left button and slot 1 to the right one, matching the
    // results set in HandleMsgCommands. A null command is stored as empty text.
    msgBoxFireback[0] = fire_yes != nullptr ? fire_yes : "";
    msgBoxFireback[1] = fire_no != nullptr ? fire_no : "";
    // The GUI underneath has to be saved before activeGui is overwritten; closing the box puts it
    // back.
    msgBoxRestoreGui = activeGui;
    activeGui = msgBoxGui;
    msgBoxGui->SetCursor(325.0f, 290.0f);
    msgBoxGui->Activate(true, com_frameTime);
    msgBoxOpen = true;
    // Stays -1 until a button is chosen, which is how the code after the wait tells an answer from
    // a box that was stopped or replaced.
    msgBoxResult = -1;

    if (!wait) {
        return nullptr;
    }

    // The key that opened the box may arrive again in its first frame.
    msgBoxIgnoreInput = true;
    common->GUIFrame(true, network);
    msgBoxIgnoreInput = false;
    // The box closes from inside these frames, when HandleMsgCommands or SetGUI clears msgBoxOpen.
    // A waited box without buttons relies on StopBox or SetGUI being called there.
    while (msgBoxOpen) {
        common->GUIFrame(true, network);
    }

    if (msgBoxResult < 0) {
        return nullptr;
    }
    if (type == MSGBOX_PROMPT) {
        if (msgBoxResult == 1) {
            return nullptr;
        }
        // The typed text replaces the stored command so that the returned pointer has an owner
        // that outlives this call. An empty entry returns empty text, which differs from the null
        // of a declined prompt.
        msgBoxFireback[0] = msgBoxGui->GetStateString("str_entry", "");
        return msgBoxFireback[0].c_str();
    }
    return msgBoxFireback[msgBoxResult].c_str();
}

void koSessionLocal::StopBox() {
    // Without this test "stop" would copy a null msgBoxRestoreGui into activeGui and close a GUI
    // that has nothing to do with the box.
    if (activeGui != nullptr && activeGui == msgBoxGui) {
        HandleMsgCommands("stop");
    }
}

// Closes the box according to the first word of the command. "stop" closes it without an answer; a
// button word also records the result and runs the command stored for it. Other words leave the
// box open.
void koSessionLocal::HandleMsgCommands(const char* menuCommand) {
    koCmdArgs args(menuCommand, false);
    if (args.ArgCount() == 0) {
        return;
    }
    const char* word = args.GetArg(0);
    // Handled before the first-frame test, so code can take the box down even while button input
    // is ignored. The word is no button, so the function returns below without running a stored
    // command.
    if (koStr::Icmp(word, "stop") == 0) {
        activeGui = msgBoxRestoreGui;
        msgBoxRestoreGui = nullptr;
        msgBoxOpen = false;
        msgBoxResult = -1;
    }
    if (msgBoxIgnoreInput) {
        common->DPrintf("MessageBox HandleMsgCommands 1st frame ignore\n");
        return;
    }
    int result = -1;
    // A box shows either a middle button or a left and right pair, so "mid" and "left" can share
    // result 0.
    if (koStr::Icmp(word, "mid") == 0 || koStr::Icmp(word, "left") == 0) {
        result = 0;
    } else if (koStr::Icmp(word, "right") == 0) {
        result = 1;
    }
    if (result < 0) {
        return;
    }
    koUserInterface* restored = msgBoxRestoreGui;
    activeGui = restored;
    msgBoxRestoreGui = nullptr;
    msgBoxOpen = false;
    msgBoxResult = result;
    // The command runs after the box state is final: it may open a new box.
    const koStr fireback = msgBoxFireback[result];
    // The command was copied because a box opened by it overwrites msgBoxFireback. If restored is
    // null, DispatchCommand falls back to the active GUI, which is null here too.
    DispatchCommand(restored, fireback.c_str(), true);
}

// Shows a box with a Cancel button and runs frames until the download reports completed.
// Cancelling asks for a stop and keeps waiting, so bgl is not handed back to the caller while the
// download is still under way. A null bgl or a refused box returns at once without waiting.
void koSessionLocal::DownloadProgressBox(backgroundDownload_s* bgl, const char* title, int progress_start,
                                         int progress_end) {
    const int start = Sys_Milliseconds();
    if (bgl == nullptr || !BoxDialogSanityCheck()) {
        return;
    }
    msgBoxGui->SetStateString("visible_msgbox", "1");
    msgBoxGui->SetStateString("visible_waitbox", "0");
    msgBoxGui->SetStateString("visible_entry", "0");
    msgBoxGui->SetStateString("mid", "Cancel");
    msgBoxGui->SetStateString("visible_mid", "1");
    msgBoxGui->SetStateString("visible_left", "0");
    msgBoxGui->SetStateString("visible_right", "0");
    msgBoxGui->SetStateString("title", title != nullptr ? title : "");
    msgBoxGui->SetStateString("message", "Connecting..");
    // Cancel must not run the command of an earlier box.
    msgBoxFireback[0].Clear();
    msgBoxFireback[1].Clear();
    msgBoxOpen = true;
    msgBoxRestoreGui = activeGui;
    activeGui = msgBoxGui;

    // No real count is -1, so the first pass writes the text even when nothing has arrived yet.
    int32_t lastTotal = -1;
    int32_t lastDone = -1;
    bool aborting = false;
    while (!bgl->completed) {
        common->GUIFrame(true, false);
        if (bgl->completed) {
            break;
        }
        // The strings are rebuilt just when a count has changed; a stalled download keeps its last
        // text and rate.
        if (bgl->totalBytes != lastTotal || bgl->doneBytes != lastDone) {
            lastTotal = bgl->totalBytes;
            lastDone = bgl->doneBytes;
            const int t = Sys_Milliseconds() - start;
            koStr received;
            received.BestUnit("%.2f", static_cast<float>(lastDone), MEASURE_BYTES);
            koStr rate;
            // In the first two seconds the average is too jumpy to show. Later, 3,000,000 bytes
            // after 4000 ms give 750,000 bytes a second.
            if (t > 2000) {
                rate.BestUnit("%.1f", static_cast<float>(lastDone) * 1000.0f / t, MEASURE_RATE);
            } else {
                rate = "-- KB/s";
            }
            koStr text;
            if (lastTotal > 0) {
                koStr total;
                total.BestUnit("%.2f", static_cast<float>(lastTotal), MEASURE_BYTES);
                if (t >= 2000) {
                    koStr remaining;
                    // Guards the division by lastDone. The estimate assumes the average rate
                    // holds: 1,000,000 of 4,000,000 bytes in 5000 ms leaves (4 - 1) * 5000 / 1000
                    // = 15 seconds.
                    if (lastDone > 0) {
                        remaining =
                            va("%.0f sec", (static_cast<float>(lastTotal) / lastDone - 1.0f) * t / 1000.0f);
                    } else {
                        remaining = "-- sec";
                    }
                    text = va("%s / %s ( %s - %s )", received.c_str(), total.c_str(), rate.c_str(),
                              remaining.c_str());
                } else {
                    text = va("%s / %s", received.c_str(), total.c_str());
                }
                // 64 bits: a byte count times the progress span overflows 32.
                const int64_t progress =
                    static_cast<int64_t>(progress_start) +
                    static_cast<int64_t>(progress_end - progress_start) * lastDone / lastTotal;
                // The span from progress_start to progress_end lets a caller give each of several
                // downloads its share of the bar. With 20 to 60 and a quarter of the bytes done,
                // the value is 20 + 40 / 4 = 30.
                msgBoxGui->SetStateString("progress", va("%d", static_cast<int>(progress)));
            } else {
                // The total size is unknown here, so there is no fraction or remaining time to
                // work out and the bar stays at 0.
                text = t >= 2000 ? koStr(va("%s - %s", received.c_str(), rate.c_str())) : received;
                msgBoxGui->SetStateString("progress", "0");
            }
            msgBoxGui->SetStateString("message", text.c_str());
        }
        // A button, StopBox or a SetGUI call during the frame may have closed the box, and each
        // counts as a cancel. The stop request is made once, guarded by aborting.
        if (!msgBoxOpen) {
            if (!aborting) {
                bgl->status = DOWNLOAD_ABORT;
                msgBoxGui->SetStateString("title", "Aborting..");
                msgBoxGui->SetStateString("visible_mid", "0");
                aborting = true;
            }
            // The box is put up again, over whichever GUI is active now, so the user sees
            // "Aborting.." until the download has really ended.
            msgBoxOpen = true;
            msgBoxRestoreGui = activeGui;
            activeGui = msgBoxGui;
        }
    }
    activeGui = msgBoxRestoreGui;
    msgBoxRestoreGui = nullptr;
    msgBoxOpen = false;
}
