// The sample game's player walking through real collision models: the
// two-room sample map with its door, and a small yard of steps built here.
#include <gtest/gtest.h>

#include <sstream>

#include "collision/CollisionFixture.h"
#include "collision/Trace.h"
#include "game/GamePlayer.h"

namespace {

usercmd_t Command(int forward, int right = 0, int up = 0) {
    usercmd_t cmd{};
    cmd.forwardMove = static_cast<int8_t>(forward);
    cmd.rightMove = static_cast<int8_t>(right);
    cmd.upMove = static_cast<int8_t>(up);
    return cmd;
}

class GamePlayerTest : public koCollisionTest {
protected:
    koPlayerMovement movement;
    playerState_t player;

    // The sample map's materials are read with the others, at start.
    void SetUp() override {
        koMath::Init();
        koDeclTest::SetUp();
        fs.Put("materials/collision.mtr", Disk(std::string(TW_SOURCE_DIR) + "/base/materials/collision.mtr"));
        fs.Put("materials/test.mtr", Fixture("materials/test.mtr"));
        fs.Put("materials/sample_map.mtr",
               Disk(std::string(TW_SOURCE_DIR) + "/base/materials/sample_map.mtr"));
        Start();
    }

    void LoadMap(const std::string& path) {
        map = ParseMap(path);
        cm.LoadMap(map.get(), false);
        world.model = cm.GetCollisionModel(0);
        ASSERT_NE(world.model, nullptr);
        movement.SetWorld(&cm, {world});
    }
    void LoadSampleMap() {
        fs.Put("maps/sample.map", Disk(std::string(TW_SOURCE_DIR) + "/base/maps/sample.map"));
        LoadMap("maps/sample.map");
        door.model = cm.LoadModel("maps/sample", "door_1", false);
        ASSERT_NE(door.model, nullptr);
    }
    void Run(const usercmd_t& cmd, int tics) {
        for (int i = 0; i < tics; i++) {
            movement.Move(player, cmd);
        }
    }

