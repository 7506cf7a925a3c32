#ifndef TW_LIBRARY_BITMSG_H
#define TW_LIBRARY_BITMSG_H

#include <cstddef>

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

#endif
