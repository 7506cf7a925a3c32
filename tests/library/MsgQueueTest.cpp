/*
 * Checks two queues: koMsgQueue, a ring of bytes holding length-prefixed entries, and
 * koBitMsgQueue, which stores whole messages with timestamps. Byte patterns go in through Add and
 * come out through Get or Take in the same order, also where an entry crosses the end of the ring.
 * Further tests send a queue through a koBitMsg or a file and feed damaged data back. Add and Get
 * must agree on the sequencing flag, because an entry holds a sequence number only when it was
 * added with one.
 */
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/BitMsg.h"
#include "library/MsgQueue.h"
#include "support/TestServices.h"

namespace {

// Byte i is seed * 31 + i * 7, cut to eight bits. Both factors are odd, so the bytes repeat only
// after 256 and seeds less than 256 apart give different content; a shifted or swapped entry
// therefore shows up in a comparison.
std::vector<byte> Pattern(int size, int seed) {
    std::vector<byte> v(static_cast<size_t>(size));
    for (int i = 0; i < size; i++) {
        v[static_cast<size_t>(i)] = static_cast<byte>(seed * 31 + i * 7);
    }
    return v;
}

// Removes the next entry and returns exactly its bytes. The buffer has the size of the whole ring,
// so an entry cannot be too large for it. An empty result means either no entry or an entry of
// length zero.
std::vector<byte> Take(koMsgQueue& q, bool sequencing) {
    std::vector<byte> out(koMsgQueue::MAX_MSG_QUEUE_SIZE);
    int size = -1;
    if (!q.Get(out.data(), static_cast<int>(out.size()), size, sequencing)) {
        out.clear();
        return out;
    }
    out.resize(static_cast<size_t>(size));
    return out;
}

}  // namespace

class MsgQueueTest : public koServicesTest {
protected:
    std::unique_ptr<koMsgQueue> queue = std::make_unique<koMsgQueue>();
    // Bound to *queue, so queue has to be declared first: members are initialised in the order of
    // their declaration.
    koMsgQueue& q = *queue;
};

TEST_F(MsgQueueTest, SpaceAccounting) {
    EXPECT_EQ(q.GetSpaceLeft(), 16383);
    const std::vector<byte> m = Pattern(100, 1);
    ASSERT_TRUE(q.Add(m.data(), 100, false));
    // An entry costs two bytes for its length, so 100 bytes take 102 and leave 16383 - 102 =
    // 16281. A sequence number adds four more, which makes 106.
    EXPECT_EQ(q.GetSpaceLeft(), 16281);
    EXPECT_EQ(q.GetTotalSize(), 102);
    ASSERT_TRUE(q.Add(m.data(), 100, true));
    EXPECT_EQ(q.GetTotalSize(), 102 + 106);

    std::unique_ptr<koMsgQueue> owner = std::make_unique<koMsgQueue>();
    koMsgQueue& e = *owner;
    const std::vector<byte> big = Pattern(16376, 2);
    // Add asks for the size plus 8 bytes of free space, with or without a sequence number. 16375 +
    // 8 is exactly the 16383 available and 16376 is one too many. The accepted entry uses 16377
    // bytes, and the 6 left are too few even for an empty one.
    EXPECT_FALSE(e.Add(big.data(), 16376, false));
    EXPECT_EQ(e.GetTotalSize(), 0);
    EXPECT_TRUE(e.Add(big.data(), 16375, false));
    EXPECT_FALSE(e.Add(big.data(), 0, false));
}

TEST_F(MsgQueueTest, SequencesAndEmptyGets) {
    // Both sequence numbers start at 5. Add stores the current last number in the entry and then
    // raises it, so the entry carries 5 and GetLast returns 6.
    q.Init(5);
    const std::vector<byte> m = Pattern(3, 0);
    ASSERT_TRUE(q.Add(m.data(), 3, true));
    EXPECT_EQ(q.GetLast(), 6);
    std::vector<byte> raw(static_cast<size_t>(q.GetTotalSize()));
    q.CopyToBuffer(raw.data());
    // Length 3 in two bytes, sequence 5 in four, low byte first in both, then the data. The length
    // counts the data alone.
    EXPECT_EQ(raw, (std::vector<byte>{3, 0, 5, 0, 0, 0, m[0], m[1], m[2]}));

    // The initial -1 makes it visible that Get also writes the size, namely 0, when it finds no
    // entry.
    int size = -1;
    EXPECT_TRUE(q.Get(nullptr, 0, size, true));  // skipped, still counted
    EXPECT_EQ(size, 3);
    EXPECT_EQ(q.GetFirst(), 6);
    EXPECT_FALSE(q.Get(nullptr, 0, size, true));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(q.Get(nullptr, 0, size, false));

    // Two separate pieces of 2 and 1 bytes become a single entry and are read back as one.
    ASSERT_TRUE(q.AddConcat(m.data(), 2, m.data() + 2, 1, false));
    EXPECT_EQ(Take(q, false), m);
}

