/*
 * Declares the base class and typed variants through which windows, scripts and transitions handle
 * properties uniformly. Callers work through the virtual interface: Init parses or binds, Set and
 * assignment change the value, Update refreshes it from the state, and x gives a single float.
 * Each typed class adds a data member and a conversion to its plain type, so that window code can
 * use it like an ordinary value. The pointer variant stores no number of its own, and the list
 * variant passes calls on to several variables.
 */
#ifndef TW_GUI_WINVAR_H
#define TW_GUI_WINVAR_H

// Window variables: the typed, named values in which windows keep their
// properties. A variable may be bound to a key of its GUI's state dictionary;
// every write then goes into the state as text. The slot order of koWinVar is
// shared with widget and mini-game windows and never changes.

#include <cstring>

#include "gui/DeviceContext.h"
#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Vector.h"

class koFile;
class koMaterial;
class koDefinedVarList;
class koWindow;

static const char* const VAR_GUIPREFIX = "gui::";
// Must equal the length of VAR_GUIPREFIX, because Init skips this many characters to reach the
// key.
constexpr int VAR_GUIPREFIX_LEN = 5;

// Owns its name but not the dictionary it is bound to, so that dictionary must outlive the
// binding. Being bound means that guiDict is not null.
class koWinVar {
public:
    koWinVar();
    // Virtual because variables are deleted through base pointers, as FixupTransitions does with
    // its placeholders.
    virtual ~koWinVar();                                     // 0, 1
    virtual void Init(const char* text, koWindow* win) = 0;  // 2
    virtual void Set(const char* val) = 0;                   // 3
    virtual void Update() = 0;                               // 4
    virtual const char* c_str() const = 0;                   // 5
    virtual int Size() {
        return static_cast<int>(sizeof(*this)) + (name != nullptr ? static_cast<int>(std::strlen(name)) : 0);
    }                                                     // 6
    virtual void WriteToSaveGame(koFile* savefile) = 0;   // 7
    virtual void ReadFromSaveGame(koFile* savefile) = 0;  // 8
    // The value as one float: vectors and rectangles give their first component, booleans and
    // strings give 1 or 0.
    virtual float x() const = 0;                          // 9

    // A copy would share the name buffer, and both destructors would free it.
    koWinVar(const koWinVar&) = delete;
    koWinVar& operator=(const koWinVar&) = delete;

    void SetGuiInfo(koDict* gd, const char* newName);
    // The state key of a bound variable: the name, or for "*key" the text the
    // state holds under key.
    const char* GetName() const;
    void SetName(const char* newName);
    // The name as stored, with a leading star and without a state lookup. Unlike GetName it can be
    // null.
    const char* RawName() const { return name; }
    // True when GetName answers what the GUI state holds under the name.
    bool NameFollowsState() const { return guiDict != nullptr && name != nullptr && name[0] == '*'; }
    koDict* GetDict() const { return guiDict; }
    // Tells only that there is a dictionary. Update may still find no key, for example when the
    // variable has no name.
    bool NeedsUpdate() const { return guiDict != nullptr; }
    bool GetEval() const { return eval; }
    void SetEval(bool b) { eval = b; }

protected:
    // The key Update reads from; null when it has nothing to read.
    const char* UpdateKey() const;

    // Null while the variable holds a plain value of its own.
    koDict* guiDict;
    // A heap copy made by SetName and freed by the destructor.
    char* name;
    bool eval;

private:
    friend class koDefinedVarList;
    // The window list that indexes this variable by name, told of renames.
    koDefinedVarList* definedIn;
};

// Reads any non-zero integer as true and always writes 1 or 0 back as text.
class koWinBool : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    float x() const override { return data ? 1.0f : 0.0f; }

    koWinBool& operator=(bool other);
    operator bool() const { return data; }

protected:
    bool data = false;
};

// Holds text. In bound form the state's text is taken over as it is, with no parsing.
class koWinStr : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    // Points into data, so it is valid only until the text changes or the variable goes away.
    const char* c_str() const override { return data.c_str(); }
    int Size() override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    // Tests for text, not for a number: "0" gives 1 and only an empty string gives 0.
    float x() const override { return data.Length() ? 1.0f : 0.0f; }

    koWinStr& operator=(const char* other);
    koWinStr& operator=(const koStr& other) { return *this = other.c_str(); }
    operator const koStr&() const { return data; }
    int Length() const { return data.Length(); }
    // Changes the local text only; on a bound variable the next Update brings the state's text
    // back, colours included.
    void RemoveColors() { data.RemoveColors(); }

