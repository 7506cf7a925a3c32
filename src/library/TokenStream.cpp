/*
 * Serves one token interface from two sources: a call goes to textLexer when that is set and
 * otherwise works on the open compiledInput. Loading picks the source, and a missing compiled file
 * turns the object into a text lexer for the calls that follow. In compiled mode tokens come
 * through ReadCompiledToken, which shares a single unread slot and a byte offset with UnreadToken,
 * and the Lex_ helpers take the object itself as their token source. The LexerFactory functions
 * mix cvar settings into the caller's flags before constructing.
 */
#include "library/TokenStream.h"

#include <cstdio>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/LexerParse.h"
#include "library/Lib.h"
#include "library/TokenFile.h"

// One folder shared by every Lexer. Being static it starts out zeroed, so until SetBaseFolder is
// called OpenFile uses names as given.
char Lexer::baseFolder[256];
const koStr Lexer::sCompiledFileSuffix("c");

//
// Construction and loading
//

Lexer::Lexer(int newFlags)
    : compiledInput(nullptr),
      offset(0),
      lastRecordSize(0),
      tokenAvailable(0),
      textLexer(nullptr),
      flags(newFlags) {
    // With the read flag no koLexer is made yet: its absence is what marks compiled mode, and a
    // later LoadFile decides between the compiled file and the text.
    if (!(flags & LEXOPT_READ_COMPILED)) {
        textLexer = new koLexer(flags);
    }
}

Lexer::Lexer(const char* fileName, int newFlags, bool osPath)
    : compiledInput(nullptr),
      offset(0),
      lastRecordSize(0),
      tokenAvailable(0),
      textLexer(nullptr),
      flags(newFlags) {
    if (flags & LEXOPT_READ_COMPILED) {
        LoadFile(fileName, osPath);
    } else {
        textLexer = new koLexer(flags);
        textLexer->LoadFile(fileName, osPath);
    }
}

// A memory text has no compiled file, so it is always lexed as text.
Lexer::Lexer(const char* text, int length, const char* name, int newFlags)
    : compiledInput(nullptr),
      offset(0),
      lastRecordSize(0),
      tokenAvailable(0),
      textLexer(nullptr),
      flags(newFlags) {
    textLexer = new koLexer(flags);
    textLexer->LoadMemory(text, length, name, 1);
}

Lexer::~Lexer() {
    CloseInput();
    delete textLexer;
}

void Lexer::SetBaseFolder(const char* path) {
    koStr::Copynz(baseFolder, path, sizeof(baseFolder));
}

void Lexer::CloseInput() {
    if (compiledInput) {
        koLib::fileSystem->CloseFile(compiledInput);
        compiledInput = nullptr;
    }
}

bool Lexer::OpenFile(const char* name, bool osPath) {
    CloseInput();
    if (osPath) {
        compiledInput = koLib::fileSystem->OpenExplicitFileRead(name);
    } else if (baseFolder[0] != '\0') {
        koStr path;
        sprintf(path, "%s/%s", baseFolder, name);
        compiledInput = koLib::fileSystem->OpenFileRead(path, true, nullptr);
    } else {
        compiledInput = koLib::fileSystem->OpenFileRead(name, true, nullptr);
    }
    return compiledInput != nullptr;
}

int Lexer::LoadFile(const char* fileName, bool osPath) {
    if (textLexer) {
        return textLexer->LoadFile(fileName, osPath);
    }
    CloseInput();
    // The suffix goes after the whole name, extension included: "a.script" is looked for as
    // "a.scriptc".
    koStr compiledName = fileName;
    compiledName += sCompiledFileSuffix;
    if (OpenFile(compiledName, osPath)) {
        return 1;
    }
    // The koLexer stays in a local until its load succeeds. Stored earlier, a failed one would
    // switch the delegating methods to text mode; this way a failure leaves no source and IsLoaded
    // gives 0.
    koLexer* lex = new koLexer(flags);
    if (!lex->LoadFile(fileName, osPath)) {
        delete lex;
        return 0;
    }
    textLexer = lex;
    // textLexer is also null after FreeSource, so a lexer without the read flag can get here; only
    // one that asked for compiled input is told about the fallback.
    if (flags & LEXOPT_READ_COMPILED) {
        Warning("%s not found, loading ascii version", compiledName.c_str());
    }
    return 1;
}

