#ifndef TW_FRAMEWORK_EVENTLOOP_H
#define TW_FRAMEWORK_EVENTLOOP_H

#include "sys/Sys.h"

class koFile;

// The one place platform input enters the engine; main thread only.
class koEventLoop {
public:
    void Init();
    void Shutdown();
    sysEvent_t GetEvent();
    sysEvent_t GetRealEvent();
    void PushEvent(sysEvent_t* event);
    void ProcessEvent(sysEvent_t event);
    int RunEventLoop(bool executeCommands = true);
    int Milliseconds();
    int JournalLevel() const;

    koFile* journalFile = nullptr;
    koFile* journalDataFile = nullptr;

private:
    static constexpr int MAX_PUSHED_EVENTS = 64;

    int startTime = 0;
    int pushHead = 0;
    int pushTail = 0;
    sysEvent_t pushedEvents[MAX_PUSHED_EVENTS] = {};
};

extern koEventLoop* eventLoop;

#endif
