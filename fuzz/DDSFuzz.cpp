// Arbitrary bytes as a DDS file: only DXT1 and DXT5 files whose blocks are
// all present decode; everything else yields nothing.

#include <vector>

#include "FuzzSupport.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    if (size > (1 << 22)) {
        return 0;
    }
    const std::vector<byte> file(data, data + size);
    byte* pic = nullptr;
    int width = 0, height = 0;
    if (R_DecodeDDS("fuzz.dds", file.data(), static_cast<int>(file.size()), &pic, &width, &height)) {
        volatile byte last = pic[static_cast<size_t>(width) * height * 4 - 1];
        (void)last;
        R_StaticFree(pic);
    }
    FuzzForgetOutput();
    return 0;
}
