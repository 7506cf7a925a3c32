#ifndef TW_FRAMEWORK_KEYINPUT_H
#define TW_FRAMEWORK_KEYINPUT_H

#include "sys/Sys.h"

class koCmdArgs;
class koFile;
class koStr;

// The key-input layer: key state, bindings and the key names. There is no
// instance; the state lives in KeyInput.cpp.
class koKeyInput {
public:
    static void Init();
    static void Shutdown();

    static void ArgCompletion_KeyName(const koCmdArgs& args, void (*callback)(const char* s));
    static bool GetOverstrikeMode();
    static void SetOverstrikeMode(bool state);
    static bool IsDown(int keyNum);
    static int StringToKeyNum(const char* str);
    // The returned text is valid until the next call.
    static const char* KeyNumToString(int keyNum, bool localized);

    static void SetBinding(int keyNum, const char* binding);
    static const char* GetBinding(int keyNum);
    static int GetUsercmdAction(int keyNum);
    static void WriteBindings(koFile* f);
    // The returned text is valid until the next call.
    static const char* KeysFromBinding(const char* bind);
    static const char* BindingFromKey(const char* key);
    static bool UnbindBinding(const char* bind);
    static int NumBinds(const char* binding);
    static bool KeyIsBoundTo(int keyNum, const char* binding);

    static void PreliminaryKeyEvent(int keyNum, bool down);
    static bool ExecKeyBinding(int keyNum);
    static void ClearStates();
};

// Turns a text that is written between double quotes into a configuration
// script into one that cannot leave its quotes: double quotes become
// apostrophes and line breaks blanks.
void Key_MakeConfigSafe(koStr& text);

#endif
