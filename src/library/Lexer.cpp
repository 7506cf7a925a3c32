/*
 * Cuts a text, read from a file or lent by the caller, into strings, literals, numbers, names and
 * punctuation. One text is loaded at a time, and FreeSource has to run before the next load.
 * ReadToken skips white space and comments, picks a reader by the character it finds, and that
 * reader moves the shared readPos on; line follows the newlines passed. The operations near the
 * end build on ReadToken, largely by handing this lexer to shared Lex_ functions. Looking ahead is
 * done by Rewind or by the single pushed-back token.
 */
#include "library/Lexer.h"

#include <cstdio>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/LexerParse.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"

// One folder for all lexers. LoadFile puts it in front of names that are not OS paths; an empty
// string means no prefix.
char koLexer::baseFolder[256];

namespace {

// Row numbers matter, since the chains built from this table link rows by index. Length decides
// which of two rows with the same first character is tried first, so rows need no sorting; of two
// rows with the same text the earlier one is read. The null row ends the table.
const punctuation_t default_punctuations[] = {{">>=", P_RSHIFT_ASSIGN},
                                              {"<<=", P_LSHIFT_ASSIGN},
                                              {"...", P_PARMS},
                                              {"##", P_PRECOMPMERGE},
                                              {"&&", P_LOGIC_AND},
                                              {"||", P_LOGIC_OR},
                                              {">=", P_LOGIC_GEQ},
                                              {"<=", P_LOGIC_LEQ},
                                              {"==", P_LOGIC_EQ},
                                              {"!=", P_LOGIC_UNEQ},
                                              {"*=", P_MUL_ASSIGN},
                                              {"/=", P_DIV_ASSIGN},
                                              {"%=", P_MOD_ASSIGN},
                                              {"+=", P_ADD_ASSIGN},
                                              {"-=", P_SUB_ASSIGN},
                                              {"++", P_INC},
                                              {"--", P_DEC},
                                              {"&=", P_BIN_AND_ASSIGN},
                                              {"|=", P_BIN_OR_ASSIGN},
                                              {"^=", P_BIN_XOR_ASSIGN},
                                              {">>", P_RSHIFT},
                                              {"<<", P_LSHIFT},
                                              {"->", P_POINTERREF},
                                              {"::", P_CPP1},
                                              {".*", P_CPP2},
                                              {"*", P_MUL},
                                              {"/", P_DIV},
                                              {"%", P_MOD},
                                              {"+", P_ADD},
                                              {"-", P_SUB},
                                              {"=", P_ASSIGN},
                                              {"&", P_BIN_AND},
                                              {"|", P_BIN_OR},
                                              {"^", P_BIN_XOR},
                                              {"~", P_BIN_NOT},
                                              {"!", P_LOGIC_NOT},
                                              {">", P_LOGIC_GREATER},
                                              {"<", P_LOGIC_LESS},
                                              {".", P_REF},
                                              {",", P_COMMA},
                                              {";", P_SEMICOLON},
                                              {":", P_COLON},
                                              {"?", P_QUESTIONMARK},
                                              {"(", P_PARENTHESESOPEN},
                                              {")", P_PARENTHESESCLOSE},
                                              {"{", P_BRACEOPEN},
                                              {"}", P_BRACECLOSE},
                                              {"[", P_SQBRACKETOPEN},
                                              {"]", P_SQBRACKETCLOSE},
                                              {"\\", P_BACKSLASH},
                                              {"#", P_PRECOMP},
                                              {"$", P_DOLLAR},
                                              {"\xEF\xBF\xBD", P_REPLACEMENT_CHAR},
                                              {"\xEF\xBF\xBD", P_REPLACEMENT_CHAR2},
                                              {nullptr, 0}};

// Sizes the chain array below, so it has to grow with the table; the end row is not counted.
constexpr int NUM_DEFAULT_PUNCTUATIONS = 54;
static_assert(sizeof(default_punctuations) / sizeof(default_punctuations[0]) == NUM_DEFAULT_PUNCTUATIONS + 1,
              "54 rows and the end row");

// Index of the default set, filled once and shared by every lexer that uses that set. No lexer may
// free these arrays, which is why the freeing code compares pointers with them first.
int default_punctuationtable[256];
int default_nextpunctuation[NUM_DEFAULT_PUNCTUATIONS + 1];
// Also guards charClass, which is filled in the same step; constructing the first lexer sets off
// both.
bool default_setup = false;

// Character classes of names, built with the default table.
enum : unsigned char {
    CC_NAME = 1,       // letter, digit or '_'
    CC_PATH = 2,       // '.', '/', ':' or backslash
    // The colon is left out on purpose: it can stand inside a path name, but a token that begins
    // with one is still read as punctuation such as "::".
    CC_PATH_START = 4  // '.', '/' or backslash
};
// Flags per byte value, so one look-up tells whether a character continues a name. Index it with
// an unsigned byte.
unsigned char charClass[256];

void BuildCharClasses() {
    for (int c = 0; c < 256; c++) {
        unsigned char cls = 0;
        // The same letter table as IsLetter, so a character that can begin a name can also
        // continue it.
        if (koStr::upperCaseCharacter[c] != 0 || (c >= '0' && c <= '9') || c == '_') {
            cls |= CC_NAME;
        }
        if (c == '.' || c == '/' || c == ':' || c == '\\') {
            cls |= CC_PATH;
        }
        if (c == '.' || c == '/' || c == '\\') {
            cls |= CC_PATH_START;
        }
        charClass[c] = cls;
    }
}

inline bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
inline bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool IsLetter(int c) {
    // The mask keeps a negative character value from indexing in front of the table.
    return koStr::upperCaseCharacter[c & 0xFF] != 0;
}

}  // namespace

