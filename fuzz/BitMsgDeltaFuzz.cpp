// Delta messages: a base message both sides hold and a delta read against
// it, the new state recorded into a third message. Input: one byte with the
// number of operation bytes, the operation bytes, one byte with the base's
// length (255: no base), the base, and the delta as the rest.

#include <vector>

#include "FuzzSupport.h"
#include "library/BitMsg.h"
#include "library/BitMsgDelta.h"
#include "library/Dict.h"

namespace {

int Width(int op) {
    const int bits = (op >> 3) % 32 + 1;
    return (op & 4) != 0 && bits < 32 ? -bits : bits;
}

void Run(const koBitMsgDelta& delta, int op) {
    char text[64];
    byte block[koBitMsgDelta::MAX_DATA_BUFFER];
    koDict dict;
    switch (op & 7) {
        case 0:
            delta.ReadBits(Width(op));
            break;
        case 1:
            delta.ReadString(text, 1 + (op >> 3) % static_cast<int>(sizeof(text)));
            break;
        case 2:
            delta.ReadData(block, op * 4);
            break;
        case 3:
            delta.ReadDelta(op, Width(op) > 0 ? Width(op) : -Width(op));
            break;
        case 4:
            delta.ReadDeltaByteCounter(op);
            break;
        case 5:
            delta.ReadDeltaShortCounter(op);
            break;
        case 6:
            delta.ReadDeltaLongCounter(op);
            break;
        case 7:
            delta.ReadDict(dict);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koFuzzInput in(data, size);
    std::vector<int> ops(in.Byte());
    for (int& op : ops) {
        op = in.Byte();
    }
    // A base length of 255 means no base: every field is in the delta.
    const int baseLength = in.Byte();
    std::vector<byte> baseBytes(baseLength == 255 ? 0 : baseLength);
    for (byte& b : baseBytes) {
        b = in.Byte();
    }
    const std::string deltaBytes = in.Rest();
    try {
        koBitMsg base;
        base.Init(baseBytes.data(), static_cast<int>(baseBytes.size()));
        base.SetCurSize(static_cast<int>(baseBytes.size()));
        koBitMsg delta;
        delta.Init(reinterpret_cast<const byte*>(deltaBytes.data()), static_cast<int>(deltaBytes.size()));
        delta.SetCurSize(static_cast<int>(deltaBytes.size()));
        // Room for everything the reads can record, so a full new base is
        // not mistaken for a fault of the reader.
        static std::vector<byte> newBaseBytes(1 << 20);
        koBitMsg newBase;
        newBase.Init(newBaseBytes.data(), static_cast<int>(newBaseBytes.size()));
        koBitMsgDelta reader;
        reader.InitReading(baseLength == 255 ? nullptr : &base, &newBase, &delta);
        for (int op : ops) {
            Run(reader, op);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
