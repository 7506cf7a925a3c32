#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/Xvfb.h"

// A player at the client's window walks the two-room sample map with the
// default keys and the mouse: the picture follows, walls stop the walk, and
// the door opens into the second room; alone, and joined to a dedicated
// server that runs the walking.

#ifdef TW_TARNWICK_PATH

namespace {

constexpr const char* TWO_ROOMS = "sample";

struct place_t {
    bool valid = false;
    float x = 0.0f, y = 0.0f, z = 0.0f, pitch = 0.0f, yaw = 0.0f;
};

// The player as the client's console tells it.
class koWalker {
public:
    koDedicatedRun client;
    koFakeInput input;

    bool Start(const std::vector<std::string>& extra) {
        client.program = TW_TARNWICK_PATH;
        return input.Ready() && client.StartOnTerminal(SampleClientArgs(client.install, extra));
    }
    // Asks the module where the player is and reads the answer, waiting
    // at most ten seconds for it.
    place_t Where() {
        static const std::regex line(
            "player at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) looking (-?[0-9.]+) (-?[0-9.]+)\n");
        const size_t from = client.output.size();
        client.Type("getViewPos\n");
        place_t place;
        for (int tries = 0; tries < 200 && !place.valid; tries++) {
            const std::string said = client.output.substr(from);
            std::smatch m;
            if (std::regex_search(said, m, line)) {
                place.valid = true;
                place.x = std::strtof(m[1].str().c_str(), nullptr);
                place.y = std::strtof(m[2].str().c_str(), nullptr);
                place.z = std::strtof(m[3].str().c_str(), nullptr);
                place.pitch = std::strtof(m[4].str().c_str(), nullptr);
                place.yaw = std::strtof(m[5].str().c_str(), nullptr);
            } else {
                client.WaitFor("\x01", 50);  // reads what it prints meanwhile
            }
        }
        return place;
    }
    // Holds the keys until `done` holds for the place or about 15 seconds pass;
    // the last place read.
    template <typename Done>
    place_t HoldUntil(const std::vector<const char*>& keys, Done done) {
        for (const char* key : keys) {
            input.Key(key, true);
        }
        place_t place;
        for (int tries = 0; tries < 150; tries++) {
            place = Where();
            if (!place.valid || done(place)) {
                break;
            }
            client.WaitFor("\x01", 100);
        }
        for (const char* key : keys) {
            input.Key(key, false);
        }
        return place;
    }
    // Waits until the player stands still, for at most a few seconds.
    place_t Settled() {
        place_t last = Where();
        for (int tries = 0; tries < 30; tries++) {
            client.WaitFor("\x01", 100);
            const place_t now = Where();
            if (!now.valid || (now.x == last.x && now.y == last.y && now.z == last.z)) {
                return now;
            }
            last = now;
        }
        return last;
    }
    std::vector<unsigned char> Picture() {
        std::vector<unsigned char> rgb;
        int width = 0, height = 0;
        input.ReadWindow(rgb, width, height);
        return rgb;
    }
};

// The share of pixels that differ clearly between two pictures of a size.
double ChangedShare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    size_t changed = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
        }
        changed += worst > 32 ? 1 : 0;
    }
    return static_cast<double>(changed) / static_cast<double>(a.size() / 3);
}

// A rectangle of the 320 x 240 window the walkers play in.
struct region_t {
    int x0, y0, x1, y1;
};

// The share of pixels that differ clearly between two pictures of the
// walkers' window inside `r`.
double ChangedShareIn(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                      const region_t& r) {
    constexpr int WIDTH = 320;
    if (a.size() != b.size() || a.size() < static_cast<size_t>(WIDTH) * r.y1 * 3) {
        return 0.0;
    }
    std::vector<unsigned char> inA, inB;
    for (int y = r.y0; y < r.y1; y++) {
        const size_t from = (static_cast<size_t>(y) * WIDTH + r.x0) * 3;
        const size_t to = (static_cast<size_t>(y) * WIDTH + r.x1) * 3;
        inA.insert(inA.end(), a.begin() + from, a.begin() + to);
        inB.insert(inB.end(), b.begin() + from, b.begin() + to);
    }
    return ChangedShare(inA, inB);
}

class WalkProgramTest : public ::testing::Test {
protected:
    void SetUp() override { TW_REQUIRE_XVFB(); }
};

