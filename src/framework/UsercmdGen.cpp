/*
 * Turns keyboard, mouse and joystick input into player commands, one for each tic.
 * UsercmdInterrupt starts a command from the flags and impulse carried over, drains the devices
 * into shared button, key, mouse and axis state, lets MakeCurrent work out angles and moves from
 * it, and stores the result in a ring that TicCmd reads by tic number. GetDirectUsercmd runs the
 * same steps but returns the command instead of storing it. Keys and mouse buttons meet in Key,
 * which counts presses per bound action. UsercmdInterrupt does nothing until Init has run, while
 * view angles and toggles persist from one command to the next.
 */
#include "framework/UsercmdGen.h"

#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/KeyInput.h"
#include "framework/NetworkStatus.h"
#include "framework/UsercmdGenLocal.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "sys/Sys.h"

koUsercmdGenLocal localUsercmdGen;
koUsercmdGen* usercmdGen = &localUsercmdGen;

namespace {

// Indices into viewAngles; MakeCurrent copies by the same index, so a command's angles have this
// order too.
enum { PITCH = 0, YAW = 1, ROLL = 2 };

// Pairs a bindable name with the action number that indexes buttonState. Two names may share an
// action, as _attackalt and _button3 do.
struct userCmdString_t {
    const char* string;
    int action;
};

// Looked up in row order; 89 rows and the terminating row.
const userCmdString_t userCmdStrings[] = {
    {"_moveUp", UB_UP},
    {"_moveDown", UB_DOWN},
    {"_left", UB_LEFT},
    {"_right", UB_RIGHT},
    {"_forward", UB_FORWARD},
    {"_back", UB_BACK},
    {"_lookUp", UB_LOOKUP},
    {"_lookDown", UB_LOOKDOWN},
    {"_strafe", UB_STRAFE},
    {"_moveLeft", UB_MOVELEFT},
    {"_moveRight", UB_MOVERIGHT},
    {"_attack", UB_ATTACK},
    {"_attackalt", UB_BUTTON0 + 3},
    {"_speed", UB_SPEED},
    {"_zoom", UB_ZOOM},
    {"_showScores", UB_SHOWSCORES},
    {"_mlook", UB_MLOOK},
    {"_button0", UB_BUTTON0 + 0},
    {"_button1", UB_BUTTON0 + 1},
    {"_button2", UB_BUTTON0 + 2},
    {"_button3", UB_BUTTON0 + 3},
    {"_button4", UB_BUTTON0 + 4},
    {"_button5", UB_BUTTON0 + 5},
    {"_button6", UB_BUTTON0 + 6},
    {"_button7", UB_BUTTON0 + 7},
    {"_impulse0", UB_IMPULSE0 + 0},
    {"_impulse1", UB_IMPULSE0 + 1},
    {"_impulse2", UB_IMPULSE0 + 2},
    {"_impulse3", UB_IMPULSE0 + 3},
    {"_impulse4", UB_IMPULSE0 + 4},
    {"_impulse5", UB_IMPULSE0 + 5},
    {"_impulse6", UB_IMPULSE0 + 6},
    {"_impulse7", UB_IMPULSE0 + 7},
    {"_impulse8", UB_IMPULSE0 + 8},
    {"_impulse9", UB_IMPULSE0 + 9},
    {"_impulse10", UB_IMPULSE0 + 10},
    {"_impulse11", UB_IMPULSE0 + 11},
    {"_impulse12", UB_IMPULSE0 + 12},
    {"_impulse13", UB_IMPULSE0 + 13},
    {"_impulse14", UB_IMPULSE0 + 14},
    {"_impulse15", UB_IMPULSE0 + 15},
    {"_impulse16", UB_IMPULSE0 + 16},
    {"_impulse17", UB_IMPULSE0 + 17},
    {"_impulse18", UB_IMPULSE0 + 18},
    {"_impulse19", UB_IMPULSE0 + 19},
    {"_impulse20", UB_IMPULSE0 + 20},
    {"_impulse21", UB_IMPULSE0 + 21},
    {"_impulse22", UB_IMPULSE0 + 22},
    {"_impulse23", UB_IMPULSE0 + 23},
    {"_impulse24", UB_IMPULSE0 + 24},
    {"_impulse25", UB_IMPULSE0 + 25},
    {"_impulse26", UB_IMPULSE0 + 26},
    {"_impulse27", UB_IMPULSE0 + 27},
    {"_impulse28", UB_IMPULSE0 + 28},
    {"_impulse29", UB_IMPULSE0 + 29},
    {"_impulse30", UB_IMPULSE0 + 30},
    {"_impulse31", UB_IMPULSE0 + 31},
    {"_impulse32", UB_IMPULSE0 + 32},
    {"_impulse33", UB_IMPULSE0 + 33},
    {"_impulse34", UB_IMPULSE0 + 34},
    {"_impulse35", UB_IMPULSE0 + 35},
    {"_impulse36", UB_IMPULSE0 + 36},
    {"_impulse37", UB_IMPULSE0 + 37},
    {"_impulse38", UB_IMPULSE0 + 38},
    {"_impulse39", UB_IMPULSE0 + 39},
    {"_impulse40", UB_IMPULSE0 + 40},
    {"_impulse41", UB_IMPULSE0 + 41},
    {"_impulse42", UB_IMPULSE0 + 42},
    {"_impulse43", UB_IMPULSE0 + 43},
    {"_impulse44", UB_IMPULSE0 + 44},
    {"_impulse45", UB_IMPULSE0 + 45},
    {"_impulse46", UB_IMPULSE0 + 46},
    {"_impulse47", UB_IMPULSE0 + 47},
    {"_impulse48", UB_IMPULSE0 + 48},
    {"_impulse49", UB_IMPULSE0 + 49},
    {"_impulse50", UB_IMPULSE0 + 50},
    {"_impulse51", UB_IMPULSE0 + 51},
    {"_impulse52", UB_IMPULSE0 + 52},
    {"_impulse53", UB_IMPULSE0 + 53},
    {"_impulse54", UB_IMPULSE0 + 54},
    {"_impulse55", UB_IMPULSE0 + 55},
    {"_impulse56", UB_IMPULSE0 + 56},
    {"_impulse57", UB_IMPULSE0 + 57},
    {"_impulse58", UB_IMPULSE0 + 58},
    {"_impulse59", UB_IMPULSE0 + 59},
    {"_impulse60", UB_IMPULSE0 + 60},
    {"_impulse61", UB_IMPULSE0 + 61},
    {"_impulse62", UB_IMPULSE0 + 62},
    {"_impulse63", UB_IMPULSE0 + 63},
    {nullptr, UB_NONE},
};
// The terminating row is counted, so the last index, 89, has a null name.
constexpr int NUM_USERCMD_STRINGS = sizeof(userCmdStrings) / sizeof(userCmdStrings[0]);
static_assert(NUM_USERCMD_STRINGS == 90, "89 actions and the terminating row");

// The move fields are signed bytes. Without the clamp, 127 + 127 = 254 would turn into -2 and
// reverse the move.
int ClampMove(int value) {
    return value < -128 ? -128 : (value > 127 ? 127 : value);
}

// The mouse history holds eight samples, so a wider window would count some twice; a window of 0
// would divide by zero.
int ClampSmooth(int value) {
    return value < 1 ? 1 : (value > 8 ? 8 : value);
}

// Mouse history shared by every MouseMove call.
int history[8][2];
// Counts the samples taken; its low three bits choose the slot, so the ninth sample replaces the
// first.
int historyCounter = 0;

}  // namespace

