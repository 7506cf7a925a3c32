#ifndef TW_RENDERER_COMPRESSION_DXTCOMMON_H
#define TW_RENDERER_COMPRESSION_DXTCOMMON_H

// Small helpers the decoders and encoders share; the palette arithmetic must
// be the same on both sides, since encoders pick indices against it.

#include "library/Lib.h"

namespace dxt {

inline int Expand5(int v) {
    return (v << 3) | (v >> 2);
}
inline int Expand6(int v) {
    return (v << 2) | (v >> 4);
}

inline unsigned short ReadShort(const byte* p) {
    return static_cast<unsigned short>(p[0] | (p[1] << 8));
}
inline unsigned int ReadInt(const byte* p) {
    return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8) |
           (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[3]) << 24);
}
inline void WriteShort(byte* p, unsigned int v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
}
inline void WriteInt(byte* p, unsigned int v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
    p[2] = static_cast<byte>(v >> 16);
    p[3] = static_cast<byte>(v >> 24);
}

// 5:6:5 end point to R, G, B bytes.
inline void ExpandColor(unsigned short c, byte* out) {
    out[0] = static_cast<byte>(Expand5((c >> 11) & 31));
    out[1] = static_cast<byte>(Expand6((c >> 5) & 63));
    out[2] = static_cast<byte>(Expand5(c & 31));
}

inline unsigned short ColorTo565(const byte* c) {
    return static_cast<unsigned short>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

// The eight entries of an alpha block's palette.
inline void AlphaPalette(int a0, int a1, int* p) {
    p[0] = a0;
    p[1] = a1;
    if (a0 > a1) {
        for (int k = 1; k < 7; k++) {
            p[k + 1] = ((7 - k) * a0 + k * a1) / 7;
        }
    } else {
        for (int k = 1; k < 5; k++) {
            p[k + 1] = ((5 - k) * a0 + k * a1) / 5;
        }
        p[6] = 0;
        p[7] = 255;
    }
}

// The four entries of a colour block's palette, 4 bytes each (R, G, B, A).
inline void ColorPalette(unsigned short c0, unsigned short c1, bool fourColors, byte pal[4][4]) {
    ExpandColor(c0, pal[0]);
    ExpandColor(c1, pal[1]);
    pal[0][3] = pal[1][3] = 255;
    if (fourColors) {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = static_cast<byte>((2 * pal[0][c] + pal[1][c]) / 3);
            pal[3][c] = static_cast<byte>((pal[0][c] + 2 * pal[1][c]) / 3);
        }
        pal[2][3] = pal[3][3] = 255;
    } else {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = static_cast<byte>((pal[0][c] + pal[1][c]) / 2);
            pal[3][c] = 0;
        }
        pal[2][3] = 255;
        pal[3][3] = 0;
    }
}

// 48-bit little-endian group of sixteen 3-bit indices.
inline uint64_t ReadAlphaIndices(const byte* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}
inline void WriteAlphaIndices(byte* p, uint64_t v) {
    for (int i = 0; i < 6; i++) {
        p[i] = static_cast<byte>(v >> (8 * i));
    }
}

inline int Clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace dxt

#endif
