#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The client renders a compiled sample map from its player start and the
// picture is read back through the screenshot command: the sample room (a
// closed room, one point light, a pillar casting a shadow, a pane of glass)
// and the two-room sample map (lit rooms joined by a door, an arm, sparks, a
// HUD). Each must match its golden picture within a small tolerance; on a
// mismatch the actual picture and a difference picture are written beside
// the build's test output.

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
// llvmpipe may round differently on another processor: a channel may be off
// by a few steps, and a few edge pixels by more.
constexpr int CHANNEL_TOLERANCE = 8;
constexpr double OUTLIER_SHARE = 0.005;

struct koPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first

    const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    // Mean of the three channels over a rectangle.
    double Mean(int x0, int y0, int x1, int y1) const {
        double sum = 0.0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                const unsigned char* p = At(x, y);
                sum += p[0] + p[1] + p[2];
            }
        }
        return sum / (3.0 * (x1 - x0) * (y1 - y0));
    }
};

// A 24-bit uncompressed screenshot as the engine writes it: bottom row
// first, blue green red.
bool ReadScreenshot(const std::string& path, koPicture& picture) {
    const std::string data = ReadWholeFile(path);
    if (data.size() < 18) {
        return false;
    }
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    picture.width = byteAt(12) | (byteAt(13) << 8);
    picture.height = byteAt(14) | (byteAt(15) << 8);
    const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
    if (byteAt(2) != 2 || byteAt(16) != 24 || data.size() < 18 + size) {
        return false;
    }
    picture.rgb.resize(size);
    for (int y = 0; y < picture.height; y++) {
        const size_t from = 18 + static_cast<size_t>(picture.height - 1 - y) * picture.width * 3;
        for (int x = 0; x < picture.width; x++) {
            unsigned char* to = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            to[0] = byteAt(from + x * 3 + 2);
            to[1] = byteAt(from + x * 3 + 1);
            to[2] = byteAt(from + x * 3);
        }
    }
    return true;
}

bool ReadPng(const std::string& path, koPicture& picture) {
    int channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 3);
    if (pixels == nullptr) {
        return false;
    }
    picture.rgb.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 3);
    stbi_image_free(pixels);
    return true;
}

bool WritePng(const std::string& path, const koPicture& picture) {
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                          picture.width * 3) != 0;
}

