#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// A player drives the sample menus with the mouse and the keyboard: a new
// game from the list of maps, saving and loading through the in-game menu,
// the window size from the settings page, and a game hosted in one client
// and joined from another's server browser; and the keys alone start a test
// map. Places are the menu's own, in its 640 x 480 frame.

#ifdef TW_TARNWICK_PATH

namespace {

// Left column
constexpr int NEW_GAME[2] = {114, 111};
// The first button's background, clear of its text: blue out of game, green
// ("Resume") in game.
constexpr int FIRST_BUTTON[2] = {30, 100};
constexpr int SAVE_OR_LOAD[2] = {114, 151};  // in game
constexpr int MULTIPLAYER[2] = {114, 191};   // out of game
constexpr int SETTINGS[2] = {114, 231};
constexpr int QUIT[2] = {114, 291};
// The question before quitting, over the middle: its text
constexpr int QUIT_QUESTION[2] = {172, 196};
// New game page
constexpr int SAMPLE_ROOM[2] = {420, 197};
// the render window showing the sample arm: left, top, right and bottom,
// inside its border
constexpr int ARM_VIEW[4] = {233, 297, 607, 445};
// the last map's button, clear of its text: blue on the desktop's dark blue
constexpr int LAST_MAP[2] = {590, 260};
// Saves page
constexpr int FIRST_SAVE[2] = {282, 150};
constexpr int FIRST_SAVE_NAME[2] = {232, 146};  // the name cell's left end
constexpr int FIRST_SAVE_DATE[2] = {432, 146};  // the date cell's left end
// the details row's left end, written in a dimmer colour
constexpr int SELECTED_SAVE[2] = {232, 316};
constexpr int SAVE_NAME[2] = {412, 393};
constexpr int SAVE_NAME_TEXT[2] = {316, 393};  // where typed text starts
constexpr int SAVE[2] = {292, 429};
constexpr int SAVE_BACKGROUND[2] = {236, 418};  // green, clear of its text
// The overwrite and delete questions over the saves page: their first
// button, and that button's background clear of its text (green to
// overwrite, red to delete)
constexpr int OVERWRITE[2] = {250, 269};
constexpr int OVERWRITE_BACKGROUND[2] = {204, 258};
constexpr int CONFIRM_DELETE_BACKGROUND[2] = {204, 258};
// Settings page
constexpr int WINDOW_WIDTH[2] = {370, 156};
constexpr int APPLY[2] = {321, 302};
// Multiplayer page: the browser
constexpr int SORT_BY_NAME[2] = {250, 135};
constexpr int SORT_BY_PING[2] = {570, 135};
constexpr int FIRST_SERVER[2] = {300, 150};
// the server list's window, with a pixel's margin: left, top, width, height
constexpr int SERVER_LIST[4] = {231, 143, 378, 102};
constexpr int LAN_SCAN[2] = {276, 262};
constexpr int JOIN[2] = {419, 262};
// Multiplayer page: hosting
constexpr int MAP_SAMPLE_ROOM[2] = {280, 375};  // fourth row of the map list
constexpr int SERVER_NAME[2] = {530, 348};
constexpr int MAX_PLAYERS[2] = {500, 378};  // 4, then 8 after a click
constexpr int START_SERVER[2] = {535, 433};
// The message box's one button, and the left end of its message
constexpr int BOX_OK[2] = {320, 305};
constexpr int BOX_MESSAGE[2] = {130, 196};
// The delete question's text, over the saves page
constexpr int DELETE_QUESTION[2] = {172, 196};
// The intro's "Press Return or click to begin", across the middle
constexpr int INTRO_TEXT[2] = {220, 232};

// A minute: what a software renderer on a small, busy machine may need for
// a first frame, a map or a restarted window.
constexpr int MINUTE_IN_TENTHS = 600;

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The file's modification time in nanoseconds, or -1.
long long ModifiedAt(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A UDP port that nothing holds now, among the eight a LAN scan asks, above
// the four the other tests' servers share; 0 when all are taken.
int FreeLanScanPort() {
    for (int port = 28008; port <= 28011; port++) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) {
            return 0;
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        close(s);
        if (free) {
            return port;
        }
    }
    return 0;
}

// One client in a 640 x 480 window and the player at its display.
struct koMenuPlayer {
    koDedicatedRun client;
    std::unique_ptr<koFakeInput> input;

