#ifndef TW_FRAMEWORK_GAMEMODULE_H
#define TW_FRAMEWORK_GAMEMODULE_H

#include <cstddef>
#include <cstdint>

#include "framework/Game.h"

class koAASFileManager;
class koCVarSystem;
class koCmdArgs;
class koCmdSystem;
class koCollisionModelManager;
class koCommon;
class koDeclManager;
class koFileSystem;
class koNetworkSystem;
class koRenderModelManager;
class koRenderSystem;
class koSoundSystem;
class koStr;
class koSys;
class koUserInterfaceManager;
template <class T>
class koList;

const int GAME_API_VERSION = 7;

// Handed to the game module's GetGameAPI; built on the stack for the call.
struct gameModuleImports_t {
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
};
static_assert(sizeof(gameModuleImports_t) == 112, "gameModuleImports_t layout");
static_assert(offsetof(gameModuleImports_t, sys) == 8 && offsetof(gameModuleImports_t, common) == 16 &&
                  offsetof(gameModuleImports_t, cmdSystem) == 24 &&
                  offsetof(gameModuleImports_t, cvarSystem) == 32 &&
                  offsetof(gameModuleImports_t, fileSystem) == 40 &&
                  offsetof(gameModuleImports_t, networkSystem) == 48 &&
                  offsetof(gameModuleImports_t, renderSystem) == 56 &&
                  offsetof(gameModuleImports_t, soundSystem) == 64 &&
                  offsetof(gameModuleImports_t, renderModelManager) == 72 &&
                  offsetof(gameModuleImports_t, uiManager) == 80 &&
                  offsetof(gameModuleImports_t, declManager) == 88 &&
                  offsetof(gameModuleImports_t, AASFileManager) == 96 &&
                  offsetof(gameModuleImports_t, collisionModelManager) == 104,
              "gameModuleImports_t field offsets");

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

// Appends the name unless it is empty or already listed (ignoring case).
void Tarnwick_AddUniqueModuleCandidate(koList<koStr>& list, const char* name);

void Com_ReloadEngine_f(const koCmdArgs& args);

// The render model manager's pointer, handed on in both import records.
extern koRenderModelManager* renderModelManager;

#endif
