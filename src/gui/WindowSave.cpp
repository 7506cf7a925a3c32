// A window's save record: its changing state, read back into a tree parsed
// anew from the same definition.

#include <cstddef>
#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/Session.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"

// The block is copied to and from the file as raw bytes beginning at startTime, so these distances
// are part of the save format. Reordering or resizing one of these members stops the build here
// instead of shifting values in saves.
static_assert(offsetof(koTransitionData, accelTime) - offsetof(koTransitionData, startTime) == 4 &&
                  offsetof(koTransitionData, startValue) - offsetof(koTransitionData, startTime) == 16 &&
                  offsetof(koTransitionData, endValue) - offsetof(koTransitionData, startTime) == 32 &&
                  offsetof(koTransitionData, segment) - offsetof(koTransitionData, startTime) == 48,
              "the saved block of a transition");

// Bytes counted from startTime. Writer and reader share this number, and changing it would move
// everything stored after a transition in existing records. The segment starts at byte 48, which
// leaves 80 bytes of the block from there on.
constexpr int TRANSITION_BLOCK = 128;
// Hide-cursor state is in saves from this version on.
constexpr int SAVE_VERSION_HIDECURSOR = 17;

// Shared by all windows. Once set it makes ReadItem refuse further reads, until an outermost
// window starts its own record and clears it.
static bool saveRecordDamaged = false;

// The answer concerns the latest read and stays true until the next outermost ReadFromSaveGame
// begins.
bool koWindow::SaveRecordDamaged() {
    return saveRecordDamaged;
}

// A position past the end counts as nothing left, so callers never compare against a negative
// number.
static int BytesLeft(koFile* f) {
    const int left = f->Length() - f->Tell();
    return left > 0 ? left : 0;
}

// Reads exactly `size` bytes or marks the record damaged and leaves `out`
// as it was.
static bool ReadItem(koFile* f, void* out, int size) {
    // After one failure the file position no longer matches the expected field, so later reads are
    // refused rather than filled with bytes of another field.
    if (saveRecordDamaged || BytesLeft(f) < size) {
        saveRecordDamaged = true;
        return false;
    }
    if (f->Read(out, size) != size) {
        saveRecordDamaged = true;
        return false;
    }
    return true;
}

// The value's raw bytes are the format, so a field must be read with the same width it was written
// with.
template <typename T>
static void ReadValue(koFile* f, T& value) {
    // Reading into a local first means a failed read leaves the caller's value alone.
    // ReadFromSaveGame relies on this when it preloads a variable with the current state.
    T v;
    if (ReadItem(f, &v, sizeof(T))) {
        value = v;
    }
}

// A stored byte other than 0 and 1 is still a flag, never an invalid bool.
static void ReadValue(koFile* f, bool& value) {
    // For a bool this overload wins over the template, because a non-template function is
    // preferred on an equal match.
    uint8_t v = 0;
    if (ReadItem(f, &v, 1)) {
        value = v != 0;
    }
}

// Stores sizeof(T) bytes as they lie in memory. Callers cast to int32_t or uint32_t where the
// stored width must not follow the member's declared type.
template <typename T>
static void WriteValue(koFile* f, const T& value) {
    f->Write(&value, sizeof(T));
}

static void ReadRect(koFile* f, koRectangle& r) {
    ReadValue(f, r.x);
    ReadValue(f, r.y);
    ReadValue(f, r.w);
    ReadValue(f, r.h);
}

static void WriteRect(koFile* f, const koRectangle& r) {
    WriteValue(f, r.x);
    WriteValue(f, r.y);
    WriteValue(f, r.w);
    WriteValue(f, r.h);
}

// Stores a four-byte length and then the characters without a terminator: "abc" takes 4 + 3 = 7
// bytes, an empty string just 4.
void koWindow::WriteSaveGameString(const char* string, koFile* savefile) {
    const int32_t len = static_cast<int32_t>(std::strlen(string));
    WriteValue(savefile, len);
    savefile->Write(string, len);
}

// The caller's string is replaced only after the length and all characters have been read, so on
// damage it keeps its old text.
void koWindow::ReadSaveGameString(koStr& string, koFile* savefile) {
    int32_t len = 0;
    if (!ReadItem(savefile, &len, sizeof(len))) {
        return;
    }
    if (len < 0) {
        common->Warning("koWindow::ReadSaveGameString: invalid length");
        saveRecordDamaged = true;
        return;
    }
    // Checked before the buffer is made, so a damaged length cannot ask for more memory than the
    // file has bytes left.
    if (len > BytesLeft(savefile)) {
        common->Warning("koWindow::ReadSaveGameString: invalid length");
        saveRecordDamaged = true;
        return;
    }
    koStr text;
    // Filling gives the string its final length, and the stored characters are then read over the
    // blanks.
    text.Fill(' ', len);
    if (len > 0 && !ReadItem(savefile, &text[0], len)) {
        return;
    }
    string = text;
}

