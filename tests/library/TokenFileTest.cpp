/*
 * Checks the compiled token format from both ends: the text lexer writes a record as it reads a
 * token, and Lexer in compiled mode turns those records back into tokens. The first tests pin the
 * exact bytes, the middle ones compare whole streams and follow the factory's choice between text
 * and compiled input, and the CompiledModeTest cases run the parsing calls on hand-made or freshly
 * compiled streams. Files, cvars and messages all go through the test services, so a lexer has to
 * be finished before its output is inspected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "library/Lexer.h"
#include "library/LexerFactory.h"
#include "library/TokenFile.h"
#include "support/TestServices.h"

namespace {

// Appends one char at a time so that zero bytes survive; a string built from a literal would end
// at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s += (char)b;
    }
    return s;
}

std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    // The unsigned type matters: as a negative char, 0xFB would be widened and print as FFFFFFFB,
    // which the four-byte buffer would cut short. Two digits, a space and the terminator fill that
    // buffer exactly.
    for (unsigned char c : s) {
        snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    return out;
}

std::string ReadFixture(const char* name) {
    // Binary mode keeps the fixture's line endings as stored. A file that can't be opened yields
    // an empty string, not an error.
    std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/library/lexer/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lexes a text as a file with compiled output and returns the compiled bytes.
std::string Compile(koTestServices& services, const std::string& text, int flags = 0) {
    services.files.files["src.txt"] = text;
    {
        // The records are a by-product of reading, so the loop drains the lexer and ignores the
        // tokens. The block ends the lexer's life before its output is fetched.
        koLexer lex("src.txt", (int)(LEXOPT_WRITE_COMPILED | flags));
        koToken t;
        while (lex.ReadToken(&t)) {
        }
    }
    return services.files.files["src.txtc"];
}

// The low three bits of the first byte give the token kind and the upper five a length or subtype.
// 0xFB is 11111 011, a name of 31 characters; at 32 the length no longer fits, so it becomes 0 and
// the text ends with a zero byte. For numbers the top two bits choose one, two or four payload
// bytes or text. 200 needs two bytes because it is stored signed, while 200u fits in one. Whole
// floats such as 300.0f are stored as small integers, but 100000.0 is too large for two bytes and
// takes the four-byte float form.
TEST(TokenFileTest, RecordEncodings) {
    struct Case {
        const char* text;
        int flags;
        std::string bytes;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz12345", 0, Bytes({0xFB}) + "abcdefghijklmnopqrstuvwxyz12345"},
        {"abcdefghijklmnopqrstuvwxyz123456", 0,
         Bytes({0x03}) + "abcdefghijklmnopqrstuvwxyz123456" + Bytes({0})},
        {"\"\"", 0, Bytes({0x00, 0x00})},
        {"'x'", 0, Bytes({0x09, 'x'})},
        {"200", 0, Bytes({0x42, 0xC8, 0x00})},
        {"200u", 0, Bytes({0x0A, 0xC8})},
        {"70000U", 0, Bytes({0x8A, 0x70, 0x11, 0x01, 0x00})},
        {"-1", 0, Bytes({0x14, 0x02, 0x01})},
        {"70000", 0, Bytes({0x82, 0x70, 0x11, 0x01, 0x00})},
        {"300", (int)LEXOPT_COMPILED_SWAPPED, Bytes({0x42, 0x01, 0x2C})},
        {"2.0", 0, Bytes({0x2A, 0x02})},
        {"300.0f", 0, Bytes({0x62, 0x2C, 0x01})},
        {"2.5f", 0, Bytes({0xA2, 0x00, 0x00, 0x20, 0x40})},
        {"1.5", 0, Bytes({0xAA, 0x00, 0x00, 0xC0, 0x3F})},
        {"1.5", (int)LEXOPT_COMPILED_SWAPPED, Bytes({0xAA, 0x3F, 0xC0, 0x00, 0x00})},
        {"100000.0", 0, Bytes({0xAA, 0x00, 0x50, 0xC3, 0x47})},
        {"::", 0, Bytes({0x95})},
        {"{ }", 0, Bytes({0x0C, 0x0D})},
        {"2.5l", 0, Bytes({0xF2}) + "2.5" + Bytes({0})},
        {"1.2.3.4:80", LEXOPT_IP_ADDRESSES, Bytes({0xFA}) + "1.2.3.4:80" + Bytes({0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh services for each case keep one case's files and warnings out of the next.
        koTestServices services;
        EXPECT_EQ(Hex(Compile(services, c.text, c.flags)), Hex(c.bytes));
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST(TokenFileTest, UnsupportedPunctuationIsWrittenWithItsText) {
    koTestServices services;
    // An upper part of 0 marks punctuation that has no number of its own, so the text follows with
    // a closing zero. The warning is the sole sign of it; the token is still kept.
    EXPECT_EQ(Hex(Compile(services, ">>=")), Hex(Bytes({0x04, '>', '>', '=', 0})));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Unsupported punctuation: '>>='");
}

TEST(TokenFileTest, EveryPhysicalReadIsWritten) {
    koTestServices services;
    services.files.files["src.txt"] = "a b";
    {
        koLexer lex("src.txt", (int)LEXOPT_WRITE_COMPILED);
        // Peeking reads the token from the text and then rewinds, so the later ReadToken reads it
        // a second time and writes a second record. That is why "a" appears twice below, each as
        // 0x0B: length 1, kind 3.
        EXPECT_TRUE(lex.PeekTokenString("a"));
        koToken t;
        ASSERT_TRUE(lex.ReadToken(&t));
        // A token handed back is not written again.
        lex.UnreadToken(&t);
        while (lex.ReadToken(&t)) {
        }
    }
    EXPECT_EQ(services.files.files["src.txtc"], Bytes({0x0B, 'a', 0x0B, 'a', 0x0B, 'b'}));
}

// Walks both lexers in step until the text runs out, then requires the compiled stream to end too.
// Numbers are compared by value, not spelling, and their subtypes just by the integer, float and
// address bits. A failed ASSERT leaves this helper but not the calling test.
void ExpectSameStream(koLexer& text, Lexer& compiled) {
    koToken a;
    koToken b;
    int count = 0;
    while (text.ReadToken(&a)) {
        SCOPED_TRACE(a.c_str());
        ASSERT_TRUE(compiled.ReadToken(&b));
        EXPECT_EQ(a.type, b.type);
        if (a.type == TOKEN_NUMBER) {
            EXPECT_EQ(a.GetUnsignedLongValue(), b.GetUnsignedLongValue());
            // The file keeps single precision.
            EXPECT_EQ(a.GetFloatValue(), b.GetFloatValue());
            EXPECT_EQ(a.subtype & (NUMBER_INTEGER | NUMBER_FLOAT | NUMBER_IP_ADDRESS | NUMBER_IP_PORT),
                      b.subtype & (NUMBER_INTEGER | NUMBER_FLOAT | NUMBER_IP_ADDRESS | NUMBER_IP_PORT));
        } else {
            EXPECT_STREQ(a.c_str(), b.c_str());
            if (a.type == TOKEN_PUNCTUATION) {
                EXPECT_EQ(a.subtype, b.subtype);
            }
        }
        count++;
    }
    EXPECT_FALSE(compiled.ReadToken(&b));
    EXPECT_TRUE(compiled.EndOfFile());
    // Keeps an empty or missing fixture from passing as two equal, empty streams.
    EXPECT_GT(count, 30);
}

TEST(TokenFileTest, CompiledFileReadsBackToTheSameStream) {
    for (int swapped : {0, (int)LEXOPT_COMPILED_SWAPPED}) {
        koTestServices services;
        const std::string source = ReadFixture("compiled.txt");
        services.files.files["maps/a.map"] = source;
        {
            koLexer writer("maps/a.map", (int)LEXOPT_WRITE_COMPILED | LEXOPT_IP_ADDRESSES | swapped);
            koToken t;
            while (writer.ReadToken(&t)) {
            }
        }
        ASSERT_EQ(services.files.files.count("maps/a.mapc"), 1u);
        // Drops the messages raised while writing, so the check at the end of the loop sees just
        // those from reading.
        services.common.Clear();
        koLexer text(source.c_str(), (int)source.size(), "a.map", LEXOPT_IP_ADDRESSES);
        Lexer compiled("maps/a.map", LEXOPT_READ_COMPILED);
        ASSERT_TRUE(compiled.IsLoaded());
        EXPECT_STREQ(compiled.GetFileName(), "");
        if (swapped) {
            // Payloads are always read little-endian.
            koToken t;
            // Stops after the first minus sign, whose number shows the byte order. A two-byte 128
            // written high byte first is 00 80; read low byte first it becomes 0x8000, which is
            // -32768 as a signed value. The full comparison is skipped because such payloads can't
            // match.
            while (compiled.ReadToken(&t) && t != "-") {
            }
            ASSERT_TRUE(compiled.ReadToken(&t));
            EXPECT_EQ(t.GetIntValue(), -32768);
            continue;
        }
        ExpectSameStream(text, compiled);
        // Reset must return to the first record, so the fixture's opening word comes back after
        // the stream was read to its end.
        compiled.Reset();
        koToken t;
        ASSERT_TRUE(compiled.ReadToken(&t));
        EXPECT_STREQ(t.c_str(), "Version");
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST(TokenFileTest, FactoryWritesOnFirstLoadAndReadsOnSecond) {
    koTestServices services;
    const std::string source = ReadFixture("compiled.txt");
    services.files.files["maps/a.map"] = source;

    {
        std::unique_ptr<Lexer> lex(LexerFactory::MakeLexer("maps/a.map", 0x298));
        EXPECT_EQ(lex->GetFlags(), 0x298);
        EXPECT_STREQ(lex->GetFileName(), "maps/a.map");
    }
    // With neither cvar set the factory reads plain text and leaves no compiled file behind.
    EXPECT_EQ(services.files.files.count("maps/a.mapc"), 0u);

    services.cvars.SetCVarString("com_binaryRead", "1");
    services.cvars.SetCVarString("com_binaryWrite", "1");
    EXPECT_EQ(LexerFactory::GetReadBinary(), (int)LEXOPT_READ_COMPILED);
    EXPECT_EQ(LexerFactory::GetWriteBinary(), (int)LEXOPT_WRITE_COMPILED);
    {
        // Both cvars are on but no compiled file exists yet, so this load warns, falls back to the
        // text and writes the compiled file as the loop reads.
        std::unique_ptr<Lexer> lex(LexerFactory::MakeLexer("maps/a.map", 0x298));
        ASSERT_TRUE(lex->IsLoaded());
        EXPECT_STREQ(lex->GetFileName(), "maps/a.map");
        koToken t;
        while (lex->ReadToken(&t)) {
        }
        ASSERT_EQ(services.common.warnings.size(), 3u);
        EXPECT_EQ(services.common.warnings[0], "Lexer: 'maps/a.mapc not found, loading ascii version'");
        EXPECT_EQ(services.common.warnings[1], "Unsupported punctuation: '>>='");
    }
    ASSERT_EQ(services.files.files.count("maps/a.mapc"), 1u);

    services.common.Clear();
    // Clearing the list lets the check below prove that the second load opens the compiled file
    // alone and never touches the source.
    services.files.opened.clear();
    std::unique_ptr<Lexer> lex(LexerFactory::MakeLexer("maps/a.map", 0x298));
    ASSERT_TRUE(lex->IsLoaded());
    EXPECT_STREQ(lex->GetFileName(), "");
    EXPECT_EQ(lex->GetFileTime(), 0);
    EXPECT_EQ(services.files.opened, std::vector<std::string>{"maps/a.mapc"});
    koLexer text(source.c_str(), (int)source.size(), "a.map", 0x298);
    ExpectSameStream(text, *lex);
    EXPECT_TRUE(services.common.warnings.empty());

    // The value 2 still means writing, but adds the swapped byte order.
    services.cvars.SetCVarString("com_binaryWrite", "2");
    EXPECT_EQ(LexerFactory::GetWriteBinary(), (int)(LEXOPT_WRITE_COMPILED | LEXOPT_COMPILED_SWAPPED));
}

TEST(TokenFileTest, FreeSourceOnTextModeLooksForTheCompiledFileNext) {
    koTestServices services;
    services.files.files["x.txt"] = "a";
    Lexer lex("x.txt", 0);
    EXPECT_TRUE(lex.IsLoaded());
    // Freeing the source also ends plain text mode: the next LoadFile tries x.txtc first and opens
    // x.txt only after that fails.
    lex.FreeSource();
    EXPECT_FALSE(lex.IsLoaded());
    services.files.opened.clear();
    EXPECT_TRUE(lex.LoadFile("x.txt"));
    EXPECT_EQ(services.files.opened, (std::vector<std::string>{"x.txtc", "x.txt"}));
    // Without the read flag the fallback to text is silent.
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_FALSE(Lexer("missing.txt", LEXOPT_READ_COMPILED).IsLoaded());
}

class CompiledModeTest : public koServicesTest {
protected:
    // Stores the bytes as s.txtc with no s.txt beside it, so the lexer has no text to fall back on
    // and must read the records.
    std::unique_ptr<Lexer> Open(const std::string& bytes) {
        services.files.files["s.txtc"] = bytes;
        std::unique_ptr<Lexer> lex(new Lexer("s.txt", LEXOPT_READ_COMPILED));
        EXPECT_TRUE(lex->IsLoaded());
        return lex;
    }
    std::string Compiled(const char* text) {
        std::string bytes = Compile(services, text);
        services.files.files.erase("src.txt");
        return bytes;
    }
};

TEST_F(CompiledModeTest, ParseOperations) {
    std::unique_ptr<Lexer> lex = Open(Compiled("( 1 -2 3.5 ) a\nb 7 -x"));
    float m[3];
    ASSERT_TRUE(lex->Parse1DMatrix(3, m));
    EXPECT_EQ(m[1], -2.0f);
    EXPECT_EQ(m[2], 3.5f);
    koToken t;
    // A failed check must leave the token in place, as the next read still returns "a".
    EXPECT_FALSE(lex->CheckTokenType(TOKEN_NUMBER, 0, &t));
    EXPECT_TRUE(lex->ReadTokenOnLine(&t));
    EXPECT_STREQ(t.c_str(), "a");
    // Records carry no line breaks, so reading "on the line" crosses from "a" to "b" although the
    // source had a newline between them.
    EXPECT_TRUE(lex->ReadTokenOnLine(&t));
    EXPECT_STREQ(t.c_str(), "b");
    EXPECT_TRUE(lex->CheckTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &t));
    bool failed = false;
    // The minus and the "x" are both consumed before the failure is reported, so the next call
    // finds the end of the stream. It sets the flag again but adds no second warning.
    EXPECT_EQ(lex->ParseFloat(&failed), -0.0f);
    EXPECT_TRUE(failed);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Lexer: 'expected float value, found 'x''");
    EXPECT_EQ(lex->ParseFloat(&failed), 0.0f);
    EXPECT_TRUE(failed);
    EXPECT_EQ(services.common.warnings.size(), 1u);
    EXPECT_TRUE(lex->EndOfFile());
}

TEST_F(CompiledModeTest, ErrorsNameTheStreamOffset) {
    std::unique_ptr<Lexer> lex = Open(Compiled("abc { 5"));
    EXPECT_TRUE(lex->ExpectTokenString("abc"));
    koToken t;
    EXPECT_THROW(lex->ExpectTokenType(TOKEN_PUNCTUATION, P_BRACECLOSE, &t), koException);
    // The offset is the position after the offending token: "abc" takes 1 + 3 bytes and the brace
    // one, giving 5. The brace stays consumed, so ParseInt goes on with the 5, whose two bytes
    // bring the end to 7.
    EXPECT_EQ(services.common.errors.back(), "Lexer: offset: 5 'expected '' but found '{''");
    EXPECT_EQ(lex->ParseInt(), 5);
    EXPECT_THROW(lex->ParseInt(), koException);
    EXPECT_EQ(services.common.errors.back(), "Lexer: offset: 7 'couldn't read expected integer'");

    lex->Reset();
    ASSERT_TRUE(lex->ReadToken(&t));
    lex->UnreadToken(&t);
    // There is room for just one token handed back, so a second UnreadToken without a read between
    // them is fatal.
    EXPECT_THROW(lex->UnreadToken(&t), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "Lexer::unreadToken, unread token twice\n");
}

TEST_F(CompiledModeTest, SkipAndBracedSectionRunOnTheStream) {
    std::unique_ptr<Lexer> lex = Open(Compiled("{ a { \"s\" } } x y { z } w"));
    // Braces are counted, so the inner pair does not end the skip early. SkipUntilString then
    // consumes "y" itself, leaving the next section's opening brace as the next token.
    EXPECT_TRUE(lex->SkipBracedSection(true));
    EXPECT_TRUE(lex->SkipUntilString("y"));
    koStr out;
    // The text is rebuilt from tokens, with a space after each one that follows the opening brace;
    // the source's own spacing is gone.
    EXPECT_STREQ(lex->ParseBracedSection(out), "{z } ");
    // With no lines to follow, both rest-of-line calls consume nothing: "w" is still next, and the
    // output string keeps its old content.
    EXPECT_FALSE(lex->SkipRestOfLine());
    out = "kept";
    EXPECT_STREQ(lex->ParseRestOfLine(out), "");
    EXPECT_STREQ(out.c_str(), "kept");
    koToken t;
    ASSERT_TRUE(lex->ReadToken(&t));
    EXPECT_STREQ(t.c_str(), "w");
}

// The compiled stream warns instead of raising, also without an error flag,
// and says nothing when the stream simply ends.
TEST_F(CompiledModeTest, FloatFailuresAreWarnings) {
    std::unique_ptr<Lexer> lex = Open(Compiled("- x -"));
    // The sign bit has to be tested because -0.0 compares equal to 0.0. A minus sign read before
    // the failure still marks the returned zero, while the third call meets no sign and returns a
    // plain zero.
    EXPECT_TRUE(std::signbit(lex->ParseFloat()));
    EXPECT_TRUE(std::signbit(lex->ParseFloat()));
    bool failed = false;
    EXPECT_EQ(lex->ParseFloat(&failed), 0.0f);
    EXPECT_TRUE(failed);
    EXPECT_EQ(services.common.warnings, (std::vector<std::string>{
                                            "Lexer: 'expected float value, found 'x''",
                                            "Lexer: 'couldn't read expected floating point number'",
                                        }));
    EXPECT_TRUE(services.common.errors.empty());
}

// Truncated records promise more than follows: 0x1B announces three characters and gets two, and
// 0x42 needs two payload bytes. Bad ones have a first byte with no meaning: kinds 6 and 7 do not
// exist, 0xC2 asks for an integer stored as text, and 0xFD selects punctuation that is not there.
// Each raises an error naming offset 0, the start of the record, instead of returning a token.
TEST_F(CompiledModeTest, BadRecordsAreReportedNotTrusted) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {Bytes({0x1B, 'a', 'b'}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0x03, 'a', 'b'}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0x04, '>', '>'}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0x42, 0x01}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0xAA, 0x01, 0x02}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0xF2, '2'}), "Lexer: offset: 0 'truncated compiled token record'"},
        {Bytes({0x06}), "Lexer: offset: 0 'bad compiled token record'"},
        {Bytes({0x07}), "Lexer: offset: 0 'bad compiled token record'"},
        {Bytes({0x12, 0x00}), "Lexer: offset: 0 'bad compiled token record'"},
        {Bytes({0xC2}), "Lexer: offset: 0 'bad compiled token record'"},
        {Bytes({0xFD}), "Lexer: offset: 0 'bad compiled token record'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        std::unique_ptr<Lexer> lex = Open(c.bytes);
        koToken t;
        EXPECT_THROW(lex->ReadToken(&t), koException);
        EXPECT_EQ(services.common.errors.back(), c.error);
    }
}

TEST(TokenFileTest, WriteBinaryFileHonoursTheCvars) {
    koTestServices services;
    services.files.files["s.txt"] = "300";
    koLexer lex;
    services.cvars.SetCVarString("com_binaryWrite", "2");
    lex.WriteBinaryFile("s.txt");
    EXPECT_EQ(Hex(services.files.files["s.txtc"]), Hex(Bytes({0x42, 0x01, 0x2C})));
    // Erasing the first result lets the final count show that the same call writes nothing once
    // reading compiled files is turned on.
    services.files.files.erase("s.txtc");
    services.cvars.SetCVarString("com_BinaryRead", "1");
    lex.WriteBinaryFile("s.txt");
    EXPECT_EQ(services.files.files.count("s.txtc"), 0u);
}

}  // namespace