int Lexer::LoadMemory(const char* text, int length, const char* name, int startLine) {
    if (!textLexer) {
        CloseInput();
        textLexer = new koLexer(flags);
    }
    return textLexer->LoadMemory(text, length, name, startLine);
}

// Afterwards the object is in compiled mode with no input, whichever mode it was in, and a
// following LoadFile tries the compiled file first.
void Lexer::FreeSource() {
    CloseInput();
    delete textLexer;
    textLexer = nullptr;
    tokenAvailable = 0;
}

int Lexer::IsLoaded() const {
    return textLexer ? textLexer->IsLoaded() : (compiledInput != nullptr);
}

void Lexer::Reset() {
    if (textLexer) {
        textLexer->Reset();
        return;
    }
    if (compiledInput) {
        compiledInput->Seek(0, FS_SEEK_SET);
    }
    // A pending unread token belongs to the old position, so it is dropped along with the offset;
    // kept, it would come back ahead of the first record.
    offset = 0;
    tokenAvailable = 0;
}

int Lexer::EndOfFile() const {
    if (textLexer) {
        return textLexer->EndOfFile();
    }
    if (!compiledInput) {
        return 1;
    }
    return compiledInput->Tell() >= compiledInput->Length();
}

int Lexer::GetFlags() const {
    return textLexer ? textLexer->GetFlags() : flags;
}

void Lexer::SetFlags(int newFlags) {
    if (textLexer) {
        textLexer->SetFlags(newFlags);
    } else {
        flags = newFlags;
    }
}

const char* Lexer::GetFileName() const {
    return textLexer ? textLexer->GetFileName() : "";
}

int Lexer::GetLineNum() const {
    return textLexer ? textLexer->GetLineNum() : 1;
}

int Lexer::GetFileTime() const {
    return textLexer ? textLexer->GetFileTime() : 0;
}

int Lexer::GetFileOffset() const {
    return textLexer ? textLexer->GetFileOffset() : 0;
}

bool Lexer::HadError() const {
    return textLexer ? textLexer->HadError() : false;
}

int Lexer::GetLastWhiteSpace(koStr& out) const {
    return textLexer ? textLexer->GetLastWhiteSpace(out) : 0;
}

int Lexer::GetLastWhiteSpaceStart() const {
    return textLexer ? textLexer->GetLastWhiteSpaceStart() : 0;
}

int Lexer::GetLastWhiteSpaceEnd() const {
    return textLexer ? textLexer->GetLastWhiteSpaceEnd() : 0;
}

// Compiled mode ignores custom tables; ReadCompiledToken takes its ids from the default
// punctuations.
void Lexer::SetPunctuations(const punctuation_t* table) {
    if (textLexer) {
        textLexer->SetPunctuations(table);
    }
}

int Lexer::GetPunctuationId(const char* text) const {
    return textLexer ? textLexer->GetPunctuationId(text) : 0;
}

const char* Lexer::GetPunctuationFromId(int id) const {
    return textLexer ? textLexer->GetPunctuationFromId(id) : "";
}

void Lexer::Error(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // The message is cut to 1023 characters and a terminator. The finished text is then passed on
    // as an argument, not as a format, so percent signs in it are not read as conversions.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    koLib::common->Error("Lexer: offset: %d '%s'", offset, text);
}

void Lexer::Warning(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    koLib::common->Warning("Lexer: '%s'", text);
}

void Lexer::WriteBinaryToken(koToken* token) {
    if (textLexer) {
        textLexer->WriteBinaryToken(token);
    }
}

//
// Tokens
//

