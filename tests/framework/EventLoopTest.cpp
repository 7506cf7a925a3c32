/*
 * Runs the event loop over the platform event queue and over journals kept in the test file
 * system. Tests compare the recorded bytes, replay hand-built records, damage them, and check the
 * order in which pushed and platform events come out. The com_journal level has to be set before
 * Init, which then records at level 1 or replays at level 2. Replayed events show up as commands,
 * so their output appears after the command buffer is executed.
 */
#include <cstring>
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/EventLoop.h"
#include "framework/KeyInput.h"
#include "library/Heap.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

// One journal record as the file holds it, with the data pointer as it
// stood when recorded.
std::string Record(int type, int value, int value2, const std::string& data = "",
                   const void* pointer = nullptr) {
    // Four integers fill bytes 0 to 15 and an eight-byte pointer fills 16 to 23; the data follows.
    std::string r(24, '\0');
    const int fields[4] = {type, value, value2, static_cast<int>(data.size())};
    for (int i = 0; i < 4; i++) {
        for (int b = 0; b < 4; b++) {
            // Stores the lowest byte first: a value of 'x', 0x78, puts 78 at byte 4 and zeros in 5
            // to 7. The unsigned cast keeps the shift well defined for negative fields.
            r[i * 4 + b] = static_cast<char>((static_cast<unsigned>(fields[i]) >> (8 * b)) & 0xff);
        }
    }
    std::memcpy(&r[16], &pointer, sizeof(pointer));
    return r + data;
}

// Event data has to come from Mem_Alloc because whoever takes the event releases it with Mem_Free.
// The length counts the terminator.
char* HeapText(const char* text) {
    int len = static_cast<int>(std::strlen(text)) + 1;
    char* b = static_cast<char*>(Mem_Alloc(len));
    std::memcpy(b, text, len);
    return b;
}

}  // namespace

// The event loop over the real command and cvar systems, with journals in the
// test file system.
class EventLoopTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    koBindingSession quietSession;
    void SetUp() override {
        realCVars.Start(true);
        koKeyInput::Init();
        Sys_ClearEvents();
        services.common.Clear();
    }
    void TearDown() override {
        eventLoop->Shutdown();
        Sys_ClearEvents();
        koKeyInput::Shutdown();
        // Drains commands the test left behind while the cvar system is still running, so none
        // carry over into the next test.
        while (cmdSystemLocal.GetBufferLength() != 0) {
            cmdSystemLocal.ExecuteCommandBuffer();
        }
        realCVars.Stop();
    }
    void StartJournal(int level) {
        localCVarSystem.SetCVarInteger("com_journal", level);
        eventLoop->Init();
    }
};

TEST_F(EventLoopTest, RecordsEveryPlatformEvent) {
    StartJournal(1);
    EXPECT_EQ(services.common.printed, "Journaling events\n");
    Posix_QueEvent(SE_KEY, 'x', 1, 0, nullptr);
    // The address is kept because it is part of the recorded bytes; after the loop has run it is
    // compared as a number and not read through.
    char* const line = HeapText("echo");
    Posix_QueEvent(SE_CONSOLE, 0, 0, 5, line);
    eventLoop->RunEventLoop(false);
    eventLoop->RunEventLoop(false);  // an empty pass still leaves its record
    eventLoop->Shutdown();
    // The first pass leaves the key, the line and the empty record that ends it; the second leaves
    // another empty record. The line's 5 bytes include its terminator.
    EXPECT_EQ(services.files.files["journal.dat"],
              Record(SE_KEY, 'x', 1) + Record(SE_CONSOLE, 0, 0, std::string("echo", 5), line) +
                  Record(0, 0, 0) + Record(0, 0, 0));
    EXPECT_EQ(services.files.files.count("journaldata.dat"), 1u);
}

