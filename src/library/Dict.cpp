/*
 * Keeps key and value texts as pairs of references into two shared string pools, found through a
 * hash index of list positions. Pairs join through AppendPair, which also widens the index, and
 * each reference a pair holds is given back when the pair is removed or its value replaced.
 * koDictFiller and koDictIndex lay their own map from key to position over a dictionary, the first
 * for bulk loading, the second for repeated look-ups with a version that moves on changes.
 * Dictionaries are also saved to and loaded from files and memory as a count followed by
 * zero-terminated texts. Init sets how the pools compare texts, and Shutdown empties them.
 */
#include "library/Dict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "framework/File.h"
#include "library/Checksum.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Random.h"
#include "library/math/Vector.h"

// Constructed before any other static object, so that dictionaries are
// usable during static initialisation and the pools outlive them at exit.
koStrPool koDict::globalKeys __attribute__((init_priority(101)));
koStrPool koDict::globalValues __attribute__((init_priority(101)));

namespace {

// Longest text of the file form, terminator included.
constexpr int MAX_FILE_STRING = 1024;
// The writer keeps its texts one byte shorter than the reader accepts.
constexpr int MAX_WRITE_STRING_LENGTH = MAX_FILE_STRING - 2;
// RandomPrefix draws among at most this many matches.
constexpr int MAX_RANDOM_MATCHES = 2048;

// Keys hash with the text hash a game module built against this library also
// uses on the dictionaries it shares with the engine.
inline int KeyHash(const char* key) {
    return koStr::TextHashNoCase(key);
}

// Buckets a new dictionary starts with; the index doubles them whenever the
// pairs outnumber them, up to the largest count below.
constexpr int INITIAL_HASH_SIZE = 128;
constexpr int MAX_HASH_SIZE = 1 << 24;

inline const char* OrDefault(const char* text, const char* fallback) {
    return text != nullptr ? text : fallback;
}

// The texts typed values are kept as, set through a dictionary or its index.
struct valueText_t {
    // The longest text is the largest negative float under "%f": a sign, 39 digits, a point and 6
    // decimals make 47 characters, 48 with the terminator.
    char text[64];
};
// Six decimals are kept, so 0.5 becomes "0.500000" and 0.0000001 becomes "0.000000". The result is
// returned by value, so its text lives until the end of the caller's full expression, long enough
// for Set to pool it.
valueText_t FloatText(float value) {
    valueText_t t;
    snprintf(t.text, sizeof(t.text), "%f", value);
    return t;
}
valueText_t IntText(int value) {
    valueText_t t;
    snprintf(t.text, sizeof(t.text), "%i", value);
    return t;
}
const char* BoolText(bool value) {
    return value ? "1" : "0";
}

}  // namespace

koDict::koDict() : args(16), argHash(INITIAL_HASH_SIZE, 16) {
    argHash.SetGranularity(16);
}

// The default constructor runs first, so the assignment's Clear finds an empty, working
// dictionary.
koDict::koDict(const koDict& other) : koDict() {
    *this = other;
}

koDict::~koDict() {
    Clear();
}

koDict& koDict::operator=(const koDict& other) {
    // Without this test, Clear would release the very pairs that are about to be copied.
    if (this == &other) {
        return *this;
    }
    Clear();
    args = other.args;
    argHash = other.argHash;
    for (int i = 0; i < args.Num(); i++) {
        // The list copy brought over bare pointers; each is exchanged for a reference this
        // dictionary owns, to match the release in Clear. Positions do not change, so the copied
        // index stays right.
        args[i].key = globalKeys.ShareString(args[i].key);
        args[i].value = globalValues.ShareString(args[i].value);
    }
    return *this;
}

// Merges the other dictionary into this one: keys found in both take the other's value, keys found
// only here stay, and the rest are appended. With {a=1, b=2} here and {b=3, c=4} there, the result
// is {a=1, b=3, c=4}.
void koDict::Copy(const koDict& other) {
    if (this == &other) {
        return;
    }
    const int n = other.args.Num();
    // Positions are looked up before anything changes.
    std::vector<int> found(static_cast<size_t>(n), -1);
    // In an empty dictionary each key is new, so the -1 entries already hold the answer.
    if (args.Num() > 0) {
        for (int i = 0; i < n; i++) {
            found[i] = FindKeyIndex(other.args[i].key->c_str());
        }
    }
    for (int i = 0; i < n; i++) {
        if (found[i] != -1) {
            const koPoolStr* oldValue = args[found[i]].value;
            // The new value is shared before the old one is released, so the record keeps a
            // reference even when both are the same one. Appending moves no earlier pair, so the
            // positions found above still hold.
            args[found[i]].value = globalValues.ShareString(other.args[i].value);
            globalValues.ReleaseString(oldValue);
        } else {
            koKeyValue kv;
            kv.key = globalKeys.ShareString(other.args[i].key);
            kv.value = globalValues.ShareString(other.args[i].value);
            AppendPair(kv);
        }
    }
}

