/*
 * Declares a small family of game entities and the window that runs them. Asteroids, astronauts,
 * powerups, explosions, points and projectiles derive from SSDEntity, and the window keeps
 * pointers to entities in one list, so it can treat them alike through virtual calls. The objects
 * themselves sit in static arrays, reached through the GetNew and GetSpecific functions of their
 * types, and carry a back pointer to their window. Level tuning is held in parallel lists of
 * records, while SSDGameStats holds the progress of the current game. Saving goes through paired
 * write and read functions, which must agree on the order of the data.
 */
#ifndef TW_GUI_GAMES_GAMESSDWINDOW_H
#define TW_GUI_GAMES_GAMESSDWINDOW_H

// The asteroid shooter: asteroids, astronauts and powerup capsules come out
// of a field in depth towards the player, who aims with the GUI cursor.
// Entities live in fixed pools shared by every window of the process.

#include <cstddef>

#include "gui/Window.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/math/Random.h"
#include "library/math/Vector.h"

// Entities point at the window, while the window's list and stats point at entities, so one side
// has to be declared ahead. The entity classes hold only pointers to it, for which an incomplete
// type is enough.
class koGameSSDWindow;

// Each derived constructor stores its own value in kind, and GetSpecificEntity takes such a value
// with a pool index. Renumbering would change the meaning of any kind that was stored as a number.
enum ssdEntityKind_t {
    SSD_KIND_BASE = 0,
    SSD_KIND_ASTEROID = 1,
    SSD_KIND_ASTRONAUT = 2,
    SSD_KIND_EXPLOSION = 3,
    SSD_KIND_POINTS = 4,
    SSD_KIND_PROJECTILE = 5,
    SSD_KIND_POWERUP = 6,
};

// POWERUP_MAX is the count, 6, and sizes the first dimension of powerupMaterials. A new kind
// therefore goes before it and needs its own pair of names in that table.
enum ssdPowerupKind_t {
    POWERUP_HEALTH = 0,
    POWERUP_SUPER_BLASTER,
    POWERUP_NUKE,
    POWERUP_RESCUE_ALL,
    POWERUP_BONUS_POINTS,
    POWERUP_DAMAGE,
    POWERUP_MAX
};

enum { POWERUP_CLOSED = 0, POWERUP_OPEN = 1 };
enum { EXPLOSION_NORMAL = 0, EXPLOSION_TELEPORT = 1 };
// CROSSHAIR_COUNT follows 1 and so becomes 2, the length of crosshairMaterial.
enum { CROSSHAIR_STANDARD = 0, CROSSHAIR_SUPER = 1, CROSSHAIR_COUNT };

constexpr int MAX_ASTEROIDS = 64;
constexpr int MAX_ASTRONAUTS = 8;
constexpr int MAX_EXPLOSIONS = 64;
constexpr int MAX_POINTS = 16;
constexpr int MAX_PROJECTILES = 64;
constexpr int MAX_POWERUPS = 64;
// The six pools add up to 64 + 8 + 64 + 16 + 64 + 64 = 280. A new entity type with its own pool
// has to join the sum, or it stops being an upper limit.
constexpr int MAX_SSD_ENTITIES =
    MAX_ASTEROIDS + MAX_ASTRONAUTS + MAX_EXPLOSIONS + MAX_POINTS + MAX_PROJECTILES + MAX_POWERUPS;

extern const char* const explosionMaterials[2];
extern const char* const powerupMaterials[POWERUP_MAX][2];

