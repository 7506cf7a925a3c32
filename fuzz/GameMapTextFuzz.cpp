// The sample game module's readers of outside text: the map-entity scanner
// that spawns a map's lights, player start and entities, and the map-cycle
// file of "serverNextMap". The first byte picks the reader (even: a .map
// text; odd: a first line naming the current map, then the cycle file).
//
// The readers are private to the module's source files, which are built
// here into the target as the module is built on its own.

#include "FuzzSupport.h"
#include "game/GameMain.cpp"
#include "game/GamePlayer.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    imported.services.common = &services.common;
    imported.services.cvarSystem = &services.cvars;
    imported.services.fileSystem = &services.files;
    if (size < 1) {
        return 0;
    }
    koFuzzInput in(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::string text = in.Rest();
        ForEachMapEntity(text.c_str(), [](const koDict& args) {
            koVec3 origin;
            args.GetVector("origin", "0 0 0", origin);
            args.GetFloat("angle", "0");
            args.GetBool("view_clock", "0");
            args.GetText("classname", "");
        });
    } else {
        const std::string current = in.Line(256);
        services.cvars.values["g_mapcycle"] = "fuzz";
        services.files.files["fuzz.scriptcfg"] = in.Rest();
        NextMapOfCycle(current.c_str());
    }
    FuzzForgetOutput();
    return 0;
}
