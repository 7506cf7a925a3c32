#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "library/HashIndex.h"
#include "library/LangDict.h"
#include "support/TestServices.h"

namespace {

class LangDictTest : public koServicesTest {
protected:
    void SetUp() override { services.files.diskRoot = std::string(TW_TEST_DATA_DIR) + "/library"; }
    koLangDict dict;
};

TEST_F(LangDictTest, LoadsPairsAndSkipsBadIds) {
    ASSERT_TRUE(dict.Load("lang/english.lang"));
    EXPECT_EQ(dict.GetNumKeyVals(), 5);
    EXPECT_STREQ(dict.GetKeyVal(0)->key.c_str(), "#str_00001");
    EXPECT_STREQ(dict.GetKeyVal(3)->value.c_str(), "tab\there\nnew");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Invalid token id 'bad_id' in 'lang/english.lang' line 5");
    EXPECT_NE(services.common.printed.find("\n5 strings read from lang/english.lang\n"), std::string::npos);

    EXPECT_FALSE(dict.Load("lang/missing.lang"));
    EXPECT_EQ(dict.GetNumKeyVals(), 0);
}

TEST_F(LangDictTest, GetStringLookups) {
    ASSERT_TRUE(dict.Load("lang/english.lang"));
    services.common.Clear();
    EXPECT_STREQ(dict.GetString("#str_00001"), "Hello");
    EXPECT_STREQ(dict.GetString(""), "");
    EXPECT_STREQ(dict.GetString(nullptr), "");
    EXPECT_STREQ(dict.GetString("plain text"), "plain text");
    // The five-digit form falls back to the "1"-prefixed identifier, silently.
    EXPECT_STREQ(dict.GetString("#str_01234"), "Fallback text");
    EXPECT_STREQ(dict.GetString("#str_09999"), "#str_09999");
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_STREQ(dict.GetString("#str_12"), "#str_12");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Unknown string id #str_12");
}

TEST_F(LangDictTest, ProfanityFilter) {
    ASSERT_TRUE(dict.Load("lang/english.lang"));
    services.cvars.SetCVarInteger("com_profanity", 0);
    EXPECT_STREQ(dict.GetString("#str_00002"), "a !@#$ c");
    dict.AddKeyVal("#str_41028", "***");
    EXPECT_STREQ(dict.GetString("#str_00002"), "a *** c");
    services.cvars.SetCVarInteger("com_profanity", 1);
    EXPECT_STREQ(dict.GetString("#str_00002"), "a b c");
    EXPECT_STREQ(dict.GetString("#str_00004"), "open <PROFANITY>tag only");

    koStr out = "untouched";
    EXPECT_FALSE(BuildProfanityFilteredString("clean", "x", true, out));
    EXPECT_STREQ(out.c_str(), "untouched");
    EXPECT_TRUE(
        BuildProfanityFilteredString("<PROFANITY>a</PROFANITY>-<PROFANITY>b</PROFANITY>!", "#", true, out));
    EXPECT_STREQ(out.c_str(), "#-#!");
}

TEST_F(LangDictTest, ResultBuffersRotateOverFourLookups) {
    dict.AddKeyVal("#str_1", "<PROFANITY>x</PROFANITY>1");
    dict.AddKeyVal("#str_2", "<PROFANITY>x</PROFANITY>2");
    const char* first = dict.GetString("#str_1");
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(dict.GetString("#str_2"), first);
    }
    EXPECT_STREQ(first, "!@#$1");
    EXPECT_EQ(dict.GetString("#str_2"), first);
    EXPECT_STREQ(first, "!@#$2");
}

TEST_F(LangDictTest, LaterFilesWinWithoutClearing) {
    services.files.files["a.lang"] = "{ \"#str_5\" \"first\" }";
    services.files.files["b.lang"] = "{ \"#str_5\" \"second\" }";
    ASSERT_TRUE(dict.Load("a.lang"));
    ASSERT_TRUE(dict.Load("b.lang", false));
    EXPECT_STREQ(dict.GetString("#str_5"), "second");
    EXPECT_EQ(dict.GetNumKeyVals(), 2);
}

