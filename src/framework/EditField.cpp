/*
 * Edits one line of text in a fixed buffer, completes commands and cvars in it, and draws it with
 * a blinking cursor. Key presses go to KeyDownEvent, which moves the cursor and settles a pending
 * completion, and characters go to CharEvent, which changes the text; for a typed letter the key
 * must come first, because CharEvent leaves the completion alone. AutoComplete searches on its
 * first call and steps through the matches on later ones. The buffer, cursor, scroll and
 * completion state are shared by these methods, and since an owner can write to the buffer
 * directly, the event methods pull the cursor back inside the text before using it.
 */
#include "framework/EditField.h"

#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/KeyInput.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/math/Vector.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"

// Holds a field's state during one search. AutoComplete copies the field's state in before the
// callbacks run and copies it out afterwards; without the second copy the counts and the match
// would be lost.
static autoCompleteState_t globalAutoComplete;

// ---------------------------------------------------------------------------
// Completion callbacks: the command and cvar systems report candidates one by
// one through plain functions, so they share the global state.

static bool HasPrefix(const char* s, const char* prefix) {
    return koStr::Icmpn(s, prefix, static_cast<int>(strlen(prefix))) == 0;
}

// Counts the matches and narrows currentMatch to what they all share. The first is copied whole
// and each later one cuts it at the first difference, ignoring case: "com_logDemos" followed by
// "com_preloadDemos" leaves "com_".
static void FindMatches(const char* s) {
    if (!HasPrefix(s, globalAutoComplete.completionString)) {
        return;
    }
    globalAutoComplete.matchCount++;
    if (globalAutoComplete.matchCount == 1) {
        koStr::Copynz(globalAutoComplete.currentMatch, s, sizeof(globalAutoComplete.currentMatch));
        return;
    }
    char* match = globalAutoComplete.currentMatch;
    int i = 0;
    while (match[i] != '\0' && koStr::ToLower(match[i]) == koStr::ToLower(s[i])) {
        i++;
    }
    match[i] = '\0';
}

static void FindIndexMatch(const char* s) {
    if (!HasPrefix(s, globalAutoComplete.completionString)) {
        return;
    }
    // findMatchIndex numbers the matches across all the lists of one pass. With matchIndex 1 the
    // first match is passed over and the second is copied, so the sources must be asked in the
    // same order on every pass.
    if (globalAutoComplete.findMatchIndex == globalAutoComplete.matchIndex) {
        koStr::Copynz(globalAutoComplete.currentMatch, s, sizeof(globalAutoComplete.currentMatch));
    }
    globalAutoComplete.findMatchIndex++;
}

static void PrintMatches(const char* s) {
    if (HasPrefix(s, globalAutoComplete.currentMatch)) {
        common->Printf("    %s\n", s);
    }
}

static void PrintCvarMatches(const char* s) {
    if (HasPrefix(s, globalAutoComplete.currentMatch)) {
        common->Printf("    %s^7 = \"%s\"\n", s, cvarSystem->GetCVarString(s));
    }
}

// This and the next three wrappers report no candidates while their system's pointer is null, so a
// field can be used without those systems.
static void CommandCandidates(void (*callback)(const char*)) {
    if (cmdSystem != nullptr) {
        cmdSystem->CommandCompletion(callback);
    }
}

static void CommandArgCandidates(const char* text, void (*callback)(const char*)) {
    if (cmdSystem != nullptr) {
        cmdSystem->ArgCompletion(text, callback);
    }
}

static void CVarCandidates(void (*callback)(const char*)) {
    if (cvarSystem != nullptr) {
        cvarSystem->CommandCompletion(callback);
    }
}

static void CVarArgCandidates(const char* text, void (*callback)(const char*)) {
    if (cvarSystem != nullptr) {
        cvarSystem->ArgCompletion(text, callback);
    }
}

// ---------------------------------------------------------------------------

koEditField::koEditField() {
    widthInChars = 0;
    // Clear resets just the length and the valid flag, so the strings and counters get their first
    // values here.
    memset(&autoComplete, 0, sizeof(autoComplete));
    Clear();
}

