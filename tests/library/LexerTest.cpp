/*
 * Pins down the behaviour of koLexer: its tokens, its exact message texts, its flags and the parse
 * helpers built on token reading. Texts are mostly handed over from memory, and messages land in a
 * koTestServices object that is created before the lexer and lets a test read warnings, errors and
 * fatals as lists. Golden dumps cover whole fixture files, while the smaller tests cover single
 * messages, end-of-text handling and reader state. The later tests share ParseFixture, whose Load
 * replaces the text and clears old messages, so each check sees only what its own text caused.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "library/Lexer.h"
#include "support/TestServices.h"

namespace {

// Reads in binary mode so line endings and control bytes reach the lexer unchanged. A file that
// cannot be opened gives an empty string, which then shows up as a mismatch in the comparison.
std::string ReadDataFile(const std::string& name) {
    std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/library/lexer/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes bytes outside 32 to 126 as escapes, so a newline in a token becomes \x0A and the dump
// keeps one line per token. It goes by Length, so a NUL inside a token is printed instead of
// ending it.
std::string Printable(const koToken& t) {
    std::string out;
    for (int i = 0; i < t.Length(); i++) {
        // Without the unsigned cast, a byte such as 0xE9 could be negative and be printed
        // sign-extended.
        const unsigned char c = (unsigned char)t[i];
        if (c < 32 || c >= 127) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02X", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// One line per token (type, subtype, line, lines crossed, text) and one per
// message, in the order they happened.
std::string Dump(koTestServices& services, const std::string& text, int flags) {
    koLexer lex(text.c_str(), (int)text.size(), "mem", flags);
    std::string out;
    size_t seen = 0;
    koToken t;
    for (;;) {
        const int got = lex.ReadToken(&t);
        // Messages are flushed before the token of the same read, and before the end check, so a
        // warning raised by the final, failing read is still in the dump.
        for (; seen < services.common.warnings.size(); seen++) {
            out += "warning: " + services.common.warnings[seen] + "\n";
        }
        if (!got) {
            break;
        }
        char head[96];
        // Number subtypes are combined flag bits and read better in hex; the other types print
        // theirs as a plain decimal.
        if (t.type == TOKEN_NUMBER) {
            snprintf(head, sizeof(head), "%d 0x%x %d %d ", t.type, t.subtype, t.line, t.linesCrossed);
        } else {
            snprintf(head, sizeof(head), "%d %d %d %d ", t.type, t.subtype, t.line, t.linesCrossed);
        }
        out += head + Printable(t) + "\n";
    }
    return out;
}

TEST(LexerTest, GoldenTokenDumps) {
    struct Case {
        const char* fixture;
        int flags;
    } cases[] = {
        {"tokens", LEXOPT_ERRORS_AS_WARNINGS},
        {"options", LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_PATH_NAMES | LEXOPT_IP_ADDRESSES |
                        LEXOPT_NUMBER_NAMES | LEXOPT_FLOAT_EXCEPTIONS | LEXOPT_NO_STRING_CONCAT},
        {"concat", LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_BACKSLASH_CONCAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // New services for each case, so that Dump starts with an empty warning list.
        koTestServices services;
        const std::string dump = Dump(services, ReadDataFile(std::string(c.fixture) + ".txt"), c.flags);
        // With this variable set, the expected file is rewritten first. The temporary stream
        // closes at the end of the statement, so the comparison below reads the new content and
        // passes; the changed files have to be checked by eye.
        if (getenv("TW_UPDATE_GOLDEN")) {
            std::ofstream(std::string(TW_TEST_DATA_DIR) + "/library/lexer/" + c.fixture + ".dump",
                          std::ios::binary)
                << dump;
        }
        EXPECT_EQ(dump, ReadDataFile(std::string(c.fixture) + ".dump"));
    }
}

TEST(LexerTest, ErrorAndWarningTexts) {
    struct Case {
        const char* text;
        int flags;
        const char* message;
    } cases[] = {
        {"a @", 0, "file mem, line 1: unknown punctuation @"},
        {"\n\"abc", 0, "file mem, line 2: missing trailing quote"},
        {"\"ab\ncd\"", 0, "file mem, line 1: newline inside string"},
        {"\"a\\qb\"", 0, "file mem, line 1: unknown escape char"},
        {"1.2.3.4", 0, "file mem, line 1: more than one dot in number"},
        {"1.2.3", LEXOPT_IP_ADDRESSES, "file mem, line 1: ip address should have three dots"},
        {"1.2.3.4.5", LEXOPT_IP_ADDRESSES, "file mem, line 1: ip address should have three dots"},
        {"1.#QNAN", 0, "file mem, line 1: parsed 1.#QNAN"},
        {"/* a\n /* b */ x", 0, "file mem, line 2: nested comment"},
        {"\"\\400\"", 0, "file mem, line 1: too large value in escape character"},
        {"\"\\x1FF\"", 0, "file mem, line 1: too large value in escape character"},
        {"'ab'", 0, "file mem, line 1: literal is not one character long"},
        {"''", 0, "file mem, line 1: literal is not one character long"},
        {"\"a\" \\ x", LEXOPT_NO_STRING_CONCAT | LEXOPT_BACKSLASH_CONCAT,
         "file mem, line 1: expecting string after '' terminated line"},
        {"\"a\" \\", LEXOPT_NO_STRING_CONCAT | LEXOPT_BACKSLASH_CONCAT,
         "file mem, line 1: expecting string after '' terminated line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koTestServices services;
        // Errors are turned into warnings so that one list holds either kind and no case throws.
        koLexer lex(c.text, (int)strlen(c.text), "mem", c.flags | LEXOPT_ERRORS_AS_WARNINGS);
        koToken t;
        // Reads on to the end, since the message may come after good tokens, as in "a @", and so
        // that any extra message would break the count of one.
        while (lex.ReadToken(&t)) {
        }
        ASSERT_EQ(services.common.warnings.size(), 1u);
        EXPECT_EQ(services.common.warnings[0], c.message);
        EXPECT_TRUE(services.common.errors.empty());
    }
}

