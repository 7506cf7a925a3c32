/*
 * Runs the flying objects of a small 3D shooter, from creation through movement, drawing and hit
 * tests to saving and loading. TakeEntry picks the first free slot of a fixed pool and runs the
 * kind's Init on it. From then on Update turns the window's ssdTime into an elapsed time and calls
 * EntityUpdate, which moves or grows the object and may mark it destroyed; DestroyEntity gives the
 * slot back. Positions are in world space and are projected to a 640 by 480 screen when needed.
 * Save records carry no field names, so reads must follow the order of the writes exactly.
 */
#include <algorithm>
#include <cmath>

#include "framework/Common.h"
#include "gui/DeviceContext.h"
#include "gui/games/GameCommon.h"
#include "gui/games/GameSSDWindow.h"
#include "library/Lib.h"
#include "library/math/Math.h"

// Indexed by explosion type, so the order must match the values of EXPLOSION_NORMAL and
// EXPLOSION_TELEPORT.
const char* const explosionMaterials[2] = {"game/SSD/fball", "game/SSD/teleport"};

// The row is powerupKind and the column is powerupState, so both orders must match their
// constants. A new kind needs a row here in the same place.
const char* const powerupMaterials[POWERUP_MAX][2] = {
    {"game/SSD/powerupHealthClosed", "game/SSD/powerupHealthOpen"},
    {"game/SSD/powerupSuperBlasterClosed", "game/SSD/powerupSuperBlasterOpen"},
    {"game/SSD/powerupNukeClosed", "game/SSD/powerupNukeOpen"},
    {"game/SSD/powerupRescueClosed", "game/SSD/powerupRescueOpen"},
    {"game/SSD/powerupBonusPointsClosed", "game/SSD/powerupBonusPointsOpen"},
    {"game/SSD/powerupDamageClosed", "game/SSD/powerupDamageOpen"},
};

// The pools, built at start-up in this order and shared by every window.
SSDAsteroid SSDAsteroid::asteroidPool[MAX_ASTEROIDS];
SSDAstronaut SSDAstronaut::astronautPool[MAX_ASTRONAUTS];
SSDExplosion SSDExplosion::explosionPool[MAX_EXPLOSIONS];
SSDPoints SSDPoints::pointsPool[MAX_POINTS];
SSDProjectile SSDProjectile::projectilePool[MAX_PROJECTILES];
SSDPowerup SSDPowerup::powerupPool[MAX_POWERUPS];

// Passed to SetRadius together with the size of asteroids, astronauts and powerups.
static constexpr float HIT_FACTOR = 0.3f;

// Distance from the eye to the plane z = 0 for a 90 degree view across 640 units: half the width
// over the tangent of half the angle, written as a product because tan 45 is 1. The result is 320.
static float CameraDistance() {
    return 320.0f * koMath::Tan(90.0f * koMath::M_DEG2RAD * 0.5f);
}

//
// SSDEntity
//

SSDEntity::SSDEntity() {}

SSDEntity::~SSDEntity() {}

// Wipes what the slot's former user left behind. The Init methods call it first, because it also
// resets kind, noHit and noPlayerDamage, which they set afterwards.
void SSDEntity::EntityInit() {
    kind = SSD_KIND_BASE;
    materialName = "";
    material = nullptr;
    position.Zero();
    size.Zero();
    radius = 0.0f;
    hitRadius = 0.0f;
    rotation = 0.0f;
    tint = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    text = "";
    textScale = 1.0f;
    textColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    currentTime = 0;
    lastUpdate = 0;
    destroyed = false;
    noHit = false;
    noPlayerDamage = false;
    inUse = false;
}

bool SSDEntity::Sane() const {
    // Bounding both times also bounds their difference: two values within 2^28 of zero differ by
    // at most 2^29, which still fits an int when Update subtracts them.
    if (!Game_Sane(position, size, radius, hitRadius, rotation, tint, textScale, textColor, currentTime,
                   lastUpdate, elapsed)) {
        return false;
    }
    // The casts rely on kind naming the real class of the object. That is why ReadFromSaveGame
    // refuses a record of another kind and puts the old kind back.
    switch (kind) {
        case SSD_KIND_ASTEROID: {
            const auto* a = static_cast<const SSDAsteroid*>(this);
            return Game_Sane(a->velocity, a->rotationSpeed, a->health);
        }
        case SSD_KIND_ASTRONAUT: {
            const auto* a = static_cast<const SSDAstronaut*>(this);
            return Game_Sane(a->velocity, a->rotationSpeed, a->health);
        }
        case SSD_KIND_POWERUP: {
            const auto* p = static_cast<const SSDPowerup*>(this);
            return Game_Sane(p->velocity, p->rotationSpeed);
        }
        case SSD_KIND_EXPLOSION: {
            const auto* e = static_cast<const SSDExplosion*>(this);
            return Game_Sane(e->finalSize, e->length, e->beginTime, e->endTime);
        }
        case SSD_KIND_POINTS: {
            const auto* p = static_cast<const SSDPoints*>(this);
            return Game_Sane(p->length, p->distance, p->beginTime, p->endTime, p->beginPosition,
                             p->endPosition, p->beginColor, p->endColor);
        }
        case SSD_KIND_PROJECTILE: {
            const auto* p = static_cast<const SSDProjectile*>(this);
            return Game_Sane(p->direction, p->speed, p->endPosition);
        }
        default:
            return true;
    }
}

