/*
 * Turns X11 events into engine input and grabs or releases the pointer and keyboard.
 * Posix_PollInput reads the display and sends each key, button and motion two ways: to the event
 * queue through Posix_QueEvent, and to two static poll buffers. A reader of those buffers polls
 * for the count, fetches entries by index, then calls the matching End function to empty the
 * buffer; the mouse poll must come first, because it alone reads the display. Key codes go through
 * a map built once per display connection, and mouse motion is measured against the window centre
 * while mouse_active is set. The dedicated build replaces the display half with stubs that read
 * nothing.
 */
#include <poll.h>

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "sys/Sys.h"
#include "sys/linux/local.h"
#include "sys/posix/posix_public.h"

#ifndef TW_DEDICATED
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

static koCVar in_mouse("in_mouse", "1", CVF_SYSTEM | CVF_ARCHIVE, "");
// When set, MotionNotify takes the root coordinates as the movement and does not warp the pointer.
// Installing a grab sets it back to 0, so a grabbed pointer is tracked through the window centre.
static koCVar in_dgamouse("in_dgamouse", "1", CVF_SYSTEM | CVF_ARCHIVE, "");
// When 1 in a window, a grab request only switches mouse_active and leaves pointer and keyboard
// with the desktop. Fullscreen sets it back to 0 as soon as a grab is asked for.
static koCVar in_nograb("in_nograb", "0", CVF_SYSTEM | CVF_NOTCHEAT, "");