// The target is a pointer and means nothing in another run, so it is stored as the desktop's code
// for the variable plus the name of the window that owns it.
void koWindow::WriteSaveGameTransition(koTransitionData& trans, koFile* savefile) {
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    drawWin_t owner;
    owner.win = nullptr;
    int32_t code = -1;
    if (desktop != nullptr) {
        code = static_cast<int32_t>(desktop->GetWinVarOffset(trans.target, &owner));
    }
    // The reader gets just a name, so an owner the desktop cannot find by name is treated as
    // having no target. The desktop itself is exempt from the lookup.
    if (code != -1 && owner.win != nullptr && owner.win->name.Icmp(desktop->name) != 0 &&
        desktop->FindChildByName(owner.win->name.c_str()) == nullptr) {
        code = -1;
    }
    if (code == -1 || owner.win == nullptr) {
        // A transition without a usable target still takes one code of -1, so the count written
        // before the list stays correct.
        WriteValue(savefile, static_cast<int32_t>(-1));
        return;
    }
    // An owner named "Menu" gives 4 bytes of code, 4 + 4 of name and 128 of block, 140 in all.
    WriteValue(savefile, code);
    WriteSaveGameString(owner.win->name.c_str(), savefile);
    savefile->Write(&trans.startTime, TRANSITION_BLOCK);
}

// Appends to this window's list by itself. A code of -1 ends the entry at once, so the list may
// end up shorter than the stored count.
void koWindow::ReadSaveGameTransition(koTransitionData& trans, koFile* savefile) {
    int32_t code = -1;
    ReadValue(savefile, code);
    if (code == -1 || saveRecordDamaged) {
        return;
    }
    koStr winName;
    ReadSaveGameString(winName, savefile);
    // Work goes on in a copy, so trans changes only once the entry is complete.
    koTransitionData data = trans;
    if (!ReadItem(savefile, &data.startTime, TRANSITION_BLOCK)) {
        return;
    }
    // Tested after the block has been read, so the file position is already at the next entry when
    // this one is dropped.
    if (winName.Length() == 0) {
        return;
    }
    // The owner's name stands in for the variable until the whole tree is
    // read and the desktop can look the window up.
    koWinStr* holder = new koWinStr();
    holder->Set(winName.c_str());
    data.target = holder;
    data.varOffset = code;
    trans = data;
    transitions.Append(trans);
}

