#ifndef TW_TESTS_SUPPORT_WAVEFILES_H
#define TW_TESTS_SUPPORT_WAVEFILES_H

// Builders of the little-endian records of RIFF WAVE files, for the sound
// tests and the whole-program tests that hand the programs sound files.

#include <cstdint>
#include <string>

inline std::string LE16(int v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff)};
}

inline std::string LE32(uint32_t v) {
    return LE16(int(v & 0xffff)) + LE16(int(v >> 16));
}

inline std::string Chunk(const char* id, const std::string& data) {
    return std::string(id, 4) + LE32(uint32_t(data.size())) + data;
}

inline std::string Riff(const std::string& chunks) {
    return "RIFF" + LE32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

inline std::string BasicFormat(int tag, int channels, int rate, int blockAlign, int bits) {
    return LE16(tag) + LE16(channels) + LE32(uint32_t(rate)) + LE32(uint32_t(rate * blockAlign)) +
           LE16(blockAlign) + LE16(bits);
}

#endif
