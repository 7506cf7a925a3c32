/*
 * Saves settings as console commands and answers questions about key bindings. Both config writers
 * go through WriteConfigFile, which writes the key bindings first if asked, sends the cvar
 * system's output through a filter that rewrites or drops each line, and then commits the
 * replacing file. WriteConfiguration decides whether a save is due; the writeconfig command skips
 * that decision. The key queries mostly forward to the key input system, while
 * MaterialKeyForBinding picks the picture and label that stand for a bound key.
 */
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "framework/UsercmdGen.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"

extern koCVar com_developer;

namespace {

// Passes the cvar system's "<setCmd> <name> "<value>"" lines on to a file, so
// that no value can leave its quotes and no name can carry a second command
// into the script. Every line arrives as one formatted write.
class koCVarLineFilter : public koFile {
public:
    koCVarLineFilter(koFile* target, const char* setCmd) : target(target), setCmd(setCmd) {}

    const char* GetName() override { return target->GetName(); }
    const char* GetFullPath() override { return target->GetFullPath(); }

    // Returns len for dropped lines too, so the sender sees a complete write. A line that passes
    // is rebuilt from its checked name and value instead of being copied through.
    int Write(const void* buffer, int len) override {
        koStr line;
        line.Append(static_cast<const char*>(buffer), len);
        koStr prefix = setCmd;
        prefix.Append(' ');
        const char* text = line.c_str();
        int prefixLen = prefix.Length();
        if (line.Length() < prefixLen || koStr::Cmpn(text, prefix.c_str(), prefixLen) != 0) {
            return len;
        }
        const char* name = text + prefixLen;
        // The first space followed by a quote ends the name, so the same pair inside a value
        // cannot move the split.
        const char* quote = std::strstr(name, " \"");
        if (quote == nullptr) {
            return len;
        }
        koStr cvarName;
        cvarName.Append(name, static_cast<int>(quote - name));
        for (int i = 0; i < cvarName.Length(); i++) {
            char c = cvarName[i];
            if (c == '"' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                return len;
            }
        }
        // The value runs from behind the opening quote to the closing quote
        // that ends the line.
        const char* valueStart = quote + 2;
        const char* end = text + line.Length();
        // Line ends are cut from the back, so the last quote is the closing one and quotes further
        // in belong to the value: seta x "a"b" gives the value a"b.
        while (end > valueStart && (end[-1] == '\n' || end[-1] == '\r')) {
            end--;
        }
        if (end <= valueStart || end[-1] != '"') {
            return len;
        }
        koStr value;
        value.Append(valueStart, static_cast<int>(end - 1 - valueStart));
        Key_MakeConfigSafe(value);
        target->Printf("%s %s \"%s\"\n", setCmd, cvarName.c_str(), value.c_str());
        return len;
    }

private:
    // Both pointers are borrowed: the target and the command string must outlive the filter, which
    // WriteCVars ensures by keeping it for one call.
    koFile* target;
    const char* setCmd;
};

// The tip image names of the keys that have their own picture.
struct keyTip_t {
    const char* name;
    const char* material;
    bool wide;
};

const keyTip_t keyTips[] = {
    {"mouse1", "textures/interface/tips/mouse1", false},
    {"mouse2", "textures/interface/tips/mouse2", false},
    {"mouse3", "textures/interface/tips/mouse3", false},
    {"mwheelup", "textures/interface/tips/mouseup", false},
    {"mwheeldown", "textures/interface/tips/mousedn", false},
    {"uparrow", "textures/interface/tips/uparrow", false},
    {"downarrow", "textures/interface/tips/downarrow", false},
    {"leftarrow", "textures/interface/tips/leftarrow", false},
    {"rightarrow", "textures/interface/tips/rightarrow", false},
    {"enter", "textures/interface/tips/enter", true},
    {"backspace", "textures/interface/tips/backspace", true},
    {"tab", "textures/interface/tips/tab", true},
    {"menu", "textures/interface/tips/menu", false},
    {"shift", "textures/interface/tips/shift", true},
};

const char* const wideKeyNames[] = {"printscreen", "pause", "capslock", "lwin",
                                    "rwin",        "ctrl",  "alt",      "space"};

// Falls back to the id itself when there is no dictionary or no string for it, so callers always
// have text to show.
const char* LanguageText(const char* id) {
    const koLangDict* dict = common->GetLanguageDict();
    if (dict == nullptr) {
        return id;
    }
    const char* text = dict->GetString(id);
    return text != nullptr ? text : id;
}

void WriteCVars(koFile* f, int flags, const char* setCmd) {
    koCVarLineFilter filter(f, setCmd);
    cvarSystem->WriteFlaggedVariables(flags, setCmd, &filter);
}

}  // namespace

