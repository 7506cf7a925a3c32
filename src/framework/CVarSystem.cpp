/*
 * Keeps the console variables as records that hold a text and the integer and float readings
 * derived from it. Declared cvars wait on a static list until RegisterStaticVars gives each a
 * record under its name and points the cvar at it; commands and code can create further records by
 * name alone. Lookups use a name hash that stores positions in the record list, so the two must
 * change together. Set checks a change and stores the text, and UpdateValue brings it into the
 * form that flags, range or value list allow. CVar_InstallSystem has to run before registration;
 * Shutdown frees the records.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/NetworkStatus.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/NameHash.h"

namespace {
// The head of the declared cvars' list once it is closed.
koCVar* closedStaticVars = nullptr;
}  // namespace

// The value -1 in staticVars marks the list as closed, which differs from null, an open list with
// nothing on it. A second call finds the mark and returns, so no cvar is registered twice.
void koCVar::RegisterStaticVars() {
    if (staticVars == reinterpret_cast<koCVar*>(-1)) {
        return;
    }
    for (koCVar* cvar = staticVars; cvar != nullptr; cvar = cvar->nextStatic) {
        cvarSystem->Register(cvar);
    }
    // The mark is about to overwrite the head, and both Shutdown and ReopenStaticVars still need
    // the list.
    closedStaticVars = staticVars;
    staticVars = reinterpret_cast<koCVar*>(-1);
}

// Puts the saved head back so that the next RegisterStaticVars registers the same cvars again. It
// also empties closedStaticVars, which Shutdown walks to detach the cvars from their records, so
// Shutdown has to come first. A list that is still open is left alone.
void koCVar::ReopenStaticVars() {
    if (staticVars != reinterpret_cast<koCVar*>(-1)) {
        return;
    }
    staticVars = closedStaticVars;
    closedStaticVars = nullptr;
}

// The core library's copies are matched by name so that they follow the
// cvars whichever unit declares them.
void Com_UpdateLibSetting(const char* name, int value) {
    koLibSettings& settings = koLib::settings;
    if (koStr::Icmp(name, "com_binaryRead") == 0) {
        settings.binaryRead = value != 0;
    } else if (koStr::Icmp(name, "com_binaryWrite") == 0) {
        // Unlike the switches around it, this setting keeps the integer itself.
        settings.binaryWrite = value;
    } else if (koStr::Icmp(name, "com_profanity") == 0) {
        // Inverted: com_profanity 0 turns the filter on, any other value turns it off.
        settings.profanityFilter = value == 0;
    } else if (koStr::Icmp(name, "developer") == 0) {
        settings.developer = value != 0;
    } else if (koStr::Icmp(name, "lcp_showFailures") == 0) {
        settings.lcpShowFailures = value != 0;
    }
}

// ---------------------------------------------------------------------------
// Text helpers

// "%f" without its trailing zeros and point: 0.5 -> "0.5", 2.0 -> "2".
koStr CVar_FloatText(float f) {
    // Even the largest float needs fewer than 50 characters in this format. Only six decimals
    // survive, so 0.0000001 becomes "0".
    char buf[512];
    std::snprintf(buf, sizeof(buf), "%f", f);
    int len = static_cast<int>(std::strlen(buf));
    while (len > 0 && buf[len - 1] == '0') {
        buf[--len] = '\0';
    }
    // The zeros before the point are out of reach: "100.000000" is cut to "100." by the first loop
    // and to "100" here.
    while (len > 0 && buf[len - 1] == '.') {
        buf[--len] = '\0';
    }
    return koStr(buf);
}

namespace {

// Float to int truncated toward zero. Mends a fault: a plain cast of a huge or
// not-a-number value is undefined, so "1e30" could read as any integer.
int TruncToInt(float f) {
    // Only not-a-number differs from itself.
    if (!(f == f)) {
        return 0;
    }
    // 2147483647 has no exact float, but 2147483648 does, so the test is made against that; the
    // next float below it is 2147483520, which casts without overflow.
    if (f >= 2147483648.0f) {
        return 0x7fffffff;
    }
    if (f <= -2147483648.0f) {
        return static_cast<int>(0x80000000u);
    }
    return static_cast<int>(f);
}

// Keeps the low 32 bits of strtol as the stored integer does.
int StrToInt32(const char* text) {
    // Text that does not start with a number gives 0. Where long has 64 bits, "4294967297" wraps
    // to 1; where it has 32, strtol itself stops at 2147483647.
    long v = std::strtol(text, nullptr, 10);
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(v)));
}

// Copies a null-terminated list into a single block, the pointers first and the texts behind them,
// so that one Mem_Free releases it all. With 8-byte pointers, {"a", "bc"} takes 3 * 8 + 2 + 3 = 29
// bytes. A null list stays null, while an empty one becomes a block with just the terminator.
char** CopyValueList(const char** list) {
    if (list == nullptr) {
        return nullptr;
    }
    int count = 0;
    size_t textBytes = 0;
    while (list[count] != nullptr) {
        textBytes += std::strlen(list[count]) + 1;
        count++;
    }
    size_t ptrBytes = sizeof(char*) * (count + 1);
    char** copy = static_cast<char**>(Mem_Alloc(static_cast<int>(ptrBytes + textBytes)));
    char* text = reinterpret_cast<char*>(copy) + ptrBytes;
    for (int i = 0; i < count; i++) {
        size_t len = std::strlen(list[i]) + 1;
        std::memcpy(text, list[i], len);
        copy[i] = text;
        text += len;
    }
    copy[count] = nullptr;
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// koInternalCVar

koInternalCVar::koInternalCVar(const char* newName, const char* newValue, int newFlags) {
    // The public name, value and description pointers look into the record's own strings.
    // Assigning such a string may move its buffer, so the pointer has to be fetched again after
    // each assignment, here and wherever the text changes.
    nameText = newName;
    name = nameText.c_str();
    valueText = newValue;
    value = valueText.c_str();
    resetText = newValue;
    descriptionText = "";
    description = descriptionText.c_str();
    // A record made by name alone is not declared, so the static flag is stripped whatever the
    // caller passes. Restart_f relies on this to tell the records it resets from those it removes.
    flags = (newFlags & ~CVF_STATIC) | CVF_MODIFIED;
    // A minimum above the maximum means no range: the range checks apply only when rangeMax is
    // greater than rangeMin.
    rangeMin = 1.0f;
    rangeMax = -1.0f;
    valueList = nullptr;
    completion = nullptr;
    intValue = 0;
    floatValue = 0.0f;
    record = this;
    nextStatic = nullptr;
    // Has to follow the assignments above, since it reads the flags, the range, the value list and
    // the text.
    UpdateValue();
    UpdateCheat();
}

// Builds the record of a declared cvar. The getters read through the cvar's record pointer, which
// Register has just set to the cvar itself, so they return the declared values.
koInternalCVar::koInternalCVar(const koCVar* cvar) {
    nameText = cvar->GetName();
    name = nameText.c_str();
    valueText = cvar->GetString();
    value = valueText.c_str();
    // Keeps the text as declared, before UpdateValue adjusts it. With a range of 0 to 3, a
    // declared "5" gives the value "3" and the reset text "5", which Reset clamps to 3 again.
    resetText = cvar->GetString();
    descriptionText = cvar->GetDescription();
    description = descriptionText.c_str();
    flags = cvar->GetFlags() | CVF_MODIFIED;
    rangeMin = cvar->GetMinValue();
    rangeMax = cvar->GetMaxValue();
    valueList = const_cast<const char**>(CopyValueList(cvar->GetValueList()));
    completion = cvar->GetCompletion();
    intValue = 0;
    floatValue = 0.0f;
    record = this;
    nextStatic = nullptr;
    UpdateValue();
    UpdateCheat();
}

koInternalCVar::~koInternalCVar() {
    Mem_Free(const_cast<char**>(valueList));
    valueList = nullptr;
}

// Merges a declaration into a record that already exists, for example one created by a set command
// before its cvar was registered. The declaration supplies the reset text, description, range,
// value list and completion, but the record starts from the value it already holds, not from the
// declared one.
void koInternalCVar::Update(const koCVar* cvar) {
    if (cvar->flags & CVF_STATIC) {
        // Both are declarations of one name. Disagreements are only reported; the later
        // declaration still takes over below.
        if (flags & CVF_STATIC) {
            if (koStr::Icmp(resetText.c_str(), cvar->value) != 0) {
                common->Warning("CVar '%s' declared multiple times with different initial value",
                                nameText.c_str());
            }
            if ((flags & (CVF_BOOL | CVF_INTEGER | CVF_FLOAT)) !=
                (cvar->flags & (CVF_BOOL | CVF_INTEGER | CVF_FLOAT))) {
                common->Warning("CVar '%s' declared multiple times with different type", nameText.c_str());
            }
            if (rangeMin != cvar->rangeMin || rangeMax != cvar->rangeMax) {
                common->Warning("CVar '%s' declared multiple times with different minimum/maximum",
                                nameText.c_str());
            }
        }
        resetText = cvar->value;
        descriptionText = cvar->description;
        description = descriptionText.c_str();
        rangeMin = cvar->rangeMin;
        rangeMax = cvar->rangeMax;
        Mem_Free(const_cast<char**>(valueList));
        // The record owns its copy of the list, so the old one is freed and the declaration's is
        // copied, not shared.
        valueList = const_cast<const char**>(CopyValueList(cvar->valueList));
        completion = cvar->completion;
        UpdateValue();
        cvarSystem->SetModifiedFlags(cvar->flags);
    }

    // Flags are only added here, so what an earlier set or declaration gave the record stays.
    flags |= cvar->flags;
    UpdateCheat();

    // A static declaration has just set resetText to this same text, so this can fill in or warn
    // only for a cvar without the static flag. An empty initial value raises no warning.
    if (resetText.Length() == 0) {
        resetText = cvar->value;
    } else if (cvar->value[0] != '\0' && koStr::Cmp(resetText.c_str(), cvar->value) != 0) {
        common->Warning("cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", nameText.c_str(),
                        resetText.c_str(), cvar->value);
    }
}

// Derives intValue and floatValue from the text and rewrites the text when it does not fit the
// type, so that all three agree for typed cvars. Bool is tested before integer and integer before
// float, so with several type flags the first decides. It neither marks the cvar modified nor
// checks permissions; that is left to Set.
void koInternalCVar::UpdateValue() {
    bool clamped = false;

    if (flags & CVF_BOOL) {
        // The text is read as a number, not as a word: "2" becomes 1 and is rewritten as "1",
        // while "true" reads as 0 and is rewritten as "0".
        intValue = (StrToInt32(value) != 0) ? 1 : 0;
        floatValue = static_cast<float>(intValue);
        if (koStr::Icmp(value, "0") != 0 && koStr::Icmp(value, "1") != 0) {
            valueText = intValue ? "1" : "0";
            value = valueText.c_str();
        }
    } else if (flags & CVF_INTEGER) {
        intValue = StrToInt32(value);
        if (rangeMax > rangeMin) {
            if (static_cast<float>(intValue) < rangeMin) {
                intValue = TruncToInt(rangeMin);
                clamped = true;
            } else if (static_cast<float>(intValue) > rangeMax) {
                intValue = TruncToInt(rangeMax);
                clamped = true;
            }
        }
        // With a range of 0 to 10, "12.7" reads as 12, is clamped to 10 and the text becomes "10".
        // "7.9" is in range but has a point, so it becomes "7".
        if (clamped || !koStr::IsNumeric(value) || std::strchr(value, '.') != nullptr) {
            char buf[32];
            std::snprintf(buf, sizeof(buf), "%d", intValue);
            valueText = buf;
            value = valueText.c_str();
        }
        floatValue = static_cast<float>(intValue);
    } else if (flags & CVF_FLOAT) {
        floatValue = static_cast<float>(std::strtod(value, nullptr));
        // Mends a fault: not a number compares false with both bounds, so "nan"
        // escaped the range; it reads as any other text that is no number does.
        if (std::isnan(floatValue)) {
            floatValue = 0.0f;
            clamped = true;
        }
        if (rangeMax > rangeMin) {
            if (floatValue < rangeMin) {
                floatValue = rangeMin;
                clamped = true;
            } else if (floatValue > rangeMax) {
                floatValue = rangeMax;
                clamped = true;
            }
        }
        // A numeric text within the range keeps the spelling it was given; "abc" reads as 0 and,
        // if the range allows that, becomes "0".
        if (clamped || !koStr::IsNumeric(value)) {
            valueText = CVar_FloatText(floatValue);
            value = valueText.c_str();
        }
        intValue = TruncToInt(floatValue);
    } else {
        // The integer is the position in the list and the text takes the list's spelling: with
        // {"low", "high"}, "HIGH" becomes "high" with the value 1. A text not on the list falls
        // back to the first entry.
        if (valueList != nullptr && valueList[0] != nullptr) {
            intValue = 0;
            for (int i = 0; valueList[i] != nullptr; i++) {
                if (koStr::Icmp(valueText.c_str(), valueList[i]) == 0) {
                    intValue = i;
                    break;
                }
            }
            valueText = valueList[intValue];
            value = valueText.c_str();
            floatValue = static_cast<float>(intValue);
        } else if (valueText.Length() < 32) {
            // A plain string keeps its text untouched; the numbers are a convenience for texts of
            // up to 31 characters, and longer ones read as 0.
            floatValue = static_cast<float>(std::strtod(value, nullptr));
            // Mends a fault: a "nan" text handed not-a-number to every reader of
            // the float, which then spread through the arithmetic using it.
            if (std::isnan(floatValue)) {
                floatValue = 0.0f;
            }
            intValue = TruncToInt(floatValue);
        } else {
            floatValue = 0.0f;
            intValue = 0;
        }
    }
    // Comes last so that the library receives the integer after clamping.
    Com_UpdateLibSetting(name, intValue);
}

// The cheat flag is computed, not chosen: a cvar has it exactly when none of the listed flags is
// set. A CVF_CHEAT passed in by a caller is therefore overwritten, and the function has to run
// again after flags were added.
void koInternalCVar::UpdateCheat() {
    if (flags & (CVF_USERINFO | CVF_SERVERINFO | CVF_NETSYNC | CVF_NOTCHEAT | CVF_INIT | CVF_READONLY |
                 CVF_ARCHIVE)) {
        flags &= ~CVF_CHEAT;
    } else {
        flags |= CVF_CHEAT;
    }
}

// The central way to change a value. The multiplayer checks come first and yield only to
// fromServer; force passes the read-only and init checks but not those. A null newValue means the
// reset text.
void koInternalCVar::Set(const char* newValue, bool force, bool fromServer) {
    // Printed before the checks, so a change that is then refused shows up as well.
    if (koStr::Icmp(name, "g_autoScreenshot") == 0 || koStr::Icmp(name, "com_autoScreenshot") == 0) {
        common->Printf("CVar change: %s -> %s (fromServer=%d, force=%d, flags=0x%x)\n", name,
                       newValue ? newValue : "<null>", fromServer ? 1 : 0, force ? 1 : 0, flags);
    }

    // Outside multiplayer neither limit applies. In multiplayer a synced cvar is closed to an
    // active client, and a cheat cvar to everyone while cheats are off.
    if (session != nullptr && session->IsMultiplayer() && !fromServer) {
        if ((flags & CVF_NETSYNC) && networkStatus->IsClientActive()) {
            common->Printf("%s is a synced over the network and cannot be changed on a multiplayer client.\n",
                           name);
            return;
        }
        if ((flags & CVF_CHEAT) && !networkStatus->AreCheatsEnabled()) {
            common->Printf("%s cannot be changed in multiplayer.\n", name);
            return;
        }
    }

    if (newValue == nullptr) {
        newValue = resetText.c_str();
    }

    if (!force && RefusesUserChange()) {
        return;
    }

    // The comparison ignores case, so a change in letter case alone is dropped without marking
    // anything. It also sees the text as asked for, not as clamped: a cvar held at its maximum
    // "10" and set to "50" ends at "10" again but still counts as modified.
    if (koStr::Icmp(valueText.c_str(), newValue) == 0) {
        return;
    }

    valueText = newValue;
    value = valueText.c_str();
    UpdateValue();

    SetModified();
    // Adds the cvar's own flags to the system-wide set, so a caller can learn from
    // GetModifiedFlags that, say, some archived cvar changed, without walking the records.
    cvarSystem->SetModifiedFlags(flags);
}

// Prints the reason itself, so callers have only to return on true.
bool koInternalCVar::RefusesUserChange() const {
    if (flags & CVF_READONLY) {
        common->Printf("%s is read only.\n", name);
        return true;
    }
    if (flags & CVF_INIT) {
        common->Printf("%s is write protected.\n", name);
        return true;
    }
    return false;
}

// Writes the reset text directly instead of through Set: no permission is checked, and neither the
// cvar nor the system is marked modified. UpdateValue still applies the type and range.
void koInternalCVar::Reset() {
    valueText = resetText;
    value = valueText.c_str();
    UpdateValue();
}

// Code may change read-only and init cvars, hence force; the multiplayer checks in Set still hold.
void koInternalCVar::InternalSetString(const char* newValue) {
    Set(newValue, true, false);
}

// As from the server, so the multiplayer checks are skipped as well.
void koInternalCVar::InternalServerSetString(const char* newValue) {
    Set(newValue, true, true);
}

void koInternalCVar::InternalSetBool(bool newValue) {
    Set(newValue ? "1" : "0", true, false);
}

void koInternalCVar::InternalSetInteger(int newValue) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%d", newValue);
    Set(buf, true, false);
}

// Goes through text with six decimals, so a smaller fraction is lost before the value is read
// back.
void koInternalCVar::InternalSetFloat(float newValue) {
    Set(CVar_FloatText(newValue).c_str(), true, false);
}

// ---------------------------------------------------------------------------
// koCVarSystemLocal

koCVarSystemLocal localCVarSystem;
// Has to run before anything uses cvarSystem, RegisterStaticVars included.
void CVar_InstallSystem() {
    cvarSystem = &localCVarSystem;
}

koCVarSystemLocal::koCVarSystemLocal() : initialized(false), modifiedFlags(0) {
    records.SetGranularity(16);
    nameHash.Init(NAME_HASH_SIZE, NAME_HASH_SIZE);
}

koCVarSystemLocal::~koCVarSystemLocal() {}

// Keyed, case folded as names compare. Mends a fault: the weighted sum of
// the characters let a config file create thousands of names in one chain,
// and each lookup walked them all.
int koCVarSystemLocal::NameHash(const char* name) {
    // Folds the upper half of the 64-bit hash into the lower one, so that all its bits take part
    // in the 32 that are kept.
    const uint64_t h = koNameHash(name, true);
    return static_cast<int>(static_cast<uint32_t>(h ^ (h >> 32)));
}

// The hash holds positions in records, not pointers, so it has to be rebuilt whenever records move
// as well as when the bucket count changes.
void koCVarSystemLocal::RebuildNameHash(int hashSize) {
    nameHash.Free();
    nameHash.Init(hashSize, records.Num() > NAME_HASH_SIZE ? records.Num() : NAME_HASH_SIZE);
    for (int i = 0; i < records.Num(); i++) {
        nameHash.Add(NameHash(records[i]->nameText.c_str()), i);
    }
}

koDict& koCVarSystemLocal::MoveDict() {
    // Built on first use: the dictionary's string pools may not exist yet
    // while static objects are constructed.
    static koDict moveCVarsToDict;
    return moveCVarsToDict;
}

// Leaves the records alone, so cvars registered earlier remain; only the modified flags gathered
// so far are dropped.
void koCVarSystemLocal::Init() {
    modifiedFlags = 0;

    cmdSystem->AddCommand("toggle", Toggle_f, CMDF_SYSTEM, "toggles a cvar");
    cmdSystem->AddCommand("set", Set_f, CMDF_SYSTEM, "sets a cvar");
    cmdSystem->AddCommand("sets", SetS_f, CMDF_SYSTEM, "sets a cvar and flags it as server info");
    cmdSystem->AddCommand("setu", SetU_f, CMDF_SYSTEM, "sets a cvar and flags it as user info");
    cmdSystem->AddCommand("sett", SetT_f, CMDF_SYSTEM, "sets a cvar and flags it as tool");
    cmdSystem->AddCommand("seta", SetA_f, CMDF_SYSTEM, "sets a cvar and flags it as archive");
    cmdSystem->AddCommand("reset", Reset_f, CMDF_SYSTEM, "resets a cvar");
    cmdSystem->AddCommand("listCvars", List_f, CMDF_SYSTEM, "lists cvars");
    cmdSystem->AddCommand("cvar_restart", Restart_f, CMDF_SYSTEM, "restart the cvar system");

    initialized = true;
}

void koCVarSystemLocal::Shutdown() {
    // Mends a fault: the declared cvars outlive their records, so a read
    // after shutdown went through a freed record; they read their own values.
    for (koCVar* cvar = closedStaticVars; cvar != nullptr; cvar = cvar->nextStatic) {
        cvar->record = cvar;
    }
    for (int i = 0; i < records.Num(); i++) {
        delete records[i];
    }
    records.Clear();
    // Retired records are no longer in the list above, so they need a pass of their own.
    for (int i = 0; i < retired.Num(); i++) {
        delete retired[i];
    }
    retired.Clear();
    nameHash.Free();
    MoveDict().Clear();
    initialized = false;
}

bool koCVarSystemLocal::IsInitialized() const {
    return initialized;
}

// Different names can share a bucket, so each entry of the chain is compared by name, ignoring
// case as the hash does. A null or unknown name gives null.
koInternalCVar* koCVarSystemLocal::FindInternal(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    int hash = NameHash(name);
    for (int i = nameHash.First(hash); i != -1; i = nameHash.Next(i)) {
        if (koStr::Icmp(records[i]->nameText.c_str(), name) == 0) {
            return records[i];
        }
    }
    return nullptr;
}

// Does not look for duplicates; both callers try FindInternal first. The position returned by
// Append is what the hash stores.
void koCVarSystemLocal::AddRecord(koInternalCVar* internal) {
    int index = records.Append(internal);
    nameHash.Add(NameHash(internal->nameText.c_str()), index);
    // The buckets keep pace with the records, so chains stay short however
    // many names the configs create.
    const int hashSize = nameHash.GetHashSize();
    // With h buckets, record h + 1 doubles them to 2h. The rebuild walks all records and so
    // includes the one just added. At MAX_NAME_HASH_SIZE the buckets stop growing and only the
    // chains do.
    if (records.Num() > hashSize && hashSize < MAX_NAME_HASH_SIZE) {
        RebuildNameHash(hashSize * 2);
    }
}

void koCVarSystemLocal::Register(koCVar* cvar) {
    // The cvar must read its own declared values while the record is built or updated from it;
    // only afterwards is it pointed at the shared record. A cvar registered before may still point
    // at an old one here.
    cvar->record = cvar;

    koInternalCVar* internal = FindInternal(cvar->name);
    if (internal != nullptr) {
        internal->Update(cvar);
    } else {
        internal = new koInternalCVar(cvar);
        AddRecord(internal);
    }
    cvar->record = internal;
}

// Hands out the record, not the declared cvar. The pointer holds until Shutdown, as cvar_restart
// only retires records.
koCVar* koCVarSystemLocal::Find(const char* name) {
    return FindInternal(name);
}

// Sets a cvar by name and creates it if needed. Null names and values count as empty text. For an
// existing record Set may still refuse the value in multiplayer, but the flags are added either
// way.
void koCVarSystemLocal::SetInternal(const char* name, const char* value, int flags) {
    if (name == nullptr) {
        name = "";
    }
    if (value == nullptr) {
        value = "";
    }
    koInternalCVar* internal = FindInternal(name);
    if (internal != nullptr) {
        internal->InternalSetString(value);
        // Only a declaration may make a record static, so the flag is masked out, as the
        // constructor does for a new record.
        internal->flags |= flags & ~CVF_STATIC;
        internal->UpdateCheat();
    } else {
        internal = new koInternalCVar(name, value, flags);
        AddRecord(internal);
    }
}

void koCVarSystemLocal::SetCVarString(const char* name, const char* value, int flags) {
    SetInternal(name, value, flags);
}

void koCVarSystemLocal::SetCVarBool(const char* name, const bool value, int flags) {
    SetInternal(name, value ? "1" : "0", flags);
}

void koCVarSystemLocal::SetCVarInteger(const char* name, const int value, int flags) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%d", value);
    SetInternal(name, buf, flags);
}

void koCVarSystemLocal::SetCVarFloat(const char* name, const float value, int flags) {
    // The trimmed text keeps values readable: 0.1f is stored as "0.1", not with the digits of its
    // exact binary value.
    SetInternal(name, CVar_FloatText(value).c_str(), flags);
}

// An unknown name reads as empty text, and as false or 0 in the getters below, so callers cannot
// tell it from a cvar with that value. The returned pointer looks into the record and is good only
// until the value changes.
const char* koCVarSystemLocal::GetCVarString(const char* name) const {
    koInternalCVar* internal = FindInternal(name);
    return internal ? internal->value : "";
}

bool koCVarSystemLocal::GetCVarBool(const char* name) const {
    koInternalCVar* internal = FindInternal(name);
    return internal ? internal->intValue != 0 : false;
}

int koCVarSystemLocal::GetCVarInteger(const char* name) const {
    koInternalCVar* internal = FindInternal(name);
    return internal ? internal->intValue : 0;
}

float koCVarSystemLocal::GetCVarFloat(const char* name) const {
    koInternalCVar* internal = FindInternal(name);
    return internal ? internal->floatValue : 0.0f;
}

// Treats a console line whose first word is a cvar name. False means there is no such cvar and
// nothing was done; true means the line was handled, even if Set refused the change.
bool koCVarSystemLocal::Command(const koCmdArgs& args) {
    koInternalCVar* internal = FindInternal(args.GetArg(0));
    if (internal == nullptr) {
        return false;
    }
    if (args.ArgCount() == 1) {
        common->Printf("\"%s\" is:\"%s\"^7 default:\"%s\"\n", internal->nameText.c_str(), internal->value,
                       internal->resetText.c_str());
        if (internal->description[0] != '\0') {
            common->Printf("^7%s\n", internal->description);
        }
    } else {
        // All remaining arguments form one value, so several words need no quotes. The change is
        // not forced, so read-only and init cvars refuse it.
        internal->Set(args.Args(1, -1, false), false, false);
    }
    return true;
}

void koCVarSystemLocal::CommandCompletion(void (*callback)(const char* s)) {
    for (int i = 0; i < records.Num(); i++) {
        callback(records[i]->nameText.c_str());
    }
}

void koCVarSystemLocal::ArgCompletion(const char* cmdString, void (*callback)(const char* s)) {
    koCmdArgs args;
    args.TokenizeString(cmdString, false);
    for (int i = 0; i < records.Num(); i++) {
        if (records[i]->completion == nullptr) {
            // Most of the work is avoided by skipping records without a completion before any name
            // is compared.
            continue;
        }
        if (koStr::Icmp(args.GetArg(0), records[i]->nameText.c_str()) == 0) {
            records[i]->completion(args, callback);
            break;
        }
    }
}

// Flags pile up here until ClearModifiedFlags takes out the ones a caller has dealt with.
void koCVarSystemLocal::SetModifiedFlags(int flags) {
    modifiedFlags |= flags;
}

int koCVarSystemLocal::GetModifiedFlags() const {
    return modifiedFlags;
}

void koCVarSystemLocal::ClearModifiedFlags(int flags) {
    modifiedFlags &= ~flags;
}

void koCVarSystemLocal::ResetFlaggedVariables(int flags) {
    for (int i = 0; i < records.Num(); i++) {
        if (records[i]->flags & flags) {
            // Null selects the reset text, force passes the read-only and init checks, and
            // fromServer passes the multiplayer ones.
            records[i]->Set(nullptr, true, true);
        }
    }
}

void koCVarSystemLocal::RemoveFlaggedAutoCompletion(int flags) {
    for (int i = 0; i < records.Num(); i++) {
        if (records[i]->flags & flags) {
            // ArgCompletion passes over records without a completion, so the function is not
            // called through them again.
            records[i]->completion = nullptr;
        }
    }
}

void koCVarSystemLocal::WriteFlaggedVariables(int flags, const char* setCmd, koFile* f) const {
    for (int i = 0; i < records.Num(); i++) {
        const koInternalCVar* internal = records[i];
        if (internal->flags & flags) {
            // Each line is a command that can be run again later: with setCmd "seta" it reads seta
            // name "value". The quotes hold a value with spaces together.
            f->Printf("%s %s \"%s\"\n", setCmd, internal->nameText.c_str(), internal->value);
        }
    }
}

// The dictionary is shared between calls: the next call clears and refills it, so a caller that
// needs the result longer has to copy it.
const koDict* koCVarSystemLocal::MoveCVarsToDict(int flags) const {
    koDict& dict = MoveDict();
    dict.Clear();
    for (int i = 0; i < records.Num(); i++) {
        const koInternalCVar* internal = records[i];
        if (internal->flags & flags) {
            dict.Set(internal->nameText.c_str(), internal->value);
        }
    }
    return &dict;
}

void koCVarSystemLocal::SetCVarsFromDict(const koDict& dict) {
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        koInternalCVar* internal = FindInternal(kv->GetKey().c_str());
        // A name without a record is skipped, not created, so the dictionary can change existing
        // cvars only.
        if (internal == nullptr) {
            continue;
        }
        internal->InternalServerSetString(kv->GetValue().c_str());
    }
}

// Mends a fault: pointers handed out by Find dangled once cvar_restart freed
// their record; the record leaves the lookup but lives until Shutdown.
void koCVarSystemLocal::RetireRecords(const koList<bool>& retire) {
    // Needs one retire entry per record. The kept records close up in order: with the middle one
    // of three retired, positions 0 and 2 become 0 and 1. As kept never passes i, no record is
    // overwritten before it is read. The positions have changed, so the hash is rebuilt
    // afterwards.
    int kept = 0;
    for (int i = 0; i < records.Num(); i++) {
        if (retire[i]) {
            retired.Append(records[i]);
        } else {
            records[kept++] = records[i];
        }
    }
    records.SetNum(kept);
    RebuildNameHash(nameHash.GetHashSize());
}

// ---------------------------------------------------------------------------
// Commands

void koCVarSystemLocal::Toggle_f(const koCmdArgs& args) {
    int argc = args.ArgCount();
    if (argc < 2) {
        common->Printf(
            "usage:\n"
            "   toggle <variable>  - toggles between 0 and 1\n"
            "   toggle <variable> <value> - toggles between 0 and <value>\n"
            "   toggle <variable> [string 1] [string 2]...[string n] - cycles through all strings\n");
        return;
    }

    koInternalCVar* cvar = localCVarSystem.FindInternal(args.GetArg(1));
    if (cvar == nullptr) {
        common->Warning("Toggle_f: cvar \"%s\" not found", args.GetArg(1));
        return;
    }

    // The count includes the command and the cvar name, so more than 3 means at least two strings
    // to cycle through.
    if (argc > 3) {
        int match = -1;
        for (int j = 2; j < argc; j++) {
            if (koStr::Icmp(cvar->GetString(), args.GetArg(j)) == 0) {
                match = j;
                break;
            }
        }
        // For "toggle x a b c" the strings are arguments 2 to 4. A value of "a" moves on to 3, "c"
        // is the last and wraps to 2, and a value that matches none also starts at 2.
        int i = (match == -1 || match == argc - 1) ? 2 : match + 1;
        koStr text = args.GetArg(i);
        common->Printf("set %s = %s\n", args.GetArg(1), text.c_str());
        cvar->Set(text.c_str(), false, false);
    } else {
        float target = (argc == 3) ? static_cast<float>(std::strtod(args.GetArg(2), nullptr)) : 1.0f;
        float current = cvar->GetFloat();
        // Any value other than 0 goes to 0 first: with "toggle x 3" a cvar at 5 becomes 0, and 3
        // the time after.
        float newValue = (current == 0.0f) ? target : 0.0f;
        common->Printf("set %s = %f\n", args.GetArg(1), newValue);
        cvar->Set(CVar_FloatText(newValue).c_str(), false, false);
    }
}

// Shared by the set commands. Everything after the name is joined into one value, and the cvar is
// created if it does not exist, so the lookup that follows finds it in either case.
void koCVarSystemLocal::SetFamily(const koCmdArgs& args, int addFlags) {
    koStr name = args.GetArg(1);
    koStr value = args.Args(2, -1, false);
    localCVarSystem.SetInternal(name.c_str(), value.c_str(), 0);
    if (addFlags != 0) {
        koInternalCVar* cvar = localCVarSystem.FindInternal(name.c_str());
        if (cvar != nullptr) {
            cvar->flags |= addFlags;
        }
    }
}

void koCVarSystemLocal::Set_f(const koCmdArgs& args) {
    SetFamily(args, 0);
}

void koCVarSystemLocal::SetS_f(const koCmdArgs& args) {
    SetFamily(args, CVF_SERVERINFO | CVF_ARCHIVE);
}

void koCVarSystemLocal::SetU_f(const koCmdArgs& args) {
    SetFamily(args, CVF_USERINFO | CVF_ARCHIVE);
}

void koCVarSystemLocal::SetT_f(const koCmdArgs& args) {
    SetFamily(args, CVF_TOOL);
}

void koCVarSystemLocal::SetA_f(const koCmdArgs& args) {
    SetFamily(args, 0);
}

void koCVarSystemLocal::Reset_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("usage: reset <variable>\n");
        return;
    }
    koInternalCVar* cvar = localCVarSystem.FindInternal(args.GetArg(1));
    if (cvar == nullptr) {
        return;
    }
    cvar->Reset();
}

// The records to remove leave in one pass: one at a time, each moved all
// later records and rebuilt the lookup, so n created cvars cost n squared.
void koCVarSystemLocal::Restart_f(const koCmdArgs&) {
    // Sorts the records into three groups: init and read-only ones stay as they are, declared ones
    // go back to their reset text, and those created by name alone are retired. The loop only
    // marks them, because removing one would shift the positions it is walking.
    koList<bool> retire;
    retire.SetNum(localCVarSystem.records.Num());
    for (int i = 0; i < localCVarSystem.records.Num(); i++) {
        koInternalCVar* cvar = localCVarSystem.records[i];
        retire[i] = false;
        if (cvar->flags & (CVF_INIT | CVF_READONLY)) {
            continue;
        }
        if (cvar->flags & CVF_STATIC) {
            cvar->Reset();
            continue;
        }
        retire[i] = true;
    }
    localCVarSystem.RetireRecords(retire);
}

void koCVarSystemLocal::List_f(const koCmdArgs& args) {
    ListByFlags(args, CVF_ALL);
}

// Breaks text into lines of at most width characters, joined by separator. The result lives in
// out, so the returned pointer is good only while out exists unchanged. The width must be above 0,
// or a long word would never move the scan forward.
const char* koCVarSystemLocal::CreateColumn(const char* text, int width, const char* separator, koStr& out) {
    auto isBreak = [](char c) {
        // Space and control characters lie below '!'. The signed cast makes bytes of 128 and up
        // negative, so they count as breaks too.
        return static_cast<signed char>(c) < '!' || c == ',' || c == '/' || c == '\\';
    };
    out = "";
    int lineStart = 0;
    int i = 0;
    while (text[i] != '\0') {
        if (i - lineStart < width && text[i] != '\n') {
            i++;
            continue;
        }
        // Back up to the last break character; a word longer than the
        // column is cut hard at the width instead of losing characters.
        int k = i;
        while (k > lineStart && !isBreak(text[k])) {
            k--;
        }
        if (k > lineStart) {
            // With width 5, "ab cdef" is scanned to the e, backs up to the space and yields "ab";
            // the separator takes the place of the break character. The scan then resumes at the
            // c, behind where it had got to.
            out.Append(koStr(text).Mid(lineStart, k - lineStart));
            out.Append(separator);
            lineStart = k + 1;
            i = k + 1;
        } else {
            out.Append(koStr(text).Mid(lineStart, i - lineStart));
            out.Append(separator);
            lineStart = i;
            // True only when the break stands right at the start of the line, as with an empty
            // line. Without stepping over it the loop would stay on that character for ever.
            if (text[i] == '\n' || isBreak(text[i])) {
                lineStart = i + 1;
                i = i + 1;
            }
        }
    }
    out.Append(text + lineStart);
    return out.c_str();
}

void koCVarSystemLocal::ListByFlags(const koCmdArgs& args, int flags) {
    enum { SHOW_VALUE, SHOW_DESCRIPTION, SHOW_TYPE, SHOW_FLAGS } show = SHOW_VALUE;
    int argNum = 1;

    // The dash is expected as an argument of its own, which puts the mode in argument 2 and the
    // search text from 3 on. With an unknown mode argNum stays 1, so the dash and the word are
    // searched for as text.
    if (koStr::Icmp(args.GetArg(1), "-") == 0 || koStr::Icmp(args.GetArg(1), "/") == 0) {
        const char* mode = args.GetArg(2);
        if (koStr::Icmp(mode, "help") == 0 || koStr::Icmp(mode, "?") == 0) {
            argNum = 3;
            show = SHOW_DESCRIPTION;
        } else if (koStr::Icmp(mode, "type") == 0 || koStr::Icmp(mode, "range") == 0) {
            argNum = 3;
            show = SHOW_TYPE;
        } else if (koStr::Icmp(mode, "flags") == 0) {
            argNum = 3;
            show = SHOW_FLAGS;
        }
    }

    koStr match;
    if (args.ArgCount() > argNum) {
        match = args.Args(argNum, -1, false);
        // Args joins the arguments with spaces, which would otherwise become part of the pattern.
        match.Replace(" ", "");
    }

    std::vector<const koInternalCVar*> list;
    const koList<koInternalCVar*>& records = localCVarSystem.records;
    for (int i = 0; i < records.Num(); i++) {
        const koInternalCVar* cvar = records[i];
        if (!(cvar->flags & flags)) {
            continue;
        }
        if (match.Length() && !koStr::Filter(match.c_str(), cvar->nameText.c_str(), false)) {
            continue;
        }
        list.push_back(cvar);
    }
    // Sorts a separate list of pointers; the records must keep their order, since the name hash
    // refers to their positions.
    std::stable_sort(list.begin(), list.end(), [](const koInternalCVar* a, const koInternalCVar* b) {
        return koStr::Icmp(a->nameText.c_str(), b->nameText.c_str()) < 0;
    });

    for (const koInternalCVar* cvar : list) {
        const char* cvarName = cvar->nameText.c_str();
        switch (show) {
            case SHOW_VALUE:
                common->Printf("%-32s ^7\"%s\"\n", cvarName, cvar->value);
                break;
            case SHOW_DESCRIPTION: {
                // Owns the wrapped text, so it has to outlive the Printf call.
                koStr column;
                common->Printf(
                    "%-32s ^7%s\n", cvarName,
                    CreateColumn(cvar->description, 44, "\n                                 ", column));
                break;
            }
            case SHOW_TYPE:
                if (cvar->flags & CVF_BOOL) {
                    common->Printf("%-32s ^5bool\n", cvarName);
                } else if (cvar->flags & CVF_INTEGER) {
                    // The same test UpdateValue uses, so a range is shown only where it is
                    // enforced.
                    if (cvar->rangeMax > cvar->rangeMin) {
                        common->Printf("%-32s ^2int ^7[%d, %d]\n", cvarName, TruncToInt(cvar->rangeMin),
                                       TruncToInt(cvar->rangeMax));
                    } else {
                        common->Printf("%-32s ^2int\n", cvarName);
                    }
                } else if (cvar->flags & CVF_FLOAT) {
                    if (cvar->rangeMax > cvar->rangeMin) {
                        common->Printf("%-32s ^1float ^7[%s, %s]\n", cvarName,
                                       CVar_FloatText(cvar->rangeMin).c_str(),
                                       CVar_FloatText(cvar->rangeMax).c_str());
                    } else {
                        common->Printf("%-32s ^1float\n", cvarName);
                    }
                } else if (cvar->valueList != nullptr) {
                    common->Printf("%-32s ^7string ^7[", cvarName);
                    for (int j = 0; cvar->valueList[j] != nullptr; j++) {
                        common->Printf(j == 0 ? "^7%s" : "^7, %s", cvar->valueList[j]);
                    }
                    common->Printf("^7]\n");
                } else {
                    common->Printf("%-32s ^7string\n", cvarName);
                }
                break;
            case SHOW_FLAGS: {
                common->Printf("%-32s ", cvarName);
                koStr line;
                if (cvar->flags & CVF_BOOL) {
                    line += "^5B ";
                } else if (cvar->flags & CVF_INTEGER) {
                    line += "^2I ";
                } else if (cvar->flags & CVF_FLOAT) {
                    line += "^1F ";
                } else {
                    line += "^7S ";
                }
                // Only the first match is shown, so for a cvar with several of these flags the
                // order of the tests decides.
                if (cvar->flags & CVF_SYSTEM) {
                    line += "^7SYS  ";
                } else if (cvar->flags & CVF_RENDERER) {
                    line += "^7RNDR ";
                } else if (cvar->flags & CVF_SOUND) {
                    line += "^7SND  ";
                } else if (cvar->flags & CVF_GUI) {
                    line += "^7GUI  ";
                } else if (cvar->flags & CVF_GAME) {
                    line += "^7GAME ";
                } else if (cvar->flags & CVF_TOOL) {
                    line += "^7TOOL ";
                } else {
                    line += "^7     ";
                }
                static const struct {
                    int flag;
                    const char* text;
                } columns[] = {
                    {CVF_USERINFO, "UI "}, {CVF_SERVERINFO, "SI "}, {CVF_STATIC, "ST "},
                    {CVF_CHEAT, "CH "},    {CVF_INIT, "IN "},       {CVF_READONLY, "RO "},
                    {CVF_ARCHIVE, "AR "},  {CVF_MODIFIED, "MO "},
                };
                for (const auto& column : columns) {
                    // A flag that is not set prints as three spaces, the length of each label, so
                    // the columns stay aligned.
                    line += (cvar->flags & column.flag) ? column.text : "   ";
                }
                line += "\n";
                common->Printf("%s", line.c_str());
                break;
            }
        }
    }

    common->Printf("\n%i cvars listed\n\n", static_cast<int>(list.size()));
    common->Printf(
        "listCvar [search string]          = list cvar values\n"
        "listCvar -help [search string]    = list cvar descriptions\n"
        "listCvar -type [search string]    = list cvar types\n"
        "listCvar -flags [search string]   = list cvar flags\n");
}
