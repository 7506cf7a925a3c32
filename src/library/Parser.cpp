#include "library/Parser.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/LexerParse.h"
#include "library/Lib.h"
#include "library/TokenStream.h"

define_t* koParser::globaldefines = nullptr;

namespace {

// Expansion depth travels with tokens in bits of their flags that the
// preprocessor owns; ReadToken hands tokens out without them.
constexpr int TOKEN_DEPTH_SHIFT = 8;
constexpr int TOKEN_DEPTH_MASK = 0xFFFF << TOKEN_DEPTH_SHIFT;

inline int TokenDepth(const koToken* token) {
    return (token->flags & TOKEN_DEPTH_MASK) >> TOKEN_DEPTH_SHIFT;
}

inline void SetTokenDepth(koToken* token, int depth) {
    token->flags = (token->flags & ~TOKEN_DEPTH_MASK) | (depth << TOKEN_DEPTH_SHIFT);
}

inline bool TextIs(const koToken& token, const char* text) {
    const char* t = token.c_str();
    int i = 0;
    for (; text[i] != '\0'; i++) {
        if (t[i] != text[i]) {
            return false;
        }
    }
    return t[i] == '\0';
}

inline bool IsPunctuation(const koToken& token, const char* text) {
    return token.type == TOKEN_PUNCTUATION && TextIs(token, text);
}

int PC_NameHash(const char* name) {
    uint32_t sum = 0;
    for (int i = 0; name[i] != '\0'; i++) {
        sum += (uint32_t)((int)(signed char)name[i] * (119 + i));
    }
    const int hash = (int)sum;
    return (hash ^ (hash >> 10) ^ (hash >> 20)) & (DEFINEHASHSIZE - 1);
}

// Heap tokens of expansions and pushed-back lists are recycled per thread;
// a parser is used by one thread at a time.
struct TokenPool {
    static constexpr int MAX_KEPT = 4096;
    koToken* free = nullptr;
    int numFree = 0;
    ~TokenPool() {
        while (free) {
            koToken* t = free;
            free = t->next;
            delete t;
        }
    }
};
thread_local TokenPool tokenPool;

void DeleteToken(koToken* t) {
    TokenPool& pool = tokenPool;
    if (pool.numFree >= TokenPool::MAX_KEPT) {
        delete t;
        return;
    }
    t->next = pool.free;
    pool.free = t;
    pool.numFree++;
}

// Field-wise copies through the token's inline text copy, which beats the
// string assignment for the few bytes most tokens hold.
void CopyTokenFields(koToken* dest, const koToken* src) {
    dest->SetText(src->c_str(), src->Length());
    dest->type = src->type;
    dest->subtype = src->subtype;
    dest->line = src->line;
    dest->linesCrossed = src->linesCrossed;
    dest->flags = src->flags;
    dest->intValue = src->intValue;
    dest->floatValue = src->floatValue;
    dest->whiteSpaceStart = src->whiteSpaceStart;
    dest->whiteSpaceEnd = src->whiteSpaceEnd;
}

koToken* CopyToken(const koToken* token) {
    TokenPool& pool = tokenPool;
    koToken* t;
    if (pool.free) {
        t = pool.free;
        pool.free = t->next;
        pool.numFree--;
        CopyTokenFields(t, token);
    } else {
        t = new koToken(*token);
    }
    t->next = nullptr;
    return t;
}

// A long text changes hands instead of being copied; the source token is
// about to be recycled.
void MoveToken(koToken* dest, koToken* src) {
    if (src->Length() < 32) {
        CopyTokenFields(dest, src);
    } else {
        static_cast<koStr&>(*dest) = std::move(static_cast<koStr&>(*src));
        dest->type = src->type;
        dest->subtype = src->subtype;
        dest->line = src->line;
        dest->linesCrossed = src->linesCrossed;
        dest->flags = src->flags;
        dest->intValue = src->intValue;
        dest->floatValue = src->floatValue;
        dest->whiteSpaceStart = src->whiteSpaceStart;
        dest->whiteSpaceEnd = src->whiteSpaceEnd;
    }
    dest->next = src->next;
}

void FreeTokenList(koToken* t) {
    while (t) {
        koToken* next = t->next;
        DeleteToken(t);
        t = next;
    }
}

// A singly linked token list that frees what it still holds, so an engine
// error thrown from a message leaves nothing behind.
struct TokenChain {
    koToken* first = nullptr;
    koToken* last = nullptr;

    TokenChain() = default;
    TokenChain(const TokenChain&) = delete;
    TokenChain& operator=(const TokenChain&) = delete;
    ~TokenChain() { FreeTokenList(first); }

    void Append(koToken* t) {
        t->next = nullptr;
        if (last) {
            last->next = t;
        } else {
            first = t;
        }
        last = t;
    }
    void Release() {
        first = nullptr;
        last = nullptr;
    }
};

// Argument lists of one expansion; only the first count entries are used.
struct ParmLists {
    koToken* parms[MAX_DEFINEPARMS];
    int count = 0;
    void Clear(int n) {
        count = n < MAX_DEFINEPARMS ? n : MAX_DEFINEPARMS;
        for (int i = 0; i < count; i++) {
            parms[i] = nullptr;
        }
    }
    ~ParmLists() {
        for (int i = 0; i < count; i++) {
            FreeTokenList(parms[i]);
        }
    }
};

bool IsInfixOperator(int op) {
    switch (op) {
        case P_LOGIC_AND:
        case P_LOGIC_OR:
        case P_LOGIC_GEQ:
        case P_LOGIC_LEQ:
        case P_LOGIC_EQ:
        case P_LOGIC_UNEQ:
        case P_RSHIFT:
        case P_LSHIFT:
        case P_MUL:
        case P_DIV:
        case P_MOD:
        case P_ADD:
        case P_SUB:
        case P_BIN_AND:
        case P_BIN_OR:
        case P_BIN_XOR:
        case P_LOGIC_GREATER:
        case P_LOGIC_LESS:
        case P_COLON:
        case P_QUESTIONMARK:
            return true;
        default:
            return false;
    }
}

// Include names come from data: only paths below the search paths.
bool IncludeNameAllowed(const koStr& name) {
    const char* s = name.c_str();
    if (s[0] == '/' || s[0] == '\\' || (s[0] != '\0' && s[1] == ':')) {
        return false;
    }
    const char* component = s;
    for (const char* p = s;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') {
                return false;
            }
            if (*p == '\0') {
                break;
            }
            component = p + 1;
        }
    }
    return true;
}

}  // namespace

