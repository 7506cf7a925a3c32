#ifndef TW_FRAMEWORK_FILELIST_H
#define TW_FRAMEWORK_FILELIST_H

#include "library/List.h"
#include "library/Str.h"

// A listing returned by the file system's ListFiles and ListFilesTree; the
// game module reads its members, so their order is fixed.
class koFileList {
public:
    const char* GetBasePath() const { return basePath.c_str(); }
    int GetNumFiles() const { return list.Num(); }
    const char* GetFile(int index) const { return list[index].c_str(); }
    const koList<koStr>& GetList() const { return list; }

    koStr basePath;
    koList<koStr> list;
};

// The mods beside the base game: entry 0 is the base game itself.
class koModList {
public:
    int GetNumMods() const { return mods.Num(); }
    const char* GetMod(int index) const { return mods[index].c_str(); }
    const char* GetDescription(int index) const { return descriptions[index].c_str(); }

    koList<koStr> mods;
    koList<koStr> descriptions;
};

#endif
