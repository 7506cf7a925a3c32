/*
 * Runs one loaded GUI: it parses the GUI's file into a tree of windows under a desktop, hands
 * input, time and state changes to that tree, draws it, and saves and restores it for saved games
 * and render demos. Values are set through stateIndex while records are written from state itself,
 * so the index has to be rebuilt whenever state is cleared or read in directly. Scripts can
 * replace the desktop while one of its windows is still running, so named events, start-up and the
 * first redraw hold a koGuiBusyScope, and SetDesktop keeps the old tree in retired until the last
 * scope ends. Loading comes before drawing: Redraw draws nothing while loading is set, and runs
 * the desktop's Init once after each load.
 */
#include "gui/UserInterfaceLocal.h"

#include <cstring>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DemoFile.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "gui/DeviceContext.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"

extern koCVar ui_aspectCorrection;

// Shared by all GUIs, so the pause between debug lines is common to them: when two GUIs redraw at
// the same time, the first one prints and the second stays silent.
static int lastDebugRedrawTime = 0;

// RunScript is given just this number, so it has to agree with the windows' own numbering of their
// scripts.
constexpr int SCRIPT_ON_STARTUP = 19;

koUserInterfaceLocal::koUserInterfaceLocal()
    : active(false),
      desktop(nullptr),
      dc(nullptr),
      manager(&uiManagerLocal),
      cursorX(0.0f),
      cursorY(0.0f),
      time(0) {}

koUserInterfaceLocal::~koUserInterfaceLocal() {
    // Mends a fault: a GUI freed by anyone but the manager stayed in its
    // lists, and the next listing or purge used the freed object.
    if (manager != nullptr) {
        manager->Forget(this);
    }
    bindHandler = nullptr;
    delete desktop;
    desktop = nullptr;
    retired.DeleteContents(true);
    // Gives back exactly the amount InitFromFile last counted; heldText keeps that amount so that
    // adding and subtracting stay balanced.
    koAssetMemory::Count(-heldText);
}

// boundsMet holds one bit for each bound already met. The first call for a bit finds it clear,
// sets it and returns true; later calls return false until InitFromFile resets the mask.
bool koUserInterfaceLocal::FirstAtBound(heldBound_t bound) {
    const bool first = (boundsMet & bound) == 0;
    boundsMet |= bound;
    return first;
}

// A context of the GUI's own wins over the manager's shared one. The result is null when there is
// neither, so callers test it before drawing.
koDeviceContext* koUserInterfaceLocal::GetDeviceContext() const {
    if (dc != nullptr) {
        return dc;
    }
    return manager != nullptr ? &manager->GetDC() : nullptr;
}

// Takes ownership of win. Setting the current desktop again must do nothing, or the tree would be
// deleted and then kept as the desktop.
void koUserInterfaceLocal::SetDesktop(koWindow* win) {
    if (win == desktop) {
        return;
    }
    lightColor = nullptr;   // a variable of the tree that goes
    bindHandler = nullptr;  // a window of the tree that goes
    // With busy above 0 a window of the old tree may still be on the call stack, so deleting it
    // here would pull the object from under its own running method. It waits in retired until
    // EndBusy or the destructor frees it.
    if (busy > 0 && desktop != nullptr) {
        desktop->RetireScripts();
        retired.Append(desktop);
    } else {
        delete desktop;
    }
    desktop = win;
}

// Scopes nest, so just the outermost one frees the retired trees: busy going from 2 to 1 keeps
// them, from 1 to 0 deletes them. A call at 0 changes nothing, which keeps the count from going
// negative.
void koUserInterfaceLocal::EndBusy() {
    if (busy > 0 && --busy == 0) {
        retired.DeleteContents(true);
    }
}

const char* koUserInterfaceLocal::Comment() const {
    return desktop != nullptr ? desktop->comment.c_str() : "";
}

// Needs an existing desktop, which InitFromFile provides before calling. SetupFromState comes last
// so that it works from the values assigned above it.
void koUserInterfaceLocal::MakePlaceholderDesktop(const char* path) {
    desktop->SetDC(GetDeviceContext());
    desktop->SetFlag(WIN_DESKTOP);
    desktop->name = "Desktop";
    desktop->text = va("Invalid GUI: %s", path);
    desktop->rect = koRectangle(0.0f, 0.0f, 640.0f, 480.0f);
    desktop->foreColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    desktop->backColor = koVec4(0.0f, 0.0f, 0.0f, 1.0f);
    desktop->SetupFromState();
}

