// The edit window: typing, cursor movement, scrolling and the cvar mirror.

#include "gui/EditWindow.h"

#include <algorithm>
#include <cmath>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "gui/CvarGroupEvent.h"
#include "gui/GuiMaterials.h"
#include "gui/SliderWindow.h"
#include "gui/UserInterfaceLocal.h"
#include "library/Parser.h"
#include "sys/Sys.h"

namespace {
// Numbers passed to RunScript. The action script runs after an edit and also on Enter, ahead of
// the enter script; the max chars script runs when a character is refused for lack of room.
constexpr int SCRIPT_ACTION = 2;
constexpr int SCRIPT_ESC = 5;
constexpr int SCRIPT_ACTION_RELEASE = 8;
constexpr int SCRIPT_ENTER = 9;
constexpr int SCRIPT_ENTER_RELEASE = 10;
constexpr int SCRIPT_MAX_CHARS = 20;
}  // namespace

koEditWindow::koEditWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    maxChars = 128;
    paintOffset = 0;
    cursorPos = 0;
    cursorLine = 0;
    cvarMax = 0;
    wrap = false;
    readonly = false;
    numeric = false;
    // Created here but not yet a child window; InitScroller inserts it once the layout is known.
    scrollBar = new koSliderWindow(d, g);
    scrollBarSize = 0.0f;
    lastTextLength = 0;
    forceScroll = false;
    password = false;
    boundCvar = nullptr;
    liveUpdate = true;
}

koEditWindow::~koEditWindow() {
    // Until InitScroller has inserted the bar it has no link to this window and must be deleted
    // here. Once this window is its parent, deleting it here as well would leave the child list
    // with a dangling pointer.
    if (scrollBar != nullptr && scrollBar->GetParent() != this) {
        delete scrollBar;
    }
}

koWinVar* koEditWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(
        varName,
        {{"cvar", &cvarVar}, {"password", &password}, {"liveUpdate", &liveUpdate}, {"cvarGroup", &cvarGroup}},
        fixup, owner);
}

// Reads the settings special to this window, matching names without regard to case, and passes
// unknown ones to koWindow. True means the value has been consumed from the parser.
bool koEditWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "maxchars") == 0) {
        maxChars = src->ParseInt();
        return true;
    }
    if (koStr::Icmp(varName, "cvarMax") == 0) {
        cvarMax = src->ParseInt();
        return true;
    }
    if (koStr::Icmp(varName, "source") == 0) {
        ParseString(src, sourceFile);
        return true;
    }
    if (koStr::Icmp(varName, "password") == 0) {
        password = src->ParseBool();
        return true;
    }
    // Pointers to members let one loop set the plain bool settings. password is a window variable
    // of another type and so cannot be in this table.
    const struct {
        const char* name;
        bool koEditWindow::*field;
    } bools[] = {{"numeric", &koEditWindow::numeric},
                 {"wrap", &koEditWindow::wrap},
                 {"readonly", &koEditWindow::readonly},
                 {"forceScroll", &koEditWindow::forceScroll}};
    for (const auto& b : bools) {
        if (koStr::Icmp(varName, b.name) == 0) {
            this->*b.field = src->ParseBool();
            return true;
        }
    }
    return koWindow::ParseInternalVar(varName, src);
}

// Reads the text again from the state when it is tied to a name there. Called before the text is
// used, so that edits and drawing start from the current value.
void koEditWindow::RefreshText() {
    if (text.NeedsUpdate() && text.GetName()[0] != '\0') {
        text.Update();
    }
}

void koEditWindow::StoreText(const koStr& newText) {
    text = newText.c_str();
}

// Looks the cvar up once and keeps the pointer. An undefined name gives a warning and leaves
// boundCvar null, which turns UpdateCvar into a no-op.
void koEditWindow::InitCvar() {
    if (cvarVar.Length() == 0) {
        boundCvar = nullptr;
        return;
    }
    boundCvar = cvarSystem->Find(cvarVar.c_str());
    if (boundCvar == nullptr) {
        common->Warning("koEditWindow::InitCvar: gui '%s' window '%s' references undefined cvar '%s'",
                        gui != nullptr ? gui->Name() : "", name.c_str(), cvarVar.c_str());
    }
}

