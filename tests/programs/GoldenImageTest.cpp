#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>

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
// data and the compiled maps, in a 640 x 480 window.
std::vector<std::string> ClientArgs(const koProgramSandbox& install) {
    return {"+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath",
                                     install.savePath, "+set", "fs_validateOfficialPaks", "0", "+set",
                                     "r_fullscreen", "0", "+set", "r_windowWidth", std::to_string(WIDTH),
                                     "+set", "r_windowHeight", std::to_string(HEIGHT),
                                     // no fade from the loading screen over the first frame
                                     "+set", "com_wipeSeconds", "0", "+set", "net_master0", ""};
}

// Runs the client with the given settings and commands, then takes a
// screenshot and reads it back; the program's output goes to `output`.
bool RenderScreen(const std::vector<std::string>& commands, koPicture& picture, std::string& output) {
    koProgramSandbox install;
    std::vector<std::string> args = ClientArgs(install);
    args.insert(args.end(), commands.begin(), commands.end());
    args.insert(args.end(), {"+screenshot", "screenshots/golden.tga", "+quit"});
    const koProgramResult r = RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
    output = r.output;
    return r.exitCode == 0 && ReadScreenshot(install.gameSave + "/screenshots/golden.tga", picture);
}

// Renders a map once with the given settings.
bool RenderMap(const char* map, const std::vector<std::string>& settings, koPicture& picture,
               std::string& output) {
    std::vector<std::string> commands = settings;
    commands.insert(commands.end(), {"+map", map});
    return RenderScreen(commands, picture, output);
}

// Compares with tests/data/programs/<name>.png.
void ExpectMatchesGolden(const koPicture& actual, const std::string& name) {
    koPicture golden;
    const std::string goldenPath = std::string(TW_TEST_DATA_DIR) + "/programs/" + name + ".png";
    const bool haveGolden = ReadPng(goldenPath, golden);
    int outliers = 0;
    koPicture difference = actual;
    if (haveGolden && golden.width == WIDTH && golden.height == HEIGHT) {
        for (size_t i = 0; i < actual.rgb.size(); i += 3) {
            int worst = 0;
            for (size_t c = 0; c < 3; c++) {
                const int d = std::abs(actual.rgb[i + c] - golden.rgb[i + c]);
                worst = d > worst ? d : worst;
                // small differences made visible
                difference.rgb[i + c] = static_cast<unsigned char>(d * 8 > 255 ? 255 : d * 8);
            }
            outliers += worst > CHANNEL_TOLERANCE ? 1 : 0;
        }
    }
    const int allowed = static_cast<int>(OUTLIER_SHARE * WIDTH * HEIGHT);
    if (!haveGolden || outliers > allowed) {
        const std::string folder = FailureFolder();
        WritePng(folder + "/" + name + "_actual.png", actual);
        if (haveGolden) {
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

}  // namespace