TEST_F(MsgQueueTest, SmallBufferIsAnErrorAndKeepsTheEntry) {
    const std::vector<byte> m = Pattern(40, 3);
    q.Add(m.data(), 40, true);
    byte small[16];
    int size;
    EXPECT_THROW(q.Get(small, 16, size, true), koException);
    EXPECT_EQ(services.common.errors.back(), "koMsgQueue::Get  buffer size of 16 < get size of 40");
    // The size is checked before the entry is removed, so the caller can try again with a larger
    // buffer and gets all 40 bytes.
    EXPECT_EQ(Take(q, true), m);
}

TEST_F(MsgQueueTest, WrapAroundKeepsMessagesAndCopyOrder) {
    std::deque<std::vector<byte>> expected;
    std::vector<byte> flat;
    for (int i = 0; i < 40; i++) {
        const std::vector<byte> m = Pattern(997 + i, i);
        // When the queue is full the oldest entry is taken out and compared, then the same message
        // is tried again. The assertion on expected ends the test if an empty queue refuses a
        // message, which would otherwise loop without end.
        while (!q.Add(m.data(), static_cast<int>(m.size()), false)) {
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(Take(q, false), expected.front());
            expected.pop_front();
        }
        expected.push_back(m);
    }
    // Builds by hand what CopyToBuffer has to return: the entries from oldest to newest, each with
    // its length in front, low byte first, as if the ring had no end.
    for (const auto& m : expected) {
        flat.push_back(static_cast<byte>(m.size() & 255));
        flat.push_back(static_cast<byte>(m.size() >> 8));
        flat.insert(flat.end(), m.begin(), m.end());
    }
    // The ring's end lies at the total written modulo the ring size; holding
    // more than that means the held bytes cross the ring's end.
    int written = 0;
    for (int i = 0; i < 40; i++) {
        written += 2 + 997 + i;
    }
    // The 40 entries add up to 40740 bytes, which leaves 7972 after two full turns of 16384. The
    // queue must hold more than that, or the copies below would not cross the end.
    ASSERT_GT(q.GetTotalSize(), written % koMsgQueue::MAX_MSG_QUEUE_SIZE);
    std::vector<byte> copy(static_cast<size_t>(q.GetTotalSize()));
    q.CopyToBuffer(copy.data());
    EXPECT_EQ(copy, flat);

    // The same bytes travel through a message and come back as a queue.
    std::vector<byte> storage(20000);
    koBitMsg msg;
    msg.Init(storage.data(), static_cast<int>(storage.size()));
    q.WriteTo(msg);
    std::unique_ptr<koMsgQueue> copyQueue = std::make_unique<koMsgQueue>();
    copyQueue->ReadFrom(msg);
    while (!expected.empty()) {
        EXPECT_EQ(Take(*copyQueue, false), expected.front());
        EXPECT_EQ(Take(q, false), expected.front());
        expected.pop_front();
    }
    EXPECT_EQ(copyQueue->GetTotalSize(), 0);
}

TEST_F(MsgQueueTest, ReadFromRejectsBadSizesAndBrokenEntries) {
    std::vector<byte> storage(20000);
    koBitMsg msg;
    msg.Init(storage.data(), static_cast<int>(storage.size()));

    msg.WriteByte(5);  // fewer than 16 bits
    q.ReadFrom(msg);
    EXPECT_EQ(q.GetTotalSize(), 0);

    // Rewinding both positions lets the next case reuse the same message: writing starts over and
    // reading begins at the new size field.
    msg.RewindWrite();
    msg.RewindRead();
    // The size field is 16 bits wide and can express more than a queue can hold. 16384 is the
    // first value above the limit of 16383.
    msg.WriteBits(16384, 16);
    q.ReadFrom(msg);
    EXPECT_EQ(q.GetTotalSize(), 0);
    EXPECT_EQ(services.common.warnings.back(), "koMsgQueue::ReadFrom: bad size 16384");

    // An entry announcing more bytes than the message holds.
    const byte broken[] = {10, 0, 1, 2, 3};
    msg.RewindWrite();
    msg.RewindRead();
    // The size field promises 12 bytes, which fits an entry of 2 + 10, but just 5 follow. The
    // queue ends up empty instead of handing out a partial entry.
    msg.WriteBits(12, 16);
    msg.WriteData(broken, sizeof(broken));
    q.ReadFrom(msg);
    EXPECT_EQ(services.common.warnings.back(), "koMsgQueue::ReadFrom: corrupt queue");
    int size = -1;
    byte out[64];
    EXPECT_FALSE(q.Get(out, sizeof(out), size, false));
    EXPECT_EQ(size, 0);

    // A whole entry survives a message that is cut right behind it.
    const byte whole[] = {2, 0, 7, 8};
    msg.RewindWrite();
    msg.RewindRead();
    msg.WriteBits(4, 16);
    msg.WriteData(whole, sizeof(whole));
    q.ReadFrom(msg);
    EXPECT_EQ(Take(q, false), (std::vector<byte>{7, 8}));
}

