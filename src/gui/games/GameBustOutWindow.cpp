/*
 * Runs a brick-breaking game inside a GUI window, one fixed time step per Draw. GUI scripts start
 * play by setting flags that UpdateGame consumes; it then moves the paddle, resolves ball and
 * powerup hits, advances the sprites, frees the removed ones and reports the score. The entities
 * list owns the sprites, while balls, powerups, bricks and the paddle merely point into it. So a
 * sprite is retired by setting its removed flag and dropping it from the other lists, and the
 * sweep in UpdateGame deletes it later. Saves store those pointers as positions in the entities
 * list.
 */
#include "gui/games/GameBustOutWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/games/GameCommon.h"
#include "library/Parser.h"
#include "library/math/Math.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"
#include "sys/Sys.h"

int koGameBustOutWindow::bounceChannel = 1;

// Caps on what a save may claim: a board holds 108 bricks, and balls and
// powerups come a few at a time.
static constexpr int MAX_SAVED_ENTITIES = 1024;
// Looser than the layout needs: SetCurrentBoard puts at most 9 bricks in a row.
static constexpr int MAX_SAVED_ROW_BRICKS = 64;

// Nine columns share 619 units, about 68.8 each; with the first brick at x = 11 the board ends at
// x = 630.
static constexpr float BRICK_WIDTH = 619.0f / 9.0f;
// Three rows take 64 units, so the 12 rows span 256, from y = 24 down to y = 280.
static constexpr float BRICK_HEIGHT = 64.0f / 3.0f;
static constexpr float COLLISION_REACH = 12.0f;

koWindow* Game_NewBustOutWindow(koDeviceContext* dc, koUserInterfaceLocal* gui) {
    return new koGameBustOutWindow(dc, gui);
}

//
// BOEntity
//

BOEntity::BOEntity(koGameBustOutWindow* g) : game(g) {}

BOEntity::~BOEntity() {}

// The name is kept beside the pointer because a save stores the name, and loading looks the
// material up again from it.
void BOEntity::SetMaterial(const char* name) {
    materialName = name;
    material = Game_FindMaterial(name);
}

// The fields carry no tags, so their order and types must match ReadFromSaveGame exactly.
void BOEntity::WriteToSaveGame(koFile* file) {
    Game_Write(file, visible);
    Game_WriteString(file, materialName);
    Game_Write(file, width);
    Game_Write(file, height);
    Game_Write(file, color);
    Game_Write(file, position);
    Game_Write(file, velocity);
    Game_Write(file, powerupKind);
    Game_Write(file, removed);
    Game_Write(file, fadeOut);
}

// Stops at the first failed read and leaves the remaining fields as they were. The caller is
// expected to discard the entity on false; it is already in the entities list by then, so
// DeleteAll frees it.
bool BOEntity::ReadFromSaveGame(koFile* file, koGameBustOutWindow* g) {
    game = g;
    koStr name;
    if (!Game_Read(file, visible) || !Game_ReadString(file, name)) {
        return false;
    }
    SetMaterial(name.c_str());
    return Game_Read(file, width) && Game_Read(file, height) && Game_Read(file, color) &&
           Game_Read(file, position) && Game_Read(file, velocity) && Game_Read(file, powerupKind) &&
           Game_Read(file, removed) && Game_Read(file, fadeOut);
}

// A hidden sprite neither moves nor fades. Removal is only flagged here, since UpdateGame is still
// walking the entities list when it calls this.
void BOEntity::Update(float dt, int) {
    if (!visible) {
        return;
    }
    position += velocity * dt;
    if (fadeOut) {
        // Full opacity lasts 1 / 2.5 = 0.4 seconds; at a step of 0.016 the alpha drops by 0.04, so
        // a broken brick is gone after about 25 steps.
        color.w = static_cast<float>(static_cast<double>(color.w) - 2.5 * static_cast<double>(dt));
        if (color.w <= 0.0f) {
            color.w = 0.0f;
            removed = true;
        }
    }
}

void BOEntity::Draw(koDeviceContext* dc) {
    if (visible && dc != nullptr) {
        dc->DrawMaterialRotated(position.x, position.y, width, height, material, color, 1.0f, 1.0f, 0.0f);
    }
}

//
// BOBrick
//

BOBrick::BOBrick() {}

// Also registers the sprite with the game, whose entities list owns it from here on. Deleting the
// brick therefore leaves its picture alive, which is what lets a broken brick fade out.
BOBrick::BOBrick(BOEntity* ent, float bx, float by, float w, float h)
    : x(bx), y(by), width(w), height(h), entity(ent) {
    entity->position = koVec2(x, y);
    entity->SetSize(width, height);
    entity->SetMaterial("game/bustout/brick");
    entity->game->entities.Append(entity);
}

void BOBrick::SetColor(const koVec4& c) {
    entity->color = c;
}

// Multiplying the squared length by its inverse root gives the length: 25 * 0.2 = 5. Zero is
// handled apart because it has no inverse root.
static float Distance(const koVec2& a, const koVec2& b) {
    const float lenSqr = (a - b).LengthSqr();
    return lenSqr > 0.0f ? lenSqr * koMath::RSqrt(lenSqr) : 0.0f;
}

