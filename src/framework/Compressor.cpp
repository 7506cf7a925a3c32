/*
 * Coders that wrap a koFile and pack data on its way out or unpack it on its way in, behind the
 * same calls. Init picks file, direction and word length; a writer must end with FinishCompress,
 * or the last bits stay in memory. Most coders share the bit stream, which moves bits, low ones
 * first, between the caller's memory and a stream buffer that is filled from or emptied to the
 * file. The adaptive coders send no tables: the reader rebuilds the writer's model step by step,
 * so both sides must update it in the same order.
 */
#include "framework/Compressor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/Common.h"

// ---- factories ---------------------------------------------------------------

koCompressor* koCompressor::AllocNoCompression() { return new koCompressor_None(); }
// The objects come from plain new, so the caller owns what it gets and has to delete it. They hold
// no file until Init is called.
koCompressor* koCompressor::AllocBitStream() { return new koCompressor_BitStream(); }
koCompressor* koCompressor::AllocRunLength() { return new koCompressor_RunLength(); }
koCompressor* koCompressor::AllocRunLength_ZeroBased() { return new koCompressor_RunLength_ZeroBased(); }
koCompressor* koCompressor::AllocHuffman() { return new koCompressor_Huffman(); }
koCompressor* koCompressor::AllocArithmetic() { return new koCompressor_Arithmetic(); }
koCompressor* koCompressor::AllocLZSS() { return new koCompressor_LZSS(); }
koCompressor* koCompressor::AllocLZSS_WordAligned() { return new koCompressor_LZSS_WordAligned(); }
koCompressor* koCompressor::AllocLZW() { return new koCompressor_LZW(); }

// ---- pass-through --------------------------------------------------------------

koCompressor_None::koCompressor_None() : file(nullptr), compress(true) {}

// The word length is ignored here, since bytes pass through unchanged. Derived coders call this
// first to set the file and the direction. The file is only borrowed: no method here closes or
// deletes it.
void koCompressor_None::Init(koFile* f, bool doCompress, int) {
    file = f;
    compress = doCompress;
}

void koCompressor_None::FinishCompress() {}

float koCompressor_None::GetCompressionRatio() const { return 0.0f; }

const char* koCompressor_None::GetName() { return file ? file->GetName() : ""; }
const char* koCompressor_None::GetFullPath() { return file ? file->GetFullPath() : ""; }

int koCompressor_None::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    return file->Read(outData, outLength);
}

int koCompressor_None::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0 || file == nullptr) {
        return 0;
    }
    return file->Write(inData, inLength);
}

// These queries answer for the wrapped file, so with a packing coder the size and position are
// those of the packed data.
int koCompressor_None::Length() { return file ? file->Length() : 0; }
int64_t koCompressor_None::Timestamp() { return file ? file->Timestamp() : 0; }
int koCompressor_None::Tell() { return file ? file->Tell() : 0; }

void koCompressor_None::ForceFlush() {
    if (file) {
        file->ForceFlush();
    }
}

// Reaches the wrapped file only. Coded bytes that a derived coder still holds in its stream buffer
// are not written out by this call.
void koCompressor_None::Flush() {
    if (file) {
        file->ForceFlush();
    }
}

// The coders depend on everything read or written before, so a position cannot be jumped to.
int koCompressor_None::Seek(long, fsOrigin_t) {
    koLib::common->Error("cannot seek on koCompressor");
    return -1;
}

// ---- bit stream ------------------------------------------------------------------

koCompressor_BitStream::koCompressor_BitStream() { Init(nullptr, true, 8); }

void koCompressor_BitStream::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_None::Init(f, doCompress, wordLen);
    wordLength = wordLen;
    inputTotal = inputLength = inputByte = inputBit = 0;
    inputData = nullptr;
    outputTotal = outputLength = outputByte = outputBit = 0;
    outputData = nullptr;
}

// Input starts afresh on the caller's bytes, which must stay valid during the call. Output is set
// up only when outputLength is 0, so a half-filled byte from the previous Write is continued and
// many small writes form one unbroken bit stream.
void koCompressor_BitStream::InitCompress(const void* inData, const int inLength) {
    inputLength = inLength;
    inputByte = 0;
    inputBit = 0;
    inputData = static_cast<const byte*>(inData);
    if (outputLength == 0) {
        outputLength = STREAM_BUFFER_SIZE;
        outputByte = 0;
        outputBit = 0;
        outputData = streamBuffer;
    }
}

// The mirror of InitCompress: the output is fresh in each call, while unread input, down to the
// bit, carries over from the last one. A failed first load leaves a negative inputLength, which
// ends the read loops.
void koCompressor_BitStream::InitDecompress(void* outData, int outLength) {
    if (inputLength == 0) {
        inputLength = file->Read(streamBuffer, STREAM_BUFFER_SIZE);
        inputByte = 0;
        inputBit = 0;
        inputData = streamBuffer;
    }
    outputLength = outLength;
    outputByte = 0;
    outputBit = 0;
    outputData = static_cast<byte*>(outData);
}

// For coders that unpack into a block of their own. With no input loaded it also fetches the first
// buffer; otherwise only the output moves to the start of the block and the input position stays.
void koCompressor_BitStream::BeginBlockOutput(byte* blockBuffer, int capacity) {
    if (inputLength == 0) {
        InitDecompress(blockBuffer, capacity);
        return;
    }
    outputData = blockBuffer;
    outputLength = capacity;
    outputByte = 0;
    outputBit = 0;
}

// inputByte counts bytes already begun, so with inputBit above 0 the current byte is inputByte -
// 1. Reading 12 bits from the bytes 0xCD 0x0A takes 0xCD whole, then the low four bits of the
// second, and gives 0xACD with inputByte 2 and inputBit 4.
int koCompressor_BitStream::ReadBits(int numBits) {
    if (numBits <= 0) {
        return 0;
    }
    // Whole byte on a byte boundary: the common case.
    if (numBits == 8 && inputBit == 0 && inputByte < inputLength) {
        inputTotal++;
        return inputData[inputByte++];
    }
    unsigned int value = 0;
    int valueBits = 0;
    while (valueBits < numBits) {
        if (inputBit == 0) {
            // Only the stream buffer is refilled from the file. When compressing, inputData is the
            // caller's memory, and its end has to stay an end.
            if (inputByte >= inputLength && inputData == streamBuffer && file != nullptr) {
                inputLength = file->Read(streamBuffer, STREAM_BUFFER_SIZE);
                inputByte = 0;
            }
            inputByte++;
            inputTotal++;
        }
        int get = std::min(8 - inputBit, numBits - valueBits);
        // Past the caller's data (or the file's end) bits read as zero.
        unsigned int b = (inputByte - 1 < inputLength && inputData != nullptr) ? inputData[inputByte - 1] : 0u;
        value |= ((b >> inputBit) & ((1u << get) - 1u)) << valueBits;
        valueBits += get;
        inputBit = (inputBit + get) & 7;
    }
    return static_cast<int>(value);
}

// Bits go in low first. Writing the value 5 in 3 bits at outputBit 6 puts its two low bits in the
// top of the current byte, and the third becomes bit 0 of the next.
void koCompressor_BitStream::WriteBits(int value, int numBits) {
    if (numBits <= 0) {
        return;
    }
    if (outputLength == 0 && compress) {
        outputLength = STREAM_BUFFER_SIZE;
        outputByte = 0;
        outputBit = 0;
        outputData = streamBuffer;
    }
    unsigned int v = static_cast<unsigned int>(value);
    if (numBits == 8 && outputBit == 0 && outputByte < outputLength) {
        outputData[outputByte++] = static_cast<byte>(v);
        outputTotal++;
        return;
    }
    while (numBits > 0) {
        if (outputBit == 0) {
            // A full stream buffer is written out only when another byte is begun, so after the
            // last write it may still be full; FinishCompress takes care of that.
            if (outputByte >= outputLength && outputData == streamBuffer && file != nullptr) {
                file->Write(streamBuffer, outputByte);
                outputByte = 0;
            }
            // The bits are ORed in below, so a new byte must start at zero.
            if (outputByte < outputLength) {
                outputData[outputByte] = 0;
            }
            // Counts on even past the end of the caller's buffer. The run-length readers rely on
            // this, since they stop when outputByte exceeds the length asked for.
            outputByte++;
            outputTotal++;
        }
        int put = std::min(8 - outputBit, numBits);
        // Bits that fall beyond the caller's buffer are dropped.
        if (outputByte - 1 < outputLength) {
            outputData[outputByte - 1] |= static_cast<byte>((v & ((1u << put) - 1u)) << outputBit);
        }
        v >>= put;
        numBits -= put;
        outputBit = (outputBit + put) & 7;
    }
}

