/*
 * Keeps one record per key number with its pressed state, its command text and the user action
 * derived from that text. Console commands and other callers change bindings through SetBinding,
 * which keeps text and action in step. Key events arrive at PreliminaryKeyEvent, which records the
 * state, and at ExecKeyBinding, which queues the bound command or leaves the key to the user
 * command code. Names and numbers are converted both ways for the console, for display and for the
 * lines WriteBindings puts in a configuration. Init must run first, since without the table
 * lookups answer as if nothing were bound.
 */
#include "framework/KeyInput.h"

#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/UsercmdGen.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

// binding and usercmdAction must change together, which is why both are written in SetBinding
// only.
struct keyRecord_t {
    bool down = false;
    koStr binding;
    // 0 means the binding is ordinary command text, which ExecKeyBinding sends to the command
    // buffer.
    int32_t usercmdAction = 0;
};

// Several names may share a number, as CTRL, LEFTCTRL and RIGHTCTRL share 141, so a name leads to
// one number but not always back to the same name.
struct keyName_t {
    const char* name;
    int keynum;
    const char* strId;  // shown to the player through the language table
};

// A number shows as the first row that carries it.
const keyName_t keynames[] = {
    {"TAB", 9, "#str_07018"},
    {"ENTER", 13, "#str_07019"},
    {"ESCAPE", 27, "#str_07020"},
    {"SPACE", 32, "#str_07021"},
    {"BACKSPACE", 127, "#str_07022"},
    {"UPARROW", 133, "#str_07023"},
    {"DOWNARROW", 134, "#str_07024"},
    {"LEFTARROW", 135, "#str_07025"},
    {"RIGHTARROW", 136, "#str_07026"},
    {"ALT", 140, "#str_07027"},
    {"RIGHTALT", 253, "#str_07027"},
    {"LEFTALT", 140, "#str_07027"},
    {"CTRL", 141, "#str_07028"},
    {"LEFTCTRL", 141, "#str_07028"},
    {"RIGHTCTRL", 141, "#str_07028"},
    {"SHIFT", 142, "#str_07029"},
    {"LEFTSHIFT", 142, "#str_07029"},
    {"RIGHTSHIFT", 142, "#str_07029"},
    {"LWIN", 137, "#str_07030"},
    {"RWIN", 138, "#str_07031"},
    {"MENU", 139, "#str_07032"},
    {"COMMAND", 128, "#str_07033"},
    {"CAPSLOCK", 129, "#str_07034"},
    {"SCROLL", 130, "#str_07035"},
    {"PRINTSCREEN", 252, "#str_07179"},
    {"F1", 149, "#str_07036"},
    {"F2", 150, "#str_07037"},
    {"F3", 151, "#str_07038"},
    {"F4", 152, "#str_07039"},
    {"F5", 153, "#str_07040"},
    {"F6", 154, "#str_07041"},
    {"F7", 155, "#str_07042"},
    {"F8", 156, "#str_07043"},
    {"F9", 157, "#str_07044"},
    {"F10", 158, "#str_07045"},
    {"F11", 159, "#str_07046"},
    {"F12", 160, "#str_07047"},
    {"INS", 143, "#str_07048"},
    {"DEL", 144, "#str_07049"},
    {"PGDN", 145, "#str_07050"},
    {"PGUP", 146, "#str_07051"},
    {"HOME", 147, "#str_07052"},
    {"END", 148, "#str_07053"},
    {"MOUSE1", 187, "#str_07054"},
    {"MOUSE2", 188, "#str_07055"},
    {"MOUSE3", 189, "#str_07056"},
    {"MOUSE4", 190, "#str_07057"},
    {"MOUSE5", 191, "#str_07058"},
    {"MOUSE6", 192, "#str_07059"},
    {"MOUSE7", 193, "#str_07060"},
    {"MOUSE8", 194, "#str_07061"},
    {"MWHEELUP", 196, "#str_07131"},
    {"MWHEELDOWN", 195, "#str_07132"},
    {"JOY1", 197, "#str_07062"},
    {"JOY2", 198, "#str_07063"},
    {"JOY3", 199, "#str_07064"},
    {"JOY4", 200, "#str_07065"},
    {"JOY5", 201, "#str_07066"},
    {"JOY6", 202, "#str_07067"},
    {"JOY7", 203, "#str_07068"},
    {"JOY8", 204, "#str_07069"},
    {"JOY9", 205, "#str_07070"},
    {"JOY10", 206, "#str_07071"},
    {"JOY11", 207, "#str_07072"},
    {"JOY12", 208, "#str_07073"},
    {"JOY13", 209, "#str_07074"},
    {"JOY14", 210, "#str_07075"},
    {"JOY15", 211, "#str_07076"},
    {"JOY16", 212, "#str_07077"},
    {"JOY17", 213, "#str_07078"},
    {"JOY18", 214, "#str_07079"},
    {"JOY19", 215, "#str_07080"},
    {"JOY20", 216, "#str_07081"},
    {"JOY21", 217, "#str_07082"},
    {"JOY22", 218, "#str_07083"},
    {"JOY23", 219, "#str_07084"},
    {"JOY24", 220, "#str_07085"},
    {"JOY25", 221, "#str_07086"},
    {"JOY26", 222, "#str_07087"},
    {"JOY27", 223, "#str_07088"},
    {"JOY28", 225, "#str_07089"},
    {"JOY29", 226, "#str_07090"},
    {"JOY30", 227, "#str_07091"},
    {"JOY31", 228, "#str_07092"},
    {"JOY32", 229, "#str_07093"},
    {"AUX1", 230, "#str_07094"},
    {"AUX2", 233, "#str_07095"},
    {"AUX3", 234, "#str_07096"},
    {"AUX4", 235, "#str_07097"},
    {"AUX5", 237, "#str_07098"},
    {"AUX6", 238, "#str_07099"},
    {"AUX7", 239, "#str_07100"},
    {"AUX8", 240, "#str_07101"},
    {"AUX9", 243, "#str_07102"},
    {"AUX10", 244, "#str_07103"},
    {"AUX11", 245, "#str_07104"},
    {"AUX12", 246, "#str_07105"},
    {"AUX13", 247, "#str_07106"},
    {"AUX14", 248, "#str_07107"},
    {"AUX15", 250, "#str_07108"},
    {"AUX16", 251, "#str_07109"},
    {"KP_HOME", 165, "#str_07110"},
    {"KP_UPARROW", 166, "#str_07111"},
    {"KP_PGUP", 167, "#str_07112"},
    {"KP_LEFTARROW", 168, "#str_07113"},
    {"KP_5", 169, "#str_07114"},
    {"KP_RIGHTARROW", 170, "#str_07115"},
    {"KP_END", 171, "#str_07116"},
    {"KP_DOWNARROW", 172, "#str_07117"},
    {"KP_PGDN", 173, "#str_07118"},
    {"KP_ENTER", 174, "#str_07119"},
    {"KP_INS", 175, "#str_07120"},
    {"KP_DEL", 176, "#str_07121"},
    {"KP_SLASH", 177, "#str_07122"},
    {"KP_MINUS", 179, "#str_07123"},
    {"KP_PLUS", 181, "#str_07124"},
    {"KP_NUMLOCK", 182, "#str_07125"},
    {"KP_STAR", 183, "#str_07126"},
    {"KP_EQUALS", 184, "#str_07127"},
    {"PAUSE", 132, "#str_07128"},
    {"SEMICOLON", 59, "#str_07129"},
    {"APOSTROPHE", 39, "#str_07130"},
    {nullptr, 0, nullptr},
};

