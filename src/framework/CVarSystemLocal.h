#ifndef TW_FRAMEWORK_CVARSYSTEMLOCAL_H
#define TW_FRAMEWORK_CVARSYSTEMLOCAL_H

#include "framework/CVarSystem.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"

class koDict;

// The one record per name that holds a cvar's live value. Created and
// destroyed only by the cvar system.
class koInternalCVar : public koCVar {
    friend class koCVarSystemLocal;

public:
    koInternalCVar(const char* newName, const char* newValue, int newFlags);
    explicit koInternalCVar(const koCVar* cvar);
    ~koInternalCVar() override;

    const char* GetResetString() const { return resetText.c_str(); }

    void Set(const char* newValue, bool force, bool fromServer);
    // True, after saying why, when the user may not change this cvar: it is
    // read only, or it was fixed at start-up.
    bool RefusesUserChange() const;
    void Reset();
    void Update(const koCVar* cvar);
    void UpdateValue();
    void UpdateCheat();

protected:
    void InternalSetString(const char* newValue) override;
    void InternalSetBool(bool newValue) override;
    void InternalSetInteger(int newValue) override;
    void InternalSetFloat(float newValue) override;
    virtual void InternalServerSetString(const char* newValue);

private:
    koStr nameText;
    koStr resetText;
    koStr valueText;
    koStr descriptionText;
};

class koCVarSystemLocal : public koCVarSystem {
public:
    koCVarSystemLocal();
    ~koCVarSystemLocal() override;

    void Init() override;
    void Shutdown() override;
    bool IsInitialized() const override;

    void Register(koCVar* cvar) override;
    koCVar* Find(const char* name) override;

    void SetCVarString(const char* name, const char* value, int flags = 0) override;
    void SetCVarBool(const char* name, const bool value, int flags = 0) override;
    void SetCVarInteger(const char* name, const int value, int flags = 0) override;
    void SetCVarFloat(const char* name, const float value, int flags = 0) override;

    const char* GetCVarString(const char* name) const override;
    bool GetCVarBool(const char* name) const override;
    int GetCVarInteger(const char* name) const override;
    float GetCVarFloat(const char* name) const override;

    bool Command(const koCmdArgs& args) override;
    void CommandCompletion(void (*callback)(const char* s)) override;
    void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) override;

    void SetModifiedFlags(int flags) override;
    int GetModifiedFlags() const override;
    void ClearModifiedFlags(int flags) override;

    void ResetFlaggedVariables(int flags) override;
    void RemoveFlaggedAutoCompletion(int flags) override;
    void WriteFlaggedVariables(int flags, const char* setCmd, koFile* f) const override;

    const koDict* MoveCVarsToDict(int flags) const override;
    void SetCVarsFromDict(const koDict& dict) override;

    koInternalCVar* FindInternal(const char* name) const;
    void SetInternal(const char* name, const char* value, int flags);

    static int NameHash(const char* name);
    // Wraps a text into lines of at most `width` characters.
    static const char* CreateColumn(const char* text, int width, const char* separator, koStr& out);

    static void Toggle_f(const koCmdArgs& args);
    static void Set_f(const koCmdArgs& args);
    static void SetS_f(const koCmdArgs& args);
    static void SetU_f(const koCmdArgs& args);
    static void SetT_f(const koCmdArgs& args);
    static void SetA_f(const koCmdArgs& args);
    static void Reset_f(const koCmdArgs& args);
    static void List_f(const koCmdArgs& args);
    static void Restart_f(const koCmdArgs& args);
    static void ListByFlags(const koCmdArgs& args, int flags);

private:
    static constexpr int NAME_HASH_SIZE = 1024;
    static constexpr int MAX_NAME_HASH_SIZE = 1 << 20;

    static koDict& MoveDict();
    static void SetFamily(const koCmdArgs& args, int addFlags);
    void AddRecord(koInternalCVar* internal);
    // Takes the records marked out of the lookup, keeping the others' order.
    void RetireRecords(const koList<bool>& retire);
    void RebuildNameHash(int hashSize);

    bool initialized;
    koList<koInternalCVar*> records;
    koHashIndex nameHash;
    int modifiedFlags;
    // Records taken out by cvar_restart; freed at Shutdown.
    koList<koInternalCVar*> retired;
};

extern koCVarSystemLocal localCVarSystem;

// Keeps koLib::settings equal to the cvars the core library follows; called
// with every cvar's name and whole-number value whenever its value is set.
void Com_UpdateLibSetting(const char* name, int value);

// The float text of a value: "%f" without trailing zeros and point.
koStr CVar_FloatText(float f);

#endif