TEST(LexerTest, FlagsRouteErrorsAndWarnings) {
    // The first token causes only a warning and is still delivered; the second causes an error.
    // One text thus shows both routes.
    const char text[] = "'ab' @";
    {
        koTestServices services;
        koLexer lex(text, (int)strlen(text), "mem", 0);
        koToken t;
        EXPECT_TRUE(lex.ReadToken(&t));
        // With no flags, an error is recorded and then thrown, while the warning from the first
        // token was only recorded.
        EXPECT_THROW(lex.ReadToken(&t), koException);
        ASSERT_EQ(services.common.errors.size(), 1u);
        EXPECT_EQ(services.common.errors[0], "file mem, line 1: unknown punctuation @");
        EXPECT_EQ(services.common.warnings.size(), 1u);
        EXPECT_TRUE(lex.HadError());
    }
    {
        koTestServices services;
        koLexer lex(text, (int)strlen(text), "mem", LEXOPT_SILENT_ERRORS | LEXOPT_SILENT_WARNINGS);
        koToken t;
        EXPECT_FALSE(lex.HadError());
        EXPECT_TRUE(lex.ReadToken(&t));
        // Silenced, the same error becomes a plain false return. Nothing is recorded, but HadError
        // still reports it, so a caller can tell an error from the end of the text.
        EXPECT_FALSE(lex.ReadToken(&t));
        EXPECT_TRUE(lex.HadError());
        EXPECT_TRUE(services.common.errors.empty());
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST(LexerTest, ReadersThatGoOnAfterAnError) {
    koTestServices services;
    const char text[] = "\"a\\qb\" 1.#INF";
    koLexer lex(text, (int)strlen(text), "mem", LEXOPT_SILENT_ERRORS);
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    // A NUL stands for the bad escape and its character is read as text.
    ASSERT_EQ(t.Length(), 4);
    // Compared with an explicit length, because the NUL in second place would end a C string after
    // "a".
    EXPECT_EQ(std::string(t.c_str(), 4), std::string("a\0qb", 4));
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "1.#INF");
    EXPECT_EQ(t.subtype, NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_INFINITE | NUMBER_DOUBLE);
}

// Places a text right before an unreadable page, so a scan past its end faults.
class GuardedText {
public:
    // The text's last byte is the last byte of the readable page, and no terminator is copied.
    // With 4096-byte pages "name" sits at 4092 to 4095, and reading one byte more touches the
    // protected page. The text must fit in one page.
    explicit GuardedText(const std::string& text) {
        page = (size_t)sysconf(_SC_PAGESIZE);
        base = static_cast<char*>(
            mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + page, page, PROT_NONE);
        char* at = base + page - text.size();
        memcpy(at, text.data(), text.size());
        start = at;
    }
    ~GuardedText() { munmap(base, page * 2); }
    // Not NUL-terminated: readers have to be given the length.
    const char* start;

private:
    char* base;
    size_t page;
};

TEST(LexerTest, UnterminatedMemoryTextIsNeverReadPastItsEnd) {
    const char* texts[] = {
        "name",  "12345",   "0x1F",     "0b10",  "017",     "1.5",      "1.5e", "1.5e-",  "1.#",
        "1.#IN", "1.2.3.4", "1.2.3.4:", "\"abc", "\"abc\\", "\"ab\\x4", "'a' ", "\"a\" ", "//",
        "// x",  "/*",      "/* x *",   "/",     ">>",      ".",        "a\\b", "12u",    "\"a\" \\",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        for (int flags : {0, LEXOPT_PATH_NAMES | LEXOPT_IP_ADDRESSES | LEXOPT_NUMBER_NAMES |
                                 LEXOPT_NO_STRING_CONCAT | LEXOPT_BACKSLASH_CONCAT}) {
            koTestServices services;
            // Declared before the lexer, so the pages are unmapped only after the lexer is
            // destroyed.
            GuardedText guarded(text);
            koLexer lex(guarded.start, (int)strlen(text), "mem",
                        flags | LEXOPT_SILENT_ERRORS | LEXOPT_SILENT_WARNINGS);
            koToken t;
            int count = 0;
            // The limit stops the loop if a broken lexer kept returning tokens without advancing.
            while (lex.ReadToken(&t) && count < 10) {
                count++;
            }
            EXPECT_LE(lex.GetFileOffset(), (int)strlen(text));
            koStr rest;
            // Called with the tokens normally used up, so this raw line reader has to respect the
            // end of the text as well.
            lex.ReadRestOfLine(rest);
        }
    }
}

// A NUL within the given length stops token reading, but the position is not at the end: with
// length 3 the "b" is still ahead, so EndOfFile stays false.
TEST(LexerTest, NulInsideTextEndsIt) {
    koTestServices services;
    const char text[] = "a\0b";
    koLexer lex(text, 3, "mem");
    koToken t;
    EXPECT_TRUE(lex.ReadToken(&t));
    EXPECT_FALSE(lex.ReadToken(&t));
    EXPECT_FALSE(lex.EndOfFile());
}

// Only one token can be pushed back. Reading it frees the place again, so the second unread works
// and a third without a read between is fatal.
TEST(LexerTest, UnreadTokenAndRewind) {
    koTestServices services;
    const char text[] = "alpha beta";
    koLexer lex(text, (int)strlen(text), "mem");
    koToken a;
    koToken b;
    ASSERT_TRUE(lex.ReadToken(&a));
    lex.UnreadToken(&a);
    ASSERT_TRUE(lex.ReadToken(&b));
    EXPECT_STREQ(b.c_str(), "alpha");
    lex.UnreadToken(&b);
    EXPECT_THROW(lex.UnreadToken(&b), koTestFatalError);
    ASSERT_EQ(services.common.fatals.size(), 1u);
    EXPECT_EQ(services.common.fatals[0], "koLexer::unreadToken, unread token twice\n");
}

TEST(LexerTest, LoadingErrors) {
    koTestServices services;
    const char text[] = "x";
    koLexer lex;
    koToken t;
    // Default flags make these misuse errors throw, and the message is recorded first, so back()
    // is the one just raised.
    EXPECT_THROW(lex.ReadToken(&t), koException);
    EXPECT_EQ(services.common.errors.back(), "koLexer::ReadToken: no file loaded");
    EXPECT_TRUE(lex.LoadMemory(text, 1, "mem"));
    EXPECT_THROW(lex.LoadMemory(text, 1, "mem"), koException);
    EXPECT_EQ(services.common.errors.back(), "koLexer::LoadMemory: another script already loaded");
    EXPECT_THROW(lex.LoadFile("x.txt"), koException);
    EXPECT_EQ(services.common.errors.back(), "koLexer::LoadFile: another script already loaded");
    // The source has to be released before another load; the two refused loads above left the
    // first one in place.
    lex.FreeSource();
    EXPECT_FALSE(lex.IsLoaded());
    // A missing file is reported only by the return value, without a warning.
    EXPECT_FALSE(lex.LoadFile("missing.txt"));
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST(LexerTest, LoadFileThroughTheFileSystem) {
    koTestServices services;
    services.files.files["scripts/a.txt"] = "first\n  second";
    services.files.timestamps["scripts/a.txt"] = 1234;
    koLexer::SetBaseFolder("scripts");
    koLexer lex("a.txt");
    // The base folder is static and shared by all lexers. It is reset before the first ASSERT, so
    // a failing test cannot leave it set for later ones.
    koLexer::SetBaseFolder("");
    ASSERT_TRUE(lex.IsLoaded());
    EXPECT_STREQ(lex.GetFileName(), "scripts/a.txt");
    EXPECT_EQ(lex.GetFileTime(), 1234);
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "second");
    EXPECT_EQ(t.line, 2);
    EXPECT_TRUE(lex.EndOfFile());
    lex.Reset();
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "first");
    EXPECT_EQ(t.line, 1);
}

