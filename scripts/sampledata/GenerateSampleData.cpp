// Writes the sample data that is better made than stored: the textures of
// the sample materials with their normal maps, the loading picture, the
// sample sounds, and the GUI font with its glyph pages and the console's
// characters rasterised from a typeface. Run by the build as
//   GenerateSampleData <output folder> <list> <sans typeface> <mono typeface>
// Every file is computed from a few numbers, so the output is the same on
// every machine and run.

#include <ft2build.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include FT_FREETYPE_H

#include "FontFiles.h"

namespace {

std::string outputRoot;
std::string written;  // one relative name a line
bool failed = false;

void MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
}

void WriteFile(const std::string& relative, const std::string& bytes) {
    const std::string path = outputRoot + "/" + relative;
    MakeFolders(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "GenerateSampleData: couldn't write %s\n", path.c_str());
        failed = true;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    written += relative + "\n";
}

void Put16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& bytes, uint32_t value) {
    Put16(bytes, value & 0xffff);
    Put16(bytes, value >> 16);
}

struct koRgba {
    unsigned char r, g, b, a;
};

struct koPicture {
    int width, height;
    std::vector<koRgba> pixels;  // top row first

    koPicture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, koRgba{0, 0, 0, 255}) {}
    koRgba& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

unsigned char Byte(float value) {
    const float v = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

// Uncompressed 32-bit targa, top row first.
void WriteTga(const std::string& relative, const koPicture& picture) {
    std::string bytes;
    bytes += '\0';  // no image id
    bytes += '\0';  // no colour map
    bytes += '\2';  // uncompressed true colour
    bytes.append(5, '\0');
    Put16(bytes, 0);
    Put16(bytes, 0);
    Put16(bytes, static_cast<unsigned>(picture.width));
    Put16(bytes, static_cast<unsigned>(picture.height));
    bytes += static_cast<char>(32);
    bytes += static_cast<char>(0x28);  // 8 alpha bits, top row first
    for (const koRgba& p : picture.pixels) {
        bytes += static_cast<char>(p.b);
        bytes += static_cast<char>(p.g);
        bytes += static_cast<char>(p.r);
        bytes += static_cast<char>(p.a);
    }
    WriteFile(relative, bytes);
}

// A small, fixed pseudo-random sequence (no dependence on the C library's).
struct koNoise {
    uint32_t state;
    explicit koNoise(uint32_t seed) : state(seed) {}
    float Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// A height field and the colour painted over it make one material's
// diffuse map and normal map ("<name>.tga", "<name>_local.tga").
template <typename Height, typename Colour>
void WriteSurface(const std::string& name, int size, Height height, Colour colour, float bumpiness) {
    koPicture diffuse(size, size);
    koPicture normals(size, size);
    std::vector<float> h(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            h[static_cast<size_t>(y) * size + x] = height(x, y);
            diffuse.At(x, y) = colour(x, y);
        }
    }
    const auto heightAt = [&](int x, int y) {
        return h[static_cast<size_t>((y + size) % size) * size + static_cast<size_t>((x + size) % size)];
    };
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // slopes of the wrapped field; the picture's rows run down, the
            // texture's t axis too
            const float dx = (heightAt(x + 1, y) - heightAt(x - 1, y)) * bumpiness;
            const float dy = (heightAt(x, y + 1) - heightAt(x, y - 1)) * bumpiness;
            float nx = -dx, ny = dy, nz = 1.0f;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length;
            ny /= length;
            nz /= length;
            normals.At(x, y) = {Byte(nx * 0.5f + 0.5f), Byte(ny * 0.5f + 0.5f), Byte(nz * 0.5f + 0.5f), 255};
        }
    }
    WriteTga(name + ".tga", diffuse);
    WriteTga(name + "_local.tga", normals);
}

