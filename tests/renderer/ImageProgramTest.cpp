/*
 * Runs image programs, the nested text expressions such as add( x, y), through the parser and the
 * loader and checks the pixels, size, time stamp and usage that come out. Put stores a TGA built
 * in memory in the fake file service, Run evaluates a program into the fixture's fields, and Pixel
 * reads the result back. ParsePast takes the other route, turning a program into its normalised
 * name with no file opened. Later tests cover missing files, damaged files and broken syntax.
 */
#include <cstring>
#include <string>
#include <vector>

#include "library/Lexer.h"
#include "library/math/Math.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"
#include "support/TestServices.h"

namespace {

typedef std::vector<byte> pixels_t;

// An uncompressed top-down 32-bit TGA of the given RGBA pixels.
std::string Tga(const pixels_t& rgba, int w, int h) {
    // The header is 18 bytes: type 2 is uncompressed true colour, and 0x20 in the descriptor puts
    // the first row at the top. Just the low bytes of width and height are written, so neither may
    // exceed 255.
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = static_cast<char>(w);
    f[14] = static_cast<char>(h);
    f[16] = 32;
    f[17] = 0x20;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // TGA stores blue, green, red, alpha, hence the swapped order.
        f += static_cast<char>(rgba[i + 2]);
        f += static_cast<char>(rgba[i + 1]);
        f += static_cast<char>(rgba[i + 0]);
        f += static_cast<char>(rgba[i + 3]);
    }
    return f;
}

pixels_t Fill(int count, byte r, byte g, byte b, byte a) {
    pixels_t p;
    for (int i = 0; i < count; i++)
        p.insert(p.end(), {r, g, b, a});
    return p;
}

class ImageProgramTest : public koServicesTest {
protected:
    void SetUp() override { koMath::Init(); }
    void TearDown() override { Free(); }

    // Returns whether there is a picture, while ok keeps the loader's own result; the two can
    // differ, as MissingImages shows. The previous picture is released first, so pic is null if
    // the load throws, and usage is reset so that a bump result can't carry over from an earlier
    // run.
    bool Run(const char* program) {
        Free();
        usage = USAGE_DEFAULT;
        ok = R_LoadImageProgram(program, &pic, &width, &height, &stamp, &usage);
        return pic != nullptr;
    }
    // Nulling pic makes repeated calls harmless, which matters because both Run and TearDown come
    // here.
    void Free() {
        if (pic)
            R_StaticFree(pic);
        pic = nullptr;
    }
    // Copies the four bytes out; pic must not be null, so call it after a Run that returned true.
    pixels_t Pixel(int i) const { return pixels_t(pic + i * 4, pic + i * 4 + 4); }
    // The name includes the extension, though programs refer to the picture without it: "x.tga" is
    // loaded by x.
    void Put(const char* name, const pixels_t& p, int w, int h, int64_t time = 1) {
        services.files.files[name] = Tga(p, w, h);
        services.files.timestamps[name] = time;
    }

    byte* pic = nullptr;
    int width = 0, height = 0;
    int64_t stamp = 0;
    textureUsage_t usage = USAGE_DEFAULT;
    bool ok = false;
};

std::string ParsePast(const std::string& text) {
    koLexer src(LEXOPT_PATH_NAMES | LEXOPT_ERRORS_AS_WARNINGS);
    src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "material", 1);
    return R_ParsePastImageProgram(src);
}

