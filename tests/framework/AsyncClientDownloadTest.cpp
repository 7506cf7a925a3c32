#include <cstring>
#include <string>
#include <vector>

#include "framework/AsyncClientFixture.h"

namespace {

class AsyncClientDownloadTest : public AsyncClientTest {
protected:
    void SetUp() override {
        AsyncClientTest::SetUp();
        client.serverAddress = Address("127.0.0.1:28004");
    }
    // A pure list of `count` checksums 1..count, its 0 and a game checksum.
    static void WritePureList(koBitMsg& msg, int count) {
        for (int i = 1; i <= count; i++) {
            msg.WriteLong(i);
        }
        msg.WriteLong(0);
        msg.WriteLong(0x600d);
    }

    // Reads the downloadRequest the client sent to the peer.
    static bool ReadRequest(Peer& peer, int& id, std::vector<int>& checksums) {
        byte storage[16384];
        koBitMsg msg;
        if (!peer.Receive(msg, storage)) {
            return false;
        }
        msg.ReadShort();
        char name[64];
        msg.ReadString(name, sizeof(name));
        EXPECT_STREQ(name, "downloadRequest");
        msg.ReadLong();   // challenge
        msg.ReadShort();  // client identifier
        id = msg.ReadLong();
        checksums.clear();
        checksums.push_back(msg.ReadLong());  // game code
        for (int c = msg.ReadLong(); c != 0 && c != -1; c = msg.ReadLong()) {
            checksums.push_back(c);
        }
        return true;
    }

    // A download list answer to the pending request.
    struct Entry {
        int kind;
        const char* name;
        const char* url;
        int size;
    };
    void Answer(const std::vector<Entry>& entries, int id = -2) {
        Packet p("downloadInfo");
        p.msg.WriteLong(id == -2 ? client.dlRequest : id);
        p.msg.WriteByte(SERVER_DL_LIST);
        for (const Entry& e : entries) {
            p.msg.WriteByte(e.kind);
            if (e.kind == SERVER_PAK_YES) {
                p.msg.WriteString(e.name);
                p.msg.WriteString(e.url);
                p.msg.WriteLong(e.size);
            } else if (e.kind == SERVER_PAK_NO) {
                p.msg.WriteString(e.name);
            }
        }
        p.msg.WriteByte(SERVER_PAK_END);
        client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
    }
    // A version check from the menu, answered in time with a direct download
    // of "update.run".
    void OfferUpdate() {
        client.SendVersionCheck(true);
        Packet reply("newVersion");
        reply.msg.WriteString("version 2 is out");
        reply.msg.WriteByte(1);
        reply.msg.WriteString("http://h/update.run");
        reply.msg.WriteByte(0);
        reply.msg.WriteString("");
        const koBitMsg& body = reply.AfterMarker();
        char command[64];
        body.ReadString(command, sizeof(command));
        client.ProcessVersionMessage(client.serverAddress, body);
    }
    // The files of the stand-in file system whose names start so.
    std::vector<std::string> NamesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& f : files.files) {
            if (f.first.compare(0, prefix.size(), prefix) == 0) {
                names.push_back(f.first);
            }
        }
        return names;
    }
    // Sets up a pending request for these missing checksums (game code 0).
    void Request(std::initializer_list<int> missing, int game = 0) {
        std::vector<int> list(missing);
        list.push_back(0);
        client.GetDownloadRequest(list.data(), static_cast<int>(missing.size()), game);
    }
};

TEST_F(AsyncClientDownloadTest, PureListLengthLimit) {
    for (int count : {126, 127}) {
        services.common.Clear();
        files.pureCalls = 0;
        Packet p;
        WritePureList(p.msg, count);
        const bool accepted = client.ValidatePureServerChecksums(Address("127.0.0.1:28004"), p.Body());
        EXPECT_EQ(accepted, count == 126) << count;
        EXPECT_EQ(files.pureCalls, count == 126 ? 1 : 0) << count;
        EXPECT_EQ(services.common.warnings.empty(), count == 126) << count;
    }
    EXPECT_EQ(LastWarning(), "MAX_PURE_PAKS ( 128 ) exceeded in koAsyncClient::ProcessPureMessage\n");
}

