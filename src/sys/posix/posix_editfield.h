#ifndef TW_SYS_POSIX_POSIX_EDITFIELD_H
#define TW_SYS_POSIX_POSIX_EDITFIELD_H

// The terminal's one-line editor: the subset of the console's edit field that
// the line editor drives (typing, cursor keys, completion), kept here until
// the engine's own edit field exists to replace it.

const int TTY_MAX_EDIT_LINE = 256;

// key numbers the terminal hands to the field
const int TTY_K_LEFTARROW = 135;
const int TTY_K_RIGHTARROW = 136;
const int TTY_K_INS = 143;
const int TTY_K_DEL = 144;

class koTtyEditField {
public:
    koTtyEditField() { Clear(); }

    void Clear();
    const char* GetBuffer() const { return buffer; }
    int GetCursor() const { return cursor; }
    void SetCursor(int c);
    void SetBuffer(const char* text);

    // 8 and 127 delete backwards; other control characters are ignored
    void CharEvent(int ch);
    void KeyDownEvent(int key);
    // Completes the first word from the command and cvar names, or the
    // arguments of a whole command; lists the candidates when several fit.
    void AutoComplete();

private:
    int cursor;
    bool overstrike;
    char buffer[TTY_MAX_EDIT_LINE];
};

#endif
