#include "support/SessionStandIns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/DemoFile.h"
#include "framework/File.h"
#include "framework/KeyInput.h"
#include "renderer/Cinematic.h"
#include "sys/Sys.h"

const char* koRecordingUserInterface::HandleEvent(const sysEvent_s*, int, bool*) {
    if (replies.empty()) {
        return "";
    }
    // The reply is copied to a member before it is erased, so the returned pointer holds until the
    // next scripted reply. Replies "a" and "b" give "a", "b", then "" from there on.
    lastReply = replies.front();
    replies.erase(replies.begin());
    return lastReply.c_str();
}

void koRecordingUserInterface::Redraw(int) {
    redraws++;
    log->push_back("redraw " + name);
}

bool koRecordingUIManager::CheckGui(const char* path) const {
    return std::find(present.begin(), present.end(), path) != present.end();
}

koUserInterface* koRecordingUIManager::FindGui(const char* path, bool, bool, bool) {
    // The lookup makes an empty slot for a new path, which is filled once; later calls return the
    // same GUI. `present` is not consulted here.
    std::unique_ptr<koRecordingUserInterface>& gui = guis[path];
    if (!gui) {
        gui.reset(new koRecordingUserInterface(path, log));
    }
    return gui.get();
}

koListGUI* koRecordingUIManager::AllocListGUI() const {
    allocated.emplace_back(new koRecordingListGUI);
    return allocated.back().get();
}

koSoundWorld* koRecordingSoundSystem::AllocSoundWorld(koRenderWorld*) {
    // Only the first world is "game". Freed worlds stay in the list, so the naming never starts
    // over.
    worlds.emplace_back(new koRecordingSoundWorld(worlds.empty() ? "game" : "menu", log));
    return worlds.back().get();
}

cinematicFrame_t koRecordingSoundSystem::ImageForTime(const int, const bool) {
    cinematicFrame_t frame;
    std::memset(&frame, 0, sizeof(frame));
    return frame;
}

bool koSessionRenderWorld::InitFromMap(const char* mapName) {
    log->push_back(std::string("InitFromMap ") + (mapName != nullptr ? mapName : "<null>"));
    // A null name counts as loaded, whatever `loadable` holds.
    return mapName == nullptr || std::find(loadable.begin(), loadable.end(), mapName) != loadable.end();
}

bool koSessionRenderWorld::ProcessDemoCommand(koDemoFile* demo, renderView_s* view, int*) {
    int width = 0;
    // ReadInt returns the number of bytes read, so a short count means the demo has ended.
    if (demo == nullptr || demo->ReadInt(width) != static_cast<int>(sizeof(width))) {
        return false;
    }
    view->width = width;
    // The view is always 4:3, so a width of 640 gives a height of 480.
    view->height = width * 3 / 4;
    // a width of 0 stands for a record that changes the world and ends no frame
    if (width == 0) {
        return false;
    }
    log->push_back("world demo frame " + std::to_string(width));
    return true;
}

gameFrameResult_t koRecordingGameModule::Result(const char* command, bool sync, int consistency) {
    gameFrameResult_t result;
    std::memset(&result, 0, sizeof(result));
    // The struct was zeroed, so leaving out the last byte keeps a command that is too long
    // terminated, though cut.
    std::strncpy(result.command, command, sizeof(result.command) - 1);
    result.requestSync = sync;
    result.consistencyValue = consistency;
    return result;
}

const koDict* koRecordingGameModule::ApplyUserInfo(int, const koDict*, bool, bool) {
    log->push_back("ApplyUserInfo");
    return nullptr;
}

void koRecordingGameModule::StartMap(const char* mapName, koRenderWorld*, koSoundWorld*, bool, bool, int) {
    log->push_back(std::string("StartMap ") + mapName);
}

