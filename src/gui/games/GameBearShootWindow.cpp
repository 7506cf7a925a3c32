/*
 * Runs a small artillery game inside a GUI window, one simulation step for each Draw call.
 * Switches exposed as window variables ask for a new game, a continuation or a shot, and
 * UpdateGame polls them before it moves anything. It then handles the shot, the bear, the
 * helicopter and the wind in that order, lets the sprites integrate their own motion, and settles
 * the countdown and the score last. Motion and the countdown advance by the fixed frameStep, while
 * the shrinking bear and the wind changes are timed on the GUI clock.
 */
#include "gui/games/GameBearShootWindow.h"

#include <algorithm>
#include <cmath>

#include "framework/Common.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/games/GameCommon.h"
#include "library/Parser.h"
#include "library/math/Math.h"
#include "library/math/Random.h"

// Both variables are static, so all windows of this type share them. UpdateGame copies the angle
// on each running frame, but the force is read only at the moment of firing.
koCVar koGameBearShootWindow::bearTurretAngle("bearTurretAngle", "0", CVF_FLOAT, "");
koCVar koGameBearShootWindow::bearTurretForce("bearTurretForce", "200", CVF_FLOAT, "");

// The list only ever holds the seven sprites built with the window.
static constexpr int MAX_SAVED_ENTITIES = 64;

koWindow* Game_NewBearShootWindow(koDeviceContext* dc, koUserInterfaceLocal* gui) {
    return new koGameBearShootWindow(dc, gui);
}

//
// BSEntity
//

BSEntity::BSEntity(koGameBearShootWindow* g) : game(g) {}

BSEntity::~BSEntity() {}

// Keeps the name beside the looked-up pointer because the save record stores the name, and loading
// calls this again to find the material.
void BSEntity::SetMaterial(const char* name) {
    materialName = name;
    material = Game_FindMaterial(name);
}

// The field order is the record format. ReadFromSaveGame reads the same sequence, so a field added
// here must be added there at the same place.
void BSEntity::WriteToSaveGame(koFile* file) {
    Game_WriteString(file, materialName);
    Game_Write(file, width);
    Game_Write(file, height);
    Game_Write(file, visible);
    Game_Write(file, color);
    Game_Write(file, position);
    Game_Write(file, rotation);
    Game_Write(file, rotationSpeed);
    Game_Write(file, velocity);
    Game_Write(file, fadeIn);
    Game_Write(file, fadeOut);
}

// The back pointer is not in the record, so the caller passes the window. The chain stops at the
// first failed read, so after a false return the sprite may be only partly filled.
bool BSEntity::ReadFromSaveGame(koFile* file, koGameBearShootWindow* g) {
    game = g;
    koStr name;
    if (!Game_ReadString(file, name)) {
        return false;
    }
    SetMaterial(name.c_str());
    return Game_Read(file, width) && Game_Read(file, height) && Game_Read(file, visible) &&
           Game_Read(file, color) && Game_Read(file, position) && Game_Read(file, rotation) &&
           Game_Read(file, rotationSpeed) && Game_Read(file, velocity) && Game_Read(file, fadeIn) &&
           Game_Read(file, fadeOut);
}

// A hidden sprite is frozen: it neither moves nor fades. Hiding the bear on a hit therefore holds
// it in place, although UpdateBear goes on changing its velocity.
void BSEntity::Update(float dt) {
    if (!visible) {
        return;
    }
    // Alpha changes by 1 per second of dt, so with steps of 0.016 a full fade takes about 63
    // frames. Each flag clears itself at the end value.
    if (fadeIn && color.w < 1.0f) {
        color.w += dt;
        if (color.w >= 1.0f) {
            color.w = 1.0f;
            fadeIn = false;
        }
    }
    if (fadeOut && color.w > 0.0f) {
        color.w -= dt;
        if (color.w <= 0.0f) {
            color.w = 0.0f;
            fadeOut = false;
        }
    }
    rotation += rotationSpeed * dt;
    position += velocity * dt;
}

void BSEntity::Draw(koDeviceContext* dc) {
    if (visible && dc != nullptr) {
        dc->DrawMaterialRotated(position.x, position.y, width, height, material, color, 1.0f, 1.0f,
                                koMath::M_DEG2RAD * rotation);
    }
}

//
// koGameBearShootWindow
//

koGameBearShootWindow::koGameBearShootWindow(koUserInterfaceLocal* g) : koWindow(g) {
    gui = g;
    CommonInit();
}

