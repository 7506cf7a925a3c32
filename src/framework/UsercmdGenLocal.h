/*
 * Declares the concrete generator behind the koUsercmdGen interface, which gathers key, mouse and
 * joystick input into usercmd_t commands. Input comes from the platform and from the Queue calls,
 * whose events wait in one fixed array tagged by device until a poll takes them. The private steps
 * share the object's state: button levels, key flags, mouse and joystick values, view angles and
 * the command in progress. A single object, localUsercmdGen, is exposed to engine code that needs
 * more than the interface offers.
 */
#ifndef TW_FRAMEWORK_USERCMDGENLOCAL_H
#define TW_FRAMEWORK_USERCMDGENLOCAL_H

#include "framework/UsercmdGen.h"

// A toggle driven by a button.
struct buttonState_t {
    int32_t on = 0;
    bool held = false;

    // Drops the remembered press as well as the toggle value, giving the same state as a newly
    // constructed object.
    void Clear() {
        on = 0;
        held = false;
    }
    void SetKeyState(int keystate, bool toggle);
};

class koUsercmdGenLocal : public koUsercmdGen {
public:
    static constexpr int MAX_BUFFERED_USERCMD = 64;
    static constexpr int NUM_KEY_STATES = 254;

    koUsercmdGenLocal();

    void Init() override;
    void InitForNewMap() override;
    void Shutdown() override;
    void Clear() override;
    void ClearAngles() override;
    void InhibitUsercmd(inhibit_t subsystem, bool inhibit) override;
    usercmd_t TicCmd(int ticNumber) override;
    void UsercmdInterrupt() override;
    int CommandStringUsercmdData(const char* cmdString) override;
    int GetNumUserCommands() override;
    const char* GetUserCommandName(int index) override;
    void MouseState(int* x, int* y, int* button, bool* down) override;
    int ButtonState(int key) override;
    int KeyState(int key) override;
    usercmd_t GetDirectUsercmd() override;

    // Events handed in by engine code rather than the platform; they are
    // taken by the next poll, after the platform's own.
    void QueueKeyEvent(int keyNum, bool down);
    void QueueMouseEvent(int action, int value);
    void QueueJoystickEvent(int axis, int value);

    // Returns the live array of three floats, not a copy, so a held pointer sees later changes to
    // the angles.
    const float* ViewAngles() const { return viewAngles; }
    void SetViewAngles(float pitch, float yaw, float roll);

private:
    // One record serves all three devices: a and b carry the two arguments of the matching Queue
    // call, such as an axis and its value for kind 2.
    struct queuedEvent_t {
        int kind;  // 0 keyboard, 1 mouse, 2 joystick
        int a;
        int b;
    };
    static constexpr int MAX_QUEUED_EVENTS = 64;

    void QueueEvent(int kind, int a, int b);
    void Key(int keyNum, bool down);
    void MouseEvent(int action, int value);
    void JoystickEvent(int axis, int value);
    void TakeQueued(int kind);

    // Any nonzero value inhibits, so one remaining reason is enough.
    bool Inhibited() const { return inhibitCommands != 0; }
    // The index is not checked, so the action must lie in 0 to UB_MAX - 1; a level of zero or
    // below counts as released.
    bool Held(int action) const { return buttonState[action] > 0; }
    bool Networked() const;
    float AngleSpeed() const;

    void InitCurrent();
    void Mouse();
    void Keyboard();
    void Joystick();
    void AdjustAngles();
    void CmdButtons();
    void KeyMove();
    void MouseMove();
    void JoystickMove();
    void MakeCurrent();

    // The plain fields from here on carry no initializers; only the three buttonState_t members
    // clear themselves.
    float viewAngles[3];
    int32_t flags;
    int32_t impulse;
    buttonState_t toggledCrouch;
    buttonState_t toggledRun;
    buttonState_t toggledZoom;
    // Indexed by usercmdAction_t: 89 entries, so UB_IMPULSE63 (88) uses the last one.
    int32_t buttonState[UB_MAX];
    bool keyState[NUM_KEY_STATES];
    int32_t inhibitCommands;
    bool initialized;
    usercmd_t cmd;
    usercmd_t buffered[MAX_BUFFERED_USERCMD];
    int32_t continuousMouseX;
    int32_t continuousMouseY;
    int32_t mouseButton;
    bool mouseDown;
    int32_t mouseDx;
    int32_t mouseDy;
    int32_t joystickAxis[6];
    queuedEvent_t queued[MAX_QUEUED_EVENTS];
    int numQueued;
};

extern koUsercmdGenLocal localUsercmdGen;

#endif
