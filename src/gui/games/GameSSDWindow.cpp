/*
 * Runs a small shooting game inside a GUI window, with Draw as its clock: a call makes one
 * UpdateGame step, publishes the numbers as GUI state, and paints the entities if the game is
 * running. The GUI definition supplies counts and then records for levels, asteroids, astronauts,
 * powerups and weapons; UpdateGame draws new entities from the record of the current level. A step
 * picks the entity under the cursor, and HandleEvent fires at that pick between steps. Entities
 * are borrowed from pools, listed in entities and given back through DestroyEntity. The GUI steers
 * play by setting four window booleans, and named events report back to it. A save holds the
 * records, the statistics, the pools and then the entity list, and reading must follow that order.
 */
#include "gui/games/GameSSDWindow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/games/GameCommon.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "sys/Sys.h"

// One generator serves all windows of this class, so two running games draw from the same
// sequence.
koRandom koGameSSDWindow::random;

// The second mouse button follows the first in the key table.
static constexpr int KEY_MOUSE2 = K_MOUSE1 + 1;

// Record keywords carry a two-digit number, so no GUI defines more levels
// or weapons than this in one count.
static constexpr int MAX_SSD_RECORDS = 99;
// What a save may claim for its data lists.
static constexpr int MAX_SAVED_RECORDS = 1024;

// Hands out a raw new object; nothing here keeps the pointer, so releasing it falls to the caller.
koWindow* Game_NewSSDWindow(koDeviceContext* dc, koUserInterfaceLocal* gui) {
    return new koGameSSDWindow(dc, gui);
}

// Takes the remainder of a draw, so a draw of 170 with n = 50 gives 20. Zero is answered first
// because a remainder by zero is undefined, which lets the spawn code pass a range whose minimum
// equals its maximum.
int koGameSSDWindow::DrawBelow(int n) {
    if (n == 0) {
        return 0;
    }
    return random.NextInt() % n;
}

// Scales a draw by 1/32768, so a draw of 8192 gives 0.25. The result stays below 1 as long as the
// draws stay below 32768.
float koGameSSDWindow::FractionDraw() {
    return static_cast<float>(random.NextInt()) / 32768.0f;
}

koGameSSDWindow::koGameSSDWindow(koUserInterfaceLocal* g) : koWindow(g) {
    gui = g;
    CommonInit();
}

koGameSSDWindow::koGameSSDWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    dc = d;
    gui = g;
    CommonInit();
}

// Gives the listed entities back to their pools, which outlive the window; the entries carry a
// gameWindow pointer that must not be left in use after this object is gone.
koGameSSDWindow::~koGameSSDWindow() {
    ResetGameStats();
}

void koGameSSDWindow::CommonInit() {
    crosshair.InitCrosshairs();
    beginLevel = false;
    resetGame = false;
    continueGame = false;
    refreshGuiData = false;

    ssdTime = 0;
    // The play area in centred coordinates: x from -320 to 320, y from -240 to 240, and flat at
    // depth 0. CheckForHits compares entity boxes with it.
    screenBounds = koBounds(koVec3(-320.0f, -240.0f, 0.0f), koVec3(320.0f, 240.0f, 0.0f));
    levelCount = 0;
    weaponCount = 0;
    superBlasterTimeout = 0;
    currentSound = 0;

    Game_FindMaterial("game/SSD/asteroid");
    Game_FindMaterial("game/SSD/astronaut");
    Game_FindMaterial(explosionMaterials[EXPLOSION_NORMAL]);
    Game_FindMaterial(explosionMaterials[EXPLOSION_TELEPORT]);
    Game_FindMaterial("game/SSD/fball");
    for (int i = 0; i < POWERUP_MAX; i++) {
        Game_FindMaterial(powerupMaterials[i][POWERUP_CLOSED]);
        Game_FindMaterial(powerupMaterials[i][POWERUP_OPEN]);
    }
    Game_PreloadSound("arcade_blaster");
    Game_PreloadSound("arcade_capture");
    Game_PreloadSound("arcade_explode");

    std::memset(&gameStats, 0, sizeof(gameStats));
    ResetGameStats();
}

//
// Variables and definition keywords
//

koWinVar* koGameSSDWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    // The GUI gets the address of the member itself, so a value it sets is seen by the next
    // UpdateGame. Names match regardless of case, owner is left untouched for these four, and
    // other names go to the base window.
    if (koStr::Icmp(varName, "beginLevel") == 0) {
        return &beginLevel;
    }
    if (koStr::Icmp(varName, "resetGame") == 0) {
        return &resetGame;
    }
    if (koStr::Icmp(varName, "continueGame") == 0) {
        return &continueGame;
    }
    if (koStr::Icmp(varName, "refreshGuiData") == 0) {
        return &refreshGuiData;
    }
    return koWindow::GetWinVarByName(varName, fixup, owner);
}

template <typename T>
static void AppendZeroRecords(koList<T>& list, int n) {
    // Filled by memset, so T has to be plain data without constructors or pointers of its own to
    // manage.
    T zero;
    std::memset(&zero, 0, sizeof(zero));
    for (int i = 0; i < n; i++) {
        list.Append(zero);
    }
}

