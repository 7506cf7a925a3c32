#ifndef TW_GUI_GAMES_GAMEBUSTOUTWINDOW_H
#define TW_GUI_GAMES_GAMEBUSTOUTWINDOW_H

// The brick breaker: a paddle that follows the cursor, balls, a board of
// bricks laid out from a small level image, and falling powerups.

#include <vector>

#include "gui/Window.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Vector.h"

class koGameBustOutWindow;

// Size of one board image and of its block of pixels.
constexpr int BOARD_COLUMNS = 9;
constexpr int BOARD_ROWS = 12;
constexpr int BOARD_BYTES = BOARD_COLUMNS * BOARD_ROWS * 4;
// Level images are numbered with two digits at most.
constexpr int MAX_BUSTOUT_LEVELS = 99;

enum collideDir_t { COLLIDE_NONE = 0, COLLIDE_DOWN, COLLIDE_UP, COLLIDE_LEFT };

// One sprite: ball, powerup, or the picture of a brick or of the paddle.
class BOEntity {
public:
    explicit BOEntity(koGameBustOutWindow* game);
    virtual ~BOEntity();
    virtual void WriteToSaveGame(koFile* file);
    // False (with a warning) when the record is cut short or damaged.
    virtual bool ReadFromSaveGame(koFile* file, koGameBustOutWindow* game);
    virtual void Update(float dt, int time);
    virtual void Draw(koDeviceContext* dc);

    void SetMaterial(const char* name);
    void SetSize(float w, float h) {
        width = w;
        height = h;
    }
    void SetColor(float r, float g, float b, float a) { color = koVec4(r, g, b, a); }
    void SetVisible(bool v) { visible = v; }

    bool visible = true;
    koStr materialName;
    const koMaterial* material = nullptr;
    float width = 8.0f;
    float height = 8.0f;
    koVec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    koVec2 position{0.0f, 0.0f};
    koVec2 velocity{0.0f, 0.0f};
    int powerupKind = 0;
    bool removed = false;
    bool fadeOut = false;
    koGameBustOutWindow* game;
};

// A brick of the board, or the paddle.
class BOBrick {
public:
    BOBrick();
    BOBrick(BOEntity* ent, float x, float y, float width, float height);

    void SetColor(const koVec4& c);
    // 0 none, 1 the bottom face, 2 the top face, 3 a side, for the centre
    // `point` of a sprite moving with `velocity`.
    int checkCollision(koVec2 point, koVec2 velocity);
    void WriteToSaveGame(koFile* file);
    bool ReadFromSaveGame(koFile* file, koGameBustOutWindow* game);

    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    int powerupKind = 0;
    bool broken = false;
    BOEntity* entity = nullptr;
};

class koGameBustOutWindow : public koWindow {
public:
    explicit koGameBustOutWindow(koUserInterfaceLocal* gui);
    koGameBustOutWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koGameBustOutWindow() override;

    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Draw(int time, float x, float y) override;
    void WriteToSaveGame(koFile* file) override;
    void ReadFromSaveGame(koFile* file) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    void ResetGameState();
    void ClearBoard();
    void ClearPowerups();
    void ClearBalls();
    void LoadBoardFiles();
    void SetCurrentBoard();
    void UpdateGame();
    void UpdatePaddle();
    BOEntity* CreateNewBall();
    void LaunchBall();
    void UpdateBall();
    BOEntity* CreatePowerup(BOBrick* brick);
    void UpdatePowerups();
    void UpdateScore();
    // Boards actually held, which bounds the levels that can be laid out.
    int NumBoards() const { return static_cast<int>(boardData.size()) / BOARD_BYTES; }

    koWinBool gamerunning;
    koWinBool onFire;
    koWinBool onContinue;
    koWinBool onNewGame;
    koWinBool onNewLevel;

    float frameStep;
    bool gameOver;
    int numLevels;
    std::vector<unsigned char> boardData;
    bool boardsLoaded;
    int bricksLeft;
    int currentLevel;
    bool scoreChanged;
    int playerScore;
    int nextBallScore;
    int bigPaddleUntil;
    float paddleMove = 0.0f;
    float ballSpeed;
    int ballsRemaining;
    int ballsInPlay;
    bool ceilingTouched = false;

    koList<BOEntity*> entities;
    koList<BOEntity*> balls;
    koList<BOEntity*> powerups;
    BOBrick* paddle = nullptr;
    koList<BOBrick*> board[BOARD_ROWS];

    // Ball sounds rotate over channels 1 to 3 across every window.
    static int bounceChannel;

private:
    void CommonInit();
    void BuildPaddle();
    void DeleteAll();
    void PlayBounce(const char* sound);
    int GuiTime() const;
};

#endif