void SSDEntity::SetMaterial(const char* name) {
    materialName = name;
    material = Game_FindMaterial(name);
}

// Frees the slot for TakeEntry. The contents stay as they are until the next Init, unlike the
// destroyed flag, which marks an object but leaves its slot taken.
void SSDEntity::DestroyEntity() {
    inUse = false;
}

void SSDEntity::OnHit(int) {}

void SSDEntity::OnStrikePlayer() {}

void SSDEntity::Update() {
    currentTime = gameWindow != nullptr ? gameWindow->ssdTime : 0;
    // A lastUpdate of 0 means there is no earlier time to measure from. The first call therefore
    // just records the time, and movement starts with the second; otherwise a new object would
    // jump by the whole game time so far.
    if (lastUpdate != 0) {
        elapsed = currentTime - lastUpdate;
        EntityUpdate();
    }
    lastUpdate = currentTime;
}

bool SSDEntity::HitTest(const koVec2& pt) {
    if (noHit) {
        return false;
    }
    // The z that comes back is the distance from the eye, not the world z: an object at world z 0
    // has s.z 320. At s.z 2050 the scale is 1 - 1950 / 3900 = 0.5, so the circle has half its
    // radius.
    const koVec3 s = WorldToScreen(position);
    // Hit circles shrink with depth, to nothing at 4000.
    const float scale = 1.0f - ((s.z - 100.0f) / 3900.0f);
    const float r = scale * hitRadius;
    const float dx = s.x - pt.x;
    const float dy = s.y - pt.y;
    // Compares squares to spare a square root. The test is strict, so a point exactly on the
    // circle misses and a radius of 0 is never hit.
    return r * r > std::fabs(dx * dx + dy * dy);
}

// Perspective projection with y flipped, since world y points up and screen y down. At z = 0 a
// world unit is one pixel; at z = 320 the divisor doubles, so x = 100 lands at 369.5 instead of
// 419.5. The depth must stay above -320, where the divisor reaches 0.
koVec3 SSDEntity::WorldToScreen(const koVec3& p) {
    const float d = CameraDistance();
    const float c = p.z + d;
    return koVec3(p.x * d / c + 319.5f, -p.y * d / c + 239.5f, c);
}

koBounds SSDEntity::WorldToScreen(const koBounds& b) {
    return koBounds(WorldToScreen(b.limit[0]), WorldToScreen(b.limit[1]));
}

// Shifts the origin to the screen centre and flips y, but undoes no perspective: (400, 200, z)
// becomes (80, 40, z). It therefore reverses WorldToScreen just for points on the plane z = 0, and
// there to within half a pixel.
koVec3 SSDEntity::ScreenToWorld(const koVec3& s) {
    return koVec3(s.x - 320.0f, -(s.y - 240.0f), s.z);
}

void SSDEntity::Draw(koDeviceContext* dc) {
    if (dc == nullptr) {
        return;
    }
    const koVec2 h = size * 0.5f;
    // Projecting two opposite corners gives both place and size on screen. A 200 unit wide object
    // at z = 3000 is 200 * 320 / 3320, or about 19 pixels, wide. The top corner adds h.y because
    // world y points up.
    const koVec3 topLeft = WorldToScreen(koVec3(position.x - h.x, position.y + h.y, position.z));
    const koVec3 bottomRight = WorldToScreen(koVec3(position.x + h.x, position.y - h.y, position.z));
    // Score texts have no material and no size: only their text shows.
    if (material != nullptr) {
        dc->DrawMaterialRotated(topLeft.x, topLeft.y, std::fabs(bottomRight.x - topLeft.x),
                                std::fabs(topLeft.y - bottomRight.y), material, tint, 1.0f, 1.0f,
                                koMath::M_DEG2RAD * rotation);
    }
    // The text starts at the projected top left corner. Its rectangle is as large as the screen,
    // because the entity's own size may be zero.
    if (text.Length() > 0) {
        dc->DrawText(text.c_str(), textScale, 0, textColor, koRectangle(topLeft.x, topLeft.y, 640.0f, 480.0f),
                     false, -1, false, nullptr, 0);
    }
}