// Used for completion only. These keys need no row in keynames because StringToKeyNum takes a
// single character as its own number; semicolon and apostrophe are left out here and have names
// there.
const char unnamedkeys[] = "*,-=./[\\]1234567890abcdefghijklmnopqrstuvwxyz";

// No entry may be longer than 16 characters, the number of key presses lastKeys remembers.
const char* const cheatCodes[] = {
    "tarnwick", "lanternfly", "ironsight", "quietmoth", "emberfall", "driftwood", nullptr,
};

// Every key number fits an unsigned char, so lastKeys stores it without loss.
constexpr int MAX_KEYS = 256;

// Null before Init and after Shutdown; ValidKey tests for this along with the range.
keyRecord_t* keys = nullptr;
bool key_overstrikeMode = false;
// The last 16 presses, stored twice, 16 places apart, so that a run crossing the end of the ring
// can still be read as one piece.
unsigned char lastKeys[32];
int lastKeyIndex = 0;
// Room for "0xff" and its terminator. KeyNumToString returns this buffer, so its next call may
// overwrite an earlier result.
char tinystr[5];
char keyName[1024];

bool ValidKey(int keyNum) {
    return keys != nullptr && keyNum >= 0 && keyNum < MAX_KEYS;
}

// The language table's text, or the identifier itself while there is none.
const char* LanguageText(const char* id) {
    const koLangDict* dict = common != nullptr ? common->GetLanguageDict() : nullptr;
    if (dict == nullptr) {
        return id;
    }
    const char* text = dict->GetString(id);
    return text != nullptr ? text : id;
}