koGameBearShootWindow::koGameBearShootWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    dc = d;
    gui = g;
    CommonInit();
}

koGameBearShootWindow::~koGameBearShootWindow() {
    DeleteEntities();
}

// The role pointers only alias elements of the list, so they are nulled together with it.
// UpdateGame uses them unchecked, so BuildEntities or a complete load must follow before the next
// running frame.
void koGameBearShootWindow::DeleteEntities() {
    entities.DeleteContents(true);
    turret = bear = helicopter = goal = wind = gunBlast = nullptr;
}

int koGameBearShootWindow::GuiTime() const {
    return gui != nullptr ? gui->GetTime() : 0;
}

// The broken helicopter and the dead goal first appear in mid-game, so their materials are looked
// up ahead of time. ResetGameState also gives the plain numbers and flags their first values, as
// the header sets none.
void koGameBearShootWindow::CommonInit() {
    Game_PreloadSound("arcade_beargroan");
    Game_PreloadSound("arcade_sargeshoot");
    Game_PreloadSound("arcade_balloonpop");
    Game_PreloadSound("arcade_levelcomplete1");
    Game_FindMaterial("game/bearshoot/helicopter_broken");
    Game_FindMaterial("game/bearshoot/goal_dead");
    Game_FindMaterial("game/bearshoot/gun_blast");
    ResetGameState();
    BuildEntities();
}

void koGameBearShootWindow::BuildEntities() {
    struct sprite_t {
        BSEntity** role;
        const char* material;
        float w, h, x, y;
        bool visible;
    };
    // The turret base needs no member because nothing addresses it once it is built. It is still
    // updated, drawn and saved through the list.
    BSEntity* base = nullptr;
    // Row order is drawing order in reverse. Draw walks the list from its end, so the turret in
    // the first row is painted last, over its base, and the gun blast lies under everything.
    const sprite_t sprites[] = {
        {&turret, "game/bearshoot/turret", 272, 144, -44, 260, true},
        {&base, "game/bearshoot/turret_base", 144, 160, 16, 280, true},
        {&bear, "game/bearshoot/bear", 24, 24, 0, 0, false},
        {&helicopter, "game/bearshoot/helicopter", 64, 64, 550, 100, true},
        {&goal, "game/bearshoot/goal", 64, 64, 550, 164, true},
        {&wind, "game/bearshoot/wind", 100, 40, 500, 430, true},
        {&gunBlast, "game/bearshoot/gun_blast", 64, 64, 0, 0, false},
    };
    for (const sprite_t& s : sprites) {
        BSEntity* ent = new BSEntity(this);
        ent->SetMaterial(s.material);
        ent->SetSize(s.w, s.h);
        ent->position = koVec2(s.x, s.y);
        ent->SetVisible(s.visible);
        entities.Append(ent);
        *s.role = ent;
    }
}

// Clears the switches too, gamerunning included, so a caller that starts a game must set
// gamerunning afterwards. Sprites are left as they are. A nextWindChange of 0 makes the wind
// change on the first running frame whose clock is above 0.
void koGameBearShootWindow::ResetGameState() {
    gamerunning = false;
    onFire = false;
    onContinue = false;
    onNewGame = false;
    frameStep = 0.016f;
    timeRemaining = 60.0f;
    gameOver = false;
    currentLevel = 1;
    playerScore = 0;
    scoreChanged = false;
    bearHitHelicopter = false;
    bearShrinkSize = 1.0f;
    bearShrinking = false;
    shrinkStartTime = 0;
    turretAngle = 0.0f;
    turretForce = 200.0f;
    windStrength = 0.0f;
    nextWindChange = 0;
}

// Hands out the addresses of the live switches, so a value written through the result is seen by
// UpdateGame on its next pass. Names match without regard to case.
koWinVar* koGameBearShootWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    if (koStr::Icmp(varName, "gamerunning") == 0) {
        return &gamerunning;
    }
    if (koStr::Icmp(varName, "onFire") == 0) {
        return &onFire;
    }
    if (koStr::Icmp(varName, "onContinue") == 0) {
        return &onContinue;
    }
    if (koStr::Icmp(varName, "onNewGame") == 0) {
        return &onNewGame;
    }
    return koWindow::GetWinVarByName(varName, fixup, owner);
}

