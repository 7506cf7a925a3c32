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
    // A window that goes while waiting must not stay its GUI's bind handler.
    if (gui != nullptr && gui->GetBindHandler() == this) {
        gui->SetBindHandler(nullptr);
    }
}

koWinVar* koBindWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(varName, {{"bind", &bindName}}, fixup, owner);
}

void koBindWindow::PostParse() {
    koWindow::PostParse();
    if (gui != nullptr) {
        // The definition's text becomes the state key; its value the key names.
        const koStr key = bindName.c_str();
        bindName.SetGuiInfo(&gui->GetStateDict(), key.c_str());
        bindName.Update();
    }
    flags |= WIN_HOLDCAPTURE | WIN_CANFOCUS;
}

void koBindWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    bindName.Update();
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
    // The command comes from the GUI's state; it must not leave its quotes
    // and add commands of its own.
    koStr command = bindName.GetName();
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
        bindName.Update();
        shown = bindName.Length() != 0 ? bindName.c_str() : localized("#str_07001");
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
