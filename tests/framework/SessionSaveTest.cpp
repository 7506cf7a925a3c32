// Save games and command demos: the files they write, loading them back, and
// what bad or damaged files do.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/SessionFixture.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"

namespace {

// Drives saving, loading and command demos against files held in memory, and judges them by the
// stored bytes, the console text and the log of game module calls. SetUp() starts the session and
// gives the player health, without which SaveGame() refuses. Loading tests either save first and
// then change the module's counter, so that the restored value is recognisable, or build a file by
// hand with GameFile(). The demo fixture further down extends this one and records a short game
// before playing it back.
class SessionSaveTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
        standIns->gameModule.persistent.Set("health", "100");
    }

    // The first word is the command's own name, as on the console, so the real arguments start at
    // index 1.
    static koCmdArgs Args(std::initializer_list<const char*> words) {
        koCmdArgs args;
        for (const char* w : words) {
            args.AppendArg(w);
        }
        return args;
    }

    // A game file as the engine writes one, with the header, version and map
    // name given, 32 empty dictionaries and the module's counter.
    static std::string GameFile(const std::string& header, int version, const std::string& map, int counter) {
        std::string out;
        // Copies the four bytes of an int in the machine's own order, which is the layout the
        // tests read back with memcpy.
        auto putInt = [&](int v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        // Strings are stored as a length followed by their bytes, without a terminator. For
        // "Vantor" and "t" the part up to the map name takes 4 + 6 + 4 + 4 + 1 = 19 bytes.
        putInt(static_cast<int>(header.size()));
        out += header;
        putInt(version);
        putInt(static_cast<int>(map.size()));
        out += map;
        for (int i = 0; i < 32; i++) {
            // An empty dictionary is just its pair count of zero, so the 32 of them take 128
            // bytes.
            putInt(0);
        }
        putInt(counter);
        return out;
    }

    // Looks in the console text: a map change clears the warning list.
    bool Warned(const char* part) const {
        std::istringstream lines(hookCommon.printed);
        for (std::string line; std::getline(lines, line);) {
            // Both texts must be on the same line, so a part that appears in an ordinary message
            // does not count as a warning.
            if (line.find("WARNING: ") != std::string::npos && line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // operator[] adds an empty entry for a path that is not there. Use Has() to test for absence,
    // and do so before calling File() on that path.
    const std::string& File(const std::string& path) { return fs.files[path]; }
    bool Has(const std::string& path) const { return fs.files.count(path) != 0; }
};

TEST_F(SessionSaveTest, SaveWritesTheGameFileScreenshotAndDescriptionUnderTheScrubbedName) {
    PutMapDefs("mapDef t { \"name\" \"Hangar\" }\n");
    StartMap("t");
    standIns->gameModule.counter = 7;
    // The colon and the space each become an underscore and ".old" is dropped as an extension,
    // which gives "My__Save".
    Session_SaveGame_f(Args({"saveGame", "My: Save.old"}));

    // Header, version and map name, the persistent info, then the module's own state.
    const std::string& save = File("savegames/My__Save.save");
    // Guards the substr() and the size() - 4 below, which need a file longer than the header part.
    ASSERT_GT(save.size(), 19u);
    // Only the first 19 bytes can be compared with GameFile(): a real save holds the player's
    // health in its dictionaries, where GameFile() writes empty ones.
    EXPECT_EQ(save.substr(0, 19), GameFile("Vantor", 114, "t", 7).substr(0, 19));
    int counter = 0;
    // The module writes its state last, so its counter is the final four bytes of the file.
    std::memcpy(&counter, save.data() + save.size() - 4, 4);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(File("savegames/My__Save.txt"), "\"My: Save.old\"\n\"Hangar\"\n\"\"\n");
    // Taken under the picture's temporary name, which takes its name with the others.
    EXPECT_EQ(CountPrefix("render CaptureRenderToFile savegames/My__Save.tga."), 1);
    // The save is written under a temporary name first; that name must be gone once the save has
    // succeeded.
    EXPECT_FALSE(Has("savegames/My__Save.save.tmp"));
    EXPECT_NE(hookCommon.printed.find("Saved My: Save.old\n"), std::string::npos);  // the name as given
    EXPECT_TRUE(sess->syncNextFrame);
}

// Replacement goes byte by byte: the accented letter in "caf\xc3\xa9" is two bytes and gives two
// underscores. Slashes are replaced as well, so a save's name cannot lead into another folder.
TEST_F(SessionSaveTest, ScrubbingReplacesPunctuationAndHighBytes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"My: Save.old", "My__Save"}, {"a-b c", "a_b_c"},
        {"ok_Name09", "ok_Name09"},   {"x\"y\\z/w", "x_y_z_w"},
        {"caf\xc3\xa9", "caf__"},     {"^3AutoSave:^0 Hangar", "_3AutoSave__0_Hangar"},
    };
    for (const auto& c : cases) {
        koStr name = c.in;
        // Changes the string in place, which is why each case works on its own koStr copy.
        koSessionLocal::ScrubSaveGameFileName(name);
        EXPECT_STREQ(name.c_str(), c.out) << c.in;
    }
}

TEST_F(SessionSaveTest, DescriptionLinesAreEscapedSoTheyReadBackAsOneToken) {
    PutMapDefs("mapDef t { \"name\" \"The \\\"Pit\\\"\" }\n");
    StartMap("t");
    ASSERT_TRUE(sess->SaveGame("say \"hi\" \\o/", false));
    const std::string& text = File("savegames/say__hi___o_.txt");
    // Only the first line, the save's name, is compared. Each quote and each backslash in it gains
    // a backslash; otherwise the inner quote would end the token early when the file is read back.
    EXPECT_EQ(text.substr(0, text.find('\n')), "\"say \\\"hi\\\" \\\\o/\"");
}

TEST_F(SessionSaveTest, RefusedSavesWriteNothing) {
    // Not playing.
    EXPECT_FALSE(sess->SaveGame("a", false));
    EXPECT_NE(hookCommon.printed.find("Not playing a game.\n"), std::string::npos);

    // Dead, or no health at all: a message box says so.
    StartMap("t");
    // The null entry stands for a missing "health" key, which must be refused just like 0. The
    // casts give both entries one type, which the braced list needs.
    for (const char* health : {static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
        standIns->gameModule.persistent.Clear();
        if (health != nullptr) {
            standIns->gameModule.persistent.Set("health", health);
        }
        // Closes the message box from inside its own GUI frame; no player is there to answer it,
        // and SaveGame() does not go on while it is open.
        hookCommon.onGUIFrame = [&]() { sess->msgBoxOpen = false; };
        hookCommon.Clear();
        EXPECT_FALSE(sess->SaveGame("a", false));
        EXPECT_NE(hookCommon.printed.find("You must be alive to save the game\n"), std::string::npos);
    }
    // The hook captures by reference, so it is removed once the loop that needs it is done.
    hookCommon.onGUIFrame = nullptr;
    EXPECT_FALSE(Has("savegames/a.save"));
    EXPECT_FALSE(Has("savegames/a.txt"));
}

TEST_F(SessionSaveTest, AFailedSaveKeepsThePreviousOne) {
    StartMap("t");
    standIns->gameModule.counter = 1;
    ASSERT_TRUE(sess->SaveGame("slot", false));
    // A copy, not a reference: File() returns the live entry, which would change along with the
    // file and make the comparison meaningless.
    const std::string before = File("savegames/slot.save");

    fs.readOnlyFolder = "savegames/";
    // A different counter, so that a save that did get through would differ from the bytes kept in
    // "before".
    standIns->gameModule.counter = 2;
    hookCommon.Clear();
    EXPECT_FALSE(sess->SaveGame("slot", false));
    EXPECT_EQ(File("savegames/slot.save"), before);
    EXPECT_TRUE(Warned("Failed to open save file 'savegames/slot.save'"));
    EXPECT_EQ(hookCommon.printed.find("Saved"), std::string::npos);

    // Opened, but the bytes do not all reach the disk.
    fs.readOnlyFolder.clear();
    // The second kind of failure: opening works and the error shows up only after writing. The old
    // file survives because the new bytes go to a temporary file until they are known to be
    // complete.
    fs.failWrittenFiles = true;
    hookCommon.Clear();
    EXPECT_FALSE(sess->SaveGame("slot", false));
    fs.failWrittenFiles = false;
    EXPECT_EQ(File("savegames/slot.save"), before);
    EXPECT_TRUE(Warned("Failed to write save file 'savegames/slot.save'"));
    EXPECT_EQ(hookCommon.printed.find("Saved"), std::string::npos);
    // Neither failure may leave a temporary file behind.
    for (const auto& file : fs.files) {
        EXPECT_EQ(file.first.find(".tmp"), std::string::npos) << file.first;
    }
}

TEST_F(SessionSaveTest, AutomaticSaveHasNoScreenshotOrMessageAndNamesTheMapPicture) {
    StartMap("levels/hangar");
    // Cleared first, so that finding it true afterwards shows that the save set it.
    sess->syncNextFrame = false;
    ASSERT_TRUE(sess->SaveGame(sess->GetAutoSaveName("levels/hangar").c_str(), true));
    EXPECT_EQ(CountPrefix("render CaptureRenderToFile"), 0);
    // The slash in the map's name becomes an underscore in the file name, while the picture uses
    // just the last part of the path: "levels/hangar" gives "autosave/hangar".
    EXPECT_EQ(File("savegames/_3AutoSave__0_levels_hangar.txt"),
              "\"^3AutoSave:^0 levels/hangar\"\n\"levels/hangar\"\n\"guis/assets/autosave/hangar\"\n");
    EXPECT_TRUE(sess->syncNextFrame);
    // A hide time of zero means that no "saved" message was put on screen.
    EXPECT_EQ(sess->saveMessageHideTime, 0);
}

TEST_F(SessionSaveTest, LoadingRestoresTheGameStateThroughTheMapChange) {
    StartMap("t");
    standIns->gameModule.counter = 42;
    ASSERT_TRUE(sess->SaveGame("slot", false));
    sess->Stop();
    // With the counter zeroed, the 42 found after loading can only have come from the file.
    standIns->gameModule.counter = 0;
    standIns->gameModule.restoreResult = true;
    log->clear();

    EXPECT_TRUE(sess->LoadGame("slot", nullptr));
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
    EXPECT_EQ(standIns->gameModule.counter, 42);
    // The flag and the open file last through the map change, because the module reads its state
    // from that file. Both must be cleared afterwards, or the next map start would be taken for a
    // load.
    EXPECT_FALSE(sess->loadingSave);
    EXPECT_EQ(sess->saveFileHandle, nullptr);
    EXPECT_EQ(sess->GetSaveGameVersion(), 114);
}

TEST_F(SessionSaveTest, GameFilesAreCheckedBeforeAnythingStarts) {
    // The map itself can be loaded, so a case that does not start it was stopped by the check of
    // the save file.
    standIns->render.world.loadable.push_back("maps/t");
    standIns->gameModule.restoreResult = true;
    // Three outcomes are told apart. A good file restores; version 113 has a valid header but a
    // state that cannot be used, so the map starts fresh and LoadGame() still returns true; a
    // wrong header or damaged file starts nothing. The file cut to 30 bytes ends inside the third
    // dictionary: 19 bytes of header part, two whole dictionaries of 4, then 3 bytes. The
    // four-byte file claims a huge header length, which must be refused before it is used.
    const struct {
        std::string bytes;
        bool loads;     // LoadGame's answer
        bool restores;  // the saved state is handed to the game module
        bool starts;    // the map starts
        const char* warning;
    } cases[] = {
        {GameFile("tarnwick", 114, "t", 5), true, true, true, nullptr},
        {GameFile("Vantor", 1, "t", 5), true, true, true, nullptr},
        {GameFile("Other", 114, "t", 5), false, false, false, "Attempted to load an invalid savegame"},
        {GameFile("Vantor", 113, "t", 5), true, false, true, "Savegame Version mismatch"},
        {GameFile("Vantor", 114, "t", 5).substr(0, 30), false, false, false, "damaged savegame"},
        {std::string("\xff\xff\xff\x7f", 4), false, false, false, "Attempted to load an invalid savegame"},
        {GameFile("Vantor", 114, "", 5), true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        // Ends the game the previous case may have started, so that every case begins from the
        // same state.
        sess->Stop();
        log->clear();
        hookCommon.Clear();
        fs.Put("savegames/s.save", c.bytes);
        EXPECT_EQ(sess->LoadGame("s", nullptr), c.loads) << c.bytes.size();
        EXPECT_EQ(Count("RestoreMap maps/t"), c.restores ? 1 : 0) << c.bytes.size();
        // A map starts either by restoring or as new, so the sum of both counts tells whether it
        // started at all.
        EXPECT_EQ(Count("RestoreMap maps/t") + Count("StartMap maps/t"), c.starts ? 1 : 0) << c.bytes.size();
        EXPECT_FALSE(sess->loadingSave);
        EXPECT_EQ(sess->saveFileHandle, nullptr);
        // When no warning is expected, the search is for the word "savegame", which the header,
        // version and damage warnings all contain.
        EXPECT_EQ(Warned(c.warning != nullptr ? c.warning : "savegame"), c.warning != nullptr)
            << c.bytes.size();
    }
}

// A save whose map is gone, or names one outside the maps folder (which the
// file system does not open), ends as that map's load does and leaves
// nothing behind: the next map starts new, not restored from the save.
TEST_F(SessionSaveTest, ASaveWhoseMapFailsToLoadIsClosed) {
    standIns->gameModule.restoreResult = true;
    standIns->render.world.loadable.push_back("maps/t");
    for (const char* map : {"gone", "../../etc/x"}) {
        hookCommon.Clear();
        fs.Put("savegames/s.save", GameFile("Vantor", 114, map, 5));
        // The failing map load leaves LoadGame() by an exception, so the clean-up has to happen on
        // the error path and not after the call.
        EXPECT_THROW(sess->LoadGame("s", nullptr), koException) << map;
        ASSERT_FALSE(hookCommon.errors.empty()) << map;
        // rfind() with position 0 matches at the start alone, so this tests for a prefix.
        EXPECT_EQ(hookCommon.errors.back().rfind("couldn't load maps/", 0), 0u) << hookCommon.errors.back();
        EXPECT_FALSE(sess->loadingSave) << map;
        EXPECT_EQ(sess->saveFileHandle, nullptr) << map;

        log->clear();
        // The real proof of the clean-up: with a leftover loadingSave or open file, this start
        // would go through RestoreMap.
        sess->StartNewGame("t", true);
        EXPECT_EQ(Count("StartMap maps/t"), 1) << map;
        EXPECT_EQ(Count("RestoreMap maps/t"), 0) << map;
        sess->Stop();
    }
}

// "game_mp" counts as a module that can load saves, so the search for the file goes on and fails.
// Under "other" the answer is true although no such save exists: the switch to "game" is requested
// before the file is looked for.
TEST_F(SessionSaveTest, LoadingUnderAnotherGameModuleReloadsTheEngine) {
    cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
    EXPECT_FALSE(sess->LoadGame("missing", nullptr));  // goes on and finds no file

    cvarSystem->SetCVarString("com_activeGameModule", "other");
    EXPECT_TRUE(sess->LoadGame("My: Save", nullptr));
    EXPECT_STREQ(cvarSystem->GetCVarString("com_nextGameModule"), "game");
    EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "singleplayer");
}

TEST_F(SessionSaveTest, QuickLoadAsksForConfirmationWhilePlaying) {
    StartMap("t");
    standIns->gameModule.restoreResult = true;
    // HandleQuickLoad() looks for the save under this name, so the test has to save under exactly
    // the same one.
    ASSERT_TRUE(sess->SaveGame("#str_07178", false));

    com_frameTime = 1000;
    EXPECT_FALSE(sess->HandleQuickLoad());  // prompts
    // The first press opens a window of 5000 ms: pressed at 1000, it can be confirmed up to and
    // including 6000.
    EXPECT_EQ(sess->quickLoadConfirmTime, 6000);
    log->clear();
    com_frameTime = 6000;  // the window's last millisecond still confirms
    EXPECT_TRUE(sess->HandleQuickLoad());
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
    // Confirming resets the time, so the next press prompts again and does not load straight away.
    EXPECT_EQ(sess->quickLoadConfirmTime, 0);

    com_frameTime = 7000;
    // This prompt opens a window up to 12000, so the press at 12001 misses it by one millisecond.
    EXPECT_FALSE(sess->HandleQuickLoad());
    com_frameTime = 12001;  // too late: prompts again
    EXPECT_FALSE(sess->HandleQuickLoad());

    // From the menus it loads at once.
    sess->Stop();
    log->clear();
    EXPECT_TRUE(sess->HandleQuickLoad());
    EXPECT_EQ(Count("RestoreMap maps/t"), 1);
}

// Command demos.

class SessionCmdDemoTest : public SessionSaveTest {
protected:
    // Runs `tics` tics of a fresh game on map "t" and writes them to demos/d.cdemo.
    void Record(int tics) {
        StartMap("t");
        for (int i = 0; i < tics; i++) {
            sess->RunGameTic();
        }
        Session_WriteCmdDemo_f(Args({"writeCmdDemo", "d"}));
        // The recording game is ended and its log and console text are dropped, so that the tests
        // see nothing but what playback produces.
        sess->Stop();
        log->clear();
        hookCommon.Clear();
    }
};

TEST_F(SessionCmdDemoTest, WrittenDemoHasTheHeaderAndOneRecordPerTic) {
    Record(3);
    // Server info, 32 pairs of client dictionaries, 1024 bytes of spawn
    // commands, then one 36-byte record per tic.
    const std::string& demo = File("demos/d.cdemo");
    koTestFile f("demos/d.cdemo", demo, false);
    koDict dict;
    // Reading the dictionaries moves the file position, as their size varies. After the server
    // info and 64 more, what remains has a fixed size: 1024 + 3 * 36 = 1132 bytes.
    ASSERT_TRUE(dict.ReadFromFileHandle(&f));
    EXPECT_STREQ(dict.GetText("si_map"), "t");
    for (int i = 0; i < 64; i++) {
        ASSERT_TRUE(dict.ReadFromFileHandle(&f));
    }
    EXPECT_EQ(demo.size() - static_cast<size_t>(f.Tell()), 1024u + 3 * 36);

    Session_WriteCmdDemo_f(Args({"writeCmdDemo", "a", "b"}));
    EXPECT_NE(hookCommon.printed.find("usage: writeCmdDemo [demoName]\n"), std::string::npos);
    EXPECT_FALSE(Has("demos/a.cdemo"));
}

TEST_F(SessionCmdDemoTest, PlaybackFeedsTheRecordedCommandsAndEndsAtTheEnd) {
    Record(3);
    Session_PlayCmdDemo_f(Args({"playCmdDemo", "d"}));
    EXPECT_TRUE(sess->mapLoaded);
    // The first recorded tic ran right away; two are left, then the end.
    for (int i = 0; i < 3; i++) {
        sess->RunGameTic();
    }
    EXPECT_NE(hookCommon.printed.find("Command demo completed at logIndex 3\n"), std::string::npos)
        << hookCommon.printed;
    EXPECT_EQ(sess->commandDemoFile, nullptr);
}

TEST_F(SessionCmdDemoTest, AChangedRecordIsAConsistencyFailure) {
    Record(3);
    std::string& demo = fs.files["demos/d.cdemo"];
    // The consistency value is the last four bytes of a 36-byte record. Stepping back one record
    // and four bytes from the end reaches that of record 1 of 0 to 2; flipping one bit is enough
    // to make it differ.
    demo[demo.size() - 36 - 4] ^= 1;  // the second-to-last tic's consistency value
    // Stored again from a copy, because "demo" refers to the very entry that Put() replaces.
    fs.Put("demos/d.cdemo", std::string(demo));
    Session_PlayCmdDemo_f(Args({"playCmdDemo", "d"}));
    // Record 0 was used when playback started, so this call reads the changed record 1. The
    // mismatch ends the demo and the map with it.
    sess->RunGameTic();
    EXPECT_NE(hookCommon.printed.find("Consistency failure on logIndex 1\n"), std::string::npos)
        << hookCommon.printed;
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_EQ(sess->commandDemoFile, nullptr);
}

TEST_F(SessionCmdDemoTest, TimingRunsEveryTicAndReportsEachMinute) {
    // At 60 tics a second, 7200 tics are 120 seconds, which gives exactly two minute reports.
    Record(7200);
    Session_TimeCmdDemo_f(Args({"timeCmdDemo", "d"}));
    EXPECT_NE(hookCommon.printed.find("minute 1 took"), std::string::npos);
    EXPECT_NE(hookCommon.printed.find("minute 2 took"), std::string::npos);
    EXPECT_NE(hookCommon.printed.find("120 seconds of game, replayed in"), std::string::npos)
        << hookCommon.printed;
}

TEST_F(SessionCmdDemoTest, MissingDamagedAndExitedDemos) {
    Session_PlayCmdDemo_f(Args({"playCmdDemo"}));
    // A missing name is treated as an empty one, which leaves just the extension in the path.
    EXPECT_NE(hookCommon.printed.find("Couldn't open demos/.cdemo\n"), std::string::npos);

    // The dictionary announces two pairs but holds one, so reading runs out of data. The length of
    // 16 is given because the text contains zero bytes, at which a plain string constructor would
    // stop.
    fs.Put("demos/bad.cdemo", std::string("\x02\x00\x00\x00si_map\0../x\0", 16));
    Session_PlayCmdDemo_f(Args({"playCmdDemo", "bad"}));
    EXPECT_FALSE(sess->mapLoaded);
    EXPECT_EQ(sess->commandDemoFile, nullptr);

    Record(2);
    Session_PlayCmdDemo_f(Args({"playCmdDemo", "d"}));
    hookCommon.Clear();
    Session_ExitCmdDemo_f(Args({"exitCmdDemo"}));
    // The first exit reports index 1, since starting playback already ran one record. The second
    // finds no demo open and must say so without touching a closed file.
    Session_ExitCmdDemo_f(Args({"exitCmdDemo"}));
    EXPECT_NE(hookCommon.printed.find("Command demo exited at logIndex 1\n"), std::string::npos)
        << hookCommon.printed;
    EXPECT_NE(hookCommon.printed.find("not reading from a cmdDemo\n"), std::string::npos);
}

TEST_F(SessionCmdDemoTest, RecordedTicsMoveTheRunClockSoTheFrameDoesNotRace) {
    Record(5);
    Session_PlayCmdDemo_f(Args({"playCmdDemo", "d"}));
    // Taken after playback has started, so the tic that ran during the start is not counted.
    const int clock = sess->lastRunTic;
    sess->RunGameTic();
    // One recorded tic must move the clock by one. If the clock stood still, the frame loop would
    // see itself falling behind and run extra tics to catch up.
    EXPECT_EQ(sess->lastRunTic, clock + 1);
}

}  // namespace
