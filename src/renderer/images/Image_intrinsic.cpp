// Images the renderer computes instead of loading: defaults and solid
// colours, lighting and fog lookup tables, the normalisation cube map and
// placeholders for render targets. Each generator runs again whenever its
// image is loaded, so the pixels come back after every reload.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "library/Heap.h"
#include "library/math/Math.h"
#include "renderer/Image.h"

namespace {

const int DEFAULT_SIZE = 16;
// The centre of the table is texel 64, so the interior texels 1 to 126 lie at most 63 from it
// along either axis. R_FogImage scales distances by that 63.
const int FOG_SIZE = 128;
const int FOG_ENTER_SIZE = 64;
// The texel that stands for height zero: texels 0 to 63 map to heights -32 to 31 on both axes of
// the fog entry table.
const int FOG_ENTER = FOG_ENTER_SIZE / 2;
// Depth below zero over which FogFraction lets the fog thicken linearly from none to full.
const float RAMP_RANGE = 8.0f;
// Depth at which FogFraction gives full fog whatever the other end of the path is; it is negative,
// so dividing a negative height by it gives a positive share.
const float DEEP_RANGE = -30.0f;

// Writes four bytes for each pixel, so `data` must hold at least pixels * 4 bytes.
void Fill(byte* data, int pixels, byte r, byte g, byte b, byte a) {
    for (int i = 0; i < pixels; i++) {
        data[i * 4 + 0] = r;
        data[i * 4 + 1] = g;
        data[i * 4 + 2] = b;
        data[i * 4 + 3] = a;
    }
}

// Goes through MakeDefault rather than calling GenerateImage itself, so the image is flagged as
// defaulted again whenever it is regenerated.
void R_DefaultImage(koImage* image) {
    image->MakeDefault();
}

void R_WhiteImage(koImage* image) {
    byte data[DEFAULT_SIZE * DEFAULT_SIZE * 4];
    memset(data, 255, sizeof(data));
    image->GenerateImage(data, DEFAULT_SIZE, DEFAULT_SIZE, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
}

void R_BlackImage(koImage* image) {
    byte data[DEFAULT_SIZE * DEFAULT_SIZE * 4];
    Fill(data, DEFAULT_SIZE * DEFAULT_SIZE, 0, 0, 0, 255);
    image->GenerateImage(data, DEFAULT_SIZE, DEFAULT_SIZE, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
}

// With bytes 0 to 255 read as -1 to 1, 128 is about zero and 255 is one, so every texel is a
// normal pointing straight out of the surface.
void R_FlatNormalImage(koImage* image) {
    byte data[2 * 2 * 4];
    Fill(data, 4, 128, 128, 255, 255);
    image->GenerateImage(data, 2, 2, FILTER_MIPMAP, REPEAT_WRAP, USAGE_BUMP);
}

// Placeholders whose contents uploads and framebuffer copies replace.
void PlaceholderPixels(byte* data) {
    // The buffer must be DEFAULT_SIZE squared with 4 bytes a pixel. All of it is cleared first
    // because the callers pass uninitialised stack arrays; only the first pixel then gets values
    // other than zero.
    memset(data, 0, DEFAULT_SIZE * DEFAULT_SIZE * 4);
    data[0] = 16;
    data[1] = 32;
    data[2] = 48;
    data[3] = 96;
}

void R_RGBA8Image(koImage* image) {
    byte data[DEFAULT_SIZE * DEFAULT_SIZE * 4];
    PlaceholderPixels(data);
    image->GenerateImage(data, DEFAULT_SIZE, DEFAULT_SIZE, FILTER_MIPMAP, REPEAT_WRAP, USAGE_LOOKUP_RGBA);
}

// Nearest filtering makes LevelsFor return 1, so this placeholder has a single level, unlike the
// mipmapped one from R_RGBA8Image.
void R_DepthImage(koImage* image) {
    byte data[DEFAULT_SIZE * DEFAULT_SIZE * 4];
    PlaceholderPixels(data);
    image->GenerateImage(data, DEFAULT_SIZE, DEFAULT_SIZE, FILTER_NEAREST, REPEAT_CLAMP, USAGE_DEPTH);
}

// Two white texels, the left with alpha 0 and the right with alpha 255. Nearest filtering keeps
// the step between them hard, and clamping keeps the two ends from meeting.
void R_AlphaNotchImage(koImage* image) {
    byte data[2 * 4] = {255, 255, 255, 0, 255, 255, 255, 255};
    image->GenerateImage(data, 2, 1, FILTER_NEAREST, REPEAT_CLAMP, USAGE_LOOKUP_ALPHA);
}

// All four channels of texel x hold x, so the same pixels serve as a colour ramp and as an alpha
// ramp; CreateIntrinsicImages registers this generator under both names.
void R_RampImage(koImage* image) {
    byte data[256 * 4];
    for (int x = 0; x < 256; x++) {
        memset(data + x * 4, x, 4);
    }
    image->GenerateImage(data, 256, 1, FILTER_NEAREST, REPEAT_CLAMP, USAGE_DIFFUSE);
}

// White inside a border of zero texels one wide. The border and REPEAT_CLAMP_TO_ZERO make lookups
// fade to zero at the edge and stay zero outside it.
void R_CreateNoFalloffImage(koImage* image) {
    byte data[16][64][4];
    memset(data, 0, sizeof(data));
    for (int y = 1; y < 15; y++) {
        for (int x = 1; x < 63; x++) {
            memset(data[y][x], 255, 4);
        }
    }
    image->GenerateImage(&data[0][0][0], 64, 16, FILTER_MIPMAP, REPEAT_CLAMP_TO_ZERO, USAGE_LOOKUP_INTENSITY);
}

void R_AmbientNormalImage(koImage* image) {
    // A zero light vector: the image is (255, 0, 0, 0) in every pixel, not
    // built from the render system's ambient normal vector.
    const float ambient[3] = {0.0f, 0.0f, 0.0f};
    byte data[2 * 2 * 4];
    Fill(data, 4, 255, static_cast<byte>(static_cast<int>(255 * ambient[1])),
         static_cast<byte>(static_cast<int>(255 * ambient[2])),
         static_cast<byte>(static_cast<int>(255 * ambient[0])));
    // All six faces point at the same 2 x 2 block, which only has to last until GenerateCubeImage
    // returns.
    const byte* faces[6];
    for (const byte*& face : faces) {
        face = data;
    }
    image->GenerateCubeImage(faces, 2, FILTER_MIPMAP, USAGE_DEFAULT);
}

void R_SpecularTableImage(koImage* image) {
    byte data[256 * 4];
    for (int i = 0; i < 256; i++) {
        const float f = static_cast<float>(i) / 255.0f;
        const float s = static_cast<float>((static_cast<double>(f) - 0.75) * 4.0);
        // The test for a negative s must come before squaring, or the values below 0.75 would rise
        // again as a mirrored curve.
        const byte v = s < 0 ? 0 : static_cast<byte>(static_cast<int>(s * s * 255));
        memset(data + i * 4, v, 4);
    }
    image->GenerateImage(data, 256, 1, FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);
}

void R_QuadraticImage(koImage* image) {
    byte data[4][32][4];
    for (int x = 0; x < 32; x++) {
        const float d = static_cast<float>(x - 15.5);
        const float v = 1.0f - (std::fabs(d) - 0.5f) * 0.0625f;
        const byte q = static_cast<byte>(static_cast<int>(v * v * 255));
        for (int y = 0; y < 4; y++) {
            data[y][x][0] = data[y][x][1] = data[y][x][2] = q;
            data[y][x][3] = 255;
        }
    }
    image->GenerateImage(&data[0][0][0], 32, 4, FILTER_MIPMAP, REPEAT_CLAMP, USAGE_LOOKUP_RGB);
}

// Each texel stores the unit vector from the cube's centre through that texel, packed into bytes.
// The faces follow the order +X, -X, +Y, -Y, +Z, -Z, and the signs of s and t in each case follow
// the cube map face layout, so changing one sign breaks the match with neighbouring faces.
void makeNormalizeVectorCubeMap(koImage* image) {
    const int size = 32;
    byte* block = static_cast<byte*>(Mem_Alloc(size * size * 4 * 6));
    const byte* faces[6];
    for (int f = 0; f < 6; f++) {
        byte* face = block + f * size * size * 4;
        faces[f] = face;
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                // Half a texel is added to sample at texel centres, so s and t run from -0.96875
                // to 0.96875 and neither reaches the edge of the face.
                const float s = (x + 0.5f) / size * 2.0f - 1.0f;
                const float t = (y + 0.5f) / size * 2.0f - 1.0f;
                float v[3];
                switch (f) {
                    case 0:
                        v[0] = 1;
                        v[1] = -t;
                        v[2] = -s;
                        break;
                    case 1:
                        v[0] = -1;
                        v[1] = -t;
                        v[2] = s;
                        break;
                    case 2:
                        v[0] = s;
                        v[1] = 1;
                        v[2] = t;
                        break;
                    case 3:
                        v[0] = s;
                        v[1] = -1;
                        v[2] = -t;
                        break;
                    case 4:
                        v[0] = s;
                        v[1] = -t;
                        v[2] = 1;
                        break;
                    default:
                        v[0] = -s;
                        v[1] = -t;
                        v[2] = -1;
                        break;
                }
                const float r = koMath::InvSqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                byte* p = face + (y * size + x) * 4;
                for (int c = 0; c < 3; c++) {
                    // Maps -1, 0 and 1 to 1, 128 and 255, which keeps the result within a byte.
                    p[c] = static_cast<byte>(static_cast<int>(v[c] * r * 127 + 128));
                }
                p[3] = 255;
            }
        }
    }
    image->GenerateCubeImage(faces, size, FILTER_LINEAR, USAGE_DEFAULT);
    // The faces are pointers into this one block, so it can be released only after
    // GenerateCubeImage has returned.
    Mem_Free(block);
}

// A radial table whose alpha rises with the distance from the centre. Each step of the index keeps
// 0.982 of what the step before let through: the centre has index 0 and alpha 0, and a distance of
// 63 has index 255 and alpha 252.
void R_FogImage(koImage* image) {
    byte data[FOG_SIZE][FOG_SIZE][4];
    float factors[256];
    factors[0] = 1.0f;
    for (int i = 1; i < 256; i++) {
        factors[i] = factors[i - 1] * 0.982f;
    }
    for (int y = 0; y < FOG_SIZE; y++) {
        for (int x = 0; x < FOG_SIZE; x++) {
            byte alpha = 255;
            // The outermost texels keep alpha 255, so with clamping a lookup outside the table
            // gives full fog.
            if (x != 0 && y != 0 && x != FOG_SIZE - 1 && y != FOG_SIZE - 1) {
                const float d = koMath::Sqrt(static_cast<float>((x - 64) * (x - 64) + (y - 64) * (y - 64)));
                // The mask keeps the index inside the 256 entries of `factors`, since texels near
                // the corners are more than 63 from the centre.
                const int k = static_cast<int>(d / 63 * 255) & 255;
                alpha = static_cast<byte>(static_cast<int>((1.0 - factors[k]) * 255.0));
            }
            data[y][x][0] = data[y][x][1] = data[y][x][2] = 255;
            data[y][x][3] = alpha;
        }
    }
    image->GenerateImage(&data[0][0][0], FOG_SIZE, FOG_SIZE, FILTER_LINEAR, REPEAT_CLAMP, USAGE_LOOKUP_ALPHA);
}

// Share of fog, from 0 to 1, on a straight path between heights v and t. There is none above zero,
// and its density grows linearly down to -RAMP_RANGE and is full below that. For v = 0 and t = -8
// the path is 8 long and ramp is 4, so frac is 0.5; deep is 8 / 30, and the result is about 0.63.
float FogFraction(float v, float t) {
    const float total = std::fabs(t - v);
    if (t > 0 && v > 0) {
        return 0;
    }
    if (t < -RAMP_RANGE && v < -RAMP_RANGE) {
        return 1;
    }
    const float above = t > 0 ? t : (v > 0 ? v : 0);
    float top = v > t ? v : t;
    float bottom = v > t ? t : v;
    if (top > 0) {
        top = 0;
    }
    if (bottom < -RAMP_RANGE) {
        bottom = -RAMP_RANGE;
    }
    // Equal heights would divide by zero below. The returns above leave only heights from -8 to 0
    // here, so the density at that height lies between 0 and 1.
    if (total == 0) {
        return -v * (1.0f / RAMP_RANGE);
    }
    // The lower end is at most zero here, because two positive heights have already returned, so
    // deep cannot be negative.
    const float deep = (v < t ? v : t) / DEEP_RANGE;
    if (deep >= 1) {
        return 1;
    }
    const float sum = top * (1.0f / RAMP_RANGE) + bottom * (1.0f / RAMP_RANGE);
    // The clear part within the ramp: its length times the mean of 1 + h / 8 over it, which for a
    // linear density is the value at the midpoint.
    const float ramp = static_cast<float>((sum * 0.5 + 1.0) * static_cast<float>(top - bottom));
    const float frac = ((total - above) - ramp) / total;
    // Blends towards full fog by deep, so the result reaches 1 smoothly as the lower end nears
    // DEEP_RANGE.
    return static_cast<float>(frac * (1.0 - deep) + deep);
}

void R_FogEnterImage(koImage* image) {
    byte data[FOG_ENTER_SIZE][FOG_ENTER_SIZE][4];
    for (int y = 0; y < FOG_ENTER_SIZE; y++) {
        for (int x = 0; x < FOG_ENTER_SIZE; x++) {
            const float f = FogFraction(static_cast<float>(x - FOG_ENTER), static_cast<float>(y - FOG_ENTER));
            data[y][x][0] = data[y][x][1] = data[y][x][2] = 255;
            data[y][x][3] = static_cast<byte>(static_cast<int>(f * 255));
        }
    }
    image->GenerateImage(&data[0][0][0], FOG_ENTER_SIZE, FOG_ENTER_SIZE, FILTER_LINEAR, REPEAT_CLAMP,
                         USAGE_LOOKUP_ALPHA);
}

void R_ThresholdImage(koImage* image) {
    byte data[64][64][4];
    for (uint32_t y = 0; y < 64; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            // A hash of the texel position, so each reload gives the same noise. The arithmetic is
            // unsigned because it overflows on purpose: wrapping is defined for uint32_t but not
            // for int. The top eight bits become the alpha, for example 82 at x = 0, y = 0.
            const uint32_t n = (x * 73856093u) ^ (y * 19349663u);
            const uint32_t b = n ^ (n << 13);
            data[y][x][0] = data[y][x][1] = data[y][x][2] = 255;
            data[y][x][3] = static_cast<byte>((b * (b * b * 15731u + 789221u) + 1376312589u) >> 24);
        }
    }
    image->GenerateImage(&data[0][0][0], 64, 64, FILTER_LINEAR, REPEAT_WRAP, USAGE_LOOKUP_ALPHA);
}

}  // namespace

