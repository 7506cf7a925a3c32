/*
 * Queues messages in 16 KB byte rings and, for time-stamped bit messages, chains as many rings as
 * are needed. In one ring an entry is a two-byte length, a sequence number if asked for, and the
 * data; adding moves endIndex, taking moves startIndex, and both wrap through QUEUE_MASK. The
 * chained queue writes a timestamp before each entry and fills the head of writeList. A ring
 * without enough room goes to readList, is drained from there first and returns empty to
 * writeList, so messages come out in the order they went in.
 */
#include "library/MsgQueue.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "library/BitMsg.h"
#include "library/simd/Simd.h"

/*
===============================================================================

        koMsgQueue

===============================================================================
*/

namespace {

// Length field plus the sequence number and the one byte that stays free.
constexpr int ENTRY_MARGIN = 8;

}  // namespace

koMsgQueue::koMsgQueue() : first(0), last(0), startIndex(0), endIndex(0) {}

void koMsgQueue::Init(int sequence) {
    first = last = sequence;
    startIndex = endIndex = 0;
}

int koMsgQueue::GetTotalSize() const {
    // Masking the difference counts across the wrap: startIndex 16380 and endIndex 10 give -16370,
    // which masks to 14 bytes. Equal indexes mean empty, so a completely full ring could not be
    // told from an empty one.
    return (endIndex - startIndex) & QUEUE_MASK;
}

int koMsgQueue::GetSpaceLeft() const {
    // After a wrap the free bytes are the gap between the indexes less the one kept free:
    // startIndex 100 and endIndex 40 leave 59.
    if (endIndex < startIndex) {
        return startIndex - endIndex - 1;
    }
    return (MAX_MSG_QUEUE_SIZE - 1) - (endIndex - startIndex);
}

bool koMsgQueue::Add(const byte* data, int size, bool sequencing) {
    // The full margin is demanded even without a sequence number, and before the first write, so a
    // refused message leaves no partial entry. A sequenced message of 10 bytes takes 16 but needs
    // 18 free.
    if (size < 0 || GetSpaceLeft() < size + ENTRY_MARGIN) {
        return false;
    }
    WriteUShort(size);
    if (sequencing) {
        WriteLong(last);
    }
    WriteData(data, size);
    last++;
    return true;
}

bool koMsgQueue::AddConcat(const byte* data1, int size1, const byte* data2, int size2, bool sequencing) {
    if (size1 < 0 || size2 < 0 || GetSpaceLeft() < size1 + size2 + ENTRY_MARGIN) {
        return false;
    }
    // Both parts go under one length, so Get hands them back as a single message.
    WriteUShort(size1 + size2);
    if (sequencing) {
        WriteLong(last);
    }
    WriteData(data1, size1);
    WriteData(data2, size2);
    last++;
    return true;
}

int koMsgQueue::PeekUShort() const {
    // The length itself may straddle the wrap, so its second byte needs the mask. Nothing is
    // consumed, which lets Get examine an entry before taking it.
    return buffer[startIndex] | (buffer[(startIndex + 1) & QUEUE_MASK] << 8);
}

// Held bytes that do not form whole entries can only come from a damaged
// save or message; they are dropped rather than read as messages.
void koMsgQueue::Corrupt(const char* operation) {
    koLib::common->Warning("koMsgQueue::%s: corrupt queue", operation);
    // Together with first = last this makes the queue empty by either of the tests in Get.
    startIndex = endIndex = 0;
    first = last;
}

bool koMsgQueue::Get(byte* data, int dataSize, int& size, bool sequencing) {
    // Without sequencing only the indexes can tell: ReadFrom leaves first and last both 0 whatever
    // number of bytes it loads.
    if (sequencing ? (first == last) : (startIndex == endIndex)) {
        size = 0;
        return false;
    }
    const int held = GetTotalSize();
    const int header = sequencing ? 6 : 2;
    if (held < header) {
        Corrupt("Get");
        size = 0;
        return false;
    }
    const int length = PeekUShort();
    if (length > held - header) {
        Corrupt("Get");
        size = 0;
        return false;
    }
    // Checked before anything is taken, so the entry stays queued.
    if (data != nullptr && dataSize < length) {
        koLib::common->Error("koMsgQueue::Get  buffer size of %d < get size of %d", dataSize, length);
    }
    ReadUShort();
    if (sequencing) {
        // The stored number is only stepped over; it is not compared with first.
        ReadLong();
    }
    ReadData(data, length);
    first++;
    size = length;
    return true;
}

