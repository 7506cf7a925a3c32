// Command demos: a single-player game kept as its spawn data and the user
// command of every tic, played back through the game module tic by tic, at
// normal pace or as fast as the machine runs for timing.

#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/FileSystemLocal.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "sys/Sys.h"

namespace {

// Saves the session's spawn data and logged user commands to a demo file and plays such files
// back. The header has a fixed order that writer and reader must share: server info, user and
// persistent info for each client slot, then the spawn commands; the logged commands follow.
// Playback loads the header into spawnData, changes the map from it, opens the file again and runs
// tics, with commandDemoFile non-null as the sign that a demo is being read. The console functions
// at the end turn arguments into names and pass them to the session.
constexpr int TICS_PER_MINUTE = 3600;
constexpr int TICS_PER_SECOND = 60;

// Writes the commands in file byte order and stops at the first short write, returning false.
// Swapping a copy leaves the live spawn commands in host order.
bool WriteSpawnCommands(koFile* file, const usercmd_t (&cmds)[MAX_ASYNC_CLIENTS]) {
    for (const usercmd_t& c : cmds) {
        usercmd_t swapped = c;
        swapped.ByteSwap();
        if (file->Write(&swapped, sizeof(swapped)) != static_cast<int>(sizeof(swapped))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The pattern needs one integer conversion. ReadFile gets no buffer, so it is asked just for the
// length, and a result of zero or less counts as unused. With "demos/cmdDemo%03i.cdemo" and files
// 000 and 001 present, the answer is demos/cmdDemo002.cdemo; the numbers tried run from 000 to
// 998.
koStr Session_FindUnusedFileName(const char* pattern) {
    char name[1024];
    for (int i = 0; i < 999; i++) {
        std::snprintf(name, sizeof(name), pattern, i);
        if (fileSystem->ReadFile(name, nullptr, nullptr) <= 0) {
            break;
        }
    }
    // Past the last number the last name is used again.
    return koStr(name);
}

// Counterpart of LoadCmdDemoFromFile: a change to the order or size of the header fields has to be
// made in both. No record count is written ahead of the logged commands.
void koSessionLocal::SaveCmdDemoToFile(koFile* file) {
    spawnData.serverInfo.WriteToFileHandle(file);
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        spawnData.userInfo[i].WriteToFileHandle(file);
        spawnData.persistentInfo[i].WriteToFileHandle(file);
    }
    WriteSpawnCommands(file, spawnData.spawnUsercmds);

    // With a count of zero the product below would be zero and no logged command would be written.
    // This raises the member itself, not a local copy.
    if (clientCount < 1) {
        clientCount = 1;
    }
    // The product is taken in 64 bits so that it cannot overflow before the cap is applied. One
    // client and 3600 logged tics give 3600 records, a minute of play.
    int64_t records = static_cast<int64_t>(clientCount) * commandLogCount;
    if (records > MAX_LOGGED_TICS) {
        records = MAX_LOGGED_TICS;
    }
    for (int64_t i = 0; i < records; i++) {
        // Works on a copy so the log in memory stays in host order. The consistency value is
        // swapped apart from the command, since cmd.ByteSwap() covers just the command.
        commandLogEntry_t entry = commandLog[i];
        entry.cmd.ByteSwap();
        entry.consistencyValue = LittleLong(entry.consistencyValue);
        file->Write(&entry, sizeof(entry));
    }
}

// Reads straight into spawnData, so a false return can leave it partly overwritten. On success the
// file stands just after the header, at the first logged command.
bool koSessionLocal::LoadCmdDemoFromFile(koFile* file) {
    if (!spawnData.serverInfo.ReadFromFileHandle(file)) {
        return false;
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (!spawnData.userInfo[i].ReadFromFileHandle(file) ||
            !spawnData.persistentInfo[i].ReadFromFileHandle(file)) {
            return false;
        }
    }
    for (usercmd_t& c : spawnData.spawnUsercmds) {
        if (file->Read(&c, sizeof(c)) != static_cast<int>(sizeof(c))) {
            return false;
        }
        c.ByteSwap();
    }
    return true;
}

void koSessionLocal::WriteCmdDemo(const char* demoName) {
    if (demoName == nullptr || demoName[0] == '\0') {
        common->Printf("koSessionLocal::WriteCmdDemo: no name specified\n");
        return;
    }
    common->Printf("writing save data to %s\n", demoName);
    // The data goes to a replacing file and is committed after everything has been written; a
    // failed open returns before that.
    koReplacingFile out(demoName, "fs_savepath");
    if (out.File() == nullptr) {
        common->Printf("Couldn't open for writing %s\n", demoName);
        return;
    }
    SaveCmdDemoToFile(out.File());
    out.CommitOrWarn();
}

// Opens a command demo and reads its header; null with the file closed when
// the header is damaged.
koFile* koSessionLocal::OpenCmdDemo(const koStr& path) {
    // A missing file gives null without a message here, a damaged one gives null after a warning.
    // On success the caller owns the open file.
    koFile* file = fileSystem->OpenFileRead(path.c_str());
    if (file == nullptr) {
        return nullptr;
    }
    if (!LoadCmdDemoFromFile(file)) {
        common->Warning("Bad command demo %s", path.c_str());
        fileSystem->CloseFile(file);
        return nullptr;
    }
    return file;
}

// Reads the header twice: first so that spawnData is filled for the map change, then again to
// place the newly opened file at its first tic.
void koSessionLocal::StartPlayingCmdDemo(const char* demoName) {
    // The running session is stopped before its spawnData is overwritten by the demo's.
    Stop();

    koStr path = "demos/";
    // A null name is treated as an empty one. "run1" becomes demos/run1.cdemo.
    path += demoName != nullptr ? demoName : "";
    path.DefaultFileExtension(".cdemo");
    // A demo name comes from the console: it stays a plain name in "demos/".
    koFile* file = koFileSystemLocal::IsSafeRelativePath(path.c_str())
                       ? fileSystem->OpenFileRead(path.c_str())
                       : nullptr;
    if (file == nullptr) {
        common->Printf("Couldn't open %s\n", path.c_str());
        return;
    }

    const char* fallback = Session_FindFallbackLoadingGui();
    loadingGui = fallback != nullptr ? uiManager->FindGui(fallback, true, false, true) : nullptr;

    if (!LoadCmdDemoFromFile(file)) {
        common->Warning("Bad command demo %s", path.c_str());
        fileSystem->CloseFile(file);
        return;
    }
    commandDemoFile = file;
    ExecuteMapChange(false);

    // The map change closed the demo; reading it again leaves it at the first
    // tic. A file that vanished meanwhile ends playback as a missing one does.
    if (commandDemoFile != nullptr) {
        // A file still open after the map change has to be closed, or its handle would be lost
        // when the member is assigned below.
        fileSystem->CloseFile(commandDemoFile);
    }
    commandDemoFile = OpenCmdDemo(path);
    if (commandDemoFile == nullptr) {
        common->Printf("Couldn't open %s\n", path.c_str());
        return;
    }
    // Without a map there is nothing to run tics in. Clearing the member also keeps the loop in
    // TimeCmdDemo from starting.
    if (!mapLoaded) {
        fileSystem->CloseFile(commandDemoFile);
        commandDemoFile = nullptr;
        return;
    }
    RunGameTic();
}

// Runs tics back to back, with no wait between them, until commandDemoFile becomes null. If it is
// null from the start, the loop is skipped and zero seconds of game are reported.
void koSessionLocal::TimeCmdDemo(const char* demoName) {
    StartPlayingCmdDemo(demoName);
    ClearWipe();
    if (!inUpdateScreen) {
        UpdateScreen(true);
    }

    // The clock starts after the map load, the first tic and the first screen update, so none of
    // them count towards the timing.
    const int start = Sys_Milliseconds();
    int count = 0;
    int minuteStart = start;
    while (commandDemoFile != nullptr) {
        RunGameTic();
        count++;
        // The quotients differ just when count reaches a multiple of 3600: at 3599 both are 0, at
        // 3600 they are 1 and 0.
        if (count / TICS_PER_MINUTE != (count - 1) / TICS_PER_MINUTE) {
            const int now = Sys_Milliseconds();
            common->Printf("minute %i took %3.1f seconds\n", count / TICS_PER_MINUTE,
                           (now - minuteStart) / 1000.0f);
            if (!inUpdateScreen) {
                UpdateScreen(true);
            }
            // The time was taken before the screen update, so that drawing counts towards the next
            // minute.
            minuteStart = now;
        }
    }
    common->Printf("%i seconds of game, replayed in %5.1f seconds\n", count / TICS_PER_SECOND,
                   (Sys_Milliseconds() - start) / 1000.0f);
}

void koSessionLocal::AVICmdDemo(const char* demoName) {
    StartPlayingCmdDemo(demoName);
    BeginAVICapture(demoName);
}

// Closes the file and clears the member, which ends playback; the map is not unloaded here.
void koSessionLocal::ExitCmdDemo() {
    if (commandDemoFile == nullptr) {
        common->Printf("not reading from a cmdDemo\n");
        return;
    }
    fileSystem->CloseFile(commandDemoFile);
    common->Printf("Command demo exited at logIndex %i\n", commandLogCount);
    commandDemoFile = nullptr;
}

void Session_WriteCmdDemo_f(const koCmdArgs& args) {
    if (args.ArgCount() == 1) {
        const koStr name = Session_FindUnusedFileName("demos/cmdDemo%03i.cdemo");
        Session_CommandTarget()->WriteCmdDemo(name.c_str());
    } else if (args.ArgCount() == 2) {
        // The result of va lives in a shared buffer that later calls reuse, so it is copied into a
        // string first. The argument "run1" gives demos/run1.cdemo.
        const koStr name = va("demos/%s.cdemo", args.GetArg(1));
        Session_CommandTarget()->WriteCmdDemo(name.c_str());
    } else {
        common->Printf("usage: writeCmdDemo [demoName]\n");
    }
}

void Session_PlayCmdDemo_f(const koCmdArgs& args) {
    Session_CommandTarget()->StartPlayingCmdDemo(args.GetArg(1));
}

void Session_TimeCmdDemo_f(const koCmdArgs& args) {
    Session_CommandTarget()->TimeCmdDemo(args.GetArg(1));
}

void Session_AVICmdDemo_f(const koCmdArgs& args) {
    Session_CommandTarget()->AVICmdDemo(args.GetArg(1));
}

void Session_ExitCmdDemo_f(const koCmdArgs&) {
    Session_CommandTarget()->ExitCmdDemo();
}