std::string FailureFolder() {
    const std::string folder = std::string(TW_BINARY_DIR) + "/tests/golden";
    mkdir((std::string(TW_BINARY_DIR) + "/tests").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    return folder;
}

// The client on the build's own base folder, which holds the packed sample
// data and the compiled maps, in a 640 x 480 window (or the size given).
std::vector<std::string> ClientArgs(const koProgramSandbox& install, int width = WIDTH, int height = HEIGHT) {
    return {"+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath", install.savePath, "+set",
            "fs_validateOfficialPaks", "0", "+set", "r_fullscreen", "0", "+set", "r_windowWidth",
            std::to_string(width), "+set", "r_windowHeight", std::to_string(height),
            // no fade from the loading screen over the first frame
            "+set", "com_wipeSeconds", "0", "+set", "net_master0", ""};
}

// Runs the client with the given settings and commands, then takes a
// screenshot and reads it back; the program's output goes to `output`.
bool RenderScreenIn(const koProgramSandbox& install, const std::vector<std::string>& commands,
                    koPicture& picture, std::string& output) {
    std::vector<std::string> args = ClientArgs(install);
    args.insert(args.end(), commands.begin(), commands.end());
    args.insert(args.end(), {"+screenshot", "screenshots/golden.tga", "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    output = r.output;
    return r.exitCode == 0 && ReadScreenshot(install.gameSave + "/screenshots/golden.tga", picture);
}

bool RenderScreen(const std::vector<std::string>& commands, koPicture& picture, std::string& output) {
    koProgramSandbox install;
    return RenderScreenIn(install, commands, picture, output);
}

// Renders a map once with the given settings.
bool RenderMap(const char* map, const std::vector<std::string>& settings, koPicture& picture,
               std::string& output) {
    std::vector<std::string> commands = settings;
    commands.insert(commands.end(), {"+map", map});
    return RenderScreen(commands, picture, output);
}

std::string GoldenPath(const std::string& name) {
    return std::string(TW_TEST_DATA_DIR) + "/programs/" + name + ".png";
}

// The pixels of `actual` off `golden` by more than the tolerance, all of them
// when the sizes differ; `difference`, when given, shows by how much.
int Outliers(const koPicture& actual, const koPicture& golden, koPicture* difference) {
    if (golden.width != actual.width || golden.height != actual.height) {
        return actual.width * actual.height;
    }
    if (difference != nullptr) {
        *difference = actual;
    }
    int outliers = 0;
    for (size_t i = 0; i < actual.rgb.size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; c++) {
            const int d = std::abs(actual.rgb[i + c] - golden.rgb[i + c]);
            worst = d > worst ? d : worst;
            if (difference != nullptr) {
                // small differences made visible
                difference->rgb[i + c] = static_cast<unsigned char>(d * 8 > 255 ? 255 : d * 8);
            }
        }
        outliers += worst > CHANNEL_TOLERANCE ? 1 : 0;
    }
    return outliers;
}

// The share of `over` in `actual`, taken as `golden` drawn part-transparent
// over `over`: the one that explains `actual` best (least squares over every
// channel), within 0 to 1.
double ShareOf(const koPicture& actual, const koPicture& golden, const koPicture& over) {
    if (golden.width != actual.width || golden.height != actual.height || over.width != actual.width ||
        over.height != actual.height) {
        return 0.0;
    }
    double along = 0.0, length = 0.0;
    for (size_t i = 0; i < actual.rgb.size(); i++) {
        const double towards = over.rgb[i] - golden.rgb[i];
        along += (actual.rgb[i] - golden.rgb[i]) * towards;
        length += towards * towards;
    }
    return length > 0.0 ? std::min(1.0, std::max(0.0, along / length)) : 0.0;
}

// golden * (1 - share) + over * share, with the share that fits `actual`.
void MixLike(const koPicture& actual, const koPicture& over, koPicture& golden) {
    const double share = ShareOf(actual, golden, over);
    if (share <= 0.0) {
        return;
    }
    for (size_t i = 0; i < golden.rgb.size(); i++) {
        golden.rgb[i] =
            static_cast<unsigned char>(std::lround(golden.rgb[i] * (1.0 - share) + over.rgb[i] * share));
    }
}

// Compares with tests/data/programs/<name>.png, of the same size. A missing
// golden fails the test and writes the actual picture, to be looked at and
// copied there. With `mixedWith`, `actual` is taken for the golden picture
// drawn part-transparent over that one, in whatever share fits best.
void ExpectMatchesGolden(const koPicture& actual, const std::string& name,
                         const koPicture* mixedWith = nullptr) {
    koPicture golden;
    const std::string goldenPath = GoldenPath(name);
    const bool haveGolden = ReadPng(goldenPath, golden);
    if (haveGolden && mixedWith != nullptr) {
        MixLike(actual, *mixedWith, golden);
    }
    koPicture difference;
    const int outliers = haveGolden ? Outliers(actual, golden, &difference) : actual.width * actual.height;
    const int allowed = static_cast<int>(OUTLIER_SHARE * actual.width * actual.height);
    if (!haveGolden || outliers > allowed) {
        const std::string folder = FailureFolder();
        WritePng(folder + "/" + name + "_actual.png", actual);
        if (haveGolden && !difference.rgb.empty()) {
            WritePng(folder + "/" + name + "_difference.png", difference);
        }
        ADD_FAILURE() << (haveGolden ? "" : "no golden picture at " + goldenPath + "; ") << outliers
                      << " pixels differ by more than " << CHANNEL_TOLERANCE << " (at most " << allowed
                      << " may); the actual and difference pictures are in " << folder;
    }
}

TEST(GoldenImageTest, SampleRoomMatchesTheGoldenPictureAndIsLitShadowedAndSeenThroughGlass) {
    TW_REQUIRE_XVFB();
    koPicture actual;
    std::string output;
    ASSERT_TRUE(RenderMap("sample_room", {}, actual, output)) << output;
    ASSERT_EQ(actual.width, WIDTH);
    ASSERT_EQ(actual.height, HEIGHT);

    ExpectMatchesGolden(actual, "sample_room");

    // The light stands to the right: the pillar's shadow covers the floor at
    // the bottom left, while the floor at the bottom right is lit.
    const double shadowedFloor = actual.Mean(0, HEIGHT * 3 / 4, WIDTH / 2, HEIGHT);
    const double litFloor = actual.Mean(WIDTH / 2, HEIGHT * 3 / 4, WIDTH, HEIGHT);
    EXPECT_GT(litFloor, 2.0 * shadowedFloor) << "lit " << litFloor << ", shadowed " << shadowedFloor;

    // The pane of glass is blended over the wall behind it: tinted blue, yet
    // the wall's light still shows through, brighter at the top where the
    // wall is lit than at the bottom in the pillar's shadow.
    const unsigned char* glass = actual.At(120, 250);
    EXPECT_GT(glass[2], glass[0] + 40)
        << "glass " << int(glass[0]) << " " << int(glass[1]) << " " << int(glass[2]);
    EXPECT_GT(actual.Mean(60, 190, 200, 230), actual.Mean(60, 330, 200, 370) + 20.0);

    // Without shadows the same floor is lit: the darkness was the shadow.
    koPicture unshadowed;
    ASSERT_TRUE(RenderMap("sample_room", {"+set", "r_shadows", "0"}, unshadowed, output)) << output;
    EXPECT_GT(unshadowed.Mean(0, HEIGHT * 3 / 4, WIDTH / 2, HEIGHT), shadowedFloor + 20.0);
}

TEST(GoldenImageTest, SampleMapMatchesTheGoldenPicture) {
    TW_REQUIRE_XVFB();
    koPicture actual;
    std::string output;
    ASSERT_TRUE(RenderMap("sample", {}, actual, output)) << output;
    ASSERT_EQ(actual.width, WIDTH);
    ASSERT_EQ(actual.height, HEIGHT);
    ExpectMatchesGolden(actual, "sample");
}

// The main menu out of game: its title and buttons in the generated font.
TEST(GoldenImageTest, MainMenuMatchesTheGoldenPicture) {
    TW_REQUIRE_XVFB();
    koPicture actual;
    std::string output;
    ASSERT_TRUE(RenderScreen({"+disconnect"}, actual, output)) << output;
    ASSERT_EQ(actual.width, WIDTH);
    ASSERT_EQ(actual.height, HEIGHT);
    ExpectMatchesGolden(actual, "main_menu");
}

// The console opened with its key over the main menu, holding one known
// line: the console's characters read as that text. Screenshots leave the
// console out, so the window itself is read back.
TEST(GoldenImageTest, OpenConsoleMatchesTheGoldenPicture) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    std::vector<std::string> args = ClientArgs(install);
    // no note about the pointer's grab may land in the console after "clear"
    args.insert(args.end(), {"+set", "con_speed", "0", "+set", "in_dgamouse", "0", "+disconnect"});
    ASSERT_TRUE(client.StartOnTerminal(args));
    ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.output;
    client.Type("clear\n");
    client.Type("echo Readable console text, quick brown fox\n");
    ASSERT_TRUE(client.WaitFor("quick brown fox\n")) << client.output;
    koFakeInput input;
    ASSERT_TRUE(input.Ready());
    input.Tap("grave");

    // The console's lower edge is a bright line half way down the screen.
    koPicture actual;
    bool open = false;
    for (int tries = 0; tries < 50 && !open; tries++) {
        ASSERT_TRUE(input.ReadWindow(actual.rgb, actual.width, actual.height));
        ASSERT_EQ(actual.width, WIDTH);
        for (int y = HEIGHT / 2 - 8; y < HEIGHT / 2 + 8; y++) {
            open = open || actual.Mean(0, y, WIDTH, y + 1) > 100.0;
        }
        if (!open) {
            client.WaitFor("\x01", 100);  // a tenth of a second, reading what it prints
        }
    }
    EXPECT_TRUE(open);
    ExpectMatchesGolden(actual, "console");
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(), 0) << client.output;
}

