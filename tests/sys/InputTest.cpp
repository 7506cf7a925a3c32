/*
 * Checks how X11 keyboard and mouse input turns into engine events and poll entries. Two plain
 * tests cover the key tables and the limits of the poll buffers without a display. The InputTest
 * fixture opens the engine's window on a private Xvfb server and uses a second connection, other,
 * to play the user: it types through XTest or sends finished events to win. Read then collects the
 * engine's event queue, while KeyboardEntries and MouseEntries show the poll buffers filled on the
 * way. Queue and buffers outlive a test, so Drain empties them before and after.
 */
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/KeyInput.h"
#include "support/ProgramRunner.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "support/Xvfb.h"
#include "sys/linux/local.h"
#include "sys/posix/posix_public.h"

namespace {

// The parts of an engine event that the tests compare. Equality lets whole vectors be checked at
// once, so order and number count as well.
struct Ev {
    int type, value, value2;
    bool operator==(const Ev& o) const { return type == o.type && value == o.value && value2 == o.value2; }
};

// Being in the same namespace as Ev, this is found by GoogleTest when it prints a mismatch.
std::ostream& operator<<(std::ostream& out, const Ev& e) {
    return out << "{" << e.type << "," << e.value << "," << e.value2 << "}";
}

using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

// ---------------------------------------------------------------------------
// Key codes to engine keys

TEST(InputKeyMapTest, NamedKeysGoBySymbolAndCharactersByPosition) {
    struct Case {
        unsigned long keysym;
        unsigned int keycode;
        int key;
    };
    // The same code can mean two keys: 113 is Left in the kernel numbering and right Alt in the PC
    // numbering, so for named keys the symbol decides. For characters the position decides: code
    // 29 gives 'y' even when the layout prints z there. 0 means that the engine has no key for it,
    // as with NoSymbol or a character at the unknown position 200.
    const Case cases[] = {
        // kernel event numbering (Xvfb, Xorg with evdev)
        {XK_Left, 113, K_LEFTARROW},
        {XK_Up, 111, K_UPARROW},
        {XK_Right, 114, K_RIGHTARROW},
        {XK_Down, 116, K_DOWNARROW},
        {XK_Prior, 112, K_PGUP},
        {XK_Next, 117, K_PGDN},
        {XK_Home, 110, K_HOME},
        {XK_Delete, 119, K_DEL},
        {XK_Alt_R, 108, K_ALT},
        {XK_Control_R, 105, K_CTRL},
        {XK_KP_Enter, 104, K_ENTER},
        {XK_KP_Divide, 106, '/'},
        {XK_Pause, 127, K_PAUSE},
        {XK_Print, 107, 0},
        {XK_Super_L, 133, 0},
        {XF86XK_AudioMute, 121, 0},
        // the PC numbering gives the same keys
        {XK_Left, 100, K_LEFTARROW},
        {XK_Prior, 99, K_PGUP},
        {XK_Alt_R, 113, K_ALT},
        {XK_KP_Up, 80, K_UPARROW},
        {XK_KP_Begin, 84, K_KP_5},
        {XK_Num_Lock, 77, K_PAUSE},
        {XK_F11, 95, K_F1 + 10},
        {XK_F12, 96, K_F12},
        // characters: the key of the position, whatever the layout prints
        {XK_a, 38, 'a'},
        {XK_z, 29, 'y'},
        {0x6c6 /* Cyrillic ef */, 38, 'a'},
        {XK_less, 94, '\\'},
        {XK_space, 65, K_SPACE},
        {XK_Escape, 9, K_ESCAPE},
        {NoSymbol, 50, 0},
        {XK_a, 200, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sys_KeyForKeysym(c.keysym, c.keycode), c.key)
            << "keysym 0x" << std::hex << c.keysym << std::dec << " at " << c.keycode;
    }
    // without a display the PC table answers
    ASSERT_EQ(dpy, nullptr);
    // No symbol can be looked up here, so only the code counts. 83 is the left arrow of the PC
    // keypad, and 113 + 128 = 241 gives the same key as 113 does in the PC numbering.
    EXPECT_EQ(Sys_KeyForKeyCode(83), K_LEFTARROW);
    EXPECT_EQ(Sys_KeyForKeyCode(113 + 128), K_ALT);
}

// ---------------------------------------------------------------------------
// Poll buffers

TEST(InputPollTest, BuffersStopAtFiftyAndFailBeyondTheirHeadroom) {
    koTestServices services;
    // One set of steps serves both buffers. Lambdas that capture nothing turn into plain function
    // pointers, so the keyboard's bool argument can be hidden behind the common int pair.
    struct Buffer {
        bool (*add)(int, int);
        int (*count)();
        void (*end)();
        const char* fatal;
    };
    const Buffer buffers[] = {
        {[](int a, int b) { return Posix_AddKeyboardPollEvent(a, b != 0); }, Sys_PollKeyboardInputEvents,
         Sys_EndKeyboardInputEvents,
         "poll_keyboard_event_count exceeded MAX_POLL_EVENT + POLL_EVENTS_HEADROOM\n"},
        {Posix_AddMousePollEvent, [] { return Sys_PollMouseInputEvents(); }, Sys_EndMouseInputEvents,
         "poll_mouse_event_count exceeded MAX_POLL_EVENT + POLL_EVENTS_HEADROOM\n"},
    };
    for (const Buffer& b : buffers) {
        // The return value says whether to go on reading, not whether the entry was stored.
        // Entries 0 to 48 return true. The 50th to 52nd return false but are kept, as the count of
        // 52 shows; the 53rd is a fatal error, which the test services throw as an exception.
        for (int i = 0; i < 49; i++) {
            EXPECT_TRUE(b.add(i, 1)) << i;
        }
        for (int i = 49; i < 52; i++) {
            EXPECT_FALSE(b.add(i, 1)) << i;
        }
        EXPECT_EQ(b.count(), 52);
        EXPECT_THROW(b.add(52, 1), koTestFatalError);
        ASSERT_EQ(services.common.fatals.size(), 1u);
        EXPECT_EQ(services.common.fatals[0], b.fatal);
        // Dropping the recorded fatal lets the next buffer expect exactly one again.
        services.common.Clear();
        b.end();
        EXPECT_EQ(b.count(), 0);
    }
    // An index outside the mouse buffer, here 0 when it is empty or -1, leaves action as it was.
    // The joystick call also returns false but sets both outputs to 0, so callers can't rely on
    // one rule for both.
    int action = 7, value = 7;
    EXPECT_FALSE(Sys_ReturnMouseInputEvent(0, action, value));
    EXPECT_FALSE(Sys_ReturnMouseInputEvent(-1, action, value));
    EXPECT_EQ(action, 7);
    EXPECT_FALSE(Sys_ReturnJoystickInputEvent(0, action, value));
    EXPECT_EQ(action, 0);
    EXPECT_EQ(value, 0);
}

// ---------------------------------------------------------------------------
// On the private display: presses typed through XTest and events sent to
// the window, read back as the engine sees them.

class InputTest : public koServicesTest {
protected:
    // A skip ends SetUp early, yet GoogleTest still runs TearDown. That is why cvarsStarted and
    // other record how far the setup came.
    void SetUp() override {
        std::string reason;
        if (SharedXvfb(&reason) == nullptr) {
            GTEST_SKIP() << "needs a display and no Xvfb could be started: " << reason;
        }
        cvars.Start(true);
        cvarsStarted = true;
        services.common.developer = true;
        glimpWindow = glimpWindow_t{};
        glimpWindow.width = 640;
        glimpWindow.height = 480;
        glimpParms_t parms = {};
        parms.width = 640;
        parms.height = 480;
        ASSERT_TRUE(GLimp_Init(parms));
        KeepThreadLocalLibrariesLoaded();
        Sys_InitInput();
        // A second connection behaves like another program: its events travel through the server,
        // and its grabs compete with those of the engine.
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        // The server sends typed keys to the window that has the focus, so win needs it before the
        // first Type. XSync waits until the server has carried this out.
        XSetInputFocus(other, win, RevertToPointerRoot, CurrentTime);
        XSync(other, False);
        Drain();
    }
    void TearDown() override {
        if (other != nullptr) {
            XCloseDisplay(other);
        }
        GLimp_CloseDisplay();
        // This runs after the display is closed, so only the engine's own queue and buffers are
        // left to empty; the dpy check in Drain allows for that.
        Drain();
        glimpWindow = glimpWindow_t{};
        if (cvarsStarted) {
            cvars.Stop();
        }
    }