namespace {

// The channel copies its whole reliable ring into every packet, so this goes
// through the processor's block copy once the library is started.
void MsgQueue_Copy(byte* dst, const byte* src, int count) {
    if (SIMDProcessor != nullptr) {
        SIMDProcessor->Memcpy(dst, src, count);
    } else {
        memcpy(dst, src, static_cast<size_t>(count));
    }
}

}  // namespace

void koMsgQueue::CopyToBuffer(byte* buf) const {
    if (startIndex <= endIndex) {
        MsgQueue_Copy(buf, buffer + startIndex, endIndex - startIndex);
    } else {
        // The held bytes run to the end of buffer and go on at its start; the two pieces are
        // joined into one run, oldest byte first.
        const int tail = MAX_MSG_QUEUE_SIZE - startIndex;
        MsgQueue_Copy(buf, buffer + startIndex, tail);
        MsgQueue_Copy(buf + tail, buffer, endIndex);
    }
}

void koMsgQueue::WriteTo(koBitMsg& msg) const {
    const int size = GetTotalSize();
    // At most 16383 bytes are held, so the count fits in 16 bits. The values of first and last are
    // not sent.
    msg.WriteBits(size, 16);
    CopyToBuffer(msg.GetByteSpace(size));
}

void koMsgQueue::FlushTo(koBitMsg& msg) {
    WriteTo(msg);
    // Besides dropping the bytes, this restarts the sequence numbers at 0.
    first = last = startIndex = endIndex = 0;
}

void koMsgQueue::ReadFrom(const koBitMsg& msg) {
    first = last = startIndex = endIndex = 0;
    const int size = msg.ReadBits(16);
    if (size <= 0) {
        return;
    }
    // Sixteen bits can announce up to 65535 bytes, more than the ring holds, so the size is
    // checked before the copy into buffer.
    if (size > MAX_MSG_QUEUE_SIZE - 1) {
        koLib::common->Warning("koMsgQueue::ReadFrom: bad size %d", size);
        return;
    }
    endIndex = msg.ReadData(buffer, size);
    // The bytes must split into whole entries exactly.
    int pos = 0;
    // The data starts at position 0, so no index wraps here. Lengths 3 and 5 move pos to 5 and
    // then 12: with 12 bytes read that fits, with 11 the last entry overshoots and everything is
    // dropped.
    while (pos < endIndex) {
        if (endIndex - pos < 2) {
            Corrupt("ReadFrom");
            return;
        }
        pos += 2 + (buffer[pos] | (buffer[pos + 1] << 8));
    }
    if (pos != endIndex) {
        Corrupt("ReadFrom");
    }
}

void koMsgQueue::Save(koFile* file) const {
    // The four fields go first, in the order Restore reads them, then the held bytes from oldest
    // to newest.
    file->WriteInt(first);
    file->WriteInt(last);
    file->WriteInt(startIndex);
    file->WriteInt(endIndex);
    if (startIndex <= endIndex) {
        file->Write(buffer + startIndex, endIndex - startIndex);
    } else {
        file->Write(buffer + startIndex, MAX_MSG_QUEUE_SIZE - startIndex);
        file->Write(buffer, endIndex);
    }
}

void koMsgQueue::Restore(koFile* file) {
    int values[4];
    for (int i = 0; i < 4; i++) {
        if (file->ReadInt(values[i]) != 4) {
            Init(0);
            koLib::common->Error("koMsgQueue::Restore: unexpected end of file");
        }
    }
    // Tested before the fields are set, because both indexes address buffer directly.
    if (values[2] < 0 || values[2] > QUEUE_MASK || values[3] < 0 || values[3] > QUEUE_MASK) {
        Init(0);
        koLib::common->Error("koMsgQueue::Restore: bad indexes %d %d", values[2], values[3]);
    }
    first = values[0];
    last = values[1];
    startIndex = values[2];
    endIndex = values[3];
    const int held = GetTotalSize();
    // The bytes return to the positions they had: startIndex 16380 with 14 held reads 4 up to the
    // end of buffer and 10 at its start. Without a wrap the second read asks for 0 bytes.
    const int part = (startIndex + held <= MAX_MSG_QUEUE_SIZE) ? held : MAX_MSG_QUEUE_SIZE - startIndex;
    if (file->Read(buffer + startIndex, part) != part || file->Read(buffer, held - part) != held - part) {
        Init(0);
        koLib::common->Error("koMsgQueue::Restore: unexpected end of file");
    }
}