// The floor of the sample map's first room in front of the player, rows 330
// to 440 of the 640 x 480 window: below the doorway, the moving arm and the
// sparks, above the HUD, so it holds still while the game runs.
koPicture SampleFloor(const koPicture& window) {
    koPicture floor;
    floor.width = WIDTH;
    floor.height = 110;
    const size_t row = static_cast<size_t>(WIDTH) * 3;
    floor.rgb.assign(window.rgb.begin() + 330 * row, window.rgb.begin() + 440 * row);
    return floor;
}

// The client on the sample map with the given settings, after the game has
// run for a few seconds: the window itself is read, as shadows are drawn
// there (a screenshot redraws without the scissors).
void ReadSampleMapAfterAWhile(const std::vector<std::string>& settings, koPicture& window) {
    koProgramSandbox install;
    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    std::vector<std::string> args = ClientArgs(install);
    args.insert(args.end(), {"+set", "con_noPrint", "1", "+set", "in_dgamouse", "0"});
    args.insert(args.end(), settings.begin(), settings.end());
    // the echo waits forty frames of the game after the map has loaded
    args.insert(args.end(), {"+map", "sample", "+wait", "40", "+echo", "game_has_run"});
    ASSERT_TRUE(client.StartOnTerminal(args));
    ASSERT_TRUE(client.WaitFor("game_has_run", 60000)) << client.output;
    koFakeInput input;
    ASSERT_TRUE(input.Ready());
    ASSERT_TRUE(input.ReadWindow(window.rgb, window.width, window.height));
    ASSERT_EQ(window.width, WIDTH);
    ASSERT_EQ(window.height, HEIGHT);
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(), 0) << client.output;
}

