// Arbitrary bytes as a .bimage cache file: the reader either rejects it or
// accepts records whose sizes agree with the header, each fully readable.

#include <string>

#include "FuzzSupport.h"
#include "renderer/images/BinaryImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size > (1 << 22)) {
        return 0;
    }
    // The stored source time must match unless production mode; take the
    // file's own so the records are reached.
    uint64_t stamp = 0;
    for (size_t i = 0; i < 8 && i < size; i++) {
        stamp = (stamp << 8) | data[i];
    }
    const char* path = "generated/images/fuzz#__0200.bimage";
    services.files.files[path] = std::string(reinterpret_cast<const char*>(data), size);
    koBinaryImage im("fuzz#__0200");
    if (im.LoadFromGeneratedFile(static_cast<int64_t>(stamp)) != TIMESTAMP_NOT_FOUND) {
        for (int i = 0; i < im.NumRecords(); i++) {
            const koBinaryImage::koBinaryImageData& record = im.GetRecord(i);
            const int expected = koBinaryImage::LevelDataSize(
                static_cast<textureFormat_t>(im.GetHeader().format), record.width, record.height);
            if (expected != record.dataSize) {
                __builtin_trap();
            }
            volatile byte last = record.data[record.dataSize - 1];
            (void)last;
        }
    }
    services.files.files.erase(path);
    services.files.opened.clear();
    FuzzForgetOutput();
    return 0;
}
