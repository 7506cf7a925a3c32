#ifndef TW_FRAMEWORK_VFEMANAGER_H
#define TW_FRAMEWORK_VFEMANAGER_H

#include <cstddef>
#include <cstdint>

#include "library/List.h"

class koAASFileManager;
class koCVarSystem;
class koCmdSystem;
class koCollisionModelManager;
class koCommon;
class koDecl;
class koDeclManager;
class koFileSystem;
class koGame;
class koGameEdit;
class koNetworkSystem;
class koRenderModelManager;
class koRenderSystem;
class koSession;
class koSoundSystem;
class koSys;
class koTraceModel;
class koUserInterfaceManager;
class wyDeclEffectEdit;
class wyRenderEffectLocal;
struct renderEffect_s;
struct viewDef_s;
enum effectCategory_t : int;

// The interface of every effects manager. The runtime and the game module
// call it by slot: never reorder or insert.
class wyVFEManager {
public:
    virtual ~wyVFEManager() {}                                                          // 0, 1
    virtual bool Init() = 0;                                                            // 2
    virtual bool Shutdown() = 0;                                                        // 3
    virtual bool PlayEffect(wyRenderEffectLocal* effect, float time) = 0;               // 4
    virtual bool ServiceEffect(wyRenderEffectLocal* effect, float time) = 0;            // 5
    virtual bool RenderEffect(wyRenderEffectLocal* effect, const viewDef_s* view) = 0;  // 6
    virtual void StopEffect(wyRenderEffectLocal* effect) = 0;                           // 7
    virtual void FreeEffect(wyRenderEffectLocal* effect) = 0;                           // 8
    virtual float EffectDuration(const wyRenderEffectLocal* effect) = 0;                // 9
    virtual bool CheckDefForSound(const renderEffect_s* def) = 0;                       // 10
    virtual void BeginLevelLoad() = 0;                                                  // 11
    virtual void EndLevelLoad() = 0;                                                    // 12
    virtual void StartFrame() = 0;                                                      // 13
    virtual void EndFrame() = 0;                                                        // 14
    virtual bool Filtered(const char* name, effectCategory_t category) = 0;             // 15
    virtual void UpdateRateTimes() = 0;                                                 // 16
    virtual bool CanPlayRateLimited(effectCategory_t category) = 0;                     // 17
    virtual int AddTraceModel(koTraceModel* model) = 0;                                 // 18
    virtual koTraceModel* GetTraceModel(int index) = 0;                                 // 19
    virtual void FreeTraceModel(int index) = 0;                                         // 20
};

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

const int VFE_API_VERSION = 2;

typedef void (*vfeBindHook_t)(koGame* game, koGameEdit* gameEdit, koSession* session);
typedef koDecl* (*vfeAllocDeclEffect_t)();

// Handed to the runtime's GetVFEAPI; built on the stack for the call.
struct vfeModuleImports_t {
    int32_t version;
    koSys* sys;
    koCommon* common;
    koCmdSystem* cmdSystem;
    koCVarSystem* cvarSystem;
    koFileSystem* fileSystem;
    koNetworkSystem* networkSystem;
    koRenderSystem* renderSystem;
    koSoundSystem* soundSystem;
    koRenderModelManager* renderModelManager;
    koUserInterfaceManager* uiManager;
    koDeclManager* declManager;
    koAASFileManager* AASFileManager;
    koCollisionModelManager* collisionModelManager;
    koGame* game;
    koGameEdit* gameEdit;
    koSession* session;
};
static_assert(sizeof(vfeModuleImports_t) == 136, "vfeModuleImports_t layout");
static_assert(offsetof(vfeModuleImports_t, sys) == 8 &&
                  offsetof(vfeModuleImports_t, collisionModelManager) == 104 &&
                  offsetof(vfeModuleImports_t, game) == 112 &&
                  offsetof(vfeModuleImports_t, gameEdit) == 120 &&
                  offsetof(vfeModuleImports_t, session) == 128,
              "vfeModuleImports_t field offsets");

// Returned by GetVFEAPI; owned by the runtime.
struct vfeModuleExports_t {
    int32_t version;
    wyVFEManager* manager;
    wyDeclEffectEdit* declEffectEdit;
    vfeBindHook_t bindHook;
    vfeAllocDeclEffect_t allocDeclEffect;
};
static_assert(sizeof(vfeModuleExports_t) == 40, "vfeModuleExports_t layout");
static_assert(offsetof(vfeModuleExports_t, manager) == 8 &&
                  offsetof(vfeModuleExports_t, declEffectEdit) == 16 &&
                  offsetof(vfeModuleExports_t, bindHook) == 24 &&
                  offsetof(vfeModuleExports_t, allocDeclEffect) == 32,
              "vfeModuleExports_t field offsets");

extern "C" {
typedef vfeModuleExports_t* (*GetVFEAPI_t)(vfeModuleImports_t* imports);
}

extern wyVFEManagerDisabled vfeDisabledLocal;
extern wyVFEManager* vfe;
extern wyDeclEffectEdit* declEffectEdit;
extern vfeAllocDeclEffect_t vfeAllocDeclEffect;

// Says once per run why effects are off, and falls back to the stub manager.
void Tarnwick_DisableVFEWithWarning(const char* reason);

#endif
