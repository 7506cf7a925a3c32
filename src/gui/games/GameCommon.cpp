/*
 * Gives the arcade games guarded access to GUI materials, sounds, state and events, plus a string
 * format for their saves. The wrappers test the global or GUI they need and, when it is absent, do
 * nothing or return null, so callers need no test of their own. Game_ReadString takes back what
 * Game_WriteString wrote; a false from it leaves the file part-way through a record, so the caller
 * has to stop reading there.
 */
#include "gui/games/GameCommon.h"

#include <cstdint>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "gui/GuiMaterials.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "sound/SoundWorld.h"

// No game writes a material name or text anywhere near this long; a longer
// length in a save is damage, not data.
static constexpr int32_t MAX_SAVE_STRING = 0x10000;

const koMaterial* Game_FindMaterial(const char* name) {
    if (guiMaterials == nullptr) {
        return nullptr;
    }
    const koMaterial* material = guiMaterials->Find(name);
    if (material != nullptr) {
        guiMaterials->SetSort(material, GAME_MATERIAL_SORT);
    }
    return material;
}

void Game_PreloadSound(const char* name) {
    // Tools and tests run GUIs before sound declarations are registered.
    if (declManager != nullptr && declManager->GetNumDeclTypes() > DECL_SOUND) {
        declManager->FindSound(name, true);
    }
}

void Game_PlaySound(const char* name, int channel) {
    if (guiGameSoundWorld != nullptr) {
        guiGameSoundWorld->PlayShaderDirectly(name, channel);
    }
}

void Game_SetState(koUserInterfaceLocal* gui, const char* key, const char* value) {
    if (gui != nullptr) {
        gui->GetStateIndex().Set(key, value);
    }
}

void Game_NamedEvent(koUserInterfaceLocal* gui, const char* name) {
    if (gui != nullptr) {
        gui->HandleNamedEvent(name);
    }
}

void Game_WriteString(koFile* file, const koStr& text) {
    const int32_t len = text.Length();
    Game_Write(file, len);
    if (len > 0) {
        file->Write(text.c_str(), len);
    }
}

bool Game_ReadString(koFile* file, koStr& out) {
    int32_t len = 0;
    if (!Game_Read(file, len)) {
        common->Warning("game save: string length missing");
        return false;
    }
    // Tested before Fill, so that a damaged length cannot ask for a huge or negative amount of
    // memory.
    if (len < 0 || len > MAX_SAVE_STRING) {
        common->Warning("game save: invalid string length %d", static_cast<int>(len));
        return false;
    }
    // Filling first gives the string len characters of its own, which the read then overwrites in
    // place. An empty string needs no read.
    out.Fill(' ', len);
    if (len > 0 && file->Read(&out[0], len) != len) {
        common->Warning("game save: string cut short");
        return false;
    }
    return true;
}
