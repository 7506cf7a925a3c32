#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/Xvfb.h"

// A player on a machine without a sound device plays with "s_noSound 1":
// hosting a game and joining one leave that choice alone.

#ifdef TW_TARNWICK_PATH

namespace {

// OpenAL with no backend that can open, for the programs started while it
// lives: the wave backend opens nothing without a file to write.
class koNoSoundDevice {
public:
    explicit koNoSoundDevice(const std::string& path) {
        std::ofstream(path) << "[general]\ndrivers=wave\n";
        const char* previous = getenv("ALSOFT_CONF");
        hadConfig = previous != nullptr;
        kept = hadConfig ? previous : "";
        setenv("ALSOFT_CONF", path.c_str(), 1);
    }
    ~koNoSoundDevice() {
        if (hadConfig) {
            setenv("ALSOFT_CONF", kept.c_str(), 1);
        } else {
            unsetenv("ALSOFT_CONF");
        }
    }
    koNoSoundDevice(const koNoSoundDevice&) = delete;
    koNoSoundDevice& operator=(const koNoSoundDevice&) = delete;

private:
    bool hadConfig = false;
    std::string kept;
};

// One client hosts the sample room with "spawnServer" and another joins it
// with "connect", neither with a sound device: the host takes the joining
// player's commands, and both still have "s_noSound" at 1 and never tried
// to open a device.
TEST(NoSoundDeviceProgramTest, APlayerWithoutSoundHostsAndJoins) {
    TW_REQUIRE_XVFB();
    const int port = PrivatePort();
    ASSERT_GT(port, 0);
    koDedicatedRun host;
    koDedicatedRun joiner;
    const koNoSoundDevice noDevice(host.install.root + "/nodevice.conf");
    host.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(host.StartOnTerminal(SampleClientArgs(
        host.install, {"+set", "s_noSound", "1", "+set", "developer", "1", "+set", "net_LANServer", "1",
                       "+set", "net_port", std::to_string(port), "+spawnServer", TW_SAMPLE_MAP})));
    ASSERT_TRUE(host.WaitFor("Not sending heartbeats\n", 60000)) << host.output;

    joiner.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(joiner.StartOnTerminal(SampleClientArgs(
        joiner.install, {"+set", "s_noSound", "1", "+connect", "127.0.0.1:" + std::to_string(port)})));
    // Both outputs are read all the while: a program whose terminal is full stops.
    const std::string joined = "client 1 usercmd at tic ";
    for (int i = 0; i < 600 && host.output.find(joined) == std::string::npos; i++) {
        host.WaitFor(joined, 100);
        joiner.ReadAvailable();
    }
    ASSERT_NE(host.output.find(joined), std::string::npos) << host.output << joiner.output;

    for (koDedicatedRun* run : {&host, &joiner}) {
        run->Type("s_noSound\n");
        EXPECT_TRUE(run->WaitFor("\"s_noSound\" is:\"1\"")) << run->output;
        EXPECT_EQ(run->output.find("alcOpenDevice() failed"), std::string::npos) << run->output;
        run->Type("quit\n");
        EXPECT_EQ(run->Finish(30000), 0) << run->output;
    }
}

}  // namespace

#endif