// The material goes out by name, since a pointer means nothing in a later run. The window and the
// pool index are left out: the reader gets the first from its caller, and ReadPool sets the
// second.
void SSDEntity::WriteToSaveGame(koFile* file) {
    Game_Write(file, kind);
    Game_WriteString(file, materialName);
    Game_Write(file, position);
    Game_Write(file, size);
    Game_Write(file, radius);
    Game_Write(file, hitRadius);
    Game_Write(file, rotation);
    Game_Write(file, tint);
    Game_WriteString(file, text);
    Game_Write(file, textScale);
    Game_Write(file, textColor);
    Game_Write(file, currentTime);
    Game_Write(file, lastUpdate);
    Game_Write(file, elapsed);
    Game_Write(file, destroyed);
    Game_Write(file, noHit);
    Game_Write(file, noPlayerDamage);
    Game_Write(file, inUse);
}

bool SSDEntity::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    // The slot must already hold the kind of its pool when this is called, for the record is
    // checked against it.
    const int expectedKind = kind;
    koStr name;
    if (!Game_Read(file, kind) || !Game_ReadString(file, name)) {
        return false;
    }
    // A record read into the pool of another kind would be taken for it.
    if (kind != expectedKind) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: entity kind %d in the pool of kind %d", kind,
                        expectedKind);
        // Sane casts by kind, so the foreign value must not stay in this slot.
        kind = expectedKind;
        return false;
    }
    // Mends a fault: a score text has no material, and looking one up by the
    // empty name would give it the default picture.
    if (name.Length() > 0) {
        SetMaterial(name.c_str());
    } else {
        materialName = "";
        material = nullptr;
    }
    if (!(Game_Read(file, position) && Game_Read(file, size) && Game_Read(file, radius) &&
          Game_Read(file, hitRadius) && Game_Read(file, rotation) && Game_Read(file, tint) &&
          Game_ReadString(file, text) && Game_Read(file, textScale) && Game_Read(file, textColor))) {
        return false;
    }
    // The window is the one doing the loading, as later updates take their time and report their
    // effects through this pointer.
    gameWindow = game;
    return Game_Read(file, currentTime) && Game_Read(file, lastUpdate) && Game_Read(file, elapsed) &&
           Game_Read(file, destroyed) && Game_Read(file, noHit) && Game_Read(file, noPlayerDamage) &&
           Game_Read(file, inUse);
}

//
// SSDMover
//

void SSDMover::WriteToSaveGame(koFile* file) {
    SSDEntity::WriteToSaveGame(file);
    Game_Write(file, velocity);
    Game_Write(file, rotationSpeed);
}

bool SSDMover::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    return SSDEntity::ReadFromSaveGame(file, game) && Game_Read(file, velocity) &&
           Game_Read(file, rotationSpeed);
}

// Velocity is in units per second and rotationSpeed in turns per second, while elapsed is in
// milliseconds. With 16 ms and half a turn per second, the rotation grows by 0.016 * 0.5 * 360 =
// 2.88 degrees.
static void MoveAndSpin(koVec3& position, float& rotation, const koVec3& velocity, float rotationSpeed,
                        int elapsed) {
    const float dt = static_cast<float>(elapsed) / 1000.0f;
    position += velocity * dt;
    rotation += dt * rotationSpeed * 360.0f;
    // A single correction keeps the angle from 0 up to 360 as long as one step turns less than a
    // full circle.
    if (rotation >= 360.0f) {
        rotation -= 360.0f;
    } else if (rotation < 0.0f) {
        rotation += 360.0f;
    }
}

void SSDMover::EntityUpdate() {
    MoveAndSpin(position, rotation, velocity, rotationSpeed, elapsed);
}

//
// Pools
//

template <typename T, int N, typename InitFn>
static T* TakeEntry(T (&pool)[N], InitFn init) {
    // The lowest free slot wins. When all N are in use the loop falls through and the caller gets
    // null, with no entity changed.
    for (int i = 0; i < N; i++) {
        if (!pool[i].inUse) {
            init(pool[i]);
            // Must come after init, because EntityInit clears inUse; set earlier, the slot would
            // look free and be handed out again while in use.
            pool[i].inUse = true;
            // An explosion saves its buddy by this number, so it has to name the slot the object
            // really sits in.
            pool[i].poolIndex = i;
            return &pool[i];
        }
    }
    return nullptr;
}

template <typename T, int N>
static T* EntryAt(T (&pool)[N], int index) {
    // Does not look at inUse. A slot can thus be looked up while loading, even before its own
    // record has been read.
    return index >= 0 && index < N ? &pool[index] : nullptr;
}

