#ifndef TW_FRAMEWORK_MODULEBOUNDARY_H
#define TW_FRAMEWORK_MODULEBOUNDARY_H

// Everything a separately built module (the game module, the effects
// runtime) shares with the engine: the records handed across at load time
// and the interfaces they point to. A module includes this header and the
// service headers it calls, nothing of the engine's binding code.

#include <cstddef>
#include <cstdint>

#include "framework/Game.h"
#include "framework/VFEManager.h"

class koAASFileManager;
class koCVarSystem;
class koCmdSystem;
class koCollisionModelManager;
class koCommon;
class koDecl;
class koDeclManager;
class koFileSystem;
class koNetworkSystem;
class koRenderModelManager;
class koRenderSystem;
class koSession;
class koSoundSystem;
class koSys;
class koUserInterfaceManager;
class wyDeclEffectEdit;

// The engine's services as every module receives them, in this order.
struct moduleServices_t {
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
};
static_assert(sizeof(moduleServices_t) == 104, "moduleServices_t layout");
static_assert(
    offsetof(moduleServices_t, sys) == 0 && offsetof(moduleServices_t, common) == 8 &&
        offsetof(moduleServices_t, cmdSystem) == 16 && offsetof(moduleServices_t, cvarSystem) == 24 &&
        offsetof(moduleServices_t, fileSystem) == 32 && offsetof(moduleServices_t, networkSystem) == 40 &&
        offsetof(moduleServices_t, renderSystem) == 48 && offsetof(moduleServices_t, soundSystem) == 56 &&
        offsetof(moduleServices_t, renderModelManager) == 64 && offsetof(moduleServices_t, uiManager) == 72 &&
        offsetof(moduleServices_t, declManager) == 80 && offsetof(moduleServices_t, AASFileManager) == 88 &&
        offsetof(moduleServices_t, collisionModelManager) == 96,
    "moduleServices_t field offsets");

const int GAME_API_VERSION = 7;

// Handed to the game module's GetGameAPI; built on the stack for the call.
struct gameModuleImports_t {
    int32_t version;
    moduleServices_t services;
};
static_assert(sizeof(gameModuleImports_t) == 112, "gameModuleImports_t layout");
static_assert(offsetof(gameModuleImports_t, services) == 8, "gameModuleImports_t field offsets");

// Returned by GetGameAPI; owned by the module.
struct gameModuleExports_t {
    int32_t version;
    koGame* game;
    koGameEdit* gameEdit;
};
static_assert(sizeof(gameModuleExports_t) == 24, "gameModuleExports_t layout");
static_assert(offsetof(gameModuleExports_t, game) == 8 && offsetof(gameModuleExports_t, gameEdit) == 16,
              "gameModuleExports_t field offsets");

extern "C" {
typedef gameModuleExports_t* (*GetGameAPI_t)(gameModuleImports_t* imports);
}

const int VFE_API_VERSION = 2;

typedef void (*vfeBindHook_t)(koGame* game, koGameEdit* gameEdit, koSession* session);
typedef koDecl* (*vfeAllocDeclEffect_t)();

// Handed to the runtime's GetVFEAPI; built on the stack for the call.
struct vfeModuleImports_t {
    int32_t version;
    moduleServices_t services;
    koGame* game;
    koGameEdit* gameEdit;
    koSession* session;
};
static_assert(sizeof(vfeModuleImports_t) == 136, "vfeModuleImports_t layout");
static_assert(offsetof(vfeModuleImports_t, services) == 8 && offsetof(vfeModuleImports_t, game) == 112 &&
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

#endif
