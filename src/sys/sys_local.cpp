/*
 * Implements the system object that the engine reaches through the sys pointer. Most koSysLocal
 * methods pass straight on to a Sys_ function, some of them defined further down and the others
 * elsewhere on the platform. The methods that do work of their own build library file names and
 * mouse events. Below them, the free functions load shared objects, format time stamps and measure
 * free drive space, and a group of them gives fixed answers or does nothing.
 */
#include "sys/sys_local.h"

#include <dlfcn.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Str.h"

// The list carries no count; the null at its end marks where it stops.
const char* sysLanguageNames[] = {"english", "spanish", "italian",  "german",  "french", "russian",
                                  "polish",  "korean",  "japanese", "chinese", nullptr};

static koCVar sys_lang("sys_lang", "english", CVF_SYSTEM | CVF_ARCHIVE, "", sysLanguageNames,
                       koCmdSystem::ArgCompletion_String<sysLanguageNames>);

koSysLocal sysLocal;
koSys* sys = &sysLocal;

/*
==============================================================
koSysLocal
==============================================================
*/

void koSysLocal::DebugPrintf(const char* fmt, ...) {
    va_list argptr;
    // The arguments can only be handed on as a va_list, and each va_start needs its va_end in the
    // same function.
    va_start(argptr, fmt);
    Sys_DebugVPrintf(fmt, argptr);
    va_end(argptr);
}

void koSysLocal::DebugVPrintf(const char* fmt, va_list arg) {
    Sys_DebugVPrintf(fmt, arg);
}

double koSysLocal::GetClockTicks() {
    return Sys_GetClockTicks();
}

double koSysLocal::ClockTicksPerSecond() {
    return Sys_ClockTicksPerSecond();
}

int koSysLocal::GetProcessorId() {
    return Sys_GetProcessorId();
}

const char* koSysLocal::GetProcessorString() {
    return Sys_GetProcessorString();
}

const char* koSysLocal::FPU_GetState() {
    return Sys_FPU_GetState();
}

bool koSysLocal::FPU_StackIsEmpty() {
    return Sys_FPU_StackIsEmpty();
}

void koSysLocal::FPU_SetFTZ(bool enable) {
    Sys_FPU_SetFTZ(enable);
}

void koSysLocal::FPU_SetDAZ(bool enable) {
    Sys_FPU_SetDAZ(enable);
}

void koSysLocal::FPU_EnableExceptions(int exceptions) {
    Sys_FPU_EnableExceptions(exceptions);
}

bool koSysLocal::LockMemory(void* ptr, int bytes) {
    return Sys_LockMemory(ptr, bytes);
}

bool koSysLocal::UnlockMemory(void* ptr, int bytes) {
    return Sys_UnlockMemory(ptr, bytes);
}

void koSysLocal::GetCallStack(uintptr_t*, const int) {}

const char* koSysLocal::GetCallStackStr(const uintptr_t*, const int) {
    return "";
}

const char* koSysLocal::GetCallStackCurStr(int) {
    return "";
}

void koSysLocal::ShutdownSymbols() {
    Sys_ShutdownSymbols();
}

uintptr_t koSysLocal::DLL_Load(const char* dllName) {
    return Sys_DLL_Load(dllName);
}

void* koSysLocal::DLL_GetProcAddress(uintptr_t dllHandle, const char* procName) {
    return Sys_DLL_GetProcAddress(dllHandle, procName);
}

void koSysLocal::DLL_Unload(uintptr_t dllHandle) {
    Sys_DLL_Unload(dllHandle);
}

