#ifndef TW_TESTS_RENDERER_LWOBYTES_H
#define TW_TESTS_RENDERER_LWOBYTES_H

// Writes LightWave object bytes (big-endian values, padded strings and
// chunks), for the reader's tests and for its fuzz seeds.

#include <cstdint>
#include <cstring>
#include <string>

struct koLwoBytes {
    std::string b;

    koLwoBytes& U1(int v) {
        b += static_cast<char>(v & 0xFF);
        return *this;
    }
    koLwoBytes& U2(int v) { return U1(v >> 8).U1(v); }
    koLwoBytes& U4(uint32_t v) { return U2(static_cast<int>(v >> 16)).U2(static_cast<int>(v & 0xFFFF)); }
    koLwoBytes& ID(const char* id) {
        b.append(id, 4);
        return *this;
    }
    koLwoBytes& F4(float f) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        return U4(bits);
    }
    koLwoBytes& VX(int v) { return v < 0xFF00 ? U2(v) : U1(0xFF).U1(v >> 16).U2(v); }
    // NUL-terminated and padded to an even length
    koLwoBytes& S0(const std::string& s) {
        b += s;
        b += '\0';
        if ((s.size() + 1) & 1) {
            b += '\0';
        }
        return *this;
    }
    koLwoBytes& Raw(const std::string& s) {
        b += s;
        return *this;
    }
    // a sub-chunk: identifier and 16-bit size
    koLwoBytes& Sub(const char* id, const koLwoBytes& body) {
        ID(id).U2(static_cast<int>(body.b.size())).Raw(body.b);
        if (body.b.size() & 1) {
            U1(0);
        }
        return *this;
    }
    // a chunk: identifier and 32-bit size
    koLwoBytes& Chunk(const char* id, const koLwoBytes& body) {
        ID(id).U4(static_cast<uint32_t>(body.b.size())).Raw(body.b);
        if (body.b.size() & 1) {
            U1(0);
        }
        return *this;
    }
    // the whole file: a FORM of the given type around the chunks
    static std::string Form(const char* type, const koLwoBytes& chunks) {
        koLwoBytes f;
        f.ID("FORM").U4(static_cast<uint32_t>(chunks.b.size() + 4)).ID(type).Raw(chunks.b);
        return f.b;
    }
};

#endif
