#include "gui/UserInterfaceLocal.h"

#include "gui/DeviceContext.h"
#include "gui/Window.h"

koUserInterfaceLocal::koUserInterfaceLocal()
    : active(false), desktop(nullptr), dc(nullptr), cursorX(0.0f), cursorY(0.0f), time(0) {}

koUserInterfaceLocal::~koUserInterfaceLocal() {
    delete desktop;
    retired.DeleteContents(true);
}

void koUserInterfaceLocal::SetDesktop(koWindow* win) {
    if (win == desktop) {
        return;
    }
    lightColor = nullptr;  // a variable of the tree that goes
    if (busy > 0 && desktop != nullptr) {
        desktop->RetireScripts();
        retired.Append(desktop);
    } else {
        delete desktop;
    }
    desktop = win;
}

void koUserInterfaceLocal::EndBusy() {
    if (busy > 0 && --busy == 0) {
        retired.DeleteContents(true);
    }
}

void koUserInterfaceLocal::DrawCursor() {
    koDeviceContext* context = dc != nullptr ? dc : (desktop != nullptr ? desktop->GetDC() : nullptr);
    if (context == nullptr) {
        return;
    }
    const bool small = desktop == nullptr || (desktop->GetFlags() & WIN_MENUGUI) != 0;
    context->DrawCursor(&cursorX, &cursorY, small ? 15.0f : 64.0f);
}

void koUserInterfaceLocal::HandleNamedEvent(const char* eventName) {
    const koGuiBusyScope scope(this);
    if (desktop != nullptr) {
        desktop->RunNamedEvent(eventName);
    }
}
