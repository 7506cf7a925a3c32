/*
 * Turns a stack of lexer scripts into one stream of preprocessed tokens and parses values from it.
 * ReadToken joins strings on top of ReadTokenInternal, which runs directives and expands defines
 * on top of ReadSourceTokenInternal, which takes pushed-back tokens first and then the text of the
 * top script. A token read too far goes back in front of the source and is read again from there,
 * and so does the result of an expansion. A source has to be loaded before tokens are read, and a
 * second load needs FreeSource in between.
 */
#include "library/Parser.h"

#include <cstdarg>
#include <cstdio>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/LexerParse.h"
#include "library/Lib.h"
#include "library/ParserLocal.h"
#include "library/TokenStream.h"

// The list is linked through next and shared by all parsers; a parser copies it into its own table
// when it creates that table.
define_t* koParser::globaldefines = nullptr;

using namespace parserLocal;

//
// Construction and sources
//

void koParser::Construct(int newFlags) {
    // The limits set here outlast a load: SetupLoaded zeroes the counters but leaves the three
    // maximums alone, so a caller can set them before or after loading.
    loaded = 0;
    OSPath = false;
    punctuations = nullptr;
    flags = newFlags;
    scriptstack = nullptr;
    tokens = nullptr;
    definehash = nullptr;
    defineHashSize = 0;
    numDefines = 0;
    indentstack = nullptr;
    skip = 0;
    marker_p = nullptr;
    numExpansions = 0;
    maxExpansions = MAX_EXPANSIONS;
    numExpandedTokens = 0;
    maxExpandedTokens = MAX_EXPANDED_TOKENS;
    numIncludedFiles = 0;
    numIncludedBytes = 0;
    maxIncludedBytes = MAX_INCLUDED_BYTES;
    includeSkipSaid = false;
    nestedDefineHeads = 0;
    hasFrontToken = false;
    frontTokenReady = false;
    memset(defineFilter, 0, sizeof(defineFilter));
}

koParser::koParser() {
    Construct(0);
}

koParser::koParser(int newFlags) {
    Construct(newFlags);
}

koParser::koParser(const char* name, int newFlags, bool osPath) {
    Construct(newFlags);
    // The result is dropped here, so a caller learns of a failed load from IsLoaded, which then
    // returns 0.
    LoadFile(name, osPath);
}

koParser::koParser(const char* ptr, int length, const char* name, int newFlags) {
    Construct(newFlags);
    LoadMemory(ptr, length, name);
}

koParser::~koParser() {
    FreeSource(false);
}

// Takes over the lexer, which is deleted in FreeSource at the latest. The counters restart, so the
// expansion and include limits hold per loaded source.
void koParser::SetupLoaded(koLexer* script) {
    script->SetFlags(flags);
    script->SetPunctuations(punctuations);
    script->next = nullptr;
    scriptstack = script;
    tokens = nullptr;
    hasFrontToken = false;
    frontTokenReady = false;
    indentstack = nullptr;
    skip = 0;
    marker_p = nullptr;
    numExpansions = 0;
    numExpandedTokens = 0;
    includeSkipSaid = false;
    numIncludedFiles = 0;
    numIncludedBytes = 0;
    loaded = 1;
    // A table kept by FreeSource(true) is used again with its defines, and the global ones are not
    // added a second time. A new table gets copies of the globals, because #undef and FreeSource
    // free what the table holds and must not free the shared list.
    if (!definehash) {
        definehash = static_cast<define_t**>(Mem_ClearedAlloc(DEFINEHASHSIZE * (int)sizeof(define_t*)));
        defineHashSize = DEFINEHASHSIZE;
        numDefines = 0;
        for (define_t* define = globaldefines; define; define = define->next) {
            AddToTable(CopyDefine(define));
        }
    }
}

bool koParser::LoadFile(const char* name, bool osPath) {
    if (loaded) {
        koLib::common->FatalError("koParser::loadFile: another source already loaded");
        return false;
    }
    koLexer* script = new koLexer(0);
    if (!script->LoadFile(name, osPath)) {
        // The parser stays unloaded after a failure, so another load may follow.
        delete script;
        return false;
    }
    filename = name;
    OSPath = osPath;
    SetupLoaded(script);
    return true;
}