// Reports a hit only while the point lies outside the box and moves toward the face in question.
// Once the caller has flipped the velocity, the same face no longer matches, so a ball still
// within reach is not turned back again on the next step. The top and bottom faces are tried
// before the sides.
int BOBrick::checkCollision(koVec2 pos, koVec2 vel) {
    if (broken) {
        return COLLIDE_NONE;
    }
    const float left = x;
    const float top = y;
    const float right = x + width;
    const float bottom = y + height;

    // Faces first: the one the point approaches, or its nearer corner.
    if (vel.y > 0.0f && pos.y < top) {
        // Straight above the brick only the vertical gap counts. With top at 100, a point at y =
        // 90 moving down is 10 away and hits; at y = 86 it is 14 away and misses.
        if (pos.x > left && pos.x < right) {
            return top - pos.y < COLLISION_REACH ? COLLIDE_UP : COLLIDE_NONE;
        }
        const koVec2 corner(pos.x <= left ? left : right, top);
        // Beside the column, the larger gap decides which face the corner belongs to. A point 8
        // above and 6 left of the corner is 10 away and hits the top; at 6 above and 8 left it
        // falls through to the side test. A point exactly on the edge line has a horizontal gap of
        // 0, so it is covered here as well.
        if (std::fabs(pos.y - top) > std::fabs(pos.x - corner.x) && Distance(pos, corner) < COLLISION_REACH) {
            return COLLIDE_UP;
        }
    } else if (vel.y < 0.0f && pos.y > bottom) {
        if (pos.x > left && pos.x < right) {
            return pos.y - bottom < COLLISION_REACH ? COLLIDE_DOWN : COLLIDE_NONE;
        }
        const koVec2 corner(pos.x <= left ? left : right, bottom);
        // Mirror image of the top corner, with the same strict comparison.
        if (std::fabs(pos.y - bottom) > std::fabs(pos.x - corner.x) &&
            Distance(pos, corner) < COLLISION_REACH) {
            return COLLIDE_DOWN;
        }
    }

    // Holds the x of the side being approached. Both sides give COLLIDE_LEFT, because the
    // response, flipping velocity.x, is the same for either.
    float side;
    if (vel.x > 0.0f && pos.x < left) {
        side = left;
    } else if (vel.x < 0.0f && pos.x > right) {
        side = right;
    } else {
        return COLLIDE_NONE;
    }
    if (pos.y > top && pos.y < bottom) {
        return std::fabs(pos.x - side) < COLLISION_REACH ? COLLIDE_LEFT : COLLIDE_NONE;
    }
    const koVec2 corner(side, pos.y <= top ? top : bottom);
    // Uses >= where the top and bottom tests use a strict >, so a point on the exact diagonal
    // belongs to the side instead of to neither face.
    if (std::fabs(pos.x - side) >= std::fabs(pos.y - corner.y) && Distance(pos, corner) < COLLISION_REACH) {
        return COLLIDE_LEFT;
    }
    return COLLIDE_NONE;
}

void BOBrick::WriteToSaveGame(koFile* file) {
    Game_Write(file, x);
    Game_Write(file, y);
    Game_Write(file, width);
    Game_Write(file, height);
    Game_Write(file, powerupKind);
    Game_Write(file, broken);
    // The pointer is saved as a position in the entities list, which must therefore be written in
    // the same order and read back first. A brick without a sprite is written as -1, which
    // ReadFromSaveGame rejects.
    const int index = entity != nullptr ? entity->game->entities.FindIndex(entity) : -1;
    Game_Write(file, index);
}

// Needs game->entities to be filled already, since the saved index is resolved against it at once.
bool BOBrick::ReadFromSaveGame(koFile* file, koGameBustOutWindow* game) {
    int index = -1;
    if (!(Game_Read(file, x) && Game_Read(file, y) && Game_Read(file, width) && Game_Read(file, height) &&
          Game_Read(file, powerupKind) && Game_Read(file, broken) && Game_Read(file, index))) {
        return false;
    }
    // Every brick is drawn and faded through its picture.
    if (index < 0 || index >= game->entities.Num()) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid brick entity %d", index);
        return false;
    }
    entity = game->entities[index];
    return true;
}

//
// koGameBustOutWindow
//

koGameBustOutWindow::koGameBustOutWindow(koUserInterfaceLocal* g) : koWindow(g) {
    gui = g;
    CommonInit();
}

koGameBustOutWindow::koGameBustOutWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    dc = d;
    gui = g;
    CommonInit();
}

koGameBustOutWindow::~koGameBustOutWindow() {
    DeleteAll();
}

// Bricks and the paddle do not delete their sprites, and balls and powerups are borrowed pointers,
// so those lists are emptied first and the entities list then frees each sprite once. The paddle
// is left null; BuildPaddle or a load must replace it before the next update.
void koGameBustOutWindow::DeleteAll() {
    delete paddle;
    paddle = nullptr;
    for (koList<BOBrick*>& row : board) {
        row.DeleteContents(true);
    }
    balls.Clear();
    powerups.Clear();
    entities.DeleteContents(true);
}

