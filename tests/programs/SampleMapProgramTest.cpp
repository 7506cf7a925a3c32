#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/OpenALTestDevice.h"
#include "support/ProgramRunner.h"
#include "support/SampleMap.h"
#include "support/Xvfb.h"

// The sample map as the build makes it: compiled into two areas joined by
// the door's portal, loaded by the client with every texture, sound, model,
// particle system, font and GUI it names, drawn with the arm swinging, and
// hosted by the dedicated server.

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// The engine's settings that point it at the build's own base folder.
std::vector<std::string> BuildInstallArgs(const koProgramSandbox& install) {
    return {"+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath", install.savePath, "+set",
            "fs_validateOfficialPaks", "0",
            // any free port: a game port another test holds would be a bind error in the output
            "+set", "net_port", "-1"};
}

// A 24-bit uncompressed screenshot, bottom row first, blue green red; the
// pixels come back top row first as red green blue.
bool ReadScreenshot(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgb) {
    const std::string data = ReadWholeFile(path);
    if (data.size() < 18) {
        return false;
    }
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    width = byteAt(12) | (byteAt(13) << 8);
    height = byteAt(14) | (byteAt(15) << 8);
    const size_t size = static_cast<size_t>(width) * height * 3;
    if (byteAt(2) != 2 || byteAt(16) != 24 || data.size() < 18 + size) {
        return false;
    }
    rgb.resize(size);
    for (int y = 0; y < height; y++) {
        const size_t from = 18 + static_cast<size_t>(height - 1 - y) * width * 3;
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < 3; c++) {
                rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = byteAt(from + x * 3 + 2 - c);
            }
        }
    }
    return true;
}

TEST(SampleMapProgramTest, CompilesIntoTwoAreasJoinedByTheDoorwayPortalWithTheDoorAsItsOwnModel) {
    const std::string proc =
        ReadWholeFile(std::string(TW_BINARY_DIR) + "/base/maps/" + SAMPLE_MAP_NAME + ".proc");
    ASSERT_FALSE(proc.empty());
    EXPECT_NE(proc.find("interAreaPortals { /* numAreas = */ 2 /* numIAP = */ 1"), std::string::npos);
    EXPECT_NE(proc.find("/* name = */ \"door_1\""), std::string::npos);
    // the portal stands in the doorway of the wall between the rooms
    EXPECT_NE(proc.find("( 512 320 0 ) ( 512 320 128 ) ( 512 192 128 ) ( 512 192 0 )"), std::string::npos);

    const std::string log = ReadWholeFile(std::string(TW_BINARY_DIR) + "/dmap/" + SAMPLE_MAP_NAME + ".log");
    ASSERT_NE(log.find("writing maps/sample.proc"), std::string::npos) << log;
    EXPECT_EQ(Joined(ComplaintLines(log)), "");
}

