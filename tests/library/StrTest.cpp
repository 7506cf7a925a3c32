/*
 * Checks the string class against tables of expected values, small reference functions and a
 * protected memory page. The Expected functions rebuild the three character tables entry by entry,
 * and the Reference functions restate case-blind comparison and hashing one character at a time,
 * so that block-wise code has something simple to agree with. The other tests go through buffer
 * growth, assignment, appending, comparison, hash keys, caret escapes and the color table. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include "library/Str.h"

namespace {

// Expected table entries rebuilt from the rules the tables follow, so a typo
// in one of the 768 literal bytes shows up.
int ExpectedLower(int c) {
    // Letters of either case map to the lower-case form, and 0 marks a byte that is no letter: 'A'
    // 0x41 gives 0x61, 0x61 gives itself and '1' gives 0.
    if (c >= 0x41 && c <= 0x5A)
        return c + 0x20;
    if (c >= 0x61 && c <= 0x7A)
        return c;
    // 0xD7 and 0xF7 lie between the letter ranges and are left out, so they reach the default and
    // give 0.
    if (c >= 0xC0 && c <= 0xD6)
        return c + 0x20;
    if (c >= 0xD8 && c <= 0xDE)
        return c + 0x20;
    if ((c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE))
        return c;
    // These two share one entry in the upper-case function as well, so 0xFF does not map to itself
    // in either table.
    if (c == 0xDF || c == 0xFF)
        return 0xDF;
    // From 0x80 to 0xBF the pairs lie at no fixed distance, 0x10 for 0x8A and 0x9A but 0x14 for
    // 0xA5 and 0xB9, so they are listed one by one.
    switch (c) {
        case 0x8A:
        case 0x9A:
            return 0x9A;
        case 0x8C:
        case 0x9C:
            return 0x9C;
        case 0x8D:
        case 0x9D:
            return 0x9D;
        case 0x8E:
        case 0x9E:
            return 0x9E;
        case 0x8F:
        case 0x9F:
            return 0x9F;
        case 0xA3:
        case 0xB3:
            return 0xB3;
        case 0xA5:
        case 0xB9:
            return 0xB9;
        case 0xAF:
        case 0xBF:
            return 0xAF;
        default:
            return 0;
    }
}

int ExpectedUpper(int c) {
    if (c >= 0x41 && c <= 0x5A)
        return c;
    if (c >= 0x61 && c <= 0x7A)
        return c - 0x20;
    if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDF))
        return c;
    if (c >= 0xE0 && c <= 0xF6)
        return c - 0x20;
    if (c >= 0xF8 && c <= 0xFE)
        return c - 0x20;
    if (c == 0xFF)
        return 0xDF;
    switch (c) {
        case 0x8A:
        case 0x9A:
            return 0x8A;
        case 0x8C:
        case 0x9C:
            return 0x8C;
        case 0x8D:
        case 0x9D:
            return 0x8D;
        case 0x8E:
        case 0x8F:
        case 0x9E:
            return 0x8E;
        case 0x9F:
            return 0x8F;
        case 0xA3:
        case 0xB3:
            return 0xA3;
        case 0xA5:
        case 0xB9:
            return 0xA5;
        case 0xAF:
        case 0xBF:
            return 0xBF;
        default:
            return 0;
    }
}

bool ExpectedPrintable(int c) {
    static const int ranges[][2] = {{0x20, 0x7E}, {0x80, 0x81}, {0x8A, 0x8A}, {0x8C, 0x8F}, {0x99, 0x9A},
                                    {0x9C, 0x9F}, {0xA1, 0xA1}, {0xA3, 0xA5}, {0xA7, 0xA7}, {0xA9, 0xA9},
                                    {0xAB, 0xAB}, {0xAE, 0xB0}, {0xB3, 0xB5}, {0xB7, 0xB7}, {0xB9, 0xB9},
                                    {0xBB, 0xBB}, {0xBF, 0xFF}};
    // Both ends of a range are included, so a single byte is written twice, as in {0x8A, 0x8A}.
    // 0x7F lies in no range and is not printable.
    for (const auto& r : ranges) {
        if (c >= r[0] && c <= r[1])
            return true;
    }
    return false;
}

// Plain forms of the rules, to hold the block-wise versions against.
int ReferenceIcmp(const char* a, const char* b) {
    for (;; a++, b++) {
        // Characters compare as signed, so bytes from 0x80 up are negative and sort before the
        // terminator. Only A to Z fold, to lower case: '_' (95) is therefore less than 'A', which
        // counts as 97.
        const int c1 = (signed char)*a;
        const int c2 = (signed char)*b;
        const int l1 = (c1 >= 'A' && c1 <= 'Z') ? c1 + 32 : c1;
        const int l2 = (c2 >= 'A' && c2 <= 'Z') ? c2 + 32 : c2;
        if (l1 != l2)
            return l1 > l2 ? 1 : -1;
        if (c1 == 0)
            return 0;
    }
}

int ReferenceHash(const std::string& text, bool fold) {
    unsigned int hash = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // ToLower also folds letters from 0x80 up, which ReferenceIcmp does not: 0xC0 and 0xE0 get
        // one hash although they compare as different.
        const char c = fold ? koStr::ToLower(text[i]) : text[i];
        // The weight starts at 119 and grows by one per character. Unsigned arithmetic lets a long
        // sum wrap, where signed overflow would be undefined.
        hash += (unsigned int)(int)(signed char)c * (unsigned int)(i + 119);
    }
    return (int)hash;
}

}  // namespace

TEST(StrTest, CaseAndPrintableTablesFollowTheirRules) {
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(koStr::lowerCaseCharacter[c], ExpectedLower(c));
        EXPECT_EQ(koStr::upperCaseCharacter[c], ExpectedUpper(c));
        EXPECT_EQ(koStr::printableCharacter[c] != 0, ExpectedPrintable(c));
    }
    // Folding keeps non-letters and lower-cases letters from 0x80 up.
    char text[] = "AbC_1\xC0\xDE\x8F\xD7";
    // 0xD7 has a 0 in the table, yet the text has to keep it: writing the 0 entry would end the
    // string there.
    koStr::ToLower(text);
    EXPECT_STREQ(text, "abc_1\xE0\xFE\x9F\xD7");
}

TEST(StrTest, InlineBufferAndGrowthInStepsOf32) {
    const struct {
        int length;
        int allocated;
    } cases[] = {{0, 20}, {19, 20}, {20, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 96}, {100, 128}};
    // The terminator needs a byte too. Up to 20 bytes stay in the inline buffer, and beyond that
    // the size is rounded up to a multiple of 32: length 19 needs 20 bytes and stays inline, 20
    // needs 21 and gets 32, 32 needs 33 and gets 64.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        koStr s(text.c_str());
        EXPECT_EQ(s.Length(), c.length);
        EXPECT_EQ(s.Allocated(), c.allocated);
        EXPECT_EQ(s.DynamicMemoryUsed(), c.length < 20 ? 0u : (size_t)c.allocated);
        EXPECT_STREQ(s.c_str(), text.c_str());
    }

    // One character at a time reallocates only when 21, 33, 65, 97 bytes are needed.
    koStr s;
    std::string growths;
    int last = s.Allocated();
    for (int i = 1; i <= 100; i++) {
        s += 'a';
        if (s.Allocated() != last) {
            growths += std::to_string(i) + ":" + std::to_string(s.Allocated()) + " ";
            last = s.Allocated();
        }
    }
    EXPECT_EQ(growths, "20:32 32:64 64:96 96:128 ");

    // Readers of files make room ahead, doubling: a megabyte put together a
    // byte at a time reallocates a few dozen times, not thirty thousand.
    koStr ahead;
    int reallocations = 0;
    last = ahead.Allocated();
    for (int i = 0; i < (1 << 20); i++) {
        // Room is made before the append, so that += finds space and does not grow by its own step
        // of 32.
        ahead.GrowAhead(1);
        ahead += 'a';
        reallocations += ahead.Allocated() != last ? 1 : 0;
        last = ahead.Allocated();
    }
    EXPECT_EQ(ahead.Length(), 1 << 20);
    // Doubling from 20 bytes passes the 1,048,577 needed after 16 steps, so a limit of 20 leaves
    // some slack.
    EXPECT_LE(reallocations, 20);

    // Capacity never shrinks until FreeData.
    s = "short";
    EXPECT_EQ(s.Allocated(), 128);
    EXPECT_STREQ(s.c_str(), "short");
    s.FreeData();
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Allocated(), 20);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.DynamicMemoryUsed(), 0u);
}

TEST(StrTest, AssignmentFromOwnTextNullAndCopies) {
    koStr s("hello");
    const char* buffer = s.c_str();
    s = s.c_str() + 2;
    EXPECT_STREQ(s.c_str(), "llo");
    EXPECT_EQ(s.Length(), 3);
    // Source and target overlap, so the text has to be moved down within the same buffer, without
    // a new allocation.
    EXPECT_EQ(s.c_str(), buffer);

    // A tail of a heap text, and its own end (the empty tail).
    koStr h("0123456789012345678901234567890123456789");
    const int allocated = h.Allocated();
    h = h.c_str() + 30;
    EXPECT_STREQ(h.c_str(), "0123456789");
    EXPECT_EQ(h.Allocated(), allocated);
    h = h.c_str() + h.Length();
    EXPECT_STREQ(h.c_str(), "");
    EXPECT_EQ(h.Length(), 0);

    koStr n("abc");
    n = (const char*)nullptr;
    EXPECT_STREQ(n.c_str(), "");
    EXPECT_EQ(n.Length(), 0);

    koStr a("a long text that lives on the heap");
    koStr b(a);
    koStr c;
    c = a;
    a = "x";
    EXPECT_STREQ(b.c_str(), "a long text that lives on the heap");
    EXPECT_STREQ(c.c_str(), "a long text that lives on the heap");

    koStr moved(std::move(b));
    EXPECT_STREQ(moved.c_str(), "a long text that lives on the heap");
    EXPECT_EQ(b.Length(), 0);  // NOLINT: moved-from strings are empty
    EXPECT_STREQ(b.c_str(), "");

    // The numbers are a start and an end that is not included, so 1 to 4 gives "bcd". Both are
    // clamped to the text, and a start past the end gives an empty string.
    EXPECT_STREQ(koStr("abcdef", 1, 4).c_str(), "bcd");
    EXPECT_STREQ(koStr("abc", -3, 99).c_str(), "abc");
    EXPECT_STREQ(koStr("abc", 2, 1).c_str(), "");
    EXPECT_STREQ(koStr(koStr("abcdef"), 3, 6).c_str(), "def");
    // a span of a text without a terminator: nothing past the span is read
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_STREQ(koStr(unterminated, 1, 3).c_str(), "xy");
    EXPECT_STREQ(koStr(unterminated, 0, 0).c_str(), "");
}

TEST(StrTest, AppendForms) {
    koStr s("ab");
    s += "cd";
    s += koStr("ef");
    s += 'g';
    s.Append("hijk", 2);
    EXPECT_STREQ(s.c_str(), "abcdefghi");
    EXPECT_EQ(s.Length(), 9);

    // The first n characters of a text that ends early: the length is what was copied.
    koStr early("xy");
    early.Append("ab", 10);
    EXPECT_STREQ(early.c_str(), "xyab");
    EXPECT_EQ(early.Length(), 4);

    // Appending our own text while the buffer grows (inline to heap, heap to heap).
    koStr self("0123456789abcdefg");
    // The source lies in the buffer being replaced: 17 + 17 characters and the terminator need 35
    // bytes. The old text has to be read before it is lost, and the copy can't wait for a
    // terminator that it may have overwritten itself.
    self += self.c_str();
    EXPECT_STREQ(self.c_str(), "0123456789abcdefg0123456789abcdefg");
    self += self;
    EXPECT_EQ(self.Length(), 68);
    koStr part("0123456789abcdefghi");
    part.Append(part.c_str() + 10, 9);
    EXPECT_STREQ(part.c_str(), "0123456789abcdefghiabcdefghi");
    EXPECT_EQ(part.Allocated(), 32);

    koStr ins("ace");
    ins.Insert('b', 1);
    ins.Insert("d", 3);
    // Inserting at 0 shifts the source itself to the right, and what goes in must still be the
    // "abcde" from before.
    ins.Insert(ins.c_str(), 0);
    EXPECT_STREQ(ins.c_str(), "abcdeabcde");

    EXPECT_STREQ((koStr("a") + "b" + 'c' + 5 + koStr("d")).c_str(), "abc5d");
    EXPECT_STREQ((koStr("f") + 1.5f + 2.0f).c_str(), "f1.52");
}

TEST(StrTest, ComparisonFamily) {
    enum Fn { CMP, CMPN, ICMP, ICMPN, NOCOLOR, NOESCAPE, PATH, PATHN };
    // n matters to the CMPN, ICMPN and PATHN rows; the others hold 0. In path order both slashes
    // are equal and a folder sorts before a file beside it, so "dir/sub/x" comes before
    // "dir/a.txt", and the file "a/b" after "a/b/c". A color code is skipped, but a caret that
    // ends the text is compared, which makes "a^" greater than "A".
    const struct {
        Fn fn;
        const char* a;
        const char* b;
        int n;
        int expected;
    } cases[] = {
        {CMP, "abc", "abd", 0, -1},
        {CMP, "abd", "abc", 0, 1},
        {CMP, "ab", "abc", 0, -1},
        {CMP, "abc", "abc", 0, 0},
        {CMP, "a\xE0", "a", 0, -1},  // signed: 0xE0 sorts before the terminator
        {CMPN, "abcx", "abcy", 3, 0},
        {CMPN, "abcx", "abcy", 4, -1},
        {CMPN, "ab", "ab", 10, 0},
        {ICMP, "ABC", "abc", 0, 0},
        {ICMP, "_", "a", 0, -1},
        {ICMP, "_", "A", 0, -1},
        {ICMP, "b", "A", 0, 1},
        {ICMP, "\xC0", "\xE0", 0, -1},  // only ASCII folds
        {ICMP, "abc", "ABCD", 0, -1},
        {ICMPN, "abcX", "ABCy", 3, 0},
        {ICMPN, "abcX", "ABCy", 4, -1},
        {NOCOLOR, "^1Red^2", "red", 0, 0},
        {NOCOLOR, "^^a", "a", 0, 0},
        {NOCOLOR, "^ a", "a", 0, -1},
        {NOCOLOR, "a^", "A", 0, 1},
        {NOESCAPE, "^Cxyzab^n1c", "ABC", 0, 0},
        {NOESCAPE, "^Cxy", "ab", 0, -1},  // too short to be an escape
        {PATH, "maps\\A.map", "maps/a.map", 0, 0},
        {PATH, "a/b/c", "a/bz", 0, -1},
        {PATH, "a/bz", "a/b/c", 0, 1},
        {PATH, "dir/sub/x", "dir/a.txt", 0, -1},
        {PATH, "dir/b.txt", "dir/a.txt", 0, 1},
        {PATH, "a/b", "a/b/c", 0, 1},
        {PATHN, "maps/x1", "MAPS\\x2", 6, 0},
        {PATHN, "maps/x1", "MAPS\\x2", 7, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        // No row expects 99, so a row whose function is not called by the switch fails.
        int r = 99;
        switch (c.fn) {
            case CMP:
                r = koStr::Cmp(c.a, c.b);
                break;
            case CMPN:
                r = koStr::Cmpn(c.a, c.b, c.n);
                break;
            case ICMP:
                r = koStr::Icmp(c.a, c.b);
                break;
            case ICMPN:
                r = koStr::Icmpn(c.a, c.b, c.n);
                break;
            case NOCOLOR:
                r = koStr::IcmpNoColor(c.a, c.b);
                break;
            case NOESCAPE:
                r = koStr::IcmpNoEscape(c.a, c.b);
                break;
            case PATH:
                r = koStr::IcmpPath(c.a, c.b);
                break;
            case PATHN:
                r = koStr::IcmpnPath(c.a, c.b, c.n);
                break;
        }
        EXPECT_EQ(r, c.expected);
    }
    koStr s("Name");
    EXPECT_TRUE(s == "Name");
    EXPECT_TRUE("Name" == s);
    EXPECT_TRUE(s != "name");
    EXPECT_EQ(s.Icmp("NAME"), 0);
    EXPECT_EQ(s.IcmpPrefix("na"), 0);
}

TEST(StrTest, HashKeys) {
    // 'a' * 119 + 'b' * 120
    EXPECT_EQ(koStr::TextHash("ab"), 97 * 119 + 98 * 120);
    EXPECT_EQ(koStr::TextHashNoCase("AB"), 97 * 119 + 98 * 120);
    EXPECT_EQ(koStr::TextHash(""), 0);
    // Bytes count as signed; the folded 0xC0 is 0xE0 = -32.
    EXPECT_EQ(koStr::TextHash("\xC0"), -64 * 119);
    EXPECT_EQ(koStr::TextHashNoCase("\xC0"), -32 * 119);
    EXPECT_EQ(koStr::TextHash("ab", 1), 97 * 119);

    // The key stops at the dot and keeps the low ten bits, 11543 & 1023 = 279, so names that
    // differ only in extension share a bucket.
    EXPECT_EQ(koStr("a.b").FileNameHash(), (97 * 119) & 1023);
    EXPECT_EQ(koStr("Textures\\Wall.TGA").FileNameHash(), koStr("textures/wall.jpg").FileNameHash());
    // The extra 'l' at index 12 adds 108 * (12 + 119) = 14148, which is 836 modulo 1024, so the
    // buckets differ.
    EXPECT_NE(koStr("textures/wall").FileNameHash(), koStr("textures/wal").FileNameHash());
    // A wrapping sum over a long text stays within the buckets.
    const std::string longName(100000, '\xFF');
    const int h = koStr(longName.c_str()).FileNameHash();
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 1024);
}

TEST(StrTest, BlockwiseCompareAndHashMatchTheRules) {
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Neighbours of the letter ranges, such as '@' and '[', show range checks that are off by one,
    // and bytes from 0x80 up show unsigned compares. The - 1 below keeps the terminator from being
    // drawn; a zero inside would make the std::string longer than its C text.
    const char alphabet[] = "aAzZ_/@[`{\x01\x7F\x80\xC0\xE0\xFF\xDF";
    for (int round = 0; round < 4000; round++) {
        const int length = (int)(random() % 70);
        std::string a;
        for (int i = 0; i < length; i++) {
            a += alphabet[random() % (sizeof(alphabet) - 1)];
        }
        std::string b = a;
        // Change case in places, and sometimes one character or the length.
        for (char& c : b) {
            if (c >= 'a' && c <= 'z' && (random() & 1))
                c = (char)(c - 32);
        }
        const int mutation = (int)(random() % 4);
        // The length check keeps % from dividing by zero. Values 0 and 3 change nothing beyond
        // case, so texts that compare equal are covered as well.
        if (mutation == 1 && length > 0) {
            b[random() % length] = alphabet[random() % (sizeof(alphabet) - 1)];
        } else if (mutation == 2 && length > 0) {
            b.resize(random() % length);
        }
        SCOPED_TRACE(a + " | " + b);
        EXPECT_EQ(koStr::Icmp(a.c_str(), b.c_str()), ReferenceIcmp(a.c_str(), b.c_str()));
        EXPECT_EQ(koStr::Icmp(b.c_str(), a.c_str()), ReferenceIcmp(b.c_str(), a.c_str()));
        EXPECT_EQ(koStr::TextHash(a.c_str()), ReferenceHash(a, false));
        EXPECT_EQ(koStr::TextHashNoCase(a.c_str()), ReferenceHash(a, true));
        EXPECT_EQ(koStr::TextHashNoCase(b.c_str()), ReferenceHash(b, true));
    }
}

TEST(StrTest, IcmpNeverReadsIntoTheNextPage) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two adjacent pages are mapped and the second is made unreadable below, so a read that strays
    // past the first one stops the test with a fault.
    char* memory =
        (char*)mmap(nullptr, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(memory + page, (size_t)page, PROT_NONE), 0);
    // Texts ending right at the guard page, of every length up to 40.
    for (int length = 0; length <= 40; length++) {
        // The + 1 puts the terminator of a in the last readable byte. b ends in the middle of the
        // page, so only one text is near the boundary, and the swapped calls try it as either
        // argument.
        char* a = memory + page - (length + 1);
        char* b = memory + page / 2 - (length + 1);
        memset(a, 'x', (size_t)length);
        a[length] = '\0';
        memset(b, 'X', (size_t)length);
        b[length] = '\0';
        EXPECT_EQ(koStr::Icmp(a, b), 0);
        EXPECT_EQ(koStr::Icmp(b, a), 0);
        EXPECT_EQ(koStr::TextHashNoCase(a), koStr::TextHashNoCase(b));
        EXPECT_EQ(koStr::TextHash(a), ReferenceHash(a, false));
    }
    munmap(memory, (size_t)page * 2);
}

TEST(StrTest, IsEscapeKindsAndLengths) {
    const struct {
        const char* text;
        int length;
        int kind;  // -1: left untouched
    } cases[] = {
        {"^+", 2, EK_COLOR},
        {"^-", 2, EK_COLOR},
        {"^0", 2, EK_COLOR_INDEX},
        {"^9x", 2, EK_COLOR_INDEX},
        {"^:", 2, EK_COLOR_INDEX},
        {"^Cabc", 5, EK_COLOR},
        {"^cab", 0, EK_OTHER},
        {"^Iabcd", 5, EK_ICON},
        {"^iab", 0, EK_OTHER},
        {"^N", 0, EK_OTHER},
        {"^Nx", 3, EK_COMMAND},
        {"^r", 2, EK_COMMAND},
        {"^^1", 0, -1},
        {"^x", 0, EK_OTHER},
        {"^", 0, EK_OTHER},
        {"a^1", 0, -1},
        {nullptr, 0, -1},
    };
    // The length counts the caret and is 0 where no complete escape stands: "^Cabc" gives 5, while
    // "^cab" is one character short. A caret with nothing usable behind it still reports EK_OTHER,
    // but "^^" and a text that starts with something else leave kind alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        int kind = -1;
        EXPECT_EQ(koStr::IsEscape(c.text, &kind), c.length);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(StrTest, EscapeRemovalAndLengths) {
    char colors[] = "^1Red^ and^";
    EXPECT_STREQ(koStr::RemoveColors(colors), "Red^ and^");

    EXPECT_EQ(koStr::LengthWithoutEscapes("^1ab^c123d"), 3);
    // An escape that is cut short counts as plain text, here four characters.
    EXPECT_EQ(koStr::LengthWithoutEscapes("^Cab"), 4);
    // The first caret counts as a character, and the "^1" behind it is skipped as an escape.
    EXPECT_EQ(koStr::LengthWithoutEscapes("^^1"), 1);
    EXPECT_EQ(koStr::LengthWithoutEscapes(nullptr), 0);

    const struct {
        const char* text;
        int mask;
        const char* expected;
    } cases[] = {
        {"^1a^Cxyzb^ic", EK_COLOR | EK_COLOR_INDEX, "ab^ic"},
        {"^1a^Iabcdb", EK_ICON, "^1adb"},
        {"^^1x", EK_COLOR_INDEX, "^x"},
        {"^N^1z", EK_COLOR_INDEX, "^N^1z"},  // the second caret belongs to the kept command
        {"a^qb^", EK_COLOR | EK_COLOR_INDEX | EK_ICON | EK_COMMAND, "a^qb^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koStr s(c.text);
        // The mask picks the kinds to take out. With EK_ICON, "^1a^Iabcdb" loses "^Iabc" and keeps
        // its color code, giving "^1adb".
        s.RemoveEscapes(c.mask);
        EXPECT_STREQ(s.c_str(), c.expected);
        EXPECT_EQ(s.Length(), (int)strlen(c.expected));
    }

    EXPECT_STREQ(koStr("^1a^Cxyzb").GetLastColorCode().c_str(), "^Cxyz");
    EXPECT_STREQ(koStr("x^nqy^1").GetLastColorCode().c_str(), "^1");
    EXPECT_STREQ(koStr("abc").GetLastColorCode().c_str(), "");
    EXPECT_STREQ(koStr("").GetLastColorCode().c_str(), "");
}

TEST(StrTest, ColorTable) {
    // The index keeps its low four bits: 17 & 15 = 1, and ':' is 58, which gives 10. Comparing
    // addresses shows that the table entry itself is returned.
    EXPECT_EQ(&koStr::ColorForIndex(17), &g_color_table[1]);
    EXPECT_EQ(koStr::ColorForIndex(':'), g_color_table[10]);
    EXPECT_EQ(g_color_table[1], koVec4(1, 0, 0, 1));
    EXPECT_EQ(g_color_table[3], koVec4(1, 1, 0, 1));
    EXPECT_EQ(g_color_table[6], koVec4(1, 0, 1, 1));
    EXPECT_EQ(g_color_table[7], koVec4(1, 1, 1, 1));
    EXPECT_EQ(g_color_table[8], koVec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(g_color_table[9], koVec4(0, 0, 0, 1));
    EXPECT_EQ(g_color_table[10], koVec4(0, 1, 1, 1));
    EXPECT_EQ(g_color_table[15], koVec4(0, 0, 0, 1));
}