// Returns false just for a null or empty path, before anything is touched. A file that cannot be
// read still ends in true, with the placeholder desktop in place and the GUI handed to the
// manager.
bool koUserInterfaceLocal::InitFromFile(const char* path, bool rebuild, bool) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    const koStr qpath = path;  // the caller's text may live in this GUI
    loading = true;
    if (rebuild || desktop == nullptr) {
        SetDesktop(new koWindow(this));
    }
    source = qpath;
    stateIndex.Set("text", "Test Text!");
    boundsMet = 0;
    // The previous load's text comes off the count before Left is asked below, so a reload can use
    // the room its own old text took.
    koAssetMemory::Count(-heldText);
    heldText = 0;

    // With no buffer to fill, this call serves for the length and the file time.
    const int length = fileSystem->ReadFile(qpath.c_str(), nullptr, &fileTime);
    const int64_t textLeft = koAssetMemory::Left();
    koParser src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS |
                 LEXOPT_BACKSLASH_CONCAT);
    // An oversized file is never given to the parser, so IsLoaded fails below and the placeholder
    // is made. With 1000 bytes left, a file of 1200 is refused, while one of 300 leaves 700 for
    // the files it includes.
    if (length > textLeft) {
        common->Warning("gui '%s' of %d bytes not read: %s", qpath.c_str(), length,
                        koAssetMemory::FullReason());
    } else {
        // A length that is not above 0 counts as 0, so a failed size query cannot raise the limit
        // above textLeft.
        src.SetIncludedBytesLimit(textLeft - (length > 0 ? length : 0));
        src.LoadFile(qpath.c_str());
    }

    if (src.IsLoaded()) {
        koToken token;
        while (src.ReadToken(&token)) {
            // A windowDef at the top level is parsed into the existing desktop itself; the
            // keywords below make child windows of it instead.
            if (token.Icmp("windowDef") == 0) {
                desktop->SetDC(GetDeviceContext());
                desktop->SetWindowDefType(token.c_str());
                if (desktop->Parse(&src, rebuild)) {
                    desktop->SetFlag(WIN_DESKTOP);
                    desktop->FixupParms();
                }
                continue;
            }
            static const char* const childKeywords[] = {
                "animationDef", "buttonDef", "superWindowDef", "tabContainerDef", "tabDef",
                "keyDef",       "creditDef", "splineDef",      "bindDef",         "bindKeyDef",
            };
            bool child = false;
            for (const char* kw : childKeywords) {
                if (token == kw) {
                    child = true;
                    break;
                }
            }
            if (child) {
                const koStr keyword = token.c_str();
                desktop->SetDC(GetDeviceContext());
                koToken nameToken;
                // Looks ahead for a name and puts it back, because Parse reads the name itself.
                // Without a name no window is made and the loop goes on with the next token.
                if (src.ExpectTokenType(TOKEN_NAME, 0, &nameToken)) {
                    src.UnreadToken(&nameToken);
                    if (!koWindow::RoomForWindow(this, &src)) {
                        continue;
                    }
                    koWindow* win = new koWindow(GetDeviceContext(), this);
                    win->SetWindowDefType(keyword.c_str());
                    // A window that parses belongs to the desktop from AddChild on; one that fails
                    // was never attached, so it has to be deleted here.
                    if (win->Parse(&src, rebuild)) {
                        desktop->SetFlag(WIN_DESKTOP);
                        desktop->AddChild(win);
                        win->FixupParms();
                    } else {
                        delete win;
                    }
                }
                continue;
            }
            // Mends a fault: the error left this GUI loading, so a GUI whose
            // reload met a bad word never drew again.
            loading = false;
            common->Error("Parsing gui %s invalid token %s\n", qpath.c_str(), token.c_str());
        }
        // ReadFromDemoFile takes the GUI's source back from this key, so it must stay in the
        // state.
        stateIndex.Set("name", qpath.c_str());
        heldText = length + src.GetIncludedBytes();
        koAssetMemory::Count(heldText);
    } else {
        MakePlaceholderDesktop(qpath.c_str());
        // A file refused for its size has already had its own warning above, so this one is left
        // to the other failures.
        if (length <= textLeft) {
            common->Warning("Couldn't load gui: '%s'", qpath.c_str());
        }
    }
    interactive = desktop->Interactive();
    if (manager != nullptr) {
        manager->AddGui(this);
    }
    loading = false;
    lightColor = nullptr;
    // Makes the next Redraw run Init for the newly loaded windows.
    initialized = false;
    return true;
}

