// Bit messages as a peer sends them. The first byte says how many operation
// bytes follow; each operation byte picks a read (and its width), and the
// rest of the input is the message those reads take apart.

#include <vector>

#include "FuzzSupport.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/math/Vector.h"

namespace {

// A valid width for ReadBits: 1..32 unsigned or -1..-31 signed.
int Width(int op) {
    const int bits = (op >> 3) % 32 + 1;
    return (op & 4) != 0 && bits < 32 ? -bits : bits;
}

void Run(const koBitMsg& msg, int op) {
    char text[64];
    byte block[300];
    netadr_t adr;
    koDict dict;
    switch (op & 7) {
        case 0:
            msg.ReadBits(Width(op));
            break;
        case 1:
            msg.ReadString(text, 1 + (op >> 3) % static_cast<int>(sizeof(text)));
            break;
        case 2:
            msg.ReadData(block, op);
            break;
        case 3:
            msg.ReadNetadr(&adr);
            break;
        case 4:
            msg.ReadDelta(op, Width(op) > 0 ? Width(op) : -Width(op));
            break;
        case 5:
            switch ((op >> 3) % 4) {
                case 0:
                    msg.ReadDeltaByteCounter(op);
                    break;
                case 1:
                    msg.ReadDeltaShortCounter(op);
                    break;
                case 2:
                    msg.ReadDeltaLongCounter(op);
                    break;
                case 3:
                    msg.AlignRead();
                    break;
            }
            break;
        case 6: {
            koDict base;
            base.Set("base", "value");
            msg.ReadDeltaDict(dict, (op & 8) != 0 ? &base : nullptr);
            break;
        }
        case 7:
            koBitMsg::BitsToDir(msg.ReadBits(Width(op)), 6 + (op >> 3) % 27);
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
    const std::string bytes = in.Rest();
    try {
        koBitMsg msg;
        msg.Init(reinterpret_cast<const byte*>(bytes.data()), static_cast<int>(bytes.size()));
        msg.SetCurSize(static_cast<int>(bytes.size()));
        for (int op : ops) {
            Run(msg, op);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