koCVar in_yawspeed("in_yawspeed", "140", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT,
                   "yaw change speed when holding down _left or _right button");
koCVar in_pitchspeed("in_pitchspeed", "140", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT,
                     "pitch change speed when holding down look _lookUp or _lookDown button");
koCVar in_angleSpeedKey("in_anglespeedkey", "1.5", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT,
                        "angle change scale when holding down _speed button");
koCVar in_freeLook("in_freeLook", "1", CVF_SYSTEM | CVF_ARCHIVE | CVF_BOOL,
                   "look around with mouse (reverse _mlook button)", koCmdSystem::ArgCompletion_Boolean);
// The button code honours this only while a server or client is active.
koCVar in_alwaysRun("in_alwaysRun", "0", CVF_SYSTEM | CVF_ARCHIVE | CVF_BOOL,
                    "always run (reverse _speed button) - only in MP", koCmdSystem::ArgCompletion_Boolean);
koCVar in_toggleRun("in_toggleRun", "0", CVF_SYSTEM | CVF_ARCHIVE | CVF_BOOL,
                    "pressing _speed button toggles run on/off - only in MP",
                    koCmdSystem::ArgCompletion_Boolean);
koCVar in_toggleCrouch("in_toggleCrouch", "0", CVF_SYSTEM | CVF_ARCHIVE | CVF_BOOL,
                       "pressing _movedown button toggles player crouching/standing",
                       koCmdSystem::ArgCompletion_Boolean);
