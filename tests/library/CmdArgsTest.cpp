/*
 * Exercises koCmdArgs, which splits a command line into arguments, accepts single appended
 * arguments and joins a range back into text. The tests pin how tokens are cut, how $ pulls in
 * cvar values, and what happens at 64 arguments or 2048 bytes of text. The later ones check that
 * escaped joined text can be tokenized again without gaining arguments. Each test creates
 * koTestServices first, since tokenizing reads cvars through koLib and warnings are collected
 * there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/CmdArgs.h"
#include "support/TestServices.h"

namespace {

// Copies each argument into a std::string because GetArg points into the local koCmdArgs, which is
// gone once this returns.
std::vector<std::string> Split(const char* text, bool keepAsStrings = false) {
    koCmdArgs args;
    args.TokenizeString(text, keepAsStrings);
    std::vector<std::string> out;
    for (int i = 0; i < args.ArgCount(); i++) {
        out.push_back(args.GetArg(i));
    }
    return out;
}

using Args = std::vector<std::string>;

TEST(CmdArgsTest, TokenizeString) {
    koTestServices services;
    // A minus sign joins a number after it, even across a space, so "- 5" becomes "-5", but "-x"
    // splits into "-" and "x". An unterminated quote drops that argument and keeps those before
    // it. With keepAsStrings, "+set" and "com_x" stay whole.
    struct Case {
        const char* text;
        bool keepAsStrings;
        Args expected;
    } cases[] = {
        {"set name \"a b\" // comment", false, {"set", "name", "a b"}},
        {"give health -5", false, {"give", "health", "-5"}},
        {"give health - 5", false, {"give", "health", "-5"}},
        {"give health -x", false, {"give", "health", "-", "x"}},
        // a number ends where the lexer's number rules end it: names and
        // the digits an octal number cannot hold start a new argument
        {"echo 2x 0123456789 3dfx", false, {"echo", "2", "x", "01234567", "89", "3", "dfx"}},
        {"echo -0789 0x1F 1.5 -2.5", false, {"echo", "-07", "89", "0x1F", "1.5", "-2.5"}},
        {"map maps/game/a.map", false, {"map", "maps/game/a.map"}},
        {"connect 10.0.0.1:27666", false, {"connect", "10.0.0.1:27666"}},
        {"path c:\\dir\\f", false, {"path", "c:/dir/f"}},
        {"say \"x;y\" \"unterminated", false, {"say", "x;y"}},
        {"+set com_x -5 \"a b\"", true, {"+set", "com_x", "-5", "a b"}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Split(c.text, c.keepAsStrings), c.expected);
    }
    koCmdArgs args;
    args.TokenizeString(nullptr, false);
    EXPECT_EQ(args.ArgCount(), 0);
    // Covers all the cases above: even the unterminated quote must end the split without a
    // warning.
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST(CmdArgsTest, DollarSubstitution) {
    koTestServices services;
    services.cvars.SetCVarString("g_gravity", "1066");
    services.cvars.SetCVarString("password", "hunter2");
    services.cvars.SetCVarString("net_serverRemoteConsolePassword", "secret");
    EXPECT_EQ(Split("echo $g_gravity"), (Args{"echo", "1066"}));
    // The token after $ names the cvar, so a space between them makes no difference.
    EXPECT_EQ(Split("echo $ g_gravity"), (Args{"echo", "1066"}));
    // An unset cvar still takes up a place as an empty argument, so the positions of later
    // arguments do not shift.
    EXPECT_EQ(Split("echo $missing"), (Args{"echo", ""}));
    // Quoted text is never substituted. A cvar is a cvar, whatever its name.
    EXPECT_EQ(Split("echo \"$\" g_gravity"), (Args{"echo", "$", "g_gravity"}));
    EXPECT_EQ(Split("echo $password $net_serverRemoteConsolePassword"), (Args{"echo", "hunter2", "secret"}));
    // With no token after it, $ adds nothing, not even an empty argument.
    EXPECT_EQ(Split("echo $"), (Args{"echo"}));

    koCVarSystem* saved = koLib::cvarSystem;
    // Without a cvar system the name becomes "<unknown>". The pointer is global and must be put
    // back before the test ends; EXPECT_EQ, unlike ASSERT_EQ, carries on after a failure and so
    // reaches that line.
    koLib::cvarSystem = nullptr;
    EXPECT_EQ(Split("echo $g_gravity"), (Args{"echo", "<unknown>"}));
    koLib::cvarSystem = saved;
}

TEST(CmdArgsTest, LimitsOfCountAndBuffer) {
    koTestServices services;
    std::string words;
    for (int i = 0; i < 100; i++) {
        words += "w" + std::to_string(i) + " ";
    }
    koCmdArgs args;
    args.TokenizeString(words.c_str(), false);
    // Words past the 64th are dropped and the first 64 stay intact, which leaves 63 as the last
    // index.
    EXPECT_EQ(args.ArgCount(), 64);
    EXPECT_STREQ(args.GetArg(63), "w63");

    // 3 arguments of 600 bytes fit (1803 bytes); the fourth (2404) does not.
    const std::string big(600, 'x');
    const std::string line = big + " " + big + " " + big + " " + big + " y";
    args.TokenizeString(line.c_str(), false);
    // Splitting stops at the first argument that does not fit. The short "y" after it would fit
    // but is not added, so the result is always a leading part of the line.
    EXPECT_EQ(args.ArgCount(), 3);

    // Exactly 2048 bytes with terminators fits.
    const std::string a(1023, 'a');
    args.TokenizeString((a + " " + a).c_str(), false);
    EXPECT_EQ(args.ArgCount(), 2);
    // One byte more: 1024 + 1025 = 2049. The second argument is dropped whole rather than cut,
    // unlike in AppendArg.
    args.TokenizeString((a + " " + a + "b").c_str(), false);
    EXPECT_EQ(args.ArgCount(), 1);
}

TEST(CmdArgsTest, GetArgAndCopy) {
    koTestServices services;
    koCmdArgs args("one two", false);
    // An index outside the range gives an empty string, not null, so callers can use the result
    // without a check.
    EXPECT_STREQ(args.GetArg(5), "");
    EXPECT_STREQ(args.GetArg(-1), "");
    int count = 0;
    const char** argv = args.GetArgs(&count);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(argv[1], "two");

    koCmdArgs copy;
    // The argument pointers refer to text inside the object itself, so assignment must aim them at
    // the copy's own buffer. Copied as they are, they would still point into args, whose text the
    // next line replaces. The address checks below prove that the pointer lies within copy.
    copy = args;
    args.TokenizeString("changed", false);
    EXPECT_EQ(copy.ArgCount(), 2);
    EXPECT_STREQ(copy.GetArg(1), "two");
    copy.GetArgs(&count);
    EXPECT_GE(copy.GetArg(1), reinterpret_cast<const char*>(&copy));
    EXPECT_LT(copy.GetArg(1), reinterpret_cast<const char*>(&copy + 1));
}

TEST(CmdArgsTest, AppendArg) {
    koTestServices services;
    koCmdArgs args;
    args.AppendArg("first");
    // Null is stored as an empty argument, so it still counts and "third" lands at index 2.
    args.AppendArg(nullptr);
    args.AppendArg("third");
    ASSERT_EQ(args.ArgCount(), 3);
    int count;
    // Pins the first argument's text at byte 520 of the object. Adding, removing or resizing a
    // member in front of the text breaks this.
    EXPECT_EQ(args.GetArgs(&count)[0], reinterpret_cast<const char*>(&args) + 520);
    EXPECT_STREQ(args.GetArg(1), "");
    EXPECT_STREQ(args.GetArg(2), "third");

    // Tries 67 more on top of the 3 present; 61 are taken and the rest are ignored without a
    // warning.
    for (int i = 3; i < 70; i++) {
        args.AppendArg("x");
    }
    EXPECT_EQ(args.ArgCount(), 64);

    // A text longer than what is left is cut to the buffer.
    koCmdArgs cut;
    cut.AppendArg(std::string(2000, 'a').c_str());
    cut.AppendArg(std::string(100, 'b').c_str());
    cut.AppendArg("c");
    ASSERT_EQ(cut.ArgCount(), 2);
    // The first text takes 2001 bytes with its terminator, leaving 47 of 2048, so 46 characters
    // and a terminator fit. Nothing is left for "c", which is not counted.
    EXPECT_EQ(strlen(cut.GetArg(1)), 46u);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST(CmdArgsTest, ArgsJoinsRanges) {
    koTestServices services;
    koCmdArgs args;
    args.AppendArg("cmd");
    args.AppendArg("a\\b");
    args.AppendArg("c");
    // By default the join starts at argument 1 and so leaves out the command name. An end of -1
    // means the last argument, and an end before the start gives an empty string.
    EXPECT_STREQ(args.Args(), "a\\b c");
    EXPECT_STREQ(args.Args(0, -1), "cmd a\\b c");
    EXPECT_STREQ(args.Args(1, 1), "a\\b");
    EXPECT_STREQ(args.Args(2, 1), "");
    // Escaping puts each argument in quotes and doubles its backslashes.
    EXPECT_STREQ(args.Args(1, -1, true), "\"a\\\\b\" \"c\"");
    // A start past the last argument still gives a pair of quotes when escaping, where the plain
    // form gives nothing.
    EXPECT_STREQ(args.Args(3, -1, true), "\"\"");

    koCmdArgs one("cmd", false);
    EXPECT_STREQ(one.Args(1, -1), "");
}

// The escaped form is what callers put back into the command buffer, which
// splits lines at ';' outside quotes and at every newline.
TEST(CmdArgsTest, EscapedArgsReparseIntoTheSameArguments) {
    koTestServices services;
    koCmdArgs args;
    args.AppendArg("say");
    args.AppendArg("hi\"; quit; \"");
    args.AppendArg("line\nbreak");
    const std::string joined = args.Args(0, -1, true);
    // Escaping is not lossless: a double quote becomes a single one and a newline a space, since
    // either could end the argument early. The number and bounds of the arguments survive.
    EXPECT_EQ(joined, "\"say\" \"hi'; quit; '\" \"line break\"");
    int quotes = 0;
    for (char c : joined) {
        if (c == '\"') {
            quotes++;
        }
        if (c == ';') {
            // An odd count of quotes so far means the position is inside a quoted argument. The
            // first ';' comes after three: two around "say" and the one that opens the next
            // argument.
            EXPECT_EQ(quotes % 2, 1) << "a ';' outside quotes splits the line";
        }
        EXPECT_NE(c, '\n');
    }
    EXPECT_EQ(Split(joined.c_str()), (Args{"say", "hi'; quit; '", "line break"}));
}

TEST(CmdArgsTest, EscapedArgsStayWithinTheBuffer) {
    koTestServices services;
    koCmdArgs args;
    // Doubling turns these into 3000 characters, so the first argument alone overruns the limit
    // and the second gets no room.
    args.AppendArg(std::string(1500, '\\').c_str());
    args.AppendArg(std::string(500, 'x').c_str());
    const std::string joined = args.Args(0, -1, true);
    EXPECT_LE(joined.size(), 2047u);
    EXPECT_EQ(joined.front(), '\"');
    EXPECT_EQ(joined.back(), '\"');
    // No doubled backslash is cut in half.
    size_t slashes = 0;
    // Counts the run of backslashes after the opening quote. An odd run would leave a single one
    // in front of the closing quote, which could then be read as escaped and leave the argument
    // unterminated.
    while (slashes + 1 < joined.size() && joined[slashes + 1] == '\\') {
        slashes++;
    }
    EXPECT_EQ(slashes % 2, 0u);
    EXPECT_EQ(Split(joined.c_str()).size(), 1u);
}

}  // namespace