bool koParser::LoadMemory(const char* ptr, int length, const char* name) {
    if (loaded) {
        koLib::common->FatalError("koParser::loadMemory: another source already loaded");
        return false;
    }
    koLexer* script = new koLexer(0);
    if (!script->LoadMemory(ptr, length, name, 1)) {
        delete script;
        return false;
    }
    filename = name;
    SetupLoaded(script);
    return true;
}

// Open conditionals are dropped without the "missing #endif" warning. With keepDefines the table
// survives, and the next load starts with the defines this source left behind.
void koParser::FreeSource(bool keepDefines) {
    while (scriptstack) {
        koLexer* script = scriptstack;
        scriptstack = scriptstack->next;
        delete script;
    }
    FreeTokenList(tokens);
    tokens = nullptr;
    hasFrontToken = false;
    frontTokenReady = false;
    while (indentstack) {
        conditional_t* indent = indentstack;
        indentstack = indentstack->next;
        Mem_Free(indent);
    }
    skip = 0;
    if (!keepDefines && definehash) {
        for (int i = 0; i < defineHashSize; i++) {
            while (definehash[i]) {
                define_t* define = definehash[i];
                definehash[i] = define->hashnext;
                FreeDefine(define);
            }
        }
        Mem_Free(definehash);
        definehash = nullptr;
        defineHashSize = 0;
        numDefines = 0;
        // The filter goes together with the table: bits left over would do no harm to a lookup,
        // but would send names to the hash for nothing.
        memset(defineFilter, 0, sizeof(defineFilter));
    }
    marker_p = nullptr;
    loaded = 0;
}

void koParser::SetFlags(int newFlags) {
    flags = newFlags;
    // The scripts below the top one are changed too, so the new flags still hold when an included
    // file ends and its includer goes on.
    for (koLexer* s = scriptstack; s; s = s->next) {
        s->SetFlags(newFlags);
    }
}

void koParser::SetIncludePath(const char* path) {
    includepath = path;
    // An empty path stays empty: includes then look in the search paths' root.
    if (includepath.Length() > 0 && includepath[includepath.Length() - 1] != '\\' &&
        includepath[includepath.Length() - 1] != '/') {
        // "base" becomes "base/", so that a file name can be appended directly.
        includepath += '/';
    }
}

void koParser::SetBaseFolder(const char* path) {
    Lexer::SetBaseFolder(path);
}

int koParser::GetLineNum() const {
    return scriptstack ? scriptstack->GetLineNum() : 0;
}

int koParser::GetLastWhiteSpace(koStr& whiteSpace) const {
    if (scriptstack) {
        return scriptstack->GetLastWhiteSpace(whiteSpace);
    }
    whiteSpace.Empty();
    return 0;
}

// The script belongs to the parser from here on, whatever the result: a file that is already open
// further down is deleted, and the caller must not touch it after false. Names are compared
// without regard to case.
bool koParser::PushScript(koLexer* script) {
    for (koLexer* s = scriptstack; s; s = s->next) {
        if (!koStr::Icmp(s->GetFileName(), script->GetFileName())) {
            Warning("'%s' recursively included", script->GetFileName());
            delete script;
            return false;
        }
    }
    script->next = scriptstack;
    scriptstack = script;
    return true;
}

void koParser::Error(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text past 1023 characters is cut. The result is handed on through "%s", so a percent sign
    // inside it is not taken for a format again. With no script open the message is dropped.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (scriptstack) {
        scriptstack->Error("%s", text);
    }
}

void koParser::Warning(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (scriptstack) {
        scriptstack->Warning("%s", text);
    }
}

//
// Raw tokens
//

// The front of the pushed-back tokens lives in a member, so the common single
// push-back costs no heap token; the rest are a list behind it.
void koParser::FlushFrontToken() {
    // The mark belongs to the token in the member alone, so it falls whenever that token moves
    // into the list.
    frontTokenReady = false;
    if (!hasFrontToken) {
        return;
    }
    koToken empty;
    koToken* t = CopyToken(&empty);
    MoveToken(t, &frontToken);
    t->next = tokens;
    tokens = t;
    hasFrontToken = false;
}

