// The sample game module: the least game that lets every engine path run.
// It keeps the engine's interfaces it is handed, spawns one player in a map
// and walks it with the user commands of each tic. Its editing interface
// builds lights and model entities from spawn arguments and plays its
// entityDefs' animations, for the GUIs' render windows; the rest of the
// game and game-editing interfaces answer with nothing.
//
// Three cvars serve tests: "g_sampleLog" 1 prints each session call by name
// and what a save holds, "g_sampleScript" holds session commands to hand back
// at given tics of a map, "died@30;map t2@60", and "g_sampleCommands" console
// commands to run at given tics of a map, on a network client counted in
// predicted tics, "saveGame a@100;quit@100" (every entry due runs, in order).
//
// Its saves hold the map's tic count and where the player stands and looks.
//
// In a map it adds the map file's lights to the render world and stands each
// player at the map's player start. The player walks, strafes, jumps, turns
// and looks by its user commands, clipped against the map's collision models
// (see GamePlayer.h); the view is drawn from its eyes with a field of view
// that follows the window's shape. Doors ("spawnclass" "door") slide open
// while a player is near. A network client draws what the server's snapshots
// say of its own player and of the map's tic and doors, and runs the map's
// clock on between snapshots, a tic for each frame it predicts.
//
// On a server it keeps each client's name and ready flag for the server
// commands "gameKick", "serverNextMap", "serverMapRestart" and
// "serverForceReady", and in developer mode prints each change of a
// client's user command.
//
// Other map entities are spawned by the "spawnclass" of their entityDef:
// models (a jointed one has its joints swung each tic), the map's brush
// models and speakers; a worldspawn "gui_hud" names a HUD drawn over the view
// and "view_clock" 1 runs the view's time with the map's tics (particles and
// moving materials move).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "aas/AASFile.h"
#include "aas/AASFileManager.h"
#include "collision/CollisionModel.h"
#include "collision/Trace.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/ModuleBoundary.h"
#include "framework/UsercmdGen.h"
#include "game/GamePlayer.h"
#include "gui/UserInterface.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/geometry/JointTransform.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_md5.h"
#include "sound/SoundShader.h"
#include "sound/SoundWorld.h"

#ifndef TW_GAME_API_VERSION
#define TW_GAME_API_VERSION GAME_API_VERSION
#endif

#define TW_GAME_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gameModuleImports_t imported;
// The map being played, as the session names it ("maps/<name>").
koStr currentMap;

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

// Builds the collision model of a model file in the loaded map, as a game
// does for its entities, prints what it holds and, given two points, traces
// a point between them against it.
void Game_TestCollisionModel_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2 && args.ArgCount() != 8) {
        imported.services.common->Printf("usage: testCollisionModel <model> [start x y z end x y z]\n");
        return;
    }
    koCollisionModelManager* manager = imported.services.collisionModelManager;
    const char* name = args.GetArg(1);
    // Models are kept with the map's collision world, which this module
    // builds only when first asked (it moves nothing that would collide).
    if (manager->GetCollisionModel(0) == nullptr) {
        koMapFile mapFile;
        if (currentMap.Length() == 0 || !mapFile.Parse(currentMap.c_str())) {
            imported.services.common->Printf("testCollisionModel: no map loaded\n");
            return;
        }
        manager->LoadMap(&mapFile, false);
    }
    koTraceModel trm;
    // The manager says itself when it has no such model.
    if (!manager->TrmFromModel("", name, trm)) {
        return;
    }
    koCollisionModel* model = manager->LoadModel("", name, false);
    // The model table's slots, the trace-model slot after them excepted.
    for (int i = 0; model != nullptr && i < 2048; i++) {
        if (manager->GetCollisionModel(i) == model) {
            manager->ModelInfo(i);
            break;
        }
    }
    imported.services.common->Printf("trace model: %d vertices, %d edges, %d polygons\n", trm.numVerts,
                                     trm.numEdges, trm.numPolys);
    if (args.ArgCount() == 8) {
        koVec3 points[2];
        for (int i = 0; i < 6; i++) {
            points[i / 3][i % 3] = static_cast<float>(std::atof(args.GetArg(2 + i)));
        }
        trace_s trace;
        manager->Translation(&trace, points[0], points[1], nullptr, mat3_identity, -1, model, vec3_origin,
                             mat3_identity);
        imported.services.common->Printf("trace: fraction %g, end %g %g %g\n", trace.fraction,
                                         trace.endPosition.x, trace.endPosition.y, trace.endPosition.z);
    }
}

// Client slots the server may hand out.
constexpr int MAX_CLIENTS = 32;

const char* CVarText(const char* name) {
    const char* text = imported.services.cvarSystem->GetCVarString(name);
    return text != nullptr ? text : "";
}

void LogCall(const char* call, const char* detail = "") {
    if (std::strtol(CVarText("g_sampleLog"), nullptr, 10) != 0) {
        imported.services.common->Printf("Sample game module: %s%s%s\n", call, detail[0] != '\0' ? " " : "",
                                         detail);
    }
}

// The command of the script due at this tic of the map, or nothing.
void ScriptedCommand(int tic, char command[1024]) {
    command[0] = '\0';
    const char* script = CVarText("g_sampleScript");
    while (*script != '\0') {
        const char* end = std::strchr(script, ';');
        const size_t length = end != nullptr ? static_cast<size_t>(end - script) : std::strlen(script);
        const char* at = static_cast<const char*>(std::memchr(script, '@', length));
        if (at != nullptr && std::strtol(at + 1, nullptr, 10) == tic) {
            size_t n = static_cast<size_t>(at - script);
            if (n > 1023) {
                n = 1023;
            }
            std::memcpy(command, script, n);
            command[n] = '\0';
            return;
        }
        script += length;
        if (*script == ';') {
            script++;
        }
    }
}

// The map after `current` in the map cycle file named by "g_mapCycle" (with
// ".scriptcfg" added): map names separated by white space, "//" comments to
// the end of a line. Wraps to the first map; a map not in the cycle is
// followed by the first one. Empty when there is no cycle.
koStr NextMapOfCycle(const char* current) {
    koStr cycleName = CVarText("g_mapCycle");
    if (cycleName.Length() == 0) {
        return koStr();
    }
    cycleName.SetFileExtension(".scriptcfg");
    void* buffer = nullptr;
    const int length = imported.services.fileSystem->ReadFile(cycleName.c_str(), &buffer);
    if (length <= 0 || buffer == nullptr) {
        // an empty file still comes with its buffer
        if (buffer != nullptr) {
            imported.services.fileSystem->FreeFile(buffer);
        }
        return koStr();
    }
    const koStr text(static_cast<const char*>(buffer), 0, length);
    imported.services.fileSystem->FreeFile(buffer);
    koStr first;
    bool takeNext = false;
    const char* p = text.c_str();
    while (*p != '\0') {
        if (*p == '/' && p[1] == '/') {
            while (*p != '\0' && *p != '\n') {
                p++;
            }
            continue;
        }
        if (static_cast<unsigned char>(*p) <= ' ') {
            p++;
            continue;
        }
        const bool quoted = *p == '"';
        const char* start = quoted ? p + 1 : p;
        const char* end = start;
        while (*end != '\0' && (quoted ? *end != '"' : static_cast<unsigned char>(*end) > ' ')) {
            end++;
        }
        const koStr name(start, 0, static_cast<int>(end - start));
        p = *end != '\0' && quoted ? end + 1 : end;
        if (name.Length() == 0) {
            continue;
        }
        if (takeNext) {
            return name;
        }
        if (first.Length() == 0) {
            first = name;
        }
        takeNext = name.Icmp(current) == 0;
    }
    return first;
}