// The two arrays run in parallel. A new switch needs an entry in both, and one in GetWinVarByName
// as well.
bool koGameBearShootWindow::ParseInternalVar(const char* name, koParser* src) {
    koWinBool* vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame};
    const char* names[] = {"gamerunning", "onFire", "onContinue", "onNewGame"};
    for (int i = 0; i < 4; i++) {
        if (koStr::Icmp(name, names[i]) == 0) {
            *vars[i] = src->ParseBool();
            return true;
        }
    }
    return koWindow::ParseInternalVar(name, src);
}

const char* koGameBearShootWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    return koWindow::HandleEvent(event, updateVisuals);
}

void koGameBearShootWindow::PostParse() {
    koWindow::PostParse();
}

void koGameBearShootWindow::Draw(int, float, float) {
    UpdateGame();
    for (int i = entities.Num() - 1; i >= 0; i--) {
        entities[i]->Draw(dc);
    }
}

void koGameBearShootWindow::UpdateTurret() {
    if (gui == nullptr) {
        return;
    }
    koVec2 v(gui->CursorX() - 80.0f, gui->CursorY() - 348.0f);
    v.Normalize();
    turretAngle = std::min(90.0f, std::max(0.0f, koMath::M_RAD2DEG * std::acos(v.x)));
}

// Serves one shot per request. The fire button stays disabled until UpdateBear has shrunk the bear
// away and sends the enabling event.
void koGameBearShootWindow::UpdateButtons() {
    if (!onFire) {
        return;
    }
    Game_NamedEvent(gui, "DisableFireButton");
    Game_PlaySound("arcade_sargeshoot", -1);

    // The 1 is not a drawn size. Any nonzero value tells UpdateBear that this flight has not
    // ended; the drawn size of 24 is set separately.
    bear->SetVisible(true);
    bearShrinkSize = 1.0f;
    bear->SetSize(24, 24);

    // UpdateGame refreshes turretAngle only after this call, so the shot follows the barrel as it
    // stood in the frame before.
    const float a = koMath::M_DEG2RAD * turretAngle;
    const float s = std::sin(a);
    const float c = std::cos(a);
    // Screen y points down, so the upward part is negative. The extra term tilts steep shots to
    // the right: 0 degrees gives (1, 0), while 90 degrees gives (0.18, -1). At a force of 200 the
    // latter becomes a velocity of (36, -200).
    const koVec2 dir(c + (1.0f - c) * 0.18f, -s);

    turretForce = bearTurretForce.GetFloat();

    // The bear starts 96 units along dir from (80, 334), so a level shot begins at (176, 334).
    bear->position = koVec2(80.0f + 96.0f * dir.x, 334.0f + 96.0f * dir.y);
    bear->velocity = koVec2(dir.x * turretForce, dir.y * turretForce);

    gunBlast->position = koVec2(55.0f + 96.0f * dir.x, 310.0f - 100.0f * s);
    // The previous blast has faded towards 0 and remains visible with that alpha, so it has to be
    // made opaque again before the new fade.
    gunBlast->color.w = 1.0f;
    gunBlast->SetVisible(true);
    gunBlast->fadeOut = true;
    gunBlast->rotation = turretAngle;

    // The flag stays set from a hit until here, which keeps one flight from scoring twice.
    bearHitHelicopter = false;
    onFire = false;
}

