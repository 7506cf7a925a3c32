/*
 * Converts window variables between text, typed values, GUI state entries and save files. Init
 * either binds a variable to a state key or hands literal text to the virtual Set. From then on
 * Set and assignment push a bound value into the state dictionary, while Update pulls it back, so
 * both sides must agree on the key that GetName works out. Save and load carry the eval flag and
 * the value in a fixed order and do not touch the state. The background variable additionally
 * keeps a material pointer elsewhere in step with its text.
 */
#include "gui/Winvar.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "framework/Common.h"
#include "framework/File.h"
#include "gui/DefinedVarList.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"

// A base-10 integer prefix; 0 when the text holds none, clamped to the int
// range instead of overflowing.
static int ParseInt(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // strtol already stops at the limits of long; the checks below matter where long is wider than
    // int.
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Reads a leading number and ignores what follows, so "12px" gives 12. Null, or text that does not
// start with a number, gives 0.
static float ParseFloat(const char* text) {
    if (text == nullptr) {
        return 0.0f;
    }
    return static_cast<float>(std::strtod(text, nullptr));
}

// "a,b,c,d" when the text holds a comma, else "a b c d"; components the text
// does not supply keep their values.
static void ParseFloats(const char* text, float* out, int count) {
    if (text == nullptr) {
        return;
    }
    // One comma anywhere selects the comma format for the whole text. Scanning stops at the first
    // mismatch, so "1,2 3 4" sets the first two components and leaves the others.
    const bool comma = std::strchr(text, ',') != nullptr;
    if (count == 2) {
        std::sscanf(text, comma ? "%f,%f" : "%f %f", &out[0], &out[1]);
    } else {
        std::sscanf(text, comma ? "%f,%f,%f,%f" : "%f %f %f %f", &out[0], &out[1], &out[2], &out[3]);
    }
}

// A saved string: its length, then its characters. A length the file cannot
// hold is refused with a warning and leaves the value alone.
static bool ReadSavedString(koFile* savefile, koStr& out) {
    int len = 0;
    savefile->ReadInt(len);
    if (len <= 0) {
        return false;
    }
    // Compared with the bytes left before anything is allocated, so a damaged length cannot
    // request a huge buffer.
    const int remaining = savefile->Length() - savefile->Tell();
    if (len > remaining) {
        common->Warning("GUI: saved string of %d bytes runs past the end of '%s'", len, savefile->GetName());
        return false;
    }
    char* buffer = new char[static_cast<size_t>(len) + 1];
    const int got = savefile->Read(buffer, len);
    // Terminated at the count really read, so a short read yields a shorter string and a failed
    // one an empty string.
    buffer[got > 0 ? got : 0] = '\0';
    out = buffer;
    delete[] buffer;
    return true;
}

// The counterpart of ReadSavedString. An empty string is stored as its length alone, with no
// terminator in either case.
static void WriteSavedString(koFile* savefile, const koStr& value) {
    const int len = value.Length();
    savefile->WriteInt(len);
    if (len > 0) {
        savefile->Write(value.c_str(), len);
    }
}

//
// koWinVar
//

koWinVar::koWinVar() : guiDict(nullptr), name(nullptr), eval(true), definedIn(nullptr) {}

koWinVar::~koWinVar() {
    delete[] name;
    name = nullptr;
}

// Keeps its own copy of the name. The old one is freed first, so newName must not point into it.
// Null leaves the variable unnamed. The window list is told last, when the new name can already be
// read.
void koWinVar::SetName(const char* newName) {
    delete[] name;
    name = nullptr;
    if (newName != nullptr) {
        const size_t len = std::strlen(newName);
        name = new char[len + 1];
        std::memcpy(name, newName, len + 1);
    }
    if (definedIn != nullptr) {
        definedIn->NameChanged(this);
    }
}

// The dictionary is set before the name, so that the rename notice sent by SetName already sees
// the new binding.
void koWinVar::SetGuiInfo(koDict* gd, const char* newName) {
    guiDict = gd;
    SetName(newName);
}

// Follows one level of indirection: with the name "*sel" and the state holding "gold" under sel,
// the answer is "gold". Without a dictionary the star is returned as part of the name. An unnamed
// variable answers with an empty string, not null.
const char* koWinVar::GetName() const {
    if (name == nullptr) {
        return "";
    }
    if (guiDict != nullptr && name[0] == '*') {
        return guiDict->GetText(&name[1]);
    }
    return name;
}

// A non-null result also guarantees that guiDict is set, which the Update methods rely on when
// they use it unchecked.
const char* koWinVar::UpdateKey() const {
    if (guiDict == nullptr || name == nullptr) {
        return nullptr;
    }
    const char* key = GetName();
    return key[0] != '\0' ? key : nullptr;
}

// "gui::score" binds to the key "score". The prefix alone, with nothing after it, is too short to
// bind and is taken as literal text. The derived Init methods call this first and then load the
// value if a dictionary was set.
void koWinVar::Init(const char* text, koWindow* win) {
    // Unbinds first, so that a literal passed to Set below is not written into the state under the
    // old name.
    guiDict = nullptr;
    if (text == nullptr) {
        text = "";
    }
    const int len = static_cast<int>(std::strlen(text));
    if (len > VAR_GUIPREFIX_LEN && koStr::Cmpn(text, "gui:", 4) == 0) {
        koUserInterfaceLocal* gui = win != nullptr ? win->GetGui() : nullptr;
        // Without a window or a GUI the name is still stored, but the variable stays unbound.
        SetGuiInfo(gui != nullptr ? &gui->GetStateDict() : nullptr, text + VAR_GUIPREFIX_LEN);
        if (win != nullptr) {
            win->AddUpdateVar(this);
        }
    } else {
        // Virtual: the derived class parses the text into its own data.
        Set(text);
    }
    // Binding or unbinding changes what GetName answers.
    if (definedIn != nullptr) {
        definedIn->NameChanged(this);
    }
}

// Drops writes without a key, for instance when a "*key" name points at empty state text. The key
// itself must not be null, which GetName ensures.
static void WriteState(koDict* dict, const char* key, const char* value) {
    if (dict != nullptr && key[0] != '\0') {
        dict->Set(key, value);
    }
}

//
// koWinBool
//

void koWinBool::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        // A variable that has just been bound takes over what the state holds; a missing key
        // counts as "0", hence false.
        data = guiDict->GetInt(GetName(), "0") != 0;
    }
}

