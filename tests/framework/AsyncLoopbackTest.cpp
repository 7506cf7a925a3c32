#include <string>

#include "framework/AsyncClientFixture.h"
#include "framework/CommonLocal.h"
#include "framework/Game.h"

namespace {

// Loads shared objects for real.
class LoadingSys : public koTestSys {
public:
    uintptr_t DLL_Load(const char* path) override { return Sys_DLL_Load(path); }
};

// Both ends of a networked game run the build's sample game module.
class AsyncLoopbackTest : public AsyncClientTest {
protected:
    void SetUp() override {
        AsyncClientTest::SetUp();
        savedSys = sys;
        sys = koLib::sys = &loadingSys;
        files.modulePath = std::string(TW_BINARY_DIR) + "/gamex64.so";
        commonLocal.LoadGameDLL();
    }
    void TearDown() override {
        AsyncClientTest::TearDown();
        commonLocal.UnloadGameDLL();
        sys = koLib::sys = savedSys;
    }
    LoadingSys loadingSys;
    koSys* savedSys = nullptr;
};

TEST_F(AsyncLoopbackTest, SampleModuleJoinsPredictsAndLeaves) {
    ASSERT_NE(game, nullptr);
    ASSERT_NE(game, &standIns.gameModule);
    koAsyncServer& server = SpawnServer();
    client.ConnectToServer(va("127.0.0.1:%d", server.GetPort()));
    RunFrames(MAX_FRAMES, [] { return koAsyncNetwork::client.clientState == CS_IN_GAME; });
    ASSERT_EQ(client.clientState, CS_IN_GAME) << services.common.printed;
    EXPECT_TRUE(Printed(va("sending connect response to localhost:%d\n", client.clientPort.GetPort())));

    // Between snapshots the client runs the module's prediction.
    bool predicted = false;
    for (int i = 0; i < MAX_FRAMES && !predicted; i++) {
        RunFrames(1);
        predicted = client.GetPredictedFrames() > 0;
    }
    EXPECT_TRUE(predicted);
    EXPECT_EQ(server.clients[client.clientNum].clientState, SCS_INGAME);

    // The server stops answering: the client gives up with the time-out box.
    client.clientTime = client.lastPacketTime + 1000 * koAsyncNetwork::clientServerTimeout.GetInteger() + 1;
    EXPECT_TRUE(client.CheckTimeout());
    EXPECT_TRUE(net.HasBox("#str_04328|#str_04329"));
    EXPECT_EQ(client.clientState, CS_DISCONNECTED);
    EXPECT_FALSE(client.IsActive());
}

}  // namespace