class SSDEntity {
public:
    SSDEntity();
    virtual ~SSDEntity();
    // Written and read in pairs by each class. The read side is handed the window because
    // gameWindow is an address, which cannot be taken from a file.
    virtual void WriteToSaveGame(koFile* file);
    // False (with a warning) when the record is cut short or damaged.
    virtual bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game);
    // A plain entity has nothing to update. Explosions, points, projectiles and movers replace
    // this; astronauts and powerups have no override of their own and so run SSDMover's version,
    // while asteroids override it once more.
    virtual void EntityUpdate() {}
    virtual void Draw(koDeviceContext* dc);
    virtual void DestroyEntity();
    // SSDPowerup is the one class here that overrides this and OnStrikePlayer. Asteroids and
    // astronauts keep the base versions and have typed counterparts in the window, such as
    // HitAsteroid and AsteroidStruckPlayer.
    virtual void OnHit(int key);
    virtual void OnStrikePlayer();

    // Entities are known by address: the window's list, the target in the stats and an explosion's
    // buddy all point at the object itself. A copy would share its source's poolIndex without
    // being that pool entry.
    SSDEntity(const SSDEntity&) = delete;
    // Every number of the entity within the bounds of restored data.
    bool Sane() const;
    SSDEntity& operator=(const SSDEntity&) = delete;

    void EntityInit();
    void SetGame(koGameSSDWindow* g) { gameWindow = g; }
    void SetPosition(const koVec3& p) { position = p; }
    void SetSize(const koVec2& s) { size = s; }
    // The hit radius is worked out once, at the call, so a later direct write to radius leaves it
    // unchanged. A radius of 20 with a factor of 0.5 gives a hit radius of 10; without a factor
    // the two are equal.
    void SetRadius(float r, float hitFactor = 1.0f) {
        radius = r;
        hitRadius = r * hitFactor;
    }
    void SetRotation(float degrees) { rotation = degrees; }
    void SetMaterial(const char* name);
    void Update();
    bool HitTest(const koVec2& screenPoint);

    static koVec3 WorldToScreen(const koVec3& p);
    static koBounds WorldToScreen(const koBounds& b);
    // The screen point has three components because a flat point alone matches a whole line in the
    // world; the third one settles the depth.
    static koVec3 ScreenToWorld(const koVec3& s);

    int kind = SSD_KIND_BASE;
    // Counts within one pool only, so an asteroid and an astronaut may both have index 3. It takes
    // kind as well to tell them apart.
    int poolIndex = 0;
    koStr materialName;
    // Valid only inside the running process, whereas materialName is text that can be stored and
    // resolved again.
    const koMaterial* material = nullptr;
    koVec3 position{0.0f, 0.0f, 0.0f};
    koVec2 size{0.0f, 0.0f};
    float radius = 0.0f;
    float hitRadius = 0.0f;
    float rotation = 0.0f;
    koVec4 tint{1.0f, 1.0f, 1.0f, 1.0f};
    koStr text;
    float textScale = 1.0f;
    koVec4 textColor{1.0f, 1.0f, 1.0f, 1.0f};
    koGameSSDWindow* gameWindow = nullptr;
    int currentTime = 0;
    int lastUpdate = 0;
    int elapsed = 0;
    bool destroyed = false;
    bool noHit = false;
    bool noPlayerDamage = false;
    bool inUse = false;
};

class SSDMover : public SSDEntity {
public:
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void EntityUpdate() override;
    // Sets the motion and nothing else; position, size and radius have their own setters. Pool
    // entries are static, so their member initialisers run just once, and a reused entry keeps its
    // old velocity until this is called.
    void MoverInit(const koVec3& vel, float rotSpeed) {
        velocity = vel;
        rotationSpeed = rotSpeed;
    }

    koVec3 velocity{0.0f, 0.0f, 0.0f};
    float rotationSpeed = 0.0f;
};