int PC_OperatorPriority(int op) {
    switch (op) {
        case P_MUL:
        case P_DIV:
        case P_MOD:
            return 15;
        case P_ADD:
        case P_SUB:
            return 14;
        case P_LOGIC_AND:
            return 7;
        case P_LOGIC_OR:
            return 6;
        case P_LOGIC_GEQ:
        case P_LOGIC_LEQ:
        case P_LOGIC_GREATER:
        case P_LOGIC_LESS:
            return 12;
        case P_LOGIC_EQ:
        case P_LOGIC_UNEQ:
            return 11;
        case P_BIN_AND:
            return 10;
        case P_BIN_OR:
            return 8;
        case P_BIN_XOR:
            return 9;
        case P_BIN_NOT:
        case P_LOGIC_NOT:
            return 16;
        case P_RSHIFT:
        case P_LSHIFT:
            return 13;
        case P_QUESTIONMARK:
        case P_COLON:
            return 5;
        default:
            return 0;
    }
}

//
// Construction and sources
//

void koParser::Construct(int newFlags) {
    loaded = 0;
    OSPath = false;
    punctuations = nullptr;
    flags = newFlags;
    scriptstack = nullptr;
    tokens = nullptr;
    definehash = nullptr;
    indentstack = nullptr;
    skip = 0;
    marker_p = nullptr;
    numExpansions = 0;
    maxExpansions = MAX_EXPANSIONS;
    numExpandedTokens = 0;
    maxExpandedTokens = MAX_EXPANDED_TOKENS;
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
    LoadFile(name, osPath);
}

koParser::koParser(const char* ptr, int length, const char* name, int newFlags) {
    Construct(newFlags);
    LoadMemory(ptr, length, name);
}

koParser::~koParser() {
    FreeSource(false);
}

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
    loaded = 1;
    if (!definehash) {
        definehash = static_cast<define_t**>(Mem_ClearedAlloc(DEFINEHASHSIZE * (int)sizeof(define_t*)));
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
        for (int i = 0; i < DEFINEHASHSIZE; i++) {
            while (definehash[i]) {
                define_t* define = definehash[i];
                definehash[i] = define->hashnext;
                FreeDefine(define);
            }
        }
        Mem_Free(definehash);
        definehash = nullptr;
        memset(defineFilter, 0, sizeof(defineFilter));
    }
    marker_p = nullptr;
    loaded = 0;
}

void koParser::SetFlags(int newFlags) {
    flags = newFlags;
    for (koLexer* s = scriptstack; s; s = s->next) {
        s->SetFlags(newFlags);
    }
}

void koParser::SetIncludePath(const char* path) {
    includepath = path;
    // An empty path stays empty: includes then look in the search paths' root.
    if (includepath.Length() > 0 && includepath[includepath.Length() - 1] != '\\' &&
        includepath[includepath.Length() - 1] != '/') {
        includepath += '/';
    }
}

void koParser::SetBaseFolder(const char* path) {
    Lexer::SetBaseFolder(path);
}

