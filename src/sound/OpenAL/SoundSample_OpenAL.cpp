/*
 * Loads a named sound from Ogg Vorbis, RoQ, pre-generated or WAV files, keeps its data in memory
 * and uploads it to an OpenAL buffer. LoadResource tries the loaders in turn for each candidate
 * name and hands the first success to CreateOpenALBuffer, which decodes ADPCM and uploads. A
 * loader returns false for a file it cannot open; bad content mostly goes through Refuse, which
 * installs a tone and also returns false, so each loader calls FreeData before it fills the
 * sample. Memory is asked for with FitsSampleMemory and then booked with CountHeldBytes, which
 * keeps one total for all samples.
 */
#include "sound/OpenAL/SoundSample_OpenAL.h"

#include <AL/al.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>
#include <vorbis/codec.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"
#include "sound/SoundSystemLocal.h"

namespace {

// 4096 frames at 22050 Hz last about 186 ms.
constexpr int DEFAULT_TONE_FRAMES = 4096;
constexpr int DEFAULT_TONE_RATE = 22050;
// Entries per second in the amplitude table, one byte each; GetAmplitude turns milliseconds into
// an index with it.
constexpr int AMPLITUDE_RATE = 60;
// RoQ chunk ids as Get16 returns them: the signature 0x1084 lies in the file as the bytes 84 10.
constexpr int ROQ_SIGNATURE = 0x1084;
constexpr int ROQ_SOUND_MONO = 0x1020;
constexpr int ROQ_SOUND_STEREO = 0x1021;

// 768 is the largest factor in adaptationTable. The limit is 2796202, and 2796202 * 768 =
// 2147483136 still fits an int.
constexpr int MAX_ADPCM_DELTA = INT_MAX / 768;

// The sum of heldBytes over all samples. Only CountHeldBytes changes it, which keeps the two in
// step.
int64_t sampleMemoryHeld = 0;

// Step factors in 1/256, indexed by the raw nibble from 0 to 15, not by its signed value. 230
// shrinks the step to about 0.9, 768 triples it; nibble 15 stands for -1 and so gets 230, like
// nibble 1.
const int adaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};

// Little-endian whatever the host, and free of alignment needs. Callers that want a signed value
// cast the result to int16_t.
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

koStr WithExtension(const koStr& path, const char* extension) {
    koStr out = path;
    out.SetFileExtension(extension);
    return out;
}

// Ignores case, so "INTRO.ROQ" counts. LoadResource uses it to decide whether RoQ is tried first
// or last.
bool IsRoQName(const koStr& path) {
    koStr ext;
    path.ExtractFileExtension(ext);
    return ext.Icmp("roq") == 0;
}

// Big-endian reads of the pre-generated format; false on a short read.
bool ReadBig(koFile* f, uint64_t& value, int bytes) {
    // Room for eight bytes, so `bytes` must not exceed 8. The bytes 00 00 01 02 give 258; on a
    // short read `value` keeps what it had.
    uint8_t b[8];
    if (f->Read(b, bytes) != bytes) {
        return false;
    }
    value = 0;
    for (int i = 0; i < bytes; i++) {
        value = (value << 8) | b[i];
    }
    return true;
}

// FF FF FF FF comes back as -1, so a caller can catch sizes of 2 GB and more with a test for
// negative values.
bool ReadBig32(koFile* f, int& value) {
    uint64_t v;
    if (!ReadBig(f, v, 4)) {
        return false;
    }
    value = int(uint32_t(v));
    return true;
}

