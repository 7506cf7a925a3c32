/*
 * Checks two pseudo-random generators: koRandom, whose seed belongs to each object, and wyRandom,
 * whose seed is static and shared by its callers. Both step a 32-bit seed by a multiplication and
 * an addition that wrap, and both deliver 15-bit draws, koRandom from the low bits and wyRandom
 * from the high ones. The sequences are checked to the bit because equal seeds must give equal
 * results.
 */
#include <gtest/gtest.h>

#include <climits>

#include "library/math/Random.h"
#include "library/math/Vector.h"
#include "support/TestServices.h"

namespace {

TEST(RandomTest, PerObjectSequence) {
    koRandom r(0);
    EXPECT_EQ(r.NextInt(), 1);
    EXPECT_EQ(r.GetSeed(), 1);
    // The second seed is 69069 * 1 + 1 = 69070, and its low 15 bits are 69070 - 65536 = 3534.
    EXPECT_EQ(r.NextInt(), 69070 & 0x7FFF);
}

TEST(RandomTest, DrawsWrapAndMask) {
    // seed = 69069 * seed + 1 wrapping in 32 bits; the value is the low 15 bits.
    uint32_t expectedSeed = 12345u;
    koRandom r(12345);
    for (int i = 0; i < 1000; i++) {
        expectedSeed = expectedSeed * 69069u + 1u;
        ASSERT_EQ(r.NextInt(), static_cast<int>(expectedSeed & 0x7FFFu)) << i;
        ASSERT_EQ(static_cast<uint32_t>(r.GetSeed()), expectedSeed) << i;
    }

    koRandom copy = r;
    // A copy carries the seed along, and the two then advance independently.
    EXPECT_EQ(copy.NextInt(), r.NextInt());
}

TEST(RandomTest, DerivedDrawsStayInRange) {
    koRandom r(7);
    for (int i = 0; i < 5000; i++) {
        const float f = r.NextFloat();
        ASSERT_GE(f, 0.0f);
        // A draw is at most 32767 and is divided by 32768, so 1 is never reached.
        ASSERT_LT(f, 1.0f);
        const float s = r.NextSignedFloat();
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
        const int n = r.NextInt(10);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 10);
    }
    // The largest draw, 32767, maps just below 1.
    koRandom probe(0);
    // Works backwards from the draw: 69069 * seed + 1 = 32767 is solved by seed = 32766 times that
    // inverse.
    probe.SetSeed(static_cast<int>((0x7FFFu - 1u) * 0xA5E2A705u));  // times the inverse of 69069 mod 2^32
    EXPECT_EQ(probe.NextInt(), 0x7FFF);
    EXPECT_EQ(0x7FFF * (1.0f / 32768.0f), 32767.0f / 32768.0f);

    // A non-positive bound gives 0 and leaves the sequence where it was.
    koRandom a(99), b(99);
    EXPECT_EQ(a.NextInt(0), 0);
    EXPECT_EQ(a.NextInt(-5), 0);
    // Both generators began with the same seed, so equal draws show that the two refused calls did
    // not advance the first.
    EXPECT_EQ(a.NextInt(), b.NextInt());
}

class WyRandomTest : public koServicesTest {
protected:
    // The seed outlives each test, so it is reset before and after to keep the results independent
    // of test order.
    void SetUp() override { wyRandom::seed = 0; }
    void TearDown() override { wyRandom::seed = 0; }
};

TEST_F(WyRandomTest, FirstDrawFromZeroSeed) {
    // seed = 2531011, v = 2531011 >> 17 = 19.
    EXPECT_EQ(wyRandom::flrand(), 19.0f / 32768.0f);
    EXPECT_EQ(wyRandom::seed, 2531011u);

    // Each call advances the seed, so it is set back to repeat the draw of 19. In the range 10 to
    // 20 that gives 10 + 190 / 32768, about 10.0058.
    wyRandom::seed = 0;
    EXPECT_EQ(wyRandom::flrand(10.0f, 20.0f), 10.0f + (19.0f * 10.0f) / 32768.0f);
    wyRandom::seed = 0;
    EXPECT_EQ(wyRandom::flrand(koVec2(-1.0f, 1.0f)), -1.0f + (2.0f * 19.0f) / 32768.0f);
    wyRandom::seed = 0;
    // The range holds 32768 values, one for each possible draw, so the draw comes back unchanged.
    EXPECT_EQ(wyRandom::irand(0, 32767), 19);
}

TEST_F(WyRandomTest, RangesIncludeBothEndsAndStayBounded) {
    bool sawMin = false, sawMax = false;
    for (int i = 0; i < 20000; i++) {
        EXPECT_EQ(wyRandom::irand(3, 3), 3);
        const int v = wyRandom::irand(-2, 2);
        ASSERT_GE(v, -2);
        ASSERT_LE(v, 2);
        // Both bounds are included, giving five possible values; the flags show that each end
        // really turns up.
        sawMin |= v == -2;
        sawMax |= v == 2;
        const float f = wyRandom::flrand();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
    EXPECT_TRUE(sawMin);
    EXPECT_TRUE(sawMax);
}

TEST_F(WyRandomTest, WideRangesDoNotOverflow) {
    for (int i = 0; i < 2000; i++) {
        // This range holds 2^32 values, one more than 32 bits can count.
        const int v = wyRandom::irand(INT_MIN, INT_MAX);
        (void)v;  // any int is in range; what matters is no wrap below
        // The width times a 15-bit draw needs about 45 bits, so a 32-bit product would wrap and
        // could leave the range.
        const int w = wyRandom::irand(0, 1 << 30);
        ASSERT_GE(w, 0);
        ASSERT_LE(w, 1 << 30);
    }
}

TEST_F(WyRandomTest, InitMixesTheClockIntoTheSeed) {
    services.sys.milliseconds = 777;
    wyRandom::Init();
    EXPECT_EQ(wyRandom::seed, 0u);  // a zero seed stays zero

    wyRandom::seed = 5;
    wyRandom::Init();
    // Init multiplies the seed by the clock instead of replacing it: 5 * 777 = 3885. A caller who
    // wants the clock to matter must set a nonzero seed first.
    EXPECT_EQ(wyRandom::seed, 5u * 777u);
}

}  // namespace
