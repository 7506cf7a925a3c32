#ifndef TW_GUI_DEFINEDVARLIST_H
#define TW_GUI_DEFINEDVARLIST_H

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>

#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"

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
    struct place_t {
        int position;
        // Compared by walking: the name follows the GUI state, which changes
        // without telling the list, or the variable reports its changes to
        // another window's list.
        bool walked;
        std::string key;
    };
    void Index(const koWinVar* var, place_t& place);
    void Unindex(const place_t& place);

    koList<koWinVar*> vars;
    std::unordered_map<const koWinVar*, place_t> places;
    std::unordered_map<std::string, std::set<int>, koNoCaseKeyHash, koNoCaseKeyEqual> byName;
    std::set<int> walked;
};

#endif