void WriteTextures() {
    // Checker: two greys in 16-pixel squares, each square slightly raised.
    WriteSurface(
        "textures/sample/checker", 128,
        [](int x, int y) {
            const int u = x % 16, v = y % 16;
            return (u == 0 || v == 0) ? 0.0f : 1.0f;
        },
        [](int x, int y) {
            const bool light = ((x / 16) + (y / 16)) % 2 == 0;
            const unsigned char c = light ? 200 : 110;
            return koRgba{c, c, static_cast<unsigned char>(c + (light ? 20 : 10)), 255};
        },
        2.0f);

    // Brick: rows of 32 x 16 bricks, every other row shifted by half a
    // brick, with sunken mortar joints.
    koNoise brickNoise(7);
    std::vector<float> speckle(128 * 128);
    for (float& s : speckle) {
        s = brickNoise.Next();
    }
    const auto isMortar = [](int x, int y) {
        const int row = y / 16;
        const int u = (x + (row % 2) * 16) % 32;
        return u < 2 || y % 16 < 2;
    };
    WriteSurface(
        "textures/sample/brick", 128, [&](int x, int y) { return isMortar(x, y) ? 0.0f : 1.0f; },
        [&](int x, int y) {
            const float s = speckle[static_cast<size_t>(y) * 128 + x] * 0.15f;
            if (isMortar(x, y)) {
                return koRgba{Byte(0.55f + s), Byte(0.53f + s), Byte(0.5f + s), 255};
            }
            return koRgba{Byte(0.6f + s), Byte(0.25f + s), Byte(0.18f + s), 255};
        },
        2.0f);

    // Noise: smoothed random heights, a rough stone floor.
    koNoise stoneNoise(1234);
    std::vector<float> coarse(16 * 16);
    for (float& c : coarse) {
        c = stoneNoise.Next();
    }
    const auto smooth = [&](int x, int y) {
        // bilinear over a wrapped 16 x 16 lattice, one cell per 8 pixels
        const float fx = static_cast<float>(x) / 8.0f, fy = static_cast<float>(y) / 8.0f;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
        const auto c = [&](int i, int j) { return coarse[static_cast<size_t>(j % 16) * 16 + (i % 16)]; };
        return (c(x0, y0) * (1 - ax) + c(x0 + 1, y0) * ax) * (1 - ay) +
               (c(x0, y0 + 1) * (1 - ax) + c(x0 + 1, y0 + 1) * ax) * ay;
    };
    WriteSurface(
        "textures/sample/noise", 128, smooth,
        [&](int x, int y) {
            const float v = 0.35f + 0.4f * smooth(x, y);
            return koRgba{Byte(v), Byte(v * 0.95f), Byte(v * 0.85f), 255};
        },
        1.5f);

    // A soft round spot for particles: white, fading out towards the rim.
    koPicture spot(32, 32);
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            const float dx = (static_cast<float>(x) + 0.5f - 16.0f) / 16.0f;
            const float dy = (static_cast<float>(y) + 0.5f - 16.0f) / 16.0f;
            const float d = 1.0f - std::sqrt(dx * dx + dy * dy);
            const unsigned char v = Byte(d);
            spot.At(x, y) = {v, v, v, v};
        }
    }
    WriteTga("textures/sample/spot.tga", spot);

    // The picture behind the loading screen: a dark blue gradient.
    koPicture loading(256, 256);
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            const float t = static_cast<float>(y) / 255.0f;
            loading.At(x, y) = {Byte(0.05f + 0.1f * t), Byte(0.08f + 0.15f * t), Byte(0.2f + 0.3f * t), 255};
        }
    }
    WriteTga("guis/assets/loading/loading.tga", loading);

    // The projection of the default lights: evenly white. Being a named
    // image (not the shared "_white"), it takes the lights' zeroClamp, so a
    // light reaches nothing outside its volume, where no shadow is drawn.
    koPicture square(8, 8);
    for (koRgba& p : square.pixels) {
        p = {255, 255, 255, 255};
    }
    WriteTga("lights/square.tga", square);
}