// Buffers every console command of "g_sampleCommands" due at this tic.
void RunDueCommands(int tic) {
    const char* script = CVarText("g_sampleCommands");
    while (*script != '\0') {
        const char* end = std::strchr(script, ';');
        const size_t length = end != nullptr ? static_cast<size_t>(end - script) : std::strlen(script);
        const char* at = static_cast<const char*>(std::memchr(script, '@', length));
        if (at != nullptr && std::strtol(at + 1, nullptr, 10) == tic) {
            const koStr command(script, 0, static_cast<int>(at - script));
            imported.services.cmdSystem->BufferCommandText(EXEC_APPEND, va("%s\n", command.c_str()));
        }
        script += length;
        if (*script == ';') {
            script++;
        }
    }
}

// Calls `visit` with the key/value pairs of each entity of a map file's
// text; brushes and patches, one level deeper, are skipped. Text that ends
// early ends the walk.
template <typename Visit>
void ForEachMapEntity(const char* text, Visit visit) {
    int depth = 0;
    koDict args;
    std::optional<koDictFiller> pairs(std::in_place, args);
    koStr key;
    bool haveKey = false;
    const char* p = text;
    while (*p != '\0') {
        if (*p == '/' && p[1] == '/') {
            while (*p != '\0' && *p != '\n') {
                p++;
            }
        } else if (*p == '{') {
            depth++;
            p++;
        } else if (*p == '}') {
            if (depth == 1) {
                visit(args);
                args.Clear();
                pairs.emplace(args);
                haveKey = false;
            }
            depth = depth > 0 ? depth - 1 : 0;
            p++;
        } else if (*p == '"') {
            const char* start = ++p;
            while (*p != '\0' && *p != '"') {
                p++;
            }
            if (*p == '\0') {
                return;
            }
            const koStr token(start, 0, static_cast<int>(p - start));
            p++;
            if (depth == 1) {
                if (haveKey) {
                    pairs->Set(key.c_str(), token.c_str());
                } else {
                    key = token;
                }
                haveKey = !haveKey;
            }
        } else {
            p++;
        }
    }
}

// The view's angles on a 4:3 screen; other shapes keep the vertical one.
constexpr float FOV_X_4_BY_3 = 90.0f;

// The horizontal and vertical field of view, in degrees, of a view filling
// a width x height screen: 90 degrees across a 4:3 screen, and on any other
// shape the vertical angle of that one, so a wide screen shows more at the
// sides and nothing is stretched.
void FieldOfView(int width, int height, float& fovX, float& fovY) {
    const float tanHalfX43 = koMath::Tan(FOV_X_4_BY_3 * 0.5f * koMath::M_DEG2RAD);
    const float tanHalfY = tanHalfX43 * 3.0f / 4.0f;
    fovY = 2.0f * koMath::ATan(tanHalfY) * koMath::M_RAD2DEG;
    const float aspect =
        width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 4.0f / 3.0f;
    fovX = 2.0f * koMath::ATan(tanHalfY * aspect) * koMath::M_RAD2DEG;
}

// A float as the 32 bits a message carries, and back.
int FloatBits(float f) {
    int i;
    std::memcpy(&i, &f, sizeof(i));
    return i;
}
float BitsFloat(int i) {
    float f;
    std::memcpy(&f, &i, sizeof(f));
    return f;
}

// The module's one kind of animation, "swing": each joint bends about its
// parent by up to `degrees`, a sine of the time with one cycle every
// `seconds` and each joint a radian of phase after its parent; the root
// turns about the vertical, the others tip over, so every joint moves from
// frame to frame. Writes the pose at `timeMsec` into the first `numJoints`
// joints (no more than the model has); zero degrees is the bind pose.
void PoseSwing(const koRenderModel* model, float degrees, float seconds, int timeMsec, koJointMat* joints,
               int numJoints) {
    if (model == nullptr || joints == nullptr) {
        return;
    }
    const int count = numJoints < model->NumJoints() ? numJoints : model->NumJoints();
    const koJointQuat* bind = model->GetDefaultPose();
    const koMD5Joint* modelJoints = model->GetJoints();
    if (count <= 0 || bind == nullptr || modelJoints == nullptr) {
        return;
    }
    const float phase =
        static_cast<float>(timeMsec) * 0.001f / (seconds > 0.0f ? seconds : 1.0f) * 2.0f * koMath::PI;
    for (int i = 0; i < count; i++) {
        const float swing = degrees * koMath::Sin(phase + static_cast<float>(i));
        const koAngles bend = i == 0 ? koAngles(0.0f, swing, 0.0f) : koAngles(swing, 0.0f, 0.0f);
        koJointMat local;
        local.SetRotation(bend.ToMat3() * bind[i].rotation.ToMat3());
        local.SetTranslation(bind[i].translation);
        const int parent =
            modelJoints[i].parent != nullptr ? static_cast<int>(modelJoints[i].parent - modelJoints) : -1;
        if (parent >= 0 && parent < i) {
            joints[i].SetComposition(joints[parent], local);
        } else {
            joints[i] = local;
        }
    }
}

// Room for a jointed model's joints to swing about its bind pose: a box as
// wide as the bind pose's reach in every direction.
koBounds SwingBounds(const koRenderModel* model) {
    const float reach = model->Bounds(nullptr).GetRadius();
    return koBounds(koVec3(-reach, -reach, -reach), koVec3(reach, reach, reach));
}