// The speaker's tone is exactly 440 periods a second and loops without a
// jump: its first and last samples continue one sine.
TEST(SampleMapProgramTest, GeneratedToneIs440HzAndLoopsSeamlessly) {
    const std::string wav = ReadWholeFile(std::string(TW_BINARY_DIR) + "/sample_stage/sound/sample/tone.wav");
    ASSERT_GT(wav.size(), 44u);
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(wav[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
    };
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    ASSERT_EQ(wav.compare(8, 8, "WAVEfmt "), 0);
    const uint32_t rate = u32(24);
    ASSERT_EQ(wav.compare(36, 4, "data"), 0);
    const size_t count = u32(40) / 2;
    ASSERT_EQ(wav.size(), 44 + count * 2);
    std::vector<int> samples(count);
    for (size_t i = 0; i < count; i++) {
        samples[i] = static_cast<int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                          static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
    }
    // counted around the loop: the last sample runs on into the first
    int rising = 0;
    for (size_t i = 0; i < count; i++) {
        rising += samples[(i + count - 1) % count] < 0 && samples[i] >= 0 ? 1 : 0;
    }
    EXPECT_EQ(static_cast<double>(rising) * rate / static_cast<double>(count), 440.0);
    // one step of a 440 Hz sine at this rate and amplitude is below 1,100
    EXPECT_LT(std::abs(samples.front() - samples.back()), 1100);
}

TEST(SampleMapProgramTest, ClientLoadsEverythingItNamesAndDrawsTheArmAndSparksMoving) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    koProgramSandbox install;
    std::vector<std::string> args = BuildInstallArgs(install);
    args.insert(args.end(), {"+set",
                             "r_fullscreen",
                             "0",
                             "+set",
                             "r_windowWidth",
                             std::to_string(WIDTH),
                             "+set",
                             "r_windowHeight",
                             std::to_string(HEIGHT),
                             "+set",
                             "com_wipeSeconds",
                             "0",
                             "+map",
                             SAMPLE_MAP_NAME,
                             "+screenshot",
                             "first.tga",
                             "+wait",
                             "10",
                             "+screenshot",
                             "screenshots/later.tga",
                             "+screenshot",
                             "viewnote_door.tga",
                             "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("Map: ") + SAMPLE_MAP_NAME + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("Map: ") + SAMPLE_MAP_NAME + " plays music: sample_loadmusic\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Joined(ComplaintLines(r.output)), "");

    int width = 0, height = 0, laterWidth = 0, laterHeight = 0;
    std::vector<unsigned char> first, later;
    // Names are used as given; a view note goes to the working folder's game data.
    EXPECT_TRUE(AppearInOrder(
        r.output, {"Wrote first.tga\n", "Wrote screenshots/later.tga\n", "Wrote viewnote_door.tga\n"}))
        << r.output;
    ASSERT_TRUE(ReadScreenshot(install.gameSave + "/first.tga", width, height, first)) << r.output;
    ASSERT_TRUE(ReadScreenshot(install.gameSave + "/screenshots/later.tga", laterWidth, laterHeight, later));
    std::vector<unsigned char> note;
    int noteWidth = 0, noteHeight = 0;
    EXPECT_TRUE(ReadScreenshot(install.cd + "/tarnwick/viewnote_door.tga", noteWidth, noteHeight, note));
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    ASSERT_EQ(laterWidth, WIDTH);
    ASSERT_EQ(laterHeight, HEIGHT);

    // A lit, textured picture: many distinct colours and a wide spread of
    // brightness, not a cleared or single-coloured frame.
    std::set<int> colours;
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < first.size(); i += 3) {
        colours.insert((first[i] >> 4) << 8 | (first[i + 1] >> 4) << 4 | (first[i + 2] >> 4));
        const double v = (first[i] + first[i + 1] + first[i + 2]) / 3.0;
        sum += v;
        squares += v * v;
    }
    const double pixels = static_cast<double>(WIDTH) * HEIGHT;
    const double mean = sum / pixels;
    EXPECT_GT(colours.size(), 50u);
    EXPECT_GT(std::sqrt(squares / pixels - mean * mean), 20.0) << "mean " << mean;

    // The arm stands right of the view's centre and the sparks rise left of
    // the doorway: between the two pictures the arm's joints have swung and
    // the sparks have moved, while the walls and ceiling stand still.
    const auto changedIn = [&](int x0, int y0, int x1, int y1) {
        int changed = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                const size_t at = (static_cast<size_t>(y) * WIDTH + x) * 3;
                int worst = 0;
                for (int c = 0; c < 3; c++) {
                    const int d = std::abs(first[at + c] - later[at + c]);
                    worst = d > worst ? d : worst;
                }
                changed += worst > 24 ? 1 : 0;
            }
        }
        return changed;
    };
    EXPECT_GT(changedIn(WIDTH * 5 / 8, HEIGHT / 4, WIDTH * 7 / 8, HEIGHT * 3 / 4), 200);
    EXPECT_GT(changedIn(WIDTH / 5, HEIGHT * 3 / 8, WIDTH * 3 / 8, HEIGHT * 5 / 8), 10);
    EXPECT_EQ(changedIn(0, 0, WIDTH / 4, HEIGHT / 5), 0);
}

