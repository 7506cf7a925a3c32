// Arbitrary text as an image program, read out of a material's token stream
// and evaluated over three small images. Programs of any length and nesting
// must end with pixels or a failure, never a crash.

#include <string>

#include "FuzzSupport.h"
#include "library/Lexer.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"

namespace {

std::string Tga(int width, int height, int seed) {
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = static_cast<char>(width);
    f[14] = static_cast<char>(height);
    f[16] = 32;
    for (int i = 0; i < width * height * 4; i++) {
        f += static_cast<char>((i * 37 + seed) & 0xFF);
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    if (size > 4096) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    services.files.files["a.tga"] = Tga(4, 4, 1);
    services.files.files["b.tga"] = Tga(3, 5, 2);
    services.files.files["c.tga"] = Tga(1, 1, 3);

    koLexer src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "fuzz", 1);
    while (!src.EndOfFile()) {
        const int before = src.GetFileOffset();
        R_ParsePastImageProgram(src);
        if (src.GetFileOffset() == before) {
            break;
        }
    }

    byte* pic = nullptr;
    int width = 0, height = 0;
    int64_t stamp = 0;
    textureUsage_t usage = USAGE_DEFAULT;
    R_LoadImageProgram(text.c_str(), &pic, &width, &height, &stamp, &usage);
    if (pic != nullptr) {
        volatile byte last = pic[static_cast<size_t>(width) * height * 4 - 1];
        (void)last;
        R_StaticFree(pic);
    }
    FuzzForgetOutput();
    return 0;
}
