/*
 * Evaluates short text expressions in which functions such as add or heightmap wrap image files or
 * further expressions. Both entry points, R_LoadImageProgram and R_ParsePastImageProgram, reset
 * the shared name buffer and depth counter, then call R_ParseImageProgram_r, which checks the
 * depth and passes on to ParseProgram. That reads one token, recurses for the operands, and
 * changes the first operand's pixels in place on the way out, while the tokens read build up the
 * name. With null outputs the same path yields just the name and loads nothing. As the buffer and
 * counter are shared, one program must be finished before another begins.
 */
#include "renderer/images/Image_program.h"

#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "library/Lexer.h"
#include "library/Str.h"
#include "library/Token.h"
#include "library/math/Math.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_process.h"
#include "renderer/images/RenderAlloc.h"

// The normalised text of the program being read. It names the image, and
// like every image name it is kept to 255 characters: whichever keyword the
// program follows, a long one gets the same cut name, never a failed load.
static const int MAX_PROGRAM_TEXT = 255;
// It grows in reading order across all levels of the recursion, so it holds a complete name only
// once the outermost call has returned.
static koStr parseBuffer;
// Programs nest by recursion; text from a material must not exhaust the stack.
static const int MAX_PROGRAM_DEPTH = 64;
// The entry points set this to 0 rather than trusting the last run to have balanced it: an
// exception passing through R_ParseImageProgram_r skips the decrement.
static int programDepth;

// Appends as much as still fits: with 250 characters held, a text of 10 adds its first 5. Once the
// buffer is full, later text is dropped while parsing carries on as usual.
static void AppendText(const char* text) {
    const int room = MAX_PROGRAM_TEXT - parseBuffer.Length();
    const int length = static_cast<int>(strlen(text));
    if (room > 0) {
        parseBuffer.Append(text, length < room ? length : room);
    }
}

// Puts one space before each token but the first, while punctuation is appended without one. Both
// add(a,b) and add( a , b ) therefore become "add( a, b)", so spacing in the source does not make
// a second name for the same image.
static void AppendToken(const koToken& token) {
    if (parseBuffer.Length() != 0) {
        AppendText(" ");
    }
    AppendText(token.c_str());
}

// Punctuation is added only when it was there.
static void MatchAndAppendToImageProgram(koLexer& src, const char* match) {
    // A mismatch is not reported to the caller, so a missing bracket or comma does not by itself
    // fail the program.
    if (src.ExpectTokenString(match)) {
        AppendText(match);
    }
}

// A token that is not a number counts as 0, but it is still consumed and still becomes part of the
// name.
static float ParseNumber(koLexer& src) {
    koToken token;
    src.ReadToken(&token);
    AppendToken(token);
    if (token.type == TOKEN_NUMBER) {
        return token.GetFloatValue();
    }
    return 0.0f;
}

// Truncation to an int that keeps the low bits of in-range values and turns
// values no int holds (huge factors, NaN) into 0 instead of undefined results.
static inline int TruncToInt(float f) {
    // The test is written as a negated range because comparisons with NaN are false, which sends
    // NaN to the 0 branch too. The upper bound is 2147483648 since a float cannot hold 2147483647
    // exactly.
    if (!(f > -2147483648.0f && f < 2147483648.0f)) {
        return 0;
    }
    return static_cast<int>(f);
}

// Wraps instead of clamping: 300 becomes 44 and -1 becomes 255. Callers that need a saturated byte
// must keep the value in range themselves.
static inline byte LowByte(float f) {
    return static_cast<byte>(TruncToInt(f) & 255);
}

// Approximates 1 / sqrt(v) from the float's bit pattern and refines it with one Newton step, which
// leaves it slightly low, by under 0.2 percent. The memcpy calls reinterpret the bits without
// breaking aliasing rules. v must not be negative; a zero gives a large finite number, so the
// product with v in R_AddNormalMaps is 0 and not NaN.
static inline float FastInvSqrtBits(float v) {
    uint32_t i;
    std::memcpy(&i, &v, 4);
    i = 0x5f3759df - (i >> 1);
    float y;
    std::memcpy(&y, &i, 4);
    return y * (1.5f - (v * 0.5f) * (y * y));
}