// Changes only the velocity by gravity and wind; BSEntity::Update moves the bear later in the
// frame. Gravity adds 240 * 0.016 = 3.84 per step.
void koGameBearShootWindow::UpdateBear() {
    const int now = GuiTime();
    bool startShrink = false;

    bear->velocity.y += 240.0f * frameStep;
    bear->velocity.x += windStrength * frameStep;

    if (!bearHitHelicopter && !gameOver) {
        // The bear's centre is tested against a box inset in the helicopter sprite. With the
        // helicopter at (550, 100) and 64 wide and high, the centre must lie between 566 and 585
        // across and between 112 and 157 down.
        const koVec2 centre(bear->position.x + bear->width * 0.5f, bear->position.y + bear->height * 0.5f);
        if (centre.x > helicopter->position.x + 16.0f &&
            centre.x < helicopter->position.x + helicopter->width - 29.0f &&
            centre.y > helicopter->position.y + 12.0f &&
            centre.y < helicopter->position.y + helicopter->height - 7.0f) {
            helicopter->SetMaterial("game/bearshoot/helicopter_broken");
            // Both sprites get the same speed so that the goal falls together with the helicopter.
            helicopter->velocity.y = 230.0f;
            goal->velocity.y = 230.0f;
            Game_PlaySound("arcade_balloonpop", -1);
            bear->SetVisible(false);
            bear->velocity.x = -std::fabs(bear->velocity.x) * 0.666f;
            bear->velocity.y *= 0.666f;
            scoreChanged = true;
            bearHitHelicopter = true;
            startShrink = true;
        }
    }

    // The floor for the bear's top edge. A slow bear stops, while a faster one keeps half its
    // speed, so (100, 80) turns into (50, -40), and the bounce starts the shrink that ends the
    // flight.
    if (bear->position.y > 380.0f) {
        bear->position.y = 380.0f;
        if (bear->velocity.Length() < 25.0f) {
            bear->velocity.Zero();
        } else {
            bear->velocity = koVec2(0.5f * bear->velocity.x, -0.5f * bear->velocity.y);
            // A size of 0 marks a finished flight, whose later bounces stay silent.
            if (bearShrinkSize != 0.0f) {
                Game_PlaySound("arcade_balloonpop", -1);
            }
            startShrink = true;
        }
    }

    koVec2 unit = bear->velocity;
    if (unit.x != 0.0f || unit.y != 0.0f) {
        unit.Normalize();
    }
    // With x passed first, the angle is measured from straight down. Taking off 90 makes flight to
    // the right 0 and flight straight up 90, which matches the turret's angles. A resting bear
    // gets -90, since atan2(0, 0) is 0.
    bear->rotation = koMath::M_RAD2DEG * std::atan2(unit.x, unit.y) - 90.0f;

    // Allows one shrink per flight: bearShrinking blocks a restart while it runs, and a size of 0
    // blocks another until the next shot. Passing x = 650 ends the flight just as a bounce does.
    if (!bearShrinking && (bear->position.x > 650.0f || startShrink) && bearShrinkSize != 0.0f) {
        shrinkStartTime = now;
        bearShrinking = true;
    }
    if (bearShrinking) {
        // Without a hit the size falls from 24 to 0 over 750 on the GUI clock, so it is 12 after
        // 375. After a hit the bear is already hidden, and the longer shrink serves as the pause
        // in which the helicopter falls and the goal fades.
        const float duration = bearHitHelicopter ? 2000.0f : 750.0f;
        bearShrinkSize = 24.0f * (1.0f - static_cast<float>(now - shrinkStartTime) / duration);
        bear->SetSize(bearShrinkSize, bearShrinkSize);
        if (bearShrinkSize < 0.0f) {
            Game_NamedEvent(gui, "EnableFireButton");
            bearShrinking = false;
            bearShrinkSize = 0.0f;
            // Only a hit displaced the pair, so only then is it put back and faded in. The point
            // has been counted by now, so currentLevel is up to date: the starting speed is 0 on
            // level 1 and 60 on level 3.
            if (bearHitHelicopter) {
                goal->SetMaterial("game/bearshoot/goal");
                goal->position = koVec2(550.0f, 164.0f);
                goal->velocity = koVec2(0.0f, static_cast<float>(currentLevel - 1) * 30.0f);
                goal->color.w = 0.0f;
                goal->fadeIn = true;
                goal->fadeOut = false;

                helicopter->SetVisible(true);
                helicopter->SetMaterial("game/bearshoot/helicopter");
                helicopter->position = koVec2(550.0f, 100.0f);
                helicopter->velocity = goal->velocity;
                helicopter->color.w = 0.0f;
                helicopter->fadeIn = true;
                helicopter->fadeOut = false;
            }
        }
    }
}

void koGameBearShootWindow::UpdateHelicopter() {
    // Both flags are needed. bearHitHelicopter stays set after the pair has returned, so it is the
    // end of bearShrinking that lets the patrol below resume.
    if (bearHitHelicopter && bearShrinking) {
        // Zeroing the speed also makes this landing step run once per fall.
        if (helicopter->velocity.y != 0.0f && helicopter->position.y > 264.0f) {
            helicopter->velocity.y = 0.0f;
            goal->velocity.y = 0.0f;
            helicopter->SetVisible(false);
            goal->SetMaterial("game/bearshoot/goal_dead");
            Game_PlaySound("arcade_beargroan", 1);
            helicopter->fadeOut = true;
            goal->fadeOut = true;
        }
        return;
    }
    // The helicopter turns back near heights 30 and 240 and keeps its velocity in between. The
    // goal gets the same velocity, which preserves its distance of 64 below. Level 1 is not
    // steered at all.
    if (currentLevel > 1) {
        const float speed = static_cast<float>(currentLevel - 1) * 30.0f;
        const int height = static_cast<int>(helicopter->position.y);
        if (height > 240) {
            helicopter->velocity.y = -speed;
            goal->velocity.y = -speed;
        } else if (height < 30) {
            helicopter->velocity.y = speed;
            goal->velocity.y = speed;
        }
    }
}

