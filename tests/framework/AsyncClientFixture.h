#ifndef TW_TESTS_FRAMEWORK_ASYNCCLIENTFIXTURE_H
#define TW_TESTS_FRAMEWORK_ASYNCCLIENTFIXTURE_H

// What the client tests share: a session that answers message boxes, a file
// system with scripted pure answers, loopback peers and the fixture.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/FileList.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Lib.h"
#include "support/MasterStandIn.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "sys/Sys.h"

// Network waits below are bounded by a number of frames; a frame waits at
// most one 16 ms user command period.
const int MAX_FRAMES = 100;

static koAsyncClient& client = koAsyncNetwork::client;

inline std::vector<std::string> commandLog;

inline void Disconnect_f(const koCmdArgs&) {
    commandLog.push_back("disconnect");
    koAsyncNetwork::client.DisconnectFromServer();
}
inline void ReloadEngine_f(const koCmdArgs&) {
    commandLog.push_back("reloadEngine");
}
inline void AddChatLine_f(const koCmdArgs& args) {
    commandLog.push_back(std::string("addChatLine ") + args.GetArg(1));
}

inline bool Logged(const std::string& command) {
    for (const std::string& c : commandLog) {
        if (c == command) {
            return true;
        }
    }
    return false;
}

// Message boxes and download boxes answered by the test.
class NetSession : public koBindingSession {
public:
    std::vector<std::string> boxes;     // "message|title"
    std::vector<const char*> answers;   // MessageBox returns these in turn, then null
    std::vector<std::string> progress;  // "title|start|end"
    int downloadStatus = 4;             // what a download box leaves in the record
    std::string downloadBytes = "PK";   // written to the record's file on success
    int stops = 0;