int Lexer::ReadCompiledToken(koToken* token) {
    // The unread token goes first, before the end check, so a last token that was put back is
    // still returned with the file at its end. The offset regains what UnreadToken took off.
    if (tokenAvailable) {
        tokenAvailable = 0;
        *token = unreadToken;
        offset += 1 + lastRecordSize;
        return 1;
    }
    if (!compiledInput || compiledInput->Tell() >= compiledInput->Length()) {
        return 0;
    }
    int recordSize;
    int payloadSize;
    const char* message;
    const tokenFileRead_t result =
        TokenFile_ReadToken(compiledInput, token, &recordSize, &payloadSize, &message);
    if (result == TF_READ_BAD) {
        // The message goes out with offset not yet moved past the bad record, since offset
        // advances only after a good one.
        Error("%s", message);
        return 0;
    }
    if (result == TF_READ_END) {
        return 0;
    }
    // The record supplies the punctuation's text; the numeric id is looked up from it here so that
    // subtype comparisons work in compiled mode.
    if (token->type == TOKEN_PUNCTUATION) {
        token->subtype = Lex_DefaultPunctuationId(token->c_str());
    }
    // Kept without the header byte, which is why the unread code adds 1. A five-letter name with
    // its length in the header takes 6 bytes: offset 20 becomes 26, UnreadToken goes back by 1 + 5
    // to 20, and the next read returns to 26.
    lastRecordSize = payloadSize;
    offset += recordSize;
    return 1;
}

int Lexer::ReadToken(koToken* token) {
    if (textLexer) {
        return textLexer->ReadToken(token);
    }
    return ReadCompiledToken(token);
}

void Lexer::UnreadToken(const koToken* token) {
    if (textLexer) {
        textLexer->UnreadToken(token);
        return;
    }
    // There is one slot, and a second unread would overwrite a token that has not been read again,
    // so it is fatal. After an unread, a read must come before the next unread.
    if (tokenAvailable) {
        koLib::common->FatalError("Lexer::unreadToken, unread token twice\n");
    }
    unreadToken = *token;
    tokenAvailable = 1;
    offset -= 1 + lastRecordSize;
}

int Lexer::ExpectTokenString(const char* text) {
    if (textLexer) {
        return textLexer->ExpectTokenString(text);
    }
    return Lex_ExpectTokenString(*this, text);
}

// Without a text lexer there is no punctuation table to name the expected one.
int Lexer::ExpectTokenType(int type, int subtype, koToken* token) {
    if (textLexer) {
        return textLexer->ExpectTokenType(type, subtype, token);
    }
    return Lex_ExpectTokenType(*this, type, subtype, token, [](int) { return ""; });
}

int Lexer::ExpectAnyToken(koToken* token) {
    if (textLexer) {
        return textLexer->ExpectAnyToken(token);
    }
    return Lex_ExpectAnyToken(*this, token);
}

int Lexer::CheckTokenString(const char* text) {
    if (textLexer) {
        return textLexer->CheckTokenString(text);
    }
    return Lex_CheckTokenString(*this, text);
}

int Lexer::CheckTokenType(int type, int subtype, koToken* token) {
    if (textLexer) {
        return textLexer->CheckTokenType(type, subtype, token);
    }
    return Lex_CheckTokenType(*this, type, subtype, token, [this](const koToken& tok) { UnreadToken(&tok); });
}

int Lexer::ReadTokenOnLine(koToken* token) {
    if (textLexer) {
        return textLexer->ReadTokenOnLine(token);
    }
    // With no line information there is no line end to stop at, so the next record is returned
    // wherever it stood in the script.
    return ReadCompiledToken(token);
}

int Lexer::SkipUntilString(const char* text) {
    if (textLexer) {
        return textLexer->SkipUntilString(text);
    }
    return Lex_SkipUntilString(*this, text);
}

int Lexer::SkipRestOfLine() {
    if (textLexer) {
        return textLexer->SkipRestOfLine();
    }
    return 0;
}

int Lexer::SkipBracedSection(bool parseFirstBrace) {
    if (textLexer) {
        return textLexer->SkipBracedSection(parseFirstBrace);
    }
    return Lex_SkipBracedSection(*this, parseFirstBrace);
}

// Compiled records cross no lines, so no line breaks are put in.
const char* Lexer::ParseBracedSection(koStr& out) {
    if (textLexer) {
        return textLexer->ParseBracedSection(out);
    }
    return Lex_ParseBracedSection(*this, out, -1);
}

// The compiled stream keeps neither lines nor raw text.
const char* Lexer::ParseBracedSectionExact(koStr& out, int tabs) {
    if (textLexer) {
        return textLexer->ParseBracedSectionExact(out, tabs);
    }
    return "";
}

const char* Lexer::ParseRestOfLine(koStr& out) {
    if (textLexer) {
        return textLexer->ParseRestOfLine(out);
    }
    return "";
}

