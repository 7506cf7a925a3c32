// The command text of the intro GUI, of GUIs the game shows during play, of
// the restart menu and of the take-notes tool.

#include <cstdint>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"

namespace {

// One counter for every note written: read and stored in the same file of
// the save path. Mends a fault: tried ten times with half-second sleeps, an
// absent counter file froze the game for five seconds on every note.
constexpr const char* NOTE_NUMBER_FILE = "viewnotes/notenumber.dat";
// Used when no stored number can be read, and again when the counter would pass the largest 32-bit
// value.
constexpr int FIRST_NOTE_NUMBER = 1000;

// The buffer stays null when nothing was read, which Session_NoteNumberFromFile turns into the
// first number. A buffer that was filled belongs to the file system and is given back through
// FreeFile.
int ReadNoteNumber() {
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(NOTE_NUMBER_FILE, &buffer, nullptr);
    const int number = Session_NoteNumberFromFile(buffer, length);
    if (buffer != nullptr) {
        fileSystem->FreeFile(buffer);
    }
    return number;
}

// A note's texts go into command text between double quotes; a quote of
// their own would end the argument early.
koStr Quotable(const char* text) {
    koStr out = text;
    out.Replace("\"", "'");
    return out;
}

// Stores four little-endian bytes, the form Session_NoteNumberFromFile reads back on a host of
// either byte order.
void WriteNoteNumber(int number) {
    const int32_t stored = LittleLong(number);
    fileSystem->WriteFile(NOTE_NUMBER_FILE, &stored, sizeof(stored));
}

}  // namespace

// Null data or fewer than four bytes give 1000; bytes past the fourth are ignored. The bytes E8 03
// 00 00 give 1000 as well, by decoding.
int Session_NoteNumberFromFile(const void* data, int length) {
    if (data == nullptr || length < static_cast<int>(sizeof(int32_t))) {
        return FIRST_NOTE_NUMBER;
    }
    int32_t stored;
    // Copied rather than read through a cast pointer, because the data may not be aligned for an
    // int32_t.
    std::memcpy(&stored, data, sizeof(stored));
    return LittleLong(stored);
}

// 1000 gives 1001. The largest value starts again at 1000, since adding one to it would be signed
// overflow.
int Session_NextNoteNumber(int number) {
    return number < INT32_MAX ? number + 1 : FIRST_NOTE_NUMBER;
}

// Walks the text word by word, with icmd at the next unread word. A word that takes an argument
// must step past it, or the argument would be tried as a command; unknown words are skipped.
void koSessionLocal::HandleIntroMenuCommands(const char* menuCommand) {
    koCmdArgs args(menuCommand, false);
    int icmd = 0;
    while (icmd < args.ArgCount()) {
        const char* cmd = args.GetArg(icmd++);
        if (koStr::Icmp(cmd, "startGame") == 0) {
            if (menuSoundWorld != nullptr) {
                menuSoundWorld->ClearAllSoundEmitters();
            }
            ExitMenu();
        } else if (koStr::Icmp(cmd, "play") == 0) {
            if (icmd < args.ArgCount()) {
                const char* sound = args.GetArg(icmd++);
                if (menuSoundWorld != nullptr) {
                    menuSoundWorld->PlayShaderDirectly(sound, -1);
                }
            }
        }
    }
}

// Looks at the first word alone and does nothing unless it is "close" and a GUI is active.
void koSessionLocal::HandleInGameCommands(const char* menuCommand) {
    koCmdArgs args(menuCommand, false);
    if (koStr::Icmp(args.GetArg(0), "close") != 0 || activeGui == nullptr) {
        return;
    }
    // An empty event gives the GUI one last pass at the current frame time before it is
    // deactivated. The pointer is cleared last because both calls need it.
    sysEvent_s ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.eventType = SE_NONE;
    bool updateVisuals = false;
    activeGui->HandleEvent(&ev, com_frameTime, &updateVisuals);
    activeGui->Activate(false, com_frameTime);
    activeGui = nullptr;
}

