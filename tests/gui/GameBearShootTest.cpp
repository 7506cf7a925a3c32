/*
 * Plays the bear shooting window one frame at a time and compares its fields, the GUI state,
 * raised events and played sounds with expected values. SetUp loads a window whose new game
 * request waits for the first draw, so tests needing a running game begin with Frames(1). They
 * then raise request flags such as onFire for the next draw to act on, or set fields by hand and
 * call one update method directly. Two times are at work: the bed's clock, set by SetTime, and a
 * countdown that loses 0.016 s per draw.
 */
#include <string>

#include "framework/Common.h"
#include "gui/GameFixture.h"
#include "gui/games/GameBearShootWindow.h"

namespace {

class BearShootTest : public koGameTest {
protected:
    void SetUp() override {
        koGameTest::SetUp();
        bed.SetTime(1000);
        game =
            dynamic_cast<koGameBearShootWindow*>(Load("gameBearShootDef", "rect 0, 0, 640, 480 OnNewGame 1",
                                                      {"GameOver", "DisableFireButton", "EnableFireButton"}));
        ASSERT_NE(game, nullptr);
    }
    void Frames(int n) {
        for (int i = 0; i < n; i++) {
            game->Draw(0, 0.0f, 0.0f);
        }
    }
    // These are static cvars, not fields of one window. Tests draw a frame after setting them and
    // before raising onFire, so the turret has taken up the new aim.
    void Aim(float angle, float force) {
        koGameBearShootWindow::bearTurretAngle.SetFloat(angle);
        koGameBearShootWindow::bearTurretForce.SetFloat(force);
    }
    koGameBearShootWindow* game = nullptr;
};

TEST_F(BearShootTest, KeywordsAndVariables) {
    // The definition set the request through a differently capitalised name;
    // nothing happens until the window is drawn.
    EXPECT_TRUE(game->onNewGame);
    EXPECT_FALSE(game->gamerunning);
    EXPECT_EQ(State("time_remaining"), "");
    EXPECT_EQ(game->GetWinVarByName("GAMERUNNING"), &game->gamerunning);
    EXPECT_EQ(game->entities.Num(), 7);
    EXPECT_EQ(services.common.warnings.size(), 0u);

    // Only the exact spelling of the keyword makes a game (or any) window.
    game = nullptr;
    // An unmatched keyword leaves the Desktop without a child, which Load reports as nullptr.
    EXPECT_EQ(Load("gamebearshootdef", "rect 0, 0, 10, 10", {}), nullptr);
}

TEST_F(BearShootTest, FirstFrameAndFiring) {
    Frames(1);
    EXPECT_TRUE(game->gamerunning);
    EXPECT_FALSE(game->onNewGame);
    // One frame leaves 60 - 0.016 = 59.984 s, which still shows as 60.0 with one decimal.
    EXPECT_EQ(State("time_remaining"), "60.0");
    // The first frame changes the wind: 25 to 100 either way, arrow to match.
    EXPECT_GE(std::abs(game->windStrength), 25.0f);
    EXPECT_LE(std::abs(game->windStrength), 100.0f);
    EXPECT_EQ(game->wind->rotation, game->windStrength > 0 ? 0.0f : 180.0f);
    // The clock stands at 1000, so the next change is due at 8000 or later.
    EXPECT_GT(game->nextWindChange, 1000 + 7000 - 1);

    Aim(90.0f, 300.0f);
    Frames(1);
    game->onFire = true;
    Frames(1);
    EXPECT_FALSE(game->onFire);
    EXPECT_EQ(Count("DisableFireButton"), 1);
    ASSERT_FALSE(world.played.empty());
    EXPECT_EQ(world.played[0], "arcade_sargeshoot@-1");
    EXPECT_TRUE(game->bear->visible);
    EXPECT_TRUE(game->gunBlast->visible);
    EXPECT_EQ(game->turretForce, 300.0f);
    // Straight up: direction (0.18, -1), so the bear starts above the muzzle.
    EXPECT_NEAR(game->bear->velocity.x, 0.18f * 300.0f, 2.0f);
    // Screen y grows downwards, so up is negative. The limit leaves room for gravity: -300 plus
    // one step of 240 * 0.016 = 3.84 is about -296.
    EXPECT_LT(game->bear->velocity.y, -290.0f);
}

TEST_F(BearShootTest, PinnedShotScores) {
    Frames(1);
    Aim(33.0f, 500.0f);
    Frames(1);
    game->onFire = true;
    int frames = 0;
    // The frame limit turns a miss into a failed score check instead of an endless loop.
    while (game->playerScore == 0 && frames < 300) {
        Frames(1);
        frames++;
    }
    EXPECT_EQ(game->playerScore, 1);
    EXPECT_EQ(State("player_score"), "1");
    EXPECT_TRUE(game->bearHitHelicopter);
    EXPECT_FALSE(game->bear->visible);
    EXPECT_EQ(game->helicopter->materialName, "game/bearshoot/helicopter_broken");
    EXPECT_EQ(world.played.back(), "arcade_balloonpop@-1");

    // The helicopter falls and lands; the shot ends 2 s after the hit.
    const int hitTime = game->shrinkStartTime;
    // 130 frames are about 2.08 s of motion, enough for the fall; the loop stops early once the
    // helicopter is hidden.
    for (int t = 1; t <= 130 && game->helicopter->visible; t++) {
        Frames(1);
    }
    EXPECT_FALSE(game->helicopter->visible);
    EXPECT_EQ(game->goal->materialName, "game/bearshoot/goal_dead");
    EXPECT_EQ(world.played.back(), "arcade_beargroan@1");
    // The clock is set by hand to one millisecond past the 2000 ms limit, so a single frame ends
    // the shot and brings back a whole helicopter.
    bed.SetTime(hitTime + 2001);
    Frames(1);
    EXPECT_EQ(Count("EnableFireButton"), 1);
    EXPECT_TRUE(game->helicopter->visible);
    EXPECT_EQ(game->helicopter->materialName, "game/bearshoot/helicopter");
    EXPECT_TRUE(game->helicopter->fadeIn);
}

TEST_F(BearShootTest, ScoreLevelsAndTimeOut) {
    Frames(1);
    // UpdateScore itself adds the point for the flagged hit: 4 becomes 5, and that reaches level 2
    // with its 30 extra seconds.
    game->playerScore = 4;
    game->scoreChanged = true;
    game->UpdateScore();
    EXPECT_EQ(game->currentLevel, 2);
    EXPECT_EQ(State("current_level"), "2");
    EXPECT_EQ(world.played.back(), "arcade_levelcomplete1@3");
    EXPECT_NEAR(game->timeRemaining, 59.984f + 30.0f, 1e-3f);

    // Level 2: the helicopter turns at the top and bottom at 30 px/s.
    game->helicopter->position.y = 250.0f;
    game->UpdateHelicopter();
    EXPECT_EQ(game->helicopter->velocity.y, -30.0f);
    // The goal must take the helicopter's velocity, or the two would drift apart.
    EXPECT_EQ(game->goal->velocity.y, -30.0f);

    // Time out: "GameOver" once, a hit in the same frame does not count.
    game->timeRemaining = 0.01f;
    game->scoreChanged = true;
    // The first of these frames uses up the 0.01 s, being 0.016 s long. The other four show that
    // the event is not raised again.
    Frames(5);
    EXPECT_EQ(Count("GameOver"), 1);
    EXPECT_EQ(game->playerScore, 5);
    EXPECT_EQ(State("time_remaining"), "0.0");

    game->onContinue = true;
    Frames(1);
    EXPECT_FALSE(game->gameOver);
    // The frame that handles the request also runs, so it already takes its 0.016 s from the fresh
    // 60.
    EXPECT_NEAR(game->timeRemaining, 60.0f - 0.016f, 1e-4f);
}

TEST_F(BearShootTest, GroundBounceAndRest) {
    Frames(1);
    game->bear->SetVisible(true);
    game->bearShrinkSize = 1.0f;
    game->windStrength = 0.0f;
    game->bear->position = koVec2(100.0f, 390.0f);
    game->bear->velocity = koVec2(100.0f, 200.0f);
    game->UpdateBear();
    EXPECT_EQ(game->bear->position.y, 380.0f);
    // Gravity is added before the bounce: 200 + 3.84 = 203.84, then halved and turned round to
    // -101.92.
    EXPECT_NEAR(game->bear->velocity.y, -0.5f * (200.0f + 240.0f * 0.016f), 1e-3f);
    EXPECT_TRUE(game->bearShrinking);

    // Too slow to bounce: the bear rests, pointing at -90 degrees.
    game->bearShrinking = false;
    game->bear->position.y = 381.0f;
    game->bear->velocity = koVec2(5.0f, 5.0f);
    game->UpdateBear();
    EXPECT_EQ(game->bear->velocity.x, 0.0f);
    EXPECT_EQ(game->bear->velocity.y, 0.0f);
    EXPECT_EQ(game->bear->rotation, -90.0f);
    EXPECT_FALSE(game->bearShrinking);
}

TEST_F(BearShootTest, SaveRestore) {
    Frames(1);
    Aim(45.0f, 400.0f);
    Frames(1);
    game->onFire = true;
    Frames(20);
    const std::string first = Save(game);
    const int bearIndex = game->entities.FindIndex(game->bear);

    // Playing on changes the state, so the restore has to put every compared value back.
    Frames(30);
    Restore(game, first);
    for (const std::string& w : services.common.warnings) ADD_FAILURE() << w;
    EXPECT_EQ(services.common.warnings.size(), 0u);
    // Comparing the saves byte for byte covers each saved field without naming it.
    EXPECT_EQ(Save(game), first);
    EXPECT_EQ(game->entities.FindIndex(game->bear), bearIndex);
    EXPECT_EQ(game->turret, game->entities[0]);
    Frames(1);

    // Damaged records: a cut-short file, an absurd count, a role outside the
    // list. Each fails with a warning and leaves a playable game.
    const int countOffset = static_cast<int>(first.size()) - 6 * 4;
    // The record ends in six 4-byte indexes into the entity list. The first gets 9, while the list
    // has seven entries.
    std::string badRole = first;
    badRole[countOffset] = 9;
    std::string hugeCount = first;
    // These sizes follow the order in which the fields are written. A field added to the record
    // before the entity count must be added here too, or the damage lands elsewhere.
    const size_t fieldsEnd = WindowRecordSize(game) + 4 * 2 + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 4 + 1 + 4 + 4 + 4 + 4 + 4;
    // Setting the top byte of the little-endian count makes it more than a billion.
    hugeCount[fieldsEnd + 3] = 0x40;
    for (const std::string& bad : {first.substr(0, first.size() / 2), hugeCount, badRole}) {
        services.common.warnings.clear();
        Restore(game, bad);
        EXPECT_FALSE(services.common.warnings.empty());
        ASSERT_NE(game->bear, nullptr);
        EXPECT_EQ(game->entities.Num(), 7);
        game->onNewGame = true;
        Frames(2);
    }
}

}  // namespace
