#ifndef TW_LIBRARY_LANGDICT_H
#define TW_LIBRARY_LANGDICT_H

#include <cstddef>

#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"

// One entry of the language table.
class koLangKeyValue {
public:
    koStr key;    // "#str_" followed by decimal digits
    koStr value;  // the text
};

// The language string table: "#str_" identifiers to display texts.
class koLangDict {
public:
    koLangDict();
    koLangDict(const koLangDict& other);
    koLangDict& operator=(const koLangDict& other);
    ~koLangDict();

    void Clear();
    bool Load(const char* fileName, bool clear = true);
    void Save(const char* fileName);

    // The text for an identifier, with profane passages filtered; other texts
    // come back unchanged.
    const char* GetString(const char* str) const;
    // The identifier to use for a text, adding an entry when needed.
    const char* AddString(const char* str);
    // True for texts that need no identifier.
    bool ExcludeString(const char* str) const;
    int GetNextId() const;
    int GetHashKey(const char* str) const;

    void AddKeyVal(const char* key, const char* val);
    int GetNumKeyVals() const { return args.Num(); }
    const koLangKeyValue* GetKeyVal(int i) const { return &args[i]; }

    void SetBaseID(int id) { baseID = id; }

    // Bytes held, the engine's index of identifiers included.
    size_t Size() const;

private:
    koList<koLangKeyValue> args;
    koHashIndex hash;
    mutable koStr resultBuffers[4];
    mutable int nextResultBuffer;
    int baseID;

    const koLangKeyValue* Find(const char* key) const;

    friend struct koLangDictLayout;
};

// The game module resolves texts through the engine's table with its own copy
// of this code, so the layout is shared.
struct koLangDictLayout {
    static_assert(sizeof(koLangKeyValue) == 80, "koLangKeyValue size");
    static_assert(offsetof(koLangKeyValue, value) == 40, "koLangKeyValue::value offset");
    static_assert(offsetof(koLangDict, args) == 0, "koLangDict::args offset");
    static_assert(offsetof(koLangDict, hash) == 24, "koLangDict::hash offset");
    static_assert(offsetof(koLangDict, resultBuffers) == 72, "koLangDict::resultBuffers offset");
    static_assert(offsetof(koLangDict, nextResultBuffer) == 232, "koLangDict::nextResultBuffer offset");
    static_assert(offsetof(koLangDict, baseID) == 236, "koLangDict::baseID offset");
    static_assert(sizeof(koLangDict) == 240, "koLangDict size");
};

// Replaces the passages of text tagged as profane when filtering is on and
// strips the tags otherwise; false when the text has no tag.
bool BuildProfanityFilteredString(const char* text, const char* replacement, bool filter, koStr& out);

#endif