koCVar in_toggleZoom("in_toggleZoom", "0", CVF_SYSTEM | CVF_ARCHIVE | CVF_BOOL,
                     "pressing _zoom button toggles zoom on/off", koCmdSystem::ArgCompletion_Boolean);
// A view turn is counts times this times m_yaw or m_pitch: 10 counts at the defaults give 10 * 5 *
// 0.022 = 1.1 degrees.
koCVar sensitivity("sensitivity", "5", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT, "mouse view sensitivity");
koCVar m_pitch("m_pitch", "0.022", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT, "mouse pitch scale");
koCVar m_yaw("m_yaw", "0.022", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT, "mouse yaw scale");
// Applies when the mouse moves the player instead of the view; an averaged 4 counts becomes a move
// of 25 out of 127.
koCVar m_strafeScale("m_strafeScale", "6.25", CVF_SYSTEM | CVF_ARCHIVE | CVF_FLOAT,
                     "mouse strafe movement scale");
koCVar m_smooth("m_smooth", "1", CVF_SYSTEM | CVF_ARCHIVE | CVF_INTEGER,
                "number of samples blended for mouse viewing", 1, 8,
                koCmdSystem::ArgCompletion_Integer<1, 8>);
koCVar m_strafeSmooth("m_strafeSmooth", "4", CVF_SYSTEM | CVF_ARCHIVE | CVF_INTEGER,
                      "number of samples blended for mouse moving", 1, 8,
                      koCmdSystem::ArgCompletion_Integer<1, 8>);
koCVar m_showMouseRate("m_showMouseRate", "0", CVF_SYSTEM | CVF_BOOL, "shows mouse movement",
                       koCmdSystem::ArgCompletion_Boolean);

// ---------------------------------------------------------------------------
// usercmd_t

void usercmd_t::ByteSwap() {
    for (int i = 0; i < 3; i++) {
        angles[i] = LittleShort(angles[i]);
    }
    sequence = LittleLong(sequence);
}

// Leaves out sequence and duplicateCount, so commands of different tics with the same input
// compare equal.
bool usercmd_t::operator==(const usercmd_t& rhs) const {
    return buttons == rhs.buttons && forwardMove == rhs.forwardMove && rightMove == rhs.rightMove &&
           upMove == rhs.upMove && angles[0] == rhs.angles[0] && angles[1] == rhs.angles[1] &&
           angles[2] == rhs.angles[2] && mouseDx == rhs.mouseDx && mouseDy == rhs.mouseDy &&
           impulse == rhs.impulse && flags == rhs.flags;
}

int16_t ANGLE2SHORT(float angle) {
    // A full turn is 65536 units: 90 degrees gives 16384, and 270 gives 49152, which as a signed
    // short is -16384, the same direction as -90.
    float units = (angle * 65536.0f) / 360.0f;
    // The mask drops whole turns, so the view angles may grow past 360 without being normalised
    // first.
    return static_cast<int16_t>(static_cast<uint16_t>(lrintf(units) & 0xffff));
}

// Without toggle the state simply follows the key. With it, the state flips once at each press,
// and `held` keeps a key that stays down from flipping it again every tic: key states 1, 1, 0, 1
// from off give on, on, on, off.
void buttonState_t::SetKeyState(int keystate, bool toggle) {
    if (!toggle) {
        held = false;
        on = keystate;
    } else if (!keystate) {
        held = false;
    } else if (!held) {
        held = true;
        on ^= 1;
    }
}

// ---------------------------------------------------------------------------
// The generator

koUsercmdGenLocal::koUsercmdGenLocal()
    : flags(0),
      impulse(0),
      inhibitCommands(0),
      initialized(false),
      continuousMouseX(0),
      continuousMouseY(0),
      mouseButton(0),
      mouseDown(false),
      mouseDx(0),
      mouseDy(0),
      numQueued(0) {
    std::memset(viewAngles, 0, sizeof(viewAngles));
    std::memset(buttonState, 0, sizeof(buttonState));
    std::memset(keyState, 0, sizeof(keyState));
    std::memset(&cmd, 0, sizeof(cmd));
    std::memset(buffered, 0, sizeof(buffered));
    std::memset(joystickAxis, 0, sizeof(joystickAxis));
    std::memset(queued, 0, sizeof(queued));
}

// The flag gates UsercmdInterrupt alone; GetDirectUsercmd works without it.
void koUsercmdGenLocal::Init() {
    initialized = true;
}

