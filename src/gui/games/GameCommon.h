#ifndef TW_GUI_GAMES_GAMECOMMON_H
#define TW_GUI_GAMES_GAMECOMMON_H

// What the arcade game windows share: materials drawn above the rest of the
// GUI, sounds on the GUI's game sound world, GUI state and events, and the
// raw little-endian fields of their save records.

#include <cmath>
#include <type_traits>
#include <utility>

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

// Numbers a game state may hold: restored records and GUI data outside
// these bounds are refused, so that game arithmetic neither overflows nor
// turns a float that is no number into an integer.
constexpr int GAME_SANE_INT = 1 << 28;
constexpr float GAME_SANE_FLOAT = 1e8f;

inline bool Game_Sane(int v) {
    return v >= -GAME_SANE_INT && v <= GAME_SANE_INT;
}
inline bool Game_Sane(float f) {
    return std::isfinite(f) && std::fabs(f) <= GAME_SANE_FLOAT;
}
template <typename V, typename = decltype(std::declval<const V&>().ToFloatPtr())>
bool Game_Sane(const V& v) {
    for (int i = 0; i < v.GetDimension(); i++) {
        if (!Game_Sane(v.ToFloatPtr()[i])) {
            return false;
        }
    }
    return true;
}
template <typename A, typename B, typename... R>
bool Game_Sane(const A& a, const B& b, const R&... rest) {
    return Game_Sane(a) && Game_Sane(b, rest...);
}
// A float from outside as an integer; 0 for one out of bounds.
inline int Game_FloatToInt(float f) {
    return Game_Sane(f) ? static_cast<int>(f) : 0;
}

// A stored bool is any byte; only 0 reads as false.
inline bool Game_Read(koFile* file, bool& value) {
    unsigned char b = 0;
    if (file->Read(&b, 1) != 1) {
        return false;
    }
    value = b != 0;
    return true;
}

// The window constructors the GUI parser calls for the game keywords.
koWindow* Game_NewBearShootWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
koWindow* Game_NewBustOutWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
koWindow* Game_NewSSDWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);

#endif
