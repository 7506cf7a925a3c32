#ifndef TW_TESTS_SUPPORT_TESTSERVICES_H
#define TW_TESTS_SUPPORT_TESTSERVICES_H

// Recording stand-ins of the engine services that library code reaches
// through koLib and the global interface pointers. A test creates one
// koTestServices (or derives its fixture from koServicesTest); while it lives,
// every service pointer points at these stand-ins.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lib.h"
#include "sys/Sys.h"

// Thrown by the stand-in's FatalError, distinct from the engine's drop error.
class koTestFatalError : public std::runtime_error {
public:
    explicit koTestFatalError(const std::string& text) : std::runtime_error(text) {}
};

class koTestCommon : public koCommon {
public:
    std::string printed;                // everything Printf/VPrintf/DPrintf/DWarning printed
    std::vector<std::string> warnings;  // the formatted texts given to Warning
    std::vector<std::string> errors;    // texts of Error calls (each also throws koException)
    std::vector<std::string> fatals;    // texts of FatalError calls (each also throws koTestFatalError)
    bool developer = false;             // DPrintf and DWarning print only when set
    koLangDict* languageDict = nullptr;

    void Clear();

    void Init(int, const char**, const char*) override {}
    void Shutdown() override {}
    void Quit() override {}
    bool IsInitialized() const override { return true; }
    void Frame() override {}
    void GUIFrame(bool, bool) override {}
    void Async() override {}
    void StartupVariable(const char*, bool) override {}
    void InitTool(const toolFlag_t, const koDict*) override {}
    void ActivateTool(bool) override {}
    void WriteConfigToFile(const char*) override {}
    void WriteFlaggedCVarsToFile(const char*, int, const char*) override {}
    void BeginRedirect(char*, int, void (*)(const char*)) override {}
    void EndRedirect() override {}
    void SetRefreshOnPrint(bool) override {}
    void Printf(const char* fmt, ...) override;
    void VPrintf(const char* fmt, va_list arg) override;
    void DPrintf(const char* fmt, ...) override;
    void Warning(const char* fmt, ...) override;
    void DWarning(const char* fmt, ...) override;
    void PrintWarnings() override {}
    void ClearWarnings(const char*) override { warnings.clear(); }
    [[noreturn]] void Error(const char* fmt, ...) override;
    [[noreturn]] void FatalError(const char* fmt, ...) override;
    const koLangDict* GetLanguageDict() override { return languageDict; }
    const char* KeysFromBinding(const char*) override { return ""; }
    const char* BindingFromKey(const char*) override { return ""; }
    void MaterialKeyForBinding(const char*, char*, char*, bool&) override {}
    int ButtonState(int) override { return 0; }
    int KeyState(int) override { return 0; }
};

// Cvars as plain name/value texts; names compare without regard to case.
class koTestCVarSystem : public koCVarSystem {
public:
    std::map<std::string, std::string> values;  // lower-case name -> value text
    std::vector<koCVar*> registered;

    void Init() override {}
    void Shutdown() override {}
    bool IsInitialized() const override { return true; }
    void Register(koCVar* cvar) override { registered.push_back(cvar); }
    koCVar* Find(const char*) override { return nullptr; }
    void SetCVarString(const char* name, const char* value, int flags = 0) override;
    void SetCVarBool(const char* name, const bool value, int flags = 0) override;
    void SetCVarInteger(const char* name, const int value, int flags = 0) override;
    void SetCVarFloat(const char* name, const float value, int flags = 0) override;
    const char* GetCVarString(const char* name) const override;
    bool GetCVarBool(const char* name) const override;
    int GetCVarInteger(const char* name) const override;
    float GetCVarFloat(const char* name) const override;
    bool Command(const koCmdArgs&) override { return false; }
    void CommandCompletion(void (*)(const char*)) override {}
    void ArgCompletion(const char*, void (*)(const char*)) override {}
    void SetModifiedFlags(int flags) override { modified |= flags; }
    int GetModifiedFlags() const override { return modified; }
    void ClearModifiedFlags(int flags) override { modified &= ~flags; }
    void ResetFlaggedVariables(int) override {}
    void RemoveFlaggedAutoCompletion(int) override {}
    void WriteFlaggedVariables(int, const char*, koFile*) const override {}
    const koDict* MoveCVarsToDict(int) const override { return nullptr; }
    void SetCVarsFromDict(const koDict&) override {}

private:
    int modified = 0;
};

