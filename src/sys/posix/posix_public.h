#ifndef TW_SYS_POSIX_POSIX_PUBLIC_H
#define TW_SYS_POSIX_POSIX_PUBLIC_H

// The POSIX implementation's own steps, shared by the platform's files (and
// reached by the platform's tests).

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "sys/Sys.h"

// Start-up and exit
void Posix_EarlyInit();
void Posix_LateInit();
void Posix_Exit(int ret) TW_SYS_NORETURN;
void Posix_SetExit(int ret);
void Posix_SetExitSpawn(const char* exeName);
const char* Posix_Cwd();
void Posix_StartAsyncThread();
unsigned int Sys_AsyncThread(void* parms);
void Sys_DoStartProcess(const char* exeName, bool doFork);

extern int64_t sys_timeBase;

// One round of the tic thread: sleep to 1 ms before the next 16 ms boundary of
// the clock, then run every tic the clock has reached. The clock, the sleep
// and the tic are parameters so the pacing can be driven by a fake clock.
struct posixTicDriver_t {
    int (*milliseconds)();
    void (*sleepMicroseconds)(int usec);
    void (*runTic)();
};
void Posix_AsyncTicRound(int& ticCount, const posixTicDriver_t& driver);

// Rounds physical memory to the reported megabytes.
int Posix_RamToMegabytes(int64_t pages, int64_t pageSize);

// Threads and clock
void Posix_InitPThreads();
// Parses the first "cpu MHz" line of /proc/cpuinfo text; false when none.
bool Posix_ParseCpuMHz(const char* text, int length, double& mhz);

// Signals
void Posix_InitSigs();
void Posix_ClearSigs();
bool Posix_InFatalError();
// Adds the signals that only come from outside the process (hang-up, Ctrl-C,
// quit, terminate): every thread but the main one blocks them.
void Posix_AddOutsideOnlySignals(sigset_t* set);
// A thread that took a fault of its own and waits for the process to end.
bool Posix_IsParkedThread(uintptr_t handle);
// Between frames on the main thread: runs the quit that a fatal signal sent
// by another process asked for. Does not return then.
void Posix_QuitOnRequest();

// Event queue and terminal console
void Posix_QueEvent(sysEventType_t type, int value, int value2, int ptrLength, void* ptr);
void Posix_InitConsoleInput();
char* Posix_ConsoleInput();
void Posix_RestoreTerminal();
// Puts the saved terminal attributes back at once; safe inside a signal handler.
void Posix_RestoreTerminalNow();
void Posix_Shutdown();
// Points the terminal console at other descriptors (a pseudo-terminal in the
// tests); -1 and null select standard input and standard output again.
void Posix_SetConsoleFiles(int inputFd, FILE* output);

void tty_Hide();
void tty_Show();
void tty_FlushIn();
void tty_Del();
void tty_Left();
void tty_Right();

#endif
