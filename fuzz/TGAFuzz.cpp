// Arbitrary bytes as a TGA file. A refused file must come back as a failed
// load or an engine error, never as a crash or a read past the input.

#include <vector>

#include "FuzzSupport.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    if (size > (1 << 20)) {
        return 0;
    }
    // A copy of exactly the input's size, so any overread is caught.
    const std::vector<byte> file(data, data + size);
    byte* pic = nullptr;
    int width = 0, height = 0;
    try {
        if (R_DecodeTGA("fuzz.tga", file.data(), static_cast<int>(file.size()), &pic, &width, &height)) {
            // Touch the last pixel: the block must be as large as reported.
            volatile byte last = pic[static_cast<size_t>(width) * height * 4 - 1];
            (void)last;
            R_StaticFree(pic);
        }
    } catch (const koException&) {
    }
    FuzzForgetOutput();
    return 0;
}
