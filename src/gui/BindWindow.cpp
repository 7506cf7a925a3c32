// The bind window: a click, then a key, gives the command that binds it.

#include "gui/BindWindow.h"

#include <cstdio>

#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/UserInterfaceLocal.h"
#include "library/LangDict.h"
#include "sys/Sys.h"

koBindWindow::koBindWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    awaitingKey = false;
}

koBindWindow::~koBindWindow() {
    // Mends a fault: a window freed while waiting stayed its GUI's bind
    // handler, and the next key went to the freed window.
    if (gui != nullptr && gui->GetBindHandler() == this) {
        gui->SetBindHandler(nullptr);
    }
}

koWinVar* koBindWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(varName, {{"bind", &bind}}, fixup, owner);
}

void koBindWindow::PostParse() {
    koWindow::PostParse();
    if (gui != nullptr) {
        // The definition's text becomes the state key; its value the key names.
        const koStr key = bind.c_str();
        bind.SetGuiInfo(&gui->GetStateDict(), key.c_str());
        bind.Update();
    }
    flags |= WIN_HOLDCAPTURE | WIN_CANFOCUS;
}

void koBindWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    bind.Update();
}

const char* koBindWindow::HandleEvent(const sysEvent_s* event, bool*) {
    if (event->eventType != SE_KEY || event->value2 == 0) {
        return "";
    }
    const int key = event->value;
    if (!awaitingKey) {
        if (key == K_MOUSE1) {
            awaitingKey = true;
            koUserInterfaceLocal* ui = ResolveGui();
            if (ui != nullptr) {
                ui->SetBindHandler(this);
            }
        }
        return "";
    }
    awaitingKey = false;
    // Mends a fault: the command comes from the GUI's state, and a quote in
    // it closed the quoted text and added console commands of its own.
    koStr command = bind.GetName();
    Key_MakeConfigSafe(command);
    static char ret[256];
    if (key == K_ESCAPE) {
        std::snprintf(ret, sizeof(ret), "clearbind \"%s\"", command.c_str());
    } else {
        std::snprintf(ret, sizeof(ret), "bind %i \"%s\"", key, command.c_str());
    }
    return ret;
}

void koBindWindow::Draw(int, float, float) {
    const koLangDict* lang = common->GetLanguageDict();
    auto localized = [lang](const char* id) { return lang != nullptr ? lang->GetString(id) : id; };
    koStr shown;
    if (awaitingKey) {
        shown = localized("#str_07000");
    } else {
        bind.Update();
        shown = bind.Length() != 0 ? bind.c_str() : localized("#str_07001");
    }
    koVec4 color = foreColor;
    koUserInterfaceLocal* ui = ResolveGui();
    if (awaitingKey) {
        color = hoverColor;
    } else if (hover && !static_cast<bool>(noEvents) && ui != nullptr &&
               Contains(ui->CursorX(), ui->CursorY())) {
        color = hoverColor;
    } else {
        hover = false;
    }
    dc->DrawText(shown.c_str(), textScale, textAlign, color, textRect, false, -1);
}
