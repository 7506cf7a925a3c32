#ifndef TW_GUI_GAMES_GAMECOMMON_H
#define TW_GUI_GAMES_GAMECOMMON_H

// What the arcade game windows share: materials drawn above the rest of the
// GUI, sounds on the GUI's game sound world, GUI state and events, and the
// raw little-endian fields of their save records.

#include <type_traits>

#include "framework/File.h"
#include "library/Str.h"

class koMaterial;
class koUserInterfaceLocal;
class koDeviceContext;
class koWindow;

// Every game material is sorted in front of the GUI's own surfaces.
constexpr float GAME_MATERIAL_SORT = -2.0f;

// Finds a material by name (a default one when missing) and sorts it.
const koMaterial* Game_FindMaterial(const char* name);
// Loads a sound shader with the GUI so that the first shot does not hitch.
void Game_PreloadSound(const char* name);
// Plays a shader on the GUI's game sound world; silent without one.
void Game_PlaySound(const char* name, int channel);
void Game_SetState(koUserInterfaceLocal* gui, const char* key, const char* value);
void Game_NamedEvent(koUserInterfaceLocal* gui, const char* name);

// Save strings: a 4-byte length, then the characters without a terminator.
void Game_WriteString(koFile* file, const koStr& text);
// False (with a warning) for a short read or a length that no game writes.
bool Game_ReadString(koFile* file, koStr& out);

template <typename T>
void Game_Write(koFile* file, const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "raw save fields only");
    file->Write(&value, sizeof(T));
}

template <typename T>
bool Game_Read(koFile* file, T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "raw save fields only");
    return file->Read(&value, sizeof(T)) == static_cast<int>(sizeof(T));
}

// The window constructors the GUI parser calls for the game keywords.
koWindow* Game_NewBearShootWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
koWindow* Game_NewBustOutWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
koWindow* Game_NewSSDWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);

#endif
