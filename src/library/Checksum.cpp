/*
 * Computes CRC-16, CRC-32, CRC-8, Honeyman, MD4 and MD5 checksums over byte blocks. The caller
 * holds the running value or context and uses it in the order init, any number of updates, finish,
 * which the matching BlockChecksum function runs in one call. Feeding data in pieces gives the
 * same result as feeding it at once. The first four kinds look up tables built at compile time,
 * and CRC-32 may pass longer input to a vector routine first. MD4 and MD5 collect input into
 * 64-byte blocks, mix each into four state words and, in their BlockChecksum functions, XOR the
 * digest down to 32 bits.
 */
#include "library/Checksum.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// CRC32_Fold carries its own target attribute, so the file needs no special build flags;
// crc32CanFold then decides at run time whether the processor may run it.
#define TW_CRC32_FOLDING 1
#endif

namespace {

// ---------------------------------------------------------------- tables

struct crc16Table_t {
    unsigned short crctable[256];
};
struct crc32Table_t {
    unsigned long crctable[256];
    // crctable extended for slicing by 16: slice[k][i] is the CRC of byte i
    // followed by k zero bytes.
    uint32_t slice[16][256];
};
struct crc8Table_t {
    unsigned char crctable[256];
};
struct honeymanTable_t {
    unsigned long crctable[128];
};

// Each entry is the remainder left by one byte, worked top bit first. For i = 1, c starts at
// 0x0100, seven shifts bring it to 0x8000, and the eighth gives 0x10000 ^ 0x1021, cut to 0x1021.
constexpr crc16Table_t MakeCRC16Table() {
    crc16Table_t t{};
    for (unsigned int i = 0; i < 256; i++) {
        unsigned int c = i << 8;
        for (int k = 0; k < 8; k++) {
            c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
        }
        t.crctable[i] = static_cast<unsigned short>(c & 0xFFFF);
    }
    return t;
}

// This CRC runs lowest bit first, so it shifts right with the mirrored polynomial. For i = 128,
// seven shifts bring c to 1 and the eighth leaves 0xEDB88320.
constexpr crc32Table_t MakeCRC32Table() {
    crc32Table_t t{};
    for (unsigned int i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? ((c >> 1) ^ 0xEDB88320u) : (c >> 1);
        }
        t.crctable[i] = c;
        t.slice[0][i] = c;
    }
    // Running one more zero byte through the CRC turns slice[k - 1][i] into slice[k][i], so the
    // rows must be built in rising order of k.
    for (int k = 1; k < 16; k++) {
        for (int i = 0; i < 256; i++) {
            const uint32_t prev = t.slice[k - 1][i];
            t.slice[k][i] = (prev >> 8) ^ t.slice[0][prev & 0xFF];
        }
    }
    return t;
}

// For i = 1, seven shifts give 0x80 and the eighth gives 0x100 ^ 0x07, masked to 0x07.
constexpr crc8Table_t MakeCRC8Table() {
    crc8Table_t t{};
    for (unsigned int i = 0; i < 256; i++) {
        unsigned int c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 0x80) ? (((c << 1) ^ 0x07) & 0xFF) : ((c << 1) & 0xFF);
        }
        t.crctable[i] = static_cast<unsigned char>(c);
    }
    return t;
}

// r is i with its seven bits mirrored. For i = 1, r is 64, and (64 << 24) ^ (64 << 21) gives
// 0x48000000, the value checked by the static_assert below.
constexpr honeymanTable_t MakeHoneymanTable() {
    honeymanTable_t t{};
    for (unsigned int i = 0; i < 128; i++) {
        unsigned long r = 0;
        for (int k = 0; k < 7; k++) {
            if (i & (1u << k)) {
                r |= 1ul << (6 - k);
            }
        }
        t.crctable[i] = (r << 24) ^ (r << 21);
    }
    return t;
}

constexpr crc16Table_t crc16 = MakeCRC16Table();
constexpr crc32Table_t crc32 = MakeCRC32Table();
constexpr crc8Table_t crc8 = MakeCRC8Table();
constexpr honeymanTable_t honeyman = MakeHoneymanTable();

