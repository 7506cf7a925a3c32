/*
 * Keeps the defines of a parser in a chained hash table, reads #define and #undef into it, and
 * replaces names by their bodies. DefineDirective parses one line and AddToTable takes the define
 * over; when a reader meets a name, LookupDefine finds its define and ExpandDefineIntoSource puts
 * the expanded tokens in front of the source, where they are read and expanded further. The table
 * owns its defines, while the global list is separate and reaches a parser as copies. Table, count
 * and filter have to change together, so new defines go through AddToTable.
 */
#include <cstdio>
#include <ctime>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Parser.h"
#include "library/ParserLocal.h"

using namespace parserLocal;

//
// Defines
//

define_t* koParser::FindHashedDefine(define_t** hash, int hashSize, const char* name) {
    // The chain is searched from its head, where new defines are put, so the latest of several
    // equal names is found. Case matters.
    if (!hash) {
        return nullptr;
    }
    for (define_t* d = hash[PC_NameHash(name, hashSize)]; d; d = d->hashnext) {
        if (!strcmp(d->name, name)) {
            return d;
        }
    }
    return nullptr;
}

define_t* koParser::FindDefine(define_t* defines, const char* name) {
    // Walks a list linked through next, such as the global one; table chains are linked through
    // hashnext instead.
    for (define_t* d = defines; d; d = d->next) {
        if (!strcmp(d->name, name)) {
            return d;
        }
    }
    return nullptr;
}

define_t* koParser::FindDefine(const char* name) const {
    return FindHashedDefine(definehash, defineHashSize, name);
}

void koParser::AddToTable(define_t* define) {
    // about one define a bucket, however many a file makes
    if (numDefines >= defineHashSize && defineHashSize < (1 << 24)) {
        // Doubling comes before the insert: with 2048 buckets, the 2049th define makes the table
        // 4096 long. At 1 << 24 buckets it stops growing and the chains get longer instead. The
        // table must exist already, as a size of 0 cannot double.
        const int newSize = defineHashSize * 2;
        define_t** grown = static_cast<define_t**>(Mem_ClearedAlloc(newSize * (int)sizeof(define_t*)));
        // each chain is moved in reverse so that equal names keep their order
        for (int i = 0; i < defineHashSize; i++) {
            // AddDefineToHash puts each define at the head, which turns a chain around. Reversing
            // it first cancels that: a, b becomes b, a, and inserting b and then a gives a, b
            // again. Otherwise an older define would come to hide a newer one of the same name.
            define_t* reversed = nullptr;
            for (define_t* d = definehash[i]; d;) {
                define_t* next = d->hashnext;
                d->hashnext = reversed;
                reversed = d;
                d = next;
            }
            for (define_t* d = reversed; d;) {
                define_t* next = d->hashnext;
                AddDefineToHash(d, grown, newSize);
                d = next;
            }
        }
        Mem_Free(definehash);
        definehash = grown;
        defineHashSize = newSize;
    }
    numDefines++;
    AddDefineToHash(define, definehash, defineHashSize);
    const unsigned char first = (unsigned char)define->name[0];
    // "MAX_A" sets bit 5 in the word for 'M'. Lengths 64 apart share a bit, so a set bit means
    // that the name may be there, and a clear one that it is not. #undef leaves the bit set, since
    // another name may rely on it.
    defineFilter[first] |= (uint64_t)1 << (strlen(define->name) & 63);
}

// Most names of a text are no define: a filter on the first character and
// the length turns them away before the name is hashed.
define_t* koParser::LookupDefine(const koToken& name) const {
    if (!definehash) {
        return nullptr;
    }
    const unsigned char first = (unsigned char)name.c_str()[0];
    // The mask must match the one in AddToTable, or existing defines would be missed.
    if (!(defineFilter[first] & ((uint64_t)1 << (name.Length() & 63)))) {
        return nullptr;
    }
    return FindHashedDefine(definehash, defineHashSize, name.c_str());
}

// The index is the place in the declaration, which is also the index of the argument list that
// ReadDefineParms fills; -1 means no parameter.
int koParser::FindDefineParm(const define_t* define, const char* name) {
    int i = 0;
    for (const koToken* p = define->parms; p; p = p->next, i++) {
        if (TextIs(*p, name)) {
            return i;
        }
    }
    return -1;
}