// The images the console and the GUIs ask for by name.
void WriteInterfaceImages() {
    koPicture white(8, 8);
    for (koRgba& p : white.pixels) {
        p = {255, 255, 255, 255};
    }
    WriteTga("guis/assets/white.tga", white);

    // The console's background: dark, a little lighter towards the bottom.
    koPicture console(64, 64);
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            const float t = static_cast<float>(y) / 63.0f;
            console.At(x, y) = {Byte(0.05f + 0.05f * t), Byte(0.07f + 0.06f * t), Byte(0.1f + 0.1f * t), 255};
        }
    }
    WriteTga("console.tga", console);

    // Cursors: an arrow, a hand (a rounded block) and a ring, white with a
    // dark rim.
    const auto cursor = [](const std::string& name, auto inside) {
        koPicture picture(32, 32);
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 32; x++) {
                const bool in = inside(x, y);
                const bool rim =
                    !in && (inside(x - 1, y) || inside(x + 1, y) || inside(x, y - 1) || inside(x, y + 1));
                picture.At(x, y) =
                    in ? koRgba{255, 255, 255, 255} : (rim ? koRgba{0, 0, 0, 255} : koRgba{0, 0, 0, 0});
            }
        }
        WriteTga(name, picture);
    };
    cursor("guis/assets/guicursor_arrow.tga",
           [](int x, int y) { return x >= 1 && y >= 1 && x <= y / 2 + 1 && y < 24; });
    cursor("guis/assets/guicursor_hand.tga",
           [](int x, int y) { return x >= 6 && x < 22 && y >= 4 && y < 26; });
    cursor("guis/assets/guicursor_menu.tga", [](int x, int y) {
        const int dx = x - 16, dy = y - 16;
        const int d = dx * dx + dy * dy;
        return d < 100 && d > 36;
    });

    // Scroll bar pieces: a grey track, a lighter thumb and a cap.
    const auto flat = [](const std::string& name, unsigned char grey) {
        koPicture picture(16, 16);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                const bool edge = x == 0 || x == 15;
                const unsigned char v = edge ? static_cast<unsigned char>(grey / 2) : grey;
                picture.At(x, y) = {v, v, v, 255};
            }
        }
        WriteTga(name, picture);
    };
    flat("guis/assets/scrollbarv.tga", 90);
    flat("guis/assets/scrollbar_thumb.tga", 180);
    flat("guis/assets/scrollbarv_cap.tga", 130);
}

// 16-bit mono PCM at 44100 Hz.
void WriteWav(const std::string& relative, const std::vector<int16_t>& samples) {
    constexpr uint32_t RATE = 44100;
    std::string bytes = "RIFF";
    Put32(bytes, static_cast<uint32_t>(36 + samples.size() * 2));
    bytes += "WAVEfmt ";
    Put32(bytes, 16);
    Put16(bytes, 1);  // PCM
    Put16(bytes, 1);  // one channel
    Put32(bytes, RATE);
    Put32(bytes, RATE * 2);
    Put16(bytes, 2);
    Put16(bytes, 16);
    bytes += "data";
    Put32(bytes, static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples) {
        Put16(bytes, static_cast<uint16_t>(s));
    }
    WriteFile(relative, bytes);
}

void WriteSounds() {
    // One second of 440 Hz: a whole number of periods, so it loops without a click.
    std::vector<int16_t> tone(44100);
    for (size_t i = 0; i < tone.size(); i++) {
        const double phase = 2.0 * 3.14159265358979323846 * 440.0 * static_cast<double>(i) / 44100.0;
        tone[i] = static_cast<int16_t>(std::lround(std::sin(phase) * 16000.0));
    }
    WriteWav("sound/sample/tone.wav", tone);

    std::vector<int16_t> noise(22050);
    koNoise random(99);
    for (int16_t& s : noise) {
        s = static_cast<int16_t>(std::lround((random.Next() * 2.0f - 1.0f) * 8000.0f));
    }
    WriteWav("sound/sample/noise.wav", noise);

    // The maps' loading music: a rising C major arpeggio, each note half a
    // second, fading in and out so that no note clicks.
    const double notes[] = {261.63, 329.63, 392.0, 523.25};
    std::vector<int16_t> music;
    for (const double frequency : notes) {
        for (int i = 0; i < 22050; i++) {
            const double t = static_cast<double>(i) / 44100.0;
            const double envelope = std::min(1.0, std::min(t, 0.5 - t) / 0.02);
            const double phase = 2.0 * 3.14159265358979323846 * frequency * t;
            music.push_back(static_cast<int16_t>(std::lround(std::sin(phase) * envelope * 9000.0)));
        }
    }
    WriteWav("sound/sample/loading.wav", music);
}