void koParser::PushTokenFront(const koToken* token) {
    // The older front token moves to the head of the list first, which makes push-back last in,
    // first out: after pushing a and then b, b is read before a.
    FlushFrontToken();
    CopyTokenFields(&frontToken, token);
    frontToken.next = nullptr;
    hasFrontToken = true;
}

bool koParser::PopPushedBack(koToken* token) {
    frontTokenReady = false;
    if (hasFrontToken) {
        MoveToken(token, &frontToken);
        hasFrontToken = false;
    } else if (tokens) {
        koToken* t = tokens;
        tokens = t->next;
        MoveToken(token, t);
        DeleteToken(t);
    } else {
        return false;
    }
    token->next = nullptr;
    return true;
}

bool koParser::UnreadSourceToken(const koToken* token) {
    PushTokenFront(token);
    return true;
}

void koParser::UnreadToken(const koToken* token) {
    PushTokenFront(token);
}

void koParser::UnreadSignToken() {
    koToken token;
    token.line = scriptstack ? scriptstack->GetLineNum() : 0;
    // No script text lies behind this token. The null pointers make GetStringFromMarker ignore it
    // when it looks for the end of the marked text.
    token.whiteSpaceStart = nullptr;
    token.whiteSpaceEnd = nullptr;
    token.linesCrossed = 0;
    token.flags = 0;
    token = "-";
    token.type = TOKEN_PUNCTUATION;
    token.subtype = P_SUB;
    UnreadSourceToken(&token);
}

bool koParser::ReadSourceToken(koToken* token) {
    if (!ReadSourceTokenInternal(token)) {
        return false;
    }
    // The expansion depth kept in the flags is internal. ReadLine, ReadTokenInternal and
    // ReadDefineParms use the inner function directly and so still see it.
    token->flags &= ~TOKEN_DEPTH_MASK;
    return true;
}

bool koParser::ReadSourceTokenInternal(koToken* token) {
    if (!scriptstack) {
        koLib::common->FatalError("koParser::ReadSourceToken: not loaded");
        return false;
    }
    if (PopPushedBack(token)) {
        return true;
    }
    int changedScript = 0;
    for (;;) {
        if (scriptstack->ReadToken(token)) {
            // The first token behind an ended include counts as being on a new line, so that
            // ReadLine and ReadTokenOnLine do not take it for the rest of the line before.
            token->linesCrossed += changedScript;
            // A null marker means that SetMarker was called: it is set to the start of the next
            // token that comes from script text. Pushed-back tokens do not set it.
            if (!marker_p) {
                marker_p = token->whiteSpaceEnd;
            }
            return true;
        }
        if (scriptstack->EndOfFile()) {
            // Conditionals opened in the script that ended are closed before it is deleted, as
            // they point to it and must not reach into the includer.
            while (indentstack && indentstack->script == scriptstack) {
                Warning("missing #endif");
                int type, skipped;
                PopIndent(&type, &skipped);
            }
            changedScript = 1;
        }
        // The last script stays open at its end, so that errors, line numbers and the marker still
        // have a script to refer to.
        if (!scriptstack->next) {
            return false;
        }
        koLexer* script = scriptstack;
        scriptstack = scriptstack->next;
        delete script;
        if (PopPushedBack(token)) {
            return true;
        }
    }
}

bool koParser::ReadLine(koToken* token) {
    int crossline = 0;
    do {
        if (!ReadSourceTokenInternal(token)) {
            return false;
        }
        // The first token must be on the current line. Behind a backslash one line break is
        // allowed: in "#define A \" followed by a line "1", the 1 has crossed one line and is
        // still returned. A blank line in between makes it two, and the token goes back for the
        // next reader.
        if (token->linesCrossed > crossline) {
            UnreadSourceToken(token);
            return false;
        }
        crossline = 1;
    } while (token->type == TOKEN_PUNCTUATION && TextIs(*token, "\\"));
    return true;
}

void koParser::SkipLine() {
    koToken token;
    while (ReadLine(&token)) {
    }
}

//
// Preprocessed tokens
//