TEST(SampleMapProgramTest, DedicatedServerHostsTheMapWithoutComplaint) {
    koProgramSandbox install;
    std::vector<std::string> args = BuildInstallArgs(install);
    args.insert(args.end(), {"+spawnServer", SAMPLE_MAP_NAME, "+wait", "5", "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICKDED_PATH, args, "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Server spawned on port "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("Map: ") + SAMPLE_MAP_NAME + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(Joined(ComplaintLines(r.output)), "");
}

// A brush of the given material filling x0..x1, y0..y1, z0..z1.
std::string Brush(const char* material, float x0, float y0, float z0, float x1, float y1, float z1) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\nbrushDef3\n{\n"
                  "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
                  "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
                  "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
                  "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
                  "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
                  "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n}\n}\n",
                  -x1, material, x0, material, -y1, material, y0, material, -z1, material, z0, material);
    return buf;
}

// Two quads of a model file, each of its own material, standing at the origin
// in the plane x = 0 and facing -x: green from y -20 to 0, blue from 0 to 20.
const char* const QUADS_ASE =
    "*3DSMAX_ASCIIEXPORT\t200\n"
    "*MATERIAL_LIST {\n*MATERIAL_COUNT 2\n"
    "*MATERIAL 0 {\n*MAP_DIFFUSE {\n*BITMAP \"C:/game/base/skintest/green\"\n}\n}\n"
    "*MATERIAL 1 {\n*MAP_DIFFUSE {\n*BITMAP \"C:/game/base/skintest/blue\"\n}\n}\n}\n"
    "*GEOMOBJECT {\n*NODE_NAME \"green\"\n*MESH {\n*MESH_NUMVERTEX 4\n*MESH_NUMFACES 2\n"
    "*MESH_VERTEX_LIST {\n*MESH_VERTEX 0 0 -20 0\n*MESH_VERTEX 1 0 0 0\n*MESH_VERTEX 2 0 0 256\n"
    "*MESH_VERTEX 3 0 -20 256\n}\n"
    "*MESH_FACE_LIST {\n*MESH_FACE 0: A: 0 B: 3 C: 1 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n"
    "*MESH_FACE 1: A: 1 B: 3 C: 2 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n}\n"
    "*MESH_NUMTVERTEX 0\n}\n*MATERIAL_REF 0\n}\n"
    "*GEOMOBJECT {\n*NODE_NAME \"blue\"\n*MESH {\n*MESH_NUMVERTEX 4\n*MESH_NUMFACES 2\n"
    "*MESH_VERTEX_LIST {\n*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 0 20 0\n*MESH_VERTEX 2 0 20 256\n"
    "*MESH_VERTEX 3 0 0 256\n}\n"
    "*MESH_FACE_LIST {\n*MESH_FACE 0: A: 0 B: 3 C: 1 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n"
    "*MESH_FACE 1: A: 1 B: 3 C: 2 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n}\n"
    "*MESH_NUMTVERTEX 0\n}\n*MATERIAL_REF 1\n}\n";

// A skinned model of the map: the skin maps every material to magenta. Its
// pillar of a drawn material turns magenta; its pillar of a material without
// stages, which draws nothing, is left as it is and stays unseen. Between the
// pillars a static model file stands on an entity: both its surfaces are drawn.
TEST(SampleMapProgramTest, ASkinLeavesAMaterialThatDrawsNothingUnseenAndAModelFileIsDrawn) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    koProgramSandbox install;
    const std::string folder = install.gameSave;
    ASSERT_EQ(
        std::system(
            ("mkdir -p '" + folder + "/maps' '" + folder + "/materials' '" + folder + "/skins'").c_str()),
        0);
    std::ofstream(folder + "/materials/skintest.mtr")
        << "skintest/shown\n{\n\t{\n\t\tmap _black\n\t}\n}\n"
           "skintest/unseen\n{\n}\n"
           "skintest/magenta\n{\n\t{\n\t\tmap _white\n\t\tcolor 1, 0, 1, 1\n\t}\n}\n";
    std::ofstream(folder + "/materials/asetest.mtr")
        << "skintest/green\n{\n\t{\n\t\tmap _white\n\t\tcolor 0, 1, 0, 1\n\t}\n}\n"
           "skintest/blue\n{\n\t{\n\t\tmap _white\n\t\tcolor 0, 0, 1, 1\n\t}\n}\n";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/models'").c_str()), 0);
    std::ofstream(folder + "/models/quads.ase") << QUADS_ASE;
    std::ofstream(folder + "/skins/skintest.skin")
        << "skin skintest/allmagenta\n{\n\t*\tskintest/magenta\n}\n";
    // a 256 x 256 x 256 grey room lit from behind the player, who looks
    // along +x at the two pillars: the drawn one left of the view's centre,
    // the other right of it
    const char* wall = "textures/sample/wall";
    std::string map = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    map += Brush(wall, -16, -16, -16, 272, 272, 0) + Brush(wall, -16, -16, 256, 272, 272, 272) +
           Brush(wall, -16, -16, 0, 272, 0, 256) + Brush(wall, -16, 256, 0, 272, 272, 256) +
           Brush(wall, -16, 0, 0, 0, 256, 256) + Brush(wall, 256, 0, 0, 272, 256, 256);
    map += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 128 64\"\n\"angle\" \"0\"\n}\n";
    map +=
        "{\n\"classname\" \"light\"\n\"name\" \"light_1\"\n\"origin\" \"32 128 128\"\n"
        "\"light_radius\" \"400 400 400\"\n}\n";
    map +=
        "{\n\"classname\" \"func_static\"\n\"name\" \"pillars\"\n\"model\" \"pillars\"\n"
        "\"skin\" \"skintest/allmagenta\"\n";
    map += Brush("skintest/shown", 200, 136, 0, 216, 232, 256) +
           Brush("skintest/unseen", 200, 24, 0, 216, 120, 256);
    map +=
        "}\n{\n\"classname\" \"func_static\"\n\"name\" \"quads\"\n\"model\" \"models/quads.ase\"\n"
        "\"origin\" \"180 128 0\"\n}\n";
    std::ofstream(folder + "/maps/skintest.map") << map;

    std::vector<std::string> args = BuildInstallArgs(install);
    args.insert(args.end(), {"+dmap", "skintest", "+quit"});
    const koProgramResult compiled = RunProgram(TW_TARNWICKDED_PATH, args, "", install.cd);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;

    args = BuildInstallArgs(install);
    args.insert(args.end(), {"+set", "r_fullscreen", "0", "+set", "r_windowWidth", std::to_string(WIDTH),
                             "+set", "r_windowHeight", std::to_string(HEIGHT), "+set", "com_wipeSeconds", "0",
                             "+map", "skintest", "+screenshot", "skintest.tga", "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Joined(ComplaintLines(r.output)), "");
    int width = 0, height = 0;
    std::vector<unsigned char> shot;
    ASSERT_TRUE(ReadScreenshot(install.gameSave + "/skintest.tga", width, height, shot)) << r.output;
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);

    // the share of magenta pixels in a band of the picture's middle rows
    const auto magentaIn = [&](int x0, int x1) {
        int magenta = 0, all = 0;
        for (int y = HEIGHT * 2 / 5; y < HEIGHT * 3 / 5; y++) {
            for (int x = x0; x < x1; x++) {
                const size_t at = (static_cast<size_t>(y) * WIDTH + x) * 3;
                magenta += shot[at] > 200 && shot[at + 1] < 60 && shot[at + 2] > 200 ? 1 : 0;
                all++;
            }
        }
        return static_cast<double>(magenta) / all;
    };
    EXPECT_GT(magentaIn(WIDTH / 5, WIDTH * 2 / 5), 0.9) << "the drawn pillar takes the skin's material";
    EXPECT_EQ(magentaIn(WIDTH * 3 / 5, WIDTH * 4 / 5), 0.0) << "the pillar that draws nothing stays unseen";
    // the model file's quads 116 units ahead cover about 55 columns each
    // side of the centre: blue on the left (+y), green on the right
    const auto shareIn = [&](int x0, int x1, int channel) {
        int lit = 0, all = 0;
        for (int y = HEIGHT * 2 / 5; y < HEIGHT * 3 / 5; y++) {
            for (int x = x0; x < x1; x++) {
                const size_t at = (static_cast<size_t>(y) * WIDTH + x) * 3;
                bool only = true;
                for (int c = 0; c < 3; c++) {
                    only = only && (c == channel ? shot[at + c] > 200 : shot[at + c] < 60);
                }
                lit += only ? 1 : 0;
                all++;
            }
        }
        return static_cast<double>(lit) / all;
    };
    EXPECT_GT(shareIn(WIDTH / 2 + 10, WIDTH / 2 + 40, 1), 0.9) << "the model file's first surface is drawn";
    EXPECT_GT(shareIn(WIDTH / 2 - 40, WIDTH / 2 - 10, 2), 0.9) << "the model file's second surface is drawn";
}

}  // namespace
