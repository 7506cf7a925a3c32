#ifndef TW_SYS_SYS_H
#define TW_SYS_SYS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

class koStr;
template <class T>
class koList;

#if defined(__GNUC__)
#define TW_SYS_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#define TW_SYS_NORETURN __attribute__((noreturn))
#else
#define TW_SYS_PRINTF(fmtIndex, argIndex)
#define TW_SYS_NORETURN
#endif

enum sysEventType_t : int32_t {
    SE_NONE = 0,
    SE_KEY = 1,
    SE_CHAR = 2,
    SE_MOUSE = 3,
    SE_CONSOLE = 5,
};

// Key numbers of the keys that carry no printable character of their own,
// as SE_KEY events and the key input above the platform name them.
// Printable keys use their unshifted character; -1 is no key.
enum keyNum_t : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,

    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_SCROLL = 130,
    K_PAUSE = 132,
    K_UPARROW = 133,
    K_DOWNARROW = 134,
    K_LEFTARROW = 135,
    K_RIGHTARROW = 136,
    K_LWIN = 137,
    K_RWIN = 138,
    K_MENU = 139,
    K_ALT = 140,
    K_CTRL = 141,
    K_SHIFT = 142,
    K_INS = 143,
    K_DEL = 144,
    K_PGDN = 145,
    K_PGUP = 146,
    K_HOME = 147,
    K_END = 148,
    K_F1 = 149,
    K_F12 = 160,

    K_KP_HOME = 165,
    K_KP_UPARROW = 166,
    K_KP_PGUP = 167,
    K_KP_LEFTARROW = 168,
    K_KP_5 = 169,
    K_KP_RIGHTARROW = 170,
    K_KP_END = 171,
    K_KP_DOWNARROW = 172,
    K_KP_PGDN = 173,
    K_KP_ENTER = 174,
    K_KP_INS = 175,
    K_KP_DEL = 176,
    K_KP_SLASH = 177,
    K_KP_MINUS = 179,
    K_KP_PLUS = 181,
    K_KP_NUMLOCK = 182,
    K_KP_STAR = 183,
    K_KP_EQUALS = 184,

    K_MOUSE1 = 187,
    K_MOUSE8 = 194,
    K_MWHEELDOWN = 195,
    K_MWHEELUP = 196,
    K_JOY1 = 197,
    K_AUX1 = 230,
    K_PRINT_SCR = 252,
    K_RIGHT_ALT = 253,

    K_LAST_KEY = 255
};

// One platform event; the data block belongs to whoever takes the event
// from the queue and is released with Mem_Free.
struct sysEvent_s {
    sysEventType_t eventType;
    int32_t value;
    int32_t value2;
    int32_t dataLength;
    void* data;
};
typedef sysEvent_s sysEvent_t;
static_assert(sizeof(sysEvent_s) == 24, "sysEvent_s is shared with the engine core");
static_assert(offsetof(sysEvent_s, eventType) == 0 && offsetof(sysEvent_s, value) == 4 &&
                  offsetof(sysEvent_s, value2) == 8 && offsetof(sysEvent_s, dataLength) == 12 &&
                  offsetof(sysEvent_s, data) == 16,
              "sysEvent_s field offsets");

// The platform's service interface, shared with the game module and the
// effects runtime: the slot order is a binary interface.
class koSys {
public:
    virtual void DebugPrintf(const char* fmt, ...) TW_SYS_PRINTF(2, 3) = 0;
    virtual void DebugVPrintf(const char* fmt, va_list arg) = 0;

    virtual double GetClockTicks() = 0;
    virtual double ClockTicksPerSecond() = 0;
    virtual int GetProcessorId() = 0;
    virtual const char* GetProcessorString() = 0;
    virtual const char* FPU_GetState() = 0;
    virtual bool FPU_StackIsEmpty() = 0;
    virtual void FPU_SetFTZ(bool enable) = 0;
    virtual void FPU_SetDAZ(bool enable) = 0;
    virtual void FPU_EnableExceptions(int exceptions) = 0;

    virtual bool LockMemory(void* ptr, int bytes) = 0;
    virtual bool UnlockMemory(void* ptr, int bytes) = 0;

    virtual void GetCallStack(uintptr_t* callStack, const int callStackSize) = 0;
    virtual const char* GetCallStackStr(const uintptr_t* callStack, const int callStackSize) = 0;
    virtual const char* GetCallStackCurStr(int depth) = 0;
    virtual void ShutdownSymbols() = 0;

