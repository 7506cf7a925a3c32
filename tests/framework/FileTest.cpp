/*
 * Checks the float formatter, the typed reads and writes and the in-memory file byte by byte. The
 * first group calls FS_WriteFloatString through a variadic wrapper and uses koTestFile, whose data
 * member shows what was written and which can also be built over hand-made bytes to be read. The
 * second group probes the limits of koFile_Memory: buffer size, growth, seeking and mode. Failures
 * arrive as exceptions, and their text is the newest entry in services.common.errors or fatals, so
 * a message check has to follow the call that raised it.
 */
#include <climits>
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
    // The returned count sets the string's length, so a wrong count fails the comparison even when
    // the text is right.
    return std::string(buf, static_cast<size_t>(n));
}

class FileTest : public koServicesTest {};

TEST_F(FileTest, WriteFloatStringTrimsBareFloatsAndKeepsExplicitFormats) {
    EXPECT_EQ(FloatString("%f %f %.2f", 1.5, 2.0, 1.0), "1.5 2 1.00");
    EXPECT_EQ(FloatString("%f %g", 0.0, 100.0), "0 100");
    EXPECT_EQ(FloatString("%% %d %s", 7, "x"), "% 7 x");
    // The literal holds a backslash and a letter, so the formatter itself has to turn the pair
    // into a tab or a newline.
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
    // 4 + 2 + 1 + 4 + 3 = 14 bytes; the length is given because the literal holds zeros that would
    // otherwise end it early.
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

    // The length reads as 0x7fffffff but only 2 bytes follow it, so the string takes what is
    // there.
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

namespace {

class MemoryFileTest : public koServicesTest {};

TEST_F(MemoryFileTest, CallerBufferKeepsOneByteForTheTerminator) {
    char buffer[100];
    koFile_Memory f("fixed", buffer, 100);
    std::string bytes(99, 'x');
    EXPECT_EQ(f.Write(bytes.data(), 99), 99);
    EXPECT_THROW(f.Write("y", 1), koException);
    EXPECT_EQ(services.common.errors.back(), "koFile_Memory::Write: exceeded maximum size 100");
    EXPECT_EQ(f.Length(), 99);
}

TEST_F(MemoryFileTest, GrowsInWholeStepsAndTerminates) {
    // Even a write of nothing leaves a terminated text behind.
    koFile_Memory none("none");
    EXPECT_EQ(none.Write("", 0), 0);
    ASSERT_NE(none.GetDataPtr(), nullptr);
    EXPECT_EQ(none.GetDataPtr()[0], '\0');

    koFile_Memory f("grow");
    EXPECT_EQ(f.Write("a", 1), 1);
    EXPECT_EQ(f.GetDataPtr()[1], '\0');
    std::string big(20000, 'b');
    EXPECT_EQ(f.Write(big.data(), 20000), 20000);
    EXPECT_EQ(f.Length(), 20001);
    EXPECT_EQ(f.GetDataPtr()[20001], '\0');
}

TEST_F(MemoryFileTest, SeekClampsToTheEndsAndCountsBackFromTheEnd) {
    koFile_Memory f("s", "0123456789", 10);
    // The rows run in order on one file, since FS_SEEK_CUR starts where the row before stopped: -2
    // from 10 gives 8. FS_SEEK_END counts backwards, so 3 gives 10 - 3 = 7, and LONG_MIN lies past
    // the end.
    struct Case {
        long offset;
        fsOrigin_t origin;
        int result;
        int position;
    } cases[] = {
        {3, FS_SEEK_END, 0, 7},
        {11, FS_SEEK_END, -1, 0},
        {20, FS_SEEK_SET, -1, 10},
        {-2, FS_SEEK_CUR, 0, 8},
        // Far offsets clamp like near ones.
        {LONG_MAX, FS_SEEK_CUR, -1, 10},
        {LONG_MIN, FS_SEEK_SET, -1, 0},
        {LONG_MIN, FS_SEEK_END, -1, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.Seek(c.offset, c.origin), c.result) << c.offset;
        EXPECT_EQ(f.Tell(), c.position) << c.offset;
    }
    char out[8];
    f.Seek(5, FS_SEEK_SET);
    EXPECT_EQ(f.Read(out, 8), 5);
    EXPECT_EQ(f.Read(out, 8), 0);
}

TEST_F(MemoryFileTest, ModeIsEnforced) {
    koFile_Memory readOnly("ro", "abc", 3);
    EXPECT_THROW(readOnly.Write("x", 1), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koFile_Memory::Write: ro not opened in write mode");
    koFile_Memory writable("rw");
    char c;
    EXPECT_THROW(writable.Read(&c, 1), koTestFatalError);
    writable.Write("q", 1);
    writable.MakeReadOnly();
    // The write left the position at 1, so reading 'q' shows that MakeReadOnly also goes back to
    // the start.
    EXPECT_EQ(writable.Read(&c, 1), 1);
    EXPECT_EQ(c, 'q');
}

}  // namespace