static_assert(honeyman.crctable[1] == 0x48000000ul && honeyman.crctable[2] == 0x24000000ul, "Honeyman table");

inline uint32_t LoadLE32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);  // the engine runs on little-endian hosts only
    return v;
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// A negative length counts as empty. Without this, the conversion to size_t or unsigned int in
// some callers would turn -1 into a huge length.
inline int ClampLength(int length) {
    return length < 0 ? 0 : length;
}

}  // namespace

// ---------------------------------------------------------------- CRC-16

void CRC16_InitChecksum(unsigned short& crcvalue) {
    crcvalue = 0xFFFF;
}

void CRC16_Update(unsigned short& crcvalue, unsigned char data) {
    crcvalue = static_cast<unsigned short>((crcvalue << 8) ^ crc16.crctable[(crcvalue >> 8) ^ data]);
}

void CRC16_UpdateChecksum(unsigned short& crcvalue, const void* data, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned short c = crcvalue;
    for (int i = ClampLength(length); i > 0; i--) {
        c = static_cast<unsigned short>((c << 8) ^ crc16.crctable[(c >> 8) ^ *p++]);
    }
    crcvalue = c;
}

// Nothing to apply: the running value already is the result, so an empty block yields the initial
// 0xFFFF.
void CRC16_FinishChecksum(unsigned short&) {}

unsigned short CRC16_BlockChecksum(const void* data, int length) {
    unsigned short crc;
    CRC16_InitChecksum(crc);
    CRC16_UpdateChecksum(crc, data, length);
    CRC16_FinishChecksum(crc);
    return crc;
}

// ---------------------------------------------------------------- CRC-32

void CRC32_InitChecksum(unsigned long& crcvalue) {
    crcvalue = 0xFFFFFFFFul;
}

// The low byte is the index because this CRC works lowest bit first. crcvalue must stay within 32
// bits, since with a 64-bit unsigned long higher bits would shift down into the result.
void CRC32_Update(unsigned long& crcvalue, unsigned char data) {
    crcvalue = (crcvalue >> 8) ^ crc32.crctable[(crcvalue ^ data) & 0xFF];
}

namespace {

// Takes and returns the running value, without the final inversion. Sixteen bytes are handled by
// sixteen independent lookups: the first byte still has 15 bytes after it in the group and uses
// t[15], the last has none and uses t[0].
uint32_t CRC32_Slice16(uint32_t c, const unsigned char* p, size_t len) {
    const uint32_t(*t)[256] = crc32.slice;
    while (len >= 16) {
        // The old value only overlaps the first four bytes of the group, so it is XORed in here
        // and not into b, d or e.
        const uint32_t a = LoadLE32(p) ^ c;
        const uint32_t b = LoadLE32(p + 4);
        const uint32_t d = LoadLE32(p + 8);
        const uint32_t e = LoadLE32(p + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^ t[3][e & 0xFF] ^
            t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
        p += 16;
        len -= 16;
    }
    while (len-- > 0) {
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    }
    return c;
}

#ifdef TW_CRC32_FOLDING

// Carry-less multiplication folding (the PCLMULQDQ method for the reflected
// polynomial): four 128-bit lanes fold 64 bytes per step, then fold to one
// lane and Barrett-reduce to 32 bits. len is a multiple of 16, at least 64.
// The constants are x^n mod P for the fold distances, and P and mu.
__attribute__((target("pclmul,sse4.1"))) uint32_t CRC32_Fold(uint32_t crc, const unsigned char* buf,
                                                             size_t len) {
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0x0000000000ull};
    alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8;

    x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The running value joins the first four message bytes, as in CRC32_Slice16, so the result of
    // an earlier update carries on here.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64) {
        // Each lane is split into halves, which are multiplied by separate constants and XORed
        // with the data 64 bytes further on. The low products go to x5 to x8 first because the
        // high products overwrite x1 to x4.
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    // The lanes must be taken in message order: each step moves x1 on by 16 bytes, onto the lane
    // that follows it.
    const __m128i lanes[3] = {x2, x3, x4};
    for (const __m128i& lane : lanes) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, lane), x5);
    }
    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // Keeps 32-bit words 0 and 2, which lets the steps below feed only the low 32 bits of a half
    // to the multiplication.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    // The low 32 bits times mu give the quotient; multiplying that by P and XORing it in clears
    // the low word and leaves the remainder in word 1.
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Until this is set during start-up it reads as false, so a checksum taken earlier by another
// static initialiser uses the tables and gets the same value.
const bool crc32CanFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

}  // namespace