TEST(LexerTest, WhiteSpaceAndRestOfLine) {
    koTestServices services;
    const char text[] = "a // note\nb\n  x y \nc";
    koLexer lex(text, (int)strlen(text), "mem");
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "b");
    EXPECT_EQ(t.linesCrossed, 1);
    koStr ws;
    // The comment counts as white space: the gap between "a" and "b" runs from offset 1 up to 10,
    // a space, "// note" and the newline, so 9 characters.
    EXPECT_EQ(lex.GetLastWhiteSpace(ws), 9);
    EXPECT_STREQ(ws.c_str(), " // note\n");
    EXPECT_EQ(lex.GetLastWhiteSpaceStart(), 1);
    EXPECT_EQ(lex.GetLastWhiteSpaceEnd(), 10);

    // Rest of b's line is empty; the next line is read raw.
    koStr rest;
    lex.ReadRestOfLine(rest);
    EXPECT_STREQ(rest.c_str(), "");
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "x");
    rest = "";
    lex.ReadRestOfLine(rest);
    // The blanks around "y" are trimmed, and the newline is consumed together with the line.
    EXPECT_STREQ(rest.c_str(), "y");
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "c");
    // The newline taken by ReadRestOfLine still counts as crossed for the next token.
    EXPECT_EQ(t.linesCrossed, 1);
    EXPECT_EQ(t.line, 4);
}

