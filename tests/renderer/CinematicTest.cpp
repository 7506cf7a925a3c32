#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "renderer/Cinematic.h"
#include "renderer/images/CinematicLocal.h"
#include "sound/SoundSystem.h"
#include "support/RoqWriter.h"
#include "support/SlotOf.h"
#include "support/TestServices.h"

namespace {

// The colour of grey level y through the decoder's tables.
uint32_t GreyRGB(int y) {
    return RoQ_YUVToRGB(y, 128, 128);
}

// A codebook of flat 2x2 entries: entry i has Y = i and neutral chroma, and
// 4x4 entry i is made of 2x2 entry i four times.
void FlatCodebook(koRoqWriter& w) {
    std::vector<std::array<int, 6>> e2;
    std::vector<std::array<int, 4>> e4;
    for (int i = 0; i < 256; i++) {
        e2.push_back({i, i, i, i, 128, 128});
        if (i < 255)
            e4.push_back({i, i, i, i});
    }
    w.Codebook(e2, e4);
}

// A 16 x 16 video: frame 0 paints its four 8x8 cells with the flat colours
// 10, 20, 30, 40; frame 1 moves cell 0 from the right (motion), keeps cell 1,
// paints cell 3 with 4x4 and 2x2 entries and leaves cell 2.
std::string TwoFrameVideo(int frameRate = 30) {
    koRoqWriter w(frameRate);
    w.QuadInfo(16, 16);
    FlatCodebook(w);
    koRoqCodeStream f0;
    for (int c : {10, 20, 30, 40}) {
        f0.Code(2);
        f0.Byte(c);
    }
    w.Frame(f0);
    koRoqCodeStream f1;
    // Motion byte: horizontal nibble 8 + 8 pixels, vertical nibble 8: the
    // source is the same cell position shifted by the bias.
    f1.Code(1);
    f1.Byte(0x88);
    f1.Code(0);
    f1.Code(0);
    f1.Code(3);
    f1.Code(2);
    f1.Byte(50);  // 4x4 entry
    f1.Code(3);
    for (int e : {60, 70, 80, 90})
        f1.Byte(e);  // four 2x2 entries
    f1.Code(0);
    f1.Code(0);
    w.Frame(f1, -8, 0);  // bias x -8: cell 0 copies the cell 8 pixels to the right
    // The progress counter never handles the last chunk of a file.
    w.Chunk(0x1020, 0, "");
    return w.data;
}

class CinematicTest : public koServicesTest {
protected:
    void SetUp() override { koCinematic::InitCinematic(); }
    void TearDown() override { koCinematic::ShutdownCinematic(); }

