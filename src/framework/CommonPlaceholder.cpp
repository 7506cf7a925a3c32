// Replaced by the game module and effects runtime binding, the machine spec, the configuration writer and the key bindings of the common object.
#include "framework/CommonLocal.h"
#include "framework/UsercmdGen.h"

void koCommonLocal::LoadGameDLL() {}
void koCommonLocal::UnloadGameDLL() {}
void koCommonLocal::LoadVFEDLL() {}
void koCommonLocal::UnloadVFEDLL() {}
void koCommonLocal::SetMachineSpec() {}
void koCommonLocal::WriteConfiguration() {}
void koCommonLocal::WriteConfigToFile(const char*) {}
void koCommonLocal::WriteFlaggedCVarsToFile(const char*, int, const char*) {}

const char* koCommonLocal::KeysFromBinding(const char*) {
    return "";
}

const char* koCommonLocal::BindingFromKey(const char*) {
    return "";
}

void koCommonLocal::MaterialKeyForBinding(const char*, char* tipMaterial, char* key, bool& wideKey) {
    if (tipMaterial != nullptr) {
        tipMaterial[0] = '\0';
    }
    if (key != nullptr) {
        key[0] = '\0';
    }
    wideKey = false;
}

int koCommonLocal::ButtonState(int key) {
    return usercmdGen->ButtonState(key);
}

int koCommonLocal::KeyState(int key) {
    return usercmdGen->KeyState(key);
}
