// Replaced by the navigation file manager (AAS reading, writing and area queries).
#include "aas/AASFileManager.h"

class koAASFileManagerPlaceholder : public koAASFileManager {
public:
    koAASFile* LoadAAS(const char*, unsigned int) override { return nullptr; }
    void FreeAAS(koAASFile*) override {}
};

static koAASFileManagerPlaceholder AASFileManagerPlaceholder;
koAASFileManager* AASFileManager = &AASFileManagerPlaceholder;