// Writes the number of used slots, then the index and record of each. With slots 0 and 3 in use
// the file holds 2, 0, record, 3, record. Keeping the indices lets saved buddy references still
// point at the same objects after loading.
template <typename T, int N>
static void WritePool(T (&pool)[N], koFile* file) {
    int count = 0;
    for (int i = 0; i < N; i++) {
        count += pool[i].inUse ? 1 : 0;
    }
    Game_Write(file, count);
    for (int i = 0; i < N; i++) {
        if (pool[i].inUse) {
            Game_Write(file, i);
            pool[i].WriteToSaveGame(file);
        }
    }
}

// Restores records into the slots they came from. Slots without a record are not touched, so any
// clearing of the pool has to happen before. A false can leave some slots already restored.
template <typename T, int N>
static bool ReadPool(T (&pool)[N], koFile* file, koGameSSDWindow* game) {
    int count = 0;
    if (!Game_Read(file, count) || count < 0 || count > N) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid pool count %d (at most %d)", count, N);
        return false;
    }
    for (int i = 0; i < count; i++) {
        int index = -1;
        if (!Game_Read(file, index) || index < 0 || index >= N) {
            common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid pool index %d (at most %d)", index,
                            N - 1);
            return false;
        }
        if (!pool[index].ReadFromSaveGame(file, game)) {
            return false;
        }
        // The index stands in front of the record and not inside it, so the slot has to be told.
        pool[index].poolIndex = index;
    }
    return true;
}

//
// SSDAsteroid
//

void SSDAsteroid::Init(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz, float speed, float rotate,
                       int hp) {
    EntityInit();
    SetGame(game);
    kind = SSD_KIND_ASTEROID;
    // Negative z brings the object towards the viewer, whose distance is z + 320. At speed 500 it
    // comes 8 units closer in 16 ms.
    MoverInit(koVec3(0.0f, 0.0f, -speed), rotate);
    SetMaterial("game/SSD/asteroid");
    SetSize(sz);
    // The longer side sets the radius of an oblong asteroid: 300 by 200 passes 300.
    SetRadius(std::max(sz.x, sz.y), HIT_FACTOR);
    SetRotation(static_cast<float>(koGameSSDWindow::DrawBelow(360)));
    SetPosition(pos);
    health = hp;
}

void SSDAsteroid::EntityUpdate() {
    MoveAndSpin(position, rotation, velocity, rotationSpeed, elapsed);
}

void SSDAsteroid::WriteToSaveGame(koFile* file) {
    SSDMover::WriteToSaveGame(file);
    Game_Write(file, health);
}

bool SSDAsteroid::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    return SSDMover::ReadFromSaveGame(file, game) && Game_Read(file, health);
}

SSDAsteroid* SSDAsteroid::GetNewAsteroid(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz,
                                         float speed, float rotate, int hp) {
    return TakeEntry(asteroidPool, [&](SSDAsteroid& e) { e.Init(game, pos, sz, speed, rotate, hp); });
}

SSDAsteroid* SSDAsteroid::GetSpecificAsteroid(int index) {
    return EntryAt(asteroidPool, index);
}

void SSDAsteroid::WriteAsteroids(koFile* file) {
    WritePool(asteroidPool, file);
}

bool SSDAsteroid::ReadAsteroids(koFile* file, koGameSSDWindow* game) {
    return ReadPool(asteroidPool, file, game);
}

//
// SSDAstronaut
//

void SSDAstronaut::Init(koGameSSDWindow* game, const koVec3& pos, float speed, float rotate, int hp) {
    EntityInit();
    SetGame(game);
    kind = SSD_KIND_ASTRONAUT;
    MoverInit(koVec3(0.0f, 0.0f, -speed), rotate);
    SetMaterial("game/SSD/astronaut");
    SetSize(koVec2(256.0f, 256.0f));
    SetRadius(256.0f, HIT_FACTOR);
    SetRotation(static_cast<float>(koGameSSDWindow::DrawBelow(360)));
    SetPosition(pos);
    health = hp;
}

void SSDAstronaut::WriteToSaveGame(koFile* file) {
    SSDMover::WriteToSaveGame(file);
    Game_Write(file, health);
}

bool SSDAstronaut::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    return SSDMover::ReadFromSaveGame(file, game) && Game_Read(file, health);
}

SSDAstronaut* SSDAstronaut::GetNewAstronaut(koGameSSDWindow* game, const koVec3& pos, float speed,
                                            float rotate, int hp) {
    return TakeEntry(astronautPool, [&](SSDAstronaut& e) { e.Init(game, pos, speed, rotate, hp); });
}

SSDAstronaut* SSDAstronaut::GetSpecificAstronaut(int index) {
    return EntryAt(astronautPool, index);
}

void SSDAstronaut::WriteAstronauts(koFile* file) {
    WritePool(astronautPool, file);
}