int koParser::ScriptDepth() const {
    int depth = 0;
    for (const koLexer* s = scriptstack; s; s = s->next) {
        depth++;
    }
    return depth;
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

bool koParser::PushScript(koLexer* script) {
    for (koLexer* s = scriptstack; s; s = s->next) {
        if (!koStr::Icmp(s->GetFileName(), script->GetFileName())) {
            Warning("'%s' recursively included", script->GetFileName());
            delete script;
            return false;
        }
    }
    if (ScriptDepth() >= MAX_INCLUDE_DEPTH) {
        koStr name = script->GetFileName();
        delete script;
        Error("'%s' included more than %d deep", name.c_str(), MAX_INCLUDE_DEPTH);
        return false;
    }
    script->next = scriptstack;
    scriptstack = script;
    return true;
}

void koParser::Error(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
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
            token->linesCrossed += changedScript;
            if (!marker_p) {
                marker_p = token->whiteSpaceEnd;
            }
            return true;
        }
        if (scriptstack->EndOfFile()) {
            while (indentstack && indentstack->script == scriptstack) {
                Warning("missing #endif");
                int type, skipped, taken;
                PopIndent(&type, &skipped, &taken);
            }
            changedScript = 1;
        }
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

void koParser::PushIndent(int type, int skipValue, int taken) {
    conditional_t* indent = static_cast<conditional_t*>(Mem_Alloc((int)sizeof(conditional_t)));
    indent->type = type;
    indent->script = scriptstack;
    indent->skip = (skipValue != 0);
    indent->taken = taken;
    skip += indent->skip;
    indent->next = indentstack;
    indentstack = indent;
}

void koParser::PopIndent(int* type, int* skipValue, int* taken) {
    *type = 0;
    *skipValue = 0;
    *taken = 0;
    conditional_t* indent = indentstack;
    if (!indent) {
        return;
    }
    // only the conditionals of the current script can be closed
    if (indentstack->script != scriptstack) {
        return;
    }
    *type = indent->type;
    *skipValue = indent->skip;
    *taken = indent->taken;
    indentstack = indentstack->next;
    skip -= indent->skip;
    Mem_Free(indent);
}

//
// Defines
//

define_t* koParser::FindHashedDefine(define_t** hash, const char* name) {
    if (!hash) {
        return nullptr;
    }
    for (define_t* d = hash[PC_NameHash(name)]; d; d = d->hashnext) {
        if (!strcmp(d->name, name)) {
            return d;
        }
    }
    return nullptr;
}

define_t* koParser::FindDefine(define_t* defines, const char* name) {
    for (define_t* d = defines; d; d = d->next) {
        if (!strcmp(d->name, name)) {
            return d;
        }
    }
    return nullptr;
}

define_t* koParser::FindDefine(const char* name) const {
    return FindHashedDefine(definehash, name);
}

void koParser::AddToTable(define_t* define) {
    AddDefineToHash(define, definehash);
    const unsigned char first = (unsigned char)define->name[0];
    defineFilter[first] |= (uint64_t)1 << (strlen(define->name) & 63);
}

// Most names of a text are no define: a filter on the first character and
// the length turns them away before the name is hashed.
define_t* koParser::LookupDefine(const koToken& name) const {
    if (!definehash) {
        return nullptr;
    }
    const unsigned char first = (unsigned char)name.c_str()[0];
    if (!(defineFilter[first] & ((uint64_t)1 << (name.Length() & 63)))) {
        return nullptr;
    }
    return FindHashedDefine(definehash, name.c_str());
}

int koParser::FindDefineParm(const define_t* define, const char* name) {
    int i = 0;
    for (const koToken* p = define->parms; p; p = p->next, i++) {
        if (TextIs(*p, name)) {
            return i;
        }
    }
    return -1;
}

void koParser::AddDefineToHash(define_t* define, define_t** hash) {
    const int h = PC_NameHash(define->name);
    define->hashnext = hash[h];
    hash[h] = define;
}

namespace {

define_t* AllocDefine(const char* name) {
    const int len = (int)strlen(name);
    define_t* define = static_cast<define_t*>(Mem_ClearedAlloc((int)sizeof(define_t) + len + 1));
    define->name = reinterpret_cast<char*>(define) + sizeof(define_t);
    memcpy(define->name, name, (size_t)len + 1);
    return define;
}

}  // namespace

void koParser::FreeDefine(define_t* define) {
    if (!define) {
        return;
    }
    FreeTokenList(define->parms);
    FreeTokenList(define->tokens);
    Mem_Free(define);
}

define_t* koParser::CopyDefine(const define_t* define) {
    define_t* copy = AllocDefine(define->name);
    copy->flags = define->flags;
    copy->builtin = define->builtin;
    copy->numparms = define->numparms;
    TokenChain body;
    for (const koToken* t = define->tokens; t; t = t->next) {
        body.Append(CopyToken(t));
    }
    copy->tokens = body.first;
    body.Release();
    TokenChain parms;
    for (const koToken* t = define->parms; t; t = t->next) {
        parms.Append(CopyToken(t));
    }
    copy->parms = parms.first;
    parms.Release();
    return copy;
}

void koParser::PrintDefine(const define_t* define) {
    koLib::common->Printf("define->name = %s\n", define->name);
    koLib::common->Printf("define->flags = %d\n", define->flags);
    koLib::common->Printf("define->builtin = %d\n", define->builtin);
    koLib::common->Printf("define->numparms = %d\n", define->numparms);
}

define_t* koParser::CopyFirstDefine() {
    if (!definehash) {
        return nullptr;
    }
    for (int i = 0; i < DEFINEHASHSIZE; i++) {
        if (definehash[i]) {
            return CopyDefine(definehash[i]);
        }
    }
    return nullptr;
}

define_t* koParser::DefineFromString(const char* string) {
    koParser src;
    if (!src.LoadMemory(string, (int)strlen(string), "*defineString")) {
        return nullptr;
    }
    define_t* defined = nullptr;
    if (!src.DefineDirective(&defined) || !defined) {
        return nullptr;
    }
    return CopyDefine(defined);
}

bool koParser::AddDefine(const char* string) {
    if (!definehash) {
        return false;
    }
    define_t* define = DefineFromString(string);
    if (!define) {
        return false;
    }
    AddToTable(define);
    return true;
}

bool koParser::AddGlobalDefine(const char* string) {
    define_t* define = DefineFromString(string);
    if (!define) {
        return false;
    }
    define->next = globaldefines;
    globaldefines = define;
    return true;
}

bool koParser::RemoveGlobalDefine(const char* name) {
    define_t* prev = nullptr;
    for (define_t* d = globaldefines; d; prev = d, d = d->next) {
        if (!strcmp(d->name, name)) {
            if (prev) {
                prev->next = d->next;
            } else {
                globaldefines = d->next;
            }
            FreeDefine(d);
            return true;
        }
    }
    return false;
}

void koParser::RemoveAllGlobalDefines() {
    while (globaldefines) {
        define_t* d = globaldefines;
        globaldefines = d->next;
        FreeDefine(d);
    }
}

void koParser::AddBuiltinDefines() {
    static const struct {
        const char* string;
        int id;
    } builtin[] = {{"__LINE__", BUILTIN_LINE},
                   {"__FILE__", BUILTIN_FILE},
                   {"__DATE__", BUILTIN_DATE},
                   {"__TIME__", BUILTIN_TIME},
                   {"__STDC__", BUILTIN_STDC}};
    if (!definehash) {
        return;
    }
    for (const auto& b : builtin) {
        define_t* define = AllocDefine(b.string);
        define->flags = DEFINE_LOCKED;
        define->builtin = b.id;
        AddToTable(define);
    }
}

bool koParser::Directive_define() {
    return DefineDirective(nullptr);
}

bool koParser::DefineDirective(define_t** defined) {
    koToken token;
    if (!ReadLine(&token)) {
        Error("#define without name");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        UnreadSourceToken(&token);
        Error("expected name after #define, found '%s'", token.c_str());
        return false;
    }
    define_t* define = LookupDefine(token);
    if (define) {
        if (define->flags & DEFINE_LOCKED) {
            Error("can't redefine '%s'", token.c_str());
            return false;
        }
        Warning("redefinition of '%s'", token.c_str());
        UnreadSourceToken(&token);
        if (!Directive_undef()) {
            return false;
        }
    }
    define = AllocDefine(token.c_str());
    AddToTable(define);
    if (defined) {
        *defined = define;
    }

    if (!ReadLine(&token)) {
        return true;
    }
    if (IsPunctuation(token, "(") && token.WhiteSpaceBeforeToken() == 0) {
        define->flags |= DEFINE_PARMLIST;
        // the parameter names are read raw: they are never expanded
        if (ReadLine(&token) && !IsPunctuation(token, ")")) {
            UnreadSourceToken(&token);
            koToken* lastParm = nullptr;
            for (;;) {
                if (!ReadLine(&token)) {
                    Error("expected define parameter");
                    return false;
                }
                if (token.type != TOKEN_NAME) {
                    Error("invalid define parameter");
                    return false;
                }
                if (FindDefineParm(define, token.c_str()) >= 0) {
                    Error("two the same define parameters");
                    return false;
                }
                // appended at once, so the define owns what was read
                koToken* t = CopyToken(&token);
                t->ClearTokenWhiteSpace();
                t->flags &= TOKEN_NOEXPAND;
                if (lastParm) {
                    lastParm->next = t;
                } else {
                    define->parms = t;
                }
                lastParm = t;
                define->numparms++;
                if (!ReadLine(&token)) {
                    Error("define parameters not terminated");
                    return false;
                }
                if (IsPunctuation(token, ")")) {
                    break;
                }
                if (!IsPunctuation(token, ",")) {
                    Error("define not terminated");
                    return false;
                }
            }
        } else if (!IsPunctuation(token, ")")) {
            Error("expected define parameter");
            return false;
        }
        if (!ReadLine(&token)) {
            return true;
        }
    }

    koToken* lastBody = nullptr;
    do {
        koToken* t = CopyToken(&token);
        t->ClearTokenWhiteSpace();
        t->flags &= TOKEN_NOEXPAND;
        if (t->type == TOKEN_NAME && *t == define->name) {
            t->flags |= TOKEN_NOEXPAND;
            Warning("recursive define (removed recursion)");
        }
        if (lastBody) {
            lastBody->next = t;
        } else {
            define->tokens = t;
        }
        lastBody = t;
    } while (ReadLine(&token));

    if (IsPunctuation(*define->tokens, "##") || IsPunctuation(*lastBody, "##")) {
        Error("define with misplaced ##");
        return false;
    }
    return true;
}

bool koParser::Directive_undef() {
    koToken token;
    if (!ReadLine(&token)) {
        Error("undef without name");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        UnreadSourceToken(&token);
        Error("expected name but found '%s'", token.c_str());
        return false;
    }
    if (!definehash) {
        return true;
    }
    const int h = PC_NameHash(token.c_str());
    define_t* last = nullptr;
    for (define_t* define = definehash[h]; define; last = define, define = define->hashnext) {
        if (!strcmp(define->name, token.c_str())) {
            if (define->flags & DEFINE_LOCKED) {
                Warning("can't undef '%s'", token.c_str());
            } else {
                if (last) {
                    last->hashnext = define->hashnext;
                } else {
                    definehash[h] = define->hashnext;
                }
                FreeDefine(define);
            }
            break;
        }
    }
    return true;
}

bool koParser::ExpandBuiltinDefine(koToken* deftoken, define_t* define, koToken** firsttoken,
                                   koToken** lasttoken) {
    *firsttoken = nullptr;
    *lasttoken = nullptr;
    koToken* token = nullptr;
    char buf[64];
    switch (define->builtin) {
        case BUILTIN_LINE:
            token = CopyToken(deftoken);
            snprintf(buf, sizeof(buf), "%d", deftoken->line);
            *token = buf;
            token->type = TOKEN_NUMBER;
            token->subtype = NUMBER_INTEGER | NUMBER_DECIMAL | NUMBER_VALUES_VALID;
            token->intValue = (uint64_t)(int64_t)deftoken->line;
            token->floatValue = deftoken->line;
            break;
        case BUILTIN_FILE:
            token = CopyToken(deftoken);
            *token = scriptstack ? scriptstack->GetFileName() : "";
            token->type = TOKEN_NAME;
            token->subtype = token->Length();
            break;
        case BUILTIN_DATE:
        case BUILTIN_TIME: {
            static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            const time_t t = time(nullptr);
            struct tm local;
            localtime_r(&t, &local);
            if (define->builtin == BUILTIN_DATE) {
                snprintf(buf, sizeof(buf), "%s %2d %d", months[local.tm_mon % 12], local.tm_mday,
                         local.tm_year + 1900);
            } else {
                snprintf(buf, sizeof(buf), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
            }
            token = CopyToken(deftoken);
            *token = buf;
            token->type = TOKEN_STRING;
            token->subtype = token->Length();
            break;
        }
        case BUILTIN_STDC:
            Warning("__STDC__ not supported\n");
            return true;
        default:
            return true;
    }
    token->line = deftoken->line;
    token->linesCrossed = deftoken->linesCrossed;
    token->flags = 0;
    *firsttoken = token;
    *lasttoken = token;
    return true;
}

bool koParser::ReadDefineParms(define_t* define, koToken** parms, int maxparms) {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("define '%s' missing parameters", define->name);
        return false;
    }
    if (define->numparms > maxparms) {
        Error("define with more than %d parameters", maxparms);
        return false;
    }
    for (int i = 0; i < define->numparms; i++) {
        parms[i] = nullptr;
    }
    if (!IsPunctuation(token, "(")) {
        UnreadSourceToken(&token);
        Error("define '%s' missing parameters", define->name);
        return false;
    }

    int indent = 1;
    bool warnedTooMany = false;
    for (int numparms = 0; numparms < maxparms; numparms++) {
        koToken* lastToken = nullptr;
        bool sawToken = false;
        for (;;) {
            if (!ReadSourceTokenInternal(&token)) {
                Error("define '%s' incomplete", define->name);
                return false;
            }
            if (indent <= 1 && IsPunctuation(token, ",")) {
                if (!sawToken) {
                    Warning("too many comma's");
                }
                break;
            }
            if (IsPunctuation(token, "(")) {
                indent++;
            } else if (IsPunctuation(token, ")")) {
                if (indent <= 1) {
                    if (define->numparms > 0 && !parms[define->numparms - 1]) {
                        Warning("too few define parameters");
                    }
                    return true;
                }
                indent--;
            } else if (token.type == TOKEN_NAME && !(token.flags & TOKEN_NOEXPAND)) {
                define_t* newdefine = LookupDefine(token);
                if (newdefine) {
                    if (!ExpandDefineIntoSource(&token, newdefine)) {
                        return false;
                    }
                    continue;
                }
            }
            sawToken = true;
            if (numparms < define->numparms) {
                koToken* t = CopyToken(&token);
                if (lastToken) {
                    lastToken->next = t;
                } else {
                    parms[numparms] = t;
                }
                lastToken = t;
            } else if (!warnedTooMany) {
                warnedTooMany = true;
                Warning("too many define parameters");
            }
        }
    }
    Error("define '%s' with too many parameters", define->name);
    return false;
}

bool koParser::StringizeTokens(const koToken* tokenList, koToken* token) {
    token->type = TOKEN_STRING;
    token->whiteSpaceStart = nullptr;
    token->whiteSpaceEnd = nullptr;
    token->linesCrossed = 0;
    token->flags = 0;
    token->Empty();
    for (const koToken* t = tokenList; t; t = t->next) {
        token->Append(t->c_str());
    }
    token->subtype = token->Length();
    return true;
}

bool koParser::MergeTokens(koToken* t1, const koToken* t2) {
    bool allowed = false;
    if (t1->type == TOKEN_NAME) {
        allowed = t2->type == TOKEN_NAME || (t2->type == TOKEN_NUMBER && !(t2->subtype & NUMBER_FLOAT));
    } else if (t1->type == TOKEN_STRING) {
        allowed = t2->type == TOKEN_STRING;
    } else if (t1->type == TOKEN_NUMBER && t2->type == TOKEN_NUMBER) {
        allowed = !(t1->subtype & (NUMBER_HEX | NUMBER_BINARY)) &&
                  !(t2->subtype & (NUMBER_HEX | NUMBER_BINARY)) &&
                  (!(t1->subtype & NUMBER_FLOAT) || !(t2->subtype & NUMBER_FLOAT));
    }
    if (!allowed) {
        return false;
    }
    t1->Append(t2->c_str());
    // the joined text has other values than the first half
    if (t1->type == TOKEN_NUMBER) {
        t1->subtype &= ~NUMBER_VALUES_VALID;
    }
    return true;
}

bool koParser::ExpandDefine(koToken* deftoken, define_t* define, koToken** firsttoken, koToken** lasttoken) {
    if (define->builtin) {
        return ExpandBuiltinDefine(deftoken, define, firsttoken, lasttoken);
    }
    ParmLists parms;
    parms.Clear(define->numparms);
    if (define->numparms > 0 || (define->flags & DEFINE_PARMLIST)) {
        if (!ReadDefineParms(define, parms.parms, MAX_DEFINEPARMS)) {
            return false;
        }
    }

    TokenChain out;
    auto counted = [&]() {
        if (++numExpandedTokens > maxExpandedTokens) {
            Error("define '%s' expands to more than %d tokens", define->name, maxExpandedTokens);
            return false;
        }
        return true;
    };
    for (const koToken* dt = define->tokens; dt; dt = dt->next) {
        const int parmnum = dt->type == TOKEN_NAME ? FindDefineParm(define, dt->c_str()) : -1;
        if (parmnum >= 0) {
            for (const koToken* pt = parms.parms[parmnum]; pt; pt = pt->next) {
                if (!counted()) {
                    return false;
                }
                out.Append(CopyToken(pt));
            }
            continue;
        }
        if (!counted()) {
            return false;
        }
        koToken* t;
        if (IsPunctuation(*dt, "#")) {
            const int stringParm =
                (dt->next && dt->next->type == TOKEN_NAME) ? FindDefineParm(define, dt->next->c_str()) : -1;
            if (stringParm < 0) {
                Warning("stringizing operator without define parameter");
                continue;
            }
            dt = dt->next;
            koToken empty;
            t = CopyToken(&empty);
            StringizeTokens(parms.parms[stringParm], t);
        } else {
            t = CopyToken(dt);
        }
        t->line = deftoken->line;
        out.Append(t);
    }

    for (koToken* t = out.first; t;) {
        koToken* op = t->next;
        if (op && IsPunctuation(*op, "##") && op->next) {
            koToken* t2 = op->next;
            if (!MergeTokens(t, t2)) {
                Error("can't merge '%s' with '%s'", t->c_str(), t2->c_str());
                return false;
            }
            t->next = t2->next;
            if (t2 == out.last) {
                out.last = t;
            }
            DeleteToken(op);
            DeleteToken(t2);
            continue;
        }
        t = op;
    }

    *firsttoken = out.first;
    *lasttoken = out.last;
    out.Release();
    return true;
}

bool koParser::ExpandDefineIntoSource(koToken* deftoken, define_t* define) {
    const int depth = TokenDepth(deftoken) + 1;
    if (depth > MAX_EXPANSION_DEPTH) {
        Error("define '%s' expands more than %d levels deep", define->name, MAX_EXPANSION_DEPTH);
        return false;
    }
    if (++numExpansions > maxExpansions) {
        Error("more than %d define expansions", maxExpansions);
        return false;
    }
    koToken* firsttoken;
    koToken* lasttoken;
    if (!ExpandDefine(deftoken, define, &firsttoken, &lasttoken)) {
        return false;
    }
    if (firsttoken && lasttoken) {
        for (koToken* t = firsttoken; t; t = t->next) {
            SetTokenDepth(t, depth);
        }
        firsttoken->linesCrossed += deftoken->linesCrossed;
        FlushFrontToken();
        lasttoken->next = tokens;
        tokens = firsttoken;
    }
    return true;
}

//
// Expressions
//

bool koParser::EvaluateTokens(koToken* tokenList, int64_t* intvalue, double* floatvalue, bool integer) {
    evalValue_s value_heap[MAX_EVAL_VALUES];
    evalOperator_s operator_heap[MAX_EVAL_OPERATORS];
    int numvalues = 0;
    int numoperators = 0;
    evalValue_s* firstvalue = nullptr;
    evalValue_s* lastvalue = nullptr;
    evalOperator_s* firstoperator = nullptr;
    evalOperator_s* lastoperator = nullptr;

    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }

    auto appendValue = [&](int64_t iv, double fv, int parentheses) -> bool {
        if (numvalues >= MAX_EVAL_VALUES) {
            Error("out of value space\n");
            return false;
        }
        evalValue_s* v = &value_heap[numvalues++];
        v->intvalue = iv;
        v->floatvalue = fv;
        v->parentheses = parentheses;
        v->next = nullptr;
        v->prev = lastvalue;
        if (lastvalue) {
            lastvalue->next = v;
        } else {
            firstvalue = v;
        }
        lastvalue = v;
        return true;
    };

    int parentheses = 0;
    bool lastwasvalue = false;
    bool negativevalue = false;
    for (koToken* t = tokenList; t; t = t->next) {
        switch (t->type) {
            case TOKEN_NAME: {
                if (lastwasvalue || negativevalue) {
                    Error("syntax error in #if/#elif");
                    return false;
                }
                if (*t != "defined") {
                    Error("undefined name '%s' in #if/#elif", t->c_str());
                    return false;
                }
                t = t->next;
                bool brace = false;
                if (t && *t == "(") {
                    brace = true;
                    t = t->next;
                }
                if (!t || t->type != TOKEN_NAME) {
                    Error("defined() without name in #if/#elif");
                    return false;
                }
                const bool isDefined = LookupDefine(*t) != nullptr;
                if (!appendValue(isDefined ? 1 : 0, isDefined ? 1.0 : 0.0, parentheses)) {
                    return false;
                }
                if (brace) {
                    t = t->next;
                    if (!t || *t != ")") {
                        Error("defined missing ) in #if/#elif");
                        return false;
                    }
                }
                lastwasvalue = true;
                break;
            }
            case TOKEN_NUMBER: {
                if (lastwasvalue) {
                    Error("syntax error in #if/#elif");
                    return false;
                }
                int64_t iv = (int64_t)t->GetIntValue();
                double fv = (double)t->GetFloatValue();
                if (negativevalue) {
                    iv = -iv;
                    fv = -fv;
                    negativevalue = false;
                }
                if (!appendValue(iv, fv, parentheses)) {
                    return false;
                }
                lastwasvalue = true;
                break;
            }
            case TOKEN_PUNCTUATION: {
                // by text, so that scripts with their own punctuation table evaluate alike
                const int op = Lex_DefaultPunctuationId(t->c_str());
                if (negativevalue) {
                    Error("misplaced minus sign in #if/#elif");
                    return false;
                }
                if (op == P_PARENTHESESOPEN) {
                    parentheses++;
                    break;
                }
                if (op == P_PARENTHESESCLOSE) {
                    parentheses--;
                    if (parentheses < 0) {
                        Error("too many ) in #if/#elsif");
                        return false;
                    }
                    break;
                }
                if (!integer) {
                    switch (op) {
                        case P_BIN_NOT:
                        case P_MOD:
                        case P_RSHIFT:
                        case P_LSHIFT:
                        case P_BIN_AND:
                        case P_BIN_OR:
                        case P_BIN_XOR:
                            Error("illigal operator '%s' on floating point operands\n", t->c_str());
                            return false;
                        default:
                            break;
                    }
                }
                if (op == P_LOGIC_NOT || op == P_BIN_NOT) {
                    if (lastwasvalue) {
                        Error("! or ~ after value in #if/#elif");
                        return false;
                    }
                } else if (op == P_INC || op == P_DEC) {
                    Error("++ or -- used in #if/#elif");
                    return false;
                } else if (op == P_SUB && !lastwasvalue) {
                    negativevalue = true;
                    break;
                } else if (IsInfixOperator(op)) {
                    if (!lastwasvalue) {
                        Error("operator '%s' after operator in #if/#elif", t->c_str());
                        return false;
                    }
                } else {
                    Error("invalid operator '%s' in #if/#elif", t->c_str());
                    return false;
                }
                if (numoperators >= MAX_EVAL_OPERATORS) {
                    Error("out of operator space\n");
                    return false;
                }
                evalOperator_s* o = &operator_heap[numoperators++];
                o->op = op;
                o->priority = PC_OperatorPriority(op);
                o->parentheses = parentheses;
                o->next = nullptr;
                o->prev = lastoperator;
                if (lastoperator) {
                    lastoperator->next = o;
                } else {
                    firstoperator = o;
                }
                lastoperator = o;
                lastwasvalue = false;
                break;
            }
            default:
                Error("unknown '%s' in #if/#elif", t->c_str());
                return false;
        }
    }
    if (!lastwasvalue) {
        Error("trailing operator in #if/#elif");
        return false;
    }
    if (parentheses) {
        Error("too many ( in #if/#elif");
        return false;
    }

    bool gotquestmarkvalue = false;
    int64_t questmarkintvalue = 0;
    double questmarkfloatvalue = 0;
    while (firstoperator) {
        evalValue_s* v = firstvalue;
        evalOperator_s* o = firstoperator;
        for (; o->next; o = o->next) {
            evalOperator_s* n = o->next;
            if (o->parentheses > n->parentheses) {
                break;
            }
            if (o->parentheses == n->parentheses && o->priority >= n->priority) {
                break;
            }
            if (o->op != P_LOGIC_NOT && o->op != P_BIN_NOT) {
                v = v->next;
            }
            if (!v) {
                Error("mising values in #if/#elif");
                return false;
            }
        }
        evalValue_s* v1 = v;
        evalValue_s* v2 = v->next;
        const bool prefix = o->op == P_LOGIC_NOT || o->op == P_BIN_NOT;
        if (!prefix && !v2) {
            Error("mising values in #if/#elif");
            return false;
        }
        // integer forms wrap in 64 bits
        auto u = [](int64_t x) { return (uint64_t)x; };
        switch (o->op) {
            case P_LOGIC_NOT:
                v1->intvalue = !v1->intvalue;
                v1->floatvalue = !v1->floatvalue;
                break;
            case P_BIN_NOT:
                v1->intvalue = ~v1->intvalue;
                break;
            case P_MUL:
                v1->intvalue = (int64_t)(u(v1->intvalue) * u(v2->intvalue));
                v1->floatvalue *= v2->floatvalue;
                break;
            case P_DIV:
                // the mode decides which form must not be zero; the other
                // form is left as it is when it cannot be divided
                if (integer ? v2->intvalue == 0 : v2->floatvalue == 0.0) {
                    Error("divide by zero in #if/#elif\n");
                    return false;
                }
                if (v2->intvalue == -1 && v1->intvalue == INT64_MIN) {
                    if (integer) {
                        Error("integer overflow in #if/#elif\n");
                        return false;
                    }
                } else if (v2->intvalue != 0) {
                    v1->intvalue /= v2->intvalue;
                }
                if (v2->floatvalue != 0.0) {
                    v1->floatvalue /= v2->floatvalue;
                }
                break;
            case P_MOD:
                if (v2->intvalue == 0) {
                    Error("divide by zero in #if/#elif\n");
                    return false;
                }
                v1->intvalue = v2->intvalue == -1 ? 0 : v1->intvalue % v2->intvalue;
                break;
            case P_ADD:
                v1->intvalue = (int64_t)(u(v1->intvalue) + u(v2->intvalue));
                v1->floatvalue += v2->floatvalue;
                break;
            case P_SUB:
                v1->intvalue = (int64_t)(u(v1->intvalue) - u(v2->intvalue));
                v1->floatvalue -= v2->floatvalue;
                break;
            case P_LOGIC_AND:
                v1->intvalue = v1->intvalue && v2->intvalue;
                v1->floatvalue = v1->floatvalue != 0.0 && v2->floatvalue != 0.0;
                break;
            case P_LOGIC_OR:
                v1->intvalue = v1->intvalue || v2->intvalue;
                v1->floatvalue = v1->floatvalue != 0.0 || v2->floatvalue != 0.0;
                break;
            case P_BIN_AND:
                v1->intvalue &= v2->intvalue;
                break;
            case P_BIN_OR:
                v1->intvalue |= v2->intvalue;
                break;
            case P_BIN_XOR:
                v1->intvalue ^= v2->intvalue;
                break;
            case P_LOGIC_GREATER:
                v1->intvalue = v1->intvalue > v2->intvalue;
                v1->floatvalue = v1->floatvalue > v2->floatvalue;
                break;
            case P_LOGIC_LESS:
                v1->intvalue = v1->intvalue < v2->intvalue;
                v1->floatvalue = v1->floatvalue < v2->floatvalue;
                break;
            case P_LOGIC_GEQ:
                v1->intvalue = v1->intvalue >= v2->intvalue;
                v1->floatvalue = v1->floatvalue >= v2->floatvalue;
                break;
            case P_LOGIC_LEQ:
                v1->intvalue = v1->intvalue <= v2->intvalue;
                v1->floatvalue = v1->floatvalue <= v2->floatvalue;
                break;
            case P_LOGIC_EQ:
                v1->intvalue = v1->intvalue == v2->intvalue;
                v1->floatvalue = v1->floatvalue == v2->floatvalue;
                break;
            case P_LOGIC_UNEQ:
                v1->intvalue = v1->intvalue != v2->intvalue;
                v1->floatvalue = v1->floatvalue != v2->floatvalue;
                break;
            case P_RSHIFT:
                v1->intvalue >>= (v2->intvalue & 63);
                break;
            case P_LSHIFT:
                v1->intvalue = (int64_t)(u(v1->intvalue) << (v2->intvalue & 63));
                break;
            case P_QUESTIONMARK:
                if (gotquestmarkvalue) {
                    Error("? after ? in #if/#elif");
                    return false;
                }
                questmarkintvalue = v1->intvalue;
                questmarkfloatvalue = v1->floatvalue;
                gotquestmarkvalue = true;
                break;
            case P_COLON:
                if (!gotquestmarkvalue) {
                    Error(": without ? in #if/#elif");
                    return false;
                }
                if (integer) {
                    if (!questmarkintvalue) {
                        v1->intvalue = v2->intvalue;
                    }
                } else if (questmarkfloatvalue == 0.0) {
                    v1->floatvalue = v2->floatvalue;
                }
                gotquestmarkvalue = false;
                break;
            default:
                break;
        }

        if (!prefix) {
            // "?" drops its condition, every other infix operator its right operand
            evalValue_s* gone = o->op == P_QUESTIONMARK ? v1 : v2;
            if (gone->prev) {
                gone->prev->next = gone->next;
            } else {
                firstvalue = gone->next;
            }
            if (gone->next) {
                gone->next->prev = gone->prev;
            } else {
                lastvalue = gone->prev;
            }
        }
        if (o->prev) {
            o->prev->next = o->next;
        } else {
            firstoperator = o->next;
        }
        if (o->next) {
            o->next->prev = o->prev;
        } else {
            lastoperator = o->prev;
        }
    }
    if (firstvalue) {
        if (intvalue) {
            *intvalue = firstvalue->intvalue;
        }
        if (floatvalue) {
            *floatvalue = firstvalue->floatvalue;
        }
    }
    return true;
}

