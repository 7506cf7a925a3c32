// Input routing through a window tree: focus, capture, mouse-over, event
// scripts and the command text an event hands back to the GUI's caller.

#include <cstdio>

#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/GuiMaterials.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "sys/Sys.h"

// Carries input events from the desktop window down to the child under the cursor or the one with
// the focus, runs the scripts they set off, and returns the command text that results. HandleEvent
// is the entry: mouse buttons go to HandleMouseButton, movement to RouteMouseCoords, and the
// remaining keys and characters to the focused window. The desktop holds the focus and capture
// pointers, and hover scripts have their text moved there. Each HandleEvent call clears cmd first
// and, at its end, copies it into the GUI's return string. Activation, triggers, named events and
// state changes walk the same tree.
bool koWindow::actionDownRun = false;
// Both flags are shared by all windows and reset when the desktop starts an event. They let the
// innermost window that has an action script claim a click, so that its ancestors do not run
// theirs for the same event.
bool koWindow::actionUpRun = false;

static constexpr int K_MOUSE2 = K_MOUSE1 + 1;
static constexpr int K_MOUSE3 = K_MOUSE1 + 2;

// Indices into scripts[], which RunScript checks against SCRIPT_COUNT. Changing a value here makes
// the event pick another slot.
static constexpr int ON_MOUSEENTER = 0;
static constexpr int ON_MOUSEEXIT = 1;
static constexpr int ON_ACTIVATE = 3;
static constexpr int ON_DEACTIVATE = 4;
static constexpr int ON_ESC = 5;
static constexpr int ON_TRIGGER = 7;
static constexpr int ON_ACTIONRELEASE = 8;

// Adopts the parent's gui when the two differ. It looks one level up and no further, so a deep
// window is right once its parent has been resolved. The result can be null, and callers test for
// that.
koUserInterfaceLocal* koWindow::ResolveGui() {
    if (parent != nullptr && parent->gui != nullptr && parent->gui != gui) {
        gui = parent->gui;
    }
    return gui;
}

// Answers true when the list was really executed. HandleMouseButton stores that answer in the
// click flags, so a missing, refused or invalid list must answer false to leave the click to
// another window.
bool koWindow::RunScriptList(koGuiScriptList* list) {
    // Scripts that raise named events can raise themselves, or each other in
    // a fan that doubles at every level: both the depth and the number of
    // lists one outermost list may set off are bounded.
    static int depth = 0;
    static int runs = 0;
    static bool warned = false;
    if (list == nullptr) {
        return false;
    }
    // Depth zero means an outermost list, which starts a fresh budget. A list raised from inside
    // Execute finds a depth above zero and goes on counting against the same one.
    if (depth == 0) {
        runs = 0;
        warned = false;
    }
    if (depth >= MAX_SCRIPT_NESTING || runs >= MAX_SCRIPT_RUNS) {
        // A fan can be refused many times over; one message per outermost list is enough.
        if (!warned) {
            koUserInterfaceLocal* ui = ResolveGui();
            common->Warning(depth >= MAX_SCRIPT_NESTING
                                ? "GUI: scripts nested too deeply in window %s (gui %s)"
                                : "GUI: scripts raise too many scripts in window %s (gui %s)",
                            name.c_str(), ui != nullptr ? ui->Name() : "");
            warned = true;
        }
        return false;
    }
    runs++;
    // A scope object, so that the early return for an invalid list leaves the depth balanced as
    // well.
    const koDepthGuard guard(depth);
    // Asked with the pointer before the list is used in any way; the warning therefore prints
    // addresses and nothing read from the list.
    if (!koGuiScriptList::IsValid(list)) {
        common->Warning("GUI: skipping invalid script list %p for window %p", static_cast<void*>(list),
                        static_cast<void*>(this));
        return false;
    }
    list->Execute(this);
    return true;
}

bool koWindow::RunScript(int n) {
    if (n < 0 || n >= SCRIPT_COUNT) {
        return false;
    }
    return RunScriptList(scripts[n]);
}

// Retires the lists of the whole subtree. Slots in scripts[] may be empty and are tested, while
// timeline and named event entries must hold a list.
void koWindow::RetireScripts() {
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        if (scripts[i] != nullptr) {
            scripts[i]->Retire();
        }
    }
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        timeLineEvents[i]->event->Retire();
    }
    for (int i = 0; i < namedEvents.Num(); i++) {
        namedEvents[i]->mEvent->Retire();
    }
    for (int i = 0; i < children.Num(); i++) {
        children[i]->RetireScripts();
    }
}

