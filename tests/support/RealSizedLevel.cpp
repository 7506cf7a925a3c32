/*
 * Writes a pk4 holding a generated level: map, figure, textures, materials, particles, sounds,
 * menus and a language table, as large as the constants of koRealSizedLevel ask.
 * WriteRealSizedLevel drives it, and the generators either return a member's text or stream their
 * members through koPackOut. No generator reads another's output, so names such as "level/m5" or
 * "level_sound3" tie the members together and must be spelled alike in each place. Along the way
 * the generators add to the caller's koRealSizedLevel the counts, sizes and console commands for
 * what was written. The content is computed from indices, with no random numbers, so repeated runs
 * give the same level.
 */
#include "support/RealSizedLevel.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/WaveFiles.h"

namespace {

// Rooms: 496 units square inside, 256 high, 16-unit walls shared by
// neighbours; each wall between two rooms has a doorway filled by an area
// portal.
constexpr int PITCH = 512;
constexpr int WALL = 16;
constexpr int HEIGHT = 256;
// Half of a 96-unit opening. Centred on a room's 496-unit side, it leaves 200 units of wall to the
// left and right.
constexpr int DOOR_HALF_WIDTH = 48;
constexpr int DOOR_HEIGHT = 128;
constexpr int ROOMS = koRealSizedLevel::ROOMS_ACROSS * koRealSizedLevel::ROOMS_ACROSS;
// Crates stand on a grid of 7 x 7 cells in each room, the middle one free
// for the room's entities.
constexpr int CELLS = 7;
// Seven cells and a margin at both ends fill the room exactly: 7 x 70 + 2 x 3 = 496.
constexpr int CELL = 70;
constexpr int CELL_MARGIN = 3;
// Crates are 28 units wide, which leaves 42 units between those in neighbouring cells.
constexpr int CRATE_HALF = 14;
// Points in a room's free middle, relative to its inside corner.
constexpr int MIDDLE = CELL_MARGIN + CELL * (CELLS / 2) + CELL / 2;

// Materials past the world's: the sky, the figures' and the sparks'.
constexpr int SPECIAL_MATERIALS = 3;
// The number of "level/m" materials that NextMaterial cycles through and Materials writes. The
// three special ones are written there by name, so one more of them means raising
// SPECIAL_MATERIALS as well.
constexpr int WORLD_MATERIALS = koRealSizedLevel::MATERIALS - SPECIAL_MATERIALS;
// Shared by Particles, which names the systems, and LevelMap, whose emitters refer to them by
// number.
constexpr int PARTICLE_SYSTEMS = 10;

// The pack being written: one member at a time, deflated at the fastest
// level (the pictures and sounds are patterns, a thousandth of their size
// packed), so the level takes a few megabytes of disk.
class koPackOut {
public:
    // A file already at this path is replaced. When it cannot be created, `ok` starts out false
    // and the later calls skip minizip, so the null handle is not used.
    explicit koPackOut(const std::string& path) : zip(zipOpen(path.c_str(), APPEND_STATUS_CREATE)) {
        ok = zip != nullptr;
    }
    ~koPackOut() { Close(); }
    koPackOut(const koPackOut&) = delete;
    koPackOut& operator=(const koPackOut&) = delete;

    // Begin, Write and End must come in this order for each member. `ok` stays false after a first
    // failure, so callers need not check each step; Close reports the result for the whole pack.
    void Begin(const std::string& name) {
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_BEST_SPEED) == ZIP_OK;
        written = 0;
    }
    void Write(const void* data, size_t size) {
        ok = ok && zipWriteInFileInZip(zip, data, static_cast<unsigned>(size)) == ZIP_OK;
        // Counts bytes before compression, so it is the unpacked size of the member. The next
        // Begin sets it back to 0.
        written += static_cast<int64_t>(size);
    }
    void Write(const std::string& s) { Write(s.data(), s.size()); }
    void End() { ok = ok && zipCloseFileInZip(zip) == ZIP_OK; }
    void File(const std::string& name, const std::string& text) {
        Begin(name);
        Write(text);
        End();
    }
    bool Close() {
        if (zip != nullptr) {
            // zipClose comes first in the expression so that the file is closed even after an
            // earlier failure.
            ok = zipClose(zip, nullptr) == ZIP_OK && ok;
            // Clearing the handle lets the destructor call Close again after an explicit one
            // without closing twice.
            zip = nullptr;
        }
        return ok;
    }
    int64_t written = 0;  // by the member being written

private:
    zipFile zip;
    bool ok = false;
};

