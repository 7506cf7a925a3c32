// The network server and the sound system reach the running session: the
// server's info, user info and map change live in the session's spawn data.

#include <gtest/gtest.h>

#include "framework/CVarSystem.h"
#include "framework/SessionFixture.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncServer.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "sound/SoundSession.h"
#include "sys/Net.h"

namespace {

class SessionServerTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
        koAsyncNetwork::Init();
        cvarSystem->SetCVarString("net_port", "-1");
        cvarSystem->SetCVarString("net_master0", "");
        cvarSystem->SetCVarString("net_LANServer", "1");
        cvarSystem->SetCVarString("si_map", "testmap", CVF_SERVERINFO);
        cvarSystem->SetCVarString("si_name", "Fort", CVF_SERVERINFO);
        cvarSystem->SetCVarString("ui_name", "Host", CVF_USERINFO);
        fs.Put("maps/testmap.map", "Version 2\n");
        standIns->render.world.loadable.push_back("maps/testmap");
        server.reset(new koAsyncServer);
    }
    void TearDown() override {
        server->Kill();
        server->ClosePort();
        server.reset();
        koSessionTest::TearDown();
    }
    std::unique_ptr<koAsyncServer> server;
};

}  // namespace

TEST_F(SessionServerTest, AStartedSessionServesTheSoundSystemAndTheServer) {
    EXPECT_EQ(soundSession, static_cast<koSoundSession*>(sess.get()));
    EXPECT_EQ(serverSession, static_cast<koServerSession*>(sess.get()));
    EXPECT_EQ(soundSession->GameSoundWorld(), sess->gameSoundWorld);
    EXPECT_EQ(soundSession->MenuSoundWorld(), sess->menuSoundWorld);
    EXPECT_NE(sess->gameSoundWorld, sess->menuSoundWorld);

    // Going away hands both back to the engine's own session.
    sess->Shutdown();
    sess.reset(new koSessionLocal);
    session = sess.get();
    EXPECT_EQ(soundSession, static_cast<koSoundSession*>(&sessLocal));
    EXPECT_EQ(serverSession, static_cast<koServerSession*>(&sessLocal));
}

TEST_F(SessionServerTest, SpawningRescansTheServerInfoAndLoadsTheMapThroughTheSession) {
    cvarSystem->SetCVarString("net_serverDedicated", "0");
    cvarSystem->SetCVarString("si_pure", "1", CVF_SERVERINFO);
    sess->spawnData.serverInfo.Set("stale", "1");
    server->Spawn();
    ASSERT_TRUE(server->IsActive()) << hookCommon.printed;

    const koDict& info = sess->spawnData.serverInfo;
    EXPECT_STREQ(info.GetText("si_map"), "testmap");
    EXPECT_STREQ(info.GetText("si_name"), "Fort");
    EXPECT_EQ(info.FindKey("stale"), nullptr);   // rebuilt, not merged
    EXPECT_STREQ(info.GetText("si_pure"), "0");  // a fresh map never starts pure
    EXPECT_EQ(&serverSession->ServerInfo(), &info);

    EXPECT_TRUE(sess->mapLoaded);
    EXPECT_STREQ(sess->GetCurrentMapName(), "maps/testmap");
    EXPECT_EQ(Count("StartMap maps/testmap"), 1);
    EXPECT_GE(Count("ApplyServerInfo"), 1);  // the running server tells the game

    // The local player's user info is the session's first slot.
    EXPECT_EQ(server->GetLocalClientNum(), 0);
    EXPECT_STREQ(sess->spawnData.userInfo[0].GetText("ui_name"), "Host");
    EXPECT_EQ(&serverSession->UserInfo(0), &sess->spawnData.userInfo[0]);
    EXPECT_EQ(&serverSession->SyncedCVars(), &sess->spawnData.syncedCvars);
}

TEST_F(SessionServerTest, TheRescanCommandAndBadClientNumbers) {
    sess->spawnData.serverInfo.Set("stale", "1");
    cmdSystem->BufferCommandText(EXEC_NOW, "rescanSI");
    EXPECT_STREQ(sess->spawnData.serverInfo.GetText("si_map"), "testmap");
    EXPECT_EQ(sess->spawnData.serverInfo.FindKey("stale"), nullptr);
    EXPECT_EQ(Count("ApplyServerInfo"), 0);  // no server runs: the game is not told

    sess->spawnData.userInfo[0].Set("ui_name", "kept");
    for (int bad : {-1, MAX_ASYNC_CLIENTS, 1 << 20}) {
        SCOPED_TRACE(bad);
        hookCommon.Clear();
        koDict& stray = serverSession->UserInfo(bad);
        stray.Set("ui_name", "stray");
        EXPECT_EQ(hookCommon.warnings.size(), 1u);
        EXPECT_EQ(serverSession->UserInfo(bad).GetNumKeyVals(), 0);  // never kept
    }
    EXPECT_STREQ(sess->spawnData.userInfo[0].GetText("ui_name"), "kept");
}

