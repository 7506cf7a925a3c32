// Save description files (savegames/<name>.txt): saves are copied between
// machines and players, and the load page reads every description it lists.
// The input is the file; its tokens become the row's text, the map's name
// and the screenshot the page shows.

#include "FuzzSupport.h"
#include "framework/SessionLocal.h"
#include "library/Str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size > (1 << 16)) {
        return 0;
    }
    services.files.files["savegames/fuzz.txt"].assign(reinterpret_cast<const char*>(data), size);
    koStr description;
    koStr mapName;
    koStr screenshot;
    if (Session_LoadSaveGameDetails("fuzz", nullptr, description, mapName, screenshot)) {
        // What the page does with a row it shows.
        description.RemoveColors();
        if (screenshot.IsEmpty()) {
            screenshot = "savegames/fuzz.tga";
        }
    }
    FuzzForgetOutput();
    return 0;
}
