#ifndef TW_GUI_REGEXP_H
#define TW_GUI_REGEXP_H

// A window's registers: the variables its expressions drive, by name. Each
// register ties one variable to the expression registers that hold its
// components; evaluating a window copies the variables in, runs the
// compiled operations and copies the results back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"

class koFile;
class koParser;
class koWinVar;
class koWindow;

constexpr int MAX_EXPRESSION_OPS = 4096;
constexpr int MAX_EXPRESSION_REGISTERS = 4096;

enum wexpOpType_t : int32_t {
    WEXP_ADD = 0,
    WEXP_SUBTRACT = 1,
    WEXP_MULTIPLY = 2,
    WEXP_DIVIDE = 3,
    WEXP_MOD = 4,
    WEXP_TABLE = 5,
    WEXP_GT = 6,
    WEXP_GE = 7,
    WEXP_LT = 8,
    WEXP_LE = 9,
    WEXP_EQ = 10,
    WEXP_NE = 11,
    WEXP_AND = 12,
    WEXP_OR = 13,
    WEXP_VAR = 14,
    WEXP_VAR_STR = 15,
    WEXP_VAR_FLOAT = 16,
    WEXP_VAR_INT = 17,
    WEXP_VAR_BOOL = 18,
    WEXP_COND = 19
};

struct wexpOp_t {
    wexpOpType_t opType;
    int64_t a;
    int64_t b;
    int64_t c;
    int64_t d;
};
static_assert(sizeof(wexpOp_t) == 40, "wexpOp_t layout");
static_assert(offsetof(wexpOp_t, a) == 8, "wexpOp_t layout");
static_assert(offsetof(wexpOp_t, d) == 32, "wexpOp_t layout");

class koRegister {
public:
    enum REGTYPE {
        REG_VEC4 = 0,
        REG_FLOAT,
        REG_BOOL,
        REG_INT,
        REG_STRING,
        REG_VEC2,
        REG_VEC3,
        REG_RECTANGLE,
        REG_NUMTYPES
    };
    static const int REGCOUNT[REG_NUMTYPES];

    koRegister();
    koRegister(const char* p, int t);

    void SetToRegs(float* registers);
    void GetFromRegs(float* registers);
    void WriteToSaveGame(koFile* savefile);
    // Reads a record over this register; false (and nothing changed) when
    // the record does not describe this register as parsed.
    bool ReadFromSaveGame(koFile* savefile);

    bool enabled;
    int16_t type;
    koStr name;
    int32_t regCount;
    uint16_t regIndex[4];
    koWinVar* var;
};

class koRegisterList {
public:
    koRegisterList();
    ~koRegisterList();
    koRegisterList(const koRegisterList&) = delete;
    koRegisterList& operator=(const koRegisterList&) = delete;

    void AddReg(const char* name, int type, koParser* src, koWindow* win, koWinVar* var);
    koRegister* FindReg(const char* name);
    void SetToRegs(float* registers);
    void GetFromRegs(float* registers);
    void Reset();
    void WriteToSaveGame(koFile* savefile);
    // False, with a warning, when the record does not fit the registers of
    // the parsed window; the registers read before the fault keep their
    // restored values.
    bool ReadFromSaveGame(koFile* savefile);

    int Num() const { return registers.Num(); }
    koRegister* operator[](int i) const { return registers[i]; }

private:
    struct nameHash_t {
        size_t operator()(const std::string& name) const { return koNameHashNoCase()(name.c_str()); }
    };
    struct nameEqual_t {
        bool operator()(const std::string& a, const std::string& b) const {
            return koStr::Icmp(a.c_str(), b.c_str()) == 0;
        }
    };
    koList<koRegister*> registers;
    // Positions in registers by name: a definition can hold any number of
    // registers, under names made up to collide in a hash nobody keys.
    std::unordered_map<std::string, int, nameHash_t, nameEqual_t> regPositions;
};

#endif