bool koRecordingGameModule::RestoreMap(const char* mapName, koRenderWorld*, koSoundWorld*, koFile* file) {
    log->push_back(std::string("RestoreMap ") + mapName);
    // A refused restore leaves both the file position and the counter as they were.
    if (restoreResult && file != nullptr) {
        file->ReadInt(counter);
    }
    return restoreResult;
}

void koRecordingGameModule::WriteSave(koFile* file) {
    log->push_back("WriteSave");
    file->WriteInt(counter);
}

gameFrameResult_t koRecordingGameModule::RunTic(const usercmd_t* cmds) {
    ticsRun++;
    log->push_back("RunTic " + std::to_string(cmds[0].forwardMove));
    // Results are stepped through by index and not removed, so a test can append more between
    // tics.
    if (nextResult < results.size()) {
        return results[nextResult++];
    }
    return Result();
}

usercmd_t koRecordingUsercmdGen::TicCmd(int ticNumber) {
    usercmd_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // The cast wraps large tic numbers: tic 130 carries -126.
    cmd.forwardMove = static_cast<int8_t>(ticNumber);
    return cmd;
}

usercmd_t koRecordingUsercmdGen::GetDirectUsercmd() {
    usercmd_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // Counting up first makes the first direct command carry 1.
    cmd.forwardMove = static_cast<int8_t>(++directCommands);
    return cmd;
}

koSessionStandIns::koSessionStandIns()
    : savedUI(uiManager),
      savedSound(soundSystem),
      savedGame(game),
      savedUsercmds(usercmdGen),
      savedConsole(console),
      savedDemoReader(R_ProcessDemoCommand) {
    uiManager = &ui;
    soundSystem = &sound;
    game = &gameModule;
    usercmdGen = &usercmds;
    console = &consoleStandIn;
    R_ProcessDemoCommand = [](koRenderWorld* world, koDemoFile* demo, renderView_s* view, int* timeOffset) {
        // A world of another type gives null here, which reads as a demo with no frame.
        koSessionRenderWorld* standIn = dynamic_cast<koSessionRenderWorld*>(world);
        return standIn != nullptr && standIn->ProcessDemoCommand(demo, view, timeOffset);
    };
}

// Nested instances must be destroyed in reverse order, or an outer one's pointers come back too
// late.
koSessionStandIns::~koSessionStandIns() {
    uiManager = savedUI;
    soundSystem = savedSound;
    game = savedGame;
    usercmdGen = savedUsercmds;
    console = savedConsole;
    R_ProcessDemoCommand = savedDemoReader;
}

koBindingSession::koBindingSession() : saved(session) {
    session = this;
}

koBindingSession::~koBindingSession() {
    session = saved;
}

bool koBindingSession::ProcessEvent(const sysEvent_s* event) {
    // Only the press runs a binding; a release, with value2 at 0, is reported as unhandled.
    if (event->eventType == SE_KEY && event->value2 != 0) {
        return koKeyInput::ExecKeyBinding(event->value);
    }
    return false;
}

koRecordingServerSession::koRecordingServerSession() : saved(serverSession) {
    serverSession = this;
}

koRecordingServerSession::~koRecordingServerSession() {
    serverSession = saved;
}

koDict& koRecordingServerSession::UserInfo(int clientNum) {
    if (clientNum < 0 || clientNum >= MAX_ASYNC_CLIENTS) {
        ADD_FAILURE() << "user info of client " << clientNum;
        // The caller needs a reference even for a bad number, so the test is marked as failed and
        // gets a scratch dictionary, emptied on each such call.
        static koDict stray;
        stray.Clear();
        return stray;
    }
    return userInfo[clientNum];
}

void koRecordingServerSession::RescanServerInfo() {
    const koDict* info = cvarSystem->MoveCVarsToDict(CVF_SERVERINFO);
    // Clearing first drops keys that are no longer server info, and leaves the dictionary empty if
    // there is nothing to copy.
    serverInfo.Clear();
    if (info != nullptr) {
        serverInfo = *info;
    }
}