void CRC32_UpdateChecksum(unsigned long& crcvalue, const void* data, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t len = static_cast<size_t>(ClampLength(length));
    uint32_t c = static_cast<uint32_t>(crcvalue);
#ifdef TW_CRC32_FOLDING
    // Same result as the tables; only blocks long enough to pay off are folded.
    if (crc32CanFold && len >= 64) {
        // Rounds down to a multiple of 16, as CRC32_Fold requires. For 100 bytes, 96 are folded
        // and CRC32_Slice16 gets the last 4.
        const size_t folded = len & ~static_cast<size_t>(15);
        c = CRC32_Fold(c, p, folded);
        p += folded;
        len -= folded;
    }
#endif
    crcvalue = CRC32_Slice16(c, p, len);
}

// Call once, after the last update: a second call would undo the inversion, and an inverted value
// can't take further updates. An empty block ends as 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
void CRC32_FinishChecksum(unsigned long& crcvalue) {
    crcvalue ^= 0xFFFFFFFFul;
}

unsigned long CRC32_BlockChecksum(const void* data, int length) {
    unsigned long crc;
    CRC32_InitChecksum(crc);
    CRC32_UpdateChecksum(crc, data, length);
    CRC32_FinishChecksum(crc);
    return crc;
}

// ---------------------------------------------------------------- CRC-8

void CRC8_InitChecksum(unsigned char& crcvalue) {
    crcvalue = 0;
}

void CRC8_Update(unsigned char& crcvalue, unsigned char data) {
    crcvalue = crc8.crctable[crcvalue ^ data];
}

void CRC8_UpdateChecksum(unsigned char& crcvalue, const void* data, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned char c = crcvalue;
    for (int i = ClampLength(length); i > 0; i--) {
        c = crc8.crctable[c ^ *p++];
    }
    crcvalue = c;
}

void CRC8_FinishChecksum(unsigned char&) {}

unsigned char CRC8_BlockChecksum(const void* data, int length) {
    unsigned char crc;
    CRC8_InitChecksum(crc);
    CRC8_UpdateChecksum(crc, data, length);
    CRC8_FinishChecksum(crc);
    return crc;
}

// ---------------------------------------------------------------- Honeyman

void Honeyman_InitChecksum(unsigned long& crcvalue) {
    crcvalue = 0;
}

// Works in steps of 7 bits: the value moves right by 7 and the index is masked to the 128 entries,
// so bit 7 of data has no effect. From 0, the byte 1 gives 0x48000000.
void Honeyman_Update(unsigned long& crcvalue, unsigned char data) {
    crcvalue = (crcvalue >> 7) ^ honeyman.crctable[(crcvalue ^ data) & 0x7F];
}

void Honeyman_UpdateChecksum(unsigned long& crcvalue, const void* data, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned long c = crcvalue;
    for (int i = ClampLength(length); i > 0; i--) {
        c = (c >> 7) ^ honeyman.crctable[(c ^ *p++) & 0x7F];
    }
    crcvalue = c;
}

void Honeyman_FinishChecksum(unsigned long&) {}

unsigned long Honeyman_BlockChecksum(const void* data, int length) {
    unsigned long crc;
    Honeyman_InitChecksum(crc);
    Honeyman_UpdateChecksum(crc, data, length);
    Honeyman_FinishChecksum(crc);
    return crc;
}