// The order of writes is the format: nothing marks or names the fields, so ReadFromSaveGame must
// follow the same order. A new field needs a version test on the reading side, as hideCursor has.
void koWindow::WriteToSaveGame(koFile* savefile) {
    WriteSaveGameString(cmd.c_str(), savefile);
    WriteValue(savefile, actualX);
    WriteValue(savefile, actualY);
    WriteValue(savefile, static_cast<int32_t>(childID));
    WriteValue(savefile, static_cast<uint32_t>(flags));
    WriteValue(savefile, static_cast<int32_t>(lastTimeRun));
    WriteRect(savefile, drawRect);
    WriteRect(savefile, clientRect);
    WriteValue(savefile, origin.x);
    WriteValue(savefile, origin.y);
    WriteValue(savefile, fontNum);
    WriteValue(savefile, static_cast<int32_t>(timeLine));
    WriteValue(savefile, xOffset);
    WriteValue(savefile, yOffset);
    WriteValue(savefile, cursor);
    WriteValue(savefile, forceAspectWidth);
    WriteValue(savefile, forceAspectHeight);
    WriteValue(savefile, matScalex);
    WriteValue(savefile, matScaley);
    WriteValue(savefile, borderSize);
    WriteValue(savefile, textAlign);
    WriteValue(savefile, textAlignx);
    WriteValue(savefile, textAligny);
    WriteValue(savefile, textShadow);
    WriteSaveGameString(name.c_str(), savefile);
    WriteSaveGameString(comment.c_str(), savefile);

    noTime.WriteToSaveGame(savefile);
    visible.WriteToSaveGame(savefile);
    rect.WriteToSaveGame(savefile);
    backColor.WriteToSaveGame(savefile);
    matColor.WriteToSaveGame(savefile);
    foreColor.WriteToSaveGame(savefile);
    hoverColor.WriteToSaveGame(savefile);
    borderColor.WriteToSaveGame(savefile);
    textScale.WriteToSaveGame(savefile);
    noEvents.WriteToSaveGame(savefile);
    rotate.WriteToSaveGame(savefile);
    shear.WriteToSaveGame(savefile);
    text.WriteToSaveGame(savefile);
    backGroundName.WriteToSaveGame(savefile);
    hideCursor.WriteToSaveGame(savefile);

    // No count is stored here, nor for scripts, time events and named events. The reader takes
    // them from its own parsed tree, which must therefore come from the same definition.
    for (int i = 0; i < definedVars.Num(); i++) {
        definedVars[i]->WriteToSaveGame(savefile);
    }
    WriteRect(savefile, textRect);

    // Child pointers are stored as child numbers, with -1 for none.
    koWindow* pointers[3] = {focusedChild, captureChild, overChild};
    for (koWindow* w : pointers) {
        WriteValue(savefile, static_cast<int32_t>(w != nullptr ? w->childID : -1));
    }

    for (int i = 0; i < SCRIPT_COUNT; i++) {
        if (scripts[i] != nullptr) {
            scripts[i]->WriteToSaveGame(savefile);
        }
    }
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        onTimeEvent_t* ev = timeLineEvents[i];
        WriteValue(savefile, ev->pending);
        WriteValue(savefile, static_cast<int32_t>(ev->time));
        if (ev->event != nullptr) {
            ev->event->WriteToSaveGame(savefile);
        }
    }
    // Unlike the lists that come from the definition, this one is rebuilt from the record, so its
    // length has to be stored.
    WriteValue(savefile, static_cast<int32_t>(transitions.Num()));
    for (int i = 0; i < transitions.Num(); i++) {
        WriteSaveGameTransition(transitions[i], savefile);
    }
    for (int i = 0; i < namedEvents.Num(); i++) {
        WriteSaveGameString(namedEvents[i]->mName.c_str(), savefile);
        if (namedEvents[i]->mEvent != nullptr) {
            namedEvents[i]->mEvent->WriteToSaveGame(savefile);
        }
    }
    regList.WriteToSaveGame(savefile);

    // Nested windows write their whole records here, one inside the other, so the outermost call
    // stores the full tree.
    for (int i = 0; i < drawWindows.Num(); i++) {
        drawWindows[i].win->WriteToSaveGame(savefile);
    }
}

// Transitions left from before a damaged read would be taken for read ones
// when the desktop resolves them.
static void ClearTransitions(koWindow* win) {
    win->transitions.Clear();
    for (int i = 0; i < win->children.Num(); i++) {
        ClearTransitions(win->children[i]);
    }
}

// A stored child number picks the child of this window that has it; any
// other number keeps the pointer.
static void ReadChildPointer(koFile* f, const koList<koWindow*>& children, koWindow*& pointer) {
    // Runs before the children read their own records, so the number is matched against the
    // childID each child has at that time. After a failed read it stays -1.
    int32_t id = -1;
    ReadValue(f, id);
    for (int i = 0; i < children.Num(); i++) {
        if (children[i]->childID == id) {
            pointer = children[i];
            return;
        }
    }
}