TEST(LexerTest, ReadRestOfLineTurnsControlBytesIntoSpaces) {
    koTestServices services;
    const char text[] = "  x\ty \xE9z \nnext";
    koLexer lex(text, (int)strlen(text), "mem");
    koStr rest;
    lex.ReadRestOfLine(rest);
    // The tab and the byte 0xE9 each become one space, so "y" and "z" are two spaces apart: the
    // real one and the replaced byte. Leading and trailing blanks are dropped.
    EXPECT_STREQ(rest.c_str(), "x y  z");
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_EQ(t.linesCrossed, 1);
}

// White space and comments alone end in a quiet false, with no warning or error, even where a
// comment is never closed.
TEST(LexerTest, EmptyTextsYieldNothing) {
    for (const char* text : {"", "   \n\t ", "// only\n", "/* only */", "/*/"}) {
        SCOPED_TRACE(text);
        koTestServices services;
        koLexer lex(text, (int)strlen(text), "mem");
        koToken t;
        EXPECT_FALSE(lex.ReadToken(&t));
        EXPECT_TRUE(services.common.warnings.empty());
        EXPECT_TRUE(services.common.errors.empty());
    }
}

TEST(LexerTest, CustomPunctuationTableIsLongestFirst) {
    // Listed with short entries first on purpose: the lexer has to find the longest match itself,
    // so "====" splits into "===" and "=". The null entry ends the table.
    static const punctuation_t table[] = {{"=", 1}, {"==", 2}, {"=>", 3}, {"===", 4}, {"-", 5}, {nullptr, 0}};
    koTestServices services;
    const char text[] = "==== => = -";
    koLexer lex(text, (int)strlen(text), "mem");
    lex.SetPunctuations(table);
    const char* expected[] = {"===", "=", "=>", "=", "-"};
    const int ids[] = {4, 1, 3, 1, 5};
    koToken t;
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(lex.ReadToken(&t));
        EXPECT_STREQ(t.c_str(), expected[i]);
        EXPECT_EQ(t.subtype, ids[i]);
    }
    EXPECT_STREQ(lex.GetPunctuationFromId(3), "=>");
    // The spelling is part of the text being compared.
    EXPECT_STREQ(lex.GetPunctuationFromId(9), "unkown punctuation");
    EXPECT_EQ(lex.GetPunctuationId("==="), 4);
    // An entry of the built-in table is unknown while a custom table is set, and 0 means not
    // found. Passing null below brings the built-in table back.
    EXPECT_EQ(lex.GetPunctuationId(">>="), 0);

    lex.SetPunctuations(nullptr);
    EXPECT_EQ(lex.GetPunctuationId(">>="), P_RSHIFT_ASSIGN);
    EXPECT_EQ(lex.GetPunctuationId("\xEF\xBF\xBD"), P_REPLACEMENT_CHAR);
}

