// Demo files: the header naming the compressor, then hash strings,
// dictionaries and plain values through that compressor. Input: one byte
// with the number of operation bytes, the operation bytes (each picks a read),
// and the demo file as the rest.

#include <vector>

#include "FuzzSupport.h"
#include "framework/DemoFile.h"
#include "library/Dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    koFuzzInput in(data, size);
    std::vector<int> ops(in.Byte());
    for (int& op : ops) {
        op = in.Byte();
    }
    services.files.files["fuzz.demo"] = in.Rest();
    try {
        koDemoFile demo;
        if (demo.OpenForReading("fuzz.demo")) {
            for (int op : ops) {
                switch (op % 5) {
                    case 0:
                        demo.ReadHashString();
                        break;
                    case 1: {
                        koDict dict;
                        demo.ReadDict(dict);
                        break;
                    }
                    case 2: {
                        int i = 0;
                        demo.ReadInt(i);
                        break;
                    }
                    case 3: {
                        float f = 0.0f;
                        demo.ReadFloat(f);
                        break;
                    }
                    case 4: {
                        char block[256];
                        demo.Read(block, op);
                        break;
                    }
                }
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