// Kills the engine's server and closes its port when a test ends, however
// it ends.
struct koServerStopsAtEnd {
    koAsyncServer& server;
    ~koServerStopsAtEnd() {
        server.Kill();
        server.ClosePort();
    }
};

TEST_F(SessionServerTest, ADedicatedServerDrawsTheChosenClientOnlyWhileItIsInTheGame) {
    // The session draws the view of the engine's own server.
    koAsyncServer& running = koAsyncNetwork::server;
    koServerStopsAtEnd stop{running};
    cvarSystem->SetCVarString("net_serverDedicated", "2");
    running.Spawn();
    ASSERT_TRUE(running.IsActive()) << hookCommon.printed;
    ASSERT_EQ(running.GetLocalClientNum(), -1);
    ASSERT_EQ(running.AllocOpenClientSlotForAI("bot", 8), 1);  // slot 0, in the game
    ASSERT_TRUE(running.IsClientInGame(0));
    koAsyncNetwork::SetCheatsEnabled(true);  // the cvar is a cheat in a network game

    const struct {
        const char* drawClient;
        int expected;
    } cases[] = {{"0", 0}, {"1", -1}, {"-1", -1}, {"40", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawClient);
        cvarSystem->SetCVarString("net_serverDrawClient", c.drawClient);
        EXPECT_EQ(sess->GetLocalClientNum(), c.expected);
    }

    // A listen server draws its own player.
    cvarSystem->SetCVarString("net_serverDedicated", "0");
    EXPECT_EQ(sess->GetLocalClientNum(), 0);
}

TEST_F(SessionServerTest, ALoadingSessionLetsTheServerAnswerQueriesButRunsNoRemoteCommand) {
    koAsyncServer& running = koAsyncNetwork::server;
    koServerStopsAtEnd stop{running};
    cvarSystem->SetCVarString("net_serverDedicated", "1");
    cvarSystem->SetCVarString("net_serverRemoteConsolePassword", "pw");
    running.Spawn();
    ASSERT_TRUE(running.IsActive()) << hookCommon.printed;

    koPort asker;
    ASSERT_TRUE(asker.InitForPort(-1));
    netadr_t to = {};
    ASSERT_TRUE(Sys_StringToNetAdr("127.0.0.1", &to, false));
    to.port = static_cast<unsigned short>(running.GetPort());
    auto send = [&](const char* command, auto&& body) {
        byte buffer[256];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.WriteShort(-1);
        msg.WriteString(command);
        body(msg);
        asker.SendPacket(to, msg.GetReadData(), msg.GetCurSize());
    };
    // Loopback packets are waiting when the server reads, and its answers
    // are waiting when it returns: no wait is needed on either side.
    koStr printedText;
    auto answer = [&](koStr& command) {
        byte buffer[16384];
        netadr_t from;
        int size = 0;
        if (!asker.GetPacket(from, buffer, size, sizeof(buffer))) {
            return false;
        }
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.SetCurSize(size);
        char text[64];
        msg.ReadShort();
        msg.ReadString(text, sizeof(text));
        command = text;
        if (command == "print") {
            msg.ReadLong();
            char printed[256];
            msg.ReadString(printed, sizeof(printed));
            printedText = printed;
        }
        return true;
    };

    send("getInfo", [](koBitMsg& m) { m.WriteLong(7); });
    send("rcon", [](koBitMsg& m) {
        m.WriteString("pw");
        m.WriteString("set rconDuringTheLoad 1");
    });
    sess->loadingMap = true;
    sess->PacifierUpdate();
    sess->loadingMap = false;

    koStr command;
    ASSERT_TRUE(answer(command));
    EXPECT_STREQ(command.c_str(), "infoResponse");
    // A command could change the map inside the load: it does not run, and
    // the asker hears nothing until it asks again after the load.
    EXPECT_FALSE(answer(command)) << command.c_str();
    EXPECT_FALSE(cvarSystem->GetCVarBool("rconDuringTheLoad"));
}