int koGameBustOutWindow::GuiTime() const {
    return gui != nullptr ? gui->GetTime() : 0;
}

// The material and sound lookups up front discard their results; they are there so that the assets
// are known before play first needs them. The paddle comes last, after ResetGameState has set up
// the fields.
void koGameBustOutWindow::CommonInit() {
    Game_FindMaterial("game/bustout/ball");
    Game_FindMaterial("game/bustout/doublepaddle");
    Game_FindMaterial("game/bustout/powerup_bigpaddle");
    Game_FindMaterial("game/bustout/powerup_multiball");
    Game_FindMaterial("game/bustout/brick");
    Game_PreloadSound("arcade_ballbounce");
    Game_PreloadSound("arcade_brickhit");
    Game_PreloadSound("arcade_missedball");
    Game_PreloadSound("arcade_sadsound");
    Game_PreloadSound("arcade_extraball");
    Game_PreloadSound("arcade_powerup");
    ResetGameState();
    // Set here and not in ResetGameState, because the boards outlive a single game and a new game
    // reuses them.
    numLevels = 0;
    boardsLoaded = false;
    BuildPaddle();
}

// Overwrites the paddle pointer without freeing it, so it may run only when there is no paddle: at
// construction, or after DeleteAll.
void koGameBustOutWindow::BuildPaddle() {
    BOEntity* ent = new BOEntity(this);
    paddle = new BOBrick(ent, 260.0f, 440.0f, 96.0f, 24.0f);
    // Must follow the BOBrick constructor, which gives its sprite the brick material.
    ent->SetMaterial("game/bustout/paddle");
}

// Returns to level 1 with an empty board and leaves the paddle, numLevels and the board images
// alone. It also clears the script flags, including the onNewGame that triggered it, so a caller
// that wants play to start must set gamerunning afterwards.
void koGameBustOutWindow::ResetGameState() {
    gamerunning = false;
    onFire = false;
    onContinue = false;
    onNewGame = false;
    onNewLevel = false;
    frameStep = 0.016f;
    gameOver = false;
    bricksLeft = 0;
    currentLevel = 1;
    scoreChanged = false;
    playerScore = 0;
    nextBallScore = 10000;
    bigPaddleUntil = 0;
    ballSpeed = 250.0f;
    ballsRemaining = 3;
    ballsInPlay = 0;
    // Balls of an earlier game leave with the count, so that the list and
    // the count agree.
    ClearBalls();
    ClearBoard();
}

// Flag first, then drop: once out of this list, the sprite can be reached only through entities,
// where the sweep in UpdateGame finds the flag and deletes it.
void koGameBustOutWindow::ClearPowerups() {
    while (powerups.Num() > 0) {
        powerups[0]->removed = true;
        powerups.RemoveIndex(0);
    }
}

void koGameBustOutWindow::ClearBalls() {
    while (balls.Num() > 0) {
        balls[0]->removed = true;
        balls.RemoveIndex(0);
    }
    ballsInPlay = 0;
}

// Bricks are deleted right away, while their pictures wait for the sweep. Pictures of bricks
// broken earlier are no longer on the board, so they go on fading undisturbed.
void koGameBustOutWindow::ClearBoard() {
    ClearPowerups();
    // Allows the ceiling speed-up once more for the next board.
    ceilingTouched = false;
    for (koList<BOBrick*>& row : board) {
        for (int i = 0; i < row.Num(); i++) {
            row[i]->entity->removed = true;
        }
        row.DeleteContents(true);
    }
}

// Reads the images once, for the numLevels known at that moment. A level whose image fails to load
// keeps its zeroed slot, and since zero alpha means no brick, it lays out an empty board.
void koGameBustOutWindow::LoadBoardFiles() {
    if (boardsLoaded) {
        return;
    }
    boardData.assign(static_cast<size_t>(numLevels) * BOARD_BYTES, 0);
    for (int level = 0; level < numLevels; level++) {
        // File numbers start at 1 and slots at 0: level1.tga fills slot 0.
        const koStr name = va("guis/assets/bustout/level%d.tga", level + 1);
        byte* pixels = nullptr;
        int width = 0;
        int height = 0;
        R_LoadImage(name.c_str(), &pixels, &width, &height, nullptr, false);
        if (pixels == nullptr) {
            continue;
        }
        if (width != BOARD_COLUMNS || height != BOARD_ROWS) {
            common->DWarning("level image not correct dimensions! (%d x %d)", width, height);
        }
        // Too few pixels for a board: the slot stays empty rather than being
        // read past the image's end.
        if (width > 0 && height > 0 && width * height * 4 >= BOARD_BYTES) {
            std::memcpy(&boardData[static_cast<size_t>(level) * BOARD_BYTES], pixels, BOARD_BYTES);
        }
        R_StaticFree(pixels);
    }
    boardsLoaded = true;
}

