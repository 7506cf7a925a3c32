#ifndef TW_FRAMEWORK_COMPRESSOR_H
#define TW_FRAMEWORK_COMPRESSOR_H

#include <cstring>

#include "framework/File.h"
#include "library/HashIndex.h"
#include "library/Lib.h"

// A compressor is a file on top of another file: bytes written to it are
// compressed into the underlying file, bytes read are decompressed from it.
// Streams carry no end marker: the reader must know how much to read.
class koCompressor : public koFile {
public:
    static koCompressor* AllocNoCompression();
    static koCompressor* AllocBitStream();
    static koCompressor* AllocRunLength();
    static koCompressor* AllocRunLength_ZeroBased();
    static koCompressor* AllocHuffman();
    static koCompressor* AllocArithmetic();
    static koCompressor* AllocLZSS();
    static koCompressor* AllocLZSS_WordAligned();
    static koCompressor* AllocLZW();

    virtual void Init(koFile* f, bool compress, int wordLength) = 0;
    virtual void FinishCompress() = 0;
    virtual float GetCompressionRatio() const = 0;
};

class koCompressor_None : public koCompressor {
public:
    koCompressor_None();

    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;
    float GetCompressionRatio() const override;

    const char* GetName() override;
    const char* GetFullPath() override;
    int Read(void* outData, int outLength) override;
    int Write(const void* inData, int inLength) override;
    int Length() override;
    int64_t Timestamp() override;
    int Tell() override;
    void ForceFlush() override;
    void Flush() override;
    int Seek(long offset, fsOrigin_t origin) override;

protected:
    koFile* file;
    bool compress;
};

// Bit-level reader and writer: values are packed least significant bit
// first, filling each byte from bit 0 up; the file is touched in 64 KiB blocks.
class koCompressor_BitStream : public koCompressor_None {
public:
    static constexpr int STREAM_BUFFER_SIZE = 65536;

    koCompressor_BitStream();

    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;
    float GetCompressionRatio() const override;

    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

    int ReadBits(int numBits);
    void WriteBits(int value, int numBits);
    void UnreadBits(int numBits);
    int Compare(const byte* src1, int bitPtr1, const byte* src2, int bitPtr2, int maxBits) const;

protected:
    void InitCompress(const void* inData, const int inLength);
    void InitDecompress(void* outData, int outLength);
    // Fault mended: Read reported the decoder's position, more bytes than the caller's buffer holds.
    int DeliveredBytes(int requested) const { return outputByte < requested ? outputByte : requested; }
    // Points the writer at a block buffer of the dictionary coders, filling
    // the input from the file first when nothing was read yet.
    void BeginBlockOutput(byte* block, int capacity);
    // Hands out decoded block bytes, decoding the next block whenever the
    // current one is used up; stops early when a block comes back empty.
    template <typename Decode>
    int DeliverBlocks(void* outData, int outLength, const byte* block, int& blockSize, int& blockIndex,
                      Decode decodeNext);

    byte streamBuffer[STREAM_BUFFER_SIZE];
    int wordLength;

    int inputTotal;
    int inputLength;
    int inputByte;
    int inputBit;
    const byte* inputData;

    int outputTotal;
    int outputLength;
    int outputByte;
    int outputBit;
    byte* outputData;
};

// Run-length coding with a break symbol that starts a (symbol, count) pair.
class koCompressor_RunLength : public koCompressor_BitStream {
public:
    void Init(koFile* f, bool compress, int wordLength) override;
    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

private:
    int breakSymbol = 0;
};

// Run-length coding of zero symbols only.
// The bulk of the stream is coded a 64-bit word at a time; near the ends of
// the input and output buffers, where the bit stream refills, flushes or
// pads, the bit reader and writer take over for one unit at a time.
class koCompressor_RunLength_ZeroBased : public koCompressor_BitStream {
public:
    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

private:
    // Widest symbol the word-at-a-time coding handles.
    static constexpr int MAX_FAST_WORD_LENGTH = 8;

    void CompressSpan();
    void DecompressSpan();
};

// Adaptive Huffman coding of bytes: both sides update the same code tree
// after every byte, so no table is stored.
class koCompressor_Huffman : public koCompressor_None {
public:
    koCompressor_Huffman();

    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;
    float GetCompressionRatio() const override;

    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

    int NodesUsed() const { return nodeCount; }

private:
    struct nodetype {
        nodetype* leftChild;
        nodetype* rightChild;
        nodetype* parentNode;
        nodetype* higher;
        nodetype* lower;
        nodetype** leaderSlot;
        int weight;
        int symbol;
    };
    static constexpr int NYT = 256;
    static constexpr int INTERNAL_NODE = 257;
    static constexpr int MAX_NODES = 768;

    void AddRef(byte ch);
    void Increment(nodetype* node);
    void Swap(nodetype* a, nodetype* b);
    void Swaplist(nodetype* a, nodetype* b);
    void Send(nodetype* node, nodetype* child);
    void Transmit(int ch);
    int Receive(nodetype* node, int* ch);
    nodetype** Get_ppnode();
    void Free_ppnode(nodetype** ppnode);
    void Add_bit(char bit);
    int Get_bit();