const char* koUserInterfaceLocal::HandleEvent(const sysEvent_s* event, int t, bool* updateVisuals) {
    time = t;
    // Catches one key press (value2 of 1) for the window waiting for a key; releases and mouse
    // events pass on to the desktop as usual. bindHandler is cleared before the call, so the next
    // press goes the normal way unless the handler asks again.
    if (bindHandler != nullptr && event->eventType == SE_KEY && event->value2 == 1) {
        koWindow* handler = bindHandler;
        bindHandler = nullptr;
        return handler->HandleEvent(event, updateVisuals);
    }
    // Mouse events carry movement, not a position. It is added and then clamped before the desktop
    // sees the event: with the default bounds, 630 plus 25 gives 655, which rests at 640.
    if (event->eventType == SE_MOUSE) {
        cursorX += static_cast<float>(event->value);
        cursorY += static_cast<float>(event->value2);
        SetCursor(cursorX, cursorY);
    }
    return desktop != nullptr ? desktop->HandleEvent(event, updateVisuals) : "";
}

void koUserInterfaceLocal::HandleNamedEvent(const char* eventName) {
    const koGuiBusyScope scope(this);
    if (desktop != nullptr) {
        desktop->RunNamedEvent(eventName);
    }
}

void koUserInterfaceLocal::CallStartup() {
    if (desktop != nullptr) {
        const koGuiBusyScope scope(this);
        desktop->RunScript(SCRIPT_ON_STARTUP);
        // The script just run may have replaced or removed the desktop, so the member is tested
        // again before the named event.
        if (desktop != nullptr) {
            desktop->RunNamedEvent("onStartup");
        }
    }
}

void koUserInterfaceLocal::Redraw(int t) {
    // Written before the early return, so the state follows the cursor even on calls that draw
    // nothing.
    SetStateInt("mousex", static_cast<int>(CursorX()));
    SetStateInt("mousey", static_cast<int>(CursorY()));
    if (cvarSystem->GetCVarInteger("r_skipGuiShaders") > 5 || loading || desktop == nullptr) {
        return;
    }
    time = t;
    // The flag is set before Init runs, so a redraw started from within Init would not run it a
    // second time. Init may also change the desktop, hence the second null test.
    if (!initialized) {
        initialized = true;
        const koGuiBusyScope scope(this);
        desktop->Init();
        if (desktop == nullptr) {
            return;
        }
    }
    koDeviceContext* context = GetDeviceContext();
    koRectangle fallback(0.0f, 0.0f, 640.0f, 480.0f);
    // A reference, so with a manager the assignment below changes the manager's own screen
    // rectangle and not a copy.
    koRectangle& screen = manager != nullptr ? manager->ScreenRect() : fallback;
    const float w = desktop->forceAspectWidth;
    const float h = desktop->forceAspectHeight;
    if (w > 0.0f && h > 0.0f) {
        screen = koRectangle(0.0f, 0.0f, w, h);
    }
    if (context != nullptr) {
        // Set again on each redraw because GUIs without a context of their own share the
        // manager's. The correction needs both the cvar and an in-world redraw depth of 0.
        context->SetAspectCorrection(ui_aspectCorrection.GetBool() && UI_InWorldGuiRedrawDepth() <= 0);
        context->SetSize(w, h);
    }
    // Prints at most once in 250 ms, and at debug levels of 5 and up.
    if (gui_debugScript.GetInteger() > 4 && t - lastDebugRedrawTime > 249) {
        common->Printf(
            "GUI: redraw gui=%s time=%d active=%d interactive=%d visible=%d r_skipGuiShaders=%d "
            "cursor=%.1f,%.1f\n",
            source.c_str(), t, active ? 1 : 0, interactive ? 1 : 0,
            static_cast<bool>(desktop->visible) ? 1 : 0, cvarSystem->GetCVarInteger("r_skipGuiShaders"),
            cursorX, cursorY);
        lastDebugRedrawTime = t;
    }
    if (context != nullptr) {
        context->PushClipRect(screen);
    }
    desktop->Redraw(0.0f, 0.0f);
    if (context != nullptr) {
        context->PopClipRect();
    }
}