//
// Construction and loading
//

void koLexer::Construct(int newFlags) {
    loaded = 0;
    textOwned = 0;
    textStart = nullptr;
    readPos = nullptr;
    textEnd = nullptr;
    lastReadPos = nullptr;
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;
    fileTime = 0;
    length = 0;
    line = 0;
    lastLine = 0;
    tokenAvailable = 0;
    flags = newFlags;
    punctuations = nullptr;
    // Both table pointers have to be null before CreatePunctuationTable runs, because it reads
    // them to decide whether this lexer owns tables to free.
    punctuationTable = nullptr;
    nextPunctuation = nullptr;
    next = nullptr;
    hadError = false;
    compiledOutput = nullptr;
    compiledWriter = nullptr;
    CreatePunctuationTable(default_punctuations);
}

koLexer::koLexer() {
    Construct(0);
}

koLexer::koLexer(int flags) {
    Construct(flags);
}

koLexer::koLexer(const char* fileName, int flags, bool osPath) {
    Construct(flags);
    // The result of the load is lost in a constructor. When the file cannot be opened or is too
    // long the lexer stays unloaded, so the caller has to ask whether it is loaded before reading.
    LoadFile(fileName, osPath);
}

koLexer::koLexer(const char* text, int length, const char* name, int flags) {
    Construct(flags);
    // The text is borrowed, not copied, and its lines count from 1.
    LoadMemory(text, length, name, 1);
}

koLexer::~koLexer() {
    // Frees the lexer's own tables as well and nulls their pointers, so the checks that follow
    // cannot free them a second time.
    FreeSource();
    if (punctuationTable && punctuationTable != default_punctuationtable) {
        Mem_Free(punctuationTable);
    }
    if (nextPunctuation && nextPunctuation != default_nextpunctuation) {
        Mem_Free(nextPunctuation);
    }
}

void koLexer::SetBaseFolder(const char* path) {
    koStr::Copynz(baseFolder, path, sizeof(baseFolder));
}

int koLexer::LoadFile(const char* name, bool osPath, int64_t maxLength) {
    // Loading over a text would lose the owned buffer and the state that goes with it, so the
    // caller has to call FreeSource first.
    if (loaded) {
        koLib::common->Error("koLexer::LoadFile: another script already loaded");
        return 0;
    }

    koStr pathName;
    koFile* fp;
    // With the base folder "scripts" the name "a.txt" opens "scripts/a.txt"; OS paths are taken as
    // they are.
    if (!osPath && baseFolder[0] != '\0') {
        sprintf(pathName, "%s/%s", baseFolder, name);
    } else {
        pathName = name;
    }
    if (osPath) {
        fp = koLib::fileSystem->OpenExplicitFileRead(pathName);
    } else {
        fp = koLib::fileSystem->OpenFileRead(pathName, true, nullptr);
    }
    if (!fp) {
        return 0;
    }

    int fileLength = fp->Length();
    // A length that cannot be told counts as zero, which gives a loaded but empty text.
    if (fileLength < 0) {
        fileLength = 0;
    }
    // Tells a refused file from one that could not be opened, as both return 0. The limit itself
    // is allowed: with a maxLength of 100 a file of 100 bytes loads and one of 101 does not.
    tooLong = fileLength > maxLength;
    if (tooLong) {
        koLib::fileSystem->CloseFile(fp);
        return 0;
    }
    // The extra byte holds the terminator. It also keeps the request above zero for an empty file,
    // where Mem_Alloc would give null.
    char* buf = static_cast<char*>(Mem_Alloc(fileLength + 1, 3));
    const int got = fp->Read(buf, fileLength);
    // A short read leaves a shorter text rather than uninitialised bytes.
    if (got >= 0 && got < fileLength) {
        fileLength = got;
    } else if (got < 0) {
        fileLength = 0;
    }
    buf[fileLength] = '\0';
    // Time and full path have to be taken before the file is closed. The full path replaces the
    // given name in later messages.
    fileTime = (int)fp->Timestamp();
    fileName = fp->GetFullPath();
    koLib::fileSystem->CloseFile(fp);

    textStart = buf;
    length = fileLength;
    readPos = textStart;
    lastReadPos = textStart;
    textEnd = textStart + length;
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;

    tokenAvailable = 0;
    line = 1;
    lastLine = 1;
    // Marks the buffer as the lexer's own, so that FreeSource releases it.
    textOwned = 1;
    loaded = 1;

    // Done last, when the text is fully set up. The output is named after the path with the base
    // folder in it, not after the full path.
    if (flags & LEXOPT_WRITE_COMPILED) {
        OpenCompiledOutput(pathName, osPath);
    }
    return 1;
}

int koLexer::LoadMemory(const char* text, int textLength, const char* name, int startLine) {
    if (loaded) {
        koLib::common->Error("koLexer::LoadMemory: another script already loaded");
        return 0;
    }
    // A null text or a negative length is loaded as an empty text and still returns 1; the first
    // ReadToken then reports the end.
    if (!text || textLength < 0) {
        textLength = 0;
    }
    fileName = name;
    // The caller keeps ownership and must leave the text in place until FreeSource, as
    // koLangDict::Load does by calling FreeSource before it frees its buffer.
    textStart = text ? text : "";
    readPos = textStart;
    lastReadPos = textStart;
    textEnd = textStart + textLength;
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;
    length = textLength;
    fileTime = 0;

    tokenAvailable = 0;
    // Lets a piece cut from a larger text report the lines of the whole: with a startLine of 40
    // its first line is 40.
    line = startLine;
    lastLine = startLine;
    textOwned = 0;
    loaded = 1;
    return 1;
}