/*
==========================================================================
The functions
==========================================================================
*/

// Neighbour indexes wrap with a mask of the size: the true neighbours for a
// power-of-two size; for any other size the index still stays inside it.
static inline int Wrap(int v, int size) {
    // For size 8 the mask is 7, so 8 becomes 0 and -1 becomes 7. For size 6 the mask is 5, and 6
    // becomes 4: a valid index, though not the opposite edge.
    return v & (size - 1);
}

// Takes the mean of red, green and blue as height and replaces each pixel with a normal. The
// square formed with the right and lower neighbours is split into two triangles, whose unit
// normals are added and normalised again. With scale 4, a height difference of 64 gives a slope of
// 64 * 4 / 256 = 1, or 45 degrees.
static void R_HeightmapToNormalMap(byte* data, int width, int height, float scale) {
    scale = scale / 256;
    const int64_t count = static_cast<int64_t>(width) * height;
    // The heights need their own copy because the normals are written over data as the loop runs,
    // and the wrapped last row looks back at row 0, by then already replaced.
    byte* depth = static_cast<byte*>(R_StaticAlloc(static_cast<int>(count)));
    for (int64_t i = 0; i < count; i++) {
        depth[i] = static_cast<byte>((data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2]) / 3);
    }
    for (int i = 0; i < height; i++) {
        const int i1 = Wrap(i + 1, height);
        for (int j = 0; j < width; j++) {
            const int j1 = Wrap(j + 1, width);
            const int h00 = depth[static_cast<int64_t>(i) * width + j];
            const int h10 = depth[static_cast<int64_t>(i) * width + j1];
            const int h01 = depth[static_cast<int64_t>(i1) * width + j];
            const int h11 = depth[static_cast<int64_t>(i1) * width + j1];
            const float dx = static_cast<float>(h00 - h10) * scale;
            const float dy = static_cast<float>(h00 - h01) * scale;
            const float ex = static_cast<float>(h01 - h11) * scale;
            const float m = FastInvSqrtBits((dx * dx + dy * dy) + 1.0f);
            const float l = FastInvSqrtBits((ex * ex + dy * dy) + 1.0f);
            // Each triangle's normal before scaling is (slope, slope, 1), so its z after scaling
            // is the factor l or m itself.
            const float x = ex * l + dx * m;
            const float y = dy * l + dy * m;
            const float z = l + m;
            const float n = FastInvSqrtBits((x * x + y * y) + z * z);
            byte* out = data + (static_cast<int64_t>(i) * width + j) * 4;
            // Maps -1..1 to 1..255 with 128 as zero. FastInvSqrtBits errs on the low side, which
            // keeps the components within 1 and so keeps LowByte from wrapping.
            out[0] = LowByte(x * n * 127 + 128);
            out[1] = LowByte(y * n * 127 + 128);
            out[2] = LowByte(z * n * 127 + 128);
            out[3] = 255;
        }
    }
    R_StaticFree(depth);
}

// Adds the second image to the first, channel by channel with alpha included, and saturates: 200 +
// 100 gives 255. The first image sets the size; a second one of another size is resampled into a
// temporary block, so the caller's data2 is not changed.
static void R_ImageAdd(byte* data1, int width1, int height1, const byte* data2, int width2, int height2) {
    byte* newMap = nullptr;
    if (width1 != width2 || height1 != height2) {
        newMap = R_Dropsample(data2, width2, height2, width1, height1);
        data2 = newMap;
    }
    const int64_t c = static_cast<int64_t>(width1) * height1 * 4;
    for (int64_t i = 0; i < c; i++) {
        const int b = data1[i] + data2[i];
        data1[i] = static_cast<byte>(b > 255 ? 255 : b);
    }
    if (newMap) {
        R_StaticFree(newMap);
    }
}

