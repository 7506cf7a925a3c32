// Map files: entities with their key/value pairs, brushes in every format,
// patches and the version line. The first byte picks which file the text is
// read as: the map itself (0), a region file that takes its place (1), or
// the export file (2).

#include "FuzzSupport.h"
#include "library/geometry/MapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    koFuzzInput in(data, size);
    const int mode = in.Byte() % 3;
    static const char* const names[] = {"maps/fuzz.map", "maps/fuzz.reg", "maps/fuzz.export"};
    services.files.files[names[mode]] = in.Rest();
    try {
        koMapFile map;
        if (mode == 2) {
            map.ParseExport("maps/fuzz.map");
        } else if (map.Parse("maps/fuzz.map")) {
            map.GetGeometryCRC();
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