// Key codes of the usual PC keyboard, where X adds 8 to the hardware scan
// code; the keypad's keys with Num Lock off share their codes.
// clang-format off
const unsigned char s_scantokey[128] = {
    // 0
    0, 0, 0, 0, 0, 0, 0, 0,
    0, K_ESCAPE, '1', '2', '3', '4', '5', '6',
    // 16
    '7', '8', '9', '0', '-', '=', K_BACKSPACE, K_TAB,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i',
    // 32
    'o', 'p', '[', ']', K_ENTER, K_CTRL, 'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';',
    // 48
    '\'', '`', K_SHIFT, '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', K_SHIFT, K_KP_STAR,
    // 64
    K_ALT, K_SPACE, K_CAPSLOCK, K_F1, K_F1 + 1, K_F1 + 2, K_F1 + 3, K_F1 + 4,
    K_F1 + 5, K_F1 + 6, K_F1 + 7, K_F1 + 8, K_F1 + 9, K_PAUSE, 0, K_HOME,
    // 80
    K_UPARROW, K_PGUP, K_KP_MINUS, K_LEFTARROW, K_KP_5, K_RIGHTARROW, K_KP_PLUS, K_END,
    K_DOWNARROW, K_PGDN, K_INS, K_DEL, 0, 0, '\\', K_F1 + 10,
    // 96
    K_F12, K_HOME, K_UPARROW, K_PGUP, K_LEFTARROW, 0, K_RIGHTARROW, K_END,
    K_DOWNARROW, K_PGDN, K_INS, K_DEL, K_ENTER, K_CTRL, K_PAUSE, 0,
    // 112
    '/', K_ALT, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

/*
==============================================================
Poll buffers, drained by the user command generator
==============================================================
*/

struct poll_keyboard_event_t {
    // An engine key, or 0 when the key pressed has none.
    int key;
    bool state;
};

struct poll_mouse_event_t {
    // Buttons use 0 to 4 as ButtonKey assigns them; movement and the wheel use the M_DELTA codes.
    int action;
    // 1 or 0 for a button going down or up, a signed distance for motion, and +1 or -1 for a wheel
    // step.
    int value;
};

// The headroom past MAX_POLL_EVENT takes entries that arrive after the limit is reached but before
// the reader empties the buffer, such as the second half of a mouse move.
static poll_keyboard_event_t poll_events_keyboard[MAX_POLL_EVENT + POLL_EVENTS_HEADROOM];
static int poll_keyboard_event_count = 0;
static poll_mouse_event_t poll_events_mouse[MAX_POLL_EVENT + POLL_EVENTS_HEADROOM];
static int poll_mouse_event_count = 0;

// Stores the entry first and then reports whether there is room for more, so false means "stored,
// but stop reading", not "dropped". Posix_PollInput returns on false and leaves the remaining X
// events queued for its next call. Only running out of headroom as well is fatal.
bool Posix_AddKeyboardPollEvent(int key, bool state) {
    if (poll_keyboard_event_count >= MAX_POLL_EVENT + POLL_EVENTS_HEADROOM) {
        common->FatalError("poll_keyboard_event_count exceeded MAX_POLL_EVENT + POLL_EVENTS_HEADROOM\n");
    }
    poll_events_keyboard[poll_keyboard_event_count].key = key;
    poll_events_keyboard[poll_keyboard_event_count].state = state;
    poll_keyboard_event_count++;
    if (poll_keyboard_event_count >= MAX_POLL_EVENT) {
        common->DPrintf("WARNING: reached MAX_POLL_EVENT poll_keyboard_event_count\n");
        return false;
    }
    return true;
}

// Follows the same contract as the keyboard version: the entry is kept even when the result is
// false. A caller with two related entries must therefore add both before acting on either result.
bool Posix_AddMousePollEvent(int action, int value) {
    if (poll_mouse_event_count >= MAX_POLL_EVENT + POLL_EVENTS_HEADROOM) {
        common->FatalError("poll_mouse_event_count exceeded MAX_POLL_EVENT + POLL_EVENTS_HEADROOM\n");
    }
    poll_events_mouse[poll_mouse_event_count].action = action;
    poll_events_mouse[poll_mouse_event_count].value = value;
    poll_mouse_event_count++;
    if (poll_mouse_event_count >= MAX_POLL_EVENT) {
        common->DPrintf("WARNING: reached MAX_POLL_EVENT poll_mouse_event_count\n");
        return false;
    }
    return true;
}

// Reads the display for both devices, so the keyboard buffer is filled here too. New entries are
// appended to those not yet ended, and the count covers both.
int Sys_PollMouseInputEvents() {
    Posix_PollInput();
    return poll_mouse_event_count;
}

// Valid indices run from 0 to the polled count minus one. Outside that range the result is false
// and the output arguments keep their old values.
bool Sys_ReturnMouseInputEvent(const int n, int& action, int& value) {
    if (n < 0 || n >= poll_mouse_event_count) {
        return false;
    }
    action = poll_events_mouse[n].action;
    value = poll_events_mouse[n].value;
    return true;
}

// Emptying only resets the count. Without this call the next poll would hand out the same entries
// again, and the buffer would fill up to the fatal limit.
void Sys_EndMouseInputEvents() {
    poll_mouse_event_count = 0;
}

// Must follow Sys_PollMouseInputEvents in the same round; called alone it returns only what an
// earlier read left behind.
int Sys_PollKeyboardInputEvents() {
    // the mouse poll read the display already
    return poll_keyboard_event_count;
}

bool Sys_ReturnKeyboardInputEvent(const int n, int& key, bool& state) {
    if (n < 0 || n >= poll_keyboard_event_count) {
        return false;
    }
    key = poll_events_keyboard[n].key;
    state = poll_events_keyboard[n].state;
    return true;
}

void Sys_EndKeyboardInputEvents() {
    poll_keyboard_event_count = 0;
}

int Sys_PollJoystickInputEvents() {
    return 0;
}

// Writes zeros even though it returns false, so the caller's variables are defined either way.
bool Sys_ReturnJoystickInputEvent(const int, int& axis, int& value) {
    axis = 0;
    value = 0;
    return false;
}

void Sys_EndJoystickInputEvents() {}

unsigned char Sys_GetConsoleKey(bool shifted) {
    return shifted ? '~' : '`';
}

void Sys_InitScanTable() {
    common->DPrintf("TODO: Sys_InitScanTable\n");
}

void Sys_ShutdownInput() {}

// The key states live with the key input above the platform, which hands
// over how to clear them at start-up; until then no key is held.
static void NoKeyStates() {}
// Never null, so the in_clear command can call it without a check.
static void (*clearKeyStates)() = NoKeyStates;

// Passing null puts the empty function back, which detaches the earlier handler.
void Sys_SetKeyStatesClear(void (*clear)()) {
    clearKeyStates = clear != nullptr ? clear : NoKeyStates;
}

static void IN_Clear_f(const koCmdArgs&) {
    clearKeyStates();
}

#ifdef TW_DEDICATED

/*
==============================================================
The dedicated server has no window to read
==============================================================
*/

void Posix_PollInput() {}

bool Posix_MouseActive() {
    return false;
}

void Sys_InitInput() {
    common->Printf("\n------- Input Initialization -------\n");
    cmdSystem->AddCommand("in_clear", IN_Clear_f, CMDF_SYSTEM, "reset the input keys");
    common->Printf("------------------------------------\n");
}

void Sys_GrabMouseCursor(bool) {}

void Sys_XUninstallGrabs() {}

// With no keyboard layout to consult, a key stands for its own character.
int Sys_MapCharForKey(int key) {
    return key;
}

#else

// While false, MotionNotify events are discarded. It normally means the grabs are installed, but
// with in_nograb set it is switched on without any grab.
static bool mouse_active = false;
// Movement gathered since the last report, in pixels; it is sent and zeroed when the pointer is
// seen back at the centre.
static int mx = 0;
static int my = 0;
// The pointer position, relative to the window, from which the next movement is measured.
static int mwx = 0;
static int mwy = 0;
static int mouse_accel_numerator = 0;
static int mouse_accel_denominator = 0;
static int mouse_threshold = 0;
// the acceleration above holds what the grab replaced
static bool mouse_accel_saved = false;
// Set only when both the Xkb library and the server support the extension; Sys_MapCharForKey
// returns its argument unchanged without it.
static bool have_xkb = false;

bool Posix_MouseActive() {
    return mouse_active;
}

/*
==============================================================
Key codes to engine keys
==============================================================
*/

// The keys that have a name rather than a character, by their symbol, so
// that every server's key codes give the same engine keys: servers using the
// kernel's event codes number the navigation keys, the right-hand modifiers
// and the keypad's extra keys differently from the PC table.
struct keysymKey_t {
    unsigned long keysym;
    // 0 is a final answer, not a miss: it marks a known key that has no engine key and stops the
    // search before the position table is tried.
    int key;
};

// clang-format off
static const keysymKey_t namedKeys[] = {
    {XK_Escape, K_ESCAPE}, {XK_BackSpace, K_BACKSPACE}, {XK_Tab, K_TAB}, {XK_ISO_Left_Tab, K_TAB},
    {XK_Return, K_ENTER}, {XK_Linefeed, 0},
    {XK_Control_L, K_CTRL}, {XK_Control_R, K_CTRL}, {XK_Shift_L, K_SHIFT}, {XK_Shift_R, K_SHIFT},
    {XK_Alt_L, K_ALT}, {XK_Alt_R, K_ALT}, {XK_Meta_L, K_ALT}, {XK_Meta_R, K_ALT},
    {XK_ISO_Level3_Shift, K_ALT}, {XK_Mode_switch, K_ALT},
    {XK_Super_L, 0}, {XK_Super_R, 0}, {XK_Hyper_L, 0}, {XK_Hyper_R, 0}, {XK_Menu, 0},
    {XK_Caps_Lock, K_CAPSLOCK}, {XK_Num_Lock, K_PAUSE}, {XK_Scroll_Lock, 0}, {XK_Pause, K_PAUSE},
    {XK_Break, K_PAUSE}, {XK_Print, 0}, {XK_Sys_Req, 0},
    {XK_F1, K_F1}, {XK_F2, K_F1 + 1}, {XK_F3, K_F1 + 2}, {XK_F4, K_F1 + 3}, {XK_F5, K_F1 + 4},
    {XK_F6, K_F1 + 5}, {XK_F7, K_F1 + 6}, {XK_F8, K_F1 + 7}, {XK_F9, K_F1 + 8}, {XK_F10, K_F1 + 9},
    {XK_F11, K_F1 + 10}, {XK_F12, K_F12},
    {XK_Home, K_HOME}, {XK_Up, K_UPARROW}, {XK_Prior, K_PGUP}, {XK_Left, K_LEFTARROW},
    {XK_Right, K_RIGHTARROW}, {XK_End, K_END}, {XK_Down, K_DOWNARROW}, {XK_Next, K_PGDN},
    {XK_Insert, K_INS}, {XK_Delete, K_DEL},
    {XK_KP_Home, K_HOME}, {XK_KP_Up, K_UPARROW}, {XK_KP_Prior, K_PGUP}, {XK_KP_Left, K_LEFTARROW},
    {XK_KP_Begin, K_KP_5}, {XK_KP_Right, K_RIGHTARROW}, {XK_KP_End, K_END}, {XK_KP_Down, K_DOWNARROW},
    {XK_KP_Next, K_PGDN}, {XK_KP_Insert, K_INS}, {XK_KP_Delete, K_DEL},
    {XK_KP_7, K_HOME}, {XK_KP_8, K_UPARROW}, {XK_KP_9, K_PGUP}, {XK_KP_4, K_LEFTARROW},
    {XK_KP_5, K_KP_5}, {XK_KP_6, K_RIGHTARROW}, {XK_KP_1, K_END}, {XK_KP_2, K_DOWNARROW},
    {XK_KP_3, K_PGDN}, {XK_KP_0, K_INS}, {XK_KP_Decimal, K_DEL}, {XK_KP_Separator, K_DEL},
    {XK_KP_Multiply, K_KP_STAR}, {XK_KP_Subtract, K_KP_MINUS}, {XK_KP_Add, K_KP_PLUS},
    {XK_KP_Enter, K_ENTER}, {XK_KP_Divide, '/'},
};
// clang-format on

int Sys_KeyForKeysym(unsigned long keysym, unsigned int keycode) {
    // Names win over positions. If a server gives Home the code 110, the symbol yields K_HOME,
    // while s_scantokey[110] would yield K_PAUSE. A character key goes the other way: on a French
    // layout code 24 prints "a", matches no name here and ends as s_scantokey[24], which is 'q',
    // so bindings stay at the same place on the keyboard.
    for (const keysymKey_t& named : namedKeys) {
        if (named.keysym == keysym) {
            return named.key;
        }
    }
    // Other function, cursor, modifier and vendor keys have no engine key;
    // the table's entry at their code may belong to a different key.
    if (keysym == NoSymbol || (keysym >= 0xff00 && keysym <= 0xffff) || keysym >= 0x10000000) {
        return 0;
    }
    // Characters keep the key of their position whatever the layout prints.
    return keycode < 128 ? s_scantokey[keycode] : 0;
}

// Engine key for each X key code, with 0 for none. Entries are bytes, so engine keys must stay
// below 256.
static unsigned char keycodeToKey[256];
// The connection the map was built from; a difference from dpy means the map is stale.
static Display* keymapDisplay = nullptr;

static void Sys_BuildKeyMap() {
    // Cleared first so that codes outside the server's range, and every code if a query below
    // gives up, map to 0.
    memset(keycodeToKey, 0, sizeof(keycodeToKey));
    // Recorded before the queries, so a failure is not retried at each key press; the map then
    // stays empty until the connection changes or Sys_InitInput builds it again.
    keymapDisplay = dpy;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(dpy, &minKeycode, &maxKeycode);
    // The codes index a 256-entry array and size the request below, so a range that does not fit
    // is refused.
    if (minKeycode < 0 || maxKeycode > 255 || minKeycode > maxKeycode) {
        return;
    }
    int symsPerCode = 0;
    KeySym* syms =
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &symsPerCode);
    if (syms == nullptr) {
        return;
    }
    for (int code = minKeycode; code <= maxKeycode; code++) {
        // The server returns symsPerCode symbols for each code in a row; the first is the
        // unshifted one of the first layout group. With a lowest code of 8 and 7 symbols per code,
        // code 24 starts at (24 - 8) * 7 = 112.
        KeySym sym = symsPerCode > 0 ? syms[(code - minKeycode) * symsPerCode] : NoSymbol;
        keycodeToKey[code] =
            static_cast<unsigned char>(Sys_KeyForKeysym(sym, static_cast<unsigned int>(code)));
    }
    XFree(syms);
}