// Copies the cvar into the text when read is true, and the text into the cvar otherwise. With
// liveUpdate off, only forced calls get through; those come from RunNamedEvent.
void koEditWindow::UpdateCvar(bool read, bool force) {
    if ((!force && !static_cast<bool>(liveUpdate)) || boundCvar == nullptr) {
        return;
    }
    if (read) {
        StoreText(boundCvar->GetString());
        return;
    }
    boundCvar->SetString(text.c_str());
    // A cvarMax of 0 means no cap. With cvarMax 100, typing "250" stores 250 and then 100; the
    // text itself changes when the next Draw reads the cvar back, provided liveUpdate is on.
    if (cvarMax != 0 && boundCvar->GetInteger() > cvarMax) {
        boundCvar->SetInteger(cvarMax);
    }
}

// Puts the scroll bar along the right edge of the client area, as wide as its image: a client
// width of 200 and an image of 16 place it at x 184. scrollBarSize is also what the wrapped layout
// takes off the text width.
void koEditWindow::InitScroller() {
    const char* barName = "gfx/guis/scrollbarv";
    const koMaterial* mat = GUI_FindMaterial(barName);
    scrollBarSize = static_cast<float>(guiMaterials->ImageWidth(mat));
    const koRectangle r(clientRect.w - scrollBarSize, 0.0f, scrollBarSize, clientRect.h);
    scrollBar->InitWithDefaults("_scrollerWinV", r, foreColor, matColor, barName, "gfx/guis/scrollbar_thumb",
                                true, true);
    InsertChild(scrollBar, nullptr);
    scrollBar->SetBuddy(this);
}

// Finishes setup after parsing. CursorRule comes after InitScroller because it lays out the text
// with the bar's width and sets the bar's range.
void koEditWindow::PostParse() {
    koWindow::PostParse();
    // A maxchars of 0 in the definition stands for 10, not for unlimited.
    if (maxChars == 0) {
        maxChars = 10;
    }
    // A source file replaces the text from the definition; an empty or unreadable file leaves the
    // text empty.
    if (sourceFile.Length() != 0) {
        void* buffer = nullptr;
        const int len = fileSystem->ReadFile(sourceFile.c_str(), &buffer);
        if (len > 0 && buffer != nullptr) {
            StoreText(koStr(static_cast<const char*>(buffer), 0, len));
        } else {
            StoreText(koStr(""));
        }
        // Also releases the buffer of a file that was opened but had no content.
        if (buffer != nullptr) {
            fileSystem->FreeFile(buffer);
        }
    }
    InitCvar();
    InitScroller();
    CursorRule();
    flags |= WIN_CANFOCUS;
}

// Puts the cursor at the end of the text; CursorRule then overrides that for readonly and
// single-character windows.
void koEditWindow::GainFocus() {
    RefreshText();
    cursorPos = text.Length();
    CursorRule();
}

void koEditWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    // Activation loads the cvar even with liveUpdate off, so the window starts from the current
    // value.
    if (activate && boundCvar != nullptr) {
        StoreText(boundCvar->GetString());
    }
    CursorRule();
}

// Lets a group event load or store the cvar on demand. The update is forced, which is how a window
// with liveUpdate off exchanges its value. read is set by GUI_CvarGroupEvent and used only when
// that returns true.
void koEditWindow::RunNamedEvent(const char* eventName) {
    bool read;
    if (GUI_CvarGroupEvent(eventName, cvarGroup.c_str(), read)) {
        UpdateCvar(read, true);
    }
}