// From the start the player runs east with "w" and Shift through the doorway, whose
// door slides up before it, into the second room and up to its far wall,
// where it stops on the floor. The mouse turns it and tilts the view, the
// arrow keys turn it, "a" and "d" strafe, and every turn changes the picture.
TEST_F(WalkProgramTest, KeysAndMouseWalkThePlayerThroughTheDoorToTheFarWall) {
    koWalker walker;
    ASSERT_TRUE(walker.Start({"+map", TWO_ROOMS}));
    ASSERT_TRUE(walker.client.WaitFor(std::string("\nMap: ") + TWO_ROOMS + "\n", 60000))
        << walker.client.output;
    const place_t start = walker.Settled();
    ASSERT_TRUE(start.valid) << walker.client.output;
    EXPECT_NEAR(start.x, 96.0f, 0.5f);
    EXPECT_NEAR(start.y, 224.0f, 0.5f);
    EXPECT_NEAR(start.z, 0.0f, 0.5f);
    EXPECT_NEAR(start.yaw, 0.0f, 0.01f);
    const std::vector<unsigned char> atStart = walker.Picture();

    // the dividing wall stands at x 512 and the far wall at 1056
    const place_t walked = walker.HoldUntil({"Shift_L", "w"}, [](const place_t& p) { return p.x > 1030.0f; });
    ASSERT_TRUE(walked.valid) << walker.client.output;
    EXPECT_GT(walked.x, 1030.0f) << walker.client.output;
    // still pushing against the wall for a while
    int reads = 0;
    walker.HoldUntil({"w"}, [&](const place_t&) { return ++reads >= 5; });
    const place_t stopped = walker.Settled();
    EXPECT_NEAR(stopped.x, 1040.0f, 1.0f);
    EXPECT_NEAR(stopped.y, 224.0f, 0.5f);
    EXPECT_NEAR(stopped.z, 0.0f, 0.5f);
    const std::vector<unsigned char> atWall = walker.Picture();
    EXPECT_GT(ChangedShare(atStart, atWall), 0.2);
    walker.client.Type("saveGame walked\n");
    ASSERT_TRUE(walker.client.WaitFor("Saved walked\n")) << walker.client.output;

    // strafing left ("a") goes north, to the wall at y 512
    const place_t strafed = walker.HoldUntil({"a"}, [](const place_t& p) { return p.y > 300.0f; });
    EXPECT_GT(strafed.y, 300.0f);
    EXPECT_NEAR(strafed.x, 1040.0f, 1.0f);

    // the mouse to the right turns right (the yaw falls) and down tilts down
    walker.input.MoveBy(200, 0);
    walker.input.MoveBy(0, 100);
    const place_t turned = walker.Settled();
    EXPECT_GT(turned.yaw, 180.0f);
    EXPECT_LT(turned.yaw, 359.0f);
    EXPECT_GT(turned.pitch, 1.0f);
    const std::vector<unsigned char> afterMouse = walker.Picture();
    EXPECT_GT(ChangedShare(atWall, afterMouse), 0.1);

    // the left arrow turns left
    const place_t leftTurned =
        walker.HoldUntil({"Left"}, [&](const place_t& p) { return std::fabs(p.yaw - turned.yaw) > 20.0f; });
    EXPECT_GT(std::fabs(leftTurned.yaw - turned.yaw), 20.0f);
    EXPECT_GT(ChangedShare(afterMouse, walker.Picture()), 0.1);

    // the save made at the wall puts the player back there, looking east
    walker.client.Type("loadGame walked\n");
    place_t loaded;
    for (int tries = 0; tries < 100 && !(loaded.valid && loaded.y < 230.0f); tries++) {
        walker.client.WaitFor("\x01", 100);
        loaded = walker.Where();
    }
    EXPECT_EQ(loaded.x, stopped.x);
    EXPECT_EQ(loaded.y, stopped.y);
    EXPECT_EQ(loaded.yaw, stopped.yaw);

    walker.client.Type("quit\n");
    EXPECT_EQ(walker.client.Finish(30000), 0) << walker.client.output;
}