// Joins commands with a separator: "a" followed by "b" gives "a ; b". The first command gets none
// in front.
void koWindow::AddCommand(const char* text) {
    if (cmd.Length() == 0) {
        cmd = text;
    } else {
        cmd += " ; ";
        cmd += text;
    }
}

// focusedChild means something on the desktop alone; other windows answer null whatever the field
// holds. GetCaptureChild follows the same rule.
koWindow* koWindow::GetFocusedChild() {
    return (flags & WIN_DESKTOP) ? focusedChild : nullptr;
}

koWindow* koWindow::GetCaptureChild() {
    return (flags & WIN_DESKTOP) ? captureChild : nullptr;
}

// May be called on any window, but the focus is recorded on the desktop. Returns the window that
// had it before; null means either that there was none or that the request was refused.
koWindow* koWindow::SetFocus(koWindow* w, bool) {
    if (w == nullptr || !(w->flags & WIN_CANFOCUS)) {
        return nullptr;
    }
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    if (desktop == nullptr) {
        return nullptr;
    }
    koWindow* last = desktop->focusedChild;
    // The old window is told before the new one, and focusedChild changes last, so both
    // notifications still find the old window recorded. Focusing the window that already has the
    // focus runs through both as well.
    if (last != nullptr) {
        last->flags &= ~WIN_FOCUS;
        last->LoseFocus();
    }
    w->flags |= WIN_FOCUS;
    w->GainFocus();
    desktop->focusedChild = w;
    return last;
}

// Looks for the present holder among this window's own children and tells the first one found that
// it lost the capture. A null w stops there, without naming a new holder.
koWindow* koWindow::SetCapture(koWindow* w) {
    koWindow* last = nullptr;
    for (int i = 0; i < children.Num(); i++) {
        if (children[i]->flags & WIN_CAPTURE) {
            last = children[i];
            last->LoseCapture();
            break;
        }
    }
    if (w == nullptr) {
        return last;
    }
    w->flags |= WIN_CAPTURE;
    w->GainCapture();
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    if (desktop != nullptr) {
        desktop->captureChild = w;
    }
    return last;
}

// Clears the hover as well as the capture. The next mouse move then finds no overChild and runs
// the enter script again for the window under the cursor; no exit script runs here.
void koWindow::ResetCapture() {
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    if (desktop == nullptr) {
        return;
    }
    if (desktop->captureChild != nullptr) {
        desktop->captureChild->LoseCapture();
        desktop->captureChild = nullptr;
    }
    desktop->overChild = nullptr;
}

void koWindow::ResetCinematics() {
    if (background != nullptr) {
        koUserInterfaceLocal* ui = ResolveGui();
        guiMaterials->ResetCinematicTime(background, ui != nullptr ? ui->GetTime() : 0);
    }
}

void koWindow::MouseEnter() {
    if (!static_cast<bool>(noEvents)) {
        RunScript(ON_MOUSEENTER);
    }
}

void koWindow::MouseExit() {
    if (!static_cast<bool>(noEvents)) {
        RunScript(ON_MOUSEEXIT);
    }
}

// Works from the top down: a window's own script runs before those of its children.
void koWindow::Activate(bool activate, koStr& act) {
    // Taken for the desktop alone, as its scripts may replace it while this walk is still using
    // its child list. Children pass null and rely on the desktop's scope.
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? ResolveGui() : nullptr);
    // Variables are refreshed first so that the script reads current values.
    for (int i = 0; i < updateVars.Num(); i++) {
        updateVars[i]->Update();
    }
    RunScript(activate ? ON_ACTIVATE : ON_DEACTIVATE);
    for (int i = 0; i < children.Num(); i++) {
        children[i]->Activate(activate, act);
    }
    if (act.Length() != 0) {
        act += " ; ";
    }
}

void koWindow::Trigger() {
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? ResolveGui() : nullptr);
    RunScript(ON_TRIGGER);
    for (int i = 0; i < children.Num(); i++) {
        children[i]->Trigger();
    }
    StateChanged(true);
}