    // Everything read so far is thrown away.
    void Drain() {
        if (dpy != nullptr) {
            XSync(dpy, False);
        }
        // Polling moves waiting X events into the engine's queue and the poll buffers. It has to
        // come before the clearing, or those events would turn up in the next read.
        Sys_PollMouseInputEvents();
        Sys_ClearEvents();
        Sys_EndMouseInputEvents();
        Sys_EndKeyboardInputEvents();
    }

    // Reads the display until `want` events have arrived (bounded).
    std::vector<Ev> Read(size_t want) {
        // The order matters: the first sync makes sure the server has handled what other sent, and
        // the second brings the resulting events over to the engine's connection.
        XSync(other, False);
        XSync(dpy, False);
        std::vector<Ev> events;
        // 50 rounds of at most 100 ms limit the wait to about five seconds. If too few events
        // come, the short list is returned and the caller's comparison fails.
        for (int round = 0; round < 50; round++) {
            Sys_PollMouseInputEvents();
            for (sysEvent_t e = Sys_GetEvent(); e.eventType != SE_NONE; e = Sys_GetEvent()) {
                events.push_back({e.eventType, e.value, e.value2});
            }
            // This is checked only once the queue is empty, so surplus events that came along are
            // returned and fail the comparison too.
            if (events.size() >= want) {
                break;
            }
            // Waits on the connection's socket, so a late event ends the pause at once.
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 100);
        }
        return events;
    }

