#ifndef TW_RENDERER_COMPRESSION_DXTENCODERLOCAL_H
#define TW_RENDERER_COMPRESSION_DXTENCODERLOCAL_H

// The block walks the encoder families share.

#include <cstring>

#include "renderer/compression/DxtCommon.h"
#include "renderer/compression/DxtEncoder.h"

namespace dxt {

constexpr int MAX_ERROR = 0x7FFFFFFF;

// Copies the 4 x 4 block at inPtr (rows width * 4 bytes apart).
inline void ExtractBlock(const byte* inPtr, int width, byte* block) {
    for (int r = 0; r < 4; r++) {
        memcpy(block + r * 16, inPtr + static_cast<size_t>(r) * width * 4, 16);
    }
}

// Every block of an image whose sizes are multiples of 4, in stream order;
// encode appends the block's bytes at the output cursor.
template <typename F>
void WalkBlocks(koDxtEncoder& enc, const byte* inBuf, int width, int height, F encode) {
    for (int j = 0; j < height; j += 4) {
        for (int i = 0; i < width; i += 4) {
            byte block[64];
            ExtractBlock(inBuf + static_cast<size_t>(i) * 4, width, block);
            encode(block);
        }
        enc.outData += enc.dstPadding;
        inBuf += static_cast<size_t>(width) * 16 + enc.srcPadding;
    }
}

// An image narrower or lower than one block: each block repeats one sample
// pixel, handed to write.
template <typename F>
void WalkTinyBlocks(const byte* inBuf, int width, int height, F write) {
    if (width < 1 || height < 1) {
        return;
    }
    const int n = ((width + 3) / 4) * ((height + 3) / 4);
    const int step = width * height / n;
    for (int b = 0; b < n; b++) {
        write(inBuf + static_cast<size_t>(b) * step * 4);
    }
}

// The alpha block of an end-point pair lo <= hi: whichever order indexes the
// block with the smaller error, the eight-value one on ties.
inline void ChooseAlphaOrder(const koDxtEncoder& enc, const byte* block, int channel, byte lo, byte hi, byte* out) {
    byte indices1[6];
    byte indices2[6];
    const int e1 = enc.FindAlphaIndices(block, channel, lo, hi, indices1);
    const int e2 = enc.FindAlphaIndices(block, channel, hi, lo, indices2);
    if (e1 < e2) {
        out[0] = lo;
        out[1] = hi;
        memcpy(out + 2, indices1, 6);
    } else {
        out[0] = hi;
        out[1] = lo;
        memcpy(out + 2, indices2, 6);
    }
}

}  // namespace dxt

// Every HQ entry: sizes above 4 that are not multiples of 4 write nothing,
// images narrower or lower than one block go to their tiny writer.
#define DXT_HQ_ENTRY(tinyWriter)                   \
    switch (BeginHQ(outBuf, w, h)) {               \
        case HQ_NONE:                              \
            return;                                \
        case HQ_TINY:                              \
            tinyWriter;                            \
            return;                                \
        case HQ_WALK:                              \
            break;                                 \
    }

#endif