void koWinBool::Set(const char* val) {
    // Goes by the number, not by words: "2" is true and is stored as 1, while "yes" has no digits
    // and is false.
    data = ParseInt(val) != 0;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%i", data ? 1 : 0));
    }
}

void koWinBool::Update() {
    const char* key = UpdateKey();
    // Without a usable key the last value stays as it is.
    if (key != nullptr) {
        data = guiDict->GetInt(key, "0") != 0;
    }
}

const char* koWinBool::c_str() const {
    // The text comes from va's shared temporary storage, so a caller that wants to keep it must
    // copy it.
    return va("%i", data ? 1 : 0);
}

// The write into the state is what makes the assignment last: the next Update would otherwise read
// the old text back over it.
koWinBool& koWinBool::operator=(bool other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%i", data ? 1 : 0));
    }
    return *this;
}

// The flag goes before the value; ReadFromSaveGame must read in the same order or everything after
// it in the file shifts.
void koWinBool::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    savefile->WriteBool(data);
}

// Restores only the variable. If it is bound, the next Update replaces the value with what the
// state holds.
void koWinBool::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    savefile->ReadBool(data);
}

//
// koWinStr
//

void koWinStr::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        data = guiDict->GetText(GetName());
    }
}

void koWinStr::Set(const char* val) {
    data = val;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.c_str());
    }
}

void koWinStr::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = guiDict->GetText(key);
    }
}

int koWinStr::Size() {
    // Adds the heap memory of the text to what the base class counts.
    return koWinVar::Size() + static_cast<int>(data.DynamicMemoryUsed());
}

koWinStr& koWinStr::operator=(const char* other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.c_str());
    }
    return *this;
}

void koWinStr::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    WriteSavedString(savefile, data);
}

