#ifndef TW_GUI_DEFINEDVARLIST_H
#define TW_GUI_DEFINEDVARLIST_H

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"

class koDict;
class koWinVar;

// Keys of name tables a definition fills, compared as koStr::Icmp compares.
struct koNoCaseKeyHash {
    size_t operator()(const std::string& name) const { return koNameHashNoCase()(name.c_str()); }
};
struct koNoCaseKeyEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        return koStr::Icmp(a.c_str(), b.c_str()) == 0;
    }
};

// The variables a window's definition declares, in the order they were
// declared (save games and sizes walk them in it), with an index by name:
// a definition may declare any number of them, and looking each one up among
// those before it cost the square of their count. A name found answers the
// first variable of that name in declaration order, as a walk of the list
// would.
class koDefinedVarList {
public:
    koDefinedVarList();
    ~koDefinedVarList();
    koDefinedVarList(const koDefinedVarList&) = delete;
    koDefinedVarList& operator=(const koDefinedVarList&) = delete;

    int Num() const { return vars.Num(); }
    koWinVar* operator[](int index) const { return vars[index]; }
    int Append(koWinVar* var);
    // The position of `var` when it is listed already, else Append.
    int AddUnique(koWinVar* var);
    // Deletes the variables and empties the list.
    void DeleteContents();
    // The first variable whose name is `name` without regard to case.
    koWinVar* Find(const char* name) const;
    // A listed variable's name or state binding changed.
    void NameChanged(koWinVar* var);

private:
    enum placeKind_t { BY_NAME, BY_STATE, FOREIGN };
    struct place_t {
        int position;
        placeKind_t kind;
        // The name, or for a variable named by the GUI state the state key.
        std::string key;
        const koDict* state;
    };
    typedef std::unordered_map<std::string, std::set<int>, koNoCaseKeyHash, koNoCaseKeyEqual> positions_t;
    // Variables whose names are what one GUI state holds under their keys:
    // the state changes without telling the list, so a look-up asks the state,
    // for the fewer of its keys and the variables' keys.
    struct stateNamed_t {
        positions_t byKey;
        // Each key's first position, in order.
        std::set<std::pair<int, const std::string*>> firsts;
    };
    void Index(const koWinVar* var, place_t& place);
    void Unindex(const place_t& place);
    int FindByState(const char* name, const koDict* state, const stateNamed_t& named, int best) const;

    koList<koWinVar*> vars;
    std::unordered_map<const koWinVar*, place_t> places;
    positions_t byName;
    std::unordered_map<const koDict*, stateNamed_t> byState;
    // Variables that report their renames to another list: walked.
    std::set<int> foreign;
};

#endif
