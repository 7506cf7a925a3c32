// The save-game page and the intro, in-game, restart and notes menus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/SessionFixture.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "sys/Sys.h"

namespace {

// Files of the current game folder are keyed by their path alone, files of
// another game folder by "<folder>/<path>".
class koFolderFileSystem : public koDeclTestFileSystem {
public:
    // An empty fs_game stands for "base", so the default folder and one set by name go through the
    // same comparison in Key().
    static std::string Current() {
        const char* game = cvarSystem->GetCVarString("fs_game");
        return game[0] != '\0' ? game : "base";
    }
    static std::string Key(const char* relativePath, const char* dir) {
        // A null or empty folder means the current one, and so does the current folder's own name.
        // With fs_game empty, "savegames/a.save" in "base" keeps its plain path, while in
        // "tarnwick" it becomes "tarnwick/savegames/a.save".
        if (dir == nullptr || dir[0] == '\0' || Current() == dir) {
            return relativePath;
        }
        return std::string(dir) + "/" + relativePath;
    }
    koFile* OpenFileRead(const char* relativePath, bool copy, const char* dir) override {
        // The folder is already part of the key, so the base class gets a null folder and looks
        // the key up as a plain path.
        return koDeclTestFileSystem::OpenFileRead(Key(relativePath, dir).c_str(), copy, nullptr);
    }
    koFileList* ListFiles(const char* relativePath, const char* extension, bool sort, bool full,
                          const char* dir) override {
        return koDeclTestFileSystem::ListFiles(Key(relativePath, dir).c_str(), extension, sort, full,
                                               nullptr);
    }
    bool RemoveFileInFolder(const char* relativePath, const char* dir) override {
        // erase() returns how many entries it removed, so the result is false when that folder
        // holds no such file, even if another folder has one of the same name.
        return files.erase(Key(relativePath, dir)) != 0;
    }
    // Gives a file a chosen time, which makes the newest-first order of the list predictable. The
    // stamp is written after Put(), so this value is the one that stands.
    void PutStamped(const std::string& path, const std::string& text, int64_t stamp) {
        Put(path, text);
        timestamps[path] = stamp;
    }
};

// Fixture that runs menu command text against a recording page and a file system with several game
// folders. Input goes in through the page's state keys; results are read back from the same state,
// the page's named events, the stored files and the call log.
class SessionSaveMenuTest : public koSessionTest {
protected:
    koFolderFileSystem folders;
    koRecordingUserInterface* page = nullptr;

    void SetUp() override {
        koSessionTest::SetUp();
        // Both pointers must name the same object, or the framework and the library would see
        // different files. They are switched before Start() so that the session starts up on this
        // file system.
        fileSystem = koLib::fileSystem = &folders;
        cvarSystem->SetCVarString("fs_game", "");
        Start();
        page = Gui("guis/restart.gui");
        // The menu handlers work on the active GUI. Tests that start a map set this again before
        // sending commands that need the page.
        sess->activeGui = page;
        // Saving is refused for a player without health, so the tests that save depend on this
        // value.
        standIns->gameModule.persistent.Set("health", "100");
    }

    // Runs the restart menu's command text.
    void Restart(const char* text) { sess->HandleRestartMenuCommands(text); }
    std::string State(const char* key) const { return page->state.GetText(key, "<none>"); }
};

// Four save files give three rows: b (9), c (7) and tarnwick's a (3). The order alone would not
// tell which "a" was listed, since base's copy (5) would also sort last; the folder check does.
TEST_F(SessionSaveMenuTest, SavesOfEveryFolderAreListedOnceNewestFirst) {
    // "tarnwick" is searched before "base": its "a" hides base's.
    folders.PutStamped("tarnwick/savegames/a.save", "x", 3);
    folders.PutStamped("tarnwick/savegames/b.save", "x", 9);
    // Newer than the copy that hides it (5 against 3): the search order of the folders, not the
    // age of the file, decides which duplicate is listed.
    folders.PutStamped("savegames/a.save", "x", 5);
    folders.PutStamped("savegames/c.save", "x", 7);
    // The first quoted line is the name shown in the list and the second the description. The
    // colour code stays in the row's text but is stripped from the detail field.
    folders.Put("savegames/c.txt", "\"^1Cave\"\n\"Caves\"\n\"\"\n");
    sess->SetSaveGameGuiVars();

    // Must be an ASSERT: the loop below indexes three rows, and a shorter list would be read past
    // its end.
    ASSERT_EQ(sess->saveGameNames.Num(), 3);
    const char* names[] = {"b", "c", "a"};
    const char* dirs[] = {"tarnwick", "base", "tarnwick"};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(sess->saveGameNames[i].c_str(), names[i]);
        EXPECT_STREQ(sess->saveGameDirs[i].c_str(), dirs[i]);
    }
    // A row is the name, a tab and the time. "b" has no .txt file, so its file name serves as the
    // name.
    EXPECT_EQ(State("loadgame_item_0"), std::string("b\t") + Sys_TimeStampToStr(9));
    EXPECT_EQ(State("loadgame_item_1"), std::string("^1Cave\t") + Sys_TimeStampToStr(7));
    // Rows 0 to 2 are filled; the first row after them has to be absent, which is how the page's
    // list ends.
    EXPECT_EQ(State("loadgame_item_3"), "<none>");
    EXPECT_EQ(State("loadgame_sel_0"), "-1");
    EXPECT_EQ(State("loadgame_shot"), "guis/assets/blankLevelShot");