void koLexer::FreeSource() {
    // The lexer's own punctuation set goes with the text. The shared default tables stay set, so a
    // lexer on the default set can load again at once; one with its own set needs SetPunctuations
    // before it reads again.
    if (punctuationTable && punctuationTable != default_punctuationtable) {
        Mem_Free(punctuationTable);
        punctuationTable = nullptr;
    }
    if (nextPunctuation && nextPunctuation != default_nextpunctuation) {
        Mem_Free(nextPunctuation);
        nextPunctuation = nullptr;
    }
    // Only a buffer that LoadFile allocated is freed; a text given to LoadMemory belongs to its
    // caller.
    if (textOwned) {
        Mem_Free(const_cast<char*>(textStart));
        textOwned = 0;
    }
    textStart = nullptr;
    readPos = nullptr;
    textEnd = nullptr;
    lastReadPos = nullptr;
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;
    tokenAvailable = 0;
    unreadToken.Empty();
    loaded = 0;
    // The compiled output is committed here, when no more tokens can come from this text. Both
    // pointers are cleared so that nothing is written to the finished output.
    if (compiledWriter) {
        compiledWriter->CommitOrWarn();
        delete compiledWriter;
        compiledWriter = nullptr;
        compiledOutput = nullptr;
    }
}

void koLexer::Reset() {
    readPos = textStart;
    lastReadPos = textStart;
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;
    tokenAvailable = 0;
    line = 1;
    lastLine = 1;
    // A token pushed back earlier would otherwise come out ahead of the first one of the text. The
    // tokenAvailable flag, the error flag and the punctuation set are separate: only the first is
    // reset here.
    unreadToken.Empty();
}

//
// Punctuation
//

void koLexer::CreatePunctuationTable(const punctuation_t* table) {
    // Builds the index ReadPunctuation walks: punctuationTable gives the first row for a byte,
    // nextPunctuation the row to try after it, and -1 ends the chain. Null selects the default
    // set. Only the pointer to the table is kept, so its rows and texts must outlive their use
    // here.
    if (!table) {
        table = default_punctuations;
    }
    int numRows = 0;
    while (table[numRows].p) {
        numRows++;
    }

    if (table == default_punctuations) {
        // Going back to the default set releases the lexer's own tables; the comparisons keep the
        // shared ones from being freed.
        if (punctuationTable && punctuationTable != default_punctuationtable) {
            Mem_Free(punctuationTable);
        }
        if (nextPunctuation && nextPunctuation != default_nextpunctuation) {
            Mem_Free(nextPunctuation);
        }
        punctuationTable = default_punctuationtable;
        nextPunctuation = default_nextpunctuation;
        punctuations = table;
        // The shared arrays are already filled, so a further lexer only needs the pointers.
        if (default_setup) {
            return;
        }
        // The first lexer goes on to the code below, which fills the shared arrays through the
        // pointers just set.
        default_setup = true;
        BuildCharClasses();
    } else {
        // The byte table has a fixed size and is reused when one own set follows another. The
        // chain array depends on the number of rows, so it is freed and allocated anew.
        if (!punctuationTable || punctuationTable == default_punctuationtable) {
            punctuationTable = static_cast<int*>(Mem_Alloc(256 * (int)sizeof(int), 3));
        }
        if (nextPunctuation && nextPunctuation != default_nextpunctuation) {
            Mem_Free(nextPunctuation);
        }
        // One entry more than there are rows, so that a table holding just the end row still asks
        // for a size above zero.
        nextPunctuation = static_cast<int*>(Mem_Alloc((numRows + 1) * (int)sizeof(int), 3));
        punctuations = table;
    }

    for (int i = 0; i < 256; i++) {
        punctuationTable[i] = -1;
    }
    for (int i = 0; i <= numRows; i++) {
        nextPunctuation[i] = -1;
    }

    // Keeps each chain ordered from long to short, so the first match is the longest. In the
    // default table '>' leads to rows 0, 6, 20 and 36, that is ">>=", ">=", ">>" and ">". Without
    // this order ">>=" could be read as three tokens.
    for (int i = 0; i < numRows; i++) {
        const char* text = table[i].p;
        // Unsigned, because a first byte such as 0xEF would otherwise give a negative index.
        const int c = (unsigned char)text[0];
        const size_t len = strlen(text);
        if (punctuationTable[c] == -1) {
            punctuationTable[c] = i;
            nextPunctuation[i] = -1;
            continue;
        }
        // Points at the slot that leads to row j, be it the byte table or the row before, so
        // inserting at the head and in the middle is the same step.
        int* link = &punctuationTable[c];
        for (int j = *link; j != -1; j = nextPunctuation[j]) {
            // Strictly shorter: a row of equal length is passed over, so rows of one length keep
            // their table order.
            if (strlen(table[j].p) < len) {
                nextPunctuation[i] = j;
                *link = i;
                break;
            }
            // Nothing in the chain is shorter, so the row goes to the end.
            if (nextPunctuation[j] == -1) {
                nextPunctuation[j] = i;
                nextPunctuation[i] = -1;
                break;
            }
            link = &nextPunctuation[j];
        }
    }
}

void koLexer::SetPunctuations(const punctuation_t* table) {
    // Affects tokens scanned from now on; one that was pushed back keeps the id it was read with.
    // Null brings the default set back.
    CreatePunctuationTable(table);
}

