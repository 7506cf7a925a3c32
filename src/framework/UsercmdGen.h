#ifndef TW_FRAMEWORK_USERCMDGEN_H
#define TW_FRAMEWORK_USERCMDGEN_H

#include <cstddef>
#include <cstdint>

// One tic's user command, shared with the game module and sent over the
// network.
struct usercmd_t {
    int32_t gameFrame;
    int32_t gameTime;
    int32_t duplicateCount;
    uint8_t buttons;
    int8_t forwardMove;
    int8_t rightMove;
    int8_t upMove;
    int16_t angles[3];
    int16_t mouseDx;
    int16_t mouseDy;
    int8_t impulse;
    uint8_t flags;
    int32_t sequence;
};
static_assert(sizeof(usercmd_t) == 32, "usercmd_t layout");
static_assert(offsetof(usercmd_t, buttons) == 12, "usercmd_t layout");
static_assert(offsetof(usercmd_t, angles) == 16, "usercmd_t layout");
static_assert(offsetof(usercmd_t, mouseDx) == 22, "usercmd_t layout");
static_assert(offsetof(usercmd_t, impulse) == 26, "usercmd_t layout");
static_assert(offsetof(usercmd_t, sequence) == 28, "usercmd_t layout");

enum inhibit_t : int {
    INHIBIT_SESSION = 0,
    INHIBIT_ASYNC
};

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
