// Replaced by key input and bindings.
#include "framework/KeyInput.h"

void koKeyInput::Init() {}
void koKeyInput::Shutdown() {}
void koKeyInput::PreliminaryKeyEvent(int, bool) {}
void koKeyInput::ClearStates() {}