// Steps back within the current input and stops at its start. From inputByte 2 and inputBit 4 the
// position is bit 12; taking back 8 gives bit 4, that is inputByte 1 and inputBit 4. It is used on
// the compressing side, where no refill can have replaced the earlier bytes.
void koCompressor_BitStream::UnreadBits(int numBits) {
    int position = inputBit == 0 ? inputByte * 8 : (inputByte - 1) * 8 + inputBit;
    int target = std::max(0, position - numBits);
    int newByte = target % 8 == 0 ? target / 8 : target / 8 + 1;
    inputTotal -= inputByte - newByte;
    inputByte = newByte;
    inputBit = target % 8;
}

// Returns how many leading bits agree, at most maxBits. Whole bytes are compared only where both
// positions are on a byte boundary; positions with different bit offsets do not line up at all and
// go bit by bit.
int koCompressor_BitStream::Compare(const byte* src1, int bitPtr1, const byte* src2, int bitPtr2,
                                    int maxBits) const {
    int count = 0;
    while (count < maxBits) {
        int p1 = bitPtr1 + count;
        int p2 = bitPtr2 + count;
        if ((p1 & 7) == 0 && (p2 & 7) == 0 && maxBits - count >= 8) {
            byte a = src1[p1 >> 3];
            byte b = src2[p2 >> 3];
            if (a == b) {
                count += 8;
                continue;
            }
            // The lowest set bit of the XOR is the first difference: 0x0F against 0x1F gives 0x10,
            // so four more bits agree.
            return count + __builtin_ctz(static_cast<unsigned int>(a ^ b));
        }
        int bit1 = (src1[p1 >> 3] >> (p1 & 7)) & 1;
        int bit2 = (src2[p2 >> 3] >> (p2 & 7)) & 1;
        if (bit1 != bit2) {
            return count;
        }
        count++;
    }
    return count < 0 ? 0 : count;
}

void koCompressor_BitStream::FinishCompress() {
    if (!compress) {
        return;
    }
    if (outputByte > 0 && file != nullptr) {
        file->Write(streamBuffer, outputByte);
    }
    // A length of 0 makes the next InitCompress or WriteBits begin again at the start of the
    // stream buffer. The partial last byte has been written with its unused high bits zero.
    outputLength = 0;
    outputByte = 0;
    outputBit = 0;
}

// The percentage saved, measured against the unpacked size in both directions: 1000 bytes packed
// into 250 give 75. It needs at least one byte on the unpacked side.
float koCompressor_BitStream::GetCompressionRatio() const {
    if (compress) {
        return static_cast<float>(inputTotal - outputTotal) * 100.0f / static_cast<float>(inputTotal);
    }
    return static_cast<float>(outputTotal - inputTotal) * 100.0f / static_cast<float>(outputTotal);
}

int koCompressor_BitStream::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    InitCompress(inData, inLength);
    for (int i = 0; i < inLength; i++) {
        WriteBits(ReadBits(8), 8);
    }
    return inLength;
}

int koCompressor_BitStream::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    InitDecompress(outData, outLength);
    // Only a negative input length, from a failed load, ends this early. Past the end of the file
    // ReadBits supplies zeros and the loop goes on until the output is full.
    while (outputByte < outLength && inputLength >= 0) {
        WriteBits(ReadBits(8), 8);
    }
    return outputByte;
}

// ---- run-length ----------------------------------------------------------------------

void koCompressor_RunLength::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_BitStream::Init(f, doCompress, wordLen);
    // The word with all bits set, 255 for 8-bit words, announces a run. It therefore cannot stand
    // for itself and is itself coded as a run, even when it occurs once.
    breakSymbol = (1 << wordLen) - 1;
}

int koCompressor_RunLength::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    InitCompress(inData, inLength);
    const int numSymbols = 1 << wordLength;
    // The test lets one pass run on the zero bits beyond the data; the
    // decoder consumes that unit the same way, keeping equal-length reads
    // and writes in step.
    while (inputByte <= inputLength) {
        int symbol = ReadBits(wordLength);
        int count = 1;
        bool endedOnOther = true;
        int next = ReadBits(wordLength);
        while (next == symbol) {
            count++;
            // The limits follow from the count field, which holds 0 to numSymbols - 1. Ordinary
            // runs store count - 4 and so reach numSymbols + 3, while the break symbol stores
            // count - 1 and reaches numSymbols.
            if (count >= numSymbols && (count >= numSymbols + 3 || symbol == breakSymbol)) {
                endedOnOther = false;
                break;
            }
            next = ReadBits(wordLength);
        }
        if (endedOnOther) {
            // The word that ended the run belongs to the next pass. A run cut off at its limit has
            // read nothing beyond itself, so nothing is given back.
            UnreadBits(wordLength);
        }
        // A run takes three words, so it pays from four on. With 8-bit words ten bytes of 0x41
        // become 255, 0x41, 6, three of them stay as they are, and a single 255 becomes 255, 255,
        // 0.
        if (count > 3 || symbol == breakSymbol) {
            WriteBits(breakSymbol, wordLength);
            WriteBits(symbol, wordLength);
            WriteBits(symbol == breakSymbol ? count - 1 : count - 4, wordLength);
        } else {
            for (int i = 0; i < count; i++) {
                WriteBits(symbol, wordLength);
            }
        }
    }
    return inLength;
}

int koCompressor_RunLength::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    InitDecompress(outData, outLength);
    while (inputLength >= 0) {
        int symbol = ReadBits(wordLength);
        if (symbol != breakSymbol) {
            WriteBits(symbol, wordLength);
        } else {
            symbol = ReadBits(wordLength);
            int count = ReadBits(wordLength);
            count = symbol == breakSymbol ? count + 1 : count + 4;
            for (int i = 0; i < count; i++) {
                WriteBits(symbol, wordLength);
            }
        }
        // The test is for more than outLength, not for reaching it: the writer's last pass may
        // have coded a unit from beyond its data, and that unit has to be consumed before the next
        // Read starts.
        if (outputByte > outLength) {
            break;
        }
    }
    return DeliveredBytes(outLength);
}

// ---- zero-run ------------------------------------------------------------------------

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word-at-a-time coder packs bits little-endian");

// Bits of a 64-bit load shifted by up to 7 that are always valid.
constexpr int WINDOW_BITS = 56;
constexpr uint64_t WINDOW_MASK = (uint64_t{1} << WINDOW_BITS) - 1;

// The 56 or more bits from bit position `bit` of `data`; the caller makes
// sure the 8 bytes from bit >> 3 lie inside the data.
inline uint64_t BitWindow(const byte* data, int64_t bit) {
    uint64_t word;
    memcpy(&word, data + (bit >> 3), sizeof(word));
    return word >> (bit & 7);
}

// Appends bits least significant first, storing four whole bytes at a time;
// the caller leaves room for 4 bytes beyond each store and for the last
// partial word.
struct WordWriter {
    byte* data;
    int next;  // byte where `pending` starts
    uint64_t pending;
    int pendingBits;  // below 32 between calls