class koSampleGame : public koGame {
public:
    void Init() override {
        imported.services.common->Printf("Sample game module: Init\n");
        // Entity and map declarations live in "def".
        imported.services.declManager->RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
        imported.services.declManager->RegisterDeclFolder("particles", ".prt", DECL_PARTICLE);
        imported.services.cmdSystem->AddCommand("testAAS", Game_TestAAS_f, CMDF_GAME,
                                                "loads a navigation file and prints its statistics");
        imported.services.cmdSystem->AddCommand("testCollisionModel", Game_TestCollisionModel_f, CMDF_GAME,
                                                "builds a model's collision model and traces against it");
        for (const serverCommand_t& c : SERVER_COMMANDS) {
            imported.services.cmdSystem->AddCommand(c.name, c.function, CMDF_GAME, c.description);
        }
        imported.services.cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMDF_GAME,
                                                "internal - shows a chat line on the HUD");
        imported.services.cmdSystem->AddCommand("getViewPos", GetViewPos_f, CMDF_GAME,
                                                "prints where the player stands and looks");
        // The player's name goes to the server with the user info; a name
        // set on the command line stays.
        const char* name = CVarText("ui_name");
        imported.services.cvarSystem->SetCVarString("ui_name", name[0] != '\0' ? name : "Player",
                                                    CVF_USERINFO | CVF_ARCHIVE);
    }
    void Shutdown() override {
        imported.services.cmdSystem->RemoveCommand("testAAS");
        imported.services.cmdSystem->RemoveCommand("testCollisionModel");
        for (const serverCommand_t& c : SERVER_COMMANDS) {
            imported.services.cmdSystem->RemoveCommand(c.name);
        }
        imported.services.cmdSystem->RemoveCommand("addChatLine");
        imported.services.cmdSystem->RemoveCommand("getViewPos");
        imported.services.common->Printf("Sample game module: Shutdown\n");
    }
    void SetLocalClient(int clientNum) override { localClient = ValidClient(clientNum) ? clientNum : 0; }
    const koDict* ApplyUserInfo(int clientNum, const koDict* userInfo, bool, bool) override {
        LogCall("ApplyUserInfo");
        if (ValidClient(clientNum) && userInfo != nullptr) {
            clients[clientNum].name = userInfo->GetText("ui_name", "Player");
        }
        return nullptr;
    }
    const koDict* UserInfoOf(int) override { return nullptr; }
    void PrepareUserInfo() override {}
    void ApplyServerInfo(const koDict&) override { LogCall("ApplyServerInfo"); }
    const koDict& PersistentInfoOf(int) override {
        persistentInfo.SetInt("ticsPlayed", ticsPlayed);
        // A spawned player is alive, so the game may be saved.
        persistentInfo.SetInt("health", playerSpawned ? 100 : 0);
        return persistentInfo;
    }
    void RestorePersistentInfo(int, const koDict& info) override {
        LogCall("RestorePersistentInfo");
        const int played = info.GetInt("ticsPlayed", "0");
        ticsPlayed = played >= 0 && played <= MAX_TIC ? played : 0;
    }
    void StartMap(const char* mapName, koRenderWorld* world, koSoundWorld* sounds, bool server, bool,
                  int) override {
        LogCall("StartMap", mapName);
        currentMap = mapName;
        hosting = server;
        for (client_t& c : clients) {
            c.ready = false;
            c.lastCmd = usercmd_t{};
        }
        mapTic = 0;
        chatTic = -1;
        predictedTic = 0;
        snapshotTic = -1;
        playerSpawned = false;
        snapshotRead = false;
        renderWorld = world;
        ForgetSpawnedEntities();
        soundWorld = sounds;
        SpawnMapEntities(mapName);
        LoadCollision();
        // Players carried over from the last map start this one at its start.
        for (client_t& c : clients) {
            SpawnPlayer(c.player);
        }
    }
    // A save of another module, or one cut short, starts the map afresh. A
    // save from before the player walked keeps its tic and stands the player
    // at the map's start.
    bool RestoreMap(const char* mapName, koRenderWorld* world, koSoundWorld* sounds,
                    koFile* saveFile) override {
        int magic = 0;
        int values[2] = {};
        bool whole = saveFile != nullptr && saveFile->ReadInt(magic) == static_cast<int>(sizeof(int)) &&
                     (magic == SAVE_MAGIC || magic == SAVE_MAGIC_STANDING);
        for (int& v : values) {
            whole = whole && saveFile->ReadInt(v) == static_cast<int>(sizeof(int));
        }
        // A tic count no map reaches would overflow the clocks made of it.
        whole = whole && values[0] >= 0 && values[0] <= MAX_TIC;
        // what the player's place was in the old saves, and is in the new ones
        float place[SAVED_PLAYER_FLOATS] = {};
        int onGround = 0;
        std::vector<float> doorPositions;
        if (whole && magic == SAVE_MAGIC_STANDING) {
            int x = 0, y = 0;
            whole = saveFile->ReadInt(x) == static_cast<int>(sizeof(int)) &&
                    saveFile->ReadInt(y) == static_cast<int>(sizeof(int));
        } else if (whole) {
            for (float& f : place) {
                whole = whole && saveFile->ReadFloat(f) == static_cast<int>(sizeof(float)) &&
                        std::isfinite(f) && std::fabs(f) <= MAX_WORLD_COORDINATE;
            }
            int doorCount = 0;
            whole = whole && saveFile->ReadInt(onGround) == static_cast<int>(sizeof(int)) &&
                    saveFile->ReadInt(doorCount) == static_cast<int>(sizeof(int)) && doorCount >= 0 &&
                    doorCount <= MAX_SAVED_DOORS;
            doorPositions.assign(whole ? static_cast<size_t>(doorCount) : 0, 0.0f);
            for (float& f : doorPositions) {
                whole =
                    whole && saveFile->ReadFloat(f) == static_cast<int>(sizeof(float)) && std::isfinite(f);
            }
        }
        if (!whole) {
            return false;
        }
        hosting = false;
        renderWorld = world;
        soundWorld = sounds;
        currentMap = mapName;
        SpawnMapEntities(mapName);
        LoadCollision();
        mapTic = values[0];
        predictedTic = 0;
        snapshotTic = -1;
        playerSpawned = values[1] != 0;
        playerState_t& player = clients[0].player;
        SpawnPlayer(player);
        if (magic == SAVE_MAGIC) {
            player.origin.Set(place[0], place[1], place[2]);
            player.velocity.Set(place[3], place[4], place[5]);
            player.viewAngles.Set(place[6], place[7], 0.0f);
            player.onGround = onGround != 0;
        }
        // the doors of the same map, as they stood
        if (doorPositions.size() == doors.size()) {
            for (size_t i = 0; i < doors.size(); i++) {
                MoveDoor(doors[i], doorPositions[i]);
            }
            if (movement.HasWorld()) {
                movement.SetWorld(imported.services.collisionModelManager, AllClips());
            }
        }
        if (playerSpawned) {
            clients[0].inGame = true;
        }
        LogCall("RestoreMap", va("tic %d %s", mapTic, PlayerText(player).c_str()));
        return true;
    }
    void WriteSave(koFile* saveFile) override {
        const playerState_t& player = clients[0].player;
        LogCall("WriteSave", va("tic %d %s", mapTic, PlayerText(player).c_str()));
        const int values[] = {SAVE_MAGIC, mapTic, playerSpawned ? 1 : 0};
        for (const int v : values) {
            saveFile->WriteInt(v);
        }
        const float place[SAVED_PLAYER_FLOATS] = {
            player.origin.x,   player.origin.y,   player.origin.z,         player.velocity.x,
            player.velocity.y, player.velocity.z, player.viewAngles.pitch, player.viewAngles.yaw};
        for (const float f : place) {
            saveFile->WriteFloat(f);
        }
        saveFile->WriteInt(player.onGround ? 1 : 0);
        saveFile->WriteInt(static_cast<int>(doors.size()));
        for (const door_t& door : doors) {
            saveFile->WriteFloat(door.position);
        }
    }
    void EndMap() override {
        LogCall("EndMap");
        hosting = false;
        playerSpawned = false;
        snapshotRead = false;
        snapshotTic = -1;
        FreeSpawnedEntities();
        renderWorld = nullptr;
        soundWorld = nullptr;
        movement.SetWorld(nullptr, {});
        if (imported.services.collisionModelManager != nullptr) {
            imported.services.collisionModelManager->FreeMap(currentMap.c_str());
        }
        currentMap.Clear();
    }
    void EntityDefParsed(const koDict*) override {}
    void SpawnClient(int clientNum) override {
        LogCall("SpawnClient");
        if (ValidClient(clientNum)) {
            clients[clientNum].inGame = true;
            SpawnPlayer(clients[clientNum].player);
        }
        playerSpawned = true;
    }
    gameFrameResult_t RunTic(const usercmd_t* clientCmds) override {
        LogCall("RunTic");
        gameFrameResult_t result = EmptyResult();
        mapTic++;
        ticsPlayed++;
        if (clientCmds != nullptr) {
            LogUsercmds(clientCmds);
            for (int i = 0; i < MAX_CLIENTS; i++) {
                if (clients[i].inGame) {
                    movement.Move(clients[i].player, clientCmds[i]);
                }
            }
        }
        ThinkDoors();
        const playerState_t& player = clients[localClient].player;
        const int x = static_cast<int>(std::lround(player.origin.x));
        const int y = static_cast<int>(std::lround(player.origin.y));
        result.consistencyValue = static_cast<int>(static_cast<uint32_t>(mapTic) * 31u +
                                                   static_cast<uint32_t>(x) * 7u + static_cast<uint32_t>(y));
        result.statValues[0] = mapTic;
        result.statValues[1] = x;
        result.statValues[2] = y;
        ThinkSpawnedEntities();
        ScriptedCommand(mapTic, result.command);
        RunDueCommands(mapTic);
        return result;
    }
    // The world seen from the player's eyes, or nothing before a map: in
    // single player once the player spawned, in a network game once this
    // player entered it (the host) or the server's first snapshot came (a
    // client).
    bool DrawView(int clientNum) override {
        const bool inGame =
            playerSpawned || snapshotRead || (ValidClient(clientNum) && clients[clientNum].inGame);
        if (renderWorld == nullptr || !inGame) {
            return false;
        }
        renderView_s view{};
        // the whole screen, in the renderer's 640 x 480 virtual coordinates
        view.width = 640;
        view.height = 480;
        const koRenderSystem* renderer = imported.services.renderSystem;
        FieldOfView(renderer != nullptr ? renderer->GetScreenWidth() : 640,
                    renderer != nullptr ? renderer->GetScreenHeight() : 480, view.fovX, view.fovY);
        const playerState_t& player = clients[ValidClient(clientNum) ? clientNum : localClient].player;
        view.viewOrigin = EyeOf(player);
        view.viewAxis = player.viewAngles.ToMat3();
        // a still picture: materials that move with time stand at their start,
        // unless the map asks for its clock
        view.time = viewClock ? mapTic * 16 : 0;
        renderWorld->RenderScene(&view);
        DrawHud();
        return true;
    }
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
    void ClientEntersGame(int clientNum) override {
        if (ValidClient(clientNum) && !clients[clientNum].inGame) {
            clients[clientNum].inGame = true;
            SpawnPlayer(clients[clientNum].player);
        }
    }
    void ClientDropped(int clientNum) override {
        if (ValidClient(clientNum)) {
            clients[clientNum] = client_t{};
        }
    }
    void RemoteClientEntered(int) override {}
    // A snapshot: the map's tic and where each door stands (a count, then
    // each position as a float), then the client's own player: a byte that
    // says it is in the game, then its origin, pitch and yaw as floats.
    void WriteSnapshot(int clientNum, int, koBitMsg& msg, uint8_t* clientMask, int) override {
        std::memset(clientMask, 0, 4);
        msg.WriteLong(mapTic);
        const size_t doorCount = doors.size() < MAX_SNAPSHOT_DOORS ? doors.size() : MAX_SNAPSHOT_DOORS;
        msg.WriteUShort(static_cast<int>(doorCount));
        for (size_t i = 0; i < doorCount; i++) {
            msg.WriteLong(FloatBits(doors[i].position));
        }
        const bool inGame = ValidClient(clientNum) && clients[clientNum].inGame;
        msg.WriteByte(inGame ? 1 : 0);
        if (inGame) {
            const playerState_t& player = clients[clientNum].player;
            const float values[SNAPSHOT_PLAYER_FLOATS] = {player.origin.x, player.origin.y, player.origin.z,
                                                          player.viewAngles.pitch, player.viewAngles.yaw};
            for (const float v : values) {
                msg.WriteLong(FloatBits(v));
            }
        }
    }
    bool ConfirmSnapshot(int, int) override { return false; }
    void ServerGameMessage(int, const koBitMsg&) override {}
    void ReadSnapshot(int clientNum, int, int, int, int, int, const koBitMsg& msg) override {
        snapshotRead = true;
        if (!ReadSnapshotWorld(msg)) {
            imported.services.common->Warning("Sample game module: ignoring a snapshot with a bad world");
            return;
        }
        const int inGame = msg.ReadByte();
        if (inGame != 1) {
            return;
        }
        float values[SNAPSHOT_PLAYER_FLOATS];
        bool sound = msg.GetRemainingReadBits() >= SNAPSHOT_PLAYER_FLOATS * 32;
        for (float& v : values) {
            v = sound ? BitsFloat(msg.ReadLong()) : 0.0f;
            sound = sound && std::isfinite(v) && std::fabs(v) <= MAX_WORLD_COORDINATE;
        }
        if (!sound || !ValidClient(clientNum)) {
            imported.services.common->Warning("Sample game module: ignoring a snapshot with a bad player");
            return;
        }
        // the snapshot is this client's own: its view and listener
        localClient = clientNum;
        playerState_t& player = clients[clientNum].player;
        player.origin.Set(values[0], values[1], values[2]);
        player.viewAngles.Set(values[3], values[4], 0.0f);
        PlaceListener();
    }
    bool ApplySnapshot(int, int) override { return false; }
    void ClientGameMessage(int, const koBitMsg&) override {}
    // A network client's world runs on from the server's last snapshot, one
    // tic for each frame the client runs ahead of it, so the map's clock, its
    // jointed models, particles and HUD move between snapshots as on the
    // server.
    gameFrameResult_t PredictFrame(int, const usercmd_t*) override {
        if (snapshotTic >= 0) {
            mapTic = snapshotTic;
            snapshotTic = -1;
        }
        if (mapTic < MAX_SNAPSHOT_TIC) {
            mapTic++;
        }
        ThinkSpawnedEntities();
        RunDueCommands(++predictedTic);
        return EmptyResult();
    }
    void Reserved34() override {}
    int TimeGroupClock(int) override { return mapTic * 16; }
    void Reserved36() override {}
    void Reserved37() override {}
    void Reserved38() override {}
    void Reserved39() override {}
    bool DownloadAnswer(const char*, const char*, const char*, char reply[1024]) override {
        reply[0] = '\0';
        return false;
    }