const char* koLexer::GetPunctuationFromId(int id) const {
    // Searches the current set, so the answer can change after SetPunctuations.
    return Lex_PunctuationFromId(punctuations, id);
}

int Lex_DefaultPunctuationId(const char* text) {
    // Needs no lexer, and ignores any set a lexer has chosen for itself.
    return Lex_PunctuationId(default_punctuations, text);
}

int koLexer::GetPunctuationId(const char* text) const {
    return Lex_PunctuationId(punctuations, text);
}

//
// Messages
//

void koLexer::Error(const char* fmt, ...) {
    // Set ahead of the silent check, so a caller that silences errors can still learn that one
    // occurred.
    hadError = true;
    if (flags & LEXOPT_SILENT_ERRORS) {
        return;
    }
    // Longer messages are cut to 1023 characters and the terminator.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (flags & LEXOPT_ERRORS_AS_WARNINGS) {
        // The line is the one the scan has reached, which need not be the one where a construct
        // began.
        koLib::common->Warning("file %s, line %d: %s", fileName.c_str(), line, text);
    } else {
        koLib::common->Error("file %s, line %d: %s", fileName.c_str(), line, text);
    }
}

void koLexer::Warning(const char* fmt, ...) {
    // Unlike Error, a warning leaves hadError alone.
    if (flags & LEXOPT_SILENT_WARNINGS) {
        return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    koLib::common->Warning("file %s, line %d: %s", fileName.c_str(), line, text);
}

//
// Scanning. Every scan stops at the end of the text as well as at a NUL, so a
// memory text need not be terminated.
//

int koLexer::ReadWhiteSpace() {
    // Returns 1 with readPos on the first character of a token, or 0 at the end of the text. The
    // scan runs on a local pointer, so readPos has to be stored on every way out; line is counted
    // directly.
    const char* p = readPos;
    const char* const end = textEnd;
    for (;;) {
        for (;;) {
            if (p >= end) {
                readPos = p;
                return 0;
            }
            // Unsigned, so that bytes from 128 up, as in UTF-8, are not taken for white space.
            // Everything up to the blank is skipped, control characters included.
            const unsigned char c = (unsigned char)*p;
            if (c > ' ') {
                break;
            }
            if (c == '\0') {
                readPos = p;
                return 0;
            }
            if (c == '\n') {
                line++;
            }
            p++;
        }
        // A slash that begins no comment, or is the last character, is left for the token readers.
        if (*p == '/' && p + 1 < end) {
            if (p[1] == '/') {
                p += 2;
                while (p < end && *p != '\n') {
                    if (*p == '\0') {
                        readPos = p;
                        return 0;
                    }
                    p++;
                }
                // A line comment may end the text without a newline.
                if (p >= end) {
                    readPos = p;
                    return 0;
                }
                // The newline is passed here and so must be counted here; the outer loop then
                // looks for more white space or another comment.
                line++;
                p++;
                continue;
            }
            if (p[1] == '*') {
                p += 2;
                for (;;) {
                    // A block comment that is not closed takes the rest of the text and reads as
                    // its end, with no message.
                    if (p >= end || *p == '\0') {
                        readPos = p;
                        return 0;
                    }
                    const char c = *p;
                    if (c == '\n') {
                        // Newlines inside the comment count too, or later messages and
                        // linesCrossed would be off.
                        line++;
                    } else if (c == '/') {
                        if (p[-1] == '*') {
                            break;
                        }
                        if (p + 1 < end && p[1] == '*') {
                            Warning("nested comment");
                        }
                    }
                    p++;
                }
                p++;
                continue;
            }
        }
        readPos = p;
        return 1;
    }
}

int koLexer::ReadEscapeCharacter(char* ch) {
    // readPos is on the backslash
    readPos++;
    // The valid escapes leave readPos on their last character and the common step at the end
    // passes it. The numeric ones run one too far and therefore step back first.
    const int c = At(readPos);
    int val;
    switch (c) {
        case '\\':
            val = '\\';
            break;
        case 'n':
            val = '\n';
            break;
        case 'r':
            val = '\r';
            break;
        case 't':
            val = '\t';
            break;
        case 'v':
            val = '\v';
            break;
        case 'b':
            val = '\b';
            break;
        case 'f':
            val = '\f';
            break;
        case 'a':
            val = '\a';
            break;
        case '\'':
            val = '\'';
            break;
        case '\"':
            val = '\"';
            break;
        case '?':
            val = '?';
            break;
        // Takes as many hex digits as follow, not just two: \x41 gives 4 * 16 + 1 = 65, while
        // \x1234 is over 0xFF and becomes 0xFF with a warning.
        case 'x': {
            readPos++;
            val = 0;
            for (int d = At(readPos); IsHexDigit(d); d = At(readPos)) {
                int digit;
                if (d >= '0' && d <= '9') {
                    digit = d - '0';
                } else if (d >= 'a' && d <= 'f') {
                    digit = d - 'a' + 10;
                } else {
                    digit = d - 'A' + 10;
                }
                // Saturates so that long digit runs cannot wrap back into range.
                if (val <= 0xFFFF) {
                    val = (val << 4) + digit;
                }
                readPos++;
            }
            readPos--;
            if (val > 0xFF) {
                Warning("too large value in escape character");
                val = 0xFF;
            }
            break;
        }
        default: {
            if (!IsDigit(c)) {
                Error("unknown escape char");
                // The character after the backslash is read again as ordinary text.
                *ch = '\0';
                return 1;
            }
            // The digits are decimal, not octal as in C: \065 gives 65, the letter 'A'.
            val = 0;
            for (int d = At(readPos); IsDigit(d); d = At(readPos)) {
                if (val <= 0xFFFF) {
                    val = val * 10 + (d - '0');
                }
                readPos++;
            }
            readPos--;
            if (val > 0xFF) {
                Warning("too large value in escape character");
                val = 0xFF;
            }
            break;
        }
    }
    readPos++;
    *ch = (char)val;
    return 1;
}

int koLexer::ReadString(koToken* token, int quote) {
    // Enters with readPos on the opening quote and, on success, leaves it behind the closing quote
    // of the last piece joined. Returns 0 after reporting an error, with the token holding what
    // was read so far.
    token->type = (quote == '\"') ? TOKEN_STRING : TOKEN_LITERAL;
    const bool escapes = !(flags & LEXOPT_NO_ESCAPES);

    readPos++;
    for (;;) {
        // Copy the run of ordinary characters in one go.
        const char* runStart = readPos;
        const char* p = readPos;
        while (p < textEnd) {
            const char c = *p;
            // A newline stops the run as well, since a string may not cross lines.
            if (c == quote || c == '\\' || c == '\n' || c == '\0') {
                break;
            }
            p++;
        }
        if (p > runStart) {
            token->AppendText(runStart, (int)(p - runStart));
        }
        readPos = p;

        const int c = At(readPos);
        if (c == '\\') {
            if (escapes) {
                char ch;
                if (!ReadEscapeCharacter(&ch)) {
                    return 0;
                }
                // Backslashes are stored as slashes, so paths written either way compare equal;
                // "a\\b" gives a/b.
                token->Append(ch == '\\' ? '/' : ch);
            } else {
                // With escapes off a backslash does not shield a quote behind it: that quote ends
                // the string.
                token->Append('/');
                readPos++;
            }
        } else if (c == quote && readPos < textEnd) {
            readPos++;
            // Adjacent strings are joined unless the flag forbids it: "ab" "cd" becomes abcd, also
            // across lines and comments.
            if (!(flags & LEXOPT_NO_STRING_CONCAT)) {
                // ReadWhiteSpace moves both position and line. Both are put back when no string
                // follows, so that the next ReadToken sees that white space itself and counts its
                // linesCrossed.
                const char* saved = readPos;
                const int savedLine = line;
                if (!ReadWhiteSpace()) {
                    readPos = saved;
                    line = savedLine;
                    break;
                }
                // Only a piece with the same kind of quote is joined.
                if (At(readPos) != quote) {
                    readPos = saved;
                    line = savedLine;
                    break;
                }
                // Steps over the opening quote; the loop then adds the next piece to the same
                // token.
                readPos++;
            } else if ((flags & LEXOPT_BACKSLASH_CONCAT) && quote == '\"') {
                const char* saved = readPos;
                const int savedLine = line;
                if (!ReadWhiteSpace() || At(readPos) != '\\') {
                    readPos = saved;
                    line = savedLine;
                    break;
                }
                readPos++;
                // After the backslash there is no way back: something other than a string is an
                // error instead of the next token.
                if (!ReadWhiteSpace() || At(readPos) != quote) {
                    Error("expecting string after '' terminated line");
                    return 0;
                }
                readPos++;
            } else {
                break;
            }
        } else if (c == '\n') {
            Error("newline inside string");
            return 0;
        } else {
            Error("missing trailing quote");
            return 0;
        }
    }

    if (token->type == TOKEN_LITERAL) {
        // A wrong length only warns; the token is still returned.
        if (!(flags & LEXOPT_MULTICHAR_LITERALS) && token->Length() != 1) {
            Warning("literal is not one character long");
        }
        // The subtype of a literal is the code of its first character, 97 for 'a'. Codes above 127
        // come out negative because of the signed cast.
        token->subtype = (signed char)(*token)[0];
    } else {
        token->subtype = token->Length();
    }
    return 1;
}

// Takes name characters from the read position on and appends them, together
// with the bytes from start, to the token, which becomes a name.
void koLexer::ContinueName(koToken* token, const char* start) {
    const char* p = readPos;
    unsigned char mask = CC_NAME;
    // Lets a whole path such as textures/base/wall be one name instead of names and slashes.
    if (flags & LEXOPT_PATH_NAMES) {
        mask |= CC_PATH;
    }
    // In strings-only mode a dash is part of the word, so "low-res" stays whole.
    const bool dash = (flags & LEXOPT_ONLY_STRINGS) != 0;
    bool backslash = false;
    while (p < textEnd) {
        const unsigned char c = (unsigned char)*p;
        if (!(charClass[c] & mask) && !(dash && c == '-')) {
            break;
        }
        backslash |= (c == '\\');
        p++;
    }
    // Only the part added here is searched for backslashes, and only if the scan met one.
    const int oldLength = token->Length();
    token->AppendText(start, (int)(p - start));
    readPos = p;
    if (backslash) {
        for (int i = oldLength; i < token->Length(); i++) {
            if ((*token)[i] == '\\') {
                (*token)[i] = '/';
            }
        }
    }
    // Overrides the type and subtype a number left behind: after "2", adding "sided" gives the
    // name "2sided" with the subtype 6.
    token->type = TOKEN_NAME;
    token->subtype = token->Length();
}

int koLexer::ReadName(koToken* token) {
    // The first byte is taken whatever it is.
    const char* start = readPos;
    // Taking one byte without a test ensures progress, also in strings-only mode, where a brace or
    // a comma arrives here.
    readPos++;
    ContinueName(token, start);
    // ContinueName looks for backslashes only from the second byte on, so a leading one is turned
    // here.
    if ((*token)[0] == '\\') {
        (*token)[0] = '/';
    }
    return 1;
}

int koLexer::ReadNumber(koToken* token) {
    // Collects the spelling and sorts it by subtype; the values are only cleared, not computed.
    // Suffix letters are passed over and show up in the subtype, not in the text: "1.5f" leaves
    // "1.5".
    token->type = TOKEN_NUMBER;
    token->subtype = 0;
    token->intValue = 0;
    token->floatValue = 0.0;

    const char* start = readPos;
    int c = At(readPos);
    int c2 = At(readPos + 1);

    // "0.5" has to go to the decimal branch, while a lone "0" ends up as octal here.
    if (c == '0' && c2 != '.') {
        const char* p = readPos + 1;
        // The prefix stays in the text, so "0x1F" is kept as written.
        if (c2 == 'x' || c2 == 'X') {
            p++;
            while (IsHexDigit(At(p))) {
                p++;
            }
            token->subtype = NUMBER_HEX | NUMBER_INTEGER;
        } else if (c2 == 'b' || c2 == 'B') {
            p++;
            while (At(p) == '0' || At(p) == '1') {
                p++;
            }
            token->subtype = NUMBER_BINARY | NUMBER_INTEGER;
        } else {
            while (At(p) >= '0' && At(p) <= '7') {
                p++;
            }
            token->subtype = NUMBER_OCTAL | NUMBER_INTEGER;
        }
        token->AppendText(start, (int)(p - start));
        readPos = p;
    } else {
        int dots = 0;
        const char* p = readPos;
        // Takes digits and dots together and sorts them out afterwards by the number of dots. On
        // leaving the loop c is the character that stopped it, which the tests below rely on.
        for (;;) {
            c = At(p);
            if (IsDigit(c)) {
            } else if (c == '.') {
                dots++;
            } else {
                break;
            }
            p++;
        }
        token->AppendText(start, (int)(p - start));
        readPos = p;

        // An exponent makes a float even without a dot: "1e-5" reads "1" first, then "e-5" is
        // added.
        if (c == 'e' && dots <= 1) {
            token->subtype = NUMBER_FLOAT | NUMBER_DECIMAL;
            p++;
            if (At(p) == '-' || At(p) == '+') {
                p++;
            }
            while (IsDigit(At(p))) {
                p++;
            }
            token->AppendText(readPos, (int)(p - readPos));
            readPos = p;
        } else if (dots == 0) {
            token->subtype = NUMBER_DECIMAL | NUMBER_INTEGER;
        } else if (dots == 1) {
            token->subtype = NUMBER_FLOAT | NUMBER_DECIMAL;
            // Printed forms of infinities and NaNs, such as 1.#INF and 1.#QNAN.
            if (c == '#') {
                static const char* const specials[5] = {"INF", "IND", "NAN", "QNAN", "SNAN"};
                static const int specialBits[5] = {NUMBER_INFINITE, NUMBER_INDEFINITE, NUMBER_NAN, NUMBER_NAN,
                                                   NUMBER_NAN};
                // An unknown word behind the '#' has three characters taken and gets no special
                // flag.
                int take = 3;
                for (int i = 0; i < 5; i++) {
                    const char* s = specials[i];
                    int k = 0;
                    while (s[k] && At(readPos + 1 + k) == s[k]) {
                        k++;
                    }
                    if (!s[k]) {
                        token->subtype |= specialBits[i];
                        take = k;
                        break;
                    }
                }
                p = readPos + 1;
                // Stops at a line end, so a short word does not draw in the next line.
                for (int i = 0; i < take && At(p) > '\n'; i++) {
                    p++;
                }
                // Digits printed behind the word belong to it: in "1.#INF00" the two zeros are
                // taken as well.
                while (IsDigit(At(p))) {
                    p++;
                }
                token->AppendText(readPos, (int)(p - readPos));
                readPos = p;
                // Reported as an error unless the flag allows such values, but the token is
                // completed either way.
                if (!(flags & LEXOPT_FLOAT_EXCEPTIONS)) {
                    Error("parsed %s", token->c_str());
                }
            }
        } else {
            // Two or more dots are valid only as an IP address, which needs exactly three.
            if (flags & LEXOPT_IP_ADDRESSES) {
                if (dots != 3) {
                    Error("ip address should have three dots");
                    return 0;
                }
                token->subtype = NUMBER_IP_ADDRESS;
                // A port such as ":8080" is added to the text and marked in the subtype.
                if (c == ':') {
                    p = readPos + 1;
                    while (IsDigit(At(p))) {
                        p++;
                    }
                    token->AppendText(readPos, (int)(p - readPos));
                    readPos = p;
                    token->subtype |= NUMBER_IP_PORT;
                }
                // Addresses return early, as they take no suffix letters.
                return 1;
            }
            Error("more than one dot in number");
            return 0;
        }
    }

    if (token->subtype & NUMBER_FLOAT) {
        // Without a suffix a float counts as double; 'f' makes it single and 'l' extended.
        const signed char s = (signed char)At(readPos);
        if (s <= 32) {
            token->subtype |= NUMBER_DOUBLE;
        } else if (s == 'f' || s == 'F') {
            token->subtype |= NUMBER_SINGLE;
            readPos++;
        } else if (s == 'l' || s == 'L') {
            token->subtype |= NUMBER_EXTENDED;
            readPos++;
        } else {
            token->subtype |= NUMBER_DOUBLE;
        }
    } else {
        // Up to two letters in either order, so "10ul" and "10lu" both become long and unsigned.
        for (int i = 0; i < 2; i++) {
            const signed char s = (signed char)At(readPos);
            if (s <= 32) {
                break;
            }
            if (s == 'l' || s == 'L') {
                token->subtype |= NUMBER_LONG;
            } else if (s == 'u' || s == 'U') {
                token->subtype |= NUMBER_UNSIGNED;
            } else {
                break;
            }
            readPos++;
        }
    }
    return 1;
}

int koLexer::ReadPunctuation(koToken* token) {
    // The tables are null once FreeSource has released a lexer's own set.
    if (!punctuationTable || !nextPunctuation) {
        return 0;
    }
    const char* const p = readPos;
    // The chain runs from long to short, so the first row that matches is the longest. For ">>5"
    // rows ">>=" and ">=" fail and ">>" is taken.
    for (int n = punctuationTable[(unsigned char)*p]; n >= 0; n = nextPunctuation[n]) {
        const char* text = punctuations[n].p;
        int l = 0;
        // The end test makes a longer row fail at the end of the text, so that a final ">" is
        // still found.
        while (text[l] && p + l < textEnd && p[l] == text[l]) {
            l++;
        }
        if (!text[l]) {
            token->SetText(text, l);
            readPos += l;
            token->type = TOKEN_PUNCTUATION;
            token->subtype = punctuations[n].n;
            return 1;
        }
    }
    return 0;
}

//
// Tokens
//

int koLexer::ReadToken(koToken* token) {
    if (!loaded) {
        koLib::common->Error("koLexer::ReadToken: no file loaded");
        return 0;
    }
    // A pushed-back token comes out as it was stored; position, line and white space stay as they
    // are, and it is not written to the compiled output again.
    if (tokenAvailable) {
        tokenAvailable = 0;
        *token = unreadToken;
        return 1;
    }

    // Remembers the state in front of the token and its white space. The line is also the base for
    // linesCrossed.
    lastReadPos = readPos;
    lastLine = line;
    token->Empty();
    whiteSpaceStart = readPos;
    token->whiteSpaceStart = readPos;
    // The plain end of the text returns 0 without a message. The other failures below go through
    // Error, so hadError tells them apart.
    if (!ReadWhiteSpace()) {
        return 0;
    }
    whiteSpaceEnd = readPos;
    token->whiteSpaceEnd = readPos;
    token->line = line;
    token->linesCrossed = line - lastLine;
    token->flags = 0;

    const int c = (unsigned char)*readPos;
    // Anything not quoted is a word here; numbers and punctuation get no type of their own.
    if (flags & LEXOPT_ONLY_STRINGS) {
        if (c == '\"' || c == '\'') {
            if (!ReadString(token, c)) {
                return 0;
            }
        } else if (!ReadName(token)) {
            return 0;
        }
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(readPos + 1)))) {
        if (!ReadNumber(token)) {
            return 0;
        }
        // Has to follow ReadNumber, since only a name character directly behind the number turns
        // it into a name.
        if (flags & LEXOPT_NUMBER_NAMES) {
            const unsigned char n = (unsigned char)At(readPos);
            if (readPos < textEnd && (charClass[n] & CC_NAME)) {
                ContinueName(token, readPos);
            }
        }
    } else if (c == '\"' || c == '\'') {
        if (!ReadString(token, c)) {
            return 0;
        }
    } else if (IsLetter(c) || c == '_' || ((flags & LEXOPT_PATH_NAMES) && (charClass[c] & CC_PATH_START))) {
        // Tried ahead of punctuation, so with path names on a leading slash or dot begins a name
        // instead of being an operator.
        if (!ReadName(token)) {
            return 0;
        }
    } else if (!ReadPunctuation(token)) {
        Error("unknown punctuation %c", c);
        return 0;
    }

    // Written last, when text, type and subtype are final; tokens that failed have already
    // returned.
    if (flags & LEXOPT_WRITE_COMPILED) {
        WriteBinaryToken(token);
    }
    return 1;
}

