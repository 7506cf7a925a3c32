// Speaker panning of a voice into stereo and 5.1 layouts.

#include "SoundFixture.h"
#include "library/math/Math.h"
#include "sound/SoundVoice.h"

namespace {

// The base voice alone, as a back end that mixes itself would hold it.
class koPanningVoice : public koSoundVoice_Base {};

// Each test sets a channel layout, places one voice in it and checks the gain matrix it produces.
// Positions have x ahead and y to the left.
class SoundPanningTest : public koSoundTest {
protected:
    koPanningVoice voice;

    void SetUp() override {
        koSoundTest::SetUp();
        koMath::Init();
    }
    std::vector<float> Pan(int outputs, int mask, const koVec3& position, float centerFraction = 1.0f,
                           int sources = 1) {
        // The layout is static state shared by all voices, so it must be set before the gains are
        // calculated.
        koSoundVoice_Base::InitSurround(outputs, mask);
        voice.position = position;
        voice.centerFraction = centerFraction;
        voice.innerRadius = 32.0f;
        // No expected gain is negative, so an entry still at -1 was never written.
        std::vector<float> matrix(size_t(outputs * sources), -1.0f);
        voice.CalculateSurround(sources, matrix.data(), 1.0f);
        return matrix;
    }
};

// A size mismatch ends only this helper, before the loop could index past the end; the calling
// test carries on.
void ExpectGains(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(got[i], want[i], 1e-4f) << what << " output " << i;
    }
}

}  // namespace

TEST_F(SoundPanningTest, LayoutsAndTheirRings) {
    koSoundVoice_Base::InitSurround(2, 0x3);
    EXPECT_FLOAT_EQ(koSoundVoice_Base::omniLevel, 0.5f);
    // With two speakers the ring closes on itself: each is both the left and the right neighbour
    // of the other.
    EXPECT_EQ(koSoundVoice_Base::speakerLeft[0], 1);
    EXPECT_EQ(koSoundVoice_Base::speakerRight[0], 1);
    EXPECT_EQ(koSoundVoice_Base::speakerLeft[1], 0);
    EXPECT_EQ(koSoundVoice_Base::speakerRight[1], 0);
    koSoundVoice_Base::InitSurround(6, 0x3F);
    EXPECT_FLOAT_EQ(koSoundVoice_Base::omniLevel, 0.25f);
    EXPECT_EQ(koSoundVoice_Base::dstCenter, 2);
    EXPECT_EQ(koSoundVoice_Base::dstLFE, 3);
    // Centre and LFE stay out of the ring, leaving outputs 0, 1, 4 and 5, hence the even level of
    // 1/4.
    EXPECT_EQ(koSoundVoice_Base::speakerLeft[0], 4);
    EXPECT_EQ(koSoundVoice_Base::speakerRight[4], 0);
}

TEST_F(SoundPanningTest, MonoSources) {
    Set("s_subFraction", "0.5");
    const float ahead = 100.0f;
    ExpectGains(Pan(2, 0x3, koVec3(ahead, 0, 0)), {0.5f, 0.5f}, "stereo ahead");
    ExpectGains(Pan(6, 0x3F, koVec3(ahead, 0, 0)), {0, 0, 1.0f, 0.5f, 0, 0}, "5.1 ahead");
    ExpectGains(Pan(6, 0x3F, koVec3(0, 0, 0), 0.3f), {0.25f, 0.25f, 0.3f, 0.5f, 0.25f, 0.25f},
                "5.1 at the listener");
    // At half the inner radius a sound is half directional, half spread evenly.
    const std::vector<float> far = Pan(2, 0x3, koVec3(0, ahead, 0));
    // 16 of 32 units gives weight 0.5, and half the even stereo level of 0.5 adds 0.25.
    ExpectGains(Pan(2, 0x3, koVec3(0, 16, 0)), {0.5f * far[0] + 0.25f, 0.5f * far[1] + 0.25f}, "half inside");
    EXPECT_GT(far[0], far[1]);  // to the left
    // Straight left in 5.1 lies between front left and back left.
    const std::vector<float> left = Pan(6, 0x3F, koVec3(0, ahead, 0), 0.0f);
    EXPECT_NEAR(left[0], 0.5f, 1e-4f);
    EXPECT_NEAR(left[4], 0.5f, 1e-4f);
    EXPECT_NEAR(left[1] + left[5], 0.0f, 1e-4f);
}

TEST_F(SoundPanningTest, StereoSourcesAndUnsupportedCounts) {
    Set("s_subFraction", "0.5");
    std::vector<float> m = Pan(6, 0x3F, koVec3(10, 0, 0), 1.0f, 2);
    // Gains are stored output by output, one per source: index 3 is output 1, source 1. Indices 6
    // and 7 are the LFE, where 0.5 is split over two sources.
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[3], 1.0f);
    EXPECT_FLOAT_EQ(m[6], 0.25f);
    EXPECT_FLOAT_EQ(m[7], 0.25f);
    EXPECT_FLOAT_EQ(m[1], -1.0f);  // not written
    m = Pan(2, 0x3, koVec3(10, 0, 0), 1.0f, 3);
    EXPECT_TRUE(Warned("We don't support 3 channel sound files"));
    // An unsupported source count leaves the whole matrix untouched.
    for (float v : m) {
        EXPECT_FLOAT_EQ(v, -1.0f);
    }
    ExpectGains(Pan(1, 0x4, koVec3(10, 0, 0), 1.0f, 2), {0.7071f, 0.7071f}, "one output, two sources");
}
