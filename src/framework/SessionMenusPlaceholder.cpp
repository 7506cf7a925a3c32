// Replaced by the session's main, save-game, intro, in-game, restart and notes menus, and demos.
#include "framework/SessionLocal.h"

void koSessionLocal::SetSaveGameGuiVars() {}
void koSessionLocal::SetMainMenuGuiVars() {}
void koSessionLocal::HandleMainMenuCommands(const char*) {}
void koSessionLocal::HandleIntroMenuCommands(const char*) {}
void koSessionLocal::HandleNoteCommands(const char*) {}
void koSessionLocal::HandleRestartMenuCommands(const char*) {}
void koSessionLocal::HandleInGameCommands(const char*) {}
void koSessionLocal::AdvanceRenderDemo(bool) {}
void koSessionLocal::StopPlayingRenderDemo() {
    playbackDemo = nullptr;
}
void koSessionLocal::StopRecordingRenderDemo() {
    recordingDemo = nullptr;
}
void koSessionLocal::BeginAVICapture(const char* demoName) {
    aviShortName = demoName != nullptr ? demoName : "";
    aviCapturing = true;
}
void koSessionLocal::EndAVICapture() {
    aviCapturing = false;
}