// Looked up in the chains, each default walked a share of all the keys
// before it, and a file chooses keys that share their text hash.
void koDict::SetDefaults(const koDict* dict) {
    if (dict == nullptr || dict == this) {
        return;
    }
    // The defaults' keys differ from one another, so only the keys here
    // before are indexed.
    const koDictFiller before(*this);
    for (int i = 0; i < dict->args.Num(); i++) {
        const koKeyValue& def = dict->args[i];
        // Keys that exist keep their values, even empty ones: {a=1} with the defaults {a=2, b=3}
        // becomes {a=1, b=3}.
        if (!before.Has(def.key->c_str())) {
            koKeyValue kv;
            kv.key = globalKeys.ShareString(def.key);
            kv.value = globalValues.ShareString(def.value);
            AppendPair(kv);
        }
    }
}

// Moves the pairs without touching any reference count: this dictionary takes over the references
// and the other one ends up empty.
void koDict::TransferKeyValues(koDict& other) {
    if (this == &other) {
        return;
    }
    // The pairs keep their pool records, so these must belong to this module's pool, where Clear
    // will release them. The first key stands for the whole dictionary.
    if (other.args.Num() > 0 && other.args[0].key->GetPool() != &globalKeys) {
        koLib::common->FatalError("koDict::TransferKeyValues: can't transfer values across a DLL boundary");
    }
    Clear();
    args = other.args;
    argHash = other.argHash;
    // Only the pointers are dropped. Releasing the texts here would take away the references this
    // dictionary now holds.
    other.args.Clear();
    other.argHash.Free();
}

void koDict::Clear() {
    // After the library shut-down every record is gone and the pools are
    // empty; a dictionary destroyed later only forgets its pointers.
    const bool poolsReleased = globalKeys.Num() == 0 && globalValues.Num() == 0;
    if (!poolsReleased) {
        for (int i = 0; i < args.Num(); i++) {
            globalKeys.ReleaseString(args[i].key);
            globalValues.ReleaseString(args[i].value);
        }
    }
    args.Clear();
    argHash.Free();
    if (argHash.GetHashSize() > INITIAL_HASH_SIZE) {
        // Buckets grown for many pairs are not allocated again for a few.
        argHash.Init(INITIAL_HASH_SIZE, 16);
        argHash.SetGranularity(16);
    }
}

// A key's bucket depends on the bucket count, so the index is emptied and each pair is entered
// again under its unchanged list position.
void koDict::SetHashSize(int hashSize) {
    argHash.Free();
    argHash.Init(hashSize, args.Num() > 16 ? args.Num() : 16);
    argHash.SetGranularity(16);
    for (int i = 0; i < args.Num(); i++) {
        argHash.Add(KeyHash(args[i].key->c_str()), i);
    }
}

void koDict::Print() const {
    for (int i = 0; i < args.Num(); i++) {
        koLib::common->Printf("%s = %s\n", args[i].key->c_str(), args[i].value->c_str());
    }
}

size_t koDict::Allocated() const {
    size_t total = args.Allocated() + argHash.Allocated();
    for (int i = 0; i < args.Num(); i++) {
        total += args[i].MemoryUsed();
    }
    return total;
}

// Gives the same value for the same pairs whatever order they were added in, because a copy sorted
// by key is summed. The spelling of keys counts, although look-ups ignore case.
int koDict::Checksum() const {
    // Only the pointers are copied and no references are taken; the copy is gone before the
    // dictionary can change.
    std::vector<koKeyValue> sorted(args.Ptr(), args.Ptr() + args.Num());
    std::sort(sorted.begin(), sorted.end(), [](const koKeyValue& a, const koKeyValue& b) {
        return koStr::Cmp(a.key->c_str(), b.key->c_str()) < 0;
    });
    unsigned long ret;
    CRC32_InitChecksum(ret);
    for (const koKeyValue& kv : sorted) {
        CRC32_UpdateChecksum(ret, kv.key->c_str(), kv.key->Length());
        CRC32_UpdateChecksum(ret, kv.value->c_str(), kv.value->Length());
    }
    CRC32_FinishChecksum(ret);
    // The 32-bit sum is narrowed to int, so it can come out negative.
    return static_cast<int>(ret);
}

// The pointer leads into the pair list. Removing a pair shifts the ones behind it, so it should
// not be held across changes to the dictionary.
const koKeyValue* koDict::GetKeyVal(int index) const {
    if (index >= 0 && index < args.Num()) {
        return &args[index];
    }
    return nullptr;
}