void koLexer::UnreadToken(const koToken* token) {
    // There is room for one token only; a second would overwrite the first before it was read.
    if (tokenAvailable) {
        koLib::common->FatalError("koLexer::unreadToken, unread token twice\n");
    }
    unreadToken = *token;
    tokenAvailable = 1;
}

const char* koLexer::ReadRestOfLine(koStr& out) {
    // Works on raw characters, so comments are copied as text. The newline is left for the next
    // ReadToken to count. The text is appended to what out already holds.
    while (readPos < textEnd) {
        const char c = *readPos;
        if (c == '\n' || c == '\0') {
            break;
        }
        // Tabs and other control characters become blanks, so the stripping below trims them from
        // both ends too.
        out.Append((signed char)c <= 32 ? ' ' : c);
        readPos++;
    }
    out.StripLeading(' ');
    out.StripTrailing(' ');
    return out.c_str();
}

int koLexer::GetLastWhiteSpace(koStr& out) const {
    out.Empty();
    // The stretch in front of the last token scanned, comments included; empty when nothing has
    // been read yet.
    if (whiteSpaceStart && whiteSpaceEnd && whiteSpaceStart < whiteSpaceEnd) {
        out.Append(whiteSpaceStart, (int)(whiteSpaceEnd - whiteSpaceStart));
    }
    return out.Length();
}

