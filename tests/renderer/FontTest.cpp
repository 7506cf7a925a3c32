#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/Font.h"
#include "support/FontFiles.h"

namespace {

using namespace koFontFiles;

const int pointSizes[3] = {12, 24, 48};

class FontTest : public koRenderSystemTest {
protected:
    std::unique_ptr<fontInfoEx_t> font{new fontInfoEx_t};

    void SetUp() override {
        koRenderSystemTest::SetUp();
        // glyph pages load as images: without a context they stay in memory
        glConfig.isInitialized = false;
        std::memset(font.get(), 0x5a, sizeof(*font));  // registration must clear it
    }

    // What registration warned; the image loader's own warnings about the
    // missing page images are left out.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> out;
        for (const std::string& w : services.common.warnings) {
            if (w.rfind("RegisterFont", 0) == 0) {
                out.push_back(w);
            }
        }
        return out;
    }
    static std::string DatPath(const char* name, int size) {
        return std::string(name) + "_" + std::to_string(size) + ".fontdat";
    }
    static std::string ImagePath(const char* name, int size) {
        return std::string(name) + "/fontImage_" + std::to_string(size) + ".dat";
    }
    void PutDat(const char* name) {
        for (int size : pointSizes) {
            fs.Put(DatPath(name, size), FontDatBytes(size));
        }
    }
    void PutImage(const char* name) {
        for (int size : pointSizes) {
            fs.Put(ImagePath(name, size), FontImageBytes(size));
        }
    }
    const fontInfo_t& Size(int i) const {
        const fontInfo_t* sizes[3] = {&font->fontInfoSmall, &font->fontInfoMedium, &font->fontInfoLarge};
        return *sizes[i];
    }
    static bool Cleared(const fontInfo_t& size) {
        const fontInfo_t zero = {};
        return std::memcmp(size.glyphs, zero.glyphs, sizeof(zero.glyphs)) == 0 && size.glyphScale == 0.0f;
    }
    // Metrics of every glyph against the generator's, and the size's maxima.
    void ExpectGlyphs(int i) {
        const fontInfo_t& size = Size(i);
        int maxHeight = 0, maxAdvance = 0;
        for (int c = 0; c < GLYPHS_PER_FONT; c++) {
            const glyph_t want = Glyph(c, pointSizes[i]);
            const glyphInfo_t& got = size.glyphs[c];
            SCOPED_TRACE(testing::Message() << "size " << pointSizes[i] << " glyph " << c);
            EXPECT_EQ(got.imageWidth, want.width);
            EXPECT_EQ(got.pitch, want.width);
            EXPECT_EQ(got.imageHeight, want.height);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.advance, want.advance);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.bottom, want.top - want.height);
            EXPECT_EQ(got.s, want.s1);
            EXPECT_EQ(got.t, want.t1);
            EXPECT_EQ(got.s2, want.s2);
            EXPECT_EQ(got.t2, want.t2);
            maxHeight = std::max(maxHeight, want.height);
            maxAdvance = std::max(maxAdvance, want.advance);
        }
        const int* maxima[3][2] = {{&font->maxHeightSmall, &font->maxWidthSmall},
                                   {&font->maxHeightMedium, &font->maxWidthMedium},
                                   {&font->maxHeightLarge, &font->maxWidthLarge}};
        EXPECT_EQ(*maxima[i][0], maxHeight);
        EXPECT_EQ(*maxima[i][1], maxAdvance);
    }
};

// The table of floats is taken over the older form when both are there; one
// page material per size, drawn before everything else.
TEST_F(FontTest, FloatTablesRegisterAllThreeSizes) {
    PutDat("fonts/english/main");
    PutImage("fonts/english/main");
    ASSERT_TRUE(tr.RegisterFont("fonts/english/main", *font));
    EXPECT_TRUE(Warnings().empty());
    const float scales[3] = {4.0f, 2.0f, 1.0f};
    for (int i = 0; i < 3; i++) {
        ExpectGlyphs(i);
        const std::string page = "fonts/english/main_" + std::to_string(pointSizes[i]);
        EXPECT_EQ(Size(i).glyphScale, scales[i]);
        EXPECT_STREQ(Size(i).name, DatPath("fonts/english/main", pointSizes[i]).c_str());
        const koMaterial* material = Size(i).glyphs[0].glyph;
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName(), page.c_str());
        EXPECT_EQ(material->GetSort(), -2.0f);
        for (const glyphInfo_t& g : Size(i).glyphs) {
            ASSERT_EQ(g.glyph, material);
            ASSERT_STREQ(g.materialName, page.c_str());
        }
    }
    // maxima of the chosen size are the device context's to set
    EXPECT_EQ(font->maxHeight, 0);
    EXPECT_EQ(font->maxWidth, 0);
    EXPECT_EQ(font->name[0], '\0');
}

