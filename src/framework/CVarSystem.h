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

    // Sets the value from text, as set and the typed setters do; the engine's records override it, the base
    // does nothing.
    virtual void InternalSetString(const char*) {}
    // Sets the value to 1 or 0; the engine's records override it, the base does nothing.
    virtual void InternalSetBool(bool) {}
    // Sets the value to an integer, clamped to the cvar's range; the engine's records override it, the base
    // does nothing.
    virtual void InternalSetInteger(int) {}
    // Sets the value to a float, clamped to the cvar's range; the engine's records override it, the base does
    // nothing.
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

    // Registers the cvar commands (set, seta, toggle, reset, listCvars, ...) and starts with no modified
    // flags.
    virtual void Init() = 0;
    // Frees every record; declared cvars go back to reading their own values.
    virtual void Shutdown() = 0;
    // True between Init and Shutdown.
    virtual bool IsInitialized() const = 0;

    // Adds a declared cvar, or ties it to the existing record of its name (case ignored), whose value a
    // set made earlier wins over the declared default; the cvar then reads through that record.
    virtual void Register(koCVar* cvar) = 0;
    // The cvar of that name, case ignored; null when none.
    virtual koCVar* Find(const char* name) = 0;

    // Sets the named cvar (made, with flags, when missing) to value past its read-only and init
    // protection (a multiplayer client still may not change synced or cheat cvars); null counts as "".
    virtual void SetCVarString(const char* name, const char* value, int flags = 0) = 0;
    // As SetCVarString with "1" or "0".
    virtual void SetCVarBool(const char* name, const bool value, int flags = 0) = 0;
    // As SetCVarString with the number in decimal.
    virtual void SetCVarInteger(const char* name, const int value, int flags = 0) = 0;
    // As SetCVarString with the number's short text.
    virtual void SetCVarFloat(const char* name, const float value, int flags = 0) = 0;

    // The named cvar's value text; "" when there is none.
    virtual const char* GetCVarString(const char* name) const = 0;
    // True when the named cvar's integer value is not 0; false when there is none.
    virtual bool GetCVarBool(const char* name) const = 0;
    // The named cvar's integer value (a float value truncated); 0 when there is none.
    virtual int GetCVarInteger(const char* name) const = 0;
    // The named cvar's float value; 0 when there is none.
    virtual float GetCVarFloat(const char* name) const = 0;

    // When the first argument names a cvar, prints it (no more arguments) or sets it from the rest, honouring
    // its protection, and returns true; false for any other command.
    virtual bool Command(const koCmdArgs& args) = 0;
    // Calls callback with the name of every cvar.
    virtual void CommandCompletion(void (*callback)(const char* s)) = 0;
    // Calls callback with each completion of the value of the cvar cmdString starts with; nothing when it has
    // no completion.
    virtual void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) = 0;

    // Adds flags (CVF_ bits) to the set of kinds of cvars changed since the caller last cleared them.
    virtual void SetModifiedFlags(int flags) = 0;
    // The CVF_ bits of the kinds of cvars changed since they were last cleared.
    virtual int GetModifiedFlags() const = 0;
    // Removes flags from the modified set.
    virtual void ClearModifiedFlags(int flags) = 0;

    // Resets every cvar with any of flags to its default.
    virtual void ResetFlaggedVariables(int flags) = 0;
    // Drops the value completion of every cvar with any of flags (before the module that owns it unloads).
    virtual void RemoveFlaggedAutoCompletion(int flags) = 0;
    // Writes a line setCmd name "value" into f for each cvar with any of flags.
    virtual void WriteFlaggedVariables(int flags, const char* setCmd, koFile* f) const = 0;

    // The name and value of every cvar with any of flags, in a dictionary the next call reuses; never null.
    virtual const koDict* MoveCVarsToDict(int flags) const = 0;
    // Sets each existing cvar the dictionary names, as a value from the server (past every protection);
    // names without a cvar are ignored.
    virtual void SetCVarsFromDict(const koDict& dict) = 0;
};

// The cvar system, filled at start-up by CVar_InstallSystem (null before).
extern koCVarSystem* cvarSystem;
void CVar_InstallSystem();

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