// Bends the normals of the first map by the x and y of the second; the second map's z is not used.
// With (128, 128, 255) in the first map and x = 255, y = 128 in the second, the sum is (1, 0, 1),
// which normalises to 0.707 and is stored as (217, 128, 217).
static void R_AddNormalMaps(byte* data1, int width1, int height1, const byte* data2, int width2,
                            int height2) {
    byte* newMap = nullptr;
    if (width1 != width2 || height1 != height2) {
        newMap = R_Dropsample(data2, width2, height2, width1, height1);
        data2 = newMap;
    }
    const int64_t count = static_cast<int64_t>(width1) * height1;
    for (int64_t p = 0; p < count; p++) {
        byte* a = data1 + p * 4;
        const byte* b = data2 + p * 4;
        float nx = static_cast<float>((a[0] - 128) / 127.0);
        float ny = static_cast<float>((a[1] - 128) / 127.0);
        float nz = static_cast<float>((a[2] - 128) / 127.0);
        const float q = (nx * nx + ny * ny) + nz * nz;
        // The product is about sqrt(q), the length of the decoded normal. When it is short, z is
        // rebuilt as sqrt(1 - x * x - y * y) from the other two, with t * InvSqrt(t) standing for
        // the root. The clamp keeps a negative t out of InvSqrt.
        if (q * FastInvSqrtBits(q) < 1.0f) {
            float t = static_cast<float>(1.0 - static_cast<double>(nx * nx) - static_cast<double>(ny * ny));
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            nz = koMath::InvSqrt(t) * t;
        }
        nx = static_cast<float>((b[0] - 128) / 127.0 + static_cast<double>(nx));
        ny = static_cast<float>((b[1] - 128) / 127.0 + static_cast<double>(ny));
        const float len = (nx * nx + ny * ny) + nz * nz;
        if (len != 0.0f) {
            const float inv = koMath::InvSqrt(len);
            nx *= inv;
            ny *= inv;
            nz *= inv;
        }
        a[0] = LowByte(nx * 127 + 128);
        a[1] = LowByte(ny * 127 + 128);
        a[2] = LowByte(nz * 127 + 128);
        a[3] = 255;
    }
    if (newMap) {
        R_StaticFree(newMap);
    }
}

// Replaces each normal with the normalised sum of its 3 x 3 neighbourhood, wrapping at the edges.
// The sum needs no division by the number of texels, as normalising removes the scale. Reading
// from a copy keeps results already written out of later sums. Alpha is left alone.
static void R_SmoothNormalMap(byte* data, int width, int height) {
    const int64_t bytes = static_cast<int64_t>(width) * height * 4;
    byte* orig = static_cast<byte*>(R_StaticAlloc(static_cast<int>(bytes)));
    std::memcpy(orig, data, static_cast<size_t>(bytes));
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            float sx = 0.0f, sy = 0.0f, sz = 0.0f;
            for (int k = -1; k < 2; k++) {
                const int x = Wrap(i + k, width);
                for (int l = -1; l < 2; l++) {
                    const int y = Wrap(j + l, height);
                    const byte* in = orig + (static_cast<int64_t>(y) * width + x) * 4;
                    // Empty and flat texels carry no direction.
                    if (in[0] == 0 && in[1] == 0 && in[2] == 0) {
                        continue;
                    }
                    if (in[0] == 128 && in[1] == 128 && in[2] == 128) {
                        continue;
                    }
                    sx += in[0] - 128;
                    sy += in[1] - 128;
                    sz += in[2] - 128;
                }
            }
            const float len = (sx * sx + sy * sy) + sz * sz;
            // The sum is zero when all nine texels were skipped or cancel out; the pixel is then
            // written as 128, 128, 128, which later smoothing skips as well.
            if (len != 0.0f) {
                const float inv = koMath::InvSqrt(len);
                sx *= inv;
                sy *= inv;
                sz *= inv;
            }
            byte* out = data + (static_cast<int64_t>(j) * width + i) * 4;
            out[0] = LowByte(sx * 127 + 128);
            out[1] = LowByte(sy * 127 + 128);
            out[2] = LowByte(sz * 127 + 128);
        }
    }
    R_StaticFree(orig);
}