    // The writer continues the bit writer's partial byte, if any.
    WordWriter(byte* out, int outputByte, int outputBit)
        : data(out),
          next(outputBit != 0 ? outputByte - 1 : outputByte),
          pending(outputBit != 0 ? static_cast<uint64_t>(out[outputByte - 1] & ((1u << outputBit) - 1u)) : 0),
          pendingBits(outputBit) {}

    // Bits of value above numBits must be zero, or they would mix with the next item. With fewer
    // than 32 bits pending and at most 32 added, the sum fits in 64: 30 pending plus 5 stores one
    // word and keeps 3.
    void Put(uint64_t value, int numBits) {
        pending |= value << pendingBits;
        pendingBits += numBits;
        if (pendingBits >= 32) {
            const uint32_t word = static_cast<uint32_t>(pending);
            memcpy(data + next, &word, sizeof(word));
            next += 4;
            pending >>= 32;
            pendingBits -= 32;
        }
    }

    // A run of zero bits of any length.
    void PutZeros(int numBits) {
        // The bits of pending above pendingBits are already zero, so raising the count is enough
        // to append zeros. With 5 pending and 100 added, three words are stored and 9 bits remain.
        pendingBits += numBits;
        while (pendingBits >= 32) {
            const uint32_t word = static_cast<uint32_t>(pending);
            memcpy(data + next, &word, sizeof(word));
            next += 4;
            pending >>= 32;
            pendingBits -= 32;
        }
    }

    // Stores what is held as the bit writer would have left it: whole
    // bytes, then the partial byte with its unused high bits zero.
    void Finish(int& outputByte, int& outputBit) {
        while (pendingBits >= 8) {
            data[next++] = static_cast<byte>(pending);
            pending >>= 8;
            pendingBits -= 8;
        }
        if (pendingBits > 0) {
            data[next] = static_cast<byte>(pending);
            // Follows the convention of the bit writer, where outputByte includes the byte that is
            // only partly filled.
            outputByte = next + 1;
        } else {
            outputByte = next;
        }
        outputBit = pendingBits;
    }

    // Bytes the writer may still touch counting from `next`: a store of 4 and
    // the final bytes of the pending bits.
    static constexpr int SLACK = 8;
};

// Turns a byte count and bit offset into an absolute position: 2 and 4 give 12, and 2 and 0 give
// 16. The 64-bit result leaves room for lengths whose bit count exceeds an int.
inline int64_t BitPosition(int byteCount, int bit) {
    return bit == 0 ? static_cast<int64_t>(byteCount) * 8 : static_cast<int64_t>(byteCount - 1) * 8 + bit;
}

// Zero-run passes over symbols of W bits from bit p while p stays within
// inputLimit and the writer within outputLimit; returns the position
// reached. Where a whole run of N symbols fits in one window (W <= 3, the
// channel's width), a pass has no branch: symbols are about as often zero as
// not, so a branch would be mispredicted at every other pass.
template <int W>
int64_t CompressUnits(const byte* in, int64_t p, int64_t inputLimit, WordWriter& out, int outputLimit) {
    constexpr int N = 1 << W;
    constexpr uint64_t SYMBOL_MASK = (uint64_t{1} << W) - 1;
    do {
        const uint64_t window = BitWindow(in, p);
        const uint64_t symbol = window & SYMBOL_MASK;
        if constexpr (N * W <= WINDOW_BITS) {
            // The stop bit makes an all-zero window count as a long run.
            const int zeroBits = __builtin_ctzll((window & WINDOW_MASK) | (uint64_t{1} << WINDOW_BITS));
            const int run = zeroBits / W;
            const int count = run < N ? run : N;
            const bool literal = symbol != 0;
            // A zero run is one item of 2 * W bits: the low W bits are the zero symbol and the
            // high ones count - 1. For W = 3, five zero symbols give 4 << 3 in 6 bits and move p
            // on by 15. For a literal, count is 0 and the run value is not selected.
            out.Put(literal ? symbol : static_cast<uint64_t>(count - 1) << W, literal ? W : 2 * W);
            p += literal ? W : count * W;
        } else {
            if (symbol != 0) {
                out.Put(symbol, W);
                p += W;
                // In a do-while loop this jumps to the condition, so both limits are tested after
                // a literal as well.
                continue;
            }
            // Zero bits ahead, as many as needed to tell whether N symbols are zero.
            int64_t zeroBits = 0;
            uint64_t bits = window & WINDOW_MASK;
            // Looks no further than N symbols need. For W = 4 that is 64 bits: an all-zero first
            // window covers 56, a second load settles the rest, and the run is then capped at 16
            // symbols.
            while (bits == 0 && zeroBits + WINDOW_BITS < N * W) {
                zeroBits += WINDOW_BITS;
                bits = BitWindow(in, p + zeroBits) & WINDOW_MASK;
            }
            zeroBits += bits != 0 ? __builtin_ctzll(bits) : WINDOW_BITS;
            const int64_t run = zeroBits / W;
            const int count = run < N ? static_cast<int>(run) : N;
            out.Put(static_cast<uint64_t>(count - 1) << W, 2 * W);
            p += static_cast<int64_t>(count) * W;
        }
    } while (p <= inputLimit && out.next <= outputLimit);
    return p;
}

// Zero-run units decoded from bit p, as CompressUnits; a run of N symbols
// needs at most one store when N * W <= 32, so those widths have no branch
// but the store's.
template <int W>
int64_t DecompressUnits(const byte* in, int64_t p, int64_t inputLimit, WordWriter& out, int outputLimit) {
    constexpr int N = 1 << W;
    constexpr uint64_t SYMBOL_MASK = (uint64_t{1} << W) - 1;
    if constexpr (N * W <= 32) {
        // As many units as one load surely holds, each taken from the last
        // by a shift, so a unit does not wait for a load.
        constexpr int UNITS = WINDOW_BITS / (2 * W);
        // The output limit is tested once per group, so it is lowered by the longest output of the
        // other units. For W = 3 a group has 9 units of at most 3 bytes each, and the limit drops
        // by 24.
        const int groupLimit = outputLimit - (UNITS - 1) * ((N * W + 7) / 8);
        while (p <= inputLimit && out.next <= groupLimit) {
            uint64_t bits = BitWindow(in, p);
            for (int i = 0; i < UNITS; i++) {
                const uint64_t symbol = bits & SYMBOL_MASK;
                const int count = static_cast<int>((bits >> W) & SYMBOL_MASK) + 1;
                const bool literal = symbol != 0;
                // A zero symbol is also the right value for the whole run: Put appends count * W
                // zero bits, so literal and run differ only in length.
                out.Put(symbol, literal ? W : count * W);
                const int used = literal ? W : 2 * W;
                bits >>= used;
                p += used;
            }
        }
        // The group loop may stop merely because its stricter output limit was reached, and single
        // units can then still follow. The loop below runs once before it tests, so the real
        // limits have to be checked first.
        if (p > inputLimit || out.next > outputLimit) {
            return p;
        }
    }
    do {
        const uint64_t window = BitWindow(in, p);
        const uint64_t symbol = window & SYMBOL_MASK;
        const int count = static_cast<int>((window >> W) & SYMBOL_MASK) + 1;
        if constexpr (N * W <= 32) {
            const bool literal = symbol != 0;
            out.Put(symbol, literal ? W : count * W);
            p += literal ? W : 2 * W;
        } else if (symbol != 0) {
            out.Put(symbol, W);
            p += W;
        } else {
            out.PutZeros(count * W);
            p += 2 * W;
        }
    } while (p <= inputLimit && out.next <= outputLimit);
    return p;
}

using UnitCoder = int64_t (*)(const byte*, int64_t, int64_t, WordWriter&, int);

// The coder for a word length of 1 to 8 bits.
UnitCoder CompressorFor(int wordLength) {
    static constexpr UnitCoder coders[] = {CompressUnits<1>, CompressUnits<2>, CompressUnits<3>,
                                           CompressUnits<4>, CompressUnits<5>, CompressUnits<6>,
                                           CompressUnits<7>, CompressUnits<8>};
    // The table starts at word length 1; the callers check the range before they ask.
    return coders[wordLength - 1];
}