void koGameBustOutWindow::SetCurrentBoard() {
    // Counts the boards held, not numLevels, so a numLevels from a save cannot lead past the end
    // of boardData.
    const int boards = NumBoards();
    if (boards == 0) {
        return;
    }
    // Levels wrap around the boards: with 10 boards, level 11 gives index 0 again. Adding boards
    // before the second remainder keeps the index from going negative for a level below 1.
    const int index = ((currentLevel - 1) % boards + boards) % boards;
    const unsigned char* pixels = &boardData[static_cast<size_t>(index) * BOARD_BYTES];

    float by = 24.0f;
    for (int row = 0; row < BOARD_ROWS; row++) {
        float bx = 11.0f;
        for (int col = 0; col < BOARD_COLUMNS; col++) {
            const unsigned char* p = pixels + (row * BOARD_COLUMNS + col) * 4;
            // Alpha is layout data, not opacity. 0 leaves a gap, 1 to 127 hides powerup 1, 128 to
            // 254 hides powerup 2, and 255 is a plain brick (127 / 255 is just under 0.5). The
            // brick itself is drawn opaque.
            if (p[3] != 0) {
                BOEntity* ent = new BOEntity(this);
                BOBrick* brick = new BOBrick(ent, bx, by, BRICK_WIDTH, BRICK_HEIGHT);
                brick->SetColor(koVec4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f));
                const float alpha = p[3] / 255.0f;
                if (alpha < 0.5f) {
                    brick->powerupKind = 1;
                } else if (alpha < 1.0f) {
                    brick->powerupKind = 2;
                }
                board[row].Append(brick);
                bricksLeft++;
            }
            bx += BRICK_WIDTH;
        }
        by += BRICK_HEIGHT;
    }
}

// Hands out the address of the member itself, so what a script sets through it is what UpdateGame
// tests. The two arrays pair up by position, and the same five names are repeated in
// ParseInternalVar; a new flag has to go into both functions and both loop bounds.
koWinVar* koGameBustOutWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    koWinBool* vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame, &onNewLevel};
    const char* names[] = {"gamerunning", "onFire", "onContinue", "onNewGame", "onNewLevel"};
    for (int i = 0; i < 5; i++) {
        if (koStr::Icmp(varName, names[i]) == 0) {
            return vars[i];
        }
    }
    return koWindow::GetWinVarByName(varName, fixup, owner);
}

bool koGameBustOutWindow::ParseInternalVar(const char* name, koParser* src) {
    koWinBool* vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame, &onNewLevel};
    const char* names[] = {"gamerunning", "onFire", "onContinue", "onNewGame", "onNewLevel"};
    for (int i = 0; i < 5; i++) {
        if (koStr::Icmp(name, names[i]) == 0) {
            *vars[i] = src->ParseBool();
            return true;
        }
    }
    if (koStr::Icmp(name, "numLevels") == 0) {
        const int levels = src->ParseInt();
        // An out-of-range count is still reported as handled, since its token has been consumed;
        // numLevels keeps its earlier value.
        if (levels < 0 || levels > MAX_BUSTOUT_LEVELS) {
            src->Warning("numLevels %d is outside 0 to %d", levels, MAX_BUSTOUT_LEVELS);
            return true;
        }
        // Boards are read once; a later count can only name boards held.
        numLevels = boardsLoaded ? std::min(levels, NumBoards()) : levels;
        // Has to come after numLevels is set, which sizes the board data.
        LoadBoardFiles();
        return true;
    }
    return koWindow::ParseInternalVar(name, src);
}

const char* koGameBustOutWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    const char* ret = koWindow::HandleEvent(event, updateVisuals);
    // A press, not a release, launches a ball, and only when none is in play. The base class has
    // seen the event by then, and its answer is returned either way.
    if (event->eventType == SE_KEY && event->value == K_MOUSE1 && event->value2 != 0 && ballsInPlay == 0) {
        LaunchBall();
    }
    return ret;
}

void koGameBustOutWindow::PostParse() {
    koWindow::PostParse();
}

void koGameBustOutWindow::Draw(int, float, float) {
    // The game advances by being drawn: one draw is one step of frameStep, whatever time has
    // really passed.
    UpdateGame();
    // Walks from the back, so sprites near the front of the list are painted last and lie on top.
    for (int i = entities.Num() - 1; i >= 0; i--) {
        entities[i]->Draw(dc);
    }
}

// Adds the ball to the count and both lists together, which keeps ballsInPlay equal to
// balls.Num(). The ball starts hidden and at rest; the caller must show it and give it a position
// and velocity.
BOEntity* koGameBustOutWindow::CreateNewBall() {
    BOEntity* ball = new BOEntity(this);
    ball->position = koVec2(300.0f, 416.0f);
    ball->SetMaterial("game/bustout/ball");
    ball->SetSize(24.0f, 24.0f);
    ball->SetVisible(false);
    ballsInPlay++;
    balls.Append(ball);
    entities.Append(ball);
    return ball;
}

void koGameBustOutWindow::LaunchBall() {
    BOEntity* ball = CreateNewBall();
    ball->SetVisible(true);
    // 48 is half of the normal 96-unit paddle.
    ball->position = koVec2(paddle->entity->position.x + 48.0f, 430.0f);
    // Up and to the right, as y grows downward. At speed 250 the normalized direction gives a
    // velocity of about (112, -224).
    koVec2 dir(1.0f, -2.0f);
    dir.Normalize();
    ball->velocity = dir * ballSpeed;
}

