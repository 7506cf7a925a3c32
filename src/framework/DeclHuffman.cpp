#include "framework/DeclHuffman.h"

#include <cstring>

#include "framework/Common.h"
#include "library/CmdArgs.h"

// Character counts of a body of declaration text. No weight is below 1, so
// every byte value has a code; codes run from 3 bits (tab) to 22 bits.
// clang-format off
const int huffmanFrequencies[256] = {
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 495542, 217767, 2, 1, 162142, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    300544, 700, 150000, 2000, 300, 200, 300, 1000,
    15000, 15000, 5000, 3000, 40000, 20000, 100000, 110000,
    150000, 120000, 60000, 45000, 40000, 45000, 30000, 28000,
    30000, 25000, 5880, 1000, 1000, 2000, 16, 200,
    100, 8820, 4000, 12000, 134, 6000, 5600, 2500,
    2000, 5000, 4, 800, 64, 3500, 3000, 6000,
    10000, 4, 5000, 8000, 6000, 375, 700, 2100,
    800, 600, 300, 1000, 175, 1400, 100, 90000,
    1, 279022, 50000, 100000, 110000, 369681, 45000, 60000,
    60000, 190000, 4000, 25000, 140000, 120000, 170000, 170000,
    90000, 3000, 200000, 200000, 250000, 80000, 20000, 25000,
    40000, 30000, 5000, 23069, 1, 23069, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
};
// clang-format on

huffmanNode_s* huffmanTree = nullptr;
huffmanCode_s huffmanCodes[256];
int maxHuffmanBits = 0;
int totalUncompressedLength = 0;
int totalCompressedLength = 0;

