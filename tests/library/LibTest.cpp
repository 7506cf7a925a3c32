/*
 * Runs the library's output, error, byte-order, six-bit, colour and assertion helpers and compares
 * the results with values worked out by hand. Text passes through koLib to koLib::common, where
 * the fixture's services record it for the checks. Some tests set that shared pointer to null and
 * put it back before they end. The byte-order tests expect a little-endian machine, where
 * BigShort, BigLong and BigFloat swap bytes and their Little counterparts change nothing.
 */
#include <csignal>
#include <cstring>
#include <string>

#include "library/Lib.h"
#include "library/math/Vector.h"
#include "support/TestServices.h"

class LibTest : public koServicesTest {};

TEST_F(LibTest, PrintfForwardsOnlyWhenCommonIsSetAndConditionHolds) {
    koLib::Printf("a%d ", 1);
    koLib::PrintfIf(false, "hidden ");
    koLib::PrintfIf(true, "b%s", "2");
    EXPECT_EQ(services.common.printed, "a1 b2");

    // Without common the text is dropped, not kept for later: the record is still "a1 b2" once the
    // pointer is back.
    koCommon* saved = koLib::common;
    koLib::common = nullptr;
    koLib::Printf("lost");
    koLib::common = saved;
    EXPECT_EQ(services.common.printed, "a1 b2");
}

TEST_F(LibTest, WarningIsFormattedOnceAndCutTo1023Characters) {
    const std::string longText(2000, 'x');
    koLib::Warning("%s", longText.c_str());
    koLib::WarningIf(false, "hidden");
    // One formatting pass turns the doubled percent sign into "100% done". A second pass would
    // read "% d" as an integer conversion and spoil the text.
    koLib::WarningIf(true, "100%% %s", "done");
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[0], longText.substr(0, 1023));
    // The text reaches common as an argument, so a percent sign in it survives.
    EXPECT_EQ(services.common.warnings[1], "100% done");
}

TEST_F(LibTest, ErrorAndFatalErrorGoThroughCommonAndDoNotReturn) {
    // Error leaves by koException and FatalError by koTestFatalError; in both cases the formatted
    // text has been recorded before the throw.
    EXPECT_THROW(koLib::Error("bad %d", 7), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "bad 7");

    EXPECT_THROW(koLib::FatalError("worse %s", "yet"), koTestFatalError);
    ASSERT_EQ(services.common.fatals.size(), 1u);
    EXPECT_EQ(services.common.fatals[0], "worse yet");
}

TEST_F(LibTest, ErrorWithoutCommonStillLeavesTheCaller) {
    koCommon* saved = koLib::common;
    koLib::common = nullptr;
    try {
        koLib::Error("early %d", 3);
        // ADD_FAILURE records the failure and carries on, so the line that restores common is
        // still reached if Error returns.
        ADD_FAILURE() << "Error returned";
    } catch (const koException& e) {
        // With no common to receive it, the formatted text travels inside the exception.
        EXPECT_STREQ(e.message, "early 3");
    }
    koLib::common = saved;
}

TEST_F(LibTest, BigEndianConversionsSwapBytes) {
    Swap_Init();
    EXPECT_FALSE(Swap_IsBigEndian());
    EXPECT_EQ(BigShort(0x0102), 0x0201);
    // A negative short: its sign bits must not spread into the result, so 0xFF00 gives 0x00FF,
    // which is 255.
    EXPECT_EQ(BigShort(static_cast<short>(0xFF00)), 0x00FF);

    // Copying through memory checks byte positions instead of numeric values: 1 2 3 4 has to come
    // out as 4 3 2 1.
    const unsigned char in[4] = {1, 2, 3, 4};
    int value;
    std::memcpy(&value, in, 4);
    const int swapped = BigLong(value);
    unsigned char out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], 1);

    const float f = -123.456f;
    EXPECT_NE(BigFloat(f), f);
    EXPECT_EQ(BigFloat(BigFloat(f)), f);

    EXPECT_EQ(LittleShort(0x0102), 0x0102);
    EXPECT_EQ(LittleLong(0x01020304), 0x01020304);
    EXPECT_EQ(LittleFloat(f), f);
}

