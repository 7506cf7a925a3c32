#ifndef TW_FRAMEWORK_FILELIST_H
#define TW_FRAMEWORK_FILELIST_H

#include "library/List.h"
#include "library/Str.h"

// A listing returned by the file system's ListFiles and ListFilesTree.
class koFileList {
public:
    const char* GetBasePath() const { return basePath.c_str(); }
    int GetNumFiles() const { return list.Num(); }
    const char* GetFile(int index) const { return list[index].c_str(); }
    const koList<koStr>& GetList() const { return list; }

    koStr basePath;
    koList<koStr> list;
};

#endif