// Reads the position and kind from the brick, so it must be called before the brick is deleted.
// The powerup falls at 64 units per second, about one unit per step.
BOEntity* koGameBustOutWindow::CreatePowerup(BOBrick* brick) {
    BOEntity* pu = new BOEntity(this);
    pu->position = koVec2(brick->x, brick->y);
    pu->SetSize(68.0f, 21.0f);
    pu->velocity = koVec2(0.0f, 64.0f);
    pu->powerupKind = brick->powerupKind;
    switch (pu->powerupKind) {
        case 1:
            pu->SetMaterial("game/bustout/powerup_bigpaddle");
            break;
        case 2:
            pu->SetMaterial("game/bustout/powerup_multiball");
            break;
        default:
            pu->SetMaterial("textures/common/nodraw");
            break;
    }
    pu->SetVisible(true);
    powerups.Append(pu);
    entities.Append(pu);
    return pu;
}

void koGameBustOutWindow::UpdatePaddle() {
    const float cursorX = gui != nullptr ? gui->CursorX() : 0.0f;
    const float oldX = paddle->x;
    // Both branches place the paddle's middle under the cursor: 80 is half of 160, 48 half of 96.
    if (bigPaddleUntil > GuiTime()) {
        paddle->x = cursorX - 80.0f;
        paddle->width = 160.0f;
        paddle->entity->width = 160.0f;
        paddle->entity->SetMaterial("game/bustout/doublepaddle");
    } else {
        paddle->x = cursorX - 48.0f;
        paddle->width = 96.0f;
        paddle->entity->width = 96.0f;
        paddle->entity->SetMaterial("game/bustout/paddle");
    }
    // Collisions use the brick's x and width, drawing uses the sprite's, so both copies must
    // change together.
    paddle->entity->position.x = paddle->x;
    // Distance covered since the last step; UpdateBall adds it to the bounce so that a moving
    // paddle drags the ball along.
    paddleMove = paddle->x - oldX;
}

void koGameBustOutWindow::PlayBounce(const char* sound) {
    Game_PlaySound(sound, bounceChannel);
    // Steps 1, 2, 3 and back to 1, so a new bounce does not take the channel of the one just
    // before it.
    bounceChannel = bounceChannel % 3 + 1;
}

// Works on the positions left by the previous step and changes velocities only; the sprites move
// later in UpdateGame. Requires at least one ball in play on entry, because an empty count at the
// end is taken as the last ball having just been lost.
void koGameBustOutWindow::UpdateBall() {
    bool bounced = false;
    bool brickHit = false;
    for (int b = 0; b < balls.Num(); b++) {
        BOEntity* ball = balls[b];
        // Lost below the field. The ball is only flagged here and leaves the list after the loop,
        // so the indices stay valid.
        if (ball->position.y > 480.0f) {
            ball->removed = true;
            continue;
        }
        // Testing the direction as well as the position keeps a ball still above the line from
        // being flipped back up on the next step.
        if (ball->position.y < 20.0f && ball->velocity.y < 0.0f) {
            ball->velocity.y = -ball->velocity.y;
            bounced = true;
            if (!ceilingTouched) {
                ceilingTouched = true;
                // The first ceiling touch on a board raises the speed by a quarter, for example
                // from 250 to 312.5. Balls in flight take it on at their next bounce off the
                // paddle's top, where the velocity is rebuilt from ballSpeed.
                ballSpeed *= 1.25f;
            }
        }
        if ((ball->position.x > 608.0f && ball->velocity.x > 0.0f) ||
            (ball->position.x < 8.0f && ball->velocity.x < 0.0f)) {
            ball->velocity.x = -ball->velocity.x;
            bounced = true;
        }

        const koVec2 centre = ball->position + koVec2(12.0f, 12.0f);
        const int paddleHit = paddle->checkCollision(centre, ball->velocity);
        if (paddleHit == COLLIDE_UP && ball->velocity.y > 0.0f) {
            const float paddleCentre = paddle->x + paddle->width * 0.5f;
            // The hit point and paddle motion steer the ball. With the paddle's middle at 248,
            // position.x at 258, velocity (100, 200) and a paddle move of 5, the direction is (100
            // + 20 + 10, -200). Scaled to a speed of 250, that becomes about (136, -210).
            koVec2 dir(ball->velocity.x + 2.0f * (ball->position.x - paddleCentre) + 2.0f * paddleMove,
                       -ball->velocity.y);
            dir.Normalize();
            ball->velocity = dir * ballSpeed;
            // A side hit turns the ball sideways but leaves it falling, so it can still be lost.
            bounced = true;
        } else if (paddleHit == COLLIDE_LEFT && ball->velocity.y > 0.0f) {
            ball->velocity.x = -ball->velocity.x;
            bounced = true;
        }

        // Rows are tried from the top, and a ball breaks at most one brick per step: both loops
        // end at the first hit. Otherwise two neighbouring bricks could flip the velocity twice
        // and cancel the bounce.
        for (int row = 0; row < BOARD_ROWS; row++) {
            int hit = COLLIDE_NONE;
            for (int i = 0; i < board[row].Num(); i++) {
                BOBrick* brick = board[row][i];
                hit = brick->checkCollision(centre, ball->velocity);
                if (hit == COLLIDE_NONE) {
                    continue;
                }
                brick->broken = true;
                // The picture outlives the brick and removes itself when its fade ends.
                brick->entity->fadeOut = true;
                if (brick->powerupKind > 0) {
                    CreatePowerup(brick);
                }
                playerScore += 100;
                scoreChanged = true;
                // The last picture skips its fade and goes in this step's sweep. Reaching zero is
                // noticed by UpdateScore, through scoreChanged.
                if (--bricksLeft == 0) {
                    brick->entity->removed = true;
                }
                // Taken out of the row before deletion; i is stale from here on, which is fine
                // because the loop ends below.
                board[row].RemoveIndex(i);
                delete brick;
                if (hit == COLLIDE_LEFT) {
                    ball->velocity.x = -ball->velocity.x;
                } else {
                    ball->velocity.y = -ball->velocity.y;
                }
                brickHit = true;
                break;
            }
            if (hit != COLLIDE_NONE) {
                break;
            }
        }

        if (bounced) {
            PlayBounce("arcade_ballbounce");
        } else if (brickHit) {
            PlayBounce("arcade_brickhit");
        }
    }

    // Runs backwards so that a removal does not shift entries still to be visited, and lowers the
    // count along with the list.
    for (int b = balls.Num() - 1; b >= 0; b--) {
        if (balls[b]->removed) {
            balls.RemoveIndex(b);
            ballsInPlay--;
        }
    }
    // ballsRemaining counts spares. Starting from 3, the first three losses bring it to 2, 1 and
    // 0, and the fourth ends the game. Extra balls cost nothing while another is still in play.
    if (ballsInPlay == 0) {
        if (ballsRemaining == 0) {
            gameOver = true;
            Game_PlaySound("arcade_sadsound", 6);
        } else {
            ballsRemaining--;
            Game_PlaySound("arcade_missedball", 6);
        }
        ClearPowerups();
        scoreChanged = true;
    }
}