// Character codes are Windows-1252, the code page the game's texts use:
// Latin-1 with typographic punctuation in 128 to 159. 0 marks an unused code.
char32_t Unicode(int code) {
    static const char32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (code < 32 || code == 127) {
        return 0;
    }
    if (code >= 128 && code < 160) {
        return high[code - 128];
    }
    return static_cast<char32_t>(code);
}

struct koTypeface {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    koTypeface(FT_Library lib, const std::string& path) : library(lib) {
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
            std::fprintf(stderr, "GenerateSampleData: couldn't open the typeface %s\n", path.c_str());
            face = nullptr;
            failed = true;
        }
    }
    ~koTypeface() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }
    koTypeface(const koTypeface&) = delete;
    koTypeface& operator=(const koTypeface&) = delete;

    // Renders the glyph of a code anti-aliased; false when the typeface has
    // none, so that no box stands in for it.
    bool Render(int code) {
        const char32_t u = Unicode(code);
        if (face == nullptr || u == 0) {
            return false;
        }
        const FT_UInt index = FT_Get_Char_Index(face, u);
        return index != 0 && FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) == 0 &&
               FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    }
    int Advance() const { return static_cast<int>((face->glyph->advance.x + 32) >> 6); }
    // Copies the rendered coverage into a picture's alpha at (x, y), inside
    // the square of the given size at (clipX, clipY).
    void Blit(koPicture& picture, int x, int y, int clipX, int clipY, int clipSize) const {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; row++) {
            for (unsigned column = 0; column < bitmap.width; column++) {
                const int px = x + static_cast<int>(column), py = y + static_cast<int>(row);
                if (px >= clipX && py >= clipY && px < clipX + clipSize && py < clipY + clipSize &&
                    px < picture.width && py < picture.height) {
                    picture.At(px, py).a =
                        bitmap.buffer[static_cast<int>(row) * bitmap.pitch + static_cast<int>(column)];
                }
            }
        }
    }
};

koPicture ClearPicture(int width, int height) {
    koPicture picture(width, height);
    for (koRgba& p : picture.pixels) {
        p = {255, 255, 255, 0};
    }
    return picture;
}

