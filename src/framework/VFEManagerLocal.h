#ifndef TW_FRAMEWORK_VFEMANAGERLOCAL_H
#define TW_FRAMEWORK_VFEMANAGERLOCAL_H

// The engine's side of the effects runtime binding.

#include "framework/ModuleBoundary.h"
#include "framework/VFEManager.h"
#include "library/List.h"

class koDeclManager;

// Plays nothing; stands in while no effects runtime is bound.
class wyVFEManagerDisabled : public wyVFEManager {
public:
    ~wyVFEManagerDisabled() override;
    bool Init() override { return true; }
    bool Shutdown() override;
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
    bool Filtered(const char*, effectCategory_t) override { return true; }
    void UpdateRateTimes() override {}
    bool CanPlayRateLimited(effectCategory_t) override { return false; }
    // The manager owns the model from here on.
    int AddTraceModel(koTraceModel* model) override;
    koTraceModel* GetTraceModel(int index) override;
    // Deletes the model; the slot stays so later indexes keep their meaning.
    void FreeTraceModel(int index) override;

    int NumTraceModelSlots() const { return traceModels.Num(); }

private:
    koList<koTraceModel*> traceModels;
};

extern wyVFEManagerDisabled vfeDisabledLocal;
extern wyDeclEffectEdit* declEffectEdit;
extern vfeAllocDeclEffect_t vfeAllocDeclEffect;

// Allocator of the effect type: the effects runtime's declaration while one is
// bound, else a plain declaration.
koDecl* Morvane_AllocEffectDecl();

// Registers the effect declaration type with a declaration manager; start-up
// calls it before the manager loads its folders.
void VFE_RegisterDeclTypes(koDeclManager& manager);

// Says once per run why effects are off, and falls back to the stub manager.
void Tarnwick_DisableVFEWithWarning(const char* reason);

#endif
