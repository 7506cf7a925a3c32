#ifndef TW_GAME_GAMEPLAYER_H
#define TW_GAME_GAMEPLAYER_H

// How the sample game's player walks: a box standing on the floor, moved by
// the user command of each tic, turned by the command's view angles and
// clipped against the map's collision models through the engine's collision
// model manager. Walls stop it (it slides along them), low steps are climbed,
// and what has no floor under it falls.

#include <cstdint>
#include <vector>

#include "framework/UsercmdGen.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Angles.h"
#include "library/math/Vector.h"

class koCollisionModel;
class koCollisionModelManager;
struct trace_s;

// Where a player stands and looks.
struct playerState_t {
    koVec3 origin = koVec3(0.0f, 0.0f, 0.0f);    // the middle of the box's bottom
    koVec3 velocity = koVec3(0.0f, 0.0f, 0.0f);  // units a second
    koAngles viewAngles = koAngles(0.0f, 0.0f, 0.0f);
    bool onGround = false;
    // The view turns by the change of the command's angles, so it starts
    // where the map (or a save) puts it whatever the input device had.
    bool haveCmdAngles = false;
    int16_t cmdAngles[3] = {0, 0, 0};
};

// A solid the player collides with, placed in the world.
struct playerClip_t {
    koCollisionModel* model = nullptr;
    koVec3 origin = koVec3(0.0f, 0.0f, 0.0f);
};

class koPlayerMovement {
public:
    // Tic length the engine runs the game at.
    static constexpr float TIC_SECONDS = 0.016f;
    // The player's box around its origin, and the eyes above the origin.
    static constexpr float HALF_WIDTH = 16.0f;
    static constexpr float HEIGHT = 72.0f;
    static constexpr float EYE_HEIGHT = 64.0f;
    // Units a second at a full command, walking and running.
    static constexpr float WALK_SPEED = 140.0f;
    static constexpr float RUN_SPEED = 220.0f;
    static constexpr float GRAVITY = 1066.0f;
    static constexpr float JUMP_SPEED = 300.0f;
    static constexpr float STEP_HEIGHT = 18.0f;
    static constexpr float PITCH_LIMIT = 89.0f;

    koPlayerMovement();

    // The collision models walking is clipped against; with no manager or
    // no models the player only turns.
    void SetWorld(koCollisionModelManager* manager, const std::vector<playerClip_t>& clips);
    bool HasWorld() const { return manager != nullptr && !clips.empty(); }

    // Stands a player at `origin` looking along `yaw` (degrees).
    static void Spawn(playerState_t& player, const koVec3& origin, float yaw);
    // One tic of `cmd`: turn, then walk, jump or fall.
    void Move(playerState_t& player, const usercmd_t& cmd) const;
    // Turns the view by the change of the command's angles since the last tic.
    static void Turn(playerState_t& player, const usercmd_t& cmd);
    // True when the player's box at `origin` overlaps `clip`.
    bool Touches(const koVec3& origin, const playerClip_t& clip) const;

private:
    // The nearest contact of the box moving from start to end.
    void Trace(trace_s& result, const koVec3& start, const koVec3& end) const;
    // Moves along the velocity for `seconds`, sliding along what it meets;
    // true when something was met.
    bool SlideMove(koVec3& origin, koVec3& velocity, float seconds) const;
    // Looks for a floor under the player and stands it there.
    void FindGround(playerState_t& player, float reach) const;

    koCollisionModelManager* manager = nullptr;
    std::vector<playerClip_t> clips;
    koTraceModel box;
};

#endif
