// Map files through the whole map compiler, as "dmap" runs it: the input is
// a choice byte and the text of a .map. The bits of the choice byte turn
// the compiler's options on; the map is compiled to its world file (.proc)
// and collision file (.cm), its lights filled by a stand-in for the game
// module. Inputs are cut at 16 KB, which a compile takes seconds at most to
// go through. A bad map must come back as warnings or a refused compile,
// never a crash or a hang.

#include <string>

#include "FuzzSupport.h"
#include "collision/CollisionModelLocal.h"
#include "framework/DeclFixture.h"
#include "library/CmdArgs.h"
#include "tools/mapcompiler/MapFixture.h"

namespace {

// What the materials of seed maps name: drawn walls, the area portal, the
// never-drawn and see-through kinds, and those whose triangles stay apart.
const char* const kMaterials =
    "textures/fuzz/wall { diffusemap _white }\n"
    "textures/fuzz/floor { diffusemap _white }\n"
    "textures/editor/visportal { areaportal noshadows }\n"
    "textures/common/nodraw { noshadows }\n"
    "textures/fuzz/glass { translucent { blend add map _white } }\n"
    "textures/fuzz/mirror { mirror }\n"
    "textures/fuzz/sprite { deform sprite diffusemap _white }\n"
    "textures/fuzz/whole { noFragment diffusemap _white }\n"
    "textures/fuzz/fog { fogLight noshadows { map _white } }\n";

// The option each bit of the choice byte adds.
const char* const kOptions[8] = {"noOpt",      "noCarve", "noTjunc", "noClipSides",
                                 "lightCarve", "noCM",    "noFlood", "noCurves"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static koDeclTestFileSystem* files = [] {
        koDeclTestFileSystem* fs = FuzzNewDeclFiles();
        fs->Put("materials/collision.mtr", "_tracemodel { noShadows }\n");
        fs->Put("materials/fuzz.mtr", kMaterials);
        declManagerLocal.Init();
        Dmap_Init();
        return fs;
    }();
    static koTestGameEdit lights;
    if (size < 1 || size > (1 << 14)) {
        return 0;
    }
    std::string command = "dmap";
    for (int bit = 0; bit < 8; bit++) {
        if ((data[0] >> bit) & 1) {
            command += std::string(" ") + kOptions[bit];
        }
    }
    // Precomputed shadows take the optimiser's level from the option after
    // the lights: none, or each level in turn.
    command += " shadowOpt " + std::to_string(data[0] % 3);
    command += " fuzz";
    files->Put("maps/fuzz.map", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    gameEdit = &lights;
    try {
        Dmap(koCmdArgs(command.c_str(), false));
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    gameEdit = nullptr;
    collisionModelManagerLocal.FreeMap(nullptr);
    for (const char* written : {"maps/fuzz.map", "maps/fuzz.proc", "maps/fuzz.cm", "maps/fuzz.lin"}) {
        files->files.erase(written);
    }
    services.common.Clear();
    return 0;
}
