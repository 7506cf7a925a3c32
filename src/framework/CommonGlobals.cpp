#include <atomic>

#include "framework/CommonLocal.h"

// The engine core's state that the services and the subsystems above them
// read, kept here so that they need nothing of start-up to link: the clock of
// the frame and the tic thread, the open editors and the version text.

#define ENGINE_VERSION "Tarnwick-0.0.1"
#define BUILD_NUMBER 1283
#define BUILD_STRING "linux-x64"
#define TW_TEXT_OF(x) #x
#define TW_NUMBER_TEXT(x) TW_TEXT_OF(x)

// Filled when the program loads, before any unit's start-up code reads it.
char version[256] =
    ENGINE_VERSION "." TW_NUMBER_TEXT(BUILD_NUMBER) " " BUILD_STRING " " __DATE__ " " __TIME__;

std::atomic<int> com_ticNumber{0};
int com_frameTime = 0;
int com_editors = 0;