class SSDAsteroid : public SSDMover {
public:
    SSDAsteroid() { kind = SSD_KIND_ASTEROID; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void EntityUpdate() override;
    void Init(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz, float speed, float rotate, int hp);

    // Takes the same arguments as Init. The result is null when the pool has no free entry, so
    // check it before using it; AddEntity copes with null by itself.
    static SSDAsteroid* GetNewAsteroid(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz,
                                       float speed, float rotate, int hp);
    static SSDAsteroid* GetSpecificAsteroid(int index);
    static void WriteAsteroids(koFile* file);
    static bool ReadAsteroids(koFile* file, koGameSSDWindow* game);

    int health = 0;
    // The class is still incomplete here, which the language permits for a static member that is
    // only declared. Entries live as long as the process, so a pointer to one does not dangle, but
    // after reuse it may stand for a different asteroid.
    static SSDAsteroid asteroidPool[MAX_ASTEROIDS];
};

class SSDAstronaut : public SSDMover {
public:
    SSDAstronaut() { kind = SSD_KIND_ASTRONAUT; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void Init(koGameSSDWindow* game, const koVec3& pos, float speed, float rotate, int hp);

    static SSDAstronaut* GetNewAstronaut(koGameSSDWindow* game, const koVec3& pos, float speed, float rotate,
                                         int hp);
    static SSDAstronaut* GetSpecificAstronaut(int index);
    static void WriteAstronauts(koFile* file);
    static bool ReadAstronauts(koFile* file, koGameSSDWindow* game);

    int health = 0;
    static SSDAstronaut astronautPool[MAX_ASTRONAUTS];
};

class SSDExplosion : public SSDEntity {
public:
    SSDExplosion() { kind = SSD_KIND_EXPLOSION; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void EntityUpdate() override;
    void Init(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz, int len, int type,
              SSDEntity* buddyEnt, bool killBuddyEnt, bool followBuddyEnt);

    // Both flags default to true here, while Init has no defaults. A caller that leaves them out
    // therefore asks for the buddy to be followed and killed.
    static SSDExplosion* GetNewExplosion(koGameSSDWindow* game, const koVec3& pos, const koVec2& sz, int len,
                                         int type, SSDEntity* buddyEnt, bool killBuddyEnt = true,
                                         bool followBuddyEnt = true);
    static SSDExplosion* GetSpecificExplosion(int index);
    static void WriteExplosions(koFile* file);
    static bool ReadExplosions(koFile* file, koGameSSDWindow* game);

    koVec2 finalSize{0.0f, 0.0f};
    int length = 0;
    int beginTime = 0;
    int endTime = 0;
    int explosionKind = EXPLOSION_NORMAL;
    // Refers to another entity without owning it. The address means nothing in a later process,
    // but the buddy's kind and poolIndex still identify it there.
    SSDEntity* buddy = nullptr;
    bool killBuddy = false;
    bool followBuddy = false;
    static SSDExplosion explosionPool[MAX_EXPLOSIONS];
};

class SSDPoints : public SSDEntity {
public:
    SSDPoints() { kind = SSD_KIND_POINTS; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void EntityUpdate() override;
    void Init(koGameSSDWindow* game, SSDEntity* over, int points, int len, int dist, const koVec4& color);

    static SSDPoints* GetNewPoints(koGameSSDWindow* game, SSDEntity* over, int points, int len, int dist,
                                   const koVec4& color);
    static SSDPoints* GetSpecificPoints(int index);
    static void WritePoints(koFile* file);
    static bool ReadPoints(koFile* file, koGameSSDWindow* game);

    int length = 0;
    int distance = 0;
    int beginTime = 0;
    int endTime = 0;
    koVec3 beginPosition{0.0f, 0.0f, 0.0f};
    koVec3 endPosition{0.0f, 0.0f, 0.0f};
    koVec4 beginColor{0.0f, 0.0f, 0.0f, 0.0f};
    koVec4 endColor{0.0f, 0.0f, 0.0f, 0.0f};
    static SSDPoints pointsPool[MAX_POINTS];
};

// Not an SSDMover: it carries its own speed vector together with an end position and an end time,
// so MoverInit and rotationSpeed do not apply to it.
class SSDProjectile : public SSDEntity {
public:
    SSDProjectile() { kind = SSD_KIND_PROJECTILE; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void EntityUpdate() override;
    void Init(koGameSSDWindow* game, const koVec3& begin, const koVec3& end, float spd, float sz);

    static SSDProjectile* GetNewProjectile(koGameSSDWindow* game, const koVec3& begin, const koVec3& end,
                                           float spd, float sz);
    static SSDProjectile* GetSpecificProjectile(int index);
    static void WriteProjectiles(koFile* file);
    static bool ReadProjectiles(koFile* file, koGameSSDWindow* game);

    koVec3 direction{0.0f, 0.0f, 0.0f};
    koVec3 speed{0.0f, 0.0f, 0.0f};
    int beginTime = 0;
    int endTime = 0;
    koVec3 endPosition{0.0f, 0.0f, 0.0f};
    static SSDProjectile projectilePool[MAX_PROJECTILES];
};

class SSDPowerup : public SSDMover {
public:
    SSDPowerup() { kind = SSD_KIND_POWERUP; }
    void WriteToSaveGame(koFile* file) override;
    bool ReadFromSaveGame(koFile* file, koGameSSDWindow* game) override;
    void OnHit(int key) override;
    void OnStrikePlayer() override;
    void OnOpenPowerup() {}
    void OnActivatePowerup();
    // Unlike the asteroid and astronaut versions this takes no position, nor does it take a
    // powerup kind, so the caller chooses neither through this call.
    void Init(koGameSSDWindow* game, float speed, float rotation);