//
// Parse operations
//

struct ParseFixture : public ::testing::Test {
    koTestServices services;
    // Holds the loaded text for as long as the lexer has it, whatever the lifetime of the string
    // passed to Load.
    std::string text;
    koLexer lex{LEXOPT_ERRORS_AS_WARNINGS};
    void Load(const char* t) {
        text = t;
        // Loading over a loaded source is an error, so the old one is released first.
        lex.FreeSource();
        lex.LoadMemory(text.c_str(), (int)text.size(), "mem");
        services.common.Clear();
    }
    // Joins the warnings since the last Load, one per line; an empty string means there were none.
    std::string Warnings() const {
        std::string all;
        for (const std::string& w : services.common.warnings) {
            all += w + "\n";
        }
        return all;
    }
};

TEST_F(ParseFixture, Numbers) {
    struct Case {
        const char* text;
        int asInt;
        float asFloat;
        const char* intWarning;
    } cases[] = {
        {"-5", -5, -5.0f, ""},
        {"- 2.5", -2, -2.5f, "file mem, line 1: expected integer but found '2.5'\n"},
        {"3.7", 3, 3.7f, ""},
        {"0x10", 16, 16.0f, ""},
        {"abc", 0, 0.0f, "file mem, line 1: expected integer value, found 'abc'\n"},
        {"", 0, 0.0f, "file mem, line 1: couldn't read expected integer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Load(c.text);
        // A minus sign is a token of its own. Without one, 3.7 is cut to 3 silently; after one, an
        // integer is expected, so "- 2.5" warns and still gives -2.
        EXPECT_EQ(lex.ParseInt(), c.asInt);
        EXPECT_EQ(Warnings(), c.intWarning);
        // Loaded again because ParseInt has consumed the text.
        Load(c.text);
        bool failed = true;
        EXPECT_FLOAT_EQ(lex.ParseFloat(&failed), c.asFloat);
    }
}

TEST_F(ParseFixture, ParseFloatReportsByErrorFlag) {
    Load("abc");
    bool failed = false;
    EXPECT_EQ(lex.ParseFloat(&failed), 0.0f);
    EXPECT_TRUE(failed);
    EXPECT_EQ(Warnings(), "file mem, line 1: expected float value, found 'abc'\n");

    Load("");
    EXPECT_EQ(lex.ParseFloat(&failed), 0.0f);
    EXPECT_TRUE(failed);
    EXPECT_EQ(Warnings(), "file mem, line 1: couldn't read expected floating point number\n");

    // Without a flag the failure is the lexer's error, which raises.
    lex.SetFlags(0);
    Load("abc");
    EXPECT_THROW(lex.ParseFloat(), koException);
    EXPECT_EQ(services.common.errors.back(), "file mem, line 1: expected float value, found 'abc'");

    lex.SetFlags(LEXOPT_ERRORS_AS_WARNINGS);
    Load("- x");
    const float f = lex.ParseFloat();
    EXPECT_EQ(f, 0.0f);
    // The failed number counts as 0 and the minus sign is still applied, giving -0.0. It compares
    // equal to 0.0, so only the sign bit shows it.
    EXPECT_TRUE(std::signbit(f));
}

TEST_F(ParseFixture, ParseBool) {
    Load("0.5 1.5 0 7 name");
    // The number is judged by its integer part, so 0.5 is false while 1.5 and 7 are true. A name
    // gives false and two warnings, one for the token and one for the boolean.
    EXPECT_FALSE(lex.ParseBool());
    EXPECT_TRUE(lex.ParseBool());
    EXPECT_FALSE(lex.ParseBool());
    EXPECT_TRUE(lex.ParseBool());
    EXPECT_FALSE(lex.ParseBool());
    EXPECT_EQ(Warnings(),
              "file mem, line 1: expected a number but found 'name'\n"
              "file mem, line 1: couldn't read expected boolean\n");
}

TEST_F(ParseFixture, ExpectOperations) {
    koToken t;
    Load("a");
    EXPECT_FALSE(lex.ExpectTokenString("b"));
    // The failed call above consumed "a", so this one meets the end of the text and gives a
    // different message.
    EXPECT_FALSE(lex.ExpectTokenString("b"));
    EXPECT_FALSE(lex.ExpectAnyToken(&t));
    EXPECT_EQ(Warnings(),
              "file mem, line 1: expected 'b' but found 'a'\n"
              "file mem, line 1: couldn't find expected 'b'\n"
              "file mem, line 1: couldn't read expected token\n");

    Load("\"s\" 12 0x1F 1.5 { ; name");
    // Each failed expectation consumes its token and still stores it in t, so the calls below walk
    // through the loaded text one token at a time.
    EXPECT_FALSE(lex.ExpectTokenType(TOKEN_NAME, 0, &t));
    EXPECT_STREQ(t.c_str(), "s");
    EXPECT_FALSE(
        lex.ExpectTokenType(TOKEN_NUMBER, NUMBER_HEX | NUMBER_UNSIGNED | NUMBER_LONG | NUMBER_INTEGER, &t));
    EXPECT_TRUE(lex.ExpectTokenType(TOKEN_NUMBER, NUMBER_HEX, &t));
    // Octal takes precedence over decimal in the wording when both bits are asked for.
    EXPECT_FALSE(lex.ExpectTokenType(TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_OCTAL | NUMBER_INTEGER, &t));
    EXPECT_FALSE(lex.ExpectTokenType(TOKEN_PUNCTUATION, P_BRACECLOSE, &t));
    EXPECT_FALSE(lex.ExpectTokenType(TOKEN_PUNCTUATION, -1, &t));
    // 7 matches no token type, which leads to the "unknown type" wording.
    EXPECT_TRUE(lex.ExpectTokenType(7, 0, &t) == 0);
    EXPECT_EQ(Warnings(),
              "file mem, line 1: expected a name but found 's'\n"
              "file mem, line 1: expected hex unsigned long integer but found '12'\n"
              "file mem, line 1: expected octal integer but found '1.5'\n"
              "file mem, line 1: expected '}' but found '{'\n"
              "file mem, line 1: BUG: wrong punctuation subtype\n"
              "file mem, line 1: expected a unknown type but found 'name'\n");
}

TEST_F(ParseFixture, CheckPeekAndReadOnLine) {
    koToken t;
    Load("a b\nc");
    // A failed check leaves the token in place, and peeking does so even on a match, so "a" is
    // still there for the third call.
    EXPECT_FALSE(lex.CheckTokenString("x"));
    EXPECT_TRUE(lex.PeekTokenString("a"));
    EXPECT_TRUE(lex.CheckTokenString("a"));
    EXPECT_FALSE(lex.CheckTokenType(TOKEN_NUMBER, 0, &t));
    EXPECT_TRUE(lex.ReadTokenOnLine(&t));
    EXPECT_STREQ(t.c_str(), "b");
    // The next token is on another line, so it is refused, t is emptied and "c" stays available.
    // ReadToken then still reports the line crossing.
    EXPECT_FALSE(lex.ReadTokenOnLine(&t));
    EXPECT_STREQ(t.c_str(), "");
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "c");
    EXPECT_EQ(t.linesCrossed, 1);
    EXPECT_FALSE(lex.ReadTokenOnLine(&t));
    EXPECT_EQ(Warnings(), "");
}