bool koParser::ReadTokenInternal(koToken* token) {
    if (frontTokenReady) {
        // looked ahead behind a string and already preprocessed
        return PopPushedBack(token);
    }
    for (;;) {
        if (!ReadSourceTokenInternal(token)) {
            return false;
        }
        // Directives come before the skip test, because the #else or #endif that ends a skipped
        // part stands inside it.
        if (IsPunctuation(*token, "#")) {
            if (!ReadDirective()) {
                return false;
            }
            continue;
        }
        if (skip > 0) {
            continue;
        }
        if (IsPunctuation(*token, "$") && scriptstack &&
            !(scriptstack->GetFlags() & LEXOPT_NO_DOLLAR_DIRECTIVES)) {
            // When this returns false the "$" is handed out as a normal token.
            if (ReadDollarDirective()) {
                continue;
            }
        }
        if (token->type == TOKEN_NAME && !(token->flags & TOKEN_NOEXPAND)) {
            define_t* define = LookupDefine(*token);
            if (define) {
                // The result is pushed in front of the source and the loop reads on, so defines
                // within it expand the same way: with A as B and B as 1, reading A goes through B
                // and returns 1.
                if (!ExpandDefineIntoSource(token, define)) {
                    return false;
                }
                continue;
            }
        }
        token->flags &= ~TOKEN_DEPTH_MASK;
        return true;
    }
}

bool koParser::ReadToken(koToken* token) {
    if (!ReadTokenInternal(token)) {
        return false;
    }
    // successive quoted strings join; read in a loop so that any number of
    // them costs no stack
    if (token->type == TOKEN_STRING && scriptstack && !(scriptstack->GetFlags() & LEXOPT_NO_STRING_CONCAT)) {
        koToken newtoken;
        while (ReadTokenInternal(&newtoken)) {
            if (newtoken.type != TOKEN_STRING) {
                UnreadSourceToken(&newtoken);
                // The token has been through directives and expansion, and doing that twice could
                // change it. The mark is set after the push, because the push clears it.
                frontTokenReady = true;
                break;
            }
            token->Append(newtoken.c_str());
            // Reading on may have changed the top script, whose own flags then decide whether
            // joining continues.
            if (!scriptstack || (scriptstack->GetFlags() & LEXOPT_NO_STRING_CONCAT)) {
                break;
            }
        }
    }
    return true;
}

//
// Parse operations
//

bool koParser::ExpectTokenString(const char* string) {
    return Lex_ExpectTokenString(*this, string);
}

// A wrong punctuation is named from the table of the script being read.
bool koParser::ExpectTokenType(int type, int subtype, koToken* token) {
    return Lex_ExpectTokenType(*this, type, subtype, token, [this](int id) {
        return scriptstack ? scriptstack->GetPunctuationFromId(id) : GetPunctuationFromId(id);
    });
}

bool koParser::ExpectAnyToken(koToken* token) {
    return Lex_ExpectAnyToken(*this, token);
}

bool koParser::CheckTokenString(const char* string) {
    return Lex_CheckTokenString(*this, string);
}

bool koParser::CheckTokenType(int type, int subtype, koToken* token) {
    return Lex_CheckTokenType(*this, type, subtype, token,
                              [this](const koToken& tok) { UnreadSourceToken(&tok); });
}

bool koParser::ReadTokenOnLine(koToken* token) {
    koToken tok;
    // Read into a local token, so the caller's token is unchanged on failure. A token of a later
    // line keeps its count of crossed lines when pushed back, so asking again gives false again.
    if (!ReadToken(&tok)) {
        return false;
    }
    if (tok.linesCrossed > 0) {
        UnreadSourceToken(&tok);
        return false;
    }
    *token = tok;
    return true;
}

bool koParser::SkipUntilString(const char* string) {
    return Lex_SkipUntilString(*this, string);
}

bool koParser::SkipRestOfLine() {
    return Lex_SkipRestOfLine(*this, [this](const koToken& tok) { UnreadSourceToken(&tok); });
}

bool koParser::SkipBracedSection(bool parseFirstBrace) {
    return Lex_SkipBracedSection(*this, parseFirstBrace);
}

// A number that is only a float is reported too, unlike in the lexers.
int koParser::ParseInt() {
    return Lex_ParseInt(*this, true);
}

bool koParser::ParseBool() {
    return Lex_ParseBool(*this);
}

float koParser::ParseFloat() {
    return Lex_ParseFloat(*this, nullptr);
}

