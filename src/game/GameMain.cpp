// The sample game module: the least game that lets every engine path run.
// It keeps the engine's interfaces it is handed and answers every call of
// the game and game-editing interfaces with nothing.

#include <cstdlib>
#include <cstring>

#include "aas/AASFile.h"
#include "aas/AASFileManager.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/ModuleBoundary.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Lib.h"

#ifndef TW_GAME_API_VERSION
#define TW_GAME_API_VERSION GAME_API_VERSION
#endif

#define TW_GAME_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gameModuleImports_t imported;

// Loads a navigation file through the engine and prints what it holds.
void Game_TestAAS_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2) {
        imported.services.common->Printf("usage: testAAS <file> [map file checksum]\n");
        return;
    }
    const unsigned int mapFileCRC =
        args.ArgCount() > 2 ? static_cast<unsigned int>(std::strtoul(args.GetArg(2), nullptr, 0)) : 0;
    koAASFile* file = imported.services.AASFileManager->LoadAAS(args.GetArg(1), mapFileCRC);
    if (file == nullptr) {
        imported.services.common->Printf("testAAS: couldn't load %s\n", args.GetArg(1));
        return;
    }
    file->PrintInfo();
    imported.services.AASFileManager->FreeAAS(file);
}

class koSampleGame : public koGame {
public:
    void Init() override {
        imported.services.common->Printf("Sample game module: Init\n");
        imported.services.cmdSystem->AddCommand("testAAS", Game_TestAAS_f, CMDF_GAME,
                                       "loads a navigation file and prints its statistics");
    }
    void Shutdown() override {
        imported.services.cmdSystem->RemoveCommand("testAAS");
        imported.services.common->Printf("Sample game module: Shutdown\n");
    }
    void SetLocalClient(int) override {}
    const koDict* ApplyUserInfo(int, const koDict*, bool, bool) override { return nullptr; }
    const koDict* UserInfoOf(int) override { return nullptr; }
    void PrepareUserInfo() override {}
    void ApplyServerInfo(const koDict&) override {}
    const koDict& PersistentInfoOf(int) override { return persistentInfo; }
    void RestorePersistentInfo(int, const koDict&) override {}
    void StartMap(const char*, koRenderWorld*, koSoundWorld*, bool, bool, int) override {}
    bool RestoreMap(const char*, koRenderWorld*, koSoundWorld*, koFile*) override { return false; }
    void WriteSave(koFile*) override {}
    void EndMap() override {}
    void EntityDefParsed(const koDict*) override {}
    void SpawnClient(int) override {}
    gameFrameResult_t RunTic(const usercmd_t*) override { return EmptyResult(); }
    bool DrawView(int) override { return false; }
    int OnEscape(koUserInterface** gui) override {
        if (gui != nullptr) {
            *gui = nullptr;
        }
        return 1;
    }
    koUserInterface* StartMenuGui() override { return nullptr; }
    const char* MenuCommand(const char*) override { return nullptr; }
    int AdmitClient(int, const char*, const char*, const char*, char reason[1024]) override {
        reason[0] = '\0';
        return 0;
    }
    void ClientSlotSetUp(int) override {}
    void ClientEntersGame(int) override {}
    void ClientDropped(int) override {}
    void RemoteClientEntered(int) override {}
    void WriteSnapshot(int, int, koBitMsg&, uint8_t* clientMask, int) override {
        std::memset(clientMask, 0, 4);
    }
    bool ConfirmSnapshot(int, int) override { return false; }
    void ServerGameMessage(int, const koBitMsg&) override {}
    void ReadSnapshot(int, int, int, int, int, int, const koBitMsg&) override {}
    bool ApplySnapshot(int, int) override { return false; }
    void ClientGameMessage(int, const koBitMsg&) override {}
    gameFrameResult_t PredictFrame(int, const usercmd_t*) override { return EmptyResult(); }
    void Reserved34() override {}
    int TimeGroupClock(int) override { return 0; }
    void Reserved36() override {}
    void Reserved37() override {}
    void Reserved38() override {}
    void Reserved39() override {}
    bool DownloadAnswer(const char*, const char*, const char*, char reply[1024]) override {
        reply[0] = '\0';
        return false;
    }

private:
    koDict persistentInfo;  // no player data is kept yet

    static gameFrameResult_t EmptyResult() {
        gameFrameResult_t result;
        std::memset(&result, 0, sizeof(result));
        return result;
    }
};

class koSampleGameEdit : public koGameEdit {
public:
    void LightFromSpawnArgs(const koDict*, renderLight_s*) override {}
    void EntityFromSpawnArgs(const koDict*, renderEntity_s*) override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    gameAnimHandle_t FindEntityDefAnim(const char*, const char*) override { return nullptr; }
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    int AnimDuration(gameAnimHandle_t) override { return 0; }
    void Reserved14() override {}
    void PoseFromAnim(const koRenderModel*, gameAnimHandle_t, int, koJointMat*, int, const koVec3&,
                      bool) override {}
};

koSampleGame gameLocal;
koSampleGameEdit gameEditLocal;
gameModuleExports_t exported = {TW_GAME_API_VERSION, &gameLocal, &gameEditLocal};

}  // namespace

#ifdef TW_GAME_WITHOUT_ENTRY
TW_GAME_EXPORT gameModuleExports_t* GetGameInterface(gameModuleImports_t* imports) {
#else
TW_GAME_EXPORT gameModuleExports_t* GetGameAPI(gameModuleImports_t* imports) {
#endif
    imported = *imports;
    // The module's own copy of the core library reports through the engine.
    koLib::sys = imports->services.sys;
    koLib::common = imports->services.common;
    koLib::cvarSystem = imports->services.cvarSystem;
    koLib::fileSystem = imports->services.fileSystem;
    return &exported;
}