void koImage::MakeDefault() {
    byte data[DEFAULT_SIZE][DEFAULT_SIZE][4];
    // Developers get a dark grey square with a white border that is easy to spot; otherwise the
    // image is transparent black. The pointer is tested so that this also works without a cvar
    // system.
    if (cvarSystem && cvarSystem->GetCVarBool("developer")) {
        for (int y = 0; y < DEFAULT_SIZE; y++) {
            for (int x = 0; x < DEFAULT_SIZE; x++) {
                const bool border = x == 0 || y == 0 || x == DEFAULT_SIZE - 1 || y == DEFAULT_SIZE - 1;
                const byte c = border ? 255 : 32;
                data[y][x][0] = data[y][x][1] = data[y][x][2] = c;
                data[y][x][3] = 255;
            }
        }
    } else {
        memset(data, 0, sizeof(data));
    }
    GenerateImage(&data[0][0][0], DEFAULT_SIZE, DEFAULT_SIZE, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    defaulted = true;
}

void koImageManager::CreateIntrinsicImages() {
    ambientNormalMap = ImageFromFunction("_ambient", R_AmbientNormalImage);
    specularTableImage = ImageFromFunction("_specularTable", R_SpecularTableImage);
    normalCubeMapImage = ImageFromFunction("_normalCubeMap", makeNormalizeVectorCubeMap);
    defaultImage = ImageFromFunction("_default", R_DefaultImage);
    whiteImage = ImageFromFunction("_white", R_WhiteImage);
    blackImage = ImageFromFunction("_black", R_BlackImage);
    flatNormalMap = ImageFromFunction("_flat", R_FlatNormalImage);
    specularTableImage = ImageFromFunction("_specularTable", R_SpecularTableImage);
    rampImage = ImageFromFunction("_ramp", R_RampImage);
    alphaRampImage = ImageFromFunction("_alphaRamp", R_RampImage);
    alphaNotchImage = ImageFromFunction("_alphaNotch", R_AlphaNotchImage);
    fogImage = ImageFromFunction("_fog", R_FogImage);
    fogEnterImage = ImageFromFunction("_fogEnter", R_FogEnterImage);
    normalCubeMapImage = ImageFromFunction("_normalCubeMap", makeNormalizeVectorCubeMap);
    noFalloffImage = ImageFromFunction("_noFalloff", R_CreateNoFalloffImage);
    // No field is set from this call, so users of the image have to look it up by name; the same
    // holds for the other calls below whose result is dropped.
    ImageFromFunction("_quadratic", R_QuadraticImage);
    cinematicImage = ImageFromFunction("_cinematic", R_RGBA8Image);
    scratchImage = ImageFromFunction("_scratch", R_RGBA8Image);
    scratchImage2 = ImageFromFunction("_scratch2", R_RGBA8Image);
    accumImage = ImageFromFunction("_accum", R_RGBA8Image);
    glowScreenImage = ImageFromFunction("_glowScreen", R_RGBA8Image);
    glowCompositeImage = ImageFromFunction("_glowComposite", R_RGBA8Image);
    currentRenderImage = ImageFromFunction("_currentRender", R_RGBA8Image);
    currentDepthImage = ImageFromFunction("_currentDepth", R_DepthImage);
    ImageFromFunction("_forwardRenderResolvedAlbedo", R_RGBA8Image);
    ImageFromFunction("_postProcessAlbedo0", R_RGBA8Image);
    ImageFromFunction("_postProcessAlbedo1", R_RGBA8Image);
    ImageFromFunction("_threshold", R_ThresholdImage);
    ImageFromFunction("_replay", R_RGBA8Image);

    // This is a second pointer to the _currentRender image, not a copy, so new contents in one
    // show in the other.
    menuShotImage = currentRenderImage;
    splashScreenImage =
        ImageFromFile("guis/assets/loading/loading", FILTER_MIPMAP, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_NONE);
    loadScreenImage =
        ImageFromFile("guis/assets/loading/loading", FILTER_MIPMAP, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_NONE);
}
