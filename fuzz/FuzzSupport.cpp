#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/Compressor.h"
#include "framework/DeclFixture.h"
#include "library/Lib.h"
#include "library/math/Math.h"

koTestServices& FuzzServices() {
    // Never destroyed: the engine's own objects may still point at the
    // stand-ins while static destructors run.
    static koTestServices* services = [] {
        koTestServices* s = new koTestServices;
        koLib::Init();
        return s;
    }();
    return *services;
}

namespace {

koCVar* staticCVars = nullptr;

void StartEngineCommandSystems() {
    cmdSystemLocal.Init();
    localCVarSystem.Init();
    // Registering closes the list of static cvars; opening it again lets a
    // restart register them anew.
    koCVar::staticVars = staticCVars;
    koCVar::RegisterStaticVars();
}

}  // namespace

void FuzzUseEngineCommandSystems() {
    static const bool started = [] {
        FuzzServices();
        cmdSystem = &cmdSystemLocal;
        cvarSystem = koLib::cvarSystem = &localCVarSystem;
        staticCVars = koCVar::staticVars;
        StartEngineCommandSystems();
        // As the engine does when it quits: cvars an input created belong
        // to the system, not to whoever set them.
        std::atexit([] { localCVarSystem.Shutdown(); });
        return true;
    }();
    (void)started;
}

void FuzzRestartEngineCommandSystems() {
    FuzzUseEngineCommandSystems();
    localCVarSystem.Shutdown();
    cmdSystemLocal.Shutdown();
    StartEngineCommandSystems();
}

void FuzzStartMath() {
    static const bool started = [] {
        koMath::Init();
        return true;
    }();
    (void)started;
}

koDeclTestFileSystem* FuzzNewDeclFiles() {
    FuzzStartMath();
    koDeclTestFileSystem* fs = new koDeclTestFileSystem;
    fileSystem = koLib::fileSystem = fs;
    game = new koRecordingGame;
    com_editors = 0;
    return fs;
}

void FuzzForgetOutput() {
    koTestServices& s = FuzzServices();
    s.common.Clear();
    s.sys.debugPrinted.clear();
    s.files.files.clear();
    s.files.timestamps.clear();
    s.files.opened.clear();
}

namespace {

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw_fuzz_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(FuzzTempDir(), ignored);
    });
    return pattern;
}

}  // namespace

const std::string& FuzzTempDir() {
    // Never destroyed, so the exit handler that removes it can still read it.
    static const std::string* dir = new std::string(MakeTempDir());
    return *dir;
}

const koFuzzCompressorAlloc fuzzCompressorSchemes[FUZZ_NUM_COMPRESSOR_SCHEMES] = {
    koCompressor::AllocNoCompression, koCompressor::AllocBitStream,
    koCompressor::AllocRunLength,     koCompressor::AllocRunLength_ZeroBased,
    koCompressor::AllocHuffman,       koCompressor::AllocArithmetic,
    koCompressor::AllocLZSS,          koCompressor::AllocLZSS_WordAligned,
    koCompressor::AllocLZW,
};
