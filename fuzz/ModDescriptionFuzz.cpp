// A mod's description.txt, read by the mods menu from every mod folder that
// holds a pack. The input is the file; the folder is listed with the engine's
// own file system under a private temporary root.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "framework/FileSystemLocal.h"
#include "framework/FileList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    static const std::string root = [] {
        const std::string r = FuzzTempDir() + "/mods";
        std::filesystem::create_directories(r + "/fuzzmod");
        FILE* pack = fopen((r + "/fuzzmod/pak000.pk4").c_str(), "wb");
        if (pack == nullptr) {
            std::abort();
        }
        fclose(pack);
        return r;
    }();
    koFileSystemLocal::fs_basepath.SetString(root.c_str());
    koFileSystemLocal::fs_cdpath.SetString("");
    koFileSystemLocal::fs_savepath.SetString("");
    FILE* fp = fopen((root + "/fuzzmod/description.txt").c_str(), "wb");
    if (fp == nullptr || fwrite(data, 1, size, fp) != size) {
        std::abort();
    }
    fclose(fp);
    fileSystemLocal.FreeModList(fileSystemLocal.ListMods());
    FuzzForgetOutput();
    return 0;
}