void koUsercmdGenLocal::InitForNewMap() {
    // InitCurrent copies these two into every command, so they must be reset here or the last
    // impulse of the old map would show in the new one.
    flags = 0;
    impulse = 0;
    toggledCrouch.Clear();
    toggledRun.Clear();
    toggledZoom.Clear();
    toggledRun.on = in_alwaysRun.GetBool() ? 1 : 0;
    Clear();
    ClearAngles();
}

void koUsercmdGenLocal::Shutdown() {
    initialized = false;
}

// Forgets held keys, inhibitions and mouse movement not yet used. View angles, toggles, queued
// events and the running mouse totals stay. A key released after this is ignored by Key, because
// its state already reads as up.
void koUsercmdGenLocal::Clear() {
    std::memset(buttonState, 0, sizeof(buttonState));
    std::memset(keyState, 0, sizeof(keyState));
    inhibitCommands = 0;
    mouseDx = mouseDy = 0;
    mouseButton = 0;
    mouseDown = false;
}

void koUsercmdGenLocal::ClearAngles() {
    viewAngles[PITCH] = viewAngles[YAW] = viewAngles[ROLL] = 0.0f;
}

// Replaces the base to which later input is added, so the next command turns from here.
void koUsercmdGenLocal::SetViewAngles(float pitch, float yaw, float roll) {
    viewAngles[PITCH] = pitch;
    viewAngles[YAW] = yaw;
    viewAngles[ROLL] = roll;
}

void koUsercmdGenLocal::InhibitUsercmd(inhibit_t subsystem, bool inhibit) {
    if (subsystem < 0 || subsystem > 31) {
        return;
    }
    if (inhibit) {
        // Each subsystem owns one bit, so lifting one inhibition leaves the others in force:
        // subsystem 2 sets and clears only the value 4.
        inhibitCommands |= 1 << subsystem;
    } else {
        inhibitCommands &= ~(1 << subsystem);
    }
}

usercmd_t koUsercmdGenLocal::TicCmd(int ticNumber) {
    // One tic ahead is allowed, because UsercmdInterrupt stores each command for the tic after the
    // current one.
    if (ticNumber > com_ticNumber.load() + 1) {
        common->Error("koUsercmdGenLocal::TicCmd ticNumber > com_ticNumber");
    }
    // The mask needs a buffer size that is a power of two. A tic further back than the buffer is
    // long yields the newer command that took its slot.
    return buffered[ticNumber & (MAX_BUFFERED_USERCMD - 1)];
}

// Case does not matter. Null and unknown names both give UB_NONE, so a caller cannot tell them
// apart.
int koUsercmdGenLocal::CommandStringUsercmdData(const char* cmdString) {
    if (cmdString == nullptr) {
        return UB_NONE;
    }
    for (const userCmdString_t* ucs = userCmdStrings; ucs->string != nullptr; ucs++) {
        if (koStr::Icmp(cmdString, ucs->string) == 0) {
            return ucs->action;
        }
    }
    return UB_NONE;
}

int koUsercmdGenLocal::GetNumUserCommands() {
    return NUM_USERCMD_STRINGS;
}

// Indices outside the table give an empty string, but the terminating row gives null, so callers
// that walk the whole count must be ready for it.
const char* koUsercmdGenLocal::GetUserCommandName(int index) {
    if (index >= 0 && index < NUM_USERCMD_STRINGS) {
        return userCmdStrings[index].string;
    }
    return "";
}

// Gives running totals, not movement since the last call; callers take differences themselves. All
// four pointers must be valid.
void koUsercmdGenLocal::MouseState(int* x, int* y, int* button, bool* down) {
    *x = continuousMouseX;
    *y = continuousMouseY;
    *button = mouseButton;
    *down = mouseDown;
}

int koUsercmdGenLocal::ButtonState(int key) {
    if (key < 0 || key >= UB_MAX) {
        return -1;
    }
    // The count is reduced to 0 or 1, so two keys held for one action still read as a single
    // press. An action out of range gives -1.
    return buttonState[key] > 0 ? 1 : 0;
}

int koUsercmdGenLocal::KeyState(int key) {
    if (key < 0 || key >= NUM_KEY_STATES) {
        return -1;
    }
    return keyState[key] ? 1 : 0;
}

bool koUsercmdGenLocal::Networked() const {
    return networkStatus->IsServerActive() || networkStatus->IsClientActive();
}