UnitCoder DecompressorFor(int wordLength) {
    static constexpr UnitCoder coders[] = {DecompressUnits<1>, DecompressUnits<2>, DecompressUnits<3>,
                                           DecompressUnits<4>, DecompressUnits<5>, DecompressUnits<6>,
                                           DecompressUnits<7>, DecompressUnits<8>};
    return coders[wordLength - 1];
}

}  // namespace

// Codes whole passes while every bit a pass may look at, plus one load of 8
// bytes, lies inside the input and every byte it may write lies inside the
// stream buffer; the state is left exactly as the bit-level passes leave it.
void koCompressor_RunLength_ZeroBased::CompressSpan() {
    if (wordLength < 1 || wordLength > MAX_FAST_WORD_LENGTH || inputData == nullptr ||
        outputData == nullptr) {
        return;
    }
    const int w = wordLength;
    const int numSymbols = 1 << w;
    // A pass reads at most N + 1 symbols and writes at most two.
    const int64_t inputLimit = (static_cast<int64_t>(inputLength) - 8) * 8 - (numSymbols + 1) * w;
    const int outputLimit = outputLength - WordWriter::SLACK;
    int64_t p = BitPosition(inputByte, inputBit);
    WordWriter out(outputData, outputByte, outputBit);
    if (p > inputLimit || out.next > outputLimit) {
        return;
    }
    const int startOutputByte = outputByte;
    const int startInputByte = inputByte;
    p = CompressorFor(wordLength)(inputData, p, inputLimit, out, outputLimit);

    // The bit-level state has to be restored in full, because the caller goes on with ReadBits and
    // WriteBits. Position 12, for example, becomes inputByte 2 and inputBit 4, and the totals grow
    // by the bytes begun.
    out.Finish(outputByte, outputBit);
    outputTotal += outputByte - startOutputByte;
    inputByte = static_cast<int>((p + 7) >> 3);
    inputBit = static_cast<int>(p & 7);
    inputTotal += inputByte - startInputByte;
}

int koCompressor_RunLength_ZeroBased::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    InitCompress(inData, inLength);
    const int numSymbols = 1 << wordLength;
    while (inputByte <= inputLength) {
        // Does as much as it can at once, then leaves one pass to the code below. That pass
        // handles the end of the input, and its WriteBits empties a full stream buffer, after
        // which the next call can run at speed again.
        CompressSpan();
        if (inputByte > inputLength) {
            break;
        }
        int symbol = ReadBits(wordLength);
        if (symbol != 0) {
            WriteBits(symbol, wordLength);
            continue;
        }
        int count = 0;
        // When this loop ends, one word beyond the counted zeros has been read, whether it was
        // nonzero or the run had reached its limit. That is why one word is given back below in
        // both cases.
        while (count < numSymbols) {
            count++;
            if (ReadBits(wordLength) != 0) {
                break;
            }
        }
        WriteBits(0, wordLength);
        // A run is stored as a zero and its count less one, so with 3-bit words five zeros become
        // 0, 4. A lone zero grows to two words.
        WriteBits(count - 1, wordLength);
        UnreadBits(wordLength);
    }
    return inLength;
}

// Decodes whole units while both symbols of a unit lie inside the input
// buffer (so no refill is due) and its longest run fits in the caller's
// buffer (so the stop test cannot fire and nothing is dropped).
void koCompressor_RunLength_ZeroBased::DecompressSpan() {
    if (wordLength < 1 || wordLength > MAX_FAST_WORD_LENGTH || inputData == nullptr ||
        outputData == nullptr) {
        return;
    }
    const int w = wordLength;
    const int numSymbols = 1 << w;
    const int64_t inputLimit = (static_cast<int64_t>(inputLength) - 8) * 8;
    // Leaves room for the longest run besides the writer's slack. For w = 3 and 100 output bytes
    // the limit is 100 - 8 - 3 = 89; the last bytes are left to the bit-level loop, which has the
    // stop test.
    const int outputLimit = outputLength - WordWriter::SLACK - (numSymbols * w + 7) / 8;
    int64_t p = BitPosition(inputByte, inputBit);
    WordWriter out(outputData, outputByte, outputBit);
    if (p > inputLimit || out.next > outputLimit) {
        return;
    }
    const int startOutputByte = outputByte;
    const int startInputByte = inputByte;
    p = DecompressorFor(wordLength)(inputData, p, inputLimit, out, outputLimit);

    out.Finish(outputByte, outputBit);
    outputTotal += outputByte - startOutputByte;
    inputByte = static_cast<int>((p + 7) >> 3);
    inputBit = static_cast<int>(p & 7);
    inputTotal += inputByte - startInputByte;
}

int koCompressor_RunLength_ZeroBased::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    InitDecompress(outData, outLength);
    while (inputLength >= 0) {
        // The fast part stops near the end of the loaded input. The reads that follow cross that
        // end and refill the stream buffer, so the next round can use it again.
        DecompressSpan();
        int symbol = ReadBits(wordLength);
        if (symbol != 0) {
            WriteBits(symbol, wordLength);
        } else {
            int count = ReadBits(wordLength) + 1;
            for (int i = 0; i < count; i++) {
                WriteBits(0, wordLength);
            }
        }
        if (outputByte > outLength) {
            break;
        }
    }
    return DeliveredBytes(outLength);
}

// ---- adaptive Huffman -------------------------------------------------------------------

koCompressor_Huffman::koCompressor_Huffman() { Init(nullptr, true, 8); }

// Clears the pools and starts with a tree of one node, nyt, the leaf that announces a byte not
// seen before. Nodes are handed out by counting up and are not returned. The reader must start
// from this same state to follow the writer.
void koCompressor_Huffman::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_None::Init(f, doCompress, wordLen);
    bitPos = 0;
    bytesLoaded = 0;
    blockLoaded = 0;
    nodeCount = 0;
    slotCount = 0;
    compressedSize = 0;
    uncompressedSize = 0;
    memset(leaves, 0, sizeof(leaves));
    memset(nodePool, 0, sizeof(nodePool));
    memset(slotPool, 0, sizeof(slotPool));
    freeSlots = nullptr;

    nyt = &nodePool[nodeCount++];
    nyt->symbol = NYT;
    root = nyt;
    leaves[NYT] = nyt;
}

void koCompressor_Huffman::Add_bit(char bit) {
    // Clears each byte as it is begun, since bits are ORed in and the buffer still holds older
    // output.
    if ((bitPos & 7) == 0) {
        streamBuffer[bitPos >> 3] = 0;
    }
    streamBuffer[bitPos >> 3] |= static_cast<byte>((bit & 1) << (bitPos & 7));
    bitPos++;
}

int koCompressor_Huffman::Get_bit() {
    // A shift by 19 gives the number of the 65536-byte block that holds the bit. When it differs
    // from the loaded one the next block is read, and the mask below turns the running position
    // into an index within it.
    if ((bitPos >> 19) != blockLoaded) {
        int read = file->Read(streamBuffer, sizeof(streamBuffer));
        bytesLoaded += std::max(read, 0);
        blockLoaded++;
    }
    int bit = (streamBuffer[(bitPos >> 3) & 65535] >> (bitPos & 7)) & 1;
    bitPos++;
    return bit;
}

// A slot is one pointer shared by all nodes of equal weight, and it names the highest of them in
// the list. Freed slots form a chain stored in the slots themselves, so they are reused before the
// pool grows.
koCompressor_Huffman::nodetype** koCompressor_Huffman::Get_ppnode() {
    if (freeSlots != nullptr) {
        nodetype** slot = freeSlots;
        freeSlots = reinterpret_cast<nodetype**>(*slot);
        return slot;
    }
    return &slotPool[slotCount++];
}

void koCompressor_Huffman::Free_ppnode(nodetype** slot) {
    *slot = reinterpret_cast<nodetype*>(freeSlots);
    freeSlots = slot;
}