    static SSDPowerup* GetNewPowerup(koGameSSDWindow* game, float speed, float rotation);
    static SSDPowerup* GetSpecificPowerup(int index);
    static void WritePowerups(koFile* file);
    static bool ReadPowerups(koFile* file, koGameSSDWindow* game);

    int powerupState = POWERUP_CLOSED;
    int powerupKind = POWERUP_HEALTH;
    static SSDPowerup powerupPool[MAX_POWERUPS];
};

class SSDCrossHair {
public:
    SSDCrossHair() {}
    virtual ~SSDCrossHair() {}
    virtual void WriteToSaveGame(koFile* file);
    virtual bool ReadFromSaveGame(koFile* file);
    void InitCrosshairs();
    void Draw(koDeviceContext* dc, const koVec2& cursor);

    // One slot per crosshair value, null at first. An index into it, such as currentCrosshair, has
    // to stay below CROSSHAIR_COUNT.
    const koMaterial* crosshairMaterial[CROSSHAIR_COUNT] = {nullptr, nullptr};
    int currentCrosshair = CROSSHAIR_STANDARD;
    float crosshairWidth = 0.0f;
    float crosshairHeight = 0.0f;
};

// Level and weapon records: their layout is also their save layout.
struct SSDLevelData {
    float spawnMargin;
    int rescuesToWin;
};
static_assert(sizeof(SSDLevelData) == 8, "SSDLevelData layout");

struct SSDAsteroidData {
    float speedMin, speedMax;
    float sizeMin, sizeMax;
    float rotateMin, rotateMax;
    int spawnMin, spawnMax;
    int health;
    int points;
    int damage;
};
// Six floats and five ints of 4 bytes each make 44. Adding or dropping a member would alter the
// save layout, and this turns that into a build error.
static_assert(sizeof(SSDAsteroidData) == 44, "SSDAsteroidData layout");
// Before points come six floats, two spawn ints and health: 24 + 8 + 4 = 36. The size check alone
// would not notice members changing places.
static_assert(offsetof(SSDAsteroidData, points) == 36, "SSDAsteroidData layout");

struct SSDAstronautData {
    float speedMin, speedMax;
    float rotateMin, rotateMax;
    int spawnMin, spawnMax;
    int health;
    int points;
    int penalty;
};
static_assert(sizeof(SSDAstronautData) == 36, "SSDAstronautData layout");

struct SSDPowerupData {
    float speedMin, speedMax;
    float rotateMin, rotateMax;
    int spawnMin, spawnMax;
};
static_assert(sizeof(SSDPowerupData) == 24, "SSDPowerupData layout");

struct SSDWeaponData {
    float speed;
    int damage;
    int size;
};
static_assert(sizeof(SSDWeaponData) == 12, "SSDWeaponData layout");

// Eight ints take 32 bytes. Starting at offset 32 in SSDGameStats, they put target at 64, so one
// more counter here trips the checks below.
struct SSDLevelStats {
    int shots;
    int hits;
    int asteroidsDestroyed;
    int nextAsteroidSpawn;
    int astronautsKilled;
    int astronautsSaved;
    int nextAstronautSpawn;
    int nextPowerupSpawn;
};

struct SSDGameStats {
    // One byte, then three of padding, because score needs 4-byte alignment and so lands at offset
    // 4.
    bool running;
    int score;
    int preBonusScore;
    int health;
    int weapon;
    int currentLevel;
    int nextLevel;
    int reserved;
    SSDLevelStats levelStats;
    SSDEntity* target;
};
// Saved as 72 bytes: these offsets, with zeros for the padding and for the
// target, which means nothing outside the process.
static_assert(offsetof(SSDGameStats, score) == 4, "SSDGameStats layout");
static_assert(offsetof(SSDGameStats, levelStats) == 32, "SSDGameStats layout");
static_assert(offsetof(SSDGameStats, target) == 64, "SSDGameStats layout");
// The pointer at offset 64 takes 8 bytes, giving 72. With 4-byte pointers the size would be 68 and
// the build would stop here.
static_assert(sizeof(SSDGameStats) == 72, "SSDGameStats layout");

class koGameSSDWindow : public koWindow {
public:
    explicit koGameSSDWindow(koUserInterfaceLocal* gui);
    koGameSSDWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koGameSSDWindow() override;

    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void Draw(int time, float x, float y) override;
    void WriteToSaveGame(koFile* file) override;
    // Returns nothing, so a failed load cannot reach the caller as a result. ReadGame is the
    // private step that reports success as a bool.
    void ReadFromSaveGame(koFile* file) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    void ParseLevelData(int level, const koStr& levelDataString);
    void ParseAsteroidData(int level, const koStr& asteroidDataString);
    void ParseWeaponData(int weapon, const koStr& weaponDataString);
    void ParseAstronautData(int level, const koStr& astronautDataString);
    void ParsePowerupData(int level, const koStr& powerupDataString);

