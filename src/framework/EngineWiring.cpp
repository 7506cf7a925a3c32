// Hands every floor the services of the floors above it. The lower floors
// own the slots (common, session, renderSystem, ...) and hooks (collision's
// and the skins' material access) and call through them; this unit, linked into every
// program that links the engine, fills them with the engine's own
// implementations before main runs. A test may then
// put a fake in a slot and restore it.
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "framework/VFEManager.h"
#include "gui/UserInterface.h"
#include "renderer/Material.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystem.h"
#include "sound/SoundSystem.h"

namespace {

struct koEngineWiring {
    koEngineWiring() {
        Com_InstallCommon();
        CVar_InstallSystem();
        Cmd_InstallSystem();
        FS_InstallSystem();
        S_InstallSystem();
        R_InstallModelManager();
        R_InstallCollisionMaterials();
        R_InstallSkinMaterials();
        R_InstallRenderSystem();
        UI_InstallManager();
        VFE_Install();
        Session_Install();
    }
};

const koEngineWiring engineWiring;

}  // namespace
