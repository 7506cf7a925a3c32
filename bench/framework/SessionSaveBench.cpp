// Saving a game to disk, against dd writing the same bytes with conv=fsync;
// and replaying a command demo with timeCmdDemo, in tics a second.
//
// The session runs the sample game module over the recording stand-ins, with
// the real file system on a folder of the build tree, so saves and demos
// reach the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManagerLocal.h"
#include "framework/FileSystemLocal.h"
#include "framework/GameModule.h"
#include "framework/SessionLocal.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "sys/Sys.h"

namespace {

// The replay check in BM_TimeCmdDemo searches for the literal 3600, so changing this count means
// changing that text too, or the benchmark reports a failed replay.
constexpr int DEMO_TICS = 3600;  // one minute of game; the end message below names it

// A file as the engine finds it under its search paths.
std::string ReadEngineFile(const char* relativePath) {
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(relativePath, &buffer, nullptr);
    // A failed read and an empty file both come back as an empty string, so callers cannot tell
    // the two apart.
    if (length <= 0) {
        return std::string();
    }
    // The bytes are copied out before FreeFile, so the string stays valid after the engine's
    // buffer is gone.
    std::string bytes(static_cast<const char*>(buffer), static_cast<size_t>(length));
    fileSystem->FreeFile(buffer);
    return bytes;
}

// What one save writes: the game file and its description.
std::string SavedBytes() {
    // The contents are simply joined; a file that cannot be read adds nothing, which would show as
    // a smaller byte count.
    return ReadEngineFile("savegames/bench.save") + ReadEngineFile("savegames/bench.txt");
}

// One running game on the real file system, shared by the benchmarks.
class koSaveBenchGame {
public:
    koTestServices services;
    koRealCVars cvars;
    koSessionStandIns standIns;
    std::string root;
    std::string savedCwd;
    // Zero means no module is loaded; the destructor then skips the unload.
    uintptr_t module = 0;
    koSessionLocal* sess = nullptr;
    koSession* savedSession = nullptr;
    koCmdSystem* savedCmdSystem = nullptr;