// The format may hold up to five conversions, each for a double; printf ignores arguments left
// over, so callers pad with 0. Results are cut at 255 characters.
std::string Format(const char* fmt, double a, double b, double c, double d = 0, double e = 0) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, a, b, c, d, e);
    return buf;
}

// The map's text, counting what it holds.
struct MapText {
    std::string text;
    int brushes = 0;
    int patches = 0;
    int entities = 0;
    int portals = 0;
    int nextMaterial = 0;

    // Goes round the world materials so that they are used about equally: after the last one, the
    // next call starts again at "level/m0". Portal brushes take their materials by name and do not
    // advance the counter.
    std::string NextMaterial() { return "level/m" + std::to_string(nextMaterial++ % WORLD_MATERIALS); }

    // Sides in the order +x, -x, +y, -y, +z, -z; side `otherSide` of
    // material `other`.
    void Box(float x0, float y0, float z0, float x1, float y1, float z1, const std::string& material,
             int otherSide = -1, const std::string& other = "") {
        // A brushDef3 plane holds the points where normal · point + distance = 0, so the distance
        // is the negated coordinate along the normal. A box from x = 16 to x = 32 gets -32 for its
        // +x side and 16 for its -x side.
        const float d[6] = {-x1, x0, -y1, y0, -z1, z0};
        static const char* const normals[6] = {"1 0 0", "-1 0 0", "0 1 0", "0 -1 0", "0 0 1", "0 0 -1"};
        text += "{\nbrushDef3\n{\n";
        for (int i = 0; i < 6; i++) {
            const std::string& m = i == otherSide ? other : material;
            text += std::string("( ") + normals[i] + " " + Format("%g", d[i], 0, 0) +
                    " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"" + m + "\"\n";
        }
        text += "}\n}\n";
        brushes++;
    }

    // A half-round arch across a room, its axis along y: five columns of
    // three control points.
    void Arch(float cx, float y0, float y1, float z, float radius) {
        // The patch passes through columns 0, 2 and 4, while columns 1 and 3 are the corners that
        // pull it into a curve. With radius 100 and z = 136 the top lies at 236, below the ceiling
        // at 256.
        const float xs[5] = {cx - radius, cx - radius, cx, cx + radius, cx + radius};
        const float zs[5] = {z, z + radius, z + radius, z + radius, z};
        text += "{\npatchDef2\n{\n\"" + NextMaterial() + "\"\n( 5 3 0 0 0 )\n(\n";
        for (int i = 0; i < 5; i++) {
            text += "(";
            for (int j = 0; j < 3; j++) {
                // The three points of a column lie at the start, the middle and the end of the
                // arch's length.
                const float y = y0 + (y1 - y0) * j / 2;
                text += Format(" ( %g %g %g %g %g )", xs[i], y, zs[i], i / 4.0, j / 2.0);
            }
            text += " )\n";
        }
        text += ")\n}\n}\n";
        patches++;
    }

    // `keys` holds further lines, each already quoted and ended by a line break. Call this after
    // the world entity has been closed, since it opens a block of its own.
    void Entity(const std::string& classname, const std::string& name, float x, float y, float z,
                const std::string& keys = "") {
        text += "{\n\"classname\" \"" + classname + "\"\n\"name\" \"" + name + "\"\n\"origin\" \"" +
                Format("%g %g %g", x, y, z) + "\"\n" + keys + "}\n";
        entities++;
    }
};

// The inside edge of the room, past its wall: column 2 starts at 2 x 512 + 16 = 1040. Rooms are
// numbered along x first, then along y.
float RoomX(int room) {
    return static_cast<float>((room % koRealSizedLevel::ROOMS_ACROSS) * PITCH + WALL);
}

float RoomY(int room) {
    return static_cast<float>((room / koRealSizedLevel::ROOMS_ACROSS) * PITCH + WALL);
}

