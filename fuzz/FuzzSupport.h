#ifndef TW_FUZZ_FUZZSUPPORT_H
#define TW_FUZZ_FUZZSUPPORT_H

// What every fuzz target shares: the recording stand-ins of the engine's
// services, installed once for the life of the process, and a reader that
// takes small choices off the front of an input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/TestServices.h"
#include "sys/Net.h"

class koAsyncServer;
class koCompressor;
class koDeclTestFileSystem;

// The stand-ins, with the core library started, on first use.
koTestServices& FuzzServices();

// Also swaps in the real command and cvar systems (every static cvar
// registered), for targets whose parser reads or sets cvars.
void FuzzUseEngineCommandSystems();

// Starts the command and cvar systems afresh: no cvar, command or buffered
// text an input created is left for the next one.
void FuzzRestartEngineCommandSystems();

// The math tables, made once for the whole run.
void FuzzStartMath();

// A new in-memory file system in place of the engine's, with the math tables
// and a recording game, for targets that start the declaration manager.
koDeclTestFileSystem* FuzzNewDeclFiles();

// Forgets what the last input printed and wrote, so the records the
// stand-ins keep do not grow from one input to the next.
void FuzzForgetOutput();

// A private folder below the system's temporary folder, made on first use
// and removed when the process ends; the only place a target writes to disk.
const std::string& FuzzTempDir();

// Every compression scheme, in one order shared by the compressor target
// and the seeds written for it, so a seed's first byte picks its scheme.
using koFuzzCompressorAlloc = koCompressor* (*)();
constexpr int FUZZ_NUM_COMPRESSOR_SCHEMES = 9;
extern const koFuzzCompressorAlloc fuzzCompressorSchemes[FUZZ_NUM_COMPRESSOR_SCHEMES];

// The loopback peer 127.0.0.1 at `port`, where the network targets'
// packets come from.
netadr_t FuzzLoopbackPeer(int port);

// The server the network targets feed, made once and reset for each input:
// active, server identifier 3, game-init identifier 5, frame 0, nothing limited yet,
// and slot 0 connected to `peer` with client identifier `clientId`.
koAsyncServer& FuzzServerWithClient(const netadr_t& peer, int clientId);

// Splits an input into choices and a rest. Every read is bounded; a read past
// the end yields zeros, so any input is a valid sequence of choices.
class koFuzzInput {
public:
    koFuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool Empty() const { return pos >= size; }
    size_t Left() const { return size - pos; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    int Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int>(v);
    }
    // Up to maxLength bytes, ending early at a zero or newline byte, which is
    // consumed; lets text seeds spell out one field per line.
    std::string Line(size_t maxLength = 4096) {
        std::string out;
        while (pos < size && out.size() < maxLength) {
            const char c = static_cast<char>(data[pos++]);
            if (c == '\0' || c == '\n') {
                break;
            }
            out += c;
        }
        return out;
    }
    // A body after its 16-bit length, cut to what is left and to maxLength;
    // returns the length copied to out.
    int Body(uint8_t* out, int maxLength) {
        int length = Byte();
        length |= Byte() << 8;
        if (static_cast<size_t>(length) > Left()) {
            length = static_cast<int>(Left());
        }
        if (length > maxLength) {
            length = maxLength;
        }
        for (int i = 0; i < length; i++) {
            out[i] = Byte();
        }
        return length;
    }
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(data + pos), size - pos);
        pos = size;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

#endif
