#ifndef TW_SOUND_OPENAL_SOUNDSAMPLE_OPENAL_H
#define TW_SOUND_OPENAL_SOUNDSAMPLE_OPENAL_H

#include <cstdint>

#include "library/List.h"
#include "library/Str.h"
#include "sound/WaveFile.h"

class koFile;

// One decoded data block of a sample.
struct sampleBuffer_t {
    void* buffer;    // owned, from Mem_Alloc
    int bufferSize;  // bytes
    int numSamples;  // sample frames in this block
};

// One sound file decoded whole into memory as 16-bit PCM (MS-ADPCM is
// decoded when it is uploaded) and held in one OpenAL buffer.
class koSoundSample_OpenAL {
public:
    // The time stamp of a sample that plays the built-in tone.
    static constexpr int64_t DEFAULT_TIMESTAMP = 4294967295LL;

    explicit koSoundSample_OpenAL(const char* name);
    virtual ~koSoundSample_OpenAL();
    koSoundSample_OpenAL(const koSoundSample_OpenAL&) = delete;
    koSoundSample_OpenAL& operator=(const koSoundSample_OpenAL&) = delete;

    virtual void LoadResource();

    void FreeData();
    void MakeDefault();
    float GetAmplitude(int milliseconds) const;
    int GetOpenALBufferFormat() const;

    bool LoadWav(const koStr& path);
    bool LoadOgg(const koStr& path);
    bool LoadRoQ(const koStr& path);
    bool LoadGeneratedSample(const koStr& path);
    bool LoadAmplitude(const koStr& path);
    void CreateOpenALBuffer();
    bool WriteGeneratedSample(koFile* f);
    static void WriteAllSamples(const koStr& name);
    int MS_ADPCM_decode(sampleBuffer_t& block);

    const char* GetName() const { return name.c_str(); }
    bool IsDefault() const { return timestamp == DEFAULT_TIMESTAMP; }
    bool IsLoaded() const { return loaded; }
    int SampleRate() const { return int(format.basic.samplesPerSec); }
    int NumChannels() const { return format.basic.numChannels; }
    // playLength in milliseconds; 0 below 100 samples a second.
    int LengthInMsec() const;
    int BufferSize() const { return totalBufferSize; }

    // Reasons a decoded format cannot be played, as warning texts; null when
    // it can. Checks what the decoders and the upload rely on.
    static const char* CheckFormat(const koWaveFile::waveFmt_t& format);
    // Bytes of 16-bit output for `size` bytes of MS-ADPCM: whole blocks only.
    static int64_t MSADPCMDecodedSize(const koWaveFile::waveFmt_t& format, int size);
    // Decodes the whole blocks of `in` into `out` (MSADPCMDecodedSize bytes);
    // the format must have passed CheckFormat.
    static void DecodeMSADPCM(const koWaveFile::waveFmt_t& format, const uint8_t* in, int size, int16_t* out);

    koStr name;
    int64_t timestamp = DEFAULT_TIMESTAMP;
    bool loaded = false;
    bool neverPurge = false;
    bool levelLoadReferenced = false;
    int totalBufferSize = 0;
    koList<sampleBuffer_t> buffers;
    unsigned int openalBuffer = 0;
    int playBegin = 0;
    int playLength = 0;
    koWaveFile::waveFmt_t format;
    koList<uint8_t> amplitude;
    // The decoded sound all samples together may hold, and hold now.
    static int64_t sampleMemoryLimit;
    static int64_t SampleMemoryHeld();

private:
    // Takes ownership of `data` as the sample's one block.
    void SetSingleBlock(void* data, int size, int frames);
    // Whether `bytes` more of decoded sound fit what all samples together may
    // hold; when not, warns naming `path`.
    static bool FitsSampleMemory(int64_t bytes, const koStr& path);
    // What samples may still take, within what all loaded assets may hold.
    static int64_t SampleMemoryLeft();
    // Counts `bytes` more (or fewer) as held by this sample.
    void CountHeldBytes(int64_t bytes);

    int64_t heldBytes = 0;
    // Warning, then the built-in tone; always false for the loader's result.
    bool Refuse(const char* fmt, ...);
};

// The sample type the rest of the sound system names.
class koSoundSample : public koSoundSample_OpenAL {
public:
    using koSoundSample_OpenAL::koSoundSample_OpenAL;
};

#endif
