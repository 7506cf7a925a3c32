/*
 * Edits one terminated line in a fixed buffer, with the cursor between 0 and the text's length,
 * and completes it from command and cvar names. Completion walks the candidates once to count them
 * and narrow their common start, and a second time to list them when several fit. The callbacks
 * receive only a string, so the prefix, the match and the count reach them through one file-wide
 * structure, which serves a single completion at a time.
 */
#include "sys/posix/posix_editfield.h"

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Str.h"

void koTtyEditField::Clear() {
    cursor = 0;
    overstrike = false;
    buffer[0] = '\0';
}

void koTtyEditField::SetCursor(int c) {
    int len = static_cast<int>(strlen(buffer));
    cursor = c < 0 ? 0 : (c > len ? len : c);
}

void koTtyEditField::SetBuffer(const char* text) {
    Clear();
    koStr::Copynz(buffer, text ? text : "", sizeof(buffer));
    cursor = static_cast<int>(strlen(buffer));
}

void koTtyEditField::CharEvent(int ch) {
    int len = static_cast<int>(strlen(buffer));
    if (ch == 8 || ch == 127) {
        if (cursor > 0) {
            // The moved tail includes the terminator: for "abc" with the cursor at 2, two bytes go
            // from index 2 to index 1 and leave "ac".
            memmove(buffer + cursor - 1, buffer + cursor, len + 1 - cursor);
            cursor--;
        }
        return;
    }
    if (ch < 32 || ch > 255) {
        return;
    }
    if (overstrike) {
        if (cursor >= TTY_MAX_EDIT_LINE - 1) {
            return;
        }
        buffer[cursor] = static_cast<char>(ch);
        // At the end of the text the new character has replaced the terminator, so another is
        // written; further in, the old one still stands.
        if (cursor == len) {
            buffer[cursor + 1] = '\0';
        }
        cursor++;
        return;
    }
    if (len >= TTY_MAX_EDIT_LINE - 1) {
        return;
    }
    memmove(buffer + cursor + 1, buffer + cursor, len + 1 - cursor);
    buffer[cursor++] = static_cast<char>(ch);
}

void koTtyEditField::KeyDownEvent(int key) {
    int len = static_cast<int>(strlen(buffer));
    switch (key) {
        case TTY_K_DEL:
            if (cursor < len) {
                memmove(buffer + cursor, buffer + cursor + 1, len - cursor);
            }
            break;
        case TTY_K_RIGHTARROW:
            if (cursor < len) {
                cursor++;
            }
            break;
        case TTY_K_LEFTARROW:
            if (cursor > 0) {
                cursor--;
            }
            break;
        case TTY_K_INS:
            overstrike = !overstrike;
            break;
        default:
            break;
    }
}

/*
==============================================================
Completion
==============================================================
*/

namespace {
struct ttyCompletion_t {
    char prefix[TTY_MAX_EDIT_LINE];
    char match[TTY_MAX_EDIT_LINE];
    int count;
};
ttyCompletion_t completion;

bool Tty_HasPrefix(const char* s, const char* prefix) {
    return koStr::Icmpn(s, prefix, static_cast<int>(strlen(prefix))) == 0;
}

// The first match is copied whole and each later one cuts it down to the shared start, ignoring
// case: "com_speeds" followed by "com_showFPS" leaves "com_s".
void Tty_FindMatches(const char* s) {
    if (!Tty_HasPrefix(s, completion.prefix)) {
        return;
    }
    if (completion.count++ == 0) {
        koStr::Copynz(completion.match, s, sizeof(completion.match));
        return;
    }
    int i = 0;
    while (completion.match[i] && s[i] && koStr::ToLower(completion.match[i]) == koStr::ToLower(s[i])) {
        i++;
    }
    completion.match[i] = '\0';
}

void Tty_PrintMatches(const char* s) {
    if (Tty_HasPrefix(s, completion.prefix)) {
        common->Printf("    %s\n", s);
    }
}

void Tty_PrintCvarMatches(const char* s) {
    if (Tty_HasPrefix(s, completion.prefix)) {
        common->Printf("    %s^7 = \"%s\"\n", s, cvarSystem->GetCVarString(s));
    }
}
}  // namespace

void koTtyEditField::AutoComplete() {
    // skip leading blanks the way the command line does
    const char* text = buffer;
    while (*text == ' ') {
        text++;
    }
    if (!*text) {
        return;
    }
    const bool arguments = strchr(text, ' ') != nullptr;
    koStr::Copynz(completion.prefix, text, sizeof(completion.prefix));
    completion.match[0] = '\0';
    completion.count = 0;

    if (arguments) {
        if (cmdSystem)
            cmdSystem->ArgCompletion(text, Tty_FindMatches);
        if (cvarSystem)
            cvarSystem->ArgCompletion(text, Tty_FindMatches);
    } else {
        if (cmdSystem)
            cmdSystem->CommandCompletion(Tty_FindMatches);
        if (cvarSystem)
            cvarSystem->CommandCompletion(Tty_FindMatches);
    }
    if (completion.count == 0) {
        return;
    }
    if (completion.count == 1) {
        char line[TTY_MAX_EDIT_LINE];
        // A completed first word gets a blank so that its arguments can be typed straight away; a
        // completed argument gets none.
        koStr::snPrintf(line, sizeof(line), arguments ? "%s" : "%s ", completion.match);
        SetBuffer(line);
        return;
    }

    // SetBuffer overwrites the buffer that `text` points into, so the second pass works from this
    // copy and lists the candidates for what was typed, not for the lengthened line.
    char typed[TTY_MAX_EDIT_LINE];
    koStr::Copynz(typed, completion.prefix, sizeof(typed));
    SetBuffer(completion.match);
    common->Printf("]%s\n", buffer);
    koStr::Copynz(completion.prefix, typed, sizeof(completion.prefix));
    if (arguments) {
        if (cmdSystem)
            cmdSystem->ArgCompletion(typed, Tty_PrintMatches);
        if (cvarSystem)
            cvarSystem->ArgCompletion(typed, Tty_PrintMatches);
    } else {
        if (cmdSystem)
            cmdSystem->CommandCompletion(Tty_PrintMatches);
        if (cvarSystem)
            cvarSystem->CommandCompletion(Tty_PrintCvarMatches);
    }
}
