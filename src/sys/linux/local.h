#ifndef TW_SYS_LINUX_LOCAL_H
#define TW_SYS_LINUX_LOCAL_H

// Shared by the X11 window and the X11 input of the client, and reached by
// their tests.

#include "sys/linux/glimp.h"

#ifndef TW_DEDICATED
#include <GL/glx.h>
#include <X11/Xlib.h>

// The display connection and the window, shared with the input; null and 0
// while none is open.
extern Display* dpy;
extern int scrnum;
extern Window win;
extern GLXContext ctx;

int koXErrorHandler(Display* display, XErrorEvent* event);
bool GLX_Init(glimpParms_t parms);
void GLX_TestDGA();

// The engine key of an X key code on the server the display is connected to.
int Sys_KeyForKeyCode(unsigned int keycode);
// The engine key of a key whose first keysym is `keysym`, at X key code
// `keycode`: the named keys by their symbol, the rest by their position.
int Sys_KeyForKeysym(unsigned long keysym, unsigned int keycode);
#endif

// Key codes of the usual PC keyboard to engine keys, by position.
extern const unsigned char s_scantokey[128];

// One of the sixteen visuals tried in turn: colour, depth and stencil bits.
void GLX_VisualAttempt(int attempt, int& colorBits, int& depthBits, int& stencilBits);
// The index of the smallest mode at least width x height (closest by the
// squared size difference, the first of equals), or -1.
int GLX_ChooseVideoMode(const int* modeWidths, const int* modeHeights, int count, int width, int height);
// A gamma ramp of `size` entries (above 256) made from a 256-entry table.
void GLimp_InterpolateGammaRamp(const unsigned short table[256], unsigned short* ramp, int size);
// Megabytes of video memory from the text of the DRI memory report; 0 when
// it names none. The last byte of the text is dropped.
int Sys_ParseDRIVideoRam(char* text, int length);
// Forgets the remembered video memory size.
void Sys_ResetVideoRam();

// Input
void Posix_PollInput();
bool Posix_AddKeyboardPollEvent(int key, bool state);
bool Posix_AddMousePollEvent(int action, int value);
bool Posix_MouseActive();

const int MAX_POLL_EVENT = 50;
const int POLL_EVENTS_HEADROOM = 2;

// Mouse poll entry actions beyond the buttons 0 to 4.
const int M_DELTAX = 8;
const int M_DELTAY = 9;
const int M_DELTAZ = 10;

#endif