TEST_F(AsyncClientDownloadTest, PureAnswersRestartRequestOrGiveUp) {
    Peer peer;
    ASSERT_TRUE(client.InitPort());
    client.clientState = CS_CONNECTING;

    // Accepted before connecting: the client reports its own list.
    files.reply = PURE_OK;
    Packet ok("pureServer");
    WritePureList(ok.msg, 2);
    client.ConnectionlessMessage(client.serverAddress = peer.address, ok.AfterMarker());
    byte storage[16384];
    koBitMsg reply;
    ASSERT_TRUE(peer.Receive(reply, storage));
    reply.ReadShort();
    char name[64];
    reply.ReadString(name, sizeof(name));
    EXPECT_STREQ(name, "pureClient");

    // Missing archives: a download request, the same identifier for the same set.
    files.reply = PURE_MISSING;
    files.missing = {0x11, 0x22};
    int first = 0;
    int second = 0;
    std::vector<int> asked;
    for (int* id : {&first, &second}) {
        Packet p;
        WritePureList(p.msg, 3);
        EXPECT_FALSE(client.ValidatePureServerChecksums(peer.address, p.Body()));
        ASSERT_TRUE(ReadRequest(peer, *id, asked));
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(asked, (std::vector<int>{0, 0x11, 0x22}));
    EXPECT_EQ(client.dlCount, 2);
    files.missing = {0x33};
    files.missingGame = 0x44;
    Packet other;
    WritePureList(other.msg, 3);
    client.ValidatePureServerChecksums(peer.address, other.Body());
    ASSERT_TRUE(ReadRequest(peer, first, asked));
    EXPECT_EQ(asked, (std::vector<int>{0x44, 0x33}));
    EXPECT_EQ(client.dlCount, 2);
    EXPECT_EQ(client.dlChecksums[0], 0x44);

    // Downloads switched off: the user is told and the attempt ends.
    cvarSystem->SetCVarInteger("net_clientDownload", 0);
    Packet off;
    WritePureList(off.msg, 3);
    client.ValidatePureServerChecksums(peer.address, off.Body());
    EXPECT_TRUE(net.HasBox("|#str_06735"));
    EXPECT_TRUE(Logged("disconnect"));

    // Missing game code.
    commandLog.clear();
    files.reply = PURE_NODLL;
    client.ValidatePureServerChecksums(peer.address, off.Body());
    EXPECT_TRUE(Printed("#str_07211"));
    EXPECT_TRUE(Logged("disconnect"));

    // A restart keeps the state through the disconnect and reloads.
    commandLog.clear();
    client.clientState = CS_CONNECTING;
    files.reply = PURE_RESTART;
    client.ValidatePureServerChecksums(peer.address, off.Body());
    EXPECT_EQ(client.clientState, CS_PURE_RESTART);
    EXPECT_EQ(commandLog, (std::vector<std::string>{"disconnect", "reloadEngine"}));

    // A pure message outside the handshake is ignored.
    client.clientState = CS_CHALLENGING;
    client.ConnectionlessMessage(peer.address, ok.AfterMarker());
    EXPECT_TRUE(Printed("clientState != CS_CONNECTING, pure msg ignored\n"));
}

TEST_F(AsyncClientDownloadTest, ReliablePureOfAnOldGameIsIgnored) {
    client.gameInitId = 4;
    Packet p;
    p.msg.WriteLong(3);
    WritePureList(p.msg, 1);
    client.ProcessReliableMessagePure(p.Body());
    EXPECT_TRUE(Printed("ignoring pure server checksum from an outdated gameInitId (3)\n"));
    EXPECT_EQ(files.pureCalls, 0);
    EXPECT_TRUE(spawnData.mapChanges.empty());
}

TEST_F(AsyncClientDownloadTest, DownloadAnswersAreMatchedToTheirRequest) {
    Answer({});
    EXPECT_EQ(LastWarning(), "bad download id from server, ignored");
    Request({0x11});
    const int id = client.dlRequest;
    Answer({{SERVER_PAK_YES, "a.pk4", "http://x/a.pk4", 0}});
    EXPECT_EQ(client.dlRequest, -1);
    services.common.warnings.clear();
    Answer({}, id);
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(LastWarning(), "bad download id from server, ignored");
}

TEST_F(AsyncClientDownloadTest, ListAnswersAskAsTheyShould) {
    struct Case {
        std::vector<int> missing;
        int game;
        int policy;
        std::vector<Entry> entries;
        const char* box;  // expected box text, or "" for none
        bool keepsList;   // with every question answered yes
        const char* printed;
    } cases[] = {
        // Nothing offered at all.
        {{0x11},
         0,
         1,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_NO, "a.pk4", "", 0}},
         "#str_07219|#str_07218",
         false,
         "no download offered for a.pk4 ( 0x11 )"},
        // Complete: asked with policy 1, not with 2.
        {{0x11},
         0,
         1,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}},
         "#str_07224|#str_07218",
         true,
         "download a.pk4 from http://h/a.pk4 ( 0x11 )"},
        {{0x11},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}},
         "",
         true,
         "download a.pk4"},
        // Fewer entries than asked for: the partial question.
        {{0x11, 0x22, 0x33},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}},
         "#str_07222|#str_07218",
         true,
         "1 files were ignored by the server\n"},
        // Game code is never fetched; unsafe names and addresses neither.
        {{0x11},
         0x99,
         2,
         {{SERVER_PAK_YES, "game.pk4", "http://h/g.pk4", 50},
          {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}},
         "#str_07222",
         true,
         "game code archive game.pk4 is not downloaded"},
        // The game code's place is never fetched, even when unasked for.
        {{0x11},
         0,
         2,
         {{SERVER_PAK_YES, "game.pk4", "http://h/g.pk4", 50},
          {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}},
         "#str_07222",
         true,
         "game code archive game.pk4 is not downloaded"},
        // Sizes that would sum past the total's range.
        {{0x11, 0x22},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0},
          {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 0x7fffffff},
          {SERVER_PAK_YES, "b.pk4", "http://h/b.pk4", 1}},
         "#str_07222",
         true,
         "refused download of b.pk4"},
        {{0x11},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "../../x.pk4", "http://h/x.pk4", 100}},
         "#str_07219",
         false,
         "refused download of ../../x.pk4"},
        {{0x11},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "file:///etc/passwd", 100}},
         "#str_07219",
         false,
         "refused download of a.pk4"},
        {{0x11},
         0,
         2,
         {{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.so", "http://h/a.so", 100}},
         "#str_07219",
         false,
         "refused download of a.so"},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        net.boxes.clear();
        client.dlList.Clear();
        cvarSystem->SetCVarInteger("net_clientDownload", c.policy);
        std::vector<int> list = c.missing;
        list.push_back(0);
        client.GetDownloadRequest(list.data(), static_cast<int>(c.missing.size()), c.game);
        net.answers = {"yes", "yes"};
        Answer(c.entries);
        EXPECT_TRUE(Logged("disconnect"));
        if (c.box[0] == '\0') {
            EXPECT_TRUE(net.boxes.empty()) << net.boxes.front();
        } else {
            EXPECT_TRUE(net.HasBox(c.box)) << c.box << " " << (net.boxes.empty() ? "" : net.boxes.front());
        }
        EXPECT_EQ(client.dlList.Num() > 0, c.keepsList) << c.box;
        EXPECT_TRUE(Printed(c.printed)) << c.printed << ": " << services.common.printed;
    }
    // Answering no to the question empties the list.
    client.dlList.Clear();
    cvarSystem->SetCVarInteger("net_clientDownload", 1);
    Request({0x11});
    net.answers = {""};
    Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}});
    EXPECT_EQ(client.dlList.Num(), 0);
}