// Returns true once a name has been dealt with, even when its value was refused with a warning, so
// the caller goes on after it. Names unknown here fall through to the base window.
bool koGameSSDWindow::ParseInternalVar(const char* name, koParser* src) {
    koWinBool* vars[] = {&beginLevel, &resetGame, &continueGame, &refreshGuiData};
    const char* names[] = {"beginLevel", "resetGame", "continueGame", "refreshGuiData"};
    for (int i = 0; i < 4; i++) {
        if (koStr::Icmp(name, names[i]) == 0) {
            *vars[i] = src->ParseBool();
            return true;
        }
    }
    if (koStr::Icmp(name, "levelcount") == 0 || koStr::Icmp(name, "weaponCount") == 0) {
        const bool levels = koStr::Icmp(name, "levelcount") == 0;
        // The number is taken from the source before it is judged, so a refused count does not
        // leave it behind as the next token. A refused count changes no list.
        const int n = src->ParseInt();
        if (n < 0 || n > MAX_SSD_RECORDS) {
            src->Warning("%s %d is outside 0 to %d", name, n, MAX_SSD_RECORDS);
            return true;
        }
        if (levels) {
            levelCount = n;
            // The four per-level lists grow together and hold zeros until their texts arrive, so a
            // level whose record text is left out still has an entry.
            AppendZeroRecords(levelData, n);
            AppendZeroRecords(asteroidData, n);
            AppendZeroRecords(astronautData, n);
            AppendZeroRecords(powerupData, n);
        } else {
            weaponCount = n;
            AppendZeroRecords(weaponData, n);
        }
        return true;
    }

    koStr lower = name;
    lower.ToLower();
    // The keyword is searched for anywhere in the lowered name, because the name also carries the
    // record number. The first match in this chain decides.
    enum { LEVEL, ASTEROID, WEAPON, ASTRONAUT, POWERUP, NONE } record = NONE;
    if (lower.Find("leveldata") >= 0) {
        record = LEVEL;
    } else if (lower.Find("asteroiddata") >= 0) {
        record = ASTEROID;
    } else if (lower.Find("weapondata") >= 0) {
        record = WEAPON;
    } else if (lower.Find("astronautdata") >= 0) {
        record = ASTRONAUT;
    } else if (lower.Find("powerupdata") >= 0) {
        record = POWERUP;
    }
    if (record == NONE) {
        return koWindow::ParseInternalVar(name, src);
    }

    // The last two characters are the record number, counted from 1: a name ending in "07" gives 7
    // and so index 6. Base 10 is stated so that a leading zero does not mean octal. The shortest
    // keyword has nine characters, so stepping back two stays inside the name. An ending without
    // digits reads as 0, gives index -1 and is refused below.
    const int number = static_cast<int>(std::strtol(name + std::strlen(name) - 2, nullptr, 10));
    const int index = number - 1;
    koStr value;
    // Read before the index is checked, so that the parser moves past the text even when the
    // record is refused.
    ParseString(src, value);
    const int available = record == LEVEL       ? levelData.Num()
                          : record == ASTEROID  ? asteroidData.Num()
                          : record == WEAPON    ? weaponData.Num()
                          : record == ASTRONAUT ? astronautData.Num()
                                                : powerupData.Num();
    // Records exist only after their count; anything else would be written
    // outside the lists.
    if (index < 0 || index >= available) {
        src->Warning("%s: record %d is not among the %d defined", name, number, available);
        return true;
    }
    switch (record) {
        case LEVEL:
            ParseLevelData(index, value);
            break;
        case ASTEROID:
            ParseAsteroidData(index, value);
            break;
        case WEAPON:
            ParseWeaponData(index, value);
            break;
        case ASTRONAUT:
            ParseAstronautData(index, value);
            break;
        // Stands for POWERUP, since NONE has already returned above.
        default:
            ParsePowerupData(index, value);
            break;
    }
    return true;
}

// A whole number the text writes as a number (a weapon's damage and size).
template <typename T>
struct WholeFromNumber {
    // Wrapping the member pointer gives it a type of its own, so overload resolution picks the
    // ReadField that parses a float and converts it, and not the plain int one.
    int T::*member;
};

// Each record's fields in the order its text gives them.
template <typename T>
struct RecordFields;
template <>
struct RecordFields<SSDLevelData> {
    using T = SSDLevelData;
    // This list drives both ParseRecord and SaneRecord. A field added to it is parsed and
    // range-checked at once, but its place must match its place in the text.
    static constexpr auto list = std::make_tuple(&T::spawnMargin, &T::rescuesToWin);
};
template <>
struct RecordFields<SSDAsteroidData> {
    using T = SSDAsteroidData;
    // The text gives the player's damage before the score.
    static constexpr auto list =
        std::make_tuple(&T::speedMin, &T::speedMax, &T::sizeMin, &T::sizeMax, &T::rotateMin, &T::rotateMax,
                        &T::spawnMin, &T::spawnMax, &T::health, &T::damage, &T::points);
};
template <>
struct RecordFields<SSDAstronautData> {
    using T = SSDAstronautData;
    // The penalty is handed to AddScore when an astronaut is shot, so it has to be negative to
    // lower the score; points are paid for a rescue.
    static constexpr auto list =
        std::make_tuple(&T::speedMin, &T::speedMax, &T::rotateMin, &T::rotateMax, &T::spawnMin, &T::spawnMax,
                        &T::health, &T::points, &T::penalty);
};
template <>
struct RecordFields<SSDPowerupData> {
    using T = SSDPowerupData;
    static constexpr auto list =
        std::make_tuple(&T::speedMin, &T::speedMax, &T::rotateMin, &T::rotateMax, &T::spawnMin, &T::spawnMax);
};
template <>
struct RecordFields<SSDWeaponData> {
    using T = SSDWeaponData;
    // Speed is stored as a float, while damage and size are written as numbers but kept as int.
    static constexpr auto list =
        std::make_tuple(&T::speed, WholeFromNumber<T>{&T::damage}, WholeFromNumber<T>{&T::size});
};

// Two overloads let SaneRecord unpack a list that mixes plain member pointers with wrapped ones.
// Both return a reference into the record, so the record must outlive the result.
template <typename T, typename M>
static const M& FieldOf(const T& record, M T::*member) {
    return record.*member;
}
template <typename T>
static const int& FieldOf(const T& record, WholeFromNumber<T> field) {
    return record.*field.member;
}

// The three ReadField overloads are chosen by the type of the list entry, so the list alone
// decides how a number is parsed.
template <typename T>
static void ReadField(koParser& parser, T& record, float T::*member) {
    record.*member = parser.ParseFloat();
}
template <typename T>
static void ReadField(koParser& parser, T& record, int T::*member) {
    record.*member = parser.ParseInt();
}
template <typename T>
static void ReadField(koParser& parser, T& record, WholeFromNumber<T> field) {
    record.*field.member = Game_FloatToInt(parser.ParseFloat());
}

template <typename T>
static bool SaneRecord(const T& d) {
    // Unpacks the tuple and passes the record's listed fields to one Game_Sane call, so a single
    // bad field fails the record.
    return std::apply([&d](auto... fields) { return Game_Sane(FieldOf(d, fields)...); },
                      RecordFields<T>::list);
}
// An empty list passes, since there is nothing in it to refuse.
template <typename T>
static bool SaneRecords(const koList<T>& list) {
    for (int i = 0; i < list.Num(); i++) {
        if (!SaneRecord(list[i])) {
            return false;
        }
    }
    return true;
}

