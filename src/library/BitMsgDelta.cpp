/*
 * Sends values as differences against a base message that both sides hold. For everything but
 * dictionaries, a call takes the matching value from base, writes a 0 bit when it is the same or a
 * 1 bit and the new value when it is not, and puts the full value into newBase, which can serve as
 * a later base. Reading base moves its position, so writer and reader must make the same calls in
 * the same order with the same widths. With a null base the values go out without the changed bit.
 */
#include "library/BitMsgDelta.h"

#include <cstring>

#include "framework/Common.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/Str.h"

namespace {

constexpr int MAX_STRING_BUFFER = 1024;

enum counter_t { COUNTER_BYTE, COUNTER_SHORT, COUNTER_LONG };

}  // namespace

koBitMsgDelta::koBitMsgDelta()
    : base(nullptr), newBase(nullptr), writeDelta(nullptr), readDelta(nullptr), changed(false) {}

// Only the pointers are stored and no message is rewound, so base must already stand at the first
// value to compare. base and newBase may be null; delta may not when writing.
void koBitMsgDelta::InitWriting(const koBitMsg* base, koBitMsg* newBase, koBitMsg* delta) {
    this->base = base;
    this->newBase = newBase;
    this->writeDelta = delta;
    this->readDelta = delta;
    changed = false;
}

void koBitMsgDelta::InitReading(const koBitMsg* base, koBitMsg* newBase, const koBitMsg* delta) {
    this->base = base;
    this->newBase = newBase;
    this->writeDelta = nullptr;
    this->readDelta = delta;
    changed = false;
}

// Reading works without a delta message as long as there is a base: each value then counts as
// unchanged and comes from base.
bool koBitMsgDelta::ReadChangedBit() const {
    return readDelta != nullptr && readDelta->ReadBits(1) != 0;
}

// The length also sizes the copies into the MAX_DATA_BUFFER arrays on the stack, so it is tested
// before newBase or the delta is touched.
void koBitMsgDelta::CheckDataLength(const char* operation, int length) const {
    if (length < 0 || length > MAX_DATA_BUFFER) {
        koLib::common->Error("koBitMsgDelta::%s: bad length %d", operation, length);
    }
}

void koBitMsgDelta::WriteBits(int value, int numBits) {
    if (newBase != nullptr) {
        newBase->WriteBits(value, numBits);
    }
    if (base == nullptr) {
        writeDelta->WriteBits(value, numBits);
        changed = true;
        return;
    }
    // Base is read with the same signed or unsigned width, so equal values compare equal. A base
    // that has run out gives -1 on both sides, so a value of -1 still goes out as one bit. An
    // 8-bit value costs 1 bit unchanged and 9 changed.
    const int baseValue = base->ReadBits(numBits);
    if (baseValue == value) {
        writeDelta->WriteBits(0, 1);
    } else {
        writeDelta->WriteBits(1, 1);
        writeDelta->WriteBits(value, numBits);
        changed = true;
    }
}

int koBitMsgDelta::ReadBits(int numBits) const {
    int value;
    if (base == nullptr) {
        value = readDelta->ReadBits(numBits);
        changed = true;
    } else {
        const int baseValue = base->ReadBits(numBits);
        if (!ReadChangedBit()) {
            value = baseValue;
        } else {
            value = readDelta->ReadBits(numBits);
            changed = true;
        }
    }
    // The reader stores the value it ended with, whichever message it came from, so its newBase
    // follows the writer's.
    if (newBase != nullptr) {
        newBase->WriteBits(value, numBits);
    }
    return value;
}

void koBitMsgDelta::WriteString(const char* s, int maxLength) {
    if (s == nullptr) {
        s = "";
    }
    if (newBase != nullptr) {
        newBase->WriteString(s);
    }
    if (base == nullptr) {
        writeDelta->WriteString(s, maxLength);
        changed = true;
        return;
    }
    char baseString[MAX_STRING_BUFFER];
    base->ReadString(baseString, sizeof(baseString));
    if (koStr::Cmp(s, baseString) == 0) {
        writeDelta->WriteBits(0, 1);
    } else {
        writeDelta->WriteBits(1, 1);
        writeDelta->WriteString(s, maxLength);
        changed = true;
    }
}