void koWindow::ReadFromSaveGame(koFile* savefile) {
    // Worked out before the flags are read. The outermost call alone resets the damage mark,
    // resolves transitions and gives the warning.
    const bool outermost = (flags & WIN_DESKTOP) != 0 || parent == nullptr;
    if (outermost) {
        saveRecordDamaged = false;
    }
    ClearTransitions(this);
    if (saveRecordDamaged) {
        return;
    }

    ReadSaveGameString(cmd, savefile);
    ReadValue(savefile, actualX);
    ReadValue(savefile, actualY);
    // Preloaded with the current value, so a failed read assigns the same number back. The other
    // uses of i32 and u32 follow the same pattern.
    int32_t i32 = childID;
    ReadValue(savefile, i32);
    childID = i32;
    uint32_t u32 = flags;
    ReadValue(savefile, u32);
    // Which window is the desktop is the definition's, not the record's.
    flags = (u32 & ~WIN_DESKTOP) | (flags & WIN_DESKTOP);
    i32 = lastTimeRun;
    ReadValue(savefile, i32);
    lastTimeRun = i32;
    ReadRect(savefile, drawRect);
    ReadRect(savefile, clientRect);
    ReadValue(savefile, origin.x);
    ReadValue(savefile, origin.y);
    ReadValue(savefile, fontNum);
    i32 = timeLine;
    ReadValue(savefile, i32);
    timeLine = i32;
    ReadValue(savefile, xOffset);
    ReadValue(savefile, yOffset);
    ReadValue(savefile, cursor);
    ReadValue(savefile, forceAspectWidth);
    ReadValue(savefile, forceAspectHeight);
    ReadValue(savefile, matScalex);
    ReadValue(savefile, matScaley);
    ReadValue(savefile, borderSize);
    ReadValue(savefile, textAlign);
    ReadValue(savefile, textAlignx);
    ReadValue(savefile, textAligny);
    ReadValue(savefile, textShadow);
    ReadSaveGameString(name, savefile);
    ReadSaveGameString(comment, savefile);
    // Stops before the window variables. The transition lists were emptied at the start, so there
    // is nothing to resolve on this way out.
    if (saveRecordDamaged) {
        if (outermost) {
            common->Warning("GUI: the saved window record of %s is cut short or damaged", name.c_str());
        }
        return;
    }

    noTime.ReadFromSaveGame(savefile);
    visible.ReadFromSaveGame(savefile);
    rect.ReadFromSaveGame(savefile);
    backColor.ReadFromSaveGame(savefile);
    matColor.ReadFromSaveGame(savefile);
    foreColor.ReadFromSaveGame(savefile);
    hoverColor.ReadFromSaveGame(savefile);
    borderColor.ReadFromSaveGame(savefile);
    textScale.ReadFromSaveGame(savefile);
    noEvents.ReadFromSaveGame(savefile);
    rotate.ReadFromSaveGame(savefile);
    shear.ReadFromSaveGame(savefile);
    text.ReadFromSaveGame(savefile);
    backGroundName.ReadFromSaveGame(savefile);
    // Older records have no bytes for this variable. Reading it anyway would consume the start of
    // the next field and shift all that follows.
    if (session != nullptr && session->GetSaveGameVersion() >= SAVE_VERSION_HIDECURSOR) {
        hideCursor.ReadFromSaveGame(savefile);
    } else {
        hideCursor = false;
    }

    for (int i = 0; i < definedVars.Num(); i++) {
        definedVars[i]->ReadFromSaveGame(savefile);
    }
    ReadRect(savefile, textRect);

    ReadChildPointer(savefile, children, focusedChild);
    ReadChildPointer(savefile, children, captureChild);
    ReadChildPointer(savefile, children, overChild);

    for (int i = 0; i < SCRIPT_COUNT && !saveRecordDamaged; i++) {
        if (scripts[i] != nullptr) {
            scripts[i]->ReadFromSaveGame(savefile);
        }
    }
    for (int i = 0; i < timeLineEvents.Num() && !saveRecordDamaged; i++) {
        onTimeEvent_t* ev = timeLineEvents[i];
        ReadValue(savefile, ev->pending);
        i32 = ev->time;
        ReadValue(savefile, i32);
        ev->time = i32;
        if (ev->event != nullptr) {
            ev->event->ReadFromSaveGame(savefile);
        }
    }

    int32_t num = 0;
    ReadValue(savefile, num);
    // Every transition record takes at least its four-byte code.
    if (num < 0 || num > BytesLeft(savefile) / 4) {
        // With 40 bytes left, a count above 10 cannot be true. The mark also ends the loops below.
        saveRecordDamaged = true;
        num = 0;
    }
    for (int i = 0; i < num && !saveRecordDamaged; i++) {
        // Just a scratch value: ReadSaveGameTransition appends the finished entry to the list.
        koTransitionData trans;
        trans.target = nullptr;
        trans.varOffset = 0;
        ReadSaveGameTransition(trans, savefile);
    }

    for (int i = 0; i < namedEvents.Num() && !saveRecordDamaged; i++) {
        ReadSaveGameString(namedEvents[i]->mName, savefile);
        if (namedEvents[i]->mEvent != nullptr) {
            namedEvents[i]->mEvent->ReadFromSaveGame(savefile);
        }
    }
    if (!saveRecordDamaged && !regList.ReadFromSaveGame(savefile)) {
        saveRecordDamaged = true;
    }

    // These calls are not outermost, so they keep the damage mark and leave warning and resolving
    // to the top call.
    for (int i = 0; i < drawWindows.Num() && !saveRecordDamaged; i++) {
        drawWindows[i].win->ReadFromSaveGame(savefile);
    }

    // Owners can be looked up by name only once the whole tree has been read. This also runs after
    // damage, since entries read before it still have a name holder as their target.
    if (outermost) {
        FixupTransitions();
    }
    if (saveRecordDamaged && outermost) {
        common->Warning("GUI: the saved window record of %s is cut short or damaged", name.c_str());
    }
}
