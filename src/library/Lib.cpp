/*
 * Holds the library's shared pointers and settings, and the message, colour, byte order and
 * assertion helpers. Messages go to the common object once it is set; before that, warnings and
 * fatal errors go to stderr, errors are thrown and plain prints are dropped. Byte order calls go
 * through function pointers that hold little-endian routines from the start, and Swap_Init assigns
 * the same routines again. These statics have no locking of their own.
 */
#include "library/Lib.h"

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "framework/Common.h"
#include "library/LibInit.h"
#include "library/math/Vector.h"
#include "sys/Sys.h"

// Null pointers are constant-initialised, before any constructor of a static object runs, so the
// null tests below also work for messages sent from such constructors.
koSys* koLib::sys = nullptr;
koCommon* koLib::common = nullptr;
koCVarSystem* koLib::cvarSystem = nullptr;
koFileSystem* koLib::fileSystem = nullptr;
int koLib::frameNumber = 0;
koLibSettings koLib::settings;

void koLib::Init() {
    Lib_Init();
}

void koLib::ShutDown() {
    Lib_ShutDown();
}

/*
===============================================================================

    Forwarding to the common object

===============================================================================
*/

namespace {

constexpr int LIB_MESSAGE_SIZE = 1024;

// The array is taken by reference so that sizeof gives its full 1024 bytes and not the size of a
// pointer. Longer text is cut to 1023 characters, and the last byte is set to zero in every case.
void Lib_FormatMessage(char (&text)[LIB_MESSAGE_SIZE], const char* fmt, va_list argptr) {
    std::vsnprintf(text, sizeof(text), fmt, argptr);
    text[sizeof(text) - 1] = '\0';
}

}  // namespace

void koLib::Printf(const char* fmt, ...) {
    if (common == nullptr) {
        return;
    }
    va_list argptr;
    va_start(argptr, fmt);
    // The arguments are handed on unformatted, so the LIB_MESSAGE_SIZE limit is not applied here.
    common->VPrintf(fmt, argptr);
    va_end(argptr);
}

void koLib::PrintfIf(const bool test, const char* fmt, ...) {
    if (!test || common == nullptr) {
        return;
    }
    va_list argptr;
    va_start(argptr, fmt);
    common->VPrintf(fmt, argptr);
    va_end(argptr);
}

namespace {

// Before the engine core has set the common object there is nobody to
// report to; the text still reaches the terminal rather than a null call.
void Lib_VWarning(const char* fmt, va_list argptr) {
    char text[LIB_MESSAGE_SIZE];
    Lib_FormatMessage(text, fmt, argptr);
    if (koLib::common == nullptr) {
        std::fprintf(stderr, "WARNING: %s\n", text);
        return;
    }
    // The finished text may contain percent signs of its own, so it is passed as an argument and
    // not as the format.
    koLib::common->Warning("%s", text);
}

}  // namespace

void koLib::Warning(const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    Lib_VWarning(fmt, argptr);
    va_end(argptr);
}

void koLib::WarningIf(const bool test, const char* fmt, ...) {
    if (!test) {
        return;
    }
    va_list argptr;
    va_start(argptr, fmt);
    Lib_VWarning(fmt, argptr);
    va_end(argptr);
}

void koLib::Error(const char* fmt, ...) {
    char text[LIB_MESSAGE_SIZE];
    va_list argptr;
    va_start(argptr, fmt);
    Lib_FormatMessage(text, fmt, argptr);
    va_end(argptr);
    // The text is complete and va_end has run by now, so leaving by an exception skips no cleanup.
    if (common == nullptr) {
        throw koException(text);
    }
    common->Error("%s", text);
    // A common object whose Error returned must still not let the caller go on.
    throw koException(text);
}

void koLib::FatalError(const char* fmt, ...) {
    char text[LIB_MESSAGE_SIZE];
    va_list argptr;
    va_start(argptr, fmt);
    Lib_FormatMessage(text, fmt, argptr);
    va_end(argptr);
    if (common == nullptr) {
        std::fprintf(stderr, "FATAL: %s\n", text);
        std::exit(1);
    }
    common->FatalError("%s", text);
    // Reached if the common object's FatalError returns. The function is declared noreturn, so it
    // must not fall back to its caller.
    std::exit(1);
}