// A platform with a clock the test sets by hand.
class koTestSys : public koSys {
public:
    int milliseconds = 0;
    double clockTicks = 0.0;
    double ticksPerSecond = 1000000.0;
    std::string debugPrinted;

    void DebugPrintf(const char* fmt, ...) override;
    void DebugVPrintf(const char* fmt, va_list arg) override;
    double GetClockTicks() override { return clockTicks; }
    double ClockTicksPerSecond() override { return ticksPerSecond; }
    int GetProcessorId() override { return 2; }
    const char* GetProcessorString() override { return "generic"; }
    const char* FPU_GetState() override { return ""; }
    bool FPU_StackIsEmpty() override { return true; }
    void FPU_SetFTZ(bool) override {}
    void FPU_SetDAZ(bool) override {}
    void FPU_EnableExceptions(int) override {}
    bool LockMemory(void*, int) override { return true; }
    bool UnlockMemory(void*, int) override { return true; }
    void GetCallStack(uintptr_t*, const int) override {}
    const char* GetCallStackStr(const uintptr_t*, const int) override { return ""; }
    const char* GetCallStackCurStr(int) override { return ""; }
    void ShutdownSymbols() override {}
    uintptr_t DLL_Load(const char*) override { return 0; }
    void* DLL_GetProcAddress(uintptr_t, const char*) override { return nullptr; }
    void DLL_Unload(uintptr_t) override {}
    void DLL_GetFileName(const char* baseName, char* dllName, int maxLength) override;
    // The event the platform makes: windows that feed themselves a click
    // (a list moved by keys) act on it.
    sysEvent_t GenerateMouseButtonEvent(int button, bool down) override {
        return sysEvent_t{SE_KEY, K_MOUSE1 - 1 + button, down ? 1 : 0, 0, nullptr};
    }
    sysEvent_t GenerateMouseMoveEvent(int, int) override { return sysEvent_t{}; }
    void OpenURL(const char*, bool) override {}
    void StartProcess(const char*, bool) override {}
    int Milliseconds() override { return milliseconds; }
};

// A readable and writable file over a byte string, opened by the test file
// system. Seeking from the end counts back from the end, as memory files do.
class koTestFile : public koFile {
public:
    koTestFile(const std::string& name, const std::string& contents, bool writable);
    const char* GetName() override { return name.c_str(); }
    const char* GetFullPath() override { return fullPath.empty() ? name.c_str() : fullPath.c_str(); }
    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;
    int Length() override { return static_cast<int>(data.size()); }
    int64_t Timestamp() override { return timestamp; }
    int Tell() override { return pos; }
    int Seek(long offset, fsOrigin_t origin) override;

    std::string name;
    std::string fullPath;  // what GetFullPath gives when set
    std::string data;
    int pos = 0;
    bool writable;
    int64_t timestamp = 0;
    std::string* sink = nullptr;  // where a written file's bytes go on close
};

// Files live in memory, keyed by relative path; "written" files land in the
// same map when closed, so a test can read back what the code wrote. A disk
// root may be set to serve fixtures from tests/data as a fallback.
class koTestFileSystem : public koFileSystem {
public:
    std::map<std::string, std::string> files;
    std::map<std::string, int64_t> timestamps;
    std::string diskRoot;  // optional: fall back to reading <diskRoot>/<relative path>
    std::map<std::string, std::string> fullPaths;   // optional: where a file opened for reading lies
    std::vector<std::string> opened;                // relative paths asked for, in order
    std::map<std::string, std::string> writeBases;  // the base path cvar each WriteFile named
    std::string readOnlyFolder;                     // writes below this prefix fail, as in a read-only folder
    bool failWrittenFiles = false;  // files written whole fail at their close, as on a full disk
    int readCount = 0;