// ---------------------------------------------------------------- MD4

namespace {

const unsigned char PADDING[64] = {0x80};

// n must be 1 to 31, since a shift by 32 is undefined; the callers pass constants from 3 to 23.
inline uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t MD4_F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t MD4_G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
inline uint32_t MD4_H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

}  // namespace

// Must run before the first update, and again after MD4_Final, which zeroes the context.
void MD4_Init(MD4_CTX* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
}

// Mixes one 64-byte block into state. The three passes of 16 steps read the same words in
// different orders, and the result is added to the old state, so blocks must be fed in message
// order.
void MD4_Transform(unsigned int state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        x[i] = LoadLE32(block + i * 4);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

#define FF(a, b, c, d, k, s) a = Rol(a + MD4_F(b, c, d) + x[k], s)
#define GG(a, b, c, d, k, s) a = Rol(a + MD4_G(b, c, d) + x[k] + 0x5A827999u, s)
#define HH(a, b, c, d, k, s) a = Rol(a + MD4_H(b, c, d) + x[k] + 0x6ED9EBA1u, s)
    for (int i = 0; i < 16; i += 4) {
        FF(a, b, c, d, i + 0, 3);
        FF(d, a, b, c, i + 1, 7);
        FF(c, d, a, b, i + 2, 11);
        FF(b, c, d, a, i + 3, 19);
    }
    for (int i = 0; i < 4; i++) {
        GG(a, b, c, d, i + 0, 3);
        GG(d, a, b, c, i + 4, 5);
        GG(c, d, a, b, i + 8, 9);
        GG(b, c, d, a, i + 12, 13);
    }
    static const int order[4] = {0, 2, 1, 3};
    for (int i = 0; i < 4; i++) {
        const int k = order[i];
        HH(a, b, c, d, k + 0, 3);
        HH(d, a, b, c, k + 8, 9);
        HH(c, d, a, b, k + 4, 11);
        HH(b, c, d, a, k + 12, 15);
    }
#undef FF
#undef GG
#undef HH

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD4_Update(MD4_CTX* context, const unsigned char* input, unsigned int inputLen) {
    // count holds the message length in bits, low word first, so bits 3 to 8 tell how many bytes
    // wait in buffer.
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    if ((context->count[0] += inputLen << 3) < (inputLen << 3)) {
        context->count[1]++;
    }
    // The shift by 3 loses the top three bits of inputLen; they belong to the high word.
    context->count[1] += inputLen >> 29;
    if (inputLen == 0) {
        return;
    }

    const unsigned int partLen = 64 - index;
    unsigned int i = 0;
    // With 60 bytes waiting and 100 new ones, 4 complete the buffer, input bytes 4 to 67 are
    // transformed in place, and the last 32 are stored for later. On return, buffer therefore
    // holds at most 63 waiting bytes.
    if (inputLen >= partLen) {
        memcpy(&context->buffer[index], input, partLen);
        MD4_Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < inputLen; i += 64) {
            MD4_Transform(context->state, &input[i]);
        }
        index = 0;
    }
    if (inputLen > i) {
        memcpy(&context->buffer[index], &input[i], inputLen - i);
    }
}

void MD4_Final(MD4_CTX* context, unsigned char digest[16]) {
    unsigned char bits[8];
    // The length is saved before padding, because MD4_Update adds the padding to count as well.
    StoreLE32(bits, context->count[0]);
    StoreLE32(bits + 4, context->count[1]);

    const unsigned int index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length, and with at least one byte so that the
    // 0x80 is present. An index of 55 needs 1 byte, 56 needs 64.
    const unsigned int padLen = (index < 56) ? (56 - index) : (120 - index);
    MD4_Update(context, PADDING, padLen);
    MD4_Update(context, bits, 8);

    for (int i = 0; i < 4; i++) {
        StoreLE32(digest + i * 4, context->state[i]);
    }
    memset(context, 0, sizeof(*context));
}

// ---------------------------------------------------------------- MD5