// A record text is GUI data: a bad number warns and reads as 0, and a record
// whose numbers could overflow the game's arithmetic is refused.
template <typename T>
static void ParseRecord(T& record, const koStr& text, const char* what) {
    // Works on a parser of its own over the text already taken from the GUI source, so a short or
    // odd text cannot disturb the position in that source.
    koParser parser;
    parser.SetFlags(LEXOPT_ERRORS_AS_WARNINGS);
    parser.LoadMemory(text.c_str(), text.Length(), what);
    // The comma fold runs from left to right, so the fields are read in list order: the weapon
    // text "300 5 16" gives speed 300, damage 5 and size 16.
    std::apply([&](auto... fields) { (ReadField(parser, record, fields), ...); }, RecordFields<T>::list);
    if (!SaneRecord(record)) {
        common->Warning("%s: a number is outside %d", what, GAME_SANE_INT);
        // The whole record goes back to zeros, not just the field at fault, so no half-read
        // mixture stays in the list.
        std::memset(&record, 0, sizeof(record));
    }
}

void koGameSSDWindow::ParseLevelData(int level, const koStr& levelDataString) {
    ParseRecord(levelData[level], levelDataString, "LevelData");
}

void koGameSSDWindow::ParseAsteroidData(int level, const koStr& asteroidDataString) {
    ParseRecord(asteroidData[level], asteroidDataString, "AsteroidData");
}

void koGameSSDWindow::ParsePowerupData(int level, const koStr& powerupDataString) {
    ParseRecord(powerupData[level], powerupDataString, "PowerupData");
}

void koGameSSDWindow::ParseWeaponData(int weapon, const koStr& weaponDataString) {
    ParseRecord(weaponData[weapon], weaponDataString, "WeaponData");
}

void koGameSSDWindow::ParseAstronautData(int level, const koStr& astronautDataString) {
    ParseRecord(astronautData[level], astronautDataString, "AstronautData");
}

//
// Data of the level in play
//

template <typename T>
static const T& RecordAt(const koList<T>& list, int index) {
    // Static, because callers receive a reference that must stay valid after the return. It is
    // shared by later calls for the same type and so is handed out as const.
    static T zero;
    return index >= 0 && index < list.Num() ? list[index] : zero;
}

// The smallest of the count and the four list lengths, so a level below this number has an entry
// in each list. With levelCount 3 and two powerup records the answer is 2.
int koGameSSDWindow::PlayableLevels() const {
    return std::min(
        {levelCount, levelData.Num(), asteroidData.Num(), astronautData.Num(), powerupData.Num()});
}

// This and the four lookups after it go through RecordAt, so a current level or weapon without a
// record yields zeros and not a read outside the list.
const SSDLevelData& koGameSSDWindow::CurrentLevelData() const {
    return RecordAt(levelData, gameStats.currentLevel);
}

const SSDAsteroidData& koGameSSDWindow::CurrentAsteroidData() const {
    return RecordAt(asteroidData, gameStats.currentLevel);
}

const SSDAstronautData& koGameSSDWindow::CurrentAstronautData() const {
    return RecordAt(astronautData, gameStats.currentLevel);
}

const SSDPowerupData& koGameSSDWindow::CurrentPowerupData() const {
    return RecordAt(powerupData, gameStats.currentLevel);
}

const SSDWeaponData& koGameSSDWindow::CurrentWeaponData() const {
    return RecordAt(weaponData, gameStats.weapon);
}

//
// Game flow
//

const char* koGameSSDWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    // The base window sees the event first and its answer is returned unchanged; a shot is an
    // extra effect. The test for a nonzero value2 keeps the release of a button from firing again.
    const char* ret = koWindow::HandleEvent(event, updateVisuals);
    if (gameStats.running && event->eventType == SE_KEY && event->value2 != 0 &&
        (event->value == K_MOUSE1 || event->value == KEY_MOUSE2)) {
        FireWeapon(event->value);
    }
    return ret;
}

void koGameSSDWindow::Draw(int, float, float) {
    // The time arguments are ignored: the game moves one step per call, however much time has
    // passed. The GUI state is refreshed even while the game is stopped.
    UpdateGame();
    RefreshGuiData();
    if (gameStats.running) {
        // Sorts the nearest to the front, and the loop then runs from the back, so near entities
        // are painted over far ones. The same order serves the next EntityHitTest, which takes the
        // first match in the list.
        ZOrderEntities();
        for (int i = entities.Num() - 1; i >= 0; i--) {
            entities[i]->Draw(dc);
        }
        const koVec2 cursor = gui != nullptr ? koVec2(gui->CursorX(), gui->CursorY()) : koVec2(0.0f, 0.0f);
        crosshair.Draw(dc, cursor);
    }
}

// Null is dropped here, so callers can pass on a pool's answer without testing it; when a pool
// yields nothing, that entity is simply not added.
void koGameSSDWindow::AddEntity(SSDEntity* ent) {
    if (ent != nullptr) {
        entities.Append(ent);
    }
}

// DestroyEntity comes before Clear, because the list holds borrowed pointers and clearing it alone
// would leave the pool entries taken.
void koGameSSDWindow::ResetEntities() {
    for (int i = 0; i < entities.Num(); i++) {
        entities[i]->DestroyEntity();
    }
    entities.Clear();
}

void koGameSSDWindow::ResetLevelStats() {
    ResetEntities();
    // The target points at one of the entities just given back, so it must go with them.
    gameStats.target = nullptr;
    // Zeroing the next-spawn times as well means that the first step of a level spawns an
    // asteroid, an astronaut and a powerup at once.
    std::memset(&gameStats.levelStats, 0, sizeof(gameStats.levelStats));
}

// The memset also clears running, the target and both level numbers, so the game stands still
// until a level is begun. The clock and superBlasterTimeout lie outside gameStats and are not
// touched.
void koGameSSDWindow::ResetGameStats() {
    ResetEntities();
    std::memset(&gameStats, 0, sizeof(gameStats));
    gameStats.health = 100;
}

void koGameSSDWindow::StartGame() {
    gameStats.running = true;
}

void koGameSSDWindow::StopGame() {
    gameStats.running = false;
}

void koGameSSDWindow::GameOver() {
    StopGame();
    Game_NamedEvent(gui, "gameOver");
}

void koGameSSDWindow::BeginLevel(int level) {
    // A level without data (after the last one, or missing from the GUI)
    // is not started: it would be played from records that do not exist.
    if (level < 0 || level >= PlayableLevels()) {
        return;
    }
    // Clears the entities and the level's counters; score, health and weapon carry over from the
    // level before.
    ResetLevelStats();
    gameStats.currentLevel = level;
    StartGame();
}

void koGameSSDWindow::ContinueGame() {
    // The entities, score and level counters are still those left by GameOver, so play goes on
    // where it stopped, with full health.
    gameStats.health = 100;
    StartGame();
}