// The index i & 3 selects the factor for red, green, blue or alpha. Products go through LowByte,
// so they wrap past 255: 200 * 1.5 = 300 is stored as 44.
static void R_ImageScale(byte* data, int width, int height, const float scale[4]) {
    const int64_t c = static_cast<int64_t>(width) * height * 4;
    for (int64_t i = 0; i < c; i++) {
        data[i] = LowByte(data[i] * scale[i & 3]);
    }
}

static void R_InvertAlpha(byte* data, int width, int height) {
    const int64_t c = static_cast<int64_t>(width) * height * 4;
    for (int64_t i = 0; i < c; i += 4) {
        data[i + 3] = static_cast<byte>(255 - data[i + 3]);
    }
}

static void R_InvertColor(byte* data, int width, int height) {
    const int64_t c = static_cast<int64_t>(width) * height * 4;
    for (int64_t i = 0; i < c; i += 4) {
        data[i + 0] = static_cast<byte>(255 - data[i + 0]);
        data[i + 1] = static_cast<byte>(255 - data[i + 1]);
        data[i + 2] = static_cast<byte>(255 - data[i + 2]);
    }
}

// Copies red into the other three channels; the old green, blue and alpha have no effect on the
// result.
static void R_MakeIntensity(byte* data, int width, int height) {
    const int64_t c = static_cast<int64_t>(width) * height * 4;
    for (int64_t i = 0; i < c; i += 4) {
        data[i + 1] = data[i + 2] = data[i + 3] = data[i];
    }
}

static void R_MakeAlpha(byte* data, int width, int height) {
    const int64_t c = static_cast<int64_t>(width) * height * 4;
    for (int64_t i = 0; i < c; i += 4) {
        // Alpha has to be taken from the colours before the next line turns them white: 90, 120,
        // 150 gives an alpha of 120.
        data[i + 3] = static_cast<byte>((data[i + 0] + data[i + 1] + data[i + 2]) / 3);
        data[i + 0] = data[i + 1] = data[i + 2] = 255;
    }
}

/*
==========================================================================
The evaluator
==========================================================================
*/

// Evaluates a second operand into its own block.
struct operand_t {
    byte* pic = nullptr;
    int width = 0;
    int height = 0;
};

static bool ParseProgram(koLexer& src, byte** pic, int* width, int* height, int64_t* timestamp,
                         textureUsage_t* usage);

// Every nested operand comes back through this function, so the counter equals the number of
// programs now open. At the limit it returns false before reading a token.
bool R_ParseImageProgram_r(koLexer& src, byte** pic, int* width, int* height, int64_t* timestamp,
                           textureUsage_t* usage) {
    if (programDepth >= MAX_PROGRAM_DEPTH) {
        src.Warning("image program nested deeper than %i", MAX_PROGRAM_DEPTH);
        return false;
    }
    programDepth++;
    const bool ok = ParseProgram(src, pic, width, height, timestamp, usage);
    programDepth--;
    return ok;
}

// False for a parse that wants no pixels and also when an operand produced none, so the pixel
// functions are never handed a null block.
static bool Pixels(byte** pic) {
    return pic != nullptr && *pic != nullptr;
}

// Clearing the pointer makes a repeated call harmless, for example when R_LoadImageProgram cleans
// up after an operand was already released further down.
static void FreePixels(byte** pic) {
    if (pic && *pic) {
        R_StaticFree(*pic);
        *pic = nullptr;
    }
}