// The view keeps the height of its view whatever the window's shape: the
// middle of a wide window shows what a 4:3 window of the same height shows,
// and the sides show more of the room. The upper part of the picture holds
// only the still walls and ceiling.
TEST_F(WalkProgramTest, WideWindowShowsMoreAtTheSidesOfTheSameView) {
    struct shot_t {
        int width, height;
        std::vector<unsigned char> rgb;
    };
    shot_t shots[] = {{320, 240, {}}, {432, 240, {}}};
    for (shot_t& shot : shots) {
        koWalker walker;
        ASSERT_TRUE(walker.Start({"+set", "r_windowWidth", std::to_string(shot.width), "+set",
                                  "r_windowHeight", std::to_string(shot.height), "+map", TWO_ROOMS}));
        ASSERT_TRUE(walker.client.WaitFor(std::string("\nMap: ") + TWO_ROOMS + "\n", 60000))
            << walker.client.output;
        ASSERT_TRUE(walker.Settled().valid) << walker.client.output;
        int width = 0, height = 0;
        ASSERT_TRUE(walker.input.ReadWindow(shot.rgb, width, height));
        ASSERT_EQ(width, shot.width);
        ASSERT_EQ(height, shot.height);
        walker.client.Type("quit\n");
        EXPECT_EQ(walker.client.Finish(30000), 0) << walker.client.output;
    }
    const shot_t& narrow = shots[0];
    const shot_t& wide = shots[1];
    const int margin = (wide.width - narrow.width) / 2;
    size_t differ = 0, compared = 0;
    double sideBrightness = 0.0;
    for (int y = 0; y < narrow.height * 3 / 10; y++) {
        for (int x = 0; x < narrow.width; x++) {
            const unsigned char* a = &narrow.rgb[(static_cast<size_t>(y) * narrow.width + x) * 3];
            const unsigned char* b = &wide.rgb[(static_cast<size_t>(y) * wide.width + x + margin) * 3];
            int worst = 0;
            for (int c = 0; c < 3; c++) {
                worst = std::max(worst, std::abs(a[c] - b[c]));
            }
            differ += worst > 48 ? 1 : 0;
            compared++;
        }
        for (int x = 0; x < margin; x++) {
            const unsigned char* p = &wide.rgb[(static_cast<size_t>(y) * wide.width + x) * 3];
            sideBrightness += (p[0] + p[1] + p[2]) / 3.0;
        }
    }
    EXPECT_LT(static_cast<double>(differ) / static_cast<double>(compared), 0.05);
    // the wide window's side strips show the lit walls, not a border
    EXPECT_GT(sideBrightness / (margin * (narrow.height * 3 / 10)), 40.0);
}