// Without a display it falls back to the PC table, wrapping the code into its 128 entries, so 130
// reads entry 2. With one it uses the map, rebuilding it first if the connection has changed.
int Sys_KeyForKeyCode(unsigned int keycode) {
    if (dpy == nullptr) {
        return s_scantokey[keycode % 128];
    }
    // a new connection (a video restart) may reach another server
    if (keymapDisplay != dpy) {
        Sys_BuildKeyMap();
    }
    return keycode < 256 ? keycodeToKey[keycode] : 0;
}

/*
==============================================================
Reading the display
==============================================================
*/

// An auto-repeated key arrives as a release followed at once by a press of
// the same key with the same time stamp.
static bool Posix_IsAutoRepeat(const XEvent& release, XEvent& press) {
    XFlush(dpy);
    // QueuedAlready looks only at events Xlib holds. If there are none, a poll with zero timeout
    // checks the socket, and it is read only when data is waiting, so the test never stalls the
    // frame.
    if (XEventsQueued(dpy, QueuedAlready) == 0) {
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            XEventsQueued(dpy, QueuedAfterReading);
        }
    }
    // XPeekEvent blocks on an empty queue, so it may be reached only with an event present. It
    // leaves that event queued; the caller has to remove the press itself.
    if (XEventsQueued(dpy, QueuedAlready) == 0) {
        return false;
    }
    XPeekEvent(dpy, &press);
    return press.type == KeyPress && press.xkey.keycode == release.xkey.keycode &&
           press.xkey.time == release.xkey.time;
}