// Brings cursorPos back into its valid range and scrolls to it. Readonly gives -1, which shows no
// cursor; a single-character window stays at 0; otherwise it lies between 0 and the text length.
// Call it after moving the cursor.
void koEditWindow::CursorRule() {
    if (readonly) {
        cursorPos = -1;
    } else if (maxChars == 1) {
        cursorPos = 0;
    } else {
        // Mends a fault: line moves use the last layout, which may predate a
        // change of the text, and left the cursor outside it (before 0 or
        // past the end).
        cursorPos = std::max(0, std::min(cursorPos, text.Length()));
    }
    if (dc != nullptr) {
        EnsureCursorVisible();
    }
}

// Scrolls so that the cursor can be seen. With wrap it lays the text out without drawing, which
// refreshes lineBreaks and cursorLine for the arrow, Home and End keys, and sets the scroll bar.
// Without wrap it adjusts paintOffset, the sideways shift used by Draw.
void koEditWindow::EnsureCursorVisible() {
    SetFont();
    if (wrap) {
        lineBreaks.Clear();
        koRectangle r = textRect;
        r.w -= scrollBarSize;
        dc->DrawText(text.c_str(), textScale, textAlign, foreColor, r, true,
                     (flags & WIN_FOCUS) ? cursorPos : -1, true, &lineBreaks);
        const int lines = lineBreaks.Num();
        // Whole lines that fit, with the same 5 units of spacing as DrawText. A height of 100 and
        // characters 15 high give 5. With 8 lines the range becomes 0 to 4; with 4 lines it is 0
        // to 0, which makes Draw use the unscrolled layout.
        const int fit = GuiScreenInt(textRect.h / (GetMaxCharHeight() + 5.0f));
        if (fit <= lines) {
            scrollBar->SetRange(0.0f, static_cast<float>(lines - fit + 1), 1.0f);
        } else {
            scrollBar->SetRange(0.0f, 0.0f, 1.0f);
        }
        // Keeps the end of the text in view: 8 lines with 5 fitting give 3. It returns early, so
        // cursorLine is not updated here.
        if (forceScroll) {
            scrollBar->SetValue(static_cast<float>(lines - fit));
            return;
        }
        // Without a cursor there is nothing to follow, so the bar stays where it was.
        if (readonly) {
            return;
        }
        cursorLine = 0;
        for (int i = 1; i < lines; i++) {
            if (lineBreaks[i] <= cursorPos) {
                cursorLine = i;
            } else {
                break;
            }
        }
        const int top = static_cast<int>(std::lround(scrollBar->GetValue()));
        if (cursorLine < top) {
            scrollBar->SetValue(static_cast<float>(cursorLine));
        } else if (cursorLine >= top + fit) {
            scrollBar->SetValue(static_cast<float>(cursorLine - fit + 1));
        }
        return;
    }

    int x = 0;
    // Draw shows a '*' for each byte, so the width follows from the position alone.
    if (static_cast<bool>(password)) {
        x = cursorPos * dc->CharWidth('*', textScale);
    } else {
        for (int i = 0; i < cursorPos; i++) {
            RefreshText();
            const char* s = text.c_str();
            if (i >= text.Length()) {
                break;
            }
            // A colour code has no width. This step and the loop's own increment pass both bytes:
            // in "^1ab" with the cursor at 3, only 'a' is counted.
            if (s[i] == '^' && s[i + 1] != '\0' && s[i + 1] != ' ') {
                i++;
                continue;
            }
            x += dc->CharWidth(s[i], textScale);
        }
    }
    const int m = GuiScreenInt(GetMaxCharWidth());
    // Near the left edge the view jumps back so that several characters before the cursor show.
    // With m 10, paintOffset 100 and x 105, the offset becomes 35 and the cursor appears at 70.
    if (x - m < paintOffset) {
        paintOffset = x - 7 * m;
    }
    // The smallest offset that leaves one character width right of the cursor: x 300, width 200
    // and m 10 give 110.
    const int right = GuiScreenInt(static_cast<float>(x) - textRect.w + static_cast<float>(m));
    if (right > paintOffset) {
        paintOffset = right;
    }
    // Must come last, since the jump back goes negative near the start of the text.
    if (paintOffset < 0) {
        paintOffset = 0;
    }
    scrollBar->SetRange(0.0f, 0.0f, 1.0f);
}