    Pairs KeyboardEntries() {
        Pairs entries;
        int key = 0;
        bool down = false;
        // Reading an entry does not remove it; entries stay until Sys_EndKeyboardInputEvents.
        for (int i = 0; i < Sys_PollKeyboardInputEvents(); i++) {
            EXPECT_TRUE(Sys_ReturnKeyboardInputEvent(i, key, down));
            entries.push_back({key, down ? 1 : 0});
        }
        return entries;
    }

    Pairs MouseEntries() {
        Pairs entries;
        int action = 0, value = 0;
        // The loop runs until an index is refused. Sys_PollMouseInputEvents would give the count,
        // but it also reads the display and could add entries.
        for (int i = 0; Sys_ReturnMouseInputEvent(i, action, value); i++) {
            entries.push_back({action, value});
        }
        return entries;
    }

    void Type(KeySym keysym) {
        KeyCode code = XKeysymToKeycode(other, keysym);
        // A failed ASSERT leaves only Type; the calling test goes on and then misses the events.
        ASSERT_NE(code, 0) << "no key code for keysym 0x" << std::hex << keysym;
        // The last argument is a delay in milliseconds here; CurrentTime is 0, so there is none.
        XTestFakeKeyEvent(other, code, True, CurrentTime);
        XTestFakeKeyEvent(other, code, False, CurrentTime);
    }