    // A row picked on the page shows its details, colour codes removed from the name.
    page->state.Set("loadgame_sel_0", "1");
    Restart("updateSaveGameInfo");
    EXPECT_EQ(State("saveGameName"), "Cave");
    EXPECT_EQ(State("saveGameDescription"), "Caves");
    EXPECT_EQ(State("loadgame_shot"), "savegames/c.tga");
    const std::string stamp = Sys_TimeStampToStr(7);
    // The time text has a tab between date and time. The page splits it over two keys, so joining
    // them with a tab must give the text back.
    EXPECT_EQ(State("saveGameDate") + "\t" + State("saveGameTime"), stamp);
}

// A row left over from an earlier listing must go even when nothing is listed, otherwise the page
// would offer a save that has no entry in saveGameNames.
TEST_F(SessionSaveMenuTest, AnEmptyListEndsAtRowZero) {
    page->state.Set("loadgame_item_0", "stale");
    sess->SetSaveGameGuiVars();
    EXPECT_EQ(sess->saveGameNames.Num(), 0);
    EXPECT_EQ(State("loadgame_item_0"), "<none>");
    EXPECT_EQ(State("loadgame_sel_0"), "-1");
    // Commands on no row do nothing.
    Restart("loadGame deleteGame updateSaveGameInfo");
    EXPECT_EQ(CountPrefix("RestoreMap"), 0);
}

TEST_F(SessionSaveMenuTest, SavingOverAnExistingSaveAsksFirst) {
    StartMap("t");
    sess->activeGui = page;
    page->state.Set("saveGameName", "slot");
    Restart("saveGame");  // new: saved at once
    ASSERT_EQ(folders.files.count("savegames/slot.save"), 1u);
    // Nothing here calls SetSaveGameGuiVars(), so the one listed name shows that a successful save
    // refreshes the list itself.
    EXPECT_EQ(sess->saveGameNames.Num(), 1);

    // The word's optional argument is the overwrite flag: absent or 0 asks through a named event,
    // 1 writes at once.
    const struct {
        const char* text;
        const char* event;  // the named event sent, or null when it saved
    } cases[] = {
        {"saveGame", "saveGameOverwrite"},
        {"saveGame 0", "saveGameOverwrite"},
        {"saveGame 1", nullptr},
    };
    for (const auto& c : cases) {
        page->namedEvents.clear();
        // Reset for each case, so that the content tells whether this round wrote the file,
        // whatever the round before did.
        folders.files["savegames/slot.save"] = "old";
        Restart(c.text);
        if (c.event != nullptr) {
            ASSERT_EQ(page->namedEvents.size(), 1u) << c.text;
            EXPECT_EQ(page->namedEvents[0], c.event) << c.text;
            EXPECT_EQ(folders.files["savegames/slot.save"], "old") << c.text;
        } else {
            EXPECT_TRUE(page->namedEvents.empty()) << c.text;
            EXPECT_NE(folders.files["savegames/slot.save"], "old") << c.text;
        }
    }

    // An automatic save is never overwritten from the page without the flag.
    folders.Put("savegames/auto.save", "x");
    // The third line names a picture under guis/assets/autosave, as the description of a real
    // automatic save does.
    folders.Put("savegames/auto.txt", "\"auto\"\n\"t\"\n\"guis/assets/autosave/t\"\n");
    page->state.Set("saveGameName", "auto");
    page->namedEvents.clear();
    Restart("saveGame");
    ASSERT_EQ(page->namedEvents.size(), 1u);
    EXPECT_EQ(page->namedEvents[0], "autosaveOverwriteError");
    EXPECT_EQ(folders.files["savegames/auto.save"], "x");
}

