/*
 * Drives koParser over small scripts held in memory, in a table of named files or on disk, and
 * compares its tokens, messages and opened names with exact expectations. The usual path is to
 * create koTestServices, build a parser with LEXOPT_ERRORS_AS_WARNINGS so that errors collect in
 * services.common.warnings, drain it through Texts or a ReadToken loop, and then compare. The
 * services object comes first in each test, because the parser reports and opens files through it.
 * The list of global defines is static, so the test that fills it also empties it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "library/Parser.h"
#include "support/TestServices.h"

namespace {

// Serves twice: as the folder ReadDataFile reads from and, in DumpFile, as the disk root from
// which the parser opens its fixtures.
const std::string kDataDir = std::string(TW_TEST_DATA_DIR) + "/library/parser";

// Binary mode keeps line ends as stored, matching the binary write of the golden files. A file
// that cannot be opened yields an empty string, which differs from any dump because Dump ends with
// "end".
std::string ReadDataFile(const std::string& name) {
    std::ifstream in(kDataDir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Tokens (type, subtype, line, lines crossed, flags, text) and messages in the
// order they happened; the last line tells how reading ended.
std::string Dump(koTestServices& services, koParser& parser) {
    std::string out;
    // Number of warnings already written out. It survives from one token to the next, so each
    // message appears once, ahead of the token whose reading produced it.
    size_t seen = 0;
    koToken t;
    for (;;) {
        const bool got = parser.ReadToken(&t);
        // Runs before the check for the end of input, so messages raised by the last, failing read
        // still land in the dump.
        for (; seen < services.common.warnings.size(); seen++) {
            out += "warning: " + services.common.warnings[seen] + "\n";
        }
        if (!got) {
            break;
        }
        // Five ints of at most 11 characters each, five spaces, the "0x" and the terminator need
        // about 62 bytes, so 96 leaves room.
        char head[96];
        // A number's subtype is a set of flags such as NUMBER_HEX | NUMBER_INTEGER, so it is
        // printed in hex; for the other types it is printed as a plain decimal.
        if (t.type == TOKEN_NUMBER) {
            snprintf(head, sizeof(head), "%d 0x%x %d %d %d ", t.type, t.subtype, t.line, t.linesCrossed,
                     t.flags);
        } else {
            snprintf(head, sizeof(head), "%d %d %d %d %d ", t.type, t.subtype, t.line, t.linesCrossed,
                     t.flags);
        }
        out += head + std::string(t.c_str()) + "\n";
    }
    return out + "end\n";
}

std::string DumpFile(koTestServices& services, const char* name) {
    // Must be set before the parser is built, since the constructor already loads the file by its
    // name.
    services.files.diskRoot = kDataDir;
    koParser parser(name, LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_TRUE(parser.IsLoaded());
    return Dump(services, parser);
}

// The texts of the preprocessed tokens joined by single spaces.
std::string Texts(koParser& parser) {
    // Types are lost here: the string "s" and the name s both give s. A negative result shows as
    // two tokens, so minus three reads "- 3".
    std::string out;
    koToken t;
    while (parser.ReadToken(&t)) {
        if (!out.empty()) {
            out += ' ';
        }
        out += t.c_str();
    }
    return out;
}

// Adds a newline after each message. A message that carries its own newline therefore ends in a
// blank line, which is why some expected texts close with two newlines.
std::string Messages(const koTestServices& services) {
    std::string out;
    for (const std::string& w : services.common.warnings) {
        out += w + "\n";
    }
    return out;
}

}  // namespace

TEST(ParserTest, GoldenPreprocessedDumps) {
    for (const char* fixture : {"main", "recursion", "self"}) {
        SCOPED_TRACE(fixture);
        // Fresh services for each fixture, so one fixture's warnings cannot enter the next one's
        // dump.
        koTestServices services;
        const std::string dump = DumpFile(services, (std::string(fixture) + ".txt").c_str());
        // With this variable set, even to an empty value, the dump is stored as the new golden
        // file before the comparison. The temporary stream closes at the end of its statement, so
        // the read below sees the complete file and the comparison then passes if the write
        // succeeded.
        if (getenv("TW_UPDATE_GOLDEN")) {
            std::ofstream(kDataDir + "/" + fixture + ".dump", std::ios::binary) << dump;
        }
        EXPECT_EQ(dump, ReadDataFile(std::string(fixture) + ".dump"));
    }
}

TEST(ParserTest, ErrorAndWarningTexts) {
    struct Case {
        const char* text;
        const char* message;  // the first message, with the lexer's prefix
    } cases[] = {
        {"#", "file mem, line 1: found '#' without name"},
        {"#\nx", "file mem, line 2: found '#' at end of line"},
        {"# 5", "file mem, line 1: unknown precompiler directive '5'"},
        {"#foo", "file mem, line 1: unknown precompiler directive 'foo'"},
        {"$", "file mem, line 1: found '$' without name"},
        {"$\nx", "file mem, line 2: found '$' at end of line"},
        {"#elif 1", "file mem, line 1: misplaced #elif"},
        {"#if 1\n#else\n#elif 1", "file mem, line 3: misplaced #elif"},
        {"#else", "file mem, line 1: misplaced #else"},
        {"#if 1\n#else\n#else", "file mem, line 3: #else after #else"},
        {"#endif", "file mem, line 1: misplaced #endif"},
        {"#ifdef", "file mem, line 1: #ifdef without name"},
        {"#ifdef 5", "file mem, line 1: expected name after #ifdef, found '5'"},
        {"#ifndef \"s\"", "file mem, line 1: expected name after #ifdef, found 's'"},
        {"#include", "file mem, line 1: #include without file name"},
        {"#include\n\"a\"", "file mem, line 2: #include without file name"},
        {"#include 5", "file mem, line 1: #include without file name"},
        {"#include <>", "file mem, line 1: #include without file name between < >"},
        {"#include <a", "file mem, line 1: #include missing trailing >"},
        {"#include \"nothere.txt\"", "file mem, line 1: file 'nothere.txt' not found"},
        {"#include <dir/nothere.txt>", "file mem, line 1: file 'dir/nothere.txt' not found"},
        {"#line 5", "file mem, line 1: #line directive not supported"},
        {"#error", "file mem, line 1: #error without string"},
        {"#error \"bad\"", "file mem, line 1: #error: bad"},
        {"#warning", "file mem, line 1: #warning without string"},
        {"#warning \"w\"", "file mem, line 1: #warning: w"},
        {"#pragma x y", "file mem, line 1: #pragma directive not supported"},
        {"#define", "file mem, line 1: #define without name"},
        {"#define 5", "file mem, line 1: expected name after #define, found '5'"},
        {"#define F(", "file mem, line 1: expected define parameter"},
        {"#define F(x,", "file mem, line 1: expected define parameter"},
        {"#define F(5)", "file mem, line 1: invalid define parameter"},
        // the first parameter is read preprocessed, so a define's name expands
        {"#define A 1\n#define F(A) A", "file mem, line 2: invalid define parameter"},
        {"#define F(x, x)", "file mem, line 1: two the same define parameters"},
        {"#define F(x", "file mem, line 1: define parameters not terminated"},
        {"#define F(x y)", "file mem, line 1: define not terminated"},
        {"#define F ## a", "file mem, line 1: define with misplaced ##"},
        {"#define F a ##", "file mem, line 1: define with misplaced ##"},
        {"#define A 1\n#define A 2", "file mem, line 2: redefinition of 'A'"},
        {"#define A A", "file mem, line 1: recursive define (removed recursion)"},
        {"#undef", "file mem, line 1: undef without name"},
        {"#undef 5", "file mem, line 1: expected name but found '5'"},
        {"#define F(x) x\nF", "file mem, line 2: define 'F' missing parameters"},
        {"#define F(x) x\nF y", "file mem, line 2: define 'F' missing parameters"},
        {"#define F(x) x\nF(a", "file mem, line 2: define 'F' incomplete"},
        {"#define F(x) #", "file mem, line 1: "},  // no message at definition
        {"#define F(x) # y\nF(1)", "file mem, line 2: stringizing operator without define parameter"},
        {"#define F(x, y) x\nF(,1)", "file mem, line 2: too many comma's"},
        {"#define F(x) x\nF(a, b)", "file mem, line 2: too many define parameters"},
        {"#define F(x) x\nF()", "file mem, line 2: too few define parameters"},
        {"#define F(x, y) x\nF(a)", "file mem, line 2: too few define parameters"},
        {"#define C(a, b) a ## b\nC(1.5, 2.5)", "file mem, line 2: can't merge '1.5' with '2.5'"},
        {"#define C(a, b) a ## b\nC(x, 1.5)", "file mem, line 2: can't merge 'x' with '1.5'"},
        {"#define C(a, b) a ## b\nC(0x1, 2)", "file mem, line 2: can't merge '0x1' with '2'"},
        {"#define C(a, b) a ## b\nC(\"s\", x)", "file mem, line 2: can't merge 's' with 'x'"},
        {"#if\n", "file mem, line 2: no value after #if/#elif"},
        {"#if X", "file mem, line 1: can't Evaluate 'X', not defined"},
        {"#if \"s\"", "file mem, line 1: can't Evaluate 's'"},
        {"$evalint", "file mem, line 1: no leading ( after $evalint/$evalfloat"},
        {"$evalint(", "file mem, line 1: nothing to Evaluate"},
        {"$evalint(X)", "file mem, line 1: can't Evaluate 'X', not defined"},
        {"$evalint(\"s\")", "file mem, line 1: can't Evaluate 's'"},
        // Names outside the search paths are not found, although these exist.
        {"#include \"/etc/passwd\"", "file mem, line 1: file '/etc/passwd' not found"},
        {"#include \"a/../../b\"", "file mem, line 1: file 'a/../../b' not found"},
        {"#include \"..\\\\b\"", "file mem, line 1: file '../b' not found"},
        {"#include <c:/b>", "file mem, line 1: file 'c:/b' not found"},
        {"#include </etc/passwd>", "file mem, line 1: file '/etc/passwd' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koTestServices services;
        koParser parser(c.text, (int)strlen(c.text), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        // The tokens themselves are dropped; reading on to the end is what makes the directives
        // run and report.
        koToken t;
        while (parser.ReadToken(&t)) {
        }
        // The bare prefix is a marker, not a text to match: it stands for a case that must produce
        // no warning at all.
        if (!strcmp(c.message, "file mem, line 1: ")) {
            EXPECT_TRUE(services.common.warnings.empty());
            continue;
        }
        // An ASSERT and not an EXPECT, because the next line indexes the first element.
        ASSERT_FALSE(services.common.warnings.empty());
        EXPECT_EQ(services.common.warnings[0], c.message);
    }
}

// Shows three treatments of the same #error: by default it raises koException, the downgrade flag
// used elsewhere turns it into a warning, and LEXOPT_SILENT_ERRORS drops it.
TEST(ParserTest, ErrorsRaiseUnlessDowngraded) {
    koTestServices services;
    const char text[] = "a\n#error \"stop\"\nb";
    koParser parser(text, (int)strlen(text), "mem");
    koToken t;
    EXPECT_TRUE(parser.ReadToken(&t));
    EXPECT_THROW(parser.ReadToken(&t), koException);
    EXPECT_EQ(services.common.errors.back(), "file mem, line 2: #error: stop");

    // A second services object and parser over the same text. Both names around the directive come
    // through, so a silenced #error does not end the reading.
    koTestServices silent;
    koParser quiet(text, (int)strlen(text), "mem", LEXOPT_SILENT_ERRORS);
    EXPECT_EQ(Texts(quiet), "a b");
    EXPECT_TRUE(silent.common.warnings.empty());
}

// Separates misuse by the caller, which is fatal, from a missing file, which is an ordinary false
// result.
TEST(ParserTest, FatalMisuse) {
    koTestServices services;
    koParser parser;
    koToken t;
    // A default-constructed parser holds no source, and reading from it before a load is fatal.
    EXPECT_THROW(parser.ReadSourceToken(&t), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koParser::ReadSourceToken: not loaded");
    ASSERT_TRUE(parser.LoadMemory("a", 1, "one"));
    // A parser holds one source at a time: a second load is fatal whether it comes from memory or
    // from a file, and the source has to be released with FreeSource first.
    EXPECT_THROW(parser.LoadMemory("b", 1, "two"), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koParser::loadMemory: another source already loaded");
    EXPECT_THROW(parser.LoadFile("x"), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koParser::loadFile: another source already loaded");
    // Uses a new parser, since the one above still holds a source and would fail fatally before
    // looking for the file.
    EXPECT_FALSE(koParser().LoadFile("missing.txt"));
}

// Integer results wrap in 64 bits: the fifth power of 2147483647 leaves -2^63 + 5 * 2^31 - 1,
// which is -9223372026117357569. A literal keeps its low 32 bits, so 4294967297, or 2^32 + 1,
// becomes 1. Division cuts toward zero, -7 / 2 giving -3, and in integer mode 0.5 counts as 0, so
// 1 / 0.5 is a division by zero. Float results carry two decimals: 1 / 8 prints 0.12.
TEST(ParserTest, ExpressionTable) {
    struct Case {
        const char* directive;  // "#eval", "#evalfloat", "$evalint" or "$evalfloat"
        const char* expr;
        // Holds one of two things, and the loop decides which by whether a warning was raised. A
        // case expecting a message but raising none still fails, because its tokens are then
        // compared with the message.
        const char* result;  // the result's token texts, or the first message
    } cases[] = {
        {"#eval", "2 + 3 * 4", "14"},
        {"#eval", "(2 + 3) * 4", "20"},
        {"#eval", "8 - 2 - 1", "5"},
        {"#eval", "1 || 0 && 0", "1"},
        {"#eval", "1 ? 2 : 3", "2"},
        {"#eval", "0 ? 2 : 3", "3"},
        {"#eval", "7 / 2", "3"},
        {"#eval", "-7 / 2", "- 3"},
        {"#eval", "-7 % 3", "- 1"},
        {"#eval", "- 5", "- 5"},
        {"#eval", "1 << 64", "1"},
        {"#eval", "-8 >> 1", "- 4"},
        {"#eval", "4294967297", "1"},
        {"#eval", "~0", "- 1"},
        {"#eval", "!0 + !5", "1"},
        {"#eval", "6 & 3 | 8 ^ 1", "11"},
        {"#eval", "3 >= 3 == 1 != 0", "1"},
        {"#eval", "2 < 1 || 2 > 1 && 1 <= 1", "1"},
        {"#eval", "((1))", "1"},
        {"#eval", "2147483647 * 2147483647 * 2147483647 * 2147483647 * 2147483647", "- 9223372026117357569"},
        {"#eval", "1 << 63", "- 9223372036854775808"},
        {"#evalfloat", "7 / 2", "3.50"},
        {"#evalfloat", "1 / 0.5", "2.00"},
        {"#evalfloat", "-1.5 * 2", "- 3.00"},
        {"#evalfloat", "0 ? 1.5 : 2.25", "2.25"},
        {"#evalfloat", "1 == 1.0", "1.00"},
        {"$evalint", "(1+2)", "3"},
        {"$evalint", "(1+(2*3)) tail", "7 tail"},
        {"$evalint", "(2 * 3", "6"},
        {"$evalfloat", "(1 / 8)", "0.12"},
        {"$evalfloat", "(-1 / 4)", "- 0.25"},
        {"#eval", "1 ? 2 ? 3 : 4 : 5", "? after ? in #if/#elif"},
        {"#eval", "1 : 2", ": without ? in #if/#elif"},
        {"#eval", "1 / 0", "divide by zero in #if/#elif\n"},
        {"#eval", "1 % 0", "divide by zero in #if/#elif\n"},
        {"#eval", "1 / 0.5", "divide by zero in #if/#elif\n"},
        {"#eval", "(1 << 63) / -1", "- 9223372036854775808"},
        {"#eval", "7 / -1", "- 7"},
        {"#eval", "(1 << 63) % -1", "0"},
        {"#evalfloat", "(1 << 0) / 1", "illigal operator '<<' on floating point operands\n"},
        {"#evalfloat", "1 / 0", "divide by zero in #if/#elif\n"},
        {"#evalfloat", "5 % 2", "illigal operator '%' on floating point operands\n"},
        {"#evalfloat", "~1", "illigal operator '~' on floating point operands\n"},
        {"#eval", "-(1)", "misplaced minus sign in #if/#elif"},
        {"#eval", "1 2", "syntax error in #if/#elif"},
        {"#eval", "1 defined X", "syntax error in #if/#elif"},
        {"#eval", "defined", "defined() without name in #if/#elif"},
        {"#eval", "defined(X", "defined missing ) in #if/#elif"},
        {"#eval", "1)", "too many ) in #if/#elsif"},
        {"#eval", "(1", "too many ( in #if/#elif"},
        {"#eval", "1 !", "! or ~ after value in #if/#elif"},
        {"#eval", "1 ++ 2", "++ or -- used in #if/#elif"},
        {"#eval", "1 * * 2", "operator '*' after operator in #if/#elif"},
        {"#eval", "1 = 2", "invalid operator '=' in #if/#elif"},
        {"#eval", "1 +", "trailing operator in #if/#elif"},
        {"$evalint", "()", "trailing operator in #if/#elif"},
    };
    for (const Case& c : cases) {
        // The # forms need a space before the expression, as in "#eval 7 / 2", while the $ forms
        // take their parenthesis directly, as in "$evalint(1+2)". The closing newline ends the
        // directive's line.
        const std::string text =
            std::string(c.directive) + (c.directive[0] == '#' ? " " : "") + c.expr + "\n";
        SCOPED_TRACE(text);
        koTestServices services;
        koParser parser(text.c_str(), (int)text.size(), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        const std::string texts = Texts(parser);
        if (services.common.warnings.empty()) {
            EXPECT_EQ(texts, c.result);
        } else {
            // the line is wherever the lexer stood when the expression was complete
            const std::string& message = services.common.warnings[0];
            // Cuts the "file mem, line N: " prefix at its first colon and space, so the table need
            // not state a line number. A newline belonging to the message stays in the compared
            // text.
            EXPECT_EQ(message.substr(message.find(": ") + 2), c.result);
            // After a failed # directive no token comes out at all; after a failed $ directive the
            // "$" itself is still returned, and reading ends there.
            EXPECT_EQ(texts, c.directive[0] == '$' ? "$" : "");
        }
    }
}

// Tests an expression exactly at the limit of values, then one past it, then one with too many
// operators.
TEST(ParserTest, ExpressionLimitsAndDefinedForms) {
    koTestServices services;
    // One value plus 63 times "+1" makes 64 values joined by 63 operators, the largest sum that
    // still fits; its result is 64.
    std::string sum64 = "1";
    for (int i = 1; i < 64; i++) {
        sum64 += "+1";
    }
    // Also covers defined with and without parentheses, and its negation for a name that has no
    // define. All three must hold for the sum inside the group to be read.
    const std::string ok =
        "#define X\n#if defined(X) && defined X && !defined Y\n$evalint(" + sum64 + ")\n#endif\n";
    koParser parser(ok.c_str(), (int)ok.size(), "mem", LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_EQ(Texts(parser), "64");
    EXPECT_TRUE(services.common.warnings.empty());

    const std::string values = "#eval " + sum64 + "+1\n";
    koParser tooManyValues(values.c_str(), (int)values.size(), "mem", LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_EQ(Texts(tooManyValues), "");
    EXPECT_EQ(Messages(services), "file mem, line 2: out of value space\n\n");

    // The same services object is used again, so the message of the parser above has to go before
    // the next comparison.
    services.common.Clear();
    std::string ops = "#eval";
    // 65 operators on a single value, so the limit of operators is reached while the values stay
    // far below theirs.
    for (int i = 0; i < 65; i++) {
        ops += " !";
    }
    ops += " 1\n";
    koParser tooManyOps(ops.c_str(), (int)ops.size(), "mem", LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_EQ(Texts(tooManyOps), "");
    EXPECT_EQ(Messages(services), "file mem, line 2: out of operator space\n\n");
}

// An #elif group is read whenever its own condition holds; an #else group
// exactly when the group right before it was skipped.
TEST(ParserTest, ElifAndElseFollowTheGroupBeforeThem) {
    // For example, "#if 1 a, #elif 0 b, #else c" gives "a c": the #else looks at the skipped #elif
    // group before it, not at the #if group that was read. With two true #elif groups after "#if
    // 0", both are read and the #else is skipped, giving "b c".
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"#if 1\na\n#elif 1\nb\n#endif", "a b"},
        {"#if 1\na\n#elif 0\nb\n#else\nc\n#endif", "a c"},
        {"#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif", "b c"},
        {"#if 0\na\n#elif 0\nb\n#else\nc\n#endif", "c"},
        {"#if 1\na\n#else\nb\n#endif", "a"},
        {"#ifdef NONE\na\n#elif 1\nb\n#else\nc\n#endif", "b"},
        {"#if 0\n#if 1\na\n#else\nb\n#endif\n#else\nc\n#endif", "c"},
        {"#if 0\n#if 0\na\n#elif 1\nb\n#endif\n#endif\nz", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koTestServices services;
        koParser parser(c.text, (int)strlen(c.text), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        // In the last two cases an outer "#if 0" keeps its whole inside skipped, even where a
        // nested #else or "#elif 1" would be read on its own.
        EXPECT_EQ(Texts(parser), c.tokens);
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

// Three limits are covered: the depth of one expansion, the total number of expansions in a parse,
// and the number of tokens expansion may produce. Each catches a growth the other two would notice
// late or not at all.
TEST(ParserTest, DefinesExpandingIntoEachOtherStop) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"#define A B\n#define B A\nA", "define 'A' expands more than 256 levels deep"},
        {"#define A B B\n#define B A A\nA", "define 'A' expands more than 256 levels deep"},
        {"#define F(x) G(x)\n#define G(x) F(x)\nF(1)", "define 'F' expands more than 256 levels deep"},
        {"#define A (B)\n#define B (A)\n#if A\n#endif", "define 'A' expands more than 256 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koTestServices services;
        koParser parser(c.text, (int)strlen(c.text), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        koToken t;
        int count = 0;
        // The cap keeps a parser whose limit does not hold from running this test without end.
        while (parser.ReadToken(&t) && count < 100000) {
            count++;
        }
        ASSERT_FALSE(services.common.warnings.empty());
        // Looks at the last warning and searches inside it, so the file and line prefix does not
        // matter here.
        EXPECT_NE(services.common.warnings.back().find(c.message), std::string::npos)
            << services.common.warnings.back();
    }

    // a chain that doubles at every level is stopped by the total count
    std::string doubling;
    // D0 becomes two D1, each of them two D2, and so on down to D40, which has no define. That is
    // 2^40 tokens at a depth of only 40, far below the 256 levels, so the depth limit cannot stop
    // it.
    for (int i = 0; i < 40; i++) {
        doubling += "#define D" + std::to_string(i) + " D" + std::to_string(i + 1) + " D" +
                    std::to_string(i + 1) + "\n";
    }
    doubling += "D0\n";
    koTestServices services;
    // This constructor takes flags alone, which leaves room to set the limit before LoadMemory
    // brings in the text.
    koParser parser(LEXOPT_ERRORS_AS_WARNINGS);
    parser.SetExpansionLimit(10000);
    ASSERT_TRUE(parser.LoadMemory(doubling.c_str(), (int)doubling.size(), "mem"));
    koToken t;
    int count = 0;
    while (parser.ReadToken(&t)) {
        count++;
    }
    EXPECT_LT(count, 10000);
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(services.common.warnings.back(), "file mem, line 41: more than 10000 define expansions");

    // a parameter used twice doubles its argument at every nesting level: few
    // expansions, exponentially many tokens, stopped by the count of tokens
    std::string nested = "1";
    // Wraps the text 40 times, giving TWICE(TWICE(...1...)). Only 40 uses are written down, but
    // full expansion would yield 2^40 ones.
    for (int i = 0; i < 40; i++) {
        nested = "TWICE(" + nested + ")";
    }
    nested = "#define TWICE(x) x x\n" + nested + "\n";
    // Needed because the first warning is checked below, and without this it would be the one left
    // by the doubling chain.
    services.common.Clear();
    koParser twice(LEXOPT_ERRORS_AS_WARNINGS);
    twice.SetExpandedTokenLimit(10000);
    ASSERT_TRUE(twice.LoadMemory(nested.c_str(), (int)nested.size(), "mem"));
    count = 0;
    while (twice.ReadToken(&t) && count < 100000) {
        count++;
    }
    // A loose bound at twice the limit: it shows that the output stays in the limit's range
    // without fixing the exact number of tokens delivered.
    EXPECT_LT(count, 20000);
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(services.common.warnings.front(),
              "file mem, line 2: define 'TWICE' expands to more than 10000 tokens");
}

// An include is tried beside the including file, then under its bare name, then under the include
// path. b.script exists both in scripts and at the root, and the copy in scripts wins.
TEST(ParserTest, IncludeSearchOrder) {
    koTestServices services;
    services.files.files["scripts/b.script"] = "from_scripts";
    services.files.files["b.script"] = "from_root";
    services.files.files["inc/c.script"] = "from_include_path";
    // The part of the path up to the .pk4 archive is dropped for the search: the first name tried
    // is scripts/b.script, without base/pak000.pk4 in front.
    services.files.files["base/pak000.pk4/scripts/a.script"] = "#include \"b.script\"\n#include \"c.script\"";
    koParser parser("base/pak000.pk4/scripts/a.script", LEXOPT_ERRORS_AS_WARNINGS);
    // Setting the path after construction is early enough, because includes are resolved while
    // tokens are read and not when the file is loaded.
    parser.SetIncludePath("inc");
    EXPECT_EQ(Texts(parser), "from_scripts from_include_path");
    EXPECT_TRUE(services.common.warnings.empty());
    // The list also holds attempts that failed. For c.script that is scripts/c.script and c.script
    // before inc/c.script is found.
    const std::vector<std::string> expected = {"base/pak000.pk4/scripts/a.script", "scripts/b.script",
                                               "scripts/c.script", "c.script", "inc/c.script"};
    EXPECT_EQ(services.files.opened, expected);
}

// An absolute name or one climbing with ".." is not looked for at all.
TEST(ParserTest, IncludesOutsideTheSearchPathsAreNotFound) {
    koTestServices services;
    // Files exist under the plain, the shortened and the climbing forms of the name, so "not
    // found" has to come from rejecting the name and not from a missing entry.
    for (const char* name : {"/etc/passwd", "etc/passwd", "../etc/passwd", "scripts/../etc/passwd"}) {
        services.files.files[name] = "secret";
    }
    services.files.files["scripts/a.script"] = "#include \"/etc/passwd\"\n#include \"../etc/passwd\"\nok";
    koParser parser("scripts/a.script", LEXOPT_ERRORS_AS_WARNINGS);
    // The failed include ends the reading, so the second include and the "ok" are not reached;
    // this is also why a single warning is expected.
    EXPECT_EQ(Texts(parser), "");
    const std::vector<std::string> opened = {"scripts/a.script"};
    EXPECT_EQ(services.files.opened, opened);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "file scripts/a.script, line 1: file '/etc/passwd' not found");
}

// Reading a define's first parameter runs the directives it meets: a
// "#define F(" closing every line ends with an error instead of nesting one
// directive per line, and a directive there cannot free the define being
// read.
TEST(ParserTest, DirectivesInADefinesHeadAreBounded) {
    koTestServices services;
    std::string text;
    // Far more lines than the nesting limit. If every head opened another level of calls, 100000
    // of them could exhaust the stack.
    for (int i = 0; i < 100000; i++) {
        text += "#define F" + std::to_string(i) + "(\n";
    }
    koParser parser(text.c_str(), (int)text.size(), "mem", LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_EQ(Texts(parser), "");
    ASSERT_FALSE(services.common.warnings.empty());
    // The line is derived from the limit and not from the length of the text, which shows that the
    // descent stops two lines past MAX_NESTED_DEFINE_HEADS.
    EXPECT_EQ(services.common.warnings[0], "file mem, line " +
                                               std::to_string(koParser::MAX_NESTED_DEFINE_HEADS + 2) +
                                               ": expected define parameter");

    for (const char* again : {"#define F(\n#define F(x) x\nF(1)", "#define F(\n#undef F\nF"}) {
        SCOPED_TRACE(again);
        services.common.warnings.clear();
        koParser locked(again, (int)strlen(again), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        // The tokens do not matter here; the call is made to run the directives.
        Texts(locked);
        ASSERT_FALSE(services.common.warnings.empty());
        EXPECT_TRUE(services.common.warnings[0] == "file mem, line 2: can't redefine 'F'" ||
                    services.common.warnings[0] == "file mem, line 2: can't undef 'F'")
            << services.common.warnings[0];
    }
}

// Includes nest as deep as the files go; the budget of files is what bounds
// them.
TEST(ParserTest, IncludesNestAsDeepAsTheFilesGo) {
    koTestServices services;
    // each file includes the next under a new name
    for (int i = 0; i < 100; i++) {
        // d0 includes d1, and so on to d100. The x after each include is read once the included
        // file is finished, so the innermost "end" comes first and 100 x follow while the levels
        // unwind.
        services.files.files["d" + std::to_string(i)] = "#include \"d" + std::to_string(i + 1) + "\"\nx";
    }
    services.files.files["d100"] = "end";
    koParser parser("d0", LEXOPT_ERRORS_AS_WARNINGS);
    std::string texts = Texts(parser);
    EXPECT_EQ(texts.substr(0, 4), "end ");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), 'x'), 100);
    EXPECT_TRUE(services.common.warnings.empty());
}
// Includes that fan out (each file including the next twice) or repeat a
// large file stay within one parse's budget of files and bytes, and the
// first include past it is named once.
TEST(ParserTest, IncludesFanOutOnlyUpToTheBudget) {
    koTestServices services;
    for (int i = 0; i < 30; i++) {
        const std::string next = "\"f" + std::to_string(i + 1) + "\"";
        // Each file doubles the includes below it, so without a budget f0 would lead to 2^30
        // readings of f30.
        services.files.files["f" + std::to_string(i)] = "#include " + next + "\n#include " + next + "\nx";
    }
    services.files.files["f30"] = "x";
    // The size is 4 * 1048576 + 6 = 4194310 bytes, nearly all inside a comment, and it yields the
    // single token y. After 15 copies 4194214 bytes remain, 96 too few for a 16th.
    const std::string big = "/*" + std::string(4 << 20, ' ') + "*/ y";
    services.files.files["big"] = big;
    std::string repeats;
    for (int i = 0; i < 20; i++) {
        repeats += "#include \"big\"\n";
    }
    services.files.files["repeats"] = repeats;
    // The messages spell out the budgets as plain numbers, so changing a limit of files or bytes
    // means changing these texts too.
    const struct {
        const char* file;
        int tokens;
        const char* warning;
    } cases[] = {
        {"f0", koParser::MAX_INCLUDED_FILES,
         "file f29, line 2: #include of 'f30' skipped: this parse already read 1024 included files of 16698 "
         "bytes"},
        // the 16th would pass the bytes: no file is read past them
        {"repeats", 15,
         "file repeats, line 16: #include of 'big' skipped: it is longer than the 4194214 bytes this parse "
         "may still read"},
    };
    for (const auto& c : cases) {
        // The file table is shared by both cases and stays; only the warnings are emptied.
        services.common.warnings.clear();
        koParser parser(c.file, LEXOPT_ERRORS_AS_WARNINGS);
        int tokens = 0;
        koToken t;
        while (parser.ReadToken(&t)) {
            tokens++;
        }
        // A file contributes at most one token, so f0 can give one for each included file plus its
        // own. The extra 30 is slack on an upper bound.
        EXPECT_LE(tokens, c.tokens + 30) << c.file;
        // Exactly one warning, although many more includes are skipped after the first: the later
        // ones add no message.
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.file;
        EXPECT_EQ(services.common.warnings[0], c.warning);
    }
}