    // A key event sent straight to the window, with a time stamp of our choosing.
    void SendKey(int type, KeySym keysym, Time time) {
        XEvent e;
        // Zeroing also clears the modifier state, so the key counts as pressed without Shift or
        // Ctrl.
        memset(&e, 0, sizeof(e));
        e.xkey.type = type;
        e.xkey.display = other;
        e.xkey.window = win;
        e.xkey.root = DefaultRootWindow(other);
        e.xkey.time = time;
        e.xkey.keycode = XKeysymToKeycode(other, keysym);
        e.xkey.same_screen = True;
        // The server delivers a sent event only to clients that selected this mask on the window,
        // so it has to fit the event type.
        XSendEvent(other, win, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }

    // Window and root positions are given separately because the engine uses them in two ways:
    // warped motion is measured from the window's centre, while with in_dgamouse on the root pair
    // is taken as the move itself.
    void SendMotion(int x, int y, int xRoot, int yRoot) {
        XEvent e;
        memset(&e, 0, sizeof(e));
        e.xmotion.type = MotionNotify;
        e.xmotion.display = other;
        e.xmotion.window = win;
        e.xmotion.root = DefaultRootWindow(other);
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.x_root = xRoot;
        e.xmotion.y_root = yRoot;
        e.xmotion.same_screen = True;
        XSendEvent(other, win, False, PointerMotionMask, &e);
    }

    // Whether another client can take the pointer (it cannot while we hold it).
    bool PointerIsFree() {
        int status = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
        // Giving the pointer back at once does no harm if the grab was refused. The sync makes
        // sure it is free before the engine tries its own grab on the other connection.
        XUngrabPointer(other, CurrentTime);
        XSync(other, False);
        return status == GrabSuccess;
    }

    koRealCVars cvars;
    bool cvarsStarted = false;
    Display* other = nullptr;
};

TEST_F(InputTest, StartUpReportsTheKeyboardExtension) {
    EXPECT_TRUE(AppearInOrder(
        services.common.printed,
        {"\n------- Input Initialization -------\n",
         "XKB extension: compile time 0x1:0x0, runtime 0x1:0x0: OK\n",
         "XKB extension present on server ( 0x1:0x0 )\n", "------------------------------------\n"}))
        << services.common.printed;
}

TEST_F(InputTest, TypedKeysArriveAsEngineKeysCharactersAndPollEntries) {
    for (KeySym keysym : {XK_Left, XK_Up, XK_Prior, XK_a, XK_Control_R}) {
        Type(keysym);
    }
    // Only 'a' has a character, which arrives between its press and release. Characters don't
    // enter the poll buffer, so these 11 events leave 10 entries.
    const std::vector<Ev> expected = {
        {SE_KEY, K_LEFTARROW, 1}, {SE_KEY, K_LEFTARROW, 0}, {SE_KEY, K_UPARROW, 1}, {SE_KEY, K_UPARROW, 0},
        {SE_KEY, K_PGUP, 1},      {SE_KEY, K_PGUP, 0},      {SE_KEY, 'a', 1},       {SE_CHAR, 'a', 0},
        {SE_KEY, 'a', 0},         {SE_KEY, K_CTRL, 1},      {SE_KEY, K_CTRL, 0},
    };
    EXPECT_EQ(Read(expected.size()), expected);
    const Pairs entries = {{K_LEFTARROW, 1}, {K_LEFTARROW, 0}, {K_UPARROW, 1}, {K_UPARROW, 0}, {K_PGUP, 1},
                           {K_PGUP, 0},      {'a', 1},         {'a', 0},       {K_CTRL, 1},    {K_CTRL, 0}};
    EXPECT_EQ(KeyboardEntries(), entries);
    EXPECT_TRUE(MouseEntries().empty());
}

TEST_F(InputTest, AutoRepeatGivesCharactersOrKeyPairsAndNoPollEntries) {
    SendKey(KeyPress, XK_a, 1000);
    SendKey(KeyRelease, XK_a, 1100);  // a repeat: release and press share a time stamp
    SendKey(KeyPress, XK_a, 1100);
    SendKey(KeyRelease, XK_a, 1200);
    SendKey(KeyPress, XK_Left, 2000);
    SendKey(KeyRelease, XK_Left, 2100);
    SendKey(KeyPress, XK_Left, 2100);
    SendKey(KeyRelease, XK_Left, 2200);
    // The repeat of 'a' adds just one more character. The left arrow has none, so its repeat shows
    // as a second press and release before the final release: 1, 1, 0, 0.
    const std::vector<Ev> expected = {
        {SE_KEY, 'a', 1},         {SE_CHAR, 'a', 0},        {SE_CHAR, 'a', 0},
        {SE_KEY, 'a', 0},         {SE_KEY, K_LEFTARROW, 1}, {SE_KEY, K_LEFTARROW, 1},
        {SE_KEY, K_LEFTARROW, 0}, {SE_KEY, K_LEFTARROW, 0},
    };
    EXPECT_EQ(Read(expected.size()), expected);
    // The poll buffer keeps the first press and the last release of each key and leaves the repeat
    // out.
    const Pairs entries = {{'a', 1}, {'a', 0}, {K_LEFTARROW, 1}, {K_LEFTARROW, 0}};
    EXPECT_EQ(KeyboardEntries(), entries);
}

TEST_F(InputTest, ButtonsAndWheelArriveAsMouseKeysAndEntries) {
    // Button events go to the window under the pointer, so it is moved first and that motion is
    // drained.
    XTestFakeMotionEvent(other, DefaultScreen(other), 100, 100, CurrentTime);
    XSync(other, False);
    Drain();
    // X counts left, middle, right as 1, 2, 3, while the engine puts the right button second.
    // Pressing 1, 3, 2 therefore gives K_MOUSE1, then + 1, then + 2. Buttons 4 and 5 are the
    // wheel.
    for (unsigned int button : {1u, 3u, 2u, 4u, 5u}) {
        XTestFakeButtonEvent(other, button, True, CurrentTime);
        XTestFakeButtonEvent(other, button, False, CurrentTime);
    }
    const std::vector<Ev> expected = {
        {SE_KEY, K_MOUSE1, 1},     {SE_KEY, K_MOUSE1, 0},     {SE_KEY, K_MOUSE1 + 1, 1},
        {SE_KEY, K_MOUSE1 + 1, 0}, {SE_KEY, K_MOUSE1 + 2, 1}, {SE_KEY, K_MOUSE1 + 2, 0},
        {SE_KEY, K_MWHEELUP, 1},   {SE_KEY, K_MWHEELUP, 0},   {SE_KEY, K_MWHEELDOWN, 1},
        {SE_KEY, K_MWHEELDOWN, 0},
    };
    EXPECT_EQ(Read(expected.size()), expected);
    // Buttons leave an entry for press and release, but a wheel step leaves one M_DELTAZ entry of
    // 1 or -1 and nothing for its release. So ten events make eight entries.
    const Pairs entries = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}, {M_DELTAZ, 1}, {M_DELTAZ, -1}};
    EXPECT_EQ(MouseEntries(), entries);
    EXPECT_TRUE(KeyboardEntries().empty());
}

