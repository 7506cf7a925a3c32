// The DXT block decoders over any block stream, as a DDS file hands them
// over: the first line gives the image kind and the size as text
// ("kind width height"), the rest is the block stream. The checked entry must
// refuse what the stream cannot fill and write no byte past width * height
// pixels; the decompose operations and the block-level decoders run on
// whatever whole blocks the stream holds.

#include <cstdio>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/compression/DxtDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koFuzzInput in(data, size);
    const std::string header = in.Line(64);
    int kind = 0;
    int width = 0;
    int height = 0;
    if (sscanf(header.c_str(), "%d %d %d", &kind, &width, &height) != 3) {
        return 0;
    }
    const std::string rest = in.Rest();
    std::vector<byte> stream(rest.begin(), rest.end());
    const byte* blocks = stream.empty() ? nullptr : stream.data();
    const dxtImageKind_t k = static_cast<dxtImageKind_t>(kind);

    // Exactly width * height pixels when the stream can fill them, else a
    // small buffer the decoder must refuse to use.
    const int blockSize = k >= 0 && k < DXT_IMAGE_NUM_KINDS ? koDxtDecoder::BlockSize(k) : 16;
    const int64_t need = koDxtDecoder::EncodedSize(width, height, blockSize);
    const bool fits = need >= 0 && static_cast<uint64_t>(need) <= stream.size();
    std::vector<byte> out(fits ? static_cast<size_t>(width) * height * 4 : 4);
    koDxtDecoder decoder;
    const bool decoded =
        decoder.DecompressImage(k, blocks, stream.size(), out.data(), out.size(), width, height);
    if (decoded && (!fits || k < 0 || k >= DXT_IMAGE_NUM_KINDS)) {
        __builtin_trap();  // accepted what it cannot hold
    }

    if (fits) {
        const size_t endPoints = static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * 4;
        std::vector<byte> indices(static_cast<size_t>(width) * height);
        std::vector<byte> pic1(endPoints);
        std::vector<byte> pic2(endPoints);
        if (blockSize == 8) {
            decoder.DecomposeImageDXT1(blocks, indices.data(), pic1.data(), pic2.data(), width, height);
        } else {
            decoder.DecomposeImageDXT5(blocks, indices.data(), nullptr, pic1.data(), pic2.data(), width,
                                       height);
        }
    }

    // Block-level decoders on the first whole blocks.
    byte block[64] = {};
    byte colors[2][4];
    byte positions[16];
    byte rotation;
    byte scale;
    if (stream.size() >= 16) {
        decoder.inData = blocks;
        decoder.DecodeColorValues(block, (kind & 1) != 0, (kind & 2) != 0);
        decoder.DecodeCTX1Values(block);
        decoder.inData = blocks;
        decoder.DecodeNormalYValues(block, kind & 3, rotation, scale);
        decoder.DecodeAlphaValues(block, (kind >> 2) & 3);
        decoder.DeriveNormalZValues(block);
        decoder.inData = blocks;
        decoder.DecomposeColorBlock(colors, positions, (kind & 4) != 0);
        decoder.DecomposeAlphaBlock(colors, positions);
        float normals[64] = {};
        UnRotateNormals(block, normals, rotation, scale);
        BiasScaleNormals(block, normals, rotation, scale);
        BiasScaleNormalY(block, 1, rotation, scale);
    }
    return 0;
}
