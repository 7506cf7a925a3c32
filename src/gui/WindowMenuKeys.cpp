// Menus driven from the keyboard. On the desktop of a menu ("menugui"), once
// the focused window has declined a key: Up and Down (and Tab, Shift+Tab)
// move the focus through the windows a player can use, in the order they
// are drawn and wrapping at the ends; a list the focus lands on takes its
// current row as a click would; Return activates the focused button, choice
// or key box as a click would. While a modal window is open, the focus stays
// inside it. A page with nothing to focus (an intro's "click to begin")
// takes Return, keypad Enter and Space as a click on it. Other GUIs keep the
// plain Tab walk.

#include <typeinfo>

#include "framework/KeyInput.h"
#include "gui/BindWindow.h"
#include "gui/ChoiceWindow.h"
#include "gui/ListWindow.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"

// The windows under this one that keys can reach, in drawing order: shown,
// taking events, able to take the focus and not of zero size. Only the
// active page of a tab container counts, and a focusable window's own parts
// (a list's scroll bar) are not stops of their own.
void koWindow::CollectMenuStops(koList<koWindow*>& stops) {
    const bool tabbed = IsTabContainer();
    int tabNumber = 0;
    for (int i = 0; i < drawWindows.Num(); i++) {
        koWindow* w = drawWindows[i].win;
        if (w == nullptr) {
            continue;
        }
        if (tabbed && w->defKeyword.Icmp("tabDef") == 0 && tabNumber++ != tabActiveIndex) {
            continue;
        }
        if (!static_cast<bool>(w->visible) || static_cast<bool>(w->noEvents)) {
            continue;
        }
        if (w->flags & WIN_CANFOCUS) {
            const koRectangle& r = w->rect;
            if (r.w > 0.0f && r.h > 0.0f) {
                stops.Append(w);
            }
            continue;
        }
        w->CollectMenuStops(stops);
    }
}

// The topmost shown modal window under this one, or null.
koWindow* koWindow::FindOpenModal() {
    koWindow* found = nullptr;
    for (int i = 0; i < drawWindows.Num(); i++) {
        koWindow* w = drawWindows[i].win;
        if (w == nullptr || !static_cast<bool>(w->visible) || static_cast<bool>(w->noEvents)) {
            continue;
        }
        if (w->flags & WIN_MODAL) {
            found = w;
        }
        if (koWindow* inner = w->FindOpenModal()) {
            found = inner;
        }
    }
    return found;
}

// Hands the command text a window's event left in the GUI's return buffer to
// this window's own, which the result step of the event rewrites.
void koWindow::KeepCommand(const char* text) {
    if (text != nullptr && text[0] != '\0') {
        const koStr command = text;
        AddCommand(command.c_str());
    }
}

// Focuses a stop found by the keys. A list's highlighted row becomes its
// picked row, so that what the list shows is what its action acts on (the
// server that Join then joins, the save whose details show).
void koWindow::MenuFocus(koWindow* w, bool* updateVisuals) {
    SetFocus(w);
    keyboardFocusShown = true;
    if (koListWindow* list = dynamic_cast<koListWindow*>(w)) {
        KeepCommand(list->PickCurrentRow(updateVisuals));
    }
}

void koWindow::MenuMoveFocus(int step, bool* updateVisuals) {
    koWindow* modal = FindOpenModal();
    koList<koWindow*> stops;
    (modal != nullptr ? modal : this)->CollectMenuStops(stops);
    const int n = stops.Num();
    if (n == 0) {
        return;
    }
    const int at = stops.FindIndex(focusedChild);
    int next;
    if (at < 0) {
        next = step > 0 ? 0 : n - 1;
    } else {
        next = ((at + step) % n + n) % n;
    }
    MenuFocus(stops[next], updateVisuals);
}

// Return on the focused window is a click on it, for the windows whose click
// does not depend on where the pointer is. Lists and edit fields answer
// Return themselves; a slider follows the pointer. With the focus on no
// window the keys reach, Return presses the only one there is (a message's
// OK) and otherwise shows the focus on the first one. On a page with none,
// Return, keypad Enter and Space are a click on the page.
void koWindow::MenuActivateFocused(int key, bool* updateVisuals) {
    koWindow* modal = FindOpenModal();
    koWindow* page = modal != nullptr ? modal : this;
    koList<koWindow*> stops;
    page->CollectMenuStops(stops);
    if (stops.Num() == 0) {
        if (!actionDownRun) {
            actionDownRun = page->RunScript(ON_ACTION);
        }
        if (page != this) {
            KeepCommand(page->cmd.c_str());
            page->cmd.Clear();
        }
        return;
    }
    if (key == K_SPACE) {
        return;
    }
    koWindow* w = focusedChild;
    if (stops.FindIndex(w) < 0) {
        if (stops.Num() > 1) {
            MenuFocus(stops[0], updateVisuals);
            return;
        }
        w = stops[0];
        MenuFocus(w, updateVisuals);
    }
    const bool clickable = typeid(*w) == typeid(koWindow) || dynamic_cast<koChoiceWindow*>(w) != nullptr ||
                           dynamic_cast<koBindWindow*>(w) != nullptr;
    if (!clickable) {
        return;
    }
    sysEvent_s click = {};
    click.eventType = SE_KEY;
    click.value = K_MOUSE1;
    click.value2 = 1;
    KeepCommand(w->HandleEvent(&click, updateVisuals));
    keyboardFocusShown = true;
}

void koWindow::MenuKey(int key, bool* updateVisuals) {
    // A list moves its selection with the arrows; Tab leaves it.
    const bool arrowsTaken = dynamic_cast<koListWindow*>(focusedChild) != nullptr;
    switch (key) {
        case K_TAB:
            MenuMoveFocus(koKeyInput::IsDown(K_SHIFT) ? -1 : 1, updateVisuals);
            break;
        case K_UPARROW:
        case K_KP_UPARROW:
            if (!arrowsTaken) {
                MenuMoveFocus(-1, updateVisuals);
            }
            break;
        case K_DOWNARROW:
        case K_KP_DOWNARROW:
            if (!arrowsTaken) {
                MenuMoveFocus(1, updateVisuals);
            }
            break;
        case K_ENTER:
        case K_KP_ENTER:
        case K_SPACE:
            MenuActivateFocused(key, updateVisuals);
            break;
        default:
            break;
    }
}

bool koWindow::ShowsKeyboardFocus() const {
    if (!(flags & WIN_FOCUS) || gui == nullptr) {
        return false;
    }
    const koWindow* desktop = gui->GetDesktop();
    return desktop != nullptr && desktop != this && (desktop->flags & WIN_MENUGUI) != 0 &&
           desktop->keyboardFocusShown && desktop->focusedChild == this;
}