// Refreshes variables, then the registers computed from them, then the draw windows. The order
// matters because expressions read the variables.
void koWindow::StateChanged(bool redraw) {
    for (int i = 0; i < updateVars.Num(); i++) {
        updateVars[i]->Update();
    }
    if (expressionRegisters.Num() != 0 && numOps != 0) {
        EvalRegs(-1, true);
    }
    for (int i = 0; i < drawWindows.Num(); i++) {
        drawWindows[i].win->StateChanged(redraw);
    }
    if (redraw) {
        // The recursion reaches this point in nested windows too; the flag keeps them from each
        // starting a redraw of their own.
        if (flags & WIN_DESKTOP) {
            Redraw(0.0f, 0.0f);
        }
        if (background != nullptr && guiMaterials->CinematicLength(background) != 0) {
            koUserInterfaceLocal* ui = ResolveGui();
            guiMaterials->UpdateCinematic(background, ui != nullptr ? ui->GetTime() : 0);
        }
    }
}

// Runs this window's event of that name, if it has one, and passes the name on to the children
// either way, so one call can set off several scripts.
void koWindow::RunNamedEvent(const char* eventName) {
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? ResolveGui() : nullptr);
    const auto named = eventName != nullptr ? namedEventPositions.find(eventName) : namedEventPositions.end();
    if (named != namedEventPositions.end()) {
        // The map holds positions in namedEvents, so the two have to be changed together.
        const int i = named->second;
        // Variables first, then the registers that depend on them, so that conditions in the
        // script see the present state.
        for (int j = 0; j < updateVars.Num(); j++) {
            updateVars[j]->Update();
        }
        if (expressionRegisters.Num() != 0 && numOps != 0) {
            EvalRegs(-1, true);
        }
        RunScriptList(namedEvents[i]->mEvent);
    }
    for (int i = 0; i < children.Num(); i++) {
        children[i]->RunNamedEvent(eventName);
    }
    // Credit windows react to three built-in names, compared without regard to case, in addition
    // to any script of the same name that ran above.
    if (IsCreditDef()) {
        if (koStr::Icmp(eventName, "Enable") == 0) {
            creditActive = true;
        } else if (koStr::Icmp(eventName, "Disable") == 0) {
            creditActive = false;
        } else if (koStr::Icmp(eventName, "Reset") == 0) {
            splineStartTime = -1;
        }
    }
}

// Hands a child's command text to the desktop, where the event's text is
// collected.
static void MoveCommandToDesktop(koWindow* from, koWindow* desktop) {
    // Without this test AddCommand would add a bare separator to text already collected.
    if (from->cmd.Length() == 0) {
        return;
    }
    // The desktop's own text is already in the right place. For a child the text is added before
    // the clear, since it is read from the child's string.
    if (desktop != nullptr && desktop != from) {
        desktop->AddCommand(from->cmd.c_str());
        from->cmd.Clear();
    }
}

// The arguments are the values of the mouse event; hit tests use the GUI's cursor position
// instead. Hover commands do not come back as the return value: they are collected in the
// desktop's cmd.
const char* koWindow::RouteMouseCoords(float xd, float yd) {
    // The capture held by the desktop itself is not followed: it recursed
    // without end.
    if ((flags & WIN_DESKTOP) && captureChild != nullptr && captureChild != this) {
        return captureChild->RouteMouseCoords(xd, yd);
    }
    if (xd == -2000.0f || yd == -2000.0f) {
        return "";
    }
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return "";
    }
    koWindow* desktop = ui->GetDesktop();
    const float x = ui->CursorX();
    const float y = ui->CursorY();
    // Later children lie on top, so the search runs backwards and the first hit ends it. Hidden
    // windows and those with noEvents let the cursor through to what lies below.
    for (int i = children.Num() - 1; i >= 0; i--) {
        koWindow* child = children[i];
        if (child == nullptr || !static_cast<bool>(child->visible) || static_cast<bool>(child->noEvents) ||
            !child->Contains(child->drawRect, x, y)) {
            continue;
        }
        if (dc != nullptr) {
            dc->SetCursor(child->cursor);
        }
        child->hover = true;
        // Deeper windows are reached just when the child was already hovered. Moving straight onto
        // a button in a panel enters the panel with the first move and the button with the second.
        if (overChild == child) {
            if (!(child->flags & WIN_HOLDCAPTURE)) {
                child->RouteMouseCoords(xd, yd);
            }
        } else {
            // The old window's exit text is handed over before the new one's enter text, so the
            // caller gets them in that order.
            if (overChild != nullptr) {
                overChild->MouseExit();
                MoveCommandToDesktop(overChild, desktop);
            }
            overChild = child;
            child->MouseEnter();
            MoveCommandToDesktop(child, desktop);
        }
        return "";
    }
    // The cursor is over none of the children, so the last hovered one is left.
    if (overChild != nullptr) {
        overChild->MouseExit();
        MoveCommandToDesktop(overChild, desktop);
        overChild = nullptr;
    }
    return "";
}

