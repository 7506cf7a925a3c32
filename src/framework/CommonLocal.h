#ifndef TW_FRAMEWORK_COMMONLOCAL_H
#define TW_FRAMEWORK_COMMONLOCAL_H

#include <atomic>
#include <cstdint>

#include "framework/Common.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/List.h"
#include "library/Str.h"

class koFile;
class koCVar;
class koDeclManager;
class koGame;
class koGameEdit;
class koSession;

enum errorLevel_t : int {
    ERRLEVEL_NONE = 0,
    ERRLEVEL_FATAL = 1,
    ERRLEVEL_DROP = 2,
};

class koCommonLocal : public koCommon {
public:
    static constexpr int MAX_PRINT_MSG = 4096;
    static constexpr int MAX_WARNING_LIST = 256;

    koCommonLocal();
    ~koCommonLocal() override;

    void Init(int argc, const char** argv, const char* commandText) override;
    void Shutdown() override;
    void Quit() override;
    bool IsInitialized() const override { return startupComplete; }
    void Frame() override;
    void GUIFrame(bool runCommands, bool runNetwork) override;
    void Async() override;
    void StartupVariable(const char* onlyName, bool removeLine) override;
    void InitTool(const toolFlag_t tool, const koDict* dict) override;
    void ActivateTool(bool toolActive) override;
    void WriteConfigToFile(const char* filename) override;
    void WriteFlaggedCVarsToFile(const char* filename, int flags, const char* setCmd) override;
    void BeginRedirect(char* buffer, int buffersize, void (*flush)(const char*)) override;
    void EndRedirect() override;
    void SetRefreshOnPrint(bool set) override;
    void Printf(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    void VPrintf(const char* fmt, va_list arg) override;
    void DPrintf(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    void Warning(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    void DWarning(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    void PrintWarnings() override;
    void ClearWarnings(const char* reason) override;
    [[noreturn]] void Error(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    [[noreturn]] void FatalError(const char* fmt, ...) override TW_PRINTF_FORMAT(2, 3);
    const koLangDict* GetLanguageDict() override { return &languageStrings; }
    const char* KeysFromBinding(const char* bind) override;
    const char* BindingFromKey(const char* key) override;
    void MaterialKeyForBinding(const char* binding, char* tipMaterial, char* key, bool& wideKey) override;
    int ButtonState(int key) override;
    int KeyState(int key) override;

    void InitGame();
    void ShutdownGame(bool forReload);
    void SingleAsyncTic();
    void InitSIMD();
    void InitRenderSystem();
    void InitCommands();
    void InitLanguageDict();
    void LoadGameDLL();
    void UnloadGameDLL();
    void LoadVFEDLL();
    void UnloadVFEDLL();
    void RefreshVFEBindings();
    // Starts a bound effects runtime, falling back to the stub when it refuses.
    void StartVFE();
    void SetMachineSpec();
    // The quality level a machine qualifies for: 0 low to 3 ultra.
    static int MachineSpecLevel(double ghz, int videoRam, int systemRam, bool oldCard);
    void WriteConfiguration();
    void CloseLogFile();
    void PrintLoadingMessage(const char* text);
    void DumpWarnings();

    // Localisation tools: rewrite GUI and map texts as "#str_" identifiers.
    void LocalizeGui(const char* fileName, koLangDict& table);
    void LocalizeMapData(const char* dataFileName, koLangDict& table);
    void LocalizeSpecificMapData(const char* mapName, koLangDict& table, const koLangDict& replacements);

    // Start-up command lines.
    void ParseCommandLine(int argc, const char** argv);
    void ClearCommandLine();
    bool SafeMode();
    void CheckToolMode();
    bool AddStartupCommands();

    // Read by tests and by the frame.
    int GetErrorState() const { return errorState; }
    const char* GetLastErrorText() const { return lastErrorText; }
    int GetNumWarnings() const { return uniqueWarnings.Num(); }
    const char* GetWarning(int i) const { return uniqueWarnings[i].c_str(); }
    int GetNumErrors() const { return uniqueErrors.Num(); }
    bool InShutdown() const { return inShutdown.load(); }
    // Test hook: lets a test see drops and storms without ending the process.
    void ResetErrorState() { errorState = ERRLEVEL_NONE; }
    // Test hook: lets a test run what only a started engine does.
    void SetStartupComplete(bool complete) { startupComplete = complete; }

    // The tic computation of Async, apart from the clock and the lock.
    static int TicsToRun(int now, int& lastTicMsec, bool preciseTic, float timescale);
    // Advances the burst counters and tells whether this error is the
    // fatal one of a storm.
    static bool ErrorStormIsFatal(int now, int& lastErrorTime, int& errorCount);

private:
    void LoadingMessage(const char* id);
    void OpenLogFile();
    void PrintToLog(const char* text);

    bool startupComplete;
    bool refreshScreenOnPrint;
    int errorState;
    std::atomic<bool> inShutdown;
    koFile* logFileHandle;
    char lastErrorText[MAX_PRINT_MSG];
    char* redirectBuffer;
    int redirectBufferSize;
    void (*redirectFlush)(const char*);
    koStr warningHeading;
    koList<koStr> uniqueWarnings;
    koList<koStr> uniqueErrors;
    uintptr_t gameModuleHandle;
    uintptr_t vfeModuleHandle;
    void (*vfeBindHook)(koGame*, koGameEdit*, koSession*);
    koLangDict languageStrings;

    int lastTicMsec;  // tic thread only
    bool firstRun;
    // The save path holds a user configuration that could not be read: the
    // automatic write would put the defaults over the player's settings.
    bool configUnread;
};

extern koCommonLocal commonLocal;

// Engine clock shared by the main and tic threads.
extern std::atomic<int> com_ticNumber;
extern int com_frameTime;
extern int com_frameNumber;
extern bool com_editorActive;
extern int com_editors;
extern int time_gameFrame;
extern int time_gameDraw;
extern int time_frontend;
extern int time_backend;
extern char version[256];

// Tool bits of com_editors.
enum {
    EDITOR_NONE = 0,
    EDITOR_RADIANT = 0x2,
    EDITOR_GUI = 0x4,
    EDITOR_DEBUGGER = 0x8,
    EDITOR_MATERIAL = 0x1000,
};

static constexpr int MAX_CONSOLE_LINES = 32;
extern koCmdArgs com_consoleLines[MAX_CONSOLE_LINES];
extern int com_numConsoleLines;
extern bool com_commandLineOverflow;  // commands beyond the 32nd were dropped

extern koCVar com_developer;
extern koCVar com_logFile;
extern koCVar com_logFileName;
extern koCVar com_timestampPrints;
extern koCVar com_timescale;
extern koCVar com_preciseTic;
extern koCVar com_asyncInput;
extern koCVar com_skipRenderer;
extern koCVar com_forceGenericSIMD;
extern koCVar com_speeds;

void Com_Error_f(const koCmdArgs& args);
void Com_Quit_f(const koCmdArgs& args);
void Com_WriteConfig_f(const koCmdArgs& args);
// Keeps, in order, the paths under "strings/" that belong to the language.
void FilterLangList(koList<koStr>* list, koStr language);
void Com_SetMachineSpec_f(const koCmdArgs& args);
// Registers with a declaration manager the declaration types whose classes
// live on the floors above it (materials, sound shaders, effects), each
// through its own floor; the manager's Init calls it (declRegisterUpperTypes).
void Com_RegisterDeclTypes(koDeclManager& manager);
void Com_ExecMachineSpec_f(const koCmdArgs& args);

#endif