    byte streamBuffer[65536];
    int bitPos;
    int bytesLoaded;
    int blockLoaded;
    int nodeCount;
    int slotCount;
    int compressedSize;
    int uncompressedSize;
    nodetype* root;
    nodetype* nyt;
    nodetype* leaves[257];
    nodetype** freeSlots;
    nodetype nodePool[MAX_NODES];
    nodetype* slotPool[MAX_NODES];
};

// Adaptive arithmetic coding of bytes with 16-bit range registers; the model
// resets, and a marker byte separates blocks, every 16384 bytes.
class koCompressor_Arithmetic : public koCompressor_BitStream {
public:
    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;

    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

private:
    struct acProbs_t {
        unsigned int cumLow;
        unsigned int cumHigh;
    };
    struct acSymbol_t {
        unsigned int symLow;
        unsigned int symHigh;
        int position;
    };
    static constexpr int BLOCK_SIZE = 1 << 14;

    void InitProbabilities();
    void UpdateProbabilities(acSymbol_t* symbol);
    int ProbabilityForCount(unsigned int count);
    void CharToSymbol(byte c, acSymbol_t* symbol);
    void EncodeSymbol(acSymbol_t* symbol);
    int SymbolFromCount(unsigned int count, acSymbol_t* symbol);
    int GetCurrentCount();
    void RemoveSymbolFromStream(acSymbol_t* symbol);
    void PutBit(int bit);
    int GetBit();
    void WriteOverflowBits();

    acProbs_t probabilities[256];
    int symbolBuffer = 0;
    int symbolBit = 0;
    unsigned short low = 0;
    unsigned short high = 0;
    unsigned short code = 0;
    unsigned int underflowBits = 0;
    unsigned int scale = 0;
};

// LZSS: each word is a literal or a reference to an earlier run of words in
// the same 65535-byte block.
class koCompressor_LZSS : public koCompressor_BitStream {
public:
    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;

    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

protected:
    static constexpr int LZSS_BLOCK_SIZE = 65535;
    static constexpr int LZSS_HASH_BITS = 10;
    static constexpr int LZSS_HASH_SIZE = 1 << LZSS_HASH_BITS;
    static constexpr int LZSS_HASH_MASK = LZSS_HASH_SIZE - 1;

    virtual void CompressBlock();
    virtual void DecompressBlock();

    // Both item layouts share the search; only how an item is written and
    // read differs.
    void CompressItems(bool wordAligned);
    void DecompressItems(bool wordAligned);

    bool FindMatch(int startWord, int startValue, int& wordOffset, int& numWords);
    void AddToHash(int index, int hash);
    int GetWordFromBlock(int wordOffset) const;
    // Copies one matched run; false when the reference leaves the block.
    bool CopyMatch(int startWord, int offset, int numWords);

    int offsetBits = 0;
    int lengthBits = 0;
    int minMatchWords = 0;

    // Zeroed: a match at distance 0 copies words not yet produced.
    byte block[LZSS_BLOCK_SIZE] = {};
    int blockSize = 0;
    int blockIndex = 0;

    int hashHeads[LZSS_HASH_SIZE];
    int hashNext[LZSS_BLOCK_SIZE * 8];
};

// LZSS whose items are whole words: a length field first, then the offset or
// the literal word.
class koCompressor_LZSS_WordAligned : public koCompressor_LZSS {
public:
    void Init(koFile* f, bool compress, int wordLength) override;

protected:
    void CompressBlock() override;
    void DecompressBlock() override;
};

// LZW over bytes with 9- to 12-bit codes and a reset at 4096 codes.
class koCompressor_LZW : public koCompressor_BitStream {
public:
    void Init(koFile* f, bool compress, int wordLength) override;
    void FinishCompress() override;

    int Write(const void* inData, int inLength) override;
    int Read(void* outData, int outLength) override;

private:
    static constexpr int LZW_BLOCK_SIZE = 32767;
    static constexpr int LZW_START_BITS = 9;
    static constexpr int LZW_FIRST_CODE = 1 << (LZW_START_BITS - 1);
    static constexpr int LZW_DICT_BITS = 12;
    static constexpr int LZW_DICT_SIZE = 1 << LZW_DICT_BITS;

    int Lookup(int w, int k);
    int AddToDict(int w, int k);
    bool BumpBits();
    int WriteChain(int code);
    void DecompressBlock();

    struct dictEntry_t {
        int k;
        int w;
    };
    dictEntry_t dictionary[LZW_DICT_SIZE];
    koHashIndex index{1024, 1024};

    int nextCode = 0;
    int codeBits = 0;

    byte block[LZW_BLOCK_SIZE];
    int blockSize = 0;
    int blockIndex = 0;

    int prefixCode = -1;
    int oldCode = -1;
};

template <typename Decode>
int koCompressor_BitStream::DeliverBlocks(void* outData, int outLength, const byte* block, int& blockSize,
                                          int& blockIndex, Decode decodeNext) {
    if (compress || outLength <= 0 || file == nullptr) {
        return 0;
    }
    if (blockSize == 0) {
        decodeNext();
    }
    byte* out = static_cast<byte*>(outData);
    int delivered = 0;
    while (delivered < outLength) {
        int available = blockSize - blockIndex;
        if (available <= 0) {
            decodeNext();
            if (blockSize == 0) {
                break;
            }
            continue;
        }
        int n = available < outLength - delivered ? available : outLength - delivered;
        memcpy(out + delivered, block + blockIndex, static_cast<size_t>(n));
        blockIndex += n;
        delivered += n;
    }
    return delivered;
}

#endif