// Empty keys are ignored and a null value is stored as an empty text. Replacing a value keeps the
// pair's position and the key's first spelling.
void koDict::Set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') {
        return;
    }
    value = OrDefault(value, "");
    const int i = FindKeyIndex(key);
    if (i != -1) {
        // The new value is pooled before the old one is let go, so setting
        // a key to its own value never frees the text being copied.
        const koPoolStr* oldValue = args[i].value;
        args[i].value = globalValues.AllocString(value);
        globalValues.ReleaseString(oldValue);
        return;
    }
    koKeyValue kv;
    kv.key = globalKeys.AllocString(key);
    kv.value = globalValues.AllocString(value);
    AppendPair(kv);
}

// With a fixed number of buckets every look-up walked a chain of about
// n / 128 pairs, so reading n keys cost n squared; the buckets now keep pace
// with the pairs. The game module's copy of this code reads the bucket count
// from the index, so a dictionary of either side stays readable by the other.
void koDict::AppendPair(const koKeyValue& kv) {
    // Takes over the references in kv. The caller must know that the key is not here yet, as no
    // look-up is made. The index stores the position that Append returns.
    argHash.Add(KeyHash(kv.key->c_str()), args.Append(kv));
    const int hashSize = argHash.GetHashSize();
    // The 129th pair doubles 128 buckets to 256, the 257th makes them 512. Growth stops at
    // MAX_HASH_SIZE, after which the chains simply get longer.
    if (args.Num() > hashSize && hashSize < MAX_HASH_SIZE) {
        SetHashSize(hashSize * 2);
    }
}

size_t koDictFiller::keyHash_t::operator()(const char* key) const {
    // This is a different hash from KeyHash, so keys that share a chain in the dictionary's index
    // need not collide here.
    return static_cast<size_t>(koStrPool::MixedHash(key, true));
}

koDictFiller::koDictFiller(koDict& dict) : dict(dict) {
    positions.reserve(static_cast<size_t>(dict.args.Num()));
    for (int i = 0; i < dict.args.Num(); i++) {
        // The map's keys are the pooled texts themselves, so the filler must not be used once a
        // pair it knows has been removed. For a repeated key, emplace keeps the first position.
        positions.emplace(dict.args[i].key->c_str(), i);
    }
}

// Returns true when an existing key got a new value, false when the pair was added or the key was
// empty.
bool koDictFiller::Set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') {
        return false;
    }
    value = OrDefault(value, "");
    const auto found = positions.find(key);
    if (found != positions.end()) {
        koKeyValue& kv = dict.args[found->second];
        const koPoolStr* oldValue = kv.value;
        kv.value = koDict::globalValues.AllocString(value);
        koDict::globalValues.ReleaseString(oldValue);
        return true;
    }
    koKeyValue kv;
    kv.key = koDict::globalKeys.AllocString(key);
    kv.value = koDict::globalValues.AllocString(value);
    dict.AppendPair(kv);
    // The map must hold the pooled text and not the caller's pointer: ReadFromFileHandle reuses
    // one buffer for all its keys.
    positions.emplace(kv.key->c_str(), dict.args.Num() - 1);
    return false;
}

// Adds the pair only if its key is missing, and returns whether it did. The key and value are
// shared from the given pair, not looked up from text.
bool koDictFiller::SetDefault(const koKeyValue& def) {
    if (positions.find(def.key->c_str()) != positions.end()) {
        return false;
    }
    koKeyValue kv;
    kv.key = koDict::globalKeys.ShareString(def.key);
    kv.value = koDict::globalValues.ShareString(def.value);
    dict.AppendPair(kv);
    positions.emplace(kv.key->c_str(), dict.args.Num() - 1);
    return true;
}

namespace {

// The dictionaries that have an index, for the code that holds only the
// dictionary (a window variable bound to its GUI's state).
std::unordered_map<const koDict*, koDictIndex*>& DictIndexes() {
    // Built on the first call, so an index created during static initialisation already finds it.
    static std::unordered_map<const koDict*, koDictIndex*> indexes;
    return indexes;
}

}  // namespace

// Registers itself for Of; a second index on the same dictionary takes over the entry.
koDictIndex::koDictIndex(koDict& dict) : dict(dict) {
    DictIndexes()[&dict] = this;
    Rebuild();
}

koDictIndex::~koDictIndex() {
    ReleaseKeys();
    auto it = DictIndexes().find(&dict);
    // The entry may belong to a newer index on the same dictionary, which must stay registered.
    if (it != DictIndexes().end() && it->second == this) {
        DictIndexes().erase(it);
    }
}

koDictIndex* koDictIndex::Of(const koDict* dict) {
    auto it = DictIndexes().find(dict);
    return it != DictIndexes().end() ? it->second : nullptr;
}