TEST_F(ParseFixture, Skipping) {
    koToken t;
    Load("{ a { \"}\" b } c } after");
    // With false, the caller must have read the opening brace already. The quoted "}" is a string
    // token and does not close the section.
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_TRUE(lex.SkipBracedSection(false));
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "after");

    Load("x { y } z");
    // With true, the section's first token is read here. "x" opens nothing, so the nesting is
    // already at zero and the call succeeds after that one token.
    EXPECT_TRUE(lex.SkipBracedSection(true));
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "{");

    Load("{ open");
    EXPECT_FALSE(lex.SkipBracedSection(true));

    Load("a b c\nd e");
    EXPECT_TRUE(lex.SkipRestOfLine());
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "d");
    EXPECT_EQ(t.linesCrossed, 1);
    // Only "e" is left, so the text ends before a new line begins, and that returns false.
    EXPECT_FALSE(lex.SkipRestOfLine());

    Load("a b c");
    EXPECT_TRUE(lex.SkipUntilString("b"));
    // The first call consumed "b", so a second search runs to the end and fails without a warning.
    EXPECT_FALSE(lex.SkipUntilString("b"));
    EXPECT_EQ(Warnings(), "");
}

TEST_F(ParseFixture, GatheringText) {
    koStr out;
    Load("{ a \"b\" 'c'\n { } }");
    // The section is rebuilt from tokens, not copied: each is followed by a space, double quotes
    // are put back, single quotes are lost, and a crossed line becomes \r\n.
    EXPECT_STREQ(lex.ParseBracedSection(out), "{a \"b\" c \r\n{ } } ");
    Load("{ a");
    EXPECT_STREQ(lex.ParseBracedSection(out), "{a ");
    EXPECT_EQ(Warnings(), "file mem, line 1: missing closing brace\n");

    Load("x \"y z\" 1\nnext");
    // Tokens are joined by single spaces without their quotes, and the first token of the next
    // line is left unread.
    EXPECT_STREQ(lex.ParseRestOfLine(out), "x y z 1");
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "next");
}