void koMsgQueue::WriteByte(byte b) {
    // The caller must know that there is room; a byte too many would bring endIndex round to
    // startIndex and make the queue look empty.
    buffer[endIndex] = b;
    endIndex = (endIndex + 1) & QUEUE_MASK;
}

byte koMsgQueue::ReadByte() {
    const byte b = buffer[startIndex];
    startIndex = (startIndex + 1) & QUEUE_MASK;
    return b;
}

void koMsgQueue::WriteShort(int s) {
    WriteByte(static_cast<byte>(s & 255));
    WriteByte(static_cast<byte>((s >> 8) & 255));
}

void koMsgQueue::WriteUShort(int s) {
    WriteShort(s);
}

void koMsgQueue::WriteLong(int l) {
    const unsigned int u = static_cast<unsigned int>(l);
    WriteByte(static_cast<byte>(u & 255));
    WriteByte(static_cast<byte>((u >> 8) & 255));
    WriteByte(static_cast<byte>((u >> 16) & 255));
    WriteByte(static_cast<byte>(u >> 24));
}

int koMsgQueue::ReadShort() {
    // The low byte is read in its own statement because the operands of | have no fixed order of
    // evaluation. The cast extends the sign: bytes 255 and 255 give -1 here but 65535 from
    // ReadUShort.
    const int low = ReadByte();
    return static_cast<short>(low | (ReadByte() << 8));
}

int koMsgQueue::ReadUShort() {
    const int low = ReadByte();
    return low | (ReadByte() << 8);
}

int koMsgQueue::ReadLong() {
    unsigned int u = ReadByte();
    u |= static_cast<unsigned int>(ReadByte()) << 8;
    u |= static_cast<unsigned int>(ReadByte()) << 16;
    u |= static_cast<unsigned int>(ReadByte()) << 24;
    return static_cast<int>(u);
}

void koMsgQueue::WriteData(const byte* data, int size) {
    if (size < 1) {
        return;
    }
    // A block that crosses the end of buffer is split in two. When size equals tail one copy is
    // enough, and the mask brings endIndex back to 0.
    const int tail = MAX_MSG_QUEUE_SIZE - endIndex;
    if (size <= tail) {
        memcpy(buffer + endIndex, data, static_cast<size_t>(size));
    } else {
        memcpy(buffer + endIndex, data, static_cast<size_t>(tail));
        memcpy(buffer, data + tail, static_cast<size_t>(size - tail));
    }
    endIndex = (endIndex + size) & QUEUE_MASK;
}

void koMsgQueue::ReadData(byte* data, int size) {
    if (size < 1) {
        return;
    }
    // With null data only startIndex moves, which is how Get skips an entry.
    if (data != nullptr) {
        const int tail = MAX_MSG_QUEUE_SIZE - startIndex;
        if (size <= tail) {
            memcpy(data, buffer + startIndex, static_cast<size_t>(size));
        } else {
            memcpy(data, buffer + startIndex, static_cast<size_t>(tail));
            memcpy(data + tail, buffer, static_cast<size_t>(size - tail));
        }
    }
    startIndex = (startIndex + size) & QUEUE_MASK;
}

/*
===============================================================================

        koBitMsgQueue

===============================================================================
*/

struct koMsgQueueChunk {
    koMsgQueueChunk* next;
    koMsgQueueChunk* prev;
    koMsgQueue queue;
};

namespace {

// Both lists are circular with a null head for "empty".
void Chunk_Unlink(koMsgQueueChunk*& list, koMsgQueueChunk* chunk) {
    // A chunk linked to itself is the only one, so removing it empties the list.
    if (chunk->next == chunk) {
        list = nullptr;
    } else {
        chunk->prev->next = chunk->next;
        chunk->next->prev = chunk->prev;
        if (list == chunk) {
            list = chunk->next;
        }
    }
    chunk->next = chunk->prev = chunk;
}

void Chunk_AddToEnd(koMsgQueueChunk*& list, koMsgQueueChunk* chunk) {
    if (list == nullptr) {
        chunk->next = chunk->prev = chunk;
        list = chunk;
        return;
    }
    // The head's prev is the tail, so no walk is needed. The chunk must not be in another list,
    // since its links are overwritten.
    chunk->next = list;
    chunk->prev = list->prev;
    list->prev->next = chunk;
    list->prev = chunk;
}

// A chunk takes an item only when it has more room than the message plus
// this: the timestamp, and the entry margin that koMsgQueue::Add demands.
constexpr int ITEM_OVERHEAD = 4 + ENTRY_MARGIN - 1;

}  // namespace