void Key_Bind_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2) {
        common->Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int b = koKeyInput::StringToKeyNum(args.GetArg(1));
    if (b == -1) {
        common->Printf("\"%s\" isn't a valid key\n", args.GetArg(1));
        return;
    }
    if (args.ArgCount() == 2) {
        // Indexing without ValidKey's range test works because StringToKeyNum returns only -1 or a
        // number from 0 to 255.
        if (keys[b].binding.Length() != 0) {
            common->Printf("\"%s\" = \"%s\"\n", args.GetArg(1), keys[b].binding.c_str());
        } else {
            common->Printf("\"%s\" is not bound\n", args.GetArg(1));
        }
        return;
    }
    // Joined whole: no length limit of its own.
    koStr cmd;
    for (int i = 2; i < args.ArgCount(); i++) {
        cmd.Append(args.GetArg(i));
        // No space after the last word: "bind x say hello" stores "say hello".
        if (i != args.ArgCount() - 1) {
            cmd.Append(' ');
        }
    }
    koKeyInput::SetBinding(b, cmd.c_str());
}

// Takes a key number, not a name, and only one argument as the command, so a command of several
// words must be quoted.
void Key_BindUnBindTwo_f(const koCmdArgs& args) {
    if (args.ArgCount() < 3) {
        common->Printf("bindunbindtwo <keynum> [command]\n");
        return;
    }
    int key = std::atoi(args.GetArg(1));
    if (key < 0 || key >= MAX_KEYS) {
        return;
    }
    koStr bind = args.GetArg(2);
    // If the command already sits on keys 10 and 11, binding it to 12 clears both and leaves 12
    // alone. Binding it to 10 again clears nothing, since that key already has it.
    if (bind.Length() != 0 && koKeyInput::NumBinds(bind.c_str()) >= 2 &&
        !koKeyInput::KeyIsBoundTo(key, bind.c_str())) {
        koKeyInput::UnbindBinding(bind.c_str());
    }
    koKeyInput::SetBinding(key, bind.c_str());
}

void Key_Unbind_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("unbind <key> : remove commands from a key\n");
        return;
    }
    int b = koKeyInput::StringToKeyNum(args.GetArg(1));
    if (b != -1) {
        koKeyInput::SetBinding(b, "");
        return;
    }
    // Text that names no key is taken as a command and removed from every key bound to it. Key
    // names are tried first, so they win over a command spelled the same.
    if (args.GetArg(1)[0] != '\0' && koKeyInput::UnbindBinding(args.GetArg(1))) {
        return;
    }
    common->Printf("\"%s\" isn't a valid key\n", args.GetArg(1));
}

void Key_Unbindall_f(const koCmdArgs&) {
    for (int i = 0; i < MAX_KEYS; i++) {
        koKeyInput::SetBinding(i, "");
    }
}

void Key_ListBinds_f(const koCmdArgs&) {
    for (int i = 0; i < MAX_KEYS; i++) {
        if (keys[i].binding.Length() != 0) {
            common->Printf("%s \"%s\"\n", koKeyInput::KeyNumToString(i, false), keys[i].binding.c_str());
        }
    }
}

}  // namespace