// Moves the focus to the next (or, with SHIFT, the previous) window that can
// take it, descending into groups and climbing out of them; it never wraps
// around and never scans the desktop's own list again after leaving a
// group.
void koWindow::TabNavigate() {
    koWindow* start = focusedChild;
    if (start == nullptr) {
        return;
    }
    const bool back = koKeyInput::IsDown(K_SHIFT);
    // The walk's position is the pair par and child: scanning resumes beside child in par's list,
    // and a null child means par was just entered.
    koWindow* child = start;
    koWindow* par = start->parent;
    // A tree whose parent links disagree with its draw lists must not spin.
    for (int guard = 0; guard < 100000; guard++) {
        if (par == nullptr) {
            return;
        }
        const int n = par->drawWindows.Num();
        int idx = 0;
        bool scan = true;
        // A group is entered at its near end: the first entry going forward, the last going back.
        if (child == nullptr) {
            idx = back ? n - 1 : 0;
        } else {
            int pos = -1;
            for (int i = 0; i < n; i++) {
                if (par->drawWindows[i].win == child) {
                    pos = i;
                    break;
                }
            }
            // The window is not in its parent's draw list. Forward, the whole list is scanned from
            // 0; backward, it is skipped and the walk climbs.
            if (pos < 0) {
                scan = !back;
                idx = 0;
            } else {
                // With child at index 2 of 5, forward starts at 3 and backward at 1. From either
                // end the index leaves the range and the scan does not run.
                idx = back ? pos - 1 : pos + 1;
            }
        }
        bool descended = false;
        for (; scan && idx >= 0 && idx < n; idx += back ? -1 : 1) {
            koWindow* w = par->drawWindows[idx].win;
            // Back at the starting window: nothing else could take the focus.
            if (w == start) {
                return;
            }
            if (w == nullptr || static_cast<bool>(w->noEvents) || !static_cast<bool>(w->visible)) {
                continue;
            }
            // Tested before descending, so a group that can take the focus is chosen ahead of its
            // contents.
            if (w->flags & WIN_CANFOCUS) {
                SetFocus(w);
                return;
            }
            if (w->drawWindows.Num() > 0) {
                par = w;
                child = nullptr;
                descended = true;
                break;
            }
        }
        if (descended) {
            continue;
        }
        // The exhausted group becomes the child, so the next round continues beside it in the
        // parent's list.
        child = par;
        par = par->parent;
        if (par == this) {
            return;
        }
    }
}