// Reads through the index where there is one and from the dictionary otherwise. The dictionary
// must not be null.
const char* koDictIndex::GetText(const koDict* dict, const char* key, const char* defaultString) {
    const koDictIndex* index = Of(dict);
    return index != nullptr ? index->GetText(key, defaultString) : dict->GetText(key, defaultString);
}

// Going through the index when there is one moves its version and keeps its positions current.
void koDictIndex::Set(koDict* dict, const char* key, const char* value) {
    koDictIndex* index = Of(dict);
    if (index != nullptr) {
        index->Set(key, value);
    } else {
        dict->Set(key, value);
    }
}

uint64_t koDictIndex::Version() const {
    // Pairs added or removed directly on the dictionary are noticed here, and Rebuild then moves
    // the version.
    if (!InStep()) {
        Rebuild();
    }
    return version;
}

// A cheap test in place of a full comparison: the pair count and the last key's record must be
// those of the last update. A value replaced directly on the dictionary changes neither, so
// writers that need the version to move must go through the index.
bool koDictIndex::InStep() const {
    const int num = dict.args.Num();
    return num == indexedNum && (num == 0 || dict.args[num - 1].key == lastKey);
}

void koDictIndex::ReleaseKeys() const {
    for (auto& entry : positions) {
        // Gives back the index's own reference for each entry. The map's keys point into these
        // records, so the map is cleared before anything is looked up in it again.
        koDict::globalKeys.ReleaseString(entry.second.key);
    }
    positions.clear();
}

void koDictIndex::Rebuild() const {
    version++;
    ReleaseKeys();
    positions.reserve(static_cast<size_t>(dict.args.Num()));
    for (int i = 0; i < dict.args.Num(); i++) {
        const koPoolStr* key = dict.args[i].key;
        // Tested before sharing, because emplace would discard a repeated entry and its reference
        // would then have no owner.
        if (positions.find(key->c_str()) == positions.end()) {
            // The index holds its own reference to the key. While it does, the record outlives its
            // pair, so comparing pointers later cannot mistake a new key for an old one.
            positions.emplace(key->c_str(), entry_t{i, koDict::globalKeys.ShareString(key)});
        }
    }
    indexedNum = dict.args.Num();
    lastKey = indexedNum > 0 ? dict.args[indexedNum - 1].key : nullptr;
}

int koDictIndex::FindKeyIndex(const char* key) const {
    // Handed to the dictionary, which warns about the empty key and returns -1.
    if (key == nullptr || key[0] == '\0') {
        return dict.FindKeyIndex(key);
    }
    if (!InStep()) {
        Rebuild();
    }
    auto found = positions.find(key);
    if (found == positions.end()) {
        return -1;
    }
    // Positions are below the count InStep has just matched, so the access is in range. Example:
    // a, b, c loses c and a, then gains d and c. Count and last key still agree, but position 0
    // now holds b, so a look-up of a rebuilds and returns -1.
    if (dict.args[found->second.position].key != found->second.key) {
        // Pairs were removed and as many added past the index.
        Rebuild();
        found = positions.find(key);
        if (found == positions.end()) {
            return -1;
        }
    }
    return found->second.position;
}

const koKeyValue* koDictIndex::FindKey(const char* key) const {
    const int i = FindKeyIndex(key);
    return i != -1 ? &dict.args[i] : nullptr;
}

const char* koDictIndex::GetText(const char* key, const char* defaultString) const {
    const koKeyValue* kv = FindKey(key);
    return kv != nullptr ? kv->value->c_str() : defaultString;
}

bool koDictIndex::GetBool(const char* key, const char* defaultString) const {
    // The text is read as a number: "1" and "2" are true, while "0", "true" and an empty text are
    // false.
    return strtol(GetText(key, OrDefault(defaultString, "")), nullptr, 10) != 0;
}

int koDictIndex::GetInt(const char* key, const char* defaultString) const {
    // Reading stops at the first character that does not belong to an integer, so "12.7" gives 12;
    // a text without a number gives 0.
    return static_cast<int>(strtol(GetText(key, OrDefault(defaultString, "")), nullptr, 10));
}

float koDictIndex::GetFloat(const char* key, const char* defaultString) const {
    return static_cast<float>(strtod(GetText(key, OrDefault(defaultString, "")), nullptr));
}