// The GUI font in its three sizes (an em of the point size in pixels):
// each glyph's true metrics in the glyph table and its image packed in rows
// onto one page per size. The glyph's left bearing is part of its image,
// because the table has no field for it.
void WriteGuiFont(FT_Library library, const std::string& path) {
    koTypeface typeface(library, path);
    if (typeface.face == nullptr) {
        return;
    }
    const std::string folder = "fonts/english";
    constexpr int PAD = 2;  // keeps neighbours out of filtered and mipmapped samples
    for (const int pointSize : {12, 24, 48}) {
        FT_Set_Pixel_Sizes(typeface.face, 0, static_cast<FT_UInt>(pointSize));
        const int pageWidth = pointSize <= 12 ? 256 : (pointSize <= 24 ? 512 : 1024);
        // First pass places the glyphs, so the page's height is known.
        struct placed_t {
            int x, y, left;
            bool drawn;
        };
        placed_t placed[256] = {};
        koFontFiles::fontImageGlyph_t glyphs[256] = {};
        int penX = PAD, penY = PAD, rowHeight = 0;
        for (int code = 0; code < 256; code++) {
            if (!typeface.Render(code)) {
                continue;
            }
            const FT_GlyphSlot slot = typeface.face->glyph;
            const int left = slot->bitmap_left > 0 ? slot->bitmap_left : 0;
            const int width = left + static_cast<int>(slot->bitmap.width);
            const int rows = static_cast<int>(slot->bitmap.rows);
            koFontFiles::fontImageGlyph_t& g = glyphs[code];
            g.advance = typeface.Advance();
            if (slot->bitmap.width == 0 || rows == 0) {
                continue;  // a blank: an advance and nothing to draw
            }
            if (penX + width + PAD > pageWidth) {
                penX = PAD;
                penY += rowHeight + PAD;
                rowHeight = 0;
            }
            placed[code] = {penX, penY, left, true};
            g.height = rows;
            g.top = slot->bitmap_top;
            g.bottom = g.top - rows;
            g.pitch = width;
            g.bitmapWidth = width;
            g.bitmapHeight = rows;
            penX += width + PAD;
            rowHeight = rows > rowHeight ? rows : rowHeight;
        }
        // A tab lines columns up like four blanks.
        glyphs[static_cast<int>('\t')].advance = glyphs[static_cast<int>(' ')].advance * 4;
        int pageHeight = 16;
        while (pageHeight < penY + rowHeight + PAD) {
            pageHeight *= 2;
        }
        koPicture page = ClearPicture(pageWidth, pageHeight);
        for (int code = 0; code < 256; code++) {
            if (!placed[code].drawn || !typeface.Render(code)) {
                continue;
            }
            koFontFiles::fontImageGlyph_t& g = glyphs[code];
            typeface.Blit(page, placed[code].x + placed[code].left, placed[code].y, 0, 0, pageWidth);
            g.s1 = static_cast<float>(placed[code].x) / static_cast<float>(pageWidth);
            g.t1 = static_cast<float>(placed[code].y) / static_cast<float>(pageHeight);
            g.s2 = static_cast<float>(placed[code].x + g.bitmapWidth) / static_cast<float>(pageWidth);
            g.t2 = static_cast<float>(placed[code].y + g.bitmapHeight) / static_cast<float>(pageHeight);
        }
        WriteFile(folder + "/fontImage_" + std::to_string(pointSize) + ".dat",
                  koFontFiles::FontImageBytes(glyphs, pointSize, typeface.face->family_name));
        WriteTga(folder + "/" + koFontFiles::FontImagePage(pointSize) + ".tga", page);
    }
}

// The console's characters: a 16 x 16 grid of square cells that the
// console draws 8 x 16 on the virtual screen, so each glyph of the
// monospaced face is rendered twice as wide as high and centred in its cell.
void WriteConsoleFont(FT_Library library, const std::string& path) {
    koTypeface typeface(library, path);
    if (typeface.face == nullptr) {
        return;
    }
    constexpr int CELL = 32;
    constexpr int EM = 26;  // ascent and descent fill the cell's height
    FT_Set_Pixel_Sizes(typeface.face, 2 * EM, EM);
    const int baseline = static_cast<int>((typeface.face->size->metrics.ascender + 63) >> 6);
    koPicture chars = ClearPicture(16 * CELL, 16 * CELL);
    for (int code = 33; code < 256; code++) {
        if (!typeface.Render(code)) {
            continue;
        }
        const FT_GlyphSlot slot = typeface.face->glyph;
        const int x0 = (code % 16) * CELL + (CELL - typeface.Advance()) / 2 + slot->bitmap_left;
        const int y0 = (code / 16) * CELL + baseline - slot->bitmap_top;
        typeface.Blit(chars, x0, y0, (code % 16) * CELL, (code / 16) * CELL, CELL);
    }
    WriteTga("textures/bigchars.tga", chars);
}

void WriteFonts(const std::string& sans, const std::string& mono) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "GenerateSampleData: FreeType doesn't start\n");
        failed = true;
        return;
    }
    WriteGuiFont(library, sans);
    WriteConsoleFont(library, mono);
    FT_Done_FreeType(library);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: GenerateSampleData <output folder> <list> <sans typeface> <mono typeface>\n");
        return 2;
    }
    outputRoot = argv[1];
    MakeFolders(outputRoot + "/");
    WriteTextures();
    WriteInterfaceImages();
    WriteSounds();
    WriteFonts(argv[3], argv[4]);
    FILE* list = std::fopen(argv[2], "ab");
    if (list == nullptr || std::fwrite(written.data(), 1, written.size(), list) != written.size()) {
        std::fprintf(stderr, "GenerateSampleData: couldn't write %s\n", argv[2]);
        failed = true;
    }
    if (list != nullptr) {
        std::fclose(list);
    }
    return failed ? 1 : 0;
}