/*
===============================================================================

    Colours

===============================================================================
*/

const koVec4 colorBlack(0.00f, 0.00f, 0.00f, 1.00f);
// A const at namespace scope would be private to this source; the extern declarations in Lib.h are
// what make these colours visible to others.
const koVec4 colorWhite(1.00f, 1.00f, 1.00f, 1.00f);
const koVec4 colorRed(1.00f, 0.00f, 0.00f, 1.00f);
const koVec4 colorGreen(0.00f, 1.00f, 0.00f, 1.00f);
const koVec4 colorBlue(0.00f, 0.00f, 1.00f, 1.00f);
const koVec4 colorYellow(1.00f, 1.00f, 0.00f, 1.00f);
const koVec4 colorMagenta(1.00f, 0.00f, 1.00f, 1.00f);
const koVec4 colorCyan(0.00f, 1.00f, 1.00f, 1.00f);
const koVec4 colorOrange(1.00f, 0.50f, 0.00f, 1.00f);
const koVec4 colorPurple(0.60f, 0.00f, 0.60f, 1.00f);
const koVec4 colorPink(0.73f, 0.40f, 0.48f, 1.00f);
const koVec4 colorBrown(0.40f, 0.35f, 0.08f, 1.00f);
const koVec4 colorLtGrey(0.75f, 0.75f, 0.75f, 1.00f);
const koVec4 colorMdGrey(0.50f, 0.50f, 0.50f, 1.00f);
const koVec4 colorDkGrey(0.25f, 0.25f, 0.25f, 1.00f);

namespace {

// Negative components (sign bit set, so -0 too) give 0; otherwise the low
// byte of the truncated product. Products beyond the int range (and NaN)
// would be undefined to convert; they give 0 as the host's conversion does.
dword ColorFloatToByte(float c) {
    if (std::signbit(c)) {
        return 0;
    }
    const float scaled = c * 255.0f;
    // Written as a negated less-than so that NaN, which fails every comparison, is caught as well.
    // The bound is 2 to the power 31, the first value above the int range.
    if (!(scaled < 2147483648.0f)) {
        return 0;
    }
    // There is no clamping. 1.0 gives 255 and 0.5 gives 127, since 127.5 is truncated, but 2.0
    // gives 510, whose low byte is 254.
    return static_cast<dword>(static_cast<int>(scaled)) & 0xFF;
}

}  // namespace

dword PackColor(const koVec4& color) {
    const dword dx = ColorFloatToByte(color.x);
    const dword dy = ColorFloatToByte(color.y);
    const dword dz = ColorFloatToByte(color.z);
    const dword dw = ColorFloatToByte(color.w);
    // x takes the lowest byte and w the highest: (1, 0.5, 0, 1) packs to 0xFF007FFF.
    return dx | (dy << 8) | (dz << 16) | (dw << 24);
}

void UnpackColor(const dword color, koVec4& unpackedColor) {
    // Each byte is scaled back to the range 0 to 1. What packing truncated is not restored: 0.5
    // packs to 127 and returns as about 0.498.
    unpackedColor.Set(static_cast<float>(color & 255) * (1.0f / 255.0f),
                      static_cast<float>((color >> 8) & 255) * (1.0f / 255.0f),
                      static_cast<float>((color >> 16) & 255) * (1.0f / 255.0f),
                      static_cast<float>((color >> 24) & 255) * (1.0f / 255.0f));
}

dword PackColor(const koVec3& color) {
    const dword dx = ColorFloatToByte(color.x);
    const dword dy = ColorFloatToByte(color.y);
    const dword dz = ColorFloatToByte(color.z);
    // The top byte stays 0, so unpacking this value into a koVec4 gives w = 0.
    return dx | (dy << 8) | (dz << 16);
}

