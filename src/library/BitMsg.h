#ifndef TW_LIBRARY_BITMSG_H
#define TW_LIBRARY_BITMSG_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/Lib.h"

class koDict;
class koVec3;

// The network layer's address record. Declared here until the platform's
// network header defines it; that header must use the same guard.
#ifndef TW_NETADR_DEFINED
#define TW_NETADR_DEFINED
enum netadrType_t : int {
    NA_BAD = 0,
    NA_LOOPBACK = 1,
    NA_BROADCAST = 2,
    NA_IP = 3,
};
struct netadr_t {
    netadrType_t type;
    unsigned char ip[4];
    unsigned short port;
};
static_assert(sizeof(netadr_t) == 12, "netadr_t layout");
#endif

// A bit-packed message over a buffer the caller owns. Values of 1 to 32 bits
// are stored least significant bit first; byte items start on a new byte.
class koBitMsg {
public:
    koBitMsg();

    void Init(byte* data, int length);
    // A read-only message: every write is refused.
    void Init(const byte* data, int length);

    byte* GetWriteData() { return writeData; }
    const byte* GetReadData() const { return readData; }
    int GetCapacity() const { return maxSize; }
    int GetCurSize() const { return curSize; }
    void SetCurSize(int size);
    int GetWriteBit() const { return writeBit; }
    int GetReadCount() const { return readCount; }
    int GetReadBit() const { return readBit; }
    int GetReadPos() const { return readCount; }
    int GetUnreadSize() const { return curSize - readCount; }
    int GetNumBitsWritten() const { return curSize * 8 - ((8 - writeBit) & 7); }
    int GetRemainingWriteBits() const { return maxSize * 8 - GetNumBitsWritten(); }
    int GetNumBitsRead() const { return readCount * 8 - ((8 - readBit) & 7); }
    int GetRemainingReadBits() const { return curSize * 8 - GetNumBitsRead(); }
    void SetOverflowAllowed(bool set) { allowOverflow = set; }
    bool IsOverflowAllowed() const { return allowOverflow; }
    bool HasOverflowed() const { return overflowed; }

    void RewindWrite();
    void RewindRead() const;
    void AlignWrite() { writeBit = 0; }
    void AlignRead() const { readBit = 0; }

    // Returns true (and restarts the message) when numBits do not fit.
    bool CheckOverflow(int numBits);
    byte* GetByteSpace(int length);

    // 1..32 bits unsigned, -1..-31 bits signed.
    void WriteBits(int value, int numBits);
    void WriteByte(int c) { WriteBits(c, 8); }
    void WriteChar(int c) { WriteBits(c, -8); }
    void WriteShort(int c) { WriteBits(c, -16); }
    void WriteUShort(int c) { WriteBits(c, 16); }
    void WriteLong(int c) { WriteBits(c, 32); }
    void WriteData(const void* data, int length);
    void WriteString(const char* s, int maxLength = -1);
    void WriteNetadr(const netadr_t& adr);
    void WriteDelta(int oldValue, int newValue, int numBits);
    void WriteDeltaByteCounter(int oldValue, int newValue);
    void WriteDeltaShortCounter(int oldValue, int newValue);
    void WriteDeltaLongCounter(int oldValue, int newValue);
    // Returns true when anything besides the end marks was written.
    bool WriteDeltaDict(const koDict& dict, const koDict* base);

    // Reads return -1 when the message holds too few bits.
    int ReadBits(int numBits) const;
    int ReadByte() const { return ReadBits(8); }
    int ReadChar() const { return ReadBits(-8); }
    int ReadShort() const { return ReadBits(-16); }
    int ReadUShort() const { return ReadBits(16); }
    int ReadLong() const { return ReadBits(32); }
    int ReadData(void* data, int length) const;
    int ReadString(char* buffer, int bufferSize) const;
    void ReadNetadr(netadr_t* adr) const;
    int ReadDelta(int oldValue, int numBits) const;
    int ReadDeltaByteCounter(int oldValue) const;
    int ReadDeltaShortCounter(int oldValue) const;
    int ReadDeltaLongCounter(int oldValue) const;
    // Returns true when any pair was set or deleted.
    bool ReadDeltaDict(koDict& dict, const koDict* base) const;

    // Unit directions packed into 6 to 32 bits.
    static int DirToBits(const koVec3& dir, int numBits);
    static koVec3 BitsToDir(int bits, int numBits);

private:
    byte* writeData;
    const byte* readData;
    int maxSize;
    int curSize;
    int writeBit;
    mutable int readCount;
    mutable int readBit;
    bool allowOverflow;
    bool overflowed;

    bool CheckOverflowBits(long long numBits);
    // The general forms: checks, warnings, overflow and the last bytes of
    // the buffer. The inline forms handle everything else.
    void WriteBitsSlow(int value, int numBits);
    int ReadBitsSlow(int numBits) const;
    void WriteCounter(int oldValue, int newValue, int countBits, int valueBits);
    int ReadCounter(int oldValue, int countBits, int valueBits) const;

    friend struct koBitMsgLayout;
};

