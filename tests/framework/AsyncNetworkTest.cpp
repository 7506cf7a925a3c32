/*
 * Exercises the static networking layer in two tiers: pure usercmd functions called on hand-built
 * commands, and console commands, cvars and status queries run against a started network. The
 * usercmd tests build inputs with Cmd and need no setup. The other tests share a fixture that
 * starts the real cvars before the networking and stops them afterwards; they drive the code by
 * executing console text or setting cvars, then read back the captured prints, cvar values or
 * returned state. The server and client objects are static, so what one test sets on them outlives
 * it unless it is put back.
 */
#include <cstring>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/NetworkStatus.h"
#include "framework/UsercmdGen.h"
#include "framework/async/AsyncNetwork.h"
#include "library/BitMsg.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// Narrows each int to the width of its field, so callers must pass values that fit, such as 0 to
// 255 for buttons and -128 to 127 for a move. Fields without a parameter, such as duplicateCount
// and gameFrame, are left at zero by the memset.
usercmd_t Cmd(int time, int buttons, int forward, int right, int up, int pitch, int yaw, int roll, int dx,
              int dy) {
    usercmd_t c;
    memset(&c, 0, sizeof(c));
    c.gameTime = time;
    c.buttons = static_cast<uint8_t>(buttons);
    c.forwardMove = static_cast<int8_t>(forward);
    c.rightMove = static_cast<int8_t>(right);
    c.upMove = static_cast<int8_t>(up);
    c.angles[0] = static_cast<int16_t>(pitch);
    c.angles[1] = static_cast<int16_t>(yaw);
    c.angles[2] = static_cast<int16_t>(roll);
    c.mouseDx = static_cast<int16_t>(dx);
    c.mouseDy = static_cast<int16_t>(dy);
    return c;
}

// Compares field by field the ten values Cmd takes. A memcmp would also look at padding and at
// fields the delta coding does not carry.
bool SameFields(const usercmd_t& a, const usercmd_t& b) {
    return a.gameTime == b.gameTime && a.buttons == b.buttons && a.forwardMove == b.forwardMove &&
           a.rightMove == b.rightMove && a.upMove == b.upMove && a.angles[0] == b.angles[0] &&
           a.angles[1] == b.angles[1] && a.angles[2] == b.angles[2] && a.mouseDx == b.mouseDx &&
           a.mouseDy == b.mouseDy;
}

// The costs can be checked by hand. Times 1000 and 1003 differ in their lowest two bits, so the
// time takes 5 + 2 bits; nine flag bits follow, and the changed yaw adds its 16, giving 32.
TEST(AsyncNetworkUsercmdTest, DeltaCodingRoundTripsAndCostsWhatItShould) {
    const usercmd_t base = Cmd(1000, 3, 127, -128, 5, -300, 16000, 0, -7, 9);
    struct Case {
        const char* name;
        usercmd_t cmd;
        bool withBase;
        int bits;
    } cases[] = {
        // 32 + 8 + 2 * 16 + 3 * 8 + 3 * 16
        {"full", base, false, 144},
        // five bits of differing low bits of the time, then one bit per field
        {"same as base", base, true, 5 + 9},
        {"time and yaw changed", Cmd(1003, 3, 127, -128, 5, -300, -1, 0, -7, 9), true, 5 + 2 + 9 + 16},
        {"negative values", Cmd(-5, 255, -1, -2, -3, -32768, 32767, -1, -32768, 1), false, 144},
    };
    for (const Case& c : cases) {
        byte buffer[64];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        // A null base asks for the full form. Reader and writer must be given the same base, since
        // the bits themselves do not say which form was used.
        koAsyncNetwork::WriteUserCmdDelta(msg, c.cmd, c.withBase ? &base : nullptr);
        EXPECT_EQ(msg.GetNumBitsWritten(), c.bits) << c.name;
        usercmd_t read;
        // Filling the target with 0x55 makes a field the reader forgets to set show up as garbage
        // rather than as a lucky zero.
        memset(&read, 0x55, sizeof(read));
        koAsyncNetwork::ReadUserCmdDelta(msg, read, c.withBase ? &base : nullptr);
        EXPECT_TRUE(SameFields(read, c.cmd)) << c.name;
        // What is never sent reads back as zero.
        EXPECT_EQ(read.gameFrame, 0) << c.name;
        EXPECT_EQ(read.duplicateCount, 0) << c.name;
        EXPECT_EQ(read.impulse, 0) << c.name;
        EXPECT_EQ(read.flags, 0) << c.name;
        EXPECT_EQ(read.sequence, 0) << c.name;
    }
}