void koDictIndex::Set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') {
        return;
    }
    value = OrDefault(value, "");
    const int i = FindKeyIndex(key);
    // The version moves on each write, even if the value is the same as before.
    version++;
    if (i != -1) {
        const koPoolStr* oldValue = dict.args[i].value;
        dict.args[i].value = koDict::globalValues.AllocString(value);
        koDict::globalValues.ReleaseString(oldValue);
        return;
    }
    koKeyValue kv;
    kv.key = koDict::globalKeys.AllocString(key);
    kv.value = koDict::globalValues.AllocString(value);
    dict.AppendPair(kv);
    // Two references to the key are now held, one by the pair and one by the index, and Delete
    // releases both.
    positions.emplace(kv.key->c_str(), entry_t{dict.args.Num() - 1, koDict::globalKeys.ShareString(kv.key)});
    // Brings the marks that InStep checks up to date. Otherwise the next look-up would rebuild the
    // whole map after each added key.
    indexedNum = dict.args.Num();
    lastKey = kv.key;
}

void koDictIndex::SetBool(const char* key, bool value) {
    Set(key, BoolText(value));
}

void koDictIndex::SetInt(const char* key, int value) {
    Set(key, IntText(value).text);
}

void koDictIndex::SetFloat(const char* key, float value) {
    Set(key, FloatText(value).text);
}

void koDictIndex::Delete(const char* key) {
    if (key == nullptr) {
        return;
    }
    const int i = FindKeyIndex(key);
    if (i == -1) {
        return;
    }
    version++;
    // Taken now because the key's record may be freed below, and the caller's key may even point
    // into it.
    const int hash = KeyHash(dict.args[i].key->c_str());
    auto held = positions.find(dict.args[i].key->c_str());
    const koPoolStr* heldKey = held->second.key;
    // The entry is erased while its key text is still held; the index's reference and then the
    // pair's are released after that.
    positions.erase(held);
    koDict::globalKeys.ReleaseString(heldKey);
    koDict::globalKeys.ReleaseString(dict.args[i].key);
    koDict::globalValues.ReleaseString(dict.args[i].value);
    dict.args.RemoveIndex(i);
    dict.argHash.RemoveIndex(hash, i);
    for (auto& entry : positions) {
        // Removing a pair moves the later ones down by one: deleting b from a, b, c takes c from
        // position 2 to 1. This makes a delete cost a pass over all entries.
        if (entry.second.position > i) {
            entry.second.position--;
        }
    }
    indexedNum = dict.args.Num();
    lastKey = indexedNum > 0 ? dict.args[indexedNum - 1].key : nullptr;
}

void koDict::SetFloat(const char* key, float val) {
    Set(key, FloatText(val).text);
}

void koDict::SetInt(const char* key, int val) {
    Set(key, IntText(val).text);
}

void koDict::SetBool(const char* key, bool val) {
    Set(key, BoolText(val));
}

void koDict::SetVec2(const char* key, const koVec2& val) {
    Set(key, val.ToString(2));
}

void koDict::SetVector(const char* key, const koVec3& val) {
    Set(key, val.ToString(2));
}

void koDict::SetVec4(const char* key, const koVec4& val) {
    Set(key, val.ToString(2));
}

// Hands out the pooled text itself, not a copy, so the pointer holds only until the value is
// replaced or its pair removed. The result tells whether the key was found, which the forms
// returning the value cannot.
bool koDict::GetText(const char* key, const char* defaultString, const char** out) const {
    const koKeyValue* kv = FindKey(key);
    if (kv != nullptr) {
        *out = kv->value->c_str();
        return true;
    }
    *out = defaultString;
    return false;
}

bool koDict::GetText(const char* key, const char* defaultString, koStr& out) const {
    const char* s;
    const bool found = GetText(key, defaultString, &s);
    // Copies the text, so the result no longer depends on the dictionary.
    out = s;
    return found;
}

bool koDict::GetFloat(const char* key, const char* defaultString, float& out) const {
    const char* s;
    // A null default is read as an empty text, which converts to 0. The default applies only to a
    // missing key: a value that is not a number also gives 0.
    const bool found = GetText(key, OrDefault(defaultString, ""), &s);
    out = static_cast<float>(strtod(s, nullptr));
    return found;
}

bool koDict::GetInt(const char* key, const char* defaultString, int& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, ""), &s);
    out = static_cast<int>(strtol(s, nullptr, 10));
    return found;
}

bool koDict::GetBool(const char* key, const char* defaultString, bool& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, ""), &s);
    out = strtol(s, nullptr, 10) != 0;
    return found;
}

bool koDict::GetVec2(const char* key, const char* defaultString, koVec2& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, "0 0"), &s);
    // Zeroed first because sscanf leaves the numbers it cannot read untouched: "5" gives (5, 0).
    out.Zero();
    sscanf(s, "%f %f", &out.x, &out.y);
    return found;
}

bool koDict::GetVector(const char* key, const char* defaultString, koVec3& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, "0 0 0"), &s);
    // A short text fills from the left and the rest stays 0, so "1 2" gives (1, 2, 0).
    out.Zero();
    sscanf(s, "%f %f %f", &out.x, &out.y, &out.z);
    return found;
}

