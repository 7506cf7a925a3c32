// Replaced by the session's main menu and its render demos.
#include "framework/SessionLocal.h"

void koSessionLocal::SetMainMenuGuiVars() {}
void koSessionLocal::HandleMainMenuCommands(const char*) {}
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
