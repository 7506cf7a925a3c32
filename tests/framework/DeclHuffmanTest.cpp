// The static Huffman code of declaration texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/DeclHuffman.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "support/TestServices.h"

// Checks the static Huffman coder by round trips, by its code and tree tables, by its packed bit
// layout, by its printed frequency listing, and by comparing its decoder with a plain tree walk.
// The tables are globals shared by the tests: SetUp builds them before each test and TearDown
// releases them, so nothing here may read codes or the tree outside a test body.
class DeclHuffmanTest : public koServicesTest {
protected:
    void SetUp() override { SetupHuffman(); }
    void TearDown() override { ShutdownHuffman(); }

    static std::string RoundTrip(const std::string& text, int* compressedSize = nullptr) {
        // With maxHuffmanBits at 22, (22 + 7) / 8 gives 3 bytes per symbol, the worst case. The
        // extra byte keeps the buffer non-empty for empty text.
        std::vector<unsigned char> packed(text.size() * ((maxHuffmanBits + 7) / 8) + 1);
        const int size = HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(),
                                             static_cast<int>(packed.size()));
        if (compressedSize != nullptr) {
            *compressedSize = size;
        }
        // The 'x' filler lets the check below prove that the decoder wrote the terminator itself,
        // one past the text.
        std::string out(text.size() + 1, 'x');
        EXPECT_EQ(HuffmanDecompressText(&out[0], static_cast<int>(text.size()), packed.data(), size), size);
        EXPECT_EQ(out[text.size()], '\0');
        out.resize(text.size());
        return out;
    }
};

TEST_F(DeclHuffmanTest, EveryByteValueSurvivesARoundTrip) {
    std::string all;
    for (int pass = 0; pass < 3; pass++) {
        for (int c = 0; c < 256; c++) {
            // The middle pass runs downwards, so byte values also meet different neighbours and
            // bit offsets.
            all += static_cast<char>(pass == 1 ? 255 - c : c);
        }
    }
    int size = 0;
    EXPECT_EQ(RoundTrip(all, &size), all);
    EXPECT_LE(size, 3 * static_cast<int>(all.size()));

    const std::string decl = "table sinTable { { 0, 1, 0, -1 } }\r\n\tmodel\t\"models/x.md5mesh\"\n";
    EXPECT_EQ(RoundTrip(decl, &size), decl);
    EXPECT_LT(size, static_cast<int>(decl.size()));

    // Empty text packs to zero bytes, yet decoding it must still write the terminator.
    EXPECT_EQ(RoundTrip("", &size), "");
    EXPECT_EQ(size, 0);
}

TEST_F(DeclHuffmanTest, CodeLengthsFollowTheWeights) {
    EXPECT_EQ(maxHuffmanBits, 22);
    EXPECT_EQ(huffmanCodes[static_cast<unsigned char>('\t')].numBits, 3);
    for (int c = 0; c < 256; c++) {
        EXPECT_GE(huffmanFrequencies[c], 1) << c;
        if (huffmanFrequencies[c] == 1) {
            EXPECT_EQ(huffmanCodes[c].numBits, 22) << c;
        }
    }
    // Bit 0 of a code is the branch taken at the root: walking the codes'
    // bits from the root reaches each leaf.
    for (int c = 0; c < 256; c++) {
        const huffmanNode_s* node = huffmanTree;
        for (int bit = 0; bit < huffmanCodes[c].numBits; bit++) {
            // Codes are stored in 32-bit words: bit >> 5 picks the word and bit & 31 the position
            // in it, lowest bit first.
            node = node->children[(huffmanCodes[c].bits[bit >> 5] >> (bit & 31)) & 1];
        }
        EXPECT_EQ(node->symbol, c);
    }
}