private:
    struct client_t {
        koStr name;
        bool inGame = false;
        bool ready = false;
        usercmd_t lastCmd{};
        playerState_t player;
    };
    struct serverCommand_t {
        const char* name;
        cmdFunction_t function;
        const char* description;
    };
    static const serverCommand_t SERVER_COMMANDS[4];

    // Leads the module's part of a save: the tic, whether the player
    // spawned, then where it stands and looks.
    static constexpr int SAVE_MAGIC = 0x53475432;
    static constexpr int SAVED_PLAYER_FLOATS = 8;  // origin, velocity, pitch and yaw
    // Saves from before the player walked: the tic, spawned, two counters.
    static constexpr int SAVE_MAGIC_STANDING = 0x53475431;
    static constexpr int MAX_SAVED_DOORS = 1024;
    static constexpr int MAX_MAP_ENTITIES = 4096;
    // The most tics a save may say a map has run: their clock in
    // milliseconds still fits an int.
    static constexpr int MAX_TIC = 0x7fffffff / 16;
    static constexpr int SNAPSHOT_PLAYER_FLOATS = 5;  // origin, pitch and yaw
    // No map reaches further; a save or snapshot saying so is damaged.
    static constexpr float MAX_WORLD_COORDINATE = 131072.0f;
    // Doors a snapshot carries; a map with more leaves the rest to the client.
    static constexpr size_t MAX_SNAPSHOT_DOORS = 1024;
    // The latest tic a snapshot may say: the map's clock in ms stays an int
    // for as many tics again of prediction.
    static constexpr int MAX_SNAPSHOT_TIC = 0x7fffffff / 32;

    static bool ValidClient(int clientNum) { return clientNum >= 0 && clientNum < MAX_CLIENTS; }

    // Only what the player did, not when: a held key is one line, not one a tic.
    static bool SameInput(const usercmd_t& a, const usercmd_t& b) {
        return a.buttons == b.buttons && a.forwardMove == b.forwardMove && a.rightMove == b.rightMove &&
               a.upMove == b.upMove && a.angles[0] == b.angles[0] && a.angles[1] == b.angles[1] &&
               a.angles[2] == b.angles[2] && a.impulse == b.impulse;
    }

    // Each change of a client's input, for developers following a game.
    void LogUsercmds(const usercmd_t* cmds) {
        for (int i = 0; i < MAX_CLIENTS; i++) {
            if (!clients[i].inGame || SameInput(cmds[i], clients[i].lastCmd)) {
                continue;
            }
            clients[i].lastCmd = cmds[i];
            const usercmd_t& c = cmds[i];
            imported.services.common->DPrintf(
                "client %d usercmd at tic %d: buttons %d forward %d right %d up %d angles %d %d %d\n", i,
                mapTic, c.buttons, c.forwardMove, c.rightMove, c.upMove, c.angles[0], c.angles[1],
                c.angles[2]);
        }
    }

    // True when a map is hosted; otherwise says so for the command `name`.
    bool Hosting(const char* name) const {
        if (!hosting) {
            imported.services.common->Printf("%s: the server is not running\n", name);
        }
        return hosting;
    }

    static void GameKick_f(const koCmdArgs& args);
    static void GetViewPos_f(const koCmdArgs& args);
    static void AddChatLine_f(const koCmdArgs& args);
    static void ServerNextMap_f(const koCmdArgs& args);
    static void ServerMapRestart_f(const koCmdArgs& args);
    static void ServerForceReady_f(const koCmdArgs& args);

    // Stands a player at the map's player start.
    void SpawnPlayer(playerState_t& player) const {
        koPlayerMovement::Spawn(player, startOrigin, startAngles.yaw);
        player.viewAngles.pitch = startAngles.pitch;
    }

    static koVec3 EyeOf(const playerState_t& player) {
        return player.origin + koVec3(0.0f, 0.0f, koPlayerMovement::EYE_HEIGHT);
    }

    // Where the player stands and looks, for the log.
    static koStr PlayerText(const playerState_t& player) {
        return va("player at %.2f %.2f %.2f looking %.2f %.2f", player.origin.x, player.origin.y,
                  player.origin.z, player.viewAngles.pitch, player.viewAngles.yaw);
    }

    // The map's collision models: players walk in its world and bump into
    // its doors. Without them (a map with nothing to stand on, or game data
    // without the collision materials the manager needs) players only turn.
    void LoadCollision() {
        koCollisionModelManager* manager = imported.services.collisionModelManager;
        movement.SetWorld(nullptr, {});
        koMapFile mapFile;
        if (manager == nullptr || currentMap.Length() == 0 || !mapFile.Parse(currentMap.c_str())) {
            return;
        }
        if (imported.services.declManager->FindMaterial(TRACE_MODEL_MATERIAL, false) == nullptr) {
            imported.services.common->Warning(
                "Sample game module: no material '%s': players of %s stand still", TRACE_MODEL_MATERIAL,
                currentMap.c_str());
            return;
        }
        manager->LoadMap(&mapFile, false);
        playerClip_t world;
        world.model = manager->GetCollisionModel(0);
        if (world.model == nullptr) {
            imported.services.common->DPrintf("Sample game module: %s has no collision model\n",
                                              currentMap.c_str());
            return;
        }
        clipWorld.assign(1, world);
        for (door_t& door : doors) {
            door.clip = manager->LoadModel(currentMap.c_str(), door.modelName.c_str(), false);
            if (door.clip == nullptr) {
                imported.services.common->Warning("Sample game module: door '%s' has no collision model",
                                                  door.modelName.c_str());
            }
        }
        movement.SetWorld(manager, AllClips());
    }

    // The world and the doors where they stand now.
    std::vector<playerClip_t> AllClips() const {
        std::vector<playerClip_t> all = clipWorld;
        for (const door_t& door : doors) {
            playerClip_t clip;
            clip.model = door.clip;
            clip.origin = door.base + door.Offset();
            all.push_back(clip);
        }
        return all;
    }

    // The map's lights join the render world and its other entities are
    // spawned by their class; its first player start is where players
    // spawn.
    void SpawnMapEntities(const char* mapName) {
        startOrigin.Set(0.0f, 0.0f, 0.0f);
        startAngles.Set(0.0f, 0.0f, 0.0f);
        if (mapName == nullptr) {
            return;
        }
        void* buffer = nullptr;
        const int length = imported.services.fileSystem->ReadFile(va("%s.map", mapName), &buffer);
        if (length <= 0 || buffer == nullptr) {
            if (buffer != nullptr) {
                imported.services.fileSystem->FreeFile(buffer);
            }
            return;
        }
        const koStr text(static_cast<const char*>(buffer), 0, length);
        imported.services.fileSystem->FreeFile(buffer);
        bool haveStart = false;
        int entities = 0;
        ForEachMapEntity(text.c_str(), [&](const koDict& args) {
            // Each costs a lookup, a warning or a world definition, and the
            // world holds a bounded number of those.
            if (++entities > MAX_MAP_ENTITIES) {
                if (entities == MAX_MAP_ENTITIES + 1) {
                    imported.services.common->Warning(
                        "Sample game module: %s has more than %d entities, the rest are not spawned", mapName,
                        MAX_MAP_ENTITIES);
                }
                return;
            }
            const char* classname = args.GetText("classname", "");
            if (koStr::Icmp(classname, "light") == 0) {
                if (renderWorld == nullptr) {
                    return;
                }
                renderLight_s light;
                LightFromArgs(&args, &light);
                renderWorld->AddLightDef(&light);
            } else if (!haveStart && koStr::Icmp(classname, "info_player_start") == 0) {
                haveStart = true;
                args.GetVector("origin", "0 0 0", startOrigin);
                startAngles.Set(args.GetFloat("pitch", "0"), args.GetFloat("angle", "0"), 0.0f);
            } else if (koStr::Icmp(classname, "worldspawn") == 0) {
                hudName = args.GetText("gui_hud", "");
                viewClock = args.GetBool("view_clock", "0");
            } else {
                SpawnFromEntityDef(args);
            }
        });
        // Says how many of the map's entities went to their spawn paths, so a
        // map whose entities were lost on the way shows it.
        imported.services.common->Printf("Sample game module: %s: %d entities\n", mapName,
                                         entities < MAX_MAP_ENTITIES ? entities : MAX_MAP_ENTITIES);
        // Once the map's lights and entities are in the world, each light's
        // interactions are made in one go and found through a table after;
        // made as the view first meets them, each was looked up along chains.
        if (renderWorld != nullptr) {
            renderWorld->GenerateAllInteractions();
        }
        PlaceListener();
    }

    // A spawned model of the map: its render entity and, for a jointed
    // model, the joints the entity points at.
    struct spawnedModel_t {
        int handle = -1;
        renderEntity_s entity{};
        std::vector<koJointMat> joints;
        float swingDegrees = 0.0f;
        float swingSeconds = 1.0f;
    };

    // The collision model manager cannot start without it.
    static constexpr const char* TRACE_MODEL_MATERIAL = "_tracemodel";
    // How near a player comes before a door opens.
    static constexpr float DOOR_NEAR = 64.0f;

    struct door_t {
        spawnedModel_t* model = nullptr;  // one of `models`
        koStr modelName;
        koCollisionModel* clip = nullptr;
        koVec3 base;     // the render entity's origin, closed
        koBounds reach;  // a player's origin in here opens the door
        float lift = 0.0f;
        float speed = 0.0f;
        float position = 0.0f;  // how far up it is, 0 to lift

        koVec3 Offset() const { return koVec3(0.0f, 0.0f, position); }
    };

    // The map entity's keys over those of its class's entityDef; the class's
    // "spawnclass" says what to make of it.
    void SpawnFromEntityDef(const koDict& mapArgs) {
        const char* classname = mapArgs.GetText("classname", "");
        const koDeclEntityDef* def = static_cast<const koDeclEntityDef*>(
            imported.services.declManager->FindType(DECL_ENTITYDEF, classname, false));
        if (def == nullptr) {
            imported.services.common->Warning("Sample game module: no entityDef for '%s' of entity '%s'",
                                              classname, mapArgs.GetText("name", ""));
            return;
        }
        koDict args = def->dict;
        // The map chooses its keys, so they are found through the filler's
        // index rather than the dictionary's chains.
        koDictFiller pairs(args);
        for (int i = 0; i < mapArgs.GetNumKeyVals(); i++) {
            const koKeyValue* kv = mapArgs.GetKeyVal(i);
            pairs.Set(kv->GetKey().c_str(), kv->GetValue().c_str());
        }
        const char* spawnClass = args.GetText("spawnclass", "");
        if (koStr::Icmp(spawnClass, "speaker") == 0) {
            SpawnSpeaker(args);
        } else if (koStr::Icmp(spawnClass, "model") == 0 || koStr::Icmp(spawnClass, "jointed") == 0 ||
                   koStr::Icmp(spawnClass, "brushmodel") == 0) {
            SpawnModel(args, koStr::Icmp(spawnClass, "jointed") == 0);
        } else if (koStr::Icmp(spawnClass, "door") == 0) {
            SpawnDoor(args);
        }
    }

    // A door is a brush model that slides up by its height less "lip" at
    // "speed" units a second while a player is near, and back down once
    // none is, unless someone stands in its way.
    void SpawnDoor(const koDict& args) {
        spawnedModel_t* spawned = SpawnModel(args, false);
        if (spawned == nullptr) {
            return;
        }
        door_t door;
        door.model = spawned;
        door.base = spawned->entity.origin;
        door.modelName = args.GetText("model", "");
        const koBounds bounds = spawned->entity.model->Bounds(nullptr);
        door.reach = koBounds(bounds[0] + door.base, bounds[1] + door.base);
        door.reach.ExpandSelf(DOOR_NEAR);
        door.lift = bounds[1].z - bounds[0].z - args.GetFloat("lip", "8");
        door.lift = door.lift > 0.0f ? door.lift : 0.0f;
        door.speed = args.GetFloat("speed", "100");
        door.speed = door.speed > 0.0f ? door.speed : 100.0f;
        doors.push_back(door);
    }

    void ThinkDoors() {
        bool moved = false;
        for (door_t& door : doors) {
            bool near = false;
            for (const client_t& c : clients) {
                near = near || (c.inGame && door.reach.ContainsPoint(c.player.origin));
            }
            const float step = door.speed * koPlayerMovement::TIC_SECONDS;
            float next = near ? door.position + step : door.position - step;
            next = next < 0.0f ? 0.0f : (next > door.lift ? door.lift : next);
            if (next == door.position || (next < door.position && DoorBlocked(door, next))) {
                continue;
            }
            MoveDoor(door, next);
            moved = true;
        }
        if (moved && movement.HasWorld()) {
            movement.SetWorld(imported.services.collisionModelManager, AllClips());
        }
    }

    // The world part of a snapshot: the tic is taken up by the next
    // predicted frame, or at once when the client is behind it; the doors
    // stand where the server has them. False, with nothing changed, for a
    // cut-off part, a tic out of range or doors that are not this map's.
    bool ReadSnapshotWorld(const koBitMsg& msg) {
        if (msg.GetRemainingReadBits() < 48) {
            return false;
        }
        const int tic = msg.ReadLong();
        const int doorCount = msg.ReadUShort();
        if (tic < 0 || tic > MAX_SNAPSHOT_TIC || msg.GetRemainingReadBits() < doorCount * 32) {
            return false;
        }
        std::vector<float> positions(static_cast<size_t>(doorCount));
        bool sound =
            positions.size() == (doors.size() < MAX_SNAPSHOT_DOORS ? doors.size() : MAX_SNAPSHOT_DOORS);
        for (float& f : positions) {
            f = BitsFloat(msg.ReadLong());
            sound = sound && std::isfinite(f);
        }
        if (!sound) {
            return false;
        }
        bool moved = false;
        for (size_t i = 0; i < positions.size(); i++) {
            if (positions[i] != doors[i].position) {
                MoveDoor(doors[i], positions[i]);
                moved = true;
            }
        }
        if (moved && movement.HasWorld()) {
            movement.SetWorld(imported.services.collisionModelManager, AllClips());
        }
        snapshotTic = tic;
        if (tic > mapTic) {
            mapTic = tic;
            ThinkSpawnedEntities();
        }
        return true;
    }

    void MoveDoor(door_t& door, float position) {
        door.position = position < 0.0f ? 0.0f : (position > door.lift ? door.lift : position);
        renderEntity_s& entity = door.model->entity;
        entity.origin = door.base + door.Offset();
        renderWorld->UpdateEntityDef(door.model->handle, &entity);
    }

    // True when the door at `position` would close on a player.
    bool DoorBlocked(const door_t& door, float position) const {
        playerClip_t clip;
        clip.model = door.clip;
        clip.origin = door.base + koVec3(0.0f, 0.0f, position);
        for (const client_t& c : clients) {
            if (c.inGame && movement.Touches(c.player.origin, clip)) {
                return true;
            }
        }
        return false;
    }

    spawnedModel_t* SpawnModel(const koDict& args, bool jointed) {
        if (renderWorld == nullptr || imported.services.renderModelManager == nullptr) {
            return nullptr;
        }
        const char* modelName = args.GetText("model", "");
        koRenderModel* model = imported.services.renderModelManager->CheckModel(modelName);
        if (model == nullptr || model->IsDefaultModel()) {
            imported.services.common->Warning("Sample game module: couldn't load model '%s' of entity '%s'",
                                              modelName, args.GetText("name", ""));
            return nullptr;
        }
        std::unique_ptr<spawnedModel_t> spawned(new spawnedModel_t);
        renderEntity_s& entity = spawned->entity;
        entity.model = model;
        args.GetVector("origin", "0 0 0", entity.origin);
        const float angle = args.GetFloat("angle", "0");
        entity.axis = angle != 0.0f ? koAngles(0.0f, angle, 0.0f).ToMat3() : mat3_identity;
        for (int i = 0; i < 4; i++) {
            entity.shaderParms[i] = 1.0f;
        }
        // "skin" draws the model's materials as the skin of that name maps them
        const char* skinName = args.GetText("skin", "");
        if (skinName[0] != '\0') {
            entity.customSkin = imported.services.declManager->FindSkin(skinName);
        }
        if (jointed) {
            if (model->NumJoints() <= 0) {
                imported.services.common->Warning("Sample game module: model '%s' has no joints", modelName);
                return nullptr;
            }
            spawned->joints.resize(static_cast<size_t>(model->NumJoints()));
            spawned->swingDegrees = args.GetFloat("swing_degrees", "30");
            spawned->swingSeconds = args.GetFloat("swing_seconds", "2");
            if (!(spawned->swingSeconds > 0.0f)) {
                spawned->swingSeconds = 1.0f;
            }
            entity.numJoints = model->NumJoints();
            entity.joints = spawned->joints.data();
            PoseJoints(*spawned, 0);
            entity.bounds = SwingBounds(model);
        } else {
            entity.bounds = model->Bounds(&entity);
        }
        spawned->handle = renderWorld->AddEntityDef(&entity);
        models.push_back(std::move(spawned));
        return models.back().get();
    }

    // The arm's swing at the map's time.
    void PoseJoints(spawnedModel_t& spawned, int tic) const {
        PoseSwing(spawned.entity.model, spawned.swingDegrees, spawned.swingSeconds, tic * 16,
                  spawned.joints.data(), static_cast<int>(spawned.joints.size()));
    }

    void SpawnSpeaker(const koDict& args) {
        if (soundWorld == nullptr) {
            return;
        }
        const char* shaderName = args.GetText("s_shader", "");
        const koSoundShader* shader = imported.services.declManager->FindSound(shaderName, false);
        if (shader == nullptr) {
            imported.services.common->Warning("Sample game module: no sound shader '%s' for speaker '%s'",
                                              shaderName, args.GetText("name", ""));
            return;
        }
        koSoundEmitter* emitter = soundWorld->AllocSoundEmitter();
        if (emitter == nullptr) {
            return;
        }
        koVec3 origin;
        args.GetVector("origin", "0 0 0", origin);
        soundShaderParms_t parms{};
        // a speaker is nobody's private sound
        emitter->UpdateEmitter(origin, 0, &parms);
        emitter->StartSound(shader, 0, 0.0f, 0, false);
        emitters.push_back(emitter);
    }

    // The player hears from the eyes.
    void PlaceListener() {
        if (soundWorld != nullptr) {
            const playerState_t& player = clients[localClient].player;
            soundWorld->PlaceListener(EyeOf(player), player.viewAngles.ToMat3(), 1);
        }
    }

    // A model may have thousands of joints and a map thousands of jointed
    // entities: posing them all each tic took seconds a tic. The joints
    // posed in one tic are bounded across all entities; past the bound the
    // rest keep their pose and are posed first in the next tic, so every
    // entity still moves, only less often.
    static constexpr size_t MAX_TIC_POSED_JOINTS = 32768;

    void ThinkSpawnedEntities() {
        if (renderWorld == nullptr) {
            return;
        }
        const size_t count = models.size();
        size_t posedJoints = 0;
        for (size_t i = 0; i < count; i++) {
            spawnedModel_t& spawned = *models[(nextToPose + i) % count];
            if (spawned.joints.empty()) {
                continue;
            }
            if (posedJoints > 0 && posedJoints + spawned.joints.size() > MAX_TIC_POSED_JOINTS) {
                if (!warnedPosedJoints) {
                    imported.services.common->Warning(
                        "Sample game module: more than %zu joints to pose in a tic; model '%s' and the "
                        "entities after it are posed in turn",
                        MAX_TIC_POSED_JOINTS, spawned.entity.model->Name());
                    warnedPosedJoints = true;
                }
                nextToPose = (nextToPose + i) % count;
                break;
            }
            posedJoints += spawned.joints.size();
            PoseJoints(spawned, mapTic);
            renderWorld->UpdateEntityDef(spawned.handle, &spawned.entity);
        }
        PlaceListener();
    }

    void DrawHud() {
        if (hudName.IsEmpty() || imported.services.uiManager == nullptr) {
            return;
        }
        if (hud == nullptr) {
            hud = imported.services.uiManager->FindGui(hudName.c_str(), true, false, false);
            if (hud == nullptr) {
                hudName.Clear();
                return;
            }
        }
        hud->SetStateInt("player_tics", mapTic);
        const playerState_t& player = clients[localClient].player;
        const int x = static_cast<int>(std::lround(player.origin.x));
        const int y = static_cast<int>(std::lround(player.origin.y));
        const int z = static_cast<int>(std::lround(player.origin.z));
        hud->SetStateInt("player_x", x);
        hud->SetStateInt("player_y", y);
        hud->SetStateInt("player_z", z);
        hud->SetStateString("player_position", va("%d %d %d", x, y, z));
        const bool chatShows = chatTic >= 0 && mapTic >= chatTic && mapTic - chatTic < CHAT_TICS;
        hud->SetStateString("chat_line", chatShows ? chatLine.c_str() : "");
        hud->StateChanged(mapTic * 16);
        hud->Redraw(mapTic * 16);
    }

    // The world that held them is gone: nothing to free.
    void ForgetSpawnedEntities() {
        doors.clear();
        clipWorld.clear();
        models.clear();
        nextToPose = 0;
        emitters.clear();
        soundWorld = nullptr;
        hud = nullptr;
        hudName.Clear();
        viewClock = false;
    }

    void FreeSpawnedEntities() {
        if (renderWorld != nullptr) {
            for (std::unique_ptr<spawnedModel_t>& spawned : models) {
                renderWorld->FreeEntityDef(spawned->handle);
            }
        }
        for (koSoundEmitter* emitter : emitters) {
            emitter->Free(true);
        }
        ForgetSpawnedEntities();
    }
    static void LightFromArgs(const koDict* args, renderLight_s* light);

    koRenderWorld* renderWorld = nullptr;
    koSoundWorld* soundWorld = nullptr;
    std::vector<std::unique_ptr<spawnedModel_t>> models;
    size_t nextToPose = 0;  // of `models`: the first to pose in the next tic
    bool warnedPosedJoints = false;
    std::vector<koSoundEmitter*> emitters;
    koStr hudName;
    // The last chat line and the tic it came; the engine has printed the
    // news already, so the line goes to the HUD alone.
    static constexpr int CHAT_TICS = 5 * 60;
    koStr chatLine;
    int chatTic = -1;
    bool viewClock = false;  // the view's time follows the map's tics
    koUserInterface* hud = nullptr;
    koVec3 startOrigin;  // where players spawn, their feet
    koAngles startAngles;
    koPlayerMovement movement;
    std::vector<playerClip_t> clipWorld;  // the map's world model
    std::vector<door_t> doors;
    int localClient = 0;  // whose view and listener this program shows
    koDict persistentInfo;
    int mapTic = 0;      // tics run since the map started, settle tics included
    int ticsPlayed = 0;  // carried across map changes in the persistent info
    bool playerSpawned = false;
    bool snapshotRead = false;  // a network client has had a snapshot of this map
    bool hosting = false;       // a map runs on this server
    int predictedTic = 0;       // tics a network client predicted in this map
    int snapshotTic = -1;       // the server's tic a client's next prediction starts from
    client_t clients[MAX_CLIENTS];

    static gameFrameResult_t EmptyResult() {
        gameFrameResult_t result;
        std::memset(&result, 0, sizeof(result));
        return result;
    }
};

