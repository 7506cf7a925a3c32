#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/Checksum.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Random.h"
#include "library/math/Vector.h"
#include "support/TestServices.h"

namespace {

std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/library/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::string>> Pairs(const koDict& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < d.GetNumKeyVals(); i++) {
        out.emplace_back(d.GetKeyVal(i)->GetKey().c_str(), d.GetKeyVal(i)->GetValue().c_str());
    }
    return out;
}

// The entity of tests/data/library/entity.dict, built the way a map loader would.
void BuildEntity(koDict& d) {
    d.Set("classname", "info_player_start");
    d.Set("origin", "0 -128 24");
    d.SetInt("angle", 90);
    d.Set("Name", "player1");
    d.Set("model", "");
    d.Set("snd_step", "footstep_\xe9");
    d.Set("NAME", "player2");
    d.Set("", "ignored");
}

}  // namespace

class DictTest : public koServicesTest {
protected:
    void SetUp() override { koDict::Init(); }

    // Closes the file also when the code under test throws.
    struct fileGuard_t {
        koTestFileSystem& files;
        koFile* f;
        ~fileGuard_t() { files.CloseFile(f); }
    };

    std::string WriteFile(const koDict& d) {
        {
            fileGuard_t file{services.files, services.files.OpenFileWrite("out.dict", "fs_savepath")};
            d.WriteToFileHandle(file.f);
        }
        return services.files.files["out.dict"];
    }

    bool ReadFile(koDict& d, const std::string& bytes) {
        services.files.files["in.dict"] = bytes;
        fileGuard_t file{services.files, services.files.OpenFileRead("in.dict", true, nullptr)};
        return d.ReadFromFileHandle(file.f);
    }
};

TEST_F(DictTest, KeysIgnoreCaseAndKeepFirstForm) {
    koDict d;
    d.Set("Name", "a");
    d.Set("NAME", "b");
    ASSERT_EQ(d.GetNumKeyVals(), 1);
    const koKeyValue* kv = d.FindKey("name");
    ASSERT_NE(kv, nullptr);
    EXPECT_STREQ(kv->GetKey().c_str(), "Name");
    EXPECT_STREQ(kv->GetValue().c_str(), "b");

    // Setting a key to its own current value must not free the text first.
    d.Set("name", d.GetText("name"));
    EXPECT_STREQ(d.GetText("Name"), "b");
    d.Set("name", d.GetText("name"));
    EXPECT_STREQ(d.GetText("Name"), "b");
}

TEST_F(DictTest, DeleteKeepsOrderAndLookups) {
    koDict d;
    d.Set("one", "1");
    d.Set("two", "2");
    d.Set("three", "3");
    d.Delete("ONE");
    d.Delete("missing");
    EXPECT_EQ(Pairs(d), (std::vector<std::pair<std::string, std::string>>{{"two", "2"}, {"three", "3"}}));
    EXPECT_EQ(d.FindKeyIndex("three"), 1);
    EXPECT_EQ(d.FindKeyIndex("two"), 0);
    EXPECT_EQ(d.FindKey("one"), nullptr);
}

TEST_F(DictTest, EmptyKeyLookupsWarnForDevelopers) {
    services.common.developer = true;
    koDict d;
    EXPECT_EQ(d.FindKey(""), nullptr);
    EXPECT_EQ(d.FindKeyIndex(nullptr), -1);
    EXPECT_EQ(services.common.printed,
              "^3WARNING: koDict::FindKey: empty key\n^3WARNING: koDict::FindKeyIndex: empty key\n");
}

