#ifndef TW_FRAMEWORK_USERCMDGEN_H
#define TW_FRAMEWORK_USERCMDGEN_H

#include <cstddef>
#include <cstdint>

// Button bits of usercmd_t::buttons.
const int UCMD_BUTTON_ATTACK = 0x01;
const int UCMD_BUTTON_RUN = 0x02;
const int UCMD_BUTTON_ZOOM = 0x04;
const int UCMD_BUTTON_SCORES = 0x10;
const int UCMD_BUTTON_MLOOK = 0x20;

// Flips with every new impulse so a repeated impulse can be told from a held one.
const int UCMD_FLAG_IMPULSE_TOGGLE = 0x01;

// One tic's user command, little-endian, shared with the game module, command
// demos and the network code.
struct usercmd_t {
    int32_t gameFrame;
    int32_t gameTime;
    int32_t duplicateCount;
    uint8_t buttons;
    int8_t forwardMove;
    int8_t rightMove;
    int8_t upMove;
    int16_t angles[3];  // pitch, yaw, roll in 65536ths of a turn
    int16_t mouseDx;
    int16_t mouseDy;
    int8_t impulse;
    uint8_t flags;
    int32_t sequence;

    void ByteSwap();
    // Compares what the player did, not when it was sent.
    bool operator==(const usercmd_t& rhs) const;
    bool operator!=(const usercmd_t& rhs) const { return !(*this == rhs); }
};
static_assert(sizeof(usercmd_t) == 32, "usercmd_t layout");
static_assert(offsetof(usercmd_t, gameFrame) == 0 && offsetof(usercmd_t, gameTime) == 4 &&
                  offsetof(usercmd_t, duplicateCount) == 8,
              "usercmd_t layout");
static_assert(offsetof(usercmd_t, buttons) == 12 && offsetof(usercmd_t, forwardMove) == 13 &&
                  offsetof(usercmd_t, rightMove) == 14 && offsetof(usercmd_t, upMove) == 15,
              "usercmd_t layout");
static_assert(offsetof(usercmd_t, angles) == 16 && offsetof(usercmd_t, mouseDx) == 22 &&
                  offsetof(usercmd_t, mouseDy) == 24,
              "usercmd_t layout");
static_assert(offsetof(usercmd_t, impulse) == 26 && offsetof(usercmd_t, flags) == 27 &&
                  offsetof(usercmd_t, sequence) == 28,
              "usercmd_t layout");

// Degrees to 16-bit angle units, rounding halves to even as lrintf does.
int16_t ANGLE2SHORT(float angle);

// User-command actions: the numbers that a key bound to exactly one action
// name drives.
enum usercmdAction_t : int {
    UB_NONE = 0,
    UB_UP = 1,
    UB_DOWN = 2,
    UB_LEFT = 3,
    UB_RIGHT = 4,
    UB_FORWARD = 5,
    UB_BACK = 6,
    UB_LOOKUP = 7,
    UB_LOOKDOWN = 8,
    UB_STRAFE = 9,
    UB_MOVELEFT = 10,
    UB_MOVERIGHT = 11,
    UB_BUTTON0 = 12,
    UB_BUTTON7 = 19,
    UB_ATTACK = 20,
    UB_SPEED = 21,
    UB_ZOOM = 22,
    UB_SHOWSCORES = 23,
    UB_MLOOK = 24,
    UB_IMPULSE0 = 25,
    UB_IMPULSE19 = 44,
    UB_IMPULSE61 = 86,
    UB_IMPULSE63 = 88,
    UB_MAX = 89
};

enum inhibit_t : int { INHIBIT_BY_SESSION = 0, INHIBIT_BY_NETWORK = 1 };

// The user command generator's interface, shared with the game module: the
// slot order is a binary interface.
class koUsercmdGen {
public:
    virtual ~koUsercmdGen() {}
    virtual void Init() = 0;
    virtual void InitForNewMap() = 0;
    virtual void Shutdown() = 0;
    virtual void Clear() = 0;
    virtual void ClearAngles() = 0;
    virtual void InhibitUsercmd(inhibit_t subsystem, bool inhibit) = 0;
    virtual usercmd_t TicCmd(int ticNumber) = 0;
    virtual void UsercmdInterrupt() = 0;
    virtual int CommandStringUsercmdData(const char* cmdString) = 0;
    virtual int GetNumUserCommands() = 0;
    virtual const char* GetUserCommandName(int index) = 0;
    virtual void MouseState(int* x, int* y, int* button, bool* down) = 0;
    virtual int ButtonState(int key) = 0;
    virtual int KeyState(int key) = 0;
    virtual usercmd_t GetDirectUsercmd() = 0;
};

extern koUsercmdGen* usercmdGen;

#endif