void koBitMsgDelta::ReadString(char* buffer, int bufferSize) const {
    if (base == nullptr) {
        readDelta->ReadString(buffer, bufferSize);
        changed = true;
    } else {
        char baseString[MAX_STRING_BUFFER];
        base->ReadString(baseString, sizeof(baseString));
        if (!ReadChangedBit()) {
            koStr::Copynz(buffer, baseString, bufferSize);
        } else {
            readDelta->ReadString(buffer, bufferSize);
            changed = true;
        }
    }
    if (newBase != nullptr) {
        newBase->WriteString(bufferSize > 0 ? buffer : "");
    }
}

// Base bytes beyond what the base still holds never match new data, so a
// short base always sends the data in full.
void koBitMsgDelta::WriteData(const void* data, int length) {
    CheckDataLength("WriteData", length);
    if (newBase != nullptr) {
        newBase->WriteData(data, length);
    }
    if (base == nullptr) {
        writeDelta->WriteData(data, length);
        changed = true;
        return;
    }
    byte baseData[MAX_DATA_BUFFER];
    const int got = base->ReadData(baseData, length);
    // A length of 0 matches without memcmp, so data may be null then.
    if (got == length && (length == 0 || memcmp(data, baseData, static_cast<size_t>(length)) == 0)) {
        writeDelta->WriteBits(0, 1);
    } else {
        writeDelta->WriteBits(1, 1);
        writeDelta->WriteData(data, length);
        changed = true;
    }
}

// Bytes that neither message holds any more read as zero.
void koBitMsgDelta::ReadData(void* data, int length) const {
    CheckDataLength("ReadData", length);
    byte* out = static_cast<byte*>(data);
    if (base == nullptr) {
        const int got = readDelta->ReadData(out, length);
        // got can be less than length: 8 bytes asked with 5 left clears the last 3, so the
        // caller's buffer and newBase get defined bytes.
        memset(out + got, 0, static_cast<size_t>(length - got));
        changed = true;
    } else {
        byte baseData[MAX_DATA_BUFFER];
        const int got = base->ReadData(baseData, length);
        memset(baseData + got, 0, static_cast<size_t>(length - got));
        if (!ReadChangedBit()) {
            memcpy(out, baseData, static_cast<size_t>(length));
        } else {
            const int read = readDelta->ReadData(out, length);
            memset(out + read, 0, static_cast<size_t>(length - read));
            changed = true;
        }
    }
    if (newBase != nullptr) {
        newBase->WriteData(out, length);
    }
}

// Two tests, the cheaper outcome first: against base, then against oldValue. With 8 bits, base 5
// and oldValue 7, a newValue of 5 sends 0, 7 sends 1 0, and 9 sends 1 1 and the value, 10 bits in
// all. Without a base only the oldValue flag goes out.
void koBitMsgDelta::WriteDelta(int oldValue, int newValue, int numBits) {
    if (newBase != nullptr) {
        newBase->WriteBits(newValue, numBits);
    }
    if (base == nullptr) {
        if (oldValue == newValue) {
            writeDelta->WriteBits(0, 1);
        } else {
            writeDelta->WriteBits(1, 1);
            writeDelta->WriteBits(newValue, numBits);
        }
        changed = true;
        return;
    }
    const int baseValue = base->ReadBits(numBits);
    if (baseValue == newValue) {
        writeDelta->WriteBits(0, 1);
        return;
    }
    writeDelta->WriteBits(1, 1);
    if (oldValue == newValue) {
        writeDelta->WriteBits(0, 1);
    } else {
        writeDelta->WriteBits(1, 1);
        writeDelta->WriteBits(newValue, numBits);
    }
    changed = true;
}

int koBitMsgDelta::ReadDelta(int oldValue, int numBits) const {
    int value;
    if (base == nullptr) {
        if (readDelta->ReadBits(1) == 0) {
            value = oldValue;
        } else {
            value = readDelta->ReadBits(numBits);
        }
        changed = true;
    } else {
        const int baseValue = base->ReadBits(numBits);
        if (!ReadChangedBit()) {
            value = baseValue;
        } else {
            if (readDelta->ReadBits(1) == 0) {
                value = oldValue;
            } else {
                value = readDelta->ReadBits(numBits);
            }
            changed = true;
        }
    }
    if (newBase != nullptr) {
        newBase->WriteBits(value, numBits);
    }
    return value;
}

