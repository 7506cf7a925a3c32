#ifndef TW_FRAMEWORK_EVENTLOOP_H
#define TW_FRAMEWORK_EVENTLOOP_H

#include "sys/Sys.h"

class koFile;

// The one place platform input enters the engine; it can record what it takes
// from the platform into a journal and replay a journal in its place. Main
// thread only.
class koEventLoop {
public:
    static constexpr int MAX_PUSHED_EVENTS = 64;
    // One journal record carries at most this much data; a console line is
    // far shorter, so anything longer is a damaged journal.
    static constexpr int MAX_JOURNAL_EVENT_DATA = 65536;
    static constexpr int JOURNAL_RECORD_SIZE = 24;

    void Init();
    void Shutdown();
    sysEvent_t GetEvent();
    sysEvent_t GetRealEvent();
    void PushEvent(sysEvent_t* event);
    void ProcessEvent(sysEvent_t event);
    int RunEventLoop(bool executeCommands = true);
    int Milliseconds();
    int JournalLevel() const;

    // "journal.dat" and "journaldata.dat" while recording or replaying; the
    // file system reads and writes the data journal itself.
    koFile* journalFile = nullptr;
    koFile* journalDataFile = nullptr;

private:
    int startTime = 0;
    int pushHead = 0;
    int pushTail = 0;
    sysEvent_t pushedEvents[MAX_PUSHED_EVENTS] = {};
};

extern koEventLoop* eventLoop;

#endif