void koWinStr::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    ReadSavedString(savefile, data);
}

//
// koWinInt
//

void koWinInt::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        // Read as text and put through ParseInt, so an oversized number is clamped here just as it
        // is in Set.
        data = ParseInt(guiDict->GetText(GetName(), "0"));
    }
}

void koWinInt::Set(const char* val) {
    data = ParseInt(val);
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%i", data));
    }
}

void koWinInt::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = ParseInt(guiDict->GetText(key, "0"));
    }
}

const char* koWinInt::c_str() const {
    return va("%i", data);
}

koWinInt& koWinInt::operator=(int other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%i", data));
    }
    return *this;
}

void koWinInt::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    savefile->WriteInt(data);
}

void koWinInt::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    savefile->ReadInt(data);
}

//
// koWinFloat
//

void koWinFloat::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        data = ParseFloat(guiDict->GetText(GetName(), "0"));
    }
}

void koWinFloat::Set(const char* val) {
    data = ParseFloat(val);
    if (guiDict != nullptr) {
        // "%f" keeps six decimals, so 0.1234567 goes into the state as 0.123457 and that rounded
        // value is what the next Update returns.
        WriteState(guiDict, GetName(), va("%f", data));
    }
}

void koWinFloat::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = ParseFloat(guiDict->GetText(key, "0"));
    }
}

const char* koWinFloat::c_str() const {
    return va("%f", data);
}

koWinFloat& koWinFloat::operator=(float other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%f", data));
    }
    return *this;
}

void koWinFloat::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    savefile->WriteFloat(data);
}

void koWinFloat::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    savefile->ReadFloat(data);
}

//
// koWinRectangle
//

void koWinRectangle::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        const koVec4 v = guiDict->GetVec4(GetName());
        // The vector's z and w supply the rectangle's width and height: "10 20 300 40" is 300 wide
        // and 40 high.
        data = koRectangle(v.x, v.y, v.z, v.w);
    }
}

void koWinRectangle::Set(const char* val) {
    // Fills the rectangle through a pointer to x, so its four floats must lie next to each other.
    // "5 6" changes x and y and keeps the size; the state then receives all four.
    ParseFloats(val, &data.x, 4);
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToVec4().ToString(2));
    }
}

void koWinRectangle::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        const koVec4 v = guiDict->GetVec4(key);
        data = koRectangle(v.x, v.y, v.z, v.w);
    }
}

const char* koWinRectangle::c_str() const {
    return data.ToVec4().ToString(2);
}

koWinRectangle& koWinRectangle::operator=(const koRectangle& other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToVec4().ToString(2));
    }
    return *this;
}

koWinRectangle& koWinRectangle::operator=(const koVec4& other) {
    // Goes through the rectangle overload, so the state is written there, once.
    return *this = koRectangle(other.x, other.y, other.z, other.w);
}

void koWinRectangle::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    savefile->WriteFloat(data.x);
    savefile->WriteFloat(data.y);
    savefile->WriteFloat(data.w);
    savefile->WriteFloat(data.h);
}

void koWinRectangle::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    savefile->ReadFloat(data.x);
    savefile->ReadFloat(data.y);
    savefile->ReadFloat(data.w);
    savefile->ReadFloat(data.h);
}

//
// koWinVec2
//

void koWinVec2::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        data = guiDict->GetVec2(GetName());
    }
}

void koWinVec2::Set(const char* val) {
    // Just two components are read: "1,2,3" gives 1 and 2.
    ParseFloats(val, &data.x, 2);
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToString(2));
    }
}

void koWinVec2::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = guiDict->GetVec2(key);
    }
}

const char* koWinVec2::c_str() const {
    return data.ToString(2);
}

koWinVec2& koWinVec2::operator=(const koVec2& other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToString(2));
    }
    return *this;
}

void koWinVec2::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    savefile->WriteFloat(data.x);
    savefile->WriteFloat(data.y);
}

void koWinVec2::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    savefile->ReadFloat(data.x);
    savefile->ReadFloat(data.y);
}

//
// koWinVec4
//