// X numbers the middle button 2 and the right one 3, while the engine wants right before middle,
// hence the swap. Buttons 4 and 5 are the wheel and are left to the caller, so 6 and 7 become the
// engine's fourth and fifth buttons. On false neither output is written.
static bool ButtonKey(unsigned int button, int& key, int& action) {
    switch (button) {
        case Button1:
            key = K_MOUSE1;
            action = 0;
            return true;
        case Button2:
            key = K_MOUSE1 + 2;
            action = 2;
            return true;
        case Button3:
            key = K_MOUSE1 + 1;
            action = 1;
            return true;
        case 6:
            key = K_MOUSE1 + 3;
            action = 3;
            return true;
        case 7:
            key = K_MOUSE1 + 4;
            action = 4;
            return true;
        default:
            return false;
    }
}

// Drains what has arrived without waiting for more. It stops early once a poll buffer reports no
// more room; the unread events stay in Xlib's queue in order, so nothing is lost between calls.
void Posix_PollInput() {
    if (dpy == nullptr) {
        return;
    }
    XEvent event;
    while (XPending(dpy)) {
        XNextEvent(dpy, &event);
        switch (event.type) {
            case KeyPress: {
                int key = Sys_KeyForKeyCode(event.xkey.keycode);
                Posix_QueEvent(SE_KEY, key, 1, 0, nullptr);
                char buf[16];
                KeySym keysym;
                // One press can yield two queue entries, the key and the character it types under
                // the current modifiers; arrows and similar keys give no bytes and so no
                // character. The byte is passed on signed, so Latin-1 0xE9 reaches the receiver of
                // SE_CHAR as -23.
                int n = XLookupString(&event.xkey, buf, sizeof(buf), &keysym, nullptr);
                if (n > 0) {
                    Posix_QueEvent(SE_CHAR, static_cast<signed char>(buf[0]), 0, 0, nullptr);
                }
                if (!Posix_AddKeyboardPollEvent(key, true)) {
                    return;
                }
                break;
            }
            case KeyRelease: {
                XEvent peek;
                // A repeat adds nothing to the poll buffer, so its reader sees the key held down
                // without a break. The event queue gets the character again or, for a key that
                // types none, a press and a release.
                if (Posix_IsAutoRepeat(event, peek)) {
                    // Takes the peeked press off the queue; left there, the loop would handle it
                    // as a fresh key press.
                    XNextEvent(dpy, &peek);
                    char buf[5];
                    KeySym keysym;
                    int n = XLookupString(&peek.xkey, buf, sizeof(buf), &keysym, nullptr);
                    if (n > 0) {
                        Posix_QueEvent(SE_CHAR, static_cast<signed char>(buf[0]), 0, 0, nullptr);
                    } else {
                        int key = Sys_KeyForKeyCode(peek.xkey.keycode);
                        Posix_QueEvent(SE_KEY, key, 1, 0, nullptr);
                        Posix_QueEvent(SE_KEY, key, 0, 0, nullptr);
                    }
                    break;
                }
                int key = Sys_KeyForKeyCode(event.xkey.keycode);
                Posix_QueEvent(SE_KEY, key, 0, 0, nullptr);
                if (!Posix_AddKeyboardPollEvent(key, false)) {
                    return;
                }
                break;
            }
            case ButtonPress: {
                int key = 0;
                int action = 0;
                if (ButtonKey(event.xbutton.button, key, action)) {
                    Posix_QueEvent(SE_KEY, key, 1, 0, nullptr);
                    if (!Posix_AddMousePollEvent(action, 1)) {
                        return;
                    }
                } else if (event.xbutton.button == Button4) {
                    // X reports a wheel step as a button press and release. The step is counted
                    // here once, and the release only ends the key in the event queue.
                    Posix_QueEvent(SE_KEY, K_MWHEELUP, 1, 0, nullptr);
                    if (!Posix_AddMousePollEvent(M_DELTAZ, 1)) {
                        return;
                    }
                } else if (event.xbutton.button == Button5) {
                    Posix_QueEvent(SE_KEY, K_MWHEELDOWN, 1, 0, nullptr);
                    if (!Posix_AddMousePollEvent(M_DELTAZ, -1)) {
                        return;
                    }
                } else {
                    common->DPrintf("X ButtonPress %d not supported\n", event.xbutton.button);
                }
                break;
            }
            case ButtonRelease: {
                int key = 0;
                int action = 0;
                if (ButtonKey(event.xbutton.button, key, action)) {
                    Posix_QueEvent(SE_KEY, key, 0, 0, nullptr);
                    if (!Posix_AddMousePollEvent(action, 0)) {
                        return;
                    }
                } else if (event.xbutton.button == Button4) {
                    Posix_QueEvent(SE_KEY, K_MWHEELUP, 0, 0, nullptr);
                } else if (event.xbutton.button == Button5) {
                    Posix_QueEvent(SE_KEY, K_MWHEELDOWN, 0, 0, nullptr);
                } else {
                    common->DPrintf("X ButtonRelease %d not supported\n", event.xbutton.button);
                }
                break;
            }
            case MotionNotify: {
                if (!mouse_active) {
                    break;
                }
                if (in_dgamouse.GetBool()) {
                    int dx = event.xmotion.x_root;
                    int dy = event.xmotion.y_root;
                    Posix_QueEvent(SE_MOUSE, dx, dy, 0, nullptr);
                    // both halves of the move are stored before reading stops
                    bool roomX = Posix_AddMousePollEvent(M_DELTAX, dx);
                    bool roomY = Posix_AddMousePollEvent(M_DELTAY, dy);
                    if (!roomX || !roomY) {
                        return;
                    }
                    break;
                }
                int centreX = glimpWindow.width / 2;
                int centreY = glimpWindow.height / 2;
                // Reaching the centre ends a round, normally through the warp below, and the
                // gathered movement is reported. The jump itself is not counted: the base is set
                // to the centre without adding the difference. In a 640x480 window, events at
                // (325,238) and (327,238) gather 5,-2 and then 2,0; the event at (320,240) reports
                // 7,-2.
                if (event.xmotion.x == centreX && event.xmotion.y == centreY) {
                    mwx = centreX;
                    mwy = centreY;
                    Posix_QueEvent(SE_MOUSE, mx, my, 0, nullptr);
                    bool roomX = Posix_AddMousePollEvent(M_DELTAX, mx);
                    bool roomY = Posix_AddMousePollEvent(M_DELTAY, my);
                    // the entries are stored either way: report the motion once
                    mx = 0;
                    my = 0;
                    if (!roomX || !roomY) {
                        return;
                    }
                } else {
                    mx += event.xmotion.x - mwx;
                    my += event.xmotion.y - mwy;
                    mwx = event.xmotion.x;
                    mwy = event.xmotion.y;
                    // Sends the pointer back so it cannot run into the window's edge, where
                    // movement would stop registering.
                    XWarpPointer(dpy, None, win, 0, 0, 0, 0, centreX, centreY);
                }
                break;
            }
            default:
                break;
        }
    }
}