    virtual uintptr_t DLL_Load(const char* dllName) = 0;
    virtual void* DLL_GetProcAddress(uintptr_t dllHandle, const char* procName) = 0;
    virtual void DLL_Unload(uintptr_t dllHandle) = 0;
    virtual void DLL_GetFileName(const char* baseName, char* dllName, int maxLength) = 0;

    virtual sysEvent_t GenerateMouseButtonEvent(int button, bool down) = 0;
    virtual sysEvent_t GenerateMouseMoveEvent(int deltax, int deltay) = 0;

    virtual void OpenURL(const char* url, bool quit) = 0;
    virtual void StartProcess(const char* exePath, bool quit) = 0;

    // LCD panel slots: exist for other platforms; the base bodies do nothing.
    virtual bool LGLCD_Init() { return false; }
    virtual void LGLCD_Shutdown() {}
    virtual bool LGLCD_Valid() { return false; }
    virtual void LGLCD_UploadImage(unsigned char*, int, int, bool, bool) {}
    virtual bool LGLCD_ReadSoftButtons(uint32_t* buttons) {
        if (buttons)
            *buttons = 0;
        return false;
    }
    virtual void LGLCD_DrawBegin() {}
    virtual void LGLCD_DrawFinish(bool) {}
    virtual void LGLCD_DrawRaw(const unsigned char*, int, int, int, int, int, bool, bool, int) {}
    virtual void LGLCD_DrawText(const char*, int, int, bool) {}
    virtual void LGLCD_DrawShape(int, int, int, int, int, int, bool) {}

    virtual int Milliseconds() = 0;
};

extern koSys* sys;

// ---------------------------------------------------------------------------
// Free platform functions used by the rest of the engine.

// Clock
int Sys_Milliseconds();
void Sys_Sleep(int msec);
double Sys_GetClockTicks();
double Sys_ClockTicksPerSecond();
double MeasureClockTicks();

// Critical sections and trigger events
const int MAX_CRITICAL_SECTIONS = 5;
const int CRITICAL_SECTION_ZERO = 0;
const int CRITICAL_SECTION_SYS = 4;  // guards the trigger events
const int MAX_TRIGGER_EVENTS = 4;
const int TRIGGER_EVENT_ZERO = 0;  // background reads
const int TRIGGER_EVENT_ONE = 1;   // asynchronous tic

void Sys_EnterCriticalSection(int index = CRITICAL_SECTION_ZERO);
void Sys_LeaveCriticalSection(int index = CRITICAL_SECTION_ZERO);
void Sys_WaitForEvent(int index = TRIGGER_EVENT_ZERO);
void Sys_TriggerEvent(int index = TRIGGER_EVENT_ZERO);

// Threads
enum xthreadPriority { THREAD_NORMAL, THREAD_ABOVE_NORMAL, THREAD_HIGHEST };

typedef unsigned int (*xthread_t)(void*);

// Owned by whoever creates the thread; the name is not copied.
struct xthreadInfo {
    const char* name;
    uintptr_t threadHandle;  // 0 while no thread runs
    uint64_t threadId;       // not used on this platform
};
static_assert(sizeof(xthreadInfo) == 24, "xthreadInfo layout");

const int MAX_THREADS = 10;
extern xthreadInfo* g_threads[MAX_THREADS];
extern int g_thread_count;

void Sys_CreateThread(xthread_t function, void* parms, xthreadPriority priority, xthreadInfo& info,
                      const char* name, xthreadInfo** threads, int* thread_count);
void Sys_DestroyThread(xthreadInfo& info);
const char* Sys_GetThreadName(int* index = nullptr);

// Events and terminal console
void Sys_GenerateEvents();
sysEvent_t Sys_GetEvent();
void Sys_ClearEvents();

// The line typed on the terminal console. Completing names belongs to the
// console above the platform, which hands its line over at start-up; until
// then keys typed on the terminal edit nothing.
class koTerminalLine {
public:
    virtual ~koTerminalLine() {}
    virtual const char* GetBuffer() const = 0;
    virtual int GetCursor() const = 0;
    virtual void SetBuffer(const char* text) = 0;
    virtual void SetCursor(int cursor) = 0;
    virtual void Clear() = 0;
    // A printable character, or K_BACKSPACE for the one before the cursor.
    virtual void CharEvent(int ch) = 0;
    // K_LEFTARROW, K_RIGHTARROW, K_INS or K_DEL.
    virtual void KeyDownEvent(int key) = 0;
    virtual void AutoComplete() = 0;
    // The line as typed is kept aside while the history is browsed, and put
    // back when the browsing comes round to it.
    virtual void KeepAside() = 0;
    virtual void PutBack() = 0;
};
// Null takes the line away.
void Sys_SetTerminalLine(koTerminalLine* line);