void koUserInterfaceLocal::DrawCursor() {
    koDeviceContext* context =
        desktop != nullptr && desktop->GetDC() != nullptr ? desktop->GetDC() : GetDeviceContext();
    if (context == nullptr) {
        return;
    }
    // Without a desktop, or with the menu flag on it, the cursor is drawn at 15; other GUIs get
    // 64.
    const bool small = desktop == nullptr || (desktop->GetFlags() & WIN_MENUGUI) != 0;
    context->DrawCursor(&cursorX, &cursorY, small ? 15.0f : 64.0f);
}

//
// State
//

void koUserInterfaceLocal::SetStateString(const char* key, const char* value) {
    if (gui_debugScript.GetInteger() < 4) {
        stateIndex.Set(key, value);
        return;
    }
    // Copied before Set, which may replace the text the lookup points to. The comparison ignores
    // case, so a change from "On" to "on" is stored but not printed.
    const koStr old = stateIndex.GetText(key, "");
    stateIndex.Set(key, value);
    if (old.Icmp(value != nullptr ? value : "") != 0) {
        common->Printf("GUI: state %s = \"%s\" (was \"%s\") gui=%s\n", key, value, old.c_str(),
                       source.c_str());
    }
}

void koUserInterfaceLocal::SetStateBool(const char* key, bool value) {
    if (gui_debugScript.GetInteger() < 4) {
        stateIndex.SetBool(key, value);
        return;
    }
    const bool old = stateIndex.GetBool(key, "0");
    stateIndex.SetBool(key, value);
    if (old != value) {
        common->Printf("GUI: state %s = %d (was %d) gui=%s\n", key, value ? 1 : 0, old ? 1 : 0,
                       source.c_str());
    }
}

void koUserInterfaceLocal::SetStateInt(const char* key, int value) {
    if (gui_debugScript.GetInteger() < 4) {
        stateIndex.SetInt(key, value);
        return;
    }
    // An absent key reads as 0 here, so setting a new key to 0 stores it without printing a
    // change.
    const int old = stateIndex.GetInt(key, "0");
    stateIndex.SetInt(key, value);
    if (old != value) {
        common->Printf("GUI: state %s = %d (was %d) gui=%s\n", key, value, old, source.c_str());
    }
}

void koUserInterfaceLocal::SetStateFloat(const char* key, float value) {
    if (gui_debugScript.GetInteger() < 4) {
        stateIndex.SetFloat(key, value);
        return;
    }
    const float old = stateIndex.GetFloat(key, "0");
    stateIndex.SetFloat(key, value);
    if (old != value) {
        common->Printf("GUI: state %s = %.4f (was %.4f) gui=%s\n", key, value, old, source.c_str());
    }
}