TEST_F(FontTest, OlderFormRegistersWithItsScaleAndPageMaterials) {
    PutImage("fonts/old");
    ASSERT_TRUE(tr.RegisterFont("fonts/old", *font));
    for (int i = 0; i < 3; i++) {
        ExpectGlyphs(i);
        EXPECT_EQ(Size(i).glyphScale, 48.0f / static_cast<float>(pointSizes[i]));
        EXPECT_STREQ(Size(i).name, ImagePath("fonts/old", pointSizes[i]).c_str());
        const std::string page = FontImagePage(pointSizes[i]);
        EXPECT_STREQ(Size(i).glyphs[static_cast<unsigned char>('A')].materialName, page.c_str());
        const koMaterial* material = Size(i).glyphs[static_cast<unsigned char>('A')].glyph;
        ASSERT_NE(material, nullptr);
        EXPECT_STRCASEEQ(material->GetName(), ("fonts/old/" + page).c_str());
        EXPECT_EQ(material->GetSort(), -2.0f);
    }
}

// Files of any other length are never read: a float table of the wrong size
// falls back to the older form, and an older form of the wrong size fails
// the size with the warning naming it.
TEST_F(FontTest, FilesOfWrongSizesAreIgnored) {
    struct Case {
        int datDelta;    // bytes added to the float table; no file when 99
        int imageDelta;  // the same for the older form
        bool registers;
        bool fromDat;
    } cases[] = {
        {0, 99, true, true},    {-1, 0, true, false},   {+1, 0, true, false},
        {99, 0, true, false},   {-1, -1, false, false}, {+1, +1, false, false},
        {99, -1, false, false}, {99, 99, false, false}, {-9236, 0, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dat " << c.datDelta << " image " << c.imageDelta);
        const std::string name = "fonts/w" + std::to_string(n++);
        services.common.warnings.clear();
        for (int size : pointSizes) {
            if (c.datDelta != 99) {
                std::string bytes = FontDatBytes(size);
                bytes.resize(bytes.size() + c.datDelta, '\0');
                fs.Put(DatPath(name.c_str(), size), bytes);
            }
            if (c.imageDelta != 99) {
                std::string bytes = FontImageBytes(size);
                bytes.resize(bytes.size() + c.imageDelta, '\0');
                fs.Put(ImagePath(name.c_str(), size), bytes);
            }
        }
        EXPECT_EQ(tr.RegisterFont(name.c_str(), *font), c.registers);
        if (c.registers) {
            EXPECT_TRUE(Warnings().empty());
            EXPECT_STREQ(font->fontInfoSmall.name,
                         (c.fromDat ? DatPath(name.c_str(), 12) : ImagePath(name.c_str(), 12)).c_str());
            ExpectGlyphs(2);
        } else {
            ASSERT_EQ(Warnings().size(), 1u);
            EXPECT_EQ(Warnings()[0],
                      "RegisterFont: couldn't find font: '" + ImagePath(name.c_str(), 12) + "'");
            EXPECT_TRUE(Cleared(font->fontInfoSmall));
        }
    }
}

// The sizes before a missing one stay, the rest are left cleared.
TEST_F(FontTest, MissingMiddleSizeKeepsTheSmallOne) {
    fs.Put(DatPath("fonts/m", 12), FontDatBytes(12));
    fs.Put(DatPath("fonts/m", 48), FontDatBytes(48));
    EXPECT_FALSE(tr.RegisterFont("fonts/m", *font));
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0], "RegisterFont: couldn't find font: 'fonts/m/fontImage_24.dat'");
    ExpectGlyphs(0);
    EXPECT_TRUE(Cleared(font->fontInfoMedium));
    EXPECT_STREQ(font->fontInfoMedium.name, "fonts/m/fontImage_24.dat");
    EXPECT_TRUE(Cleared(font->fontInfoLarge));
    EXPECT_EQ(font->fontInfoLarge.name[0], '\0');
    EXPECT_EQ(font->maxHeightMedium, 0);
    EXPECT_EQ(font->maxWidthLarge, 0);
}

