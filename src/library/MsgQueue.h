#ifndef TW_LIBRARY_MSGQUEUE_H
#define TW_LIBRARY_MSGQUEUE_H

#include "library/Lib.h"

class koBitMsg;
class koFile;

// A 16 KB ring of length-prefixed messages, each optionally numbered with a
// 32-bit sequence number. One byte always stays free, so at most 16383 bytes
// are held. Whether entries carry sequence numbers is not recorded: the
// adder and the taker must agree.
class koMsgQueue {
public:
    static constexpr int MAX_MSG_QUEUE_SIZE = 16384;
    static constexpr int QUEUE_MASK = MAX_MSG_QUEUE_SIZE - 1;

    koMsgQueue();

    void Init(int sequence);

    bool Add(const byte* data, int size, bool sequencing);
    bool AddConcat(const byte* data1, int size1, const byte* data2, int size2, bool sequencing);
    // data may be null to skip an entry. Returns false with size 0 when empty.
    bool Get(byte* data, int dataSize, int& size, bool sequencing);
    int GetTotalSize() const;
    int GetSpaceLeft() const;
    int GetFirst() const { return first; }
    int GetLast() const { return last; }
    // buf must hold GetTotalSize() bytes.
    void CopyToBuffer(byte* buf) const;
    void WriteTo(koBitMsg& msg) const;
    void FlushTo(koBitMsg& msg);
    // Entries read from a message are taken without sequence numbers.
    void ReadFrom(const koBitMsg& msg);
    void Save(koFile* file) const;
    void Restore(koFile* file);

    // Raw ring access, low byte first.
    void WriteByte(byte b);
    byte ReadByte();
    void WriteShort(int s);
    void WriteUShort(int s);
    void WriteLong(int l);
    int ReadShort();
    int ReadUShort();
    int ReadLong();
    void WriteData(const byte* data, int size);
    void ReadData(byte* data, int size);

private:
    byte buffer[MAX_MSG_QUEUE_SIZE];
    int first;       // sequence number of the oldest message held
    int last;        // sequence number the next added message gets
    int startIndex;  // ring position of the oldest byte held
    int endIndex;    // ring position just behind the newest byte held

    int PeekUShort() const;
    void Corrupt(const char* operation);

    friend struct koMsgQueueLayout;
};

struct koMsgQueueLayout {
    static_assert(sizeof(koMsgQueue) == 16400, "koMsgQueue size");
};

struct koMsgQueueChunk;

// An unbounded queue of time-stamped bit messages, kept in chained rings.
class koBitMsgQueue {
public:
    // The largest message a chunk can take besides its timestamp.
    static constexpr int MAX_MESSAGE_SIZE = koMsgQueue::MAX_MSG_QUEUE_SIZE - 1 - 4 - 8;

    koBitMsgQueue();
    ~koBitMsgQueue();
    koBitMsgQueue(const koBitMsgQueue&) = delete;
    koBitMsgQueue& operator=(const koBitMsgQueue&) = delete;

    void Init();
    // Refuses (with a warning) a message larger than MAX_MESSAGE_SIZE.
    bool Add(const koBitMsg& msg, int timestamp);
    bool Get(koBitMsg& msg, int& timestamp);
    bool GetTimestamp(int& timestamp);

private:
    int nextTimestamp;
    bool nextTimestampSet;
    koMsgQueueChunk* writeList;  // circular; the first chunk takes new messages
    koMsgQueueChunk* readList;   // circular; chunks that became too full, in order

    koMsgQueueChunk* FindSource();
    void FreeChunks(koMsgQueueChunk*& list);
};

#endif