void koGameBustOutWindow::UpdatePowerups() {
    for (int i = 0; i < powerups.Num(); i++) {
        BOEntity* pu = powerups[i];
        if (pu->position.y > 480.0f) {
            // Stepping i back makes the loop visit the entry that moves into the freed slot.
            powerups.RemoveIndex(i--);
            pu->removed = true;
            continue;
        }
        const koVec2 centre = pu->position + koVec2(pu->width * 0.5f, pu->height * 0.5f);
        if (paddle->checkCollision(centre, pu->velocity) == COLLIDE_NONE) {
            continue;
        }
        if (pu->powerupKind == 1) {
            // Counted from now, so a second pickup restarts the 15000 instead of adding to what is
            // left.
            bigPaddleUntil = GuiTime() + 15000;
        } else if (pu->powerupKind == 2) {
            for (int n = 0; n < 2; n++) {
                BOEntity* ball = CreateNewBall();
                const BOEntity* first = balls[0];
                ball->position = first->position;
                koVec2 dir = first->velocity;
                // The two new balls fan out to either side of the first. From a velocity of (112,
                // -224) the directions are (77, -224) and (147, -224), both then scaled to
                // ballSpeed. The first ball keeps its course.
                dir.x += n == 0 ? -35.0f : 35.0f;
                dir.Normalize();
                ball->SetVisible(true);
                ball->velocity = dir * ballSpeed;
            }
        }
        Game_PlaySound("arcade_powerup", 6);
        powerups.RemoveIndex(i--);
        pu->removed = true;
    }
}

// Called only after a change in score or balls. Once the game is over it raises that event alone
// and leaves the displayed values untouched.
void koGameBustOutWindow::UpdateScore() {
    if (gameOver) {
        Game_NamedEvent(gui, "GameOver");
        return;
    }
    if (bricksLeft == 0) {
        // Emptying the list here also zeroes ballsInPlay, so UpdateBall is skipped on the next
        // step and finishing a level costs no ball. The sprites themselves are deleted by the next
        // sweep.
        ClearBalls();
        Game_NamedEvent(gui, "levelComplete");
    }
    if (playerScore >= nextBallScore) {
        ballsRemaining++;
        Game_NamedEvent(gui, "extraBall");
        Game_PlaySound("arcade_extraball", 6);
        // Measured from the score reached, not from the old threshold, and one ball is given per
        // call.
        nextBallScore = playerScore + 10000;
    }
    Game_SetState(gui, "player_score", va("%i", playerScore));
    Game_SetState(gui, "balls_remaining", va("%i", ballsRemaining));
    Game_SetState(gui, "current_level", va("%i", currentLevel));
    Game_SetState(gui, "next_ball_score", va("%i", nextBallScore));
}

