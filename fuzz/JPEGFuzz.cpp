// Arbitrary bytes as a JPEG file: a broken stream is the program's fatal
// error, raised once what the decoder held is freed, and a stream whose data
// ends early or that runs to too many scans yields nothing; the library never
// reads past the input.

#include <vector>

#include "FuzzSupport.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    if (size > (1 << 20)) {
        return 0;
    }
    const std::vector<byte> file(data, data + size);
    byte* pic = nullptr;
    int width = 0, height = 0;
    // Small pictures keep each input fast; the size checks are the same.
    try {
        if (R_DecodeJPG("fuzz.jpg", file.data(), static_cast<int>(file.size()), &pic, &width, &height, 1024 * 1024)) {
            volatile byte last = pic[static_cast<size_t>(width) * height * 4 - 1];
            (void)last;
            R_StaticFree(pic);
        }
    } catch (const koTestFatalError&) {
        // a stream the library cannot decode ends the program, having freed what it held
    }
    FuzzForgetOutput();
    return 0;
}
