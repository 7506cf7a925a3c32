#ifndef TW_FRAMEWORK_KEYINPUT_H
#define TW_FRAMEWORK_KEYINPUT_H

class koCmdArgs;
class koFile;
class koStr;

// Key numbers of the keys that carry no printable character of their own.
// Printable keys use their unshifted character; -1 is no key.
enum keyNum_t : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,

    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_SCROLL = 130,
    K_PAUSE = 132,
    K_UPARROW = 133,
    K_DOWNARROW = 134,
    K_LEFTARROW = 135,
    K_RIGHTARROW = 136,
    K_LWIN = 137,
    K_RWIN = 138,
    K_MENU = 139,
    K_ALT = 140,
    K_CTRL = 141,
    K_SHIFT = 142,
    K_INS = 143,
    K_DEL = 144,
    K_PGDN = 145,
    K_PGUP = 146,
    K_HOME = 147,
    K_END = 148,
    K_F1 = 149,
    K_F12 = 160,

    K_KP_HOME = 165,
    K_KP_UPARROW = 166,
    K_KP_PGUP = 167,
    K_KP_LEFTARROW = 168,
    K_KP_5 = 169,
    K_KP_RIGHTARROW = 170,
    K_KP_END = 171,
    K_KP_DOWNARROW = 172,
    K_KP_PGDN = 173,
    K_KP_ENTER = 174,
    K_KP_INS = 175,
    K_KP_DEL = 176,
    K_KP_SLASH = 177,
    K_KP_MINUS = 179,
    K_KP_PLUS = 181,
    K_KP_NUMLOCK = 182,
    K_KP_STAR = 183,
    K_KP_EQUALS = 184,

    K_MOUSE1 = 187,
    K_MOUSE8 = 194,
    K_MWHEELDOWN = 195,
    K_MWHEELUP = 196,
    K_JOY1 = 197,
    K_AUX1 = 230,
    K_PRINT_SCR = 252,
    K_RIGHT_ALT = 253,

    K_LAST_KEY = 255
};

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