// Handles typing in character events, and cursor movement, Del and Ins in key events. Edits go
// through a copy of the text that is stored back whole. The result is a command for the caller or
// an empty string; it can point into cmd, which the next call clears.
const char* koEditWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    // Mends a fault: without wrap the base handling, which clears the last
    // event's text, does not run, so Enter on a window whose scripts set no
    // command returned the last command a second time.
    cmd.Clear();
    // A wrapped window lets the base class act first; a command from there ends the handling.
    if (wrap) {
        const char* ret = koWindow::HandleEvent(event, updateVisuals);
        if (ret != nullptr && ret[0] != '\0') {
            return ret;
        }
    }
    if (event->eventType != SE_KEY && event->eventType != SE_CHAR) {
        return "";
    }
    // Mends a fault: the text was copied before it was read from the state,
    // so an edit applied to a stale copy undid what the state gained since
    // the last draw.
    RefreshText();
    // Mends a fault: text from the state could run past the edit buffer.
    koStr buffer(text.c_str());
    if (buffer.Length() > MAX_EDIT_CHARS) {
        buffer.CapLength(MAX_EDIT_CHARS);
    }
    const int len = text.Length();

    if (event->eventType == SE_CHAR) {
        const int key = event->value;
        // The console keys must not type their character into the text.
        if (key == Sys_GetConsoleKey(false) || key == Sys_GetConsoleKey(true)) {
            return "";
        }
        if (updateVisuals != nullptr) {
            *updateVisuals = true;
        }
        // len' marks the end and bounds inserts; the buffer keeps the whole text, so an
        // edit of a text longer than maxChars loses nothing past it.
        const int lenp = std::min(len, std::min(maxChars, MAX_EDIT_CHARS));
        bool insertable = false;
        if (key == K_ENTER || key == K_KP_ENTER) {
            // Enter with value2 set runs the scripts. With value2 zero it falls through and
            // becomes a line break, in wrapped, writable, non-numeric windows only.
            if (event->value2 != 0) {
                RunScript(SCRIPT_ACTION);
                RunScript(SCRIPT_ENTER);
                return cmd.c_str();
            }
            if (readonly) {
                return "";
            }
            if (!wrap || numeric) {
                return "";
            }
            insertable = true;
        } else if (key == K_ESCAPE) {
            RunScript(SCRIPT_ESC);
            return cmd.c_str();
        }
        // Placed after Enter and Escape so that their scripts also run in a readonly window.
        if (readonly) {
            return "";
        }
        if (key == 8 || key == K_BACKSPACE) {
            if (cursorPos > 0) {
                // A cursor at or past the limit deletes the last character within it. With
                // maxChars 10, 15 bytes of text and cursor 12, byte 9 goes, bytes 10 to 14 stay
                // and the cursor becomes 9.
                if (cursorPos >= lenp) {
                    if (lenp > 0) {
                        koStr rest(buffer.c_str(), lenp, buffer.Length());
                        buffer.CapLength(lenp - 1);
                        buffer += rest;
                    }
                    cursorPos = std::max(0, lenp - 1);
                } else {
                    koStr rest(buffer.c_str(), cursorPos, buffer.Length());
                    buffer.CapLength(cursorPos - 1);
                    buffer += rest;
                    cursorPos--;
                }
                // Text first, then the cvar, then the script, so that the script finds both
                // already changed.
                StoreText(buffer);
                UpdateCvar(false, false);
                RunScript(SCRIPT_ACTION);
            }
            return "";
        }
        if (!insertable) {
            if (!koStr::CharIsPrintable(key)) {
                return "";
            }
            if (numeric && !((key >= '0' && key <= '9') || key == '.')) {
                return "";
            }
        }
        const char c = static_cast<char>(key);
        // The buffer may have been cut to MAX_EDIT_CHARS, so the cursor can lie past its end.
        const int pos = std::max(0, std::min(cursorPos, buffer.Length()));
        // Overstrike replaces the character at the cursor, so the limit applies to the cursor
        // position, not the length: with maxChars 5, "abcde" can still become "abXde", while
        // insert mode refuses the key.
        if (dc != nullptr && dc->GetOverStrike()) {
            if (cursorPos >= maxChars || cursorPos >= MAX_EDIT_CHARS) {
                RunScript(SCRIPT_MAX_CHARS);
                return "";
            }
            if (pos < buffer.Length()) {
                koStr rest(buffer.c_str(), pos + 1, buffer.Length());
                buffer.CapLength(pos);
                buffer += c;
                buffer += rest;
            } else {
                buffer += c;
            }
        } else {
            if (lenp >= MAX_EDIT_CHARS || lenp >= maxChars) {
                RunScript(SCRIPT_MAX_CHARS);
                return "";
            }
            koStr rest(buffer.c_str(), pos, buffer.Length());
            buffer.CapLength(pos);
            buffer += c;
            buffer += rest;
        }
        StoreText(buffer);
        UpdateCvar(false, false);
        RunScript(SCRIPT_ACTION);
        // lenp is the length before the insertion, so a cursor at the old end may still move on by
        // one.
        if (cursorPos <= lenp) {
            cursorPos++;
        }
        CursorRule();
        return "";
    }

    const int key = event->value;
    // A value2 of zero is a key release. Only the release of Enter hands its command back to the
    // caller.
    if (event->value2 == 0) {
        if (key == K_ENTER || key == K_KP_ENTER) {
            RunScript(SCRIPT_ENTER_RELEASE);
            return cmd.c_str();
        }
        RunScript(SCRIPT_ACTION_RELEASE);
        return "";
    }
    if (updateVisuals != nullptr) {
        *updateVisuals = true;
    }
    const int lenp = std::min(len, maxChars);
    const bool ctrl = koKeyInput::IsDown(K_CTRL);
    const char* s = buffer.c_str();
    const int blen = buffer.Length();
    // Out-of-range positions read as '\0', which is not a space, so the word loops are ended by
    // their own bounds.
    auto charAt = [&](int i) { return i >= 0 && i < blen ? s[i] : '\0'; };
    switch (key) {
        case K_ENTER:
        case K_KP_ENTER:
            RunScript(SCRIPT_ACTION);
            RunScript(SCRIPT_ENTER);
            return cmd.c_str();
        case K_ESCAPE:
            RunScript(SCRIPT_ESC);
            return cmd.c_str();
        case K_UPARROW:
            if (ctrl) {
                scrollBar->SetValue(scrollBar->GetValue() - 1.0f);
            } else if (cursorLine > 0 && cursorLine < lineBreaks.Num()) {
                // Going back by the length of the previous line keeps the column: with breaks 0,
                // 10 and 25, cursor 28 becomes 13, column 3 in both lines. Ctrl scrolls the bar
                // and leaves the cursor alone. Without wrap lineBreaks is not filled and the key
                // does nothing.
                cursorPos -= lineBreaks[cursorLine] - lineBreaks[cursorLine - 1];
                CursorRule();
            }
            break;
        case K_DOWNARROW:
            if (ctrl) {
                scrollBar->SetValue(scrollBar->GetValue() + 1.0f);
            } else if (cursorLine >= 0 && cursorLine < lineBreaks.Num() - 1) {
                cursorPos += lineBreaks[cursorLine + 1] - lineBreaks[cursorLine];
                CursorRule();
            }
            break;
        case K_LEFTARROW:
            if (ctrl) {
                // First the spaces, then the word before them: in "foo bar " the cursor goes from
                // 8 to 4.
                while (cursorPos > 0 && charAt(cursorPos - 1) == ' ') {
                    cursorPos--;
                }
                while (cursorPos > 0 && charAt(cursorPos - 1) != ' ') {
                    cursorPos--;
                }
            } else if (cursorPos > 0) {
                cursorPos--;
            }
            CursorRule();
            break;
        case K_RIGHTARROW:
            if (cursorPos < lenp) {
                if (ctrl) {
                    // The rest of the word, then the spaces, to the start of the next word: in
                    // "foo bar" from 1 to 4.
                    while (cursorPos < lenp && charAt(cursorPos) != ' ') {
                        cursorPos++;
                    }
                    while (cursorPos < lenp && charAt(cursorPos) == ' ') {
                        cursorPos++;
                    }
                } else {
                    cursorPos++;
                }
            }
            CursorRule();
            break;
        case K_INS:
            if (!readonly && dc != nullptr) {
                // The mode lives in the shared device context, so it changes for the other edit
                // windows too.
                dc->SetOverStrike(!dc->GetOverStrike());
            }
            break;
        case K_DEL:
            // Removes the character under the cursor, which keeps its position. Characters past
            // maxChars cannot be deleted this way.
            if (!readonly && cursorPos >= 0 && cursorPos < lenp && cursorPos < blen) {
                koStr rest(s, cursorPos + 1, blen);
                buffer.CapLength(cursorPos);
                buffer += rest;
                StoreText(buffer);
                UpdateCvar(false, false);
                RunScript(SCRIPT_ACTION);
            }
            break;
        case K_HOME:
            if (ctrl || cursorLine <= 0 || cursorLine >= lineBreaks.Num()) {
                cursorPos = 0;
            } else {
                cursorPos = lineBreaks[cursorLine];
            }
            CursorRule();
            break;
        case K_END:
            if (ctrl) {
                cursorPos = lenp;
            } else if (cursorLine >= 0 && cursorLine < lineBreaks.Num() - 1) {
                // One before the next line's start, which is the break character itself when the
                // line ended at a space or a single line end.
                cursorPos = lineBreaks[cursorLine + 1] - 1;
            } else {
                cursorPos = lenp;
            }
            CursorRule();
            break;
        default:
            break;
    }
    return "";
}

