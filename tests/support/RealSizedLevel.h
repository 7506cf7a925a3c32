#ifndef TW_TESTS_SUPPORT_REALSIZEDLEVEL_H
#define TW_TESTS_SUPPORT_REALSIZEDLEVEL_H

// A level of a shipped game's proportions, written into a base folder at
// test time: the measure every bound against hostile input must sit above.
// A 20 x 20 grid of rooms joined by area portals, filled with crates and
// curved arches; lights, jointed figures, particle emitters and speakers in
// them; its materials, textures (half of them precompressed), sounds,
// menus, language table and articulated figures beside it. The files are
// made of simple patterns, so writing them takes a second or two.

#include <cstdint>
#include <string>
#include <vector>

struct koRealSizedLevel {
    static constexpr const char* MAP = "level";  // maps/level.map
    static constexpr int ROOMS_ACROSS = 20;      // rooms in each direction: 400 areas
    static constexpr int BRUSHES = 20000;
    static constexpr int PATCHES = 200;
    static constexpr int ENTITIES = 1500;  // the world and the player start among them
    static constexpr int LIGHTS = 300;
    static constexpr int FIGURES = 200;  // jointed models
    static constexpr int FIGURE_JOINTS = 70;
    static constexpr int EMITTERS = 50;
    static constexpr int SOUNDS = 400;  // one speaker plays each
    static constexpr int SOUND_RATE = 11025;
    static constexpr int SOUND_SECONDS = 20 * 60;  // of all of them
    static constexpr int MENUS = 60;
    static constexpr int MENU_WINDOWS = 300;
    static constexpr int LANGUAGE_ENTRIES = 30000;
    static constexpr int MATERIALS = 8000;
    static constexpr int ARTICULATED_FIGURES = 300;

    // What was written, as counted while writing it.
    int brushes = 0;
    int patches = 0;
    int entities = 0;
    int portals = 0;
    int textures = 0;          // image files (the cube map's six faces count as six)
    int64_t textureBytes = 0;  // their top levels as a card holds them: compressed ones compressed
    int64_t textureFileBytes = 0;
    int64_t soundSamples = 0;
    // The menus (the first is the main menu), for a test to load.
    std::vector<std::string> menus;
    // Console commands that load what the map itself does not: the other
    // menus and the articulated figures.
    std::string touchCommands;
};

// Writes the level as one pack, `pk4`. False when it could not be written.
bool WriteRealSizedLevel(const std::string& pk4, koRealSizedLevel& level);

#endif