void UnpackColor(const dword color, koVec3& unpackedColor) {
    unpackedColor.Set(static_cast<float>(color & 255) * (1.0f / 255.0f),
                      static_cast<float>((color >> 8) & 255) * (1.0f / 255.0f),
                      static_cast<float>((color >> 16) & 255) * (1.0f / 255.0f));
}

/*
===============================================================================

    Byte order

===============================================================================
*/

// Bound at build time to the little-endian host, so a conversion called
// before Swap_Init still works instead of jumping through a null pointer.
static short (*_BigShort)(short l) = ShortSwap;
static int (*_BigLong)(int l) = LongSwap;
static float (*_BigFloat)(float l) = FloatSwap;
static void (*_BigRevBytes)(void* bp, int elsize, int elcount) = RevBytesSwap;
static void (*_LittleBitField)(void* bp, int elsize) = RevBitFieldNoSwap;
static void (*_SixtetsForInt)(byte* out, int src) = SixtetsForIntLittle;
static int (*_IntForSixtets)(byte* in) = IntForSixtetsLittle;

short BigShort(short l) {
    return _BigShort(l);
}
int BigLong(int l) {
    return _BigLong(l);
}
float BigFloat(float l) {
    return _BigFloat(l);
}
void BigRevBytes(void* bp, int elsize, int elcount) {
    _BigRevBytes(bp, elsize, elcount);
}
void LittleBitField(void* bp, int elsize) {
    _LittleBitField(bp, elsize);
}
void SixtetsForInt(byte* out, int src) {
    _SixtetsForInt(out, src);
}
int IntForSixtets(byte* in) {
    return _IntForSixtets(in);
}

short ShortSwap(short l) {
    // Unsigned, so that the right shift brings in zeros and not copies of the sign bit: 0x80FF
    // becomes 0xFF80.
    const unsigned short u = static_cast<unsigned short>(l);
    return static_cast<short>(static_cast<unsigned short>((u >> 8) | (u << 8)));
}

short ShortNoSwap(short l) {
    return l;
}

