/*
 * Exercises koDemoFile against an in-memory file map: tests write demos and read them back, or
 * plant hand-built bytes and check the values and drop errors that come out. The map entry is what
 * links writer and reader, so a writer has to be closed or leave scope before a reader opens the
 * same name. The compressor and preload choices travel through cvars, which are set ahead of the
 * open they should affect. Expected bytes are built from the same few pieces: the 15-byte header,
 * the compressor number and the raw integers.
 */
#include <climits>
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/DemoFile.h"
#include "library/Dict.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// Demos over the in-memory test file system, with the real cvar system so
// the demo cvars can be set.
class DemoFileTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    // The cvar system has to be started before the three demo cvars are registered, because Set
    // later finds them by name through localCVarSystem.
    void SetUp() override {
        realCVars.Start();
        localCVarSystem.Register(&com_logDemos);
        localCVarSystem.Register(&com_compressDemos);
        localCVarSystem.Register(&com_preloadDemos);
    }
    void TearDown() override { realCVars.Stop(); }
    void Set(const char* name, int value) { localCVarSystem.SetCVarInteger(name, value); }
    // Uses operator[], so a name that was never written yields a new empty entry; a missing demo
    // then shows up as a content mismatch.
    std::string& Stored(const char* name) { return services.files.files[name]; }
};

// Copies the four bytes in the machine's own order; on a little-endian machine 42 becomes 2a 00 00
// 00.
std::string Int(int v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The explicit length of 15 keeps the zero that ends the tag. Without it the string would stop at
// 14 characters and the planted files would lack a full header.
const std::string header("Tarnwick RDEMO\0", 15);

TEST_F(DemoFileTest, UncompressedDemoIsTheHeaderAndTheRawBytes) {
    Set("com_compressDemos", 0);
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("a.demo"));
    demo.WriteInt(42);
    demo.WriteHashString("x");
    demo.WriteHashString("y");
    demo.WriteHashString("x");
    demo.Close();
    // After the header comes compressor number 0, then 42. A new string is -1, its length and its
    // bytes without a terminator. The repeated "x" shrinks to its table index, 0, because indices
    // follow the order of first appearance.
    EXPECT_EQ(Stored("a.demo"),
              header + Int(0) + Int(42) + Int(-1) + Int(1) + "x" + Int(-1) + Int(1) + "y" + Int(0));
}

TEST_F(DemoFileTest, EveryCompressorRoundTripsStringsAndDictionaries) {
    for (int type : {0, 1, 2, 3, 7}) {
        Set("com_compressDemos", type);
        koDict dict;
        dict.Set("classname", "worldspawn");
        dict.Set("model", "models/crate.lwo");
        koDict empty;
        {
            // There is no Close here: the end of the scope has to finish the file, including
            // whatever a compressor still holds, before the checks below look at it.
            koDemoFile demo;
            ASSERT_TRUE(demo.OpenForWriting("d.demo"));
            demo.WriteDict(dict);
            demo.WriteDict(empty);
            demo.WriteHashString("models/crate.lwo");
            demo.WriteFloat(2.5f);
        }
        // The four bytes behind the 15-byte header hold the cvar's value as set, 7 included.
        EXPECT_EQ(Stored("d.demo").substr(15, 4), Int(type));
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("d.demo"));
        koDict back;
        koDict backEmpty;
        // A leftover pair shows that reading an empty dictionary clears the target instead of
        // merging into it.
        backEmpty.Set("stale", "1");
        demo.ReadDict(back);
        demo.ReadDict(backEmpty);
        EXPECT_STREQ(back.GetText("classname"), "worldspawn") << type;
        EXPECT_STREQ(back.GetText("model"), "models/crate.lwo") << type;
        EXPECT_EQ(backEmpty.GetNumKeyVals(), 0) << type;
        EXPECT_STREQ(demo.ReadHashString(), "models/crate.lwo") << type;
        float f = 0.0f;
        demo.ReadFloat(f);
        EXPECT_EQ(f, 2.5f) << type;
    }
}