    void Init() override {}
    void Restart() override {}
    void Shutdown(bool) override {}
    bool IsInitialized() const override { return true; }
    bool PerformingCopyFiles() const override { return false; }
    koModList* ListMods() override { return nullptr; }
    void FreeModList(koModList*) override {}
    // The files of the map directly inside the folder with the extension.
    koFileList* ListFiles(const char* relativePath, const char* extension, bool, bool fullRelativePath,
                          const char*) override;
    koFileList* ListFilesTree(const char*, const char*, bool, const char*) override { return nullptr; }
    void FreeFileList(koFileList* fileList) override;
    const char* OSPathToRelativePath(const char* OSPath) override;
    const char* RelativePathToOSPath(const char* relativePath, const char*) override { return relativePath; }
    const char* BuildOSPath(const char*, const char*, const char* relativePath) override {
        return relativePath;
    }
    void CreateOSPath(const char*) override {}
    bool FileIsInPAK(const char*) override { return false; }
    void UpdatePureServerChecksums() override {}
    bool UpdateGamePakChecksums() override { return false; }
    pureListReply_t SetPureServerChecksums(const int[], int, int[], int*) override { return PURE_OK; }
    void GetPureServerChecksums(int[], int, int*) override {}
    void SetRestartChecksums(const int[], int) override {}
    void ClearPureChecksums() override {}
    int GetOSMask() override { return 0; }
    int ReadFile(const char* relativePath, void** buffer, int64_t* timestamp) override;
    void FreeFile(void* buffer) override;
    int WriteFile(const char* relativePath, const void* buffer, int size, const char* basePath) override;
    void RemoveFile(const char* relativePath) override { files.erase(relativePath); }
    bool RenameFile(const char* fromRelative, const char* toRelative, const char*) override;
    // Files of the current game folder are keyed by their relative path alone.
    bool RemoveFileInFolder(const char* relativePath, const char*) override {
        return files.erase(relativePath) != 0;
    }
    koFile* OpenFileRead(const char* relativePath, bool, const char*) override;
    koFile* OpenFileWrite(const char* relativePath, const char*) override;
    koFile* OpenFileAppend(const char* relativePath, bool, const char*) override;
    koFile* OpenFileByMode(const char* relativePath, fsMode_t mode) override;
    koFile* OpenExplicitFileRead(const char* OSPath) override { return OpenFileRead(OSPath, true, nullptr); }
    koFile* OpenExplicitFileWrite(const char* OSPath) override { return OpenFileWrite(OSPath, nullptr); }
    koFile* OpenExplicitFileAppend(const char* OSPath) override {
        return OpenFileAppend(OSPath, false, nullptr);
    }
    void CloseFile(koFile* f) override;
    // Files named by system paths live in the same map as the rest.
    bool RenameExplicitFile(const char* fromOSPath, const char* toOSPath) override {
        return RenameFile(fromOSPath, toOSPath, nullptr);
    }
    bool CloseWrittenFile(koFile* f) override {
        CloseFile(f);
        return !failWrittenFiles;
    }
    void BackgroundDownload(backgroundDownload_s*) override {}
    void ResetReadCount() override { readCount = 0; }
    int GetReadCount() override { return readCount; }
    void AddToReadCount(int c) override { readCount += c; }
    void FindDLL(const char*, char dllPath[1024], bool) override { dllPath[0] = '\0'; }
    void ClearDirCache() override {}
    bool HasVELK() const override { return false; }
    bool RunningVELK() const override { return false; }
    void CopyFile(const char*, const char*) override {}
    int ValidateDownloadPakForChecksum(int, char path[1024], bool) override {
        path[0] = '\0';
        return 0;
    }
    koFile* MakeTemporaryFile() override { return new koTestFile("*temp*", "", true); }
    int AddZipFile(const char*) override { return 0; }
    findFileResult_t FindFile(const char* path, bool) override;
    int GetNumMaps() override { return 0; }
    const koDict* GetMapDecl(int) override { return nullptr; }
    void FindMapScreenshot(const char*, char* buf, int len) override {
        if (len > 0)
            buf[0] = '\0';
    }
    bool FilenameCompare(const char* s1, const char* s2) const override;
    bool InProductionMode() override { return false; }
    void StartBackgroundDownloadThread() override {}
    koFile* OpenFileReadFlags(const char* relativePath, int, pack_t**, bool, const char*) override {
        return OpenFileRead(relativePath, true, nullptr);
    }

private:
    bool Lookup(const std::string& path, std::string& contents, int64_t& stamp) const;
    std::string osPathBuffer;
};

// Installs the stand-ins into koLib's pointers and the global interface
// pointers for its lifetime, and puts the previous values back afterwards.
class koTestServices {
public:
    koTestServices();
    ~koTestServices();
    koTestServices(const koTestServices&) = delete;
    koTestServices& operator=(const koTestServices&) = delete;

    koTestCommon common;
    koTestCVarSystem cvars;
    koTestSys sys;
    koTestFileSystem files;

private:
    koCommon* savedCommon;
    koCVarSystem* savedCVars;
    koSys* savedSys;
    koFileSystem* savedFiles;
    koLibSettings savedSettings;
};

// A fixture that owns a koTestServices as `services`.
class koServicesTest : public ::testing::Test {
protected:
    koTestServices services;
};

#endif
