/*
 * Ties GUI variables to the float registers that a window's expressions work on, and carries those
 * ties through a save game. koRegisterList owns the koRegister objects and finds them by name;
 * AddReg fills each one from the parser, either handing a text to its variable or parsing one
 * expression per component. SetToRegs copies the variables into the registers before evaluation
 * and GetFromRegs copies the results back through the same indices. A save record can be read only
 * after the GUI has been parsed, because it is compared with the parsed registers and does not
 * create them.
 */
#include "gui/RegExp.h"

#include <cmath>
#include <limits>

#include "framework/Common.h"
#include "framework/File.h"
#include "gui/Window.h"
#include "gui/Winvar.h"
#include "library/LangDict.h"
#include "library/Parser.h"
#include "library/Token.h"

// Indexed by REGTYPE, so the order must follow that enum. REG_STRING has no components because
// text does not pass through the float registers, and REG_VEC3 takes 3 although its variable is a
// koWinVec4.
const int koRegister::REGCOUNT[REG_NUMTYPES] = {4, 1, 1, 1, 0, 2, 3, 4};

// Register types and names as stored in a save record are bounded so that a
// damaged record cannot ask for a huge allocation.
static constexpr int MAX_SAVED_REG_NAME = 1024;

koRegister::koRegister() : enabled(false), type(-1), regCount(0), regIndex{0, 0, 0, 0}, var(nullptr) {}

// A string register starts disabled, which makes both copy directions skip it. A type outside the
// enum gets no components, so REGCOUNT is not read past its end.
koRegister::koRegister(const char* p, int t)
    : enabled(t != REG_STRING),
      type(static_cast<int16_t>(t)),
      name(p),
      regCount(t >= 0 && t < REG_NUMTYPES ? REGCOUNT[t] : 0),
      regIndex{0, 0, 0, 0},
      var(nullptr) {}

// Registers converted to an int truncate toward zero; values outside the
// int range or NaN would be undefined, so they are pinned.
static int TruncToInt(float f) {
    // NaN is the one value that does not equal itself.
    if (!(f == f)) {
        return 0;
    }
    // As a float, 2147483647 rounds up to 2147483648, so this test catches the first value that no
    // longer fits an int.
    if (f >= 2147483647.0f) {
        return std::numeric_limits<int>::max();
    }
    if (f <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(f);
}

// Both copy directions use this one test, so a variable that was skipped on the way in is not
// overwritten on the way out. A variable that reports a dictionary, or whose evaluation is
// switched off, keeps its own value.
static bool RegisterIsLive(const koRegister& reg) {
    return reg.enabled && reg.var != nullptr && reg.var->GetDict() == nullptr && reg.var->GetEval();
}

// The components are gathered in v first and then spread over the registers. When the variable's
// class does not fit the type, v stays zero and those zeros are still written.
void koRegister::SetToRegs(float* registers) {
    if (!RegisterIsLive(*this)) {
        return;
    }
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    switch (type) {
        case REG_VEC4:
        case REG_VEC3:
            if (koWinVec4* vec = dynamic_cast<koWinVec4*>(var)) {
                const koVec4& val = *vec;
                v[0] = val.x;
                v[1] = val.y;
                v[2] = val.z;
                v[3] = val.w;
            }
            break;
        case REG_FLOAT:
            v[0] = var->x();
            break;
        case REG_BOOL:
            if (koWinBool* b = dynamic_cast<koWinBool*>(var)) {
                v[0] = *b ? 1.0f : 0.0f;
            }
            break;
        case REG_INT:
            if (koWinInt* i = dynamic_cast<koWinInt*>(var)) {
                v[0] = static_cast<float>(static_cast<int>(*i));
            }
            break;
        case REG_VEC2:
            if (koWinVec2* vec = dynamic_cast<koWinVec2*>(var)) {
                v[0] = vec->x();
                v[1] = vec->y();
            }
            break;
        case REG_RECTANGLE:
            if (koWinRectangle* r = dynamic_cast<koWinRectangle*>(var)) {
                v[0] = r->x();
                v[1] = r->y();
                v[2] = r->w();
                v[3] = r->h();
            }
            break;
        default:
            common->FatalError("koRegister::SetToRegs: bad reg type");
            return;
    }
    // regCount cuts the copy to the size of the type: a REG_VEC3 filled four values above but
    // stores three.
    for (int i = 0; i < regCount && i < 4; i++) {
        registers[regIndex[i]] = v[i];
    }
}

void koRegister::GetFromRegs(float* registers) {
    if (!RegisterIsLive(*this)) {
        return;
    }
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < regCount && i < 4; i++) {
        v[i] = registers[regIndex[i]];
    }
    switch (type) {
        case REG_VEC4:
            if (koWinVec4* vec = dynamic_cast<koWinVec4*>(var)) {
                *vec = koVec4(v[0], v[1], v[2], v[3]);
            }
            break;
        case REG_VEC3:
            if (koWinVec4* vec = dynamic_cast<koWinVec4*>(var)) {
                // Only x, y and z come from the registers; w is carried over from the variable's
                // present value.
                const koVec4& old = *vec;
                *vec = koVec4(v[0], v[1], v[2], old.w);
            }
            break;
        case REG_FLOAT:
            // A koWinFloatPtr passes the result on to the float it targets; without a target the
            // result is dropped.
            if (koWinFloatPtr* comp = dynamic_cast<koWinFloatPtr*>(var)) {
                if (comp->Target() != nullptr) {
                    *comp->Target() = v[0];
                }
            } else if (koWinFloat* f = dynamic_cast<koWinFloat*>(var)) {
                *f = v[0];
            }
            break;
        case REG_BOOL:
            if (koWinBool* b = dynamic_cast<koWinBool*>(var)) {
                *b = (v[0] != 0.0f);
            }
            break;
        case REG_INT:
            // The fraction is dropped: 2.9 stores 2 and -2.9 stores -2.
            if (koWinInt* i = dynamic_cast<koWinInt*>(var)) {
                *i = TruncToInt(v[0]);
            }
            break;
        case REG_VEC2:
            if (koWinVec2* vec = dynamic_cast<koWinVec2*>(var)) {
                *vec = koVec2(v[0], v[1]);
            }
            break;
        case REG_RECTANGLE:
            if (koWinRectangle* r = dynamic_cast<koWinRectangle*>(var)) {
                *r = koVec4(v[0], v[1], v[2], v[3]);
            }
            break;
        default:
            common->FatalError("koRegister::GetFromRegs: bad reg type");
            return;
    }
}

