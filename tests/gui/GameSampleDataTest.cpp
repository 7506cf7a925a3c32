/*
 * Loads the sample arcade GUIs from the source tree, plays a few steps and checks the state their
 * game windows reach. LoadSample builds the desktop that Press searches, so a test loads its GUI
 * before pressing a button. Press runs the button's action script directly, without cursor or key
 * events, and the tests draw the game once before they read what the press did. The last test
 * needs no desktop and searches the sound declarations as plain text.
 */
#include <string>

#include "gui/GameFixture.h"
#include "gui/games/BustOutBoards.h"
#include "gui/games/GameBearShootWindow.h"
#include "gui/games/GameBustOutWindow.h"
#include "gui/games/GameSSDWindow.h"
#include "library/Lexer.h"

namespace {

class GameSampleDataTest : public koGameTest {
protected:
    void SetUp() override {
        koGameTest::SetUp();
        services.files.diskRoot = std::string(TW_SOURCE_DIR) + "/base";
    }
    void TearDown() override {
        // Both references to the desktop are dropped before the base fixture tears down what it
        // set up.
        desktop = nullptr;
        bed.ui.SetDesktop(nullptr);
        koGameTest::TearDown();
    }
    // Parses a sample GUI and returns its child window of that name.
    koWindow* LoadSample(const char* path, const char* gameName) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(path, LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS | LEXOPT_ERRORS_AS_WARNINGS);
        EXPECT_TRUE(src.IsLoaded()) << path;
        // The opening keyword is consumed here because Parse is handed the source just after it.
        EXPECT_TRUE(src.ExpectTokenString("windowDef"));
        desktop->Parse(&src, false);
        desktop->FixupParms();
        // Errors were turned into warnings for the lexer, so a damaged sample would still load;
        // reporting each collected warning as a failure makes it count.
        for (const std::string& w : services.common.warnings) {
            ADD_FAILURE() << w;
        }
        // An unknown name gives null, which the callers' dynamic_cast passes on to their
        // ASSERT_NE.
        drawWin_t* dw = desktop->FindChildByName(gameName);
        return dw != nullptr ? dw->win : nullptr;
    }
    // Runs the action script of a button of the desktop.
    void Press(const char* button) {
        drawWin_t* dw = desktop->FindChildByName(button);
        // A failed ASSERT leaves Press alone, not the test that called it, which carries on with
        // its next statement.
        ASSERT_NE(dw, nullptr) << button;
        dw->win->RunScript(ON_ACTION);
    }
};

TEST_F(GameSampleDataTest, BearShootGui) {
    auto* game = dynamic_cast<koGameBearShootWindow*>(LoadSample("guis/arcade/bearshoot.gui", "BearShoot"));
    ASSERT_NE(game, nullptr);
    Press("NewGame");
    game->Draw(0, 0, 0);
    EXPECT_TRUE(game->gamerunning);
    Press("Fire");
    game->Draw(0, 0, 0);
    EXPECT_EQ(world.played[0], "arcade_sargeshoot@-1");
    // The game's event disables the GUI's fire button.
    EXPECT_TRUE(desktop->FindChildByName("Fire")->win->noEvents);
}

TEST_F(GameSampleDataTest, BustOutGuiAndBoards) {
    // The build draws the boards beside the packed data; here they are drawn
    // the same way into the test's files.
    for (int b = 0; b < BUSTOUT_SAMPLE_BOARDS; b++) {
        uint8_t tga[BUSTOUT_BOARD_TGA_BYTES];
        ASSERT_TRUE(BustOutBoardTGA(b, tga));
        // File names count from 1, so board 0 becomes level1.tga. The explicit size keeps zero
        // bytes in the image from ending the string early. The boards are stored before the GUI
        // loads, so they are there whenever the game asks for them.
        services.files.files["guis/assets/bustout/level" + std::to_string(b + 1) + ".tga"] =
            std::string(reinterpret_cast<const char*>(tga), sizeof(tga));
    }
    auto* game = dynamic_cast<koGameBustOutWindow*>(LoadSample("guis/arcade/bustout.gui", "BustOut"));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->numLevels, 3);
    Press("NewGame");
    game->Draw(0, 0, 0);
    EXPECT_TRUE(game->gamerunning);
    EXPECT_GT(game->bricksLeft, 0);
    EXPECT_EQ(game->NumBoards(), 3);
}

TEST_F(GameSampleDataTest, SSDGui) {
    auto* game = dynamic_cast<koGameSSDWindow*>(LoadSample("guis/arcade/ssd.gui", "SSD"));
    ASSERT_NE(game, nullptr);
    ASSERT_EQ(game->PlayableLevels(), 2);
    EXPECT_EQ(game->weaponData.Num(), 2);
    EXPECT_EQ(game->asteroidData[1].points, 150);
    EXPECT_EQ(game->asteroidData[1].damage, 15);
    Press("Start");
    game->Draw(0, 0, 0);
    EXPECT_TRUE(game->gameStats.running);
    game->ResetGameStats();
}

TEST_F(GameSampleDataTest, SoundShadersCoverEverySound) {
    void* buffer = nullptr;
    const int len = fileSystem->ReadFile("sound/arcade.sndshd", &buffer, nullptr);
    ASSERT_GT(len, 0);
    // The text is copied by length before the buffer is freed, and the check above keeps a failed
    // read from reaching this point.
    const std::string text(static_cast<const char*>(buffer), len);
    fileSystem->FreeFile(buffer);
    const char* const sounds[] = {
        "arcade_sargeshoot", "arcade_balloonpop", "arcade_beargroan",  "arcade_levelcomplete1",
        "arcade_ballbounce", "arcade_brickhit",   "arcade_missedball", "arcade_sadsound",
        "arcade_extraball",  "arcade_powerup",    "arcade_blaster",    "arcade_explode",
        "arcade_capture",
    };
    for (const char* s : sounds) {
        // The name must start a line and end at a tab, so a longer name that merely contains it,
        // or a mention inside a declaration, does not count. A declaration on the file's very
        // first line would not match either, as no newline precedes it.
        EXPECT_NE(text.find(std::string("\n") + s + "\t"), std::string::npos) << s;
    }
}

}  // namespace
