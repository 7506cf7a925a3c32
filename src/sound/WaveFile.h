#ifndef TW_SOUND_WAVEFILE_H
#define TW_SOUND_WAVEFILE_H

#include <cstdint>

#include "library/List.h"

class koFile;

// Reads RIFF WAVE files: indexes the chunks, reads and checks the format
// chunk, positions the file at a chunk's data and reads loop points. The
// static writers put out the pieces of a WAVE file and the format record
// that pre-generated samples embed.
class koWaveFile {
public:
    enum formatTag_t : uint16_t {
        FORMAT_PCM = 1,
        FORMAT_ADPCM = 2,
        FORMAT_XMA2 = 0x166,
        FORMAT_EXTENSIBLE = 0xFFFF,
    };

    // The format chunk as stored (little-endian); parts a format does not
    // fill stay zero.
    struct waveFmt_t {
        struct basic_t {
            uint16_t formatTag;
            uint16_t numChannels;
            uint32_t samplesPerSec;
            uint32_t avgBytesPerSec;
            uint16_t blockSize;
            uint16_t bitsPerSample;
        } basic;
        uint16_t extraSize;
        union {
            struct adpcm_t {
                uint16_t samplesPerBlock;
                uint16_t numCoef;
                struct coef_t {
                    int16_t coef1;
                    int16_t coef2;
                } aCoef[7];
            } adpcm;
            struct xma2_t {
                uint16_t numStreams;
                uint32_t channelMask;
                uint32_t samplesEncoded;
                uint32_t bytesPerBlock;
                uint32_t playBegin;
                uint32_t playLength;
                uint32_t loopBegin;
                uint32_t loopLength;
                uint8_t loopCount;
                uint8_t encoderVersion;
                uint16_t blockCount;
            } xma2;
            struct extensible_t {
                uint16_t validBitsPerSample;
                uint32_t channelMask;
                uint8_t subFormat[16];
            } extensible;
        } extra;
    };

    // One loop for the writer.
    struct sampleData_t {
        uint32_t start;
        uint32_t end;
    };

    static constexpr int MAX_CHUNKS = 32;
    static constexpr int BASIC_FORMAT_SIZE = 16;
    static constexpr int ADPCM_EXTRA_SIZE = 32;
    static constexpr int XMA2_EXTRA_SIZE = 34;
    static constexpr int EXTENSIBLE_EXTRA_SIZE = 22;

    // Identifiers are the four characters read as a big-endian number.
    static constexpr uint32_t FourCC(const char (&id)[5]) {
        return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
               (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
    }

    koWaveFile() = default;
    ~koWaveFile() { Close(); }
    koWaveFile(const koWaveFile&) = delete;
    koWaveFile& operator=(const koWaveFile&) = delete;

    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return file != nullptr; }
    koFile* File() const { return file; }

    uint32_t SeekToChunk(uint32_t id);
    uint32_t GetChunkOffset(uint32_t id) const;
    // Null when the format is usable, else the reason it is not.
    const char* ReadWaveFormat(waveFmt_t& format);
    bool ReadLoopData(int& start, int& end);

    // Bytes of a format record for its tag: 16, or 16 + 2 + the extra part;
    // 0 for a tag this reader does not know.
    static int FormatRecordSize(uint16_t formatTag);
    static bool ReadWaveFormatDirect(waveFmt_t& format, koFile* f);
    static bool WriteWaveFormatDirect(waveFmt_t& format, koFile* f);
    static bool WriteHeaderDirect(uint32_t size, koFile* f);
    static bool WriteSampleDataDirect(const koList<sampleData_t>& loops, koFile* f);
    static bool WriteDataDirect(const char* data, uint32_t size, koFile* f);

private:
    struct chunk_t {
        uint32_t id;
        uint32_t size;
        uint32_t offset;
    };
    const chunk_t* FindChunk(uint32_t id) const;

    koFile* file = nullptr;
    int numChunks = 0;
    chunk_t chunks[MAX_CHUNKS];
};

#endif
