/*
 * Declares the game window and the sprite type it is built from. The window keeps the rules and
 * timers and writes velocities, sizes and flags straight into the sprites' public fields. Each
 * sprite then moves, fades, draws and saves itself from those fields.
 */
#ifndef TW_GUI_GAMES_GAMEBEARSHOOTWINDOW_H
#define TW_GUI_GAMES_GAMEBEARSHOOTWINDOW_H

// The turret game: a bear fired in a ballistic arc through a changing wind at
// a helicopter that hovers at the right edge of the screen.

#include "framework/CVarSystem.h"
#include "gui/Window.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Vector.h"

class koGameBearShootWindow;

// One sprite, in the GUI's 640 x 480 virtual screen with y downwards.
class BSEntity {
public:
    explicit BSEntity(koGameBearShootWindow* game);
    virtual ~BSEntity();
    virtual void WriteToSaveGame(koFile* file);
    // False (with a warning) when the record is cut short or damaged.
    virtual bool ReadFromSaveGame(koFile* file, koGameBearShootWindow* game);
    virtual void Update(float dt);
    virtual void Draw(koDeviceContext* dc);

    void SetMaterial(const char* name);
    void SetSize(float w, float h) {
        width = w;
        height = h;
    }
    void SetVisible(bool v) { visible = v; }

    // Change this only through SetMaterial, so that name and pointer stay in step.
    koStr materialName;
    const koMaterial* material = nullptr;
    float width = 8.0f;
    float height = 8.0f;
    bool visible = true;
    // The w component is the alpha that the fades work on.
    koVec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    // The top left corner, not the centre; UpdateBear adds half the size to find the middle.
    koVec2 position{0.0f, 0.0f};
    // In degrees, with rotationSpeed in degrees per second; Draw converts to radians.
    float rotation = 0.0f;
    float rotationSpeed = 0.0f;
    koVec2 velocity{0.0f, 0.0f};
    bool fadeIn = false;
    bool fadeOut = false;
    koGameBearShootWindow* game;
};

class koGameBearShootWindow : public koWindow {
public:
    explicit koGameBearShootWindow(koUserInterfaceLocal* gui);
    koGameBearShootWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koGameBearShootWindow() override;

    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Draw(int time, float x, float y) override;
    void WriteToSaveGame(koFile* file) override;
    void ReadFromSaveGame(koFile* file) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    static koCVar bearTurretAngle;
    static koCVar bearTurretForce;

    void ResetGameState();
    void UpdateGame();
    void UpdateButtons();
    void UpdateBear();
    void UpdateHelicopter();
    void UpdateScore();
    void UpdateTurret();
    void ChangeWind(int now);

    // gamerunning is a lasting state, while the other three are requests that are cleared once
    // served.
    koWinBool gamerunning;
    koWinBool onFire;
    koWinBool onContinue;
    koWinBool onNewGame;

    // Seconds of game time per drawn frame, whatever time has really passed.
    float frameStep;
    float timeRemaining;
    bool gameOver;
    int currentLevel;
    int playerScore;
    bool scoreChanged;
    bool bearHitHelicopter;
    // Doubles as the flight's state: 1 after firing, then the shrinking size, and 0 once the
    // flight is over.
    float bearShrinkSize;
    bool bearShrinking;
    int shrinkStartTime;
    float turretAngle;
    float turretForce;
    float windStrength;
    int nextWindChange;

    // Owns the sprites. The pointers below refer to its elements and must not be deleted on their
    // own.
    koList<BSEntity*> entities;
    BSEntity* turret = nullptr;
    BSEntity* bear = nullptr;
    BSEntity* helicopter = nullptr;
    BSEntity* goal = nullptr;
    BSEntity* wind = nullptr;
    BSEntity* gunBlast = nullptr;

private:
    void CommonInit();
    void BuildEntities();
    void DeleteEntities();
    int GuiTime() const;
};

#endif