TEST_F(ParseFixture, ParseBracedSectionExact) {
    koStr out;
    const char block[] = "{\n   a\n  {\n b \"}\"\n  }\n}\ntail";
    Load(block);
    // Braces count even inside quotes: the block ends at the second "}".
    EXPECT_STREQ(lex.ParseBracedSectionExact(out, -1), "{\n   a\n  {\n b \"}\"\n  }");
    EXPECT_EQ(lex.GetLineNum(), 5);

    Load("{\n   a\n    b {\n c\n }\n}\ntail");
    // With a tab count of 0 or more, the original indentation is replaced by tabs that follow the
    // brace depth. Starting at 1, "a" gets one tab, "c" inside the inner braces two, and a closing
    // brace one less than the lines it ends.
    EXPECT_STREQ(lex.ParseBracedSectionExact(out, 1), "{\n\ta\n\tb {\n\t\tc\n\t}\n}");
    Load("{\n  a\n}");
    EXPECT_STREQ(lex.ParseBracedSectionExact(out, 0), "{\na\n}");
}

TEST_F(ParseFixture, Matrices) {
    float m[8] = {};
    Load("( 1 2 3 )");
    EXPECT_TRUE(lex.Parse1DMatrix(3, m));
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[2], 3.0f);

    Load("( 1 2 )");
    // The missing third value makes the ")" fail as a float and be consumed, so the closing
    // parenthesis is then missing too: two warnings from one fault in the text.
    EXPECT_FALSE(lex.Parse1DMatrix(3, m));
    EXPECT_EQ(Warnings(),
              "file mem, line 1: expected float value, found ')'\n"
              "file mem, line 1: couldn't find expected ')'\n");

    Load("( ( 1 2 ) ( 3 -4 ) )");
    EXPECT_TRUE(lex.Parse2DMatrix(2, 2, m));
    // Values are stored row after row, so the second value of the second row is at 1 * 2 + 1 = 3.
    EXPECT_EQ(m[3], -4.0f);
    Load("( ( ( 1 ) ( 2 ) ) ( ( 3 ) ( 4 ) ) )");
    EXPECT_TRUE(lex.Parse3DMatrix(2, 2, 1, m));
    EXPECT_EQ(m[3], 4.0f);

    Load("( 1 2 )");
    // Returns how many values were read, up to the given limit. Too many give 0 and a warning, and
    // an empty list gives 0 without one, so the return value alone does not tell them apart.
    EXPECT_EQ(lex.Parse1DMatrixOpenEnded(4, m), 2);
    Load("( 1 2 3 4 5 )");
    EXPECT_EQ(lex.Parse1DMatrixOpenEnded(4, m), 0);
    EXPECT_EQ(Warnings(), "file mem, line 1: expected ')' but found '5'\n");
    Load("( )");
    EXPECT_EQ(lex.Parse1DMatrixOpenEnded(0, m), 0);
    EXPECT_EQ(Warnings(), "");
}

TEST_F(ParseFixture, NumericStructArray) {
    // One entry per struct field, in declaration order. The output is passed as untyped memory, so
    // this list alone decides whether a float or an int is stored in each place.
    int subtypes[2] = {NUMBER_FLOAT, NUMBER_INTEGER};
    struct {
        float f;
        int i;
    } out[2];
    Load("1.5 -2 2.5 7");
    // Values are taken struct by struct: 1.5 and -2 fill the first, 2.5 and 7 the second.
    lex.ParseNumericStructArray(2, subtypes, 2, out);
    EXPECT_EQ(out[0].f, 1.5f);
    EXPECT_EQ(out[0].i, -2);
    EXPECT_EQ(out[1].f, 2.5f);
    EXPECT_EQ(out[1].i, 7);
}

}  // namespace