// Only links the define in. The count and the filter are left alone, so a define for the parser's
// own table has to go through AddToTable, or LookupDefine may turn its name away.
void koParser::AddDefineToHash(define_t* define, define_t** hash, int hashSize) {
    const int h = PC_NameHash(define->name, hashSize);
    define->hashnext = hash[h];
    hash[h] = define;
}

namespace {

// Record and name share one block, so a single Mem_Free releases both and the name must not be
// freed by itself. The name "AB" takes sizeof(define_t) + 3 bytes. The cleared block leaves the
// links, both token lists, flags and counts at zero.
define_t* AllocDefine(const char* name) {
    const int len = (int)strlen(name);
    define_t* define = static_cast<define_t*>(Mem_ClearedAlloc((int)sizeof(define_t) + len + 1));
    define->name = reinterpret_cast<char*>(define) + sizeof(define_t);
    memcpy(define->name, name, (size_t)len + 1);
    return define;
}

}  // namespace

// Does not unlink the define: whoever calls this has to take it out of its table or list first.
// Null is accepted.
void koParser::FreeDefine(define_t* define) {
    if (!define) {
        return;
    }
    FreeTokenList(define->parms);
    FreeTokenList(define->tokens);
    Mem_Free(define);
}

define_t* koParser::CopyDefine(const define_t* define) {
    // The token lists are copied too, so the copy lives on after the original is freed. Its two
    // links stay null, as it belongs to no table or list yet.
    define_t* copy = AllocDefine(define->name);
    copy->flags = define->flags;
    copy->builtin = define->builtin;
    copy->numparms = define->numparms;
    TokenChain body;
    for (const koToken* t = define->tokens; t; t = t->next) {
        body.Append(CopyToken(t));
    }
    copy->tokens = body.first;
    // The copy owns the tokens now, so the chain has to let go of them.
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
    // First means first in bucket order, not the define made first. The caller owns the copy and
    // frees it with FreeDefine.
    for (int i = 0; i < defineHashSize; i++) {
        if (definehash[i]) {
            return CopyDefine(definehash[i]);
        }
    }
    return nullptr;
}

// The string is what follows "#define", such as "MAX 4", because DefineDirective starts reading at
// the name. A string that fails to parse gives null.
define_t* koParser::DefineFromString(const char* string) {
    koParser src;
    if (!src.LoadMemory(string, (int)strlen(string), "*defineString")) {
        return nullptr;
    }
    define_t* defined = nullptr;
    if (!src.DefineDirective(&defined) || !defined) {
        return nullptr;
    }
    // The parsed define belongs to the table of src and is freed with it on return, so the caller
    // gets a copy to own.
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
    // An existing define of that name is hidden, not replaced: after "X 1" and "X 2" the name
    // gives 2, and one #undef brings the 1 back. There is no table before the first load, so this
    // fails then.
    AddToTable(define);
    return true;
}

bool koParser::AddGlobalDefine(const char* string) {
    define_t* define = DefineFromString(string);
    if (!define) {
        return false;
    }
    // Parsers that already have a table do not notice the new define; it is copied when a table is
    // created.
    define->next = globaldefines;
    globaldefines = define;
    return true;
}