// Joined to a dedicated server, the client's world moves as the server's
// does, its "w" walks its player on the server, and the client's view
// follows what the server's snapshots say.
TEST_F(WalkProgramTest, JoinedClientsViewFollowsItsWalkOnTheServer) {
    koDedicatedRun server;
    const int port = StartSampleServer(server, {}, TWO_ROOMS);
    ASSERT_GT(port, 0) << server.output;

    koWalker walker;
    ASSERT_TRUE(walker.Start({"+connect", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(walker.client.WaitFor(std::string("\nMap: ") + TWO_ROOMS + "\n", 60000))
        << walker.client.output;
    place_t start;
    for (int tries = 0; tries < 100 && !(start.valid && start.x > 90.0f); tries++) {
        walker.client.WaitFor("\x01", 100);
        start = walker.Where();
    }
    ASSERT_TRUE(start.valid) << walker.client.output;
    EXPECT_NEAR(start.x, 96.0f, 0.5f) << walker.client.output;
    // the first picture of the world, once drawn over the black of the load
    std::vector<unsigned char> atStart = walker.Picture();
    for (int tries = 0; tries < 50 && ChangedShare(std::vector<unsigned char>(atStart.size()), atStart) < 0.5;
         tries++) {
        walker.client.WaitFor("\x01", 100);
        atStart = walker.Picture();
    }

    // The map's clock runs on the client as on the server: while the player
    // stands, the arm swings, the sparks rise and the HUD's tic count grows,
    // and the walls, the ceiling and the floor stay as they were.
    const region_t arm{185, 75, 275, 170}, sparks{50, 90, 110, 155}, tics{30, 222, 70, 234};
    const region_t ceiling{0, 0, 320, 70}, floor{0, 175, 320, 215};
    std::vector<unsigned char> later;
    for (int tries = 0; tries < 50; tries++) {
        walker.client.WaitFor("\x01", 100);
        later = walker.Picture();
        if (ChangedShareIn(atStart, later, arm) > 0.05 && ChangedShareIn(atStart, later, sparks) > 0.01) {
            break;
        }
    }
    EXPECT_GT(ChangedShareIn(atStart, later, arm), 0.05);
    EXPECT_GT(ChangedShareIn(atStart, later, sparks), 0.01);
    EXPECT_GT(ChangedShareIn(atStart, later, tics), 0.0);
    EXPECT_LT(ChangedShareIn(atStart, later, ceiling), 0.002);
    EXPECT_LT(ChangedShareIn(atStart, later, floor), 0.002);

    const place_t walked = walker.HoldUntil({"w"}, [](const place_t& p) { return p.x > 300.0f; });
    EXPECT_GT(walked.x, 300.0f) << walker.client.output << server.output;
    EXPECT_NEAR(walked.y, 224.0f, 0.5f);
    EXPECT_GT(ChangedShare(atStart, walker.Picture()), 0.1);

    walker.client.Type("quit\n");
    EXPECT_EQ(walker.client.Finish(30000), 0) << walker.client.output;
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.Finish(), 128 + SIGTERM) << server.output;
}

// A player joins a game that another client hosts while it draws slowly, a
// few frames a second as under software GL: the host runs the game a burst
// of tics a frame, and the joined player's walk still reaches it, its view
// following what the host's snapshots say.
TEST_F(WalkProgramTest, JoinedClientWalksInAGameHostedByASlowClient) {
    const int port = PrivatePort();
    ASSERT_GT(port, 0);
    koDedicatedRun host;
    host.program = TW_TARNWICK_PATH;
    // Each frame of the host sleeps first, as a frame drawn in software takes long.
    std::ofstream(host.install.gameSave + "/slow.cfg")
        << "set slowFrames \"hitch 60; wait; vstr slowFrames\"\nvstr slowFrames\n";
    ASSERT_TRUE(host.StartOnTerminal(SampleClientArgs(
        host.install,
        {"+set", "developer", "1", "+set", "net_LANServer", "1", "+set", "net_allowCheats", "1", "+set",
         "net_port", std::to_string(port), "+exec", "slow.cfg", "+spawnServer", TWO_ROOMS})));
    ASSERT_TRUE(host.WaitFor("Not sending heartbeats\n", 60000)) << host.output;
    ASSERT_EQ(SpawnedServerPort(host.output), port) << host.output;

    // The joining player's keys go to its own display, away from the host's window.
    koXvfb joinDisplay;
    ASSERT_TRUE(joinDisplay.Start()) << joinDisplay.error;
    koWalker walker;
    ASSERT_TRUE(walker.Start({"+connect", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(walker.client.WaitFor(std::string("\nMap: ") + TWO_ROOMS + "\n", 60000))
        << walker.client.output;
    ASSERT_TRUE(host.WaitFor("client 1 usercmd at tic ", 60000)) << host.output << walker.client.output;
    place_t start;
    for (int tries = 0; tries < 100 && !(start.valid && start.x > 90.0f); tries++) {
        walker.client.WaitFor("\x01", 100);
        start = walker.Where();
    }
    ASSERT_TRUE(start.valid) << walker.client.output;
    EXPECT_NEAR(start.x, 96.0f, 0.5f) << walker.client.output;

    const place_t walked = walker.HoldUntil({"w"}, [](const place_t& p) { return p.x > 300.0f; });
    EXPECT_GT(walked.x, 300.0f) << walker.client.output << host.output;
    EXPECT_NEAR(walked.y, 224.0f, 0.5f);
    // the host's game ran the walk: its log shows the player's "w"
    host.ReadAvailable();
    EXPECT_TRUE(std::regex_search(host.output,
                                  std::regex("client 1 usercmd at tic [0-9]+: buttons [0-9]+ forward 127 ")))
        << host.output;

    walker.client.Type("quit\n");
    EXPECT_EQ(walker.client.Finish(30000), 0) << walker.client.output;
    host.Type("quit\n");
    EXPECT_EQ(host.Finish(30000), 0) << host.output;
}

}  // namespace

#endif
