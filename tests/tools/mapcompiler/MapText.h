/*
 * Composes map source text from small string builders, nested from the inside out: sides form a
 * brush, and brushes or patches form the body of an entity. The file's version line is not added
 * here.
 */
#ifndef TW_TESTS_TOOLS_MAPCOMPILER_MAPTEXT_H
#define TW_TESTS_TOOLS_MAPCOMPILER_MAPTEXT_H

// Map source text for the compiler's tests: brushes, patches and entities.

#include <cstdio>
#include <string>

namespace maptext {

// Map source text built in the test.
inline std::string Side(float a, float b, float c, float d, const char* material, float sOffset = 0,
                        float tOffset = 0) {
    // Output beyond 255 characters is cut, which would lose the closing quote, so material names
    // must stay short.
    char buf[256];
    std::snprintf(buf, sizeof(buf), "( %g %g %g %g ) ( ( 0.0078125 0 %g ) ( 0 0.0078125 %g ) ) \"%s\"\n", a,
                  b, c, d, sOffset, tOffset, material);
    return buf;
}

inline std::string BoxSides(float x0, float y0, float z0, float x1, float y1, float z1,
                            const char* material = "wall") {
    // Sides come in the order +x, -x, +y, -y, +z, -z. A plane holds where ax + by + cz + d = 0, so
    // x1 = 64 is written as (1 0 0 -64).
    return Side(1, 0, 0, -x1, material) + Side(-1, 0, 0, x0, material) + Side(0, 1, 0, -y1, material) +
           Side(0, -1, 0, y0, material) + Side(0, 0, 1, -z1, material) + Side(0, 0, -1, z0, material);
}

inline std::string Brush(const std::string& sides) {
    return "{\nbrushDef3\n{\n" + sides + "}\n}\n";
}

inline std::string Patch(const char* material) {
    // A 3 by 3 grid over a 64-unit square, with the middle row raised to z = 16 so the surface is
    // curved.
    return std::string("{\npatchDef3\n{\n\"") + material +
           "\"\n( 3 3 4 2 0 0 0 )\n(\n"
           "( ( 0 0 0 0 0 ) ( 0 32 0 0 0.5 ) ( 0 64 0 0 1 ) )\n"
           "( ( 32 0 16 0.5 0 ) ( 32 32 16 0.5 0.5 ) ( 32 64 16 0.5 1 ) )\n"
           "( ( 64 0 0 1 0 ) ( 64 32 0 1 0.5 ) ( 64 64 0 1 1 ) )\n)\n}\n}\n";
}

inline std::string Entity(const char* classname, const std::string& body, const char* extra = "") {
    // extra goes before body, so added keys precede the primitives; each must end with its own
    // newline.
    return std::string("{\n\"classname\" \"") + classname + "\"\n" + extra + body + "}\n";
}

// A closed room of 16-unit walls around the interior box.
inline std::string RoomText(float x0, float y0, float z0, float x1, float y1, float z1) {
    // Floor and ceiling take the full outer size and the walls fit between them, so the six
    // brushes touch without overlapping.
    const float t = 16;
    return Brush(BoxSides(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0)) +
           Brush(BoxSides(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t)) +
           Brush(BoxSides(x0 - t, y0 - t, z0, x1 + t, y0, z1)) +
           Brush(BoxSides(x0 - t, y1, z0, x1 + t, y1 + t, z1)) + Brush(BoxSides(x0 - t, y0, z0, x0, y1, z1)) +
           Brush(BoxSides(x1, y0, z0, x1 + t, y1, z1));
}

}  // namespace maptext

#endif