namespace {

// Decoding peeks this many bits at once. One table entry gives every whole
// code the peek holds, up to three symbols, and the bits they take; a peek
// that holds no whole code goes on bit by bit from the inner node it reached.
constexpr int LOOKUP_BITS = 13;
constexpr int LOOKUP_SYMBOLS = 3;

// The bits taken in bits 0-5 and the symbol count in bits 6-7 (0 for a code
// longer than the peek), so that the low byte is the shift itself; the
// symbols in bytes 1-3.
uint32_t huffmanLookup[1 << LOOKUP_BITS];
const huffmanNode_s* huffmanLookupNode[1 << LOOKUP_BITS];

// In front of every node of equal frequency.
void InsertSorted(huffmanNode_s*& head, huffmanNode_s* node) {
    huffmanNode_s** link = &head;
    while (*link != nullptr && (*link)->frequency < node->frequency) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

void AssignCodes(const huffmanNode_s* node, const huffmanCode_s& code) {
    if (node->symbol >= 0) {
        huffmanCodes[node->symbol] = code;
        if (code.numBits > maxHuffmanBits) {
            maxHuffmanBits = code.numBits;
        }
        return;
    }
    for (int branch = 0; branch < 2; branch++) {
        huffmanCode_s childCode = code;
        const int d = code.numBits;
        if (branch != 0) {
            childCode.bits[d >> 5] |= 1u << (d & 31);
        }
        childCode.numBits = d + 1;
        AssignCodes(node->children[branch], childCode);
    }
}

void FreeTree(huffmanNode_s* node) {
    if (node == nullptr) {
        return;
    }
    FreeTree(node->children[0]);
    FreeTree(node->children[1]);
    delete node;
}

void BuildLookup() {
    for (int peek = 0; peek < (1 << LOOKUP_BITS); peek++) {
        uint32_t entry = 0;
        int count = 0;
        int taken = 0;  // bits of the whole codes found so far
        const huffmanNode_s* node = huffmanTree;
        int used = 0;
        while (used < LOOKUP_BITS && count < LOOKUP_SYMBOLS) {
            node = node->children[(peek >> used) & 1];
            used++;
            if (node->symbol >= 0) {
                entry |= static_cast<uint32_t>(node->symbol) << (8 * count + 8);
                count++;
                taken = used;
                node = huffmanTree;
            }
        }
        if (count == 0) {
            huffmanLookupNode[peek] = node;
            taken = LOOKUP_BITS;
        }
        huffmanLookup[peek] = entry | static_cast<uint32_t>(taken) | static_cast<uint32_t>(count) << 6;
    }
}

}  // namespace

void SetupHuffman() {
    ShutdownHuffman();
    huffmanNode_s* list = nullptr;
    for (int symbol = 0; symbol < 256; symbol++) {
        InsertSorted(list,
                     new huffmanNode_s{symbol, huffmanFrequencies[symbol], nullptr, {nullptr, nullptr}});
    }
    for (int i = 0; i < 255; i++) {
        huffmanNode_s* first = list;
        huffmanNode_s* second = first->next;
        list = second->next;
        InsertSorted(list,
                     new huffmanNode_s{-1, first->frequency + second->frequency, nullptr, {first, second}});
    }
    huffmanTree = list;
    huffmanTree->next = nullptr;

    std::memset(huffmanCodes, 0, sizeof(huffmanCodes));
    maxHuffmanBits = 0;
    huffmanCode_s empty;
    std::memset(&empty, 0, sizeof(empty));
    AssignCodes(huffmanTree, empty);
    BuildLookup();
}

void ShutdownHuffman() {
    FreeTree(huffmanTree);
    huffmanTree = nullptr;
}

int HuffmanCompressText(const char* text, int length, unsigned char* output, int outputSize) {
    // Bits go out least significant first, as a bit message packs them.
    uint64_t pending = 0;
    int pendingBits = 0;
    int size = 0;
    for (int i = 0; i < length; i++) {
        const huffmanCode_s& code = huffmanCodes[static_cast<unsigned char>(text[i])];
        int remaining = code.numBits;
        for (int word = 0; remaining > 0; word++) {
            const int take = remaining < 32 ? remaining : 32;
            const uint64_t bits = take == 32 ? code.bits[word] : (code.bits[word] & ((1u << take) - 1));
            pending |= bits << pendingBits;
            pendingBits += take;
            remaining -= take;
            while (pendingBits >= 8) {
                if (size < outputSize) {
                    output[size] = static_cast<unsigned char>(pending);
                }
                size++;
                pending >>= 8;
                pendingBits -= 8;
            }
        }
    }
    if (pendingBits > 0) {
        if (size < outputSize) {
            output[size] = static_cast<unsigned char>(pending);
        }
        size++;
    }
    if (size > outputSize) {
        size = outputSize;
    }
    // The statistics wrap instead of overflowing on very long runs.
    totalUncompressedLength =
        static_cast<int>(static_cast<uint32_t>(totalUncompressedLength) + static_cast<uint32_t>(length));
    totalCompressedLength =
        static_cast<int>(static_cast<uint32_t>(totalCompressedLength) + static_cast<uint32_t>(size));
    return size;
}

int HuffmanDecompressText(char* output, int length, const unsigned char* input, int inputSize) {
    uint64_t bitBuffer = 0;  // unread bits, least significant first
    int bitCount = 0;
    int64_t nextByte = 0;  // bytes taken into the buffer, zeros past the input counted
    // At least 56 bits after each refill: two codes of up to 22 bits.
    auto refill = [&]() {
        if (nextByte + 8 <= inputSize) {
            uint64_t word;
            std::memcpy(&word, input + nextByte, sizeof(word));
            bitBuffer |= word << bitCount;
            nextByte += (63 - bitCount) >> 3;
            bitCount |= 56;
            return;
        }
        while (bitCount <= 56) {
            const uint64_t b = nextByte < inputSize ? input[nextByte] : 0;
            nextByte++;
            bitBuffer |= b << bitCount;
            bitCount += 8;
        }
    };
    auto finishLongCode = [&](int peek) -> char {
        const huffmanNode_s* node = huffmanLookupNode[peek];
        while (node->symbol < 0) {
            node = node->children[bitBuffer & 1];
            bitBuffer >>= 1;
            bitCount--;
        }
        return static_cast<char>(node->symbol);
    };
    // Up to three symbols, written as one four-byte store: the byte past
    // them is overwritten by the symbols that follow.
    auto decodeSome = [&](int& i) {
        const int peek = static_cast<int>(bitBuffer & ((1u << LOOKUP_BITS) - 1));
        const uint32_t entry = huffmanLookup[peek];
        const int taken = entry & 63;
        const int count = (entry >> 6) & 3;
        bitBuffer >>= taken;
        bitCount -= taken;
        if (count != 0) {
            const uint32_t symbols = entry >> 8;
            std::memcpy(output + i, &symbols, 4);
            i += count;
        } else {
            output[i++] = finishLongCode(peek);
        }
    };
    auto decodeOne = [&](int& i) {
        const int peek = static_cast<int>(bitBuffer & ((1u << LOOKUP_BITS) - 1));
        const uint32_t entry = huffmanLookup[peek];
        if (((entry >> 6) & 3) == 0) {
            bitBuffer >>= LOOKUP_BITS;
            bitCount -= LOOKUP_BITS;
            output[i++] = finishLongCode(peek);
            return;
        }
        // Only the first symbol of the peek.
        int bits = 0;
        const huffmanNode_s* node = huffmanTree;
        while (node->symbol < 0) {
            node = node->children[(peek >> bits) & 1];
            bits++;
        }
        bitBuffer >>= bits;
        bitCount -= bits;
        output[i++] = static_cast<char>(entry >> 8);
    };
    // Two peeks per refill: each takes at most 22 bits.
    int i = 0;
    while (i + 2 * LOOKUP_SYMBOLS + 1 < length) {
        refill();
        decodeSome(i);
        decodeSome(i);
    }
    while (i < length) {
        refill();
        decodeOne(i);
    }
    output[length < 0 ? 0 : length] = '\0';
    const int64_t bitsRead = nextByte * 8 - bitCount;
    const int64_t bytesRead = (bitsRead + 7) >> 3;
    return bytesRead < inputSize ? static_cast<int>(bytesRead) : inputSize;
}

void ListHuffmanFrequencies_f(const koCmdArgs&) {
    int ratio = 100;
    if (totalUncompressedLength != 0) {
        ratio = static_cast<int>(static_cast<int64_t>(totalCompressedLength) * 100 / totalUncompressedLength);
    }
    common->Printf("// compression ratio = %d%%\n", ratio);
    common->Printf("static int huffmanFrequencies[] = {\n");
    for (int i = 0; i < 256; i += 8) {
        const int* f = &huffmanFrequencies[i];
        common->Printf("\t0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x,\n", f[0], f[1],
                       f[2], f[3], f[4], f[5], f[6], f[7]);
    }
    common->Printf("}\n");
}