// The order matters: script flags first, then paddle, balls and powerups, then movement, then the
// sweep, then the score. The paddle moves before the balls because they use its new x and
// paddleMove.
void koGameBustOutWindow::UpdateGame() {
    if (onNewGame) {
        ResetGameState();
        SetCurrentBoard();
        // ResetGameState has just cleared this flag, so it is set last.
        gamerunning = true;
    }
    // Continuing restores the spare balls and keeps the score, level and board as they stand.
    if (onContinue) {
        gameOver = false;
        ballsRemaining = 3;
        onContinue = false;
    }
    if (onNewLevel) {
        currentLevel++;
        ClearBoard();
        SetCurrentBoard();
        // Uses the level just entered: level 2 plays at 350, level 3 at 400, and from level 4 on
        // the cap of 450 holds. This also discards the ceiling speed-up of the previous board.
        ballSpeed = std::min(450.0f, 250.0f * (1.0f + static_cast<float>(currentLevel) / 5.0f));
        scoreChanged = true;
        onNewLevel = false;
    }
    if (!gamerunning) {
        return;
    }

    UpdatePaddle();
    if (ballsInPlay != 0) {
        UpdateBall();
    }
    UpdatePowerups();

    const int now = GuiTime();
    for (int i = 0; i < entities.Num(); i++) {
        entities[i]->Update(frameStep, now);
    }
    // The one place during play where sprites are freed. It must come after the ball and powerup
    // updates, which have by now dropped every sprite they flagged from their own lists.
    for (int i = entities.Num() - 1; i >= 0; i--) {
        if (entities[i]->removed) {
            delete entities[i];
            entities.RemoveIndex(i);
        }
    }

    if (scoreChanged) {
        UpdateScore();
        scoreChanged = false;
    }
}

//
// Save records
//

static void WritePositions(koFile* file, const koList<BOEntity*>& list, const koList<BOEntity*>& entities) {
    const int count = list.Num();
    Game_Write(file, count);
    for (int i = 0; i < count; i++) {
        // Gives -1 for a sprite missing from entities, which ReadPositions accepts and skips.
        const int index = entities.FindIndex(list[i]);
        Game_Write(file, index);
    }
}

// The entities go out before the lists, the paddle and the bricks, since all of these are stored
// as positions among them. The board images are not saved.
void koGameBustOutWindow::WriteToSaveGame(koFile* file) {
    koWindow::WriteToSaveGame(file);

    gamerunning.WriteToSaveGame(file);
    onFire.WriteToSaveGame(file);
    onContinue.WriteToSaveGame(file);
    onNewGame.WriteToSaveGame(file);
    onNewLevel.WriteToSaveGame(file);

    Game_Write(file, frameStep);
    Game_Write(file, gameOver);
    Game_Write(file, numLevels);
    Game_Write(file, bricksLeft);
    Game_Write(file, currentLevel);
    Game_Write(file, scoreChanged);
    Game_Write(file, playerScore);
    Game_Write(file, nextBallScore);
    Game_Write(file, bigPaddleUntil);
    Game_Write(file, paddleMove);
    Game_Write(file, ballSpeed);
    Game_Write(file, ballsRemaining);
    Game_Write(file, ballsInPlay);
    Game_Write(file, ceilingTouched);

    const int count = entities.Num();
    Game_Write(file, count);
    for (int i = 0; i < count; i++) {
        entities[i]->WriteToSaveGame(file);
    }
    WritePositions(file, balls, entities);
    WritePositions(file, powerups, entities);
    paddle->WriteToSaveGame(file);
    for (koList<BOBrick*>& row : board) {
        const int bricks = row.Num();
        Game_Write(file, bricks);
        for (int i = 0; i < bricks; i++) {
            row[i]->WriteToSaveGame(file);
        }
    }
}

// Reads a count of list positions and fills `list` from the entity list;
// positions of entities that were not listed (-1) are skipped.
static bool ReadPositions(koFile* file, koList<BOEntity*>& list, const koList<BOEntity*>& entities) {
    int count = 0;
    if (!Game_Read(file, count) || count < 0 || count > entities.Num()) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid count %d", count);
        return false;
    }
    for (int i = 0; i < count; i++) {
        int index = -1;
        if (!Game_Read(file, index) || index < -1 || index >= entities.Num()) {
            common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid entity index %d", index);
            return false;
        }
        if (index >= 0) {
            list.Append(entities[index]);
        }
    }
    return true;
}

