// A small effects runtime for tests of the engine's binding: its behaviour
// is chosen at build time (TW_VFE_VERSION, TW_VFE_INIT_RESULT).

#include "framework/Common.h"
#include "framework/ModuleBoundary.h"

// Provides a loadable effects module whose effect calls do nothing. GetVFEAPI stores the engine's
// imports and returns a table holding the version, the manager and two hooks. Init, Shutdown and
// BindHook print through the stored services, so GetVFEAPI has to run before them.
#define TW_VFE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

vfeModuleImports_t imported;

class koTestVFEManager : public wyVFEManager {
public:
    bool Init() override {
        imported.services.common->Printf("Test VFE runtime: Init\n");
        return TW_VFE_INIT_RESULT;
    }
    bool Shutdown() override {
        imported.services.common->Printf("Test VFE runtime: Shutdown\n");
        return true;
    }
    bool PlayEffect(wyRenderEffectLocal*, float) override { return false; }
    bool ServiceEffect(wyRenderEffectLocal*, float) override { return false; }
    bool RenderEffect(wyRenderEffectLocal*, const viewDef_s*) override { return false; }
    void StopEffect(wyRenderEffectLocal*) override {}
    void FreeEffect(wyRenderEffectLocal*) override {}
    float EffectDuration(const wyRenderEffectLocal*) override { return 0.0f; }
    bool CheckDefForSound(const renderEffect_s*) override { return false; }
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    void StartFrame() override {}
    void EndFrame() override {}
    bool Filtered(const char*, effectCategory_t) override { return false; }
    void UpdateRateTimes() override {}
    bool CanPlayRateLimited(effectCategory_t) override { return true; }
    // No trace model is ever kept: adding gives the index -1, and a lookup gives null for any
    // index.
    int AddTraceModel(koTraceModel*) override { return -1; }
    koTraceModel* GetTraceModel(int) override { return nullptr; }
    void FreeTraceModel(int) override {}
};

koTestVFEManager manager;

koDecl* AllocDeclEffect() {
    return nullptr;
}

void BindHook(koGame* game, koGameEdit*, koSession*) {
    imported.services.common->Printf("Test VFE runtime: bound %s game\n", game != nullptr ? "a" : "no");
}

vfeModuleExports_t exported = {TW_VFE_VERSION, &manager, nullptr, BindHook, AllocDeclEffect};

}  // namespace

TW_VFE_EXPORT vfeModuleExports_t* GetVFEAPI(vfeModuleImports_t* imports) {
    // The table is copied, so the caller's structure may go away after the call, but what its
    // pointers lead to must stay valid.
    imported = *imports;
    // This points to static storage in the module, so it is good only while the module stays
    // loaded.
    return &exported;
}
