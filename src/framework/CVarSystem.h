#ifndef TW_FRAMEWORK_CVARSYSTEM_H
#define TW_FRAMEWORK_CVARSYSTEM_H

#include <cstddef>

#include "framework/CmdSystem.h"

class koCmdArgs;
class koDict;
class koFile;

// Cvar flag bits. A cvar without a type bit holds a string.
enum cvarFlags_t : int {
    CVF_ALL = -1,
    CVF_BOOL = 0x1,
    CVF_INTEGER = 0x2,
    CVF_FLOAT = 0x4,
    CVF_SYSTEM = 0x8,
    CVF_RENDERER = 0x10,
    CVF_SOUND = 0x20,
    CVF_GUI = 0x40,
    CVF_GAME = 0x80,
    CVF_TOOL = 0x100,
    CVF_USERINFO = 0x200,
    CVF_SERVERINFO = 0x400,
    CVF_NETSYNC = 0x800,
    CVF_STATIC = 0x1000,
    CVF_CHEAT = 0x2000,
    CVF_NOTCHEAT = 0x4000,
    CVF_INIT = 0x8000,
    CVF_READONLY = 0x10000,
    CVF_ARCHIVE = 0x20000,
    CVF_MODIFIED = 0x40000,
};

// A statically declared console variable. Its field order and virtual slots
// are shared with the game module, which declares and registers its own.
// Every accessor reads through `record`, the object holding the live value.
class koCVar {
public:
    koCVar(const char* name, const char* value, int flags, const char* description,
           argCompletion_t completion = nullptr) {
        Init(name, value, flags, description, 1.0f, -1.0f, nullptr, completion);
    }
    koCVar(const char* name, const char* value, int flags, const char* description, float rangeMin,
           float rangeMax, argCompletion_t completion = nullptr) {
        Init(name, value, flags, description, rangeMin, rangeMax, nullptr, completion);
    }
    koCVar(const char* name, const char* value, int flags, const char* description, const char** valueList,
           argCompletion_t completion = nullptr) {
        Init(name, value, flags, description, 1.0f, -1.0f, valueList, completion);
    }
    virtual ~koCVar() {}

    const char* GetName() const { return record->name; }
    int GetFlags() const { return record->flags; }
    const char* GetDescription() const { return record->description; }
    float GetMinValue() const { return record->rangeMin; }
    float GetMaxValue() const { return record->rangeMax; }
    const char** GetValueList() const { return record->valueList; }
    argCompletion_t GetCompletion() const { return record->completion; }

    bool IsModified() const { return (record->flags & CVF_MODIFIED) != 0; }
    void SetModified() { record->flags |= CVF_MODIFIED; }
    void ClearModified() { record->flags &= ~CVF_MODIFIED; }

    const char* GetString() const { return record->value; }
    bool GetBool() const { return record->intValue != 0; }
    int GetInteger() const { return record->intValue; }
    float GetFloat() const { return record->floatValue; }

    void SetString(const char* v) { record->InternalSetString(v); }
    void SetBool(bool v) { record->InternalSetBool(v); }
    void SetInteger(int v) { record->InternalSetInteger(v); }
    void SetFloat(float v) { record->InternalSetFloat(v); }

    // Registers every cvar declared so far and closes the static list, so
    // that later declarations register as they are constructed.
    static void RegisterStaticVars();
    // Opens the list again after the cvar system has shut down (which points
    // the declared cvars back at their own values), so that a cvar system
    // started afresh registers them again.
    static void ReopenStaticVars();

    static koCVar* staticVars;  // the value -1 marks the list closed

protected:
    koCVar() {}

    virtual void InternalSetString(const char*) {}
    virtual void InternalSetBool(bool) {}
    virtual void InternalSetInteger(int) {}
    virtual void InternalSetFloat(float) {}

    const char* name;
    const char* value;
    const char* description;
    int flags;
    float rangeMin;
    float rangeMax;
    const char** valueList;
    argCompletion_t completion;
    int intValue;
    float floatValue;
    koCVar* record;
    koCVar* nextStatic;

private:
    void Init(const char* name, const char* value, int flags, const char* description, float rangeMin,
              float rangeMax, const char** valueList, argCompletion_t completion);

    friend class koInternalCVar;
    friend class koCVarSystemLocal;
    friend struct koCVarLayout;
};

// Offsets the game module relies on.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
struct koCVarLayout {
    static constexpr bool Check() {
        return offsetof(koCVar, name) == 8 && offsetof(koCVar, value) == 16 &&
               offsetof(koCVar, description) == 24 && offsetof(koCVar, flags) == 32 &&
               offsetof(koCVar, rangeMin) == 36 && offsetof(koCVar, rangeMax) == 40 &&
               offsetof(koCVar, valueList) == 48 && offsetof(koCVar, completion) == 56 &&
               offsetof(koCVar, intValue) == 64 && offsetof(koCVar, floatValue) == 68 &&
               offsetof(koCVar, record) == 72 && offsetof(koCVar, nextStatic) == 80;
    }
};
static_assert(sizeof(koCVar) == 88, "koCVar layout");
static_assert(koCVarLayout::Check(), "koCVar field offsets");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The cvar system's interface, shared with the game module: the slot order is
// a binary interface.
class koCVarSystem {
public:
    virtual ~koCVarSystem() {}

    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;

    virtual void Register(koCVar* cvar) = 0;
    virtual koCVar* Find(const char* name) = 0;

    virtual void SetCVarString(const char* name, const char* value, int flags = 0) = 0;
    virtual void SetCVarBool(const char* name, const bool value, int flags = 0) = 0;
    virtual void SetCVarInteger(const char* name, const int value, int flags = 0) = 0;
    virtual void SetCVarFloat(const char* name, const float value, int flags = 0) = 0;

    virtual const char* GetCVarString(const char* name) const = 0;
    virtual bool GetCVarBool(const char* name) const = 0;
    virtual int GetCVarInteger(const char* name) const = 0;
    virtual float GetCVarFloat(const char* name) const = 0;

    virtual bool Command(const koCmdArgs& args) = 0;
    virtual void CommandCompletion(void (*callback)(const char* s)) = 0;
    virtual void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) = 0;

    virtual void SetModifiedFlags(int flags) = 0;
    virtual int GetModifiedFlags() const = 0;
    virtual void ClearModifiedFlags(int flags) = 0;

    virtual void ResetFlaggedVariables(int flags) = 0;
    virtual void RemoveFlaggedAutoCompletion(int flags) = 0;
    virtual void WriteFlaggedVariables(int flags, const char* setCmd, koFile* f) const = 0;

    virtual const koDict* MoveCVarsToDict(int flags) const = 0;
    virtual void SetCVarsFromDict(const koDict& dict) = 0;
};

extern koCVarSystem* cvarSystem;

inline void koCVar::Init(const char* name_, const char* value_, int flags_, const char* description_,
                         float rangeMin_, float rangeMax_, const char** valueList_, argCompletion_t completion_) {
    name = name_;
    value = value_;
    flags = flags_ | CVF_STATIC;
    description = description_;
    rangeMin = rangeMin_;
    rangeMax = rangeMax_;
    valueList = valueList_;
    completion = completion_;
    intValue = 0;
    floatValue = 0.0f;
    record = this;
    nextStatic = nullptr;
    if (staticVars != reinterpret_cast<koCVar*>(-1)) {
        nextStatic = staticVars;
        staticVars = this;
    } else {
        cvarSystem->Register(this);
    }
}

#endif