bool SSDAstronaut::ReadAstronauts(koFile* file, koGameSSDWindow* game) {
    return ReadPool(astronautPool, file, game);
}

//
// SSDExplosion
//

void SSDExplosion::Init(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz, int len, int type,
                        SSDEntity* buddyEnt, bool killBuddyEnt, bool followBuddyEnt) {
    EntityInit();
    SetGame(game);
    explosionKind = type;
    kind = SSD_KIND_EXPLOSION;
    // A type other than teleport falls back to the normal picture, which keeps the index inside
    // the table.
    SetMaterial(explosionMaterials[type == EXPLOSION_TELEPORT ? EXPLOSION_TELEPORT : EXPLOSION_NORMAL]);
    // Puts the blast 50 units nearer to the viewer than the point it is given. EntityUpdate keeps
    // the same offset while there is a buddy.
    SetPosition(koVec3(pos.x, pos.y, pos.z - 50.0f));
    // The blast starts at size zero and grows to this, so finalSize holds the target while size
    // changes.
    finalSize = sz;
    length = len;
    beginTime = game->ssdTime;
    endTime = beginTime + len;
    buddy = buddyEnt;
    killBuddy = killBuddyEnt;
    followBuddy = followBuddyEnt;
    SetSize(koVec2(0.0f, 0.0f));
    noHit = true;
    noPlayerDamage = true;
}

// Grows the blast in a straight line with time: with a length of 300, it has half its final size
// after 150 ms. The length divides, so it must not be 0.
void SSDExplosion::EntityUpdate() {
    if (buddy != nullptr) {
        if (followBuddy) {
            position.x = buddy->position.x;
            position.y = buddy->position.y;
        }
        // Depth follows the buddy even without followBuddy, which governs x and y alone, so the
        // blast stays in front of an approaching object.
        position.z = buddy->position.z - 50.0f;
    }
    const float t = static_cast<float>(currentTime - beginTime) / static_cast<float>(length);
    size = finalSize * t;
    // Strictly later than endTime, so an update that falls exactly on it still shows the blast at
    // full size.
    if (endTime < currentTime) {
        destroyed = true;
        // The buddy goes when the blast ends, not when it starts, and so stays in view while the
        // blast grows over it.
        if (killBuddy && buddy != nullptr) {
            buddy->destroyed = true;
        }
    }
}

void SSDExplosion::WriteToSaveGame(koFile* file) {
    SSDEntity::WriteToSaveGame(file);
    Game_Write(file, finalSize);
    Game_Write(file, length);
    Game_Write(file, beginTime);
    Game_Write(file, endTime);
    Game_Write(file, explosionKind);
    // A pointer cannot be saved, so kind and pool index stand for the buddy. SSD_KIND_BASE belongs
    // to no pool and here means that there is none.
    const int buddyKind = buddy != nullptr ? buddy->kind : SSD_KIND_BASE;
    const int buddyIndex = buddy != nullptr ? buddy->poolIndex : 0;
    Game_Write(file, buddyKind);
    Game_Write(file, buddyIndex);
    Game_Write(file, killBuddy);
    Game_Write(file, followBuddy);
}

bool SSDExplosion::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    int buddyKind = 0;
    int buddyIndex = 0;
    if (!(SSDEntity::ReadFromSaveGame(file, game) && Game_Read(file, finalSize) && Game_Read(file, length) &&
          Game_Read(file, beginTime) && Game_Read(file, endTime) && Game_Read(file, explosionKind) &&
          Game_Read(file, buddyKind) && Game_Read(file, buddyIndex) && Game_Read(file, killBuddy) &&
          Game_Read(file, followBuddy))) {
        return false;
    }
    // Other kinds name no buddy; a buddy index outside its pool is damage.
    buddy = game->GetSpecificEntity(buddyKind, buddyIndex);
    // A null result is correct for a blast saved without a buddy, whose kind is SSD_KIND_BASE. It
    // is an error just for the kinds from asteroid to powerup.
    if (buddy == nullptr && buddyKind >= SSD_KIND_ASTEROID && buddyKind <= SSD_KIND_POWERUP) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid explosion buddy %d of kind %d",
                        buddyIndex, buddyKind);
        return false;
    }
    return true;
}

SSDExplosion* SSDExplosion::GetNewExplosion(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz,
                                            int len, int type, SSDEntity* buddyEnt, bool killBuddyEnt,
                                            bool followBuddyEnt) {
    return TakeEntry(explosionPool, [&](SSDExplosion& e) {
        e.Init(game, pos, sz, len, type, buddyEnt, killBuddyEnt, followBuddyEnt);
    });
}

SSDExplosion* SSDExplosion::GetSpecificExplosion(int index) {
    return EntryAt(explosionPool, index);
}