// Exchanges two nodes in the tree along with the subtrees below them. Neither may be an ancestor
// of the other, or the links would form a loop; the list by weight is left to Swaplist.
void koCompressor_Huffman::Swap(nodetype* a, nodetype* b) {
    nodetype* pa = a->parentNode;
    nodetype* pb = b->parentNode;
    if (pa) {
        if (pa->leftChild == a) {
            pa->leftChild = b;
        } else {
            pa->rightChild = b;
        }
    } else {
        root = b;
    }
    if (pb) {
        if (pb->leftChild == b) {
            pb->leftChild = a;
        } else {
            pb->rightChild = a;
        }
    } else {
        root = a;
    }
    a->parentNode = pb;
    b->parentNode = pa;
}

void koCompressor_Huffman::Swaplist(nodetype* a, nodetype* b) {
    std::swap(a->higher, b->higher);
    std::swap(a->lower, b->lower);
    // When the two are neighbours, the exchange leaves a node pointing at itself. The higher links
    // are mended here; the assignments through higher that follow overwrite a self-pointing lower
    // link, so they must run before the ones through lower.
    if (a->higher == a) {
        a->higher = b;
    }
    if (b->higher == b) {
        b->higher = a;
    }
    if (a->higher) {
        a->higher->lower = a;
    }
    if (b->higher) {
        b->higher->lower = b;
    }
    if (a->lower) {
        a->lower->higher = a;
    }
    if (b->lower) {
        b->lower->higher = b;
    }
}

void koCompressor_Huffman::Increment(nodetype* node) {
    // The recursion follows the parent chain, at most the tree's depth.
    if (node == nullptr) {
        return;
    }
    // A node may gain weight only from the top of its group, or the list would lose its order.
    // With c, b, a all at weight 3 from low to high, raising c first swaps it with a, and a, b, c
    // then become 3, 3, 4.
    if (node->higher != nullptr && node->higher->weight == node->weight) {
        nodetype* leader = *node->leaderSlot;
        // A leader that is the node's own parent cannot trade places with it in the tree, so only
        // their order in the list changes.
        if (leader != node->parentNode) {
            Swap(leader, node);
        }
        Swaplist(leader, node);
    }
    // The old group loses its leader. The next lower node takes over if it has that weight;
    // otherwise the group is empty and its slot is free again.
    if (node->lower != nullptr && node->lower->weight == node->weight) {
        *node->leaderSlot = node->lower;
    } else {
        Free_ppnode(node->leaderSlot);
    }
    node->weight++;
    if (node->higher != nullptr && node->higher->weight == node->weight) {
        node->leaderSlot = node->higher->leaderSlot;
    } else {
        node->leaderSlot = Get_ppnode();
        *node->leaderSlot = node;
    }
    if (node->parentNode != nullptr) {
        Increment(node->parentNode);
        // Raising the parent can leave it just below its child in the list. The two are swapped so
        // that the parent stands higher, and the slot follows if it named the child.
        if (node->lower == node->parentNode) {
            Swaplist(node, node->parentNode);
            if (*node->leaderSlot == node) {
                *node->leaderSlot = node->parentNode;
            }
        }
    }
}

// A known byte only gains weight. For a new one nyt's place is taken by an inner node with nyt on
// the left and the new leaf on the right, so each new byte uses two nodes.
void koCompressor_Huffman::AddRef(byte ch) {
    if (leaves[ch] != nullptr) {
        Increment(leaves[ch]);
        return;
    }
    nodetype* leaf = &nodePool[nodeCount++];
    nodetype* inner = &nodePool[nodeCount++];

    inner->symbol = INTERNAL_NODE;
    inner->weight = 1;
    // The list starts at nyt, so the new nodes of weight 1 go in right above it. If the next node
    // also has weight 1 they join its group as lower members and its leader stays.
    inner->higher = nyt->higher;
    if (nyt->higher != nullptr) {
        nyt->higher->lower = inner;
        if (nyt->higher->weight == 1) {
            inner->leaderSlot = nyt->higher->leaderSlot;
        } else {
            inner->leaderSlot = Get_ppnode();
            *inner->leaderSlot = inner;
        }
    } else {
        inner->leaderSlot = Get_ppnode();
        *inner->leaderSlot = inner;
    }
    nyt->higher = inner;
    inner->lower = nyt;

    leaf->symbol = ch;
    leaf->weight = 1;
    leaf->higher = nyt->higher;
    nyt->higher->lower = leaf;
    leaf->leaderSlot = inner->leaderSlot;
    nyt->higher = leaf;
    leaf->lower = nyt;
    leaf->leftChild = leaf->rightChild = nullptr;

    if (nyt->parentNode != nullptr) {
        if (nyt->parentNode->leftChild == nyt) {
            nyt->parentNode->leftChild = inner;
        } else {
            nyt->parentNode->rightChild = inner;
        }
    } else {
        root = inner;
    }
    inner->rightChild = leaf;
    inner->leftChild = nyt;
    // Copied before nyt's own parent is changed in the next statement; the other order would make
    // inner its own parent.
    inner->parentNode = nyt->parentNode;
    nyt->parentNode = inner;
    leaf->parentNode = inner;

    leaves[ch] = leaf;
    // inner already has the weight of its new leaf, so counting starts one level higher. For the
    // first byte that parent is null and nothing happens.
    Increment(inner->parentNode);
}

void koCompressor_Huffman::Send(nodetype* node, nodetype*) {
    // The path is found leaf to root and sent root to leaf.
    char path[MAX_NODES];
    int depth = 0;
    for (nodetype* child = node; child->parentNode != nullptr; child = child->parentNode) {
        path[depth++] = child->parentNode->rightChild == child ? 1 : 0;
    }
    while (depth > 0) {
        Add_bit(path[--depth]);
    }
}

void koCompressor_Huffman::Transmit(int ch) {
    if (leaves[ch] != nullptr) {
        Send(leaves[ch], nullptr);
        return;
    }
    // A new byte is sent as the path to nyt and its eight bits, highest first. For the very first
    // byte the path is empty; a second copy of it then costs a single 1 bit.
    Send(nyt, nullptr);
    for (int i = 7; i >= 0; i--) {
        Add_bit(static_cast<char>((ch >> i) & 1));
    }
}

int koCompressor_Huffman::Receive(nodetype* node, int* ch) {
    // Inner nodes use up one bit each. While nyt is the root the loop reads none, which matches
    // the empty path sent for the first byte.
    while (node != nullptr && node->symbol == INTERNAL_NODE) {
        node = Get_bit() ? node->rightChild : node->leftChild;
    }
    if (node == nullptr) {
        *ch = 0;
        return 0;
    }
    if (node->symbol == NYT) {
        int value = 0;
        for (int i = 0; i < 8; i++) {
            value = (value << 1) | Get_bit();
        }
        *ch = value;
    } else {
        *ch = node->symbol;
    }
    return *ch;
}

int koCompressor_Huffman::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0 || file == nullptr) {
        return 0;
    }
    const byte* in = static_cast<const byte*>(inData);
    for (int i = 0; i < inLength; i++) {
        // Sent with the tree as it stood before this byte, because the reader can update its own
        // tree only after it has decoded the byte.
        Transmit(in[i]);
        AddRef(in[i]);
        // Empties the buffer between bytes. At bitPos 262155 it writes 32769 bytes, moves the
        // partial byte to the front and keeps 3 bits. If no bits remain, the moved byte does not
        // matter, since Add_bit clears it.
        if (bitPos > 262151) {
            int bytes = bitPos >> 3;
            file->Write(streamBuffer, bytes);
            compressedSize += bytes;
            streamBuffer[0] = streamBuffer[bytes];
            bitPos &= 7;
        }
    }
    uncompressedSize += inLength;
    return inLength;
}

