#ifndef TW_TESTS_SUPPORT_ROQWRITER_H
#define TW_TESTS_SUPPORT_ROQWRITER_H

// A tiny RoQ video writer for tests, fuzz seeds and benchmarks: it lays out
// chunks exactly as given and builds VQ code streams from codes and bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class koRoqCodeStream {
public:
    // One 2-bit code; code words are opened as the codes need them.
    void Code(int c) {
        if (used == 8) {
            wordPos = out.size();
            out += std::string(2, '\0');
            used = 0;
        }
        const int shift = 14 - 2 * used;
        unsigned word =
            static_cast<unsigned char>(out[wordPos]) | (static_cast<unsigned char>(out[wordPos + 1]) << 8);
        word |= static_cast<unsigned>(c & 3) << shift;
        out[wordPos] = static_cast<char>(word & 0xFF);
        out[wordPos + 1] = static_cast<char>(word >> 8);
        used++;
    }
    void Byte(int b) { out += static_cast<char>(b & 0xFF); }

    std::string out;

private:
    size_t wordPos = 0;
    int used = 8;
};

class koRoqWriter {
public:
    explicit koRoqWriter(int frameRate = 30) {
        Short(0x1084);
        data += std::string(4, '\xff');
        data += static_cast<char>(frameRate);
        data += '\0';
    }

    void Chunk(int type, int arg, const std::string& payload) {
        Short(type);
        const size_t n = payload.size();
        data += static_cast<char>(n & 0xFF);
        data += static_cast<char>((n >> 8) & 0xFF);
        data += static_cast<char>((n >> 16) & 0xFF);
        data += '\0';
        Short(arg);
        data += payload;
    }

    void QuadInfo(int width, int height) {
        std::string p;
        for (int v : {width, height, 8, 4}) {
            p += static_cast<char>(v & 0xFF);
            p += static_cast<char>((v >> 8) & 0xFF);
        }
        Chunk(0x1001, 0, p);
    }

    // 2x2 entries (Y0..Y3, U, V) and 4x4 entries (four 2x2 indexes).
    void Codebook(const std::vector<std::array<int, 6>>& entries2,
                  const std::vector<std::array<int, 4>>& entries4) {
        std::string p;
        for (const auto& e : entries2) {
            for (int v : e)
                p += static_cast<char>(v);
        }
        for (const auto& e : entries4) {
            for (int v : e)
                p += static_cast<char>(v);
        }
        const int n2 = entries2.size() == 256 ? 0 : static_cast<int>(entries2.size());
        const int n4 = static_cast<int>(entries4.size() & 0xFF);
        Chunk(0x1002, (n2 << 8) | n4, p);
    }

    // biasX and biasY are the signed motion biases of the frame.
    void Frame(const koRoqCodeStream& codes, int biasX = 0, int biasY = 0) {
        Chunk(0x1011, ((biasX & 0xFF) << 8) | (biasY & 0xFF), codes.out);
    }

    std::string data;

private:
    void Short(int v) {
        data += static_cast<char>(v & 0xFF);
        data += static_cast<char>((v >> 8) & 0xFF);
    }
};

#endif