// A mod's archives go by "pak" names like the base game's; only names that
// leave the save path, or are no archive, are refused.
TEST_F(AsyncClientDownloadTest, ArchiveNamesAreOfferedUnlessTheyLeaveTheSavePath) {
    cvarSystem->SetCVarInteger("net_clientDownload", 2);
    const struct {
        const char* name;
        bool offered;
    } cases[] = {
        {"mymod/pak001.pk4", true}, {"pak001.pk4", true}, {"base/PAK000.PK4", true},
        {"mymod/maps.pk4", true},   {"../x.pk4", false},  {"mymod/../../x.pk4", false},
        {"/tmp/x.pk4", false},      {"\\x.pk4", false},   {"mymod\\x.pk4", false},
        {"c:x.pk4", false},         {"a/b/x.pk4", false}, {"mymod/pak\nx.pk4", false},
        {"mymod/pak001.so", false}, {".pk4", false},      {"", false},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        client.dlList.Clear();
        Request({0x11});
        net.answers = {"yes"};
        Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, c.name, "http://h/a.pk4", 100}});
        EXPECT_EQ(client.totalDlSize, c.offered ? 100 : 0) << c.name;
        EXPECT_EQ(Printed("refused download of"), !c.offered) << c.name;
    }
}

TEST_F(AsyncClientDownloadTest, DownloadsRunInOrderAndReconnect) {
    cvarSystem->SetCVarString("fs_savepath", "save");
    cvarSystem->SetCVarInteger("net_clientDownload", 2);
    Request({0x11, 0x22, 0x33});
    Answer({{SERVER_PAK_NO, "", "", 0},
            {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100},
            {SERVER_PAK_YES, "b.pk4", "http://h/b.pk4", 300},
            {SERVER_PAK_YES, "c.pk4", "http://h/c.pk4", 600}});
    ASSERT_EQ(client.dlList.Num(), 4);
    files.zipChecksums = {{"a.pk4", 0x11}, {"b.pk4", 0x22}, {"c.pk4", 0x33}};
    net.downloadStatus = 2;
    client.HandleDownloads();
    EXPECT_EQ(net.progress, (std::vector<std::string>{"#str_07213 (1/4)|0|10", "#str_07213 (2/4)|10|40",
                                                      "#str_07213 (3/4)|40|100"}));
    EXPECT_EQ(files.files["save/b.pk4"], "PK");
    EXPECT_EQ(client.dlList.Num(), 0);
    cmdSystem->ExecuteCommandBuffer();
    EXPECT_EQ(client.clientState, CS_CHALLENGING) << "reconnected";
}