// lightColor points at a variable inside the window tree and is not owned here, which is why
// SetDesktop clears it before the tree goes.
koVec4 koUserInterfaceLocal::GetLightColor() {
    if (lightColor == nullptr) {
        return koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    return static_cast<const koVec4&>(*lightColor);
}

const char* koUserInterfaceLocal::GetStateString(const char* key, const char* defaultString) const {
    return stateIndex.GetText(key, defaultString);
}

bool koUserInterfaceLocal::GetStateBool(const char* key, const char* defaultString) const {
    // Reads an integer rather than a bool, so values such as 2 or -1 also count as true.
    return stateIndex.GetInt(key, defaultString) != 0;
}

int koUserInterfaceLocal::GetStateInt(const char* key, const char* defaultString) const {
    return stateIndex.GetInt(key, defaultString);
}

float koUserInterfaceLocal::GetStateFloat(const char* key, const char* defaultString) const {
    return stateIndex.GetFloat(key, defaultString);
}

void koUserInterfaceLocal::StateChanged(int t, bool redraw) {
    time = t;
    if (desktop != nullptr) {
        desktop->StateChanged(redraw);
    }
    // Decided after the windows have taken up the new state; a "noninteractive" other than 0
    // overrules what the desktop says.
    if (stateIndex.GetInt("noninteractive", "0") != 0) {
        interactive = false;
    } else {
        interactive = desktop != nullptr && desktop->Interactive();
    }
}

const char* koUserInterfaceLocal::Activate(bool activate, int t) {
    time = t;
    active = activate;
    if (desktop == nullptr) {
        return "";
    }
    // The windows add their command text to this member. The returned pointer refers to it, so the
    // next Activate makes it stale and callers that need the text longer must copy it.
    activateStr.Clear();
    desktop->Activate(activate, activateStr);
    return activateStr.c_str();
}

void koUserInterfaceLocal::Trigger(int t) {
    time = t;
    if (desktop != nullptr) {
        desktop->Trigger();
    }
}

// Visits the window and then its children, depth first. The bind variable's name serves twice: as
// the command whose keys are looked up and as the state key that receives them.
static void SetBindingNames(koUserInterfaceLocal* ui, koWindow* win) {
    koWinVar* bind = win->GetWinVarByName("bind");
    if (bind != nullptr) {
        const koStr k = bind->GetName();
        ui->SetStateString(k.c_str(), koKeyInput::KeysFromBinding(k.c_str()));
    }
    for (int i = 0; i < win->GetChildCount(); i++) {
        SetBindingNames(ui, win->GetChild(i));
    }
}

void koUserInterfaceLocal::SetKeyBindingNames() {
    if (desktop != nullptr) {
        SetBindingNames(this, desktop);
    }
}

void koUserInterfaceLocal::SetCursor(float x, float y) {
    float minX = 0.0f;
    float maxX = 640.0f;
    float minY = 0.0f;
    float maxY = 480.0f;
    const koDeviceContext* context = GetDeviceContext();
    if (context != nullptr) {
        context->GetCursorBounds(minX, maxX, minY, maxY);
    }
    // A cursor that is no number (from a damaged record) rests at the corner:
    // the redraw truncates it to an int.
    cursorX = !(x >= minX) ? minX : (x > maxX ? maxX : x);
    // With the default bounds, -20 gives 0 and 500 gives 480. The lower test is written as a
    // negated >= because NaN fails every comparison: it is caught here, whereas y < minY would let
    // it through.
    cursorY = !(y >= minY) ? minY : (y > maxY ? maxY : y);
}

int koUserInterfaceLocal::Size() const {
    int size = static_cast<int>(state.Allocated()) + static_cast<int>(source.DynamicMemoryUsed()) + 368;
    if (desktop != nullptr) {
        size += desktop->Size();
    }
    return size;
}

//
// Records
//

static void WriteRecordString(koFile* f, const char* text) {
    // The length goes first and no terminator follows, so "abc" takes 4 + 3 bytes and an empty
    // string just the 4 of its length.
    const int len = static_cast<int>(std::strlen(text));
    f->WriteInt(len);
    if (len > 0) {
        f->Write(text, len);
    }
}

// A string of the record: its length must fit the bytes that are left.
static bool ReadRecordString(koFile* f, koStr& out) {
    int len = 0;
    // The length is checked before out is resized, so a damaged record cannot ask for a huge
    // allocation.
    if (f->ReadInt(len) != 4 || len < 0 || len > f->Length() - f->Tell()) {
        return false;
    }
    // Gives out its final length so that Read can fill it in place; an empty string skips the
    // read.
    out.Fill(' ', len);
    return len == 0 || f->Read(&out[0], len) == len;
}

// The order of the writes is the record's format and ReadFromSaveGame reads in the same order, so
// a change to one must be made in the other.
bool koUserInterfaceLocal::WriteToSaveGame(koFile* f) const {
    f->WriteInt(state.GetNumKeyVals());
    for (int i = 0; i < state.GetNumKeyVals(); i++) {
        const koKeyValue* kv = state.GetKeyVal(i);
        WriteRecordString(f, kv->GetKey().c_str());
        WriteRecordString(f, kv->GetValue().c_str());
    }
    f->WriteBool(active);
    f->WriteBool(interactive);
    f->WriteBool(uniqued);
    f->WriteInt(time);
    WriteRecordString(f, activateStr.c_str());
    WriteRecordString(f, pendingStr.c_str());
    WriteRecordString(f, returnStr.c_str());
    f->WriteFloat(cursorX);
    f->WriteFloat(cursorY);
    // Nothing in the record tells whether windows follow, so the GUI that reads it must have a
    // desktop exactly when the writer had one.
    if (desktop != nullptr) {
        desktop->WriteToSaveGame(f);
    }
    return true;
}

// Mends a fault: a damaged record was read on as if whole, with counts and
// lengths taken from the bytes; it now stops with a warning and false.
bool koUserInterfaceLocal::ReadFromSaveGame(koFile* f) {
    // Names the part being read, for the warning; each later step runs just when the ones before
    // it succeeded.
    const char* what = "state";
    int num = 0;
    // Each pair takes at least 8 bytes, two lengths of 4, so 80 bytes left can hold no more than
    // 10 pairs. A larger count is refused before the old state is cleared.
    bool ok = f->ReadInt(num) == 4 && num >= 0 && num <= (f->Length() - f->Tell()) / 8;
    if (ok) {
        state.Clear();
        stateIndex.Rebuild();
        koStr key;
        koStr value;
        for (int i = 0; i < num && ok; i++) {
            ok = ReadRecordString(f, key) && ReadRecordString(f, value);
            if (ok) {
                stateIndex.Set(key.c_str(), value.c_str());
            }
        }
    }
    if (ok) {
        what = "flags";
        // Three bools of one byte and an int of four: checking the 7 bytes once covers the four
        // reads below.
        ok = f->Length() - f->Tell() >= 3 + 4;
        if (ok) {
            f->ReadBool(active);
            f->ReadBool(interactive);
            f->ReadBool(uniqued);
            f->ReadInt(time);
        }
    }
    if (ok) {
        what = "strings";
        ok = ReadRecordString(f, activateStr) && ReadRecordString(f, pendingStr) &&
             ReadRecordString(f, returnStr);
    }
    if (ok) {
        what = "cursor";
        ok = f->ReadFloat(cursorX) == 4 && f->ReadFloat(cursorY) == 4;
        // A damaged record's cursor far off the screen overflowed the redraw's
        // truncation to int.
        SetCursor(cursorX, cursorY);
    }
    if (!ok) {
        common->Warning("GUI: the saved %s of %s is cut short or damaged", what, source.c_str());
        return false;
    }
    if (desktop != nullptr) {
        desktop->ReadFromSaveGame(f);
        // The windows report a damaged record through this static query, so it has to be asked
        // after their read.
        if (koWindow::SaveRecordDamaged()) {
            return false;
        }
    }
    return true;
}

// Writes state, windows and then cursor, the order ReadFromDemoFile expects. Unlike a saved game
// it leaves out the flags, the time and the command strings.
void koUserInterfaceLocal::WriteToDemoFile(koDemoFile* f) {
    f->WriteDict(state);
    if (desktop != nullptr) {
        desktop->WriteToDemoFile(f);
    }
    f->WriteFloat(cursorX);
    f->WriteFloat(cursorY);
}

void koUserInterfaceLocal::ReadFromDemoFile(koDemoFile* f) {
    f->ReadDict(state);
    // ReadDict fills state behind the index's back, so the index is rebuilt before anything looks
    // up a key through it.
    stateIndex.Rebuild();
    source = state.GetText("name", "");
    if (desktop != nullptr) {
        f->Log("re-using gui\n");
        desktop->ReadFromDemoFile(f, false);
    } else {
        f->Log("creating new gui\n");
        // Assigned directly instead of through SetDesktop, since there is no old tree to free in
        // this branch.
        desktop = new koWindow(this);
        desktop->SetFlag(WIN_DESKTOP);
        desktop->SetDC(GetDeviceContext());
        desktop->ReadFromDemoFile(f, true);
    }
    f->ReadFloat(cursorX);
    f->ReadFloat(cursorY);
    // Brings the recorded position inside this GUI's cursor bounds, as after loading a saved game.
    SetCursor(cursorX, cursorY);
    if (manager != nullptr) {
        manager->AddDemoGui(this);
    }
}