TEST_F(EventLoopTest, ReplayDeliversKeysToBindingsAndLinesToTheBuffer) {
    services.files.files["journal.dat"] = Record(SE_KEY, 'x', 1) + Record(SE_KEY, 'x', 0) + Record(0, 0, 0) +
                                          Record(SE_CONSOLE, 0, 0, "echo line") + Record(0, 0, 0);
    services.files.files["journaldata.dat"] = "";
    StartJournal(2);
    EXPECT_EQ(services.common.printed, "Replaying journaled events\n");
    koKeyInput::SetBinding('x', "echo pressed");
    Posix_QueEvent(SE_KEY, 'y', 1, 0, nullptr);  // the platform is not read

    services.common.Clear();
    // One pass stops at the first empty record, so the console line waits for the second pass.
    eventLoop->RunEventLoop(true);
    EXPECT_FALSE(koKeyInput::IsDown('x'));
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed, "pressed \n");

    services.common.Clear();
    eventLoop->RunEventLoop(true);
    cmdSystemLocal.ExecuteCommandBuffer();
    // The recorded line had no terminator: it ends where its length says.
    EXPECT_EQ(services.common.printed, "line \n");

    // Both empty records are used up, so a third pass runs off the end of the journal and is
    // fatal.
    EXPECT_THROW(eventLoop->RunEventLoop(true), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "Error reading from journal file");
}

TEST_F(EventLoopTest, DamagedJournalsStopWithAnErrorNotACrash) {
    const std::string cases[] = {
        Record(SE_CONSOLE, 0, 0, "echo").substr(0, 26),  // data cut short
        Record(SE_KEY, 1, 1).substr(0, 10),              // record cut short
    };
    for (const std::string& journal : cases) {
        services.files.files["journal.dat"] = journal;
        services.files.files["journaldata.dat"] = "";
        StartJournal(2);
        EXPECT_THROW(eventLoop->RunEventLoop(false), koTestFatalError);
        EXPECT_EQ(services.common.fatals.back(), "Error reading from journal file");
        // Closes this case's journal before Init opens the next one.
        eventLoop->Shutdown();
    }

    std::string huge = Record(SE_CONSOLE, 0, 0);
    // Bytes 12 to 14 are the low three bytes of the data length, making it 0x7f7f7f, or 8355711.
    huge[12] = huge[13] = huge[14] = '\x7f';
    services.files.files["journal.dat"] = huge;
    StartJournal(2);
    EXPECT_THROW(eventLoop->RunEventLoop(false), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "Error reading from journal file: bad data length 8355711");
}

TEST_F(EventLoopTest, MissingJournalSwitchesJournalingOff) {
    // Plants just one of the two journal files; the absent journaldata.dat is enough to turn
    // journaling off.
    services.files.files["journal.dat"] = Record(0, 0, 0);
    StartJournal(2);
    EXPECT_EQ(services.common.printed, "Replaying journaled events\nCouldn't open journal files\n");
    EXPECT_EQ(eventLoop->JournalLevel(), 0);
    EXPECT_EQ(eventLoop->journalFile, nullptr);
}

TEST_F(EventLoopTest, PushedEventsComeFirstAndOverflowDropsTheOldest) {
    eventLoop->Init();
    Posix_QueEvent(SE_KEY, 'p', 1, 0, nullptr);
    // 65 events go into 64 places, so event 0 is lost and 1 to 64 remain. The platform key was
    // queued before them, yet comes out after.
    for (int i = 0; i < 65; i++) {
        sysEvent_t ev = {};
        ev.eventType = SE_CONSOLE;
        ev.value = i;
        ev.dataLength = 2;
        ev.data = HeapText("x");
        eventLoop->PushEvent(&ev);
    }
    EXPECT_EQ(services.common.printed, "WARNING: Com_PushEvent overflow\n");
    for (int i = 1; i <= 64; i++) {
        sysEvent_t ev = eventLoop->GetEvent();
        ASSERT_EQ(ev.value, i);
        // GetEvent passes ownership of the data to its caller.
        Mem_Free(ev.data);
    }
    EXPECT_EQ(eventLoop->GetEvent().value, 'p');
    EXPECT_EQ(eventLoop->GetEvent().eventType, SE_NONE);
}