/*
==============================================================
Grabs
==============================================================
*/

static Cursor Sys_XCreateNullCursor(Display* display, Drawable root) {
    Pixmap cursormask = XCreatePixmap(display, root, 1, 1, 1);
    XGCValues xgc;
    // GXclear writes zeros whatever the source, and a cursor mask of zeros shows no pixel, which
    // makes the cursor invisible.
    xgc.function = GXclear;
    GC gc = XCreateGC(display, cursormask, GCFunction, &xgc);
    XFillRectangle(display, cursormask, gc, 0, 0, 1, 1);
    XColor dummycolour;
    memset(&dummycolour, 0, sizeof(dummycolour));
    Cursor cursor = XCreatePixmapCursor(display, cursormask, cursormask, &dummycolour, &dummycolour, 0, 0);
    // The server keeps what the cursor needs, so the pixmap can go once the cursor exists.
    XFreePixmap(display, cursormask);
    XFreeGC(display, gc);
    return cursor;
}

// Does nothing while mouse_active is set, so repeated requests are cheap and do not move the
// pointer. The caller must have checked dpy and win.
static void Sys_XInstallGrabs() {
    if (mouse_active) {
        return;
    }
    int centreX = glimpWindow.width / 2;
    int centreY = glimpWindow.height / 2;
    // Puts the pointer where the tracking below assumes it starts; the sync makes the server carry
    // this out before the grab.
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, centreX, centreY);
    XSync(dpy, False);

    Cursor cursor = Sys_XCreateNullCursor(dpy, win);
    XDefineCursor(dpy, win, cursor);
    // the window keeps the cursor while it is defined
    XFreeCursor(dpy, cursor);

    // With owner events off, positions are reported relative to win, which the comparison with the
    // window centre relies on. Naming win as the confining window also keeps the pointer inside
    // it.
    XGrabPointer(dpy, win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask,
                 GrabModeAsync, GrabModeAsync, win, None, CurrentTime);

    // Saved once per replacement; saving again before a restore would record the flat 1/1 setting
    // as the user's own.
    if (!mouse_accel_saved) {
        XGetPointerControl(dpy, &mouse_accel_numerator, &mouse_accel_denominator, &mouse_threshold);
        mouse_accel_saved = true;
    }
    // A ratio of 1/1 with threshold 0 turns acceleration off, so the movement follows the mouse
    // evenly.
    XChangePointerControl(dpy, True, True, 1, 1, 0);
    XSync(dpy, False);

    if (in_dgamouse.GetBool()) {
        common->Printf("XF86DGA not available, forcing DGA mouse off\n");
        in_dgamouse.SetBool(false);
    }
    if (!in_dgamouse.GetBool()) {
        // Starts with nothing gathered and the base at the centre, matching the warp above, so the
        // first motion event does not report a jump.
        mx = 0;
        my = 0;
        mwx = centreX;
        mwy = centreY;
    }

    XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(dpy, False);
    mouse_active = true;
}