void koEditField::Clear() {
    buffer[0] = '\0';
    cursor = 0;
    scroll = 0;
    autoComplete.length = 0;
    autoComplete.valid = false;
}

void koEditField::SetCursor(int c) {
    const int len = static_cast<int>(strlen(buffer));
    cursor = c < 0 ? 0 : (c > len ? len : c);
}

void koEditField::SetBuffer(const char* text) {
    Clear();
    if (text == nullptr) {
        return;
    }
    // Text longer than 255 characters is cut to leave room for the closing NUL.
    koStr::Copynz(buffer, text, sizeof(buffer));
    cursor = static_cast<int>(strlen(buffer));
}

void koEditField::ClearAutoComplete() {
    // The first length characters are the accepted text and the rest is a suggestion. With
    // "com_preloadDemos" shown and a length of 4, the buffer goes back to "com_". If the owner has
    // shortened the buffer below that length, there is nothing to cut.
    if (autoComplete.length > 0 && autoComplete.length <= static_cast<int>(strlen(buffer))) {
        buffer[autoComplete.length] = '\0';
        if (cursor > autoComplete.length) {
            cursor = autoComplete.length;
        }
    }
    autoComplete.length = 0;
    autoComplete.valid = false;
}

void koEditField::AutoComplete() {
    if (autoComplete.valid) {
        if (autoComplete.matchCount == 1) {
            return;
        }
        // The first call showed the common prefix and left matchIndex at 0, so with three matches
        // the following calls show numbers 1, 2, 0 and then 1 again.
        autoComplete.matchIndex++;
        if (autoComplete.matchIndex >= autoComplete.matchCount) {
            autoComplete.matchIndex = 0;
        }
        autoComplete.findMatchIndex = 0;

        globalAutoComplete = autoComplete;
        CommandCandidates(FindIndexMatch);
        CommandArgCandidates(globalAutoComplete.completionString, FindIndexMatch);
        CVarCandidates(FindIndexMatch);
        CVarArgCandidates(globalAutoComplete.completionString, FindIndexMatch);
        autoComplete = globalAutoComplete;

        koStr::Copynz(buffer, autoComplete.currentMatch, sizeof(buffer));
        const int len = static_cast<int>(strlen(buffer));
        if (autoComplete.length > len) {
            autoComplete.length = len;
        }
        // The cursor waits at the end of the accepted part, with the suggested rest to its right.
        cursor = autoComplete.length;
        return;
    }

    koCmdArgs args(buffer, false);
    koStr::Copynz(autoComplete.completionString, args.GetArg(0), sizeof(autoComplete.completionString));
    const bool hasArgs = args.ArgCount() > 1;
    char setAside[MAX_EDIT_LINE];
    // The command name is searched by itself first, so whatever follows it is kept here to be put
    // back later.
    koStr::Copynz(setAside, args.Args(1, -1), sizeof(setAside));
    autoComplete.matchCount = 0;
    autoComplete.matchIndex = 0;
    autoComplete.currentMatch[0] = '\0';
    // An empty line stops here with valid still false, rather than listing every command and cvar.
    if (autoComplete.completionString[0] == '\0') {
        return;
    }

    globalAutoComplete = autoComplete;
    CommandCandidates(FindMatches);
    CVarCandidates(FindMatches);
    autoComplete = globalAutoComplete;
    if (autoComplete.matchCount == 0) {
        return;
    }

    // With the name settled, or with arguments already typed, a second search covers the
    // arguments. Its candidates must be whole lines including the command, since they are compared
    // with the joined string and replace the buffer.
    if (autoComplete.matchCount == 1 || hasArgs) {
        koStr::Append(autoComplete.completionString, sizeof(autoComplete.completionString), " ");
        koStr::Append(autoComplete.completionString, sizeof(autoComplete.completionString), setAside);
        // Counting from 0 makes FindMatches overwrite currentMatch with the first argument
        // candidate. If none comes, currentMatch still holds the command: should "timesc" match
        // just "timescale", the line becomes "timescale " with the cursor at 10.
        autoComplete.matchCount = 0;

        globalAutoComplete = autoComplete;
        CommandArgCandidates(globalAutoComplete.completionString, FindMatches);
        CVarArgCandidates(globalAutoComplete.completionString, FindMatches);
        autoComplete = globalAutoComplete;

        koStr::Copynz(buffer, autoComplete.currentMatch, sizeof(buffer));
        if (autoComplete.matchCount == 0) {
            // No argument candidates: keep the command and what followed it.
            koStr::Append(buffer, sizeof(buffer), " ");
            koStr::Append(buffer, sizeof(buffer), setAside);
            cursor = static_cast<int>(strlen(buffer));
            return;
        }
    } else {
        koStr::Copynz(buffer, autoComplete.currentMatch, sizeof(buffer));
    }

    // A single match leaves nothing to step through, so the next call starts a new search. The
    // length covers the whole line, which means all of it counts as accepted.
    autoComplete.valid = autoComplete.matchCount != 1;
    autoComplete.length = cursor = static_cast<int>(strlen(buffer));
    common->Printf("]%s\n", buffer);

    // The listing uses currentMatch as its prefix, so it must run after the searches have narrowed
    // that string.
    globalAutoComplete = autoComplete;
    CommandCandidates(PrintMatches);
    CommandArgCandidates(globalAutoComplete.completionString, PrintMatches);
    CVarCandidates(PrintCvarMatches);
    CVarArgCandidates(globalAutoComplete.completionString, PrintMatches);
    autoComplete = globalAutoComplete;
}

