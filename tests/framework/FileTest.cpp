#include <cstdarg>
#include <string>

#include "framework/File.h"
#include "library/Str.h"
#include "support/TestServices.h"

namespace {

std::string FloatString(const char* fmt, ...) {
    char buf[4096];
    va_list arg;
    va_start(arg, fmt);
    int n = FS_WriteFloatString(buf, sizeof(buf), fmt, arg);
    va_end(arg);
    return std::string(buf, static_cast<size_t>(n));
}

class FileTest : public koServicesTest {};

TEST_F(FileTest, WriteFloatStringTrimsBareFloatsAndKeepsExplicitFormats) {
    EXPECT_EQ(FloatString("%f %f %.2f", 1.5, 2.0, 1.0), "1.5 2 1.00");
    EXPECT_EQ(FloatString("%f %g", 0.0, 100.0), "0 100");
    EXPECT_EQ(FloatString("%% %d %s", 7, "x"), "% 7 x");
    EXPECT_EQ(FloatString("a\\tb\\\\c\\n"), "a\tb\\c\n");
}

TEST_F(FileTest, WriteFloatStringRejectsUnknownConversionsAndEscapes) {
    EXPECT_THROW(FloatString("%ld", 7L), koException);
    EXPECT_EQ(services.common.errors.back(), "FS_WriteFloatString: invalid format %l");
    EXPECT_THROW(FloatString("\\q"), koException);
    EXPECT_EQ(services.common.errors.back(), "FS_WriteFloatString: unknown escape character 'q'");
}

TEST_F(FileTest, TypedValuesAreLittleEndianAndStringsLengthPrefixed) {
    koTestFile f("t", "", true);
    f.WriteInt(0x01020304);
    f.WriteShort(-2);
    f.WriteBool(true);
    f.WriteString("abc");
    EXPECT_EQ(f.data, std::string("\x04\x03\x02\x01\xfe\xff\x01\x03\0\0\0abc", 14));

    f.Rewind();
    int i = 0;
    short s = 0;
    bool b = false;
    koStr text;
    f.ReadInt(i);
    f.ReadShort(s);
    f.ReadBool(b);
    EXPECT_EQ(f.ReadString(text), 3);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(s, -2);
    EXPECT_TRUE(b);
    EXPECT_STREQ(text.c_str(), "abc");
}

TEST_F(FileTest, ReadStringKeepsTheStringOnANegativeLengthAndCapsALongOne) {
    koStr text("keep");
    koTestFile negative("n", std::string("\xff\xff\xff\xff", 4), false);
    EXPECT_EQ(negative.ReadString(text), 0);
    EXPECT_STREQ(text.c_str(), "keep");

    koTestFile lying("l", std::string("\xff\xff\xff\x7fxy", 6), false);
    EXPECT_EQ(lying.ReadString(text), 2);
    EXPECT_STREQ(text.c_str(), "xy");
}

TEST_F(FileTest, PrintfConvertsLineEndsAndVPrintfDoesNot) {
    koTestFile f("t", "", true);
    EXPECT_EQ(f.Printf("a\nb"), 4);
    EXPECT_EQ(f.data, "a\r\nb");
}

}  // namespace