// Names that all shared one bucket of the table's former hash (each keeps
// the weighted sum of its letters: +1, -2, +1 on three neighbours): the
// table finds each of thousands of them, also after #undef and as it grows.
TEST(ParserTest, ManyDefinesOfCollidingNames) {
    koTestServices services;
    std::vector<std::string> names;
    // 13^4 gives 28561 names. The four base-13 digits of n choose the four groups of three
    // letters, so no two names are equal.
    for (int n = 0; n < 13 * 13 * 13 * 13; n++) {
        std::string name(12, 'm');
        for (int t = 0, v = n; t < 4; t++, v /= 13) {
            // k runs from -6 to 6, which keeps every letter between a and y: n = 0 gives k = -6
            // four times and the name gyggyggyggyg. With weights p, p + 1 and p + 2 the three
            // changes cancel, since p - 2(p + 1) + (p + 2) = 0.
            const int k = v % 13 - 6;
            name[t * 3] = static_cast<char>('m' + k);
            name[t * 3 + 1] = static_cast<char>('m' - 2 * k);
            name[t * 3 + 2] = static_cast<char>('m' + k);
        }
        names.push_back(name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); i++) {
        // Each name expands to its own index, so a lookup that returned a neighbour's define would
        // show up as a wrong number.
        text += "#define " + names[i] + " " + std::to_string(i) + "\n";
    }
    // Removes the names at even indices after all have been defined, and before any is used.
    for (size_t i = 0; i < names.size(); i += 2) {
        text += "#undef " + names[i] + "\n";
    }
    for (size_t i = 0; i < names.size(); i++) {
        text += names[i] + "\n";
    }
    // Built without the downgrade flag, so an unexpected error raises instead of being collected.
    koParser parser(text.c_str(), static_cast<int>(text.size()), "mem");
    koToken t;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_TRUE(parser.ReadToken(&t));
        // Names at odd indices still expand to their number; those at even indices come back
        // unchanged, as names without a define.
        ASSERT_EQ(std::string(t.c_str()), i % 2 ? std::to_string(i) : names[i]) << i;
    }
    EXPECT_FALSE(parser.ReadToken(&t));
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST(ParserTest, SourceTokensAndLineRule) {
    koTestServices services;
    const char text[] = "a b\nc";
    koParser parser(text, (int)strlen(text), "mem");
    koToken t;
    // Tokens put back form a stack: one, then two, then a minus sign are pushed, and they come out
    // in reverse order ahead of the source text.
    t = "one";
    parser.UnreadSourceToken(&t);
    t = "two";
    parser.UnreadSourceToken(&t);
    parser.UnreadSignToken();
    EXPECT_EQ(Texts(parser), "- two one a b c");

    // a backslash continues a directive line and is never returned
    const char cont[] = "#define X 1 \\\n + 2\n$evalint(X) \\";
    koParser lines(cont, (int)strlen(cont), "mem");
    EXPECT_EQ(Texts(lines), "3 \\");
}