// One wall between two rooms, `alongX` (at y = at) or along y (at x = at),
// spanning [from, from + PITCH + WALL] the other way: a length of wall each
// side of the doorway, the lintel over it and the portal in it.
void WallWithDoor(MapText& map, bool alongX, float at, float from) {
    // The middle of the room's inner side: for from = 0 that is 16 + 248 = 264, so the doorway
    // runs from 216 to 312.
    const float door = from + WALL + (PITCH - WALL) / 2.0f;
    // Each row is start and end along the wall, then bottom and top. The third one is the lintel,
    // from the door's height to the ceiling.
    const float spans[3][4] = {
        {from, door - DOOR_HALF_WIDTH, 0, HEIGHT},
        {door + DOOR_HALF_WIDTH, from + PITCH + WALL, 0, HEIGHT},
        {door - DOOR_HALF_WIDTH, door + DOOR_HALF_WIDTH, DOOR_HEIGHT, HEIGHT},
    };
    for (const auto& s : spans) {
        if (alongX) {
            map.Box(s[0], at, s[2], s[1], at + WALL, s[3], map.NextMaterial());
        } else {
            map.Box(at, s[0], s[2], at + WALL, s[1], s[3], map.NextMaterial());
        }
    }
    // one side is the portal; the one facing the next room is neither drawn nor solid
    const char* const portal = "textures/editor/visportal";
    const char* const back = "textures/sample/portalback";
    if (alongX) {
        // Side 2 is +y and side 0, used below, is +x: in both directions it is the side towards
        // the higher-numbered room.
        map.Box(door - DOOR_HALF_WIDTH, at, 0, door + DOOR_HALF_WIDTH, at + WALL, DOOR_HEIGHT, portal, 2,
                back);
    } else {
        map.Box(at, door - DOOR_HALF_WIDTH, 0, at + WALL, door + DOOR_HALF_WIDTH, DOOR_HEIGHT, portal, 0,
                back);
    }
    map.portals++;
}

// Builds the structure first, then tops up brushes and entities until the requested totals are
// reached. level.menus must already hold its first entry, which becomes the world's gui_hud. The
// world entity opened here stays open until the brushes and patches are written.
std::string LevelMap(koRealSizedLevel& level) {
    const int n = koRealSizedLevel::ROOMS_ACROSS;
    // The rooms' pitches plus one closing wall at the far side.
    const float size = static_cast<float>(n * PITCH + WALL);
    MapText map;
    map.text = "Version 3\n{\n\"classname\" \"worldspawn\"\n\"gui_hud\" \"" + level.menus[0] +
               "\"\n\"view_clock\" \"1\"\n";
    // outer walls, floors and ceilings (the first room's ceiling shows the sky)
    map.Box(0, 0, -WALL, WALL, size, HEIGHT + WALL, map.NextMaterial());
    map.Box(size - WALL, 0, -WALL, size, size, HEIGHT + WALL, map.NextMaterial());
    map.Box(0, 0, -WALL, size, WALL, HEIGHT + WALL, map.NextMaterial());
    map.Box(0, size - WALL, -WALL, size, size, HEIGHT + WALL, map.NextMaterial());
    for (int room = 0; room < ROOMS; room++) {
        const float x = RoomX(room) - WALL;
        const float y = RoomY(room) - WALL;
        // Each slab covers its room and the walls around it, so neighbouring slabs overlap by one
        // wall's width and leave no gap to the outside. Side 5 of the ceiling is its underside,
        // the one seen from the room.
        map.Box(x, y, -WALL, x + PITCH + WALL, y + PITCH + WALL, 0, map.NextMaterial());
        map.Box(x, y, HEIGHT, x + PITCH + WALL, y + PITCH + WALL, HEIGHT + WALL, map.NextMaterial(),
                room == 0 ? 5 : -1, "level/sky");
    }
    // Lines start at 1 because the outer walls already stand at 0 and at the far side. Each step
    // adds four brushes per wall: two lengths, a lintel and a portal.
    for (int line = 1; line < n; line++) {
        for (int k = 0; k < n; k++) {
            WallWithDoor(map, false, static_cast<float>(line * PITCH), static_cast<float>(k * PITCH));
            WallWithDoor(map, true, static_cast<float>(line * PITCH), static_cast<float>(k * PITCH));
        }
    }
    // crates of several heights fill the rest of the brushes
    const int crates = koRealSizedLevel::BRUSHES - map.brushes;
    for (int room = 0; room < ROOMS; room++) {
        // The first rooms take one crate more when the division leaves a rest: 10 crates in 4
        // rooms become 3, 3, 2 and 2.
        const int count = crates / ROOMS + (room < crates % ROOMS ? 1 : 0);
        int cell = 0;
        for (int c = 0; c < count; c++, cell++) {
            // Cell 24 is column 3 of row 3, the free middle. With it left out, 48 crates fit in a
            // room; a larger count would run past the grid.
            if (cell == CELLS * CELLS / 2) {
                cell++;
            }
            const float cx = RoomX(room) + CELL_MARGIN + CELL * (cell % CELLS) + CELL / 2.0f;
            const float cy = RoomY(room) + CELL_MARGIN + CELL * (cell / CELLS) + CELL / 2.0f;
            // Heights run from 16 to 112 in steps of 16, below the 128-unit doorways and the foot
            // of the arches.
            const float h = static_cast<float>(16 + 16 * ((room * 7 + cell * 13) % 7));
            map.Box(cx - CRATE_HALF, cy - CRATE_HALF, 0, cx + CRATE_HALF, cy + CRATE_HALF, h,
                    map.NextMaterial());
        }
    }
    // an arch over every other room
    for (int p = 0; p < koRealSizedLevel::PATCHES; p++) {
        // Spreads the items over the rooms by integer division: 2 items in 4 rooms go to rooms 0
        // and 2. The lights, figures, emitters and sounds below use the same rule.
        const int room = p * ROOMS / koRealSizedLevel::PATCHES;
        map.Arch(RoomX(room) + MIDDLE, RoomY(room) + 40, RoomY(room) + PITCH - WALL - 40, 136, 100);
    }
    // Closes the world entity, which did not go through Entity and is therefore counted by hand.
    map.text += "}\n";
    map.entities++;

    // The entities below stand at this point or 28 units off it along x and y. That stays inside
    // the free middle cell, which reaches 35 units each way, and gives figures, emitters, speakers
    // and path points a corner each.
    const float m = static_cast<float>(MIDDLE);
    map.Entity("info_player_start", "player_start", RoomX(0) + m, RoomY(0) + m, 0, "\"angle\" \"45\"\n");
    for (int i = 0; i < koRealSizedLevel::LIGHTS; i++) {
        const int room = i * ROOMS / koRealSizedLevel::LIGHTS;
        map.Entity("light", "light_" + std::to_string(i), RoomX(room) + m, RoomY(room) + m, 220,
                   "\"light_radius\" \"256 256 160\"\n");
    }
    for (int i = 0; i < koRealSizedLevel::FIGURES; i++) {
        const int room = i * ROOMS / koRealSizedLevel::FIGURES;
        map.Entity("level_figure", "figure_" + std::to_string(i), RoomX(room) + m - 28, RoomY(room) + m + 28,
                   0, "\"angle\" \"" + std::to_string(i * 37 % 360) + "\"\n");
    }
    for (int i = 0; i < koRealSizedLevel::EMITTERS; i++) {
        const int room = i * ROOMS / koRealSizedLevel::EMITTERS;
        // The number must stay below PARTICLE_SYSTEMS, or the emitter would name a system that
        // Particles does not write.
        map.Entity("func_emitter", "emitter_" + std::to_string(i), RoomX(room) + m + 28, RoomY(room) + m - 28,
                   16, "\"model\" \"level_sparks" + std::to_string(i % PARTICLE_SYSTEMS) + ".prt\"\n");
    }
    for (int i = 0; i < koRealSizedLevel::SOUNDS; i++) {
        const int room = i * ROOMS / koRealSizedLevel::SOUNDS;
        map.Entity("speaker", "speaker_" + std::to_string(i), RoomX(room) + m - 28, RoomY(room) + m - 28, 48,
                   "\"s_shader\" \"level_sound" + std::to_string(i) + "\"\n");
    }
    // path points, targets and the like fill the rest of the entities
    for (int i = 0; map.entities < koRealSizedLevel::ENTITIES; i++) {
        const int room = i % ROOMS;
        map.Entity("level_path", "path_" + std::to_string(i), RoomX(room) + m + 28, RoomY(room) + m + 28,
                   static_cast<float>(16 + 8 * (i / ROOMS)));
    }
    level.brushes = map.brushes;
    level.patches = map.patches;
    level.entities = map.entities;
    level.portals = map.portals;
    return map.text;
}