void koCompressor_Huffman::FinishCompress() {
    if (!compress || file == nullptr) {
        return;
    }
    // Rounds up so that a partly filled last byte is written too.
    bitPos += 7;
    int bytes = bitPos >> 3;
    if (bytes != 0) {
        file->Write(streamBuffer, bytes);
        compressedSize += bytes;
    }
}

int koCompressor_Huffman::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    bool loaded = true;
    if (bitPos == 0) {
        const int read = file->Read(streamBuffer, sizeof(streamBuffer));
        // a failed read loads nothing, so nothing stale is decoded either
        loaded = read >= 0;
        bytesLoaded = std::max(read, 0);
        blockLoaded = 0;
    }
    byte* out = static_cast<byte*>(outData);
    int count = 0;
    while (loaded && count < outLength && (bitPos >> 3) <= bytesLoaded) {
        int ch = 0;
        Receive(root, &ch);
        out[count++] = static_cast<byte>(ch);
        AddRef(static_cast<byte>(ch));
    }
    uncompressedSize += count;
    compressedSize = bitPos >> 3;
    return count;
}

float koCompressor_Huffman::GetCompressionRatio() const {
    return static_cast<float>(uncompressedSize - compressedSize) * 100.0f / static_cast<float>(uncompressedSize);
}

// ---- arithmetic -----------------------------------------------------------------------

void koCompressor_Arithmetic::Init(koFile* f, bool doCompress, int wordLen) {
    // The probability model is not set up here. Write and Read do that at the start of each block.
    koCompressor_BitStream::Init(f, doCompress, wordLen);
    symbolBuffer = 0;
    symbolBit = 0;
}

void koCompressor_Arithmetic::InitProbabilities() {
    high = 0xffff;
    low = 0;
    underflowBits = 0;
    code = 0;
    // Each byte value starts with an interval of width 1 on a scale of 256, so all are equally
    // likely. Restarting the model for each block also keeps scale at no more than 256 +
    // BLOCK_SIZE.
    for (unsigned int i = 0; i < 256; i++) {
        probabilities[i].cumLow = i;
        probabilities[i].cumHigh = i + 1;
    }
    scale = 256;
}

// Widens the coded value's interval and moves the later ones up, so the intervals stay adjacent.
// After the first 65 it covers 65 to 67, value 66 starts at 67, and scale is 257.
void koCompressor_Arithmetic::UpdateProbabilities(acSymbol_t* symbol) {
    probabilities[symbol->position].cumHigh++;
    for (int i = symbol->position + 1; i < 256; i++) {
        probabilities[i].cumLow++;
        probabilities[i].cumHigh++;
    }
    scale++;
}

int koCompressor_Arithmetic::GetCurrentCount() {
    int64_t range = static_cast<int64_t>(high) - static_cast<int64_t>(low) + 1;
    if (range <= 0) {
        range = 1;  // only damaged data gets here
    }
    // Scales the position of code within the current range back to a count. In a fresh model with
    // code 0x4100 this gives (16641 * 256 - 1) / 65536 = 65, which lies in the interval of value
    // 65.
    return static_cast<int>(((static_cast<int64_t>(code) - low + 1) * scale - 1) / range);
}

int koCompressor_Arithmetic::ProbabilityForCount(unsigned int count) {
    int lo = 0;
    int hi = 255;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        if (count < probabilities[mid].cumLow) {
            // Keeps hi from falling below lo, so even a count outside all intervals, as damaged
            // data can give, ends on an index from 0 to 255.
            hi = mid - 1 < lo ? lo : mid - 1;
        } else if (count >= probabilities[mid].cumHigh) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return lo;
}

int koCompressor_Arithmetic::SymbolFromCount(unsigned int count, acSymbol_t* symbol) {
    int position = ProbabilityForCount(count);
    symbol->position = position;
    symbol->symLow = probabilities[position].cumLow;
    symbol->symHigh = probabilities[position].cumHigh;
    return position;
}

void koCompressor_Arithmetic::CharToSymbol(byte c, acSymbol_t* symbol) {
    symbol->position = c;
    symbol->symLow = probabilities[c].cumLow;
    symbol->symHigh = probabilities[c].cumHigh;
}

void koCompressor_Arithmetic::EncodeSymbol(acSymbol_t* symbol) {
    unsigned int range = static_cast<unsigned int>(high - low) + 1;
    unsigned int top = symbol->symHigh * range / scale;
    unsigned int bottom = symbol->symLow * range / scale;
    if (top <= bottom) {
        // Fault mended: an empty interval late in a block wrote a stream the decoder cannot follow.
        koLib::common->Error("koCompressor_Arithmetic: data cannot be coded (empty interval for byte %d)",
                             symbol->position);
    }
    // high is computed first because both new bounds build on the old low. For byte 65 in a fresh
    // model they become 0x41FF and 0x4100; the eight equal top bits are written and the range is
    // full again.
    high = static_cast<unsigned short>(low + top - 1);
    low = static_cast<unsigned short>(low + bottom);
    for (;;) {
        if ((high & 0x8000) == (low & 0x8000)) {
            int bit = high >> 15;
            WriteBits(bit, 1);
            for (; underflowBits > 0; underflowBits--) {
                WriteBits(bit ^ 1, 1);
            }
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            // The bounds straddle the middle too closely to settle the next bit. The second bit is
            // dropped and counted, and its opposite value follows the next settled bit. Bounds
            // 0x7000 and 0x8FFF go through here three times before they span the full range.
            underflowBits++;
            low &= 0x3fff;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<unsigned short>(low << 1);
        high = static_cast<unsigned short>((high << 1) | 1);
    }
    UpdateProbabilities(symbol);
}

// Repeats the writer's narrowing with the same integer arithmetic, so both sides hold equal
// bounds. Each shift takes one new bit into code, where the writer shifted one out or counted it.
void koCompressor_Arithmetic::RemoveSymbolFromStream(acSymbol_t* symbol) {
    unsigned int range = static_cast<unsigned int>(high - low) + 1;
    high = static_cast<unsigned short>(low + symbol->symHigh * range / scale - 1);
    low = static_cast<unsigned short>(low + symbol->symLow * range / scale);
    for (;;) {
        if ((high & 0x8000) == (low & 0x8000)) {
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            code ^= 0x4000;
            low &= 0x3fff;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<unsigned short>(low << 1);
        high = static_cast<unsigned short>((high << 1) | 1);
        code = static_cast<unsigned short>((code << 1) | ReadBits(1));
    }
    UpdateProbabilities(symbol);
}

// Gathers eight bits, lowest first, because the model works on whole bytes. The bits of an
// unfinished byte stay in symbolBuffer.
void koCompressor_Arithmetic::PutBit(int bit) {
    symbolBuffer |= (bit & 1) << symbolBit;
    symbolBit++;
    if (symbolBit == 8) {
        acSymbol_t symbol;
        CharToSymbol(static_cast<byte>(symbolBuffer), &symbol);
        EncodeSymbol(&symbol);
        symbolBit = 0;
        symbolBuffer = 0;
    }
}

// symbolBit counts the bits still to be handed out. A new byte gives its bit 0 at once and leaves
// 7; the shift by 8 - symbolBit then takes bits 1 to 7 in turn.
int koCompressor_Arithmetic::GetBit() {
    if (symbolBit > 0) {
        int bit = (symbolBuffer >> (8 - symbolBit)) & 1;
        symbolBit--;
        return bit;
    }
    acSymbol_t symbol;
    symbolBuffer = SymbolFromCount(static_cast<unsigned int>(GetCurrentCount()), &symbol);
    RemoveSymbolFromStream(&symbol);
    symbolBit = 7;
    return symbolBuffer & 1;
}

// Ends a block with just enough bits to name a value between low and high. The bits counted as
// undecided are settled here as well, hence the one extra turn.
void koCompressor_Arithmetic::WriteOverflowBits() {
    WriteBits((low >> 14) & 1, 1);
    for (unsigned int i = 0; i < underflowBits + 1; i++) {
        WriteBits(((~low) >> 14) & 1, 1);
    }
}

int koCompressor_Arithmetic::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    InitCompress(inData, inLength);
    for (int i = 0; i < inLength; i++) {
        if ((inputTotal & (BLOCK_SIZE - 1)) == 0) {
            if (inputTotal != 0) {
                WriteOverflowBits();
                // The reader holds 16 bits in code and so runs ahead of the last coded bit; these
                // zeros give it something to read. After alignment the byte 255 marks where the
                // next block starts, as the reader skips zero bytes until it meets a nonzero one.
                WriteBits(0, 15);
                while (outputBit != 0) {
                    WriteBits(0, 1);
                }
                WriteBits(255, 8);
            }
            InitProbabilities();
        }
        for (int j = 0; j < 8; j++) {
            PutBit(ReadBits(1));
        }
    }
    return inLength;
}

void koCompressor_Arithmetic::FinishCompress() {
    if (!compress) {
        return;
    }
    // Fault mended: with nothing coded the flush wrote bits of a model that was never set up.
    if (inputTotal != 0) {
        WriteOverflowBits();
    }
    koCompressor_BitStream::FinishCompress();
}

int koCompressor_Arithmetic::Read(void* outData, int outLength) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    InitDecompress(outData, outLength);
    for (int i = 0; i < outLength && inputLength >= 0; i++) {
        if ((outputTotal & (BLOCK_SIZE - 1)) == 0) {
            if (outputTotal != 0) {
                while (inputBit != 0) {
                    ReadBits(1);
                }
                for (;;) {
                    // The refill is done here rather than left to ReadBits, which returns zeros
                    // past the end of the file and would keep this search for a nonzero byte
                    // running forever.
                    if (inputByte >= inputLength) {
                        inputLength = file->Read(streamBuffer, STREAM_BUFFER_SIZE);
                        inputByte = 0;
                        if (inputLength <= 0) {
                            break;
                        }
                    }
                    if (ReadBits(8) != 0) {
                        break;
                    }
                }
            }
            InitProbabilities();
            // Fills code with the first 16 bits of the block, the width of the bounds it is
            // compared with.
            for (int j = 0; j < 16; j++) {
                code = static_cast<unsigned short>((code << 1) | ReadBits(1));
            }
        }
        for (int j = 0; j < 8; j++) {
            WriteBits(GetBit(), 1);
        }
    }
    return DeliveredBytes(outLength);
}

