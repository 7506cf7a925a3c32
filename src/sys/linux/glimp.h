#ifndef TW_SYS_LINUX_GLIMP_H
#define TW_SYS_LINUX_GLIMP_H

// The client's window, GL context and input on X11, as the renderer's GL
// start-up, video restart, colour mapping and buffer swap use them. In the
// dedicated server every entry that would open a display refuses.

#include <cstddef>
#include <cstdint>

// The window the renderer asks for, passed by value.
struct glimpParms_t {
    int32_t width;
    int32_t height;
    bool fullScreen;
    bool borderless;       // not read by this platform
    bool stereo;           // always false; not read by this platform
    int32_t displayHz;     // not read by this platform
    int32_t multiSamples;  // not read by this platform
};
static_assert(sizeof(glimpParms_t) == 20, "glimpParms_t layout");
static_assert(offsetof(glimpParms_t, fullScreen) == 8 && offsetof(glimpParms_t, displayHz) == 12 &&
                  offsetof(glimpParms_t, multiSamples) == 16,
              "glimpParms_t field offsets");

// The window the platform has open, as GLimp_Init made it: the size asked
// for, the bits of the visual it chose and whether it covers the screen. The renderer
// copies it into its own configuration; the input code centres the pointer
// in it. GLimp_Shutdown leaves it windowed.
struct glimpWindow_t {
    int32_t width;
    int32_t height;
    int32_t colorBits;
    int32_t depthBits;
    int32_t stencilBits;
    bool isFullscreen;
};
extern glimpWindow_t glimpWindow;

bool GLimp_Init(glimpParms_t parms);
void GLimp_Shutdown();
bool GLimp_SetScreenParms(glimpParms_t parms);
void GLimp_SwapBuffers();
void GLimp_SetGamma(unsigned short red[256], unsigned short green[256], unsigned short blue[256]);
void GLimp_ActivateContext();
void GLimp_DeactivateContext();
void GLimp_EnableLogging(bool enable);
bool GLimp_SpawnRenderThread(void (*function)());
void* GLimp_BackEndSleep();
void GLimp_FrontEndSleep();
void GLimp_WakeBackEnd(void* data);
bool GLimp_OpenDisplay();
// Ends the display connection that GLimp_Shutdown keeps for the next window.
void GLimp_CloseDisplay();
void GLimp_SaveGamma();
void GLimp_RestoreGamma();
// What the client runs when it loses its display connection, before it ends:
// the writing of the settings that "quit" does; null writes nothing.
void Sys_SetDisplayLostSave(void (*save)());

void Sys_InitInput();
void Sys_ShutdownInput();
void Sys_XUninstallGrabs();

#endif