    std::unique_ptr<koMapFile> map;
    playerClip_t world;
    playerClip_t door;
};

// From the start of the first room the player walks east along the floor
// to a wall; in line with the doorway the door stops it while it is shut,
// and once it has slid up the player walks into the second room.
TEST_F(GamePlayerTest, WallsStopTheWalkOnTheFloorAndTheRaisedDoorLetsItThrough) {
    LoadSampleMap();
    struct walk_t {
        const char* name;
        float y;
        float doorLift;  // < 0: no door
        float minX, maxX;
    };
    const walk_t walks[] = {
        {"beside the doorway, to the dividing wall", 96.0f, -1.0f, 494.0f, 496.0f},
        {"into the shut door", 256.0f, 0.0f, 506.0f, 508.0f},
        {"under the door slid up, to the far wall", 256.0f, 120.0f, 1038.0f, 1040.0f},
    };
    for (const walk_t& w : walks) {
        SCOPED_TRACE(w.name);
        std::vector<playerClip_t> clips = {world};
        if (w.doorLift >= 0.0f) {
            playerClip_t lifted = door;
            lifted.origin.Set(0.0f, 0.0f, w.doorLift);
            clips.push_back(lifted);
        }
        movement.SetWorld(&cm, clips);
        koPlayerMovement::Spawn(player, koVec3(96.0f, w.y, 0.0f), 0.0f);
        Run(Command(127), 500);
        EXPECT_GE(player.origin.x, w.minX);
        EXPECT_LE(player.origin.x, w.maxX);
        EXPECT_NEAR(player.origin.y, w.y, 0.01f);
        EXPECT_NEAR(player.origin.z, 0.0f, 0.5f);
        EXPECT_TRUE(player.onGround);
    }
    // The door's slab overlaps a player standing under it, and no longer
    // once it is up.
    playerClip_t lifted = door;
    EXPECT_TRUE(movement.Touches(koVec3(528.0f, 256.0f, 0.0f), lifted));
    lifted.origin.Set(0.0f, 0.0f, 120.0f);
    EXPECT_FALSE(movement.Touches(koVec3(528.0f, 256.0f, 0.0f), lifted));
}

// Walking into a wall at a slant slides along it; a corner stops it.
TEST_F(GamePlayerTest, SlantedWalkSlidesAlongTheWallIntoTheCorner) {
    LoadSampleMap();
    koPlayerMovement::Spawn(player, koVec3(400.0f, 96.0f, 0.0f), 0.0f);
    Run(Command(127, 127), 60);
    EXPECT_NEAR(player.origin.x, 496.0f, 1.0f);
    // right of east is south: slid down the wall after meeting it
    EXPECT_LT(player.origin.y, 96.0f - 40.0f);
    Run(Command(127, 127), 300);
    EXPECT_NEAR(player.origin.x, 496.0f, 1.0f);
    EXPECT_NEAR(player.origin.y, 16.0f, 1.0f);
    EXPECT_NEAR(player.origin.z, 0.0f, 0.5f);
}

// The view turns by the change of the command's angles, from wherever the
// player was put; the pitch stops short of straight up and down, and the
// walk follows the yaw. A jump comes back down onto the floor.
TEST_F(GamePlayerTest, TurnsByTheCommandsAnglesWalksWhereItFacesAndLandsFromAJump) {
    LoadSampleMap();
    koPlayerMovement::Spawn(player, koVec3(256.0f, 256.0f, 0.0f), 30.0f);
    usercmd_t cmd = Command(0);
    cmd.angles[1] = 12345;  // whatever the input device had: no turn yet
    Run(cmd, 2);
    EXPECT_FLOAT_EQ(player.viewAngles.yaw, 30.0f);
    cmd.angles[1] = static_cast<int16_t>(12345 + 16384);  // a quarter turn to the left
    cmd.angles[0] = -30000;                               // far up
    movement.Move(player, cmd);
    EXPECT_NEAR(player.viewAngles.yaw, 120.0f, 0.01f);
    EXPECT_FLOAT_EQ(player.viewAngles.pitch, -koPlayerMovement::PITCH_LIMIT);
    cmd.angles[1] = static_cast<int16_t>(cmd.angles[1] + 32768);  // wraps round
    movement.Move(player, cmd);
    EXPECT_NEAR(player.viewAngles.yaw, 300.0f, 0.01f);

    cmd.forwardMove = 127;
    const koVec3 before = player.origin;
    Run(cmd, 10);
    const koVec3 moved = player.origin - before;
    // 300 degrees: forward is east and south
    EXPECT_NEAR(moved.x, 10 * 2.24f * 0.5f, 0.1f);
    EXPECT_NEAR(moved.y, -10 * 2.24f * 0.866f, 0.1f);

    cmd.forwardMove = 0;
    cmd.upMove = 127;
    movement.Move(player, cmd);
    EXPECT_FALSE(player.onGround);
    EXPECT_GT(player.origin.z, 1.0f);
    cmd.upMove = 0;
    float highest = 0.0f;
    for (int i = 0; i < 120 && !player.onGround; i++) {
        movement.Move(player, cmd);
        highest = std::max(highest, player.origin.z);
    }
    EXPECT_TRUE(player.onGround);
    EXPECT_GT(highest, 35.0f);
    EXPECT_NEAR(player.origin.z, 0.0f, 0.5f);
}

// A yard with a floor, a step of 16 and a ledge of 32 units: the step is
// climbed, the ledge stops the walk, and off the step's far side the player
// comes down.
TEST_F(GamePlayerTest, ClimbsALowStepButNotAHighLedgeAndWalksDownAgain) {
    const float floorMin[3] = {-512, -512, -16}, floorMax[3] = {512, 512, 0};
    const float stepMin[3] = {0, -512, 0}, stepMax[3] = {64, 512, 16};
    const float ledgeMin[3] = {256, -512, 0}, ledgeMax[3] = {320, 512, 32};
    std::ostringstream source;
    source << "Version 3\n{\n\"classname\" \"worldspawn\"\n"
           << Box(floorMin, floorMax) << Box(stepMin, stepMax) << Box(ledgeMin, ledgeMax) << "}\n";
    fs.Put("maps/yard.map", source.str());
    LoadMap("maps/yard.map");

    koPlayerMovement::Spawn(player, koVec3(-100.0f, 0.0f, 0.0f), 0.0f);
    Run(Command(127), 60);
    EXPECT_GT(player.origin.x, 0.0f);
    EXPECT_NEAR(player.origin.z, 16.0f, 0.5f);
    Run(Command(127), 200);
    EXPECT_NEAR(player.origin.x, 240.0f, 1.0f);
    EXPECT_NEAR(player.origin.z, 0.0f, 0.5f);
    EXPECT_TRUE(player.onGround);
}

// Without collision models the player turns but does not move.
TEST_F(GamePlayerTest, WithoutAWorldThePlayerOnlyTurns) {
    koPlayerMovement::Spawn(player, koVec3(1.0f, 2.0f, 3.0f), 0.0f);
    usercmd_t cmd = Command(127);
    movement.Move(player, cmd);
    cmd.angles[1] = 16384;
    movement.Move(player, cmd);
    EXPECT_EQ(player.origin, koVec3(1.0f, 2.0f, 3.0f));
    EXPECT_NEAR(player.viewAngles.yaw, 90.0f, 0.01f);
}

}  // namespace