void Sys_Printf(const char* fmt, ...) TW_SYS_PRINTF(1, 2);
void Sys_VPrintf(const char* fmt, va_list arg);
void Sys_DebugPrintf(const char* fmt, ...) TW_SYS_PRINTF(1, 2);
void Sys_DebugVPrintf(const char* fmt, va_list arg);

// Start-up, exit and paths
void Sys_Init();
void Sys_Shutdown();
bool Sys_AlreadyRunning();
void Sys_DoPreferences();
void Sys_Quit() TW_SYS_NORETURN;
void Sys_Error(const char* fmt, ...) TW_SYS_PRINTF(1, 2) TW_SYS_NORETURN;
void Sys_SetFatalError(const char* text);

const char* Sys_DefaultSavePath();
const char* Sys_DefaultBasePath();
const char* Sys_DefaultCDPath();
const char* Sys_EXEPath();
int Sys_GetSystemRam();
int Sys_GetVideoRam();

// Shared objects
uintptr_t Sys_DLL_Load(const char* path);
void* Sys_DLL_GetProcAddress(uintptr_t handle, const char* name);
void Sys_DLL_Unload(uintptr_t handle);

// Directories and file time stamps
int Sys_ListFiles(const char* directory, const char* extension, koList<koStr>& list);
void Sys_Mkdir(const char* path);
int64_t Sys_FileTimeStamp(FILE* fp);
const char* Sys_TimeStampToStr(int64_t timeStamp);

extern const char* sysLanguageNames[];

// Networking and input (the X11 window and sockets)
void Sys_InitNetworking();
int Sys_PollMouseInputEvents();
bool Sys_ReturnMouseInputEvent(const int n, int& action, int& value);
void Sys_EndMouseInputEvents();
int Sys_PollKeyboardInputEvents();
bool Sys_ReturnKeyboardInputEvent(const int n, int& key, bool& state);
void Sys_EndKeyboardInputEvents();
int Sys_PollJoystickInputEvents();
bool Sys_ReturnJoystickInputEvent(const int n, int& axis, int& value);
void Sys_EndJoystickInputEvents();
int Sys_MapCharForKey(int key);
unsigned char Sys_GetConsoleKey(bool shifted);
void Sys_GrabMouseCursor(bool grabIt);
void Sys_InitScanTable();
// What "in_clear" calls to forget the held keys; null forgets nothing.
void Sys_SetKeyStatesClear(void (*clear)());

// Processor, FPU, memory and call stacks: fixed answers on this platform
struct sysMemoryStats_t {
    int memoryLoad;
    int totalPhysical;
    int availPhysical;
    int totalPageFile;
    int availPageFile;
    int totalVirtual;
    int availVirtual;
    int availExtendedVirtual;
};

int Sys_GetProcessorId();
const char* Sys_GetProcessorString();
const char* Sys_FPU_GetState();
bool Sys_FPU_StackIsEmpty();
void Sys_FPU_ClearStack();
void Sys_FPU_SetPrecision(int precision);
void Sys_FPU_EnableExceptions(int exceptions);
void Sys_FPU_SetDAZ(bool enable);
void Sys_FPU_SetFTZ(bool enable);
bool Sys_LockMemory(void* ptr, int bytes);
bool Sys_UnlockMemory(void* ptr, int bytes);
void Sys_FlushCacheMemory(void* base, int bytes);
void Sys_GetCallStack(uintptr_t* callStack, const int callStackSize);
const char* Sys_GetCallStackStr(const uintptr_t* callStack, const int callStackSize);
const char* Sys_GetCallStackCurStr(int depth);
const char* Sys_GetCallStackCurAddressStr(int depth);
void Sys_ShutdownSymbols();
void Sys_ShowConsole(int visLevel, bool quitOnClose);
void Sys_FreeOpenAL();
char* Sys_GetClipboardData();
void Sys_SetClipboardData(const char* text);
int Sys_GetDriveFreeSpace(const char* path);
void Sys_SetPhysicalWorkMemory(int minBytes, int maxBytes);
void Sys_GetMemoryStatus(sysMemoryStats_t& stats);
void Sys_GetCurrentMemoryStatus(sysMemoryStats_t& stats);
void Sys_GetExeLaunchMemoryStatus(sysMemoryStats_t& stats);

#endif
