/*
 * Splits command text into arguments and joins them back into one line. TokenizeString packs the
 * zero-terminated texts one behind another in the object's own buffer, and argv points at their
 * starts, so copying needs the pointers moved to the new buffer and AppendArg finds free space
 * behind the last text. Args goes the other way through a bounded writer into a static buffer that
 * the next call overwrites.
 */
#include "library/CmdArgs.h"

#include <cstring>

#include "library/Lexer.h"
#include "library/Lib.h"

namespace {

// Writes into a fixed buffer, never past its last byte.
struct BoundedWriter {
    char* buf;
    int size;
    int len;

    // One byte is held back for the terminator that Finish writes at buf[len].
    int Room() const { return size - 1 - len; }
    // All or nothing: a text that does not fit leaves the buffer as it was, so an escape pair is
    // not cut in half.
    bool Put(const char* text, int n) {
        if (n > Room()) {
            return false;
        }
        memcpy(buf + len, text, (size_t)n);
        len += n;
        return true;
    }
    void Finish() { buf[len] = '\0'; }
};

}  // namespace

koCmdArgs& koCmdArgs::operator=(const koCmdArgs& other) {
    if (this == &other) {
        return *this;
    }
    argc = other.argc;
    memcpy(tokenized, other.tokenized, MAX_COMMAND_STRING);
    for (int i = 0; i < argc; i++) {
        // The copied pointers would still aim into the other object's buffer, so each offset is
        // applied to this one.
        argv[i] = tokenized + (other.argv[i] - other.tokenized);
    }
    return *this;
}

const char* koCmdArgs::Args(int first, int last, bool escape) const {
    static char cmdArgs[MAX_COMMAND_STRING];

    if (last < 0 || last >= argc) {
        last = argc - 1;
    }
    if (first < 0) {
        first = 0;
    }
    BoundedWriter out{cmdArgs, MAX_COMMAND_STRING, 0};

    if (!escape) {
        for (int i = first; i <= last; i++) {
            if (i > first && !out.Put(" ", 1)) {
                break;
            }
            const char* a = argv[i];
            const int n = (int)strlen(a);
            if (!out.Put(a, n)) {
                // The argument is longer than the room left, so its first Room() bytes fill the
                // buffer exactly.
                out.Put(a, out.Room());
                break;
            }
        }
        out.Finish();
        return cmdArgs;
    }

    // Each argument is quoted; the text must re-split into exactly these
    // arguments, so nothing inside one may close its quotes or end the line,
    // and the closing quote always fits.
    out.size--;
    // With size lowered to 2047, text may fill 2046 bytes; restoring it below leaves one byte for
    // the closing quote and one for the terminator. An empty range yields a single pair of quotes.
    out.Put("\"", 1);
    bool full = false;
    for (int i = first; i <= last && !full; i++) {
        // Closes one argument and opens the next in one piece, so running out of room here still
        // leaves a single quote to close.
        if (i > first && !out.Put("\" \"", 3)) {
            break;
        }
        for (const char* p = argv[i]; *p; p++) {
            char c = *p;
            bool ok;
            if (c == '\\') {
                ok = out.Put("\\\\", 2);
            } else {
                if (c == '\"') {
                    c = '\'';
                } else if (c == '\n' || c == '\r') {
                    c = ' ';
                }
                ok = out.Put(&c, 1);
            }
            if (!ok) {
                full = true;
                break;
            }
        }
    }
    out.size++;
    out.Put("\"", 1);
    out.Finish();
    return cmdArgs;
}

void koCmdArgs::TokenizeString(const char* text, bool keepAsStrings) {
    argc = 0;
    if (!text) {
        return;
    }

    int lexFlags = LEXOPT_SILENT_ERRORS | LEXOPT_SILENT_WARNINGS | LEXOPT_NO_STRING_CONCAT |
                   LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES | LEXOPT_IP_ADDRESSES;
    if (keepAsStrings) {
        lexFlags |= LEXOPT_ONLY_STRINGS;
    }
    koLexer lex(lexFlags);
    lex.LoadMemory(text, (int)strlen(text), "koCmdSystemLocal::TokenizeString", 1);

    koToken token;
    koToken number;
    int totalLength = 0;
    while (argc < MAX_COMMAND_ARGS) {
        if (!lex.ReadToken(&token)) {
            return;
        }
        // Joins a minus sign and the number after it, so "-" and "5" become the one argument "-5".
        if (!keepAsStrings && token == "-" && lex.CheckTokenType(TOKEN_NUMBER, 0, &number)) {
            token = "-";
            token += number;
        }
        // Only a bare "$" substitutes. Mends a fault: a quoted one (a saved
        // value "$") read back as a cvar's value.
        if (token == "$" && token.type != TOKEN_STRING && token.type != TOKEN_LITERAL) {
            // The token after the "$" names the cvar; a "$" at the end of the text adds no
            // argument.
            if (!lex.ReadToken(&token)) {
                return;
            }
            if (koLib::settings.cvarText != nullptr) {
                token = koLib::settings.cvarText(token.c_str());
            } else {
                token = "<unknown>";
            }
        }

        const int len = token.Length();
        // The 1 is the terminator. "ab" then "c" start at 0 and 3 and bring the total to 5. The
        // first token that does not fit ends the split, and the arguments before it stay.
        if (totalLength + len + 1 > MAX_COMMAND_STRING) {
            return;
        }
        char* dest = tokenized + totalLength;
        argv[argc] = dest;
        koStr::Copynz(dest, token.c_str(), MAX_COMMAND_STRING - totalLength);
        argc++;
        totalLength += len + 1;
    }
}

void koCmdArgs::AppendArg(const char* text) {
    if (argc < 0 || argc > MAX_COMMAND_ARGS) {
        argc = 0;
    }
    if (!text) {
        text = "";
    }
    if (argc == 0) {
        argv[0] = tokenized;
        koStr::Copynz(tokenized, text, MAX_COMMAND_STRING);
        argc = 1;
        return;
    }
    if (argc == MAX_COMMAND_ARGS) {
        return;
    }
    const char* last = argv[argc - 1];
    // The free space starts behind the last argument's terminator. If that terminator is byte
    // 2047, dest lies just past the buffer and the new argument is dropped.
    char* dest = tokenized + (last - tokenized) + strlen(last) + 1;
    if (dest < tokenized || dest >= tokenized + MAX_COMMAND_STRING) {
        return;
    }
    koStr::Copynz(dest, text, (int)(tokenized + MAX_COMMAND_STRING - dest));
    argv[argc] = dest;
    argc++;
}
