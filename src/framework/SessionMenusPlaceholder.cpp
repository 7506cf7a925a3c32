// Replaced by the session's main menu.
#include "framework/SessionLocal.h"

void koSessionLocal::SetMainMenuGuiVars() {}
void koSessionLocal::HandleMainMenuCommands(const char*) {}