    void ResetGameStats();
    void ResetLevelStats();
    void ResetEntities();
    void StartGame();
    void StopGame();
    void GameOver();
    void BeginLevel(int level);
    void ContinueGame();
    void LevelComplete();
    void GameComplete();
    void UpdateGame();
    void CheckForHits();
    void ZOrderEntities();
    void SpawnAsteroid();
    void FireWeapon(int key);
    SSDEntity* EntityHitTest(const koVec2& pt);
    void HitAsteroid(SSDAsteroid* asteroid, int key);
    void AsteroidStruckPlayer(SSDAsteroid* asteroid);
    void RefreshGuiData();
    koVec2 GetCursorWorld();
    void SpawnAstronaut();
    void HitAstronaut(SSDAstronaut* astronaut, int key);
    void AstronautStruckPlayer(SSDAstronaut* astronaut);
    void SpawnPowerup();
    void StartSuperBlaster();
    void StopSuperBlaster();
    void AddHealth(int health);
    void AddScore(SSDEntity* ent, int points);
    void AddDamage(int damage);
    void OnNuke();
    void OnRescueAll();
    void OnSuperBlaster();
    SSDEntity* GetSpecificEntity(int kind, int index);
    void PlaySound(const char* sound);

    // The records of the level being played (all zero outside the data, so
    // a damaged save cannot index past it).
    const SSDLevelData& CurrentLevelData() const;
    const SSDAsteroidData& CurrentAsteroidData() const;
    const SSDAstronautData& CurrentAstronautData() const;
    const SSDPowerupData& CurrentPowerupData() const;
    const SSDWeaponData& CurrentWeaponData() const;
    // Levels that have every record.
    int PlayableLevels() const;

    // A draw below n: 0 without drawing for n == 0, else the next value's
    // remainder (n may be negative). A fraction draw: the next value / 32768.
    static int DrawBelow(int n);
    // A value of 16384 gives 0.5, and 32767 gives slightly less than 1.
    static float FractionDraw();

    // Static, so all windows draw from one sequence: a draw made for one window changes what the
    // next window gets.
    static koRandom random;

    // This and the other plain numbers, gameStats included, have no initialisers in the class,
    // unlike the entity members. A constructor has to set them before their first use.
    int ssdTime;
    koWinBool beginLevel;
    koWinBool resetGame;
    koWinBool continueGame;
    koWinBool refreshGuiData;
    SSDCrossHair crosshair;
    koBounds screenBounds;
    int levelCount;
    // The four level lists run in parallel, with the level as index. If this one had 5 records and
    // astronautData only 4, the last level would lack a record and not count as playable.
    koList<SSDLevelData> levelData;
    koList<SSDAsteroidData> asteroidData;
    koList<SSDAstronautData> astronautData;
    koList<SSDPowerupData> powerupData;
    int weaponCount;
    koList<SSDWeaponData> weaponData;
    int superBlasterTimeout;
    SSDGameStats gameStats;
    // Holds pointers into the static pools and owns nothing: taking one out frees no memory, and
    // deleting through it would be an error.
    koList<SSDEntity*> entities;
    int currentSound;

    // Appends a pool entry; a full pool gives null, which never enters the
    // list.
    void AddEntity(SSDEntity* ent);

private:
    void CommonInit();
    bool ReadGame(koFile* file);
    // Every number of the restored state within the bounds game arithmetic
    // stays defined in.
    bool SaneGame() const;
};

#endif
