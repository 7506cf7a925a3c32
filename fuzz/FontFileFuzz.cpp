// Glyph files as the render system registers a font from them. Input: one
// byte choosing the layout, then the bytes of the glyph file(s). The low two
// bits choose the files present for every size (0: float tables, 1: older
// form, 2: both, 3: a float table for the smallest size and the older form
// for the others); with bit 2 set the bytes are used as they are, otherwise
// they are cut or padded to the size each form must have.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RendererFuzzSupport.h"
#include "renderer/Font.h"

namespace {

constexpr int FONTDAT_SIZE = 9236;
constexpr int FONTIMAGE_SIZE = 20548;

std::string Sized(const std::string& bytes, int size, bool exact) {
    if (!exact) {
        return bytes;
    }
    std::string out = bytes;
    out.resize(static_cast<size_t>(size), '\0');
    return out;
}

// Every name the GUI reads must end inside its field.
void CheckTerminated(const fontInfo_t& size) {
    if (std::memchr(size.name, '\0', sizeof(size.name)) == nullptr) {
        std::abort();
    }
    for (const glyphInfo_t& glyph : size.glyphs) {
        if (std::memchr(glyph.materialName, '\0', sizeof(glyph.materialName)) == nullptr) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(false);
    koFuzzInput in(data, size);
    const int choice = in.Byte();
    const std::string bytes = in.Rest();
    if (bytes.size() > (1 << 16)) {
        return 0;
    }
    const bool exact = (choice & 4) == 0;
    const int sizes[3] = {12, 24, 48};
    for (int i = 0; i < 3; i++) {
        const std::string dat = "fonts/fuzz_" + std::to_string(sizes[i]) + ".fontdat";
        const std::string image = "fonts/fuzz/fontImage_" + std::to_string(sizes[i]) + ".dat";
        files->files.erase(dat);
        files->files.erase(image);
        const int layout = choice & 3;
        if (layout == 0 || layout == 2 || (layout == 3 && i == 0)) {
            files->files[dat] = Sized(bytes, FONTDAT_SIZE, exact);
        }
        if (layout == 1 || layout == 2 || (layout == 3 && i > 0)) {
            files->files[image] = Sized(bytes, FONTIMAGE_SIZE, exact);
        }
    }
    std::unique_ptr<fontInfoEx_t> font(new fontInfoEx_t);
    try {
        tr.RegisterFont("fonts/fuzz", *font);
        CheckTerminated(font->fontInfoSmall);
        CheckTerminated(font->fontInfoMedium);
        CheckTerminated(font->fontInfoLarge);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