int koLexer::GetLastWhiteSpaceStart() const {
    // An offset from the start of the text, so 0 can mean the very start or that nothing has been
    // read.
    return whiteSpaceStart ? (int)(whiteSpaceStart - textStart) : 0;
}

int koLexer::GetLastWhiteSpaceEnd() const {
    return whiteSpaceEnd ? (int)(whiteSpaceEnd - textStart) : 0;
}

//
// Parse operations
//

int koLexer::ExpectTokenString(const char* text) {
    return Lex_ExpectTokenString(*this, text);
}

int koLexer::ExpectTokenType(int type, int subtype, koToken* token) {
    // The callback gives the shared code access to the punctuation set of this lexer, which may
    // not be the default one.
    return Lex_ExpectTokenType(*this, type, subtype, token,
                               [this](int id) { return GetPunctuationFromId(id); });
}

int koLexer::ExpectAnyToken(koToken* token) {
    return Lex_ExpectAnyToken(*this, token);
}

int koLexer::CheckTokenString(const char* text) {
    return Lex_CheckTokenString(*this, text);
}

int koLexer::PeekTokenString(const char* text) {
    koToken token;
    if (!ReadToken(&token)) {
        return 0;
    }
    // Going back before comparing is fine, because the token is a local copy; the next read yields
    // it again whether or not it matched.
    Rewind();
    return token == text ? 1 : 0;
}