// The sample room with two mirrors side by side on its far wall, facing the
// player start. Only the room's front faces of the mirrors are mirrors.
std::string MirrorRoomMap() {
    std::string map = ReadWholeFile(std::string(TW_SOURCE_DIR) + "/base/maps/sample_room.map");
    const auto mirror = [](int y0, int y1) {
        const auto face = [](const char* plane, const char* material) {
            return std::string("( ") + plane + " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"" + material +
                   "\"\n";
        };
        const std::string y0Text = std::to_string(y0), y1Text = std::to_string(-y1);
        return "{\nbrushDef3\n{\n" + face("1 0 0 -512", "textures/sample/wall") +
               face("-1 0 0 504", "textures/test/mirror") +
               face(("0 1 0 " + y1Text).c_str(), "textures/sample/wall") +
               face(("0 -1 0 " + y0Text).c_str(), "textures/sample/wall") +
               face("0 0 1 -200", "textures/sample/wall") + face("0 0 -1 24", "textures/sample/wall") +
               "}\n}\n";
    };
    const size_t worldEnd = map.find("}\n{\n\"classname\" \"info_player_start\"");
    if (worldEnd == std::string::npos) {
        return std::string();
    }
    return map.insert(worldEnd, mirror(40, 200) + mirror(216, 376));
}

// Each mirror of a view shows its reflection: the depth fill before the
// view's material passes darkens what each subview drew, where it once
// painted every mirror but the first black.
TEST(GoldenImageTest, TwoMirrorsBothShowTheirReflections) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const std::string map = MirrorRoomMap();
    ASSERT_FALSE(map.empty());
    for (const auto& [name, contents] :
         {std::pair<std::string, std::string>{"maps/mirrors.map", map},
          {"materials/mirror.mtr",
           "textures/test/mirror\n{\n\tmirror\n\t{\n\t\tblend filter\n\t\tmap _white\n\t}\n}\n"}}) {
        const std::string path = install.gameSave + "/" + name;
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
    }
    const koProgramResult compiled =
        RunProgram(TW_TARNWICKDED_PATH,
                   {"+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath", install.savePath, "+set",
                    "fs_validateOfficialPaks", "0", "+set", "net_port", "-1", "+dmap", "mirrors", "+quit"},
                   "", install.cd);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;

    koPicture actual;
    std::string output;
    ASSERT_TRUE(RenderScreenIn(install, {"+map", "mirrors"}, actual, output)) << output;
    ASSERT_EQ(actual.width, WIDTH);
    ASSERT_EQ(actual.height, HEIGHT);
    ExpectMatchesGolden(actual, "two_mirrors");
    // each mirror, right of the pillar, shows the lit room, never black
    EXPECT_GT(actual.Mean(400, 200, 480, 280), 40.0);
    EXPECT_GT(actual.Mean(520, 200, 630, 300), 40.0);
}

