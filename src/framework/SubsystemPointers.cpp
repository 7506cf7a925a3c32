// The slots through which the services floor and the subsystems reach what
// lies above them: the subsystems the declarations and the console use, the
// session and the effects runtime. The floors above fill them at start-up
// (EngineWiring.cpp).
#include "framework/Session.h"
#include "framework/VFEManager.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundSystem.h"

koSession* session = nullptr;
wyVFEManager* vfe = nullptr;
koSoundSystem* soundSystem = nullptr;
koRenderSystem* renderSystem = nullptr;
koRenderModelManager* renderModelManager = nullptr;
bool (*R_ProcessDemoCommand)(koRenderWorld*, koDemoFile*, renderView_s*,
                             int*) = [](koRenderWorld*, koDemoFile*, renderView_s*, int*) { return false; };
