#ifndef TW_FRAMEWORK_DECLHUFFMAN_H
#define TW_FRAMEWORK_DECLHUFFMAN_H

#include <cstdint>

class koCmdArgs;

// One static Huffman code serves every declaration text held in memory.

struct huffmanNode_s {
    int symbol;  // byte value of a leaf, -1 for an inner node
    int frequency;
    huffmanNode_s* next;  // sorted list while building
    huffmanNode_s* children[2];
};

// Bit i of the code is bit (i mod 32) of word (i div 32); bit 0 is the branch
// taken at the root.
struct huffmanCode_s {
    uint32_t bits[8];
    int numBits;
};

extern const int huffmanFrequencies[256];
extern huffmanNode_s* huffmanTree;
extern huffmanCode_s huffmanCodes[256];
extern int maxHuffmanBits;
extern int totalUncompressedLength;
extern int totalCompressedLength;

void SetupHuffman();
void ShutdownHuffman();
// Returns the compressed byte count. The caller provides at least
// length * ((maxHuffmanBits + 7) / 8) bytes; output that would not fit is cut.
int HuffmanCompressText(const char* text, int length, unsigned char* output, int outputSize);
// Decompresses length characters into output (length + 1 bytes, NUL ended)
// and returns the input bytes read. Input that runs out decodes as zero bits.
int HuffmanDecompressText(char* output, int length, const unsigned char* input, int inputSize);

void ListHuffmanFrequencies_f(const koCmdArgs& args);

#endif