TEST(ParserTest, GlobalDefinesAreCopiedAtFirstLoad) {
    koTestServices services;
    // Global defines belong to the class and not to a parser, so this one is registered before any
    // parser exists.
    ASSERT_TRUE(koParser::AddGlobalDefine("G1 one"));
    koParser parser;
    ASSERT_TRUE(parser.LoadMemory("G1 G2", 5, "mem"));
    // Added after the load, so this parser's own table does not have it and G2 comes out as a
    // plain name.
    ASSERT_TRUE(koParser::AddGlobalDefine("G2(x) x two"));
    EXPECT_EQ(Texts(parser), "one G2");

    // kept defines are not copied again
    parser.FreeSource(true);
    ASSERT_TRUE(parser.LoadMemory("G1 G2(2)", 8, "mem"));
    EXPECT_EQ(Texts(parser), "one G2 ( 2 )");
    // Without the argument the table goes as well, and the next load builds a new one that
    // includes G2.
    parser.FreeSource();
    ASSERT_TRUE(parser.LoadMemory("G1 G2(2)", 8, "mem"));
    EXPECT_EQ(Texts(parser), "one 2 two");

    EXPECT_TRUE(koParser::RemoveGlobalDefine("G2"));
    EXPECT_FALSE(koParser::RemoveGlobalDefine("G2"));
    // Leaves the static list empty, so that G1 does not reach tests that run later in the same
    // process.
    koParser::RemoveAllGlobalDefines();
    EXPECT_EQ(koParser::globaldefines, nullptr);
}