// HandleSaveGameMenuCommand gets the first try at each word, and a word it accepts is not tested
// further. Both "restart" and "loadlastsave" fall back to starting the map afresh when no save can
// be loaded.
void koSessionLocal::HandleRestartMenuCommands(const char* menuCommand) {
    koCmdArgs args(menuCommand, false);
    int icmd = 0;
    while (icmd < args.ArgCount()) {
        const char* cmd = args.GetArg(icmd++);
        if (HandleSaveGameMenuCommand(args, icmd)) {
            continue;
        }
        // Copied before any load is tried, so the fallback keeps the map name even if spawnData
        // changes.
        const koStr mapName = spawnData.serverInfo.GetText("si_map");
        if (koStr::Icmp(cmd, "restart") == 0) {
            if (!LoadGame(GetAutoSaveName(mapName.c_str()).c_str(), nullptr)) {
                MoveToNewMap(mapName.c_str());
            }
        } else if (koStr::Icmp(cmd, "loadlastsave") == 0) {
            // The newest save of the page's last listing, as the player saw it.
            const bool loaded = saveGameNames.Num() > 0 &&
                                LoadGame(saveGameNames[0].c_str(),
                                         saveGameDirs.Num() > 0 ? saveGameDirs[0].c_str() : nullptr);
            if (!loaded) {
                MoveToNewMap(mapName.c_str());
            }
        } else if (koStr::Icmp(cmd, "mainmenu") == 0) {
            SetGUI(mainMenuGui, nullptr);
            if (mainMenuGui != nullptr) {
                mainMenuGui->HandleNamedEvent("noIntro");
            }
        } else if (koStr::Icmp(cmd, "quit") == 0) {
            ExitMenu();
            common->Quit();
            // Any words after "quit" are dropped.
            return;
        } else if (koStr::Icmp(cmd, "exec") == 0) {
            // A missing argument becomes empty text. Appending to the command buffer defers the
            // text until after this handler, instead of running it in the middle of the loop.
            const char* text = icmd < args.ArgCount() ? args.GetArg(icmd) : "";
            icmd++;
            cmdSystem->BufferCommandText(EXEC_APPEND, text);
        } else if (koStr::Icmp(cmd, "play") == 0) {
            if (icmd < args.ArgCount()) {
                const char* sound = args.GetArg(icmd++);
                if (gameSoundWorld != nullptr) {
                    gameSoundWorld->PlayShaderDirectly(sound, -1);
                }
            }
        }
    }
}

// Clears activeGui whatever the text is, then records a note if the word is "note", a map is
// loaded and the notes GUI exists. The counter moves on once per note, however many folders the
// note goes to.
void koSessionLocal::HandleNoteCommands(const char* menuCommand) {
    activeGui = nullptr;
    if (koStr::Icmp(menuCommand, "note") != 0 || !mapLoaded || takeNotesGui == nullptr) {
        return;
    }
    const koUserInterface& gui = *takeNotesGui;
    int noteNumber = ReadNoteNumber();

    koStr writer = gui.GetStateString("notefile", "");
    if (writer.IsEmpty()) {
        writer = cvarSystem->GetCVarString("ui_name");
    }

    const koStr mapName = spawnData.serverInfo.GetText("si_map");
    const bool extended = gui.GetStateInt("extended", "0") != 0;
    koStr severityFolder;
    koList<koStr> folders;
    if (extended) {
        severityFolder = "viewnotes/";
        severityFolder +=
            gui.GetStateInt("severity", "0") == 1 ? "WishList_Viewnotes/" : "MustFix_Viewnotes/";
        koStr folder = severityFolder;
        // The map's entity definition can supply a folder name under "devname"; without a
        // definition the map name minus its extension is used.
        const koDecl* decl = declManager->FindType(DECL_ENTITYDEF, mapName.c_str(), false);
        if (decl != nullptr) {
            folder += static_cast<const koDeclEntityDef*>(decl)->dict.GetText("devname");
        } else {
            folder += mapName;
            folder.StripFileExtension();
        }
        const int people = gui.GetStateInt("person_numsel", "0");
        if (people == 0) {
            folders.Append(folder + "/Nobody");
        }
        for (int k = 0; k < people; k++) {
            // Two lookups: person_sel_k holds the index of the k-th chosen row, and person_item_
            // with that index holds the name. If person_sel_0 is 3, the name comes from
            // person_item_3.
            const int p = gui.GetStateInt(va("person_sel_%i", k), "0");
            folders.Append(folder + "/" + gui.GetStateString(va("person_item_%i", p), "Nobody"));
        }
    } else {
        koStr folder = "viewnotes/maps/";
        folder += mapName;
        folder.StripFileExtension();
        folders.Append(folder);
    }

    // Console printing is switched off while the commands run. The old setting is kept and put
    // back after closeViewNotes, so that command is silent too.
    const bool noPrint = cvarSystem->GetCVarBool("con_noPrint");
    cvarSystem->SetCVarBool("con_noPrint", true);
    for (int i = 0; i < folders.Num(); i++) {
        const koStr path = extended ? severityFolder + "viewNotes" : folders[i] + "/" + writer;
        cmdSystem->BufferCommandText(
            EXEC_NOW, va("recordViewNotes \"%s\" \"%s\" \"%s\"\n", Quotable(path.c_str()).c_str(), "",
                         Quotable(gui.GetStateString("note", "")).c_str()));
        // Runs whatever is still queued before the screen is redrawn for this folder.
        cmdSystem->ExecuteCommandBuffer();
        UpdateScreen(true);
    }
    WriteNoteNumber(Session_NextNoteNumber(noteNumber));
    cmdSystem->BufferCommandText(EXEC_NOW, "closeViewNotes\n");
    cvarSystem->SetCVarBool("con_noPrint", noPrint);
}