protected:
    koStr data;
};

// Holds an int, clamped to its range when parsed from text.
class koWinInt : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    // An integer offers no single float of its own.
    float x() const override { return 0.0f; }

    koWinInt& operator=(int other);
    operator int() const { return data; }

protected:
    int data = 0;
};

// Its text form has six decimals, which limits what survives a trip through the state.
class koWinFloat : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    float x() const override { return data; }

    koWinFloat& operator=(float other);
    operator float() const { return data; }

protected:
    float data = 0.0f;
};

// A rectangle as x, y, width and height. Text that supplies fewer numbers changes only the leading
// ones.
class koWinRectangle : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    float x() const override { return data.x; }

    koWinRectangle& operator=(const koRectangle& other);
    // Lets transitions, which compute in koVec4, assign their result directly; z becomes the width
    // and w the height.
    koWinRectangle& operator=(const koVec4& other);
    operator const koRectangle&() const { return data; }
    float y() const { return data.y; }
    float w() const { return data.w; }
    float h() const { return data.h; }
    koVec4 ToVec4() const { return data.ToVec4(); }

protected:
    koRectangle data;
};

class koWinVec2 : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    float x() const override { return data.x; }

    koWinVec2& operator=(const koVec2& other);
    operator const koVec2&() const { return data; }
    float y() const { return data.y; }
    // Changes the value without writing the state.
    void Zero() { data.Zero(); }

protected:
    koVec2 data{0.0f, 0.0f};
};

// Four floats, which transitions move directly and whose single components a koWinFloatPtr can
// address.
class koWinVec4 : public koWinVar {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;
    float x() const override { return data.x; }

    koWinVec4& operator=(const koVec4& other);
    operator const koVec4&() const { return data; }
    float y() const { return data.y; }
    float z() const { return data.z; }
    float w() const { return data.w; }
    // Points into this variable, so it must not be used after the variable is gone, and i must be
    // from 0 to 3. Writing through it does not update the state.
    float* ComponentPtr(int i) { return &data[i]; }

protected:
    koVec4 data{0.0f, 0.0f, 0.0f, 0.0f};
};

// A string that names a material. Set, assignment, and each Update that finds a key also refresh
// the material pointer registered with SetMaterialPtr.
class koWinBackground : public koWinStr {
public:
    void Init(const char* text, koWindow* win) override;
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override { return data.c_str(); }
    int Size() override;
    void WriteToSaveGame(koFile* savefile) override;
    void ReadFromSaveGame(koFile* savefile) override;

    koWinBackground& operator=(const char* other);
    // Declared again, like Length below, because the versions in koWinStr are not virtual and read
    // the base class's data.
    operator const koStr&() const { return data; }
    int Length() const { return data.Length(); }
    // Only stores the address, which must stay valid as long as this variable can change. The
    // material is filled in at the next change of the text.
    void SetMaterialPtr(const koMaterial** m) { mat = m; }

protected:
    void UpdateMaterial();

    // Hides koWinStr::data; the methods of this class work on this one.
    koStr data;
    const koMaterial** mat = nullptr;
};

// A float that lives elsewhere: one component of a colour of the same window.
class koWinFloatPtr : public koWinVar {
public:
    // Neither parses nor binds. SetTarget supplies the float, and SetGuiInfo can bind the variable
    // to a key.
    void Init(const char*, koWindow*) override {}
    void Set(const char* val) override;
    void Update() override;
    const char* c_str() const override;
    // Nothing is written, and the read below consumes nothing, so the two stay matched. The number
    // belongs to whatever owns the target.
    void WriteToSaveGame(koFile*) override {}
    void ReadFromSaveGame(koFile*) override {}
    float x() const override { return target != nullptr ? *target : 0.0f; }

    void SetTarget(float* t) { target = t; }
    float* Target() const { return target; }
    void SetColorVar(koWinVec4* v) { colorVar = v; }
    koWinVec4* ColorVar() const { return colorVar; }

protected:
    // Not owned. While it is null, reads give 0 and Set has no effect.
    float* target = nullptr;
    koWinVec4* colorVar = nullptr;
};

// Applies one call to several variables in list order. Entries are called without a check, so none
// may be null.
class koMultiWinVar : public koList<koWinVar*> {
public:
    void Set(const char* val);
    void Update();
    void SetGuiInfo(koDict* dict);
};

#endif