void koEditField::CharEvent(int ch) {
    // Control with a letter arrives as the letter's ASCII control code: C is 3 and V is 22.
    if (ch == 22) {
        Paste();
        return;
    }
    if (ch == 3) {
        Clear();
        return;
    }
    const int len = static_cast<int>(strlen(buffer));
    // the owner may have shortened the text through GetBuffer
    if (cursor > len) {
        cursor = len;
    }
    if (ch == 8 || ch == 127) {
        if (cursor > 0) {
            // The count includes the closing NUL. With "abcd" and the cursor at 2, three bytes
            // move left by one and leave "acd".
            memmove(buffer + cursor - 1, buffer + cursor, len + 1 - cursor);
            cursor--;
            if (cursor < scroll) {
                scroll--;
            }
        }
        return;
    }
    if (ch == 1) {
        cursor = 0;
        scroll = 0;
        return;
    }
    if (ch == 5) {
        cursor = len;
        scroll = cursor - widthInChars;
        return;
    }
    if (ch < 32 || ch > 255) {
        return;
    }

    // Both modes stop at 255 characters to keep a byte for the NUL. Overstrike tests the cursor
    // instead of the length, because replacing a character in a full line does not make it longer.
    if (koKeyInput::GetOverstrikeMode()) {
        if (cursor == MAX_EDIT_LINE - 1) {
            return;
        }
        buffer[cursor] = static_cast<char>(ch);
        cursor++;
    } else {
        if (len == MAX_EDIT_LINE - 1) {
            return;
        }
        memmove(buffer + cursor + 1, buffer + cursor, len + 1 - cursor);
        buffer[cursor] = static_cast<char>(ch);
        cursor++;
    }

    // The view moves one column for each character once the cursor reaches the width. At a width
    // of 10, the tenth character sets scroll to 1 and the twelfth to 3. Draw pulls the value back
    // if it runs too far.
    if (cursor >= widthInChars) {
        scroll++;
    }
    // Overstriking at the end of the text replaces the NUL, so a new one is needed. Insertion has
    // already moved its NUL along.
    if (cursor == len + 1) {
        buffer[cursor] = '\0';
    }
}

