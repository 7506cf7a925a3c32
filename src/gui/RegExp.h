#ifndef TW_GUI_REGEXP_H
#define TW_GUI_REGEXP_H

// A window's registers: the variables its expressions drive, by name. The
// expression compiler fills the list; lookups and the explicit values of a
// definition switch single registers off.

#include "library/List.h"
#include "library/Str.h"

class koRegister {
public:
    koRegister() : enabled(true) {}
    explicit koRegister(const char* n) : name(n), enabled(true) {}

    koStr name;
    bool enabled;
};

class koRegisterList {
public:
    koRegisterList() : regs(4) {}
    ~koRegisterList() { Reset(); }
    koRegisterList(const koRegisterList&) = delete;
    koRegisterList& operator=(const koRegisterList&) = delete;

    koRegister* AddReg(const char* name) {
        koRegister* reg = FindReg(name);
        if (reg == nullptr) {
            reg = new koRegister(name);
            regs.Append(reg);
        }
        return reg;
    }
    koRegister* FindReg(const char* name) const {
        for (int i = 0; i < regs.Num(); i++) {
            if (regs[i]->name.Icmp(name) == 0) {
                return regs[i];
            }
        }
        return nullptr;
    }
    int Num() const { return regs.Num(); }
    void Reset() { regs.DeleteContents(true); }

private:
    koList<koRegister*> regs;
};

#endif