// ---- LZSS ---------------------------------------------------------------------------------

void koCompressor_LZSS::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_BitStream::Init(f, doCompress, wordLen);
    offsetBits = 11;
    lengthBits = 5;
    // The shortest match worth coding. With 8-bit words it is (11 + 5 + 8) / 8 = 3 words: a match
    // costs 17 bits with its flag, three literals cost 27.
    minMatchWords = (offsetBits + lengthBits + wordLength) / wordLength;
    blockSize = 0;
    blockIndex = 0;
}

void koCompressor_LZSS_WordAligned::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_LZSS::Init(f, doCompress, wordLen);
    offsetBits = 2 * wordLength;
    lengthBits = wordLength;
    // Computed again because the base class used its own field widths. Here it comes to 4 for any
    // word length.
    minMatchWords = (offsetBits + lengthBits + wordLength) / wordLength;
}

// Only fills the block, which is coded once it is full, so the stream does not depend on how the
// caller splits its writes. The rest waits for FinishCompress.
int koCompressor_LZSS::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    const byte* in = static_cast<const byte*>(inData);
    int left = inLength;
    while (left > 0) {
        int n = std::min(left, LZSS_BLOCK_SIZE - blockSize);
        memcpy(block + blockSize, in, static_cast<size_t>(n));
        blockSize += n;
        in += n;
        left -= n;
        if (blockSize == LZSS_BLOCK_SIZE) {
            CompressBlock();
        }
    }
    return inLength;
}

void koCompressor_LZSS::FinishCompress() {
    if (!compress) {
        return;
    }
    if (blockSize > 0) {
        CompressBlock();
    }
    koCompressor_BitStream::FinishCompress();
}

// Puts the word at the head of its chain, so a search meets the nearest earlier positions first.
void koCompressor_LZSS::AddToHash(int index, int hash) {
    hashNext[index] = hashHeads[hash];
    hashHeads[hash] = index;
}

bool koCompressor_LZSS::FindMatch(int startWord, int startValue, int& wordOffset, int& numWords) {
    const int w = wordLength;
    const int maxBits = blockSize * 8 - startWord * w;
    const int longest = minMatchWords + (1 << lengthBits) - 1;
    int bestOffset = startWord;
    int bestWords = minMatchWords - 1;
    // The farthest word whose distance still fits in offsetBits, 2047 words back with 11 bits. The
    // bottom is at least 0, so the -1 that ends a chain stops the loop too.
    int bottom = std::max(0, startWord - ((1 << offsetBits) - 1));
    for (int i = hashHeads[startValue & LZSS_HASH_MASK]; i >= bottom; i = hashNext[i]) {
        // A match never reaches its own start nor the end of the block.
        int bits = Compare(block, i * w, block, startWord * w, std::min(maxBits, (startWord - i) * w));
        if (bits > bestWords * w) {
            bestWords = bits / w;
            bestOffset = i;
            if (bestWords >= longest) {
                // One less than longest, because the word-aligned form stores the length plus 1,
                // with 0 kept for literals. With 8-bit words there the cap is 258, stored as 258 -
                // 4 + 1 = 255, the largest value its field can hold.
                bestWords = longest - 1;
                break;
            }
        }
    }
    wordOffset = bestOffset;
    numWords = bestWords;
    return bestWords >= minMatchWords;
}

int koCompressor_LZSS::GetWordFromBlock(int wordOffset) const {
    int value = 0;
    int bitPtr = wordOffset * wordLength;
    for (int i = 0; i < wordLength; i++, bitPtr++) {
        int byteIndex = bitPtr >> 3;
        if (byteIndex >= LZSS_BLOCK_SIZE) {
            break;
        }
        value |= ((block[byteIndex] >> (bitPtr & 7)) & 1) << i;
    }
    return value;
}

bool koCompressor_LZSS::CopyMatch(int startWord, int offset, int numWords) {
    int from = startWord - offset;
    // Fault mended: a damaged offset copied words from before the block.
    if (from < 0) {
        koLib::common->Warning("koCompressor_LZSS: corrupt stream (match offset %d at word %d)", offset, startWord);
        // A negative length ends the decoding loop and keeps later ones from starting, as they
        // test for it.
        inputLength = -1;
        return false;
    }
    // Reads back from the block that WriteBits is filling, one word at a time, so each source word
    // must already have been written.
    for (int k = 0; k < numWords; k++) {
        WriteBits(GetWordFromBlock(from + k), wordLength);
    }
    return true;
}

void koCompressor_LZSS::CompressBlock() { CompressItems(false); }

void koCompressor_LZSS::CompressItems(bool wordAligned) {
    InitCompress(block, blockSize);
    // Bytes of -1 make each int -1, the empty mark. Positions count from the start of the block,
    // so links from the previous block must not survive.
    memset(hashHeads, -1, sizeof(hashHeads));
    memset(hashNext, -1, sizeof(hashNext));

    int startWord = 0;
    while (inputByte < inputLength) {
        int startValue = ReadBits(wordLength);
        int wordOffset;
        int numWords;
        if (FindMatch(startWord, startValue, wordOffset, numWords)) {
            if (wordAligned) {
                WriteBits(numWords - minMatchWords + 1, lengthBits);
                WriteBits(startWord - wordOffset, offsetBits);
            } else {
                WriteBits(1, 1);
                WriteBits(startWord - wordOffset, offsetBits);
                WriteBits(numWords - minMatchWords, lengthBits);
            }
            // Only the first word of the match has been read, to find its chain. It is given back
            // so that the loop below can enter every matched word into the table, as later matches
            // may start at any of them.
            UnreadBits(wordLength);
            for (int i = 0; i < numWords; i++) {
                startValue = ReadBits(wordLength);
                AddToHash(startWord, startValue & LZSS_HASH_MASK);
                startWord++;
            }
        } else {
            // A zero in the place of the flag or of the length marks a literal. The word enters
            // the table only after the search, so it cannot match itself.
            WriteBits(0, wordAligned ? lengthBits : 1);
            WriteBits(startValue, wordLength);
            AddToHash(startWord, startValue & LZSS_HASH_MASK);
            startWord++;
        }
    }
    blockSize = 0;
}

