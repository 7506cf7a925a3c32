#ifndef TW_LIBRARY_PARSERLOCAL_H
#define TW_LIBRARY_PARSERLOCAL_H

// Token helpers shared by the preprocessor's sources (Parser*.cpp); internal
// to them.

#include <cstdint>
#include <utility>

#include "library/NameHash.h"
#include "library/Parser.h"

namespace parserLocal {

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

// Defines come from files: their table is keyed so that names cannot be
// made up to share a bucket.
inline int PC_NameHash(const char* name, int hashSize) {
    return static_cast<int>(koNameHash(name, false) & static_cast<uint64_t>(hashSize - 1));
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
inline thread_local TokenPool tokenPool;

inline void DeleteToken(koToken* t) {
    TokenPool& pool = tokenPool;
    if (pool.numFree >= TokenPool::MAX_KEPT) {
        delete t;
        return;
    }
    t->next = pool.free;
    pool.free = t;
    pool.numFree++;
}

// Every field but the text and the list link.
inline void CopyTokenValues(koToken* dest, const koToken* src) {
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

// Field-wise copies through the token's inline text copy, which beats the
// string assignment for the few bytes most tokens hold.
inline void CopyTokenFields(koToken* dest, const koToken* src) {
    dest->SetText(src->c_str(), src->Length());
    CopyTokenValues(dest, src);
}

inline koToken* CopyToken(const koToken* token) {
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
inline void MoveToken(koToken* dest, koToken* src) {
    if (src->Length() < 32) {
        CopyTokenFields(dest, src);
    } else {
        static_cast<koStr&>(*dest) = std::move(static_cast<koStr&>(*src));
        CopyTokenValues(dest, src);
    }
    dest->next = src->next;
}

inline void FreeTokenList(koToken* t) {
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

}  // namespace parserLocal

#endif