    // Builds the game in dependency order: folders, command system, cvars, file system,
    // declarations, module, session. On failure it fills error and returns false, leaving whatever
    // was set up to the destructor, which tests the pointers and handles to see how far this got.
    bool Start(std::string& error) {
        root = TW_BINARY_DIR "/bench-save";
        // Clears anything an earlier run left, so the saves and demos found here come from this
        // run.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/save/base");
        std::filesystem::create_directories(root + "/install/base/maps");
        std::ofstream(root + "/install/base/maps/t.map") << "Version 2\n";
        // The install folder is believed only when it holds a known pack.
        zipFile zf = zipOpen((root + "/install/base/pak000.pk4").c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info = {};
        // The two closing zeros select method 0, stored without compression, at level 0.
        zipOpenNewFileInZip(zf, "default.cfg", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
        zipWriteInFileInZip(zf, "//\n", 3);
        zipCloseFileInZip(zf);
        zipClose(zf, nullptr);
        char here[4096];
        // Remembered before chdir, so the destructor has a folder to go back to whichever way
        // Start ends; the root folder stands in when getcwd fails.
        savedCwd = getcwd(here, sizeof(here)) ? here : "/";
        if (chdir(root.c_str()) != 0) {
            error = "cannot enter the bench folder";
            return false;
        }

        savedCmdSystem = cmdSystem;
        cmdSystem = &cmdSystemLocal;
        cvars.Start(true);
        // These cvars are registered by hand after the cvar system starts and before the
        // SetCVarString calls below give some of them values.
        koCVar* const fsCVars[] = {
            &koFileSystemLocal::fs_restrict,      &koFileSystemLocal::fs_debug,
            &koFileSystemLocal::fs_copyfiles,     &koFileSystemLocal::fs_basepath,
            &koFileSystemLocal::fs_homepath,      &koFileSystemLocal::fs_savepath,
            &koFileSystemLocal::fs_cdpath,        &koFileSystemLocal::fs_game,
            &koFileSystemLocal::fs_game_base,     &koFileSystemLocal::fs_caseSensitiveOS,
            &koFileSystemLocal::fs_searchAddons,  &koFileSystemLocal::fs_validateOfficialPaks,
        };
        for (koCVar* cvar : fsCVars) {
            localCVarSystem.Register(cvar);
        }
        // The paths have to be in place before fileSystemLocal.Init() runs; they match the install
        // and save folders created above.
        cvarSystem->SetCVarString("fs_basepath", (root + "/install").c_str());
        cvarSystem->SetCVarString("fs_savepath", (root + "/save").c_str());
        cvarSystem->SetCVarString("fs_cdpath", "");
        cvarSystem->SetCVarString("fs_validateOfficialPaks", "0");
        cvarSystem->SetCVarString("com_activeGameModule", "game");
        // The global and the library's own pointer must name the same object, or library code
        // would read through a different file system from the engine's.
        fileSystem = koLib::fileSystem = &fileSystemLocal;
        fileSystemLocal.Init();
        declManagerLocal.Init();

        module = Sys_DLL_Load(TW_BINARY_DIR "/gamex64.so");
        if (module == 0) {
            error = "the sample game module is not built";
            return false;
        }
        auto getAPI = reinterpret_cast<GetGameAPI_t>(Sys_DLL_GetProcAddress(module, "GetGameAPI"));
        gameModuleImports_t imports;
        // Zeroing first leaves any import not filled in below as null or zero instead of stack
        // garbage.
        std::memset(&imports, 0, sizeof(imports));
        imports.version = GAME_API_VERSION;
        Com_FillModuleServices(imports.services);
        game = getAPI(&imports)->game;
        game->Init();

        sess = new koSessionLocal;
        // The old global is kept so the destructor can put it back; session then points at the new
        // object before its Init runs.
        savedSession = session;
        session = sess;
        sess->Init();
        standIns.render.world.loadable.push_back("maps/t");
        sess->StartNewGame("t", true);
        // StartNewGame's outcome is read from mapLoaded, and the printed log is passed on because
        // it holds the reason for a failure.
        if (!sess->mapLoaded) {
            error = "the game did not start: " + services.common.printed;
            return false;
        }
        return true;
    }

    // Takes things down in reverse. The game must shut down while its module is still loaded,
    // since its code lives there, and the working folder is restored before the bench folder is
    // deleted.
    ~koSaveBenchGame() {
        if (sess != nullptr) {
            sess->Shutdown();
            session = savedSession;
            delete sess;
        }
        if (game != nullptr) {
            game->Shutdown();
            game = nullptr;
        }
        if (module != 0) {
            Sys_DLL_Unload(module);
        }
        declManagerLocal.Shutdown();
        // Start can fail before the file system is initialised, so its state is tested first.
        if (fileSystemLocal.IsInitialized()) {
            fileSystemLocal.Shutdown(false);
        }
        cvars.Stop();
        if (savedCmdSystem != nullptr) {
            cmdSystem = savedCmdSystem;
        }
        if (!savedCwd.empty() && chdir(savedCwd.c_str()) != 0) {
            std::perror("chdir");
        }
        std::filesystem::remove_all(root);
    }
};

void BM_SaveGame(benchmark::State& state) {
    koSaveBenchGame g;
    std::string error;
    if (!g.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        // Every pass writes the same save name, so the files are replaced and the folder does not
        // grow with the iteration count.
        if (!g.sess->SaveGame("bench")) {
            state.SkipWithError("the save failed");
            return;
        }
        g.services.common.Clear();
    }
    // Measured once after the loop from the last save, and that size is then counted for every
    // iteration.
    const size_t bytes = SavedBytes().size();
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// Wall time is used because a save may wait on the disk, which CPU time would not show.
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes a save writes, written by dd and synced to the disk.
void BM_DdFsyncSameBytes(benchmark::State& state) {
    koSaveBenchGame g;
    std::string error;
    if (!g.Start(error) || !g.sess->SaveGame("bench")) {
        // Start fills error when it fails, so an empty error here means that the save was what
        // went wrong.
        state.SkipWithError(error.empty() ? "the save failed" : error.c_str());
        return;
    }
    const std::string bytes = SavedBytes();
    const std::string source = g.root + "/dd-source";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before dd reads it.
    std::ofstream(source, std::ios::binary) << bytes;
    // With conv=fsync dd flushes the target before it exits, so the wait for the disk is inside
    // the measured time. Starting the shell and dd is inside it as well.
    const std::string command =
        "dd if=" + source + " of=" + g.root + "/dd-target bs=1M conv=fsync status=none";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DdFsyncSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeCmdDemo(benchmark::State& state) {
    koSaveBenchGame g;
    std::string error;
    if (!g.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The tics to be replayed are played here, outside the timed loop.
    for (int i = 0; i < DEMO_TICS; i++) {
        g.sess->RunGameTic();
    }
    g.sess->WriteCmdDemo("demos/bench.cdemo");
    for (auto _ : state) {
        g.sess->TimeCmdDemo("bench");
        if (g.services.common.printed.find("Command demo completed at logIndex 3600") == std::string::npos) {
            state.SkipWithError("the demo did not replay to its end");
            return;
        }
        // Without this the end message of one replay would still be in the log and satisfy the
        // check for the next.
        g.services.common.Clear();
    }
    // kIsRate divides the total by the elapsed time: 10 replays in 2 seconds are 36000 tics, shown
    // as 18000 a second.
    state.counters["tics_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * DEMO_TICS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeCmdDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