TEST_F(DictTest, CopyAssignMergeAndDefaults) {
    koDict a;
    a.Set("x", "1");
    a.Set("y", "2");

    koDict empty;
    empty.Copy(a);
    EXPECT_EQ(Pairs(empty), Pairs(a));

    koDict b;
    b.Set("z", "0");
    b.Set("Y", "old");  // the key pool already holds the form "y"
    b.Copy(a);
    EXPECT_EQ(Pairs(b),
              (std::vector<std::pair<std::string, std::string>>{{"z", "0"}, {"y", "2"}, {"x", "1"}}));

    koDict c;
    c.Set("x", "mine");
    c.SetDefaults(&a);
    EXPECT_EQ(Pairs(c), (std::vector<std::pair<std::string, std::string>>{{"x", "mine"}, {"y", "2"}}));

    koDict assigned;
    assigned.Set("gone", "soon");
    assigned = b;
    EXPECT_EQ(Pairs(assigned), Pairs(b));
    EXPECT_STREQ(assigned.GetText("x"), "1");
    // Pooled texts are shared, not copied.
    EXPECT_EQ(&assigned.FindKey("z")->GetValue(), &b.FindKey("z")->GetValue());
    b.Clear();
    EXPECT_STREQ(assigned.GetText("z"), "0");

    koDict moved;
    moved.TransferKeyValues(assigned);
    EXPECT_EQ(assigned.GetNumKeyVals(), 0);
    EXPECT_STREQ(moved.GetText("Y"), "2");
}

TEST_F(DictTest, ChecksumIgnoresOrderButNotValueCase) {
    koDict a;
    a.Set("b", "2");
    a.Set("a", "1");
    koDict b;
    b.Set("a", "1");
    b.Set("b", "2");
    EXPECT_EQ(a.Checksum(), b.Checksum());
    EXPECT_EQ(static_cast<unsigned int>(a.Checksum()), CRC32_BlockChecksum("a1b2", 4));
    b.Set("b", "B");
    EXPECT_NE(a.Checksum(), b.Checksum());
    EXPECT_EQ(koDict().Checksum(), 0);
}