// Cheap to call often: it returns early until startup is complete, and again if the archive flag
// shows no changed variable.
void koCommonLocal::WriteConfiguration() {
    if (!startupComplete) {
        return;
    }
    if ((cvarSystem->GetModifiedFlags() & CVF_ARCHIVE) == 0) {
        return;
    }
    cvarSystem->ClearModifiedFlags(CVF_ARCHIVE);
    if (configUnread) {
        return;
    }

    // Developer mode is a per-session choice and never lands in the file.
    bool developer = com_developer.GetInteger() != 0;
    com_developer.SetBool(false);
    WriteConfigToFile("TarnwickConfig.cfg");
    // The switch has to stay off until the variables are written, and the saved value must come
    // back afterwards or the session would lose it.
    com_developer.SetBool(developer);
}

namespace {

// Mends a fault: the file was emptied and written in place with its close
// unchecked, so a failed write lost the settings not yet written. The old
// file now stays until the new one is whole.
void WriteConfigFile(const char* filename, bool bindings, int flags, const char* setCmd) {
    // File() can be null, in which case the writing is skipped and Commit() still decides whether
    // the message is printed.
    koReplacingFile out(filename, "fs_savepath");
    koFile* f = out.File();
    if (f != nullptr) {
        if (bindings) {
            koKeyInput::WriteBindings(f);
        }
        WriteCVars(f, flags, setCmd);
    }
    if (!out.Commit()) {
        common->Printf("Couldn't write %s.\n", filename);
    }
}

}  // namespace

void koCommonLocal::WriteConfigToFile(const char* filename) {
    WriteConfigFile(filename, true, CVF_ARCHIVE, "seta");
}

void koCommonLocal::WriteFlaggedCVarsToFile(const char* filename, int flags, const char* setCmd) {
    WriteConfigFile(filename, false, flags, setCmd);
}

void Com_WriteConfig_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("Usage: writeconfig <filename>\n");
        return;
    }
    koStr filename = args.GetArg(1);
    filename.DefaultFileExtension(".cfg");
    common->Printf("Writing %s.\n", filename.c_str());
    commonLocal.WriteConfigToFile(filename.c_str());
}

const char* koCommonLocal::KeysFromBinding(const char* bind) {
    return koKeyInput::KeysFromBinding(bind);
}

const char* koCommonLocal::BindingFromKey(const char* key) {
    return koKeyInput::BindingFromKey(key);
}

// tipMaterial and key must each have room for 256 bytes. If one pointer is null, the other buffer
// is emptied and nothing is looked up. With no key bound, key gets the lower-cased language text;
// a key with its own picture leaves key empty; other keys get a plain picture with their name as
// the label.
void koCommonLocal::MaterialKeyForBinding(const char* binding, char* tipMaterial, char* key, bool& wideKey) {
    const int size = 256;
    if (tipMaterial == nullptr) {
        if (key != nullptr) {
            key[0] = '\0';
        }
        wideKey = false;
        return;
    }
    if (key == nullptr) {
        tipMaterial[0] = '\0';
        wideKey = false;
        return;
    }
    tipMaterial[0] = '\0';
    key[0] = '\0';
    wideKey = false;

    koStr name;
    koStr displayed;
    // An empty binding is kept out of the search, since it would match a key whose binding is
    // empty.
    if (binding != nullptr && binding[0] != '\0') {
        for (int i = 0; i < 256; i++) {
            // Case is ignored, and the lowest key number wins when several keys share the binding.
            if (koStr::Icmp(koKeyInput::GetBinding(i), binding) == 0) {
                name = koKeyInput::KeyNumToString(i, false);
                displayed = koKeyInput::KeyNumToString(i, true);
                break;
            }
        }
    }

    if (name.Length() == 0) {
        koStr::Copynz(tipMaterial, "textures/interface/tips/keywide", size);
        koStr unbound = LanguageText("#str_07133");
        for (int i = 0; i < unbound.Length(); i++) {
            unbound[i] = koStr::ToLower(unbound[i]);
        }
        koStr::Copynz(key, unbound.c_str(), size);
        wideKey = true;
        return;
    }

    for (const keyTip_t& tip : keyTips) {
        if (name.Icmp(tip.name) == 0) {
            koStr::Copynz(tipMaterial, tip.material, size);
            wideKey = tip.wide;
            return;
        }
    }

    // Labels of more than three characters need the wide picture: F12 fits the normal one, Home
    // does not. The name list makes keys such as alt wide whatever the length of their displayed
    // text.
    bool wide = displayed.Length() > 3 || name.Icmpn("kp_", 3) == 0;
    for (const char* wideName : wideKeyNames) {
        if (name.Icmp(wideName) == 0) {
            wide = true;
        }
    }
    koStr::Copynz(tipMaterial, wide ? "textures/interface/tips/keywide" : "textures/interface/tips/key",
                  size);
    koStr::Copynz(key, displayed.c_str(), size);
    wideKey = wide;
}

int koCommonLocal::ButtonState(int key) {
    return usercmdGen->ButtonState(key);
}

int koCommonLocal::KeyState(int key) {
    return usercmdGen->KeyState(key);
}