TEST_F(InputTest, GrabbedPointerReportsMotionOnceWarpedBack) {
    EXPECT_TRUE(PointerIsFree());
    Sys_GrabMouseCursor(true);
    EXPECT_TRUE(Posix_MouseActive());
    EXPECT_FALSE(PointerIsFree());
    EXPECT_NE(services.common.printed.find("XF86DGA not available, forcing DGA mouse off\n"),
              std::string::npos);
    EXPECT_FALSE(cvarSystem->GetCVarBool("in_dgamouse"));
    // Motion left over from taking the grab would be mixed into the values expected below.
    Drain();

    // off the centre: remembered, and the pointer is warped back, which
    // reports the move when that motion arrives
    SendMotion(325, 240, 325, 240);
    // The centre of the 640x480 window is 320, 240, so a pointer at 325, 240 has moved by 5, 0.
    // The zero still gets its own M_DELTAY entry.
    const std::vector<Ev> expected = {{SE_MOUSE, 5, 0}};
    EXPECT_EQ(Read(expected.size()), expected);
    const Pairs entries = {{M_DELTAX, 5}, {M_DELTAY, 0}};
    EXPECT_EQ(MouseEntries(), entries);

    Sys_GrabMouseCursor(false);
    EXPECT_FALSE(Posix_MouseActive());
    EXPECT_TRUE(PointerIsFree());

    // in full screen a release request keeps the grab
    glimpWindow.isFullscreen = true;
    Sys_GrabMouseCursor(true);
    Sys_GrabMouseCursor(false);
    EXPECT_TRUE(Posix_MouseActive());
    EXPECT_FALSE(PointerIsFree());
    // Unlike the release request, this call gives the pointer back in full screen too.
    Sys_XUninstallGrabs();
    EXPECT_FALSE(Posix_MouseActive());
    EXPECT_TRUE(PointerIsFree());
}