TEST_F(AsyncClientDownloadTest, FailedOrForgedDownloadsStop) {
    cvarSystem->SetCVarString("fs_savepath", "save");
    cvarSystem->SetCVarInteger("net_clientDownload", 2);
    // The transfer fails, as URL transfers do here.
    Request({0x11});
    Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}});
    net.downloadStatus = 4;
    client.HandleDownloads();
    EXPECT_TRUE(net.HasBox("#str_07215|#str_07216"));
    EXPECT_EQ(client.dlList.Num(), 0);
    EXPECT_EQ((services.common.warnings.empty() ? std::string() : services.common.warnings.front()),
              "download failed: http://h/a.pk4");

    // A file whose checksum is not the one asked for is removed.
    Request({0x22});
    Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "b.pk4", "http://h/b.pk4", 100}});
    files.zipChecksums = {{"b.pk4", 0x99}};
    net.downloadStatus = 2;
    client.HandleDownloads();
    EXPECT_TRUE(net.HasBox("|Download failed"));
    EXPECT_EQ(files.removed, (std::vector<std::string>{"b.pk4"}));
    EXPECT_EQ(client.dlList.Num(), 0);

    // An archive that is already here is not replaced.
    files.files["c.pk4"] = "local";
    Request({0x33});
    Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "c.pk4", "http://h/c.pk4", 100}});
    client.HandleDownloads();
    EXPECT_EQ(files.files["c.pk4"], "local");
    EXPECT_EQ(files.files.count("save/c.pk4"), 0u);
    EXPECT_EQ(client.dlList.Num(), 0);

    // Entries without an address end without transfers and reconnect.
    client.dlList.Clear();
    downloadListEntry_t empty;
    empty.size = 0;
    empty.checksum = 0;
    client.dlList.Append(empty);
    client.dlList.Append(empty);
    net.progress.clear();
    client.HandleDownloads();
    EXPECT_TRUE(net.progress.empty());
    cmdSystem->ExecuteCommandBuffer();
    EXPECT_EQ(client.clientState, CS_CHALLENGING);
}