class koSampleGameEdit : public koGameEdit {
public:
    // A light entity's keys: "origin", "rotation" (or a yaw "angle"), a box
    // "light_radius" (or one "light" radius) around it with "light_center",
    // or a projection from "light_target", "light_up", "light_right",
    // "light_start" and "light_end"; "_color", "shaderParm3" to "11",
    // "texture", "noshadows" and "parallel".
    void LightFromSpawnArgs(const koDict* args, renderLight_s* light) override {
        *light = renderLight_s{};
        args->GetVector("origin", "0 0 0", light->origin);
        if (!args->GetMatrix("rotation", "1 0 0 0 1 0 0 0 1", light->axis)) {
            const float angle = args->GetFloat("angle", "0");
            light->axis = angle != 0.0f ? koAngles(0.0f, angle, 0.0f).ToMat3() : mat3_identity;
        }
        if (args->FindKey("light_target") != nullptr) {
            light->pointLight = false;
            args->GetVector("light_target", "0 0 0", light->target);
            args->GetVector("light_up", "0 0 0", light->up);
            args->GetVector("light_right", "0 0 0", light->right);
            args->GetVector("light_start", "0 0 0", light->start);
            if (!args->GetVector("light_end", "0 0 0", light->end)) {
                light->end = light->target;
            }
        } else {
            light->pointLight = true;
            if (!args->GetVector("light_radius", "300 300 300", light->lightRadius)) {
                float radius;
                if (args->GetFloat("light", "300", radius)) {
                    light->lightRadius.Set(radius, radius, radius);
                }
            }
            args->GetVector("light_center", "0 0 0", light->lightCenter);
        }
        koVec3 color;
        args->GetVector("_color", "1 1 1", color);
        light->shaderParms[0] = color.x;
        light->shaderParms[1] = color.y;
        light->shaderParms[2] = color.z;
        for (int i = 3; i < 12; i++) {
            light->shaderParms[i] = args->GetFloat(va("shaderParm%i", i), i == 3 ? "1" : "0");
        }
        light->noShadows = args->GetBool("noshadows", "0");
        light->parallel = args->GetBool("parallel", "0");
        const char* texture = args->GetText("texture", "");
        if (texture[0] != '\0' && imported.services.declManager != nullptr) {
            light->material = imported.services.declManager->FindMaterial(texture, true);
        }
    }
    // A model entity's keys: "model", "origin" and a yaw "angle".
    void EntityFromSpawnArgs(const koDict* args, renderEntity_s* entity) override {
        if (args == nullptr || entity == nullptr || imported.services.renderModelManager == nullptr) {
            return;
        }
        const char* modelName = args->GetText("model", "");
        if (modelName[0] == '\0') {
            return;
        }
        koRenderModel* model = imported.services.renderModelManager->CheckModel(modelName);
        if (model == nullptr || model->IsDefaultModel()) {
            imported.services.common->Warning("Sample game module: couldn't load model '%s'", modelName);
            return;
        }
        entity->model = model;
        args->GetVector("origin", "0 0 0", entity->origin);
        const float angle = args->GetFloat("angle", "0");
        entity->axis = angle != 0.0f ? koAngles(0.0f, angle, 0.0f).ToMat3() : mat3_identity;
        for (int i = 0; i < 4; i++) {
            entity->shaderParms[i] = 1.0f;
        }
        // The joints are the caller's to give, and to pose; a jointed
        // model gets room to move in.
        entity->bounds = model->NumJoints() > 0 ? SwingBounds(model) : model->Bounds(entity);
    }
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    // An entityDef names its animations by "anim <name>" keys; the value is
    // the kind of motion, and the only kind this module plays is "swing",
    // shaped by the def's "swing_degrees" and "swing_seconds".
    gameAnimHandle_t FindEntityDefAnim(const char* defName, const char* animName) override {
        if (defName == nullptr || animName == nullptr || imported.services.declManager == nullptr) {
            return nullptr;
        }
        for (const std::unique_ptr<swingAnim_t>& known : anims) {
            if (known->defName.Icmp(defName) == 0 && known->animName.Icmp(animName) == 0) {
                return known.get();
            }
        }
        const koDeclEntityDef* def = static_cast<const koDeclEntityDef*>(
            imported.services.declManager->FindType(DECL_ENTITYDEF, defName, false));
        if (def == nullptr) {
            imported.services.common->Warning("Sample game module: no entityDef '%s' for animation '%s'",
                                              defName, animName);
            return nullptr;
        }
        const char* kind = def->dict.GetText(va("anim %s", animName), "");
        if (koStr::Icmp(kind, "swing") != 0) {
            imported.services.common->Warning("Sample game module: entityDef '%s' has no animation '%s'",
                                              defName, animName);
            return nullptr;
        }
        std::unique_ptr<swingAnim_t> anim(new swingAnim_t);
        anim->defName = defName;
        anim->animName = animName;
        anim->degrees = def->dict.GetFloat("swing_degrees", "30");
        anim->seconds = def->dict.GetFloat("swing_seconds", "2");
        // a cycle from 1 ms to a day: no length of zero, none that overflows
        if (!(anim->seconds >= 0.001f && anim->seconds <= 86400.0f)) {
            anim->seconds = 1.0f;
        }
        if (!std::isfinite(anim->degrees)) {
            anim->degrees = 0.0f;
        }
        anims.push_back(std::move(anim));
        return anims.back().get();
    }
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    int AnimDuration(gameAnimHandle_t handle) override {
        const swingAnim_t* anim = Known(handle);
        return anim != nullptr ? static_cast<int>(std::lround(anim->seconds * 1000.0f)) : 0;
    }
    void Reserved14() override {}
    // The swing moves no origin, so there is none to remove; the offset
    // moves the whole figure.
    void PoseFromAnim(const koRenderModel* model, gameAnimHandle_t handle, int numJoints, koJointMat* joints,
                      int timeMsec, const koVec3& originOffset, bool) override {
        const swingAnim_t* anim = Known(handle);
        if (anim == nullptr || model == nullptr || joints == nullptr || numJoints <= 0) {
            return;
        }
        PoseSwing(model, anim->degrees, anim->seconds, timeMsec, joints, numJoints);
        if (originOffset != vec3_origin) {
            const int count = numJoints < model->NumJoints() ? numJoints : model->NumJoints();
            for (int i = 0; i < count; i++) {
                joints[i].SetTranslation(joints[i].ToVec3() + originOffset);
            }
        }
    }

private:
    struct swingAnim_t {
        koStr defName;
        koStr animName;
        float degrees = 0.0f;
        float seconds = 1.0f;
    };
    // Handles come back from the engine; only our own are used.
    const swingAnim_t* Known(gameAnimHandle_t handle) const {
        for (const std::unique_ptr<swingAnim_t>& anim : anims) {
            if (anim.get() == handle) {
                return anim.get();
            }
        }
        return nullptr;
    }
    // Handed out while the module is loaded, so they never move.
    std::vector<std::unique_ptr<swingAnim_t>> anims;
};

