#ifndef TW_TESTS_SUPPORT_XVFB_H
#define TW_TESTS_SUPPORT_XVFB_H

// A private X server for tests that need a display: Xvfb with GLX on a display
// number it picks itself, with software GL, stopped when the object ends (or
// when the test program dies, so no server outlives a crashed test).

#include <sys/types.h>

#include <string>

class koXvfb {
public:
    koXvfb() = default;
    ~koXvfb() { Stop(); }
    koXvfb(const koXvfb&) = delete;
    koXvfb& operator=(const koXvfb&) = delete;

    // Starts the server and points DISPLAY at it, with LIBGL_ALWAYS_SOFTWARE=1;
    // false, with the reason in `error`, when none could be started.
    bool Start();
    // Stops the server and puts DISPLAY back as it was.
    void Stop();

    std::string display;  // ":N" while running
    std::string error;
    // Set before Start: the server resets, refusing new clients for a
    // moment, whenever its last client leaves, as one started by hand does.
    bool resetsWhenIdle = false;

private:
    pid_t pid = -1;
    bool hadDisplay = false;
    std::string savedDisplay;
};

// The test program's one server, started at the first call; null (with the
// reason in `error`) when none can be started.
koXvfb* SharedXvfb(std::string* error = nullptr);

// Keeps every library now loaded that has thread-local storage loaded until
// the program ends; called once a GL window is open. The GL driver and its
// libraries are loaded with each window and unloaded when it shuts, and the
// leak checker, walking every thread's thread-local blocks at exit, can crash
// on a block an unloaded library left behind.
void KeepThreadLocalLibrariesLoaded();

// In a test body: skip, with the reason, when no display server can be started.
#define TW_REQUIRE_XVFB()                                                                    \
    do {                                                                                     \
        std::string twXvfbError;                                                             \
        if (SharedXvfb(&twXvfbError) == nullptr) {                                           \
            GTEST_SKIP() << "needs a display and no Xvfb could be started: " << twXvfbError; \
        }                                                                                    \
    } while (0)

#endif