// Reads one program: a keyword with its arguments or, failing that, a file name. Keywords are
// compared without regard to case and come first, so a bare token equal to one is never tried as a
// file. Marks and arguments must be read in the order they are written even when there are no
// pixels, since reading them is what builds the name.
static bool ParseProgram(koLexer& src, byte** pic, int* width, int* height, int64_t* timestamp,
                         textureUsage_t* usage) {
    koToken token;
    if (!src.ReadToken(&token)) {
        src.Warning("expected an image program");
        return false;
    }
    AppendToken(token);

    // Sizes for calls that pass none.
    int localWidth = 0, localHeight = 0;
    if (width == nullptr) {
        width = &localWidth;
    }
    if (height == nullptr) {
        height = &localHeight;
    }

    if (!token.Icmp("heightmap")) {
        MatchAndAppendToImageProgram(src, "(");
        if (!R_ParseImageProgram_r(src, pic, width, height, timestamp, usage)) {
            return false;
        }
        MatchAndAppendToImageProgram(src, ",");
        const float scale = ParseNumber(src);
        // The operand's pixels are changed only after the scale has been read. The usage is set
        // after the operand's own parse, so the outermost function that sets it decides.
        if (Pixels(pic)) {
            R_HeightmapToNormalMap(*pic, *width, *height, scale);
            if (usage) {
                *usage = USAGE_BUMP;
            }
        }
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    const bool addNormals = !token.Icmp("addnormals");
    if (addNormals || !token.Icmp("add")) {
        MatchAndAppendToImageProgram(src, "(");
        if (!R_ParseImageProgram_r(src, pic, width, height, timestamp, usage)) {
            return false;
        }
        MatchAndAppendToImageProgram(src, ",");
        // This operand has its own size, which may differ from the first one's. In a parse without
        // pixels it gets a null pic too, so nothing is loaded for it.
        operand_t second;
        try {
            if (!R_ParseImageProgram_r(src, pic ? &second.pic : nullptr, &second.width, &second.height,
                                       timestamp, usage)) {
                // The first operand is already loaded at this point; releasing it leaves pic null,
                // so the failed sum does not hand back half a result.
                FreePixels(pic);
                return false;
            }
        } catch (...) {
            // a picture that ends the load with an error must not leave this operand's pixels behind
            FreePixels(&second.pic);
            throw;
        }
        // If either side has no pixels, the first operand passes through unchanged. The second
        // block is released below in both cases.
        if (Pixels(pic) && second.pic != nullptr) {
            if (addNormals) {
                R_AddNormalMaps(*pic, *width, *height, second.pic, second.width, second.height);
                if (usage) {
                    *usage = USAGE_BUMP;
                }
            } else {
                R_ImageAdd(*pic, *width, *height, second.pic, second.width, second.height);
            }
        }
        if (second.pic != nullptr) {
            R_StaticFree(second.pic);
        }
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    if (!token.Icmp("smoothnormals")) {
        MatchAndAppendToImageProgram(src, "(");
        if (!R_ParseImageProgram_r(src, pic, width, height, timestamp, usage)) {
            return false;
        }
        if (Pixels(pic)) {
            R_SmoothNormalMap(*pic, *width, *height);
            if (usage) {
                *usage = USAGE_BUMP;
            }
        }
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    if (!token.Icmp("scale")) {
        MatchAndAppendToImageProgram(src, "(");
        // The operand's result is not checked here, nor in the unary functions, downsize and
        // makeAlpha: the remaining arguments are still read and the call returns true. Success can
        // therefore come without pixels, and callers have to look at pic as well.
        R_ParseImageProgram_r(src, pic, width, height, timestamp, usage);
        float scale[4];
        for (int i = 0; i < 4; i++) {
            MatchAndAppendToImageProgram(src, ",");
            scale[i] = ParseNumber(src);
        }
        if (Pixels(pic)) {
            R_ImageScale(*pic, *width, *height, scale);
        }
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    typedef void (*unaryFunction_t)(byte*, int, int);
    // These functions take no arguments beyond the image, so another of that kind needs just a row
    // here.
    static const struct {
        const char* name;
        unaryFunction_t function;
    } unaryFunctions[] = {
        {"invertAlpha", R_InvertAlpha},
        {"invertColor", R_InvertColor},
        {"makeIntensity", R_MakeIntensity},
    };
    for (const auto& f : unaryFunctions) {
        if (!token.Icmp(f.name)) {
            MatchAndAppendToImageProgram(src, "(");
            R_ParseImageProgram_r(src, pic, width, height, timestamp, usage);
            if (Pixels(pic)) {
                f.function(*pic, *width, *height);
            }
            MatchAndAppendToImageProgram(src, ")");
            return true;
        }
    }

    if (!token.Icmp("downsize")) {
        MatchAndAppendToImageProgram(src, "(");
        R_ParseImageProgram_r(src, pic, width, height, timestamp, usage);
        MatchAndAppendToImageProgram(src, ",");
        // The factor is part of the name only.
        koToken factor;
        // Any token is accepted, as its value is not used. The pixels of downsize(a, 2) are those
        // of a, but the name differs from that of a and from that of downsize(a, 4).
        src.ReadToken(&factor);
        AppendToken(factor);
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    if (!token.Icmp("makeAlpha")) {
        MatchAndAppendToImageProgram(src, "(");
        R_ParseImageProgram_r(src, pic, width, height, timestamp, usage);
        if (Pixels(pic)) {
            R_MakeAlpha(*pic, *width, *height);
        }
        MatchAndAppendToImageProgram(src, ")");
        return true;
    }

    // A plain image file.
    if (pic == nullptr && timestamp == nullptr) {
        // With neither pixels nor a time wanted, no file is touched, so a program naming an absent
        // file still parses to its name.
        return true;
    }
    int64_t fileTime = TIMESTAMP_NOT_FOUND;
    R_LoadImage(token.c_str(), pic, width, height, &fileTime, true);
    // The file time decides whether the file was found, not the pixels, so the test also works
    // when pic is null and just the time is wanted.
    if (fileTime == TIMESTAMP_NOT_FOUND) {
        return false;
    }
    // One timestamp is shared by all operands and keeps the newest: files with times 100, 250 and
    // 180 leave 250.
    if (timestamp && fileTime > *timestamp) {
        *timestamp = fileTime;
    }
    return true;
}

// These apply to the lexer made in R_LoadImageProgram. R_ParsePastImageProgram uses its caller's
// lexer, which has to split the text in the same way for both to arrive at the same name.
static const int IMAGE_PROGRAM_LEXER_FLAGS =
    LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

bool R_LoadImageProgram(const char* name, byte** pic, int* width, int* height, int64_t* timestamp,
                        textureUsage_t* usage) {
    // Lives until the function returns or throws, so it spans all the pictures this program loads.
    const koImageDecodeScope budget;
    koLexer src;
    src.SetFlags(IMAGE_PROGRAM_LEXER_FLAGS);
    src.LoadMemory(name, static_cast<int>(strlen(name)), name, 1);
    parseBuffer.Clear();
    // The outputs are preset because the parse depends on them: file times are compared with the
    // value already in timestamp, and Pixels tests the pointer in pic.
    if (timestamp) {
        *timestamp = 0;
    }
    if (pic) {
        *pic = nullptr;
    }
    programDepth = 0;
    bool ok = false;
    try {
        ok = R_ParseImageProgram_r(src, pic, width, height, timestamp, usage);
    } catch (...) {
        // the pixels of the operands read before the failing picture
        FreePixels(pic);
        throw;
    }
    src.FreeSource();
    return ok;
}

// Moves the lexer past one program and returns its normalised name without loading anything. The
// result of the parse is ignored, so a program nested too deeply yields the text gathered so far.
// The pointer refers to the shared buffer, so copy the text before the next program is read.
const char* R_ParsePastImageProgram(koLexer& src) {
    parseBuffer.Clear();
    programDepth = 0;
    R_ParseImageProgram_r(src, nullptr, nullptr, nullptr, nullptr, nullptr);
    return parseBuffer.c_str();
}