bool koDict::GetVec4(const char* key, const char* defaultString, koVec4& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, "0 0 0 0"), &s);
    out.Zero();
    sscanf(s, "%f %f %f %f", &out.x, &out.y, &out.z, &out.w);
    return found;
}

bool koDict::GetAngles(const char* key, const char* defaultString, koAngles& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, "0 0 0"), &s);
    // The numbers come in the order pitch, yaw, roll; missing ones stay 0, so "0 90" is a pure yaw
    // of 90.
    out.Zero();
    sscanf(s, "%f %f %f", &out.pitch, &out.yaw, &out.roll);
    return found;
}

bool koDict::GetMatrix(const char* key, const char* defaultString, koMat3& out) const {
    const char* s;
    const bool found = GetText(key, OrDefault(defaultString, "1 0 0 0 1 0 0 0 1"), &s);
    // Numbers missing from the text keep their identity values: a text with only three numbers
    // replaces the first row alone.
    out.Identity();
    sscanf(s, "%f %f %f %f %f %f %f %f %f", &out[0].x, &out[0].y, &out[0].z, &out[1].x, &out[1].y, &out[1].z,
           &out[2].x, &out[2].y, &out[2].z);
    return found;
}

const char* koDict::GetText(const char* key, const char* defaultString) const {
    const koKeyValue* kv = FindKey(key);
    return kv != nullptr ? kv->value->c_str() : defaultString;
}

float koDict::GetFloat(const char* key, const char* defaultString) const {
    float out;
    // The out form assigns its result on both paths, so out needs no starting value here.
    GetFloat(key, defaultString, out);
    return out;
}

int koDict::GetInt(const char* key, const char* defaultString) const {
    int out;
    GetInt(key, defaultString, out);
    return out;
}

bool koDict::GetBool(const char* key, const char* defaultString) const {
    bool out;
    GetBool(key, defaultString, out);
    return out;
}

koVec2 koDict::GetVec2(const char* key, const char* defaultString) const {
    koVec2 out;
    GetVec2(key, defaultString, out);
    return out;
}

koVec3 koDict::GetVector(const char* key, const char* defaultString) const {
    koVec3 out;
    GetVector(key, defaultString, out);
    return out;
}

koVec4 koDict::GetVec4(const char* key, const char* defaultString) const {
    koVec4 out;
    GetVec4(key, defaultString, out);
    return out;
}

koAngles koDict::GetAngles(const char* key, const char* defaultString) const {
    koAngles out;
    GetAngles(key, defaultString, out);
    return out;
}

koMat3 koDict::GetMatrix(const char* key, const char* defaultString) const {
    koMat3 out;
    GetMatrix(key, defaultString, out);
    return out;
}

const koKeyValue* koDict::FindKey(const char* key) const {
    if (key == nullptr || key[0] == '\0') {
        koLib::common->DWarning("koDict::FindKey: empty key");
        return nullptr;
    }
    const int hash = KeyHash(key);
    // Different keys can share a chain, so each candidate is compared as text, ignoring case as
    // the key pool does.
    for (int i = argHash.First(hash); i != -1; i = argHash.Next(i)) {
        if (koStr::Icmp(args[i].key->c_str(), key) == 0) {
            return &args[i];
        }
    }
    return nullptr;
}

int koDict::FindKeyIndex(const char* key) const {
    if (key == nullptr || key[0] == '\0') {
        koLib::common->DWarning("koDict::FindKeyIndex: empty key");
        return -1;
    }
    const int hash = KeyHash(key);
    for (int i = argHash.First(hash); i != -1; i = argHash.Next(i)) {
        if (koStr::Icmp(args[i].key->c_str(), key) == 0) {
            return i;
        }
    }
    return -1;
}

void koDict::Delete(const char* key) {
    if (key == nullptr) {
        return;
    }
    // Hashed before anything is released, since the key passed in may be the pair's own pooled
    // text.
    const int hash = KeyHash(key);
    for (int i = argHash.First(hash); i != -1; i = argHash.Next(i)) {
        if (koStr::Icmp(args[i].key->c_str(), key) == 0) {
            globalKeys.ReleaseString(args[i].key);
            globalValues.ReleaseString(args[i].value);
            args.RemoveIndex(i);
            // The list has already closed the gap at i, and the index must follow with the same
            // position. The loop ends here because the chain it was walking has changed and a key
            // occurs only once.
            argHash.RemoveIndex(hash, i);
            return;
        }
    }
}