// Both lights on, some seconds into the game: the floor is lit evenly, with
// no dark box where a shadow stopped at a screen rectangle.
TEST(GoldenImageTest, SampleMapFloorAfterTheGameHasRunMatchesTheGoldenPicture) {
    TW_REQUIRE_XVFB();
    koPicture window;
    ReadSampleMapAfterAWhile({}, window);
    if (HasFatalFailure()) {
        return;
    }
    ExpectMatchesGolden(SampleFloor(window), "sample_floor_running");
}

// Only the second room's light: the wall between the rooms keeps it off the
// first room's floor, all of it, not only inside some rectangle.
TEST(GoldenImageTest, SecondRoomLightLeavesTheFirstRoomFloorDark) {
    TW_REQUIRE_XVFB();
    koPicture window;
    ReadSampleMapAfterAWhile({"+set", "r_singleLight", "1"}, window);
    if (HasFatalFailure()) {
        return;
    }
    const koPicture floor = SampleFloor(window);
    EXPECT_LT(floor.Mean(0, 0, floor.width, floor.height), 2.0);
    int brightest = 0;
    for (unsigned char c : floor.rgb) {
        brightest = c > brightest ? c : brightest;
    }
    EXPECT_LT(brightest, 16);
    ExpectMatchesGolden(floor, "sample_floor_second_light");
}

// Starts the client on `map` in a width x height window with a 3 s wipe and
// reads 60 frames of the window, a twentieth of a second apart, from the
// moment the map is loaded and its wipe has started.
void ReadWipeFrames(koProgramSandbox& install, koDedicatedRun& client, int width, int height, const char* map,
                    std::vector<koPicture>& frames) {
    client.program = TW_TARNWICK_PATH;
    std::vector<std::string> args = ClientArgs(install, width, height);
    // the echo runs as the map command returns: loaded, its wipe started
    args.insert(args.end(), {"+set", "com_wipeSeconds", "3", "+set", "con_noPrint", "1", "+set",
                             "in_dgamouse", "0", "+map", map, "+echo", "wipe_under_way"});
    ASSERT_TRUE(client.StartOnTerminal(args));
    ASSERT_TRUE(client.WaitFor("wipe_under_way", 60000)) << client.output;

    koFakeInput input;
    ASSERT_TRUE(input.Ready());
    frames.assign(60, koPicture());
    for (koPicture& frame : frames) {
        ASSERT_TRUE(input.ReadWindow(frame.rgb, frame.width, frame.height));
        ASSERT_EQ(frame.width, width);
        ASSERT_EQ(frame.height, height);
        client.WaitFor("\x01", 50);  // a twentieth of a second, reading what it prints
    }
}