int Lexer::ParseInt() {
    if (textLexer) {
        return textLexer->ParseInt();
    }
    return Lex_ParseInt(*this, false);
}

bool Lexer::ParseBool() {
    if (textLexer) {
        return textLexer->ParseBool();
    }
    return Lex_ParseBool(*this);
}

float Lexer::ParseFloat(bool* errorFlag) {
    if (textLexer) {
        return textLexer->ParseFloat(errorFlag);
    }
    if (errorFlag) {
        *errorFlag = false;
    }
    koToken token;
    if (!ReadCompiledToken(&token)) {
        if (errorFlag) {
            *errorFlag = true;
        }
        return 0.0f;
    }
    bool negate = false;
    // The minus is a separate punctuation token, so -2.5 arrives as "-" and then 2.5. The second
    // read reuses token and the sign is applied on return; a failure after the minus returns
    // -0.0f, which compares equal to 0.
    if (token.type == TOKEN_PUNCTUATION && token == "-") {
        negate = true;
        if (!ReadCompiledToken(&token)) {
            Lex_FloatFailure(*this, errorFlag, true, nullptr);
            return -0.0f;
        }
    }
    if (token.type != TOKEN_NUMBER) {
        Lex_FloatFailure(*this, errorFlag, true, &token);
        return negate ? -0.0f : 0.0f;
    }
    return negate ? -token.GetFloatValue() : token.GetFloatValue();
}

int Lexer::Parse1DMatrix(int x, float* m) {
    if (textLexer) {
        return textLexer->Parse1DMatrix(x, m);
    }
    return Lex_Parse1DMatrix(*this, x, m, false);
}

int Lexer::Parse2DMatrix(int y, int x, float* m) {
    if (textLexer) {
        return textLexer->Parse2DMatrix(y, x, m);
    }
    return Lex_Parse2DMatrix(*this, y, x, m);
}

int Lexer::Parse3DMatrix(int z, int y, int x, float* m) {
    if (textLexer) {
        return textLexer->Parse3DMatrix(z, y, x, m);
    }
    return Lex_Parse3DMatrix(*this, z, y, x, m);
}

int Lexer::Parse1DMatrixOpenEnded(int maxCount, float* m) {
    if (textLexer) {
        return textLexer->Parse1DMatrixOpenEnded(maxCount, m);
    }
    return Lex_Parse1DMatrixOpenEnded(*this, maxCount, m);
}

void Lexer::ParseNumericStructArray(int numElements, int* elementSubtypes, int count, void* out) {
    if (textLexer) {
        textLexer->ParseNumericStructArray(numElements, elementSubtypes, count, out);
        return;
    }
    Lex_ParseNumericStructArray(*this, numElements, elementSubtypes, count, out);
}

//
// Factory
//

int LexerFactory::GetReadBinary() {
    return (koLib::cvarSystem && koLib::cvarSystem->GetCVarBool("com_binaryRead")) ? (int)LEXOPT_READ_COMPILED : 0;
}

int LexerFactory::GetWriteBinary() {
    // Mode 1 writes compiled files and mode 2 adds the swapped flag; other values, or no cvar
    // system yet, add no write flag.
    const int mode = koLib::cvarSystem ? koLib::cvarSystem->GetCVarInteger("com_binaryWrite") : 0;
    if (mode == 1) {
        return (int)LEXOPT_WRITE_COMPILED;
    }
    if (mode == 2) {
        return (int)(LEXOPT_WRITE_COMPILED | LEXOPT_COMPILED_SWAPPED);
    }
    return 0;
}

Lexer* LexerFactory::MakeLexer(int flags) {
    // The cvar bits are only added, so a caller's own read or write flag stays set even with the
    // cvars off.
    return new Lexer(flags | GetReadBinary() | GetWriteBinary());
}

Lexer* LexerFactory::MakeLexer(const char* fileName, int flags, bool osPath) {
    return new Lexer(fileName, flags | GetReadBinary() | GetWriteBinary(), osPath);
}

Lexer* LexerFactory::MakeLexer(const char* text, int length, const char* name, int flags) {
    return new Lexer(text, length, name, flags | GetReadBinary() | GetWriteBinary());
}