void koWinVec4::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        data = guiDict->GetVec4(GetName());
    }
}

void koWinVec4::Set(const char* val) {
    // A text with three numbers leaves the fourth component at its old value.
    ParseFloats(val, &data.x, 4);
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToString(2));
    }
}

void koWinVec4::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = guiDict->GetVec4(key);
    }
}

const char* koWinVec4::c_str() const {
    return data.ToString(2);
}

koWinVec4& koWinVec4::operator=(const koVec4& other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.ToString(2));
    }
    return *this;
}

void koWinVec4::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    for (int i = 0; i < 4; i++) {
        savefile->WriteFloat(data[i]);
    }
}

void koWinVec4::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    for (int i = 0; i < 4; i++) {
        savefile->ReadFloat(data[i]);
    }
}

//
// koWinBackground
//

void koWinBackground::Init(const char* text, koWindow* win) {
    koWinVar::Init(text, win);
    if (guiDict != nullptr) {
        // This class has its own data member hiding that of koWinStr; a bound Init fills both. It
        // does not look up the material, which happens in the next Update that has a key.
        data = guiDict->GetText(GetName());
        koWinStr::data = data;
    }
}

// mat points at a material pointer kept elsewhere. Until one is set, changes affect the text only.
// Empty text sets the material to null without a lookup.
void koWinBackground::UpdateMaterial() {
    if (mat != nullptr) {
        *mat = data.Length() ? GUI_FindMaterial(data.c_str()) : nullptr;
    }
}

void koWinBackground::Set(const char* val) {
    data = val;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.c_str());
    }
    UpdateMaterial();
}

void koWinBackground::Update() {
    const char* key = UpdateKey();
    if (key != nullptr) {
        data = guiDict->GetText(key);
        // Looked up on every refresh that has a key, whether or not the text changed.
        UpdateMaterial();
    }
}

int koWinBackground::Size() {
    return koWinVar::Size() + static_cast<int>(data.DynamicMemoryUsed());
}

koWinBackground& koWinBackground::operator=(const char* other) {
    data = other;
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), data.c_str());
    }
    // Runs after data has its new text, since the lookup goes by that text.
    UpdateMaterial();
    return *this;
}

void koWinBackground::WriteToSaveGame(koFile* savefile) {
    savefile->WriteBool(eval);
    WriteSavedString(savefile, data);
}

void koWinBackground::ReadFromSaveGame(koFile* savefile) {
    savefile->ReadBool(eval);
    // When no text was read, the material is cleared so that the one from before the load does not
    // remain.
    if (ReadSavedString(savefile, data)) {
        UpdateMaterial();
    } else if (mat != nullptr) {
        *mat = nullptr;
    }
}

//
// koWinFloatPtr
//

void koWinFloatPtr::Set(const char* val) {
    // Without a target there is nowhere to keep the number, and the state is left alone too.
    if (target == nullptr) {
        return;
    }
    *target = ParseFloat(val);
    if (guiDict != nullptr) {
        WriteState(guiDict, GetName(), va("%f", *target));
    }
}

void koWinFloatPtr::Update() {
    const char* key = UpdateKey();
    if (key != nullptr && target != nullptr) {
        *target = ParseFloat(guiDict->GetText(key, "0"));
    }
}

const char* koWinFloatPtr::c_str() const {
    return va("%f", target != nullptr ? *target : 0.0f);
}

//
// koMultiWinVar
//

void koMultiWinVar::Set(const char* val) {
    for (int i = 0; i < Num(); i++) {
        (*this)[i]->Set(val);
    }
}

void koMultiWinVar::Update() {
    for (int i = 0; i < Num(); i++) {
        (*this)[i]->Update();
    }
}

// Binds each variable to the key given by its own current text: one that holds "score" is bound to
// the key "score". The value itself is not read from the state until an Update.
void koMultiWinVar::SetGuiInfo(koDict* dict) {
    for (int i = 0; i < Num(); i++) {
        koWinVar* var = (*this)[i];
        // The text form may live in the temporary ring; take a copy first.
        const koStr key = var->c_str();
        var->SetGuiInfo(dict, key.c_str());
    }
}
