/*
 * Packs integers, strings, raw data and dictionaries into a bit stream and reads them back.
 * Integers pass through WriteBits and ReadBits, whose slow forms here take the cases the inline
 * forms turn down; byte items align first and take whole bytes. curSize and readCount count a
 * partly used byte as a whole one, while writeBit and readBit tell how many of its bits are used,
 * 0 meaning that the next bit opens a new byte. The stream does not describe its contents, so a
 * reader has to repeat the writer's order and widths.
 */
#include "library/BitMsg.h"

#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "library/Dict.h"
#include "library/math/Vector.h"

namespace {

// Reads of a dictionary's strings stop at 1023 characters.
constexpr int DICT_STRING_SIZE = 1024;

inline bool BadNumBits(int numBits) {
    return numBits == 0 || numBits < -31 || numBits > 32;
}

}  // namespace

// Tests a request before anything is stored. With allowOverflow set, a request that does not fit
// throws away what was written and restarts at byte 0; overflowed then stays true until
// RewindWrite, so the caller can tell that earlier fields are gone.
bool koBitMsg::CheckOverflowBits(long long numBits) {
    if (numBits <= GetRemainingWriteBits()) {
        return false;
    }
    if (!allowOverflow) {
        koLib::common->FatalError("koBitMsg: overflow without allowOverflow set: %d > %d*8",
                                  static_cast<int>(GetNumBitsWritten() + numBits), maxSize);
    }
    if (numBits > static_cast<long long>(maxSize) * 8) {
        koLib::common->FatalError("koBitMsg: %i bits is > full message size", static_cast<int>(numBits));
    }
    koLib::common->Printf("koBitMsg: overflow\n");
    curSize = 0;
    writeBit = 0;
    overflowed = true;
    return true;
}

bool koBitMsg::CheckOverflow(int numBits) {
    return CheckOverflowBits(numBits);
}

byte* koBitMsg::GetByteSpace(int length) {
    if (writeData == nullptr) {
        koLib::common->FatalError("koBitMsg::GetByteSpace: cannot write to message");
    }
    if (length < 0) {
        koLib::common->FatalError("koBitMsg::GetByteSpace: bad length %i", length);
    }
    // Align before the check, since a partly used byte counts only its used bits: curSize 3 with
    // writeBit 5 is 21 bits written, but 24 once aligned.
    AlignWrite();
    // The result can be ignored: after an allowed overflow curSize is 0 and the space starts at
    // the front of the buffer.
    CheckOverflowBits(static_cast<long long>(length) * 8);
    byte* ptr = writeData + curSize;
    curSize += length;
    return ptr;
}

void koBitMsg::WriteBitsSlow(int value, int numBits) {
    if (writeData == nullptr) {
        koLib::common->Error("koBitMsg::WriteBits: cannot write to message");
    }
    if (BadNumBits(numBits)) {
        koLib::common->Error("koBitMsg::WriteBits: bad numBits %i", numBits);
    }
    // Every int fits 32 bits, and 1u << 32 would be undefined. Narrower values out of range only
    // draw a warning and lose their high bits: 300 in 8 bits is stored as 44.
    if (numBits != 32) {
        if (numBits > 0) {
            if (value < 0 || static_cast<unsigned int>(value) > (1u << numBits) - 1) {
                koLib::common->Warning("koBitMsg::WriteBits: value overflow %d %d", value, numBits);
            }
        } else {
            const int r = 1 << (-numBits - 1);
            if (value > r - 1 || value < -r) {
                koLib::common->Warning("koBitMsg::WriteBits: value overflow %d %d", value, numBits);
            }
        }
    }
    if (numBits < 0) {
        numBits = -numBits;
    }
    // A size set to 0 under a partly written byte leaves no byte to fill.
    if (curSize <= 0) {
        writeBit = 0;
    }
    if (CheckOverflowBits(numBits)) {
        return;
    }
    unsigned int v = static_cast<unsigned int>(value);
    while (numBits > 0) {
        if (writeBit == 0) {
            // Clear the new byte first, as fields are ORed into it and the buffer may hold old
            // contents.
            writeData[curSize] = 0;
            curSize++;
        }
        // Fill the current byte, then go on in the next: 7 bits at writeBit 5 go out as 3 and 4,
        // leaving writeBit at 4.
        int put = 8 - writeBit;
        if (put > numBits) {
            put = numBits;
        }
        const unsigned int fraction = v & ((1u << put) - 1);
        writeData[curSize - 1] |= static_cast<byte>(fraction << writeBit);
        numBits -= put;
        v = put < 32 ? (v >> put) : 0;
        writeBit = (writeBit + put) & 7;
    }
}