// Steps through the keys that begin with the prefix, ignoring case and in list order: pass null
// first, then the pair returned last. Each step looks for that pair from the front again, so a
// walk over many matches costs far more than one pass.
const koKeyValue* koDict::MatchPrefix(const char* prefix, const koKeyValue* lastMatch) const {
    const int len = static_cast<int>(strlen(prefix));
    int start = 0;
    if (lastMatch != nullptr) {
        int found = 0;  // a pair of another dictionary resumes at position 1
        for (int i = 0; i < args.Num(); i++) {
            if (args[i] == *lastMatch) {
                found = i;
                break;
            }
        }
        start = found + 1;
    }
    for (int i = start; i < args.Num(); i++) {
        if (koStr::Icmpn(args[i].key->c_str(), prefix, len) == 0) {
            return &args[i];
        }
    }
    return nullptr;
}

// Picks one of the values whose keys begin with the prefix, or the default if there are none.
// Matches past the 2048th are not drawn.
const char* koDict::RandomPrefix(const char* prefix, koRandom& random, const char* defaultString) const {
    const char* list[MAX_RANDOM_MATCHES];
    int count = 0;
    for (const koKeyValue* kv = MatchPrefix(prefix); kv != nullptr && count < MAX_RANDOM_MATCHES;
         kv = MatchPrefix(prefix, kv)) {
        list[count++] = kv->value->c_str();
    }
    if (count == 0) {
        return defaultString;
    }
    // The remainder lies in 0 to count - 1 as long as NextInt is not negative; count is at least 1
    // here.
    return list[random.NextInt() % count];
}

void koDict::WriteToFileHandle(koFile* f) const {
    // Checked before anything is written, so a refused dictionary leaves no
    // half-written record behind.
    for (int i = 0; i < args.Num(); i++) {
        // A text of 1022 characters takes 1023 bytes with its terminator and fits the reader's
        // 1024-byte buffer.
        if (args[i].key->Length() > MAX_WRITE_STRING_LENGTH ||
            args[i].value->Length() > MAX_WRITE_STRING_LENGTH) {
            koLib::common->Error("koDict::WriteToFileHandle: bad string");
        }
    }
    // The count is stored in little-endian order, so files move between machines. {a=1} takes 8
    // bytes: 4 for the count, then "a" and "1" with a terminator each.
    const int c = LittleLong(args.Num());
    f->Write(&c, sizeof(c));
    for (int i = 0; i < args.Num(); i++) {
        f->Write(args[i].key->c_str(), args[i].key->Length() + 1);
        f->Write(args[i].value->c_str(), args[i].value->Length() + 1);
    }
}

namespace {

enum fileStringResult_t { FSR_OK, FSR_EOF };

// Reads one zero-terminated text byte by byte; an overlong text is an error.
fileStringResult_t Dict_ReadFileString(koFile* f, char (&str)[MAX_FILE_STRING]) {
    for (int i = 0; i < MAX_FILE_STRING; i++) {
        if (f->Read(&str[i], 1) != 1) {
            // The cut-off text is terminated, so the buffer holds a valid string even at the end
            // of the file.
            str[i] = '\0';
            return FSR_EOF;
        }
        if (str[i] == '\0') {
            return FSR_OK;
        }
    }
    // Reached after 1024 bytes without a terminator; the longest accepted text has 1023
    // characters.
    str[MAX_FILE_STRING - 1] = '\0';
    koLib::common->Error("koDict::ReadFromFileHandle: bad string");
    return FSR_EOF;  // not reached: the error leaves the operation
}

}  // namespace

// The old pairs are gone in any case. If the file ends early the result is false, but the pairs
// read up to then remain.
bool koDict::ReadFromFileHandle(koFile* f) {
    Clear();
    int c;
    if (f->Read(&c, sizeof(c)) != sizeof(c)) {
        koLib::common->Warning("koDict::ReadFromFileHandle: unexpected end of file");
        return false;
    }
    c = LittleLong(c);
    char key[MAX_FILE_STRING];
    char value[MAX_FILE_STRING];
    koDictFiller filler(*this);
    // A count of zero or below reads nothing and succeeds with an empty dictionary.
    for (int i = 0; i < c; i++) {
        if (Dict_ReadFileString(f, key) != FSR_OK || Dict_ReadFileString(f, value) != FSR_OK) {
            koLib::common->Warning("koDict::ReadFromFileHandle: unexpected end of file");
            return false;
        }
        // A repeated key takes the later value and an empty key is skipped, so the dictionary can
        // end up with fewer pairs than the count.
        filler.Set(key, value);
    }
    return true;
}