// A figure of 70 joints in a tree three wide, each holding a box whose
// corners two joints weigh, its own and its parent's.
std::string FigureMesh() {
    const int joints = koRealSizedLevel::FIGURE_JOINTS;
    std::vector<float> pos(joints * 3);
    std::string text = "MD5Version 10\ncommandline \"\"\n\nnumJoints " + std::to_string(joints) +
                       "\nnumMeshes 1\n\njoints {\n";
    for (int j = 0; j < joints; j++) {
        // Joints 1 to 3 hang on joint 0, joints 4 to 6 on joint 1. A parent's number is lower than
        // its child's, so its position is known by the time the child needs it.
        const int parent = j == 0 ? -1 : (j - 1) / 3;
        int depth = 0;
        for (int k = j; k > 0; k = (k - 1) / 3) {
            depth++;
        }
        // Joint 5 has depth 2 (5, 1, 0) and lands at (4, -16, 40).
        pos[j * 3] = static_cast<float>((j % 9) - 4) * 4;
        pos[j * 3 + 1] = static_cast<float>((j / 9) % 8 - 4) * 4;
        pos[j * 3 + 2] = static_cast<float>(8 + 16 * depth);
        text += "\t\"j" + std::to_string(j) + "\" " + std::to_string(parent) +
                Format(" ( %g %g %g ) ( 0 0 0 )\n", pos[j * 3], pos[j * 3 + 1], pos[j * 3 + 2]);
    }
    text += "}\n\nmesh {\n\tshader \"models/level/figure\"\n\n";
    // four corners on each of the six faces of a box 4 units across
    static const int faces[6][4][3] = {
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}},
        {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},
    };
    std::string verts;
    std::string tris;
    std::string weights;
    int vert = 0;
    int tri = 0;
    int weight = 0;
    for (int j = 0; j < joints; j++) {
        // Here the root gets 0 instead of -1, which keeps owners[1] a valid index; with a count of
        // 1 that entry is not read.
        const int parent = j == 0 ? 0 : (j - 1) / 3;
        for (const auto& face : faces) {
            const int first = vert;
            for (int c = 0; c < 4; c++) {
                const float p[3] = {pos[j * 3] + face[c][0] * 2.0f, pos[j * 3 + 1] + face[c][1] * 2.0f,
                                    pos[j * 3 + 2] + face[c][2] * 2.0f};
                const int count = j == 0 ? 1 : 2;
                // A vertex refers to its weights by first index and count, so it must be written
                // before the loop below advances `weight`.
                verts += "\tvert " + std::to_string(vert++) +
                         Format(" ( %g %g )", c == 1 || c == 2, c >= 2, 0) + " " + std::to_string(weight) +
                         " " + std::to_string(count) + "\n";
                const int owners[2] = {j, parent};
                // The two shares add up to 1, and the root's single weight is 1.
                const float biases[2] = {count == 1 ? 1.0f : 0.75f, 0.25f};
                for (int w = 0; w < count; w++) {
                    const int o = owners[w];
                    // The joints are unrotated, so a weight's offset is simply the corner minus
                    // the joint's position. Both weights lead back to the same corner, and the
                    // figure in its base pose is made of plain boxes.
                    weights += "\tweight " + std::to_string(weight++) + " " + std::to_string(o) +
                               Format(" %g ( %g %g %g )\n", biases[w], p[0] - pos[o * 3],
                                      p[1] - pos[o * 3 + 1], p[2] - pos[o * 3 + 2]);
                }
            }
            // Splits the face along the diagonal from corner 0 to corner 2, with the corners taken
            // in reverse, clockwise from outside. With 70 joints this comes to 1680 vertices, 840
            // triangles and 24 + 69 x 48 = 3336 weights.
            tris += "\ttri " + std::to_string(tri++) + " " + std::to_string(first) + " " +
                    std::to_string(first + 2) + " " + std::to_string(first + 1) + "\n";
            tris += "\ttri " + std::to_string(tri++) + " " + std::to_string(first) + " " +
                    std::to_string(first + 3) + " " + std::to_string(first + 2) + "\n";
        }
    }
    // The counts precede their lists in the file but are known only now, which is why the three
    // lists were gathered in strings of their own.
    text += "\tnumverts " + std::to_string(vert) + "\n" + verts + "\n\tnumtris " + std::to_string(tri) +
            "\n" + tris + "\n\tnumweights " + std::to_string(weight) + "\n" + weights + "}\n";
    return text;
}