// The factor that turns a speed per second into one command's share, 0.016. It grows to 0.024 with
// the default in_angleSpeedKey whenever the run state differs from what in_alwaysRun sets in a
// networked game.
float koUsercmdGenLocal::AngleSpeed() const {
    float speed = 16 * 0.001f;
    if (toggledRun.on != static_cast<int>(in_alwaysRun.GetBool() && Networked())) {
        speed *= in_angleSpeedKey.GetFloat();
    }
    return speed;
}

void koUsercmdGenLocal::Key(int keyNum, bool down) {
    // The key-state table has no room for the two highest key numbers.
    if (keyNum < 0 || keyNum >= NUM_KEY_STATES) {
        return;
    }
    // Repeats of the same state stop here; otherwise a repeating key would raise the count several
    // times and a single release would leave the action held.
    if (keyState[keyNum] == down) {
        return;
    }
    // Recorded before the binding is looked up, so KeyState knows about unbound keys too.
    keyState[keyNum] = down;
    int action = koKeyInput::GetUsercmdAction(keyNum);
    if (action < 0 || action >= UB_MAX) {
        return;
    }
    if (down) {
        // A count, not a flag: with two keys bound to one action, releasing the first takes it
        // from 2 to 1 and the action stays held. Counting goes on while input is inhibited, so
        // that releases still match.
        buttonState[action]++;
        if (!Inhibited() && action >= UB_IMPULSE0 && action <= UB_IMPULSE61) {
            // An impulse acts at the press alone, and a later one in the same command replaces it.
            // Flipping the flag lets a reader notice the same impulse sent twice in a row, when
            // the number itself does not change.
            cmd.impulse = static_cast<int8_t>(action - UB_IMPULSE0);
            cmd.flags ^= UCMD_FLAG_IMPULSE_TOGGLE;
        }
    } else if (buttonState[action] > 0) {
        // The guard keeps the count from going negative when a release has no counted press, as
        // after a key is rebound while down.
        buttonState[action]--;
    }
}

// Actions 0 to 7 are buttons, 8 and 9 the horizontal and vertical movement, 10 the wheel. Other
// numbers are ignored.
void koUsercmdGenLocal::MouseEvent(int action, int value) {
    if (action >= 0 && action <= 7) {
        mouseButton = K_MOUSE1 + action;
        mouseDown = value != 0;
        Key(mouseButton, mouseDown);
    } else if (action == 8) {
        // Movement is kept twice: mouseDx is used up by the next command, while continuousMouseX
        // goes on adding for MouseState and the command's own mouse fields.
        mouseDx += value;
        continuousMouseX += value;
    } else if (action == 9) {
        mouseDy += value;
        continuousMouseY += value;
    } else if (action == 10) {
        int wheelKey = value < 0 ? K_MWHEELDOWN : K_MWHEELUP;
        int notches = value < 0 ? -value : value;
        for (int i = 0; i < notches; i++) {
            // A notch has no release of its own, so each one is a press and a release: a value of
            // -2 gives two K_MWHEELDOWN pairs. The count is back to zero before the command is
            // built, so the wheel can fire impulses but not hold an action.
            Key(wheelKey, true);
            Key(wheelKey, false);
            mouseButton = wheelKey;
            mouseDown = true;
        }
    }
}

void koUsercmdGenLocal::JoystickEvent(int axis, int value) {
    if (axis >= 0 && axis < 6) {
        // The last event for an axis wins; values are not added up.
        joystickAxis[axis] = value < -128 ? -128 : (value > 127 ? 127 : value);
    }
}

void koUsercmdGenLocal::QueueEvent(int kind, int a, int b) {
    // A full queue drops the new event and keeps the older ones.
    if (numQueued < MAX_QUEUED_EVENTS) {
        queued[numQueued++] = queuedEvent_t{kind, a, b};
    }
}

void koUsercmdGenLocal::QueueKeyEvent(int keyNum, bool down) {
    // The kinds 0, 1 and 2 for key, mouse and joystick must agree with what TakeQueued expects.
    QueueEvent(0, keyNum, down ? 1 : 0);
}

void koUsercmdGenLocal::QueueMouseEvent(int action, int value) {
    QueueEvent(1, action, value);
}

void koUsercmdGenLocal::QueueJoystickEvent(int axis, int value) {
    QueueEvent(2, axis, value);
}

// Applies the events of one kind in order and closes the gaps. Of the kinds 0, 1, 0, taking kind 0
// leaves the one mouse event at the front. `kept` never passes i, so no unread event is
// overwritten.
void koUsercmdGenLocal::TakeQueued(int kind) {
    int kept = 0;
    for (int i = 0; i < numQueued; i++) {
        const queuedEvent_t ev = queued[i];
        if (ev.kind != kind) {
            queued[kept++] = ev;
        } else if (kind == 0) {
            Key(ev.a, ev.b != 0);
        } else if (kind == 1) {
            MouseEvent(ev.a, ev.b);
        } else {
            JoystickEvent(ev.a, ev.b);
        }
    }
    numQueued = kept;
}

