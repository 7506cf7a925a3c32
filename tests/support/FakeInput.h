#ifndef TW_TESTS_SUPPORT_FAKEINPUT_H
#define TW_TESTS_SUPPORT_FAKEINPUT_H

// A player at the test's X server: keys and mouse clicks sent with XTest as
// a user would make them, and the client's window read back as it shows.

#include <string>
#include <vector>

struct _XDisplay;

class koFakeInput {
public:
    // On the display that DISPLAY names, or on `displayName` (":N").
    explicit koFakeInput(const char* displayName = nullptr);
    ~koFakeInput();
    koFakeInput(const koFakeInput&) = delete;
    koFakeInput& operator=(const koFakeInput&) = delete;

    bool Ready() const { return display != nullptr; }
    // Presses or lets go of a key named as X names it ("w", "Return", "grave").
    void Key(const char* name, bool down);
    // Presses and lets go.
    void Tap(const char* name);
    // Types lower-case letters, digits, blanks and dots.
    void Type(const std::string& text);
    // Clicks at (x, y) of the client's 640 x 480 menu. The client grabs the
    // pointer and moves its menu cursor by the pointer's moves from the
    // window's centre, so the cursor is first pushed into the top left corner
    // and then moved by known steps.
    void Click(int x, int y);
    // Moves the pointer by (dx, dy) from the window's centre, where the
    // client puts it back while it holds the pointer: a mouse move a game
    // turns the view by.
    void MoveBy(int dx, int dy);
    // The largest window on the screen, the client's; false when none shows.
    bool ClientWindow(unsigned long& window, int& width, int& height) const;
    // Closes the client's window as a window manager closes one that offers
    // no polite close: the server cuts the client's connection. False when
    // no window shows.
    bool CloseClientWindow();
    // The client's window as it shows, top row first, red green blue.
    bool ReadWindow(std::vector<unsigned char>& rgb, int& width, int& height) const;

private:
    void Pause() const;

    _XDisplay* display;
};

#endif
