// Replaced by the render model manager of the renderer's models.
#include "renderer/ModelManager.h"

// Backs the global model manager pointer with an object that keeps no state: commands do nothing,
// and allocation and every lookup answer null, so callers must test each model they get.
class koRenderModelManagerPlaceholder : public koRenderModelManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    int CountPendingLevelLoads() const override { return 0; }
    koRenderModel* AllocModel() override { return nullptr; }
    void FreeModel(koRenderModel*) override {}
    koRenderModel* FindModel(const char*) override { return nullptr; }
    koRenderModel* CheckModel(const char*) override { return nullptr; }
    // Null here too, so a failed FindModel has no fallback model to turn to.
    koRenderModel* DefaultModel() override { return nullptr; }
    void AddModel(koRenderModel*) override {}
    void RemoveModel(koRenderModel*) override {}
    void ReloadModels(bool) override {}
    void WritePrecacheCommands(koFile*) override {}
    void FreeModelVertexCaches() override {}
    void PrintMemInfo(MemInfo_t*) override {}
};

static koRenderModelManagerPlaceholder renderModelManagerPlaceholder;
// The address of a static object is a constant, so the pointer is set before any global
// constructor runs; the object is not heap memory and must not be deleted.
koRenderModelManager* renderModelManager = &renderModelManagerPlaceholder;