TEST(ParserTest, DefineOperations) {
    koTestServices services;
    koParser parser(LEXOPT_ERRORS_AS_WARNINGS);
    EXPECT_FALSE(parser.AddDefine("A 1"));  // no table before the first load
    const char text[] = "A F(2) __LINE__\n__FILE__ __STDC__ __DATE__ , __TIME__";
    ASSERT_TRUE(parser.LoadMemory(text, (int)strlen(text), "mem"));
    // Defines added after the load still apply to the loaded text, because names are expanded as
    // tokens are read.
    EXPECT_TRUE(parser.AddDefine("A 1"));
    EXPECT_TRUE(parser.AddDefine("F(x) x x"));
    parser.AddBuiltinDefines();
    koToken t;
    std::vector<koToken> got;
    while (parser.ReadToken(&t)) {
        got.push_back(t);
    }
    // A gives one token, F(2) gives two, and __LINE__, __FILE__, __DATE__, the comma and __TIME__
    // give one each, eight in all. __STDC__ gives none, just a warning.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(std::string(got[0].c_str()), "1");
    EXPECT_EQ(std::string(got[3].c_str()), "1");
    EXPECT_EQ(got[3].subtype, 0x10003);
    EXPECT_EQ(got[3].intValue, 1u);
    EXPECT_EQ(std::string(got[4].c_str()), "mem");
    // The file name arrives as a name token, whereas __DATE__ arrives as a string.
    EXPECT_EQ(got[4].type, TOKEN_NAME);
    EXPECT_EQ(got[4].line, 2);
    EXPECT_EQ(got[5].type, TOKEN_STRING);  // __DATE__
    // The date has the form "Mmm dd yyyy", which is 11 characters; the length does not count
    // quotes.
    EXPECT_EQ(got[5].Length(), 11);
    EXPECT_EQ(got[7].Length(), 8);  // __TIME__ hh:mm:ss
    EXPECT_EQ(Messages(services), "file mem, line 2: __STDC__ not supported\n\n");

    // builtins are locked
    services.common.Clear();
    // Keeping the defines is the point here: the builtins must still be in the table for the two
    // directives to be refused.
    parser.FreeSource(true);
    const char locked[] = "#undef __LINE__\n#define __LINE__ 2";
    ASSERT_TRUE(parser.LoadMemory(locked, (int)strlen(locked), "mem"));
    EXPECT_EQ(Texts(parser), "");
    EXPECT_EQ(Messages(services),
              "file mem, line 1: can't undef '__LINE__'\nfile mem, line 2: can't redefine '__LINE__'\n");

    struct Printed {
        const char* text;
        const char* lines;
    } printed[] = {
        {"M(a, b) a + b", "define->name = M\ndefine->flags = 0\ndefine->builtin = 0\ndefine->numparms = 2\n"},
        {"F() x", "define->name = F\ndefine->flags = 0\ndefine->builtin = 0\ndefine->numparms = 0\n"},
    };
    for (const Printed& p : printed) {
        // Works without a parser. The caller owns the returned define and hands it to FreeDefine
        // below.
        define_t* define = koParser::DefineFromString(p.text);
        ASSERT_NE(define, nullptr) << p.text;
        services.common.printed.clear();
        koParser::PrintDefine(define);
        EXPECT_EQ(services.common.printed, p.lines);
        koParser::FreeDefine(define);
    }
}