// Turns a base name into a file name: "sound" gives "soundx64.so", while "game_base" gives
// "game_base.so". A null base name counts as empty. maxLength includes the terminating zero, which
// is written even when the name is cut.
void koSysLocal::DLL_GetFileName(const char* baseName, char* dllName, int maxLength) {
    if (!dllName || maxLength <= 0) {
        return;
    }
    if (!baseName) {
        baseName = "";
    }
    const char* fmt = "%sx64.so";
    // The two prefixes are compared over five characters, so whatever follows them is free; the
    // last name must match as a whole.
    if (koStr::Icmpn(baseName, "game_", 5) == 0 || koStr::Icmpn(baseName, "game-", 5) == 0 ||
        koStr::Icmp(baseName, "libvfe-m7") == 0) {
        fmt = "%s.so";
    }
    // Cut to the buffer silently: callers size it for the names they pass.
    snprintf(dllName, static_cast<size_t>(maxLength), fmt, baseName);
}

// Buttons are sent as key events, with value2 1 for a press and 0 for a release. Button 2 pressed
// gives value 186 + 2 = 188 and value2 1. No data block is attached, so there is nothing to free.
sysEvent_t koSysLocal::GenerateMouseButtonEvent(int button, bool down) {
    sysEvent_t ev;
    ev.eventType = SE_KEY;
    ev.value = 186 + button;  // button 1 is MOUSE1 (187)
    ev.value2 = down ? 1 : 0;
    ev.dataLength = 0;
    ev.data = nullptr;
    return ev;
}

sysEvent_t koSysLocal::GenerateMouseMoveEvent(int deltax, int deltay) {
    sysEvent_t ev;
    ev.eventType = SE_MOUSE;
    // Both values are distances moved, not positions on the screen.
    ev.value = deltax;
    ev.value2 = deltay;
    ev.dataLength = 0;
    ev.data = nullptr;
    return ev;
}

int koSysLocal::Milliseconds() {
    return Sys_Milliseconds();
}

/*
==============================================================
Shared objects
==============================================================
*/

uintptr_t Sys_DLL_Load(const char* path) {
    // RTLD_NOW resolves every function at load time, so a library with a missing symbol fails here
    // and not in the middle of a later call.
    void* handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        Sys_Printf("dlopen '%s' failed: %s\n", path, dlerror());
    }
    // A failed load becomes 0, the value that Sys_DLL_Unload passes over.
    return reinterpret_cast<uintptr_t>(handle);
}

// Check the handle before calling: on Linux a zero handle means RTLD_DEFAULT, which searches the
// symbols already loaded instead of failing.
void* Sys_DLL_GetProcAddress(uintptr_t handle, const char* name) {
    dlerror();  // a stale error must not be blamed on this look-up
    void* address = dlsym(reinterpret_cast<void*>(handle), name);
    // A symbol's address may itself be null, so the error text and not the address tells whether
    // the look-up failed.
    const char* error = dlerror();
    if (error) {
        Sys_Printf("dlsym '%s' failed: %s\n", name, error);
    }
    return address;
}

void Sys_DLL_Unload(uintptr_t handle) {
    if (handle) {
        // The system counts loads of the same library; it can be unmapped only after as many
        // closes.
        dlclose(reinterpret_cast<void*>(handle));
    }
}

/*
==============================================================
Time stamps
==============================================================
*/

const char* Sys_TimeStampToStr(int64_t timeStamp) {
    // One buffer serves all calls: the next call overwrites the text, also from another thread, so
    // a caller that keeps it must copy it.
    static char timeString[1024];
    char out[128];
    time_t stamp = static_cast<time_t>(timeStamp);
    struct tm tmBuf;
    // The conversion fails when the year does not fit its field; the caller then gets an empty
    // text, not null.
    if (!localtime_r(&stamp, &tmBuf)) {
        timeString[0] = '\0';
        return timeString;
    }
    const struct tm* t = &tmBuf;
    // English puts the month first with a 12-hour clock, the other languages put the day first
    // with 24 hours. 5 March 2024, 15:07 reads 03/05/2024 and 03:07pm, or 05/03/2024 and 15:07.
    // Months count from 0 and years from 1900, hence the additions.
    if (koStr::Icmp(cvarSystem->GetCVarString("sys_lang"), "english") == 0) {
        int hour = t->tm_hour;
        // Midnight (0) and noon (12) both show as 12; 13 shows as 1.
        int shown = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
        snprintf(out, sizeof(out), "%02d/%02d/%d\t%02d:%02d%s", t->tm_mon + 1, t->tm_mday, t->tm_year + 1900,
                 shown, t->tm_min, hour < 12 ? "am" : "pm");
    } else {
        snprintf(out, sizeof(out), "%02d/%02d/%d\t%02d:%02d", t->tm_mday, t->tm_mon + 1, t->tm_year + 1900,
                 t->tm_hour, t->tm_min);
    }
    koStr::Copynz(timeString, out, sizeof(timeString));
    return timeString;
}

