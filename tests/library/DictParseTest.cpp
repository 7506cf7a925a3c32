/*
 * Runs koDict::Parse on short texts read by koParser and checks its return value, the pairs stored
 * and the messages reported. The first test turns parse errors into warnings, so it can see what
 * remains in the dictionary after a failure. The second leaves them as errors and expects an
 * exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library/Dict.h"
#include "library/Parser.h"
#include "support/TestServices.h"

TEST(DictParseTest, BracedBlocks) {
    struct Case {
        const char* text;
        bool result;
        const char* pairs;     // key=value; in order
        const char* messages;  // warnings, each followed by a newline
    } cases[] = {
        {"{ \"a\" \"1\" \"b\" \"2\" }", true, "a=1;b=2;", ""},
        {"{ \"a\" \"1\" \"A\" \"2\" }", false, "a=2;", "file mem, line 1: 'A' already defined\n"},
        {"{ \"n\" 5 \"v\" name }", true, "n=5;v=name;", ""},
        {"{ \"\" \"skipped\" \"k\" \"v\" }", true, "k=v;", ""},
        {"#define V \"7\"\n{ \"k\" V }", true, "k=7;", ""},
        {"{ k \"v\" }", true, "k=v;", "file mem, line 1: Expected quoted string, but found 'k'\n"},
        {"{ \"k\" \"v\"", false, "k=v;", "file mem, line 1: Unexpected end of file\n"},
        {"{ \"k\"", false, "", "file mem, line 1: Unexpected end of file\n"},
        {"{", false, "", "file mem, line 1: Unexpected end of file\n"},
        // Without the opening brace the pairs are read all the same, from the
        // token after the one that stood in its place.
        {"( \"a\" \"1\" }", true, "a=1;", "file mem, line 1: expected '{' but found '('\n"},
        {"\"x\" \"a\" \"1\" }", true, "a=1;", "file mem, line 1: expected '{' but found 'x'\n"},
        {"\"k\" \"v\" }", false, "v=};",
         "file mem, line 1: expected '{' but found 'k'\nfile mem, line 1: Unexpected end of file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Created anew for each case, so warnings from one text do not show up in the next.
        koTestServices services;
        // adjacent quoted texts would join into one without NO_STRING_CONCAT
        koParser parser(c.text, (int)strlen(c.text), "mem",
                        LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT);
        koDict dict;
        // A false result does not mean an empty dictionary: pairs read before the failure stay. A
        // repeated key does not stop the parse either. Keys match without regard to case, so "A"
        // replaces the value of "a", the first spelling stays, and the result is false.
        EXPECT_EQ(dict.Parse(parser), c.result);
        std::string pairs;
        // Joins the pairs by index, so the order in which keys were added is checked as well.
        for (int i = 0; i < dict.GetNumKeyVals(); i++) {
            pairs += std::string(dict.GetKeyVal(i)->GetKey().c_str()) + "=" +
                     dict.GetKeyVal(i)->GetValue().c_str() + ";";
        }
        EXPECT_EQ(pairs, c.pairs);
        std::string messages;
        for (const std::string& w : services.common.warnings) {
            messages += w + "\n";
        }
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(DictParseTest, ErrorsRaiseByDefault) {
    koTestServices services;
    const char text[] = "{ 5 \"v\" }";
    koParser parser(text, (int)strlen(text), "mem", LEXOPT_NO_STRING_CONCAT);
    koDict dict;
    // Without LEXOPT_ERRORS_AS_WARNINGS an unquoted key ends the parse by an exception, where the
    // case with k above only warns and keeps the pair. The message is recorded before the throw,
    // so it can still be read below.
    EXPECT_THROW(dict.Parse(parser), koException);
    EXPECT_EQ(services.common.errors.back(), "file mem, line 1: Expected quoted string, but found '5'");
}