// What the game module's copy of the table finds: it walks the table's own
// chains, keyed by the identifier's number, through the shared layout.
const char* GameModuleFind(const koLangDict& dict, const char* id) {
    const auto& chains = *reinterpret_cast<const koHashIndex*>(reinterpret_cast<const char*>(&dict) + 24);
    for (int i = chains.First(dict.GetHashKey(id)); i != -1; i = chains.Next(i)) {
        if (dict.GetKeyVal(i)->key.Cmp(id) == 0) {
            return dict.GetKeyVal(i)->value.c_str();
        }
    }
    return nullptr;
}

// Nothing read is refused: an identifier read again adds an entry, the last
// of which look-ups find; identifiers that share one chain of the table's
// own index, numbers a bucket count apart or one number written with ever
// more leading zeros, are all kept; past 262,144 entries the table goes on.
// The engine and the game module's copy find the same texts.
TEST_F(LangDictTest, EveryEntryReadIsKeptAndFound) {
    const struct {
        const char* name;
        std::function<std::string(int)> id;
        int count;
    } cases[] = {
        {"numbers a bucket count apart", [](int i) { return "#str_" + std::to_string(i << 12); }, 600},
        {"leading zeros", [](int i) { return "#str_" + std::string(size_t(i), '0') + "7"; }, 600},
        {"more than 262,144", [](int i) { return "#str_" + std::to_string(1000000 + i); }, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dict.Clear();
        services.common.warnings.clear();
        std::string text = "{\n";
        for (int r = 0; r < 1000; r++) {
            text += "\"" + c.id(0) + "\" \"r" + std::to_string(r) + "\"\n";
        }
        for (int i = 0; i < c.count; i++) {
            text += "\"" + c.id(i) + "\" \"v" + std::to_string(i) + "\"\n";
        }
        text += "}\n";
        services.files.files["many.lang"] = text;
        ASSERT_TRUE(dict.Load("many.lang"));
        EXPECT_TRUE(services.common.warnings.empty());
        EXPECT_EQ(dict.GetNumKeyVals(), 1000 + c.count);
        for (const int i : {0, 255, 256, c.count - 1}) {
            const std::string id = c.id(i);
            const std::string value = "v" + std::to_string(i);
            EXPECT_STREQ(dict.GetString(id.c_str()), value.c_str()) << id;
            const char* found = GameModuleFind(dict, id.c_str());
            ASSERT_NE(found, nullptr) << id;
            EXPECT_STREQ(found, value.c_str()) << id;
        }
    }
}

// A new text gets its own identifier even where the table's own chain of
// that identifier holds many others.
TEST_F(LangDictTest, AddStringStoresTheTextUnderTheIdentifierItReturns) {
    for (int j = 0; j < 256; j++) {
        dict.AddKeyVal(("#str_" + std::to_string(4096 * j + 5)).c_str(), "taken");
    }
    dict.AddKeyVal("#str_1048580", "the highest");
    EXPECT_STREQ(dict.AddString("A new sentence"), "#str_1048581");
    EXPECT_STREQ(dict.GetString("#str_1048581"), "A new sentence");
    EXPECT_STREQ(dict.GetString("#str_1048580"), "the highest");
}

// The table holds a bounded number of bytes per byte of its file, however
// small the entries: what the engine counts against the assets' bound
// before it reads a file.
TEST_F(LangDictTest, HeldBytesAreBoundedByTheText) {
    std::string text = "{";
    for (int i = 0; i < 200000; i++) {
        text += "\"#str_\"x";
    }
    text += "}";
    services.files.files["tiny.lang"] = text;
    ASSERT_TRUE(dict.Load("tiny.lang"));
    EXPECT_EQ(dict.GetNumKeyVals(), 200000);
    EXPECT_LE(dict.Size(), 24 * text.size());
}

// The language reader stores a backslash of a text as a slash, escaped or not.
TEST_F(LangDictTest, ABackslashInATextReadsAsASlash) {
    services.files.files["a.lang"] = "{ \"#str_5\" \"press \\\\ now\" \"#str_6\" \"a\\tb\" }";
    ASSERT_TRUE(dict.Load("a.lang"));
    EXPECT_STREQ(dict.GetString("#str_5"), "press / now");
    EXPECT_STREQ(dict.GetString("#str_6"), "a\tb");
}

TEST_F(LangDictTest, AddStringHandsOutIdentifiers) {
    EXPECT_STREQ(dict.AddString("Open the door"), "#str_000000");
    EXPECT_STREQ(dict.AddString("Close the door"), "#str_000001");
    EXPECT_STREQ(dict.AddString("Open the door"), "#str_000000");
    EXPECT_STREQ(dict.GetString("#str_000001"), "Close the door");

    koLangDict based;
    based.SetBaseID(500);
    EXPECT_STREQ(based.AddString("Text"), "#str_000500");
    EXPECT_STREQ(based.AddString("More"), "#str_000501");

    for (const char* excluded : {"a", "", "#str_0001", "GUI::name", "gui::x", "$var", "12:30 - 5"}) {
        SCOPED_TRACE(excluded);
        EXPECT_TRUE(dict.ExcludeString(excluded));
        EXPECT_EQ(dict.AddString(excluded), excluded);
    }
    EXPECT_TRUE(dict.ExcludeString(nullptr));
    EXPECT_FALSE(dict.ExcludeString("ab"));
    EXPECT_EQ(dict.GetNumKeyVals(), 2);
}

TEST_F(LangDictTest, SaveWritesTheTextForm) {
    dict.AddKeyVal("#str_1", "plain");
    dict.AddKeyVal("#str_2", "tab\tnew\n");
    dict.AddKeyVal("#str_3", "cr\r \"q\" C:\\dir");
    dict.Save("out.lang");
    EXPECT_EQ(services.files.files["out.lang"],
              "// string table\n// english\n//\n\n{\n"
              "\t\"#str_1\"\t\"plain\"\n"
              "\t\"#str_2\"\t\"tab\\tnew\\n\"\n"
              "\t\"#str_3\"\t\"cr\\n \\\"q\\\" C:\\\\dir\"\n"
              "\n}\n");
}

TEST_F(LangDictTest, SaveAndLoadRoundTrip) {
    ASSERT_TRUE(dict.Load("lang/english.lang"));
    dict.AddKeyVal("#str_7", "say \"hi\" to C:/dir/");
    dict.AddKeyVal("#str_8", "cr\rlf\n\ttab //not a comment");
    dict.AddKeyVal("#str_9", "");
    dict.AddKeyVal("#str_10", "}");
    dict.Save("round.lang");

    koLangDict back;
    ASSERT_TRUE(back.Load("round.lang"));
    ASSERT_EQ(back.GetNumKeyVals(), dict.GetNumKeyVals());
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(back.GetKeyVal(i)->key.c_str(), dict.GetKeyVal(i)->key.c_str());
        // a carriage return is written as a newline
        std::string expected = dict.GetKeyVal(i)->value.c_str();
        std::replace(expected.begin(), expected.end(), '\r', '\n');
        EXPECT_EQ(back.GetKeyVal(i)->value.c_str(), expected);
    }
    EXPECT_STREQ(back.GetString("#str_7"), "say \"hi\" to C:/dir/");

    // A backslash cannot be read back as one; it costs no other character.
    koLangDict slashes;
    slashes.AddKeyVal("#str_1", "C:\\new\\tab");
    slashes.Save("slashes.lang");
    ASSERT_TRUE(back.Load("slashes.lang"));
    EXPECT_STREQ(back.GetString("#str_1"), "C:/new/tab");
}

TEST_F(LangDictTest, ClearKeepsBaseIdAndEmptiesTable) {
    dict.SetBaseID(10);
    dict.AddKeyVal("#str_3", "x");
    dict.Clear();
    EXPECT_EQ(dict.GetNumKeyVals(), 0);
    EXPECT_EQ(dict.GetNextId(), 10);
    EXPECT_STREQ(dict.GetString("#str_3"), "#str_3");
    EXPECT_EQ(dict.GetHashKey("#str_000123"), 123);
    EXPECT_EQ(dict.GetHashKey("#st"), 0);
}

}  // namespace