// The counterpart of ReadBig, highest byte first: for four bytes the shifts are 24, 16, 8 and 0.
// `bytes` may be 8 at most.
void WriteBig(koFile* f, uint64_t value, int bytes) {
    uint8_t b[8];
    for (int i = 0; i < bytes; i++) {
        b[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
    }
    f->Write(b, bytes);
}

// The decoder trusts the lengths and counts of the three Vorbis headers (an
// oversized comment count makes it free what it never allocated), so the
// reference library reads them first. The decoder reads pages from the
// start of the file without checking them: every page up to the last
// header must be whole, sum-checked and of the first page's stream, or the
// bytes checked would not be the bytes decoded.
bool OggHeadersSound(const uint8_t* file, int length) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    bool streamStarted = false;
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_comment comment;
    vorbis_comment_init(&comment);

    // The whole file goes in at once, so the loop never has to supply more data: a request for
    // more means that the file has ended.
    char* buffer = ogg_sync_buffer(&sync, length);
    bool sound = buffer != nullptr;
    if (sound) {
        memcpy(buffer, file, size_t(length));
        ogg_sync_wrote(&sync, length);
    }
    int headers = 0;
    ogg_page page;
    while (sound && headers < 3) {
        if (ogg_sync_pageseek(&sync, &page) <= 0) {
            sound = false;  // skipped bytes, or the file ends inside the headers
            break;
        }
        if (!streamStarted) {
            // The first page's serial number fixes the stream; ogg_stream_pagein below refuses a
            // page with another one.
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamStarted = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) {
            sound = false;
            break;
        }
        ogg_packet packet;
        int got;
        // One page can hold several headers, and one header can span pages. A result of 0 means
        // the packet is not complete yet, so the outer loop fetches the next page; a negative one
        // means a gap in the data.
        while (headers < 3 && (got = ogg_stream_packetout(&stream, &packet)) != 0) {
            if (got < 0 || vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
                sound = false;
                break;
            }
            headers++;
        }
    }
    // The stream state is set up only once a page was read; clearing it before that would work on
    // uninitialised memory.
    if (streamStarted) {
        ogg_stream_clear(&stream);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    return sound;
}

// As stb_vorbis_decode_memory, but a stream whose samples would not fit one
// buffer is refused as it passes that size instead of doubling past it.
// -1 when the file does not decode, -2 when its sound passes `byteLimit`.
int DecodeOgg(const uint8_t* file, int length, int64_t byteLimit, int& channels, int& rate,
              std::vector<short>& samples) {
    int error = 0;
    stb_vorbis* decoder = stb_vorbis_open_memory(file, length, &error, nullptr);
    if (decoder == nullptr) {
        return -1;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(decoder);
    channels = info.channels;
    rate = int(info.sample_rate);
    // Counted in shorts, not frames: 4096 frames of every channel, so 8192 shorts for stereo.
    const size_t frameLimit = size_t(channels) * 4096;
    int frames = 0;
    for (;;) {
        const size_t used = samples.size();
        // Tested before growing, so the size in bytes never passes what an int can hold.
        if ((used + frameLimit) * sizeof(short) > size_t(INT_MAX)) {
            frames = -1;
            break;
        }
        samples.resize(used + frameLimit);
        const int got =
            stb_vorbis_get_frame_short_interleaved(decoder, channels, samples.data() + used, int(frameLimit));
        // Cuts the room back to what arrived. `got` counts frames, so 1024 stereo frames keep 2048
        // shorts.
        samples.resize(used + size_t(got) * size_t(channels));
        // Checked after each decoded piece, so the limit is passed by one piece at most. The
        // samples stay in the vector, whose size LoadOgg uses for its warning.
        if (int64_t(samples.size() * sizeof(short)) > byteLimit) {
            frames = -2;
            break;
        }
        if (got == 0) {
            break;
        }
        frames += got;
    }
    stb_vorbis_close(decoder);
    return frames;
}

}  // namespace

// Loads nothing; the sample stays empty until LoadResource or one of the loaders runs.
koSoundSample_OpenAL::koSoundSample_OpenAL(const char* sampleName) : name(sampleName) {
    memset(&format, 0, sizeof(format));
}

koSoundSample_OpenAL::~koSoundSample_OpenAL() {
    FreeData();
}

// Frames * 1000 / rate, with both sides divided by 100: 88200 frames at 44100 Hz give 882000 / 441
// = 2000 ms. A rate below 100 would make the divisor 0, and the product is 64-bit because long
// sounds would overflow an int.
int koSoundSample_OpenAL::LengthInMsec() const {
    const int rate = SampleRate();
    if (rate < 100) {
        return 0;
    }
    return int(int64_t(playLength) * 10 / (rate / 100));
}

// Assumes 16-bit PCM with one or two channels, which CheckFormat and the decoding in
// CreateOpenALBuffer establish before the upload.
int koSoundSample_OpenAL::GetOpenALBufferFormat() const {
    return NumChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// Loudness from 0 to 1 at a time in the sound: 500 ms reads entry 500 * 60 / 1000 = 30, and a byte
// of 255 gives 1. Times outside the sound, or past the end of the table, give 0, so a sound
// without amplitude data reads as silent. The default tone counts as full.
float koSoundSample_OpenAL::GetAmplitude(int milliseconds) const {
    if (milliseconds < 0 || milliseconds > LengthInMsec()) {
        return 0.0f;
    }
    if (IsDefault()) {
        return 1.0f;
    }
    const int index = int(int64_t(milliseconds) * AMPLITUDE_RATE / 1000);
    if (index < amplitude.Num()) {
        return amplitude[index] / 255.0f;
    }
    return 0.0f;
}

// Each sample is bounded by what one buffer can hold, but a sound shader may
// name any number of them: four of 256 MB took over two gigabytes. The
// decoded sound of all samples together stops here (the device keeps a copy
// of its own), far above a level's sounds and music.
int64_t koSoundSample_OpenAL::sampleMemoryLimit = int64_t(768) << 20;

int64_t koSoundSample_OpenAL::SampleMemoryHeld() {
    return sampleMemoryHeld;
}

// Decoded sound counts twice in what all loaded assets hold: the device keeps
// a copy of its own.
static constexpr int64_t DEVICE_COPIES = 2;

// The smaller of the samples' own remainder and half the shared one, since each byte counts twice
// there. With 100 MB left of its own and 120 MB shared, the answer is 60 MB.
int64_t koSoundSample_OpenAL::SampleMemoryLeft() {
    const int64_t own = sampleMemoryLimit - sampleMemoryHeld;
    const int64_t shared = koAssetMemory::Left() / DEVICE_COPIES;
    return own < shared ? own : shared;
}

// Only asks and warns; the caller books the bytes with CountHeldBytes once it holds them. The
// warning names the limit that was hit, so loaders add no more than "not loaded".
bool koSoundSample_OpenAL::FitsSampleMemory(int64_t bytes, const koStr& path) {
    // Compared with what is left rather than added to the total, so a huge `bytes` cannot overflow
    // the sum.
    if (bytes > sampleMemoryLimit - sampleMemoryHeld) {
        common->Warning("%s: %lld bytes of sound would pass the %lld bytes all samples may hold together",
                        path.c_str(), static_cast<long long>(bytes),
                        static_cast<long long>(sampleMemoryLimit));
        return false;
    }
    // A request that does not grow, as when ADPCM decodes to no more than its own size, needs
    // nothing from the shared budget.
    if (bytes > 0 && !koAssetMemory::Fits(bytes * DEVICE_COPIES)) {
        common->Warning("%s: %lld bytes of sound: %s", path.c_str(), static_cast<long long>(bytes),
                        koAssetMemory::FullReason());
        return false;
    }
    return true;
}

// Moves the sample's own count, the total and the asset count together; a negative value gives
// bytes back. Each change to the memory behind `buffers` needs its matching call, or the totals
// drift.
void koSoundSample_OpenAL::CountHeldBytes(int64_t bytes) {
    heldBytes += bytes;
    sampleMemoryHeld += bytes;
    koAssetMemory::Count(bytes * DEVICE_COPIES);
}

// Takes ownership of `data`, which must come from Mem_Alloc because FreeData hands it to Mem_Free.
// It appends, so `buffers` has to be empty: each caller has run FreeData before. The whole block
// becomes the play range.
void koSoundSample_OpenAL::SetSingleBlock(void* data, int size, int frames) {
    CountHeldBytes(size);
    sampleBuffer_t block;
    block.buffer = data;
    block.bufferSize = size;
    block.numSamples = frames;
    buffers.Append(block);
    playBegin = 0;
    playLength = frames;
    totalBufferSize = size;
}

// Warns, turns the sample into the default tone and returns false, so a loader can end with
// `return Refuse(...)`. The text is built before MakeDefault clears the sample's data, and is cut
// at 1023 characters.
bool koSoundSample_OpenAL::Refuse(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    common->Warning("%s", text);
    MakeDefault();
    return false;
}

// Mends crashes on hostile headers: beyond the 16-bit test, each refusal
// stops a division by zero or a frame size the decoders and the upload misread.
const char* koSoundSample_OpenAL::CheckFormat(const koWaveFile::waveFmt_t& f) {
    // Returns null for a usable format, else the reason as fixed text. Loaders call it before they
    // divide by the block size.
    const int channels = f.basic.numChannels;
    switch (f.basic.formatTag) {
        case koWaveFile::FORMAT_PCM:
        case koWaveFile::FORMAT_EXTENSIBLE:
            if (f.basic.bitsPerSample != 16) {
                return "Not a 16 bit PCM wav file";
            }
            break;
        case koWaveFile::FORMAT_ADPCM:
            break;
        case koWaveFile::FORMAT_XMA2:
            // nothing decodes it: the upload refuses it
            return nullptr;
        default:
            return "Unsupported wave format";
    }
    // The decoders keep their state in arrays of two, and GetOpenALBufferFormat knows only mono
    // and stereo.
    if (channels != 1 && channels != 2) {
        return "Unsupported channel count";
    }
    if (f.basic.samplesPerSec == 0 || f.basic.samplesPerSec > 1000000) {
        return "Unsupported sample rate";
    }
    if (f.basic.blockSize == 0) {
        return "Block align is 0";
    }
    if (f.basic.formatTag != koWaveFile::FORMAT_ADPCM) {
        // A 16-bit frame takes 2 bytes in mono and 4 in stereo.
        if (f.basic.blockSize != channels * 2) {
            return "Block align does not match the channel count";
        }
        return nullptr;
    }
    // Each block starts with 7 header bytes per channel holding two samples
    // per channel; the rest holds one 4-bit sample per nibble.
    const int headerBytes = 7 * channels;
    const int samplesPerBlock = f.extra.adpcm.samplesPerBlock;
    // A stereo block of 1024 bytes has 14 header bytes, leaving 1010 bytes or 2020 nibbles, 1010
    // per channel. With the two samples of the header, 1012 is the most it can hold; a larger
    // claim would make DecodeMSADPCM read past the block.
    if (f.basic.blockSize < headerBytes || samplesPerBlock < 2 ||
        int64_t(samplesPerBlock - 2) * channels > int64_t(f.basic.blockSize - headerBytes) * 2) {
        return "ADPCM samples per block do not fit the block align";
    }
    return nullptr;
}

// Counts whole blocks only and ignores a partial one at the end. With stereo blocks of 1024 bytes
// and 1012 samples, 2500 bytes hold 2 blocks and give 2 * 1012 * 2 * 2 = 8096 bytes. The result is
// 64-bit, as the product can pass an int; callers compare it with INT_MAX.
int64_t koSoundSample_OpenAL::MSADPCMDecodedSize(const koWaveFile::waveFmt_t& f, int size) {
    if (f.basic.blockSize == 0 || size <= 0) {
        return 0;
    }
    return int64_t(size / f.basic.blockSize) * f.extra.adpcm.samplesPerBlock * f.basic.numChannels * 2;
}

// `out` must have room for MSADPCMDecodedSize bytes, and the format must have passed CheckFormat,
// which guarantees a nonzero block size, at most two channels and nibbles that fit the block. Each
// block carries its own start state, so none depends on the one before.
void koSoundSample_OpenAL::DecodeMSADPCM(const koWaveFile::waveFmt_t& f, const uint8_t* in, int size,
                                         int16_t* out) {
    const int channels = f.basic.numChannels;
    const int blockAlign = f.basic.blockSize;
    const int samplesPerBlock = f.extra.adpcm.samplesPerBlock;
    const int numBlocks = size / blockAlign;
    for (int b = 0; b < numBlocks; b++) {
        // Computed from the block number, so bytes left over behind a block's last nibble are
        // skipped.
        const uint8_t* p = in + int64_t(b) * blockAlign;
        int predictor[2], delta[2], sample1[2], sample2[2];
        // The value picks a row of aCoef below, so anything above 6 is held at 6. In a stereo
        // block the predictors are bytes 0-1, the steps 2-5, the newer samples 6-9, the older ones
        // 10-13, and the nibbles start at 14.
        for (int c = 0; c < channels; c++) {
            predictor[c] = p[c] > 6 ? 6 : p[c];
        }
        p += channels;
        for (int c = 0; c < channels; c++) {
            delta[c] = int16_t(Get16(p + 2 * c));
        }
        p += 2 * channels;
        for (int c = 0; c < channels; c++) {
            sample1[c] = int16_t(Get16(p + 2 * c));
        }
        p += 2 * channels;
        for (int c = 0; c < channels; c++) {
            sample2[c] = int16_t(Get16(p + 2 * c));
        }
        p += 2 * channels;
        // sample2 is the older of the two header samples, so it is written before sample1.
        for (int c = 0; c < channels; c++) {
            *out++ = int16_t(sample2[c]);
        }
        for (int c = 0; c < channels; c++) {
            *out++ = int16_t(sample1[c]);
        }
        const int nibbles = (samplesPerBlock - 2) * channels;
        // Stereo nibbles alternate between the channels, so the lowest bit of `i` selects one;
        // mono always uses channel 0.
        const int channelMask = channels == 2 ? 1 : 0;
        for (int i = 0; i < nibbles; i++) {
            const int c = i & channelMask;
            // The high half of a byte comes first. 0xA3 gives 10, which as a signed nibble is -6,
            // and then 3.
            const int nibble = (i & 1) == 0 ? p[i >> 1] >> 4 : p[i >> 1] & 0x0F;
            const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
            const auto& coef = f.extra.adpcm.aCoef[predictor[c]];
            // The coefficients are in 1/256. With samples 100 and 50, coefficients 512 and -256,
            // nibble 2 and step 16, this is (51200 - 12800) / 256 + 32 = 182. 64 bits keep extreme
            // coefficients and steps from overflowing before the clamp.
            int64_t predicted = (int64_t(sample1[c]) * coef.coef1 + int64_t(sample2[c]) * coef.coef2) / 256 +
                                int64_t(signedNibble) * delta[c];
            if (predicted > 32767) {
                predicted = 32767;
            } else if (predicted < -32768) {
                predicted = -32768;
            }
            // The clamped value, not the raw one, feeds the next prediction. The old sample1 has
            // to move to sample2 before it is replaced.
            sample2[c] = sample1[c];
            sample1[c] = int(predicted);
            // Adapts the step: from 100, nibble 4 gives 30700 / 256 = 119 and nibble 0 gives 23000
            // / 256 = 89. A product under 4096 would fall below the smallest step of 16, which
            // also replaces a negative step read from the header.
            const int product = adaptationTable[nibble] * delta[c];
            delta[c] = product >= 4096 ? product / 256 : 16;
            // Real data never comes near; a hostile block would otherwise
            // grow the step until the next product overflows.
            if (delta[c] > MAX_ADPCM_DELTA) {
                delta[c] = MAX_ADPCM_DELTA;
            }
            *out++ = int16_t(predicted);
        }
    }
}

// Swaps the block's ADPCM data for PCM and returns 0, or returns -1 with the block unchanged. The
// format still says ADPCM afterwards; CreateOpenALBuffer rewrites it.
int koSoundSample_OpenAL::MS_ADPCM_decode(sampleBuffer_t& block) {
    const int64_t outSize = MSADPCMDecodedSize(format, block.bufferSize);
    // The compressed bytes are booked already, so only the growth is asked for.
    if (outSize <= 0 || outSize > INT_MAX || !FitsSampleMemory(outSize - block.bufferSize, name)) {
        return -1;
    }
    int16_t* out = static_cast<int16_t*>(Mem_Alloc(int(outSize)));
    if (out == nullptr) {
        return -1;
    }
    // Decoding reads the old buffer, so that is freed only afterwards.
    DecodeMSADPCM(format, static_cast<const uint8_t*>(block.buffer), block.bufferSize, out);
    CountHeldBytes(outSize - block.bufferSize);
    Mem_Free(block.buffer);
    block.buffer = out;
    block.bufferSize = int(outSize);
    // Bytes to frames: 8096 bytes of stereo are 2024 frames, the same as two blocks of 1012.
    block.numSamples = int(outSize / (2 * format.basic.numChannels));
    return 0;
}

// Returns the sample to its unloaded state and keeps only the name. It may be called on an empty
// sample, and the loaders rely on it to remove what an earlier attempt left.
void koSoundSample_OpenAL::FreeData() {
    if (buffers.Num() > 0 || openalBuffer != 0) {
        // Voices come first: they may still be reading this memory, and OpenAL does not delete a
        // buffer that is attached to a source.
        soundSystemLocal.StopVoicesWithSample(this);
        for (int i = 0; i < buffers.Num(); i++) {
            Mem_Free(buffers[i].buffer);
        }
        buffers.Clear();
    }
    // Brings heldBytes to 0 and takes the same amount off both totals.
    CountHeldBytes(-heldBytes);
    amplitude.Clear();
    timestamp = DEFAULT_TIMESTAMP;
    loaded = false;
    totalBufferSize = 0;
    playBegin = 0;
    playLength = 0;
    memset(&format, 0, sizeof(format));
    // OpenAL can be called only with a current context; without one the buffer's name is just
    // forgotten below.
    if (openalBuffer != 0 && soundSystemLocal.hardware.HasCurrentContext()) {
        alGetError();
        if (alIsBuffer(openalBuffer)) {
            alDeleteBuffers(1, &openalBuffer);
            const ALenum error = alGetError();
            // A name OpenAL no longer knows is gone anyway, so that gives no warning.
            if (error != AL_NO_ERROR && error != AL_INVALID_NAME) {
                common->Warning("koSoundSample_OpenAL::FreeData: error unloading OpenAL buffer (0x%x)",
                                error);
            }
        }
    }
    openalBuffer = 0;
}

// Replaces whatever the sample held with a short mono tone and marks it loaded, so that a missing
// or refused sound still has something to play.
void koSoundSample_OpenAL::MakeDefault() {
    FreeData();
    loaded = true;
    timestamp = DEFAULT_TIMESTAMP;
    format.basic.formatTag = koWaveFile::FORMAT_PCM;
    format.basic.numChannels = 1;
    format.basic.samplesPerSec = DEFAULT_TONE_RATE;
    format.basic.avgBytesPerSec = DEFAULT_TONE_RATE * 2;
    format.basic.blockSize = 2;
    format.basic.bitsPerSample = 16;

    int16_t* data = static_cast<int16_t*>(Mem_Alloc(DEFAULT_TONE_FRAMES * 2));
    for (int k = 0; k < DEFAULT_TONE_FRAMES / 2; k++) {
        // Each value fills two frames, so `k` counts pairs and one wave takes 64 frames, about 345
        // Hz at 22050 Hz. At k = 8 the angle is a quarter turn and the value 16384, half of full
        // scale. 4096 frames hold exactly 64 waves, so a loop joins without a jump.
        const int16_t v = int16_t(16384.0 * sin(2.0 * M_PI * (2 * k) / 64.0));
        data[2 * k] = v;
        data[2 * k + 1] = v;
    }
    SetSingleBlock(data, DEFAULT_TONE_FRAMES * 2, DEFAULT_TONE_FRAMES);

    // Without a current context (no sound, or no device) the tone lives in
    // memory only; voices stream it should a device open later.
    if (!soundSystemLocal.hardware.HasCurrentContext()) {
        return;
    }
    // Clears an older error, so that the next check judges only alGenBuffers.
    AL_CHECK_ERROR();
    alGenBuffers(1, &openalBuffer);
    if (alGetError() != AL_NO_ERROR) {
        openalBuffer = 0;
        common->Error("koSoundSample_OpenAL::MakeDefault: error generating OpenAL hardware buffer");
    }
    if (alIsBuffer(openalBuffer)) {
        alBufferData(openalBuffer, AL_FORMAT_MONO16, data, DEFAULT_TONE_FRAMES * 2, DEFAULT_TONE_RATE);
        if (alGetError() != AL_NO_ERROR) {
            common->Error(
                "koSoundSample_OpenAL::MakeDefault: error loading data into OpenAL hardware buffer");
        }
    }
}

// Reads the whole file as the amplitude table. A missing file leaves the table empty, which the
// loaders accept; a short read keeps the bytes that came.
bool koSoundSample_OpenAL::LoadAmplitude(const koStr& path) {
    amplitude.Clear();
    koFile* f = fileSystem->OpenFileRead(path.c_str());
    if (f == nullptr) {
        return false;
    }
    const int length = f->Length();
    if (length > 0) {
        amplitude.SetNum(length);
        const int got = f->Read(amplitude.Ptr(), length);
        amplitude.SetNum(got > 0 ? got : 0);
    }
    fileSystem->CloseFile(f);
    return true;
}

// Returns false with the sample untouched when the file does not open. XMA2 is kept as separate
// blocks; PCM and ADPCM become one block, with ADPCM still compressed.
bool koSoundSample_OpenAL::LoadWav(const koStr& path) {
    koWaveFile wav;
    if (!wav.Open(path.c_str())) {
        return false;
    }
    // An earlier candidate may have left the tone behind.
    FreeData();
    // After FreeData, which would clear the table again; the timestamp below is set late for the
    // same reason.
    LoadAmplitude(WithExtension(path, "amp"));
    const char* error = wav.ReadWaveFormat(format);
    if (error != nullptr) {
        return Refuse("LoadWav( %s ) : %s", path.c_str(), error);
    }
    timestamp = wav.File()->Timestamp();
    uint32_t dataSize = wav.SeekToChunk(koWaveFile::FourCC("data"));
    // Mends a fault: the data chunk's size, which the file chooses, was
    // allocated whole (up to 4 GB from a small file) and the bytes past the
    // file's end played as noise; the data is what the file holds of it.
    const int64_t held = int64_t(wav.File()->Length()) - wav.GetChunkOffset(koWaveFile::FourCC("data"));
    // If the chunk claims 4000 bytes and the file has 1000 from the chunk's offset on, 1000 are
    // used. A negative remainder becomes 0.
    if (int64_t(dataSize) > held) {
        dataSize = uint32_t(held > 0 ? held : 0);
    }
    totalBufferSize = int(dataSize);

    const uint16_t tag = format.basic.formatTag;
    if (tag == koWaveFile::FORMAT_XMA2) {
        const auto& x = format.extra.xma2;
        if (x.blockCount == 0) {
            return Refuse("LoadWav( %s ) : No data blocks in file", path.c_str());
        }
        // Mends a last block of negative size when the others overrun the data.
        if (uint64_t(x.bytesPerBlock) * (x.blockCount - 1) > dataSize) {
            return Refuse("LoadWav( %s ) : Data blocks do not fit the data chunk", path.c_str());
        }
        if (!FitsSampleMemory(dataSize, path)) {
            return Refuse("LoadWav( %s ) : not loaded", path.c_str());
        }
        uint32_t left = dataSize;
        for (int i = 0; i < x.blockCount; i++) {
            // All blocks but the last have the stated size, and the last takes the rest: 2500
            // bytes in three blocks of 1000 give 1000, 1000 and 500.
            const uint32_t size = i + 1 < x.blockCount ? x.bytesPerBlock : left;
            left -= size;
            sampleBuffer_t block;
            block.buffer = Mem_Alloc(size > 0 ? int(size) : 1);
            block.bufferSize = int(size);
            block.numSamples = 0;
            // Appended and counted before the read, so that when the read fails, the FreeData
            // behind Refuse frees the block and takes its bytes off again.
            buffers.Append(block);
            CountHeldBytes(size);
            if (size > 0 && wav.File()->Read(block.buffer, int(size)) != int(size)) {
                return Refuse("LoadWav( %s ) : Data chunk shorter than its size", path.c_str());
            }
        }
        const uint32_t seekSize = wav.SeekToChunk(koWaveFile::FourCC("seek"));
        // One big-endian 32-bit entry per block is required, since the loops below look up an
        // entry for each block.
        if (seekSize != uint32_t(x.blockCount) * 4) {
            return Refuse("LoadWav( %s ) : Wrong number of entries in seek table", path.c_str());
        }
        std::vector<uint8_t> seek(seekSize);
        if (wav.File()->Read(seek.data(), int(seekSize)) != int(seekSize)) {
            return Refuse("LoadWav( %s ) : Wrong number of entries in seek table", path.c_str());
        }
        auto seekValue = [&](int i) {
            const uint8_t* b = &seek[size_t(i) * 4];
            return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
        };
        // The entries are used as running totals: each says how many samples there are up to the
        // end of its block.
        for (int i = 0; i < x.blockCount; i++) {
            buffers[i].numSamples = int(seekValue(i));
        }
        playBegin = int(x.loopBegin);
        playLength = int(x.loopLength);
        const int64_t end = int64_t(x.loopBegin) + x.loopLength;
        const int64_t last = seekValue(x.blockCount - 1);
        // The play range may not pass the last total. With a start of 1000, a length of 6000 and a
        // last total of 5000, the length becomes 4000.
        if (last < end) {
            playLength = int(last - x.loopBegin);
        } else {
            for (int i = 0; i < buffers.Num(); i++) {
                // The first block that passes the end becomes the last one. With totals 1000, 2000
                // and 3000 and an end of 1500, the second block is set to 1500 and the third is
                // freed and taken off the count.
                if (seekValue(i) > end) {
                    buffers[i].numSamples = int(end);
                    for (int j = i + 1; j < buffers.Num(); j++) {
                        CountHeldBytes(-buffers[j].bufferSize);
                        Mem_Free(buffers[j].buffer);
                    }
                    buffers.SetNum(i + 1);
                    break;
                }
            }
        }
        loaded = true;
        return true;
    }
    // Has to come before the divisions by blockSize below, as it refuses a block size of 0.
    const char* problem = CheckFormat(format);
    if (problem != nullptr) {
        if (tag == koWaveFile::FORMAT_PCM || tag == koWaveFile::FORMAT_EXTENSIBLE ||
            tag == koWaveFile::FORMAT_ADPCM) {
            return Refuse("LoadWav( %s ) : %s", path.c_str(), problem);
        }
        return Refuse("LoadWav( %s ) : Unsupported wave format %d", path.c_str(), tag);
    }

    int frames;
    int bytes;
    if (tag == koWaveFile::FORMAT_ADPCM) {
        const int blocks = int(dataSize / format.basic.blockSize);
        if (blocks == 0) {
            return Refuse("LoadWav( %s ) : No whole ADPCM block in the data chunk", path.c_str());
        }
        // The decoded size must fit an int, which is what block sizes and the upload use.
        if (MSADPCMDecodedSize(format, int(dataSize)) > INT_MAX) {
            return Refuse("LoadWav( %s ) : ADPCM data too long", path.c_str());
        }
        // Two stereo blocks of 1024 bytes with 1012 samples give 2024 frames and 2048 bytes; a
        // partial block behind them is not read.
        frames = blocks * format.extra.adpcm.samplesPerBlock;
        bytes = blocks * format.basic.blockSize;
    } else {
        // Whole frames only: the upload refuses a partial one.
        frames = int(dataSize / format.basic.blockSize);
        bytes = frames * format.basic.blockSize;
    }
    // ADPCM is measured by its decoded size although it is still compressed here, so a sound too
    // large to decode is refused before it is read.
    const int64_t decoded = tag == koWaveFile::FORMAT_ADPCM ? MSADPCMDecodedSize(format, bytes) : bytes;
    if (!FitsSampleMemory(decoded, path)) {
        return Refuse("LoadWav( %s ) : not loaded", path.c_str());
    }
    // At least one byte, so that an empty sound gets a buffer like the others.
    void* data = Mem_Alloc(bytes > 0 ? bytes : 1);
    if (bytes > 0 && wav.File()->Read(data, bytes) != bytes) {
        // The block is not in `buffers` yet, so FreeData would not find this memory.
        Mem_Free(data);
        return Refuse("LoadWav( %s ) : Data chunk shorter than its size", path.c_str());
    }
    SetSingleBlock(data, bytes, frames);
    // CheckFormat has shown it to be plain 16-bit data, and CreateOpenALBuffer refuses the
    // extensible tag.
    if (tag == koWaveFile::FORMAT_EXTENSIBLE) {
        format.basic.formatTag = koWaveFile::FORMAT_PCM;
    }
    loaded = true;
    return true;
}

// Decodes the whole file to PCM at load time. A missing or empty file returns false before the
// sample is touched.
bool koSoundSample_OpenAL::LoadOgg(const koStr& path) {
    void* file = nullptr;
    int64_t stamp = 0;
    const int length = fileSystem->ReadFile(path.c_str(), &file, &stamp);
    if (length <= 0 || file == nullptr) {
        if (file != nullptr) {
            fileSystem->FreeFile(file);
        }
        return false;
    }
    FreeData();
    timestamp = stamp;
    LoadAmplitude(WithExtension(path, "amp"));
    int channels = 0;
    int rate = 0;
    std::vector<short> decoded;
    const uint8_t* bytesRead = static_cast<const uint8_t*>(file);
    // The decoder sees the file only after its headers have passed. Its limit is the memory left
    // now, so an overlong sound stops early instead of being decoded in full.
    const int frames = OggHeadersSound(bytesRead, length)
                           ? DecodeOgg(bytesRead, length, SampleMemoryLeft(), channels, rate, decoded)
                           : -1;
    fileSystem->FreeFile(file);
    if (frames == -2) {
        // Called only for its warning: the size is already past what was left, and this says which
        // limit it hit.
        FitsSampleMemory(int64_t(decoded.size()) * 2, path);
        return Refuse("LoadOgg( %s ) : not loaded", path.c_str());
    }
    if (frames < 1) {
        return Refuse("LoadOgg( %s ) : failed to decode Ogg Vorbis", path.c_str());
    }
    if (channels != 1 && channels != 2) {
        return Refuse("LoadOgg( %s ) : unsupported channel count %d", path.c_str(), channels);
    }
    // Frames * channels * 2 bytes: 22050 stereo frames take 88200. DecodeOgg has kept the total
    // within an int, so the casts below lose nothing.
    const int64_t bytes = int64_t(frames) * channels * 2;
    if (rate < 1) {
        return Refuse("LoadOgg( %s ) : failed to decode Ogg Vorbis", path.c_str());
    }
    const int64_t keepStamp = timestamp;
    memset(&format, 0, sizeof(format));
    format.basic.formatTag = koWaveFile::FORMAT_PCM;
    format.basic.numChannels = uint16_t(channels);
    format.basic.samplesPerSec = uint32_t(rate);
    format.basic.avgBytesPerSec = uint32_t(rate * channels * 2);
    format.basic.blockSize = uint16_t(channels * 2);
    format.basic.bitsPerSample = 16;
    // Copied out of the vector because FreeData releases blocks with Mem_Free.
    void* data = Mem_Alloc(int(bytes));
    memcpy(data, decoded.data(), size_t(bytes));
    SetSingleBlock(data, int(bytes), frames);
    timestamp = keepStamp;
    loaded = true;
    return true;
}

// Takes the sound chunks out of a RoQ file and joins them into one PCM block; other chunks are
// stepped over by their size. A file with a different signature, or without sound, returns false
// without a warning, so the next loader gets its turn.
bool koSoundSample_OpenAL::LoadRoQ(const koStr& path) {
    void* file = nullptr;
    int64_t stamp = 0;
    const int length = fileSystem->ReadFile(path.c_str(), &file, &stamp);
    if (file == nullptr) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(file);
    // 16 bytes are the least that can hold the 8-byte file header and one 8-byte chunk header.
    if (length <= 15 || Get16(p) != ROQ_SIGNATURE) {
        fileSystem->FreeFile(file);
        return false;
    }
    FreeData();
    timestamp = stamp;
    LoadAmplitude(WithExtension(path, "amp"));

    koList<int16_t> pcm(4096);
    int channels = 0;
    bool mixed = false;
    int64_t pos = 8;
    // Goes on only while a full chunk header is left. Its id is in bytes 0-1, the size is taken
    // from bytes 2-4 and the argument from bytes 6-7.
    while (pos + 7 < length) {
        const int id = Get16(p + pos);
        const int64_t size = int64_t(p[pos + 2]) | (int64_t(p[pos + 3]) << 8) | (int64_t(p[pos + 4]) << 16);
        const int argument = Get16(p + pos + 6);
        // A chunk cut off by the end of the file ends the walk; the sound decoded before it is
        // kept.
        if (pos + 8 + size > length) {
            break;
        }
        const uint8_t* data = p + pos + 8;
        if (id == ROQ_SOUND_MONO || id == ROQ_SOUND_STEREO) {
            const int chunkChannels = id == ROQ_SOUND_MONO ? 1 : 2;
            // The first sound chunk fixes the channel count, as one PCM block cannot change it
            // midway.
            if (channels != 0 && channels != chunkChannels) {
                mixed = true;
                break;
            }
            channels = chunkChannels;
            int predictor[2];
            int64_t count = size;
            if (chunkChannels == 1) {
                predictor[0] = int16_t(argument);
            } else {
                // An odd last byte would leave a frame with only one channel, so it is dropped.
                count &= ~int64_t(1);
                // Stereo packs two start values into the argument, the high half of each channel:
                // 0x1234 starts the first at 0x1200 and the second at 0x3400. Mono uses all 16
                // bits.
                predictor[0] = int16_t(argument & 0xFF00);
                predictor[1] = int16_t(uint16_t(argument << 8));
            }
            for (int64_t i = 0; i < count; i++) {
                const int c = chunkChannels == 1 ? 0 : int(i & 1);
                const int b = data[i];
                // A byte holds a sign bit and a 7-bit root whose square is the change: 0x0A adds
                // 100 and 0x85 subtracts 25. The clamped result is the base for the channel's next
                // byte.
                const int step = (b & 0x7F) * (b & 0x7F);
                int v = (b & 0x80) != 0 ? predictor[c] - step : predictor[c] + step;
                v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
                predictor[c] = v;
                pcm.Append(int16_t(v));
            }
        }
        pos += 8 + size;
    }
    fileSystem->FreeFile(file);
    if (mixed) {
        return Refuse("LoadRoQ( %s ) : mixed mono/stereo RoQ audio chunks", path.c_str());
    }
    if (pcm.Num() == 0) {
        return false;
    }
    const int64_t keepStamp = timestamp;
    memset(&format, 0, sizeof(format));
    format.basic.formatTag = koWaveFile::FORMAT_PCM;
    format.basic.numChannels = uint16_t(channels);
    // RoQ sound runs at 22050 Hz, so the rate is fixed here; 44100 below is that rate times 2
    // bytes per sample.
    format.basic.samplesPerSec = 22050;
    format.basic.avgBytesPerSec = uint32_t(44100 * channels);
    format.basic.blockSize = uint16_t(2 * channels);
    format.basic.bitsPerSample = 16;
    const int frames = pcm.Num() / channels;
    const int bytes = frames * channels * 2;
    if (!FitsSampleMemory(bytes, path)) {
        return Refuse("LoadRoQ( %s ) : not loaded", path.c_str());
    }
    void* data = Mem_Alloc(bytes);
    memcpy(data, pcm.Ptr(), size_t(bytes));
    SetSingleBlock(data, bytes, frames);
    timestamp = keepStamp;
    loaded = true;
    return true;
}

// Reads the big-endian layout that WriteGeneratedSample writes. `problem` keeps the first fault
// and skips the later steps, so the file is closed in one place before the sample is refused or
// accepted.
bool koSoundSample_OpenAL::LoadGeneratedSample(const koStr& path) {
    koFile* f = fileSystem->OpenFileRead(path.c_str());
    if (f == nullptr) {
        return false;
    }
    FreeData();
    const char* problem = nullptr;
    const int64_t length = f->Length();
    // Counts from the file are compared with this before anything is allocated, so a small file
    // cannot ask for a huge buffer.
    auto remaining = [&]() { return length - f->Tell(); };
    uint64_t stamp = 0;
    uint64_t loadedFlag = 0;
    int begin = 0;
    int frames = 0;
    int count = 0;
    int total = 0;
    int numBlocks = 0;
    uint8_t magic[4];
    if (f->Read(magic, 4) != 4 || !ReadBig(f, stamp, 8) || !ReadBig(f, loadedFlag, 1) ||
        !ReadBig32(f, begin) || !ReadBig32(f, frames)) {
        problem = "file too short";
    } else if (!koWaveFile::ReadWaveFormatDirect(format, f)) {
        problem = "bad format record";
    } else if ((problem = CheckFormat(format)) != nullptr) {
    } else if (!ReadBig32(f, count) || count < 0 || count > remaining()) {
        problem = "amplitude count runs past the end of the file";
    }
    // Each block needs at least 8 bytes for its two sizes, so with 80 bytes left more than 10
    // blocks cannot be true.
    if (problem == nullptr) {
        amplitude.SetNum(count);
        if (count > 0 && f->Read(amplitude.Ptr(), count) != count) {
            problem = "file too short";
        } else if (!ReadBig32(f, total) || !ReadBig32(f, numBlocks)) {
            problem = "file too short";
        } else if (numBlocks <= 0) {
            problem = "no data blocks";
        } else if (numBlocks > remaining() / 8) {
            problem = "block count runs past the end of the file";
        } else if (begin < 0 || frames < 0 || total < 0) {
            problem = "negative sizes";
        }
    }
    for (int i = 0; problem == nullptr && i < numBlocks; i++) {
        sampleBuffer_t block;
        if (!ReadBig32(f, block.numSamples) || !ReadBig32(f, block.bufferSize)) {
            problem = "file too short";
        } else if (block.numSamples < 0 || block.bufferSize < 0 || block.bufferSize > remaining()) {
            problem = "block size runs past the end of the file";
        } else if (!FitsSampleMemory(block.bufferSize, path)) {
            problem = "not loaded";
        } else {
            block.buffer = Mem_Alloc(block.bufferSize > 0 ? block.bufferSize : 1);
            if (f->Read(block.buffer, block.bufferSize) != block.bufferSize) {
                problem = "file too short";
            }
            // Appended even after a failed read, so that Refuse frees the buffer through FreeData.
            buffers.Append(block);
            CountHeldBytes(block.bufferSize);
        }
    }
    // MS_ADPCM_decode fails on a first block without one whole ADPCM block, so this is caught
    // here, where it ends in the tone.
    if (problem == nullptr && format.basic.formatTag == koWaveFile::FORMAT_ADPCM &&
        MSADPCMDecodedSize(format, buffers[0].bufferSize) <= 0) {
        problem = "no whole ADPCM block";
    }
    fileSystem->CloseFile(f);
    if (problem != nullptr) {
        return Refuse("LoadGeneratedSample( %s ) : %s", path.c_str(), problem);
    }
    // As in LoadWav: CheckFormat accepted the data as 16-bit, and the upload wants the PCM tag.
    if (format.basic.formatTag == koWaveFile::FORMAT_EXTENSIBLE) {
        format.basic.formatTag = koWaveFile::FORMAT_PCM;
    }
    // Set last from the file's own values, because FreeData above has reset them.
    timestamp = int64_t(stamp);
    loaded = loadedFlag != 0;
    playBegin = begin;
    playLength = frames;
    totalBufferSize = total;
    return true;
}

// Order and widths must match LoadGeneratedSample field by field; a change here needs the same
// change there. Negative numbers go out as their 32-bit pattern, which ReadBig32 turns back.
bool koSoundSample_OpenAL::WriteGeneratedSample(koFile* f) {
    f->Write("mzrt", 4);
    WriteBig(f, uint64_t(timestamp), 8);
    WriteBig(f, loaded ? 1 : 0, 1);
    WriteBig(f, uint32_t(playBegin), 4);
    WriteBig(f, uint32_t(playLength), 4);
    koWaveFile::WriteWaveFormatDirect(format, f);
    WriteBig(f, uint32_t(amplitude.Num()), 4);
    if (amplitude.Num() > 0) {
        f->Write(amplitude.Ptr(), amplitude.Num());
    }
    WriteBig(f, uint32_t(totalBufferSize), 4);
    WriteBig(f, uint32_t(buffers.Num()), 4);
    for (int i = 0; i < buffers.Num(); i++) {
        WriteBig(f, uint32_t(buffers[i].numSamples), 4);
        WriteBig(f, uint32_t(buffers[i].bufferSize), 4);
        f->Write(buffers[i].buffer, buffers[i].bufferSize);
    }
    return true;
}

// Converts one sound to the pre-generated form. The name comes without an extension, and the
// .msadpcm file is preferred to the .wav. CreateOpenALBuffer is not called, so ADPCM is written
// compressed; if neither file loads, nothing is written.
void koSoundSample_OpenAL::WriteAllSamples(const koStr& sampleName) {
    koSoundSample_OpenAL sample(sampleName.c_str());
    if (!sample.LoadWav(sampleName + ".msadpcm") && !sample.LoadWav(sampleName + ".wav")) {
        return;
    }
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out(("generated/" + sampleName + ".kowav").c_str(), "fs_basepath");
    if (out.File() != nullptr) {
        sample.WriteGeneratedSample(out.File());
        out.CommitOrWarn();
    }
}

// Runs after a loader has succeeded. It brings the data to 16-bit PCM in memory and then, if a
// context is current, copies the first block into an OpenAL buffer.
void koSoundSample_OpenAL::CreateOpenALBuffer() {
    const uint16_t tag = format.basic.formatTag;
    // Mends noise: left undecoded in the cache, the sample would later be
    // streamed as if it were PCM, so it becomes the tone before the error.
    if (tag == koWaveFile::FORMAT_XMA2) {
        MakeDefault();
        common->Error("koSoundSample_OpenAL::CreateOpenALBuffer: could not decode XMA2 '%s' to 16 bit format",
                      name.c_str());
    }
    // LoadWav and LoadGeneratedSample rename this tag to PCM, so it is met here only if a loader
    // leaves it in place.
    if (tag == koWaveFile::FORMAT_EXTENSIBLE) {
        MakeDefault();
        common->Error(
            "koSoundSample_OpenAL::CreateOpenALBuffer: could not decode extensible WAV format '%s' to 16 bit "
            "format",
            name.c_str());
    }
    if (buffers.Num() == 0) {
        // A generated file may declare no blocks: there is nothing to upload.
        common->Warning("koSoundSample_OpenAL::CreateOpenALBuffer: could not decode '%s' to 16 bit format",
                        name.c_str());
        MakeDefault();
        return;
    }
    // Decoded whether or not a device is open, so that a voice streaming the
    // data later reads PCM.
    if (tag == koWaveFile::FORMAT_ADPCM) {
        if (MS_ADPCM_decode(buffers[0]) != 0) {
            common->Error(
                "koSoundSample_OpenAL::CreateOpenALBuffer: could not decode ADPCM '%s' to 16 bit format",
                name.c_str());
        }
        // The format must now describe the decoded data, or it would be read as ADPCM again.
        // Stereo at 22050 Hz gets a block size of 4 and 88200 bytes per second; the ADPCM
        // coefficients no longer apply and are cleared.
        totalBufferSize = buffers[0].bufferSize;
        format.basic.formatTag = koWaveFile::FORMAT_PCM;
        format.basic.blockSize = uint16_t(2 * format.basic.numChannels);
        format.basic.bitsPerSample = 16;
        format.basic.avgBytesPerSec = format.basic.samplesPerSec * format.basic.blockSize;
        format.extraSize = 0;
        memset(&format.extra, 0, sizeof(format.extra));
    }
    if (!soundSystemLocal.hardware.HasCurrentContext()) {
        return;
    }
    // Clears an older error, so that the next check concerns alGenBuffers alone.
    AL_CHECK_ERROR();
    alGenBuffers(1, &openalBuffer);
    if (alGetError() != AL_NO_ERROR) {
        openalBuffer = 0;
        common->Error("koSoundSample_OpenAL::CreateOpenALBuffer: error generating OpenAL hardware buffer");
    }
    if (!alIsBuffer(openalBuffer)) {
        return;
    }
    const int frameBytes = 2 * NumChannels();
    // Rounds down to whole frames, as OpenAL refuses a partial one: 10 bytes of stereo become 8.
    const int size = buffers[0].bufferSize / frameBytes * frameBytes;
    alBufferData(openalBuffer, GetOpenALBufferFormat(), buffers[0].buffer, size, SampleRate());
    if (alGetError() != AL_NO_ERROR) {
        common->Error(
            "koSoundSample_OpenAL::CreateOpenALBuffer: error loading data into OpenAL hardware buffer");
    }
}

// Loads the sample afresh under its name. It always ends with something playable or an error
// raised during the upload: if no candidate loads, the tone is used.
void koSoundSample_OpenAL::LoadResource() {
    FreeData();
    // Names that begin with "_default", in any case, are the tone itself; with sound switched off
    // no file is read.
    if (name.Icmpn("_default", 8) == 0 || s_noSound.GetBool()) {
        MakeDefault();
        return;
    }
    koList<koStr> candidates;
    const char* language = cvarSystem->GetCVarString("sys_lang");
    // Voice lines are looked for in the player's language first. For "french", "sound/vo/a.wav" is
    // tried as "sound/vo_french/a.wav", then "sound/vo/french/a.wav", then under its own name.
    if (name.Find("/vo/") >= 0 && language != nullptr && language[0] != '\0') {
        koStr first = name;
        first.Replace("/vo/", va("/vo_%s/", language));
        koStr second = name;
        second.Replace("/vo/", va("/vo/%s/", language));
        candidates.Append(first);
        if (second != first) {
            candidates.Append(second);
        }
    }
    candidates.Append(name);

    for (int i = 0; i < candidates.Num(); i++) {
        const koStr& candidate = candidates[i];
        const bool roq = IsRoQName(candidate);
        // The file system drops a leading "/" of the other loaders' names;
        // behind the folder prefix it would stay.
        koStr generated = candidate[0] == '/' ? candidate.c_str() + 1 : candidate.c_str();
        // "/sound/a.wav" becomes "generated/sound/a.kowav".
        generated.StripFileExtension();
        generated = "generated/" + generated + ".kowav";
        // The first loader to succeed ends the search, so the order is the preference: Ogg,
        // pre-generated, WAV. RoQ comes first for a name that ends in .roq and last for others. A
        // refused file returns false too, so the next form is still tried.
        if ((roq && LoadRoQ(WithExtension(candidate, ".roq"))) || LoadOgg(WithExtension(candidate, ".ogg")) ||
            LoadGeneratedSample(generated) || LoadWav(WithExtension(candidate, ".wav")) ||
            (!roq && LoadRoQ(WithExtension(candidate, ".roq")))) {
            CreateOpenALBuffer();
            return;
        }
    }
    // An earlier refusal may already have left a tone; this frees it and builds it again.
    MakeDefault();
}