// Checkered pictures: an uncompressed TGA of 24 bits, or a DDS of one
// level, DXT1 or DXT5.
void WriteTga(koPackOut& out, const std::string& name, int size, int seed, koRealSizedLevel& level) {
    out.Begin(name);
    unsigned char header[18] = {};
    // Type 2 is uncompressed true colour. Width and height are 16-bit with the low byte first:
    // 2048 is stored as 0x00, 0x08.
    header[2] = 2;
    header[12] = static_cast<unsigned char>(size & 0xff);
    header[13] = static_cast<unsigned char>(size >> 8);
    header[14] = header[12];
    header[15] = header[13];
    header[16] = 24;
    out.Write(header, sizeof(header));
    // The picture has just two different rows, light squares first or coloured squares first. They
    // are built once and written in turns of 32 lines.
    std::string rows[2];
    for (int r = 0; r < 2; r++) {
        rows[r].resize(static_cast<size_t>(size) * 3);
        for (int x = 0; x < size; x++) {
            const bool light = ((x / 32) + r) % 2 == 0;
            // Pixels are stored blue, green, red. The colour comes from the seed, which differs
            // between pictures: seed 1 gives 37, 91 and 53.
            rows[r][x * 3] = static_cast<char>(light ? 200 : (seed * 37) & 0xff);
            rows[r][x * 3 + 1] = static_cast<char>(light ? 200 : (seed * 91) & 0xff);
            rows[r][x * 3 + 2] = static_cast<char>(light ? 200 : (seed * 53) & 0xff);
        }
    }
    for (int y = 0; y < size; y++) {
        out.Write(rows[(y / 32) % 2]);
    }
    level.textures++;
    // Counted at four bytes a pixel, although the file stores three. The braces widen the first
    // factor, so the product is computed in 64 bits.
    level.textureBytes += int64_t{size} * size * 4;
    level.textureFileBytes += out.written;
    out.End();
}

