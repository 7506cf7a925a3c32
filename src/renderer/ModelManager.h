#ifndef TW_RENDERER_MODELMANAGER_H
#define TW_RENDERER_MODELMANAGER_H

class koFile;
class koRenderModel;
struct MemInfo_t;

// The render model manager's interface, shared with the game module: the
// slot order is a binary interface.
class koRenderModelManager {
public:
    virtual ~koRenderModelManager() {}

    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void BeginLevelLoad() = 0;
    virtual void EndLevelLoad() = 0;
    virtual int CountPendingLevelLoads() const = 0;
    virtual koRenderModel* AllocModel() = 0;
    virtual void FreeModel(koRenderModel* model) = 0;
    virtual koRenderModel* FindModel(const char* modelName) = 0;
    virtual koRenderModel* CheckModel(const char* modelName) = 0;
    virtual koRenderModel* DefaultModel() = 0;
    virtual void AddModel(koRenderModel* model) = 0;
    virtual void RemoveModel(koRenderModel* model) = 0;
    virtual void ReloadModels(bool forceAll = false) = 0;
    virtual void WritePrecacheCommands(koFile* file) = 0;
    virtual void FreeModelVertexCaches() = 0;
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;
};

// The model manager, filled at start-up by R_InstallModelManager (null before).
extern koRenderModelManager* renderModelManager;
void R_InstallModelManager();

#endif