// The same three files exist in two folders. Deleting must use the folder stored for the row in
// saveGameDirs; going by name alone could remove base's copies.
TEST_F(SessionSaveMenuTest, DeleteRemovesTheThreeFilesOfTheRowsFolder) {
    for (const char* ext : {".save", ".tga", ".txt"}) {
        folders.Put(std::string("tarnwick/savegames/gone") + ext, "x");
        folders.Put(std::string("savegames/gone") + ext, "kept");
    }
    sess->SetSaveGameGuiVars();
    ASSERT_EQ(sess->saveGameNames.Num(), 1);
    page->state.Set("loadgame_sel_0", "0");
    // Fills the detail fields first. Without this the checks for empty fields at the end would
    // pass even if deleting cleared nothing.
    Restart("updateSaveGameInfo");
    ASSERT_NE(State("saveGameDate"), "");
    Restart("deleteGame");
    for (const char* ext : {".save", ".tga", ".txt"}) {
        EXPECT_EQ(folders.files.count(std::string("tarnwick/savegames/gone") + ext), 0u) << ext;
        EXPECT_EQ(folders.files.count(std::string("savegames/gone") + ext), 1u) << ext;
    }
    // The refreshed list now shows base's save of the same name, with nothing
    // selected: the deleted save's details are gone from the page.
    EXPECT_STREQ(sess->saveGameDirs[0].c_str(), "base");
    EXPECT_EQ(State("loadgame_sel_0"), "-1");
    for (const char* key : {"saveGameDescription", "saveGameDate", "saveGameTime"}) {
        EXPECT_EQ(State(key), "") << key;
    }
}

TEST_F(SessionSaveMenuTest, RestartLoadsTheAutomaticSaveOrStartsTheMapAgain) {
    StartMap("t");
    // Lets the game module accept a restore, so the count of zero below comes from the missing
    // save and not from a refused one.
    standIns->gameModule.restoreResult = true;
    Restart("restart");  // no automatic save yet
    // One start comes from StartMap() above and the second from the restart.
    EXPECT_EQ(Count("StartMap maps/t"), 2);
    EXPECT_EQ(CountPrefix("RestoreMap"), 0);

    ASSERT_TRUE(sess->SaveGame(sess->GetAutoSaveName("t").c_str(), true));
    log->clear();
    Restart("restart");
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
}

// The counter identifies the save: 1 goes into "first", 2 into "second", and it is zeroed before
// loading. Ending at 1 shows that the row listed earlier was used, not the newest file on disk.
TEST_F(SessionSaveMenuTest, LoadLastSaveUsesTheListAsItWasShown) {
    StartMap("t");
    standIns->gameModule.restoreResult = true;
    standIns->gameModule.counter = 1;
    ASSERT_TRUE(sess->SaveGame("first", false));
    sess->activeGui = page;
    sess->SetSaveGameGuiVars();
    // A newer save written after the listing is not the one loaded.
    standIns->gameModule.counter = 2;
    ASSERT_TRUE(sess->SaveGame("second", false));
    standIns->gameModule.counter = 0;
    log->clear();
    Restart("loadlastsave");
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
    EXPECT_EQ(standIns->gameModule.counter, 1);

    // With no listed save it starts the map again.
    sess->saveGameNames.Clear();
    log->clear();
    Restart("loadlastsave");
    EXPECT_EQ(Count("StartMap maps/t"), 1);
}