void koBitMsgDelta::WriteCounter(int oldValue, int newValue, int baseBits, int counter) {
    if (newBase != nullptr) {
        // newBase stores the plain value at full width, not the counter form, so that a later call
        // can read it back without knowing oldValue.
        newBase->WriteBits(newValue, baseBits);
    }
    if (base != nullptr) {
        const int baseValue = base->ReadBits(baseBits);
        if (baseValue == newValue) {
            writeDelta->WriteBits(0, 1);
            return;
        }
        writeDelta->WriteBits(1, 1);
    }
    switch (counter) {
        case COUNTER_BYTE:
            writeDelta->WriteDeltaByteCounter(oldValue, newValue);
            break;
        case COUNTER_SHORT:
            writeDelta->WriteDeltaShortCounter(oldValue, newValue);
            break;
        default:
            writeDelta->WriteDeltaLongCounter(oldValue, newValue);
            break;
    }
    changed = true;
}

int koBitMsgDelta::ReadCounter(int oldValue, int baseBits, int counter) const {
    int value;
    // With no base this stays true, so the switch gives value its only assignment; with a base,
    // base is read first to keep its position in step.
    bool fromDelta = true;
    if (base != nullptr) {
        value = base->ReadBits(baseBits);
        fromDelta = ReadChangedBit();
    }
    if (fromDelta) {
        switch (counter) {
            case COUNTER_BYTE:
                value = readDelta->ReadDeltaByteCounter(oldValue);
                break;
            case COUNTER_SHORT:
                value = readDelta->ReadDeltaShortCounter(oldValue);
                break;
            default:
                value = readDelta->ReadDeltaLongCounter(oldValue);
                break;
        }
        changed = true;
    }
    if (newBase != nullptr) {
        newBase->WriteBits(value, baseBits);
    }
    return value;
}

void koBitMsgDelta::WriteDeltaByteCounter(int oldValue, int newValue) {
    // The base width has to equal the value width of the counter form, here 8 bits, 16 for shorts
    // and 32 for longs.
    WriteCounter(oldValue, newValue, 8, COUNTER_BYTE);
}

void koBitMsgDelta::WriteDeltaShortCounter(int oldValue, int newValue) {
    WriteCounter(oldValue, newValue, 16, COUNTER_SHORT);
}

void koBitMsgDelta::WriteDeltaLongCounter(int oldValue, int newValue) {
    WriteCounter(oldValue, newValue, 32, COUNTER_LONG);
}

int koBitMsgDelta::ReadDeltaByteCounter(int oldValue) const {
    return ReadCounter(oldValue, 8, COUNTER_BYTE);
}

int koBitMsgDelta::ReadDeltaShortCounter(int oldValue) const {
    return ReadCounter(oldValue, 16, COUNTER_SHORT);
}

int koBitMsgDelta::ReadDeltaLongCounter(int oldValue) const {
    return ReadCounter(oldValue, 32, COUNTER_LONG);
}

void koBitMsgDelta::WriteDict(const koDict& dict) {
    if (newBase != nullptr) {
        // A null base writes every pair, so newBase holds a complete dictionary that ReadDeltaDict
        // can rebuild with a null base, as is done with base below.
        newBase->WriteDeltaDict(dict, nullptr);
    }
    if (base == nullptr) {
        writeDelta->WriteDeltaDict(dict, nullptr);
        changed = true;
        return;
    }
    // No changed bit is sent for a dictionary: an unchanged one shows as the two empty end marks,
    // 2 bytes plus alignment.
    koDict baseDict;
    base->ReadDeltaDict(baseDict, nullptr);
    changed = writeDelta->WriteDeltaDict(dict, &baseDict);
}

void koBitMsgDelta::ReadDict(koDict& dict) const {
    if (base == nullptr) {
        readDelta->ReadDeltaDict(dict, nullptr);
        changed = true;
    } else {
        koDict baseDict;
        base->ReadDeltaDict(baseDict, nullptr);
        // A missing delta means no change, so the base dictionary is the result.
        if (readDelta == nullptr) {
            dict = baseDict;
        } else {
            changed = readDelta->ReadDeltaDict(dict, &baseDict);
        }
    }
    if (newBase != nullptr) {
        newBase->WriteDeltaDict(dict, nullptr);
    }
}