/*
==============================================================
Fixed answers of this platform
==============================================================
*/

int Sys_GetProcessorId() {
    return 2;
}

const char* Sys_GetProcessorString() {
    return "generic";
}

bool Sys_FPU_StackIsEmpty() {
    return true;
}

void Sys_FPU_ClearStack() {}

void Sys_FPU_SetPrecision(int) {}

void Sys_FPU_EnableExceptions(int) {}

void Sys_FPU_SetDAZ(bool) {}

void Sys_FPU_SetFTZ(bool) {}

const char* Sys_FPU_GetState() {
    return "";
}

bool Sys_LockMemory(void*, int) {
    // Reports success although no pages are pinned.
    return true;
}

bool Sys_UnlockMemory(void*, int) {
    return true;
}

void Sys_FlushCacheMemory(void*, int) {}

void Sys_ShowConsole(int, bool) {}

void Sys_FreeOpenAL() {}

char* Sys_GetClipboardData() {
    Sys_Printf("TODO: Sys_GetClipboardData\n");
    return nullptr;
}

void Sys_SetClipboardData(const char*) {
    Sys_Printf("TODO: Sys_SetClipboardData\n");
}

// Returns whole megabytes, rounded down, and 0 when even the last folder tried cannot be queried.
// A null or empty path asks about the current folder.
int Sys_GetDriveFreeSpace(const char* path) {
    // Mends a fault: a fixed answer let a save start on a full drive, which the
    // save's low-space check is there to refuse.
    // The folder may not exist yet (a first save creates it): ask about the
    // nearest existing parent, which is on the same drive.
    std::string dir = (path != nullptr && path[0] != '\0') ? path : ".";
    struct statvfs info;
    // Each failure cuts the last part of the path: "/a/b/c" becomes "/a/b", "/a" and then "/",
    // while "saves/one" becomes "saves" and then ".".
    while (statvfs(dir.c_str(), &info) != 0) {
        const size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos) {
            dir = ".";
        } else if (slash == 0) {
            dir = "/";
        } else {
            dir.resize(slash);
        }
        // These two cannot be shortened further. They get one last try here, or the loop would
        // repeat them for ever.
        if (dir == "." || dir == "/") {
            if (statvfs(dir.c_str(), &info) != 0) {
                return 0;
            }
            break;
        }
    }
    // Counts the blocks open to ordinary users, without the share reserved for root. Widened
    // before multiplying, since the bytes pass 32 bits: 2000000 blocks of 4096 bytes are
    // 8192000000 bytes, or 7812 MB.
    const uint64_t megabytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize / (1024 * 1024);
    // Capped because a plain cast of a larger count could turn negative and look like a full
    // drive.
    return megabytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(megabytes);
}

void Sys_SetPhysicalWorkMemory(int, int) {
    common->DPrintf("TODO: Sys_SetPhysicalWorkMemory\n");
}

void Sys_GetMemoryStatus(sysMemoryStats_t&) {
    common->Printf("FIXME: Sys_GetMemoryStatus stub\n");
}

void Sys_GetCurrentMemoryStatus(sysMemoryStats_t&) {
    common->Printf("FIXME: Sys_GetCurrentMemoryStatus\n");
}

void Sys_GetExeLaunchMemoryStatus(sysMemoryStats_t&) {
    common->Printf("FIXME: Sys_GetExeLaunchMemoryStatus\n");
}