// Metrics of the float table are whole pixel counts: they come back as
// written, odd ones included; fractions round to the nearest, halves away
// from zero; past the int range they saturate, without a word.
TEST_F(FontTest, FloatMetricsRoundToTheNearestInteger) {
    struct Case {
        float value;
        int expected;
    } cases[] = {
        {10.0f, 10},
        {11.0f, 11},
        {-3.0f, -3},
        {0.0f, 0},
        {2.5f, 3},
        {3.5f, 4},
        {-1.5f, -2},
        {2.4f, 2},
        {-0.4f, 0},
        {1e9f, 1000000000},
        {-1e9f, -1000000000},
        {1e20f, INT_MAX},
        {-1e20f, INT_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        services.common.warnings.clear();
        PutDat("fonts/r");
        std::string bytes = FontDatBytes(12);
        PutFloat(bytes, 'x' * FONTDAT_RECORD + 4 * 4, c.value);  // top
        PutFloat(bytes, 'y' * FONTDAT_RECORD + 2 * 4, c.value);  // advance
        PutFloat(bytes, 'z' * FONTDAT_RECORD + 1 * 4, -c.value);  // height, against a top of its own
        fs.Put(DatPath("fonts/r", 12), bytes);
        ASSERT_TRUE(tr.RegisterFont("fonts/r", *font));
        const glyphInfo_t& x = font->fontInfoSmall.glyphs[static_cast<unsigned char>('x')];
        EXPECT_EQ(x.top, c.expected);
        EXPECT_EQ(x.bottom, std::clamp<int64_t>(int64_t{c.expected} - x.height, INT_MIN, INT_MAX));
        EXPECT_EQ(font->fontInfoSmall.glyphs[static_cast<unsigned char>('y')].advance, c.expected);
        const glyphInfo_t& z = font->fontInfoSmall.glyphs[static_cast<unsigned char>('z')];
        EXPECT_EQ(z.bottom, std::clamp<int64_t>(int64_t{z.top} - z.height, INT_MIN, INT_MAX));
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(FontTest, TopTenAndHeightTwelveGiveBottomMinusTwo) {
    PutDat("fonts/b");
    std::string bytes = FontDatBytes(24);
    PutFloat(bytes, 'g' * FONTDAT_RECORD + 1 * 4, 12.0f);
    PutFloat(bytes, 'g' * FONTDAT_RECORD + 4 * 4, 10.0f);
    fs.Put(DatPath("fonts/b", 24), bytes);
    ASSERT_TRUE(tr.RegisterFont("fonts/b", *font));
    EXPECT_EQ(font->fontInfoMedium.glyphs[static_cast<unsigned char>('g')].bottom, -2);
    EXPECT_EQ(font->fontInfoMedium.glyphs[static_cast<unsigned char>('g')].height, 12);
}

// The older form's name field: six bytes skipped, at most 26 kept, whether
// or not the writer ended it; integer metrics stay as written, a scale that
// is no number is made safe.
TEST_F(FontTest, OlderFormNamesAndValuesAreBounded) {
    PutImage("fonts/n");
    std::string bytes = FontImageBytes(12);
    bytes.replace('a' * FONTIMAGE_RECORD + FONTIMAGE_NAME, 32, std::string(32, 'q'));
    bytes.replace('b' * FONTIMAGE_RECORD + FONTIMAGE_NAME, 32, std::string("fonts/") + std::string(26, 'z'));
    PutInt(bytes, 'c' * FONTIMAGE_RECORD + 16, 0x7fffffff);  // advance
    PutInt(bytes, 'c' * FONTIMAGE_RECORD + 0, -0x7fffffff);  // height
    PutFloat(bytes, FONTIMAGE_SCALE, std::numeric_limits<float>::quiet_NaN());
    fs.Put(ImagePath("fonts/n", 12), bytes);

    ASSERT_TRUE(tr.RegisterFont("fonts/n", *font));
    const fontInfo_t& small = font->fontInfoSmall;
    EXPECT_EQ(std::string(small.glyphs[static_cast<unsigned char>('a')].materialName), std::string(26, 'q'));
    EXPECT_STREQ(small.glyphs[static_cast<unsigned char>('a')].glyph->GetName(), ("fonts/n/" + std::string(26, 'q')).c_str());
    EXPECT_EQ(std::string(small.glyphs[static_cast<unsigned char>('b')].materialName), std::string(26, 'z'));
    EXPECT_EQ(small.glyphs[static_cast<unsigned char>('c')].advance, 0x7fffffff);
    EXPECT_EQ(small.glyphs[static_cast<unsigned char>('c')].height, -0x7fffffff);
    EXPECT_EQ(font->maxWidthSmall, 0x7fffffff);
    EXPECT_EQ(small.glyphScale, 4.0f);
    EXPECT_EQ(Warnings().size(), 1u);  // the scale
}

TEST_F(FontTest, NoNameRegistersNothing) {
    EXPECT_FALSE(tr.RegisterFont(nullptr, *font));
    EXPECT_TRUE(Cleared(font->fontInfoSmall));
}

}  // namespace