int koLexer::CheckTokenType(int type, int subtype, koToken* token) {
    // The callback ignores the token it is handed: putting back is left to Rewind.
    return Lex_CheckTokenType(*this, type, subtype, token, [this](const koToken&) { Rewind(); });
}

int koLexer::ReadTokenOnLine(koToken* token) {
    // Read into a local token, so the caller's stays untouched at the end of the text. If the next
    // token is on a later line the caller's is emptied instead, and that token is kept for the
    // next read.
    koToken tok;
    if (!ReadToken(&tok)) {
        Rewind();
        return 0;
    }
    if (!tok.linesCrossed) {
        *token = tok;
        return 1;
    }
    Rewind();
    token->Empty();
    return 0;
}

int koLexer::SkipUntilString(const char* text) {
    return Lex_SkipUntilString(*this, text);
}

int koLexer::SkipRestOfLine() {
    return Lex_SkipRestOfLine(*this, [this](const koToken&) { Rewind(); });
}

int koLexer::SkipBracedSection(bool parseFirstBrace) {
    return Lex_SkipBracedSection(*this, parseFirstBrace);
}

const char* koLexer::ParseBracedSection(koStr& out) {
    return Lex_ParseBracedSection(*this, out, -1);
}

const char* koLexer::ParseBracedSectionExact(koStr& out, int tabs) {
    // Copies the section character by character with its comments and line breaks. Braces are
    // counted wherever they stand, also inside strings and comments. If the text ends early, out
    // holds what was copied so far.
    out.Empty();
    if (!ExpectTokenString("{")) {
        return out.c_str();
    }
    out = "{";
    int depth = 1;
    int indent = tabs;
    bool atLineStart = false;
    // A negative value copies the layout unchanged, since atLineStart is then not set. Otherwise
    // it is the indentation of the lines directly inside the first brace.
    const bool doTabs = tabs >= 0;

    while (depth && readPos < textEnd && *readPos) {
        const char c = *readPos++;
        out.GrowAhead((indent > 0 ? indent : 0) + 1);
        switch (c) {
            case '\t':
            case ' ':
                // Old indentation is dropped, as new tabs are written in front of the first real
                // character. The continue skips the reset at the end of the loop, so the line
                // still counts as not begun.
                if (atLineStart) {
                    continue;
                }
                out += c;
                break;
            case '\n':
                // ReadWhiteSpace does not see these newlines, so they are counted here.
                line++;
                if (doTabs) {
                    out += c;
                    atLineStart = true;
                    continue;
                }
                out += c;
                break;
            case '{':
                depth++;
                if (atLineStart) {
                    for (int i = 0; i < indent; i++) {
                        out += '\t';
                    }
                }
                // Raised after the brace is written and lowered before a closing one, so both
                // stand at the same depth. With tabs at 1 a nested pair gets one tab, its contents
                // two, and the final brace none.
                indent++;
                out += c;
                break;
            case '}':
                depth--;
                indent--;
                if (atLineStart) {
                    for (int i = 0; i < indent; i++) {
                        out += '\t';
                    }
                }
                out += c;
                break;
            default:
                if (atLineStart) {
                    for (int i = 0; i < indent; i++) {
                        out += '\t';
                    }
                }
                out += c;
                break;
        }
        atLineStart = false;
    }
    return out.c_str();
}