// The order and sizes here are the format ReadFromSaveGame expects, so both must change together.
// The name is written as a length and its bytes, without a terminator. The variable's own data
// follows only if there is a variable, and the record does not say whether it does.
void koRegister::WriteToSaveGame(koFile* savefile) {
    savefile->Write(&enabled, sizeof(enabled));
    savefile->Write(&type, sizeof(type));
    savefile->Write(&regCount, sizeof(regCount));
    savefile->Write(regIndex, sizeof(regIndex));
    const int32_t len = name.Length();
    savefile->Write(&len, sizeof(len));
    savefile->Write(name.c_str(), len);
    if (var != nullptr) {
        var->WriteToSaveGame(savefile);
    }
}

// Everything is read into locals and compared before the first assignment, which is what leaves
// the register untouched on failure. The file position has moved by then, so the caller cannot
// simply go on to the next record.
bool koRegister::ReadFromSaveGame(koFile* savefile) {
    uint8_t savedEnabled = 0;  // any byte: a damaged record is not an invalid bool
    int16_t savedType = 0;
    int32_t savedCount = 0;
    uint16_t savedIndex[4] = {0, 0, 0, 0};
    int32_t len = 0;
    if (savefile->Read(&savedEnabled, sizeof(savedEnabled)) != sizeof(savedEnabled) ||
        savefile->Read(&savedType, sizeof(savedType)) != sizeof(savedType) ||
        savefile->Read(&savedCount, sizeof(savedCount)) != sizeof(savedCount) ||
        savefile->Read(savedIndex, sizeof(savedIndex)) != sizeof(savedIndex) ||
        savefile->Read(&len, sizeof(len)) != sizeof(len)) {
        return false;
    }
    // Tested before the name is read, because the name goes into a fixed stack buffer. A length of
    // 1024 still leaves room for the terminator.
    if (len < 0 || len > MAX_SAVED_REG_NAME) {
        return false;
    }
    char savedName[MAX_SAVED_REG_NAME + 1];
    if (savefile->Read(savedName, len) != len) {
        return false;
    }
    savedName[len] = '\0';
    // The GUI was parsed anew from its file: a record for a different
    // register would point the variable at registers it does not own.
    if (savedType != type || savedCount != regCount || name.Icmp(savedName) != 0) {
        return false;
    }
    // The indices decide which registers this variable is copied to and from, so a matching name
    // and type are not enough.
    for (int i = 0; i < 4; i++) {
        if (savedIndex[i] != regIndex[i]) {
            return false;
        }
    }
    // A string register stays disabled whatever the saved byte says.
    enabled = savedEnabled != 0 && type != REG_STRING;
    if (var != nullptr) {
        var->ReadFromSaveGame(savefile);
    }
    return true;
}