koSampleGame gameLocal;
koSampleGameEdit gameEditLocal;

void koSampleGame::LightFromArgs(const koDict* args, renderLight_s* light) {
    gameEditLocal.LightFromSpawnArgs(args, light);
}
const koSampleGame::serverCommand_t koSampleGame::SERVER_COMMANDS[4] = {
    {"gameKick", GameKick_f, "kick a client by name"},
    {"serverNextMap", ServerNextMap_f, "change to the next map"},
    {"serverMapRestart", ServerMapRestart_f, "restart the current map"},
    {"serverForceReady", ServerForceReady_f, "force all players ready"},
};

// A client named in full (colours ignored) or by its number; the engine's
// "kick" drops it, so the host itself stays.
void koSampleGame::GameKick_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2) {
        imported.services.common->Printf("usage: gameKick <client name or number>\n");
        return;
    }
    if (!gameLocal.Hosting("gameKick")) {
        return;
    }
    const char* who = args.Args(1);
    int clientNum = -1;
    if (koStr::IsNumeric(who) && std::strchr(who, '.') == nullptr) {
        const long n = std::strtol(who, nullptr, 10);
        clientNum =
            ValidClient(static_cast<int>(n)) && gameLocal.clients[n].inGame ? static_cast<int>(n) : -1;
    } else {
        for (int i = 0; i < MAX_CLIENTS; i++) {
            if (gameLocal.clients[i].inGame && gameLocal.clients[i].name.IcmpNoColor(who) == 0) {
                clientNum = i;
                break;
            }
        }
    }
    if (clientNum < 0) {
        imported.services.common->Printf("gameKick: no client '%s' in the game\n", who);
        return;
    }
    imported.services.cmdSystem->BufferCommandText(EXEC_NOW, va("kick %d", clientNum));
}

