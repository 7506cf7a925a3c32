#include "FakeInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <algorithm>

namespace {

XErrorHandler previousErrorHandler = nullptr;

// The client may destroy its window (a video restart, a quit) between the
// listing of the windows and a look at one of them: that look fails, and
// the test goes on, where Xlib's own handler would end the test program.
int IgnoreVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) {
        return 0;
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

}  // namespace

koFakeInput::koFakeInput(const char* displayName) : display(XOpenDisplay(displayName)) {
    const XErrorHandler previous = XSetErrorHandler(IgnoreVanishedWindows);
    if (previous != IgnoreVanishedWindows) {
        previousErrorHandler = previous;
    }
}

koFakeInput::~koFakeInput() {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

// Room for the client's frame to hand what it took to the menu.
void koFakeInput::Pause() const {
    const timespec wait = {0, 100 * 1000 * 1000};
    nanosleep(&wait, nullptr);
}

void koFakeInput::Key(const char* name, bool down) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
}

void koFakeInput::Tap(const char* name) {
    // The server takes the press a few milliseconds late: a press stamped
    // with the time of the release before it reads as the key repeating,
    // which a key that types a character (Tab, Return) answers with the
    // character alone.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
    XTestFakeKeyEvent(display, code, True, 5);
    XSync(display, False);
    // held as long as a finger holds it
    const timespec hold = {0, 50 * 1000 * 1000};
    nanosleep(&hold, nullptr);
    Key(name, false);
    XSync(display, False);
}

void koFakeInput::Type(const std::string& text) {
    for (const char c : text) {
        const std::string letter(1, c);
        Tap(c == ' ' ? "space" : (c == '.' ? "period" : letter.c_str()));
    }
}

bool koFakeInput::ClientWindow(unsigned long& window, int& width, int& height) const {
    Window root = DefaultRootWindow(display), rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
        return false;
    }
    int best = 0;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
            a.width * a.height > best) {
            best = a.width * a.height;
            window = children[i];
            width = a.width;
            height = a.height;
        }
    }
    XFree(children);
    return best > 0;
}

bool koFakeInput::CloseClientWindow() {
    unsigned long window = 0;
    int width = 0, height = 0;
    if (!ClientWindow(window, width, height)) {
        return false;
    }
    XKillClient(display, window);
    XSync(display, False);
    return true;
}

void koFakeInput::MoveBy(int dx, int dy) {
    unsigned long window = 0;
    int width = 0, height = 0;
    if (!ClientWindow(window, width, height)) {
        return;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), width / 2 + dx, height / 2 + dy, &x, &y,
                          &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    // The client has taken the move once it has put the pointer back in the
    // middle; a move sent before that would be measured from the wrong place.
    for (int tries = 0; tries < 300; tries++) {
        Window rootReturn = 0, childReturn = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display, window, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);
        if (winX == width / 2 && winY == height / 2) {
            break;
        }
        const timespec wait = {0, 10 * 1000 * 1000};
        nanosleep(&wait, nullptr);
    }
    Pause();
}

void koFakeInput::Click(int x, int y) {
    // the window can't be left, so large moves go in steps
    constexpr int STEP_X = 300, STEP_Y = 220;
    MoveBy(-STEP_X, -STEP_Y);
    MoveBy(-STEP_X, -STEP_Y);
    while (x > 0 || y > 0) {
        const int sx = std::min(x, STEP_X), sy = std::min(y, STEP_Y);
        MoveBy(sx, sy);
        x -= sx;
        y -= sy;
    }
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    Pause();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    Pause();
}

bool koFakeInput::ReadWindow(std::vector<unsigned char>& rgb, int& width, int& height) const {
    unsigned long window = 0;
    if (!ClientWindow(window, width, height)) {
        return false;
    }
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* to = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            to[0] = static_cast<unsigned char>((p & image->red_mask) >> 16);
            to[1] = static_cast<unsigned char>((p & image->green_mask) >> 8);
            to[2] = static_cast<unsigned char>(p & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return true;
}