// Bindings are written between double quotes on one line, so those characters must not occur in
// them. Each is replaced by a single character in place: say "hi" becomes say 'hi'. The original
// can't be recovered from the result.
void Key_MakeConfigSafe(koStr& text) {
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '"') {
            text[i] = '\'';
        } else if (text[i] == '\n' || text[i] == '\r') {
            text[i] = ' ';
        }
    }
}

void koKeyInput::Init() {
    // A second Init keeps the table and with it the bindings.
    if (keys == nullptr) {
        keys = new keyRecord_t[MAX_KEYS];
    }
    Sys_SetKeyStatesClear(ClearStates);
    cmdSystem->AddCommand("bind", Key_Bind_f, CMDF_SYSTEM, "binds a command to a key", ArgCompletion_KeyName);
    cmdSystem->AddCommand("bindunbindtwo", Key_BindUnBindTwo_f, CMDF_SYSTEM,
                          "binds a key but unbinds it first if there are more than two binds");
    cmdSystem->AddCommand("unbind", Key_Unbind_f, CMDF_SYSTEM, "unbinds any command from a key",
                          ArgCompletion_KeyName);
    cmdSystem->AddCommand("unbindall", Key_Unbindall_f, CMDF_SYSTEM, "unbinds any commands from all keys");
    cmdSystem->AddCommand("listBinds", Key_ListBinds_f, CMDF_SYSTEM, "lists key bindings");
}

void koKeyInput::Shutdown() {
    delete[] keys;
    // Makes ValidKey refuse every key from here on and lets Init allocate a new table.
    keys = nullptr;
}

void koKeyInput::ArgCompletion_KeyName(const koCmdArgs& args, void (*callback)(const char* s)) {
    for (const char* c = unnamedkeys; *c != '\0'; c++) {
        callback(va("%s %c", args.GetArg(0), *c));
    }
    for (const keyName_t* kn = keynames; kn->name != nullptr; kn++) {
        callback(va("%s %s", args.GetArg(0), kn->name));
    }
}

bool koKeyInput::GetOverstrikeMode() {
    return key_overstrikeMode;
}

void koKeyInput::SetOverstrikeMode(bool state) {
    key_overstrikeMode = state;
}

bool koKeyInput::IsDown(int keyNum) {
    return ValidKey(keyNum) && keys[keyNum].down;
}

// Tries a single character, then the 0x form, then the names. Returns -1 for null, empty or
// unknown text.
int koKeyInput::StringToKeyNum(const char* str) {
    if (str == nullptr || str[0] == '\0') {
        return -1;
    }
    if (str[1] == '\0') {
        // Through unsigned char, or characters above 127 would turn negative where char is signed.
        return static_cast<unsigned char>(str[0]);
    }
    // Reads back what KeyNumToString writes for unnamed keys, in lower-case digits: "0x1b" gives 1
    // * 16 + 11 = 27.
    if (std::strlen(str) == 4 && str[0] == '0' && str[1] == 'x') {
        int n = 0;
        for (int i = 2; i < 4; i++) {
            char c = str[i];
            n *= 16;
            if (c >= '0' && c <= '9') {
                n += c - '0';
            } else if (c >= 'a' && c <= 'f') {
                n += c - 'a' + 10;
            }
        }
        return n;
    }
    for (const keyName_t* kn = keynames; kn->name != nullptr; kn++) {
        if (koStr::Icmp(str, kn->name) == 0) {
            return kn->keynum;
        }
    }
    return -1;
}

