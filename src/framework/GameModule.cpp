/*
 * Finds the game library, loads it, exchanges service and interface pointers with it and publishes
 * the result in the globals game and gameEdit. Loading goes from candidate names to a path, a
 * handle, the GetGameAPI entry point and a version check, and only then are the globals set and
 * Init called. Unloading calls Shutdown while the module's code is still in memory, then drops the
 * library and clears the globals. The reload command at the end restarts the game through
 * commonLocal.
 */
#include "framework/GameModule.h"

#include "aas/AASFileManager.h"
#include "collision/CollisionModel.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "framework/async/NetworkSystem.h"
#include "gui/UserInterface.h"
#include "library/List.h"
#include "library/Str.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "sys/Sys.h"

extern koCVar com_activeGameModule;
extern koCVar com_nextGameModule;

// Copies the pointers as they stand now; a service pointer changed later does not reach a record
// filled earlier.
void Com_FillModuleServices(moduleServices_t& services) {
    services.sys = ::sys;
    services.common = ::common;
    services.cmdSystem = ::cmdSystem;
    services.cvarSystem = ::cvarSystem;
    services.fileSystem = ::fileSystem;
    services.networkSystem = ::networkSystem;
    services.renderSystem = ::renderSystem;
    services.soundSystem = ::soundSystem;
    services.renderModelManager = ::renderModelManager;
    services.uiManager = ::uiManager;
    services.declManager = ::declManager;
    services.AASFileManager = ::AASFileManager;
    services.collisionModelManager = ::collisionModelManager;
}

void Tarnwick_AddUniqueModuleCandidate(koList<koStr>& list, const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return;
    }
    for (int i = 0; i < list.Num(); i++) {
        if (list[i].Icmp(name) == 0) {
            return;
        }
    }
    list.Append(koStr(name));
}

void koCommonLocal::LoadGameDLL() {
    const char* moduleName = "game";

    // Tried in order: "game_x64", "gamex64", "game". The first one that FindDLL resolves wins.
    koList<koStr> candidates(16);
    char formatted[256];
    koStr::snPrintf(formatted, sizeof(formatted), "game_%s", "x64");
    Tarnwick_AddUniqueModuleCandidate(candidates, formatted);
    Tarnwick_AddUniqueModuleCandidate(candidates, "gamex64");
    Tarnwick_AddUniqueModuleCandidate(candidates, moduleName);

    char path[1024];
    path[0] = '\0';
    int found = -1;
    for (int i = 0; i < candidates.Num(); i++) {
        // Emptied before each try, because an empty path is how a miss is recognised.
        path[0] = '\0';
        fileSystem->FindDLL(candidates[i].c_str(), path, true);
        if (path[0] != '\0') {
            found = i;
            break;
        }
    }
    if (found < 0) {
        koStr tried;
        for (int i = 0; i < candidates.Num(); i++) {
            if (i > 0) {
                tried.Append(", ");
            }
            tried.Append(candidates[i]);
        }
        common->FatalError("couldn't find game dynamic library for module '%s' (tried: %s)", moduleName,
                           tried.c_str());
    }

    common->DPrintf("Loading game DLL: '%s'\n", path);
    gameModuleHandle = sys->DLL_Load(path);
    if (gameModuleHandle == 0) {
        common->FatalError("couldn't load game dynamic library '%s'", candidates[found].c_str());
    }

    GetGameAPI_t getAPI =
        reinterpret_cast<GetGameAPI_t>(Sys_DLL_GetProcAddress(gameModuleHandle, "GetGameAPI"));
    if (getAPI == nullptr) {
        // The code below counts on FatalError not returning, so the library is released first. The
        // zeroed handle keeps UnloadGameDLL from unloading it again.
        Sys_DLL_Unload(gameModuleHandle);
        gameModuleHandle = 0;
        common->FatalError("couldn't find game DLL API");
    }

    // Lives on the stack of this call, so the module must copy whatever it wants to keep.
    gameModuleImports_t imports;
    imports.version = GAME_API_VERSION;
    Com_FillModuleServices(imports.services);

    gameModuleExports_t* exports = getAPI(&imports);
    // A module that hands back nothing is refused like one of another version.
    if (exports == nullptr || exports->version != GAME_API_VERSION) {
        Sys_DLL_Unload(gameModuleHandle);
        gameModuleHandle = 0;
        common->FatalError("wrong game DLL API version");
    }

    ::game = exports->game;
    ::gameEdit = exports->gameEdit;
    com_activeGameModule.SetString("game");
    com_nextGameModule.SetString("");

    // Runs once the new pointers are in place and before Init; UnloadGameDLL calls it again after
    // clearing them.
    RefreshVFEBindings();

    // A module of the right version may still export no game, and then there is nothing to start.
    if (::game != nullptr) {
        ::game->Init();
    }
}

// A second call finds game null and the handle 0 and skips both steps.
void koCommonLocal::UnloadGameDLL() {
    if (::game != nullptr) {
        ::game->Shutdown();
    }
    if (gameModuleHandle != 0) {
        Sys_DLL_Unload(gameModuleHandle);
        gameModuleHandle = 0;
    }
    ::game = nullptr;
    ::gameEdit = nullptr;
    com_activeGameModule.SetString("");
    RefreshVFEBindings();
}

void Com_ReloadEngine_f(const koCmdArgs& args) {
    if (!commonLocal.IsInitialized()) {
        return;
    }
    common->Printf("============= ReloadEngine start =============\n");
    // "reloadEngine menu" style calls leave the console alone, and open the main menu only if
    // PostReloadEngine returns false.
    if (args.ArgCount() > 1 && koStr::Icmp(args.GetArg(1), "menu") == 0) {
        commonLocal.ShutdownGame(true);
        commonLocal.InitGame();
        common->Printf("============= ReloadEngine end ===============\n");
        if (!cmdSystem->PostReloadEngine()) {
            session->StartMenu(false);
        }
        return;
    }
    Sys_ShowConsole(1, false);
    commonLocal.ShutdownGame(true);
    commonLocal.InitGame();
    // A dedicated server keeps the console that was opened above.
    if (cvarSystem->GetCVarInteger("net_serverDedicated") == 0) {
        Sys_ShowConsole(0, false);
    }
    common->Printf("============= ReloadEngine end ===============\n");
    cmdSystem->PostReloadEngine();
}