// Feeds each result back in as the next previous command, so the duplicate count and the decay
// build up over 33 steps.
TEST(AsyncNetworkUsercmdTest, DuplicationDecaysHeldMovesAfterTwentyFive) {
    usercmd_t previous = Cmd(100, 3, 127, -5, 2, 10, 20, 30, 4, 4);
    previous.duplicateCount = 0;
    // Its time, 101, is later than the previous command's 100, so it counts as new input: the call
    // returns false and leaves the time at 101 instead of stamping 120.
    usercmd_t fresh = Cmd(101, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(koAsyncNetwork::DuplicateUsercmd(previous, fresh, 7, 120));
    EXPECT_EQ(fresh.gameTime, 101);

    std::vector<int> forward, right, up;
    for (int i = 1; i <= 33; i++) {
        // Time 90 is older than the previous command's, so each pass takes the duplicating path
        // and gets the frame and time passed in.
        usercmd_t current = Cmd(90, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_TRUE(koAsyncNetwork::DuplicateUsercmd(previous, current, 7 + i, 100 + i));
        EXPECT_EQ(current.duplicateCount, i);
        EXPECT_EQ(current.gameFrame, 7 + i);
        EXPECT_EQ(current.gameTime, 100 + i);
        // From the 26th duplicate on the lowest button bit is dropped, so 3 becomes 2, while the
        // other held button stays down.
        EXPECT_EQ(current.buttons, i > 25 ? 2 : 3) << i;
        if (i >= 25) {
            forward.push_back(current.forwardMove);
            right.push_back(current.rightMove);
            up.push_back(current.upMove);
        }
        previous = current;
    }
    // The lists start at duplicate 25, the last undecayed one. The values fit a right shift by one
    // while the magnitude is above 2: 127 goes to 63 and finally 3 to 1, -5 goes to -3 and then
    // -2, and 2 never moves.
    EXPECT_EQ(forward, (std::vector<int>{127, 63, 31, 15, 7, 3, 1, 1, 1}));
    EXPECT_EQ(right, (std::vector<int>{-5, -3, -2, -2, -2, -2, -2, -2, -2}));
    EXPECT_EQ(up, std::vector<int>(9, 2));
}

// The first row changes the time and both mouse deltas and must not count as a change; each later
// row alters a single button, move or angle value by one.
TEST(AsyncNetworkUsercmdTest, InputChangeIgnoresMouseAndTimes) {
    const usercmd_t base = Cmd(100, 1, 10, 20, 30, 40, 50, 60, 70, 80);
    struct Case {
        usercmd_t other;
        bool changed;
    } cases[] = {
        {Cmd(999, 1, 10, 20, 30, 40, 50, 60, -1, -1), false},
        {Cmd(100, 0, 10, 20, 30, 40, 50, 60, 70, 80), true},
        {Cmd(100, 1, 11, 20, 30, 40, 50, 60, 70, 80), true},
        {Cmd(100, 1, 10, 20, 31, 40, 50, 60, 70, 80), true},
        {Cmd(100, 1, 10, 20, 30, 40, 50, 61, 70, 80), true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(koAsyncNetwork::UsercmdInputChanged(base, cases[i].other), cases[i].changed) << i;
    }
}

class AsyncNetworkCommandTest : public koServicesTest {
protected:
    void SetUp() override {
        // The cvars must be running before Init, and the capture is cleared last so that startup
        // messages do not leak into a test's expected output.
        cvars.Start(true);
        koAsyncNetwork::Init();
        services.common.Clear();
    }
    void TearDown() override {
        koAsyncNetwork::server.active = false;
        koAsyncNetwork::server.localClientNum = -1;
        cvars.Stop();
    }
    // EXEC_NOW runs the text before returning, so the output is complete when it is read. If there
    // were warnings, they alone are returned, each with a prefix, and ordinary prints are left
    // out.
    std::string Run(const char* text) {
        services.common.Clear();
        cmdSystem->BufferCommandText(EXEC_NOW, text);
        if (services.common.warnings.empty())
            return services.common.printed;
        std::string out;
        for (const std::string& w : services.common.warnings)
            out += "WARNING: " + w;
        return out;
    }
    koRealCVars cvars;
};

TEST_F(AsyncNetworkCommandTest, CommandsCheckTheServerAndTheirArguments) {
    // The rows also pin the order of checks: a bare connect on a running server reports the
    // server, not its usage. A kick without an argument is treated as slot 0, the host here, while
    // 2.5 passes as a number and prints nothing.
    struct Case {
        const char* command;
        bool serverActive;
        const char* printed;
    } cases[] = {
        {"kick 1", false, "server is not running\n"},
        {"heartbeat", false, "server is not running\n"},
        {"kick", true, "can't kick the host\n"},
        {"kick abc", true, "usage: kick <client number>\n"},
        {"kick 0", true, "can't kick the host\n"},
        {"kick 2.5", true, ""},
        {"connect", true, "already running a server\n"},
        {"connect a b", false, "USAGE: connect <serverName>\n"},
        {"updateUI", true, "WARNING: koAsyncNetwork::UpdateUI_f: wrong arguments\n"},
        {"updateUI 1 2", true, "WARNING: koAsyncNetwork::UpdateUI_f: wrong arguments\n"},
        {"updateUI 1", false, "WARNING: koAsyncNetwork::UpdateUI_f: server is not active\n"},
    };
    for (const Case& c : cases) {
        koAsyncNetwork::server.active = c.serverActive;
        koAsyncNetwork::server.localClientNum = 0;
        EXPECT_EQ(Run(c.command), c.printed) << c.command;
    }
}

// A join that must first reload the engine outlives the browser's list,
// which the reload empties: the row the player picked goes through the
// reload as its server's address.
TEST_F(AsyncNetworkCommandTest, AJoinThroughAReloadNamesTheServerByItsAddress) {
    // With no module bound, connect has to go through a reload first, which is the path under
    // test.
    cvarSystem->SetCVarString("com_activeGameModule", "");
    networkServer_t server;
    ASSERT_TRUE(Sys_StringToNetAdr("192.0.2.7:28009", &server.address, false));
    koAsyncNetwork::client.serverList.Append(server);
    Run("connect 0");
    // Empties the list as the reload would, so a replayed "connect 0" would have no row left to
    // look up.
    koAsyncNetwork::client.ClearServers();

    // Static, so that the lambda can write to it without a capture. The real connect command is
    // removed first so the replacement merely records its arguments.
    static std::string connectedTo;
    cmdSystem->RemoveCommand("connect");
    cmdSystem->AddCommand(
        "connect", [](const koCmdArgs& args) { connectedTo = args.Args(); }, CMDF_SYSTEM, "");
    cmdSystem->ExecuteCommandBuffer();  // the reload, which this test has no engine for
    // Returns true because a command was saved for after the reload; it is only queued here, and
    // the next buffer run executes it.
    ASSERT_TRUE(cmdSystem->PostReloadEngine());
    cmdSystem->ExecuteCommandBuffer();
    EXPECT_EQ(connectedTo, "192.0.2.7:28009");
}

// A server without cheats resets its clients' cheat cvars; which game module
// is bound is no cheat, and a later join must not reload the engine for it.
TEST_F(AsyncNetworkCommandTest, JoiningAServerWithoutCheatsKeepsTheBoundModule) {
    cvarSystem->SetCVarString("com_activeGameModule", "game");
    cvarSystem->ResetFlaggedVariables(CVF_CHEAT);
    EXPECT_STREQ(cvarSystem->GetCVarString("com_activeGameModule"), "game");
}

// Only the single-player type is replaced, by dm; a multiplayer type such as ctf survives, and the
// command also works without a map argument.
TEST_F(AsyncNetworkCommandTest, SpawnServerLeavesSingleplayer) {
    cvarSystem->SetCVarString("si_gameType", "SinglePlayer");
    Run("spawnServer testmap");
    EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "dm");
    EXPECT_STREQ(cvarSystem->GetCVarString("si_map"), "testmap");
    cvarSystem->SetCVarString("si_gameType", "ctf");
    Run("spawnServer");
    EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "ctf");
}

TEST_F(AsyncNetworkCommandTest, MasterSlotsResolveLazilyAndAgainWhenChanged) {
    netadr_t address = {};
    EXPECT_FALSE(koAsyncNetwork::GetMasterAddress(2, address));  // empty
    EXPECT_FALSE(koAsyncNetwork::GetMasterAddress(9, address));  // no such slot

    cvarSystem->SetCVarString("net_master1", "127.0.0.2");
    ASSERT_TRUE(koAsyncNetwork::GetMasterAddress(1, address));
    EXPECT_EQ(address.ip[0], 127);
    EXPECT_EQ(address.ip[3], 2);
    EXPECT_EQ(address.port, 27650);

    cvarSystem->SetCVarString("net_master1", "300.1.2.3");
    services.common.Clear();
    EXPECT_FALSE(koAsyncNetwork::GetMasterAddress(1, address));
    EXPECT_EQ(services.common.printed, "Failed to resolve master1: 300.1.2.3\n");
    services.common.Clear();
    // The failure is remembered: a second call neither retries nor prints, and returns true with
    // an NA_BAD address. Callers must therefore check the type as well as the result, until a
    // changed cvar triggers a new attempt.
    EXPECT_TRUE(koAsyncNetwork::GetMasterAddress(1, address));
    EXPECT_EQ(address.type, NA_BAD);
    EXPECT_EQ(services.common.printed, "");

    cvarSystem->SetCVarString("net_master1", "127.0.0.2:1234");
    ASSERT_TRUE(koAsyncNetwork::GetMasterAddress(1, address));
    EXPECT_EQ(address.port, 1234);
}

TEST_F(AsyncNetworkCommandTest, CheatSwitchSetsBothCvars) {
    EXPECT_FALSE(koAsyncNetwork::AreCheatsEnabled());
    koAsyncNetwork::SetCheatsEnabled(true);
    EXPECT_TRUE(cvarSystem->GetCVarBool("net_allowCheats"));
    EXPECT_TRUE(cvarSystem->GetCVarBool("sv_cheats"));
    // Clearing one cvar leaves cheats on, because sv_cheats alone is enough;
    // SetCheatsEnabled(false) is what turns them off.
    cvarSystem->SetCVarBool("net_allowCheats", false);
    EXPECT_TRUE(koAsyncNetwork::AreCheatsEnabled());
    koAsyncNetwork::SetCheatsEnabled(false);
    EXPECT_FALSE(koAsyncNetwork::AreCheatsEnabled());
}

// The cvars, commands and console below the networking ask it through
// networkStatus, which starting the networking points at its own answers.
TEST_F(AsyncNetworkCommandTest, StartingAnswersTheFloorsBelow) {
    EXPECT_FALSE(networkStatus->AreCheatsEnabled());
    koAsyncNetwork::SetCheatsEnabled(true);
    EXPECT_TRUE(networkStatus->AreCheatsEnabled());
    koAsyncNetwork::SetCheatsEnabled(false);

    EXPECT_FALSE(networkStatus->IsServerActive());
    EXPECT_FALSE(networkStatus->IsClientActive());
    koAsyncNetwork::server.active = true;
    EXPECT_TRUE(networkStatus->IsServerActive());

    koAsyncNetwork::server.gameTimeResidual = 12;
    koNetworkStatus::serverStats_t stats;
    // Values that cannot be mistaken for the answer, to prove that the call overwrites an empty
    // slot instead of skipping it.
    stats.clients[31].outgoingRate = 5;
    stats.clients[31].incomingCompression = 5.0f;
    networkStatus->GetServerStats(stats);
    EXPECT_EQ(stats.clients[31].outgoingRate, -1) << "an empty slot reads as not connected";
    EXPECT_EQ(stats.clients[31].incomingCompression, 0.0f);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that ignores the figures after it.
    EXPECT_EQ(std::string(stats.averages.c_str()).rfind("avrg out: ", 0), 0u) << stats.averages.c_str();
    EXPECT_EQ(stats.delay, 12) << "the server time not yet run as game frames";

    koNetworkStatus::clientStats_t client;
    networkStatus->GetClientStats(client);
    EXPECT_EQ(client.connection.outgoingRate, -1) << "a client not connected";
}

}  // namespace