    // Starts the client on the display that DISPLAY names now.
    bool Start(const std::vector<std::string>& extra = {}) {
        client.program = TW_TARNWICK_PATH;
        std::vector<std::string> args =
            SampleGameArgs(client.install, {"+set", "r_fullscreen", "0", "+set", "r_windowWidth", "640",
                                            "+set", "r_windowHeight", "480", "+set", "com_wipeSeconds", "0"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("+disconnect");
        input.reset(new koFakeInput);
        return input->Ready() && client.StartOnTerminal(args);
    }
    // The menu holds the pointer once it is drawn: its first button is blue.
    bool WaitForTheMenu() {
        return client.WaitFor("--- Common Initialization Complete ---", 60000) &&
               WaitForColour(FIRST_BUTTON, 2, 0);
    }
    // Waits, a tenth of a second at a time and reading what the client
    // prints, until `done` holds or `tenths` have passed.
    template <typename F>
    bool WaitUntil(F done, int tenths = MINUTE_IN_TENTHS) {
        for (int tries = 0; tries < tenths; tries++) {
            if (done()) {
                return true;
            }
            client.WaitFor("\x01", 100);
        }
        return done();
    }
    // The window's pixel at `at`, when the window is 640 x 480.
    bool Pixel(const int (&at)[2], unsigned char (&rgb)[3]) const {
        std::vector<unsigned char> window;
        int width = 0, height = 0;
        if (!input->ReadWindow(window, width, height) || width != 640 || height != 480) {
            return false;
        }
        const unsigned char* p = &window[(static_cast<size_t>(at[1]) * width + at[0]) * 3];
        rgb[0] = p[0];
        rgb[1] = p[1];
        rgb[2] = p[2];
        return true;
    }
    // Waits until channel `high` of the pixel at `at` outweighs channel `low`
    // clearly: a button of that colour is drawn.
    bool WaitForColour(const int (&at)[2], int high, int low, int tenths = MINUTE_IN_TENTHS) {
        return WaitUntil(
            [&] {
                unsigned char p[3];
                return Pixel(at, p) && p[high] > p[low] + 25;
            },
            tenths);
    }
    // True when some pixel of the row of `width` pixels from `at` is bright
    // (every channel above `bright`): text is written there.
    bool TextAt(const int (&at)[2], int width, int bright = 160) const {
        std::vector<unsigned char> window;
        int w = 0, h = 0;
        if (!input->ReadWindow(window, w, h) || w != 640 || h != 480) {
            return false;
        }
        for (int y = at[1] - 3; y <= at[1] + 3; y++) {
            for (int x = at[0]; x < at[0] + width; x++) {
                const unsigned char* p = &window[(static_cast<size_t>(y) * w + x) * 3];
                if (p[0] > bright && p[1] > bright && p[2] > bright) {
                    return true;
                }
            }
        }
        return false;
    }
    // True when some pixel of the rectangle from `at`, `size` wide and high,
    // differs from `rgb` by more than 24 in a channel.
    bool DiffersFrom(const int (&at)[2], const int (&size)[2], const unsigned char (&rgb)[3]) const {
        std::vector<unsigned char> window;
        int w = 0, h = 0;
        if (!input->ReadWindow(window, w, h) || w != 640 || h != 480) {
            return false;
        }
        for (int y = at[1]; y < at[1] + size[1]; y++) {
            for (int x = at[0]; x < at[0] + size[0]; x++) {
                const unsigned char* p = &window[(static_cast<size_t>(y) * w + x) * 3];
                for (int c = 0; c < 3; c++) {
                    if (std::abs(p[c] - rgb[c]) > 24) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    // The top half of the window is not black: a view of the game is drawn,
    // not the intro's black page.
    bool SeesTheGame() const {
        std::vector<unsigned char> window;
        int width = 0, height = 0;
        if (!input->ReadWindow(window, width, height) || width != 640 || height != 480) {
            return false;
        }
        long long sum = 0;
        for (size_t i = 0; i < window.size() / 2; i++) {
            sum += window[i];
        }
        return sum > static_cast<long long>(window.size() / 2) * 20;
    }
    // Writes the window as tests/menus/<name>.png under the build folder, to
    // be looked at when a step did not come about.
    void SaveWindow(const std::string& name) const {
        std::vector<unsigned char> window;
        int width = 0, height = 0;
        if (!input->ReadWindow(window, width, height)) {
            return;
        }
        const std::string folder = std::string(TW_BINARY_DIR) + "/tests/menus";
        mkdir((std::string(TW_BINARY_DIR) + "/tests").c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/" + name + ".png";
        if (stbi_write_png(path.c_str(), width, height, 3, window.data(), width * 3) != 0) {
            ADD_FAILURE() << "the window is in " << path;
        }
    }
    void Click(const int (&at)[2]) { input->Click(at[0], at[1]); }
    // Shift+Tab: the focus goes back one control.
    void BackTab() {
        input->Key("Shift_L", true);
        input->Tap("Tab");
        input->Key("Shift_L", false);
    }
    // Taps `key` and waits until the window shows it: some pixels change
    // clearly, inside `region` (left, top, width, height) when one is given.
    // (Not on the new game page, whose arm moves by itself.) `name` names
    // the step in the failure and in the picture left behind.
    bool Shows(const char* key, const std::string& name, const int* region = nullptr) {
        const int whole[4] = {0, 0, 640, 480};
        const int* r = region != nullptr ? region : whole;
        // The picture before the key, once the window has settled: a frame
        // still on its way must not pass for the key's doing.
        std::vector<unsigned char> before, again;
        int width = 0, height = 0;
        for (int tries = 0; tries < 20; tries++) {
            if (!input->ReadWindow(before, width, height) || width != 640 || height != 480) {
                return false;
            }
            client.WaitFor("\x01", 100);
            if (input->ReadWindow(again, width, height) && again == before) {
                break;
            }
        }
        if (std::string(key) == "BackTab") {
            BackTab();
        } else {
            input->Tap(key);
        }
        const bool changed = WaitUntil([&] {
            std::vector<unsigned char> now;
            int w = 0, h = 0;
            if (!input->ReadWindow(now, w, h) || w != 640 || h != 480) {
                return false;
            }
            int differing = 0;
            for (int y = r[1]; y < r[1] + r[3]; y++) {
                for (int x = r[0]; x < r[0] + r[2]; x++) {
                    const size_t at = (static_cast<size_t>(y) * 640 + x) * 3;
                    bool differs = false;
                    for (int c = 0; c < 3; c++) {
                        differs = differs || std::abs(now[at + c] - before[at + c]) > 40;
                    }
                    differing += differs ? 1 : 0;
                }
            }
            // (a choice's few digits are enough)
            return differing >= 8;
        });
        if (!changed) {
            SaveWindow(name);
            ADD_FAILURE() << name << ": " << key << " changed nothing on the screen";
        }
        return changed;
    }
    // Goes past the intro that a new map opens with until the game shows:
    // with clicks, as a click that came before the intro took the pointer is
    // lost, or with one tap of `key` once the intro is drawn.
    bool PassTheIntro(const char* name, const char* key = nullptr) {
        bool playing = false;
        if (key != nullptr) {
            if (WaitUntil([&] { return TextAt(INTRO_TEXT, 200); })) {
                input->Tap(key);
                playing = WaitUntil([&] { return SeesTheGame(); });
            }
        }
        for (int tries = 0; key == nullptr && tries < 10 && !playing; tries++) {
            input->Click(320, 240);
            playing = WaitUntil([&] { return SeesTheGame(); }, 100);
        }
        if (!playing) {
            SaveWindow(name);
        }
        return playing;
    }
    // A new game of the sample room, past its intro by Return, with the
    // in-game menu opened by Escape.
    bool StartTheSampleRoomAndOpenTheInGameMenu() {
        Click(NEW_GAME);
        Click(SAMPLE_ROOM);
        if (!client.WaitFor("msec to load sample_room\n", 60000)) {
            return false;
        }
        return PassTheIntro("intro", "Return") && OpenTheInGameMenu();
    }
    // Escape in game opens the menu in its in-game form, where "Resume" is
    // green. Escape again would close it, so it is pressed once and the
    // menu given the time a loaded machine needs to draw it. (The button's
    // middle is its text, which is white.)
    bool OpenTheInGameMenu() {
        input->Tap("Escape");
        if (!WaitForColour(FIRST_BUTTON, 1, 0)) {
            SaveWindow("in_game_menu");
            return false;
        }
        return true;
    }
    void Quit() {
        client.Type("quit\n");
        EXPECT_EQ(client.Finish(60000), 0) << client.output;
    }
};

class MenuProgramTest : public ::testing::Test {
protected:
    void SetUp() override { TW_REQUIRE_XVFB(); }
    koMenuPlayer player;
};

// New game starts the chosen map from the list of sample maps.
TEST_F(MenuProgramTest, NewGameStartsTheChosenMap) {
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    player.Click(NEW_GAME);
    player.Click(SAMPLE_ROOM);
    EXPECT_TRUE(player.client.WaitFor("\nMap: sample_room\n", 60000)) << player.client.output;
    EXPECT_TRUE(player.client.WaitFor("msec to load sample_room\n", 60000)) << player.client.output;
    // the intro waits for a click; quit on the terminal ends the program there
    player.Quit();
}

// The pixels that differ between two pictures of the window by more than
// `tolerance` in a channel, inside ARM_VIEW and outside it.
struct koPictureChange {
    int inside = 0;
    int outside = 0;
};
koPictureChange Change(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                       int tolerance) {
    koPictureChange change;
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            const size_t at = (static_cast<size_t>(y) * 640 + x) * 3;
            bool differs = false;
            for (int c = 0; c < 3; c++) {
                differs = differs || std::abs(a[at + c] - b[at + c]) > tolerance;
            }
            const bool inside = x >= ARM_VIEW[0] && x < ARM_VIEW[2] && y >= ARM_VIEW[1] && y < ARM_VIEW[3];
            (inside ? change.inside : change.outside) += differs ? 1 : 0;
        }
    }
    return change;
}

// The New game page shows the sample map's arm swinging in a render window,
// drawn and animated by the game module: two pictures of the window taken
// some time apart differ where the arm is and nowhere else.
TEST_F(MenuProgramTest, NewGamePageShowsTheSampleArmSwinging) {
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    player.Click(NEW_GAME);
    // the lit arm stands out of the view's dark background
    std::vector<unsigned char> first;
    const bool armShown = player.WaitUntil([&] {
        int width = 0, height = 0;
        if (!player.input->ReadWindow(first, width, height) || width != 640 || height != 480) {
            return false;
        }
        int lit = 0;
        for (int y = ARM_VIEW[1]; y < ARM_VIEW[3]; y++) {
            for (int x = ARM_VIEW[0]; x < ARM_VIEW[2]; x++) {
                const unsigned char* p = &first[(static_cast<size_t>(y) * 640 + x) * 3];
                lit += p[0] + p[1] + p[2] > 150 ? 1 : 0;
            }
        }
        return lit > 300;
    });
    if (!armShown) {
        player.SaveWindow("arm_view");
        FAIL() << player.client.output;
    }
    // a later picture, once the arm has moved on
    std::vector<unsigned char> later;
    koPictureChange change;
    player.WaitUntil([&] {
        int width = 0, height = 0;
        if (!player.input->ReadWindow(later, width, height) || width != 640 || height != 480) {
            return false;
        }
        change = Change(first, later, 24);
        return change.inside > 300;
    });
    EXPECT_GT(change.inside, 300);
    EXPECT_EQ(Change(first, later, 8).outside, 0);
    // the module found the model and the animation, and the joints were posed
    EXPECT_EQ(player.client.output.find("WARNING: ^1Sample game module"), std::string::npos)
        << player.client.output;
    EXPECT_EQ(player.client.output.find("NULL joints"), std::string::npos) << player.client.output;
    player.Quit();
}

// Escape opens the in-game menu, whose save page saves under a typed name,
// lists the save with its date, asks before saving over it, loads it from
// its list and deletes it.
TEST_F(MenuProgramTest, SaveAndLoadThroughTheInGameMenu) {
    koDedicatedRun& client = player.client;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << client.output;
    ASSERT_TRUE(player.StartTheSampleRoomAndOpenTheInGameMenu()) << client.output;

    // Each step waits for what a player would look for before the next.
    player.Click(SAVE_OR_LOAD);
    if (!player.WaitForColour(SAVE_BACKGROUND, 1, 0)) {
        player.SaveWindow("saves_page");
        FAIL() << "the saves page did not show\n" << client.output;
    }
    player.Click(SAVE_NAME);
    player.input->Type("menusave");
    if (!player.WaitUntil([&] { return player.TextAt(SAVE_NAME_TEXT, 100); })) {
        player.SaveWindow("save_name");
        FAIL() << "the typed name did not show\n" << client.output;
    }
    player.Click(SAVE);
    // the menu's save prints nothing (only the console command does): its
    // files show it, the description written after the game file
    const std::string saved = client.install.gameSave + "/savegames/menusave.save";
    const std::string described = client.install.gameSave + "/savegames/menusave.txt";
    ASSERT_TRUE(player.WaitUntil([&] {
        return FileExists(saved) && ReadWholeFile(described).substr(0, 11) == "\"menusave\"\n";
    })) << client.output
        << "\ndescription: " << ReadWholeFile(described);
    // the newest save heads the list: its name and its date are written
    EXPECT_TRUE(player.WaitUntil([&] {
        return player.TextAt(FIRST_SAVE_NAME, 60) && player.TextAt(FIRST_SAVE_DATE, 60);
    })) << client.output;

    // Saving under the same name asks first, with the keys on "Cancel":
    // Return keeps the earlier save. Asked again, "Overwrite" saves.
    const long long before = ModifiedAt(saved);
    player.Click(SAVE);
    ASSERT_TRUE(player.WaitForColour(OVERWRITE_BACKGROUND, 1, 0)) << client.output;
    ASSERT_TRUE(player.Shows("Return", "overwrite_cancelled")) << client.output;
    EXPECT_EQ(ModifiedAt(saved), before) << "Return on the question saved over the earlier save";
    player.Click(SAVE);
    ASSERT_TRUE(player.WaitForColour(OVERWRITE_BACKGROUND, 1, 0)) << client.output;
    EXPECT_EQ(ModifiedAt(saved), before);
    player.Click(OVERWRITE);
    EXPECT_TRUE(player.WaitUntil([&] { return ModifiedAt(saved) != before; })) << client.output;

    // Return on the save's row loads it: the save's map loads again.
    player.Click(FIRST_SAVE);
    player.input->Tap("Return");
    auto loads = [&] { return CountOccurrences(client.output, "\nMap: sample_room\n"); };
    ASSERT_TRUE(player.WaitUntil([&] { return loads() == 2; })) << client.output;

    // Back in game the menu opens with the keys on "Resume", whose Return
    // goes back to the game.
    ASSERT_TRUE(player.WaitUntil([&] { return player.SeesTheGame(); })) << client.output;
    ASSERT_TRUE(player.OpenTheInGameMenu()) << client.output;
    player.input->Tap("Return");
    EXPECT_TRUE(player.WaitUntil([&] {
        unsigned char p[3];
        return player.Pixel(FIRST_BUTTON, p) && p[1] <= p[0] + 25;
    })) << client.output;

    // The keys alone delete the save once asked whether to: Tab from
    // "Resume" and Return open the saves page with the keys on the list and
    // the newest save chosen, two Tabs on is "Delete", whose Return asks
    // with the save's details shown and the keys on "Cancel": Return keeps
    // the save. Asked again, "Delete", one Shift+Tab back, deletes it, and
    // the save's details go with it.
    ASSERT_TRUE(player.OpenTheInGameMenu()) << client.output;
    for (const char* key : {"Tab", "Return"}) {
        player.input->Tap(key);
    }
    ASSERT_TRUE(player.WaitForColour(SAVE_BACKGROUND, 1, 0)) << client.output;
    for (const char* key : {"Tab", "Tab", "Return"}) {
        player.input->Tap(key);
    }
    auto asked = [&](const std::string& step) {
        if (!player.WaitForColour(CONFIRM_DELETE_BACKGROUND, 0, 2)) {
            player.SaveWindow(step);
            return false;
        }
        if (!player.WaitUntil([&] {
                return player.TextAt(DELETE_QUESTION, 280) && player.TextAt(SELECTED_SAVE, 150, 110);
            })) {
            player.SaveWindow(step + "_text");
            ADD_FAILURE() << step << ": the question or the save's details have no text";
        }
        return true;
    };
    ASSERT_TRUE(asked("delete_asked")) << client.output;
    ASSERT_TRUE(player.Shows("Return", "delete_cancelled")) << client.output;
    EXPECT_TRUE(FileExists(saved) && FileExists(described)) << "Return on the question deleted the save";
    ASSERT_TRUE(player.Shows("Return", "delete_asked_again")) << client.output;
    ASSERT_TRUE(asked("delete_asked_again")) << client.output;
    EXPECT_TRUE(FileExists(saved));
    ASSERT_TRUE(player.Shows("BackTab", "delete_chosen")) << client.output;
    player.input->Tap("Return");
    // (the game file goes first, its description a moment later)
    EXPECT_TRUE(player.WaitUntil([&] { return !FileExists(saved) && !FileExists(described); }))
        << client.output;
    EXPECT_TRUE(player.WaitUntil([&] { return !player.TextAt(SELECTED_SAVE, 150, 110); })) << client.output;
    EXPECT_EQ(loads(), 2) << client.output;
    player.Quit();
}

// The keys alone start each test map: the menu opens with them on "New
// game", whose Return takes them to the first map's button; Tab walks the
// maps, Return starts one and goes past the intro. The maps load without a
// warning and are lit; the in-game menu lets the room show through its
// background.
TEST_F(MenuProgramTest, KeysStartTheLitTestMaps) {
    koDedicatedRun& client = player.client;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << client.output;
    const struct {
        const char* map;
        int tabs;  // from the first map's button to the map's
    } maps[] = {{"t2", 3}, {"t", 2}};
    for (const auto& m : maps) {
        const size_t from = client.output.size();
        player.input->Tap("Return");
        // A page shows from the next frame on; keys pressed before it is
        // drawn still move through the buttons on the left, so the player
        // looks for the page as a person would.
        if (!player.WaitForColour(LAST_MAP, 2, 0)) {
            player.SaveWindow(std::string("new_game_page_") + m.map);
            FAIL() << client.output;
        }
        for (int i = 0; i < m.tabs; i++) {
            player.input->Tap("Tab");
        }
        player.input->Tap("Return");
        const std::string loaded = std::string("msec to load ") + m.map + "\n";
        if (!client.WaitFor(loaded, 60000)) {
            player.SaveWindow(std::string("keys_") + m.map);
            FAIL() << client.output;
        }
        ASSERT_TRUE(player.PassTheIntro(m.map, "Return")) << client.output;
        // (The test's display has no sound device and no gamma ramp; those
        // warnings are not the map's.)
        for (size_t at = client.output.find("WARNING", from); at != std::string::npos;
             at = client.output.find("WARNING", at + 1)) {
            const std::string line = client.output.substr(at, client.output.find('\n', at) - at);
            EXPECT_TRUE(line.find("alcOpenDevice") != std::string::npos ||
                        line.find("gamma ramp") != std::string::npos)
                << line;
        }

        // In game the menu's background lets the room show through beside
        // the buttons.
        ASSERT_TRUE(player.OpenTheInGameMenu()) << client.output;
        const int free[2] = {240, 100}, size[2] = {380, 300};
        const unsigned char background[3] = {13, 18, 31};
        EXPECT_TRUE(player.DiffersFrom(free, size, background)) << m.map;
        if (m.tabs == 3) {
            // The keys save and load too. "Save or load" is a Tab below
            // "Resume"; its page takes the keys on the list, which holds
            // the map's automatic save. Three Tabs on ("Load", "Delete") is
            // the name, where a typed name and Return save; three
            // Shift+Tabs back is the list again, whose Up picks the newest
            // save and Return loads it: the map loads again.
            ASSERT_TRUE(player.Shows("Tab", "keys_to_saves")) << client.output;
            ASSERT_TRUE(player.Shows("Return", "keys_saves_page")) << client.output;
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(player.Shows("Tab", "keys_to_name_" + std::to_string(i))) << client.output;
            }
            player.input->Type("keysave");
            player.input->Tap("Return");
            const std::string saved = client.install.gameSave + "/savegames/keysave.save";
            ASSERT_TRUE(player.WaitUntil([&] { return FileExists(saved); })) << client.output;
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(player.Shows("BackTab", "keys_back_to_saves_" + std::to_string(i)))
                    << client.output;
            }
            player.input->Tap("Up");
            player.input->Tap("Return");
            ASSERT_TRUE(player.WaitUntil([&] { return CountOccurrences(client.output, loaded) == 2; }))
                << client.output;
            ASSERT_TRUE(player.WaitUntil([&] { return player.SeesTheGame(); })) << client.output;
            ASSERT_TRUE(player.OpenTheInGameMenu()) << client.output;
        }
        // Out of the game again, from the keyboard: "Leave the game" is
        // three Tabs below "Resume", each showing where the focus went. Its
        // Return asks first, with the keys on "Cancel": Return stays in the
        // game, and "Leave", one Shift+Tab back, leaves it.
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(player.Shows("Tab", std::string("in_game_tab_") + m.map)) << client.output;
        }
        ASSERT_TRUE(player.Shows("Return", std::string("leave_asked_") + m.map)) << client.output;
        ASSERT_TRUE(player.Shows("Return", std::string("leave_cancelled_") + m.map)) << client.output;
        EXPECT_TRUE(player.WaitForColour(FIRST_BUTTON, 1, 0)) << "the game was left";
        ASSERT_TRUE(player.Shows("Return", std::string("leave_asked_again_") + m.map)) << client.output;
        ASSERT_TRUE(player.Shows("BackTab", std::string("leave_chosen_") + m.map)) << client.output;
        player.input->Tap("Return");
        ASSERT_TRUE(player.WaitForColour(FIRST_BUTTON, 2, 0)) << client.output;
    }
    player.Quit();
}

// Where Return will act always shows: each Tab down the left column changes
// the screen. "Quit" asks first, by keys and by mouse, with the keys on
// "Cancel", which keeps the menu; the question's "Quit" ends the program.
TEST_F(MenuProgramTest, TheFocusShowsAndQuitAsksFirst) {
    koDedicatedRun& client = player.client;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << client.output;
    // New game, then Load game, Multiplayer, Settings and Quit
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(player.Shows("Tab", "main_tab_" + std::to_string(i))) << client.output;
    }
    ASSERT_TRUE(player.Shows("Return", "quit_asked")) << client.output;
    EXPECT_TRUE(player.TextAt(QUIT_QUESTION, 200));
    ASSERT_TRUE(player.Shows("Return", "quit_cancelled")) << client.output;
    EXPECT_FALSE(player.TextAt(QUIT_QUESTION, 200));

    player.Click(QUIT);
    if (!player.WaitUntil([&] { return player.TextAt(QUIT_QUESTION, 200); })) {
        player.SaveWindow("quit_clicked");
        FAIL() << "a click on Quit did not ask\n" << client.output;
    }
    ASSERT_TRUE(player.Shows("BackTab", "quit_chosen")) << client.output;
    player.input->Tap("Return");
    EXPECT_EQ(client.Finish(60000), 0) << client.output;
}

// The keys alone change every control of the settings page: Return on
// "Settings" puts them on its first control, Tab walks the page with the
// focus showing at each step, Left and Right change choices and sliders, a
// letter picks a choice's entry, "Bind" binds the chosen key to the chosen
// action, and "Apply" restarts the video with the new window size. The
// configuration written on quitting keeps it all.
TEST_F(MenuProgramTest, KeysChangeEverySetting) {
    koDedicatedRun& client = player.client;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << client.output;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(player.Shows("Tab", "to_settings_" + std::to_string(i))) << client.output;
    }
    ASSERT_TRUE(player.Shows("Return", "settings_page")) << client.output;
    // Each step names the key and what it does; every one shows.
    const struct {
        const char* key;
        const char* step;
    } steps[] = {
        {"Right", "full_screen_yes"},
        {"Right", "full_screen_no"},
        {"Tab", "to_width"},
        {"Right", "width_800"},
        {"Tab", "to_height"},
        {"Right", "height_600"},
        {"Tab", "to_gamma"},
        {"Right", "gamma_up"},
        {"Tab", "to_brightness"},
        {"Right", "brightness_up"},
        {"Tab", "to_bloom"},
        {"Right", "bloom_off"},
        {"Tab", "to_apply"},
        {"Tab", "to_volume"},
        {"Left", "volume_down"},
        {"Tab", "to_music"},
        {"Left", "music_down"},
        {"Tab", "to_mouse_speed"},
        {"Right", "mouse_speed_up"},
        {"Tab", "to_invert"},
        {"Right", "invert_yes"},
        {"Tab", "to_action"},
        {"j", "action_jump"},
        {"Tab", "to_key"},
        {"e", "key_e"},
        {"Tab", "to_bind"},
        {"Return", "bound"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(player.Shows(step.key, step.step)) << client.output;
    }
    // back over the key choices, the controls and the sound to "Apply"
    for (int i = 0; i < 7; i++) {
        ASSERT_TRUE(player.Shows("BackTab", "back_to_apply_" + std::to_string(i))) << client.output;
    }
    player.input->Tap("Return");
    int width = 0, height = 0;
    player.WaitUntil([&] {
        unsigned long window = 0;
        player.input->ClientWindow(window, width, height);
        return width == 800 && height == 600;
    });
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    player.Quit();
    const std::string config = ReadWholeFile(client.install.gameSave + "/TarnwickConfig.cfg");
    for (const char* line : {"seta r_fullscreen \"0\"", "seta r_windowWidth \"800\"",
                             "seta r_windowHeight \"600\"", "seta r_gamma \"1.1", "seta r_brightness \"1.1",
                             "seta r_bloom \"0\"", "seta s_volume_dB \"-", "seta s_musicVolume \"0.95",
                             "seta sensitivity \"5.5", "seta m_pitch \"-0.022", "bind \"e\" \"_moveUp\""}) {
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    }
    // the keys' binding replaced the jump's old key
    EXPECT_EQ(config.find("bind \"SPACE\" \"_moveUp\""), std::string::npos) << config;
}

// The keys make the window larger: after "Apply" the menu is drawn over the
// whole new window, its backdrop down to the bottom and out to the right
// edge, not in the old window's corner.
TEST_F(MenuProgramTest, AWindowGrownByKeysIsDrawnWhole) {
    koDedicatedRun& client = player.client;
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << client.output;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(player.Shows("Tab", "grow_to_settings_" + std::to_string(i))) << client.output;
    }
    ASSERT_TRUE(player.Shows("Return", "grow_settings_page")) << client.output;
    const struct {
        const char* key;
        const char* step;
    } steps[] = {
        {"Tab", "grow_to_width"},     {"Right", "grow_width_800"}, {"Tab", "grow_to_height"},
        {"Right", "grow_height_600"}, {"Tab", "grow_to_gamma"},    {"Tab", "grow_to_brightness"},
        {"Tab", "grow_to_bloom"},     {"Tab", "grow_to_apply"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(player.Shows(step.key, step.step)) << client.output;
    }
    player.input->Tap("Return");
    // Every pixel of the bottom row and of the right column shows the
    // menu's dark blue backdrop, not black.
    std::vector<unsigned char> window;
    int width = 0, height = 0;
    auto drawnWhole = [&] {
        if (!player.input->ReadWindow(window, width, height) || width != 800 || height != 600) {
            return false;
        }
        for (int x = 0; x < width; x++) {
            if (window[(static_cast<size_t>(height - 1) * width + x) * 3 + 2] < 20) {
                return false;
            }
        }
        for (int y = 0; y < height; y++) {
            if (window[(static_cast<size_t>(y) * width + width - 1) * 3 + 2] < 20) {
                return false;
            }
        }
        return true;
    };
    if (!player.WaitUntil(drawnWhole)) {
        player.SaveWindow("grown_window");
        FAIL() << "the " << width << "x" << height << " window is not drawn to its edges\n" << client.output;
    }
    player.Quit();
}

// A list that takes the focus shows it, also with no row chosen: Shift+Tab
// from "LAN scan" onto the empty server list frames the list.
TEST_F(MenuProgramTest, AFocusedListWithNoChosenRowShowsTheFocus) {
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    player.Click(MULTIPLAYER);
    ASSERT_TRUE(player.WaitUntil([&] { return player.TextAt(LAN_SCAN, 30); })) << player.client.output;
    EXPECT_TRUE(player.Shows("BackTab", "server_list_focused", SERVER_LIST)) << player.client.output;
    player.Quit();
}

// The window width chosen on the settings page takes effect with the video
// restart of "Apply", and the configuration written on quitting keeps it.
TEST_F(MenuProgramTest, SettingsChangeTheWindowSizeAfterAVideoRestart) {
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    player.Click(SETTINGS);
    player.Click(WINDOW_WIDTH);
    player.Click(APPLY);
    int width = 0;
    player.WaitUntil([&] {
        unsigned long window = 0;
        int height = 0;
        player.input->ClientWindow(window, width, height);
        return width == 800;
    });
    EXPECT_EQ(width, 800);
    player.Quit();
    const std::string config = ReadWholeFile(player.client.install.gameSave + "/TarnwickConfig.cfg");
    EXPECT_NE(config.find("seta r_windowWidth \"800\""), std::string::npos) << config;
}

// One client hosts the sample room on a LAN through the multiplayer page; a
// second client, on a display of its own, finds it with a LAN scan, picks
// its row and joins: the host's game takes the second player's commands and
// the second client shows the room.
TEST(MultiplayerMenuProgramTest, HostInOneClientFindAndJoinInAnother) {
    TW_REQUIRE_XVFB();
    const int port = FreeLanScanPort();
    if (port == 0) {
        GTEST_SKIP() << "every port from 28008 to 28011 is taken";
    }
    koMenuPlayer host;
    ASSERT_TRUE(host.Start({"+set", "developer", "1", "+set", "net_port", std::to_string(port)}));
    // The joining client starts meanwhile, on a display of its own (which
    // goes after it); it shows idle servers too, as the host stands still
    // while it waits, and prints the server info its scan finds.
    koXvfb joinDisplay;
    ASSERT_TRUE(joinDisplay.Start()) << joinDisplay.error;
    koMenuPlayer joiner;
    ASSERT_TRUE(joiner.Start({"+set", "developer", "1", "+set", "gui_filter_idle", "1"}));

    ASSERT_TRUE(host.WaitForTheMenu()) << host.client.output;
    host.Click(MULTIPLAYER);
    // On a busy machine the page may not be drawn yet when the next click
    // comes: the map list's rows show that it is.
    ASSERT_TRUE(host.WaitUntil([&] { return host.TextAt(MAP_SAMPLE_ROOM, 80); })) << host.client.output;
    host.Click(MAP_SAMPLE_ROOM);
    host.Click(SERVER_NAME);
    host.input->Tap("End");
    for (int i = 0; i < 20; i++) {
        host.input->Tap("BackSpace");
    }
    host.input->Type("zulu menu host");
    host.Click(MAX_PLAYERS);
    // the network is the LAN unless the player picks the Internet
    host.Click(START_SERVER);
    ASSERT_TRUE(host.client.WaitFor("Server spawned on port " + std::to_string(port) + ".\n", 60000))
        << host.client.output;
    ASSERT_TRUE(host.client.WaitFor("msec to load sample_room\n", 60000)) << host.client.output;
    host.client.Type("net_LANServer\n");
    EXPECT_TRUE(host.client.WaitFor("\"net_LANServer\" is:\"1\"", 20000)) << host.client.output;

    ASSERT_TRUE(joiner.WaitForTheMenu()) << joiner.client.output;
    joiner.Click(MULTIPLAYER);
    joiner.Click(LAN_SCAN);
    const std::string found = ":" + std::to_string(port) + " - protocol 2.41 - zulu menu host\n";
    ASSERT_TRUE(joiner.client.WaitFor(found, 20000)) << joiner.client.output;
    ASSERT_TRUE(joiner.client.WaitFor("Scanned for servers on the LAN\n", 20000)) << joiner.client.output;
    EXPECT_TRUE(AppearInOrder(joiner.client.output, {"si_maxPlayers = 8\n", "si_map = sample_room\n", found}))
        << joiner.client.output;
    // Other tests' servers may answer too ("Tarnwick server", or no name):
    // sorted by name downwards (a second click turns the order), in either
    // letter case "zulu menu host" comes first.
    // Its row shows the name, the map, the players and the ping.
    joiner.Click(SORT_BY_NAME);
    joiner.Click(SORT_BY_NAME);
    EXPECT_TRUE(joiner.WaitUntil([&] {
        const int name[2] = {235, FIRST_SERVER[1]}, map[2] = {365, FIRST_SERVER[1]},
                  players[2] = {475, FIRST_SERVER[1]}, ping[2] = {545, FIRST_SERVER[1]};
        return joiner.TextAt(name, 60) && joiner.TextAt(map, 60) && joiner.TextAt(players, 40) &&
               joiner.TextAt(ping, 30);
    })) << joiner.client.output;
    joiner.Click(FIRST_SERVER);
    joiner.Click(JOIN);

    EXPECT_TRUE(host.client.WaitFor("client 1 usercmd at tic ", 60000))
        << host.client.output << joiner.client.output;
    EXPECT_TRUE(joiner.client.WaitFor("msec to load sample_room\n", 60000)) << joiner.client.output;
    EXPECT_TRUE(joiner.WaitUntil([&] { return joiner.SeesTheGame(); })) << joiner.client.output;
    joiner.Quit();
    host.Quit();
}

// A dedicated server found with a LAN scan and joined from the browser dies:
// the client says that the connection is lost, and its OK leads back to the
// menu. The server comes back on the same port; a new scan finds it and
// joining from the browser reaches it again.
TEST(MultiplayerMenuProgramTest, RejoinAServerThatDiedAndCameBack) {
    TW_REQUIRE_XVFB();
    const int port = FreeLanScanPort();
    if (port == 0) {
        GTEST_SKIP() << "every port from 28008 to 28011 is taken";
    }
    std::unique_ptr<koDedicatedRun> server;
    auto serve = [&] {
        server.reset(new koDedicatedRun);
        return server->StartOnPipe(SampleGameArgs(
                   server->install, {"+set", "developer", "1", "+set", "net_LANServer", "1", "+set",
                                     "net_port", std::to_string(port), "+set", "si_name", "zulu rejoin host",
                                     "+spawnServer", TW_SAMPLE_MAP})) &&
               server->WaitFor("Not sending heartbeats\n", 60000) &&
               SpawnedServerPort(server->output) == port;
    };
    ASSERT_TRUE(serve()) << server->output;

    koMenuPlayer player;
    ASSERT_TRUE(player.Start(
        {"+set", "developer", "1", "+set", "gui_filter_idle", "1", "+set", "net_clientServerTimeout", "5"}));
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    const std::string found = ":" + std::to_string(port) + " - protocol 2.41 - zulu rejoin host\n";
    // The `time`th join: the scan finds the server, sorted by name downwards
    // it heads the list, and the game of the sample room shows. The first
    // join clicks its row and "Join"; the second uses the keys alone.
    auto join = [&](int time) {
        auto seen = [&](const std::string& text, int tenths = 200) {
            return player.WaitUntil([&] { return CountOccurrences(player.client.output, text) >= time; },
                                    tenths);
        };
        player.Click(MULTIPLAYER);
        player.Click(LAN_SCAN);
        if (!seen(found) || !seen("Scanned for servers on the LAN\n")) {
            ADD_FAILURE() << "the scan did not find the server";
            return false;
        }
        // Sorting again by the key already in use only turns the list
        // round, and the answers of a new scan are not sorted in: from
        // another key, two clicks on "Server" sort by name downwards. The
        // other tests' servers answer the scan too.
        player.Click(SORT_BY_PING);
        player.Click(SORT_BY_NAME);
        player.Click(SORT_BY_NAME);
        const int name[2] = {235, FIRST_SERVER[1]};
        if (!player.WaitUntil([&] { return player.TextAt(name, 60); })) {
            player.SaveWindow("rejoin_browser_" + std::to_string(time));
            ADD_FAILURE() << "the browser shows no row";
            return false;
        }
        if (time == 1) {
            player.Click(FIRST_SERVER);
            player.Click(JOIN);
        } else {
            // The headings take no focus: the keys are still on "LAN scan",
            // the last button clicked, and one Shift+Tab back is the list;
            // Down and Up end on its top row, and Return joins it.
            player.BackTab();
            for (const char* key : {"Down", "Up", "Return"}) {
                player.input->Tap(key);
            }
        }
        // joining reloads the engine and loads the map: a minute on a busy machine
        if (!seen("msec to load sample_room\n", MINUTE_IN_TENTHS)) {
            player.SaveWindow("rejoin_load_" + std::to_string(time));
            ADD_FAILURE() << "join " << time << " did not load the map";
            return false;
        }
        if (!player.WaitUntil([&] { return player.SeesTheGame(); })) {
            player.SaveWindow("rejoin_game_" + std::to_string(time));
            ADD_FAILURE() << "join " << time << " does not show the game";
            return false;
        }
        return true;
    };
    ASSERT_TRUE(join(1)) << player.client.output;
    ASSERT_TRUE(server->WaitFor("client 0 usercmd at tic ", 60000)) << server->output << player.client.output;

    kill(server->pid, SIGKILL);
    server->Finish();
    ASSERT_TRUE(player.client.WaitFor("MessageBox: Connection lost - The server stopped answering.\n", 30000))
        << player.client.output;
    player.Click(BOX_OK);
    ASSERT_TRUE(player.WaitForColour(FIRST_BUTTON, 2, 0)) << player.client.output;

    ASSERT_TRUE(serve()) << server->output;
    ASSERT_TRUE(join(2)) << player.client.output;
    EXPECT_TRUE(server->WaitFor("client 0 usercmd at tic ", 60000)) << server->output << player.client.output;
    EXPECT_EQ(player.client.output.find("Choose a server from the list first."), std::string::npos)
        << player.client.output;
    player.Quit();
}

// A join that cannot start says why in a box, and its OK (the first Return)
// closes it. A box that came up over no menu, right after an engine reload,
// leaves none; Escape brings the menu.
TEST_F(MenuProgramTest, AFailedJoinAfterAReloadLeavesTheMenuToEscape) {
    ASSERT_TRUE(player.Start({"+set", "developer", "1"}));
    ASSERT_TRUE(player.WaitForTheMenu()) << player.client.output;
    player.client.Type("reloadEngine\n");
    ASSERT_TRUE(player.client.WaitFor("============= ReloadEngine end", 60000)) << player.client.output;
    player.client.Type("connect 7\n");
    ASSERT_TRUE(player.client.WaitFor("MessageBox: Connect - Choose a server from the list first.\n"))
        << player.client.output;
    // The first Return presses the box's one button once it is drawn.
    ASSERT_TRUE(player.WaitUntil([&] { return player.TextAt(BOX_MESSAGE, 250); })) << player.client.output;
    player.input->Tap("Return");
    ASSERT_TRUE(player.WaitUntil([&] { return !player.TextAt(BOX_MESSAGE, 250); })) << player.client.output;
    player.input->Tap("Escape");
    // The splash is blue too: the menu shows by working.
    player.Click(MULTIPLAYER);
    player.Click(LAN_SCAN);
    EXPECT_TRUE(player.client.WaitFor("Scanned for servers on the LAN\n", 20000)) << player.client.output;
    player.Quit();
}

}  // namespace

#endif