TEST_F(InputTest, WithoutAGrabMotionIsIgnoredAndNoGrabIsKept) {
    SendMotion(325, 240, 325, 240);
    // Events of one connection arrive in order, so this key marks the end: once it is read, the
    // motion before it has been handled and left no SE_MOUSE event.
    SendKey(KeyPress, XK_b, 10);
    EXPECT_EQ(Read(2), (std::vector<Ev>{{SE_KEY, 'b', 1}, {SE_CHAR, 'b', 0}}));

    cvarSystem->SetCVarBool("in_nograb", true);
    Sys_GrabMouseCursor(true);
    EXPECT_TRUE(Posix_MouseActive());  // tracked by warping, without a grab
    EXPECT_TRUE(PointerIsFree());
    EXPECT_FALSE(cvarSystem->GetCVarBool("in_dgamouse"));
    Sys_GrabMouseCursor(false);
    EXPECT_FALSE(Posix_MouseActive());
}

TEST_F(InputTest, RelativeMotionStopsReadingAtFiftyEntries) {
    Sys_GrabMouseCursor(true);
    Drain();
    // Taking the grab switched this off because the extension is missing, so it is set afterwards.
    // Motion is then read as relative moves, without a real DGA mouse.
    cvarSystem->SetCVarBool("in_dgamouse", true);
    for (int i = 0; i < 60; i++) {
        SendMotion(0, 0, 1, 2);
    }
    // All 60 moves must be waiting before the first poll, or the counts would depend on timing.
    XSync(other, False);
    XSync(dpy, False);
    // Each move makes an X and a Y entry, so 60 moves make 120 entries. A poll stops once 50 are
    // stored and leaves the rest for the next one: 50, 50, 20, or 25, 25 and 10 SE_MOUSE events.
    const int expected[] = {50, 50, 20};
    for (int count : expected) {
        EXPECT_EQ(Sys_PollMouseInputEvents(), count);
        Pairs entries = MouseEntries();
        ASSERT_EQ(entries.size(), static_cast<size_t>(count));
        EXPECT_EQ(entries.front(), std::make_pair(M_DELTAX, 1));
        EXPECT_EQ(entries.back(), std::make_pair(M_DELTAY, 2));
        int moves = 0;
        for (sysEvent_t e = Sys_GetEvent(); e.eventType != SE_NONE; e = Sys_GetEvent()) {
            EXPECT_EQ(Ev({e.eventType, e.value, e.value2}), (Ev{SE_MOUSE, 1, 2}));
            moves++;
        }
        EXPECT_EQ(moves, count / 2);
        // The buffer must be emptied between polls, or the next one would start with 50 entries
        // already in it.
        Sys_EndMouseInputEvents();
    }
    EXPECT_NE(services.common.printed.find("WARNING: reached MAX_POLL_EVENT poll_mouse_event_count\n"),
              std::string::npos);
}

TEST_F(InputTest, MapsKeysToTheCharactersOfTheLayout) {
    EXPECT_EQ(Sys_MapCharForKey('a'), 'a');
    EXPECT_EQ(Sys_MapCharForKey('1'), '1');
    // 27 is the ASCII escape character, so Escape counts as a key with a character, unlike F1
    // below.
    EXPECT_EQ(Sys_MapCharForKey(K_ESCAPE), 27);
    EXPECT_EQ(Sys_MapCharForKey(K_F1), K_F1);  // a key without a character
    // A key that can't be found comes back unchanged, just as F1 does; only the message tells the
    // two cases apart.
    EXPECT_EQ(Sys_MapCharForKey(250), 250);    // no key code gives it
    EXPECT_NE(services.common.printed.find("Sys_MapCharForKey: garrock key 250 -> keycode failed\n"),
              std::string::npos);
}
