/*
 * Tests the event's prefix, then compares everything after it with the group; `read` is set even
 * when the group differs.
 */
#include "gui/CvarGroupEvent.h"

#include "library/Str.h"

bool GUI_CvarGroupEvent(const char* eventName, const char* group, bool& read) {
    const koStr event = eventName;
    if (event.Cmpn("cvar read ", 10) == 0) {
        read = true;
        return koStr::Cmp(eventName + 10, group) == 0;
    }
    if (event.Cmpn("cvar write ", 11) == 0) {
        read = false;
        return koStr::Cmp(eventName + 11, group) == 0;
    }
    return false;
}