// A name inside an expression: "defined" and its operand go to the
// evaluator as they are; any other name must be a define and is expanded
// into the source. An undefined name is an error in #if and a warning in
// $eval.
bool koParser::TakeEvaluationName(koToken& token, bool& defined, bool undefinedIsError, koToken** keep) {
    *keep = nullptr;
    if (defined || token == "defined") {
        defined = !defined;
        *keep = CopyToken(&token);
        return true;
    }
    define_t* define = LookupDefine(token);
    if ((token.flags & TOKEN_NOEXPAND) || !define) {
        static const char* const notDefined = "can't Evaluate '%s', not defined";
        if (undefinedIsError) {
            Error(notDefined, token.c_str());
        } else {
            Warning(notDefined, token.c_str());
        }
        return false;
    }
    return ExpandDefineIntoSource(&token, define);
}

bool koParser::Evaluate(int64_t* intvalue, double* floatvalue, bool integer) {
    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }
    koToken token;
    if (!ReadLine(&token)) {
        Error("no value after #if/#elif");
        return false;
    }
    TokenChain list;
    bool defined = false;
    do {
        if (token.type == TOKEN_NAME) {
            koToken* keep = nullptr;
            if (!TakeEvaluationName(token, defined, true, &keep)) {
                return false;
            }
            if (keep) {
                list.Append(keep);
            }
        } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
            list.Append(CopyToken(&token));
        } else {
            Error("can't Evaluate '%s'", token.c_str());
            return false;
        }
    } while (ReadLine(&token));
    return EvaluateTokens(list.first, intvalue, floatvalue, integer);
}

