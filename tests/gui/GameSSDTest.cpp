/*
 * Checks the space shooting window at three depths: projection, hit circles and motion of single
 * entities, the parsing of level and weapon records, and whole games with scoring, powerups and
 * saves. Entities come from fixed pools shared by all windows, so each test must hand them back,
 * which TearDown does. Taking an entity from a pool is not enough to put it into play: it also has
 * to be added to the window's list, which the game's own rules work through. Starting, continuing
 * and resetting are flags acted on by the next draw, and game time, ssdTime, advances 16 ms per
 * draw only while the game runs.
 */
#include <climits>
#include <string>
#include <vector>

#include "framework/KeyInput.h"
#include "gui/GameFixture.h"
#include "gui/games/GameSSDWindow.h"
#include "sys/Sys.h"

namespace {

// Record numbers start at 1 while the lists start at 0. The asteroid record reads as speed 100 to
// 200, size 50 to 100, rotation 0.1 to 0.5, spawn 1000 to 2000, health 3, damage 10, points 100.
// The second number of levelData is the rescues needed: 2 in the first level, 1 in the second.
// Many expected values below come from these numbers, so a change here reaches most tests.
const char* const SSD_DEFINITION =
    "levelcount 2 weaponCount 2 "
    "levelData01 \"50 2\" "
    "asteroidData01 \"100 200 50 100 0.1 0.5 1000 2000 3 10 100\" "
    "astronautData01 \"100 200 0.1 0.2 3000 5000 1 500 -1000\" "
    "powerupData01 \"100 200 0.1 0.2 4000 8000\" "
    "levelData02 \"0 1\" "
    "asteroidData02 \"300 400 50 100 0 0 500 900 1 20 200\" "
    "astronautData02 \"100 200 0 0 3000 5000 1 500 -1000\" "
    "powerupData02 \"100 200 0 0 4000 8000\" "
    "weaponData01 \"1000 1 20\" "
    "weaponData02 \"2000 2.7 40\" ";

class SSDTest : public koGameTest {
protected:
    void SetUp() override {
        koGameTest::SetUp();
        bed.ui.SetCursorPos(320.0f, 240.0f);
        Make(SSD_DEFINITION);
    }
    void TearDown() override {
        // The pools outlive every window: leave them empty for the next test.
        ReleasePools();
        koGameTest::TearDown();
    }
    // Asks each pool for 64 entries by index. An index past a pool's capacity gives nullptr, so 64
    // only has to be at least as large as the largest pool.
    static void ReleasePools() {
        // This relies on the kinds being consecutive numbers from asteroid to powerup. A kind
        // added between them would fall into the default case and needs its own.
        for (int k = SSD_KIND_ASTEROID; k <= SSD_KIND_POWERUP; k++) {
            for (int i = 0; i < 64; i++) {
                SSDEntity* e = nullptr;
                switch (k) {
                    case SSD_KIND_ASTEROID:
                        e = SSDAsteroid::GetSpecificAsteroid(i);
                        break;
                    case SSD_KIND_ASTRONAUT:
                        e = SSDAstronaut::GetSpecificAstronaut(i);
                        break;
                    case SSD_KIND_EXPLOSION:
                        e = SSDExplosion::GetSpecificExplosion(i);
                        break;
                    case SSD_KIND_POINTS:
                        e = SSDPoints::GetSpecificPoints(i);
                        break;
                    case SSD_KIND_PROJECTILE:
                        e = SSDProjectile::GetSpecificProjectile(i);
                        break;
                    default:
                        e = SSDPowerup::GetSpecificPowerup(i);
                        break;
                }
                if (e != nullptr) {
                    // Entries belong to their pool, so they are marked free and not deleted.
                    e->inUse = false;
                }
            }
        }
    }
    void Make(const std::string& body) {
        game = dynamic_cast<koGameSSDWindow*>(
            Load("gameSSDDef", "rect 0, 0, 640, 480 " + body,
                 {"gameOver", "playerDamage", "levelComplete", "gameComplete", "startSuperBlaster",
                  "stopSuperBlaster", "nuke", "rescueAll"}));
        ASSERT_NE(game, nullptr);
    }
    void Frames(int n) {
        for (int i = 0; i < n; i++) {
            game->Draw(0, 0.0f, 0.0f);
        }
    }
    // Counts what is in the window's list, so an entity taken from a pool but not yet added is
    // left out.
    int CountKind(int kind) const {
        int n = 0;
        for (int i = 0; i < game->entities.Num(); i++) {
            n += game->entities[i]->kind == kind ? 1 : 0;
        }
        return n;
    }
    void Press(int key) {
        sysEvent_s ev{};
        ev.eventType = SE_KEY;
        ev.value = key;
        ev.value2 = 1;
        bool updateVisuals = false;
        game->HandleEvent(&ev, &updateVisuals);
    }
    koGameSSDWindow* game = nullptr;
};

TEST_F(SSDTest, ProjectionAndHitTest) {
    // The world's origin lies in the middle of the screen, and the camera stands 320 in front of
    // it, so the depth returned is z + 320.
    const koVec3 s = SSDEntity::WorldToScreen(koVec3(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(s.x, 319.5f);
    EXPECT_FLOAT_EQ(s.y, 239.5f);
    EXPECT_FLOAT_EQ(s.z, 320.0f);
    // The depth is 320 + 320 = 640, so offsets are scaled by 320 / 640 = 0.5: x is 319.5 + 160.
    // World y points up and screen y down, so y is 239.5 - 120.
    const koVec3 far = SSDEntity::WorldToScreen(koVec3(320.0f, 240.0f, 320.0f));
    EXPECT_FLOAT_EQ(far.x, 479.5f);
    EXPECT_FLOAT_EQ(far.y, 119.5f);
    // This direction is a plain shift without perspective: 400 - 320 = 80 and 240 - 100 = 140,
    // with z passed through. It does not undo WorldToScreen.
    const koVec3 back = SSDEntity::ScreenToWorld(koVec3(400.0f, 100.0f, 7.0f));
    EXPECT_EQ(back, koVec3(80.0f, 140.0f, 7.0f));

    // The hit circle shrinks with depth; strictly inside counts.
    SSDAstronaut* a = SSDAstronaut::GetNewAstronaut(game, koVec3(0.0f, 0.0f, -220.0f), 0.0f, 0.0f, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->hitRadius, 256.0f * 0.3f);
    // Camera depth 100: full radius 76.8.
    EXPECT_TRUE(a->HitTest(koVec2(319.5f + 76.7f, 239.5f)));
    // 76.7 and 76.9 lie on either side of the radius 256 * 0.3 = 76.8.
    EXPECT_FALSE(a->HitTest(koVec2(319.5f + 76.9f, 239.5f)));
    a->position.z = 3680.0f;  // camera depth 4000: nothing hits
    EXPECT_FALSE(a->HitTest(koVec2(319.5f, 239.5f)));
    a->position.z = 0.0f;
    a->noHit = true;
    // A shot at the exact centre must miss as well while noHit is set.
    EXPECT_FALSE(a->HitTest(koVec2(319.5f, 239.5f)));
}

TEST_F(SSDTest, PoolsRunFull) {
    std::vector<SSDAstronaut*> taken;
    for (int i = 0; i < 8; i++) {
        taken.push_back(SSDAstronaut::GetNewAstronaut(game, koVec3(0, 0, 3000), 100, 0, 1));
        ASSERT_NE(taken.back(), nullptr);
        // Free entries are handed out from the lowest index up.
        EXPECT_EQ(taken.back()->poolIndex, i);
    }
    EXPECT_EQ(SSDAstronaut::GetNewAstronaut(game, koVec3(0, 0, 3000), 100, 0, 1), nullptr);
    // A freed entry is the next one taken.
    taken[3]->DestroyEntity();
    // With the other seven still taken, the freed entry is the only one left to hand out.
    EXPECT_EQ(SSDAstronaut::GetNewAstronaut(game, koVec3(0, 0, 3000), 100, 0, 1), taken[3]);

    SSDAsteroid* over = SSDAsteroid::GetNewAsteroid(game, koVec3(0, 0, 0), koVec2(10, 10), 0, 0, 1);
    for (int i = 0; i < 16; i++) {
        // Score texts have a pool of sixteen. The one asteroid serves all of them as the place to
        // appear.
        ASSERT_NE(SSDPoints::GetNewPoints(game, over, 100, 1000, 50, koVec4(0, 1, 0, 1)), nullptr);
    }
    EXPECT_EQ(SSDPoints::GetNewPoints(game, over, 100, 1000, 50, koVec4(0, 1, 0, 1)), nullptr);
    EXPECT_EQ(SSDAstronaut::GetSpecificAstronaut(8), nullptr);
    // 7 is not one of the entity kinds, and the lookup must answer nullptr instead of picking some
    // pool.
    EXPECT_EQ(game->GetSpecificEntity(7, 0), nullptr);
}

TEST_F(SSDTest, EntityMotion) {
    // Update is called directly here, without Draw, so the test moves the game time itself.
    game->ssdTime = 1000;
    SSDAsteroid* a = SSDAsteroid::GetNewAsteroid(game, koVec3(0, 0, 3000), koVec2(50, 50), 500, 1.0f, 3);
    ASSERT_NE(a, nullptr);
    a->rotation = 358.0f;
    a->Update();
    EXPECT_EQ(a->position.z, 3000.0f);  // the first update only records the time
    game->ssdTime = 1016;
    a->Update();
    // Speed is units per second towards the player: 500 * 0.016 = 8, so z becomes 2992.
    EXPECT_FLOAT_EQ(a->position.z, 3000.0f - 500.0f * 0.016f);
    // A rotation speed of 1 is one full turn per second, here 5.76 degrees. 358 + 5.76 = 363.76
    // wraps round to 3.76.
    EXPECT_NEAR(a->rotation, 358.0f + 0.016f * 360.0f - 360.0f, 1e-3f);

    // A score text rises and fades, clamped at its end.
    SSDPoints* p = SSDPoints::GetNewPoints(game, a, 250, 1000, 50, koVec4(0, 1, 0, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "250");
    EXPECT_FLOAT_EQ(p->textScale, 0.4f);
    p->Update();
    // 500 of 1000 ms is half the life, so the text has risen 25 of its 50 units and faded to half.
    game->ssdTime = 1016 + 500;
    p->Update();
    EXPECT_NEAR(p->position.y - p->beginPosition.y, 25.0f, 1e-3f);
    EXPECT_NEAR(p->textColor.w, 0.5f, 1e-3f);
    // One millisecond past the end must give exactly the end position and not overshoot it.
    game->ssdTime = 1016 + 1001;
    p->Update();
    EXPECT_EQ(p->position, p->endPosition);
    EXPECT_TRUE(p->destroyed);

    // A killing explosion follows its buddy and ends it.
    SSDExplosion* e = SSDExplosion::GetNewExplosion(game, a->position, koVec2(100, 100), 300,
                                                    EXPLOSION_NORMAL, a, true, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->materialName, "game/SSD/fball");
    e->Update();
    // The buddy moves after the explosion was made, so a matching x shows that the position is
    // followed and not just copied at the start.
    a->position.x = 40.0f;
    // One millisecond more than the explosion's 300 ms, so this update is its last.
    game->ssdTime += 301;
    e->Update();
    EXPECT_EQ(e->position.x, 40.0f);
    EXPECT_TRUE(e->destroyed);
    EXPECT_TRUE(a->destroyed);
}

TEST_F(SSDTest, DefinitionRecords) {
    ASSERT_EQ(game->levelCount, 2);
    ASSERT_EQ(game->asteroidData.Num(), 2);
    const SSDAsteroidData& a = game->asteroidData[0];
    EXPECT_EQ(a.health, 3);
    EXPECT_EQ(a.damage, 10);
    EXPECT_EQ(a.points, 100);
    EXPECT_EQ(a.spawnMax, 2000);
    EXPECT_FLOAT_EQ(a.rotateMax, 0.5f);
    EXPECT_EQ(game->astronautData[0].penalty, -1000);
    EXPECT_EQ(game->levelData[0].rescuesToWin, 2);
    EXPECT_EQ(game->weaponData[1].damage, 2);  // 2.7 truncated
    EXPECT_EQ(game->weaponData[1].size, 40);
    EXPECT_EQ(services.common.warnings.size(), 0u);

    // A second count appends zero records; numbers come from the last two
    // characters; indexes outside the lists are refused with a warning.
    ReleasePools();
    // The counts 1 and 2 add up to three records, while levelCount keeps the last one, 2.
    // \"xyzLevelData02\" still names record 2, as text before the name and letter case do not
    // matter. The three warnings come from levelData00, below the first record, asteroidData04,
    // past the three that exist, and weapondata01, as no weapon count was given.
    Make(
        "levelcount 1 levelcount 2 xyzLevelData02 \"5 7\" levelData00 \"1 1\" asteroidData04 \"1\" "
        "weapondata01 \"1 1 1\"");
    EXPECT_EQ(game->levelCount, 2);
    EXPECT_EQ(game->levelData.Num(), 3);
    EXPECT_EQ(game->levelData[1].rescuesToWin, 7);
    EXPECT_EQ(game->levelData[0].rescuesToWin, 0);
    EXPECT_EQ(services.common.warnings.size(), 3u);
}

// Every field of every record takes the number at its place in the text; a
// number out of bounds clears the whole record.
TEST_F(SSDTest, RecordFieldsInTextOrder) {
    game->ParseLevelData(0, "1.5 2");
    EXPECT_FLOAT_EQ(game->levelData[0].spawnMargin, 1.5f);
    EXPECT_EQ(game->levelData[0].rescuesToWin, 2);

    // The numbers rise by one from field to field, so two swapped fields cannot go unnoticed.
    game->ParseAsteroidData(0, "1 2 3 4 5 6 7 8 9 10 11");
    const SSDAsteroidData& a = game->asteroidData[0];
    // Comparing whole vectors checks the fields together and shows all of them when one is wrong.
    EXPECT_EQ(std::vector<float>({a.speedMin, a.speedMax, a.sizeMin, a.sizeMax, a.rotateMin, a.rotateMax}),
              std::vector<float>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<int>({a.spawnMin, a.spawnMax, a.health, a.damage, a.points}),
              std::vector<int>({7, 8, 9, 10, 11}));

    game->ParseAstronautData(0, "1 2 3 4 5 6 7 8 9");
    const SSDAstronautData& s = game->astronautData[0];
    EXPECT_EQ(std::vector<float>({s.speedMin, s.speedMax, s.rotateMin, s.rotateMax}),
              std::vector<float>({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<int>({s.spawnMin, s.spawnMax, s.health, s.points, s.penalty}),
              std::vector<int>({5, 6, 7, 8, 9}));

    game->ParsePowerupData(0, "1 2 3 4 5 6");
    const SSDPowerupData& p = game->powerupData[0];
    EXPECT_EQ(std::vector<float>({p.speedMin, p.speedMax, p.rotateMin, p.rotateMax}),
              std::vector<float>({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<int>({p.spawnMin, p.spawnMax}), std::vector<int>({5, 6}));

    // Speed keeps its fraction, while damage and size are cut to whole numbers and not rounded:
    // 2.9 gives 2 and 3.9 gives 3.
    game->ParseWeaponData(0, "1.5 2.9 3.9");
    EXPECT_FLOAT_EQ(game->weaponData[0].speed, 1.5f);
    EXPECT_EQ(game->weaponData[0].damage, 2);
    EXPECT_EQ(game->weaponData[0].size, 3);
    EXPECT_EQ(services.common.warnings.size(), 0u);

    // The last field of a record too large: the record reads as zeros.
    game->ParsePowerupData(0, "1 2 3 4 5 999999999");
    // The first five numbers were valid, yet none may remain: a half filled record would mix new
    // and old values.
    EXPECT_EQ(game->powerupData[0].speedMin, 0.0f);
    EXPECT_EQ(game->powerupData[0].spawnMin, 0);
    // Exactly one warning is expected, naming the record type, so that a GUI author can find the
    // bad line.
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("PowerupData"), std::string::npos);
}

TEST_F(SSDTest, RunningAndShooting) {
    // Not running: frames change nothing.
    Frames(10);
    EXPECT_EQ(game->ssdTime, 0);
    EXPECT_EQ(State("target_info"), "No Target");

    // Only a request: the level is set up by the next draw, which also brings in the first entity
    // of each kind.
    game->beginLevel = true;
    Frames(1);
    EXPECT_TRUE(game->gameStats.running);
    EXPECT_EQ(CountKind(SSD_KIND_ASTEROID), 1);
    EXPECT_EQ(CountKind(SSD_KIND_ASTRONAUT), 1);
    EXPECT_EQ(CountKind(SSD_KIND_POWERUP), 1);
    Frames(59);
    // 60 running frames of 16 ms make 960. The ten frames drawn before the start added nothing.
    EXPECT_EQ(game->ssdTime, 960);
    EXPECT_EQ(State("currentLevel"), "1");

    // Aim at nothing: a shot without a hit. The second button does not fire.
    bed.ui.SetCursorPos(1.0f, 1.0f);
    // The target is worked out from the cursor during a draw, so each move of the cursor needs a
    // frame before the shot.
    Frames(1);
    ASSERT_EQ(game->gameStats.target, nullptr);
    Press(K_MOUSE1 + 1);  // MOUSE2
    EXPECT_EQ(game->gameStats.levelStats.shots, 0);
    world.played.clear();
    Press(K_MOUSE1);
    EXPECT_EQ(game->gameStats.levelStats.shots, 1);
    EXPECT_EQ(game->gameStats.levelStats.hits, 0);
    EXPECT_EQ(CountKind(SSD_KIND_PROJECTILE), 1);
    ASSERT_EQ(world.played.size(), 1u);
    EXPECT_EQ(world.played[0].substr(0, 15), "arcade_blaster@");
    // The accuracy text is refreshed by drawing, not by the shot: 0 hits in 1 shot.
    Frames(1);
    EXPECT_EQ(State("player_accuracy"), "0%");

    // Aim at an asteroid and shoot it down (health 3, damage 1).
    SSDEntity* rock = nullptr;
    for (int i = 0; i < game->entities.Num(); i++) {
        if (game->entities[i]->kind == SSD_KIND_ASTEROID) {
            rock = game->entities[i];
        }
    }
    ASSERT_NE(rock, nullptr);
    // The asteroid keeps moving, so its screen position is taken just before aiming and used in
    // the very next frame.
    const koVec3 s = SSDEntity::WorldToScreen(rock->position);
    bed.ui.SetCursorPos(s.x, s.y);
    Frames(1);
    ASSERT_EQ(game->gameStats.target, rock);
    // No frame is drawn between the shots, so the target stays the same asteroid until its health
    // of 3 is used up.
    for (int i = 0; i < 3; i++) {
        Press(K_MOUSE1);
    }
    EXPECT_EQ(game->gameStats.levelStats.hits, 3);
    EXPECT_EQ(game->gameStats.levelStats.asteroidsDestroyed, 1);
    EXPECT_EQ(game->gameStats.score, 100);
    EXPECT_EQ(State("player_score"), "100");
    // The destroyed asteroid may still be listed, but further shots must not hit or score it
    // again.
    EXPECT_TRUE(rock->noHit);
    Frames(1);
    // The miss before counts too: 3 hits in 4 shots.
    EXPECT_EQ(State("player_accuracy"), "75%");
}

// A restored save may hold any counts: the percentages shown stay inside
// int's range instead of overflowing it.
TEST_F(SSDTest, PercentagesOfCountsPastIntsRangeAreHeldInIt) {
    game->beginLevel = true;
    Frames(1);
    // One shot with INT_MIN hits would be INT_MIN * 100 percent. The rescue counts add up to
    // INT_MAX + (1 - INT_MAX) = 1, which gives INT_MAX * 100 percent at the other end.
    game->gameStats.levelStats.shots = 1;
    game->gameStats.levelStats.hits = INT_MIN;
    game->gameStats.levelStats.astronautsSaved = INT_MAX;
    game->gameStats.levelStats.astronautsKilled = 1 - INT_MAX;
    Frames(1);
    EXPECT_EQ(State("player_accuracy"), "-2147483648%");
    EXPECT_EQ(State("save_accuracy"), "2147483647%");
}

TEST_F(SSDTest, StrikesRescuesAndLevels) {
    game->beginLevel = true;
    Frames(1);
    // An asteroid reaching the player costs health.
    SSDAsteroid* rock = SSDAsteroid::GetNewAsteroid(game, koVec3(0, 0, 50), koVec2(50, 50), 0, 0, 3);
    // CheckForHits goes through the window's list, so the asteroid must be added before it can
    // strike.
    game->AddEntity(rock);
    game->CheckForHits();
    // The first level's asteroid damage is 10, taken from a health of 100.
    EXPECT_EQ(game->gameStats.health, 90);
    EXPECT_EQ(Count("playerDamage"), 1);
    EXPECT_EQ(State("player_health"), "90");
    // Set by the strike, so the same asteroid cannot cost health again in later frames.
    EXPECT_TRUE(rock->noPlayerDamage);
    // One outside the screen has passed the player.
    SSDAsteroid* missed = SSDAsteroid::GetNewAsteroid(game, koVec3(1000, 0, 50), koVec2(50, 50), 0, 0, 3);
    // At z 50 the depth is 370, so x 1000 lands at 319.5 + 1000 * 320 / 370, about 1184, far right
    // of the 640 wide screen.
    game->AddEntity(missed);
    game->CheckForHits();
    EXPECT_TRUE(missed->destroyed);
    EXPECT_EQ(game->gameStats.health, 90);

    // Two rescues win the first level; bonuses from the statistics.
    game->gameStats.levelStats.shots = 4;
    game->gameStats.levelStats.hits = 3;
    for (int i = 0; i < 2; i++) {
        SSDAstronaut* a = SSDAstronaut::GetNewAstronaut(game, koVec3(0, 0, 50), 0, 0, 1);
        game->AddEntity(a);
    }
    game->CheckForHits();
    EXPECT_EQ(game->gameStats.levelStats.astronautsSaved, 2);
    EXPECT_EQ(Count("levelComplete"), 1);
    EXPECT_FALSE(game->gameStats.running);
    // Levels are counted from 0 inside the window, so 1 is the second level. The GUI state shows
    // them counted from 1.
    EXPECT_EQ(game->gameStats.nextLevel, 1);
    // Two rescues at 500 points each, before any bonus is added.
    EXPECT_EQ(game->gameStats.preBonusScore, 1000);
    EXPECT_EQ(State("player_accuracy_score"), "500");  // (75 - 50) x 20
    EXPECT_EQ(State("save_accuracy_score"), "1000");   // (100 - 50) x 20
    // 1000 for the rescues, 500 for shooting and 1000 for saving every astronaut.
    EXPECT_EQ(game->gameStats.score, 2500);

    // The last level ends the game; no level beyond the data is started.
    game->beginLevel = true;
    Frames(1);
    EXPECT_EQ(game->gameStats.currentLevel, 1);
    game->LevelComplete();
    EXPECT_EQ(Count("gameComplete"), 1);
    game->beginLevel = true;
    Frames(1);
    // There is no third level record, so the request must be dropped and not read past the list.
    EXPECT_FALSE(game->gameStats.running);

    // Health to zero: game over; continuing restores it.
    game->gameStats.running = true;
    // More damage than there is health must end the game just once.
    game->AddDamage(200);
    EXPECT_EQ(Count("gameOver"), 1);
    EXPECT_FALSE(game->gameStats.running);
    game->continueGame = true;
    Frames(1);
    EXPECT_TRUE(game->gameStats.running);
    EXPECT_EQ(game->gameStats.health, 100);
}

TEST_F(SSDTest, PowerupsAndSounds) {
    game->beginLevel = true;
    Frames(1);
    SSDPowerup* p = SSDPowerup::GetNewPowerup(game, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->hitRadius, 200.0f * 0.3f);
    // The kind is set by hand so that the test does not depend on the one the powerup was given.
    p->powerupKind = POWERUP_SUPER_BLASTER;
    // The first hit only opens the powerup. Its effect comes when it then reaches the player, so
    // the order of these two calls matters.
    p->OnHit(K_MOUSE1);
    EXPECT_EQ(p->powerupState, POWERUP_OPEN);
    EXPECT_EQ(p->materialName, "game/SSD/powerupSuperBlasterOpen");
    p->OnStrikePlayer();
    EXPECT_TRUE(p->destroyed);
    EXPECT_EQ(Count("startSuperBlaster"), 1);
    EXPECT_EQ(game->gameStats.weapon, 1);
    const int timeout = game->superBlasterTimeout;
    EXPECT_EQ(timeout, game->ssdTime + 10000);
    // Game time stands still once the game is over, so without the running check an unlucky strike
    // would keep this loop going for ever.
    while (game->ssdTime <= timeout && game->gameStats.running) {
        Frames(1);
    }
    EXPECT_EQ(Count("stopSuperBlaster"), 1);
    EXPECT_EQ(game->gameStats.weapon, 0);

    // Sound channels rotate over 0 to 7.
    world.played.clear();
    for (int i = 0; i < 9; i++) {
        game->PlaySound("arcade_capture");
    }
    ASSERT_EQ(world.played.size(), 9u);
    // Earlier sounds have already moved the channel on, so the first one is read from the log. The
    // ninth sound must come back to it after eight channels.
    const int first = std::stoi(world.played[0].substr(world.played[0].find('@') + 1));
    EXPECT_EQ(world.played[8], "arcade_capture@" + std::to_string(first));

    // A nuke destroys and scores every listed asteroid.
    game->AddEntity(SSDAsteroid::GetNewAsteroid(game, koVec3(0, 0, 2000), koVec2(50, 50), 0, 0, 3));
    // The level may have brought in asteroids of its own, so they are counted before the nuke.
    // Each scores 100, the points of the first level's record.
    const int rocks = CountKind(SSD_KIND_ASTEROID);
    const int score = game->gameStats.score;
    game->OnNuke();
    EXPECT_EQ(Count("nuke"), 1);
    EXPECT_EQ(game->gameStats.score, score + rocks * 100);
}

TEST_F(SSDTest, SaveRestore) {
    game->beginLevel = true;
    Frames(30);
    // The corner keeps the cursor off the entities, so the shot leaves a projectile in the list
    // and no target in the save.
    bed.ui.SetCursorPos(5.0f, 5.0f);
    Press(K_MOUSE1);
    Frames(2);
    const std::string first = Save(game);
    const int listed = game->entities.Num();
    // More than the three entities a level starts with, which confirms that the shot is among
    // those saved.
    ASSERT_GT(listed, 3);
    Frames(40);
    // The reset empties the game first, so everything checked below must come from the record.
    game->resetGame = true;
    Frames(1);
    Restore(game, first);
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_EQ(game->entities.Num(), listed);
    EXPECT_EQ(game->gameStats.target, nullptr);
    EXPECT_TRUE(game->gameStats.running);
    // The GUI's own records stay in front; the saved ones follow.
    EXPECT_EQ(game->levelData.Num(), 4);
    // The record lists have doubled by now, yet the new save must not grow: only the level records
    // in use are written.
    EXPECT_EQ(Save(game), first);
    Frames(5);

    // Damage: a pool count beyond its capacity, a list entry outside its
    // pool, a cut-short file. Each is refused with a warning and a reset.
    std::string badEntry = first;
    // The last four bytes are the pool index of the last list entry; 0x70 makes it at least 112.
    badEntry[badEntry.size() - 4] = 0x70;
    // The asteroid pool's count follows the fixed fields, two levels and two
    // weapons.
    const size_t asteroidCountAt =
        WindowRecordSize(game) + 4 + 8 + 12 + 24 + 4 + 2 * (8 + 44 + 36 + 24) + 4 + 2 * 12 + 4 + 72;
    // In the offset above, a level takes 2, 11, 9 and 6 numbers of 4 bytes, that is 8 + 44 + 36 +
    // 24, and a weapon takes 12 bytes. Changing a record's fields means changing the sum.
    std::string badPool = first;
    badPool[asteroidCountAt] = 65;
    // The other three bytes are cleared so that the count reads as exactly 65.
    badPool[asteroidCountAt + 1] = badPool[asteroidCountAt + 2] = badPool[asteroidCountAt + 3] = 0;
    {
        services.common.warnings.clear();
        Restore(game, badPool);
        ASSERT_FALSE(services.common.warnings.empty());
        EXPECT_NE(services.common.warnings[0].find("invalid pool count 65"), std::string::npos);
        // Starting a level straight after the refusal shows that the pools can still be used.
        game->beginLevel = true;
        Frames(3);
    }
    // Each damaged record is restored over the game left running by the round before, so the reset
    // also has to clear live entities.
    for (const std::string& bad : {badEntry, badPool, first.substr(0, first.size() - 10)}) {
        services.common.warnings.clear();
        Restore(game, bad);
        EXPECT_FALSE(services.common.warnings.empty());
        EXPECT_FALSE(game->gameStats.running);
        EXPECT_EQ(game->entities.Num(), 0);
        game->beginLevel = true;
        Frames(3);
        EXPECT_TRUE(game->gameStats.running);
    }
}

}  // namespace
