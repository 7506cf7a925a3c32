#ifndef TW_LIBRARY_TOKENSTREAM_H
#define TW_LIBRARY_TOKENSTREAM_H

#include "library/Lexer.h"

class koFile;

// A token source over either a script's compiled token file or, through a
// koLexer it owns, the script's text. Without a text lexer it is in compiled
// mode and reads records from the open compiled input.
class Lexer {
public:
    explicit Lexer(int flags = 0);
    Lexer(const char* fileName, int flags = 0, bool osPath = false);
    Lexer(const char* text, int length, const char* name, int flags = 0);
    ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    int LoadFile(const char* fileName, bool osPath = false);
    bool OpenFile(const char* name, bool osPath = false);
    int LoadMemory(const char* text, int length, const char* name, int startLine = 1);
    void FreeSource();
    int IsLoaded() const;
    void Reset();
    int EndOfFile() const;

    int GetFlags() const;
    void SetFlags(int flags);
    const char* GetFileName() const;
    int GetLineNum() const;
    int GetFileTime() const;
    int GetFileOffset() const;
    bool HadError() const;

    int GetLastWhiteSpace(koStr& out) const;
    int GetLastWhiteSpaceStart() const;
    int GetLastWhiteSpaceEnd() const;

    void SetPunctuations(const punctuation_t* table);
    int GetPunctuationId(const char* text) const;
    const char* GetPunctuationFromId(int id) const;

    void Error(const char* fmt, ...) TW_STR_PRINTF(2, 3);
    void Warning(const char* fmt, ...) TW_STR_PRINTF(2, 3);

    void WriteBinaryToken(koToken* token);

    int ReadToken(koToken* token);
    void UnreadToken(const koToken* token);
    int ExpectTokenString(const char* text);
    int ExpectTokenType(int type, int subtype, koToken* token);
    int ExpectAnyToken(koToken* token);
    int CheckTokenString(const char* text);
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

    static void SetBaseFolder(const char* path);

    static char baseFolder[256];
    static const koStr sCompiledFileSuffix;

private:
    koFile* compiledInput;
    int offset;           // compiled bytes consumed by the tokens read, for messages
    koToken unreadToken;  // compiled mode's unread slot
    int lastRecordSize;   // payload bytes of the last record read
    int tokenAvailable;
    koLexer* textLexer;  // owned; null in compiled mode
    int flags;

    void CloseInput();
    int ReadCompiledToken(koToken* token);
};

#endif