// Does not ask whether a grab is active, so shutdown code can call it at any time; X ignores an
// ungrab by a client that holds none. Without a display or window only the flag is cleared.
void Sys_XUninstallGrabs() {
    if (dpy == nullptr || win == 0) {
        mouse_active = false;
        return;
    }
    // only put back what a grab replaced: zeros would be refused by the server
    if (mouse_accel_saved) {
        XChangePointerControl(dpy, True, True, mouse_accel_numerator, mouse_accel_denominator,
                              mouse_threshold);
        mouse_accel_saved = false;
    }
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, glimpWindow.width / 2, glimpWindow.height / 2);
    XUndefineCursor(dpy, win);
    // let go at once, not at the next read of the display
    XSync(dpy, False);
    mouse_active = false;
}

// Chooses between a real grab and the flag alone. Fullscreen accepts only requests to grab and
// ignores requests to let go; a window honours in_nograb first and otherwise follows grabIt.
void Sys_GrabMouseCursor(bool grabIt) {
    if (dpy == nullptr || win == 0) {
        return;
    }
    if (glimpWindow.isFullscreen) {
        if (!grabIt) {
            return;
        }
        if (in_nograb.GetBool()) {
            common->DPrintf("forcing in_nograb 0 while running fullscreen\n");
            in_nograb.SetBool(false);
        }
        Sys_XInstallGrabs();
        return;
    }
    if (in_nograb.GetBool()) {
        if (in_dgamouse.GetBool()) {
            common->DPrintf("in_nograb 1, forcing forcing DGA mouse off\n");
            in_dgamouse.SetBool(false);
        }
        mouse_active = grabIt;
        return;
    }
    if (grabIt) {
        Sys_XInstallGrabs();
    } else if (mouse_active) {
        Sys_XUninstallGrabs();
    }
}

