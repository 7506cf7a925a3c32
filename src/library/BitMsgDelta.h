#ifndef TW_LIBRARY_BITMSGDELTA_H
#define TW_LIBRARY_BITMSGDELTA_H

#include "library/Lib.h"

class koBitMsg;
class koDict;

// Writes and reads a stream of fields as the difference against a base
// message that both sides hold: per field one bit "same as the base", or the
// other bit and the new value. The full new state can be recorded into a new
// base for the next exchange. The caller positions all three messages and
// consumes the base with the same field sequence as the delta.
class koBitMsgDelta {
public:
    // Longest byte block WriteData and ReadData compare against the base.
    static constexpr int MAX_DATA_BUFFER = 1024;

    koBitMsgDelta();

    // Each clears the changed flag. base and newBase may be null; so may
    // delta when reading with a base (every field then equals the base).
    void InitWriting(const koBitMsg* base, koBitMsg* newBase, koBitMsg* delta);
    void InitReading(const koBitMsg* base, koBitMsg* newBase, const koBitMsg* delta);
    bool HasChanged() const { return changed; }

    void WriteBits(int value, int numBits);
    void WriteChar(int c) { WriteBits(c, -8); }
    void WriteByte(int c) { WriteBits(c, 8); }
    void WriteShort(int c) { WriteBits(c, -16); }
    void WriteUShort(int c) { WriteBits(c, 16); }
    void WriteLong(int c) { WriteBits(c, 32); }
    void WriteString(const char* s, int maxLength = -1);
    void WriteData(const void* data, int length);
    void WriteDelta(int oldValue, int newValue, int numBits);
    void WriteDeltaByteCounter(int oldValue, int newValue);
    void WriteDeltaShortCounter(int oldValue, int newValue);
    void WriteDeltaLongCounter(int oldValue, int newValue);
    void WriteDict(const koDict& dict);

    int ReadBits(int numBits) const;
    int ReadChar() const { return ReadBits(-8); }
    int ReadByte() const { return ReadBits(8); }
    int ReadShort() const { return ReadBits(-16); }
    int ReadUShort() const { return ReadBits(16); }
    int ReadLong() const { return ReadBits(32); }
    void ReadString(char* buffer, int bufferSize) const;
    void ReadData(void* data, int length) const;
    int ReadDelta(int oldValue, int numBits) const;
    int ReadDeltaByteCounter(int oldValue) const;
    int ReadDeltaShortCounter(int oldValue) const;
    int ReadDeltaLongCounter(int oldValue) const;
    void ReadDict(koDict& dict) const;

private:
    const koBitMsg* base;
    koBitMsg* newBase;
    koBitMsg* writeDelta;
    const koBitMsg* readDelta;
    mutable bool changed;

    // Reads the field's "changed" bit; no read delta means unchanged.
    bool ReadChangedBit() const;
    void CheckDataLength(const char* operation, int length) const;
    void WriteCounter(int oldValue, int newValue, int baseBits, int counter);
    int ReadCounter(int oldValue, int baseBits, int counter) const;
};

#endif