koBitMsgQueue::koBitMsgQueue()
    : nextTimestamp(0), nextTimestampSet(false), writeList(nullptr), readList(nullptr) {}

koBitMsgQueue::~koBitMsgQueue() {
    FreeChunks(writeList);
    FreeChunks(readList);
}

void koBitMsgQueue::FreeChunks(koMsgQueueChunk*& list) {
    while (list != nullptr) {
        koMsgQueueChunk* chunk = list;
        Chunk_Unlink(list, chunk);
        delete chunk;
    }
}

void koBitMsgQueue::Init() {
    FreeChunks(writeList);
    FreeChunks(readList);
    // A timestamp read ahead belongs to a message that is now gone.
    nextTimestampSet = false;
}

bool koBitMsgQueue::Add(const koBitMsg& msg, int timestamp) {
    const int size = msg.GetCurSize();
    // The timestamp must never be stored without its message.
    if (size > MAX_MESSAGE_SIZE) {
        koLib::common->Warning("koBitMsgQueue::Add: message of %d bytes is larger than %d", size,
                               MAX_MESSAGE_SIZE);
        return false;
    }
    // Afterwards the head has at least size + 12 bytes free: 4 for the timestamp, and the size + 8
    // that koMsgQueue::Add demands. An empty ring's 16383 bytes just suffice for the largest
    // message, 16371, so an empty chunk is never moved to readList.
    while (writeList != nullptr && writeList->queue.GetSpaceLeft() <= size + ITEM_OVERHEAD) {
        koMsgQueueChunk* full = writeList;
        Chunk_Unlink(writeList, full);
        Chunk_AddToEnd(readList, full);
    }
    if (writeList == nullptr) {
        Chunk_AddToEnd(writeList, new koMsgQueueChunk());
    }
    writeList->queue.WriteLong(timestamp);
    writeList->queue.Add(msg.GetReadData(), size, false);
    return true;
}

koMsgQueueChunk* koBitMsgQueue::FindSource() {
    while (readList != nullptr) {
        koMsgQueueChunk* chunk = readList;
        // After its timestamp is read ahead, an entry still holds at least its two length bytes,
        // so the same chunk is found until the message is taken.
        if (chunk->queue.GetTotalSize() > 0) {
            return chunk;
        }
        chunk->queue.Init(0);
        Chunk_Unlink(readList, chunk);
        Chunk_AddToEnd(writeList, chunk);
    }
    // Chunks behind the head of writeList are empty, so only the head needs a look, and only once
    // the older readList is drained.
    if (writeList != nullptr && writeList->queue.GetTotalSize() > 0) {
        return writeList;
    }
    return nullptr;
}

bool koBitMsgQueue::Get(koBitMsg& msg, int& timestamp) {
    koMsgQueueChunk* source = FindSource();
    if (source == nullptr) {
        msg.SetCurSize(0);
        return false;
    }
    if (msg.GetWriteData() == nullptr) {
        koLib::common->Error("koBitMsgQueue::Get: cannot write to message");
    }
    // The timestamp is taken as a read-ahead first, so an entry too large for
    // the message (an error) leaves the queue in step.
    if (!nextTimestampSet) {
        nextTimestamp = source->queue.ReadLong();
        nextTimestampSet = true;
    }
    int size;
    source->queue.Get(msg.GetWriteData(), msg.GetCapacity(), size, false);
    msg.RewindWrite();
    msg.SetCurSize(size);
    msg.RewindRead();
    nextTimestampSet = false;
    timestamp = nextTimestamp;
    return true;
}

bool koBitMsgQueue::GetTimestamp(int& timestamp) {
    if (!nextTimestampSet) {
        koMsgQueueChunk* source = FindSource();
        if (source == nullptr) {
            return false;
        }
        // This takes the four bytes out of the ring; the flag keeps the next call from reading the
        // message's length and data as another timestamp.
        nextTimestamp = source->queue.ReadLong();
        nextTimestampSet = true;
    }
    timestamp = nextTimestamp;
    return true;
}