TEST_F(LibTest, RevBytesReversesEachElementInPlace) {
    const struct {
        int elsize;
        int elcount;
        // Nine bytes, although the 4x2, 2x4 and 8x1 cases cover eight: the last one shows that
        // nothing past the final element is touched.
        unsigned char expected[9];
    } cases[] = {
        {4, 2, {4, 3, 2, 1, 8, 7, 6, 5, 9}},
        {2, 4, {2, 1, 4, 3, 6, 5, 8, 7, 9}},
        {8, 1, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        // An odd size keeps its middle byte and still steps by whole elements.
        {3, 3, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elsize << "x" << c.elcount);
        unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        BigRevBytes(bytes, c.elsize, c.elcount);
        EXPECT_EQ(std::memcmp(bytes, c.expected, 9), 0);

        unsigned char untouched[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        LittleRevBytes(untouched, c.elsize, c.elcount);
        LittleBitField(untouched, 9);
        EXPECT_EQ(untouched[0], 1);
        EXPECT_EQ(untouched[8], 9);
    }
}

TEST_F(LibTest, RevBitFieldSwapReversesEveryBit) {
    // 0x01 becomes 0x80, 0xC0 is binary 11000000 and becomes 00000011, and 0xA5 reads the same
    // from both ends.
    unsigned char bits[3] = {0x01, 0xC0, 0xA5};
    RevBitFieldSwap(bits, 3);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x03);
    EXPECT_EQ(bits[2], 0xA5);
}

TEST_F(LibTest, SixtetsSplitAndJoinTwentyFourBits) {
    // The lowest byte comes first: 0x4D >> 2 is 19, its two remaining bits with the top four of
    // 0x61 make 22, the low four of 0x61 with the top two of 0x6E make 5, and 0x6E & 63 is 46.
    const int man = 0x4D | (0x61 << 8) | (0x6E << 16);
    byte sixtets[4];
    SixtetsForInt(sixtets, man);
    EXPECT_EQ(sixtets[0], 19);
    EXPECT_EQ(sixtets[1], 22);
    EXPECT_EQ(sixtets[2], 5);
    EXPECT_EQ(sixtets[3], 46);
    EXPECT_EQ(IntForSixtets(sixtets), man);

    // The top byte is not part of the 24 bits.
    SixtetsForInt(sixtets, man | 0x7F000000);
    EXPECT_EQ(IntForSixtets(sixtets), man);

    const int values[] = {0, 0xFFFFFF, 0x123456, 0xABCDEF};
    for (int v : values) {
        SixtetsForIntBig(sixtets, v);
        EXPECT_EQ(IntForSixtetsBig(sixtets), v);
        // The Big form starts with the lowest six bits instead: 0x123456 gives 0x16 first.
        EXPECT_EQ(sixtets[0], v & 63);
        SixtetsForIntLittle(sixtets, v);
        EXPECT_EQ(IntForSixtetsLittle(sixtets), v);
    }
}

TEST_F(LibTest, PackColorTruncatesAndKeepsTheLowByte) {
    const struct {
        koVec4 color;
        // x lies in the lowest byte and w in the highest. Components are scaled by 255 and
        // truncated: 0.5 gives 127.5 and thus 0x7F, while 1.5 gives 382, or 0x17E, of which 0x7E
        // remains. A negative component becomes 0.
        dword packed;
    } cases[] = {
        {koVec4(1, 0, 0, 1), 0xFF0000FFu},
        {koVec4(-0.5f, 2.0f, 0.25f, 1.0f), 0xFF3FFE00u},
        {koVec4(0.5f, 1.5f, -0.0f, 0.0f), 0x00007E7Fu},
        // Far beyond a byte, and NaN: no undefined conversion, just 0.
        {koVec4(1e30f, std::nanf(""), 0, 1), 0xFF000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.packed);
        EXPECT_EQ(PackColor(c.color), c.packed);
        // The koVec3 form leaves the top byte zero, so the expected value is masked.
        EXPECT_EQ(PackColor(koVec3(c.color.x, c.color.y, c.color.z)), c.packed & 0x00FFFFFFu);
    }
}

TEST_F(LibTest, UnpackColorScalesEachByte) {
    koVec4 c4;
    UnpackColor(0xFF0000FFu, c4);
    EXPECT_EQ(c4, koVec4(1, 0, 0, 1));
    UnpackColor(0x80402010u, c4);
    EXPECT_EQ(c4.x, 16.0f * (1.0f / 255.0f));
    EXPECT_EQ(c4.w, 128.0f * (1.0f / 255.0f));
    koVec3 c3;
    UnpackColor(0xFF00FF00u, c3);
    EXPECT_EQ(c3, koVec3(0, 1, 0));
}

TEST_F(LibTest, NamedColours) {
    EXPECT_EQ(colorOrange, koVec4(1, 0.5f, 0, 1));
    EXPECT_EQ(colorPink, koVec4(0.73f, 0.4f, 0.48f, 1));
    EXPECT_EQ(colorBrown, koVec4(0.4f, 0.35f, 0.08f, 1));
    EXPECT_EQ(colorDkGrey, koVec4(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(PackColor(colorMagenta), 0xFFFF00FFu);
}

namespace {
// volatile sig_atomic_t is the type the language guarantees a signal handler may write while the
// interrupted code reads it.
volatile sig_atomic_t trapCount = 0;
void CountTrap(int) {
    trapCount = trapCount + 1;
}
}  // namespace

TEST_F(LibTest, AssertFailedReportsToDebugOutputAndWarningsThenTraps) {
    // The default action of SIGTRAP ends the process. The counting handler returns, so
    // AssertFailed comes back and its output can be checked; the previous handler is restored
    // straight afterwards.
    void (*previous)(int) = std::signal(SIGTRAP, CountTrap);
    trapCount = 0;
    AssertFailed("file.cpp", 42, "x > 0");
    std::signal(SIGTRAP, previous);

    EXPECT_EQ(trapCount, 1);
    EXPECT_EQ(services.sys.debugPrinted, "\n\nASSERTION FAILED!\nfile.cpp(42): 'x > 0'\n");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "ASSERTION FAILED! file.cpp(42): 'x > 0'");
}