// MOUSE1 and MOUSE2. Answers true with the text in `result` when the event
// ends here without the window's own result step.
bool koWindow::HandleMouseButton(const sysEvent_s* event, bool* updateVisuals, const char*& result) {
    const int key = event->value;
    const bool down = event->value2 != 0;
    // Used without a null test: HandleEvent calls this after it has found a gui.
    koUserInterfaceLocal* ui = ResolveGui();
    const float x = ui->CursorX();
    const float y = ui->CursorY();
    result = "";

    // A click on a tab ends the event if it changes the active tab. A click on the tab already
    // active goes on to the children.
    if (key == K_MOUSE1 && down && IsTabContainer()) {
        const int tab = GetTabContainerTabAt(x, y);
        if (tab >= 0) {
            const int before = tabActiveIndex;
            koWinVar* active = GetWinVarByName("activetab");
            if (active != nullptr) {
                // The longest int, -2147483648, takes 11 characters and a terminator, so 16 are
                // enough.
                char text[16];
                std::snprintf(text, sizeof(text), "%d", tab);
                active->Set(text);
            }
            UpdateTabContainerState(true);
            if (tabActiveIndex != before) {
                return true;
            }
        }
    }

    // Releasing either button while a child holds the capture just drops the capture; the release
    // is not passed on to the children.
    if (!down && (flags & WIN_DESKTOP) && captureChild != nullptr) {
        captureChild->LoseCapture();
        captureChild = nullptr;
        return true;
    }

    // The child handles the event; it ends here when the child answers with
    // a command, or is modal.
    auto childEnds = [&](koWindow* child) {
        // Read before the child handles the event, since its scripts may change the flags.
        const bool modal = (child->flags & WIN_MODAL) != 0;
        const char* childCmd = child->HandleEvent(event, updateVisuals);
        if (childCmd != nullptr && childCmd[0] != '\0') {
            result = childCmd;
            return true;
        }
        return modal;
    };

    // Topmost first. A child that answers without a command and is not modal does not stop the
    // loop, so overlapping siblings below it may get the same click.
    for (int i = children.Num() - 1; i >= 0; i--) {
        koWindow* child = children[i];
        if (child == nullptr || !static_cast<bool>(child->visible) ||
            !child->Contains(child->drawRect, x, y) || static_cast<bool>(child->noEvents)) {
            continue;
        }
        if (down && (child->flags & WIN_MODAL)) {
            // A modal window comes to the top of its siblings.
            children.RemoveIndex(i);
            children.Append(child);
        }
        const bool inClient = child->Contains(child->clientRect, x, y);
        if (key == K_MOUSE1) {
            if (down) {
                SetFocus(child);
                if (child->flags & WIN_HOLDCAPTURE) {
                    SetCapture(child);
                }
            }
            if (inClient) {
                SetFocus(child);
                if (childEnds(child)) {
                    return true;
                }
            } else if (down) {
                SetFocus(child);
                if (gui_edit.GetBool()) {
                    SetCapture(child);
                }
                return true;
            }
        } else {
            if (down) {
                SetFocus(child);
            }
            const koWindow* desktop = ui->GetDesktop();
            // The second button also reaches the child holding the desktop's capture when the
            // cursor is in its drawRect but outside its client area.
            if (inClient || ((flags & WIN_DESKTOP) && desktop == this && captureChild == child)) {
                if (gui_edit.GetBool() && (child->flags & WIN_SELECTED)) {
                    SetCapture(child);
                }
                if (childEnds(child)) {
                    return true;
                }
            }
        }
    }

    // Reached when no child ended the event. A flag turns true if a script really ran, so a child
    // without an action script leaves the press to its parent.
    if (key == K_MOUSE1) {
        if (down && !actionDownRun) {
            actionDownRun = RunScript(ON_ACTION);
        } else if (!actionUpRun && scripts[ON_ACTIONRELEASE] != nullptr) {
            actionUpRun = RunScript(ON_ACTIONRELEASE);
        }
    }
    return false;
}

// Hands an event to the desktop's focused window. True with its text when
// that text ends the event.
bool koWindow::PassToFocused(const sysEvent_s* event, bool* updateVisuals, const char*& result) {
    // Mends a fault: a desktop that took the focus itself handed each event
    // to itself again without end.
    if (!(flags & WIN_DESKTOP) || focusedChild == nullptr || focusedChild == this) {
        return false;
    }
    // An answer without text counts as not handled, and the caller then goes on with its own
    // meaning of the key, such as moving the focus on TAB.
    const char* childCmd = focusedChild->HandleEvent(event, updateVisuals);
    if (childCmd != nullptr && childCmd[0] != '\0') {
        result = childCmd;
        return true;
    }
    return false;
}

