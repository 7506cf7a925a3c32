#ifndef TW_LIBRARY_LANGDICT_H
#define TW_LIBRARY_LANGDICT_H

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

private:
    koList<koLangKeyValue> args;
    koHashIndex hash;
    mutable koStr resultBuffers[4];
    mutable int nextResultBuffer;
    int baseID;

    const koLangKeyValue* Find(const char* key) const;
};

// Replaces the passages of text tagged as profane when filtering is on and
// strips the tags otherwise; false when the text has no tag.
bool BuildProfanityFilteredString(const char* text, const char* replacement, bool filter, koStr& out);

#endif
