// Message queues as they arrive: read from a peer's bit message or restored
// from a saved file, then emptied entry by entry. The first byte picks the
// source (bit 0) and whether entries carry sequence numbers (bit 1); the
// rest is the message or the file.

#include <memory>

#include "FuzzSupport.h"
#include "library/BitMsg.h"
#include "library/MsgQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    koFuzzInput in(data, size);
    const int mode = in.Byte();
    const bool fromFile = (mode & 1) != 0;
    const bool sequencing = (mode & 2) != 0;
    const std::string bytes = in.Rest();
    auto queue = std::make_unique<koMsgQueue>();
    try {
        queue->Init(0);
        if (fromFile) {
            services.files.files["queue.sav"] = bytes;
            koFile* f = services.files.OpenFileRead("queue.sav", true, nullptr);
            try {
                queue->Restore(f);
            } catch (...) {
                services.files.CloseFile(f);
                throw;
            }
            services.files.CloseFile(f);
        } else {
            koBitMsg msg;
            msg.Init(reinterpret_cast<const byte*>(bytes.data()), static_cast<int>(bytes.size()));
            msg.SetCurSize(static_cast<int>(bytes.size()));
            queue->ReadFrom(msg);
        }
        static byte entry[koMsgQueue::MAX_MSG_QUEUE_SIZE];
        // Each entry takes at least two bytes, so this many gets empty any queue.
        for (int i = 0; i < koMsgQueue::MAX_MSG_QUEUE_SIZE / 2 + 1; i++) {
            int got = 0;
            if (!queue->Get(entry, sizeof(entry), got, sequencing)) {
                break;
            }
        }
        queue->Add(entry, 8, sequencing);
        int got = 0;
        queue->Get(entry, sizeof(entry), got, sequencing);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
