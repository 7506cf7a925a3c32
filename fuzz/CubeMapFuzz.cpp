// Arbitrary bytes as the six face files of a cube map. The input is a
// choice byte and six faces, each a 16-bit little-endian length and that
// many bytes of TGA file. The choice sets how the set is read: as the six
// "_px" .. "_nz" faces, as the six camera shots "_forward" .. "_down"
// (turned into cube faces), or as one frame of shots that the
// "combineCubeImages" command joins into one strip and writes out. Faces of
// any size, missing or mismatched, must give a whole cube or none, never a
// crash or a read past a face.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "library/CmdArgs.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"

namespace {

const char* const nativeSides[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
const char* const cameraSides[6] = {"_forward", "_back", "_left", "_right", "_up", "_down"};
// The combine command's file number of each face, in the order it reads them.
const int combineNumbers[6] = {1, 3, 4, 2, 5, 6};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    if (size > (1 << 20)) {
        return 0;
    }
    koFuzzInput in(data, size);
    const int mode = in.Byte() % 3;
    static uint8_t face[65536];
    for (int i = 0; i < 6; i++) {
        // An empty face stands for a missing file.
        const int length = in.Body(face, sizeof(face));
        if (length == 0) {
            continue;
        }
        std::string name;
        if (mode == 2) {
            name = "env/fuzz" + std::to_string(combineNumbers[i]) + "0001.tga";
        } else {
            name = std::string("env/fuzz") + (mode == 0 ? nativeSides[i] : cameraSides[i]) + ".tga";
        }
        services.files.files[name].assign(reinterpret_cast<const char*>(face), length);
        services.files.timestamps[name] = 1000 + i;
    }

    if (mode == 2) {
        R_CombineCubeImages_f(koCmdArgs("combineCubeImages env/fuzz", false));
    } else {
        byte* pics[6];
        int faceSize = 0;
        int64_t stamp = 0;
        if (R_LoadCubeImages("env/fuzz", mode == 0 ? CUBE_NATIVE : CUBE_CAMERA, pics, &faceSize, &stamp)) {
            for (byte* pic : pics) {
                // Each face is as large as the size says.
                volatile byte last = pic[static_cast<size_t>(faceSize) * faceSize * 4 - 1];
                (void)last;
                R_StaticFree(pic);
            }
        } else {
            for (byte* pic : pics) {
                if (pic != nullptr) {
                    __builtin_trap();
                }
            }
        }
        // Asking only whether the set exists reads the same files.
        R_LoadCubeImages("env/fuzz", mode == 0 ? CUBE_NATIVE : CUBE_CAMERA, nullptr, nullptr, &stamp);
    }
    FuzzForgetOutput();
    return 0;
}
