/*
 * Provides keyboard, mouse and joystick input that reports no events: each poll counts zero, and
 * each return call clears its outputs before answering false, so a caller never sees stale values.
 */
#include "framework/Common.h"
#include "sys/Sys.h"

// Replaced by the X11 keyboard and mouse input of input.cpp.

int Sys_PollMouseInputEvents() {
    return 0;
}

bool Sys_ReturnMouseInputEvent(const int, int& action, int& value) {
    action = 0;
    value = 0;
    return false;
}

void Sys_EndMouseInputEvents() {}

int Sys_PollKeyboardInputEvents() {
    return 0;
}

bool Sys_ReturnKeyboardInputEvent(const int, int& key, bool& state) {
    key = 0;
    state = false;
    return false;
}

void Sys_EndKeyboardInputEvents() {}

int Sys_PollJoystickInputEvents() {
    return 0;
}

bool Sys_ReturnJoystickInputEvent(const int, int& axis, int& value) {
    axis = 0;
    value = 0;
    return false;
}

void Sys_EndJoystickInputEvents() {}

int Sys_MapCharForKey(int key) {
    // Keys map to themselves, so no keyboard layout is applied.
    return key;
}

unsigned char Sys_GetConsoleKey(bool shifted) {
    // Both characters share one key on a US keyboard.
    return shifted ? '~' : '`';
}

void Sys_GrabMouseCursor(bool) {}

void Sys_InitScanTable() {
    common->DPrintf("TODO: Sys_InitScanTable\n");
}
