#include "sys/Sys.h"

// This platform records no call stacks: the symbol tools are not built.

void Sys_GetCallStack(uintptr_t* callStack, const int callStackSize) {
    for (int i = 0; i < callStackSize; i++) {
        callStack[i] = 0;
    }
}

const char* Sys_GetCallStackStr(const uintptr_t*, const int) {
    return "";
}

const char* Sys_GetCallStackCurStr(int) {
    return "";
}

const char* Sys_GetCallStackCurAddressStr(int) {
    return "";
}

void Sys_ShutdownSymbols() {}