TEST_F(DemoFileTest, AFileWithoutTheHeaderIsReadRawFromItsStart) {
    // The two contents lie on either side of the 15-byte header: 16 bytes that don't match it, and
    // 4 bytes that are too short to hold it. In both cases the bytes consumed by the header test
    // must be given back, so the first integer is still 5.
    for (const std::string& contents : {Int(5) + Int(6) + Int(7) + Int(8), Int(5)}) {
        services.files.files["raw.demo"] = contents;
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("raw.demo"));
        int value = 0;
        demo.ReadInt(value);
        EXPECT_EQ(value, 5);
        // Past the end an integer reads as 0.
        if (contents.size() == 4) {
            // Starting from 9 proves that the read past the end stores 0 rather than leaving the
            // variable alone.
            value = 9;
            demo.ReadInt(value);
            EXPECT_EQ(value, 0);
        }
    }
}

TEST_F(DemoFileTest, PreloadedDemoReportsItsName) {
    Set("com_compressDemos", 1);
    {
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("p.demo"));
        demo.WriteInt(3);
    }
    Set("com_preloadDemos", 1);
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForReading("p.demo"));
    // The wrapped name is the evidence that preloading took place, since the value read below
    // would be 3 either way.
    EXPECT_STREQ(demo.GetName(), "preloaded(p.demo)");
    int value = 0;
    demo.ReadInt(value);
    EXPECT_EQ(value, 3);
}

TEST_F(DemoFileTest, DamagedStringsAndCountsAreDropErrors) {
    struct Case {
        std::string body;
        const char* message;
    } cases[] = {
        {Int(3), "demo hash index out of range"},
        {Int(-2), "demo hash index out of range"},
        {Int(-1) + Int(0x7fffffff) + "abc", "demo string truncated"},
    };
    // Index 3 points into an empty table, -2 is neither the new-string mark -1 nor an index, and
    // the last body claims 2147483647 bytes but has three.
    for (const Case& c : cases) {
        services.files.files["bad.demo"] = header + Int(0) + c.body;
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("bad.demo"));
        EXPECT_THROW(demo.ReadHashString(), koException);
        EXPECT_EQ(services.common.errors.back(), c.message);
    }
}

// A number cut short reads as 0, as an integer past the end does: the first
// string, or an out-of-range number while the table is empty; a negative
// pair count is an empty dictionary.
TEST_F(DemoFileTest, NumbersCutShortReadAsZero) {
    // Defines "only" as table entry 0, so a later number that reads as 0 resolves to this string
    // instead of failing.
    const std::string first = Int(-1) + Int(4) + "only";
    struct Case {
        const char* what;
        std::string body;
        const char* result;  // null: the drop error below
    } strings[] = {
        {"number past the end", first, "only"},
        {"number cut to two bytes", first + std::string(2, '\0'), "only"},
        {"number past the end, empty table", "", nullptr},
    };
    for (const Case& c : strings) {
        SCOPED_TRACE(c.what);
        services.files.files["short.demo"] = header + Int(0) + c.body;
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("short.demo"));
        // The error list grows from case to case, so the check compares against its size before
        // the reads rather than against zero.
        const size_t errors = services.common.errors.size();
        if (!c.body.empty()) {
            EXPECT_STREQ(demo.ReadHashString(), "only");
        }
        if (c.result != nullptr) {
            EXPECT_STREQ(demo.ReadHashString(), c.result);
            EXPECT_EQ(services.common.errors.size(), errors);
        } else {
            // With no body the number still reads as 0, but the table has no entry 0, so the same
            // fallback ends in a drop error.
            EXPECT_THROW(demo.ReadHashString(), koException);
            EXPECT_EQ(services.common.errors.back(), "demo hash index out of range");
        }
    }

    for (const std::string& count : {Int(-5), Int(INT_MIN), std::string()}) {
        // The 42 behind a negative count must be the next integer read, which shows that ReadDict
        // consumed the count and nothing more. With no count at all, the following read is past
        // the end too and gives 0.
        services.files.files["dict.demo"] = header + Int(0) + count + (count.empty() ? "" : Int(42));
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("dict.demo"));
        koDict dict;
        dict.Set("stale", "1");
        demo.ReadDict(dict);
        EXPECT_EQ(dict.GetNumKeyVals(), 0);
        int next = 0;
        demo.ReadInt(next);
        EXPECT_EQ(next, count.empty() ? 0 : 42);
    }
}

