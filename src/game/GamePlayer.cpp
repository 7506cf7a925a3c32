#include "game/GamePlayer.h"

#include <cmath>

#include "collision/CollisionModel.h"
#include "collision/Trace.h"
#include "library/geometry/Bounds.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "renderer/Material.h"

namespace {

// What stops a player.
constexpr int PLAYER_CLIP_MASK = CONTENTS_SOLID | CONTENTS_PLAYERCLIP;
// A surface at most this steep is a floor: cos 45 degrees.
constexpr float MIN_FLOOR_NORMAL = 0.7f;
// Keeps a slid velocity from grazing into the plane it was clipped against.
constexpr float OVERCLIP = 1.001f;
constexpr int MAX_CLIP_PLANES = 5;
constexpr int MAX_BUMPS = 4;
// How far under its feet a player looks for the floor: beyond the gap the
// collision model keeps between a box and what it stands on.
constexpr float GROUND_REACH = 1.0f;

koVec3 ClipVelocity(const koVec3& velocity, const koVec3& normal) {
    return velocity - normal * ((velocity * normal) * OVERCLIP);
}

float Clamp(float value, float low, float high) {
    return value < low ? low : (value > high ? high : value);
}

float HorizontalDistanceSqr(const koVec3& a, const koVec3& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

koPlayerMovement::koPlayerMovement() {
    box.SetupBox(koBounds(koVec3(-HALF_WIDTH, -HALF_WIDTH, 0.0f), koVec3(HALF_WIDTH, HALF_WIDTH, HEIGHT)));
}

void koPlayerMovement::SetWorld(koCollisionModelManager* manager_, const std::vector<playerClip_t>& clips_) {
    manager = manager_;
    clips.clear();
    for (const playerClip_t& clip : clips_) {
        if (clip.model != nullptr) {
            clips.push_back(clip);
        }
    }
}

void koPlayerMovement::Spawn(playerState_t& player, const koVec3& origin, float yaw) {
    player = playerState_t{};
    player.origin = origin;
    player.viewAngles.Set(0.0f, yaw - std::floor(yaw / 360.0f) * 360.0f, 0.0f);
}

void koPlayerMovement::Turn(playerState_t& player, const usercmd_t& cmd) {
    if (player.haveCmdAngles) {
        // The difference of two angles wraps as the shorts do.
        const float pitch = static_cast<int16_t>(cmd.angles[0] - player.cmdAngles[0]) * (360.0f / 65536.0f);
        const float yaw = static_cast<int16_t>(cmd.angles[1] - player.cmdAngles[1]) * (360.0f / 65536.0f);
        player.viewAngles.pitch = Clamp(player.viewAngles.pitch + pitch, -PITCH_LIMIT, PITCH_LIMIT);
        player.viewAngles.yaw += yaw;
        player.viewAngles.yaw -= std::floor(player.viewAngles.yaw / 360.0f) * 360.0f;
        player.viewAngles.roll = 0.0f;
    }
    for (int i = 0; i < 3; i++) {
        player.cmdAngles[i] = cmd.angles[i];
    }
    player.haveCmdAngles = true;
}

bool koPlayerMovement::Touches(const koVec3& origin, const playerClip_t& clip) const {
    return manager != nullptr && clip.model != nullptr &&
           manager->Contents(origin, &box, mat3_identity, PLAYER_CLIP_MASK, clip.model, clip.origin,
                             mat3_identity) != 0;
}

void koPlayerMovement::Trace(trace_s& result, const koVec3& start, const koVec3& end) const {
    result.fraction = 1.0f;
    result.endPosition = end;
    for (const playerClip_t& clip : clips) {
        trace_s trace;
        manager->Translation(&trace, start, end, &box, mat3_identity, PLAYER_CLIP_MASK, clip.model,
                             clip.origin, mat3_identity);
        if (trace.fraction < result.fraction) {
            result = trace;
        }
    }
}

bool koPlayerMovement::SlideMove(koVec3& origin, koVec3& velocity, float seconds) const {
    const koVec3 primal = velocity;
    koVec3 planes[MAX_CLIP_PLANES];
    int numPlanes = 0;
    bool met = false;
    float left = seconds;
    for (int bump = 0; bump < MAX_BUMPS && left > 0.0f; bump++) {
        trace_s trace;
        Trace(trace, origin, origin + velocity * left);
        origin = trace.endPosition;
        if (trace.fraction >= 1.0f) {
            break;
        }
        met = true;
        left -= left * trace.fraction;
        if (numPlanes == MAX_CLIP_PLANES) {
            velocity.Zero();
            break;
        }
        planes[numPlanes++] = trace.contact.normal;
        // A velocity along every plane met so far, or along the crease of
        // two; stuck in a corner of three.
        int i = 0;
        koVec3 clipped;
        for (; i < numPlanes; i++) {
            clipped = ClipVelocity(velocity, planes[i]);
            int j = 0;
            while (j < numPlanes && (j == i || clipped * planes[j] >= 0.0f)) {
                j++;
            }
            if (j == numPlanes) {
                break;
            }
        }
        if (i < numPlanes) {
            velocity = clipped;
        } else if (numPlanes == 2) {
            koVec3 crease = planes[0].Cross(planes[1]);
            crease.Normalize();
            velocity = crease * (crease * velocity);
        } else {
            velocity.Zero();
            break;
        }
        // Never bounce back against the way it was going.
        if (velocity * primal <= 0.0f) {
            velocity.Zero();
            break;
        }
    }
    return met;
}

void koPlayerMovement::FindGround(playerState_t& player, float reach) const {
    if (player.velocity.z > 0.0f) {
        player.onGround = false;
        return;
    }
    trace_s trace;
    Trace(trace, player.origin, player.origin - koVec3(0.0f, 0.0f, reach));
    player.onGround = trace.fraction < 1.0f && trace.contact.normal.z >= MIN_FLOOR_NORMAL;
    if (player.onGround) {
        player.origin = trace.endPosition;
        if (player.velocity.z < 0.0f) {
            player.velocity.z = 0.0f;
        }
    }
}

void koPlayerMovement::Move(playerState_t& player, const usercmd_t& cmd) const {
    Turn(player, cmd);
    if (!HasWorld()) {
        return;
    }
    // Walking goes where the player faces on the level, whatever the pitch.
    koVec3 forward, right;
    koAngles(0.0f, player.viewAngles.yaw, 0.0f).ToVectors(&forward, &right);
    koVec3 wish = forward * static_cast<float>(cmd.forwardMove) + right * static_cast<float>(cmd.rightMove);
    const float length = wish.Length();
    if (length > 0.0f) {
        // a full command in any direction, diagonals too, is full speed
        const float strength = Clamp(length / 127.0f, 0.0f, 1.0f);
        const float speed = (cmd.buttons & UCMD_BUTTON_RUN) != 0 ? RUN_SPEED : WALK_SPEED;
        wish *= speed * strength / length;
    }
    player.velocity.x = wish.x;
    player.velocity.y = wish.y;
    if (player.onGround && cmd.upMove > 0) {
        player.velocity.z = JUMP_SPEED;
        player.onGround = false;
    }

    const bool wasOnGround = player.onGround;
    if (wasOnGround) {
        player.velocity.z = 0.0f;
    } else {
        player.velocity.z -= GRAVITY * TIC_SECONDS;
    }
    const koVec3 start = player.origin;
    koVec3 origin = start;
    koVec3 velocity = player.velocity;
    if (SlideMove(origin, velocity, TIC_SECONDS) && wasOnGround) {
        // Blocked while walking: try the same move a step higher, then down
        // onto what is there, and keep it when it got further.
        trace_s trace;
        Trace(trace, start, start + koVec3(0.0f, 0.0f, STEP_HEIGHT));
        koVec3 stepped = trace.endPosition;
        koVec3 steppedVelocity = player.velocity;
        SlideMove(stepped, steppedVelocity, TIC_SECONDS);
        Trace(trace, stepped, koVec3(stepped.x, stepped.y, start.z));
        stepped = trace.endPosition;
        const bool onFloor = trace.fraction >= 1.0f || trace.contact.normal.z >= MIN_FLOOR_NORMAL;
        if (onFloor && HorizontalDistanceSqr(stepped, start) > HorizontalDistanceSqr(origin, start) + 0.01f) {
            origin = stepped;
            velocity = steppedVelocity;
            velocity.z = 0.0f;
        }
    }
    player.origin = origin;
    player.velocity = velocity;
    // Down steps keep a walking player on the floor; a falling one lands.
    FindGround(player, wasOnGround ? STEP_HEIGHT : GROUND_REACH);
}