const char* koLexer::ParseRestOfLine(koStr& out) {
    // Works through tokens, unlike ReadRestOfLine, and so needs a way to give one back.
    return Lex_ParseRestOfLine(*this, out, [this](const koToken&) { Rewind(); });
}

int koLexer::ParseInt() {
    return Lex_ParseInt(*this, false);
}

bool koLexer::ParseBool() {
    return Lex_ParseBool(*this);
}

float koLexer::ParseFloat(bool* errorFlag) {
    return Lex_ParseFloat(*this, errorFlag);
}

int koLexer::Parse1DMatrix(int x, float* m) {
    return Lex_Parse1DMatrix(*this, x, m, false);
}

int koLexer::Parse2DMatrix(int y, int x, float* m) {
    return Lex_Parse2DMatrix(*this, y, x, m);
}

int koLexer::Parse3DMatrix(int z, int y, int x, float* m) {
    return Lex_Parse3DMatrix(*this, z, y, x, m);
}

int koLexer::Parse1DMatrixOpenEnded(int maxCount, float* m) {
    return Lex_Parse1DMatrixOpenEnded(*this, maxCount, m);
}

void koLexer::ParseNumericStructArray(int numElements, int* elementSubtypes, int count, void* out) {
    Lex_ParseNumericStructArray(*this, numElements, elementSubtypes, count, out);
}
