/*
 * The engine drives a loaded game module through two abstract classes: koGame runs maps, clients
 * and tics, and koGameEdit turns spawn arguments and animations into render data. LoadGameDLL
 * takes both pointers from the module's exports and calls Init; UnloadGameDLL calls Shutdown,
 * unloads the module and sets them back to null. Callers must therefore allow for null. Commands
 * go in through RunTic or PredictFrame, and a gameFrameResult_t comes back by value, so its layout
 * is as much part of the contract as the slot order.
 */
#ifndef TW_FRAMEWORK_GAME_H
#define TW_FRAMEWORK_GAME_H

#include <cstddef>
#include <cstdint>

// The game module's interfaces as the engine calls them. Both are a binary
// interface with the separately built module: never reorder or insert slots.
// Slots the engine never calls keep their place as reserved operations.

class koBitMsg;
class koDict;
class koFile;
class koRenderModel;
class koRenderWorld;
class koSoundWorld;
class koUserInterface;
class koVec3;
struct renderEntity_s;
struct renderLight_s;
struct usercmd_t;
class koJointMat;

// What one game tic hands back to the session.
struct gameFrameResult_t {
    // The text sits inside the record, so no memory has to be allocated on one side of the module
    // boundary and freed on the other.
    char command[1024];  // a session command, empty for none
    int32_t consistencyValue;
    int32_t statValues[4];
    bool requestSync;
};
// The offsets add up as 1024 + 4 = 1028, then four values of 4 bytes reach 1044. The bool ends at
// 1045 and padding to a multiple of 4 gives 1048. A changed field stops the build here instead of
// letting engine and module read different offsets.
static_assert(offsetof(gameFrameResult_t, consistencyValue) == 1024 &&
                  offsetof(gameFrameResult_t, statValues) == 1028 &&
                  offsetof(gameFrameResult_t, requestSync) == 1044 && sizeof(gameFrameResult_t) == 1048,
              "gameFrameResult_t layout");