void SSDExplosion::WriteExplosions(koFile* file) {
    WritePool(explosionPool, file);
}

bool SSDExplosion::ReadExplosions(koFile* file, koGameSSDWindow* game) {
    return ReadPool(explosionPool, file, game);
}

//
// SSDPoints
//

void SSDPoints::Init(koGameSSDWindow* game, SSDEntity* over, int points, int len, int dist,
                     const koVec4& color) {
    EntityInit();
    SetGame(game);
    kind = SSD_KIND_POINTS;
    length = len;
    distance = dist;
    beginTime = game->ssdTime;
    endTime = beginTime + len;
    textScale = 0.4f;
    textColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    text = va("%d", points);

    // Measured at 0.4, the same scale as textScale; the two must change together or the score is
    // no longer centred. Without a device context the width stays 0 and the text begins at the
    // centre point.
    int width = 0;
    koDeviceContext* dc = game->GetDC();
    if (dc != nullptr) {
        for (int i = 0; i < text.Length(); i++) {
            width += dc->CharWidth(text[i], 0.4f);
        }
    }
    const float halfWidth = static_cast<float>(width) * 0.5f;
    SetSize(koVec2(0.0f, 0.0f));

    // Takes the object's place on screen and turns it into a point on the plane z = 0, so the
    // score keeps its size however far away the object is. An object at screen (400, 200) with a
    // 40 pixel wide text gives (60, 40, 0), which Draw puts at (379.5, 199.5). Later moves of the
    // object do not matter.
    const koVec3 s = WorldToScreen(over->position);
    const float x0 = s.x - 320.0f - halfWidth;
    const float y0 = -(s.y - 240.0f);
    beginPosition = koVec3(x0, y0, 0.0f);
    position = beginPosition;
    // A larger world y is higher on the screen, so a positive distance makes the score rise.
    endPosition = koVec3(x0, y0 + static_cast<float>(dist), 0.0f);
    beginColor = koVec4(color.x, color.y, color.z, 1.0f);
    endColor = koVec4(1.0f, 1.0f, 1.0f, 0.0f);
    noHit = true;
    noPlayerDamage = true;
}

// Slides the score upwards and fades it from its colour to fully transparent white. Halfway,
// opaque red (1, 0, 0, 1) has become (1, 0.5, 0.5, 0.5). The colour is held at its end values
// outside the range 0 to 1, since an update can come later than endTime. As with explosions, the
// length must not be 0.
void SSDPoints::EntityUpdate() {
    const float t = static_cast<float>(currentTime - beginTime) / static_cast<float>(length);
    position.Lerp(beginPosition, endPosition, t);
    if (t <= 0.0f) {
        textColor = beginColor;
    } else if (t >= 1.0f) {
        textColor = endColor;
    } else {
        textColor = beginColor + (endColor - beginColor) * t;
    }
    if (endTime < currentTime) {
        destroyed = true;
    }
}

void SSDPoints::WriteToSaveGame(koFile* file) {
    SSDEntity::WriteToSaveGame(file);
    Game_Write(file, length);
    Game_Write(file, distance);
    Game_Write(file, beginTime);
    Game_Write(file, endTime);
    Game_Write(file, beginPosition);
    Game_Write(file, endPosition);
    Game_Write(file, beginColor);
    Game_Write(file, endColor);
}

bool SSDPoints::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    return SSDEntity::ReadFromSaveGame(file, game) && Game_Read(file, length) && Game_Read(file, distance) &&
           Game_Read(file, beginTime) && Game_Read(file, endTime) && Game_Read(file, beginPosition) &&
           Game_Read(file, endPosition) && Game_Read(file, beginColor) && Game_Read(file, endColor);
}

SSDPoints* SSDPoints::GetNewPoints(koGameSSDWindow* game, SSDEntity* over, int points, int len, int dist,
                                   const koVec4& color) {
    return TakeEntry(pointsPool, [&](SSDPoints& e) { e.Init(game, over, points, len, dist, color); });
}

SSDPoints* SSDPoints::GetSpecificPoints(int index) {
    return EntryAt(pointsPool, index);
}

void SSDPoints::WritePoints(koFile* file) {
    WritePool(pointsPool, file);
}

bool SSDPoints::ReadPoints(koFile* file, koGameSSDWindow* game) {
    return ReadPool(pointsPool, file, game);
}

//
// SSDProjectile
//