void WriteDds(koPackOut& out, const std::string& name, int size, bool dxt5, int seed,
              koRealSizedLevel& level) {
    out.Begin(name);
    const int blockBytes = dxt5 ? 16 : 8;
    // Blocks are 4 x 4 pixels, so size must be a multiple of 4. For 8192 there are 2048 x 2048
    // blocks, which at 8 bytes each make 32 MiB.
    const int blocks = size / 4;
    unsigned char header[128] = {};
    // Header fields are 32-bit with the low byte first, whatever the machine's own order.
    const auto put = [&header](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            header[at + i] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    put(0, 0x20534444);  // "DDS "
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    put(12, static_cast<uint32_t>(size));
    put(16, static_cast<uint32_t>(size));
    put(20, static_cast<uint32_t>(blocks * blocks * blockBytes));
    put(28, 1);
    put(76, 32);
    put(80, 4);  // a four-character code
    std::copy_n(dxt5 ? "DXT5" : "DXT1", 4, header + 84);
    put(108, 0x1000);  // a texture
    out.Write(header, sizeof(header));
    // two solid blocks of different colours, in squares of 8 x 8 blocks
    std::string blockRows[2];
    const uint16_t colours[2] = {static_cast<uint16_t>(0xc618),
                                 static_cast<uint16_t>((seed * 2731) & 0xffff)};
    for (int r = 0; r < 2; r++) {
        for (int b = 0; b < blocks; b++) {
            const uint16_t c = colours[((b / 8) + r) % 2];
            std::string block;
            if (dxt5) {
                // Both alpha end points are 255 and the indices are zero, so the block is opaque.
                // Braces make a string of the listed characters, parentheses a run of equal ones.
                block += std::string{char(255), char(255)} + std::string(6, '\0');
            }
            // Both end colours are equal and the indices are zero, so the 16 pixels share one
            // colour.
            block += std::string{char(c & 0xff), char(c >> 8), char(c & 0xff), char(c >> 8)} +
                     std::string(4, '\0');
            blockRows[r] += block;
        }
    }
    // Eight rows of blocks are 32 pixels, the same square size as in the TGA pictures.
    for (int y = 0; y < blocks; y++) {
        out.Write(blockRows[(y / 8) % 2]);
    }
    level.textures++;
    level.textureBytes += int64_t{blocks} * blocks * blockBytes;
    level.textureFileBytes += out.written;
    out.End();
}

// The world's textures: the 8192 x 8192 one first, then 2048 down to 256,
// every other one precompressed.
int WriteTextures(koPackOut& pack, koRealSizedLevel& level) {
    // Its name takes number 0, so the count of the others starts at 1.
    WriteDds(pack, "textures/level/t0.dds", 8192, false, 0, level);
    int count = 1;
    const struct {
        int size;
        int number;
    } sizes[] = {{2048, 8}, {1024, 28}, {512, 64}, {256, 128}};
    for (const auto& s : sizes) {
        for (int i = 0; i < s.number; i++, count++) {
            const std::string name = "textures/level/t" + std::to_string(count);
            if (i % 2 == 0) {
                // The first of each size is a TGA. Of the DDS ones, i = 1, 5, 9 are DXT5 and i =
                // 3, 7, 11 are DXT1.
                WriteTga(pack, name + ".tga", s.size, count, level);
            } else {
                WriteDds(pack, name + ".dds", s.size, i % 4 == 1, count, level);
            }
        }
    }
    static const char* const sides[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
    for (int i = 0; i < 6; i++) {
        WriteTga(pack, std::string("env/level_sky") + sides[i] + ".tga", 1024, 1000 + i, level);
    }
    // The number of "t" textures, 1 + 8 + 28 + 64 + 128 = 229. The six sky sides are in
    // level.textures but not in here, since Materials uses the result to form names t0 to t228.
    return count;
}

std::string Materials(int textures) {
    std::string text;
    for (int m = 0; m < WORLD_MATERIALS; m++) {
        text += "level/m" + std::to_string(m) + "\n{\n\tdiffusemap\ttextures/level/t" +
                std::to_string(m % textures) + "\n}\n";
    }
    text +=
        "level/sky\n{\n\tnoShadows\n\t{\n\t\tcubeMap\tenv/level_sky\n\t\ttexgen\treflect\n\t}\n}\n"
        "models/level/figure\n{\n\tdiffusemap\ttextures/level/t1\n}\n"
        "level/spark\n{\n\tnoShadows\n\ttranslucent\n\t{\n\t\tblend\tadd\n\t\tmap\ttextures/level/t2\n\t\t"
        "vertexColor\n\t}\n}\n";
    return text;
}

std::string Particles() {
    std::string text;
    for (int p = 0; p < PARTICLE_SYSTEMS; p++) {
        text += "particle level_sparks" + std::to_string(p) + "\n{\n\t{\n\t\tcount\t" +
                std::to_string(40 + 8 * p) +
                "\n\t\tmaterial\tlevel/spark\n\t\ttime\t1.5\n\t\tcycles\t0\n\t\tbunching\t1\n\t\t"
                "distribution\tsphere 4 4 4\n\t\tdirection\tcone 30\n\t\torientation\tview\n\t\t"
                "speed\t\"40\" to \"80\"\n\t\tsize\t\"4\" to \"1\"\n\t\tcolor\t1 0.8 0.4 1\n\t\t"
                "fadeColor\t0 0 0 0\n\t\tfadeIn\t0.1\n\t\tfadeOut\t0.5\n\t\tgravity\t-10\n\t}\n}\n";
    }
    return text;
}

// 400 sounds of three seconds: a sawtooth of a pitch of its own each.
void WriteSounds(koPackOut& pack, koRealSizedLevel& level) {
    // Each sound gets an equal share of the total length; a rest of the division is dropped, and
    // level.soundSamples below adds up what was really written.
    const int samples =
        koRealSizedLevel::SOUND_RATE * koRealSizedLevel::SOUND_SECONDS / koRealSizedLevel::SOUNDS;
    std::string shaders;
    std::string pcm(static_cast<size_t>(samples) * 2, '\0');
    for (int s = 0; s < koRealSizedLevel::SOUNDS; s++) {
        const uint32_t step = 2000 + 37 * static_cast<uint32_t>(s);
        for (int i = 0; i < samples; i++) {
            // The low 16 bits of the product are the wave's phase. Sound 0 advances by 2000 a
            // sample and so repeats about every 33 samples. Unsigned arithmetic lets the product
            // wrap without disturbing those bits.
            const int v = static_cast<int>((static_cast<uint32_t>(i) * step) & 0xffff) - 32768;
            // A quarter of full volume, from -8192 to 8191, stored as 16-bit samples with the low
            // byte first.
            pcm[i * 2] = static_cast<char>((v / 4) & 0xff);
            pcm[i * 2 + 1] = static_cast<char>(((v / 4) >> 8) & 0xff);
        }
        const std::string name = "sound/level/s" + std::to_string(s) + ".wav";
        pack.File(name, Riff(Chunk("fmt ", BasicFormat(1, 1, koRealSizedLevel::SOUND_RATE, 2, 16)) +
                             Chunk("data", pcm)));
        level.soundSamples += samples;
        shaders += "level_sound" + std::to_string(s) + "\n{\n\tminDistance\t4\n\tmaxDistance\t20\n\t" + name +
                   "\n}\n";
    }
    pack.File("sound/level.sndshd", shaders);
}

// A menu: the desktop, 23 panels of 12 buttons each, every button's text
// from the language table.
std::string Menu(int menu) {
    std::string text = "windowDef Desktop\n{\n\trect\t0, 0, 640, 480\n\tbackcolor\t0, 0, 0, 0\n";
    int windows = 1;
    // The desktop, the panels and the buttons all count towards MENU_WINDOWS; 23 panels with their
    // buttons come to 1 + 23 x 13 = 300. The inner loop stops at the total as well, so the last
    // panel may hold fewer buttons.
    for (int p = 0; windows < koRealSizedLevel::MENU_WINDOWS; p++) {
        // Five panels to a row: panel 7 stands at 2 x 128 = 256 across and 1 x 96 down. The row
        // number relies on the integer division inside the parentheses.
        text += "\twindowDef panel" + std::to_string(p) + "\n\t{\n\t\trect\t" +
                Format("%g, %g, 120, 100", (p % 5) * 128.0, (p / 5) * 96.0, 0) + "\n\t\tvisible\t0\n";
        windows++;
        for (int b = 0; b < 12 && windows < koRealSizedLevel::MENU_WINDOWS; b++, windows++) {
            // Each menu starts where the previous one's window numbers ended, so menus show
            // different texts until the table is used up and the numbers start over. The 200000
            // added below must match the ids WriteRealSizedLevel gives the table.
            const int entry =
                (menu * koRealSizedLevel::MENU_WINDOWS + windows) % koRealSizedLevel::LANGUAGE_ENTRIES;
            text += "\t\twindowDef button" + std::to_string(b) + "\n\t\t{\n\t\t\trect\t" +
                    Format("4, %g, 112, 8", 8.0 * b, 0, 0) + "\n\t\t\ttext\t\"#str_" +
                    std::to_string(200000 + entry) +
                    "\"\n\t\t\ttextscale\t0.2\n\t\t\tforecolor\t1, 1, 1, 1\n\t\t\tonAction {\n\t\t\t\tset "
                    "\"cmd\" \"play level_sound" +
                    std::to_string(b) + "\";\n\t\t\t}\n\t\t}\n";
        }
        text += "\t}\n";
    }
    return text + "}\n";
}

// A chain of ten bodies on the joints j0 to j9, so the mesh must have at least ten joints.
std::string ArticulatedFigure(int f) {
    std::string text = "articulatedFigure level_figure" + std::to_string(f) +
                       "\n{\n\tsettings\n\t{\n\t\tmodel \"level_figure\"\n\t\ttotalMass 80\n\t}\n";
    const int bodies = 10;
    for (int b = 0; b < bodies; b++) {
        text += "\tbody \"b" + std::to_string(b) + "\"\n\t{\n\t\tjoint \"j" + std::to_string(b) +
                "\"\n\t\tmod orientation\n\t\tmodel box( ( -4, -4, -4 ), ( 4, 4, 4 ) )\n\t\torigin " +
                Format("( 0, 0, %g )", 8.0 + 16 * b, 0, 0) + "\n\t\tdensity 0.2\n\t}\n";
    }
    // Starts at 1 because each joint ties a body to the one before it. The anchor lies halfway
    // between them: bodies 0 and 1 are at 8 and 24, their anchor at 16.
    for (int b = 1; b < bodies; b++) {
        text += "\tballAndSocketJoint \"c" + std::to_string(b) + "\"\n\t{\n\t\tbody1 \"b" +
                std::to_string(b) + "\"\n\t\tbody2 \"b" + std::to_string(b - 1) + "\"\n\t\tanchor " +
                Format("( 0, 0, %g )", 16.0 * b, 0, 0) + "\n\t}\n";
    }
    return text + "}\n";
}

}  // namespace

bool WriteRealSizedLevel(const std::string& pk4, koRealSizedLevel& level) {
    koPackOut pack(pk4);
    // Clears the counts and lists, so one object can be used for several levels without adding up.
    level = koRealSizedLevel();
    // The menu names come before the map because LevelMap reads the first of them.
    level.menus.push_back("guis/level/menu0.gui");
    for (int i = 1; i < koRealSizedLevel::MENUS; i++) {
        level.menus.push_back("guis/level/menu" + std::to_string(i) + ".gui");
    }
    pack.File(std::string("maps/") + koRealSizedLevel::MAP + ".map", LevelMap(level));
    pack.File("models/level/figure.md5mesh", FigureMesh());
    // Textures precede the materials, which need their number.
    const int textures = WriteTextures(pack, level);
    pack.File("materials/level.mtr", Materials(textures));
    pack.File("particles/level.prt", Particles());
    WriteSounds(pack, level);
    pack.File("def/level.def",
              "entityDef level_figure\n{\n\t\"spawnclass\"\t\"jointed\"\n\t\"model\"\t"
              "\"models/level/figure.md5mesh\"\n\t\"swing_degrees\"\t\"20\"\n\t\"swing_seconds\"\t\"3\"\n}\n"
              "entityDef level_path\n{\n\t\"editor_usage\"\t\"A point on a path.\"\n}\n");
    std::string figures;
    for (int f = 0; f < koRealSizedLevel::ARTICULATED_FIGURES; f++) {
        figures += ArticulatedFigure(f);
        level.touchCommands += "touch articulatedFigure level_figure" + std::to_string(f) + "\n";
    }
    pack.File("def/level_figures.def", figures);
    for (int i = 0; i < koRealSizedLevel::MENUS; i++) {
        pack.File(level.menus[i], Menu(i));
        // The first menu is already named by the map as its gui_hud; the others are not in the map
        // and get a command that loads them.
        if (i > 0) {
            level.touchCommands += "touchGui " + level.menus[i] + "\n";
        }
    }
    std::string strings = "{\n";
    for (int i = 0; i < koRealSizedLevel::LANGUAGE_ENTRIES; i++) {
        strings += "\t\"#str_" + std::to_string(200000 + i) + "\"\t\"Level text " + std::to_string(i) +
                   ": press the button to go on\"\n";
    }
    pack.File("strings/english_level.lang", strings + "}\n");
    // Reports a failure from any earlier step too, since the pack remembers the first one.
    return pack.Close();
}