TEST_F(DeclHuffmanTest, BitsArePackedAsABitMessageWritesThem) {
    const char text[] = "a\tb";
    unsigned char expected[16] = {};
    koBitMsg msg;
    msg.Init(expected, sizeof(expected));
    for (const char* p = text; *p != '\0'; p++) {
        const huffmanCode_s& code = huffmanCodes[static_cast<unsigned char>(*p)];
        // One word is enough because the longest code is 22 bits.
        msg.WriteBits(static_cast<int>(code.bits[0]), code.numBits);
    }
    unsigned char packed[16] = {};
    const int size = HuffmanCompressText(text, 3, packed, sizeof(packed));
    // Fatal on mismatch, because size also bounds the string built from expected below.
    ASSERT_EQ(size, msg.GetCurSize());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packed), size),
              std::string(reinterpret_cast<char*>(expected), size));
}

TEST_F(DeclHuffmanTest, FrequencyListingPrintsTheRatioAndTheTable) {
    const int savedUncompressed = totalUncompressedLength;
    const int savedCompressed = totalCompressedLength;
    // With both totals at zero there is nothing to divide by, and the listing must report 100%.
    totalUncompressedLength = 0;
    totalCompressedLength = 0;
    ListHuffmanFrequencies_f(koCmdArgs());
    const std::string& out = services.common.printed;
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "// compression ratio = 100%\n");
    EXPECT_NE(
        out.find("static int huffmanFrequencies[] = {\n"
                 "\t0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0x00000001, "
                 "0x00000001,\n"
                 "\t0x00000001, 0x00078fb6, 0x000352a7, 0x00000002,"),
        std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 2), "}\n");

    // The captured output accumulates, so it is emptied before the second listing is compared from
    // its start.
    services.common.printed.clear();
    totalUncompressedLength = 200;
    // 123 * 100 / 200 is 61.5, and the printed ratio drops the fraction.
    totalCompressedLength = 123;
    ListHuffmanFrequencies_f(koCmdArgs());
    EXPECT_EQ(services.common.printed.substr(0, 27), "// compression ratio = 61%\n");
    // The totals are globals that outlive this test, so the saved values go back.
    totalUncompressedLength = savedUncompressed;
    totalCompressedLength = savedCompressed;
}

// Every length, so that the decode's runs of several symbols per peek end at
// every position, and input cut short, which reads as zero bits; the bytes and
// the count read must equal a walk of the tree one bit at a time.
TEST_F(DeclHuffmanTest, DecodeMatchesATreeWalkAtEveryLengthAndCut) {
    std::string text;
    for (int i = 0; i < 90; i++) {
        text += "\ttextures/gen/m0\n{ }"[i % 19];
        if (i % 23 == 5) {
            // Happens at i = 5, 28, 51 and 74, adding bytes 205, 228, 201 and 224, so long codes
            // interrupt the short ones and the text grows to 94 bytes.
            text += static_cast<char>(200 + i % 50);  // a 22-bit code
        }
    }
    std::vector<unsigned char> packed(text.size() * 3 + 8);
    const int full = HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(),
                                         static_cast<int>(packed.size()));
    for (int length = 0; length <= static_cast<int>(text.size()); length++) {
        for (int inputSize : {full, full / 2, 3}) {
            std::string want;
            int bit = 0;
            for (int i = 0; i < length; i++) {
                const huffmanNode_s* node = huffmanTree;
                while (node->symbol < 0) {
                    // Bit 13, for example, is bit 5 of byte 1; from inputSize * 8 onwards each bit
                    // counts as 0.
                    const int b = bit / 8 < inputSize ? (packed[bit / 8] >> (bit % 8)) & 1 : 0;
                    node = node->children[b];
                    // Counts on past the end of the input too, which is why the expected byte
                    // count below is capped at inputSize.
                    bit++;
                }
                want += static_cast<char>(node->symbol);
            }
            std::string got(static_cast<size_t>(length) + 1, 'x');
            const int read = HuffmanDecompressText(&got[0], length, packed.data(), inputSize);
            EXPECT_EQ(got, want + '\0') << length << " " << inputSize;
            // A partly used byte counts as read: 13 bits make (13 + 7) / 8 = 2 bytes. Length 0
            // must report 0 even when input is available.
            EXPECT_EQ(read, std::min((bit + 7) / 8, inputSize)) << length << " " << inputSize;
        }
    }
}