// part / whole in percent, truncated; a restored save may hold any counts,
// so the result is held inside int's range.
static int Percent(int part, int whole) {
    // The caller must make sure that whole is not 0. 7 of 12 gives 58.33 and so 58.
    const float percent = static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
    // The limit is written as 2^31 because a float holds it exactly, while INT_MAX would be
    // rounded up to it. Converting a float outside int's range is undefined, hence the tests
    // before the cast.
    if (percent >= 2147483648.0f) {
        return INT_MAX;
    }
    if (percent < -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(percent);
}

void koGameSSDWindow::LevelComplete() {
    // Taken before the bonuses, so the GUI can show the score with and without them.
    gameStats.preBonusScore = gameStats.score;
    const SSDLevelStats& ls = gameStats.levelStats;

    int accuracyBonus = 0;
    if (ls.shots != 0) {
        const int percent = Percent(ls.hits, ls.shots);
        // Each full percent above 50 is worth 20 points: 30 hits in 40 shots make 75 percent and
        // 25 * 20 = 500. At 50 percent or less there is no bonus, and a level without shots skips
        // the division.
        accuracyBonus = std::max(0, percent - 50) * 20;
    }
    Game_SetState(gui, "player_accuracy_score", va("%i", accuracyBonus));
    gameStats.score += accuracyBonus;

    int saveBonus = 0;
    const int rescues = ls.astronautsSaved + ls.astronautsKilled;
    if (rescues != 0) {
        const int percent =
            static_cast<int>(static_cast<float>(ls.astronautsSaved) / static_cast<float>(rescues) * 100.0f);
        // The same scale as for accuracy: 3 saved and 1 killed make 75 percent and 500 points.
        saveBonus = std::max(0, percent - 50) * 20;
    }
    Game_SetState(gui, "save_accuracy_score", va("%i", saveBonus));
    gameStats.score += saveBonus;

    Game_NamedEvent(gui, "stopSuperBlaster");
    gameStats.weapon = 0;
    // The entities stay listed until the next BeginLevel. They cannot be cleared here, because
    // CheckForHits and OnRescueAll are still walking the list when a rescue ends the level.
    gameStats.running = false;
    superBlasterTimeout = 0;

    // Raised before the comparison: with levelCount 3, finishing the level with index 2 makes
    // nextLevel 3, which is no longer below the count, so the game is complete. The following
    // level waits until the GUI sets beginLevel.
    gameStats.nextLevel++;
    Game_NamedEvent(gui, gameStats.nextLevel < levelCount ? "levelComplete" : "gameComplete");
}

void koGameSSDWindow::GameComplete() {
    StopGame();
    Game_NamedEvent(gui, "gameComplete");
}

void koGameSSDWindow::UpdateGame() {
    // The requests are cleared before they are carried out, so one setting acts once. They are
    // taken in this order: if beginLevel and resetGame are both set in one frame, the reset comes
    // last and leaves the game stopped.
    if (beginLevel) {
        beginLevel = false;
        BeginLevel(gameStats.nextLevel);
    }
    if (resetGame) {
        resetGame = false;
        ResetGameStats();
    }
    if (continueGame) {
        continueGame = false;
        ContinueGame();
    }
    if (refreshGuiData) {
        refreshGuiData = false;
        RefreshGuiData();
    }
    if (!gameStats.running) {
        return;
    }

    // A fixed step of 16 milliseconds. The clock stands still while the game is stopped, so spawn
    // times and the super blaster's end wait with it.
    ssdTime += 16;
    if (superBlasterTimeout != 0 && ssdTime > superBlasterTimeout) {
        StopSuperBlaster();
    }

    const koVec2 cursor = gui != nullptr ? koVec2(gui->CursorX(), gui->CursorY()) : koVec2(0.0f, 0.0f);
    // Picked before the entities move and kept until the next step, because FireWeapon and
    // RefreshGuiData use it in between.
    gameStats.target = EntityHitTest(cursor);

    // The starting index is taken once, so entities appended during these updates are not updated
    // until the next step.
    for (int i = entities.Num() - 1; i >= 0; i--) {
        entities[i]->Update();
    }

    CheckForHits();

    // Runs backwards because RemoveIndex shifts later entries down, and those have been visited
    // already. Removal waits until here so that CheckForHits can mark entries without changing the
    // list under its own loop.
    for (int i = entities.Num() - 1; i >= 0; i--) {
        if (entities[i]->destroyed) {
            // A shot between frames must not reach an entry given back.
            if (gameStats.target == entities[i]) {
                gameStats.target = nullptr;
            }
            entities[i]->DestroyEntity();
            entities.RemoveIndex(i);
        }
    }

    SpawnAsteroid();
    SpawnAstronaut();
    SpawnPowerup();
}

void koGameSSDWindow::CheckForHits() {
    // Num() is read again on each turn, since strikes append explosions and points while the loop
    // runs. An index is used because growth may move the list's storage.
    for (int i = 0; i < entities.Num(); i++) {
        SSDEntity* ent = entities[i];
        // Entities deeper than 100 have not reached the player yet. noPlayerDamage is set by the
        // strike methods, so an asteroid or astronaut still listed after its strike is not counted
        // twice.
        if (ent->position.z > 100.0f || ent->noPlayerDamage) {
            continue;
        }
        const float r = ent->hitRadius;
        // The box reaches from -r to r in depth, whatever the entity's own depth is, so that it
        // crosses the flat screenBounds. At x = 360 with r = 32 it starts at 328, beyond the edge
        // at 320: the entity has passed the player and is dropped without a strike.
        const koBounds box(koVec3(ent->position.x - r, ent->position.y - r, -r),
                           koVec3(ent->position.x + r, ent->position.y + r, r));
        if (!screenBounds.IntersectsBounds(box)) {
            ent->destroyed = true;
            continue;
        }
        // Kinds other than asteroids and astronauts get only this call; those two also need the
        // window's score, health and counters.
        ent->OnStrikePlayer();
        if (ent->kind == SSD_KIND_ASTEROID) {
            AsteroidStruckPlayer(static_cast<SSDAsteroid*>(ent));
        } else if (ent->kind == SSD_KIND_ASTRONAUT) {
            AstronautStruckPlayer(static_cast<SSDAstronaut*>(ent));
        }
    }
}

void koGameSSDWindow::ZOrderEntities() {
    // A bubble sort by depth that ends after a pass without swaps, which is cheap when the order
    // has hardly changed since the last frame. The strict comparison keeps entities of equal depth
    // in their order, so they do not trade places from frame to frame.
    for (int last = entities.Num() - 1; last > 0; last--) {
        bool swapped = false;
        for (int i = 0; i < last; i++) {
            if (entities[i]->position.z > entities[i + 1]->position.z) {
                std::swap(entities[i], entities[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

SSDEntity* koGameSSDWindow::EntityHitTest(const koVec2& pt) {
    // The first match wins, so the order left by ZOrderEntities makes this the nearest entity
    // under the point. The point is in the GUI's cursor coordinates, not in the centred ones.
    for (int i = 0; i < entities.Num(); i++) {
        if (entities[i]->HitTest(pt)) {
            return entities[i];
        }
    }
    return nullptr;
}

// Turns cursor coordinates, with y growing downwards, into centred ones with y growing upwards:
// (480, 120) becomes (160, 120). Without a GUI the result is that of a cursor at (0, 0).
koVec2 koGameSSDWindow::GetCursorWorld() {
    if (gui == nullptr) {
        return koVec2(-320.0f, 240.0f);
    }
    return koVec2(gui->CursorX() - 320.0f, -(gui->CursorY() - 240.0f));
}

// Turns the kind and pool index stored in a save back into a pool entry. An unknown kind gives
// null.
SSDEntity* koGameSSDWindow::GetSpecificEntity(int kind, int index) {
    switch (kind) {
        case SSD_KIND_ASTEROID:
            return SSDAsteroid::GetSpecificAsteroid(index);
        case SSD_KIND_ASTRONAUT:
            return SSDAstronaut::GetSpecificAstronaut(index);
        case SSD_KIND_EXPLOSION:
            return SSDExplosion::GetSpecificExplosion(index);
        case SSD_KIND_POINTS:
            return SSDPoints::GetSpecificPoints(index);
        case SSD_KIND_PROJECTILE:
            return SSDProjectile::GetSpecificProjectile(index);
        case SSD_KIND_POWERUP:
            return SSDPowerup::GetSpecificPowerup(index);
        default:
            return nullptr;
    }
}

void koGameSSDWindow::PlaySound(const char* sound) {
    Game_PlaySound(sound, currentSound);
    // Channels 0 to 7 are used in turn, so a sound is not cut off by the next one until seven
    // others have followed it.
    currentSound = (currentSound + 1) % 8;
}

//
// Spawning
//

void koGameSSDWindow::SpawnAsteroid() {
    SSDLevelStats& ls = gameStats.levelStats;
    // The next time starts at zero and is set again below, so at most one asteroid is spawned per
    // step.
    if (ssdTime < ls.nextAsteroidSpawn) {
        return;
    }
    const SSDAsteroidData& data = CurrentAsteroidData();
    const float margin = 2.0f * CurrentLevelData().spawnMargin;
    const float x = static_cast<float>(DrawBelow(static_cast<int>(640.0f + margin))) - (320.0f + margin);
    const float y = static_cast<float>(DrawBelow(static_cast<int>(480.0f + margin))) - (240.0f + margin);
    // The range is cut to a whole number before the draw, so speeds differ from the minimum by
    // whole units: with 100 to 150 and a draw of 170 the speed is 100 + 170 % 50 = 120. Size is
    // drawn the same way, while rotation uses a fraction and can fall between whole units.
    const float speed =
        data.speedMin + static_cast<float>(DrawBelow(static_cast<int>(data.speedMax - data.speedMin)));
    const float size =
        data.sizeMin + static_cast<float>(DrawBelow(static_cast<int>(data.sizeMax - data.sizeMin)));
    const float rotate = FractionDraw() * (data.rotateMax - data.rotateMin) + data.rotateMin;
    // Starts at depth 3000, far beyond the 100 at which CheckForHits begins to look. One size
    // serves for both width and height.
    AddEntity(SSDAsteroid::GetNewAsteroid(this, koVec3(x, y, 3000.0f), koVec2(size, size), speed, rotate,
                                          data.health));
    // Set even if the pool gave no entry, so a failed spawn is not retried on the next step. At
    // time 16000 with 1000 to 3000 and a draw of 4500, the next spawn is due at 16000 + 1000 + 500
    // = 17500.
    ls.nextAsteroidSpawn = ssdTime + data.spawnMin + DrawBelow(data.spawnMax - data.spawnMin);
}

void koGameSSDWindow::SpawnAstronaut() {
    SSDLevelStats& ls = gameStats.levelStats;
    if (ssdTime < ls.nextAstronautSpawn) {
        return;
    }
    const SSDAstronautData& data = CurrentAstronautData();
    // Astronauts start within the play area itself, x from -320 to 319 and y from -240 to 239, and
    // do not use the level's spawn margin.
    const float x = static_cast<float>(DrawBelow(640) - 320);
    const float y = static_cast<float>(DrawBelow(480) - 240);
    const float speed =
        data.speedMin + static_cast<float>(DrawBelow(static_cast<int>(data.speedMax - data.speedMin)));
    const float rotate = FractionDraw() * (data.rotateMax - data.rotateMin) + data.rotateMin;
    AddEntity(SSDAstronaut::GetNewAstronaut(this, koVec3(x, y, 3000.0f), speed, rotate, data.health));
    ls.nextAstronautSpawn = ssdTime + data.spawnMin + DrawBelow(data.spawnMax - data.spawnMin);
}

void koGameSSDWindow::SpawnPowerup() {
    SSDLevelStats& ls = gameStats.levelStats;
    if (ssdTime < ls.nextPowerupSpawn) {
        return;
    }
    const SSDPowerupData& data = CurrentPowerupData();
    const float speed =
        data.speedMin + static_cast<float>(DrawBelow(static_cast<int>(data.speedMax - data.speedMin)));
    const float rotate = FractionDraw() * (data.rotateMax - data.rotateMin) + data.rotateMin;
    // No place or health is passed, unlike for the other two kinds; the record has no fields for
    // them.
    AddEntity(SSDPowerup::GetNewPowerup(this, speed, rotate));
    ls.nextPowerupSpawn = ssdTime + data.spawnMin + DrawBelow(data.spawnMax - data.spawnMin);
}

//
// Shots, hits and strikes
//

void koGameSSDWindow::FireWeapon(int key) {
    // HandleEvent passes on both mouse buttons, but only the first one shoots; the second returns
    // before a shot is counted.
    if (key != K_MOUSE1) {
        return;
    }
    gameStats.levelStats.shots++;
    const SSDWeaponData& weapon = CurrentWeaponData();
    const koVec3 start(0.0f, -180.0f, 0.0f);
    // The hit is settled here, on the target found by the last step. Health, score and counters
    // change at once and do not wait for the projectile to arrive.
    SSDEntity* target = gameStats.target;
    if (target != nullptr) {
        AddEntity(SSDProjectile::GetNewProjectile(this, start, target->position, weapon.speed,
                                                  static_cast<float>(weapon.size)));
        gameStats.levelStats.hits++;
        // The entity reacts first, then the window does the scoring for asteroids and astronauts.
        // Other kinds have just their own OnHit, yet still count as hits for accuracy.
        target->OnHit(key);
        if (target->kind == SSD_KIND_ASTEROID) {
            HitAsteroid(static_cast<SSDAsteroid*>(target), key);
        } else if (target->kind == SSD_KIND_ASTRONAUT) {
            HitAstronaut(static_cast<SSDAstronaut*>(target), key);
        }
    } else {
        const koVec2 c = GetCursorWorld();
        // Without a target the shot goes to a far point in the cursor's direction: a cursor at
        // (160, 120) in centred coordinates aims at (1280, 960) at depth 3900. The shot has been
        // counted, so it lowers accuracy.
        AddEntity(SSDProjectile::GetNewProjectile(this, start, koVec3(8.0f * c.x, 8.0f * c.y, 3900.0f),
                                                  weapon.speed, static_cast<float>(weapon.size)));
    }
    PlaySound("arcade_blaster");
}

void koGameSSDWindow::HitAsteroid(SSDAsteroid* asteroid, int) {
    asteroid->health -= CurrentWeaponData().damage;
    // A survivor gets a small, short explosion at half its size and no score; the kill below uses
    // twice the size.
    if (asteroid->health > 0) {
        AddEntity(SSDExplosion::GetNewExplosion(this, asteroid->position, asteroid->size * 0.5f, 200,
                                                EXPLOSION_NORMAL, asteroid, false, false));
        return;
    }
    AddEntity(SSDExplosion::GetNewExplosion(this, asteroid->position, asteroid->size * 2.0f, 300,
                                            EXPLOSION_NORMAL, asteroid, true, true));
    PlaySound("arcade_explode");
    AddScore(asteroid, CurrentAsteroidData().points);
    // The asteroid is not taken off the list here, since the explosion was given a pointer to it;
    // it leaves once it is marked destroyed.
    asteroid->noHit = true;
    gameStats.levelStats.asteroidsDestroyed++;
}

void koGameSSDWindow::HitAstronaut(SSDAstronaut* astronaut, int) {
    astronaut->health -= CurrentWeaponData().damage;
    if (astronaut->health > 0) {
        AddEntity(SSDExplosion::GetNewExplosion(this, astronaut->position, astronaut->size * 0.5f, 200,
                                                EXPLOSION_NORMAL, astronaut, false, false));
        return;
    }
    // Kills count against the save bonus in LevelComplete, besides the penalty added to the score.
    gameStats.levelStats.astronautsKilled++;
    AddEntity(SSDExplosion::GetNewExplosion(this, astronaut->position, astronaut->size * 2.0f, 300,
                                            EXPLOSION_NORMAL, astronaut, true, true));
    PlaySound("arcade_explode");
    AddScore(astronaut, CurrentAstronautData().penalty);
    astronaut->noHit = true;
}

void koGameSSDWindow::AsteroidStruckPlayer(SSDAsteroid* asteroid) {
    asteroid->noHit = true;
    // Keeps CheckForHits from striking again with the same asteroid while it stays listed at a
    // depth below 100.
    asteroid->noPlayerDamage = true;
    // May end the game through GameOver, but the explosion and sound still follow, so the last
    // strike is shown like the others.
    AddDamage(CurrentAsteroidData().damage);
    AddEntity(SSDExplosion::GetNewExplosion(this, asteroid->position, asteroid->size * 2.0f, 300,
                                            EXPLOSION_NORMAL, asteroid, true, true));
    PlaySound("arcade_explode");
}

void koGameSSDWindow::AstronautStruckPlayer(SSDAstronaut* astronaut) {
    // Reached from CheckForHits when an astronaut arrives and from OnRescueAll, so both count
    // towards the level's goal.
    gameStats.levelStats.astronautsSaved++;
    astronaut->noHit = true;
    astronaut->noPlayerDamage = true;
    AddEntity(SSDExplosion::GetNewExplosion(this, astronaut->position, astronaut->size * 2.0f, 300,
                                            EXPLOSION_TELEPORT, astronaut, true, true));
    PlaySound("arcade_capture");
    AddScore(astronaut, CurrentAstronautData().points);
    // Checked after AddScore, so that the points of the last rescue are part of preBonusScore.
    if (gameStats.levelStats.astronautsSaved >= CurrentLevelData().rescuesToWin) {
        LevelComplete();
    }
}

void koGameSSDWindow::AddScore(SSDEntity* ent, int points) {
    // Zero points are shown in red like a loss; green needs a positive number.
    const koVec4 color = points <= 0 ? koVec4(1.0f, 0.0f, 0.0f, 1.0f) : koVec4(0.0f, 1.0f, 0.0f, 1.0f);
    AddEntity(SSDPoints::GetNewPoints(this, ent, points, 1000, 50, color));
    gameStats.score += points;
    Game_SetState(gui, "player_score", va("%i", gameStats.score));
}

void koGameSSDWindow::AddDamage(int damage) {
    // Health is not held at zero: 10 less 25 is shown as -15 and ends the game.
    gameStats.health -= damage;
    Game_SetState(gui, "player_health", va("%i", gameStats.health));
    Game_NamedEvent(gui, "playerDamage");
    if (gameStats.health <= 0) {
        GameOver();
    }
}

void koGameSSDWindow::AddHealth(int health) {
    // Capped at 100, so 90 plus 25 gives 100. The GUI state is not set here; RefreshGuiData does
    // that on the next Draw.
    gameStats.health = std::min(gameStats.health + health, 100);
}

void koGameSSDWindow::StartSuperBlaster() {
    Game_NamedEvent(gui, "startSuperBlaster");
    gameStats.weapon = 1;
    // Ten seconds on the game's own clock. A second start replaces the end time and does not add
    // to it. The value 0 is kept to mean that the super blaster is off, which UpdateGame and
    // RefreshGuiData test.
    superBlasterTimeout = ssdTime + 10000;
}

void koGameSSDWindow::OnSuperBlaster() {
    StartSuperBlaster();
}

void koGameSSDWindow::StopSuperBlaster() {
    Game_NamedEvent(gui, "stopSuperBlaster");
    gameStats.weapon = 0;
    superBlasterTimeout = 0;
}

void koGameSSDWindow::OnNuke() {
    Game_NamedEvent(gui, "nuke");
    // The explosions and points appended here lengthen the list during the loop, but they are of
    // other kinds and are passed over. Each asteroid pays its full points whatever health it has
    // left, and one sound serves for them all.
    for (int i = 0; i < entities.Num(); i++) {
        SSDEntity* ent = entities[i];
        if (ent->kind != SSD_KIND_ASTEROID) {
            continue;
        }
        AddEntity(SSDExplosion::GetNewExplosion(this, ent->position, ent->size * 2.0f, 300, EXPLOSION_NORMAL,
                                                ent, true, true));
        AddScore(ent, CurrentAsteroidData().points);
        ent->noHit = true;
        gameStats.levelStats.asteroidsDestroyed++;
    }
    PlaySound("arcade_explode");
}

void koGameSSDWindow::OnRescueAll() {
    Game_NamedEvent(gui, "rescueAll");
    for (int i = 0; i < entities.Num(); i++) {
        if (entities[i]->kind == SSD_KIND_ASTRONAUT) {
            // Treats the astronaut as if it had arrived, with score, counters and the goal check,
            // so this can complete the level.
            AstronautStruckPlayer(static_cast<SSDAstronaut*>(entities[i]));
        }
    }
}

void koGameSSDWindow::RefreshGuiData() {
    const SSDLevelStats& ls = gameStats.levelStats;
    // Level numbers count from 0 inside and from 1 on the screen.
    Game_SetState(gui, "nextLevel", va("%i", gameStats.nextLevel + 1));
    Game_SetState(gui, "currentLevel", va("%i", gameStats.currentLevel + 1));

    int accuracy = 0;
    if (ls.shots != 0) {
        accuracy = Percent(ls.hits, ls.shots);
    }
    Game_SetState(gui, "player_accuracy", va("%d%%", accuracy));

    int saveAccuracy = 0;
    const int rescues = ls.astronautsSaved + ls.astronautsKilled;
    if (rescues != 0) {
        saveAccuracy = Percent(ls.astronautsSaved, rescues);
    }
    Game_SetState(gui, "save_accuracy", va("%d%%", saveAccuracy));

    if (gameStats.target != nullptr) {
        // Cut down to whole hundreds, so a depth of 2750 is shown as 2700.
        const int depth = static_cast<int>(gameStats.target->position.z / 100.0f) * 100;
        Game_SetState(gui, "target_info", va("%i meters", depth));
    } else {
        Game_SetState(gui, "target_info", "No Target");
    }
    Game_SetState(gui, "player_health", va("%i", gameStats.health));
    Game_SetState(gui, "player_score", va("%i", gameStats.score));
    Game_SetState(gui, "player_prebonusscore", va("%i", gameStats.preBonusScore));
    Game_SetState(gui, "level_complete", va("%i/%i", ls.astronautsSaved, CurrentLevelData().rescuesToWin));
    if (superBlasterTimeout != 0) {
        // The time left in seconds: an end at 12000 with the clock at 9500 gives "2.50". The state
        // is set only while the super blaster runs, so the GUI keeps the last value afterwards.
        const float seconds = static_cast<float>(superBlasterTimeout - ssdTime) / 1000.0f;
        Game_SetState(gui, "super_blaster_time", va("%.2f", seconds));
    }
}

//
// Save record
//

template <typename T>
static void WriteRecordAt(koFile* file, const koList<T>& list, int index) {
    // An index beyond the list writes a zero record, so the file holds as many records as its
    // count says, even when a list is shorter.
    Game_Write(file, RecordAt(list, index));
}

void koGameSSDWindow::WriteToSaveGame(koFile* file) {
    // The record has no tags or lengths to find a field by, so ReadFromSaveGame and ReadGame must
    // take the same fields in the same order.
    koWindow::WriteToSaveGame(file);

    Game_Write(file, ssdTime);
    beginLevel.WriteToSaveGame(file);
    resetGame.WriteToSaveGame(file);
    continueGame.WriteToSaveGame(file);
    refreshGuiData.WriteToSaveGame(file);
    crosshair.WriteToSaveGame(file);
    Game_Write(file, screenBounds);

    Game_Write(file, levelCount);
    for (int i = 0; i < levelCount; i++) {
        WriteRecordAt(file, levelData, i);
        WriteRecordAt(file, asteroidData, i);
        WriteRecordAt(file, astronautData, i);
        WriteRecordAt(file, powerupData, i);
    }
    Game_Write(file, weaponCount);
    for (int i = 0; i < weaponCount; i++) {
        WriteRecordAt(file, weaponData, i);
    }
    Game_Write(file, superBlasterTimeout);

    // The statistics as their 72-byte block, padding and target as zeros.
    const uint8_t running = gameStats.running ? 1 : 0;
    // Fills the three bytes between the one-byte flag and the integers after it.
    const uint8_t pad[3] = {0, 0, 0};
    Game_Write(file, running);
    Game_Write(file, pad);
    Game_Write(file, gameStats.score);
    Game_Write(file, gameStats.preBonusScore);
    Game_Write(file, gameStats.health);
    Game_Write(file, gameStats.weapon);
    Game_Write(file, gameStats.currentLevel);
    Game_Write(file, gameStats.nextLevel);
    Game_Write(file, gameStats.reserved);
    Game_Write(file, gameStats.levelStats);
    // A pointer means nothing in a later session, so zeros take its place; the next step picks a
    // target afresh.
    const int64_t noTarget = 0;
    Game_Write(file, noTarget);

    // The pools go before the entity list, because the list merely refers to their entries by kind
    // and index.
    SSDAsteroid::WriteAsteroids(file);
    SSDAstronaut::WriteAstronauts(file);
    SSDExplosion::WriteExplosions(file);
    SSDPoints::WritePoints(file);
    SSDProjectile::WriteProjectiles(file);
    SSDPowerup::WritePowerups(file);

    const int count = entities.Num();
    Game_Write(file, count);
    for (int i = 0; i < count; i++) {
        Game_Write(file, entities[i]->kind);
        Game_Write(file, entities[i]->poolIndex);
    }
}

template <typename T>
static bool ReadRecordInto(koFile* file, koList<T>& list) {
    // Left unset until the read succeeds; a failed read appends nothing.
    T record;
    if (!Game_Read(file, record)) {
        return false;
    }
    list.Append(record);
    return true;
}

// Reads straight into the live members and gives up at the first failure, leaving them half
// changed. ReadFromSaveGame has to undo that, so this must not be called without it.
bool koGameSSDWindow::ReadGame(koFile* file) {
    if (!Game_Read(file, ssdTime)) {
        return false;
    }
    beginLevel.ReadFromSaveGame(file);
    resetGame.ReadFromSaveGame(file);
    continueGame.ReadFromSaveGame(file);
    refreshGuiData.ReadFromSaveGame(file);
    if (!crosshair.ReadFromSaveGame(file) || !Game_Read(file, screenBounds)) {
        return false;
    }

    // The bound is checked before the loop, so a damaged count cannot make it append records
    // without limit. The count is set to 0 so that a bad value does not stay in the member.
    if (!Game_Read(file, levelCount) || levelCount < 0 || levelCount > MAX_SAVED_RECORDS) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid level count %d", levelCount);
        levelCount = 0;
        return false;
    }
    for (int i = 0; i < levelCount; i++) {
        if (!(ReadRecordInto(file, levelData) && ReadRecordInto(file, asteroidData) &&
              ReadRecordInto(file, astronautData) && ReadRecordInto(file, powerupData))) {
            return false;
        }
    }
    if (!Game_Read(file, weaponCount) || weaponCount < 0 || weaponCount > MAX_SAVED_RECORDS) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid weapon count %d", weaponCount);
        weaponCount = 0;
        return false;
    }
    for (int i = 0; i < weaponCount; i++) {
        if (!ReadRecordInto(file, weaponData)) {
            return false;
        }
    }
    if (!Game_Read(file, superBlasterTimeout)) {
        return false;
    }

    uint8_t running = 0;
    uint8_t pad[3];
    // Read just to move past the eight bytes; the stored value is dropped.
    int64_t target = 0;
    if (!(Game_Read(file, running) && Game_Read(file, pad) && Game_Read(file, gameStats.score) &&
          Game_Read(file, gameStats.preBonusScore) && Game_Read(file, gameStats.health) &&
          Game_Read(file, gameStats.weapon) && Game_Read(file, gameStats.currentLevel) &&
          Game_Read(file, gameStats.nextLevel) && Game_Read(file, gameStats.reserved) &&
          Game_Read(file, gameStats.levelStats) && Game_Read(file, target))) {
        return false;
    }
    gameStats.running = running != 0;
    gameStats.target = nullptr;

    // The pools are read in the order they were written, and && stops at the first one that fails.
    // They must be restored before the list below can look up its entries.
    if (!(SSDAsteroid::ReadAsteroids(file, this) && SSDAstronaut::ReadAstronauts(file, this) &&
          SSDExplosion::ReadExplosions(file, this) && SSDPoints::ReadPoints(file, this) &&
          SSDProjectile::ReadProjectiles(file, this) && SSDPowerup::ReadPowerups(file, this))) {
        return false;
    }

    int count = 0;
    if (!Game_Read(file, count) || count < 0 || count > MAX_SSD_ENTITIES) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid entity count %d", count);
        return false;
    }
    for (int i = 0; i < count; i++) {
        int kind = 0;
        int index = 0;
        if (!Game_Read(file, kind) || !Game_Read(file, index)) {
            return false;
        }
        SSDEntity* ent = GetSpecificEntity(kind, index);
        // A known kind without an entry means a damaged record. An unknown kind also gives null
        // but is let through, and AddEntity then drops it.
        if (ent == nullptr && kind >= SSD_KIND_ASTEROID && kind <= SSD_KIND_POWERUP) {
            common->Warning("koGameSSDWindow::ReadFromSaveGame: invalid entity %d of kind %d", index, kind);
            return false;
        }
        // A listed entity is one the record brought back into its pool.
        if (ent != nullptr && (!ent->inUse || ent->gameWindow != this)) {
            common->Warning("koGameSSDWindow::ReadFromSaveGame: entity %d of kind %d is not in the record",
                            index, kind);
            return false;
        }
        AddEntity(ent);
    }
    // Comes last, because it also checks the entities that the loop above has just listed.
    return SaneGame();
}

bool koGameSSDWindow::SaneGame() const {
    // Numbers that were read without error can still be too large for the sums made during play,
    // such as clock plus spawn delay, so one outside the limit refuses the whole record.
    const SSDLevelStats& ls = gameStats.levelStats;
    if (!Game_Sane(ssdTime, superBlasterTimeout, gameStats.score, gameStats.preBonusScore, gameStats.health,
                   gameStats.weapon, gameStats.currentLevel, gameStats.nextLevel, ls.shots, ls.hits,
                   ls.asteroidsDestroyed, ls.nextAsteroidSpawn, ls.astronautsKilled, ls.astronautsSaved,
                   ls.nextAstronautSpawn, ls.nextPowerupSpawn) ||
        !SaneRecords(levelData) || !SaneRecords(asteroidData) || !SaneRecords(astronautData) ||
        !SaneRecords(powerupData) || !SaneRecords(weaponData) ||
        !Game_Sane(crosshair.crosshairWidth, crosshair.crosshairHeight)) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: a number is outside %d", GAME_SANE_INT);
        return false;
    }
    for (int i = 0; i < entities.Num(); i++) {
        // The entities judge their own fields, since this class does not know what each kind
        // stores.
        if (!entities[i]->Sane()) {
            common->Warning("koGameSSDWindow::ReadFromSaveGame: entity %d holds a number outside %d", i,
                            GAME_SANE_INT);
            return false;
        }
    }
    return true;
}

void koGameSSDWindow::ReadFromSaveGame(koFile* file) {
    koWindow::ReadFromSaveGame(file);
    // Mends a fault: entries still listed would be listed twice once the
    // record's list is appended; the saved pools bring back every entry.
    ResetEntities();
    // Kept so that a damaged record can be undone: ReadGame overwrites the counts and the clock,
    // and appends to the lists.
    const int levels = levelCount;
    const int weapons = weaponCount;
    const int time = ssdTime;
    const int records[5] = {levelData.Num(), asteroidData.Num(), astronautData.Num(), powerupData.Num(),
                            weaponData.Num()};
    if (!ReadGame(file)) {
        common->Warning("koGameSSDWindow::ReadFromSaveGame: damaged record, the game is reset");
        // The GUI's own data stays; what the record appended goes.
        levelCount = levels;
        weaponCount = weapons;
        ssdTime = time;
        superBlasterTimeout = 0;
        crosshair.InitCrosshairs();
        // Records are only ever appended while reading, so cutting the lists back to their old
        // lengths removes exactly what the save added.
        levelData.SetNum(records[0]);
        asteroidData.SetNum(records[1]);
        astronautData.SetNum(records[2]);
        powerupData.SetNum(records[3]);
        weaponData.SetNum(records[4]);
        // The four requests may have been read from the damaged record, so they are cleared before
        // the next step could act on them.
        beginLevel = false;
        resetGame = false;
        continueGame = false;
        refreshGuiData = false;
        // Gives back the entities listed so far and leaves the game stopped with health 100, ready
        // for a new beginLevel.
        ResetGameStats();
    }
}
