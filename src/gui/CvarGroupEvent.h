#ifndef TW_GUI_CVARGROUPEVENT_H
#define TW_GUI_CVARGROUPEVENT_H

// Windows bound to cvars answer the named events "cvar read GROUP" and
// "cvar write GROUP" for their own group: true when the event is one of them
// for `group`, with `read` telling which.
bool GUI_CvarGroupEvent(const char* eventName, const char* group, bool& read);

#endif