// The game module links its own copy of the library and hands messages over.
struct koBitMsgLayout {
    static_assert(sizeof(koBitMsg) == 40, "koBitMsg size");
    static_assert(offsetof(koBitMsg, writeData) == 0, "koBitMsg::writeData");
    static_assert(offsetof(koBitMsg, readData) == 8, "koBitMsg::readData");
    static_assert(offsetof(koBitMsg, maxSize) == 16, "koBitMsg::maxSize");
    static_assert(offsetof(koBitMsg, curSize) == 20, "koBitMsg::curSize");
    static_assert(offsetof(koBitMsg, writeBit) == 24, "koBitMsg::writeBit");
    static_assert(offsetof(koBitMsg, readCount) == 28, "koBitMsg::readCount");
    static_assert(offsetof(koBitMsg, readBit) == 32, "koBitMsg::readBit");
    static_assert(offsetof(koBitMsg, allowOverflow) == 36, "koBitMsg::allowOverflow");
    static_assert(offsetof(koBitMsg, overflowed) == 37, "koBitMsg::overflowed");
};

inline koBitMsg::koBitMsg()
    : writeData(nullptr),
      readData(nullptr),
      maxSize(0),
      curSize(0),
      writeBit(0),
      readCount(0),
      readBit(0),
      allowOverflow(false),
      overflowed(false) {}

inline void koBitMsg::Init(byte* data, int length) {
    writeData = data;
    readData = data;
    maxSize = length < 0 ? 0 : length;
}

inline void koBitMsg::Init(const byte* data, int length) {
    writeData = nullptr;
    readData = data;
    maxSize = length < 0 ? 0 : length;
}

inline void koBitMsg::SetCurSize(int size) {
    if (size > maxSize) {
        size = maxSize;
    }
    curSize = size < 0 ? 0 : size;
}

inline void koBitMsg::RewindWrite() {
    curSize = 0;
    writeBit = 0;
    overflowed = false;
}

inline void koBitMsg::RewindRead() const {
    readCount = 0;
    readBit = 0;
}

namespace koBitMsgWord {

inline uint64_t Load(const byte* p) {
    uint64_t w;
    memcpy(&w, p, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void Store32(byte* p, uint32_t w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    memcpy(p, &w, sizeof(w));
}

inline void Store16(byte* p, uint16_t w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap16(w);
#endif
    memcpy(p, &w, sizeof(w));
}

// Stores the low count bytes of w, count from 1 to 8, little-endian.
inline void StoreBytes(byte* p, uint64_t w, int count) {
    if (count >= 4) {
        const uint32_t head = static_cast<uint32_t>(w);
        const uint32_t tail = static_cast<uint32_t>(w >> (8 * (count - 4)));
        Store32(p, head);
        Store32(p + count - 4, tail);
    } else if (count >= 2) {
        const uint16_t head = static_cast<uint16_t>(w);
        const uint16_t tail = static_cast<uint16_t>(w >> (8 * (count - 2)));
        Store16(p, head);
        Store16(p + count - 2, tail);
    } else {
        *p = static_cast<byte>(w);
    }
}

// Low n bits set, n from 1 to 32.
inline uint64_t Mask(unsigned int n) {
    return (uint64_t{1} << n) - 1;
}

}  // namespace koBitMsgWord

// A value that fits its width and the room left: the value is shifted into
// place once and stored with at most two overlapping stores that cover
// exactly the bytes the field touches, so spare capacity is never written.
inline void koBitMsg::WriteBits(int value, int numBits) {
    if (writeData != nullptr && numBits >= -31 && numBits <= 32 && numBits != 0) {
        const unsigned int n = static_cast<unsigned int>(numBits < 0 ? -numBits : numBits);
        const bool fits = numBits > 0 ? (static_cast<uint64_t>(static_cast<unsigned int>(value)) >> n) == 0
                                      : ((static_cast<int64_t>(value) + (int64_t{1} << (n - 1))) >> n) == 0;
        const int pos = curSize - (writeBit != 0 ? 1 : 0);
        const int total = writeBit + static_cast<int>(n);
        const int touched = (total + 7) >> 3;
        if (fits && pos >= 0 && pos + touched <= maxSize) {
            byte* const p = writeData + pos;
            // The bits already in a partly written byte; none in a new one
            // (read and masked rather than branched on: the byte is in range).
            const uint64_t last = *p & (writeBit != 0 ? 0xFFu : 0u);
            const uint64_t bits = static_cast<uint64_t>(static_cast<unsigned int>(value)) & koBitMsgWord::Mask(n);
            koBitMsgWord::StoreBytes(p, last | (bits << writeBit), touched);
            curSize = pos + touched;
            writeBit = total & 7;
            return;
        }
    }
    WriteBitsSlow(value, numBits);
}

// Eight valid bytes from the byte the next bit comes from: one 64-bit load.
inline int koBitMsg::ReadBits(int numBits) const {
    const int pos = readCount - (readBit != 0 ? 1 : 0);
    if (readData != nullptr && numBits >= -31 && numBits <= 32 && numBits != 0 && pos + 8 <= curSize) {
        const unsigned int n = static_cast<unsigned int>(numBits < 0 ? -numBits : numBits);
        uint64_t bits = (koBitMsgWord::Load(readData + pos) >> readBit) & koBitMsgWord::Mask(n);
        const int total = readBit + static_cast<int>(n);
        readCount = pos + ((total + 7) >> 3);
        readBit = total & 7;
        if (numBits < 0) {
            // Sign-extend from bit n - 1.
            const uint64_t sign = uint64_t{1} << (n - 1);
            bits = (bits ^ sign) - sign;
        }
        return static_cast<int>(static_cast<uint32_t>(bits));
    }
    return ReadBitsSlow(numBits);
}

#endif