// Returns the bytes written, or with a null buffer the bytes needed. The capacity limits a
// measuring call too, so it must be large enough for the full size.
int koDict::WriteToMemory(void* buffer, int capacity) const {
    // A buffer too small for the count is refused; a measuring call always
    // counts it.
    if (buffer != nullptr && capacity < static_cast<int>(sizeof(int))) {
        return 0;
    }
    byte* out = static_cast<byte*>(buffer);
    if (out != nullptr) {
        const int c = args.Num();
        // Copied bytewise, as the buffer need not be aligned for an int. The count covers all
        // pairs even if the buffer fills up before the last one, and it stays in the machine's
        // byte order, unlike the file form.
        memcpy(out, &c, sizeof(c));
    }
    int total = sizeof(int);
    for (int i = 0; i < args.Num(); i++) {
        const int keyLen = args[i].key->Length() + 1;
        // Comparing with the room left avoids a sum that could overflow.
        if (keyLen > capacity - total) {
            return total;
        }
        if (out != nullptr) {
            memcpy(out + total, args[i].key->c_str(), static_cast<size_t>(keyLen));
        }
        total += keyLen;
        const int valueLen = args[i].value->Length() + 1;
        if (valueLen > capacity - total) {
            // The key stays in the buffer without its value. With {a=1} and a capacity of 7, the
            // count and "a" take 6 bytes, the value needs 2 more, and 6 is returned;
            // ReadFromMemory finds no value there and returns false.
            return total;
        }
        if (out != nullptr) {
            memcpy(out + total, args[i].value->c_str(), static_cast<size_t>(valueLen));
        }
        total += valueLen;
    }
    return total;
}

bool koDict::ReadFromMemory(const void* buffer, int size) {
    Clear();
    if (buffer == nullptr || size < static_cast<int>(sizeof(int))) {
        return false;
    }
    const char* in = static_cast<const char*>(buffer);
    int c;
    memcpy(&c, in, sizeof(c));
    int pos = sizeof(int);
    koDictFiller filler(*this);
    for (int i = 0; i < c; i++) {
        // Every text must end inside the buffer; reading stops where one does not.
        const char* key = in + pos;
        // With pos equal to size the search covers no bytes and finds nothing, so a count larger
        // than the data ends here with false. Pairs set before that stay.
        const void* keyEnd = memchr(key, '\0', static_cast<size_t>(size - pos));
        if (keyEnd == nullptr) {
            return false;
        }
        pos += static_cast<int>(static_cast<const char*>(keyEnd) - key) + 1;
        // Even an empty value needs one byte for its terminator.
        if (pos >= size) {
            return false;
        }
        const char* value = in + pos;
        const void* valueEnd = memchr(value, '\0', static_cast<size_t>(size - pos));
        if (valueEnd == nullptr) {
            return false;
        }
        pos += static_cast<int>(static_cast<const char*>(valueEnd) - value) + 1;
        // A value ending at the buffer's end is still set: stopping there would lose the last pair written.
        filler.Set(key, value);
    }
    return true;
}

void koDict::Init() {
    // Keys that differ only in case share one record, in line with the look-ups; values must keep
    // their exact spelling.
    globalKeys.SetCaseSensitive(false);
    globalValues.SetCaseSensitive(true);
}

void koDict::Shutdown() {
    // Frees the records whatever references remain. Clear recognises the emptied pools and
    // releases nothing more.
    globalKeys.ReleaseAll();
    globalValues.ReleaseAll();
}

void koDict::ShowMemoryUsage_f(const koCmdArgs&) {
    // The shift by 10 turns bytes into whole kilobytes, rounding down, so 2047 bytes show as 1 KB.
    koLib::common->Printf("%5d KB in %d keys\n", static_cast<int>(globalKeys.MemoryUsed() >> 10),
                          globalKeys.Num());
    koLib::common->Printf("%5d KB in %d values\n", static_cast<int>(globalValues.MemoryUsed() >> 10),
                          globalValues.Num());
}

namespace {

// Prints the pool's texts in order without regard to case, then a total. The count format must
// take exactly one int.
void Dict_ListPool(const koStrPool& pool, const char* countFormat) {
    std::vector<const koPoolStr*> sorted;
    sorted.reserve(static_cast<size_t>(pool.Num()));
    for (int i = 0; i < pool.Num(); i++) {
        sorted.push_back(pool[i]);
    }
    // Only pointers are sorted, so the pool keeps its order; the stable sort leaves texts that
    // differ only in case in pool order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const koPoolStr* a, const koPoolStr* b) {
        return koStr::Icmp(a->c_str(), b->c_str()) < 0;
    });
    for (const koPoolStr* s : sorted) {
        koLib::common->Printf("%s\n", s->c_str());
    }
    koLib::common->Printf(countFormat, static_cast<int>(sorted.size()));
}

}  // namespace

void koDict::ListKeys_f(const koCmdArgs&) {
    Dict_ListPool(globalKeys, "%5d keys\n");
}

void koDict::ListValues_f(const koCmdArgs&) {
    Dict_ListPool(globalValues, "%5d values\n");
}