// A "play" with nothing after it must be skipped without reading past the end of the words. The
// intro menu plays in the menu sound world and the restart menu in the game's.
TEST_F(SessionSaveMenuTest, IntroAndRestartWordsTakeTheirArgumentsOnlyWhenPresent) {
    auto* menuWorld = static_cast<koRecordingSoundWorld*>(sess->menuSoundWorld);
    auto* gameWorld = static_cast<koRecordingSoundWorld*>(sess->gameSoundWorld);
    sess->HandleIntroMenuCommands("play menu/click play");
    Restart("play");
    // The quoted text is one argument of exec. If it were split or left unread, "mainmenu" after
    // it would not be reached as a word of its own.
    Restart("play game/ping exec \"echo hi\" mainmenu");
    EXPECT_EQ(menuWorld->played, std::vector<std::string>{"menu/click@-1"});
    EXPECT_EQ(gameWorld->played, std::vector<std::string>{"game/ping@-1"});
    EXPECT_EQ(sess->activeGui, Gui("guis/mainmenu.gui"));
    ASSERT_FALSE(Gui("guis/mainmenu.gui")->namedEvents.empty());
    EXPECT_EQ(Gui("guis/mainmenu.gui")->namedEvents.back(), "noIntro");
}

// An unknown word leaves the GUI active. "close" works with a further word behind it, makes one
// activation call on the page and then clears activeGui.
TEST_F(SessionSaveMenuTest, InGameCloseDeactivatesTheGui) {
    const int before = page->activations;
    sess->HandleInGameCommands("other");
    EXPECT_EQ(sess->activeGui, page);
    sess->HandleInGameCommands("close now");
    EXPECT_EQ(page->activations, before + 1);
    EXPECT_EQ(sess->activeGui, nullptr);
}

// The command handler is a plain function without state of its own, so what it records is kept
// here. It outlives a single note command and has to be cleared before each check.
std::vector<std::string> recordedNotes;
void RecordViewNotes_f(const koCmdArgs& args) {
    // Keeps argument 1, the file the note goes to, and argument 3, its text.
    recordedNotes.push_back(std::string(args.GetArg(1)) + "|" + args.GetArg(3));
}

TEST_F(SessionSaveMenuTest, NotesAreRecordedPerPersonAndCounted) {
    koRecordingUserInterface* notes = Gui("guis/takeNotes.gui");
    sess->HandleNoteCommands("anything");
    EXPECT_EQ(sess->activeGui, nullptr);

    StartMap("t");
    cmdSystem->AddCommand("recordViewNotes", RecordViewNotes_f, CMDF_SYSTEM, "");
    cmdSystem->AddCommand(
        "closeViewNotes", [](const koCmdArgs&) {}, CMDF_SYSTEM, "");
    recordedNotes.clear();
    notes->state.Set("notefile", "ann");
    notes->state.Set("note", "the \"door\" sticks");
    notes->state.Set("extended", "1");
    notes->state.Set("severity", "1");
    // Three rows are selected but only rows 0 and 1 get a name below; the selected row without one
    // still produces a note.
    notes->state.Set("person_numsel", "3");
    for (int k = 0; k < 3; k++) {
        notes->state.SetInt(va("person_sel_%i", k), k);
    }
    notes->state.Set("person_item_0", "Bo");
    notes->state.Set("person_item_1", "Cy");
    // Upper case here and lower case further down: the word is matched without regard to case.
    sess->HandleNoteCommands("NOTE");
    ASSERT_EQ(recordedNotes.size(), 3u);
    // Double quotes in the note turn into single ones, so that the whole text arrives as one
    // command argument.
    EXPECT_EQ(recordedNotes[0], "viewnotes/WishList_Viewnotes/viewNotes|the 'door' sticks");

    // The counter lives in one file and grows by one per note.
    ASSERT_EQ(folders.files.count("viewnotes/notenumber.dat"), 1u);
    int32_t stored = 0;
    std::memcpy(&stored, folders.files["viewnotes/notenumber.dat"].data(), 4);
    // One press counts once, although it recorded three entries: the file holds 1001 after this
    // press and 1002 after the next.
    EXPECT_EQ(stored, 1001);
    // Without the extended form the selected persons no longer matter: one note is recorded, under
    // the map's name and the "notefile" value.
    notes->state.Set("extended", "0");
    recordedNotes.clear();
    sess->HandleNoteCommands("note");
    ASSERT_EQ(recordedNotes.size(), 1u);
    EXPECT_EQ(recordedNotes[0], "viewnotes/maps/t/ann|the 'door' sticks");
    std::memcpy(&stored, folders.files["viewnotes/notenumber.dat"].data(), 4);
    EXPECT_EQ(stored, 1002);
    cmdSystem->RemoveCommand("recordViewNotes");
    cmdSystem->RemoveCommand("closeViewNotes");
}

}  // namespace
