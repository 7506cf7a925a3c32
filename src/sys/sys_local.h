/*
 * Declares the concrete system-services object that the program reaches through the koSys
 * interface. The class adds no data members and no new virtuals: each method it declares overrides
 * one of koSys, and calls it leaves alone run the base version. One global instance, sysLocal, is
 * declared here for the files that include this header, so they share the same object.
 */
#ifndef TW_SYS_SYS_LOCAL_H
#define TW_SYS_SYS_LOCAL_H

#include "sys/Sys.h"

// The platform's one implementation of koSys; the LCD panel slots keep the
// bodies of koSys.
class koSysLocal : public koSys {
public:
    // The positions count the hidden this pointer as argument 1, so fmt is 2 and the variable
    // arguments begin at 3.
    void DebugPrintf(const char* fmt, ...) override TW_SYS_PRINTF(2, 3);
    void DebugVPrintf(const char* fmt, va_list arg) override;

    double GetClockTicks() override;
    double ClockTicksPerSecond() override;
    int GetProcessorId() override;
    const char* GetProcessorString() override;
    const char* FPU_GetState() override;
    bool FPU_StackIsEmpty() override;
    void FPU_SetFTZ(bool enable) override;
    void FPU_SetDAZ(bool enable) override;
    void FPU_EnableExceptions(int exceptions) override;

    bool LockMemory(void* ptr, int bytes) override;
    bool UnlockMemory(void* ptr, int bytes) override;

    void GetCallStack(uintptr_t* callStack, const int callStackSize) override;
    const char* GetCallStackStr(const uintptr_t* callStack, const int callStackSize) override;
    const char* GetCallStackCurStr(int depth) override;
    void ShutdownSymbols() override;

    uintptr_t DLL_Load(const char* dllName) override;
    void* DLL_GetProcAddress(uintptr_t dllHandle, const char* procName) override;
    void DLL_Unload(uintptr_t dllHandle) override;
    void DLL_GetFileName(const char* baseName, char* dllName, int maxLength) override;

    sysEvent_t GenerateMouseButtonEvent(int button, bool down) override;
    sysEvent_t GenerateMouseMoveEvent(int deltax, int deltay) override;

    void OpenURL(const char* url, bool quit) override;
    void StartProcess(const char* exePath, bool quit) override;

    int Milliseconds() override;
};

extern koSysLocal sysLocal;

#endif
