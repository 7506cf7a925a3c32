// The video memory report of the DRI driver, read from /proc: any bytes must
// parse inside their bounds to a size in whole 16 MB steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sys/linux/local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the reader takes at most 1024 bytes
    if (size > 1024) {
        return 0;
    }
    std::vector<char> text(data, data + size);
    int megabytes = Sys_ParseDRIVideoRam(text.data(), static_cast<int>(text.size()));
    if (megabytes < 0 || megabytes % 16 != 0) {
        abort();
    }
    return 0;
}
