#ifndef TW_LIBRARY_DICT_H
#define TW_LIBRARY_DICT_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "library/HashIndex.h"
#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "library/StrPool.h"

class koVec2;
class koVec3;
class koVec4;
class koAngles;
class koMat3;
class koRandom;
class koFile;
class koCmdArgs;
class koParser;

// Keys compare as koStr::Icmp compares them.
struct koDictKeyEqual {
    bool operator()(const char* a, const char* b) const { return koStr::Icmp(a, b) == 0; }
};

// One pair of a dictionary: a key of koDict::globalKeys and a value of
// koDict::globalValues.
class koKeyValue {
    friend class koDict;
    friend class koDictFiller;
    friend class koDictIndex;

public:
    const koStr& GetKey() const { return *key; }
    const koStr& GetValue() const { return *value; }
    size_t MemoryUsed() const { return sizeof(*this) + key->MemoryUsed() + value->MemoryUsed(); }
    bool operator==(const koKeyValue& kv) const { return key == kv.key && value == kv.value; }

private:
    const koPoolStr* key;
    const koPoolStr* value;

    friend struct koKeyValueLayout;
};

struct koKeyValueLayout {
    static_assert(sizeof(koKeyValue) == 16, "koKeyValue size");
    static_assert(offsetof(koKeyValue, key) == 0, "koKeyValue::key");
    static_assert(offsetof(koKeyValue, value) == 8, "koKeyValue::value");
};

// An ordered key/value dictionary of texts. Keys compare without regard to
// case, values exactly; all texts are interned in the two global pools, so
// copying a dictionary copies pointers.
class koDict {
public:
    koDict();
    koDict(const koDict& other);
    ~koDict();

    koDict& operator=(const koDict& other);
    // Merges: keys of other replace values here, new keys are appended.
    void Copy(const koDict& other);
    // Appends the pairs of dict whose keys are missing here.
    void SetDefaults(const koDict* dict);
    // Moves all pairs of other here, leaving other empty.
    void TransferKeyValues(koDict& other);

    void Clear();
    // Sets the number of hash buckets, re-chaining the pairs already held.
    void SetHashSize(int hashSize);
    void Print() const;
    size_t Allocated() const;
    size_t Size() const { return sizeof(*this) + Allocated(); }
    // Independent of insertion order.
    int Checksum() const;

    int GetNumKeyVals() const { return args.Num(); }
    const koKeyValue* GetKeyVal(int index) const;

    void Set(const char* key, const char* value);
    void SetFloat(const char* key, float val);
    void SetInt(const char* key, int val);
    void SetBool(const char* key, bool val);
    void SetVec2(const char* key, const koVec2& val);
    void SetVector(const char* key, const koVec3& val);
    void SetVec4(const char* key, const koVec4& val);

    // Each returns true exactly when the key exists; a missing key converts
    // the default text instead.
    bool GetText(const char* key, const char* defaultString, const char** out) const;
    bool GetText(const char* key, const char* defaultString, koStr& out) const;
    bool GetFloat(const char* key, const char* defaultString, float& out) const;
    bool GetInt(const char* key, const char* defaultString, int& out) const;
    bool GetBool(const char* key, const char* defaultString, bool& out) const;
    bool GetVec2(const char* key, const char* defaultString, koVec2& out) const;
    bool GetVector(const char* key, const char* defaultString, koVec3& out) const;
    bool GetVec4(const char* key, const char* defaultString, koVec4& out) const;
    bool GetAngles(const char* key, const char* defaultString, koAngles& out) const;
    bool GetMatrix(const char* key, const char* defaultString, koMat3& out) const;

    const char* GetText(const char* key, const char* defaultString = "") const;
    float GetFloat(const char* key, const char* defaultString = "0") const;
    int GetInt(const char* key, const char* defaultString = "0") const;
    bool GetBool(const char* key, const char* defaultString = "0") const;
    koVec2 GetVec2(const char* key, const char* defaultString = nullptr) const;
    koVec3 GetVector(const char* key, const char* defaultString = nullptr) const;
    koVec4 GetVec4(const char* key, const char* defaultString = nullptr) const;
    koAngles GetAngles(const char* key, const char* defaultString = nullptr) const;
    koMat3 GetMatrix(const char* key, const char* defaultString = nullptr) const;

    const koKeyValue* FindKey(const char* key) const;
    int FindKeyIndex(const char* key) const;
    void Delete(const char* key);
    // The next pair after lastMatch whose key begins with the prefix.
    const koKeyValue* MatchPrefix(const char* prefix, const koKeyValue* lastMatch = nullptr) const;
    const char* RandomPrefix(const char* prefix, koRandom& random, const char* defaultString = "") const;

    // The file form: little-endian pair count, then zero-terminated texts.
    void WriteToFileHandle(koFile* f) const;
    // Returns false when the file ended before the announced pairs.
    bool ReadFromFileHandle(koFile* f);
    // The memory form (count in host order); returns the bytes used.
    int WriteToMemory(void* buffer, int capacity) const;
    // Returns false when the buffer ended before the announced pairs.
    bool ReadFromMemory(const void* buffer, int size);
    // Reads a braced block of quoted keys and values; false when a key
    // came twice or the block was cut short.
    bool Parse(koParser& parser);