int koBitMsg::ReadBitsSlow(int numBits) const {
    if (readData == nullptr) {
        koLib::common->FatalError("koBitMsg::ReadBits: cannot read from message");
    }
    if (BadNumBits(numBits)) {
        koLib::common->FatalError("koBitMsg::ReadBits: bad numBits %i", numBits);
    }
    const bool sgn = numBits < 0;
    if (sgn) {
        numBits = -numBits;
    }
    // A short message gives -1 and leaves the read position where it was. A signed or 32-bit field
    // can also hold a real -1.
    if (numBits > GetRemainingReadBits()) {
        return -1;
    }
    unsigned int value = 0;
    int valueBits = 0;
    while (valueBits < numBits) {
        if (readBit == 0) {
            readCount++;
        }
        int get = 8 - readBit;
        if (get > numBits - valueBits) {
            get = numBits - valueBits;
        }
        unsigned int fraction = readData[readCount - 1];
        fraction >>= readBit;
        fraction &= (1u << get) - 1;
        value |= fraction << valueBits;
        valueBits += get;
        readBit = (readBit + get) & 7;
    }
    // Extend the sign: a -4 field holding 1110 reads as 14 and, with the upper bits set, becomes
    // -2.
    if (sgn && (value & (1u << (numBits - 1)))) {
        value |= ~((1u << numBits) - 1);
    }
    return static_cast<int>(value);
}

void koBitMsg::WriteData(const void* data, int length) {
    byte* space = GetByteSpace(length);
    if (length > 0) {
        memcpy(space, data, static_cast<size_t>(length));
    }
}

// Copies at most what is left and returns that count, so a short message shows as a smaller
// result. A null data skips the bytes without copying.
int koBitMsg::ReadData(void* data, int length) const {
    AlignRead();
    const int start = readCount;
    const int available = curSize - readCount;
    if (length < 0) {
        length = 0;
    }
    const int taken = length > available ? available : length;
    if (data != nullptr && taken > 0) {
        memcpy(data, readData + readCount, static_cast<size_t>(taken));
    }
    readCount += taken;
    return readCount - start;
}

void koBitMsg::WriteString(const char* s, int maxLength) {
    if (s == nullptr) {
        WriteData("", 1);
        return;
    }
    int l = static_cast<int>(strlen(s));
    // maxLength counts the terminator: "hello" with maxLength 4 goes out as "hel" and a zero. A
    // negative maxLength means no limit.
    if (maxLength >= 0 && l >= maxLength) {
        // A maxLength of 0 leaves room for the terminator only.
        l = maxLength > 0 ? maxLength - 1 : 0;
    }
    byte* dataPtr = GetByteSpace(l + 1);
    memcpy(dataPtr, s, static_cast<size_t>(l));
    dataPtr[l] = 0;
}

// Consumes the whole string even when the buffer is too small, so the next read starts at the
// right place; the excess characters are dropped and the stored length is returned.
int koBitMsg::ReadString(char* buffer, int bufferSize) const {
    AlignRead();
    int l = 0;
    while (true) {
        int c = ReadByte();
        // Zero ends a string, and so do a byte of 255 and the -1 of an exhausted message.
        if (c <= 0 || c >= 255) {
            break;
        }
        // A received text must never act as a format.
        if (c == '%') {
            c = '.';
        }
        if (l < bufferSize - 1) {
            buffer[l] = static_cast<char>(c);
            l++;
        }
    }
    if (bufferSize > 0) {
        buffer[l] = '\0';
    }
    return l;
}

void koBitMsg::WriteNetadr(const netadr_t& adr) {
    byte* dataPtr = GetByteSpace(4);
    memcpy(dataPtr, adr.ip, 4);
    WriteUShort(adr.port);
}

