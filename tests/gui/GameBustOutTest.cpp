#include <cstdint>
#include <string>
#include <vector>

#include "framework/KeyInput.h"
#include "gui/GameFixture.h"
#include "gui/games/BustOutBoards.h"
#include "gui/games/GameBustOutWindow.h"
#include "sys/Sys.h"

namespace {

// A 32-bit bottom-up TGA of w x h pixels given top row first as RGBA.
std::string MakeTGA(int w, int h, const std::vector<uint8_t>& rgba) {
    // The TGA header is 18 bytes. Type 2 is uncompressed true colour, with 32 bits a pixel, 8 of
    // them alpha. Only the low bytes of width and height are filled, so each must stay below 256.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(w);
    tga[14] = static_cast<char>(h);
    tga[16] = 32;
    tga[17] = 8;
    // Without the top-down bit in the descriptor, the first row stored is the bottom one, so rows
    // are written last to first.
    for (int row = h - 1; row >= 0; row--) {
        for (int col = 0; col < w; col++) {
            const uint8_t* p = &rgba[(row * w + col) * 4];
            // TGA stores blue, green, red, alpha, hence the swapped indexes.
            tga += static_cast<char>(p[2]);
            tga += static_cast<char>(p[1]);
            tga += static_cast<char>(p[0]);
            tga += static_cast<char>(p[3]);
        }
    }
    return tga;
}

class BustOutTest : public koGameTest {
protected:
    void SetUp() override {
        koGameTest::SetUp();
        bed.SetTime(1000);
        bed.ui.SetCursorPos(320.0f, 300.0f);
        for (int b = 0; b < BUSTOUT_SAMPLE_BOARDS; b++) {
            uint8_t tga[BUSTOUT_BOARD_TGA_BYTES];
            ASSERT_TRUE(BustOutBoardTGA(b, tga));
            // Board indexes start at 0 but the image names at 1, so board 0 becomes level1.tga.
            Board(b + 1) = std::string(reinterpret_cast<const char*>(tga), sizeof(tga));
        }
    }
    // The reference comes from a map lookup that creates missing entries, so assigning adds or
    // replaces an image. Removing one needs erase on the map.
    std::string& Board(int n) {
        return services.files.files["guis/assets/bustout/level" + std::to_string(n) + ".tga"];
    }
    // The default text asks for three boards. Each call builds a new window, and pointers taken
    // from the former one should not be used afterwards.
    void Make(const std::string& body = "numLevels 3") {
        game = dynamic_cast<koGameBustOutWindow*>(Load("gameBustOutDef", "rect 0, 0, 640, 480 " + body,
                                                       {"GameOver", "levelComplete", "extraBall"}));
        ASSERT_NE(game, nullptr);
    }
    void Frames(int n) {
        for (int i = 0; i < n; i++) {
            game->Draw(0, 0.0f, 0.0f);
        }
    }
    int Bricks() const {
        int n = 0;
        for (const koList<BOBrick*>& row : game->board) {
            n += row.Num();
        }
        return n;
    }
    void Click() {
        sysEvent_s ev{};
        ev.eventType = SE_KEY;
        ev.value = K_MOUSE1;
        ev.value2 = 1;
        bool updateVisuals = false;
        game->HandleEvent(&ev, &updateVisuals);
    }
    koGameBustOutWindow* game = nullptr;
};

TEST(BustOutBrick, CollisionCases) {
    struct caseT {
        float px, py, vx, vy;
        // 0 is no hit, 1 the bottom edge, 2 the top edge and 3 either side. The two diagonal cases
        // near the corner (100, 100) mirror each other: a point 8 left and 3 above gives 3, a
        // point 3 left and 8 above gives 2.
        int expected;
        const char* what;
    };
    // Brick (100, 100) to (150, 120).
    const caseT cases[] = {
        {120, 90, 0, 100, 2, "falling onto the top inside the span"},
        {120, 80, 100, 100, 0, "more than 12 above the top, inside the span: no side test"},
        {100, 92, 0, 100, 2, "falling along the left edge meets the top-left corner"},
        {120, 125, 0, -100, 1, "rising into the bottom"},
        {120, 135, 0, -100, 0, "rising, too far below"},
        {92, 110, 100, 0, 3, "moving right into the left side"},
        {85, 110, 100, 0, 0, "moving right, too far left"},
        {95, 100, 100, 0, 3, "level with the top edge, near the corner"},
        {155, 110, -100, 0, 3, "moving left into the right side"},
        {92, 97, 100, 100, 3, "diagonal, more sideways than above the corner"},
        {97, 92, 100, 100, 2, "diagonal, more above than beside the corner"},
        {120, 110, 0, 0, 0, "not moving"},
        {155, 110, 100, 0, 0, "moving away to the right"},
    };
    for (const caseT& c : cases) {
        BOBrick brick;
        brick.x = 100;
        brick.y = 100;
        brick.width = 50;
        brick.height = 20;
        EXPECT_EQ(brick.checkCollision(koVec2(c.px, c.py), koVec2(c.vx, c.vy)), c.expected) << c.what;
        // Every case is repeated on a broken brick, which must never be hit, whatever the
        // geometry.
        brick.broken = true;
        EXPECT_EQ(brick.checkCollision(koVec2(c.px, c.py), koVec2(c.vx, c.vy)), 0) << c.what;
    }
}

TEST_F(BustOutTest, SampleBoardsLayOut) {
    Make();
    EXPECT_EQ(game->NumBoards(), 3);
    for (int level = 1; level <= 4; level++) {
        game->currentLevel = level;
        game->ClearBoard();
        // The counter is cleared by hand so that it can be compared with the bricks of this one
        // layout.
        game->bricksLeft = 0;
        game->SetCurrentBoard();
        // Level 4 wraps to the first board.
        const char* const* art = BustOutBoardArt((level - 1) % 3);
        int expected = 0;
        for (int row = 0; row < 12; row++) {
            int inRow = 0;
            for (int col = 0; col < 9; col++) {
                const char c = art[row][col];
                if (c == '.') {
                    continue;
                }
                // A row's list holds only the bricks that exist, so the index advances separately
                // from the column. With art starting \".a\", the brick of column 1 is entry 0 and
                // lies at x = 11 + 68.78 = 79.78.
                const BOBrick* brick = game->board[row][inRow++];
                EXPECT_NEAR(brick->x, 11.0f + col * 68.777778f, 1e-3f);
                EXPECT_NEAR(brick->y, 24.0f + row * 21.333334f, 1e-3f);
                // M has to be tested first, because it is a capital too and would otherwise count
                // as kind 1.
                const int kind = c == 'M' ? 2 : (c >= 'A' && c <= 'Z') ? 1 : 0;
                EXPECT_EQ(brick->powerupKind, kind) << "level " << level << " row " << row << " col " << col;
                // The image's alpha picks the powerup kind and must not reach the drawn colour, so
                // every brick stays opaque.
                EXPECT_EQ(brick->entity->color.w, 1.0f);
            }
            EXPECT_EQ(game->board[row].Num(), inRow);
            expected += inRow;
        }
        EXPECT_GT(expected, 0);
        EXPECT_EQ(game->bricksLeft, expected);
    }
}

TEST_F(BustOutTest, BoardPixelsAndBadBoards) {
    // One row of pixels: alpha 0, 127, 128, 254, 255, with colours.
    std::vector<uint8_t> px(9 * 12 * 4, 0);
    const uint8_t alphas[] = {0, 127, 128, 254, 255};
    for (int c = 0; c < 5; c++) {
        px[c * 4 + 0] = 255;
        px[c * 4 + 1] = 51;
        px[c * 4 + 3] = alphas[c];
    }
    Board(1) = MakeTGA(9, 12, px);
    Board(2) = MakeTGA(3, 3, std::vector<uint8_t>(36, 255));  // too small: refused
    services.files.files.erase("guis/assets/bustout/level3.tga");
    services.common.developer = true;
    Make();
    EXPECT_NE(services.common.printed.find("level image not correct dimensions! (3 x 3)"), std::string::npos);
    game->SetCurrentBoard();
    // Alpha 0 means no brick, so five painted pixels give four bricks. The rest of the image is
    // all zero and adds none.
    ASSERT_EQ(game->board[0].Num(), 4);
    // Alpha 127 gives kind 1, 128 and 254 give kind 2, and 255 a plain brick. The samples sit on
    // both sides of each border.
    const int kinds[] = {1, 2, 2, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(game->board[0][i]->powerupKind, kinds[i]);
        // The green byte 51 becomes 51 / 255 = 0.2.
        EXPECT_FLOAT_EQ(game->board[0][i]->entity->color.y, 0.2f);
    }
    // Small and missing images give empty boards.
    for (int level : {2, 3}) {
        game->ClearBoard();
        game->currentLevel = level;
        game->SetCurrentBoard();
        EXPECT_EQ(Bricks(), 0);
    }

    // Counts outside the range are refused; a later count cannot name more
    // boards than were loaded.
    services.common.warnings.clear();
    // -1 and 1000 cause the two warnings. 7 is within range, but only two boards were loaded, so
    // the count stays 2 without a warning.
    Make("numLevels 2 numLevels 7 numLevels -1 numLevels 1000");
    EXPECT_EQ(game->numLevels, 2);
    EXPECT_EQ(game->NumBoards(), 2);
    EXPECT_EQ(services.common.warnings.size(), 2u);

    // Without boards a new game lays out nothing.
    Make("");
    game->onNewGame = true;
    Frames(2);
    EXPECT_EQ(Bricks(), 0);
    EXPECT_TRUE(game->gamerunning);
}

TEST_F(BustOutTest, LevelsSpeedUp) {
    Make();
    game->onNewGame = true;
    Frames(1);
    EXPECT_EQ(game->ballSpeed, 250.0f);
    // A new game writes no state key before the first score update.
    EXPECT_EQ(State("player_score"), "");
    // The speed goes from 250 to 350, 400 and 450; the repeated 450 shows that it stops rising
    // there.
    const float speeds[] = {350.0f, 400.0f, 450.0f, 450.0f};
    for (float speed : speeds) {
        game->onNewLevel = true;
        Frames(1);
        EXPECT_EQ(game->ballSpeed, speed);
        EXPECT_EQ(State("current_level"), std::to_string(game->currentLevel));
    }
    // The first ceiling touch of a board speeds the ball up once.
    Click();
    game->balls[0]->position = koVec2(300.0f, 10.0f);
    game->balls[0]->velocity = koVec2(0.0f, -100.0f);
    game->UpdateBall();
    // The first touch turned the ball round, so it is sent up again. A second boost would give 450
    // * 1.25 * 1.25 = 703.125 instead of 562.5.
    game->balls[0]->velocity = koVec2(0.0f, -100.0f);
    game->UpdateBall();
    EXPECT_EQ(game->ballSpeed, 450.0f * 1.25f);
}

TEST_F(BustOutTest, BallsLaunchBounceAndRunOut) {
    Make();
    game->onNewGame = true;
    Frames(1);
    Click();
    Click();  // a ball in play: nothing more
    ASSERT_EQ(game->ballsInPlay, 1);
    EXPECT_EQ(game->balls.Num(), 1);
    BOEntity* ball = game->balls[0];
    EXPECT_TRUE(ball->visible);
    // The launch direction is (1, -2) scaled to length 1, so the parts are about 111.8 and -223.6
    // and the total speed is 250.
    EXPECT_NEAR(ball->velocity.x, 250.0f / std::sqrt(5.0f), 1e-3f);
    EXPECT_NEAR(ball->velocity.y, -500.0f / std::sqrt(5.0f), 1e-3f);

    // A brick and a wall in the same frame: only the bounce sound plays.
    BOBrick* brick = game->board[2][0];
    // A ball's position is its top left corner, with the centre 12 further in both directions.
    // This puts the centre 2 below the brick's bottom edge.
    ball->position = koVec2(brick->x - 10.0f, brick->y + brick->height + 2.0f - 12.0f);
    // This x replaces the one just set and brings the ball to the left wall.
    ball->position.x = 4.0f;
    ball->velocity = koVec2(-100.0f, -100.0f);
    koVec2 centre = ball->position + koVec2(12.0f, 12.0f);
    // The check uses the x velocity as the wall bounce leaves it, turned to the right. It makes
    // sure the placed ball really meets the brick, so that the sound check below means something.
    ASSERT_NE(brick->checkCollision(centre, koVec2(100.0f, -100.0f)), 0);
    world.played.clear();
    const int before = game->bricksLeft;
    game->UpdateBall();
    EXPECT_EQ(game->bricksLeft, before - 1);
    EXPECT_EQ(game->playerScore, 100);
    ASSERT_EQ(world.played.size(), 1u);
    EXPECT_EQ(world.played[0].substr(0, 18), "arcade_ballbounce@");

    // Four balls a game: the fourth loss ends it.
    for (int lost = 1; lost <= 4; lost++) {
        // The first round loses the ball launched above; later rounds have to launch their own.
        if (game->ballsInPlay == 0) {
            Click();
        }
        // 500 is below the 480 high window, so the next frame counts the ball as lost.
        game->balls[0]->position.y = 500.0f;
        Frames(1);
        EXPECT_EQ(game->ballsInPlay, 0);
        EXPECT_EQ(game->gameOver, lost == 4);
        EXPECT_EQ(world.played.back(), lost == 4 ? "arcade_sadsound@6" : "arcade_missedball@6");
    }
    EXPECT_EQ(Count("GameOver"), 1);
    game->onContinue = true;
    Frames(1);
    // This counts the balls left after the one being played, so 3 gives four balls in all.
    EXPECT_EQ(game->ballsRemaining, 3);
    EXPECT_FALSE(game->gameOver);
}

TEST_F(BustOutTest, PowerupsAndExtraBall) {
    Make();
    game->onNewGame = true;
    Frames(1);
    Click();
    BOBrick source;
    // The powerup starts just above the paddle, so the very next update catches it.
    source.x = game->paddle->x;
    source.y = game->paddle->y - 16.0f;
    source.powerupKind = 2;
    game->CreatePowerup(&source);
    game->UpdatePowerups();
    // Kind 2 adds two balls to the one in play. The list grows with them, and they take the
    // entries after the first.
    EXPECT_EQ(game->ballsInPlay, 3);
    EXPECT_EQ(game->balls.Num(), 3);
    EXPECT_EQ(game->powerups.Num(), 0);
    EXPECT_EQ(world.played.back(), "arcade_powerup@6");
    for (int i = 1; i < 3; i++) {
        // The new balls may fly in directions of their own, so only the length of the velocity is
        // compared.
        EXPECT_NEAR(game->balls[i]->velocity.Length(), game->ballSpeed, 1e-2f);
    }
    // Losing two of three leaves the game going with the third.
    game->balls[0]->position.y = 500.0f;
    game->balls[1]->position.y = 500.0f;
    Frames(1);
    EXPECT_EQ(game->ballsInPlay, 1);
    EXPECT_EQ(game->ballsRemaining, 3);

    source.powerupKind = 1;
    game->CreatePowerup(&source);
    Frames(1);
    // Drawing has not moved the bed's clock from 1000, so the 15 s are counted from there.
    EXPECT_EQ(game->bigPaddleUntil, 1000 + 15000);
    // Catching the powerup only sets the end time; the paddle is seen wide after one more frame.
    Frames(1);
    EXPECT_EQ(game->paddle->width, 160.0f);
    EXPECT_EQ(game->paddle->entity->materialName, "game/bustout/doublepaddle");

    game->playerScore = 10000;
    // The score was set directly, so the flag is needed to have it looked at for the extra ball.
    game->scoreChanged = true;
    Frames(1);
    EXPECT_EQ(Count("extraBall"), 1);
    EXPECT_EQ(game->ballsRemaining, 4);
    EXPECT_EQ(game->nextBallScore, 20000);
    EXPECT_EQ(State("next_ball_score"), "20000");
}

TEST_F(BustOutTest, SaveRestore) {
    Make();
    game->onNewGame = true;
    Frames(1);
    Click();
    BOBrick source;
    source.x = 100;
    source.y = 100;
    source.powerupKind = 1;
    // Unlike the powerup caught in the test above, this one starts high up and is still falling
    // when saved, so the record holds one.
    game->CreatePowerup(&source);
    Frames(3);
    const std::string first = Save(game);
    const int bricks = Bricks();
    Frames(10);
    Restore(game, first);
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_EQ(Save(game), first);
    EXPECT_EQ(Bricks(), bricks);
    EXPECT_EQ(game->balls.Num(), 1);
    EXPECT_EQ(game->powerups.Num(), 1);
    // The paddle must point to the restored entity in the list, not to one from before the
    // restore.
    EXPECT_EQ(game->paddle->entity, game->entities[0]);
    Frames(5);

    // Cut short, or a brick pointing outside the list: refused, and a fresh
    // game with its paddle remains.
    std::string badBrick = first;
    // The record's last four bytes are an entity index. Its low byte becomes 0x7f, which takes it
    // past the end of the list.
    const size_t lastIndex = badBrick.size() - 4;
    badBrick[lastIndex] = 0x7f;
    for (const std::string& bad : {first.substr(0, first.size() - 30), badBrick}) {
        services.common.warnings.clear();
        Restore(game, bad);
        EXPECT_FALSE(services.common.warnings.empty());
        ASSERT_NE(game->paddle, nullptr);
        // The refused bricks, balls and powerups must leave nothing behind; only the paddle's own
        // entity remains.
        EXPECT_EQ(game->entities.Num(), 1);
        game->onNewGame = true;
        Frames(2);
        EXPECT_GT(Bricks(), 0);
    }
}

}  // namespace