TEST_F(DictTest, TypedGetters) {
    koDict d;
    d.Set("one", "1");
    d.Set("zero", "0");
    d.Set("word", "true");
    d.Set("int", "12abc");
    d.Set("float", "2.5");
    d.Set("vec", "1 2");
    d.Set("mat", "2 0 0");
    d.Set("ang", "10 20 30");

    bool b;
    EXPECT_TRUE(d.GetBool("one", "0", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(d.GetBool("zero"));
    EXPECT_FALSE(d.GetBool("word"));
    EXPECT_FALSE(d.GetBool("missing", "0", b));
    EXPECT_FALSE(b);
    EXPECT_EQ(d.GetInt("int"), 12);
    EXPECT_EQ(d.GetFloat("float"), 2.5f);
    int i;
    EXPECT_FALSE(d.GetInt("missing", "7", i));
    EXPECT_EQ(i, 7);

    koVec3 v;
    EXPECT_TRUE(d.GetVector("vec", nullptr, v));
    EXPECT_EQ(v, koVec3(1, 2, 0));
    EXPECT_EQ(d.GetVector("missing"), koVec3(0, 0, 0));
    const koMat3 m = d.GetMatrix("mat");
    EXPECT_EQ(m[0], koVec3(2, 0, 0));
    EXPECT_EQ(m[1], koVec3(0, 1, 0));
    EXPECT_EQ(m[2], koVec3(0, 0, 1));
    const koAngles a = d.GetAngles("ang");
    EXPECT_EQ(a.pitch, 10.0f);
    EXPECT_EQ(a.yaw, 20.0f);
    EXPECT_EQ(a.roll, 30.0f);
    EXPECT_STREQ(d.GetText("missing", "def"), "def");

    d.SetFloat("f", 1.5f);
    d.SetBool("t", true);
    d.SetVector("v", koVec3(1, 2, 3));
    EXPECT_STREQ(d.GetText("f"), "1.500000");
    EXPECT_STREQ(d.GetText("t"), "1");
    EXPECT_EQ(d.GetVector("v"), koVec3(1, 2, 3));
}

TEST_F(DictTest, MatchAndRandomPrefix) {
    koDict d;
    d.Set("snd_a", "A");
    d.Set("model", "m");
    d.Set("SND_b", "B");
    const koKeyValue* kv = d.MatchPrefix("snd_");
    ASSERT_NE(kv, nullptr);
    EXPECT_STREQ(kv->GetKey().c_str(), "snd_a");
    kv = d.MatchPrefix("snd_", kv);
    ASSERT_NE(kv, nullptr);
    EXPECT_STREQ(kv->GetKey().c_str(), "SND_b");
    EXPECT_EQ(d.MatchPrefix("snd_", kv), nullptr);

    koRandom random(0);
    EXPECT_STREQ(d.RandomPrefix("none_", random, "dflt"), "dflt");
    EXPECT_EQ(random.GetSeed(), 0);
    // Seed 0 draws 1: the second of the two matches.
    EXPECT_STREQ(d.RandomPrefix("snd_", random, "dflt"), "B");
    EXPECT_EQ(random.GetSeed(), 1);
}

TEST_F(DictTest, FileFormMatchesGoldenAndRoundTrips) {
    koDict d;
    BuildEntity(d);
    const std::string golden = ReadFixture("entity.dict");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(WriteFile(d), golden);

    koDict back;
    EXPECT_TRUE(ReadFile(back, golden));
    EXPECT_EQ(Pairs(back), Pairs(d));
    EXPECT_EQ(back.Checksum(), d.Checksum());
}

TEST_F(DictTest, FileFormStringLimits) {
    koDict d;
    d.Set("long", std::string(1022, 'v').c_str());
    const std::string bytes = WriteFile(d);
    koDict back;
    EXPECT_TRUE(ReadFile(back, bytes));
    EXPECT_EQ(back.FindKey("long")->GetValue().Length(), 1022);

    // The writer refuses 1023 characters before writing anything.
    d.Set("long", std::string(1023, 'v').c_str());
    EXPECT_THROW(WriteFile(d), koException);
    EXPECT_EQ(services.common.errors.back(), "koDict::WriteToFileHandle: bad string");
    EXPECT_EQ(services.files.files["out.dict"], "");

    // The reader takes 1023 characters and refuses 1024 without a terminator.
    std::string file("\x01\x00\x00\x00", 4);
    file += "k";
    file += '\0';
    EXPECT_TRUE(ReadFile(back, file + std::string(1023, 'w') + '\0'));
    EXPECT_EQ(back.FindKey("k")->GetValue().Length(), 1023);
    EXPECT_THROW(ReadFile(back, file + std::string(1024, 'w') + '\0'), koException);
    EXPECT_EQ(services.common.errors.back(), "koDict::ReadFromFileHandle: bad string");
}

TEST_F(DictTest, TruncatedFilesStopAtTheEnd) {
    const std::string golden = ReadFixture("entity.dict");
    const size_t cuts[] = {0, 2, 4, 5, 14, 15, golden.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        services.common.warnings.clear();
        koDict d;
        EXPECT_FALSE(ReadFile(d, golden.substr(0, cut)));
        EXPECT_EQ(services.common.warnings,
                  std::vector<std::string>{"koDict::ReadFromFileHandle: unexpected end of file"});
    }
    // Pairs read before the end stay; a huge count does not read further.
    std::string huge = golden;
    huge[3] = 0x7F;
    koDict d;
    EXPECT_FALSE(ReadFile(d, huge));
    EXPECT_EQ(d.GetNumKeyVals(), 6);
    koDict none;
    EXPECT_TRUE(ReadFile(none, std::string("\xFF\xFF\xFF\xFF", 4)));
    EXPECT_EQ(none.GetNumKeyVals(), 0);
}

TEST_F(DictTest, MemoryForm) {
    koDict empty;
    EXPECT_EQ(empty.WriteToMemory(nullptr, 4), 4);
    EXPECT_EQ(empty.WriteToMemory(nullptr, 0), 4);

    koDict d;
    BuildEntity(d);
    const std::string golden = ReadFixture("entity.dict");
    const int full = d.WriteToMemory(nullptr, 1 << 20);
    ASSERT_EQ(full, static_cast<int>(golden.size()));
    std::vector<char> buffer(static_cast<size_t>(full));
    EXPECT_EQ(d.WriteToMemory(buffer.data(), full), full);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), golden);

    // Capacity ends inside the value of "origin": its key is written, not the value.
    const int keyEnd = 4 + 10 + 18 + 7;
    std::vector<char> small(static_cast<size_t>(keyEnd + 3), 'Z');
    EXPECT_EQ(d.WriteToMemory(small.data(), keyEnd + 3), keyEnd);
    EXPECT_EQ(small[keyEnd], 'Z');
    EXPECT_EQ(d.WriteToMemory(small.data(), 3), 0);

    koDict back;
    EXPECT_TRUE(back.ReadFromMemory(golden.data(), static_cast<int>(golden.size())));
    EXPECT_EQ(Pairs(back), Pairs(d));

    // A buffer cut anywhere is read only up to its end.
    for (int size = 0; size < full; size++) {
        std::vector<char> cut(golden.begin(), golden.begin() + size);
        koDict partial;
        EXPECT_FALSE(partial.ReadFromMemory(cut.data(), size)) << size;
        EXPECT_LT(partial.GetNumKeyVals(), 6);
    }
}