// The writer puts the address on a new byte, so the reader must skip to one too.
void koBitMsg::ReadNetadr(netadr_t* adr) const {
    AlignRead();
    adr->type = NA_IP;
    for (int i = 0; i < 4; i++) {
        adr->ip[i] = static_cast<unsigned char>(ReadByte());
    }
    adr->port = static_cast<unsigned short>(ReadUShort());
}

void koBitMsg::WriteDelta(int oldValue, int newValue, int numBits) {
    if (oldValue == newValue) {
        WriteBits(0, 1);
        return;
    }
    WriteBits(1, 1);
    WriteBits(newValue, numBits);
}

int koBitMsg::ReadDelta(int oldValue, int numBits) const {
    if (ReadBits(1)) {
        return ReadBits(numBits);
    }
    return oldValue;
}

// A counter sends the number of low bits in which it changed, then those
// bits. The highest count value cannot also say "all bits" in its field, so
// it stands for the full width: the top one or two counts send every bit and
// the reader always knows how many value bits follow.
void koBitMsg::WriteCounter(int oldValue, int newValue, int countBits, int valueBits) {
    const unsigned int mask = valueBits == 32 ? 0xFFFFFFFFu : (1u << valueBits) - 1;
    // Only the highest changed bit decides the count: with 3 count bits, 16 and 18 differ in bit
    // 1, so count is 2 and the bits 10 follow, 5 bits in place of 8. From 127 to 128 all 8 bits
    // differ, so 7 goes out and then the full byte.
    const unsigned int x = (static_cast<unsigned int>(oldValue) ^ static_cast<unsigned int>(newValue)) & mask;
    int count = 0;
    for (unsigned int t = x; t != 0; t >>= 1) {
        count++;
    }
    const int maxCount = (1 << countBits) - 1;
    if (count >= maxCount) {
        WriteBits(maxCount, countBits);
        WriteBits(static_cast<int>(static_cast<unsigned int>(newValue) & mask), valueBits);
        return;
    }
    WriteBits(count, countBits);
    if (count > 0) {
        WriteBits(static_cast<int>(static_cast<unsigned int>(newValue) & ((1u << count) - 1)), count);
    }
}

int koBitMsg::ReadCounter(int oldValue, int countBits, int valueBits) const {
    int count = ReadBits(countBits);
    if (count < 0) {
        return -1;
    }
    if (count == 0) {
        return oldValue;
    }
    if (count == (1 << countBits) - 1) {
        count = valueBits;
    }
    // A full 32-bit value may legitimately be -1, so test the space first.
    if (count > GetRemainingReadBits()) {
        return -1;
    }
    // Bits above the sent ones did not change, so they come from oldValue, which must be the value
    // the writer used.
    const unsigned int mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    const unsigned int bits = static_cast<unsigned int>(ReadBits(count));
    return static_cast<int>((static_cast<unsigned int>(oldValue) & ~mask) | (bits & mask));
}

void koBitMsg::WriteDeltaByteCounter(int oldValue, int newValue) {
    WriteCounter(oldValue, newValue, 3, 8);
}

void koBitMsg::WriteDeltaShortCounter(int oldValue, int newValue) {
    WriteCounter(oldValue, newValue, 4, 16);
}

void koBitMsg::WriteDeltaLongCounter(int oldValue, int newValue) {
    WriteCounter(oldValue, newValue, 5, 32);
}

int koBitMsg::ReadDeltaByteCounter(int oldValue) const {
    return ReadCounter(oldValue, 3, 8);
}

int koBitMsg::ReadDeltaShortCounter(int oldValue) const {
    return ReadCounter(oldValue, 4, 16);
}

int koBitMsg::ReadDeltaLongCounter(int oldValue) const {
    return ReadCounter(oldValue, 5, 32);
}