// The result may be a table name, a language string or tinystr, so callers that keep it must copy
// it.
const char* koKeyInput::KeyNumToString(int keyNum, bool localized) {
    if (keyNum == -1) {
        return "<KEY NOT FOUND>";
    }
    // As unsigned, a negative number becomes huge, so one comparison refuses both ends of the
    // range.
    if (static_cast<unsigned int>(keyNum) > 255) {
        return "<OUT OF RANGE>";
    }
    // The three excluded characters would upset a command line. 59 and 39 have names in the table,
    // and the double quote, 34, comes out as "0x22".
    if (keyNum > 32 && keyNum < 127 && keyNum != '"' && keyNum != ';' && keyNum != '\'') {
        // Gives the character for this key on the current layout, which may differ from keyNum;
        // WriteBindings checks for that.
        tinystr[0] = static_cast<char>(Sys_MapCharForKey(keyNum));
        tinystr[1] = '\0';
        return tinystr;
    }
    // The first match wins, so 140 is always ALT and never LEFTALT.
    for (const keyName_t* kn = keynames; kn->name != nullptr; kn++) {
        if (kn->keynum == keyNum) {
            if (localized && kn->strId[0] == '#') {
                return LanguageText(kn->strId);
            }
            return kn->name;
        }
    }
    // An unnamed key such as 224 is shown to the player as its character, while the unlocalized
    // form is "0xe0", which StringToKeyNum can read.
    if (localized && keyNum > 160) {
        tinystr[0] = static_cast<char>(keyNum);
        tinystr[1] = '\0';
    } else {
        koStr::snPrintf(tinystr, sizeof(tinystr), "0x%02x", keyNum);
    }
    return tinystr;
}

void koKeyInput::SetBinding(int keyNum, const char* binding) {
    if (!ValidKey(keyNum)) {
        return;
    }
    if (binding == nullptr) {
        binding = "";
    }
    // No action may stay counted as held across a rebinding.
    usercmdGen->Clear();
    keys[keyNum].binding = binding;
    // Worked out once here so that key events need not look at the text.
    keys[keyNum].usercmdAction = usercmdGen->CommandStringUsercmdData(binding);
    // Bindings are not cvars, so the archive flag has to be raised by hand to mark the change.
    cvarSystem->SetModifiedFlags(CVF_ARCHIVE);
}

const char* koKeyInput::GetBinding(int keyNum) {
    if (!ValidKey(keyNum)) {
        return "";
    }
    return keys[keyNum].binding.c_str();
}

int koKeyInput::GetUsercmdAction(int keyNum) {
    if (!ValidKey(keyNum)) {
        return 0;
    }
    return keys[keyNum].usercmdAction;
}

void koKeyInput::WriteBindings(koFile* f) {
    // Executing the file first clears every key, so unbound keys need no line of their own.
    f->Printf("unbindall\n");
    if (keys == nullptr) {
        return;
    }
    for (int i = 0; i < MAX_KEYS; i++) {
        if (keys[i].binding.Length() == 0) {
            continue;
        }
        // Mends a fault: a key whose layout character is a quote or a line
        // break broke the line out of its quotes; such a key goes by number.
        koStr name = KeyNumToString(i, false);
        if (name.Length() == 1 && (name[0] == '"' || name[0] == ';' || name[0] == '\n' || name[0] == '\r' ||
                                   name[0] == '\\' || name[0] == '\0')) {
            // StringToKeyNum returns the same number from this form: key 97 is written as 0x61,
            // and 6 * 16 + 1 = 97.
            name = va("0x%02x", i);
        }
        // Mends a fault: a quote or line break in a binding, written as it is,
        // let the rest of it run as commands when the configuration was executed.
        koStr binding = keys[i].binding;
        // Works on a copy; the live binding keeps its quotes.
        Key_MakeConfigSafe(binding);
        f->Printf("bind \"%s\" \"%s\"\n", name.c_str(), binding.c_str());
    }
}

// Lists every key with this binding, ignoring case, joined by a separator from the language table.
// The text is in lower case and stays valid until the next call.
const char* koKeyInput::KeysFromBinding(const char* bind) {
    keyName[0] = '\0';
    if (bind != nullptr && bind[0] != '\0' && keys != nullptr) {
        for (int i = 0; i < MAX_KEYS; i++) {
            if (koStr::Icmp(keys[i].binding.c_str(), bind) == 0) {
                if (keyName[0] != '\0') {
                    koStr::Append(keyName, sizeof(keyName), LanguageText("#str_07183"));
                }
                koStr::Append(keyName, sizeof(keyName), KeyNumToString(i, true));
            }
        }
    }
    // Reached for a null or empty binding as well as for one that no key has.
    if (keyName[0] == '\0') {
        koStr::Copynz(keyName, LanguageText("#str_07133"), sizeof(keyName));
    }
    for (char* c = keyName; *c != '\0'; c++) {
        *c = koStr::ToLower(*c);
    }
    return keyName;
}

