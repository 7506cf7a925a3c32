/*
 * Checks pattern matching, searching, trimming, replacing, path handling, formatting and
 * splitting, mostly from tables of input and expected output. Where an operation edits the text in
 * place, the stored length is often compared as well, since it has to be updated along with the
 * characters. Misuse and overflow run under a fixture whose services record warnings and errors,
 * and the errors arrive as koException. Functions that return pointers into rotating buffers are
 * tested for how soon a buffer is used again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "library/List.h"
#include "library/Str.h"
#include "support/TestServices.h"

// The fixture supplies the services that take warnings and errors. gtest does not allow TEST and
// TEST_F under one suite name, so the tests that need no services use StrUtil.
class StrUtilTest : public koServicesTest {};

TEST(StrUtil, FilterPatterns) {
    // A doubled "[" stands for the character itself. After * the leftmost place of the next
    // literal is taken for good: "*a?c" on "abdabc" settles on the first a, ? takes b, then c
    // meets d and the match fails, although "abc" follows later.
    const struct {
        const char* pattern;
        const char* name;
        bool caseSensitive;
        bool expected;
    } cases[] = {
        {"*.map", "maps/a.map", true, true},
        {"*.map", "a.map.bak", true, true},  // a match of a prefix is enough
        {"*.txt", "a.txt.bak", true, true},
        {"*.map", "a.MAP", true, false},
        {"*.map", "a.MAP", false, true},
        {"*", "", true, true},
        {"**x", "abx", true, true},
        {"a?c", "abcd", true, true},
        {"a?c", "ac", true, false},
        {"[a-c]x", "Bx", true, false},
        {"[a-c]x", "Bx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[xyz]1", "y1", true, true},
        {"[[x", "[x", true, true},
        {"[[x", "x", true, false},
        {"*[[b", "a[b", true, true},
        {"[!-]]]", "]", true, true},  // a range ending in a doubled "]"
        {"[a-]z", "-z", true, true},  // "-" before a single "]" is a member
        {"[a]]]", "]", true, true},   // "]]" inside a set is a literal "]"
        {"[]]x]", "x", true, true},   // ... and does not close the set
        {"[]]x]", "]x", true, true},
        {"[]]x]y", "xy", true, true},
        {"[]]x]y", "]]", true, false},
        {"[]]-a]", "^", true, true},      // a range from a doubled "]"
        {"*a?c", "abdabc", true, false},  // the leftmost literal, no backtracking
        {"*b*d", "abcd", true, true},
        // The end of the name stops "?" and sets.
        {"a?", "a", true, false},
        {"a[bc]", "a", true, false},
        {"a[\xE0-z]", "a", true, false},
        {"ab", "a", true, false},
        // A set the pattern never closes ends with the pattern.
        {"[ab", "b", true, true},
        {"[ab", "c", true, false},
    };
    // At the end of the name a set has to fail before its members are tested: with signed
    // characters the range from 0xE0 to 'z' runs from -32 to 122 and would take in the terminator.
    // In "[]]-a]" the range is 93 to 97, so '^' (94) belongs to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(koStr::Filter(c.pattern, c.name, c.caseSensitive), c.expected);
    }
}

TEST(StrUtil, SearchingAndTesting) {
    EXPECT_EQ(koStr::FindChar("abcabc", 'c'), 2);
    EXPECT_EQ(koStr::FindChar("abcabc", 'c', 3), 5);
    EXPECT_EQ(koStr::FindChar("abcabc", 'c', 3, 4), -1);
    EXPECT_EQ(koStr::FindChar("abc", 'x'), -1);
    EXPECT_EQ(koStr::FindText("hello world", "WORLD", false), 6);
    EXPECT_EQ(koStr::FindText("hello world", "WORLD", true), -1);
    // The result is counted from the start of the text, not from the offset 5.
    EXPECT_EQ(koStr::FindText("hello world", "o", true, 5), 7);
    EXPECT_EQ(koStr::FindText("hello world", "world", true, 0, 10), -1);  // must end by position 10
    EXPECT_EQ(koStr::FindText("ab", "abc", true), -1);

    koStr s("a/b/c");
    EXPECT_EQ(s.Last('/'), 3);
    EXPECT_EQ(s.Last('x'), -1);
    EXPECT_TRUE(s.HasChar('b'));
    EXPECT_TRUE(s.HasChars("xyc"));
    EXPECT_FALSE(s.HasChars("xyz"));
    EXPECT_EQ(s.Find("b/c"), 2);

    EXPECT_TRUE(koStr::HasLower("ABc"));
    EXPECT_FALSE(koStr::HasLower("AB1_"));
    EXPECT_TRUE(koStr::HasLower("\xE0"));
    EXPECT_FALSE(koStr::HasLower("\xFF"));  // folds to 0xDF, not to itself
    EXPECT_TRUE(koStr::HasUpper("\xC0"));
    EXPECT_FALSE(koStr::HasUpper("abc"));
    EXPECT_FALSE(koStr::HasUpper(nullptr));

    const struct {
        const char* text;
        bool numeric;
    } numbers[] = {{"-1.5", true},   {"", true},    {"7.", true},   {"-", true},    {".5", true},
                   {"1.2.3", false}, {"+1", false}, {"1e5", false}, {"--1", false}, {"1-", false}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        // A number here is at most one leading '-', digits and at most one dot. Digits are not
        // required, so "" and "-" pass; a plus sign or an exponent does not.
        EXPECT_EQ(koStr::IsNumeric(n.text), n.numeric);
    }

    EXPECT_TRUE(koStr::CheckExtension("maps/a.MAP", ".map"));
    EXPECT_FALSE(koStr::CheckExtension("maps/a.mapx", ".map"));
    // A text shorter than the extension has to give false without a look in front of its start.
    EXPECT_FALSE(koStr::CheckExtension("p", ".map"));
}

TEST(StrUtil, MidLeftRight) {
    const koStr s("abcdef");
    const struct {
        int start;
        int count;
        const char* expected;
    } cases[] = {{1, 3, "bcd"}, {4, 10, "ef"}, {6, 1, ""}, {2, 0, ""}, {2, -1, ""}, {-2, 2, "ab"}};
    // A negative start is moved to 0 and the count is kept, so -2 and 2 give "ab". A count that
    // runs past the end is cut, 4 and 10 giving "ef", and a count below 1 or a start at the end
    // gives an empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // The old text shows whether the empty results really overwrite what was there.
        koStr result("stale");
        s.Mid(c.start, c.count, result);
        EXPECT_STREQ(result.c_str(), c.expected);
    }
    EXPECT_STREQ(koStr("").Mid(0, 3).c_str(), "");
    EXPECT_STREQ(s.Left(2).c_str(), "ab");
    EXPECT_STREQ(s.Right(2).c_str(), "ef");
    EXPECT_STREQ(s.Right(20).c_str(), "abcdef");

    koStr same("abcdef");
    // The result is the source itself, so the part has to be taken before the old text is given
    // up.
    same.Mid(2, 2, same);
    EXPECT_STREQ(same.c_str(), "cd");
}

TEST(StrUtil, TrimmingAndReplacing) {
    enum Op { LEAD_C, LEAD_S, TRAIL_C, TRAIL_S, TRAIL_WS, UNTIL, QUOTES, DQUOTES, PRINTABLE, REPL_CHARS };
    const struct {
        Op op;
        const char* text;
        const char* arg;
        const char* expected;
    } cases[] = {
        {LEAD_C, "xxab", "x", "ab"},
        {LEAD_C, "xxx", "x", ""},
        {LEAD_S, "ababXab", "ab", "Xab"},
        {LEAD_S, "abc", "", "abc"},
        {TRAIL_C, "ab//", "/", "ab"},
        {TRAIL_S, "a.tga.tga", ".tga", "a"},
        {TRAIL_S, "abc", "", "abc"},
        {TRAIL_WS, "ab \t\r\n\x01", nullptr, "ab"},
        {TRAIL_WS, "ab\xA0", nullptr, "ab\xA0"},
        {UNTIL, "abc=def", "=", "=def"},
        {UNTIL, "abc", "=", ""},
        {QUOTES, "\"abc\"", nullptr, "abc"},
        {QUOTES, "\"", nullptr, ""},
        {QUOTES, "\"abc", nullptr, "abc"},
        {QUOTES, "abc\"", nullptr, "abc\""},
        {DQUOTES, "abc\"", nullptr, "abc"},
        {DQUOTES, "\"", nullptr, ""},
        {DQUOTES, "\"a\"", nullptr, "a"},
        {PRINTABLE,
         "a\x01\x02"
         "b\x7F\xA0\xA1",
         nullptr, "ab\xA1"},
        {REPL_CHARS, "a,b;c", ",;", "a b c"},
    };
    // StripQuotes acts only when the text begins with a quote, whereas StripDoubleQuotes treats
    // the two ends separately. An empty string to strip matches at any place and has to change
    // nothing instead of looping. Trailing whitespace includes control characters such as 0x01 but
    // not 0xA0, which is negative as a signed character and would pass a plain test for "up to a
    // space".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koStr s(c.text);
        switch (c.op) {
            case LEAD_C:
                s.StripLeading(c.arg[0]);
                break;
            case LEAD_S:
                s.StripLeading(c.arg);
                break;
            case TRAIL_C:
                s.StripTrailing(c.arg[0]);
                break;
            case TRAIL_S:
                s.StripTrailing(c.arg);
                break;
            case TRAIL_WS:
                s.StripTrailingWhitespace();
                break;
            case UNTIL:
                s.StripUntil(c.arg[0]);
                break;
            case QUOTES:
                s.StripQuotes();
                break;
            case DQUOTES:
                s.StripDoubleQuotes();
                break;
            case PRINTABLE:
                s.EnsurePrintable();
                break;
            case REPL_CHARS:
                s.ReplaceChars(c.arg, ' ');
                break;
        }
        EXPECT_STREQ(s.c_str(), c.expected);
        EXPECT_EQ(s.Length(), (int)strlen(c.expected));
    }

    koStr once("abab");
    // One "ab" goes and the second stays, where StripLeading would take both.
    EXPECT_TRUE(once.StripLeadingOnce("ab"));
    EXPECT_STREQ(once.c_str(), "ab");
    EXPECT_FALSE(once.StripLeadingOnce("x"));
    EXPECT_TRUE(once.StripTrailingOnce("b"));
    EXPECT_STREQ(once.c_str(), "a");
    EXPECT_FALSE(once.StripTrailingOnce("ab"));

    koStr nul("ab");
    nul.StripLeading('\0');
    EXPECT_STREQ(nul.c_str(), "ab");

    koStr slashes("a\\b/c");
    EXPECT_STREQ(slashes.BackSlashesToSlashes().c_str(), "a/b/c");
    EXPECT_STREQ(slashes.SlashesToBackSlashes().c_str(), "a\\b\\c");
}

TEST(StrUtil, Replace) {
    const struct {
        const char* text;
        const char* oldText;
        const char* newText;
        int count;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "b", 1, "ba"},
        {"abcabc", "bc", "", 2, "aa"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"a.b.c", ".", "<dot>", 2, "a<dot>b<dot>c"},
        {"$x$", "$", "$$", 2, "$$x$$"},
    };
    // The search goes on behind the text just handled: "aaa" holds one "aa", not two, and the "$"
    // signs of an inserted "$$" are not replaced again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koStr s(c.text);
        EXPECT_EQ(s.Replace(c.oldText, c.newText), c.count);
        EXPECT_STREQ(s.c_str(), c.expected);
        EXPECT_EQ(s.Length(), (int)strlen(c.expected));
    }

    // Growth reserves length + count * difference + 2 bytes.
    koStr grow("aaaaaaaaaa");
    EXPECT_EQ(grow.Replace("a", "bb"), 10);
    EXPECT_EQ(grow.Length(), 20);
    // 10 + 10 * 1 + 2 = 22 bytes are asked for, rounded up to 32.
    EXPECT_EQ(grow.Allocated(), 32);

    // Arguments taken from the string's own text.
    koStr self("xyxyxyxyxyxyxyxyxy");
    // The old text is the "xy" at position 16 and the new one all 18 characters, both inside the
    // string being rewritten. They have to keep their value until the ninth replacement is done.
    EXPECT_EQ(self.Replace(self.c_str() + 16, self.c_str()), 9);
    EXPECT_EQ(self.Length(), 18 * 9);
}

TEST(StrUtil, PathOperations) {
    enum Op {
        STRIP_EXT,
        STRIP_ABS_EXT,
        SET_EXT,
        DEFAULT_EXT,
        DEFAULT_PATH,
        APPEND_PATH,
        STRIP_FILENAME,
        STRIP_PATH,
        FILE_PATH,
        FILE_NAME,
        FILE_BASE,
        FILE_EXT,
        MEDIA,
        CANONICAL,
        SCRUB
    };
    // StripFileExtension cuts at the last dot and StripAbsoluteFileExtension at the first, and a
    // dot in a folder name counts too. DefaultPath joins the texts as they are, "base" giving
    // "basemaps/a", so its argument has to bring the slash; AppendPath sees to a single one
    // itself. ExtractFileName ignores a slash at the very end, so "a/b/" gives "b/", where
    // StripPath leaves nothing.
    const struct {
        Op op;
        const char* text;
        const char* arg;
        const char* expected;
    } cases[] = {
        {STRIP_EXT, "dir.old/file", nullptr, "dir"},
        {STRIP_EXT, "a.b.c", nullptr, "a.b"},
        {STRIP_EXT, "abc", nullptr, "abc"},
        {STRIP_ABS_EXT, "a.b.c", nullptr, "a"},
        {SET_EXT, "a.b.c", ".d", "a.b.d"},
        {SET_EXT, "a", "cfg", "a.cfg"},
        {DEFAULT_EXT, "dir.old/file", "cfg", "dir.old/file"},
        {DEFAULT_EXT, "autoexec", "cfg", "autoexec.cfg"},
        {DEFAULT_EXT, "autoexec", ".cfg", "autoexec.cfg"},
        {DEFAULT_PATH, "maps/a", "base/", "base/maps/a"},
        {DEFAULT_PATH, "maps/a", "base", "basemaps/a"},
        {DEFAULT_PATH, "/maps/a", "base/", "/maps/a"},
        {DEFAULT_PATH, "\\maps", "base/", "\\maps"},
        {APPEND_PATH, "base/", "/maps\\x.map", "base/maps/x.map"},
        {APPEND_PATH, "base", "maps", "base/maps"},
        {APPEND_PATH, "", "x", "x"},
        {APPEND_PATH, "base", "", "base"},
        {STRIP_FILENAME, "/abc", nullptr, ""},
        {STRIP_FILENAME, "a/b", nullptr, "a"},
        {STRIP_FILENAME, "a\\b/c", nullptr, "a\\b"},
        {STRIP_FILENAME, "abc", nullptr, ""},
        {STRIP_PATH, "a/b\\c.txt", nullptr, "c.txt"},
        {STRIP_PATH, "c.txt", nullptr, "c.txt"},
        {STRIP_PATH, "a/", nullptr, ""},
        {FILE_PATH, "a/b/c.txt", nullptr, "a/b/"},
        {FILE_PATH, "c.txt", nullptr, ""},
        {FILE_NAME, "a/b/", nullptr, "b/"},
        {FILE_NAME, "a/b/c.txt", nullptr, "c.txt"},
        {FILE_NAME, "c.txt", nullptr, "c.txt"},
        {FILE_NAME, "", nullptr, ""},
        {FILE_BASE, "dir/name,v.txt", nullptr, "name"},
        {FILE_BASE, "dir/name.a.b", nullptr, "name"},
        {FILE_BASE, "name", nullptr, "name"},
        {FILE_EXT, "a.tga", nullptr, "tga"},
        {FILE_EXT, "a.", nullptr, ""},
        {FILE_EXT, "a", nullptr, ""},
        {FILE_EXT, "a.b.tga", nullptr, "tga"},
        {MEDIA, "Textures\\Base.Wall.tga", nullptr, "textures/base"},
        {MEDIA, ".tga", nullptr, ""},
        {MEDIA, "\xC0Name", nullptr, "\xE0name"},
        {CANONICAL, "Textures\\Base.Wall.TGA", nullptr, "textures/base.wall"},
        {SCRUB, "^1My Save-Game!.sav", nullptr, "My_Save_Game_"},
        {SCRUB, "a^^b.x", nullptr, "a_b"},  // two carets become one, then "_"
        {SCRUB, "\xC0z9.x", nullptr, "\xC0z9"},
        {SCRUB, ".hidden", nullptr, ""},
        {SCRUB, "end^", nullptr, "end_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koStr s(c.text);
        // Functions that fill an argument have to replace this text, also where the result is
        // empty.
        koStr out("stale");
        switch (c.op) {
            case STRIP_EXT:
                out = s.StripFileExtension();
                break;
            case STRIP_ABS_EXT:
                out = s.StripAbsoluteFileExtension();
                break;
            case SET_EXT:
                out = s.SetFileExtension(c.arg);
                break;
            case DEFAULT_EXT:
                out = s.DefaultFileExtension(c.arg);
                break;
            case DEFAULT_PATH:
                out = s.DefaultPath(c.arg);
                break;
            case APPEND_PATH:
                s.AppendPath(c.arg);
                out = s;
                break;
            case STRIP_FILENAME:
                out = s.StripFilename();
                break;
            case STRIP_PATH:
                out = s.StripPath();
                break;
            case FILE_PATH:
                s.ExtractFilePath(out);
                break;
            case FILE_NAME:
                s.ExtractFileName(out);
                break;
            case FILE_BASE:
                s.ExtractFileBase(out);
                break;
            case FILE_EXT:
                s.ExtractFileExtension(out);
                break;
            case MEDIA:
                // StripMediaName works on the plain text, not on s. It cuts at the first dot,
                // whereas MakeNameCanonical drops the last extension: "textures/base" against
                // "textures/base.wall".
                koStr::StripMediaName(c.text, out);
                break;
            case CANONICAL:
                out = s.MakeNameCanonical();
                break;
            case SCRUB:
                // Color codes and the extension go, and spaces, '-', '!' and left-over carets
                // become '_', while a letter such as 0xC0 stays.
                out = s.ScrubFileName();
                break;
        }
        EXPECT_STREQ(out.c_str(), c.expected);
        EXPECT_EQ(out.Length(), (int)strlen(c.expected));
    }
}

TEST_F(StrUtilTest, CopynzAndAppendReportMisuse) {
    char dest[8];
    // With no zero left in the array, a copy that fails to write its terminator shows up.
    memset(dest, 'z', sizeof(dest));
    koStr::Copynz(dest, "abcdefghij", sizeof(dest));
    EXPECT_STREQ(dest, "abcdefg");

    koStr::Copynz(dest, nullptr, sizeof(dest));
    koStr::Copynz(dest, "x", 0);
    // Both refused calls leave the earlier text as it was.
    EXPECT_STREQ(dest, "abcdefg");
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[0], "koStr::Copynz: NULL src");
    EXPECT_EQ(services.common.warnings[1], "koStr::Copynz: destsize < 1");

    char buffer[8] = "ab";
    koStr::Append(buffer, sizeof(buffer), "cdefghij");
    EXPECT_STREQ(buffer, "abcdefg");
    // The buffer holds seven characters but is passed as 4 bytes, so it is too full before
    // anything is appended. That is an error, not a warning, and the call throws.
    EXPECT_THROW(koStr::Append(buffer, 4, "x"), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "koStr::Append: already overflowed");
}

TEST_F(StrUtilTest, PrintfFamily) {
    char dest[10];
    // On overflow the return value is the buffer size, 10, neither the 12 characters wanted nor
    // the 9 that were stored.
    EXPECT_EQ(koStr::snPrintf(dest, sizeof(dest), "%s", "123456789012"), 10);
    EXPECT_STREQ(dest, "123456789");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "koStr::snPrintf: overflow of 12 in 10\n");

    EXPECT_EQ(koStr::snPrintf(dest, sizeof(dest), "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(dest, "42-x");

    const std::string huge(32000, 'h');
    // A text this long raises an error instead of the overflow warning, so the call returns no
    // count.
    EXPECT_THROW(koStr::snPrintf(dest, sizeof(dest), "%s", huge.c_str()), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "koStr::snPrintf: overflowed buffer");

    koStr s;
    EXPECT_EQ(sprintf(s, "%s=%d", "n", 5), 3);
    EXPECT_STREQ(s.c_str(), "n=5");
    // The result may be an argument of its own format.
    EXPECT_EQ(sprintf(s, "[%s]", s.c_str()), 5);
    EXPECT_STREQ(s.c_str(), "[n=5]");
    // The -1 reports the cut, yet s keeps the first 31998 characters, so the return value is not
    // the length here.
    EXPECT_EQ(sprintf(s, "%s", huge.c_str()), -1);
    EXPECT_EQ(s.Length(), 31998);
}

TEST(StrUtil, VaRingIsBoundedAndReusedEveryEighthCall) {
    char* first = va("%d", 1);
    char* results[8];
    results[0] = first;
    // Together with first these are eight calls, which use up the ring. The ninth returns the
    // first buffer again and overwrites its text, so a pointer from va holds its text for seven
    // further calls.
    for (int i = 1; i < 8; i++) {
        results[i] = va("%d", i + 1);
    }
    EXPECT_STREQ(first, "1");
    for (int i = 1; i < 8; i++) {
        EXPECT_NE(results[i], first);
    }
    EXPECT_EQ(va("%s", "ninth"), first);
    EXPECT_STREQ(first, "ninth");

    // An overlong text is cut to the buffer and leaves its neighbours intact.
    char* next = va("%s", "neighbour");
    const std::string huge(20000, 'v');
    char* cut = va("%s", huge.c_str());
    EXPECT_EQ(strlen(cut), 16383u);
    EXPECT_STREQ(next, "neighbour");
}

TEST(StrUtil, FloatArrayToString) {
    const float values[] = {1.5f, 2.0f, 0.25f};
    // The third argument is the number of decimals. Zeros at the end are removed, and the dot with
    // them when nothing follows it: 2.000 becomes "2".
    EXPECT_STREQ(koStr::FloatArrayToString(values, 3, 3), "1.5 2 0.25");
    EXPECT_STREQ(koStr::FloatArrayToString(values, 3, 0), "2 2 0");
    const float zeros[] = {0.0f, 10.0f, -0.5f};
    // Only zeros behind the dot may go, or 10 would shrink to "1".
    EXPECT_STREQ(koStr::FloatArrayToString(zeros, 3, 2), "0 10 -0.5");

    // Four rotating buffers.
    const char* a = koStr::FloatArrayToString(values, 1, 1);
    koStr::FloatArrayToString(values, 1, 1);
    koStr::FloatArrayToString(values, 1, 1);
    koStr::FloatArrayToString(values, 1, 1);
    // The fifth call comes back to the first buffer, so a result lasts for three further calls.
    EXPECT_EQ(koStr::FloatArrayToString(values, 1, 1), a);
}

TEST(StrUtil, UnitsAndNumbers) {
    const struct {
        const char* format;
        float value;
        Measure_t measure;
        int unit;
        const char* text;
    } cases[] = {
        {"%.0f", 1024.0f, MEASURE_BYTES, 0, "1024 B"},
        {"%.1f", 1536.0f, MEASURE_BYTES, 1, "1.5 KB"},
        {"%.1f", 1048577.0f, MEASURE_BYTES, 2, "1.0 MB"},
        {"%.2f", 3221225472.0f, MEASURE_RATE, 3, "3.00 GB/s"},
        {"%.0f", 5e12f, MEASURE_BYTES, 3, "4657 GB"},
        {"%.0f", 12.0f, MEASURE_RATE, 0, "12 B/s"},
    };
    // The value is divided by 1024 while it is above that, at most three times: 1024 itself stays
    // in B, 1536 becomes 1.5 KB, and 5e12 ends as 4657 GB because GB is the last unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koStr s("old");
        EXPECT_EQ(s.BestUnit(c.format, c.value, c.measure), c.unit);
        EXPECT_STREQ(s.c_str(), c.text);
    }
    koStr s;
    // SetUnit keeps to the given unit however small the number gets: 1536 / 1048576 is about
    // 0.0015 and prints as 0.00.
    s.SetUnit("%.2f", 1536.0f, 2, MEASURE_RATE);
    EXPECT_STREQ(s.c_str(), "0.00 MB/s");
    s.SetUnit("%.1f", 2048.0f, 1, MEASURE_BYTES);
    EXPECT_STREQ(s.c_str(), "2.0 KB");

    const struct {
        int n;
        const char* text;
    } numbers[] = {
        {1234567, "  1,234,567"},   {1000, "      1,000"},         {7, "          7"},   {-5, "         -5"},
        {1000000, "  1,000,000"},   {1002003, "  1,002,003"},      {999, "        999"}, {0, "          0"},
        {INT_MAX, "2,147,483,647"}, {1000000000, "1,000,000,000"},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.n);
        // Short results are padded on the left to 11 characters, and INT_MAX takes 13. Groups
        // after the first keep their zeros, so 1002003 gives 1,002,003.
        EXPECT_STREQ(koStr::FormatNumber(n.n).c_str(), n.text);
    }
}

TEST_F(StrUtilTest, Split) {
    const struct {
        const char* text;
        const char* joined;  // elements joined with "|"
        int count;
    } cases[] = {
        {"a,,b", "a||b", 3}, {"a,", "a", 1}, {"ab\"cd\"", "cd", 1},        {"\"x y\",z", "x y||z", 3},
        {"", "", 0},         {",", "", 1},   {"p,\"q,r\"s", "p|q,r|s", 3},
    };
    // A separator ends an element, so one at the end adds no empty element: "a," gives one. Text
    // in front of an opening quote is dropped. A closing quote ends its element at once, and a
    // separator straight after it ends an empty one, which is why the quoted "x y" followed by
    // ",z" gives three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koList<koStr> list;
        // Split has to clear the list first, or the count would be one too high.
        list.Append(koStr("stale"));
        koStr::Split(c.text, list, ',', '"');
        // The count is checked by itself, since the joined text can't tell no elements from a
        // single empty one.
        ASSERT_EQ(list.Num(), c.count);
        std::string joined;
        for (int i = 0; i < list.Num(); i++) {
            joined += (i ? "|" : "") + std::string(list[i].c_str());
        }
        EXPECT_EQ(joined, c.joined);
    }

    koList<koStr> list;
    koStr("one two").Split(list, ' ', '"');
    ASSERT_EQ(list.Num(), 2);
    EXPECT_STREQ(list[1].c_str(), "two");

    // A null text still clears the list, which held two elements.
    koStr::Split(nullptr, list, ',', '"');
    EXPECT_EQ(list.Num(), 0);

    EXPECT_THROW(koStr::Split("a,\"open", list, ',', '"'), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "Couldn't find expected char \" in koStr::Split\n");
}
