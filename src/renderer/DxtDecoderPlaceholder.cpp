// Replaced by a call to koDxtDecoder::DecompressImageDXT1 / DecompressImageDXT5
// of the texture compression library.
#include "renderer/Image_files.h"

// Copies the top bits into the freed low bits, so the range ends stay exact: 0 gives 0, and 31
// gives 248 | 7 = 255.
static int Expand5(int v) {
    return (v << 3) | (v >> 2);
}

static int Expand6(int v) {
    return (v << 2) | (v >> 4);
}

// Decodes eight bytes, two little-endian 5:6:5 end colours and then sixteen 2-bit indices, into
// 4x4 RGBA pixels, alpha included.
static void ColorBlock(const byte* in, byte block[64], bool forceFourColor) {
    const int c0 = in[0] | (in[1] << 8);
    const int c1 = in[2] | (in[3] << 8);
    byte pal[4][4];
    const int e0[3] = {Expand5(c0 >> 11), Expand6((c0 >> 5) & 63), Expand5(c0 & 31)};
    const int e1[3] = {Expand5(c1 >> 11), Expand6((c1 >> 5) & 63), Expand5(c1 & 31)};
    // The order of the end colours selects the palette: c0 > c1 gives two blends at thirds,
    // otherwise one midpoint and a transparent black. Blocks with separate alpha force the first
    // form.
    const bool four = forceFourColor || c0 > c1;
    for (int k = 0; k < 3; k++) {
        pal[0][k] = static_cast<byte>(e0[k]);
        pal[1][k] = static_cast<byte>(e1[k]);
        if (four) {
            pal[2][k] = static_cast<byte>((2 * e0[k] + e1[k]) / 3);
            pal[3][k] = static_cast<byte>((e0[k] + 2 * e1[k]) / 3);
        } else {
            pal[2][k] = static_cast<byte>((e0[k] + e1[k]) / 2);
            pal[3][k] = 0;
        }
    }
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    // The last byte is widened first, because 128 or more shifted by 24 would not fit a signed
    // int.
    const uint32_t indices = in[4] | (in[5] << 8) | (in[6] << 16) | (static_cast<uint32_t>(in[7]) << 24);
    for (int i = 0; i < 16; i++) {
        const byte* e = pal[(indices >> (2 * i)) & 3];
        for (int k = 0; k < 4; k++) {
            block[i * 4 + k] = e[k];
        }
    }
}

// Writes just the fourth byte of each pixel; the other bytes of block stay unset, so the caller
// must copy alpha alone.
static void AlphaBlock(const byte* in, byte block[64]) {
    const int a0 = in[0];
    const int a1 = in[1];
    int pal[8] = {a0, a1};
    // Ends 70 and 0 give the steps 60, 50, 40, 30, 20 and 10. With a0 <= a1 there are four steps,
    // plus fixed 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; i++) {
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; i++) {
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        pal[6] = 0;
        pal[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; i++) {
        bits |= static_cast<uint64_t>(in[2 + i]) << (8 * i);
    }
    for (int i = 0; i < 16; i++) {
        block[i * 4 + 3] = static_cast<byte>(pal[(bits >> (3 * i)) & 7]);
    }
}

// Reads blocks left to right, then down. Each one writes a full 4x4 pixels, so width and height
// must be multiples of four.
void R_DecompressDXT(const byte* blocks, byte* pic, int width, int height, int blockBytes) {
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4) {
            byte block[64];
            if (blockBytes == 16) {
                byte alpha[64];
                AlphaBlock(blocks, alpha);
                ColorBlock(blocks + 8, block, true);
                for (int i = 0; i < 16; i++) {
                    block[i * 4 + 3] = alpha[i * 4 + 3];
                }
            } else {
                ColorBlock(blocks, block, false);
            }
            blocks += blockBytes;
            for (int r = 0; r < 4; r++) {
                for (int k = 0; k < 16; k++) {
                    // The 64-bit cast keeps the byte offset of a very large picture from
                    // overflowing int.
                    pic[((static_cast<int64_t>(y) + r) * width + x) * 4 + k] = block[r * 16 + k];
                }
            }
        }
    }
}