    static uint32_t At(const cinematicFrame_t& f, int x, int y) {
        uint32_t v;
        std::memcpy(&v, f.pixels + (y * f.width + x) * 4, 4);
        return v;
    }
};

TEST_F(CinematicTest, SlotOrder) {
    EXPECT_EQ(2, SlotOf(&koCinematic::InitFromFile));
    EXPECT_EQ(3, SlotOf(&koCinematic::AnimationLength));
    EXPECT_EQ(4, SlotOf(&koCinematic::ImageForTime));
    EXPECT_EQ(5, SlotOf(&koCinematic::Close));
    EXPECT_EQ(6, SlotOf(&koCinematic::ResetTime));
}

TEST_F(CinematicTest, ColourConversion) {
    const struct {
        int y, u, v;
        uint32_t rgb;
    } cases[] = {
        {128, 128, 128, 129u | (128u << 8) | (129u << 16)},
        {255, 128, 128, 255u | (255u << 8) | (255u << 16)},
        {0, 128, 128, 1u | (0u << 8) | (1u << 16)},
        {0, 0, 0, 0u | (139u << 8) | (0u << 16)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rgb, RoQ_YUVToRGB(c.y, c.u, c.v)) << c.y << " " << c.u << " " << c.v;
}

TEST_F(CinematicTest, DecodesTheFramesOfAWrittenVideo) {
    services.files.files["video/two.roq"] = TwoFrameVideo();
    std::unique_ptr<koCinematic> cin(koCinematic::Alloc());
    EXPECT_EQ(0, cin->ImageForTime(0).width);  // a new decoder has nothing
    ASSERT_TRUE(cin->InitFromFile("two.roq", true));
    EXPECT_EQ(100000, cin->AnimationLength());

    cinematicFrame_t f = cin->ImageForTime(0);
    ASSERT_NE(nullptr, f.pixels);
    EXPECT_EQ(16, f.width);
    EXPECT_EQ(16, f.height);
    EXPECT_EQ(CINSTATUS_PLAYING, f.status);
    EXPECT_EQ(GreyRGB(10), At(f, 0, 0));
    EXPECT_EQ(GreyRGB(20), At(f, 15, 7));
    EXPECT_EQ(GreyRGB(30), At(f, 0, 15));
    EXPECT_EQ(GreyRGB(40), At(f, 8, 8));
    EXPECT_EQ(0, f.pixels[3]);

    // Frame 1 is due once two frame times have passed (30 fps).
    f = cin->ImageForTime(70);
    ASSERT_NE(nullptr, f.pixels);
    EXPECT_EQ(GreyRGB(20), At(f, 0, 0));   // moved from the right
    EXPECT_EQ(GreyRGB(20), At(f, 8, 0));   // kept from frame 0 (both buffers)
    EXPECT_EQ(GreyRGB(30), At(f, 0, 8));   // kept
    EXPECT_EQ(GreyRGB(50), At(f, 9, 9));   // 4x4 entry
    EXPECT_EQ(GreyRGB(60), At(f, 12, 8));  // top-left 2x2 of the second 4x4 cell
    EXPECT_EQ(GreyRGB(70), At(f, 15, 8));
    EXPECT_EQ(GreyRGB(80), At(f, 12, 11));
    EXPECT_EQ(GreyRGB(90), At(f, 15, 11));
    EXPECT_EQ(GreyRGB(40), At(f, 8, 12));  // unchanged 4x4 cell

    // Time going back rewinds to frame 0.
    f = cin->ImageForTime(0);
    EXPECT_EQ(GreyRGB(10), At(f, 0, 0));
    cin->Close();
    EXPECT_EQ(0, cin->ImageForTime(10).width);
}

TEST_F(CinematicTest, NonLoopingVideoRestsIdleUntilReset) {
    services.files.files["films/two.roq"] = TwoFrameVideo();
    std::unique_ptr<koCinematic> cin(koCinematic::Alloc());
    ASSERT_TRUE(cin->InitFromFile("films/two.roq", false));
    EXPECT_EQ(nullptr, cin->ImageForTime(0).pixels);
    cin->ResetTime(0);
    cinematicFrame_t f = cin->ImageForTime(0);
    EXPECT_NE(nullptr, f.pixels);
    // Past the end: the last frame once, with status idle, then nothing.
    f = cin->ImageForTime(5000);
    EXPECT_NE(nullptr, f.pixels);
    EXPECT_EQ(CINSTATUS_IDLE, f.status);
    EXPECT_EQ(nullptr, cin->ImageForTime(6000).pixels);
}

TEST_F(CinematicTest, OpeningFailures) {
    std::unique_ptr<koCinematic> cin(koCinematic::Alloc());
    EXPECT_FALSE(cin->InitFromFile("missing.roq", true));
    std::string bad = TwoFrameVideo();
    bad[0] = 0x12;
    services.files.files["video/bad.roq"] = bad;
    EXPECT_FALSE(cin->InitFromFile("bad.roq", true));
    // A restart of a video that never opened shows nothing.
    cin->ResetTime(0);
    EXPECT_EQ(nullptr, cin->ImageForTime(100).pixels);
    EXPECT_EQ(std::vector<std::string>({"video/missing.roq", "video/bad.roq"}), services.files.opened);
}

TEST_F(CinematicTest, HostileVideosEndWithoutReadingOutOfBounds) {
    auto video = [](const std::function<void(koRoqWriter&)>& body) {
        koRoqWriter w(30);
        body(w);
        w.Chunk(0x1020, 0, "");
        return w.data;
    };
    koRoqCodeStream longMotion;
    for (int i = 0; i < 4; i++) {
        longMotion.Code(1);
        longMotion.Byte(0x00);
    }
    koRoqCodeStream cut;
    cut.Code(3);
    cut.Code(3);  // four 2x2 indexes that are not there
    const std::string cases[] = {
        // A frame before any quad info.
        video([&](koRoqWriter& w) { w.Frame(longMotion); }),
        // Motion vectors far outside the frame, with a large bias.
        video([&](koRoqWriter& w) {
            w.QuadInfo(16, 16);
            FlatCodebook(w);
            w.Frame(longMotion, 127, -128);
        }),
        // A code stream that ends in the middle of a cell.
        video([&](koRoqWriter& w) {
            w.QuadInfo(16, 16);
            w.Frame(cut);
        }),
        // Sizes that are not whole cells, and a codebook shorter than it says.
        video([&](koRoqWriter& w) { w.QuadInfo(12, 20); }),
        video([&](koRoqWriter& w) {
            w.QuadInfo(16, 16);
            w.Chunk(0x1002, 0, std::string(10, 'x'));
        }),
        // A packet whose inner chunk claims more than the packet holds.
        video([&](koRoqWriter& w) {
            w.QuadInfo(16, 16);
            const std::string inner("\x11\x10\xff\xff\x00\x00\x00\x00", 8);
            w.Chunk(0x1030, 1, inner);
        }),
        // A payload size above the limit, and a file cut short in a chunk.
        video([&](koRoqWriter& w) { w.Chunk(0x1011, 0, std::string(70000, '\0')); }),
        TwoFrameVideo().substr(0, 60),
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        services.files.files["video/h.roq"] = cases[i];
        for (bool looping : {false, true}) {
            std::unique_ptr<koCinematic> cin(koCinematic::Alloc());
            cin->InitFromFile("h.roq", looping);
            cin->ResetTime(0);
            for (int t = 0; t < 300; t += 50)
                cin->ImageForTime(t);
        }
    }
}

TEST_F(CinematicTest, LargeVideosGetLongerCellLists) {
    koRoqWriter w(30);
    w.QuadInfo(1024, 512);
    FlatCodebook(w);
    koRoqCodeStream codes;
    for (int i = 0; i < 1024 / 8 * 512 / 8; i++) {
        codes.Code(2);
        codes.Byte(i % 200);
    }
    w.Frame(codes);
    w.Chunk(0x1020, 0, "");
    services.files.files["video/big.roq"] = w.data;
    std::unique_ptr<koCinematic> cin(koCinematic::Alloc());
    ASSERT_TRUE(cin->InitFromFile("big.roq", true));
    const cinematicFrame_t f = cin->ImageForTime(0);
    ASSERT_NE(nullptr, f.pixels);
    EXPECT_EQ(1024, f.width);
    // The last 8x8 cell, bottom right, is cell number 8191.
    EXPECT_EQ(GreyRGB(8191 % 200), At(f, 1023, 511));
}

TEST_F(CinematicTest, SoundWindowForwardsToTheSoundSystem) {
    koSndWindow window;
    EXPECT_TRUE(window.InitFromFile("WaveForm", true));
    EXPECT_TRUE(window.waveformMode);
    EXPECT_TRUE(window.InitFromFile("other", false));
    EXPECT_FALSE(window.waveformMode);
    EXPECT_EQ(-1, window.AnimationLength());
    EXPECT_EQ(nullptr, window.ImageForTime(0).pixels);
}

}  // namespace