bool koParser::RemoveGlobalDefine(const char* name) {
    define_t* prev = nullptr;
    for (define_t* d = globaldefines; d; prev = d, d = d->next) {
        // One match is removed, the one added last. Copies in the tables of parsers stay as they
        // are.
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
    // The table is created by loading, so a call before that adds nothing.
    if (!definehash) {
        return;
    }
    for (const auto& b : builtin) {
        define_t* define = AllocDefine(b.string);
        // Locked defines are refused by #define and #undef. The body stays empty, since
        // ExpandDefine goes by the builtin number and makes the token at each use.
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
        // The name is pushed back because Directive_undef reads it as its own operand. That frees
        // the old define, so the pointer found above is stale until it is set again below.
        UnreadSourceToken(&token);
        if (!Directive_undef()) {
            return false;
        }
    }
    define = AllocDefine(token.c_str());
    // The table owns the define before its parameters and body are read. An error further down
    // therefore leaks nothing, but leaves the define in the table as far as it was read.
    AddToTable(define);
    if (defined) {
        *defined = define;
    }

    // Nothing behind the name is valid: the define then expands to nothing.
    if (!ReadLine(&token)) {
        return true;
    }
    // The bracket opens a parameter list only when it touches the name: "#define F(x) x" takes a
    // parameter, while "#define F (x)" has the body "(x)".
    if (IsPunctuation(token, "(") && token.WhiteSpaceBeforeToken() == 0) {
        // The first token is read preprocessed: a parameter named like a
        // define is expanded and refused. That read runs the directives it
        // meets. Mends two faults: a "#define F(" on every line nested one
        // per line until the stack ran out, and one redefining or undefining
        // this define freed it under this directive, so it stays locked.
        bool read = false;
        if (nestedDefineHeads < MAX_NESTED_DEFINE_HEADS) {
            const int flags = define->flags;
            define->flags |= DEFINE_LOCKED;
            nestedDefineHeads++;
            read = ReadToken(&token);
            nestedDefineHeads--;
            define->flags = flags;
        }
        // An empty list leaves the define without parameters.
        if (!read || !IsPunctuation(token, ")")) {
            if (read) {
                // Back in the source, the token is read again by ReadLine below, which refuses it
                // if it came from a later line.
                UnreadSourceToken(&token);
            }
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
                // The define can outlive the script it was read from, so it must not keep pointers
                // into that text. Masking the flags also drops the expansion depth.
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
        }
        // A line that ends behind the parameter list leaves a body of no tokens.
        if (!ReadLine(&token)) {
            return true;
        }
    }

    koToken* lastBody = nullptr;
    // The first body token has been read already, so the loop runs at least once, and the "##"
    // test below can rely on a first and a last token.
    do {
        koToken* t = CopyToken(&token);
        t->ClearTokenWhiteSpace();
        t->flags &= TOKEN_NOEXPAND;
        if (t->type == TOKEN_NAME && *t == define->name) {
            // ReadTokenInternal passes a marked name through, so "#define x x + 1" gives "x + 1"
            // once. Defines that lead back to each other are not caught here but by the depth
            // limit in ExpandDefineIntoSource.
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

    // "##" joins the tokens on both its sides, so it can stand neither first nor last.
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
    const int h = PC_NameHash(token.c_str(), defineHashSize);
    define_t* last = nullptr;
    // The previous define is tracked because the chain has links in one direction only. The first
    // match goes, and an older define of the same name becomes visible again. An unknown name is
    // no error, and a locked define gives a warning and stays.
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
                numDefines--;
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
            // The line is that of the token being expanded. ExpandDefine gives body tokens the
            // line of the use, so __LINE__ within another define reports where that one is used,
            // not where it was written.
            token = CopyToken(deftoken);
            snprintf(buf, sizeof(buf), "%d", deftoken->line);
            *token = buf;
            token->type = TOKEN_NUMBER;
            // The values are filled in right here and marked valid, so they need not be worked out
            // from the text.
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
            // Fills the local struct instead of the buffer that localtime shares within the
            // process.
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
            // Both results are still null, which the caller takes as an expansion to nothing.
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

// Reads the arguments from the raw source, so they may run over several lines. Each parameter gets
// a token list in parms, and null stands for an empty or missing argument.
bool koParser::ReadDefineParms(define_t* define, koToken** parms, int maxparms) {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("define '%s' missing parameters", define->name);
        return false;
    }
    // The loops below write one entry per parameter, so the count has to fit the array before
    // anything is cleared.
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
            // A comma separates arguments at the outer level alone: F((a, b), c) has the arguments
            // "(a, b)" and "c", because the inner bracket raises indent to 2.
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
                    // Looking at the last parameter is enough, as arguments are filled in order.
                    // F(a) for two parameters leaves the second null, which warns and then expands
                    // to nothing.
                    if (define->numparms > 0 && !parms[define->numparms - 1]) {
                        Warning("too few define parameters");
                    }
                    return true;
                }
                indent--;
            } else if (token.type == TOKEN_NAME && !(token.flags & TOKEN_NOEXPAND)) {
                define_t* newdefine = LookupDefine(token);
                if (newdefine) {
                    // Names in an argument are expanded before they are stored, and the result is
                    // read again by this loop. "#" therefore sees the expanded text: with N as 3
                    // and S(x) as #x, S(N) gives the string 3. A comma from an expansion also
                    // separates arguments.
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
                    // Stored at once, so the caller's lists hold the tokens already when a later
                    // read fails.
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
        // The texts are joined without the white space between them: the argument a + b becomes
        // the string a+b. An empty argument gives an empty string.
        token->Append(t->c_str());
    }
    token->subtype = token->Length();
    return true;
}

bool koParser::MergeTokens(koToken* t1, const koToken* t2) {
    bool allowed = false;
    if (t1->type == TOKEN_NAME) {
        // A float is refused behind a name, since its point cannot be part of one: pic ## 2 gives
        // pic2, but pic ## 2.5 fails.
        allowed = t2->type == TOKEN_NAME || (t2->type == TOKEN_NUMBER && !(t2->subtype & NUMBER_FLOAT));
    } else if (t1->type == TOKEN_STRING) {
        allowed = t2->type == TOKEN_STRING;
    } else if (t1->type == TOKEN_NUMBER && t2->type == TOKEN_NUMBER) {
        // Hex and binary numbers carry a prefix that would land in the middle of the digits, and
        // two floats would give two points.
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
    // A define without parameters does not look at what follows its name, so with "#define F() 1"
    // the text F() becomes 1 followed by both brackets.
    if (define->numparms > 0) {
        if (!ReadDefineParms(define, parms.parms, MAX_DEFINEPARMS)) {
            return false;
        }
    }

    TokenChain out;
    auto counted = [&]() {
        // The count runs over the whole source, not one expansion. With D(x) as "x x", nested
        // calls on one token make 2, 4, 8 and so on: 19 levels add up to 1048574 tokens, and the
        // 20th passes the default limit of 1048576.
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
            // Steps onto the parameter name, so the loop goes on behind it and does not insert the
            // argument a second time.
            dt = dt->next;
            koToken empty;
            t = CopyToken(&empty);
            StringizeTokens(parms.parms[stringParm], t);
        } else {
            t = CopyToken(dt);
        }
        // Tokens from the body take the line of the use; argument tokens above keep the line they
        // were read on.
        t->line = deftoken->line;
        out.Append(t);
    }

    // Joining waits until the parameters are replaced, so it works on the arguments: with a as pic
    // and b as 2, a ## b becomes pic2. Of a longer argument, only the token next to the operator
    // is joined.
    for (koToken* t = out.first; t;) {
        koToken* op = t->next;
        if (op && IsPunctuation(*op, "##") && op->next) {
            koToken* t2 = op->next;
            if (!MergeTokens(t, t2)) {
                Error("can't merge '%s' with '%s'", t->c_str(), t2->c_str());
                return false;
            }
            t->next = t2->next;
            // The caller links the rest of the source behind the last token, so last must not
            // point to the one deleted here.
            if (t2 == out.last) {
                out.last = t;
            }
            DeleteToken(op);
            DeleteToken(t2);
            // Stays on the joined token, so that a ## b ## c collapses into one from left to
            // right.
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
    // A token from the text has depth 0, and what it expands to gets depth 1. With A as B and B as
    // A, each step goes one deeper, and the 257th ends with the error instead of looping on.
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
        // Argument tokens are marked as well, so a chain of expansions cannot start again at 0 by
        // passing through a parameter.
        for (koToken* t = firsttoken; t; t = t->next) {
            SetTokenDepth(t, depth);
        }
        // The first token takes over the line breaks before the name, so a define at the start of
        // a line still begins a new line for ReadLine and ReadTokenOnLine.
        firsttoken->linesCrossed += deftoken->linesCrossed;
        // A token in the member would be read before the list, yet it belongs behind this
        // expansion. Moving it into the list first keeps the order.
        FlushFrontToken();
        lasttoken->next = tokens;
        tokens = firsttoken;
    }
    return true;
}