TEST_F(MsgQueueTest, SaveAndRestore) {
    // The filler moves the start index to 10006 before anything is saved. The next three entries
    // take 9021 bytes and end at 19027 - 16384 = 2643, so the saved data crosses the end of the
    // ring.
    const std::vector<byte> filler = Pattern(10000, 9);
    q.Add(filler.data(), 10000, true);
    EXPECT_EQ(Take(q, true), filler);
    std::vector<std::vector<byte>> sent;
    for (int i = 0; i < 3; i++) {
        sent.push_back(Pattern(3000 + i, i));
        ASSERT_TRUE(q.Add(sent.back().data(), 3000 + i, true));
    }

    koFile* f = services.files.OpenFileWrite("queue.sav", "fs_savepath");
    q.Save(f);
    services.files.CloseFile(f);
    const std::string saved = services.files.files["queue.sav"];
    // The file holds four 4-byte values, the two sequence numbers and the two indexes, followed by
    // the queued bytes.
    EXPECT_EQ(saved.size(), 16u + static_cast<size_t>(q.GetTotalSize()));

    std::unique_ptr<koMsgQueue> restored = std::make_unique<koMsgQueue>();
    f = services.files.OpenFileRead("queue.sav", true, nullptr);
    restored->Restore(f);
    services.files.CloseFile(f);
    // The filler used number 0, so the three saved entries carry 1 to 3 and the next free number
    // is 4.
    EXPECT_EQ(restored->GetFirst(), 1);
    EXPECT_EQ(restored->GetLast(), 4);
    for (const auto& m : sent) {
        EXPECT_EQ(Take(*restored, true), m);
    }

    const struct {
        std::string bytes;
        const char* error;
    } bad[] = {
        {saved.substr(0, 10), "koMsgQueue::Restore: unexpected end of file"},
        {saved.substr(0, saved.size() - 1), "koMsgQueue::Restore: unexpected end of file"},
        {saved.substr(0, 8) + std::string("\x00\x40\x00\x00", 4) + saved.substr(12),
         "koMsgQueue::Restore: bad indexes 16384 2643"},
    };
    for (const auto& b : bad) {
        services.files.files["bad.sav"] = b.bytes;
        f = services.files.OpenFileRead("bad.sav", true, nullptr);
        EXPECT_THROW(restored->Restore(f), koException);
        services.files.CloseFile(f);
        EXPECT_EQ(services.common.errors.back(), b.error);
        EXPECT_EQ(restored->GetTotalSize(), 0);
    }
}

TEST_F(MsgQueueTest, RandomTrafficAgainstAModel) {
    // The fixed seed repeats the same traffic on every run, so a failure can be reproduced.
    std::mt19937 rng(77);
    std::deque<std::vector<byte>> model;
    for (int step = 0; step < 5000; step++) {
        // About two steps in three add and one removes, so the queue fills up and refusals occur
        // too. Sizes run from 0 to 699.
        if (rng() % 3 != 0) {
            const int size = static_cast<int>(rng() % 700);
            const std::vector<byte> m = Pattern(size, step);
            // The model applies the same rule as Add, size plus 8, and has to predict each
            // refusal. A refused message must not enter the model.
            const bool fits = q.GetSpaceLeft() >= size + 8;
            ASSERT_EQ(q.Add(m.data(), size, true), fits);
            if (fits) {
                model.push_back(m);
            }
        } else if (!model.empty()) {
            ASSERT_EQ(Take(q, true), model.front());
            model.pop_front();
        }
    }
    // Each successful Add raises the last number and each Get the first, so their difference is
    // the number of entries still queued.
    EXPECT_EQ(q.GetLast() - q.GetFirst(), static_cast<int>(model.size()));
}

