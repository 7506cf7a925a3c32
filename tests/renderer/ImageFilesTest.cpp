#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "library/CmdArgs.h"
#include "library/math/Math.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"
#include "renderer/images/jpeg_glue.h"
#include "support/JpegFiles.h"
#include "support/TestServices.h"

namespace {

typedef std::vector<byte> pixels_t;

std::string TgaHeader(int type, int width, int height, int bits, int attributes, int idLength = 0) {
    std::string h(18, '\0');
    h[0] = static_cast<char>(idLength);
    h[2] = static_cast<char>(type);
    h[12] = static_cast<char>(width & 255);
    h[13] = static_cast<char>(width >> 8);
    h[14] = static_cast<char>(height & 255);
    h[15] = static_cast<char>(height >> 8);
    h[16] = static_cast<char>(bits);
    h[17] = static_cast<char>(attributes);
    return h + std::string(static_cast<size_t>(idLength), 'i');
}

// BGR(A) bytes of an RGBA pixel.
std::string Stored(const byte* rgba, int bits) {
    std::string s;
    s += static_cast<char>(rgba[2]);
    s += static_cast<char>(rgba[1]);
    s += static_cast<char>(rgba[0]);
    if (bits == 32) {
        s += static_cast<char>(rgba[3]);
    }
    return s;
}

// A w x h picture whose pixels all differ: (x * 16 + y, 255 - x, y * 7, 100 + x + y).
pixels_t Picture(int w, int h) {
    pixels_t p(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            byte* o = &p[(y * w + x) * 4];
            o[0] = static_cast<byte>(x * 16 + y);
            o[1] = static_cast<byte>(255 - x);
            o[2] = static_cast<byte>(y * 7);
            o[3] = static_cast<byte>(100 + x + y);
        }
    }
    return p;
}

// Stored bottom row first, as TGA files without the top-down bit are.
std::string TgaUncompressed(const pixels_t& pic, int w, int h, int bits, bool topDown = false) {
    std::string s = TgaHeader(2, w, h, bits, topDown ? 0x20 : 0);
    for (int r = 0; r < h; r++) {
        const int y = topDown ? r : h - 1 - r;
        for (int x = 0; x < w; x++) {
            s += Stored(&pic[(y * w + x) * 4], bits);
        }
    }
    return s;
}

std::string JpegFile(const pixels_t& rgba, int w, int h, bool grey = false) {
    jpegLayout_t layout;
    layout.width = w;
    layout.height = h;
    layout.components = grey ? 1 : 3;
    layout.given = grey ? JCS_GRAYSCALE : JCS_RGB;
    layout.quality = 90;
    return JpegFromRows(layout, [&](unsigned char* row, int y) {
        for (int x = 0; x < w; x++) {
            for (int k = 0; k < layout.components; k++) {
                row[x * layout.components + k] = rgba[(y * w + x) * 4 + k];
            }
        }
    });
}

// The library's own decode of a JPEG file, as RGBA or as `space`.
pixels_t LibjpegDecode(const std::string& file, J_COLOR_SPACE space = JCS_EXT_RGBA) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    pixels_t p(static_cast<size_t>(cinfo.output_width * cinfo.output_height * 4));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = &p[cinfo.output_scanline * cinfo.output_width * 4];
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