bool koParser::DollarEvaluate(int64_t* intvalue, double* floatvalue, bool integer) {
    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("no leading ( after $evalint/$evalfloat");
        return false;
    }
    if (!ReadSourceTokenInternal(&token)) {
        Error("nothing to Evaluate");
        return false;
    }
    TokenChain list;
    int indent = 1;
    bool defined = false;
    do {
        if (token.type == TOKEN_NAME) {
            koToken* keep = nullptr;
            if (!TakeEvaluationName(token, defined, false, &keep)) {
                return false;
            }
            if (keep) {
                list.Append(keep);
            }
        } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
            if (token[0] == '(') {
                indent++;
            } else if (token[0] == ')') {
                indent--;
            }
            if (indent <= 0) {
                break;
            }
            list.Append(CopyToken(&token));
        } else {
            Error("can't Evaluate '%s'", token.c_str());
            return false;
        }
    } while (ReadSourceTokenInternal(&token));
    return EvaluateTokens(list.first, intvalue, floatvalue, integer);
}

void koParser::PushResultToken(const char* text, int subtype, bool negative, uint64_t intvalue,
                               double floatvalue, bool valid) {
    koToken token;
    token = text;
    token.type = TOKEN_NUMBER;
    token.subtype = subtype | (valid ? NUMBER_VALUES_VALID : 0);
    token.line = scriptstack ? scriptstack->GetLineNum() : 0;
    token.linesCrossed = 0;
    token.flags = 0;
    token.whiteSpaceStart = nullptr;
    token.whiteSpaceEnd = nullptr;
    if (valid) {
        token.intValue = intvalue;
        token.floatValue = floatvalue;
    }
    UnreadSourceToken(&token);
    if (negative) {
        UnreadSignToken();
    }
}

