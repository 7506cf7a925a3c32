// MS-ADPCM blocks under an arbitrary format: the first 8 bytes give the
// channel count, block align, samples per block and a coefficient seed; the
// rest is the data. Formats the checks refuse are not decoded, and whatever
// they let through must decode inside its buffers.

#include <vector>

#include "FuzzSupport.h"
#include "sound/SoundSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koFuzzInput in(data, size);
    koWaveFile::waveFmt_t format = {};
    format.basic.formatTag = koWaveFile::FORMAT_ADPCM;
    format.basic.numChannels = uint16_t(in.Byte() % 4);
    format.basic.samplesPerSec = 22050;
    format.basic.blockSize = uint16_t(in.Byte() | (in.Byte() << 8));
    format.basic.bitsPerSample = 4;
    format.extraSize = 32;
    format.extra.adpcm.samplesPerBlock = uint16_t(in.Byte() | (in.Byte() << 8));
    format.extra.adpcm.numCoef = 7;
    const uint32_t seed = uint32_t(in.Int32());
    for (uint32_t i = 0; i < 7; i++) {
        format.extra.adpcm.aCoef[i].coef1 = int16_t(uint16_t(seed * (i + 1)));
        format.extra.adpcm.aCoef[i].coef2 = int16_t(uint16_t(0u - (seed >> 8) * (i + 3)));
    }
    if (koSoundSample::CheckFormat(format) != nullptr) {
        return 0;
    }
    const std::string blocks = in.Rest();
    const int64_t outSize = koSoundSample::MSADPCMDecodedSize(format, int(blocks.size()));
    if (outSize <= 0 || outSize > (64 << 20)) {
        return 0;
    }
    std::vector<int16_t> out(size_t(outSize / 2));
    koSoundSample::DecodeMSADPCM(format, reinterpret_cast<const uint8_t*>(blocks.data()), int(blocks.size()),
                                 out.data());
    return 0;
}