std::string DdsHeader(int w, int h, const char* fourCC, int flags = 4) {
    std::string s(128, '\0');
    auto put = [&](int off, uint32_t v) {
        for (int i = 0; i < 4; i++)
            s[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(&s[0], "DDS ", 4);
    put(4, 124);
    put(12, static_cast<uint32_t>(h));
    put(16, static_cast<uint32_t>(w));
    put(80, static_cast<uint32_t>(flags));
    std::memcpy(&s[84], fourCC, 4);
    return s;
}

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

class ImageFilesTest : public koServicesTest {
protected:
    void SetUp() override { koMath::Init(); }
    void TearDown() override { Free(); }

    // Loads through R_LoadImage; the pixels are freed at the end of the test.
    bool Load(const char* name) {
        Free();
        R_LoadImage(name, &pic, &width, &height, &stamp, true);
        return pic != nullptr;
    }
    void Free() {
        if (pic)
            R_StaticFree(pic);
        pic = nullptr;
    }
    const byte* Pixel(int x, int y) const { return pic + (y * width + x) * 4; }
    void ExpectPicture(const pixels_t& expected) {
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(0, std::memcmp(pic, expected.data(), expected.size()));
    }

    byte* pic = nullptr;
    int width = 0, height = 0;
    int64_t stamp = 0;
};

TEST_F(ImageFilesTest, UncompressedTgaOfEachDepthAndOrder) {
    const pixels_t p = Picture(5, 3);
    for (bool topDown : {false, true}) {
        services.files.files["a.tga"] = TgaUncompressed(p, 5, 3, 32, topDown);
        ASSERT_TRUE(Load("a.tga"));
        EXPECT_EQ(5, width);
        EXPECT_EQ(3, height);
        ExpectPicture(p);
    }
    pixels_t opaque = p;
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    services.files.files["b.tga"] = TgaUncompressed(p, 5, 3, 24);
    ASSERT_TRUE(Load("b"));
    ExpectPicture(opaque);
}

TEST_F(ImageFilesTest, GreyTgaAndIdentificationField) {
    std::string f = TgaHeader(3, 2, 2, 8, 0x20, 3);
    f += Bytes({10, 20, 30, 40});
    services.files.files["g.tga"] = f;
    ASSERT_TRUE(Load("g.tga"));
    const pixels_t expected = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
    ExpectPicture(expected);
    // A 24-bit grey-type file reads like a colour one.
    const pixels_t p = Picture(2, 2);
    std::string c = TgaUncompressed(p, 2, 2, 24);
    c[2] = 3;
    services.files.files["c.tga"] = c;
    ASSERT_TRUE(Load("c.tga"));
    EXPECT_EQ(p[0], pic[0]);
}

TEST_F(ImageFilesTest, RunLengthPacketsCrossRowsAndStopAtTheTopRow) {
    const byte red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 7};
    // 3 x 2: a run of 4 red fills the bottom row and the first pixel of the top
    // row; a raw packet of 2 follows; a run of 5 then ends mid-packet.
    std::string f = TgaHeader(10, 3, 2, 32, 0);
    f += static_cast<char>(0x80 | 3) + Stored(red, 32);
    f += static_cast<char>(1) + Stored(green, 32) + Stored(blue, 32);
    f += static_cast<char>(0x80 | 4) + Stored(blue, 32);
    services.files.files["r.tga"] = f;
    ASSERT_TRUE(Load("r.tga"));
    EXPECT_EQ(0, std::memcmp(Pixel(0, 0), red, 4));
    EXPECT_EQ(0, std::memcmp(Pixel(1, 0), green, 4));
    EXPECT_EQ(0, std::memcmp(Pixel(2, 0), blue, 4));
    for (int x = 0; x < 3; x++)
        EXPECT_EQ(0, std::memcmp(Pixel(x, 1), red, 4));
}

// Header faults drop out of the load with the engine error; a run-length
// file too short for its size and an oversized picture are refused with a
// warning before anything is allocated.
TEST_F(ImageFilesTest, BrokenTgaFiles) {
    const pixels_t p = Picture(4, 4);
    const std::string good = TgaUncompressed(p, 4, 4, 32);
    std::string rle = TgaHeader(10, 64, 64, 24, 0);
    rle += static_cast<char>(0x80 | 127) + std::string(3, 'x');  // 128 of 4096 pixels
    std::string colormap = good;
    colormap[1] = 1;
    std::string type1 = good;
    type1[2] = 1;
    std::string eightBitColour = TgaHeader(2, 2, 2, 8, 0) + std::string(4, 'x');
    std::string sixteenBitGrey = TgaHeader(3, 2, 2, 16, 0) + std::string(8, 'x');
    std::string huge = TgaHeader(2, 0, 0, 32, 0);
    huge[12] = huge[13] = huge[14] = huge[15] = static_cast<char>(0xFF);  // 65535 a side
    huge += std::string(64, 'x');
    const struct {
        std::string file;
        bool error;
        std::string message;
    } cases[] = {
        {good.substr(0, good.size() - 1), true, "LoadTGA( bad.tga ): incomplete file\n"},
        {good.substr(0, 10), true, "LoadTGA( bad.tga ): incomplete file\n"},
        {colormap, true, "LoadTGA( bad.tga ): colormaps not supported\n"},
        {type1, true, "LoadTGA( bad.tga ): Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n"},
        {eightBitColour, true, "LoadTGA( bad.tga ): Only 32 or 24 bit images supported (no colormaps)\n"},
        {sixteenBitGrey, true, "LoadTGA( bad.tga ): illegal pixel_size '16'\n"},
        {rle, false, "LoadTGA( bad.tga ): incomplete file\n"},
        {huge, true, "LoadTGA( bad.tga ): incomplete file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        services.common.Clear();
        services.files.files["bad.tga"] = c.file;
        if (c.error) {
            EXPECT_THROW(Load("bad.tga"), koException);
            EXPECT_EQ(services.common.errors, std::vector<std::string>{c.message});
            EXPECT_TRUE(services.common.warnings.empty());
        } else {
            EXPECT_FALSE(Load("bad.tga"));
            EXPECT_EQ(services.common.warnings, std::vector<std::string>{c.message});
            EXPECT_TRUE(services.common.errors.empty());
        }
        EXPECT_EQ(pic, nullptr);
    }
    // an empty picture of any type yields nothing, without a word
    for (const std::string& empty :
         {TgaHeader(2, 0, 0, 32, 0), TgaHeader(2, 0, 5, 24, 0) + std::string(8, 'x'),
          TgaHeader(3, 7, 0, 8, 0), TgaHeader(10, 0, 0, 24, 0)}) {
        services.common.Clear();
        services.files.files["empty.tga"] = empty;
        EXPECT_FALSE(Load("empty.tga"));
        EXPECT_TRUE(services.common.warnings.empty());
        EXPECT_TRUE(services.common.errors.empty());
    }
    // a run-length size beyond any picture is refused before its packets
    std::string oversized = TgaHeader(10, 65535, 65535, 24, 0);
    oversized += std::string(64, 'x');
    services.common.Clear();
    services.files.files["big.tga"] = oversized;
    EXPECT_FALSE(Load("big.tga"));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("bad image size"), std::string::npos);
}

// One picture may hold as many pixels as the largest square texture, in any
// shape; what all images hold together is the image memory's bound.
TEST_F(ImageFilesTest, PicturesAreBoundedByTheirPixelsWhateverTheirShape) {
    const auto runs = [](int w, int h) {
        std::string f = TgaHeader(10, w, h, 24, 0);
        const int64_t packets = (static_cast<int64_t>(w) * h + 127) / 128;
        for (int64_t i = 0; i < packets; i++) {
            f += static_cast<char>(0xFF) + std::string(3, 'x');
        }
        return f;
    };
    services.files.files["wide.tga"] = runs(20000, 1);
    ASSERT_TRUE(Load("wide.tga"));
    EXPECT_EQ(20000, width);
    EXPECT_EQ(1, height);
    EXPECT_TRUE(services.common.warnings.empty());

    // past the pixels of a 16384 x 16384 picture: refused from the header
    services.files.files["over.tga"] = TgaHeader(10, 20000, 16384, 24, 0) + std::string(64, 'x');
    EXPECT_FALSE(Load("over.tga"));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "LoadTGA( over.tga ): bad image size 20000x16384\n");
    // pictures are counted as compressed textures hold them, in blocks of 4 x 4
    const struct {
        int64_t width, height;
        bool inRange;
    } sizes[] = {
        {16384, 16384, true},
        {16385, 16384, false},
        {0, 5, false},
        {5, 0, false},
        {int64_t(1) << 26, 1, true},
        {(int64_t(1) << 26) + 1, 1, false},
        {1, int64_t(1) << 26, true},
        {int64_t(1) << 28, 1, false},
        {INT64_MAX, 1, false},
        {1, INT64_MAX, false},
    };
    for (const auto& s : sizes) {
        EXPECT_EQ(R_ImageSizeInRange(s.width, s.height), s.inRange) << s.width << " x " << s.height;
    }
}