void SSDProjectile::Init(koGameSSDWindow* game, const koVec3& begin, const koVec3& end, float spd, float sz) {
    EntityInit();
    SetGame(game);
    kind = SSD_KIND_PROJECTILE;
    SetMaterial("game/SSD/fball");
    SetPosition(begin);
    SetSize(koVec2(sz, sz));
    endPosition = end;
    koVec3 dir = end - begin;
    // Two equal points give a zero vector, which has no direction to normalize.
    if (dir.LengthSqr() > 0.0f) {
        dir.Normalize();
        direction = dir;
    }
    noHit = true;
    // The speed is stored in all three components, but EntityUpdate multiplies the direction by z
    // alone.
    speed = koVec3(spd, spd, spd);
}

// Flies straight along the unit direction: at speed 2000, 16 ms cover 32 units.
void SSDProjectile::EntityUpdate() {
    const float dt = static_cast<float>(elapsed) / 1000.0f;
    position += direction * dt * speed.z;
    // Depth alone ends the flight, so the target must lie deeper than the start. A shot aimed
    // towards the viewer would count as arrived at once.
    if (position.z > endPosition.z) {
        destroyed = true;
    }
}

void SSDProjectile::WriteToSaveGame(koFile* file) {
    SSDEntity::WriteToSaveGame(file);
    Game_Write(file, direction);
    Game_Write(file, speed);
    Game_Write(file, beginTime);
    Game_Write(file, endTime);
    Game_Write(file, endPosition);
}

bool SSDProjectile::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    return SSDEntity::ReadFromSaveGame(file, game) && Game_Read(file, direction) && Game_Read(file, speed) &&
           Game_Read(file, beginTime) && Game_Read(file, endTime) && Game_Read(file, endPosition);
}

SSDProjectile* SSDProjectile::GetNewProjectile(koGameSSDWindow* game, const koVec3& begin, const koVec3& end,
                                               float spd, float sz) {
    return TakeEntry(projectilePool, [&](SSDProjectile& e) { e.Init(game, begin, end, spd, sz); });
}

SSDProjectile* SSDProjectile::GetSpecificProjectile(int index) {
    return EntryAt(projectilePool, index);
}

void SSDProjectile::WriteProjectiles(koFile* file) {
    WritePool(projectilePool, file);
}

bool SSDProjectile::ReadProjectiles(koFile* file, koGameSSDWindow* game) {
    return ReadPool(projectilePool, file, game);
}

//
// SSDPowerup
//

void SSDPowerup::Init(koGameSSDWindow* game, float speed, float rot) {
    EntityInit();
    SetGame(game);
    MoverInit(koVec3(0.0f, 0.0f, -speed), rot);
    kind = SSD_KIND_POWERUP;
    powerupState = POWERUP_CLOSED;
    // These ranges cover the whole screen at z = 0. At the starting depth of 3000 they shrink to
    // about 31 pixels either side of the centre, so a powerup appears near the middle and drifts
    // outwards as it approaches.
    const float x = static_cast<float>(koGameSSDWindow::DrawBelow(640) - 320);
    const float y = static_cast<float>(koGameSSDWindow::DrawBelow(480) - 240);
    SetPosition(koVec3(x, y, 3000.0f));
    SetSize(koVec2(200.0f, 200.0f));
    SetRadius(200.0f, HIT_FACTOR);
    // Seven outcomes over six kinds: health comes up twice as often.
    powerupKind = koGameSSDWindow::DrawBelow(POWERUP_MAX + 1);
    // The extra draw equals POWERUP_MAX, which has no row in the material table, so it must be
    // replaced before the lookup below.
    if (powerupKind == POWERUP_MAX) {
        powerupKind = POWERUP_HEALTH;
    }
    SetMaterial(powerupMaterials[powerupKind][POWERUP_CLOSED]);
}

// The first shot opens a closed powerup, and a shot at an open one destroys it. Both show a blast
// of twice its size that follows it for 300 ms.
void SSDPowerup::OnHit(int) {
    const koVec2 explosionSize = size * 2.0f;
    if (powerupState == POWERUP_CLOSED) {
        gameWindow->AddEntity(SSDExplosion::GetNewExplosion(gameWindow, position, explosionSize, 300,
                                                            EXPLOSION_NORMAL, this, false, true));
        // Changes the state and the picture together; OnStrikePlayer looks at the state to decide
        // whether the powerup takes effect.
        powerupState = POWERUP_OPEN;
        SetMaterial(powerupMaterials[powerupKind][POWERUP_OPEN]);
    } else {
        // Here killBuddy is true: the powerup stays in its slot until the blast has run out and
        // marks it destroyed.
        gameWindow->AddEntity(SSDExplosion::GetNewExplosion(gameWindow, position, explosionSize, 300,
                                                            EXPLOSION_NORMAL, this, true, true));
        gameWindow->PlaySound("arcade_explode");
        // For those 300 ms the powerup still exists, so both flags are set to keep further shots
        // from starting more blasts and to mark it as harmless to the player.
        noHit = true;
        noPlayerDamage = true;
    }
}