TEST_F(DictTest, ListingCommands) {
    ASSERT_EQ(koDict::globalKeys.Num(), 0);
    {
        koDict d;
        d.Set("b", "x");
        d.Set("A", "x");
        d.Set("c", "Y");
        koCmdArgs args;
        services.common.printed.clear();
        koDict::ListKeys_f(args);
        EXPECT_EQ(services.common.printed, "A\nb\nc\n    3 keys\n");
        services.common.printed.clear();
        koDict::ListValues_f(args);
        EXPECT_EQ(services.common.printed, "x\nY\n    2 values\n");
        services.common.printed.clear();
        koDict::ShowMemoryUsage_f(args);
        char expected[128];
        snprintf(expected, sizeof(expected), "%5d KB in 3 keys\n%5d KB in 2 values\n",
                 static_cast<int>(koDict::globalKeys.MemoryUsed() / 1024),
                 static_cast<int>(koDict::globalValues.MemoryUsed() / 1024));
        EXPECT_EQ(services.common.printed, expected);
    }
    EXPECT_EQ(koDict::globalKeys.Num(), 0);
    EXPECT_EQ(koDict::globalValues.Num(), 0);
}

TEST_F(DictTest, ChangingTheBucketCountKeepsEveryPairFindable) {
    koDict dict;
    for (int i = 0; i < 40; i++) {
        dict.Set(va("key%d", i), va("value%d", i));
    }
    dict.SetHashSize(64);
    for (int i = 0; i < 40; i++) {
        EXPECT_STREQ(dict.GetText(va("KEY%d", i)), va("value%d", i)) << i;
    }
    dict.Set("late", "1");
    EXPECT_STREQ(dict.GetText("late"), "1");
}

// A dictionary of thousands of keys, as a map's worldspawn or a save header
// may hold, grows its buckets as it goes: the pairs keep their order and are
// found, deleted, copied and merged as in a small one, and after a clear it
// starts small again.
TEST_F(DictTest, ManyKeysKeepTheirOrderThroughGrowth) {
    constexpr int N = 5000;
    koDict dict;
    for (int i = 0; i < N; i++) {
        dict.Set(va("Key%d", i), va("%d", i));
    }
    ASSERT_EQ(dict.GetNumKeyVals(), N);
    for (int i = 0; i < N; i += 7) {
        EXPECT_EQ(dict.FindKeyIndex(va("KEY%d", i)), i);
        EXPECT_STREQ(dict.GetKeyVal(i)->GetKey().c_str(), va("Key%d", i));
    }
    dict.Delete("key0");
    dict.Delete(va("key%d", N - 1));
    ASSERT_EQ(dict.GetNumKeyVals(), N - 2);
    EXPECT_EQ(dict.FindKeyIndex("key1"), 0);
    EXPECT_EQ(dict.FindKeyIndex(va("key%d", N - 2)), N - 3);
    EXPECT_EQ(dict.FindKey("key0"), nullptr);

    koDict copy = dict;
    koDict merged;
    merged.Set("key2", "mine");
    merged.Copy(dict);
    for (const koDict* d : {&copy, &merged}) {
        EXPECT_EQ(d->GetNumKeyVals(), N - 2);
        EXPECT_STREQ(d->GetText("key2"), "2");
        EXPECT_EQ(d->FindKeyIndex(va("key%d", N / 2)), N / 2 - 1);
    }
    EXPECT_EQ(merged.FindKeyIndex("key2"), 0);

    const size_t grown = dict.Allocated();
    dict.Clear();
    dict.Set("one", "1");
    EXPECT_LT(dict.Allocated(), grown / 100);
    EXPECT_STREQ(dict.GetText("ONE"), "1");
}

