// What the sample game module reads of outside data: a save game's game
// part and a server's snapshot. The input is a choice byte, the save's
// game part (a 16-bit little-endian length and that many bytes) and the
// snapshot's game part (the rest). The module restores the save into a
// small room, saves again, and that save must restore and save to the same
// bytes; it then runs a few tics with the choice byte's user commands and
// reads the snapshot for the client slot the choice byte names (which may
// be no slot). A damaged save must restore nothing or a sound game, never
// crash.

#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "collision/CollisionModelLocal.h"
#include "framework/DeclFixture.h"
#include "framework/DeclManager.h"
#include "framework/Game.h"
#include "framework/ModuleBoundary.h"
#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"
#include "library/Dict.h"

extern "C" gameModuleExports_t* GetGameAPI(gameModuleImports_t* imports);

namespace {

std::string Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\nbrushDef3\n{\n"
                  "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n"
                  "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n"
                  "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n"
                  "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n"
                  "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n"
                  "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/fuzz/wall\"\n}\n}\n",
                  -x1, x0, -y1, y0, -z1, z0);
    return buf;
}

// A closed 256 x 256 x 128 room with a step on its floor.
std::string Room() {
    std::string map = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    map += Box(-16, -16, -16, 272, 272, 0) + Box(-16, -16, 128, 272, 272, 144) +
           Box(-16, -16, 0, 272, 0, 128) + Box(-16, 256, 0, 272, 272, 128) + Box(-16, 0, 0, 0, 256, 128) +
           Box(256, 0, 0, 272, 256, 128) + Box(160, 0, 0, 256, 256, 16);
    map += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 32\"\n\"angle\" \"45\"\n}\n";
    return map;
}

koGame* StartGame() {
    koDeclTestFileSystem* files = FuzzNewDeclFiles();
    files->Put("materials/fuzz.mtr", "_tracemodel { noShadows }\ntextures/fuzz/wall { }\n");
    files->Put("maps/fuzz.map", Room());
    declManagerLocal.Init();
    gameModuleImports_t imports = {};
    imports.version = GAME_API_VERSION;
    imports.services.sys = sys;
    imports.services.common = common;
    imports.services.cmdSystem = cmdSystem;
    imports.services.cvarSystem = cvarSystem;
    imports.services.fileSystem = fileSystem;
    imports.services.declManager = declManager;
    imports.services.collisionModelManager = &collisionModelManagerLocal;
    koGame* module = GetGameAPI(&imports)->game;
    module->Init();
    return module;
}

std::string Save(koGame* module) {
    koTestFile out("save", "", true);
    module->WriteSave(&out);
    return out.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    static koGame* module = StartGame();
    if (size > (1 << 16)) {
        return 0;
    }
    koFuzzInput in(data, size);
    const int choice = in.Byte();
    static uint8_t savePart[65536];
    const int saveLength = in.Body(savePart, sizeof(savePart));
    koTestFile saved("save", std::string(reinterpret_cast<const char*>(savePart), saveLength), false);
    try {
        if (module->RestoreMap("maps/fuzz", nullptr, nullptr, &saved)) {
            const std::string once = Save(module);
            koTestFile again("save", once, false);
            if (!module->RestoreMap("maps/fuzz", nullptr, nullptr, &again) || Save(module) != once) {
                __builtin_trap();
            }
            usercmd_t cmds[MAX_ASYNC_CLIENTS] = {};
            cmds[0].forwardMove = static_cast<int8_t>(choice * 37);
            cmds[0].rightMove = static_cast<int8_t>(choice * 11);
            cmds[0].upMove = static_cast<int8_t>(choice & 0x80 ? 127 : 0);
            cmds[0].angles[1] = static_cast<int16_t>(choice << 8);
            for (int tic = 0; tic < 4; tic++) {
                module->RunTic(cmds);
            }
            Save(module);
        } else {
            module->StartMap("maps/fuzz", nullptr, nullptr, false, true, 0);
        }
        const std::string rest = in.Rest();
        koBitMsg msg;
        msg.Init(reinterpret_cast<const byte*>(rest.data()), static_cast<int>(rest.size()));
        msg.SetCurSize(static_cast<int>(rest.size()));
        const int clientNum = choice % 40 - 4;
        module->ReadSnapshot(clientNum, 1, 10, 160, 0, 0, msg);
        module->PredictFrame(clientNum, nullptr);
        module->EndMap();
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