TEST_F(DemoFileTest, LongStringsRoundTripUnderEveryCompressor) {
    for (int type : {0, 1, 2, 3}) {
        Set("com_compressDemos", type);
        // Lengths one below, at and one above 4096, plus one spanning several such blocks, catch
        // off-by-one errors where a string crosses a block edge.
        const std::string texts[] = {std::string(4095, 'a'), std::string(4096, 'b'), std::string(4097, 'c'),
                                     std::string(10000, 'd')};
        {
            koDemoFile demo;
            ASSERT_TRUE(demo.OpenForWriting("long.demo"));
            for (const std::string& text : texts) {
                demo.WriteHashString(text.c_str());
            }
        }
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForReading("long.demo"));
        for (const std::string& text : texts) {
            EXPECT_EQ(demo.ReadHashString(), text) << type;
        }
    }
}

// Damaged counts and lengths end at the data's end with an error under every
// compressor, however large they claim to be.
TEST_F(DemoFileTest, CountsAndLengthsNeverReadPastTheData) {
    // The values double as indices into names, so the two must stay in the same order.
    enum What { DICT, STRING };
    const char* names[] = {"dictionary count", "string length"};
    for (int type : {0, 1, 2, 3}) {
        for (What what : {DICT, STRING}) {
            Set("com_compressDemos", type);
            {
                koDemoFile demo;
                ASSERT_TRUE(demo.OpenForWriting("bad.demo"));
                // The damage is written through the demo object itself, so it passes through the
                // compressor and the stream stays well formed. The dictionary claims 2147483647
                // pairs and holds one.
                if (what == DICT) {
                    demo.WriteInt(0x7fffffff);
                    demo.WriteHashString("key");
                    demo.WriteHashString("value");
                } else {
                    // A new-string mark and a length of 2147483647 are followed by just three
                    // bytes.
                    demo.WriteInt(-1);
                    demo.WriteInt(0x7fffffff);
                    demo.Write("abc", 3);
                }
            }
            SCOPED_TRACE(std::string(names[what]) + ", compressor " + std::to_string(type));
            koDemoFile demo;
            ASSERT_TRUE(demo.OpenForReading("bad.demo"));
            koDict dict;
            if (what == DICT) {
                EXPECT_THROW(demo.ReadDict(dict), koException);
            } else {
                EXPECT_THROW(demo.ReadHashString(), koException);
            }
            // Calling back() on an empty vector is undefined, so this must stop the test first.
            ASSERT_FALSE(services.common.errors.empty());
            const std::string& message = services.common.errors.back();
            // The few bits that pad an adaptive Huffman stream's last byte
            // may decode as a string number first.
            EXPECT_TRUE(message == "demo string truncated" || message == "demo dictionary truncated" ||
                        (type == 3 && message == "demo hash index out of range"))
                << message;
            // Uncompressed data has no padding bits to decode, so here the message can be pinned
            // exactly.
            if (type == 0) {
                EXPECT_EQ(message, what == DICT ? "demo dictionary truncated" : "demo string truncated");
            }
        }
    }
}

TEST_F(DemoFileTest, OpenFailuresReturnFalseAndReadingNeverWrites) {
    koDemoFile demo;
    EXPECT_FALSE(demo.OpenForReading("missing.demo"));
    services.files.files["r.demo"] = header + Int(0) + Int(1);
    // The object whose open just failed is used again, so a failed open must leave it ready for
    // another.
    ASSERT_TRUE(demo.OpenForReading("r.demo"));
    demo.Close();
    EXPECT_EQ(services.files.files["r.demo"], header + Int(0) + Int(1));
}

}  // namespace