class BitMsgQueueTest : public koServicesTest {
protected:
    std::vector<byte> in = std::vector<byte>(20000);
    std::vector<byte> out = std::vector<byte>(20000);
    koBitMsg inMsg;
    koBitMsg outMsg;
    koBitMsgQueue queue;

    // The messages keep pointers into in and out, so those vectors must not be resized after this.
    void SetUp() override {
        inMsg.Init(in.data(), static_cast<int>(in.size()));
        outMsg.Init(out.data(), static_cast<int>(out.size()));
    }

    // Rewinding first makes the message hold just this pattern. The return value is that of the
    // queue, so callers can also test refusals.
    bool AddPattern(int size, int seed, int timestamp) {
        const std::vector<byte> p = Pattern(size, seed);
        inMsg.RewindWrite();
        inMsg.WriteData(p.data(), size);
        return queue.Add(inMsg, timestamp);
    }
};

TEST_F(BitMsgQueueTest, TimestampReadAheadAndOrderAcrossChunks) {
    int t = -1;
    EXPECT_FALSE(queue.GetTimestamp(t));
    EXPECT_FALSE(queue.Get(outMsg, t));
    EXPECT_EQ(outMsg.GetCurSize(), 0);

    for (int i = 0; i < 20; i++) {
        // The 20 messages hold 50190 bytes, more than three queues of 16383 bytes could store, so
        // the data has to spread over several chunks.
        ASSERT_TRUE(AddPattern(2500 + i, i, 1000 + i));
    }
    ASSERT_TRUE(queue.GetTimestamp(t));
    EXPECT_EQ(t, 1000);
    // Asking again returns the same time: reading ahead does not move on to the next message, and
    // the Get that follows still reports that timestamp with its data.
    ASSERT_TRUE(queue.GetTimestamp(t));
    EXPECT_EQ(t, 1000);
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(queue.Get(outMsg, t));
        EXPECT_EQ(t, 1000 + i);
        ASSERT_EQ(outMsg.GetCurSize(), 2500 + i);
        EXPECT_EQ(std::vector<byte>(out.begin(), out.begin() + 2500 + i), Pattern(2500 + i, i));
        // Skipped after the last message, when no further timestamp exists.
        if (i + 1 < 20) {
            ASSERT_TRUE(queue.GetTimestamp(t));
            EXPECT_EQ(t, 1001 + i);
        }
    }
    EXPECT_FALSE(queue.Get(outMsg, t));

    // Emptied chunks are reused.
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(AddPattern(2500, i, i));
        // Here Get is called without reading the timestamp ahead, so it has to fetch the time
        // itself.
        ASSERT_TRUE(queue.Get(outMsg, t));
        EXPECT_EQ(t, i);
    }
}

TEST_F(BitMsgQueueTest, BoundarySizesAndRefusals) {
    int t;
    // The limit of 16371 is four bytes below the 16375 that a single koMsgQueue accepts. One byte
    // more is refused with a warning, and nothing is queued for it.
    EXPECT_TRUE(AddPattern(koBitMsgQueue::MAX_MESSAGE_SIZE, 1, 5));
    EXPECT_FALSE(AddPattern(koBitMsgQueue::MAX_MESSAGE_SIZE + 1, 2, 6));
    EXPECT_EQ(services.common.warnings.back(),
              "koBitMsgQueue::Add: message of 16372 bytes is larger than 16371");
    EXPECT_TRUE(AddPattern(0, 3, 7));

    // A message too small for the entry is an error that leaves the item queued.
    byte tiny[8];
    koBitMsg small;
    small.Init(tiny, sizeof(tiny));
    EXPECT_THROW(queue.Get(small, t), koException);
    ASSERT_TRUE(queue.Get(outMsg, t));
    // The failed Get lost neither the data nor the timestamp 5. Next comes 7, since the message
    // with time 6 was refused, and its zero length is kept as a message of its own.
    EXPECT_EQ(t, 5);
    EXPECT_EQ(outMsg.GetCurSize(), koBitMsgQueue::MAX_MESSAGE_SIZE);
    ASSERT_TRUE(queue.Get(outMsg, t));
    EXPECT_EQ(t, 7);
    EXPECT_EQ(outMsg.GetCurSize(), 0);
    EXPECT_FALSE(queue.Get(outMsg, t));

    queue.Init();
    EXPECT_FALSE(queue.GetTimestamp(t));
}