    static void Init();
    static void Shutdown();

    static void ShowMemoryUsage_f(const koCmdArgs& args);
    static void ListKeys_f(const koCmdArgs& args);
    static void ListValues_f(const koCmdArgs& args);

    static koStrPool globalKeys;
    static koStrPool globalValues;

private:
    koList<koKeyValue> args;
    koHashIndex argHash;

    // Appends a pair whose key is not here yet and chains it.
    void AppendPair(const koKeyValue& kv);

    friend class koDictFiller;
    friend class koDictIndex;

    friend struct koDictLayout;
};

// Sets the pairs of a dictionary read one after another from a file, a
// message or a text, as koDict::Set would. The dictionary's own chains key
// on the text hash it shares with the game module, which has only a few
// thousand values for keys that differ in their digits ("key1" ...
// "key400000"), so looking each new key up there walked a share of all the
// keys before it and reading n keys cost n squared. The filler finds keys in
// an index of its own, built once from the pairs already there; nothing else
// may change the dictionary while a filler works on it.
class koDictFiller {
public:
    explicit koDictFiller(koDict& dict);
    koDictFiller(const koDictFiller&) = delete;
    koDictFiller& operator=(const koDictFiller&) = delete;

    // Returns true when the key was already there (its value is replaced).
    bool Set(const char* key, const char* value);
    // Appends a pair sharing the texts of kv unless its key is there; false
    // when it was.
    bool SetDefault(const koKeyValue& kv);
    // Whether the key was there when the filler was made or set through it.
    bool Has(const char* key) const { return positions.find(key) != positions.end(); }

private:
    // Keys fold case as koStr::Icmp does.
    struct keyHash_t {
        size_t operator()(const char* key) const;
    };

    koDict& dict;
    // The pooled key texts, which stay put while their pairs do.
    std::unordered_map<const char*, int, keyHash_t, koDictKeyEqual> positions;
};

// A lasting index of one dictionary's keys, for a dictionary a file fills
// and the engine then reads and writes all along (a GUI's state): the
// dictionary's own chains key on the text hash the game module shares, which
// a file can make collide at will, so every set or read of such a key walked
// all the others. This index hashes with a key drawn per process. It answers
// exactly as the dictionary would. Pairs added or removed behind its back
// change the count or the last key, which the next use notices and builds
// the index again for; code that refills the dictionary past it (a restored
// record) calls Rebuild.
class koDictIndex {
public:
    explicit koDictIndex(koDict& dict);
    ~koDictIndex();
    koDictIndex(const koDictIndex&) = delete;
    koDictIndex& operator=(const koDictIndex&) = delete;

    // The index kept for dict, or null when it has none.
    static koDictIndex* Of(const koDict* dict);
    // As the dictionary's own calls, through its index when it has one.
    static const char* GetText(const koDict* dict, const char* key, const char* defaultString = "");
    static void Set(koDict* dict, const char* key, const char* value);

    const koDict& GetDict() const { return dict; }
    // Changes with every set, delete and rebuild through the index (and
    // with pairs added or removed past it), so that what was read from the
    // dictionary can be known to be current.
    uint64_t Version() const;
    int FindKeyIndex(const char* key) const;
    const koKeyValue* FindKey(const char* key) const;
    const char* GetText(const char* key, const char* defaultString = "") const;
    // GetBool, GetInt and GetFloat read the text as the dictionary does.
    bool GetBool(const char* key, const char* defaultString = "0") const;
    int GetInt(const char* key, const char* defaultString = "0") const;
    float GetFloat(const char* key, const char* defaultString = "0") const;
    void Set(const char* key, const char* value);
    void SetBool(const char* key, bool value);
    void SetInt(const char* key, int value);
    void SetFloat(const char* key, float value);
    void Delete(const char* key);
    // For a dictionary refilled past the index: with as many pairs and the
    // same last key as before, only the keys asked for are checked.
    void Rebuild() const;

private:
    bool InStep() const;
    void ReleaseKeys() const;

    // The index holds a share of each key, so that a pair removed behind
    // its back leaves no dangling text in the table.
    struct entry_t {
        int position;
        const koPoolStr* key;
    };
    koDict& dict;
    mutable std::unordered_map<const char*, entry_t, koNameHashNoCase, koDictKeyEqual> positions;
    // What the index was last built or kept for: a different count or last
    // key means the dictionary was changed past it.
    mutable int indexedNum = 0;
    mutable const koPoolStr* lastKey = nullptr;
    mutable uint64_t version = 0;
};

// Dictionaries cross to the game module inside shared records.
struct koDictLayout {
    static_assert(sizeof(koDict) == 72, "koDict size");
    static_assert(offsetof(koDict, args) == 0, "koDict::args");
    static_assert(offsetof(koDict, argHash) == 24, "koDict::argHash");
};

#endif
