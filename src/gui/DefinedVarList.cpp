/*
 * Keeps an ordered list of variables beside tables that answer a name with the earliest matching
 * position. Each listed variable has one place record, whose kind says whether its name is stored,
 * read through a state, or asked for afresh. Append files the place, NameChanged refiles it under
 * the same position, and Find takes the lowest position the tables offer. A variable filed under a
 * stored name is found by a new one only after NameChanged has run.
 */
#include "gui/DefinedVarList.h"

#include <climits>

#include "gui/Winvar.h"
#include "library/Dict.h"

koDefinedVarList::koDefinedVarList() : vars(16) {}

koDefinedVarList::~koDefinedVarList() {
    // Variables outliving the list must not report to it.
    for (int i = 0; i < vars.Num(); i++) {
        // The variables are not deleted here, but each one is read, so they must still exist;
        // links to another list are left alone.
        if (vars[i] != nullptr && vars[i]->definedIn == this) {
            vars[i]->definedIn = nullptr;
        }
    }
}

// Expects position to be set and, for a foreign variable, kind. The key and state written here are
// what Unindex later needs to find the entry again.
void koDefinedVarList::Index(const koWinVar* var, place_t& place) {
    place.key.clear();
    place.state = nullptr;
    if (place.kind == FOREIGN) {
        foreign.insert(place.position);
        return;
    }
    if (!var->NameFollowsState()) {
        place.kind = BY_NAME;
        place.key = var->GetName();
        byName[place.key].insert(place.position);
        return;
    }
    place.kind = BY_STATE;
    place.key = var->RawName() + 1;
    place.state = var->GetDict();
    stateNamed_t& named = byState[place.state];
    auto group = named.byKey.emplace(place.key, std::set<int>()).first;
    std::set<int>& positions = group->second;
    // firsts holds just the lowest position of each key, so a later one changes nothing there. If
    // a key at 7 gains position 3, the pair for 7 goes and one for 3 comes in.
    if (!positions.empty() && *positions.begin() < place.position) {
        positions.insert(place.position);
        return;
    }
    if (!positions.empty()) {
        named.firsts.erase(std::make_pair(*positions.begin(), &group->first));
    }
    positions.insert(place.position);
    named.firsts.emplace(place.position, &group->first);
}

void koDefinedVarList::Unindex(const place_t& place) {
    if (place.kind == FOREIGN) {
        foreign.erase(place.position);
        return;
    }
    if (place.kind == BY_NAME) {
        auto it = byName.find(place.key);
        if (it != byName.end()) {
            it->second.erase(place.position);
            if (it->second.empty()) {
                byName.erase(it);
            }
        }
        return;
    }
    auto named = byState.find(place.state);
    if (named == byState.end()) {
        return;
    }
    auto group = named->second.byKey.find(place.key);
    if (group == named->second.byKey.end()) {
        return;
    }
    std::set<int>& positions = group->second;
    const int first = positions.empty() ? -1 : *positions.begin();
    positions.erase(place.position);
    if (first == place.position) {
        // Must go before the group is erased, as the pair holds the address of the group's key.
        named->second.firsts.erase(std::make_pair(first, &group->first));
        if (!positions.empty()) {
            named->second.firsts.emplace(*positions.begin(), &group->first);
        }
    }
    if (positions.empty()) {
        named->second.byKey.erase(group);
        if (named->second.byKey.empty()) {
            byState.erase(named);
        }
    }
}

int koDefinedVarList::Append(koWinVar* var) {
    const int position = vars.Append(var);
    // A null still takes a position in the list, but it gets no place and cannot be found.
    if (var == nullptr) {
        return position;
    }
    // A variable listed twice is found at its first place only.
    auto inserted = places.emplace(var, place_t{position, BY_NAME, std::string(), nullptr});
    if (!inserted.second) {
        return position;
    }
    place_t& place = inserted.first->second;
    // A variable reports to one list. The first to take it hears of its renames; later lists must
    // ask for its name at each look-up.
    if (var->definedIn == nullptr) {
        var->definedIn = this;
    } else if (var->definedIn != this) {
        place.kind = FOREIGN;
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
    byState.clear();
    foreign.clear();
}

// The first position before `best` of a variable whose key `state` maps to
// `name`, else `best`.
int koDefinedVarList::FindByState(const char* name, const koDict* state, const stateNamed_t& named,
                                  int best) const {
    // An empty name is what every key the state lacks maps to: each key
    // passed over in order holds a text, so the walk is no longer than the
    // state.
    if (name[0] == '\0' || static_cast<size_t>(state->GetNumKeyVals()) >= named.byKey.size()) {
        for (const auto& first : named.firsts) {
            if (first.first >= best) {
                break;
            }
            if (koStr::Icmp(name, state->GetText(first.second->c_str())) == 0) {
                return first.first;
            }
        }
        return best;
    }
    for (int i = 0; i < state->GetNumKeyVals(); i++) {
        const koKeyValue* kv = state->GetKeyVal(i);
        if (kv == nullptr || koStr::Icmp(name, kv->GetValue().c_str()) != 0) {
            continue;
        }
        auto group = named.byKey.find(kv->GetKey().c_str());
        if (group == named.byKey.end()) {
            continue;
        }
        const int first = *group->second.begin();
        // Asked again, as the variable would: the state answers for a key by
        // its first entry of that key.
        if (first < best && koStr::Icmp(name, state->GetText(group->first.c_str())) == 0) {
            best = first;
        }
    }
    return best;
}

// Each table can only lower best: 9 by stored name, 4 through a state and 6 among the foreign
// gives the variable at 4. INT_MAX left over means no match.
koWinVar* koDefinedVarList::Find(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    int best = INT_MAX;
    auto it = byName.find(name);
    if (it != byName.end()) {
        best = *it->second.begin();
    }
    for (const auto& named : byState) {
        best = FindByState(name, named.first, named.second, best);
    }
    for (const int position : foreign) {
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
    if (it == places.end() || it->second.kind == FOREIGN) {
        return;
    }
    place_t& place = it->second;
    const bool follows = var->NameFollowsState();
    if (!follows && place.kind == BY_NAME && koStr::Cmp(place.key.c_str(), var->GetName()) == 0) {
        return;
    }
    if (follows && place.kind == BY_STATE && place.state == var->GetDict() &&
        koStr::Cmp(place.key.c_str(), var->RawName() + 1) == 0) {
        return;
    }
    // Index overwrites the recorded key and state, so the old entry has to be removed first.
    Unindex(place);
    Index(var, place);
}