void koEditField::KeyDownEvent(int key) {
    const int len = static_cast<int>(strlen(buffer));
    if (cursor > len) {
        cursor = len;
    }
    const bool ctrl = koKeyInput::IsDown(K_CTRL);

    // This test must stand before the plain insert key below, which would switch overstrike mode
    // instead. The suggestion is dropped first so that the paste joins the accepted text.
    if ((key == K_INS || key == K_KP_INS) && koKeyInput::IsDown(K_SHIFT)) {
        ClearAutoComplete();
        Paste();
        return;
    }

    if (key == K_DEL) {
        // While a completion is pending, delete removes the suggested rest rather than one
        // character.
        if (autoComplete.length != 0) {
            ClearAutoComplete();
        } else if (cursor < len) {
            memmove(buffer + cursor, buffer + cursor + 1, len - cursor);
        }
        return;
    }

    if (key == K_RIGHTARROW) {
        if (ctrl) {
            // Skips the rest of the word and then the spaces, to land on the next word: in "map
            // test" the cursor goes from 1 to 4.
            while (cursor < len && buffer[cursor] != ' ') {
                cursor++;
            }
            while (cursor < len && buffer[cursor] == ' ') {
                cursor++;
            }
        } else {
            cursor++;
        }
        if (cursor > len) {
            cursor = len;
        }
        // Keeps the cursor in the last visible column: with a width of 10 and no scroll, moving to
        // 10 sets scroll to 1.
        if (cursor >= scroll + widthInChars) {
            scroll = cursor - widthInChars + 1;
        }
        // Moving right accepts the suggestion one step at a time: the characters passed become
        // part of the text that ClearAutoComplete keeps.
        if (autoComplete.length > 0) {
            autoComplete.length = cursor;
        }
        return;
    }

    if (key == K_LEFTARROW) {
        if (ctrl) {
            while (cursor > 0 && buffer[cursor - 1] == ' ') {
                cursor--;
            }
            while (cursor > 0 && buffer[cursor - 1] != ' ') {
                cursor--;
            }
        } else {
            cursor--;
        }
        if (cursor < 0) {
            cursor = 0;
        }
        if (scroll > cursor) {
            scroll = cursor;
        }
        if (autoComplete.length != 0) {
            autoComplete.length = cursor;
        }
        return;
    }

    if (key == K_HOME || (ctrl && (key == 'a' || key == 'A'))) {
        cursor = 0;
        scroll = 0;
        // A length of 0 ends the completion without cutting anything, so a suggestion on display
        // stays as ordinary text.
        if (autoComplete.length != 0) {
            autoComplete.length = 0;
            autoComplete.valid = false;
        }
        return;
    }

    if (key == K_END || (ctrl && (key == 'e' || key == 'E'))) {
        cursor = len;
        if (cursor >= scroll + widthInChars) {
            scroll = cursor - widthInChars + 1;
        }
        // The whole suggestion is accepted, and with valid cleared the next AutoComplete searches
        // afresh from it.
        if (autoComplete.length != 0) {
            autoComplete.length = cursor;
            autoComplete.valid = false;
        }
        return;
    }

    if (key == K_INS) {
        koKeyInput::SetOverstrikeMode(!koKeyInput::GetOverstrikeMode());
        return;
    }

    // A modifier is pressed before the key it goes with, so by itself it must not throw the
    // suggestion away.
    if (key == K_CAPSLOCK || key == K_ALT || key == K_CTRL || key == K_SHIFT) {
        return;
    }

    // Any other key drops the suggestion. An owner should therefore not forward its completion key
    // here, or AutoComplete would start over each time instead of stepping on.
    ClearAutoComplete();
}

void koEditField::Paste() {
    char* text = Sys_GetClipboardData();
    if (text == nullptr) {
        return;
    }
    // Going through CharEvent gives pasted text the same length limit, overstrike mode and
    // scrolling as typed text.
    for (const char* p = text; *p != '\0'; p++) {
        // The signed cast makes bytes from 128 up negative, so CharEvent ignores them along with
        // line breaks: 0xE9 arrives as -23.
        const int ch = static_cast<signed char>(*p);
        // a paste byte inside the pasted text would paste again without end
        if (ch == 22) {
            continue;
        }
        CharEvent(ch);
    }
    Mem_Free(text);
}