/*
==============================================================
Start-up and the keyboard layout
==============================================================
*/

void Sys_InitInput() {
    common->Printf("\n------- Input Initialization -------\n");
    cmdSystem->AddCommand("in_clear", IN_Clear_f, CMDF_SYSTEM, "reset the input keys");
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    // The call takes the compile-time version in these variables and overwrites them with the
    // library's, which the line below prints as the runtime version.
    bool compatible = XkbLibraryVersion(&major, &minor);
    common->Printf("XKB extension: compile time 0x%x:0x%x, runtime 0x%x:0x%x: %s\n", XkbMajorVersion,
                   XkbMinorVersion, major, minor, compatible ? "OK" : "Not compatible");
    have_xkb = false;
    if (compatible && dpy != nullptr) {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) {
            common->Printf("XKB extension present on server ( 0x%x:0x%x )\n", major, minor);
            have_xkb = true;
        } else {
            common->Printf("XKB extension not present on server\n");
        }
    }
    // Built here so the first key press does not pay for it; Sys_KeyForKeyCode catches connections
    // opened later.
    if (dpy != nullptr) {
        Sys_BuildKeyMap();
    }
    common->Printf("------------------------------------\n");
}

// Finds the character a key prints on the current layout, the reverse of the position mapping:
// with a French layout 'q' leads to code 24 and comes back as 'a'. Any failure returns the key
// unchanged.
int Sys_MapCharForKey(int key) {
    if (!have_xkb || dpy == nullptr) {
        return key;
    }
    XkbStateRec state;
    memset(&state, 0, sizeof(state));
    XkbGetState(dpy, XkbUseCoreKbd, &state);

    int keycode = -1;
    // 0 marks unmapped codes in the table, so searching for it would match a key that has no
    // meaning. When several codes share an engine key, the lowest one is taken.
    if (key > 0) {
        if (keymapDisplay != dpy) {
            Sys_BuildKeyMap();
        }
        for (int code = 0; code < 256; code++) {
            if (keycodeToKey[code] == key) {
                keycode = code;
                break;
            }
        }
    }
    if (keycode == -1) {
        common->DPrintf("Sys_MapCharForKey: garrock key %d -> keycode failed\n", key);
        return key;
    }

    // A key press made up locally and never sent, only to let XLookupString translate the code.
    XKeyEvent event;
    memset(&event, 0, sizeof(event));
    event.type = KeyPress;
    event.display = dpy;
    event.keycode = static_cast<unsigned int>(keycode);
    // The layout group sits in bits 13 and 14 of the state, so the second group, numbered 1, gives
    // 0x2000. Shift and Lock are left out, which yields the plain character.
    event.state = static_cast<unsigned int>(state.group) << 13;
    char buf[6];
    KeySym keysym;
    // One byte less than the buffer holds, leaving room for the terminator that the message below
    // needs.
    int n = XLookupString(&event, buf, 5, &keysym, nullptr);
    if (n <= 0) {
        Sys_Printf("Sys_MapCharForKey: XLookupString key 0x%x failed\n", keycode);
        return key;
    }
    if (n > 1) {
        buf[n] = '\0';
        Sys_Printf("Sys_MapCharForKey: XLookupString returned '%s'\n", buf);
    }
    // Returned unsigned, unlike the characters Posix_PollInput queues: Latin-1 0xE9 comes back as
    // 233.
    return static_cast<unsigned char>(buf[0]);
}

#endif