// After a map loads, a wipe draws the last picture of the loading screen,
// captured into an image, over the first frames of the game, and fades it
// out. The capture holds the framebuffer's rows bottom first; drawn as it
// came it would show the loading screen upside down. The window is read
// while the wipe runs. Each frame is taken for the loading screen drawn
// part-transparent over the room that shows once the wipe ends: the room's
// share grows from frame to frame, and a frame part-way through matches the
// loading screen the right way up in that mix. In a 512 x 256 window the
// 640 x 480 screen cropped to a power of two is the whole window, so the
// capture is the loading screen pixel for pixel.
TEST(GoldenImageTest, WipeFadesTheCapturedFrameOutTheRightWayUp) {
    TW_REQUIRE_XVFB();
    constexpr int WIPE_WIDTH = 512;
    constexpr int WIPE_HEIGHT = 256;
    koPicture loading;
    ASSERT_TRUE(ReadPng(GoldenPath("wipe_loading_screen"), loading));
    koProgramSandbox install;
    koDedicatedRun client;
    std::vector<koPicture> frames;
    ASSERT_NO_FATAL_FAILURE(ReadWipeFrames(install, client, WIPE_WIDTH, WIPE_HEIGHT, "sample_room", frames));
    const koPicture& room = frames.back();
    const koPicture* partWay = nullptr;
    double previous = 0.0;
    for (size_t i = 0; i < frames.size(); i++) {
        const double share = ShareOf(frames[i], loading, room);
        EXPECT_GE(share, previous - 0.05) << "frame " << i << ": the loading screen came back";
        previous = std::max(previous, share);
        if (partWay == nullptr && share > 0.2 && share < 0.6) {
            partWay = &frames[i];
        }
    }
    // the wipe was seen fading, and was over by the last frame
    ASSERT_NE(partWay, nullptr) << "no frame shows the loading screen fading into the room";
    ExpectMatchesGolden(*partWay, "wipe_loading_screen", &room);
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(), 0) << client.output;
}

// The columns from x0 to x1 of a picture.
koPicture Columns(const koPicture& picture, int x0, int x1) {
    koPicture part;
    part.width = x1 - x0;
    part.height = picture.height;
    for (int y = 0; y < picture.height; y++) {
        part.rgb.insert(part.rgb.end(), picture.At(x0, y), picture.At(x1, y));
    }
    return part;
}

// In a 16:9 window the 4:3 loading screen leaves black strips at both
// sides, and the wipe into the game fades the same picture out: the room
// shows through both strips alike, never one strip darker than the other.
TEST(GoldenImageTest, WipeInAWideWindowFadesBothSideStripsAlike) {
    TW_REQUIRE_XVFB();
    constexpr int WIDE_WIDTH = 640;
    constexpr int WIDE_HEIGHT = 360;
    constexpr int STRIP = 64;  // of the 80 columns each strip is wide
    koProgramSandbox install;
    koDedicatedRun client;
    std::vector<koPicture> frames;
    ASSERT_NO_FATAL_FAILURE(ReadWipeFrames(install, client, WIDE_WIDTH, WIDE_HEIGHT, "sample", frames));
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(), 0) << client.output;

    // Each frame's strips taken as black drawn part-transparent over the
    // room's strips: the room's share is the same on both sides.
    const koPicture& room = frames.back();
    const koPicture roomLeft = Columns(room, 0, STRIP);
    const koPicture roomRight = Columns(room, WIDE_WIDTH - STRIP, WIDE_WIDTH);
    koPicture black = roomLeft;
    std::fill(black.rgb.begin(), black.rgb.end(), 0);
    int partWay = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const double left = ShareOf(Columns(frames[i], 0, STRIP), black, roomLeft);
        const double right = ShareOf(Columns(frames[i], WIDE_WIDTH - STRIP, WIDE_WIDTH), black, roomRight);
        EXPECT_NEAR(left, right, 0.08) << "frame " << i;
        partWay += left > 0.1 && left < 0.9 ? 1 : 0;
    }
    EXPECT_GT(partWay, 0) << "no frame shows the wipe under way";
}

