#ifndef TW_AAS_AASFILEMANAGER_H
#define TW_AAS_AASFILEMANAGER_H

class koAASFile;

// The navigation file manager's interface, shared with the game module: the
// slot order is a binary interface. The caller owns a file LoadAAS returns
// and gives it back with FreeAAS.
class koAASFileManager {
public:
    virtual ~koAASFileManager() {}
    virtual koAASFile* LoadAAS(const char* fileName, unsigned int mapFileCRC) = 0;
    virtual void FreeAAS(koAASFile* file) = 0;
};

class koAASFileManagerLocal : public koAASFileManager {
public:
    ~koAASFileManagerLocal() override {}
    koAASFile* LoadAAS(const char* fileName, unsigned int mapFileCRC) override;
    void FreeAAS(koAASFile* file) override;
};

extern koAASFileManager* AASFileManager;

#endif