void koEditWindow::Draw(int, float, float) {
    koVec4 color = foreColor;
    // Takes over changes made to the cvar elsewhere before the text is measured; with liveUpdate
    // off it does nothing.
    UpdateCvar(true, false);
    RefreshText();
    const int len = text.Length();
    // Catches length changes from typing, the state or the cvar. The bar goes to the top first,
    // then CursorRule scrolls down as far as the cursor or forceScroll requires; the other order
    // would lose that position.
    if (len != lastTextLength) {
        scrollBar->SetValue(0.0f);
        CursorRule();
        lastTextLength = len;
    }
    koStr shown = text.c_str();
    if (static_cast<bool>(password)) {
        // Masks a copy of equal length, so cursor positions still fit and the real text is
        // untouched.
        shown.Fill('*', len);
    }
    if (cursorPos > len) {
        cursorPos = len;
    }
    koRectangle r = textRect;
    // Shifts the text left while its right edge stays put: x 10, width 200 and offset 50 give x
    // -40 and width 250.
    r.x -= static_cast<float>(paintOffset);
    r.w += static_cast<float>(paintOffset);
    if (wrap && scrollBar->GetHigh() > 0.0f) {
        r.w -= scrollBarSize;
        const float lineHeight = GetMaxCharHeight() + 5.0f;
        // Moves the rectangle up by the scrolled lines and makes it tall enough for all of them,
        // because DrawText stops at the rectangle's bottom.
        r.y -= scrollBar->GetValue() * lineHeight;
        r.h = static_cast<float>(lineBreaks.Num() + 1) * lineHeight;
    }
    koUserInterfaceLocal* ui = ResolveGui();
    if (hover && !static_cast<bool>(noEvents) && ui != nullptr && Contains(ui->CursorX(), ui->CursorY())) {
        color = hoverColor;
    } else {
        // The pointer has left the window or events are off, so the highlight is dropped.
        hover = false;
    }
    int cursor = -1;
    if (flags & WIN_FOCUS) {
        color = hoverColor;
        cursor = cursorPos;
    }
    // Alignment 0 is ALIGN_LEFT. The layout pass uses textAlign instead, but alignment only shifts
    // lines sideways and does not move the breaks.
    dc->DrawText(shown.c_str(), textScale, 0, color, r, wrap, cursor);
}