// The readers of the file and memory forms find earlier keys in an index of
// their own instead of the dictionary's chains: keys repeated in another
// case, near and thousands of pairs apart, bytes past ASCII (whose case is
// not folded) and empty keys must come out as
// setting the pairs one by one makes them, and the chains must find every
// pair afterwards.
TEST_F(DictTest, ReadersGiveWhatSettingThePairsGives) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 3000; i++) {
        pairs.emplace_back("key" + std::to_string(i), std::to_string(i));
    }
    pairs.emplace_back("KEY7", "again");
    pairs.emplace_back("", "empty");
    pairs.emplace_back("Key2999", "last");
    pairs.emplace_back("key7", "third");
    pairs.emplace_back("\xe9t\xc9", "accents");
    pairs.emplace_back("\xe9T\xc9", "case of a letter only");
    pairs.emplace_back("\xc9t\xc9", "another first byte");
    koDict expected;
    std::string bytes(4, '\0');
    const int count = static_cast<int>(pairs.size());
    memcpy(&bytes[0], &count, sizeof(count));
    for (const auto& p : pairs) {
        expected.Set(p.first.c_str(), p.second.c_str());
        bytes += p.first + '\0' + p.second + '\0';
    }
    koDict fromFile;
    koDict fromMemory;
    fromMemory.Set("key5", "replaced by the read");
    ASSERT_TRUE(ReadFile(fromFile, bytes));
    ASSERT_TRUE(fromMemory.ReadFromMemory(bytes.data(), static_cast<int>(bytes.size())));
    for (const koDict* d : {&fromFile, &fromMemory}) {
        EXPECT_EQ(Pairs(*d), Pairs(expected));
        for (int i = 0; i < d->GetNumKeyVals(); i++) {
            EXPECT_EQ(d->FindKeyIndex(d->GetKeyVal(i)->GetKey().c_str()), i);
        }
    }
    EXPECT_EQ(fromFile.GetNumKeyVals(), 3002);
    EXPECT_STREQ(fromFile.GetText("key7"), "third");
    EXPECT_STREQ(fromFile.GetKeyVal(2999)->GetKey().c_str(), "key2999");
    EXPECT_STREQ(fromFile.GetText("\xe9t\xc9"), "case of a letter only");
}

// Defaults are found through an index of the child's keys: a child of a
// parent with a hundred thousand keys that differ in their digits gets every missing key once, in the
// parent's order, keeps its own values whatever their case, and its chains find all.
TEST_F(DictTest, DefaultsFromALargeParentOfCollidingKeys) {
    koDict parent;
    std::vector<std::string> keys;
    for (int i = 0; i < 100000; i++) {
        keys.push_back("k" + std::to_string(i % 10) + std::to_string(i / 10 % 10) + "x" + std::to_string(i));
        parent.Set(keys.back().c_str(), "parent");
    }
    koDict child;
    std::string upper = keys[50];
    for (char& c : upper) {
        c = koStr::ToUpper(c);
    }
    child.Set(upper.c_str(), "mine");
    child.Set("own", "1");
    child.SetDefaults(&parent);
    ASSERT_EQ(child.GetNumKeyVals(), 100001);
    EXPECT_STREQ(child.GetText(keys[50].c_str()), "mine");
    EXPECT_STREQ(child.GetKeyVal(2)->GetKey().c_str(), keys[0].c_str());
    EXPECT_STREQ(child.GetKeyVal(100000)->GetKey().c_str(), keys[99999].c_str());
    for (int i = 0; i < child.GetNumKeyVals(); i += 997) {
        EXPECT_EQ(child.FindKeyIndex(child.GetKeyVal(i)->GetKey().c_str()), i);
    }
}

// Keys of one length whose text hash is the same: each shifts three
// neighbouring letters by (+a, -2a, +a), which the position weights cancel.
std::vector<std::string> CollidingKeys(int count) {
    std::vector<std::string> keys;
    for (int n = 0; static_cast<int>(keys.size()) < count; n++) {
        std::string key(12, 'm');
        int rest = n;
        for (int t = 0; t < 4; t++, rest /= 13) {
            const int a = rest % 13 - 6;
            key[3 * t] = static_cast<char>(key[3 * t] + a);
            key[3 * t + 1] = static_cast<char>(key[3 * t + 1] - 2 * a);
            key[3 * t + 2] = static_cast<char>(key[3 * t + 2] + a);
        }
        keys.push_back(key);
    }
    return keys;
}