int LongSwap(int l) {
    const unsigned int u = static_cast<unsigned int>(l);
    // Each byte moves to its mirrored place: 0x11223344 becomes 0x44332211.
    return static_cast<int>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

int LongNoSwap(int l) {
    return l;
}

float FloatSwap(float f) {
    unsigned char in[4];
    unsigned char out[4];
    // memcpy moves the bit pattern without reading the float through another type. 1.0f, which is
    // 0x3F800000, comes out with the pattern 0x0000803F.
    std::memcpy(in, &f, 4);
    out[0] = in[3];
    out[1] = in[2];
    out[2] = in[1];
    out[3] = in[0];
    float result;
    std::memcpy(&result, out, 4);
    return result;
}

float FloatNoSwap(float f) {
    return f;
}

// Each element is reversed on its own; an odd element size keeps its middle
// byte and the walk still advances by the whole element.
void RevBytesSwap(void* bp, int elsize, int elcount) {
    // One-byte elements have nothing to reverse, so sizes below 2 leave the buffer as it is.
    if (bp == nullptr || elsize < 2 || elcount <= 0) {
        return;
    }
    unsigned char* element = static_cast<unsigned char*>(bp);
    if (elsize == 2) {
        for (int i = 0; i < elcount; i++, element += 2) {
            const unsigned char t = element[0];
            element[0] = element[1];
            element[1] = t;
        }
        return;
    }
    for (int i = 0; i < elcount; i++, element += elsize) {
        unsigned char* p = element;
        unsigned char* q = element + elsize - 1;
        // Swaps from both ends until the pointers meet: for size 4, bytes 0 and 3, then 1 and 2.
        while (p < q) {
            const unsigned char t = *p;
            *p++ = *q;
            *q-- = t;
        }
    }
}

void RevBytesNoSwap(void* /*bp*/, int /*elsize*/, int /*elcount*/) {}

// Reverses the eight bits of every byte (for big-endian hosts; never bound here).
void RevBitFieldSwap(void* bp, int elsize) {
    if (bp == nullptr) {
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(bp);
    for (int i = 0; i < elsize; i++) {
        unsigned int v = p[i];
        unsigned int t = 0;
        // The lowest bit of v enters t first and is pushed highest by the later ones: 0x01 becomes
        // 0x80 and 0x06 becomes 0x60.
        for (int bit = 0; bit < 8; bit++) {
            t = (t << 1) | (v & 1u);
            v >>= 1;
        }
        p[i] = static_cast<unsigned char>(t);
    }
}

void RevBitFieldNoSwap(void* /*bp*/, int /*elsize*/) {}

void SixtetsForIntLittle(byte* out, int src) {
    const unsigned int v = static_cast<unsigned int>(src);
    const unsigned int b0 = v & 0xFF;
    const unsigned int b1 = (v >> 8) & 0xFF;
    const unsigned int b2 = (v >> 16) & 0xFF;
    // Splits the low 24 bits into four values below 64, lowest byte first and the high bits of
    // each byte first. 0x030201 has the bytes 1, 2 and 3 and gives 0, 16, 8, 3. The top byte of
    // src is dropped, and out needs room for four bytes.
    out[0] = static_cast<byte>(b0 >> 2);
    out[1] = static_cast<byte>(((b0 & 3) << 4) + (b1 >> 4));
    out[2] = static_cast<byte>(((b1 & 15) << 2) + (b2 >> 6));
    out[3] = static_cast<byte>(b2 & 63);
}

void SixtetsForIntBig(byte* out, int src) {
    const unsigned int v = static_cast<unsigned int>(src);
    for (int i = 0; i < 4; i++) {
        // Takes six bits at a time from the low end, so the order differs from the little form:
        // 0x030201 gives 1, 8, 48, 0. Only IntForSixtetsBig reads this back correctly.
        out[i] = static_cast<byte>((v >> (6 * i)) & 63);
    }
}

int IntForSixtetsLittle(byte* in) {
    // The masks cut off bits that a left shift carries past the byte: 0, 16, 8, 3 give the bytes
    // 1, 2 and 3, so 0x030201 again. Inputs must be below 64, as in[3] is merged unmasked. The
    // result has no top byte, so a negative number does not come back.
    const unsigned int b0 = ((in[0] << 2) | ((in[1] >> 4) & 3)) & 0xFF;
    const unsigned int b1 = ((in[1] << 4) | ((in[2] >> 2) & 15)) & 0xFF;
    const unsigned int b2 = ((in[2] << 6) | in[3]) & 0xFF;
    return static_cast<int>(b0 + (b1 << 8) + (b2 << 16));
}

int IntForSixtetsBig(byte* in) {
    // Each input must be below 64 here too, or its upper bits would mix with the next value's.
    const unsigned int v = static_cast<unsigned int>(in[0]) | (static_cast<unsigned int>(in[1]) << 6) |
                           (static_cast<unsigned int>(in[2]) << 12) |
                           (static_cast<unsigned int>(in[3]) << 18);
    return static_cast<int>(v);
}

void Swap_Init() {
    _BigShort = ShortSwap;
    _BigLong = LongSwap;
    _BigFloat = FloatSwap;
    _BigRevBytes = RevBytesSwap;
    _LittleBitField = RevBitFieldNoSwap;
    _SixtetsForInt = SixtetsForIntLittle;
    _IntForSixtets = IntForSixtetsLittle;
}

bool Swap_IsBigEndian() {
    return false;
}

/*
===============================================================================

    Assertion

===============================================================================
*/

void AssertFailed(const char* file, int line, const char* expression) {
    // The two outputs are tested separately, since an assertion can fail before either pointer is
    // set.
    if (koLib::sys != nullptr) {
        koLib::sys->DebugPrintf("\n\nASSERTION FAILED!\n%s(%d): '%s'\n", file, line, expression);
    }
    if (koLib::common != nullptr) {
        koLib::common->Warning("ASSERTION FAILED! %s(%d): '%s'", file, line, expression);
    }
    // Raised last so that the messages are out before the process stops. Without a debugger or a
    // handler, the signal's default action ends the process.
    std::raise(SIGTRAP);
}