int koBitMsg::DirToBits(const koVec3& dir, int numBits) {
    if (numBits < 6 || numBits > 32) {
        return 0;
    }
    // Each component gets a sign bit and n - 1 magnitude bits, x in the highest field; 32 bits
    // give n = 10 and leave 2 unused. Fewer than 6 bits would make max 0, and the bias divides by
    // it.
    const int n = numBits / 3;
    const int max = (1 << (n - 1)) - 1;
    // The bias rounds to the nearest step: with 9 bits max is 3, and 0.6 gives 0.6 * 3 + 0.5 =
    // 2.3, stored as 2. Components are expected to lie within -1 to 1, as the magnitude field
    // holds no more than max.
    const float bias = 0.5f / static_cast<float>(max);
    unsigned int bits = 0;
    for (int i = 0; i < 3; i++) {
        const float c = dir[i];
        const unsigned int sign = std::signbit(c) ? 1u : 0u;
        const unsigned int mag =
            static_cast<unsigned int>(static_cast<int>((std::fabs(c) + bias) * static_cast<float>(max)));
        const int shift = (2 - i) * n;
        bits |= (sign << (shift + n - 1)) | (mag << shift);
    }
    return static_cast<int>(bits);
}

koVec3 koBitMsg::BitsToDir(int bits, int numBits) {
    koVec3 dir(0.0f, 0.0f, 0.0f);
    if (numBits < 6 || numBits > 32) {
        return dir;
    }
    const int n = numBits / 3;
    const unsigned int max = (1u << (n - 1)) - 1;
    const float invMax = 1.0f / static_cast<float>(max);
    const unsigned int u = static_cast<unsigned int>(bits);
    for (int i = 0; i < 3; i++) {
        const int shift = (2 - i) * n;
        const float s = ((u >> (shift + n - 1)) & 1u) ? -1.0f : 1.0f;
        dir[i] = s * static_cast<float>((u >> shift) & max) * invMax;
    }
    // Rounded components rarely have unit length, so scale them by about 1/sqrt(q): an integer
    // step on the float's bits gives an estimate and one Newton step refines it. With all
    // magnitudes zero r stays finite and the result is the zero vector.
    const float q = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    unsigned int pattern;
    memcpy(&pattern, &q, 4);
    pattern = 0x5F3759DFu - (pattern >> 1);
    float r0;
    memcpy(&r0, &pattern, 4);
    const float r = r0 * (1.5f - 0.5f * q * r0 * r0);
    dir.x *= r;
    dir.y *= r;
    dir.z *= r;
    return dir;
}

// Stream layout: key and value pairs, an empty string, deleted keys, another empty string. With a
// base only new or changed pairs are sent; without one, all of them. An empty key is the end mark
// and so cannot be sent as a key.
bool koBitMsg::WriteDeltaDict(const koDict& dict, const koDict* base) {
    bool changed = false;
    if (base != nullptr) {
        for (int i = 0; i < dict.GetNumKeyVals(); i++) {
            const koKeyValue* kv = dict.GetKeyVal(i);
            const koKeyValue* basekv = base->FindKey(kv->GetKey().c_str());
            if (basekv == nullptr || basekv->GetValue().Cmp(kv->GetValue().c_str()) != 0) {
                WriteString(kv->GetKey().c_str());
                WriteString(kv->GetValue().c_str());
                changed = true;
            }
        }
        WriteString("");
        for (int i = 0; i < base->GetNumKeyVals(); i++) {
            const koKeyValue* basekv = base->GetKeyVal(i);
            if (dict.FindKey(basekv->GetKey().c_str()) == nullptr) {
                WriteString(basekv->GetKey().c_str());
                changed = true;
            }
        }
        WriteString("");
    } else {
        for (int i = 0; i < dict.GetNumKeyVals(); i++) {
            const koKeyValue* kv = dict.GetKeyVal(i);
            WriteString(kv->GetKey().c_str());
            WriteString(kv->GetValue().c_str());
            changed = true;
        }
        WriteString("");
        WriteString("");
    }
    return changed;
}

bool koBitMsg::ReadDeltaDict(koDict& dict, const koDict* base) const {
    char key[DICT_STRING_SIZE];
    char value[DICT_STRING_SIZE];
    bool changed = false;

    if (base != nullptr) {
        dict = *base;
    } else {
        dict.Clear();
    }
    {
        koDictFiller filler(dict);
        // An exhausted message reads as an empty string, so a cut-off stream ends both loops.
        while (ReadString(key, sizeof(key)) != 0) {
            ReadString(value, sizeof(value));
            filler.Set(key, value);
            changed = true;
        }
    }
    while (ReadString(key, sizeof(key)) != 0) {
        dict.Delete(key);
        changed = true;
    }
    return changed;
}