// The player this program shows: its feet, then its pitch and yaw.
void koSampleGame::AddChatLine_f(const koCmdArgs& args) {
    gameLocal.chatLine = args.Args(1);
    gameLocal.chatTic = gameLocal.mapTic;
}

void koSampleGame::GetViewPos_f(const koCmdArgs&) {
    if (currentMap.Length() == 0) {
        imported.services.common->Printf("getViewPos: no map is running\n");
        return;
    }
    imported.services.common->Printf("%s\n",
                                     PlayerText(gameLocal.clients[gameLocal.localClient].player).c_str());
}

// The map after "si_map" in the map cycle, or "si_map" again without one.
void koSampleGame::ServerNextMap_f(const koCmdArgs&) {
    if (!gameLocal.Hosting("serverNextMap")) {
        return;
    }
    const koStr next = NextMapOfCycle(CVarText("si_map"));
    if (next.Length() != 0) {
        imported.services.cvarSystem->SetCVarString("si_map", next.c_str());
    }
    imported.services.common->Printf("serverNextMap: %s\n", CVarText("si_map"));
    imported.services.cmdSystem->BufferCommandText(EXEC_NOW, "nextMap");
}

void koSampleGame::ServerMapRestart_f(const koCmdArgs&) {
    if (!gameLocal.Hosting("serverMapRestart")) {
        return;
    }
    imported.services.cmdSystem->BufferCommandText(EXEC_NOW, "nextMap");
}

void koSampleGame::ServerForceReady_f(const koCmdArgs&) {
    if (!gameLocal.Hosting("serverForceReady")) {
        return;
    }
    int count = 0;
    for (client_t& c : gameLocal.clients) {
        if (c.inGame) {
            c.ready = true;
            count++;
        }
    }
    imported.services.common->Printf("serverForceReady: %d players ready\n", count);
}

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
    // "$name" in the module's own command texts reads the engine's cvars; the
    // module's other library settings keep their defaults.
    koLib::settings.cvarText = [](const char* name) { return koLib::cvarSystem->GetCVarString(name); };
    // The module's copy of the map reader registers the materials it reads
    // with the engine's declarations, as the engine's own copy does.
    koMapFile::materialLookup = [](const char* name) {
        imported.services.declManager->FindMaterial(name, true);
    };
    return &exported;
}