void koCompressor_LZSS::DecompressBlock() { DecompressItems(false); }

void koCompressor_LZSS::DecompressItems(bool wordAligned) {
    BeginBlockOutput(block, LZSS_BLOCK_SIZE);
    int startWord = 0;
    while (inputLength >= 0) {
        int offset = 0;
        int numWords = 0;
        if (wordAligned) {
            int count = ReadBits(lengthBits);
            if (count != 0) {
                offset = ReadBits(offsetBits);
                numWords = count + minMatchWords - 1;
            }
        } else if (ReadBits(1)) {
            offset = ReadBits(offsetBits);
            numWords = ReadBits(lengthBits) + minMatchWords;
        }
        int literal = numWords > 0 ? 0 : ReadBits(wordLength);
        // Fault mended: past the end of the file the decoder turned stale buffer bytes into output.
        if (inputByte > inputLength) {
            break;
        }
        if (numWords > 0) {
            if (!CopyMatch(startWord, offset, numWords)) {
                break;
            }
            startWord += numWords;
        } else {
            WriteBits(literal, wordLength);
            startWord++;
        }
        // Blocks end at the size at which Write cuts them, so word numbers and offsets restart
        // together on both sides.
        if (outputByte >= LZSS_BLOCK_SIZE) {
            break;
        }
    }
    blockSize = std::min(outputByte, static_cast<int>(LZSS_BLOCK_SIZE));
    blockIndex = 0;
}

void koCompressor_LZSS_WordAligned::CompressBlock() { CompressItems(true); }

void koCompressor_LZSS_WordAligned::DecompressBlock() { DecompressItems(true); }

int koCompressor_LZSS::Read(void* outData, int outLength) {
    // Bytes left in the block after one Read are served by the next, which is why blockSize and
    // blockIndex are members.
    return DeliverBlocks(outData, outLength, block, blockSize, blockIndex, [this] { DecompressBlock(); });
}

// ---- LZW ------------------------------------------------------------------------------------

void koCompressor_LZW::Init(koFile* f, bool doCompress, int wordLen) {
    koCompressor_BitStream::Init(f, doCompress, wordLen);
    for (int i = 0; i < LZW_FIRST_CODE; i++) {
        dictionary[i].k = i;
        dictionary[i].w = -1;
    }
    index.Clear();
    nextCode = LZW_FIRST_CODE;
    codeBits = LZW_START_BITS;
    blockSize = 0;
    blockIndex = 0;
    prefixCode = -1;
    oldCode = -1;
}

// With no prefix the byte is its own code. Otherwise the index narrows the search by w ^ k, and as
// different pairs can share that value, both parts are compared.
int koCompressor_LZW::Lookup(int w, int k) {
    if (w == -1) {
        return k;
    }
    for (int j = index.First(w ^ k); j >= 0; j = index.Next(j)) {
        if (dictionary[j].k == k && dictionary[j].w == w) {
            return j;
        }
    }
    return -1;
}

int koCompressor_LZW::AddToDict(int w, int k) {
    dictionary[nextCode].k = k;
    dictionary[nextCode].w = w;
    index.Add(w ^ k, nextCode);
    return nextCode++;
}

// Called once per code after the first on the reading side and after each code on the writing
// side, where the add comes later; both thus test the same nextCode. At 512 with 9-bit codes the
// width becomes 10. Beyond LZW_DICT_BITS the dictionary starts over and true tells the caller that
// its prefix is void.
bool koCompressor_LZW::BumpBits() {
    if (nextCode == (1 << codeBits)) {
        codeBits++;
        if (codeBits > LZW_DICT_BITS) {
            nextCode = LZW_FIRST_CODE;
            codeBits = LZW_START_BITS;
            index.Clear();
            return true;
        }
    }
    return false;
}

int koCompressor_LZW::Write(const void* inData, int inLength) {
    if (!compress || inLength <= 0) {
        return 0;
    }
    InitCompress(inData, inLength);
    for (int i = 0; i < inLength; i++) {
        int k = ReadBits(8);
        int code = Lookup(prefixCode, k);
        // The string is no longer known, so the longest known part goes out and the longer one
        // gets a code. ABABAB is sent as 65, 66, 256, 256; the last 256 waits in prefixCode until
        // FinishCompress.
        if (code == -1) {
            WriteBits(prefixCode, codeBits);
            if (!BumpBits()) {
                AddToDict(prefixCode, k);
            }
            prefixCode = k;
        } else {
            prefixCode = code;
        }
    }
    return inLength;
}

void koCompressor_LZW::FinishCompress() {
    if (!compress) {
        return;
    }
    if (prefixCode != -1) {
        WriteBits(prefixCode, codeBits);
    }
    koCompressor_BitStream::FinishCompress();
}

// Follows the prefixes from the last byte to the first and writes them in reverse. The first byte
// is returned because it completes the dictionary entry begun by the previous code.
int koCompressor_LZW::WriteChain(int code) {
    // Prefixes always name earlier codes, so a chain is at most the
    // dictionary long; the bound also holds on damaged data.
    byte chain[LZW_DICT_SIZE];
    int length = 0;
    while (code >= 0 && code < LZW_DICT_SIZE && length < LZW_DICT_SIZE) {
        chain[length++] = static_cast<byte>(dictionary[code].k);
        code = dictionary[code].w;
    }
    for (int i = length - 1; i >= 0; i--) {
        WriteBits(chain[i], 8);
    }
    return length > 0 ? chain[length - 1] : 0;
}

void koCompressor_LZW::DecompressBlock() {
    BeginBlockOutput(block, LZW_BLOCK_SIZE);
    while (inputLength > 0) {
        int code = ReadBits(codeBits);
        // The read ran into the end of the file, so the code was filled up with zero bits and must
        // not be decoded.
        if (inputLength == 0) {
            break;
        }
        if (oldCode == -1) {
            // Fault mended: a damaged first code above 255 was written out as a byte.
            if (code >= LZW_FIRST_CODE) {
                koLib::common->Warning("koCompressor_LZW: corrupt stream (code %d where a byte belongs)", code);
                inputLength = -1;
                break;
            }
            WriteBits(code, 8);
        } else {
            // Fault mended: a damaged code beyond the next one read dictionary entries never written.
            if (code > nextCode) {
                code = nextCode;
            }
            int firstChar;
            if (code < nextCode) {
                firstChar = WriteChain(code);
            } else {
                // The writer may use a code right after creating it, before this side has it. Such
                // a string is the previous one plus its own first byte: AAA arrives as 65, 256,
                // and 256 is built here as AA.
                firstChar = WriteChain(oldCode);
                WriteBits(firstChar, 8);
            }
            AddToDict(oldCode, firstChar);
            if (BumpBits()) {
                // After a restart the next code is a plain byte with nothing before it, just as at
                // the start of the stream.
                code = -1;
            }
        }
        oldCode = code;
        // One chain can be as long as the dictionary, so the block is closed while there is still
        // room for it. oldCode and the dictionary carry over, since the writer knows nothing of
        // these blocks.
        if (outputByte >= LZW_BLOCK_SIZE - LZW_DICT_SIZE) {
            break;
        }
    }
    blockSize = std::min(outputByte, static_cast<int>(LZW_BLOCK_SIZE));
    blockIndex = 0;
}

int koCompressor_LZW::Read(void* outData, int outLength) {
    return DeliverBlocks(outData, outLength, block, blockSize, blockIndex, [this] { DecompressBlock(); });
}
