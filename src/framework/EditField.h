#ifndef TW_FRAMEWORK_EDITFIELD_H
#define TW_FRAMEWORK_EDITFIELD_H

#include <cstddef>

#include "sys/Sys.h"

class koMaterial;

const int MAX_EDIT_LINE = 256;

// Where a command-line completion stands; one copy lives in every field and
// the completion callbacks work on a global one.
struct autoCompleteState_t {
    bool valid;
    int length;
    char completionString[MAX_EDIT_LINE];
    char currentMatch[MAX_EDIT_LINE];
    int matchCount;
    int matchIndex;
    int findMatchIndex;
};
static_assert(sizeof(autoCompleteState_t) == 532, "autoCompleteState_t size");
static_assert(offsetof(autoCompleteState_t, length) == 4 &&
                  offsetof(autoCompleteState_t, completionString) == 8 &&
                  offsetof(autoCompleteState_t, currentMatch) == 264 &&
                  offsetof(autoCompleteState_t, matchCount) == 520 &&
                  offsetof(autoCompleteState_t, matchIndex) == 524 &&
                  offsetof(autoCompleteState_t, findMatchIndex) == 528,
              "autoCompleteState_t offsets");

// The one-line text editor of the console and the terminal.
class koEditField {
public:
    koEditField();

    void Clear();
    void SetWidthInChars(int w) { widthInChars = w; }
    // Kept within the text, so an owner cannot leave the cursor past its end.
    void SetCursor(int c);
    int GetCursor() const { return cursor; }
    char* GetBuffer() { return buffer; }
    const char* GetBuffer() const { return buffer; }
    void SetBuffer(const char* text);

    void ClearAutoComplete();
    int GetAutoCompleteLength() const { return autoComplete.length; }
    void AutoComplete();

    void CharEvent(int ch);
    void KeyDownEvent(int key);
    void Paste();
    void Draw(int x, int y, int width, bool showCursor, const koMaterial* font);

    // Read by tests and by the console's drawing.
    int GetScroll() const { return scroll; }
    int GetWidthInChars() const { return widthInChars; }
    const autoCompleteState_t& GetAutoCompleteState() const { return autoComplete; }

private:
    int cursor;
    int scroll;
    int widthInChars;
    char buffer[MAX_EDIT_LINE];
    autoCompleteState_t autoComplete;

    friend struct koEditFieldLayout;
};

// The terminal console's line: an edit field, and a copy of it kept aside
// while the history is browsed.
class koTerminalEditField : public koTerminalLine {
public:
    const char* GetBuffer() const override { return field.GetBuffer(); }
    int GetCursor() const override { return field.GetCursor(); }
    void SetBuffer(const char* text) override { field.SetBuffer(text); }
    void SetCursor(int cursor) override { field.SetCursor(cursor); }
    void Clear() override { field.Clear(); }
    void CharEvent(int ch) override { field.CharEvent(ch); }
    void KeyDownEvent(int key) override { field.KeyDownEvent(key); }
    void AutoComplete() override { field.AutoComplete(); }
    void KeepAside() override { aside = field; }
    void PutBack() override { field = aside; }

private:
    koEditField field;
    koEditField aside;
};

struct koEditFieldLayout {
    static_assert(sizeof(koEditField) == 800, "koEditField size");
    static_assert(offsetof(koEditField, scroll) == 4 && offsetof(koEditField, widthInChars) == 8 &&
                      offsetof(koEditField, buffer) == 12 && offsetof(koEditField, autoComplete) == 268,
                  "koEditField offsets");
};

#endif