TEST_F(ImageProgramTest, ProgramsAreNormalisedWithoutLoading) {
    const struct {
        const char* text;
        const char* normalised;
    } cases[] = {
        {"AddNormals (a,heightmap(b , 4 ))", "AddNormals( a, heightmap( b, 4))"},
        {"makealpha(x)", "makealpha( x)"},
        {"heightmap ( textures/a , 2 )", "heightmap( textures/a, 2)"},
        {"downsize( x, 2)", "downsize( x, 2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.normalised, ParsePast(c.text));
    // Parsing past a program must not touch the file service.
    EXPECT_TRUE(services.files.opened.empty());
}

TEST_F(ImageProgramTest, LongProgramsAreNamedByTheirFirst255Characters) {
    // The name is cut, so two programs that differ only past it share it;
    // the image is still made from the whole program.
    const std::string dir(240, 'd');
    // "makeIntensity( " is 15 characters, so with the 240 of dir the cut at 255 falls just before
    // "/a)" and both names come out equal.
    const std::string a = "makeIntensity( " + dir + "/a)";
    const std::string b = "makeIntensity( " + dir + "/b)";
    const std::string textA = ParsePast(a);
    EXPECT_EQ(a.substr(0, 255), textA);
    EXPECT_EQ(textA, ParsePast(b));

    Put((dir + "/a.tga").c_str(), Fill(1, 9, 0, 0, 0), 1, 1);
    ASSERT_TRUE(Run(a.c_str()));
    EXPECT_EQ((pixels_t{9, 9, 9, 9}), Pixel(0));
}

TEST_F(ImageProgramTest, HeightmapOfFlatGreyPointsStraightUp) {
    Put("flat.tga", Fill(4, 100, 100, 100, 7), 2, 2);
    ASSERT_TRUE(Run("heightmap( flat, 4)"));
    // The source alpha of 7 is replaced by 255.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ((pixels_t{128, 128, 254, 255}), Pixel(i));
    EXPECT_EQ(USAGE_BUMP, usage);
}

TEST_F(ImageProgramTest, HeightmapNeighboursWrapByMaskingWithTheSize) {
    // 3 x 1 heights 0, 0, 90: neighbour x + 1 is (x + 1) AND 2, so x = 1
    // looks at x = 2 and slopes, while x = 0 and x = 2 are their own right
    // neighbours and stay flat.
    pixels_t p = Fill(3, 0, 0, 0, 255);
    // Bytes 8 to 10 are the red, green and blue of pixel 2.
    p[8] = p[9] = p[10] = 90;
    Put("h.tga", p, 3, 1);
    ASSERT_TRUE(Run("heightmap( h, 256)"));
    EXPECT_EQ(128, Pixel(0)[0]);
    EXPECT_LT(Pixel(1)[0], 128);
    EXPECT_EQ(128, Pixel(2)[0]);
}

TEST_F(ImageProgramTest, ChannelFunctions) {
    Put("x.tga", Fill(1, 200, 100, 50, 10), 1, 1);
    const struct {
        const char* program;
        pixels_t expected;
    } cases[] = {
        {"scale( x, 2, 2, 2, 1)", {144, 200, 100, 10}}, {"scale( x, 1, name, 0.5, 3)", {200, 0, 25, 30}},
        {"invertAlpha( x)", {200, 100, 50, 245}},       {"invertColor( x)", {55, 155, 205, 10}},
        {"makeIntensity( x)", {200, 200, 200, 200}},    {"makeAlpha( x)", {255, 255, 255, 116}},
        {"downsize( x, 2)", {200, 100, 50, 10}},        {"add( x, x)", {255, 200, 100, 20}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Run(c.program)) << c.program;
        EXPECT_EQ(c.expected, Pixel(0)) << c.program;
        EXPECT_EQ(USAGE_DEFAULT, usage) << c.program;
    }
}

TEST_F(ImageProgramTest, AddKeepsTheFirstSizeAndTheNewestTime) {
    Put("big.tga", Fill(16, 1, 2, 3, 4), 4, 4, 100);
    Put("small.tga", Fill(1, 10, 20, 30, 40), 1, 1, 300);
    ASSERT_TRUE(Run("add( big, small)"));
    EXPECT_EQ(4, width);
    EXPECT_EQ(4, height);
    // The 1 x 1 operand is stretched over the whole 4 x 4 picture, so even the last pixel gets 1 +
    // 10 = 11.
    EXPECT_EQ((pixels_t{11, 22, 33, 44}), Pixel(15));
    EXPECT_EQ(300, stamp);
}

TEST_F(ImageProgramTest, NormalMapFunctions) {
    Put("up.tga", Fill(4, 128, 128, 255, 9), 2, 2);
    Put("tilt.tga", Fill(1, 255, 128, 128, 9), 1, 1);
    ASSERT_TRUE(Run("addnormals( up, up)"));
    EXPECT_EQ((pixels_t{128, 128, 255, 255}), Pixel(0));
    EXPECT_EQ(USAGE_BUMP, usage);
    ASSERT_TRUE(Run("addnormals( up, tilt)"));
    // Straight up plus straight along x, renormalised, gives about 0.707 on both axes, stored as
    // 217. The 1 x 1 operand is stretched here too, since pixel 3 has the same result.
    EXPECT_EQ((pixels_t{217, 128, 217, 255}), Pixel(3));

    // Empty and flat neighbours are ignored, alpha is kept.
    pixels_t p = Fill(16, 128, 128, 128, 33);
    p[0] = p[1] = p[2] = 0;
    // Pixel (1, 1) is the one with a direction, purely along x. After normalising, its neighbours
    // reach the full 255 whatever its own length, and pixels without a usable neighbour get 128.
    p[5 * 4 + 0] = 200;
    Put("n.tga", p, 4, 4);
    ASSERT_TRUE(Run("smoothnormals( n)"));
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(33, Pixel(i)[3]);
        // only the pixels around (1, 1) see it; the rest see nothing at all
        const bool near = i % 4 < 3 && i / 4 < 3;
        EXPECT_EQ(near ? 255 : 128, Pixel(i)[0]) << i;
    }
}

TEST_F(ImageProgramTest, MissingImages) {
    Put("x.tga", Fill(1, 1, 1, 1, 1), 1, 1);
    const struct {
        const char* program;
        bool succeeds;
    } cases[] = {
        {"missing", false},
        {"heightmap( missing, 2)", false},
        {"add( x, missing)", false},
        {"addnormals( missing, x)", false},
        {"smoothnormals( missing)", false},
        {"makeAlpha( missing)", true},
        {"scale( missing, 1, 1, 1, 1)", true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Run(c.program)) << c.program;
        EXPECT_EQ(c.succeeds, ok) << c.program;
    }
    // A file that is there but holds no picture leaves nothing to work on.
    Put("junk.tga", {}, 0, 0);
    EXPECT_FALSE(Run("heightmap( junk, 2)"));
    EXPECT_FALSE(Run("add( junk, x)"));
}

// A damaged picture ends the load with its error wherever it stands in the
// program; the operands read before it are given back (the leak checker
// of the sanitizer build sees any that are not).
TEST_F(ImageProgramTest, ADamagedPictureEndsTheLoadAndFreesWhatWasRead) {
    Put("x.tga", Fill(4, 1, 1, 1, 1), 2, 2);
    std::string damaged = Tga(Fill(4, 1, 1, 1, 1), 2, 2);
    damaged[2] = 5;  // no such image type
    services.files.files["damaged.tga"] = damaged;
    // The fault comes as a second operand, inside a nested add, and after a finished inner add, so
    // different numbers of buffers are held when the exception passes through.
    for (const char* program :
         {"add( x, damaged)", "add( x, add( x, damaged))", "addnormals( add( x, x), damaged)"}) {
        EXPECT_THROW(Run(program), koException) << program;
        EXPECT_EQ(pic, nullptr) << program;
    }
}

TEST_F(ImageProgramTest, SyntaxFaultsWarnAndDeepNestingStops) {
    Put("x.tga", Fill(1, 1, 2, 3, 4), 1, 1);
    // A missing closing bracket costs a warning, not the picture.
    EXPECT_TRUE(Run("invertColor( x"));
    EXPECT_FALSE(services.common.warnings.empty());
    EXPECT_TRUE(services.common.errors.empty());

    // Without this, the warning from the unclosed bracket would satisfy the check after the deep
    // program.
    services.common.Clear();
    std::string deep;
    for (int i = 0; i < 1000; i++)
        deep += "invertAlpha(";
    deep += "x";
    for (int i = 0; i < 1000; i++)
        deep += ")";
    // Whether a picture results is left open; the test asks for a warning and a normal return from
    // 1000 levels.
    Run(deep.c_str());
    EXPECT_FALSE(services.common.warnings.empty());
    EXPECT_FALSE(Run(""));
}

}  // namespace