// Returns null for an unknown key and an empty string for a known key without a binding, while
// GetBinding returns an empty string for both.
const char* koKeyInput::BindingFromKey(const char* key) {
    int keyNum = StringToKeyNum(key);
    if (!ValidKey(keyNum)) {
        return nullptr;
    }
    return keys[keyNum].binding.c_str();
}

bool koKeyInput::UnbindBinding(const char* binding) {
    // An empty string would match every unbound key, so it is refused; NumBinds does the same.
    if (binding == nullptr || binding[0] == '\0' || keys == nullptr) {
        return false;
    }
    bool unbound = false;
    for (int i = 0; i < MAX_KEYS; i++) {
        if (koStr::Icmp(keys[i].binding.c_str(), binding) == 0) {
            SetBinding(i, "");
            unbound = true;
        }
    }
    return unbound;
}

int koKeyInput::NumBinds(const char* binding) {
    if (binding == nullptr || binding[0] == '\0' || keys == nullptr) {
        return 0;
    }
    int count = 0;
    for (int i = 0; i < MAX_KEYS; i++) {
        if (koStr::Icmp(keys[i].binding.c_str(), binding) == 0) {
            count++;
        }
    }
    return count;
}

// Unlike NumBinds this accepts an empty binding, which matches a key that has none.
bool koKeyInput::KeyIsBoundTo(int keyNum, const char* binding) {
    if (!ValidKey(keyNum) || binding == nullptr) {
        return false;
    }
    return koStr::Icmp(keys[keyNum].binding.c_str(), binding) == 0;
}

void koKeyInput::PreliminaryKeyEvent(int keyNum, bool down) {
    if (!ValidKey(keyNum)) {
        return;
    }
    keys[keyNum].down = down;
    // Releases are not part of the typed history.
    if (!down) {
        return;
    }
    lastKeys[lastKeyIndex] = static_cast<unsigned char>(keyNum);
    lastKeys[lastKeyIndex + 16] = static_cast<unsigned char>(keyNum);
    lastKeyIndex = (lastKeyIndex + 1) % 16;
    for (int i = 0; cheatCodes[i] != nullptr; i++) {
        int len = static_cast<int>(std::strlen(cheatCodes[i]));
        // lastKeyIndex now points just past the newest press. With index 3 and a word of 9 letters
        // the run starts at 16 + 3 - 9 = 10 and covers 10 to 18, where 16 to 18 repeat slots 0 to
        // 2.
        const char* recent = reinterpret_cast<const char*>(&lastKeys[16 + lastKeyIndex - len]);
        if (koStr::Icmpn(recent, cheatCodes[i], len) == 0) {
            common->Printf("your memory serves you well!\n");
            break;
        }
    }
}

// True means there is nothing left to do for this key, which includes invalid and unbound keys.
// False means it carries a user action that the caller must handle.
bool koKeyInput::ExecKeyBinding(int keyNum) {
    if (!ValidKey(keyNum)) {
        return true;
    }
    if (keys[keyNum].usercmdAction != 0) {
        return false;
    }
    if (keys[keyNum].binding.Length() != 0) {
        cmdSystem->BufferCommandText(EXEC_APPEND, keys[keyNum].binding.c_str());
        // Ends the command, so that text queued later is not joined to it.
        cmdSystem->BufferCommandText(EXEC_APPEND, "\n");
    }
    return true;
}

// Init hands this to the platform layer. It releases every key but keeps bindings and the typed
// history, and the null test covers a call after Shutdown.
void koKeyInput::ClearStates() {
    if (keys != nullptr) {
        for (int i = 0; i < MAX_KEYS; i++) {
            keys[i].down = false;
        }
    }
    usercmdGen->Clear();
}