// The index over a dictionary answers as the dictionary does, whether the
// change went through the index or past it (a record read into the
// dictionary, the dictionary cleared or set directly): the same pairs in the
// same order, and the same position and text for every key in either case.
TEST_F(DictTest, IndexAnswersAsTheDictionaryThroughEveryChange) {
    std::vector<std::string> keys = CollidingKeys(300);
    ASSERT_EQ(koStr::TextHashNoCase(keys[0].c_str()), koStr::TextHashNoCase(keys[299].c_str()));
    keys.push_back("Other");
    keys.push_back("OTHER");
    keys.push_back("absent");

    koDict indexed;
    koDict reference;
    koDictIndex index(indexed);
    EXPECT_EQ(koDictIndex::Of(&indexed), &index);
    EXPECT_EQ(koDictIndex::Of(&reference), nullptr);

    auto expectSame = [&](const char* step) {
        ASSERT_EQ(Pairs(indexed), Pairs(reference)) << step;
        for (const std::string& key : keys) {
            std::string upper = key;
            for (char& c : upper) {
                c = koStr::ToUpper(c);
            }
            for (const std::string& probe : {key, upper}) {
                EXPECT_EQ(index.FindKeyIndex(probe.c_str()), reference.FindKeyIndex(probe.c_str()))
                    << step << ": " << probe;
                EXPECT_STREQ(index.GetText(probe.c_str(), "-"), reference.GetText(probe.c_str(), "-"))
                    << step << ": " << probe;
            }
        }
    };
    auto bothSet = [&](const std::string& key, const std::string& value) {
        index.Set(key.c_str(), value.c_str());
        reference.Set(key.c_str(), value.c_str());
    };
    auto bothDelete = [&](const std::string& key) {
        index.Delete(key.c_str());
        reference.Delete(key.c_str());
    };

    for (int i = 0; i < 300; i++) {
        bothSet(keys[i], std::to_string(i));
    }
    bothSet("OTHER", "first case kept");
    bothSet("other", "value replaced");
    bothSet("", "an empty key is no key");
    expectSame("set");

    const uint64_t before = index.Version();
    for (int i = 0; i < 300; i += 7) {
        bothDelete(keys[i]);
    }
    bothDelete("absent");
    bothDelete(keys[7]);  // gone already
    EXPECT_NE(index.Version(), before);
    expectSame("deleted");

    // Past the index: a pair added is noticed by itself; as many pairs
    // removed as added, the last one kept, take a rebuild.
    indexed.Set("past", "1");
    reference.Set("past", "1");
    expectSame("added past the index");
    indexed.Delete(keys[1].c_str());
    reference.Delete(keys[1].c_str());
    const std::string last = indexed.GetKeyVal(indexed.GetNumKeyVals() - 1)->GetKey().c_str();
    indexed.Delete(last.c_str());
    reference.Delete(last.c_str());
    for (const std::string& key : {keys[0], last}) {
        indexed.Set(key.c_str(), "past");
        reference.Set(key.c_str(), "past");
    }
    index.Rebuild();
    expectSame("changed past the index");

    indexed.Clear();
    reference.Clear();
    expectSame("cleared");
    bothSet(keys[3], "after clear");
    expectSame("set after clear");

    // A record read into the dictionary, in another order.
    koDict record;
    for (int i = 299; i >= 0; i -= 3) {
        record.Set(keys[i].c_str(), "restored");
    }
    std::vector<char> bytes(1 << 16);
    const int used = record.WriteToMemory(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(indexed.ReadFromMemory(bytes.data(), used));
    ASSERT_TRUE(reference.ReadFromMemory(bytes.data(), used));
    expectSame("restored");
    index.Rebuild();
    expectSame("rebuilt");
    bothSet(keys[299], "set after restore");
    bothSet(keys[1], "appended after restore");
    expectSame("set after restore");
}