// A hit and the end of the time both lead here through scoreChanged, and gameOver tells them
// apart. A hit in the very frame in which the time runs out therefore earns no point.
void koGameBearShootWindow::UpdateScore() {
    if (gameOver) {
        Game_NamedEvent(gui, "GameOver");
        return;
    }
    playerScore++;
    Game_SetState(gui, "player_score", va("%i", playerScore));
    // The score starts at 0, so the fifth hit brings level 2, the tenth level 3, each with 30 more
    // seconds.
    if (playerScore % 5 == 0) {
        currentLevel++;
        Game_SetState(gui, "current_level", va("%i", currentLevel));
        Game_PlaySound("arcade_levelcomplete1", 3);
        timeRemaining += 30.0f;
    }
}

void koGameBearShootWindow::ChangeWind(int now) {
    koRandom random(now);
    const float f = static_cast<float>(random.NextInt()) / 32768.0f;
    // Spreads f over -75 to 75, then moves the result 25 further from zero so that the wind is
    // never weaker than 25. An f of 0.75 gives x = 37.5 and a strength of 62.5; an f of 0.25 gives
    // -62.5.
    const float x = (f - 0.5f) * 2.0f * 75.0f;
    if (x > 0.0f) {
        windStrength = x + 25.0f;
        wind->rotation = 0.0f;
    } else {
        windStrength = x - 25.0f;
        wind->rotation = 180.0f;
    }
    // The sprite is as wide as the whole part of the wind's strength, 62 for 62.5. For wind to the
    // left it is shifted to end beside x = 500, here starting at 501 - 62 = 439.
    const float width =
        static_cast<float>(static_cast<int>((1.0f - (100.0f - std::fabs(windStrength)) / 100.0f) * 100.0f));
    wind->SetSize(width, 40.0f);
    wind->position.x = windStrength < 0.0f ? 501.0f - width : 500.0f;
    nextWindChange = now + 7000 + random.NextInt() % 5000;
}

void koGameBearShootWindow::UpdateGame() {
    if (onNewGame) {
        ResetGameState();
        goal->position = koVec2(550.0f, 164.0f);
        goal->velocity.Zero();
        helicopter->position = koVec2(550.0f, 100.0f);
        helicopter->velocity.Zero();
        bear->SetVisible(false);
        // The turret angle is copied from this variable further down, so resetting the member
        // alone would be undone in the same frame.
        bearTurretAngle.SetFloat(0.0f);
        bearTurretForce.SetFloat(200.0f);
        gamerunning = true;
    }
    // Continuing grants a fresh 60 seconds but keeps score and level. No reset runs here, so the
    // switch must be cleared by hand.
    if (onContinue) {
        gameOver = false;
        timeRemaining = 60.0f;
        onContinue = false;
    }
    if (!gamerunning) {
        return;
    }
    const int now = GuiTime();

    // The order matters: a shot sets the velocity that UpdateBear bends, and UpdateBear sets the
    // flags that UpdateHelicopter reads. The sprites move after all three, so new velocities take
    // effect in this frame.
    UpdateButtons();
    UpdateBear();
    UpdateHelicopter();

    if (nextWindChange < now) {
        ChangeWind(now);
    }

    turretAngle = bearTurretAngle.GetFloat();
    turret->rotation = turretAngle;

    for (int i = 0; i < entities.Num(); i++) {
        entities[i]->Update(frameStep);
    }

    timeRemaining = std::min(99999.0f, std::max(0.0f, timeRemaining - frameStep));
    Game_SetState(gui, "time_remaining", va("%2.1f", timeRemaining));

    // The time stays at 0 after it has run out, so gameOver is what limits the report to one
    // frame.
    if (timeRemaining <= 0.0f && !gameOver) {
        gameOver = true;
        scoreChanged = true;
    }
    if (scoreChanged) {
        UpdateScore();
        scoreChanged = false;
    }
}

//
// Save records
//