bool koParser::Parse1DMatrix(int x, float* m, bool expectCommas) {
    return Lex_Parse1DMatrix(*this, x, m, expectCommas);
}

bool koParser::Parse2DMatrix(int y, int x, float* m) {
    return Lex_Parse2DMatrix(*this, y, x, m);
}

bool koParser::Parse3DMatrix(int z, int y, int x, float* m) {
    return Lex_Parse3DMatrix(*this, z, y, x, m);
}

bool koParser::Parse1DMatrixLegacy(int x, float* m) {
    // Commas are required between the values and refused behind the last: x = 3 reads "{ 1, 2, 3
    // }". m needs room for x floats, and those read before a failure stay written.
    if (!ExpectTokenString("{")) {
        return false;
    }
    for (int i = 0; i < x; i++) {
        m[i] = ParseFloat();
        if (i < x - 1 && !ExpectTokenString(",")) {
            return false;
        }
    }
    return ExpectTokenString("}");
}

const char* koParser::ParseBracedSection(koStr& out, int tabs) {
    return Lex_ParseBracedSection(*this, out, tabs);
}

const char* koParser::ParseBracedSectionExact(koStr& out, int tabs) {
    if (!scriptstack) {
        out.Empty();
        return out.c_str();
    }
    // Goes straight to the top lexer: no directives run, no defines expand, and tokens pushed back
    // in this parser are not seen.
    return scriptstack->ParseBracedSectionExact(out, tabs);
}

const char* koParser::ParseRestOfLine(koStr& out) {
    return Lex_ParseRestOfLine(*this, out, [this](const koToken& tok) { UnreadSourceToken(&tok); });
}

const char* koParser::ScriptText(const char** end) const {
    *end = scriptstack->textEnd;
    // The pointers lead into the top script and are good as long as it is open. A script must be
    // loaded, which the caller checks.
    return scriptstack->textStart;
}

// The text is copied out of the script rather than cut with a terminator, so
// a read-only text is never written.
void koParser::GetStringFromMarker(koStr& out, bool clean) {
    if (!scriptstack) {
        out.Empty();
        return;
    }
    const char* textEnd;
    const char* textStart = ScriptText(&textEnd);
    // Without a token read since SetMarker, the marked text starts at the beginning of the script.
    if (!marker_p) {
        marker_p = textStart;
    }
    const char* end = scriptstack->readPos;
    const koToken* pushed = hasFrontToken ? &frontToken : tokens;
    // A token that was only looked at does not belong to the marked text: with "a b c" marked at
    // a, and c pushed back, the text ends behind b. Tokens whose white space lies outside this
    // script say nothing about the position and are ignored.
    if (pushed && pushed->whiteSpaceStart && pushed->whiteSpaceStart >= textStart &&
        pushed->whiteSpaceStart <= textEnd) {
        end = pushed->whiteSpaceStart;
    }
    if (!textStart || marker_p < textStart || marker_p > textEnd || !end || end < marker_p || end > textEnd) {
        // marker and end lie in different scripts
        if (!clean) {
            out.Empty();
        }
        return;
    }
    const int length = (int)(end - marker_p);
    if (!clean) {
        out.Empty();
        out.Append(marker_p, length);
        return;
    }
    koStr text;
    text.Append(marker_p, length);
    // The clean form reads the piece again with the same flags and appends its tokens without
    // white space, so "a  =  1" gives "a=1". It adds to what out already holds, while the raw form
    // replaces it.
    koParser temp(flags);
    if (!temp.LoadMemory(text.c_str(), text.Length(), "temp")) {
        return;
    }
    koToken token;
    while (temp.ReadToken(&token)) {
        out.GrowAhead(token.Length());
        out += token;
    }
}

const char* koParser::GetPunctuationFromId(int id) {
    // With no table set, a temporary lexer answers from its own table.
    if (!punctuations) {
        koLexer lex;
        return lex.GetPunctuationFromId(id);
    }
    return Lex_PunctuationFromId(punctuations, id);
}

int koParser::GetPunctuationId(const char* p) {
    if (!punctuations) {
        koLexer lex;
        return lex.GetPunctuationId(p);
    }
    return Lex_PunctuationId(punctuations, p);
}