// A screenshot larger than the window is drawn in tiles, the screen passes
// (bloom is on by default) working on each tile: from a 320 x 240 window,
// "screenshot 640 480" of the sample map is the picture a 640 x 480 window
// shows, in all four quarters. An environment shot's 256 x 256 faces, taller
// than the window, go on across the seam between their two rows of tiles
// rather than turning black above it.
TEST(GoldenImageTest, TiledPicturesAreWholeWithTheScreenPasses) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    std::vector<std::string> args = ClientArgs(install, 320, 240);
    args.insert(args.end(),
                {"+map", "sample", "+screenshot", "640", "480", "+envshot", "tiled", "256", "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    koPicture shot;
    ASSERT_TRUE(ReadScreenshot(install.gameSave + "/screenshots/shot00001.tga", shot)) << r.output;
    ASSERT_EQ(shot.width, WIDTH);
    ASSERT_EQ(shot.height, HEIGHT);
    ExpectMatchesGolden(shot, "sample");

    // the top 16 rows of a face are the second row of tiles
    int seen = 0;
    for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
        koPicture picture;
        ASSERT_TRUE(ReadScreenshot(install.gameSave + "/env/tiled_" + face + ".tga", picture)) << face;
        ASSERT_EQ(picture.width, 256);
        const double below = picture.Mean(0, 16, 256, 24);
        if (below < 8.0) {
            continue;  // dark across the seam: nothing to compare
        }
        seen++;
        EXPECT_NEAR(picture.Mean(0, 8, 256, 16), below, below / 2) << face;
    }
    EXPECT_GE(seen, 3);
}

// The channel values of `passed` that the screen pass made of the mid-tones
// of `plain` at a contrast of `contrast`, each as the power of the contrast
// it took: 1 for a pixel passed once, 2 for one passed twice, 0 for one left
// as it was. The median of them all.
double MedianContrastPower(const koPicture& plain, const koPicture& passed, double contrast, int& samples) {
    std::vector<double> powers;
    for (size_t i = 0; i < plain.rgb.size() && i < passed.rgb.size(); i++) {
        const double before = plain.rgb[i] / 255.0 - 0.5;
        const double after = passed.rgb[i] / 255.0 - 0.5;
        // far enough from the middle to measure, near enough to stay unclamped
        if (std::fabs(before) < 0.08 || std::fabs(before) > 0.2) {
            continue;
        }
        powers.push_back(after / before > 0.0 ? std::log(after / before) / std::log(contrast) : -1.0);
    }
    samples = static_cast<int>(powers.size());
    if (powers.empty()) {
        return 0.0;
    }
    std::nth_element(powers.begin(), powers.begin() + powers.size() / 2, powers.end());
    return powers[powers.size() / 2];
}

// Every frame gets the screen pass once, whatever it draws: the sample map
// (its 3D view, then the HUD's 2D view over it) and the main menu (2D views
// only). A contrast of 1.5 moves the mid-tones of each away from the middle
// by 1.5, not 2.25 (passed twice) nor 1 (left out); at saturation 0 the menu
// is grey.
TEST(GoldenImageTest, EveryFrameGetsTheScreenPassOnce) {
    TW_REQUIRE_XVFB();
    const struct {
        const char* name;
        std::vector<std::string> commands;
    } screens[] = {{"sample map", {"+map", "sample"}}, {"main menu", {"+disconnect"}}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        koPicture plain, passed;
        std::string output;
        std::vector<std::string> commands = {"+set", "r_bloom", "0"};
        commands.insert(commands.end(), screen.commands.begin(), screen.commands.end());
        ASSERT_TRUE(RenderScreen(commands, plain, output)) << output;
        commands.insert(commands.begin(), {"+set", "r_hdrContrast", "1.5"});
        ASSERT_TRUE(RenderScreen(commands, passed, output)) << output;
        int samples = 0;
        EXPECT_NEAR(MedianContrastPower(plain, passed, 1.5, samples), 1.0, 0.25);
        EXPECT_GT(samples, 1000);
    }

    koPicture menu;
    std::string output;
    ASSERT_TRUE(
        RenderScreen({"+set", "r_bloom", "0", "+set", "r_hdrSaturation", "0", "+disconnect"}, menu, output))
        << output;
    const auto greyShare = [](const koPicture& picture) {
        int grey = 0;
        for (size_t i = 0; i < picture.rgb.size(); i += 3) {
            const unsigned char* p = &picture.rgb[i];
            grey += std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2 ? 1 : 0;
        }
        return static_cast<double>(grey) / (picture.width * picture.height);
    };
    EXPECT_GE(greyShare(menu), 0.99);
    koPicture golden;
    ASSERT_TRUE(ReadPng(GoldenPath("main_menu"), golden));
    EXPECT_LT(greyShare(golden), 0.9) << "the menu has colours to lose";
}

}  // namespace