namespace {

uint64_t Magnitude(int64_t value) {
    return value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
}

// Doubles outside the unsigned 64-bit range have no integer form.
uint64_t DoubleToUnsigned(double value) {
    if (!(value >= 0.0) || value >= 18446744073709551616.0) {
        return 0;
    }
    return (uint64_t)value;
}

}  // namespace

bool koParser::Directive_eval() {
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)Magnitude(value));
    PushResultToken(buf, NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL, value < 0, 0, 0, false);
    return true;
}

bool koParser::Directive_evalfloat() {
    double value;
    if (!Evaluate(nullptr, &value, false)) {
        return false;
    }
    char buf[512];
    snprintf(buf, sizeof(buf), "%1.2f", (double)(float)std::fabs(value));
    PushResultToken(buf, NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL, value < 0, 0, 0, false);
    return true;
}

bool koParser::DollarDirective_evalint() {
    int64_t value;
    if (!DollarEvaluate(&value, nullptr, true)) {
        return false;
    }
    char buf[32];
    const uint64_t magnitude = Magnitude(value);
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)magnitude);
    PushResultToken(buf, NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL, value < 0, magnitude,
                    (double)magnitude, true);
    return true;
}

bool koParser::DollarDirective_evalfloat() {
    double value;
    if (!DollarEvaluate(nullptr, &value, false)) {
        return false;
    }
    char buf[512];
    const double magnitude = std::fabs(value);
    snprintf(buf, sizeof(buf), "%1.2f", magnitude);
    PushResultToken(buf, NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL, value < 0, DoubleToUnsigned(magnitude),
                    magnitude, true);
    return true;
}