void koUsercmdGenLocal::Mouse() {
    int numEvents = Sys_PollMouseInputEvents();
    for (int i = 0; i < numEvents; i++) {
        int action;
        int value;
        if (!Sys_ReturnMouseInputEvent(i, action, value)) {
            break;
        }
        MouseEvent(action, value);
    }
    // A failed event leaves the loop, not the method, so the poll is ended in either case. Queued
    // events are applied after the device's own.
    Sys_EndMouseInputEvents();
    TakeQueued(1);
}

void koUsercmdGenLocal::Keyboard() {
    int numEvents = Sys_PollKeyboardInputEvents();
    for (int i = 0; i < numEvents; i++) {
        int key;
        bool state;
        if (!Sys_ReturnKeyboardInputEvent(i, key, state)) {
            break;
        }
        Key(key, state);
    }
    Sys_EndKeyboardInputEvents();
    TakeQueued(0);
}

void koUsercmdGenLocal::Joystick() {
    // Axes do not carry over: one with no event in this poll or in the queue counts as centred.
    std::memset(joystickAxis, 0, sizeof(joystickAxis));
    int numEvents = Sys_PollJoystickInputEvents();
    for (int i = 0; i < numEvents; i++) {
        int axis;
        int value;
        if (!Sys_ReturnJoystickInputEvent(i, axis, value)) {
            break;
        }
        JoystickEvent(axis, value);
    }
    Sys_EndJoystickInputEvents();
    TakeQueued(2);
}

// Must come before the devices are read, since Key writes impulses straight into cmd.
void koUsercmdGenLocal::InitCurrent() {
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.flags = static_cast<uint8_t>(flags);
    cmd.impulse = static_cast<int8_t>(impulse);
    // These buttons reach the finished command only while input is inhibited; otherwise CmdButtons
    // starts again from zero.
    if (in_alwaysRun.GetBool() && Networked()) {
        cmd.buttons |= UCMD_BUTTON_RUN;
    }
    if (in_freeLook.GetBool()) {
        cmd.buttons |= UCMD_BUTTON_MLOOK;
    }
}

// Yaw grows to the left and pitch grows downward. With strafe held, left and right do not turn the
// view; KeyMove makes side moves of them.
void koUsercmdGenLocal::AdjustAngles() {
    float speed = AngleSpeed();
    if (!Held(UB_STRAFE)) {
        viewAngles[YAW] -= speed * in_yawspeed.GetFloat() * (Held(UB_RIGHT) ? 1 : 0);
        viewAngles[YAW] += speed * in_yawspeed.GetFloat() * (Held(UB_LEFT) ? 1 : 0);
    }
    viewAngles[PITCH] -= speed * in_pitchspeed.GetFloat() * (Held(UB_LOOKUP) ? 1 : 0);
    viewAngles[PITCH] += speed * in_pitchspeed.GetFloat() * (Held(UB_LOOKDOWN) ? 1 : 0);
}

void koUsercmdGenLocal::CmdButtons() {
    cmd.buttons = 0;
    for (int i = 0; i <= 7; i++) {
        if (Held(UB_BUTTON0 + i)) {
            cmd.buttons |= 1 << i;
        }
    }
    if (Held(UB_ATTACK)) {
        cmd.buttons |= UCMD_BUTTON_ATTACK;
    }
    // The run key reverses the default: with in_alwaysRun on in a networked game, the button is
    // set while the toggle is off and cleared while it is on.
    if (toggledRun.on != static_cast<int>(in_alwaysRun.GetBool() && Networked())) {
        cmd.buttons |= UCMD_BUTTON_RUN;
    }
    if (toggledZoom.on) {
        cmd.buttons |= UCMD_BUTTON_ZOOM;
    }
    if (Held(UB_SHOWSCORES) || Held(UB_IMPULSE19)) {
        cmd.buttons |= UCMD_BUTTON_SCORES;
    }
    // The same reversal for mouse look: with in_freeLook at 1 it is on until _mlook is held.
    if ((Held(UB_MLOOK) ? 1 : 0) != in_freeLook.GetInteger()) {
        cmd.buttons |= UCMD_BUTTON_MLOOK;
    }
}

