// Writing map files, apart from reading them: a game module's copy of the
// core library reads maps but has no memory file to compose one in.
#include <cstdio>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lib.h"
#include "library/geometry/MapFile.h"

namespace {

// "export_" plus a key must stay within the 1024 bytes older tools kept.
const int MAX_EXPORT_KEY_LENGTH = 1024 - 8;

}  // namespace

bool koMapFile::Write(const char* fileName, const char* extension, bool fromBasePath, bool exportOnly) {
    koStr qpath = fileName;
    qpath.SetFileExtension(extension);
    koLib::common->Printf("writing %s...\n", qpath.c_str());

    // The whole text is composed first, so a refused text leaves the target
    // untouched and the write to disk is one checked block.
    koFile_Memory text(qpath);
    text.WriteFloatString("Version %d\n", CURRENT_MAP_VERSION);
    bool funcGroupsWritten = false;
    for (int i = 0; i < entities.Num(); i++) {
        const koMapEntity* ent = entities[i];
        if (exportOnly) {
            if (ent->epairs.GetInt("export", "0") == 0) {
                continue;
            }
        } else if (koStr::Icmp(ent->epairs.GetText("classname", ""), "func_group") == 0) {
            funcGroupsWritten = true;
        }
        if (!ent->Write(&text, i)) {
            return false;
        }
    }

    // Written beside the target and renamed over it, so the old map is never
    // left half overwritten.
    const koStr tempPath = qpath + ".tmp";
    koFile* fp = fromBasePath ? koLib::fileSystem->OpenFileWrite(tempPath, "fs_cdpath")
                              : koLib::fileSystem->OpenExplicitFileWrite(tempPath);
    if (fp == nullptr) {
        koLib::common->Warning("Couldn't open %s\n", qpath.c_str());
        return false;
    }
    const int length = text.Length();
    const int written = fp->Write(text.GetDataPtr(), length);
    fp->ForceFlush();
    koStr osTempPath = fp->GetFullPath();
    koLib::fileSystem->CloseFile(fp);

    koStr osPath = osTempPath;
    osPath.StripTrailingOnce(".tmp");
    if (written != length || rename(osTempPath.c_str(), osPath.c_str()) != 0) {
        remove(osTempPath.c_str());
        koLib::common->Warning("Couldn't write %s\n", qpath.c_str());
        return false;
    }

    const bool developer = koLib::cvarSystem != nullptr && koLib::cvarSystem->GetCVarBool("developer");
    if (hasFuncGroups && !funcGroupsWritten && developer) {
        koLib::common->Warning(
            "^5Did not find any ^2func_groups^0 during save, but there were ^2func_groups^0 found during "
            "loading.  "
            "Was this intended?\n");
    }
    return true;
}

bool koMapFile::WriteExport(const char* fileName, bool fromBasePath) {
    for (int i = 0; i < entities.Num(); i++) {
        koMapEntity* ent = entities[i];
        if (ent->epairs.GetInt("export", "0") != 1) {
            continue;
        }
        // Snapshot every key's value at its first export.
        koDict snapshot;
        for (int j = 0; j < ent->epairs.GetNumKeyVals(); j++) {
            const koKeyValue* kv = ent->epairs.GetKeyVal(j);
            if (kv->GetKey().Cmpn("export_", 7) == 0) {
                continue;
            }
            if (kv->GetKey().Length() > MAX_EXPORT_KEY_LENGTH) {
                koLib::common->Warning("koMapFile::WriteExport: key \"%.32s...\" is too long to export",
                                       kv->GetKey().c_str());
                continue;
            }
            const koStr exportKey = "export_" + kv->GetKey();
            if (ent->epairs.FindKey(exportKey) == nullptr) {
                snapshot.Set(exportKey, kv->GetValue());
            }
        }
        ent->epairs.Copy(snapshot);
    }
    return Write(fileName, "export", fromBasePath, true);
}