// One cell of the 16 x 16 font sheet, stretched to the given width.
static void DrawFontCell(float x, float y, float w, int c, const koMaterial* font) {
    // The low four bits choose the column and the next four the row, each 1/16 of the sheet. 'A'
    // is 0x41, so it starts at 0.0625 across and 0.25 down.
    const float col = static_cast<float>(c & 15) * 0.0625f;
    const float row = static_cast<float>((c >> 4) & 15) * 0.0625f;
    renderSystem->DrawStretchPic(x, y, w, 16.0f, col, row, col + 0.0625f, row + 0.0625f, font);
}

void koEditField::Draw(int x, int y, int width, bool showCursor, const koMaterial* font) {
    float charWidth = 8.0f;
    // Fits widthInChars cells into the given width, so 640 for 80 characters gives 8. Without both
    // values the cell stays 8 wide.
    if (width > 0 && widthInChars > 0) {
        charWidth = static_cast<float>(width) / static_cast<float>(widthInChars);
        if (charWidth < 1.0f) {
            charWidth = 1.0f;
        } else if (charWidth > 64.0f) {
            charWidth = 64.0f;
        }
    }

    const int len = static_cast<int>(strlen(buffer));
    int drawLen = widthInChars;
    int prestep;
    // The extra cell is for a cursor standing after the last character. With 12 characters, a
    // width of 10 and a scroll of 5, the scroll is cut to 3, so that the window ends at that cell.
    if (len + 1 > drawLen) {
        if (scroll + drawLen > len + 1) {
            scroll = len + 1 - drawLen;
        }
        prestep = scroll;
    } else {
        drawLen = len + 1;
        prestep = 0;
    }
    // The local copy holds 256 bytes including its own NUL, so at most 255 can be drawn.
    if (drawLen >= MAX_EDIT_LINE) {
        common->Error("drawLen >= MAX_EDIT_LINE");
    }
    // a negative scroll (control-E on a short text) shows from the start
    if (prestep < 0) {
        prestep = 0;
    }
    if (prestep > len + 1) {
        prestep = len + 1;
    }
    if (drawLen < 0) {
        drawLen = 0;
    }
    // Keeps the copy inside the buffer: starting at 250, a length of 20 becomes 6.
    if (prestep + drawLen > MAX_EDIT_LINE) {
        drawLen = MAX_EDIT_LINE - prestep;
    }

    char str[MAX_EDIT_LINE];
    memcpy(str, buffer + prestep, drawLen);
    str[drawLen] = '\0';

    const bool smallChars = std::fabs(charWidth - 8.0f) < 0.001f;
    if (smallChars) {
        renderSystem->DrawSmallStringExt(x, y, str, colorWhite, false, font);
    } else {
        renderSystem->SetColor(colorWhite);
        float cx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        const char* s = str;
        // A colour code changes the colour and takes no width, so its two characters are skipped
        // without moving cx.
        while (*s != '\0') {
            if (koStr::IsColor(s)) {
                if (s[1] == '0') {
                    renderSystem->SetColor(colorWhite);
                } else {
                    koVec4 color = koStr::ColorForIndex(s[1]);
                    color.w = 1.0f;
                    renderSystem->SetColor(color);
                }
                s += 2;
                continue;
            }
            // Cells are 16 high, so below this limit the row would end above y 0 and is not drawn.
            // Spaces just advance the position.
            if (y >= -16) {
                if (*s != ' ') {
                    DrawFontCell(cx, fy, charWidth, static_cast<unsigned char>(*s), font);
                }
                cx += charWidth;
            }
            s++;
        }
        // Without this, the cursor and whatever is drawn next would take the last colour used in
        // the text.
        renderSystem->SetColor(colorWhite);
    }

    // Bit 16 of the tic count makes the blink: shown for tics 0 to 15, hidden for 16 to 31, and so
    // on.
    if (!showCursor || (com_ticNumber.load() & 16) != 0) {
        return;
    }
    const int cursorChar = koKeyInput::GetOverstrikeMode() ? 11 : 10;
    const float cx = static_cast<float>(x) + static_cast<float>(cursor - prestep) * charWidth;
    if (smallChars) {
        renderSystem->DrawSmallChar(static_cast<int>(cx), y, cursorChar, font);
    } else if (y >= -16) {
        DrawFontCell(cx, static_cast<float>(y), charWidth, cursorChar, font);
    }
}