void koGameBearShootWindow::WriteToSaveGame(koFile* file) {
    // The write order is the record layout: base window, switches, numbers, sprites with their
    // count, then role indices. ReadFromSaveGame must follow any change to it.
    koWindow::WriteToSaveGame(file);

    gamerunning.WriteToSaveGame(file);
    onFire.WriteToSaveGame(file);
    onContinue.WriteToSaveGame(file);
    onNewGame.WriteToSaveGame(file);

    Game_Write(file, frameStep);
    Game_Write(file, timeRemaining);
    Game_Write(file, gameOver);
    Game_Write(file, currentLevel);
    Game_Write(file, playerScore);
    Game_Write(file, scoreChanged);
    Game_Write(file, bearHitHelicopter);
    Game_Write(file, bearShrinkSize);
    Game_Write(file, bearShrinking);
    Game_Write(file, shrinkStartTime);
    Game_Write(file, turretAngle);
    Game_Write(file, turretForce);
    Game_Write(file, windStrength);
    Game_Write(file, nextWindChange);

    const int count = entities.Num();
    Game_Write(file, count);
    for (int i = 0; i < count; i++) {
        entities[i]->WriteToSaveGame(file);
    }
    // Pointers mean nothing in a later run, so roles are saved as list positions, in the order of
    // the array in ReadFromSaveGame.
    const BSEntity* roles[] = {turret, bear, helicopter, goal, wind, gunBlast};
    for (const BSEntity* role : roles) {
        const int index = entities.FindIndex(const_cast<BSEntity*>(role));
        Game_Write(file, index);
    }
}

// Once ok turns false the remaining reads are skipped, and the end of the method replaces whatever
// was loaded with a new game.
void koGameBearShootWindow::ReadFromSaveGame(koFile* file) {
    koWindow::ReadFromSaveGame(file);
    DeleteEntities();

    bool ok = true;
    // The variables read their own two bytes; a short file leaves them as
    // they were and is caught by the fields after them.
    gamerunning.ReadFromSaveGame(file);
    onFire.ReadFromSaveGame(file);
    onContinue.ReadFromSaveGame(file);
    onNewGame.ReadFromSaveGame(file);

    ok = Game_Read(file, frameStep) && Game_Read(file, timeRemaining) && Game_Read(file, gameOver) &&
         Game_Read(file, currentLevel) && Game_Read(file, playerScore) && Game_Read(file, scoreChanged) &&
         Game_Read(file, bearHitHelicopter) && Game_Read(file, bearShrinkSize) &&
         Game_Read(file, bearShrinking) && Game_Read(file, shrinkStartTime) && Game_Read(file, turretAngle) &&
         Game_Read(file, turretForce) && Game_Read(file, windStrength) && Game_Read(file, nextWindChange);

    int count = 0;
    // Checked before the loop so that a damaged count cannot drive the allocations. If ok is
    // already false, count stays 0.
    if (ok && (!Game_Read(file, count) || count < 0 || count > MAX_SAVED_ENTITIES)) {
        common->Warning("koGameBearShootWindow::ReadFromSaveGame: invalid entity count %d", count);
        ok = false;
    }
    for (int i = 0; ok && i < count; i++) {
        BSEntity* ent = new BSEntity(this);
        // Appended before it is read, so a sprite whose read fails is already owned by the list
        // and is deleted with the others.
        entities.Append(ent);
        ok = ent->ReadFromSaveGame(file, this);
    }
    BSEntity** roles[] = {&turret, &bear, &helicopter, &goal, &wind, &gunBlast};
    for (BSEntity** role : roles) {
        int index = -1;
        if (!ok) {
            break;
        }
        // Every role is used each frame, so each must name a restored sprite.
        if (!Game_Read(file, index) || index < 0 || index >= entities.Num()) {
            common->Warning("koGameBearShootWindow::ReadFromSaveGame: invalid entity index %d", index);
            ok = false;
            break;
        }
        *role = entities[index];
    }
    // A record of full length can still hold unusable numbers, so the values are checked once all
    // reads have succeeded.
    if (ok && !Game_Sane(frameStep, timeRemaining, currentLevel, playerScore, bearShrinkSize, shrinkStartTime,
                         turretAngle, turretForce, windStrength, nextWindChange)) {
        ok = false;
    }
    for (int i = 0; ok && i < entities.Num(); i++) {
        const BSEntity* e = entities[i];
        ok =
            Game_Sane(e->width, e->height, e->color, e->position, e->rotation, e->rotationSpeed, e->velocity);
    }
    if (!ok) {
        common->Warning("koGameBearShootWindow::ReadFromSaveGame: damaged record, the game starts over");
        // Deleting comes first because BuildEntities appends to the list and overwrites the role
        // pointers. The reset leaves gamerunning false, so the rebuilt game stands still until it
        // is started.
        DeleteEntities();
        ResetGameState();
        BuildEntities();
    }
}