//
// Directives
//

bool koParser::IncludeFile(koLexer* script, const koStr& path) {
    if (!script->LoadFile(path.c_str(), OSPath)) {
        return false;
    }
    return true;
}

bool koParser::Directive_include() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("#include without file name");
        return false;
    }
    if (token.linesCrossed > 0) {
        Error("#include without file name");
        return false;
    }
    koLexer* script = nullptr;
    koStr path;
    if (token.type == TOKEN_STRING) {
        koStr name = token;
        name.BackSlashesToSlashes();
        if (!IncludeNameAllowed(name)) {
            Error("#include of '%s' refused: absolute paths and '..' are not allowed", token.c_str());
            return false;
        }
        koStr folder = scriptstack->GetFileName();
        folder.BackSlashesToSlashes();
        folder.StripFilename();
        const int pk4 = folder.Find(".pk4/");
        if (pk4 >= 0) {
            folder = folder.Right(folder.Length() - (pk4 + 5));
        } else {
            const char* relative = koLib::fileSystem->OSPathToRelativePath(folder.c_str());
            if (relative && relative[0] != '\0') {
                folder = relative;
            }
        }
        folder.StripTrailing('/');
        folder.StripTrailing('\\');
        if (folder.Length() > 0) {
            folder += '/';
            if (!name.Icmpn(folder.c_str(), folder.Length())) {
                path = name;
            } else {
                path = folder;
                path += name;
            }
        } else {
            path = name;
        }
        script = new koLexer(0);
        if (!IncludeFile(script, path)) {
            path = token;
            if (!IncludeFile(script, path)) {
                path = includepath;
                path += token;
                if (!IncludeFile(script, path)) {
                    delete script;
                    Error("file '%s' not found", path.c_str());
                    return false;
                }
            }
        }
    } else if (IsPunctuation(token, "<")) {
        bool closed = false;
        while (ReadSourceTokenInternal(&token)) {
            if (token.linesCrossed > 0) {
                UnreadSourceToken(&token);
                break;
            }
            if (IsPunctuation(token, ">")) {
                closed = true;
                break;
            }
            path += token;
        }
        if (!closed) {
            Warning("#include missing trailing >");
        }
        if (path.Length() == 0) {
            Error("#include without file name between < >");
            return false;
        }
        if (flags & LEXOPT_SKIP_SYSTEM_INCLUDES) {
            return true;
        }
        koStr name = path;
        name.BackSlashesToSlashes();
        if (!IncludeNameAllowed(name)) {
            Error("#include of '%s' refused: absolute paths and '..' are not allowed", path.c_str());
            return false;
        }
        path = includepath;
        path += name;
        script = new koLexer(0);
        if (!IncludeFile(script, path)) {
            delete script;
            Error("file '%s' not found", path.c_str());
            return false;
        }
    } else {
        Error("#include without file name");
        return false;
    }
    script->SetFlags(flags);
    script->SetPunctuations(punctuations);
    if (ScriptDepth() >= MAX_INCLUDE_DEPTH) {
        koStr name = script->GetFileName();
        delete script;
        Error("'%s' included more than %d deep", name.c_str(), MAX_INCLUDE_DEPTH);
        return false;
    }
    PushScript(script);
    return true;
}

