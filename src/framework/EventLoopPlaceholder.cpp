// Replaced by the event loop with its journal; this one passes events through unrecorded.
#include "framework/CmdSystem.h"
#include "framework/EventLoop.h"
#include "framework/KeyInput.h"
#include "framework/Session.h"
#include <cstring>

#include "library/Heap.h"
#include "library/Str.h"

static koEventLoop eventLoopLocal;
koEventLoop* eventLoop = &eventLoopLocal;

void koEventLoop::Init() {
    startTime = Sys_Milliseconds();
}

void koEventLoop::Shutdown() {}

sysEvent_t koEventLoop::GetRealEvent() {
    return Sys_GetEvent();
}

sysEvent_t koEventLoop::GetEvent() {
    // pushHead and pushTail only count up, and the mask turns a count into a slot, so
    // MAX_PUSHED_EVENTS must stay a power of two: count 65 lands in slot 1. Pushed events are
    // handed out before the platform is asked for new ones.
    if (pushTail < pushHead) {
        return pushedEvents[pushTail++ & (MAX_PUSHED_EVENTS - 1)];
    }
    return GetRealEvent();
}

void koEventLoop::PushEvent(sysEvent_t* event) {
    // With 64 events waiting, the oldest is dropped to make room. Its data is freed first, because
    // overwriting the slot would lose the only pointer the queue holds.
    if (pushHead - pushTail >= MAX_PUSHED_EVENTS) {
        Mem_Free(pushedEvents[pushTail & (MAX_PUSHED_EVENTS - 1)].data);
        pushTail++;
    }
    pushedEvents[pushHead++ & (MAX_PUSHED_EVENTS - 1)] = *event;
}

void koEventLoop::ProcessEvent(sysEvent_t event) {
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
            // The newline ends the command, so the next text appended cannot run on from it.
            cmdSystem->BufferCommandText(EXEC_APPEND, "\n");
        }
    } else if (event.eventType != SE_NONE) {
        session->ProcessEvent(&event);
    }
    // The data is freed here for every event type, so the pointer is dead once this returns.
    Mem_Free(event.data);
}

int koEventLoop::RunEventLoop(bool executeCommands) {
    while (true) {
        // Running the buffer before each event means a console line queued by one event is
        // executed before the next is fetched.
        if (executeCommands) {
            cmdSystem->ExecuteCommandBuffer();
        }
        sysEvent_t ev = GetEvent();
        if (ev.eventType == SE_NONE) {
            return 0;
        }
        ProcessEvent(ev);
    }
}

int koEventLoop::Milliseconds() {
    return Sys_Milliseconds() - startTime;
}

int koEventLoop::JournalLevel() const {
    return 0;
}
