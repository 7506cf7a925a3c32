#include "gui/GuiScript.h"

#include <unordered_set>

static std::unordered_set<const koGuiScriptList*>& LiveLists() {
    static std::unordered_set<const koGuiScriptList*> lists;
    return lists;
}

koGuiScriptList::koGuiScriptList() {
    LiveLists().insert(this);
}

koGuiScriptList::~koGuiScriptList() {
    LiveLists().erase(this);
}

bool koGuiScriptList::IsLive(const koGuiScriptList* list) {
    return list != nullptr && LiveLists().count(list) != 0;
}