// The number after each method is its slot in the virtual table. A call compiled into the engine
// uses that number and not the name, so a new signature in an old slot would still link and then
// misread its arguments.
class koGame {
public:
    // The Itanium C++ ABI gives a virtual destructor two slots, one that destroys in place and one
    // that also frees, which is why Init is slot 2.
    virtual ~koGame() {}                             // 0, 1
    virtual void Init() = 0;                         // 2
    virtual void Shutdown() = 0;                     // 3
    virtual void SetLocalClient(int clientNum) = 0;  // 4
    // Default arguments are filled in by the calling code when it is compiled. Changing them
    // affects only callers that are rebuilt and leaves the slot as it is.
    virtual const koDict* ApplyUserInfo(int clientNum, const koDict* userInfo, bool clientSide = false,
                                        bool mayModify = true) = 0;             // 5
    virtual const koDict* UserInfoOf(int clientNum) = 0;                        // 6
    virtual void PrepareUserInfo() = 0;                                         // 7
    virtual void ApplyServerInfo(const koDict& serverInfo) = 0;                 // 8
    // Returns a reference, so unlike UserInfoOf it has no null to answer with.
    virtual const koDict& PersistentInfoOf(int clientNum) = 0;                  // 9
    virtual void RestorePersistentInfo(int clientNum, const koDict& info) = 0;  // 10
    virtual void StartMap(const char* mapName, koRenderWorld* renderWorld, koSoundWorld* soundWorld,
                          bool server, bool client, int clockMsec) = 0;  // 11
    // Reports success or failure, which StartMap can't, and takes the save file in place of the
    // server and client flags and the clock.
    virtual bool RestoreMap(const char* mapName, koRenderWorld* renderWorld, koSoundWorld* soundWorld,
                            koFile* saveFile) = 0;                      // 12
    virtual void WriteSave(koFile* saveFile) = 0;                       // 13
    virtual void EndMap() = 0;                                          // 14
    virtual void EntityDefParsed(const koDict* dict) = 0;               // 15
    virtual void SpawnClient(int clientNum) = 0;                        // 16
    // The result is too large for registers, so the callee writes it into space the caller
    // provides. Both sides must agree on its 1048 bytes.
    virtual gameFrameResult_t RunTic(const usercmd_t* clientCmds) = 0;  // 17
    virtual bool DrawView(int clientNum) = 0;                           // 18
    virtual int OnEscape(koUserInterface** gui) = 0;                    // 19
    virtual koUserInterface* StartMenuGui() = 0;                        // 20
    virtual const char* MenuCommand(const char* command) = 0;           // 21
    // An array parameter is only a pointer to the compiler, so the 1024 is a promise the caller
    // must keep; the same goes for reply in DownloadAnswer.
    virtual int AdmitClient(int slotsInUse, const char* address, const char* guid, const char* password,
                            char reason[1024]) = 0;       // 22
    virtual void ClientSlotSetUp(int clientNum) = 0;      // 23
    virtual void ClientEntersGame(int clientNum) = 0;     // 24
    virtual void ClientDropped(int clientNum) = 0;        // 25
    virtual void RemoteClientEntered(int clientNum) = 0;  // 26
    virtual void WriteSnapshot(int clientNum, int sequence, koBitMsg& msg, uint8_t* clientMask,
                               int maskClients) = 0;                         // 27
    virtual bool ConfirmSnapshot(int clientNum, int sequence) = 0;           // 28
    virtual void ServerGameMessage(int clientNum, const koBitMsg& msg) = 0;  // 29
    virtual void ReadSnapshot(int clientNum, int sequence, int gameFrame, int gameTime, int duplicatedCmds,
                              int aheadMsec, const koBitMsg& msg) = 0;                       // 30
    virtual bool ApplySnapshot(int clientNum, int sequence) = 0;                             // 31
    virtual void ClientGameMessage(int clientNum, const koBitMsg& msg) = 0;                  // 32
    virtual gameFrameResult_t PredictFrame(int clientNum, const usercmd_t* clientCmds) = 0;  // 33
    // Taking this out would move TimeGroupClock from slot 35 to 34, and the engine would call the
    // wrong function.
    virtual void Reserved34() = 0;                                                           // 34
    virtual int TimeGroupClock(int timeGroup) = 0;                                           // 35
    virtual void Reserved36() = 0;                                                           // 36
    virtual void Reserved37() = 0;                                                           // 37
    virtual void Reserved38() = 0;                                                           // 38
    virtual void Reserved39() = 0;                                                           // 39
    virtual bool DownloadAnswer(const char* address, const char* guid, const char* archives,
                                char reply[1024]) = 0;  // 40
};

// Animations are opaque handles of the module.
typedef const void* gameAnimHandle_t;

// A handle from FindEntityDefAnim is only passed back to AnimDuration and PoseFromAnim. It belongs
// to the module, so none may be kept past UnloadGameDLL.
class koGameEdit {
public:
    virtual ~koGameEdit() {}                                                                    // 0, 1
    virtual void LightFromSpawnArgs(const koDict* spawnArgs, renderLight_s* light) = 0;         // 2
    virtual void EntityFromSpawnArgs(const koDict* spawnArgs, renderEntity_s* entity) = 0;      // 3
    virtual void Reserved4() = 0;                                                               // 4
    virtual void Reserved5() = 0;                                                               // 5
    virtual void Reserved6() = 0;                                                               // 6
    virtual void Reserved7() = 0;                                                               // 7
    virtual void Reserved8() = 0;                                                               // 8
    virtual gameAnimHandle_t FindEntityDefAnim(const char* defName, const char* animName) = 0;  // 9
    virtual void Reserved10() = 0;                                                              // 10
    virtual void Reserved11() = 0;                                                              // 11
    virtual void Reserved12() = 0;                                                              // 12
    virtual int AnimDuration(gameAnimHandle_t anim) = 0;                                        // 13
    virtual void Reserved14() = 0;                                                              // 14
    // The caller supplies the joints array, and numJoints tells the module how many entries it
    // has.
    virtual void PoseFromAnim(const koRenderModel* model, gameAnimHandle_t anim, int numJoints,
                              koJointMat* joints, int timeMsec, const koVec3& originOffset,
                              bool removeOriginOffset) = 0;  // 15
};

extern koGame* game;
extern koGameEdit* gameEdit;

#endif
