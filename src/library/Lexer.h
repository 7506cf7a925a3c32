#ifndef TW_LIBRARY_LEXER_H
#define TW_LIBRARY_LEXER_H

#include <cstdint>

#include "library/Punctuation.h"
#include "library/Token.h"

class koFile;

// Lexer flags.
#define LEXOPT_SILENT_ERRORS 0x0001         // Error only sets the error flag
#define LEXOPT_SILENT_WARNINGS 0x0002       // Warning prints nothing
#define LEXOPT_ERRORS_AS_WARNINGS 0x0004    // Error prints a warning instead of raising
#define LEXOPT_NO_STRING_CONCAT 0x0008      // adjacent quoted texts are not joined
#define LEXOPT_NO_ESCAPES 0x0010            // a backslash in a quoted text is ordinary
#define LEXOPT_NO_DOLLAR_DIRECTIVES 0x0020  // read by the preprocessor
#define LEXOPT_SKIP_SYSTEM_INCLUDES 0x0040  // read by the preprocessor
#define LEXOPT_PATH_NAMES 0x0080            // names may hold '.', '/', ':' and backslashes
#define LEXOPT_NUMBER_NAMES 0x0100          // a number followed by a name character continues as a name
#define LEXOPT_IP_ADDRESSES 0x0200          // a.b.c.d[:port] numbers
#define LEXOPT_FLOAT_EXCEPTIONS 0x0400      // 1.#INF and its kin are accepted
#define LEXOPT_MULTICHAR_LITERALS 0x0800    // literals of other than one character draw no warning
#define LEXOPT_BACKSLASH_CONCAT 0x1000      // with NO_STRING_CONCAT, strings join across a backslash
#define LEXOPT_ONLY_STRINGS 0x2000          // everything but quoted texts is a name
#define LEXOPT_READ_COMPILED 0x20000000     // read the compiled token file (token-stream wrapper)
#define LEXOPT_COMPILED_SWAPPED 0x40000000  // compiled values are written byte-reversed
#define LEXOPT_WRITE_COMPILED 0x80000000    // write the compiled token file while lexing

class koReplacingFile;

// Splits one text, a file or a block of memory, into tokens in place.
class koLexer {
    friend class koParser;

public:
    koLexer();
    explicit koLexer(int flags);
    koLexer(const char* fileName, int flags = 0, bool osPath = false);
    koLexer(const char* text, int length, const char* name, int flags = 0);
    ~koLexer();
    koLexer(const koLexer&) = delete;
    koLexer& operator=(const koLexer&) = delete;

    // A file longer than maxLength is not read: LoadFile fails and
    // WasTooLong says why.
    int LoadFile(const char* fileName, bool osPath = false, int64_t maxLength = INT64_MAX);
    bool WasTooLong() const { return tooLong; }
    int LoadMemory(const char* text, int length, const char* name, int startLine = 1);
    void FreeSource();
    int IsLoaded() const { return loaded; }
    void Reset();

    int ReadToken(koToken* token);
    void UnreadToken(const koToken* token);
    // Appends the raw rest of the current line, trimmed.
    const char* ReadRestOfLine(koStr& out);

    int ExpectTokenString(const char* text);
    int ExpectTokenType(int type, int subtype, koToken* token);
    int ExpectAnyToken(koToken* token);
    int CheckTokenString(const char* text);
    int PeekTokenString(const char* text);
    int CheckTokenType(int type, int subtype, koToken* token);
    int ReadTokenOnLine(koToken* token);

    int SkipUntilString(const char* text);
    int SkipRestOfLine();
    int SkipBracedSection(bool parseFirstBrace = true);

    const char* ParseBracedSection(koStr& out);
    const char* ParseBracedSectionExact(koStr& out, int tabs = -1);
    const char* ParseRestOfLine(koStr& out);

    int ParseInt();
    bool ParseBool();
    float ParseFloat(bool* errorFlag = nullptr);
    int Parse1DMatrix(int x, float* m);
    int Parse2DMatrix(int y, int x, float* m);
    int Parse3DMatrix(int z, int y, int x, float* m);
    int Parse1DMatrixOpenEnded(int maxCount, float* m);
    void ParseNumericStructArray(int numElements, int* elementSubtypes, int count, void* out);

    int GetLastWhiteSpace(koStr& out) const;
    int GetLastWhiteSpaceStart() const;
    int GetLastWhiteSpaceEnd() const;

    void SetPunctuations(const punctuation_t* table);
    const char* GetPunctuationFromId(int id) const;
    int GetPunctuationId(const char* text) const;

    int EndOfFile() const { return readPos >= textEnd; }
    int NumLinesCrossed() const { return line - lastLine; }
    bool HadError() const { return hadError; }
    const char* GetFileName() const { return fileName.c_str(); }
    int GetLineNum() const { return line; }
    int GetFileTime() const { return fileTime; }
    int GetFlags() const { return flags; }
    void SetFlags(int newFlags) { flags = newFlags; }
    int GetFileOffset() const { return (int)(readPos - textStart); }
    int GetFileLength() const { return length; }

    void Error(const char* fmt, ...) TW_STR_PRINTF(2, 3);
    void Warning(const char* fmt, ...) TW_STR_PRINTF(2, 3);

    static void SetBaseFolder(const char* path);

    // Compiled token files.
    void WriteBinaryToken(koToken* token);
    void WriteBinaryFile(const char* fileName);

    static char baseFolder[256];

private:
    int loaded;
    bool tooLong = false;
    koStr fileName;
    int textOwned;
    const char* textStart;
    const char* readPos;
    const char* textEnd;
    const char* lastReadPos;      // read position when the last token read from the text began
    const char* whiteSpaceStart;  // white space before the last token read from the text
    const char* whiteSpaceEnd;
    int fileTime;
    int length;
    int line;
    int lastLine;
    int tokenAvailable;
    int flags;
    const punctuation_t* punctuations;
    int* punctuationTable;  // first row per first byte, -1 for none
    int* nextPunctuation;   // next row with the same first byte, longest first
    koToken unreadToken;
    koLexer* next;
    bool hadError;
    koFile* compiledOutput;
    // The compiled file goes under its name only whole, when the source is freed.
    koReplacingFile* compiledWriter;

    void Construct(int newFlags);
    void CreatePunctuationTable(const punctuation_t* table);
    void Rewind() {
        readPos = lastReadPos;
        line = lastLine;
    }
    // Byte at p, or 0 at and beyond the end of the text.
    int At(const char* p) const { return p < textEnd ? (unsigned char)*p : 0; }
    int ReadWhiteSpace();
    int ReadEscapeCharacter(char* ch);
    int ReadString(koToken* token, int quote);
    int ReadName(koToken* token);
    void ContinueName(koToken* token, const char* start);
    int ReadNumber(koToken* token);
    int ReadPunctuation(koToken* token);
    void OpenCompiledOutput(const char* path, bool osPath);
};

// Identifier of a text in the default punctuation table, or 0.
int Lex_DefaultPunctuationId(const char* text);

#endif