bool koParser::Directive_ifdefCommon(int type) {
    koToken token;
    if (!ReadLine(&token)) {
        Error("#ifdef without name");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        UnreadSourceToken(&token);
        Error("expected name after #ifdef, found '%s'", token.c_str());
        return false;
    }
    const bool defined = LookupDefine(token) != nullptr;
    const int skipValue = (type == INDENT_IFDEF) == !defined;
    PushIndent(type, skipValue, !skipValue);
    return true;
}

bool koParser::Directive_ifdef() {
    return Directive_ifdefCommon(INDENT_IFDEF);
}

bool koParser::Directive_ifndef() {
    return Directive_ifdefCommon(INDENT_IFNDEF);
}

bool koParser::Directive_if() {
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    PushIndent(INDENT_IF, value == 0, value != 0);
    return true;
}

// A chain reads the first group whose condition holds and no other; the
// conditions of the later groups are still evaluated.
bool koParser::Directive_elif() {
    int type, skipValue, taken;
    PopIndent(&type, &skipValue, &taken);
    if (!type || type == INDENT_ELSE) {
        Error("misplaced #elif");
        return false;
    }
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    PushIndent(INDENT_ELIF, taken || value == 0, taken || value != 0);
    return true;
}

bool koParser::Directive_else() {
    int type, skipValue, taken;
    PopIndent(&type, &skipValue, &taken);
    if (!type) {
        Error("misplaced #else");
        return false;
    }
    if (type == INDENT_ELSE) {
        Error("#else after #else");
        return false;
    }
    PushIndent(INDENT_ELSE, taken, 1);
    return true;
}

bool koParser::Directive_endif() {
    int type, skipValue, taken;
    PopIndent(&type, &skipValue, &taken);
    if (!type) {
        Error("misplaced #endif");
        return false;
    }
    return true;
}

bool koParser::Directive_line() {
    Error("#line directive not supported");
    SkipLine();
    return true;
}

bool koParser::Directive_error() {
    koToken token;
    if (!ReadLine(&token) || token.type != TOKEN_STRING) {
        Error("#error without string");
        return false;
    }
    Error("#error: %s", token.c_str());
    return true;
}

bool koParser::Directive_warning() {
    koToken token;
    if (!ReadLine(&token) || token.type != TOKEN_STRING) {
        Warning("#warning without string");
        return false;
    }
    Warning("#warning: %s", token.c_str());
    return true;
}

bool koParser::Directive_pragma() {
    Warning("#pragma directive not supported");
    SkipLine();
    return true;
}

bool koParser::ReadDirective() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("found '#' without name");
        return false;
    }
    if (token.linesCrossed > 0) {
        UnreadSourceToken(&token);
        Error("found '#' at end of line");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        Error("unknown precompiler directive '%s'", token.c_str());
        return false;
    }
    if (token == "if") {
        return Directive_if();
    } else if (token == "ifdef") {
        return Directive_ifdef();
    } else if (token == "ifndef") {
        return Directive_ifndef();
    } else if (token == "elif") {
        return Directive_elif();
    } else if (token == "else") {
        return Directive_else();
    } else if (token == "endif") {
        return Directive_endif();
    }
    if (skip > 0) {
        SkipLine();
        return true;
    }
    if (token == "include") {
        return Directive_include();
    } else if (token == "define") {
        return Directive_define();
    } else if (token == "undef") {
        return Directive_undef();
    } else if (token == "line") {
        return Directive_line();
    } else if (token == "error") {
        return Directive_error();
    } else if (token == "warning") {
        return Directive_warning();
    } else if (token == "pragma") {
        return Directive_pragma();
    } else if (token == "eval") {
        return Directive_eval();
    } else if (token == "evalfloat") {
        return Directive_evalfloat();
    }
    Error("unknown precompiler directive '%s'", token.c_str());
    return false;
}

bool koParser::ReadDollarDirective() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("found '$' without name");
        return false;
    }
    if (token.linesCrossed > 0) {
        UnreadSourceToken(&token);
        Error("found '$' at end of line");
        return false;
    }
    if (token.type == TOKEN_NAME) {
        if (token == "evalint") {
            return DollarDirective_evalint();
        } else if (token == "evalfloat") {
            return DollarDirective_evalfloat();
        }
    }
    UnreadSourceToken(&token);
    return false;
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
            if (ReadDollarDirective()) {
                continue;
            }
        }
        if (token->type == TOKEN_NAME && !(token->flags & TOKEN_NOEXPAND)) {
            define_t* define = LookupDefine(*token);
            if (define) {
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
                frontTokenReady = true;
                break;
            }
            token->Append(newtoken.c_str());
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
    return scriptstack->ParseBracedSectionExact(out, tabs);
}

const char* koParser::ParseRestOfLine(koStr& out) {
    return Lex_ParseRestOfLine(*this, out, [this](const koToken& tok) { UnreadSourceToken(&tok); });
}

const char* koParser::ScriptText(const char** end) const {
    *end = scriptstack->textEnd;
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
    if (!marker_p) {
        marker_p = textStart;
    }
    const char* end = scriptstack->readPos;
    const koToken* pushed = hasFrontToken ? &frontToken : tokens;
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
    koParser temp(flags);
    if (!temp.LoadMemory(text.c_str(), text.Length(), "temp")) {
        return;
    }
    koToken token;
    while (temp.ReadToken(&token)) {
        out += token;
    }
}

const char* koParser::GetPunctuationFromId(int id) {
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