TEST_F(ImageFilesTest, RunLengthInputEndingMidPacketFails) {
    // Enough bytes for the size check, but the packets stop short of the end.
    std::string f = TgaHeader(10, 4, 1, 24, 0);
    f += static_cast<char>(0x02) + std::string(6, 'x');  // raw packet of 3 with only 2 pixels
    services.files.files["t.tga"] = f;
    EXPECT_FALSE(Load("t.tga"));
    EXPECT_EQ(1u, services.common.warnings.size());
}

TEST_F(ImageFilesTest, ExtensionFallbackAndNames) {
    const pixels_t p = Picture(8, 8);
    services.files.files["pics/x.jpg"] = JpegFile(p, 8, 8);
    services.files.files["pics/y.dds"] = DdsHeader(4, 4, "DXT1") + Bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    services.files.timestamps["pics/x.jpg"] = 77;
    EXPECT_TRUE(Load("PICS/X"));
    EXPECT_EQ(77, stamp);
    EXPECT_TRUE(Load("pics/x.tga"));
    EXPECT_TRUE(Load("pics/y.jpg"));
    EXPECT_EQ(255, pic[0]);
    EXPECT_FALSE(Load(""));
    EXPECT_EQ(TIMESTAMP_NOT_FOUND, stamp);
    // Timestamp only: nothing decoded.
    int64_t t = 0;
    R_LoadImage("pics/x", nullptr, nullptr, nullptr, &t, true);
    EXPECT_EQ(77, t);
    R_LoadImage("missing", nullptr, nullptr, nullptr, &t, true);
    EXPECT_EQ(TIMESTAMP_NOT_FOUND, t);
}

