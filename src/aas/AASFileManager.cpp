/*
 * Creates a navigation file object and loads it, deletes it and returns null when the load fails,
 * and otherwise leaves it to the caller until FreeAAS.
 */
#include "aas/AASFileManager.h"

#include "aas/AASFileLocal.h"

koAASFile* koAASFileManagerLocal::LoadAAS(const char* fileName, unsigned int mapFileCRC) {
    koAASFileLocal* file = new koAASFileLocal;
    if (!file->Load(koStr(fileName != nullptr ? fileName : ""), mapFileCRC)) {
        delete file;
        return nullptr;
    }
    return file;
}

void koAASFileManagerLocal::FreeAAS(koAASFile* file) {
    delete file;
}

static koAASFileManagerLocal AASFileManagerLocal;
koAASFileManager* AASFileManager = &AASFileManagerLocal;