// An open powerup takes effect when it reaches the player, while a closed one is lost without
// effect. Either way it is used up.
void SSDPowerup::OnStrikePlayer() {
    if (powerupState == POWERUP_OPEN) {
        OnActivatePowerup();
    }
    destroyed = true;
}

void SSDPowerup::OnActivatePowerup() {
    switch (powerupKind) {
        case POWERUP_HEALTH:
            gameWindow->AddHealth(10);
            break;
        case POWERUP_SUPER_BLASTER:
            gameWindow->OnSuperBlaster();
            break;
        case POWERUP_NUKE:
            gameWindow->OnNuke();
            break;
        case POWERUP_RESCUE_ALL:
            gameWindow->OnRescueAll();
            break;
        case POWERUP_BONUS_POINTS:
            // Draws of 0 to 4 give 100 to 500 points in steps of 100. The powerup itself is passed
            // along with the score.
            gameWindow->AddScore(this, (koGameSSDWindow::DrawBelow(5) + 1) * 100);
            break;
        case POWERUP_DAMAGE:
            gameWindow->AddDamage(10);
            gameWindow->PlaySound("arcade_explode");
            break;
        default:
            break;
    }
}

void SSDPowerup::WriteToSaveGame(koFile* file) {
    // The mover's fields come first, then the powerup's own, and the reader below takes them in
    // the same order.
    SSDMover::WriteToSaveGame(file);
    Game_Write(file, powerupState);
    Game_Write(file, powerupKind);
}

bool SSDPowerup::ReadFromSaveGame(koFile* file, koGameSSDWindow* game) {
    if (!(SSDMover::ReadFromSaveGame(file, game) && Game_Read(file, powerupState) &&
          Game_Read(file, powerupKind))) {
        return false;
    }
    // Both pick materials from the table when the powerup is shot.
    if (powerupKind < 0 || powerupKind >= POWERUP_MAX || powerupState < POWERUP_CLOSED ||
        powerupState > POWERUP_OPEN) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid powerup kind %d or state %d", powerupKind,
                        powerupState);
        return false;
    }
    return true;
}

SSDPowerup* SSDPowerup::GetNewPowerup(koGameSSDWindow* game, float speed, float rot) {
    return TakeEntry(powerupPool, [&](SSDPowerup& e) { e.Init(game, speed, rot); });
}

SSDPowerup* SSDPowerup::GetSpecificPowerup(int index) {
    return EntryAt(powerupPool, index);
}

void SSDPowerup::WritePowerups(koFile* file) {
    WritePool(powerupPool, file);
}

bool SSDPowerup::ReadPowerups(koFile* file, koGameSSDWindow* game) {
    return ReadPool(powerupPool, file, game);
}

//
// SSDCrossHair
//

void SSDCrossHair::InitCrosshairs() {
    // The material array is indexed by currentCrosshair, so both entries are filled before one is
    // chosen.
    crosshairMaterial[CROSSHAIR_STANDARD] = Game_FindMaterial("game/SSD/crosshair_standard");
    crosshairMaterial[CROSSHAIR_SUPER] = Game_FindMaterial("game/SSD/crosshair_super");
    currentCrosshair = CROSSHAIR_STANDARD;
    crosshairWidth = 64.0f;
    crosshairHeight = 64.0f;
}

void SSDCrossHair::Draw(koDeviceContext* dc, const koVec2& cursor) {
    if (dc == nullptr) {
        return;
    }
    // Shifts by half the size so that the middle of the picture sits on the cursor: at x = 320 a
    // 64 wide crosshair starts at 288.
    dc->DrawMaterial(cursor.x - crosshairWidth * 0.5f, cursor.y - crosshairHeight * 0.5f, crosshairWidth,
                     crosshairHeight, crosshairMaterial[currentCrosshair], colorWhite, 1.0f, 1.0f);
}

void SSDCrossHair::WriteToSaveGame(koFile* file) {
    Game_Write(file, currentCrosshair);
    Game_Write(file, crosshairWidth);
    Game_Write(file, crosshairHeight);
}

bool SSDCrossHair::ReadFromSaveGame(koFile* file) {
    // The record holds no materials, so they are looked up first; the saved choice and size then
    // replace the defaults.
    InitCrosshairs();
    if (!(Game_Read(file, currentCrosshair) && Game_Read(file, crosshairWidth) &&
          Game_Read(file, crosshairHeight))) {
        return false;
    }
    // Draw uses this value as an index without a test of its own, so a bad one is replaced by the
    // standard crosshair before the load is reported as failed.
    if (currentCrosshair < 0 || currentCrosshair >= CROSSHAIR_COUNT) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid crosshair %d", currentCrosshair);
        currentCrosshair = CROSSHAIR_STANDARD;
        return false;
    }
    return true;
}