namespace {

// Picks the bit of y where x has a 1 and the bit of z elsewhere.
#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_F2(x, y, z) MD5_F1(z, x, y)
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))
// w, x, y and z change places from one step to the next, so each step rewrites one state word and
// no values have to be moved.
#define MD5STEP(f, w, x, y, z, data, s) (w += f(x, y, z) + (data), w = Rol(w, s) + x)

// Four rounds of 16 steps, each with its own function, word order and shifts. Each step uses the
// word written by the one before, so the steps can't be reordered.
void MD5_Block(uint32_t state[4], const uint32_t in[16]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478u, 7);
    MD5STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756u, 12);
    MD5STEP(MD5_F1, c, d, a, b, in[2] + 0x242070dbu, 17);
    MD5STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceeeu, 22);
    MD5STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0fafu, 7);
    MD5STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62au, 12);
    MD5STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613u, 17);
    MD5STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501u, 22);
    MD5STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8u, 7);
    MD5STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7afu, 12);
    MD5STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1u, 17);
    MD5STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7beu, 22);
    MD5STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122u, 7);
    MD5STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193u, 12);
    MD5STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438eu, 17);
    MD5STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821u, 22);

    MD5STEP(MD5_F2, a, b, c, d, in[1] + 0xf61e2562u, 5);
    MD5STEP(MD5_F2, d, a, b, c, in[6] + 0xc040b340u, 9);
    MD5STEP(MD5_F2, c, d, a, b, in[11] + 0x265e5a51u, 14);
    MD5STEP(MD5_F2, b, c, d, a, in[0] + 0xe9b6c7aau, 20);
    MD5STEP(MD5_F2, a, b, c, d, in[5] + 0xd62f105du, 5);
    MD5STEP(MD5_F2, d, a, b, c, in[10] + 0x02441453u, 9);
    MD5STEP(MD5_F2, c, d, a, b, in[15] + 0xd8a1e681u, 14);
    MD5STEP(MD5_F2, b, c, d, a, in[4] + 0xe7d3fbc8u, 20);
    MD5STEP(MD5_F2, a, b, c, d, in[9] + 0x21e1cde6u, 5);
    MD5STEP(MD5_F2, d, a, b, c, in[14] + 0xc33707d6u, 9);
    MD5STEP(MD5_F2, c, d, a, b, in[3] + 0xf4d50d87u, 14);
    MD5STEP(MD5_F2, b, c, d, a, in[8] + 0x455a14edu, 20);
    MD5STEP(MD5_F2, a, b, c, d, in[13] + 0xa9e3e905u, 5);
    MD5STEP(MD5_F2, d, a, b, c, in[2] + 0xfcefa3f8u, 9);
    MD5STEP(MD5_F2, c, d, a, b, in[7] + 0x676f02d9u, 14);
    MD5STEP(MD5_F2, b, c, d, a, in[12] + 0x8d2a4c8au, 20);

    MD5STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942u, 4);
    MD5STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681u, 11);
    MD5STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122u, 16);
    MD5STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380cu, 23);
    MD5STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44u, 4);
    MD5STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9u, 11);
    MD5STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60u, 16);
    MD5STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70u, 23);
    MD5STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6u, 4);
    MD5STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fau, 11);
    MD5STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085u, 16);
    MD5STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05u, 23);
    MD5STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039u, 4);
    MD5STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5u, 11);
    MD5STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8u, 16);
    MD5STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665u, 23);

    MD5STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244u, 6);
    MD5STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97u, 10);
    MD5STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7u, 15);
    MD5STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039u, 21);
    MD5STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3u, 6);
    MD5STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92u, 10);
    MD5STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47du, 15);
    MD5STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1u, 21);
    MD5STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4fu, 6);
    MD5STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0u, 10);
    MD5STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314u, 15);
    MD5STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1u, 21);
    MD5STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82u, 6);
    MD5STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235u, 10);
    MD5STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bbu, 15);
    MD5STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391u, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F1