// Returns either a literal or a pointer into the GUI's return string, which a later event
// overwrites; a caller that needs the text longer has to copy it.
const char* koWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    if (ResolveGui() == nullptr) {
        return "";
    }
    // A desktop replaced by its own scripts is freed as this scope ends,
    // after the last use of it below.
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? gui : nullptr);
    cmd.Clear();

    if (flags & WIN_DESKTOP) {
        // Reset by the desktop alone: children handle the same event inside this call and must see
        // what the windows within them have claimed.
        actionDownRun = false;
        actionUpRun = false;
        if (expressionRegisters.Num() != 0 && numOps != 0) {
            EvalRegs(-1, true);
        }
        // A gap of 15 is still skipped and 16 runs the events. They come before CalcRects so that
        // the rectangles used for hit tests reflect what they changed.
        if (GuiTimeSince(gui->GetTime(), lastTimeRun) > 15) {
            RunTimeEvents(gui->GetTime());
        }
        CalcRects(0.0f, 0.0f);
        // The default is set first; a child found under the cursor replaces it later in the same
        // event.
        if (dc != nullptr) {
            dc->SetCursor(koDeviceContext::CURSOR_MENU);
        }
    }

    // A hidden window or one with noEvents skips the input but still reaches the result step, so
    // text from the time events above is not lost.
    if (static_cast<bool>(visible) && !static_cast<bool>(noEvents) && gui != nullptr) {
        if (IsTabContainer()) {
            UpdateTabContainerState(true);
        }
        const char* result = "";
        if (event->eventType == SE_KEY) {
            if (expressionRegisters.Num() != 0) {
                EvalRegs(-1, true);
            }
            if (updateVisuals != nullptr) {
                *updateVisuals = true;
            }
            const int key = event->value;
            const bool down = event->value2 != 0;
            if (key == K_MOUSE1 || key == K_MOUSE2) {
                if (HandleMouseButton(event, updateVisuals, result)) {
                    return result;
                }
            } else if (key == K_MOUSE3) {
                // In edit mode this button toggles the selection of the children under the cursor.
                // Selecting one deselects this window and ends the event; deselecting one lets the
                // search go on to later children.
                if (gui_edit.GetBool()) {
                    const float x = gui->CursorX();
                    const float y = gui->CursorY();
                    for (int i = 0; i < children.Num(); i++) {
                        koWindow* child = children[i];
                        const koRectangle& r = child->drawRect;
                        if ((r.w == 0.0f && r.h == 0.0f) || x < r.x || x > r.x + r.w || y < r.y ||
                            y > r.y + r.h) {
                            continue;
                        }
                        if (down) {
                            child->flags ^= WIN_SELECTED;
                            if (child->flags & WIN_SELECTED) {
                                flags &= ~WIN_SELECTED;
                                return "childsel";
                            }
                        }
                    }
                }
            } else if (key == K_TAB && down) {
                // The focused window sees TAB first. The focus moves on if it answered with no
                // text.
                if ((flags & WIN_DESKTOP) && focusedChild != nullptr) {
                    if (PassToFocused(event, updateVisuals, result)) {
                        return result;
                    }
                    TabNavigate();
                }
            } else if (key == K_ESCAPE && down) {
                if (PassToFocused(event, updateVisuals, result)) {
                    return result;
                }
                RunScript(ON_ESC);
            } else if (key == K_ENTER) {
                if (PassToFocused(event, updateVisuals, result)) {
                    return result;
                }
                // Press and release both arrive here and run different scripts, as with a mouse
                // button.
                if (flags & WIN_WANTENTER) {
                    RunScript(down ? ON_ACTION : ON_ACTIONRELEASE);
                }
            } else if (PassToFocused(event, updateVisuals, result)) {
                return result;
            }
        } else if (event->eventType == SE_CHAR) {
            if (PassToFocused(event, updateVisuals, result)) {
                return result;
            }
        } else if (event->eventType == SE_MOUSE) {
            if (updateVisuals != nullptr) {
                *updateVisuals = true;
            }
            const char* mouseRet =
                RouteMouseCoords(static_cast<float>(event->value), static_cast<float>(event->value2));
            if (mouseRet != nullptr && mouseRet[0] != '\0') {
                return mouseRet;
            }
        }
    }

    // Asked again because scripts have run since the first test. Without a gui there is no return
    // string, and the text is dropped so that it does not linger.
    if (ResolveGui() == nullptr) {
        cmd.Clear();
        return "";
    }
    // Windows with the same gui write to the same string. That is why a child's text is returned
    // at once further up: going on to this assignment would replace it.
    koStr& ret = gui->ReturnCommand();
    ret = cmd;
    koStr& pending = gui->PendingCommand();
    // Text queued on the GUI follows the window's own, so "a" and a pending "b" give "a ; b".
    // Clearing it makes sure it is delivered once.
    if (pending.Length() != 0) {
        ret += " ; ";
        ret += pending;
        pending.Clear();
    }
    cmd.Clear();
    return ret.c_str();
}
