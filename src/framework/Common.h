/*
 * Declares the abstract interface through which other code reaches the engine core for start-up,
 * frames, tools, config writing, printing, errors and key bindings. Calls go through the global
 * pointer common, which Com_InstallCommon fills, so that must run before anything uses the
 * pointer. Nearly all methods are pure virtual and left to an implementing class; the few bodies
 * here need no engine state.
 */
#ifndef TW_FRAMEWORK_COMMON_H
#define TW_FRAMEWORK_COMMON_H

#include <cstdarg>

class koDict;
class koLangDict;

typedef int toolFlag_t;

#if defined(__GNUC__)
// Member functions count the hidden this as argument 1, so the methods below pass 2 for fmt and 3
// for the first variadic value.
#define TW_PRINTF_FORMAT(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#define TW_NORETURN __attribute__((noreturn))
#else
#define TW_PRINTF_FORMAT(fmtIndex, argIndex)
#define TW_NORETURN
#endif

// The common object's interface, shared with the game module and the effects
// runtime: the slot order is a binary interface.
class koCommon {
public:
    virtual ~koCommon() {}

    virtual void Init(int argc, const char** argv, const char* commandText) = 0;
    virtual void Shutdown() = 0;
    virtual void Quit() = 0;
    virtual bool IsInitialized() const = 0;
    virtual void Frame() = 0;
    virtual void GUIFrame(bool runCommands, bool runNetwork) = 0;
    virtual void Async() = 0;
    virtual void StartupVariable(const char* onlyName, bool removeLine) = 0;
    virtual void InitTool(const toolFlag_t tool, const koDict* dict) = 0;
    virtual void ActivateTool(bool toolActive) = 0;
    virtual void WriteConfigToFile(const char* filename) = 0;
    virtual void WriteFlaggedCVarsToFile(const char* filename, int flags, const char* setCmd) = 0;
    virtual void BeginRedirect(char* buffer, int buffersize, void (*flush)(const char*)) = 0;
    virtual void EndRedirect() = 0;
    virtual void SetRefreshOnPrint(bool set) = 0;
    virtual void Printf(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) = 0;
    virtual void VPrintf(const char* fmt, va_list arg) = 0;
    virtual void DPrintf(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) = 0;
    virtual void Warning(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) = 0;
    virtual void DWarning(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) = 0;
    virtual void PrintWarnings() = 0;
    virtual void ClearWarnings(const char* reason) = 0;
    // The noreturn mark lets the compiler drop code after a call, so an implementation must leave
    // by throwing, jumping or ending the process.
    virtual void Error(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) TW_NORETURN = 0;
    virtual void FatalError(const char* fmt, ...) TW_PRINTF_FORMAT(2, 3) TW_NORETURN = 0;
    virtual const koLangDict* GetLanguageDict() = 0;
    virtual const char* KeysFromBinding(const char* bind) = 0;
    virtual const char* BindingFromKey(const char* key) = 0;
    virtual void MaterialKeyForBinding(const char* binding, char* tipMaterial, char* key, bool& wideKey) = 0;
    // These two have their bodies here; the engine does not override them.
    virtual void SetGameSensitivityFactor(float) {}
    virtual void FixupKeyTranslations(const char* src, char* dst, int dstSize);
    virtual int ButtonState(int key) = 0;
    virtual int KeyState(int key) = 0;
};

// Copies src unchanged, cutting it to fit; a null src gives an empty string, and without a usable
// dst nothing is written.
inline void koCommon::FixupKeyTranslations(const char* src, char* dst, int dstSize) {
    if (dst == nullptr || dstSize <= 0) {
        return;
    }
    if (src == nullptr) {
        src = "";
    }
    int i = 0;
    // Stopping at dstSize - 1 keeps a byte for the terminator: with dstSize 4, "abcde" becomes
    // "abc", and with dstSize 1 only the terminator is written.
    for (; i < dstSize - 1 && src[i] != '\0'; i++) {
        dst[i] = src[i];
    }
    dst[i] = '\0';
}

// The engine core. The slot lives with this interface, below every floor
// that prints; the programs' start-up fills it (Com_InstallCommon).
extern koCommon* common;
void Com_InstallCommon();

#endif
