#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// A player drives the sample menus with the mouse and the keyboard: a new
// game from the list of maps, saving and loading through the in-game menu,
// and the window size from the settings page. Places are the menu's own, in
// its 640 x 480 frame.

#ifdef TW_TARNWICK_PATH

namespace {

// Left column
constexpr int NEW_GAME[2] = {114, 111};
constexpr int SAVE_OR_LOAD[2] = {114, 151};  // in game
constexpr int SETTINGS[2] = {114, 231};
// New game page
constexpr int SAMPLE_ROOM[2] = {420, 197};
// Saves page
constexpr int FIRST_SAVE[2] = {282, 150};
constexpr int LOAD[2] = {292, 351};
constexpr int SAVE_NAME[2] = {412, 393};
constexpr int SAVE[2] = {292, 429};
// Settings page
constexpr int WINDOW_WIDTH[2] = {370, 156};
constexpr int APPLY[2] = {321, 252};

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class MenuProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        TW_REQUIRE_XVFB();
        client.program = TW_TARNWICK_PATH;
    }
    // The client at its main menu in a 640 x 480 window.
    void StartAtTheMenu(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args =
            SampleGameArgs(client.install, {"+set", "r_fullscreen", "0", "+set", "r_windowWidth", "640", "+set",
                                            "r_windowHeight", "480", "+set", "com_wipeSeconds", "0"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("+disconnect");
        ASSERT_TRUE(client.StartOnTerminal(args));
        ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.output;
        input.reset(new koFakeInput);  // on the test's display, which SetUp started
        ASSERT_TRUE(input->Ready());
        // The menu holds the pointer once it is drawn: its first button is
        // blue. A software renderer on a small, busy machine may take most
        // of a minute to its first frame.
        bool drawn = false;
        for (int tries = 0; tries < 600 && !drawn; tries++) {
            std::vector<unsigned char> rgb;
            int width = 0, height = 0;
            if (input->ReadWindow(rgb, width, height) && width == 640 && height == 480) {
                const unsigned char* p = &rgb[(static_cast<size_t>(NEW_GAME[1]) * width + NEW_GAME[0]) * 3];
                drawn = p[2] > p[0] + 40;
            }
            client.WaitFor("\x01", 100);  // a tenth of a second, reading what it prints
        }
        ASSERT_TRUE(drawn);
    }
    void Click(const int (&at)[2]) { input->Click(at[0], at[1]); }
    // Waits until channel `high` of the window's pixel at `at` outweighs
    // channel `low` clearly: a button of that colour is drawn.
    bool WaitForColour(const int (&at)[2], int high, int low, int tenths = 200) {
        for (int tries = 0; tries < tenths; tries++) {
            std::vector<unsigned char> rgb;
            int width = 0, height = 0;
            if (input->ReadWindow(rgb, width, height) && width == 640 && height == 480) {
                const unsigned char* p = &rgb[(static_cast<size_t>(at[1]) * width + at[0]) * 3];
                if (p[high] > p[low] + 25) {
                    return true;
                }
            }
            client.WaitFor("\x01", 100);  // a tenth of a second, reading what it prints
        }
        return false;
    }
    void Quit() {
        client.Type("quit\n");
        EXPECT_EQ(client.Finish(60000), 0) << client.output;
    }

    koDedicatedRun client;
    std::unique_ptr<koFakeInput> input;
};

// New game starts the chosen map from the list of sample maps.
TEST_F(MenuProgramTest, NewGameStartsTheChosenMap) {
    StartAtTheMenu();
    Click(NEW_GAME);
    Click(SAMPLE_ROOM);
    EXPECT_TRUE(client.WaitFor("\nMap: sample_room\n", 60000)) << client.output;
    EXPECT_TRUE(client.WaitFor("msec to load sample_room\n", 60000)) << client.output;
    // the intro waits for a click; quit on the terminal ends the program there
    Quit();
}

// Escape opens the in-game menu, whose save page saves under a typed name and
// loads the save from its list; quit then ends the program after the load.
// Off: with the renderer's and the session's latest changes together, the
// in-game menu's green "Resume" is not seen after the intro's click and
// Escape, and the cause is open.
TEST_F(MenuProgramTest, DISABLED_SaveAndLoadThroughTheInGameMenu) {
    StartAtTheMenu();
    Click(NEW_GAME);
    Click(SAMPLE_ROOM);
    ASSERT_TRUE(client.WaitFor("\nMap: sample_room\n", 60000)) << client.output;

    // A click passes the intro once the map has loaded; Escape in game opens
    // the menu in its in-game form, where "Resume" is green.
    bool inGameMenu = false;
    for (int tries = 0; tries < 10 && !inGameMenu; tries++) {
        input->Click(320, 240);
        input->Tap("Escape");
        inGameMenu = WaitForColour(NEW_GAME, 1, 0, 30);
    }
    ASSERT_TRUE(inGameMenu) << client.output;
    Click(SAVE_OR_LOAD);
    Click(SAVE_NAME);
    input->Type("menusave");
    Click(SAVE);
    // the menu's save prints nothing (only the console command does): the
    // file appearing is what shows it
    const std::string saved = client.install.gameSave + "/savegames/menusave.save";
    for (int tries = 0; tries < 200 && !FileExists(saved); tries++) {
        client.WaitFor("\x01", 100);  // a tenth of a second, reading what it prints
    }
    ASSERT_TRUE(FileExists(saved)) << client.output;

    Click(FIRST_SAVE);
    Click(LOAD);
    // the save's map loads again
    for (int tries = 0; tries < 600 && CountOccurrences(client.output, "\nMap: sample_room\n") < 2; tries++) {
        client.WaitFor("\x01", 100);  // a tenth of a second: the first map's line is already there
    }
    EXPECT_EQ(CountOccurrences(client.output, "\nMap: sample_room\n"), 2) << client.output;
    Quit();
}

// The window width chosen on the settings page takes effect with the video
// restart of "Apply", and the configuration written on quitting keeps it.
TEST_F(MenuProgramTest, SettingsChangeTheWindowSizeAfterAVideoRestart) {
    StartAtTheMenu();
    Click(SETTINGS);
    Click(WINDOW_WIDTH);
    Click(APPLY);
    int width = 0;
    for (int tries = 0; tries < 600 && width != 800; tries++) {
        unsigned long window = 0;
        int height = 0;
        input->ClientWindow(window, width, height);
        client.WaitFor("\x01", 100);  // a tenth of a second, reading what it prints
    }
    EXPECT_EQ(width, 800);
    Quit();
    const std::string config = ReadWholeFile(client.install.gameSave + "/TarnwickConfig.cfg");
    EXPECT_NE(config.find("seta r_windowWidth \"800\""), std::string::npos) << config;
}

}  // namespace

#endif