TEST_F(ImageFilesTest, JpegDecodesAsTheLibraryDoes) {
    const pixels_t p = Picture(37, 21);
    for (bool grey : {false, true}) {
        const std::string file = JpegFile(p, 37, 21, grey);
        services.files.files["j.jpg"] = file;
        ASSERT_TRUE(Load("j.jpg"));
        EXPECT_EQ(37, width);
        EXPECT_EQ(21, height);
        ExpectPicture(LibjpegDecode(file));
        if (grey) {
            EXPECT_EQ(pic[0], pic[1]);
            EXPECT_EQ(255, pic[3]);
        }
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

// A CMYK or YCCK file, which the library cannot make RGBA, decodes to its
// four components as the library gives them (YCCK as CMYK), the fourth made
// opaque.
TEST_F(ImageFilesTest, FourComponentJpegDecodesToItsComponentsOpaque) {
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        const std::string file = FourComponentJpeg(29, 13, ycck);
        services.files.files["k.jpg"] = file;
        ASSERT_TRUE(Load("k.jpg"));
        EXPECT_EQ(29, width);
        EXPECT_EQ(13, height);
        pixels_t expected = LibjpegDecode(file, JCS_CMYK);
        for (size_t i = 3; i < expected.size(); i += 4) {
            expected[i] = 255;
        }
        ExpectPicture(expected);
    }
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_TRUE(services.common.fatals.empty());
}

// A file cut a little short decodes on through the zero bytes it is read
// with, as the library decodes those same bytes; one cut by less than that
// tail still decodes, to the end-of-image marker put after it.
TEST_F(ImageFilesTest, JpegCutShortDecodesThroughTheZeroTail) {
    const std::string file = JpegFile(Picture(64, 64), 64, 64);
    for (const size_t cut : {size_t{2}, size_t{40}, file.size() / 2}) {
        SCOPED_TRACE(cut);
        services.common.Clear();
        const std::string shortened = file.substr(0, file.size() - cut);
        services.files.files["cut.jpg"] = shortened;
        ASSERT_TRUE(Load("cut.jpg"));
        EXPECT_EQ(64, width);
        EXPECT_EQ(64, height);
        ExpectPicture(LibjpegDecode(shortened + std::string(4096, '\0')));
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

// A file whose data ends before its last block, even with the zero bytes
// it is read with, is refused with the library's words and without pixels;
// a whole file of the same size loads.
TEST_F(ImageFilesTest, JpegWhoseDataEndsBeforeItsPixelsIsRefused) {
    const std::string file = JpegFile(Picture(256, 256), 256, 256);
    ASSERT_GT(file.size(), size_t{4 * 4096});
    const int side = 2048;
    const size_t scanBytes = ZeroBitJpegScanBytes(side, side, true);
    const std::string twoScans = ZeroBitJpeg(side, side, true, 2, scanBytes);
    const std::string cases[] = {
        // cut by more than the zero bytes it is read with
        file.substr(0, file.size() / 2),
        ZeroBitJpeg(side, side, false, 1, 64),
        // progressive, its second scan 64 bytes long
        twoScans.substr(0, twoScans.size() - 2 - (scanBytes - 64)) + "\xFF\xD9",
    };
    for (const std::string& c : cases) {
        services.common.Clear();
        services.files.files["cut.jpg"] = c;
        EXPECT_FALSE(Load("cut.jpg"));
        ASSERT_EQ(1u, services.common.warnings.size());
        EXPECT_EQ("LoadJPG( cut.jpg ): Corrupt JPEG data: premature end of data segment\n",
                  services.common.warnings[0]);
        EXPECT_TRUE(services.common.fatals.empty());
    }
    services.common.Clear();
    services.files.files["whole.jpg"] =
        ZeroBitJpeg(side, side, false, 1, ZeroBitJpegScanBytes(side, side, false));
    ASSERT_TRUE(Load("whole.jpg"));
    EXPECT_EQ(side, width);
    EXPECT_EQ(side, height);
    EXPECT_TRUE(services.common.warnings.empty());
}

// Each scan walks the whole picture again: a file of more scans than any
// encoder writes is refused once it passes them, whole scans or not.
TEST_F(ImageFilesTest, JpegOfTooManyScansIsRefused) {
    const size_t bytes = ZeroBitJpegScanBytes(64, 64, true);
    services.files.files["scans.jpg"] = ZeroBitJpeg(64, 64, true, JPEG_MAX_SCANS, bytes);
    ASSERT_TRUE(Load("scans.jpg"));
    EXPECT_EQ(64, width);
    EXPECT_TRUE(services.common.warnings.empty());

    services.files.files["scans.jpg"] = ZeroBitJpeg(64, 64, true, JPEG_MAX_SCANS + 1, bytes);
    EXPECT_FALSE(Load("scans.jpg"));
    ASSERT_EQ(1u, services.common.warnings.size());
    EXPECT_EQ("LoadJPG( scans.jpg ): more than 500 scans\n", services.common.warnings[0]);
    EXPECT_TRUE(services.common.fatals.empty());
}

// A stream the library cannot decode ends the program with the library's
// message; the pixels and the file's buffer are released first.
TEST_F(ImageFilesTest, CorruptJpegIsFatal) {
    const std::string file = JpegFile(Picture(64, 64), 64, 64);
    // A frame header that declares an empty picture.
    std::string corrupt = file;
    const size_t sof = corrupt.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, sof);
    corrupt[sof + 5] = corrupt[sof + 6] = 0;
    const std::string cases[] = {file.substr(0, 20), corrupt, "\xFF\xD8"};
    for (const std::string& c : cases) {
        services.common.Clear();
        byte* out = nullptr;
        int w = 0, h = 0;
        EXPECT_THROW(R_DecodeJPG("t.jpg", reinterpret_cast<const byte*>(c.data()), static_cast<int>(c.size()),
                                 &out, &w, &h),
                     koTestFatalError);
        EXPECT_EQ(nullptr, out);
        ASSERT_EQ(1u, services.common.fatals.size());
        EXPECT_EQ('\n', services.common.fatals[0].back());
    }
    services.common.Clear();
    services.files.files["corrupt.jpg"] = corrupt;
    EXPECT_THROW(Load("corrupt.jpg"), koTestFatalError);
    EXPECT_EQ(1u, services.common.fatals.size());
}

TEST_F(ImageFilesTest, DdsTopLevelDecodes) {
    // DXT1: colour0 = white, colour1 = black, indices 0,1,2,3 repeating.
    const std::string dxt1 = Bytes({0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
    services.files.files["d1.dds"] = DdsHeader(4, 4, "DXT1") + dxt1;
    ASSERT_TRUE(Load("d1.dds"));
    const byte expected1[4][4] = {
        {255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(0, std::memcmp(Pixel(x, 2), expected1[x], 4)) << x;

    // DXT5 of a 6 x 5 picture: 2 x 2 blocks cut to size; alpha a0 = a1 = 9
    // takes the six-value palette, index 7 is 255.
    std::string dxt5;
    for (int b = 0; b < 4; b++) {
        dxt5 += Bytes({9, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});        // every alpha index 7
        dxt5 += Bytes({0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00});  // red, equal end points
    }
    services.files.files["d5.dds"] = DdsHeader(6, 5, "DXT5") + dxt5;
    ASSERT_TRUE(Load("d5.dds"));
    EXPECT_EQ(6, width);
    EXPECT_EQ(5, height);
    const byte red[4] = {255, 0, 0, 255};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(0, std::memcmp(Pixel(x, y), red, 4));
}

TEST_F(ImageFilesTest, ForeignOrShortDdsYieldsNothingSilently) {
    const std::string block = Bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    std::string badSize = DdsHeader(4, 4, "DXT1") + block;
    badSize[4] = 100;
    const std::string cases[] = {
        (DdsHeader(4, 4, "DXT1") + block).substr(0, 127),
        // short of the blocks its size needs
        DdsHeader(4, 4, "DXT1"),
        DdsHeader(8, 4, "DXT1") + block,
        DdsHeader(4, 8, "DXT5") + block + block + block,
        DdsHeader(4, 4, "DXT3") + block,
        DdsHeader(4, 4, "DXT1", 0) + block,
        DdsHeader(0, 4, "DXT1") + block,
        DdsHeader(0x7FFFFFFF, 0x7FFFFFFF, "DXT5") + block,
        badSize,
        // within the pixels of one picture, but wider than the block decoder takes
        DdsHeader(16388, 4, "DXT1") + std::string(16388 / 4 * 8, '\0'),
    };
    for (const std::string& c : cases) {
        services.files.files["x.dds"] = c;
        EXPECT_FALSE(Load("x.dds"));
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(ImageFilesTest, WriteTgaLayoutAndRoundTrip) {
    const byte red[4] = {255, 0, 0, 255};
    R_WriteTGA("shot.tga", red, 1, 1);
    const std::string& f = services.files.files["shot.tga"];
    ASSERT_EQ(22u, f.size());
    EXPECT_EQ(2, f[2]);
    EXPECT_EQ(32, f[16]);
    EXPECT_EQ(0x20, f[17]);
    EXPECT_EQ(Bytes({0, 0, static_cast<char>(255), static_cast<char>(255)}), f.substr(18));

    const pixels_t p = Picture(7, 3);
    for (bool flip : {false, true}) {
        R_WriteTGA("rt.tga", p.data(), 7, 3, flip);
        ASSERT_TRUE(Load("rt.tga"));
        if (!flip) {
            ExpectPicture(p);
        } else {
            EXPECT_EQ(0, std::memcmp(Pixel(0, 0), &p[2 * 7 * 4], 4));
        }
    }
}

TEST_F(ImageFilesTest, CubeMapsNeedSixEqualSquareFaces) {
    static const char* const camera[] = {"_forward", "_back", "_left", "_right", "_up", "_down"};
    const pixels_t face = Picture(4, 4);
    for (int i = 0; i < 6; i++) {
        services.files.files[std::string("env/c") + camera[i] + ".tga"] = TgaUncompressed(face, 4, 4, 32);
        services.files.timestamps[std::string("env/c") + camera[i] + ".tga"] = 10 + i;
    }
    byte* faces[6];
    int size = 0;
    int64_t t = 0;
    ASSERT_TRUE(R_LoadCubeImages("env/c", CUBE_CAMERA, faces, &size, &t));
    EXPECT_EQ(4, size);
    EXPECT_EQ(15, t);
    // forward is transposed, left flipped top to bottom, right left to right.
    EXPECT_EQ(0, std::memcmp(faces[0] + (1 * 4 + 2) * 4, &face[(2 * 4 + 1) * 4], 4));
    EXPECT_EQ(0, std::memcmp(faces[2], &face[(3 * 4) * 4], 4));
    EXPECT_EQ(0, std::memcmp(faces[3], &face[3 * 4], 4));
    for (byte* f : faces)
        R_StaticFree(f);

    // Timestamps only.
    EXPECT_TRUE(R_LoadCubeImages("env/c", CUBE_CAMERA, nullptr, nullptr, &t));
    EXPECT_EQ(15, t);

    // A larger "_up" face.
    services.files.files["env/c_up.tga"] = TgaUncompressed(Picture(8, 8), 8, 8, 32);
    EXPECT_FALSE(R_LoadCubeImages("env/c", CUBE_CAMERA, faces, &size, &t));
    EXPECT_EQ(0, t);
    for (byte* f : faces)
        EXPECT_EQ(nullptr, f);
    ASSERT_EQ(1u, services.common.warnings.size());
    EXPECT_NE(std::string::npos, services.common.warnings[0].find("Mismatched sizes on cube map 'env/c'"));

    // A missing face, and a face that is found but holds no picture.
    services.files.files.erase("env/c_up.tga");
    EXPECT_FALSE(R_LoadCubeImages("env/c", CUBE_CAMERA, faces, &size, &t));
    EXPECT_FALSE(R_LoadCubeImages("env/c", CUBE_CAMERA, nullptr, nullptr, &t));
    services.files.files["env/c_up.tga"] = TgaHeader(2, 0, 0, 32, 0);
    EXPECT_FALSE(R_LoadCubeImages("env/c", CUBE_CAMERA, faces, &size, &t));
    for (byte* f : faces)
        EXPECT_EQ(nullptr, f);
    // a face with a bad header drops the load without keeping the others
    services.files.files["env/c_up.tga"] = "not a picture";
    EXPECT_THROW(R_LoadCubeImages("env/c", CUBE_CAMERA, faces, &size, &t), koException);
    for (byte* f : faces)
        EXPECT_EQ(nullptr, f);
}

TEST_F(ImageFilesTest, CombineCubeImagesWritesOneStripPerFrame) {
    for (int n = 1; n <= 6; n++) {
        services.files.files["shot" + std::to_string(n) + "0001.tga"] =
            TgaUncompressed(Picture(4, 4), 4, 4, 32);
    }
    koCmdArgs args("combineCubeImages shot", false);
    R_CombineCubeImages_f(args);
    ASSERT_EQ(1u, services.files.files.count("shotCM0001.tga"));
    EXPECT_EQ(18u + 4 * 24 * 4, services.files.files["shotCM0001.tga"].size());
    EXPECT_NE(std::string::npos, services.common.printed.find("not found."));

    // Faces of different sizes make no strip.
    services.files.files.erase("shotCM0001.tga");
    services.files.files["shot50001.tga"] = TgaUncompressed(Picture(8, 8), 8, 8, 32);
    R_CombineCubeImages_f(args);
    EXPECT_EQ(0u, services.files.files.count("shotCM0001.tga"));
    EXPECT_FALSE(services.common.warnings.empty());
}

}  // namespace
