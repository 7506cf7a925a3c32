/*
 * Gathers events from the system, a journal or a queue of pushed events, and hands each to the key
 * input, the command buffer or the session. RunEventLoop drives it by fetching with GetEvent and
 * passing the result to ProcessEvent until an empty event arrives. Below GetEvent, GetRealEvent
 * can record what the system delivers or replace it with a recording. An event's data block
 * travels with it, and whoever takes the event out of circulation must free it. Init has to run
 * first, as it opens the journal and sets the zero of the clock.
 */
#include "framework/EventLoop.h"

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "framework/Session.h"
#include "library/Heap.h"
#include "library/Str.h"

koCVar com_journal("com_journal", "0", CVF_INIT | CVF_SYSTEM, "1 = record journal, 2 = play back journal", 0,
                   2, koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar com_timescale("timescale", "1", CVF_FLOAT | CVF_SYSTEM, "scales the time", 0.1f, 10.0f);

static koEventLoop eventLoopLocal;
koEventLoop* eventLoop = &eventLoopLocal;

namespace {

// Writes the lowest byte first whatever the machine's own order, so 258 becomes 2, 1, 0, 0. GetInt
// must stay its exact reverse or recorded journals can't be replayed.
void PutInt(unsigned char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

int32_t GetInt(const unsigned char* in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                                static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

void koEventLoop::Init() {
    startTime = Sys_Milliseconds();

    int level = com_journal.GetInteger();
    if (level == 1) {
        common->Printf("Journaling events\n");
        journalFile = fileSystem->OpenFileWrite("journal.dat", "fs_savepath");
        journalDataFile = fileSystem->OpenFileWrite("journaldata.dat", "fs_savepath");
    } else if (level == 2) {
        common->Printf("Replaying journaled events\n");
        journalFile = fileSystem->OpenFileRead("journal.dat", true, nullptr);
        journalDataFile = fileSystem->OpenFileRead("journaldata.dat", true, nullptr);
    }

    // Either both files open or journaling is off. Setting the cvar to 0 matters because
    // JournalLevel reads it each time.
    if (level != 0 && (journalFile == nullptr || journalDataFile == nullptr)) {
        com_journal.SetInteger(0);
        fileSystem->CloseFile(journalFile);
        fileSystem->CloseFile(journalDataFile);
        journalFile = nullptr;
        journalDataFile = nullptr;
        common->Printf("Couldn't open journal files\n");
    }
}

void koEventLoop::Shutdown() {
    if (journalFile != nullptr) {
        fileSystem->CloseFile(journalFile);
        journalFile = nullptr;
    }
    if (journalDataFile != nullptr) {
        fileSystem->CloseFile(journalDataFile);
        journalDataFile = nullptr;
    }
}

sysEvent_t koEventLoop::GetRealEvent() {
    sysEvent_t ev;
    std::memset(&ev, 0, sizeof(ev));

    if (JournalLevel() == 2 && journalFile != nullptr) {
        unsigned char record[JOURNAL_RECORD_SIZE];
        // A journal has no end mark, so a replay that uses up its records stops here with a fatal
        // error.
        if (journalFile->Read(record, sizeof(record)) != static_cast<int>(sizeof(record))) {
            common->FatalError("Error reading from journal file");
        }
        // The offsets 0, 4, 8 and 12 must agree with those used for recording further down.
        ev.eventType = static_cast<sysEventType_t>(GetInt(record));
        ev.value = GetInt(record + 4);
        ev.value2 = GetInt(record + 8);
        ev.dataLength = GetInt(record + 12);
        // Bytes 16-23 held a pointer of the recording run: never used.
        if (ev.dataLength < 0 || ev.dataLength > MAX_JOURNAL_EVENT_DATA) {
            common->FatalError("Error reading from journal file: bad data length %d", ev.dataLength);
        }
        if (ev.dataLength > 0) {
            // One byte more than recorded, so a console line always ends.
            ev.data = Mem_ClearedAlloc(ev.dataLength + 1);
            if (journalFile->Read(ev.data, ev.dataLength) != ev.dataLength) {
                Mem_Free(ev.data);
                common->FatalError("Error reading from journal file");
            }
        }
        return ev;
    }

    ev = Sys_GetEvent();

    // Empty events are recorded too. In a replay they end RunEventLoop at the same points as in
    // the recorded run, which keeps the events grouped as they were.
    if (JournalLevel() == 1 && journalFile != nullptr) {
        // The data pointer goes in as it stands; replay never reads it.
        unsigned char record[JOURNAL_RECORD_SIZE] = {};
        PutInt(record, ev.eventType);
        PutInt(record + 4, ev.value);
        PutInt(record + 8, ev.value2);
        PutInt(record + 12, ev.dataLength);
        static_assert(static_cast<size_t>(JOURNAL_RECORD_SIZE) >= 16 + sizeof(ev.data),
                      "journal record holds the data pointer");
        std::memcpy(record + 16, &ev.data, sizeof(ev.data));
        if (journalFile->Write(record, sizeof(record)) != static_cast<int>(sizeof(record))) {
            common->FatalError("Error writing to journal file");
        }
        // The data follows its record directly, with the length stored in the record as the sole
        // guide to where the next one starts.
        if (ev.dataLength > 0 && journalFile->Write(ev.data, ev.dataLength) != ev.dataLength) {
            common->FatalError("Error writing to journal file");
        }
        // Mends a fault: unflushed records were lost when the engine crashed,
        // the very run a journal is kept to repeat.
        journalFile->Flush();
    }
    return ev;
}

sysEvent_t koEventLoop::GetEvent() {
    // Pushed events go ahead of new ones and bypass GetRealEvent, so they are not written to the
    // journal. Head and tail keep counting up and the mask finds the slot: with 8 slots, number 9
    // would lie in slot 1. This needs MAX_PUSHED_EVENTS to be a power of two.
    if (pushTail < pushHead) {
        return pushedEvents[pushTail++ & (MAX_PUSHED_EVENTS - 1)];
    }
    return GetRealEvent();
}

void koEventLoop::PushEvent(sysEvent_t* event) {
    static bool printedWarning = false;

    // In a full queue the head's slot is also the oldest event's. That event is given up: its data
    // is freed before the slot is reused, and the tail moves on. The warning appears once and is
    // armed again when a push finds room.
    if (pushHead - pushTail >= MAX_PUSHED_EVENTS) {
        if (!printedWarning) {
            printedWarning = true;
            common->Printf("WARNING: Com_PushEvent overflow\n");
        }
        sysEvent_t& oldest = pushedEvents[pushHead & (MAX_PUSHED_EVENTS - 1)];
        if (oldest.data != nullptr) {
            Mem_Free(oldest.data);
        }
        pushTail++;
    } else {
        printedWarning = false;
    }
    // The struct is copied but its data block is not, so the block belongs to the queue from here
    // on and the caller must not free it.
    pushedEvents[pushHead & (MAX_PUSHED_EVENTS - 1)] = *event;
    pushHead++;
}

void koEventLoop::ProcessEvent(sysEvent_t event) {
    // Key state is updated before the session sees the event, so code that asks for it there finds
    // this key already counted.
    if (event.eventType == SE_KEY) {
        koKeyInput::PreliminaryKeyEvent(event.value, event.value2 != 0);
    }
    if (event.eventType == SE_CONSOLE) {
        // The line is only trusted up to its stated length.
        const char* text = static_cast<const char*>(event.data);
        if (text != nullptr && event.dataLength > 0) {
            koStr line;
            line.Append(text, static_cast<int>(strnlen(text, static_cast<size_t>(event.dataLength))));
            cmdSystem->BufferCommandText(EXEC_APPEND, line.c_str());
            // The line break ends the command, so that the next console line does not run into it.
            // Nothing executes yet; the text waits in the buffer.
            cmdSystem->BufferCommandText(EXEC_APPEND, "\n");
        }
    } else if (event.eventType != SE_NONE && session != nullptr) {
        session->ProcessEvent(&event);
    }
    // ProcessEvent owns the data whatever the type, even if there was no session to take the
    // event, so a handler must not keep the pointer.
    if (event.data != nullptr) {
        Mem_Free(event.data);
    }
}

int koEventLoop::RunEventLoop(bool executeCommands) {
    while (true) {
        // Running the buffer before every fetch means that a console line takes effect before the
        // next event is read, and the last one before the loop returns. With executeCommands false
        // the commands stay buffered.
        if (executeCommands) {
            cmdSystem->ExecuteCommandBuffer();
        }
        sysEvent_t ev = GetEvent();
        if (ev.eventType == SE_NONE) {
            if (ev.data != nullptr) {
                Mem_Free(ev.data);
            }
            return 0;
        }
        ProcessEvent(ev);
    }
}

int koEventLoop::Milliseconds() {
    // Counts from Init in real milliseconds; com_timescale is not applied here.
    return Sys_Milliseconds() - startTime;
}

int koEventLoop::JournalLevel() const {
    return com_journal.GetInteger();
}