#undef MD5_F2
#undef MD5_F3
#undef MD5_F4
#undef MD5STEP

// The words of a block are little-endian, which is the host order.
inline void MD5_BlockBytes(uint32_t state[4], const unsigned char* block) {
    uint32_t in[16];
    memcpy(in, block, 64);
    MD5_Block(state, in);
}

}  // namespace

void MD5_Init(MD5_CTX* ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

void MD5_Transform(unsigned int state[4], const unsigned int in[16]) {
    MD5_Block(state, in);
}

void MD5_Update(MD5_CTX* ctx, const unsigned char* buf, unsigned int len) {
    unsigned int t = ctx->bits[0];
    if ((ctx->bits[0] = t + (len << 3)) < t) {
        ctx->bits[1]++;
    }
    ctx->bits[1] += len >> 29;

    if (len == 0) {
        return;
    }
    t = (t >> 3) & 0x3F;
    if (t) {
        unsigned char* p = ctx->in + t;
        t = 64 - t;
        // Too little to fill the block: with 10 bytes waiting, 54 are needed, so 20 new ones are
        // just stored.
        if (len < t) {
            memcpy(p, buf, len);
            return;
        }
        memcpy(p, buf, t);
        MD5_BlockBytes(ctx->state, ctx->in);
        buf += t;
        len -= t;
    }
    while (len >= 64) {
        MD5_BlockBytes(ctx->state, buf);
        buf += 64;
        len -= 64;
    }
    if (len > 0) {
        memcpy(ctx->in, buf, len);
    }
}

void MD5_Final(MD5_CTX* ctx, unsigned char digest[16]) {
    unsigned int count = (ctx->bits[0] >> 3) & 0x3F;
    unsigned char* p = ctx->in + count;
    *p++ = 0x80;
    // Bytes left in the block after the 0x80. At most 63 bytes are waiting between updates, so
    // that byte fits.
    count = 64 - 1 - count;
    // The length needs 8 bytes. With 56 bytes waiting only 7 are left, so they are zeroed, the
    // block is processed and the length goes into a further block; with 55, exactly 8 are left.
    if (count < 8) {
        memset(p, 0, count);
        MD5_BlockBytes(ctx->state, ctx->in);
        memset(ctx->in, 0, 56);
    } else {
        memset(p, 0, count - 8);
    }
    // Written directly, not through MD5_Update, so ctx->bits still counts the message only.
    StoreLE32(ctx->in + 56, ctx->bits[0]);
    StoreLE32(ctx->in + 60, ctx->bits[1]);
    MD5_BlockBytes(ctx->state, ctx->in);

    for (int i = 0; i < 4; i++) {
        StoreLE32(digest + i * 4, ctx->state[i]);
    }
    memset(ctx, 0, sizeof(*ctx));
}

// ---------------------------------------------------------------- folds

namespace {

// The digest bytes are read back as the four little-endian state words and XORed, so the result
// fits 32 bits even where unsigned long has 64.
unsigned long FoldDigest(const unsigned char digest[16]) {
    return LoadLE32(digest) ^ LoadLE32(digest + 4) ^ LoadLE32(digest + 8) ^ LoadLE32(digest + 12);
}

}  // namespace

// A negative length is clamped and hashes as an empty message, for which data isn't read.
unsigned long MD4_BlockChecksum(const void* data, int length) {
    MD4_CTX ctx;
    unsigned char digest[16];
    MD4_Init(&ctx);
    MD4_Update(&ctx, static_cast<const unsigned char*>(data), static_cast<unsigned int>(ClampLength(length)));
    MD4_Final(&ctx, digest);
    return FoldDigest(digest);
}

unsigned long MD5_BlockChecksum(const void* data, int length) {
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5_Init(&ctx);
    MD5_Update(&ctx, static_cast<const unsigned char*>(data), static_cast<unsigned int>(ClampLength(length)));
    MD5_Final(&ctx, digest);
    return FoldDigest(digest);
}
