#include "gui/DefinedVarList.h"

#include <climits>

#include "gui/Winvar.h"

koDefinedVarList::koDefinedVarList() : vars(16) {}

koDefinedVarList::~koDefinedVarList() {
    // Variables outliving the list must not report to it.
    for (int i = 0; i < vars.Num(); i++) {
        if (vars[i]->definedIn == this) {
            vars[i]->definedIn = nullptr;
        }
    }
}

void koDefinedVarList::Index(const koWinVar* var, place_t& place) {
    place.key.clear();
    if (place.walked || var->NameFollowsState()) {
        walked.insert(place.position);
        return;
    }
    place.key = var->GetName();
    byName[place.key].insert(place.position);
}

void koDefinedVarList::Unindex(const place_t& place) {
    if (walked.erase(place.position) != 0) {
        return;
    }
    auto it = byName.find(place.key);
    if (it != byName.end()) {
        it->second.erase(place.position);
        if (it->second.empty()) {
            byName.erase(it);
        }
    }
}

int koDefinedVarList::Append(koWinVar* var) {
    const int position = vars.Append(var);
    if (var == nullptr) {
        return position;
    }
    // A variable listed twice is found at its first place only.
    auto inserted = places.emplace(var, place_t{position, false, std::string()});
    if (!inserted.second) {
        return position;
    }
    place_t& place = inserted.first->second;
    if (var->definedIn == nullptr) {
        var->definedIn = this;
    } else if (var->definedIn != this) {
        place.walked = true;
    }
    Index(var, place);
    return position;
}

int koDefinedVarList::AddUnique(koWinVar* var) {
    auto it = places.find(var);
    if (it != places.end()) {
        return it->second.position;
    }
    return Append(var);
}

void koDefinedVarList::DeleteContents() {
    vars.DeleteContents(true);
    places.clear();
    byName.clear();
    walked.clear();
}

koWinVar* koDefinedVarList::Find(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    int best = INT_MAX;
    auto it = byName.find(name);
    if (it != byName.end()) {
        best = *it->second.begin();
    }
    for (const int position : walked) {
        if (position >= best) {
            break;
        }
        if (koStr::Icmp(name, vars[position]->GetName()) == 0) {
            best = position;
            break;
        }
    }
    return best != INT_MAX ? vars[best] : nullptr;
}

void koDefinedVarList::NameChanged(koWinVar* var) {
    auto it = places.find(var);
    if (it == places.end() || it->second.walked) {
        return;
    }
    place_t& place = it->second;
    if (!var->NameFollowsState() && koStr::Cmp(place.key.c_str(), var->GetName()) == 0 &&
        walked.count(place.position) == 0) {
        return;
    }
    Unindex(place);
    Index(var, place);
}
