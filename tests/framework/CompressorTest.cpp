/*
 * Checks the stream coders by exact bytes, by round trip and by comparison with a slow bit-by-bit
 * coder. Data goes through an in-memory file: a coder is made by a factory or on the stack, given
 * the file and direction by Init, fed by Write, and closed by FinishCompress before the packed
 * bytes are taken. Decoding starts afresh with Init on a file holding those bytes. Random input
 * comes from generators with fixed seeds, so a failure repeats on the next run. The remaining
 * tests cover empty input, reads that fail or ask for too much, seeking, and damaged streams.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/Compressor.h"
#include "support/TestServices.h"

namespace {

using Factory = koCompressor* (*)();

// Builds the string value by value, so zero bytes count as data; a plain literal converted to a
// string would stop at the first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// Packs the writes as one stream, requiring Write to report the full length of the piece it was
// given. FinishCompress must come before the file is read, as the last bits may still be held in
// the coder. A file that received nothing can have a null data pointer, which is turned into an
// empty string here.
std::string Compress(Factory alloc, int wordLength, const std::vector<std::string>& writes) {
    koFile_Memory target("out");
    std::unique_ptr<koCompressor> c(alloc());
    c->Init(&target, true, wordLength);
    for (const std::string& w : writes) {
        EXPECT_EQ(c->Write(w.data(), static_cast<int>(w.size())), static_cast<int>(w.size()));
    }
    c->FinishCompress();
    return std::string(target.GetDataPtr() ? target.GetDataPtr() : "", static_cast<size_t>(target.Length()));
}

// Wraps the data as a single write. An empty string therefore still causes one Write of length
// zero, which differs from passing an empty list.
std::string Compress(Factory alloc, int wordLength, const std::string& data) {
    return Compress(alloc, wordLength, std::vector<std::string>{data});
}

// Reads the given chunk sizes back; each chunk's result must be its size.
std::string Decompress(Factory alloc, int wordLength, const std::string& packed, const std::vector<int>& reads) {
    // The file is declared before the coder, so it is destroyed after it and the coder's file
    // stays valid for the coder's whole life.
    koFile_Memory source("in", packed.data(), static_cast<int>(packed.size()));
    std::unique_ptr<koCompressor> c(alloc());
    c->Init(&source, false, wordLength);
    std::string out;
    for (int n : reads) {
        std::string chunk(static_cast<size_t>(n), '\0');
        int got = c->Read(&chunk[0], n);
        EXPECT_EQ(got, n);
        // Keeps just the bytes the coder reported. A negative result would turn into a huge length
        // in the cast, so it is taken as zero.
        out += chunk.substr(0, static_cast<size_t>(got > 0 ? got : 0));
    }
    return out;
}

// Adds nothing to the base fixture, whose services record the errors and warnings that some tests
// look at.
class CompressorTest : public koServicesTest {};

// Pins the stream formats byte for byte. A change that alters packing and unpacking together would
// still pass a round trip, but it fails here.
TEST_F(CompressorTest, KnownStreams) {
    // LZSS packs this as literals a, b, c, then a match of 3 at distance 3 and one of 6 at
    // distance 6: 27 + 17 + 17 = 61 bits, so 8 bytes. LZW sends the nine-bit codes 61, 62, 63,
    // 100, 102, 101, 103 (hex), that is a, b, c, ab, ca, bc, abc: 63 bits, also 8 bytes.
    const std::string abc4 = "abcabcabcabc";
    struct Case {
        const char* name;
        Factory alloc;
        // Bits in a symbol. With 3, a zero byte packs as symbol 0 followed by 7, a run of eight
        // because reading past the end yields zeros; the six bits 000 111, lowest first, make
        // 0x38.
        int wordLength;
        std::string input;
        // For the Huffman row aaaa, the first a goes out whole with its high bit first, giving
        // 0x86, and the three repeats take one bit each, giving 0x07.
        std::string packed;
    } cases[] = {
        {"bit stream", koCompressor::AllocBitStream, 8, "hello", "hello"},
        {"run-length literals and the trailing pass", koCompressor::AllocRunLength, 8, Bytes({0x41, 0x42}),
         Bytes({0x41, 0x42, 0xff, 0x00, 0xff})},
        {"run-length of the break symbol", koCompressor::AllocRunLength, 8, Bytes({0xff}),
         Bytes({0xff, 0xff, 0x00, 0xff, 0x00, 0xff})},
        {"zero-run of a zero byte", koCompressor::AllocRunLength_ZeroBased, 3, Bytes({0x00}), Bytes({0x38})},
        {"zero-run of FF", koCompressor::AllocRunLength_ZeroBased, 3, Bytes({0xff}), Bytes({0xff, 0x00})},
        {"Huffman new bytes", koCompressor::AllocHuffman, 8, "abc", Bytes({0x86, 0x8c, 0x30, 0x06})},
        {"Huffman repeats", koCompressor::AllocHuffman, 8, "aaaa", Bytes({0x86, 0x07})},
        {"LZSS longest match wins", koCompressor::AllocLZSS, 8, abc4,
         Bytes({0xc2, 0x88, 0x19, 0x3b, 0x00, 0xd0, 0x00, 0x03})},
        {"LZW", koCompressor::AllocLZW, 8, abc4, Bytes({0x61, 0xc4, 0x8c, 0x01, 0x28, 0x30, 0xe0, 0x40})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Compress(c.alloc, c.wordLength, c.input), c.packed) << c.name;
        // Decodes the expected bytes rather than the output just produced, so a fault in packing
        // cannot hide one in unpacking.
        EXPECT_EQ(Decompress(c.alloc, c.wordLength, c.packed, {static_cast<int>(c.input.size())}), c.input)
            << c.name;
    }
}

// Init and FinishCompress with no Write between them must leave the file empty for these coders:
// no header, end mark or padding byte.
TEST_F(CompressorTest, EmptyStreamsWriteNothing) {
    for (Factory alloc : {koCompressor::AllocHuffman, koCompressor::AllocLZW, koCompressor::AllocLZSS,
                          koCompressor::AllocArithmetic, koCompressor::AllocBitStream}) {
        EXPECT_EQ(Compress(alloc, 8, std::vector<std::string>{}), "");
    }
}

TEST_F(CompressorTest, ArithmeticBlocksAndModel) {
    EXPECT_EQ(Compress(koCompressor::AllocArithmetic, 8, "x").size(), 2u);
    std::string same(16384, 'q');
    // A run of one value gets cheaper as the model adapts: 16384 bytes shrink to 238. The exact
    // size fixes how the model is updated, which a round trip alone would not show.
    EXPECT_EQ(Compress(koCompressor::AllocArithmetic, 8, same).size(), 238u);

    std::string data;
    // One byte more than 16384, written in one go but read as 16384 and then 1, so the last byte
    // has to survive a break between two Read calls. The index stays below 8 and so misses the
    // literal's terminator.
    for (int i = 0; i < 16385; i++) {
        data += static_cast<char>("tarnwick"[i % 8]);
    }
    std::string packed = Compress(koCompressor::AllocArithmetic, 8, data);
    EXPECT_EQ(Decompress(koCompressor::AllocArithmetic, 8, packed, {16384, 1}), data);
}

TEST_F(CompressorTest, HuffmanUsesAllNodesForAllByteValues) {
    std::string all;
    for (int i = 0; i < 256; i++) {
        all += static_cast<char>(i);
    }
    koFile_Memory target("out");
    koCompressor_Huffman huffman;
    huffman.Init(&target, true, 8);
    huffman.Write(all.data(), 256);
    // A binary tree with n leaves has 2n - 1 nodes. The 256 byte values plus the leaf that
    // announces a new value make 257 leaves, hence 513 nodes, the most this coder can need.
    EXPECT_EQ(huffman.NodesUsed(), 513);
}

TEST_F(CompressorTest, HuffmanDecodesNothingFromAFailedRead) {
    // Stands in for a file whose reads fail. The -1 must be taken as no data, not as a length.
    class koFailingFile : public koFile_Memory {
    public:
        koFailingFile() : koFile_Memory("failing", "", 0) {}
        int Read(void*, int) override { return -1; }
    } failing;
    koCompressor_Huffman huffman;
    huffman.Init(&failing, false, 8);
    // Non-zero marks, so a decoder that stores even one byte, or clears the buffer before it finds
    // the stream dead, is caught below.
    char out[4] = {1, 2, 3, 4};
    EXPECT_EQ(huffman.Read(out, 4), 0);
    EXPECT_EQ(std::string(out, 4), std::string("\x01\x02\x03\x04"));
}

// A match may copy only words that were complete before it began, so its length is bounded by what
// exists. After three literals the output can grow 3, 6, 12, 24, 48, 82, 100; the step from 48 to
// 82 is the longest match the five-bit length allows, 31 + 3 = 34.
TEST_F(CompressorTest, LZSSRunOfEqualBytesDoesNotOverlapItsOutput) {
    std::string run(100, 'z');
    std::string packed = Compress(koCompressor::AllocLZSS, 8, run);
    // Three literals (9 bits each) and six matches (17 bits each): 129 bits.
    EXPECT_EQ(packed.size(), 17u);
    EXPECT_EQ(Decompress(koCompressor::AllocLZSS, 8, packed, {100}), run);
}

TEST_F(CompressorTest, ReadNeverReturnsMoreThanAsked) {
    // The packed form of AB from the known streams. Its last three bytes come from the trailing
    // pass and must add nothing to a read of two bytes.
    std::string packed = Bytes({0x41, 0x42, 0xff, 0x00, 0xff});
    koFile_Memory source("in", static_cast<const char*>(packed.data()), static_cast<int>(packed.size()));
    koCompressor_RunLength rle;
    rle.Init(&source, false, 8);
    char out[2];
    EXPECT_EQ(rle.Read(out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "AB");
}

// A coder is a one-way stream: Rewind raises an error, and Read on a coder opened for writing
// returns 0.
TEST_F(CompressorTest, SeekIsADropErrorAndDirectionIsEnforced) {
    koFile_Memory target("out");
    std::unique_ptr<koCompressor> c(koCompressor::AllocLZW());
    c->Init(&target, true, 8);
    EXPECT_THROW(c->Rewind(), koException);
    EXPECT_EQ(services.common.errors.back(), "cannot seek on koCompressor");
    char buffer[4];
    EXPECT_EQ(c->Read(buffer, 4), 0);
    // Nothing has been written yet, so the ratio has no value and comes back as NaN. Code that
    // shows it must test for that, because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(c->GetCompressionRatio()));
}

struct RoundTrip {
    const char* name;
    Factory alloc;
    int wordLength;
    bool chunksMustMatch;  // run-length coders keep reads in step only with equal lengths
    size_t size;
};

// Fills the buffer with random bytes, or with 64-byte records that have plenty for the dictionary
// and run coders to find.
std::string MakeData(bool structured, size_t size, std::mt19937& rng) {
    std::string data(size, '\0');
    if (!structured) {
        for (char& c : data) {
            c = static_cast<char>(rng());
        }
        return data;
    }
    // Demo-like: repeated records with small counters and long zero runs.
    for (size_t i = 0; i < size; i++) {
        size_t record = i / 64;
        size_t field = i % 64;
        // Bytes 0 to 7 hold the record number twice, low byte first, bytes 8 to 39 are zero, and
        // the last 24 are letters. Record 300 (0x12c) starts 2c 01 00 00 2c 01 00 00. The
        // remainder by 6 keeps the index off the literal's terminator.
        data[i] = field < 8 ? static_cast<char>(record >> (field % 4 * 8)) : field < 40 ? 0 : "entity"[field % 6];
    }
    return data;
}

// Cuts a total into random pieces of 1 to 70000 bytes. The lower bound guarantees that the loop
// ends, the upper one lets a piece exceed 64 KiB, and the last piece is cut to what remains. A
// total of 0 gives no pieces.
std::vector<int> Chunks(size_t total, std::mt19937& rng) {
    std::vector<int> sizes;
    size_t done = 0;
    while (done < total) {
        int n = static_cast<int>(std::min<size_t>(total - done, 1 + rng() % 70000));
        sizes.push_back(n);
        done += static_cast<size_t>(n);
    }
    return sizes;
}

TEST_F(CompressorTest, RoundTripsWithIndependentChunks) {
    const RoundTrip schemes[] = {
        {"none", koCompressor::AllocNoCompression, 8, false, 1 << 20},
        {"bit stream", koCompressor::AllocBitStream, 8, false, 1 << 20},
        {"run-length", koCompressor::AllocRunLength, 8, true, 1 << 20},
        {"zero-run", koCompressor::AllocRunLength_ZeroBased, 8, true, 1 << 20},
        {"Huffman", koCompressor::AllocHuffman, 8, false, 1 << 20},
        {"arithmetic", koCompressor::AllocArithmetic, 8, false, 1 << 20},
        {"LZSS", koCompressor::AllocLZSS, 8, false, 1 << 20},
        // Its search spans a whole 65535-word window, so its cost grows with
        // the square of a repetitive block: a smaller sample keeps it quick.
        {"LZSS word-aligned", koCompressor::AllocLZSS_WordAligned, 8, false, 1 << 17},
        {"LZW", koCompressor::AllocLZW, 8, false, 1 << 20},
    };
    // One generator serves the whole table, so adding, removing or resizing a row changes the data
    // and chunk sizes of the rows after it.
    std::mt19937 rng(1234);
    for (const RoundTrip& scheme : schemes) {
        for (bool structured : {false, true}) {
            // The arithmetic coder refuses data whose model gets too skewed, so
            // it gets the random mix only.
            if (scheme.alloc == koCompressor::AllocArithmetic && structured) {
                continue;
            }
            std::string data = MakeData(structured, scheme.size, rng);
            std::vector<int> writeSizes = Chunks(data.size(), rng);
            std::vector<std::string> writes;
            size_t at = 0;
            for (int n : writeSizes) {
                writes.push_back(data.substr(at, static_cast<size_t>(n)));
                at += static_cast<size_t>(n);
            }
            std::string packed = Compress(scheme.alloc, scheme.wordLength, writes);
            // Reads are normally cut differently from the writes, which shows that a decoder
            // carries its state across calls. The run-length coders close a run at the end of a
            // write, so they get the same cuts back.
            std::vector<int> readSizes = scheme.chunksMustMatch ? writeSizes : Chunks(data.size(), rng);
            // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of up to a
            // megabyte.
            EXPECT_TRUE(Decompress(scheme.alloc, scheme.wordLength, packed, readSizes) == data)
                << scheme.name << (structured ? " structured" : " random");
        }
    }
}

// Three-bit symbols do not divide a message evenly: one byte needs three symbols, nine bits, and
// the last reaches past its end. The decoder must still return exactly the length asked for and
// begin the next message at the right bit.
TEST_F(CompressorTest, ZeroRunOverThreeBitSymbolsKeepsMessageLengths) {
    std::mt19937 rng(7);
    std::vector<std::string> messages;
    for (int i = 0; i < 50; i++) {
        std::string m(1 + rng() % 40, '\0');
        for (char& c : m) {
            // About two bytes in three are zero, so runs form, yet they are broken often enough to
            // end at varying bit positions.
            c = rng() % 3 == 0 ? static_cast<char>(rng()) : 0;
        }
        messages.push_back(m);
    }
    std::string packed = Compress(koCompressor::AllocRunLength_ZeroBased, 3, messages);
    std::vector<int> sizes;
    std::string all;
    for (const std::string& m : messages) {
        sizes.push_back(static_cast<int>(m.size()));
        all += m;
    }
    EXPECT_EQ(Decompress(koCompressor::AllocRunLength_ZeroBased, 3, packed, sizes), all);
}

// The zero-run coding one symbol at a time through the bit reader and
// writer, as the format defines it; the coder's word-at-a-time paths must
// give the same bytes, lengths and counters.
class BitLevelZeroRun : public koCompressor_BitStream {
public:
    // Copies non-zero symbols and replaces a run of zeros by symbol 0 and the run's length less
    // one. A run holds at most 1 << wordLength zeros; with 3 bits, ten zeros become the pairs 0,7
    // and 0,1.
    int Write(const void* inData, int inLength) override {
        InitCompress(inData, inLength);
        const int numSymbols = 1 << wordLength;
        // The bound includes inputLength itself, so a pass may still begin when inputByte has just
        // reached the end. The coder under test must stop at the same point for the bytes to
        // agree.
        while (inputByte <= inputLength) {
            const int symbol = ReadBits(wordLength);
            if (symbol != 0) {
                WriteBits(symbol, wordLength);
                continue;
            }
            int count = 0;
            while (count < numSymbols) {
                count++;
                if (ReadBits(wordLength) != 0) {
                    break;
                }
            }
            WriteBits(0, wordLength);
            WriteBits(count - 1, wordLength);
            // The counting loop has read one symbol too many whichever way it ended: the non-zero
            // one that broke the run, or the one after a full run. Putting it back lets the next
            // pass start with it.
            UnreadBits(wordLength);
        }
        return inLength;
    }

    int Read(void* outData, int outLength) override {
        InitDecompress(outData, outLength);
        while (inputLength >= 0) {
            const int symbol = ReadBits(wordLength);
            if (symbol != 0) {
                WriteBits(symbol, wordLength);
            } else {
                // The stored count is one less than the run, so three bits cover runs of 1 to 8
                // and no code is spent on an empty run.
                const int count = ReadBits(wordLength) + 1;
                for (int i = 0; i < count; i++) {
                    WriteBits(0, wordLength);
                }
            }
            // Tested once per symbol or complete run, so a run can reach past the requested length
            // before the loop ends. DeliveredBytes then works out the number to return.
            if (outputByte > outLength) {
                break;
            }
        }
        return DeliveredBytes(outLength);
    }
};

// Takes a coder the caller owns, so one object can pack and later unpack. The ratio is read after
// FinishCompress, when the last bits are counted. The target file dies on return, so the coder
// needs another Init before further use.
std::string PackWith(koCompressor& c, int wordLength, const std::vector<std::string>& writes, float& ratio) {
    koFile_Memory target("out");
    c.Init(&target, true, wordLength);
    for (const std::string& w : writes) {
        c.Write(w.data(), static_cast<int>(w.size()));
    }
    c.FinishCompress();
    ratio = c.GetCompressionRatio();
    return std::string(target.GetDataPtr() ? target.GetDataPtr() : "", static_cast<size_t>(target.Length()));
}

// Puts the result and the whole buffer of each read into one string, without judging short reads.
// Two decoders then agree only if their counts match and the bytes beyond the count do too.
std::string UnpackWith(koCompressor& c, int wordLength, const std::string& packed,
                       const std::vector<int>& reads, float& ratio) {
    koFile_Memory source("in", packed.data(), static_cast<int>(packed.size()));
    c.Init(&source, false, wordLength);
    std::string out;
    for (int n : reads) {
        // Filled with non-zero bytes, so bits the decoder fails to clear show.
        std::string chunk(static_cast<size_t>(n), '\x5a');
        const int got = c.Read(&chunk[0], n);
        out += std::to_string(got) + ":" + chunk + ";";
    }
    ratio = c.GetCompressionRatio();
    return out;
}

TEST_F(CompressorTest, ZeroRunMatchesTheBitLevelCoding) {
    std::mt19937 rng(4242);
    // Every fifth byte non-zero (as entity deltas are), random bytes, all
    // zeros and all ones; long ones cross the 64 KiB stream buffer.
    auto make = [&rng](size_t size, int shape) {
        std::string data(size, '\0');
        for (char& c : data) {
            const unsigned r = static_cast<unsigned>(rng());
            c = static_cast<char>(shape == 0   ? (r % 5 == 0 ? (r >> 8) & 0x3f : 0)
                                  : shape == 1 ? r
                                  : shape == 2 ? 0
                                               : 0xff);
        }
        return data;
    };
    // Lengths on and beside multiples of 8 are where a path that handles whole machine words must
    // hand over to single symbols.
    const size_t sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 33, 200, 1300, 8000, 70000};
    for (int wordLength = 1; wordLength <= 9; wordLength++) {
        for (size_t size : sizes) {
            for (int shape = 0; shape < 4; shape++) {
                const std::string data = make(size, shape);
                // One write, then the same bytes in uneven pieces.
                std::vector<std::vector<std::string>> splits = {{data}, {}};
                for (size_t at = 0; at < size;) {
                    const size_t n = std::min<size_t>(size - at, 1 + rng() % 3000);
                    splits[1].push_back(data.substr(at, n));
                    at += n;
                }
                for (const std::vector<std::string>& writes : splits) {
                    SCOPED_TRACE("word length " + std::to_string(wordLength) + ", " + std::to_string(size) +
                                 " bytes, shape " + std::to_string(shape) + ", " +
                                 std::to_string(writes.size()) + " writes");
                    koCompressor_RunLength_ZeroBased coder;
                    BitLevelZeroRun reference;
                    float coderRatio = 0.0f;
                    float referenceRatio = 0.0f;
                    const std::string packed = PackWith(coder, wordLength, writes, coderRatio);
                    // Stops the test on a mismatch, because the decoding checks below use this
                    // stream for both coders.
                    ASSERT_EQ(packed, PackWith(reference, wordLength, writes, referenceRatio));
                    EXPECT_EQ(coderRatio, referenceRatio);

                    std::vector<int> reads;
                    for (const std::string& w : writes) {
                        reads.push_back(static_cast<int>(w.size()));
                    }
                    // Reuses the coder that has just packed, so Init also has to clear the state
                    // left from writing.
                    const std::string unpacked = UnpackWith(coder, wordLength, packed, reads, coderRatio);
                    EXPECT_EQ(unpacked, UnpackWith(reference, wordLength, packed, reads, referenceRatio));
                    EXPECT_EQ(coderRatio, referenceRatio);
                    // Noise, and reads that run past the end of the stream.
                    const std::string noise = make(packed.size(), 1);
                    // The first read asks for one byte more than the original data, and the others
                    // go on after the stream may have ended. Both decoders must give up at the
                    // same place.
                    const std::vector<int> longReads = {static_cast<int>(size) + 1, 3, 3000};
                    EXPECT_EQ(UnpackWith(coder, wordLength, noise, longReads, coderRatio),
                              UnpackWith(reference, wordLength, noise, longReads, referenceRatio));
                    // When nothing was decoded both ratios can be NaN, which is unequal to itself,
                    // so that case is accepted explicitly.
                    EXPECT_TRUE(coderRatio == referenceRatio ||
                                (std::isnan(coderRatio) && std::isnan(referenceRatio)));
                }
            }
        }
    }
}

// Bits packed least significant first, as the bit stream reads them.
std::string PackBits(const std::vector<std::pair<int, int>>& fields) {
    std::string out;
    int bit = 0;
    for (const auto& field : fields) {
        for (int i = 0; i < field.second; i++, bit++) {
            if ((bit & 7) == 0) {
                out += '\0';
            }
            out.back() = static_cast<char>(out.back() | (((field.first >> i) & 1) << (bit & 7)));
        }
    }
    return out;
}

// A match at distance 0 copies words not yet produced: the stream decodes
// on past it, with no warning, in both LZSS forms.
TEST_F(CompressorTest, LZSSMatchAtDistanceZeroDecodesOn) {
    // The plain form has a one-bit flag, an 11-bit distance and a five-bit length that starts at
    // 3; the aligned form uses 8, 16 and 8 bits and a length that starts at 4. The copied words
    // come out as zeros, and the literal after them shows that decoding stayed in step.
    const struct {
        Factory alloc;
        std::string packed;
        std::string expected;
    } cases[] = {
        // literal a; match of 3 words at distance 0; literal b
        {koCompressor::AllocLZSS, PackBits({{0, 1}, {'a', 8}, {1, 1}, {0, 11}, {0, 5}, {0, 1}, {'b', 8}}),
         std::string("a\0\0\0b", 5)},
        // literal a; match of 4 words at distance 0; literal b
        {koCompressor::AllocLZSS_WordAligned, PackBits({{0, 8}, {'a', 8}, {1, 8}, {0, 16}, {0, 8}, {'b', 8}}),
         std::string("a\0\0\0\0b", 6)},
    };
    for (const auto& c : cases) {
        const size_t warnings = services.common.warnings.size();
        EXPECT_EQ(Decompress(c.alloc, 8, c.packed, {static_cast<int>(c.expected.size())}), c.expected);
        EXPECT_EQ(services.common.warnings.size(), warnings);
    }
}

TEST_F(CompressorTest, CorruptStreamsEndCleanly) {
    // A match reaching before the start of the block.
    std::string bad = Bytes({0x01, 0xff, 0xff, 0xff});
    koFile_Memory source("in", static_cast<const char*>(bad.data()), static_cast<int>(bad.size()));
    koCompressor_LZSS lzss;
    lzss.Init(&source, false, 8);
    char out[16];
    EXPECT_EQ(lzss.Read(out, 16), 0);
    ASSERT_FALSE(services.common.warnings.empty());

    std::mt19937 rng(99);
    for (Factory alloc : {koCompressor::AllocLZW, koCompressor::AllocHuffman, koCompressor::AllocArithmetic,
                          koCompressor::AllocLZSS, koCompressor::AllocLZSS_WordAligned}) {
        std::string noise(4096, '\0');
        for (char& c : noise) {
            c = static_cast<char>(rng());
        }
        koFile_Memory in("noise", static_cast<const char*>(noise.data()), static_cast<int>(noise.size()));
        std::unique_ptr<koCompressor> c(alloc());
        c->Init(&in, false, 8);
        // Far larger than the 4096 bytes of noise, giving a decoder room to expand them. What
        // comes out is not checked, just that Read returns and claims no more than the buffer
        // holds.
        std::vector<char> sink(100000);
        int got = c->Read(sink.data(), static_cast<int>(sink.size()));
        EXPECT_LE(got, static_cast<int>(sink.size()));
    }
}

}  // namespace