void koUsercmdGenLocal::KeyMove() {
    int side = 0;
    if (Held(UB_STRAFE)) {
        side += 127 * ((Held(UB_RIGHT) ? 1 : 0) - (Held(UB_LEFT) ? 1 : 0));
    }
    // Opposite keys cancel out. With strafe held, _right and _moveRight together reach 254, which
    // the clamp below brings to 127.
    side += 127 * (Held(UB_MOVERIGHT) ? 1 : 0) - 127 * (Held(UB_MOVELEFT) ? 1 : 0);
    // Crouching reads the toggle, not the key, so in_toggleCrouch keeps the player down after the
    // key is released.
    int up = 127 * (Held(UB_UP) ? 1 : 0) - 127 * toggledCrouch.on;
    int forward = 127 * ((Held(UB_FORWARD) ? 1 : 0) - (Held(UB_BACK) ? 1 : 0));
    cmd.forwardMove = static_cast<int8_t>(ClampMove(forward));
    cmd.rightMove = static_cast<int8_t>(ClampMove(side));
    cmd.upMove = static_cast<int8_t>(ClampMove(up));
}

void koUsercmdGenLocal::MouseMove() {
    // Stored before the averages are taken, so this sample counts in them; a tic without movement
    // stores zeros and lets the average fade.
    history[historyCounter & 7][0] = mouseDx;
    history[historyCounter & 7][1] = mouseDy;

    float mx = 0.0f;
    float my = 0.0f;
    int smooth = ClampSmooth(m_smooth.GetInteger());
    for (int i = 0; i < smooth; i++) {
        // Walks back from the newest sample: with the counter at 10 and a window of 3, the slots
        // are 2, 1 and 0. Adding 8 keeps the index from going negative during the first samples.
        mx += history[(historyCounter - i + 8) & 7][0];
        my += history[(historyCounter - i + 8) & 7][1];
    }
    mx /= smooth;
    my /= smooth;

    float strafeMx = 0.0f;
    float strafeMy = 0.0f;
    int strafeSmooth = ClampSmooth(m_strafeSmooth.GetInteger());
    // The move has a window of its own: with 4 samples, a single jerk of 8 counts becomes 2 in
    // each of four commands.
    for (int i = 0; i < strafeSmooth; i++) {
        strafeMx += history[(historyCounter - i + 8) & 7][0];
        strafeMy += history[(historyCounter - i + 8) & 7][1];
    }
    strafeMx /= strafeSmooth;
    strafeMy /= strafeSmooth;

    historyCounter++;

    // An absurd jump is kept out of the view; the strafe averages are left as they are, since the
    // length limit below bounds them.
    if (std::fabs(mx) > 1000.0f || std::fabs(my) > 1000.0f) {
        Sys_DebugPrintf("koUsercmdGenLocal::MouseMove: Ignoring ridiculous mouse delta.\n");
        mx = my = 0.0f;
    }

    if (m_showMouseRate.GetBool()) {
        Sys_DebugPrintf("[%3i %3i  = %5.1f %5.1f = %5.1f %5.1f] ", mouseDx, mouseDy,
                        mx * sensitivity.GetFloat(), my * sensitivity.GetFloat(), strafeMx, strafeMy);
    }

    // Used up here, before the early return, so that no movement is counted in two commands.
    mouseDx = 0;
    mouseDy = 0;

    if (strafeMx == 0.0f && strafeMy == 0.0f) {
        return;
    }

    bool mlook = (cmd.buttons & UCMD_BUTTON_MLOOK) != 0;
    if (Held(UB_STRAFE) || !mlook) {
        strafeMx *= m_strafeScale.GetFloat();
        strafeMy *= m_strafeScale.GetFloat();
        float length = std::sqrt(strafeMx * strafeMx + strafeMy * strafeMy);
        // Scaling both parts keeps the direction, which clamping each would bend: (300, 400) has
        // length 500 and becomes about (76, 102).
        if (length > 127.0f) {
            float scale = 127.0f / length;
            strafeMx *= scale;
            strafeMy *= scale;
        }
    }

    if (Held(UB_STRAFE)) {
        // Added to what the keys gave, so KeyMove has to run first. The clamp keeps the sum within
        // a signed byte.
        cmd.rightMove = static_cast<int8_t>(ClampMove(static_cast<int>(cmd.rightMove + strafeMx)));
    } else {
        viewAngles[YAW] -= mx * sensitivity.GetFloat() * m_yaw.GetFloat();
    }

    // Vertical movement pitches the view only with mouse look on and strafe off; otherwise it
    // moves the player, a negative value going forward.
    if (!Held(UB_STRAFE) && mlook) {
        viewAngles[PITCH] += my * sensitivity.GetFloat() * m_pitch.GetFloat();
    } else {
        cmd.forwardMove = static_cast<int8_t>(ClampMove(static_cast<int>(cmd.forwardMove - strafeMy)));
    }
}