    void Stop() override {
        stops++;
        koAsyncNetwork::client.DisconnectFromServer();
    }
    const char* MessageBox(msgBoxType_t, const char* message, const char* title, bool, const char*,
                           const char*, bool) override {
        boxes.push_back(std::string(message != nullptr ? message : "") + "|" +
                        (title != nullptr ? title : ""));
        if (answers.empty()) {
            return nullptr;
        }
        const char* answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void DownloadProgressBox(backgroundDownload_s* record, const char* title, int start, int end) override {
        progress.push_back(std::string(title) + "|" + std::to_string(start) + "|" + std::to_string(end));
        if (downloadStatus == 2) {
            record->file->Write(downloadBytes.data(), static_cast<int>(downloadBytes.size()));
        }
        record->status = downloadStatus;
        record->completed = true;
    }
    bool HasBox(const std::string& text) const {
        for (const std::string& b : boxes) {
            if (b.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A file system whose pure answers, mods and archive checksums the test sets.
class NetFileSystem : public koTestFileSystem {
public:
    pureListReply_t reply = PURE_OK;
    std::vector<int> missing;
    int missingGame = 0;
    int pureCalls = 0;
    std::vector<std::string> mods;
    std::map<std::string, int> zipChecksums;
    std::vector<std::string> removed;

    pureListReply_t SetPureServerChecksums(const int[], int, int missingOut[], int* missingGameOut) override {
        pureCalls++;
        for (size_t i = 0; i < missing.size(); i++) {
            missingOut[i] = missing[i];
        }
        missingOut[missing.size()] = 0;
        *missingGameOut = missingGame;
        return reply;
    }
    koModList* ListMods() override {
        koModList* list = new koModList;
        for (const std::string& m : mods) {
            list->mods.Append(koStr(m.c_str()));
            list->descriptions.Append(koStr(m.c_str()));
        }
        return list;
    }
    void FreeModList(koModList* list) override { delete list; }
    int AddZipFile(const char* name) override {
        auto it = zipChecksums.find(name);
        return it != zipChecksums.end() ? it->second : 0;
    }
    std::string modulePath;  // where FindDLL finds the game module
    void FindDLL(const char*, char dllPath[1024], bool) override {
        koStr::Copynz(dllPath, modulePath.c_str(), 1024);
    }
    void RemoveFile(const char* path) override {
        removed.push_back(path);
        koTestFileSystem::RemoveFile(path);
    }
};

// A UDP peer on 127.0.0.1 that plays the server's side of a packet.
class Peer {
public:
    Peer() {
        EXPECT_TRUE(port.InitForPort(-1));
        Sys_StringToNetAdr("127.0.0.1", &address, false);
        address.port = static_cast<unsigned short>(port.GetPort());
    }
    // The next packet, waiting at most 500 ms.
    bool Receive(koBitMsg& msg, byte* storage) {
        netadr_t from;
        int size = 0;
        if (!port.GetPacketBlocking(from, storage, size, 16384, 500)) {
            return false;
        }
        msg.Init(storage, 16384);
        msg.SetCurSize(size);
        msg.RewindRead();
        return true;
    }
    koPort port;
    netadr_t address = {};
};

// Builds a connectionless packet body positioned after the command.
struct Packet {
    byte buffer[16384];
    koBitMsg msg;
    explicit Packet(const char* command = nullptr) {
        msg.Init(buffer, sizeof(buffer));
        msg.SetOverflowAllowed(true);
        if (command != nullptr) {
            Net_BeginConnectionless(msg, command);
        }
    }
    // Rewinds to just after the marker, as the client's dispatcher sees it.
    const koBitMsg& AfterMarker() {
        msg.RewindRead();
        msg.ReadShort();
        return msg;
    }
    const koBitMsg& Body() {
        msg.RewindRead();
        return msg;
    }
};

inline netadr_t Address(const char* text) {
    netadr_t a = {};
    EXPECT_TRUE(Sys_StringToNetAdr(text, &a, false)) << text;
    return a;
}

class AsyncClientTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        koAsyncNetwork::Init();
        savedFiles = fileSystem;
        fileSystem = koLib::fileSystem = &files;
        cmdSystem->AddCommand("disconnect", Disconnect_f, CMDF_SYSTEM, "test disconnect");
        cmdSystem->AddCommand("reloadEngine", ReloadEngine_f, CMDF_SYSTEM, "test reload");
        cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMDF_SYSTEM, "test chat");
        commandLog.clear();
        cvarSystem->SetCVarString("com_activeGameModule", "game");
        cvarSystem->SetCVarString("net_port", "-1");
        cvarSystem->SetCVarString("net_master0", "");
        cvarSystem->SetCVarString("si_map", "testmap", CVF_SERVERINFO);
        cvarSystem->SetCVarString("net_serverSnapshotDelay", "0");
        cvarSystem->SetCVarString("net_serverDedicated", "0");
        files.files["maps/testmap.map"] = "Version 2\n";
        services.common.developer = true;
    }
    void TearDown() override {
        client.DisconnectFromServer();
        client.serverList.Shutdown();
        client.ClearServers();
        client.ClosePort();
        client.Clear();
        client.Shutdown();
        client.updateState = UPDATE_NONE;
        memset(&client.serverAddress, 0, sizeof(client.serverAddress));
        memset(&client.lastRconAddress, 0, sizeof(client.lastRconAddress));
        for (std::unique_ptr<koAsyncServer>& s : servers) {
            s->Kill();
            s->ClosePort();
        }
        servers.clear();
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            serverSession->UserInfo(i).Clear();
        }
        serverSession->SyncedCVars().Clear();
        serverSession->ServerInfo().Clear();
        fileSystem = koLib::fileSystem = savedFiles;
        cvars.Stop();
    }

    // A dedicated server on a free loopback port; the client side may then
    // connect as a plain client.
    koAsyncServer& SpawnServer() {
        cvarSystem->SetCVarString("net_serverDedicated", "1");
        // A spawn without cheats resets the cheat cvars, net_port among them;
        // left at its default, the next server would take the first of the
        // standard ports that is free, which other programs may hold.
        cvarSystem->SetCVarString("net_port", "-1");
        servers.emplace_back(new koAsyncServer);
        try {
            servers.back()->Spawn();
        } catch (...) {
            ADD_FAILURE() << services.common.printed;
            throw;
        }
        EXPECT_TRUE(servers.back()->IsActive()) << services.common.printed;
        cvarSystem->SetCVarString("net_serverDedicated", "0");
        return *servers.back();
    }

    void RunFrames(int frames, bool (*done)() = nullptr) {
        for (int i = 0; i < frames && (done == nullptr || !done()); i++) {
            client.RunFrame();
            for (std::unique_ptr<koAsyncServer>& s : servers) {
                s->RunFrame();
            }
        }
    }

    std::string LastWarning() const {
        return services.common.warnings.empty() ? std::string() : services.common.warnings.back();
    }
    bool Printed(const std::string& text) const {
        return services.common.printed.find(text) != std::string::npos;
    }

    koRealCVars cvars;
    koSessionStandIns standIns;
    koRecordingServerSession spawnData;
    NetSession net;
    NetFileSystem files;
    koFileSystem* savedFiles = nullptr;
    std::vector<std::unique_ptr<koAsyncServer>> servers;
};

// The server's side of a channel to the client, on a loopback port.
class ServerPeer : public Peer {
public:
    explicit ServerPeer(koAsyncClient& c) {
        EXPECT_TRUE(c.InitPort());
        netadr_t self = Address("127.0.0.1");
        self.port = static_cast<unsigned short>(c.clientPort.GetPort());
        c.serverId = 7;
        c.serverAddress = address;
        c.channel.Init(address, c.clientId);
        channel.Init(self, 7);
    }
    // Queues the reliable messages, sends one channel packet with the given
    // unreliable part and has the client process it.
    bool Deliver(const std::vector<std::vector<byte>>& reliable, const koBitMsg& unreliable) {
        for (const std::vector<byte>& r : reliable) {
            koBitMsg m;
            m.Init(r.data(), static_cast<int>(r.size()));
            m.SetCurSize(static_cast<int>(r.size()));
            if (!channel.SendReliableMessage(m)) {
                return false;
            }
        }
        channel.SendMessage(port, Sys_Milliseconds(), unreliable);
        byte buffer[16384];
        netadr_t from;
        int size = 0;
        if (!client.clientPort.GetPacketBlocking(from, buffer, size, sizeof(buffer), 500)) {
            return false;
        }
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.SetOverflowAllowed(true);
        msg.SetCurSize(size);
        client.ProcessMessage(from, msg);
        return true;
    }
    koMsgChannel channel;
};

inline std::vector<byte> Bytes(const Packet& p) {
    return std::vector<byte>(p.buffer, p.buffer + p.msg.GetCurSize());
}

#endif
