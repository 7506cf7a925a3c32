/*
 * Checks how a token's text turns into integer and floating-point values. A small helper builds
 * number tokens by hand from a text and a subtype, so the conversion is tested without a lexer;
 * the last test reads a real token through koLexer instead. The first value request does the
 * conversion and marks the result in the subtype, and later requests reuse it, so the order of
 * text changes and requests matters in these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "library/Lexer.h"
#include "library/Token.h"
#include "support/TestServices.h"

namespace {

// The text is assigned before the type and subtype, and the caller's subtype stands in for what a
// lexer would set. It decides how the digits are read: "017" marked octal gives 15.
koToken NumberToken(const char* text, int subtype) {
    koToken t;
    t = text;
    t.type = TOKEN_NUMBER;
    t.subtype = subtype;
    return t;
}

// Copies the bytes because a NaN compares unequal even to itself, so EXPECT_EQ on the doubles
// could not pass.
uint64_t Bits(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof(b));
    return b;
}

TEST(TokenTest, NumberValuesByKind) {
    struct Case {
        const char* text;
        int subtype;
        uint64_t intValue;
        double floatValue;
    } cases[] = {
        {"0x1F", NUMBER_HEX | NUMBER_INTEGER, 31, 31.0},
        {"0XaB", NUMBER_HEX | NUMBER_INTEGER, 171, 171.0},
        {"0x", NUMBER_HEX | NUMBER_INTEGER, 0, 0.0},
        {"017", NUMBER_OCTAL | NUMBER_INTEGER, 15, 15.0},
        {"0", NUMBER_OCTAL | NUMBER_INTEGER, 0, 0.0},
        {"0b101", NUMBER_BINARY | NUMBER_INTEGER, 5, 5.0},
        {"1234", NUMBER_DECIMAL | NUMBER_INTEGER, 1234, 1234.0},
        {"18446744073709551615", NUMBER_DECIMAL | NUMBER_INTEGER, 18446744073709551615ull,
         18446744073709551615.0},
        {"1.5", NUMBER_FLOAT | NUMBER_DECIMAL, 1, 1.5},
        {"2.5e2", NUMBER_FLOAT | NUMBER_DECIMAL, 250, 250.0},
        {"2.5e-1", NUMBER_FLOAT | NUMBER_DECIMAL, 0, 0.25},
        {"5e", NUMBER_FLOAT | NUMBER_DECIMAL, 5, 5.0},
        {".5", NUMBER_FLOAT | NUMBER_DECIMAL, 0, 0.5},
        {"1.2.3.4", NUMBER_IP_ADDRESS, 100200300400ull, 100200300400.0},
        {"10.20.30.40:27666", NUMBER_IP_ADDRESS | NUMBER_IP_PORT, 100200300400ull, 100200300400.0},
        {"1.#INF", NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_INFINITE, 0x7FFFFFFF,
         std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        koToken t = NumberToken(c.text, c.subtype);
        EXPECT_EQ(t.GetUnsignedLongValue(), c.intValue);
        EXPECT_EQ(t.GetDoubleValue(), c.floatValue);
        // The table's subtypes leave this bit out, so finding it here shows that the requests
        // above set it.
        EXPECT_TRUE(t.subtype & NUMBER_VALUES_VALID);
    }
}

TEST(TokenTest, NaNFormsHaveFixedBitPatterns) {
    koToken ind = NumberToken("1.#IND", NUMBER_FLOAT | NUMBER_INDEFINITE);
    EXPECT_EQ(Bits(ind.GetDoubleValue()), 0xFFF8000000000000ull);
    EXPECT_EQ(ind.GetIntValue(), 0);
    koToken nan = NumberToken("1.#QNAN", NUMBER_FLOAT | NUMBER_NAN);
    EXPECT_EQ(Bits(nan.GetDoubleValue()), 0x7FF8000000000000ull);
}

TEST(TokenTest, ValuesAreComputedOnceOnFirstRequest) {
    koToken t = NumberToken("0x1F", NUMBER_HEX | NUMBER_INTEGER);
    EXPECT_EQ(t.GetIntValue(), 31);
    // A changed text no longer matters once the values are valid.
    t = "0x20";
    EXPECT_EQ(t.GetIntValue(), 31);
    EXPECT_FLOAT_EQ(t.GetFloatValue(), 31.0f);
}

TEST(TokenTest, FloatIntegerValueTruncatesAndSaturates) {
    koToken t = NumberToken("3.99", NUMBER_FLOAT | NUMBER_DECIMAL);
    EXPECT_EQ(t.GetIntValue(), 3);
    // 1e20 does not fit an int, so the integer is held at the largest int while the double keeps
    // the full value.
    koToken big = NumberToken("1e20", NUMBER_FLOAT | NUMBER_DECIMAL);
    EXPECT_EQ(big.GetIntValue(), 0x7FFFFFFF);
    EXPECT_EQ(big.GetDoubleValue(), 1e20);
    // A huge exponent ends as infinity without walking every power of ten.
    koToken huge = NumberToken("1e2000000000", NUMBER_FLOAT | NUMBER_DECIMAL);
    EXPECT_TRUE(std::isinf(huge.GetDoubleValue()));
}

TEST(TokenTest, AccessorsGiveZeroForNonNumbers) {
    koToken t;
    t = "123";
    // The type decides, not the text: "123" as a name gives zero. The unchanged subtype at the end
    // shows that no conversion marked the token.
    t.type = TOKEN_NAME;
    t.subtype = 3;
    EXPECT_EQ(t.GetIntValue(), 0);
    EXPECT_EQ(t.GetUnsignedLongValue(), 0u);
    EXPECT_EQ(t.GetDoubleValue(), 0.0);
    EXPECT_EQ(t.GetFloatValue(), 0.0f);
    EXPECT_EQ(t.subtype, 3);
}

TEST(TokenTest, ClearTokenWhiteSpaceKeepsEverythingElse) {
    koTestServices services;
    const char text[] = "  // c\n  0x10";
    koLexer lex(text, (int)strlen(text), "mem");
    koToken t;
    ASSERT_TRUE(lex.ReadToken(&t));
    EXPECT_EQ(t.GetIntValue(), 16);
    EXPECT_EQ(t.linesCrossed, 1);
    // The comment counts as white space: two spaces, four characters of comment, the newline and
    // two more spaces make 9.
    EXPECT_EQ(t.WhiteSpaceBeforeToken(), 9);
    const int subtype = t.subtype;
    t.ClearTokenWhiteSpace();
    EXPECT_EQ(t.whiteSpaceStart, nullptr);
    EXPECT_EQ(t.whiteSpaceEnd, nullptr);
    EXPECT_EQ(t.linesCrossed, 0);
    EXPECT_STREQ(t.c_str(), "0x10");
    EXPECT_EQ(t.type, TOKEN_NUMBER);
    EXPECT_EQ(t.subtype, subtype);
    EXPECT_EQ(t.line, 2);
    EXPECT_EQ(t.GetIntValue(), 16);
}

}  // namespace