//
// Register list
//

koRegisterList::koRegisterList() : registers(4) {}

koRegisterList::~koRegisterList() {
    Reset();
}

// A new name gets a register appended to the list; a known name keeps its object and position and
// has its variable and sources replaced. A type out of range returns before anything is read from
// the parser.
void koRegisterList::AddReg(const char* name, int type, koParser* src, koWindow* win, koWinVar* var) {
    if (type < 0 || type >= koRegister::REG_NUMTYPES) {
        return;
    }
    koRegister* reg = FindReg(name);
    if (reg == nullptr) {
        reg = new koRegister(name, type);
        reg->var = var;
        if (type == koRegister::REG_STRING) {
            koToken tok;
            if (src->ReadToken(&tok)) {
                const koLangDict* lang = common != nullptr ? common->GetLanguageDict() : nullptr;
                koStr text = lang != nullptr ? lang->GetString(tok.c_str()) : tok.c_str();
                var->Init(text.c_str(), win);
            }
        } else {
            // One expression per component, with commas between them only: a rectangle such as "0,
            // 0, 640, 480" is four expressions and three commas. Each stored index names the
            // register that will hold that expression's result.
            for (int i = 0; i < reg->regCount; i++) {
                reg->regIndex[i] = static_cast<uint16_t>(win->ParseExpression(src, nullptr, 0));
                if (i < reg->regCount - 1) {
                    src->ExpectTokenString(",");
                }
            }
        }
        // The map holds the position and not the pointer, so it relies on the list keeping its
        // order until Reset.
        const int index = registers.Append(reg);
        regPositions.emplace(name, index);
        return;
    }
    const int count = koRegister::REGCOUNT[type];
    reg->var = var;
    if (type == koRegister::REG_STRING) {
        koToken tok;
        if (src->ReadToken(&tok)) {
            var->Init(tok.c_str(), win);
        }
    } else {
        for (int i = 0; i < count && i < 4; i++) {
            reg->regIndex[i] = static_cast<uint16_t>(win->ParseExpression(src, nullptr, 0));
            if (i < count - 1) {
                src->ExpectTokenString(",");
            }
        }
    }
}

// Names match without regard to case, through the map's own hash and comparison; an unknown name
// gives null.
koRegister* koRegisterList::FindReg(const char* name) {
    const auto it = regPositions.find(name);
    return it != regPositions.end() ? registers[it->second] : nullptr;
}

void koRegisterList::SetToRegs(float* regs) {
    for (int i = 0; i < registers.Num(); i++) {
        registers[i]->SetToRegs(regs);
    }
}

void koRegisterList::GetFromRegs(float* regs) {
    for (int i = 0; i < registers.Num(); i++) {
        registers[i]->GetFromRegs(regs);
    }
}

// The objects and the map go together, since a position left behind would point past the emptied
// list.
void koRegisterList::Reset() {
    registers.DeleteContents(true);
    regPositions.clear();
}

void koRegisterList::WriteToSaveGame(koFile* savefile) {
    const int32_t num = registers.Num();
    savefile->Write(&num, sizeof(num));
    for (int i = 0; i < registers.Num(); i++) {
        registers[i]->WriteToSaveGame(savefile);
    }
}

bool koRegisterList::ReadFromSaveGame(koFile* savefile) {
    int32_t num = 0;
    if (savefile->Read(&num, sizeof(num)) != sizeof(num)) {
        common->Warning("GUI register save record is cut short in '%s'", savefile->GetName());
        return false;
    }
    // Fewer saved registers than parsed ones are accepted, and the remaining ones keep their
    // parsed state. More cannot be matched to anything.
    if (num < 0 || num > registers.Num()) {
        common->Warning("GUI register save record holds %d registers, the window has %d",
                        static_cast<int>(num), registers.Num());
        return false;
    }
    // Records are matched by position, in the order WriteToSaveGame wrote them. The loop stops at
    // the first mismatch because the start of the next record is then unknown.
    for (int i = 0; i < num; i++) {
        if (!registers[i]->ReadFromSaveGame(savefile)) {
            common->Warning("GUI register save record does not match register '%s'",
                            registers[i]->name.c_str());
            return false;
        }
    }
    return true;
}