// Each stage runs only if the ones before it succeeded, and every object is attached to its list
// or pointer before being read. A failure at any point can thus be cleaned up by one DeleteAll at
// the end, after which a fresh, stopped game is set up.
void koGameBustOutWindow::ReadFromSaveGame(koFile* file) {
    koWindow::ReadFromSaveGame(file);
    DeleteAll();

    gamerunning.ReadFromSaveGame(file);
    onFire.ReadFromSaveGame(file);
    onContinue.ReadFromSaveGame(file);
    onNewGame.ReadFromSaveGame(file);
    onNewLevel.ReadFromSaveGame(file);

    bool ok = Game_Read(file, frameStep) && Game_Read(file, gameOver) && Game_Read(file, numLevels) &&
              Game_Read(file, bricksLeft) && Game_Read(file, currentLevel) && Game_Read(file, scoreChanged) &&
              Game_Read(file, playerScore) && Game_Read(file, nextBallScore) &&
              Game_Read(file, bigPaddleUntil) && Game_Read(file, paddleMove) && Game_Read(file, ballSpeed) &&
              Game_Read(file, ballsRemaining) && Game_Read(file, ballsInPlay) &&
              Game_Read(file, ceilingTouched);
    // Boards come from the GUI's definition, not from the save.
    if (ok && (numLevels < 0 || numLevels > MAX_BUSTOUT_LEVELS)) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid numLevels %d", numLevels);
        ok = false;
    }
    int count = 0;
    // Checked before the loop, so a damaged count cannot drive a long run of allocations.
    if (ok && (!Game_Read(file, count) || count < 0 || count > MAX_SAVED_ENTITIES)) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid entity count %d", count);
        ok = false;
    }
    for (int i = 0; ok && i < count; i++) {
        BOEntity* ent = new BOEntity(this);
        entities.Append(ent);
        ok = ent->ReadFromSaveGame(file, this);
    }
    ok = ok && ReadPositions(file, balls, entities) && ReadPositions(file, powerups, entities);
    if (ok) {
        // Uses the default constructor because the paddle's sprite was loaded with the entities;
        // the other constructor would register a sprite with the game.
        paddle = new BOBrick();
        ok = paddle->ReadFromSaveGame(file, this);
    }
    for (int row = 0; ok && row < BOARD_ROWS; row++) {
        int bricks = 0;
        if (!Game_Read(file, bricks) || bricks < 0 || bricks > MAX_SAVED_ROW_BRICKS) {
            common->Warning("koGameBustOutWindow::ReadFromSaveGame: invalid brick count %d", bricks);
            ok = false;
            break;
        }
        for (int i = 0; ok && i < bricks; i++) {
            BOBrick* brick = new BOBrick();
            board[row].Append(brick);
            ok = brick->ReadFromSaveGame(file, this);
        }
    }
    // The count and the list are saved separately, and play relies on their being equal:
    // UpdateBall decides that the last ball is gone from the count alone.
    if (ok && ballsInPlay != balls.Num()) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: %d balls in play, %d listed", ballsInPlay,
                        balls.Num());
        ok = false;
    }
    // Balls, powerups, the paddle and the bricks each hold an entity of
    // their own that lives on: an entity shared or already removed would be
    // freed under one of them.
    if (ok) {
        koList<BOEntity*> held;
        // Accepts a sprite once: null, flagged or already held ones fail. Two bricks sharing a
        // sprite, for instance, would leave the second with a dangling pointer after the first
        // one's picture had faded and been deleted.
        auto hold = [&](BOEntity* e) {
            if (e == nullptr || e->removed || held.FindIndex(e) >= 0) {
                return false;
            }
            held.Append(e);
            return true;
        };
        for (int i = 0; ok && i < balls.Num(); i++) {
            ok = hold(balls[i]);
        }
        for (int i = 0; ok && i < powerups.Num(); i++) {
            ok = hold(powerups[i]);
        }
        ok = ok && hold(paddle->entity);
        for (int row = 0; ok && row < BOARD_ROWS; row++) {
            for (int i = 0; ok && i < board[row].Num(); i++) {
                ok = hold(board[row][i]->entity);
            }
        }
        if (!ok) {
            common->Warning("koGameBustOutWindow::ReadFromSaveGame: an entity is shared or removed");
        }
    }
    if (ok && !Game_Sane(frameStep, bricksLeft, currentLevel, playerScore, nextBallScore, bigPaddleUntil,
                         paddleMove, ballSpeed, ballsRemaining)) {
        ok = false;
    }
    // Covers every sprite, including fading ones that no list holds, since they are still updated
    // and drawn.
    for (int i = 0; ok && i < entities.Num(); i++) {
        const BOEntity* e = entities[i];
        ok = Game_Sane(e->width, e->height, e->color, e->position, e->velocity);
    }
    if (ok) {
        ok = Game_Sane(paddle->x, paddle->y, paddle->width, paddle->height);
    }
    for (int row = 0; ok && row < BOARD_ROWS; row++) {
        for (int i = 0; ok && i < board[row].Num(); i++) {
            const BOBrick* b = board[row][i];
            ok = Game_Sane(b->x, b->y, b->width, b->height);
        }
    }
    if (!ok) {
        common->Warning("koGameBustOutWindow::ReadFromSaveGame: damaged record, the game starts over");
        DeleteAll();
        // numLevels may hold the damaged value itself. A saved 200 becomes 0, and a saved 12 with
        // 10 boards loaded becomes 10.
        const int levels = numLevels < 0 || numLevels > MAX_BUSTOUT_LEVELS ? 0 : numLevels;
        // Needs the lists emptied by DeleteAll and leaves gamerunning false, so the window waits
        // for a script to set onNewGame.
        ResetGameState();
        numLevels = std::min(levels, NumBoards());
        BuildPaddle();
    }
}