void koUsercmdGenLocal::JoystickMove() {
    float speed = AngleSpeed();
    const int* a = joystickAxis;
    // Starts from the keys' and mouse's moves, so the stick adds to them.
    int right = cmd.rightMove;
    int forward = cmd.forwardMove;
    // a[3] chooses the layout. At zero, a[4] and a[5] turn the view, or move the player while
    // strafe is held; otherwise they always move, and a[0] and a[1] turn.
    if (a[3] == 0) {
        if (Held(UB_STRAFE)) {
            right = ClampMove(right + a[4]);
            forward = ClampMove(forward + a[5]);
        } else {
            viewAngles[YAW] += speed * in_yawspeed.GetFloat() * a[4];
            viewAngles[PITCH] += speed * in_pitchspeed.GetFloat() * (-a[5]);
        }
    } else {
        viewAngles[YAW] += speed * in_yawspeed.GetFloat() * a[0];
        viewAngles[PITCH] += speed * in_pitchspeed.GetFloat() * a[1];
        right = ClampMove(right + a[4]);
        forward = ClampMove(forward + a[5]);
    }
    cmd.rightMove = static_cast<int8_t>(right);
    cmd.forwardMove = static_cast<int8_t>(forward);
    cmd.upMove = static_cast<int8_t>(ClampMove(cmd.upMove + a[2]));
}

void koUsercmdGenLocal::MakeCurrent() {
    float oldPitch = viewAngles[PITCH];

    if (!Inhibited()) {
        // The toggles come first, because AngleSpeed, CmdButtons and KeyMove read them.
        toggledCrouch.SetKeyState(ButtonState(UB_DOWN), in_toggleCrouch.GetBool());
        toggledRun.SetKeyState(ButtonState(UB_SPEED), in_toggleRun.GetBool() && Networked());
        toggledZoom.SetKeyState(ButtonState(UB_ZOOM), in_toggleZoom.GetBool());

        AdjustAngles();
        // The order of these calls is fixed: MouseMove needs the mouse-look button set here, and
        // KeyMove assigns the moves to which the mouse and joystick then add.
        CmdButtons();
        KeyMove();
        MouseMove();
        JoystickMove();

        // The view may not flip over in one tic.
        if (viewAngles[PITCH] - oldPitch > 90.0f) {
            viewAngles[PITCH] = oldPitch + 90.0f;
        } else if (oldPitch - viewAngles[PITCH] > 90.0f) {
            viewAngles[PITCH] = oldPitch - 90.0f;
        }
    } else {
        // Movement made while inhibited is thrown away; kept, it would swing the view as soon as
        // input is allowed again.
        mouseDx = 0;
        mouseDy = 0;
    }

    // Done for inhibited commands as well, so they repeat the current view instead of sending zero
    // angles.
    for (int i = 0; i < 3; i++) {
        cmd.angles[i] = ANGLE2SHORT(viewAngles[i]);
    }
    // Only the low 16 bits of the running total fit; a total of 65535 is sent as -1, so a reader
    // must take differences that wrap.
    cmd.mouseDx = static_cast<int16_t>(continuousMouseX & 0xffff);
    cmd.mouseDy = static_cast<int16_t>(continuousMouseY & 0xffff);

    // Saved for the next InitCurrent. The toggle bit has to persist, or its return to zero would
    // look like a new impulse.
    flags = cmd.flags;
    impulse = cmd.impulse;
}

void koUsercmdGenLocal::UsercmdInterrupt() {
    if (!initialized) {
        return;
    }
    InitCurrent();
    Mouse();
    Keyboard();
    Joystick();
    MakeCurrent();
    // The command is meant for the coming tic, and its slot is found with the same mask that
    // TicCmd uses.
    int tic = com_ticNumber.load() + 1;
    cmd.sequence = tic;
    buffered[tic & (MAX_BUFFERED_USERCMD - 1)] = cmd;
}

// Takes the pending device events for itself, so a later UsercmdInterrupt will not see them. The
// command is not put in the ring and its sequence stays 0.
usercmd_t koUsercmdGenLocal::GetDirectUsercmd() {
    InitCurrent();
    Mouse();
    Keyboard();
    Joystick();
    MakeCurrent();
    cmd.duplicateCount = 0;
    return cmd;
}