// An empty parameter list declares no parameters: a use takes no arguments.
TEST(ParserTest, EmptyParameterListTakesNoArguments) {
    // A define with a parameter, used without parentheses, is an error in the table above; with an
    // empty list the bare name expands. Parentheses after it are ordinary tokens, so "F()" gives
    // "x ( )".
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"#define F() x\nF y", "x y"},
        {"#define F() x\nF()", "x ( )"},
        {"#define F() x\nF", "x"},
        {"#define F()\nF y", "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koTestServices services;
        koParser parser(c.text, (int)strlen(c.text), "mem", LEXOPT_ERRORS_AS_WARNINGS);
        EXPECT_EQ(Texts(parser), c.tokens);
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST(ParserTest, ParseOperations) {
    koTestServices services;
    // Returns an owning pointer, and each block puts it into a unique_ptr at once, so the parser
    // is gone before the next block starts.
    auto make = [](const char* text) {
        return new koParser(text, (int)strlen(text), "mem", LEXOPT_ERRORS_AS_WARNINGS);
    };
    koToken t;
    {
        std::unique_ptr<koParser> p(make("12 x"));
        // A failed expectation still consumes the token: 12 goes here and x in the next call, so
        // the last two calls already stand at the end of the text.
        EXPECT_FALSE(p->ExpectTokenType(TOKEN_NUMBER, NUMBER_HEX | NUMBER_INTEGER, &t));
        EXPECT_FALSE(p->ExpectTokenType(TOKEN_PUNCTUATION, P_COMMA, &t));
        EXPECT_FALSE(p->ExpectTokenString("y"));
        EXPECT_FALSE(p->ExpectAnyToken(&t));
        EXPECT_EQ(Messages(services),
                  "file mem, line 1: expected hex integer but found '12'\n"
                  "file mem, line 1: expected a punctuation but found 'x'\n"
                  "file mem, line 1: couldn't find expected 'y'\n"
                  "file mem, line 1: couldn't read expected token\n");
    }
    services.common.Clear();
    {
        std::unique_ptr<koParser> p(make("- 5 7 2.5 1.5 - x"));
        // The minus is a token of its own, and the parse functions join it with the number that
        // follows.
        EXPECT_EQ(p->ParseInt(), -5);
        EXPECT_EQ(p->ParseInt(), 7);
        EXPECT_EQ(p->ParseInt(), 2);
        EXPECT_FLOAT_EQ(p->ParseFloat(), 1.5f);
        // The minus is followed by x, so one message is raised and the result is zero. Since -0.0
        // equals 0.0 in this comparison, the sign is not tested.
        EXPECT_EQ(p->ParseFloat(), -0.0f);
        EXPECT_EQ(p->ParseInt(), 0);
        EXPECT_EQ(Messages(services),
                  "file mem, line 1: expected a number but found 'x'\n"
                  "file mem, line 1: couldn't read expected integer\n");
    }
    services.common.Clear();
    {
        float v[6] = {};
        std::unique_ptr<koParser> p(make("( 1 2 3 ) 4 , 5 , 6 { 1 , 2 } { 1 2 }"));
        EXPECT_TRUE(p->Parse1DMatrix(3, v));
        // With the extra argument the values are read bare and separated by commas, and they go
        // into the second half of the array.
        EXPECT_TRUE(p->Parse1DMatrix(3, v + 3, true));
        EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(p->Parse1DMatrixLegacy(2, v));
        // The legacy form wants braces and commas, so "{ 1 2 }" fails at the 2, where a comma is
        // due.
        EXPECT_FALSE(p->Parse1DMatrixLegacy(2, v));
        EXPECT_EQ(Messages(services), "file mem, line 1: expected ',' but found '2'\n");
    }
    {
        float m[8] = {};
        std::unique_ptr<koParser> p(make("( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )"));
        // Values are stored in reading order, the innermost group varying fastest, which gives 1
        // to 8 in sequence.
        EXPECT_TRUE(p->Parse3DMatrix(2, 2, 2, m));
        EXPECT_EQ(std::vector<float>(m, m + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    {
        std::unique_ptr<koParser> p(make("x y { a { b } \"s\" } z q\nw v\nlast"));
        EXPECT_TRUE(p->SkipBracedSection());  // consumes x alone
        EXPECT_TRUE(p->CheckTokenString("y"));
        // A failed check, unlike a failed expectation, leaves the token in place: the opening
        // brace is still there for ParseBracedSection.
        EXPECT_FALSE(p->CheckTokenString("}"));
        koStr text;
        p->ParseBracedSection(text);
        // The text is rebuilt from tokens and not copied from the source: a space follows each
        // token except the first brace, and a string gets its quotes back.
        EXPECT_STREQ(text.c_str(), "{a { b } \"s\" } ");
        EXPECT_STREQ(p->ParseRestOfLine(text), "z q");
        // The next token is on another line, so this fails without consuming it, and the check
        // below still gets w.
        EXPECT_FALSE(p->ReadTokenOnLine(&t));
        EXPECT_TRUE(p->CheckTokenType(TOKEN_NAME, 0, &t));
        EXPECT_STREQ(t.c_str(), "w");
        EXPECT_TRUE(p->SkipRestOfLine());
        EXPECT_TRUE(p->CheckTokenString("last"));
        EXPECT_FALSE(p->SkipRestOfLine());
    }
    {
        std::unique_ptr<koParser> p(make("{\na\n}"));
        koStr text;
        // The second argument turns on line breaks and indentation: breaks are written as "\r\n",
        // and the content one level deep gets one tab.
        p->ParseBracedSection(text, 1);
        EXPECT_STREQ(text.c_str(), "{\r\n\ta \r\n} ");
    }
    services.common.Clear();
    {
        std::unique_ptr<koParser> p(make("{ a"));
        koStr text;
        p->ParseBracedSection(text);
        // Text gathered before the input ran out is kept, along with the message about the missing
        // brace.
        EXPECT_STREQ(text.c_str(), "{a ");
        EXPECT_EQ(Messages(services), "file mem, line 1: missing closing brace\n");
    }
    {
        std::unique_ptr<koParser> p(make("1 0 x"));
        EXPECT_TRUE(p->ParseBool());
        EXPECT_FALSE(p->ParseBool());
        services.common.Clear();
        // One bad token gives two messages, one about the token itself and one from ParseBool
        // about the value it could not read.
        EXPECT_FALSE(p->ParseBool());
        EXPECT_EQ(Messages(services),
                  "file mem, line 1: expected a number but found 'x'\n"
                  "file mem, line 1: couldn't read expected boolean\n");
    }
    {
        std::unique_ptr<koParser> p(make("a b c d"));
        // The matching token is consumed too, so the second search starts at d and runs to the end
        // without success.
        EXPECT_TRUE(p->SkipUntilString("c"));
        EXPECT_FALSE(p->SkipUntilString("c"));
    }
    koParser p;
    EXPECT_STREQ(p.GetPunctuationFromId(P_COMMA), ",");
    EXPECT_EQ(p.GetPunctuationId("##"), P_PRECOMPMERGE);
    // The entry with a null text ends the table. Setting it replaces the default set, so the comma
    // is no longer known and its id becomes 0.
    static const punctuation_t table[] = {{"<>", 7}, {nullptr, 0}};
    p.SetPunctuations(table);
    EXPECT_STREQ(p.GetPunctuationFromId(7), "<>");
    EXPECT_STREQ(p.GetPunctuationFromId(8), "unkown punctuation");
    EXPECT_EQ(p.GetPunctuationId(","), 0);
}

// The preprocessor reports more than the text lexer: an integer read from a
// number that is only a float, and a wrong punctuation named from its script.
TEST(ParserTest, ParseOperationsKeepThePreprocessorsRules) {
    koTestServices services;
    koToken bareFloat;
    bareFloat = "2.5";
    bareFloat.type = TOKEN_NUMBER;
    // Flagged as a float alone. The 2.5 read from script text in the test above gave 2 without a
    // message, while this hand-made token brings out the one expected here.
    bareFloat.subtype = NUMBER_FLOAT;

    koParser p("{ x", 3, "mem", LEXOPT_ERRORS_AS_WARNINGS);
    // Placed in front of "{ x", so ParseInt meets the float first and the punctuation check then
    // meets the brace.
    p.UnreadToken(&bareFloat);
    EXPECT_EQ(p.ParseInt(), 2);
    koToken t;
    EXPECT_FALSE(p.ExpectTokenType(TOKEN_PUNCTUATION, P_COMMA, &t));
    EXPECT_EQ(Messages(services),
              "file mem, line 1: expected integer value, found '2.5'\n"
              "file mem, line 1: expected ',' but found '{'\n");

    services.common.Clear();
    koLexer lex("", 0, "mem", LEXOPT_ERRORS_AS_WARNINGS);
    // The same token through koLexer also gives 2, but without a message.
    lex.UnreadToken(&bareFloat);
    EXPECT_EQ(lex.ParseInt(), 2);
    EXPECT_EQ(Messages(services), "");
}

TEST(ParserTest, MarkerTextFromReadOnlyScripts) {
    koTestServices services;
    // a string literal lives in read-only memory: taking the text must not write it
    static const char text[] = "#define Q 7\nstart Q  mid\nend";
    koParser parser(text, (int)strlen(text), "mem");
    koToken t;
    ASSERT_TRUE(parser.ReadToken(&t));  // start
    // Set after "start" has been read, so the marked text begins at Q, and the space in front of
    // it is left out.
    parser.SetMarker();
    ASSERT_TRUE(parser.ReadToken(&t));  // 7
    ASSERT_TRUE(parser.ReadToken(&t));  // mid
    koStr out;
    parser.GetStringFromMarker(out);
    // This is the raw source, with both spaces and with Q unexpanded, although the tokens read
    // since the marker were 7 and mid.
    EXPECT_STREQ(out.c_str(), "Q  mid");
    out = "pre:";
    // With true the marked text is read again as tokens, which are appended to what the string
    // already holds, without spaces between them.
    parser.GetStringFromMarker(out, true);
    EXPECT_STREQ(out.c_str(), "pre:Qmid");  // the temporary parser knows no Q
    ASSERT_TRUE(parser.ReadToken(&t));
    // A token that was read and put back does not count: the marked text still ends at mid. The
    // call below also shows that, without true, the string's old content is replaced.
    parser.UnreadToken(&t);
    parser.GetStringFromMarker(out);
    EXPECT_STREQ(out.c_str(), "Q  mid");
}
