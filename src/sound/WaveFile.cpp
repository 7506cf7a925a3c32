/*
 * Indexes the chunks of a RIFF WAVE file, turns its format record and first loop into plain
 * values, and writes the same pieces back. Open scans the chunk headers into a table; the chunk
 * readers look an id up there, seek to its data and read, so they need a successful Open and move
 * the shared file position. Chunk-based and direct format reading meet in ParseFormat, which
 * decides whether a record is accepted. The static writers use no object state and write at the
 * current position of the given file, so the caller sets the order of the pieces.
 */
#include "sound/WaveFile.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

namespace {

uint16_t Get16(const uint8_t* p) {
    // Little-endian whatever the host's byte order: 0x66 then 0x01 gives 0x166.
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// 00000001-0000-0010-8000-00AA00389B71 as stored.
const uint8_t pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Room for the longest record, 16 + 2 + 34 = 52 bytes. A new tag with a longer extra part must
// raise this, since the direct reader and writer fill buffers of this size.
constexpr int MAX_FORMAT_RECORD = koWaveFile::BASIC_FORMAT_SIZE + 2 + koWaveFile::XMA2_EXTRA_SIZE;

// Parses a format record of `size` bytes. Every field read lies inside the
// bytes given: a record too short for what its tag needs is refused.
const char* ParseFormat(const uint8_t* p, int size, koWaveFile::waveFmt_t& format) {
    memset(&format, 0, sizeof(format));
    if (size < koWaveFile::BASIC_FORMAT_SIZE) {
        return "Format chunk too small";
    }
    format.basic.formatTag = Get16(p);
    format.basic.numChannels = Get16(p + 2);
    format.basic.samplesPerSec = Get32(p + 4);
    format.basic.avgBytesPerSec = Get32(p + 8);
    format.basic.blockSize = Get16(p + 12);
    format.basic.bitsPerSample = Get16(p + 14);
    const uint16_t tag = format.basic.formatTag;
    // PCM ends here, so bytes after the first 16 are ignored and extraSize stays zero.
    if (tag == koWaveFile::FORMAT_PCM) {
        return nullptr;
    }
    if (tag != koWaveFile::FORMAT_ADPCM && tag != koWaveFile::FORMAT_XMA2 &&
        tag != koWaveFile::FORMAT_EXTENSIBLE) {
        return "Unknown wave format tag";
    }
    if (size < koWaveFile::BASIC_FORMAT_SIZE + 2) {
        return "Format chunk too small";
    }
    format.extraSize = Get16(p + 16);
    const uint8_t* e = p + 18;
    // The extra size must match the tag exactly. For ADPCM it is 50 - 16 - 2 = 32: two 16-bit
    // fields and seven pairs of 16-bit coefficients (4 + 7 * 4).
    const int expected = koWaveFile::FormatRecordSize(tag) - koWaveFile::BASIC_FORMAT_SIZE - 2;
    if (format.extraSize != expected) {
        if (tag == koWaveFile::FORMAT_ADPCM) {
            return "Incorrect number of coefficients in ADPCM file";
        }
        if (tag == koWaveFile::FORMAT_XMA2) {
            return "Incorrect chunk size in XMA2 file";
        }
        return "Incorrect chunk size in extensible wave file";
    }
    // extraSize is only the record's claim; the bytes really at hand are checked too.
    if (size < koWaveFile::BASIC_FORMAT_SIZE + 2 + expected) {
        return "Format chunk too small";
    }
    if (tag == koWaveFile::FORMAT_ADPCM) {
        auto& a = format.extra.adpcm;
        a.samplesPerBlock = Get16(e);
        a.numCoef = Get16(e + 2);
        for (int i = 0; i < 7; i++) {
            a.aCoef[i].coef1 = int16_t(Get16(e + 4 + 4 * i));
            a.aCoef[i].coef2 = int16_t(Get16(e + 6 + 4 * i));
        }
    } else if (tag == koWaveFile::FORMAT_XMA2) {
        // Copied field by field because the stored record is packed: channelMask sits at byte 2
        // there, while the struct aligns it to 4.
        auto& x = format.extra.xma2;
        x.numStreams = Get16(e);
        x.channelMask = Get32(e + 2);
        x.samplesEncoded = Get32(e + 6);
        x.bytesPerBlock = Get32(e + 10);
        x.playBegin = Get32(e + 14);
        x.playLength = Get32(e + 18);
        x.loopBegin = Get32(e + 22);
        x.loopLength = Get32(e + 26);
        x.loopCount = e[30];
        x.encoderVersion = e[31];
        x.blockCount = Get16(e + 32);
    } else {
        auto& x = format.extra.extensible;
        x.validBitsPerSample = Get16(e);
        x.channelMask = Get32(e + 2);
        memcpy(x.subFormat, e + 6, 16);
        if (memcmp(x.subFormat, pcmSubFormat, 16) != 0) {
            return "Unsupported Extensible format";
        }
    }
    return nullptr;
}

}  // namespace

int koWaveFile::FormatRecordSize(uint16_t formatTag) {
    switch (formatTag) {
        case FORMAT_PCM:
            return BASIC_FORMAT_SIZE;
        case FORMAT_ADPCM:
            return BASIC_FORMAT_SIZE + 2 + ADPCM_EXTRA_SIZE;
        case FORMAT_XMA2:
            return BASIC_FORMAT_SIZE + 2 + XMA2_EXTRA_SIZE;
        case FORMAT_EXTENSIBLE:
            return BASIC_FORMAT_SIZE + 2 + EXTENSIBLE_EXTRA_SIZE;
        default:
            return 0;
    }
}

bool koWaveFile::Open(const char* path) {
    // Drops an earlier file and its index, so one object can open several files in turn.
    Close();
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    file = fileSystem->OpenFileRead(path);
    if (file == nullptr) {
        return false;
    }
    const int64_t length = file->Length();
    if (length <= 0) {
        Close();
        return false;
    }
    uint8_t header[12];
    // The size field counts what follows it, so it must at least cover the four bytes of WAVE.
    if (file->Read(header, 12) != 12 || memcmp(header, "RIFF", 4) != 0 ||
        memcmp(header + 8, "WAVE", 4) != 0 || Get32(header + 4) <= 3) {
        common->Warning("Header is not RIFF WAVE in %s", path);
        Close();
        return false;
    }
    // The size leaves out the first 8 bytes, so they are added back, in 64 bits because a size
    // near 4 GB would wrap in 32. A size of 36 gives an end of 44.
    const int64_t end = int64_t(Get32(header + 4)) + 8;
    int64_t offset = 12;
    while (offset < end) {
        uint8_t chunk[8];
        // A header that cannot be read whole ends the scan, but the chunks already indexed are
        // kept and Open still succeeds.
        if (file->Seek(long(offset), FS_SEEK_SET) != 0 || file->Read(chunk, 8) != 8) {
            break;
        }
        // Tested after another header has been read, so exactly 32 chunks pass and a 33rd makes
        // Open fail before the table overruns.
        if (numChunks == MAX_CHUNKS) {
            common->Warning("More than %d chunks in %s", MAX_CHUNKS, path);
            Close();
            return false;
        }
        const uint32_t size = Get32(chunk + 4);
        const int64_t dataOffset = offset + 8;
        // The id is built high byte first to match FourCC, while the size beside it is
        // little-endian.
        chunks[numChunks].id = (uint32_t(chunk[0]) << 24) | (uint32_t(chunk[1]) << 16) |
                               (uint32_t(chunk[2]) << 8) | uint32_t(chunk[3]);
        chunks[numChunks].size = size;
        chunks[numChunks].offset = uint32_t(dataOffset);
        numChunks++;
        // Even an empty chunk moves the scan on by its 8-byte header, so the loop cannot stall.
        offset = dataOffset + size;
    }
    return true;
}

void koWaveFile::Close() {
    if (file != nullptr) {
        fileSystem->CloseFile(file);
        file = nullptr;
    }
    numChunks = 0;
}

const koWaveFile::chunk_t* koWaveFile::FindChunk(uint32_t id) const {
    // If an id occurs twice, the first chunk in file order wins.
    for (int i = 0; i < numChunks; i++) {
        if (chunks[i].id == id) {
            return &chunks[i];
        }
    }
    return nullptr;
}

// Leaves the file at the chunk's first data byte and returns its size. A result of 0 stands for a
// missing chunk, a closed file and an empty chunk alike.
uint32_t koWaveFile::SeekToChunk(uint32_t id) {
    const chunk_t* c = FindChunk(id);
    if (c == nullptr || file == nullptr) {
        return 0;
    }
    file->Seek(long(c->offset), FS_SEEK_SET);
    return c->size;
}

uint32_t koWaveFile::GetChunkOffset(uint32_t id) const {
    const chunk_t* c = FindChunk(id);
    // The first chunk's data starts at byte 20, so 0 is free to mean not found.
    return c != nullptr ? c->offset : 0;
}

const char* koWaveFile::ReadWaveFormat(waveFmt_t& format) {
    memset(&format, 0, sizeof(format));
    const uint32_t size = SeekToChunk(FourCC("fmt "));
    if (size == 0) {
        return "No format chunk";
    }
    if (size < uint32_t(BASIC_FORMAT_SIZE)) {
        return "Format chunk too small";
    }
    uint8_t record[MAX_FORMAT_RECORD];
    // A longer chunk is read only up to the 52 bytes a record can need. The count really read goes
    // to ParseFormat, so a short read is refused there.
    const int want = size < uint32_t(MAX_FORMAT_RECORD) ? int(size) : MAX_FORMAT_RECORD;
    const int got = file->Read(record, want);
    return ParseFormat(record, got > 0 ? got : 0, format);
}

// The fixed part takes 36 bytes and each loop 24, so one loop needs a chunk of at least 60. Only
// the first loop is read, and start and end keep their values on failure.
bool koWaveFile::ReadLoopData(int& start, int& end) {
    const uint32_t size = SeekToChunk(FourCC("smpl"));
    if (size < 36) {
        return false;
    }
    uint8_t header[36];
    if (file->Read(header, 36) != 36) {
        return false;
    }
    if (Get32(header + 28) == 0 || size < 36 + 24) {
        return false;
    }
    uint8_t loop[24];
    if (file->Read(loop, 24) != 24) {
        return false;
    }
    if (Get32(loop + 4) != 0) {
        common->Warning("Invalid loop type in %s", file->GetName());
        return false;
    }
    start = int(Get32(loop + 8));
    end = int(Get32(loop + 12));
    return true;
}

// Reads a bare record, without a chunk header, from the file's current position. The tag in the
// first 16 bytes tells how many more belong to it: 34 for ADPCM, none for PCM.
bool koWaveFile::ReadWaveFormatDirect(waveFmt_t& format, koFile* f) {
    memset(&format, 0, sizeof(format));
    uint8_t record[MAX_FORMAT_RECORD];
    if (f->Read(record, BASIC_FORMAT_SIZE) != BASIC_FORMAT_SIZE) {
        return false;
    }
    const int total = FormatRecordSize(Get16(record));
    if (total == 0) {
        return false;
    }
    if (total > BASIC_FORMAT_SIZE &&
        f->Read(record + BASIC_FORMAT_SIZE, total - BASIC_FORMAT_SIZE) != total - BASIC_FORMAT_SIZE) {
        return false;
    }
    return ParseFormat(record, total, format) == nullptr;
}

// Counterpart of ReadWaveFormatDirect. The extra size comes from the tag, not from
// format.extraSize, and an unknown tag returns false with the basic 16 bytes already written.
bool koWaveFile::WriteWaveFormatDirect(waveFmt_t& format, koFile* f) {
    uint8_t record[MAX_FORMAT_RECORD] = {};
    Put16(record, format.basic.formatTag);
    Put16(record + 2, format.basic.numChannels);
    Put32(record + 4, format.basic.samplesPerSec);
    Put32(record + 8, format.basic.avgBytesPerSec);
    Put16(record + 12, format.basic.blockSize);
    Put16(record + 14, format.basic.bitsPerSample);
    f->Write(record, BASIC_FORMAT_SIZE);
    const uint16_t tag = format.basic.formatTag;
    if (tag == FORMAT_PCM) {
        return true;
    }
    const int total = FormatRecordSize(tag);
    if (total == 0) {
        return false;
    }
    uint8_t* e = record + 18;
    Put16(record + 16, uint16_t(total - BASIC_FORMAT_SIZE - 2));
    if (tag == FORMAT_ADPCM) {
        const auto& a = format.extra.adpcm;
        Put16(e, a.samplesPerBlock);
        Put16(e + 2, a.numCoef);
        for (int i = 0; i < 7; i++) {
            Put16(e + 4 + 4 * i, uint16_t(a.aCoef[i].coef1));
            Put16(e + 6 + 4 * i, uint16_t(a.aCoef[i].coef2));
        }
    } else if (tag == FORMAT_XMA2) {
        const auto& x = format.extra.xma2;
        Put16(e, x.numStreams);
        Put32(e + 2, x.channelMask);
        Put32(e + 6, x.samplesEncoded);
        Put32(e + 10, x.bytesPerBlock);
        Put32(e + 14, x.playBegin);
        Put32(e + 18, x.playLength);
        Put32(e + 22, x.loopBegin);
        Put32(e + 26, x.loopLength);
        e[30] = x.loopCount;
        e[31] = x.encoderVersion;
        Put16(e + 32, x.blockCount);
    } else {
        const auto& x = format.extra.extensible;
        Put16(e, x.validBitsPerSample);
        Put32(e + 2, x.channelMask);
        memcpy(e + 6, x.subFormat, 16);
    }
    f->Write(record + BASIC_FORMAT_SIZE, total - BASIC_FORMAT_SIZE);
    return true;
}

// size goes out as given; Open expects it to count everything after the size field, WAVE included.
bool koWaveFile::WriteHeaderDirect(uint32_t size, koFile* f) {
    uint8_t header[12];
    memcpy(header, "RIFF", 4);
    Put32(header + 4, size);
    memcpy(header + 8, "WAVE", 4);
    f->Write(header, 12);
    return true;
}

bool koWaveFile::WriteSampleDataDirect(const koList<sampleData_t>& loops, koFile* f) {
    // Holds the 8-byte chunk header and the 36-byte fixed part, zero where nothing is set below.
    // Two loops give a chunk size of 36 + 48 = 84.
    uint8_t header[44] = {};
    memcpy(header, "smpl", 4);
    Put32(header + 4, uint32_t(36 + 24 * loops.Num()));
    Put32(header + 8 + 28, uint32_t(loops.Num()));
    f->Write(header, 44);
    for (int i = 0; i < loops.Num(); i++) {
        // The type at byte 4 stays zero, the one value ReadLoopData accepts.
        uint8_t loop[24] = {};
        Put32(loop + 8, loops[i].start);
        Put32(loop + 12, loops[i].end);
        f->Write(loop, 24);
    }
    return true;
}

bool koWaveFile::WriteDataDirect(const char* data, uint32_t size, koFile* f) {
    uint8_t header[8];
    memcpy(header, "data", 4);
    Put32(header + 4, size);
    f->Write(header, 8);
    f->Write(data, int(size));
    return true;
}