TEST_F(AsyncClientDownloadTest, VersionCheckTimesOut) {
    client.SendVersionCheck(true);
    EXPECT_EQ(client.updateState, UPDATE_SENT);
    client.clientTime = client.updateSentTime + 2001;
    client.HandleDownloads();
    EXPECT_EQ(client.updateState, UPDATE_DONE);
    EXPECT_TRUE(net.HasBox("#str_04839|#str_04837"));
    EXPECT_TRUE(Printed("No update available\n"));

    client.SendVersionCheck(false);
    EXPECT_TRUE(Printed("up-to-date check was already performed\n"));

    Packet late("newVersion");
    late.msg.WriteString("new!");
    client.ProcessVersionMessage(client.serverAddress, late.AfterMarker());
    EXPECT_TRUE(Printed("ProcessVersionMessage: version reply, != UPDATE_SENT\n"));

    // A reply in time is offered; "no" ends the check without a download.
    OfferUpdate();
    EXPECT_EQ(client.updateState, UPDATE_READY);
    EXPECT_EQ(std::string(client.updateURL.c_str()), "http://h/update.run");
    net.answers = {""};
    client.HandleDownloads();
    EXPECT_EQ(client.updateState, UPDATE_DONE);

    // "yes": the download fails and the partial file is removed.
    client.updateState = UPDATE_READY;
    net.answers = {"yes"};
    net.downloadStatus = 4;
    client.HandleDownloads();
    EXPECT_EQ(client.updateState, UPDATE_DONE);
    EXPECT_TRUE(net.HasBox("#str_04335|#str_04336"));
    EXPECT_EQ(NamesStartingWith("update.run"), std::vector<std::string>{});
    EXPECT_TRUE(Printed("no fallback URL\n"));
}

// A download takes its name only once every byte reached the file: a failed
// transfer or write leaves the file already there, and nothing half-written.
TEST_F(AsyncClientDownloadTest, AFailedWriteOfADownloadKeepsTheLastFile) {
    cvarSystem->SetCVarString("fs_savepath", "save");
    cvarSystem->SetCVarInteger("net_clientDownload", 2);
    files.files["update.run"] = "the last one";
    files.files["save/a.pk4"] = "the last one";
    // The update: a failed transfer, then one whose bytes fail at the close
    // (a full disk), then one that is whole.
    struct Case {
        int status;
        bool full;
        const char* box;
        const char* kept;
    } cases[] = {
        {4, false, "#str_04335|#str_04336", "the last one"},
        {2, true, "#str_04335|#str_04336", "the last one"},
        {2, false, "#str_04333|#str_04334", "PK"},
    };
    for (const Case& c : cases) {
        net.boxes.clear();
        OfferUpdate();
        ASSERT_EQ(client.updateState, UPDATE_READY);
        net.answers = {"yes", ""};
        net.downloadStatus = c.status;
        files.failWrittenFiles = c.full;
        client.HandleDownloads();
        EXPECT_TRUE(net.HasBox(c.box)) << c.box;
        EXPECT_EQ(files.files["update.run"], c.kept) << c.box;
        EXPECT_EQ(NamesStartingWith("update.run"), std::vector<std::string>{"update.run"});
    }

    // The archive: the close fails, which is the copy's short write.
    files.failWrittenFiles = true;
    Request({0x11});
    Answer({{SERVER_PAK_NO, "", "", 0}, {SERVER_PAK_YES, "a.pk4", "http://h/a.pk4", 100}});
    net.downloadStatus = 2;
    EXPECT_THROW(client.HandleDownloads(), koTestFatalError);
    ASSERT_FALSE(services.common.fatals.empty());
    EXPECT_EQ(services.common.fatals.back(), "short write 0 of 2 in koFileSystem::HandleDownload");
    EXPECT_EQ(files.files["save/a.pk4"], "the last one");
    // (Its temporary file, named by a system path, is removed on the disk,
    // past the stand-in; FileSystemTest.ACopyCutShortKeepsTheLastOne shows
    // that with a real write limit.)
}

}  // namespace
