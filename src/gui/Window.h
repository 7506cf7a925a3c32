#ifndef TW_GUI_WINDOW_H
#define TW_GUI_WINDOW_H

// The node of a GUI's window tree and the base of every widget and mini-game
// window. Its properties are window variables; it lays itself out on the
// virtual canvas of its device context and draws its background, text and
// children. The slot order of koWindow is shared with widget and mini-game
// windows and never changes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/CVarSystem.h"
#include "gui/DefinedVarList.h"
#include "gui/DeviceContext.h"
#include "gui/Extrapolate.h"
#include "gui/RegExp.h"
#include "gui/Winvar.h"
#include "library/DepthGuard.h"
#include "library/List.h"
#include "library/Str.h"

class koDemoFile;
class koFile;
class koGuiScriptList;
class koMaterial;
class koParser;
class koUserInterfaceLocal;
class koWindow;
struct sysEvent_s;

constexpr uint32_t WIN_BORDER = 0x00000004;
constexpr uint32_t WIN_FOCUS = 0x00000020;
constexpr uint32_t WIN_CAPTURE = 0x00000040;
constexpr uint32_t WIN_MODAL = 0x00000200;
constexpr uint32_t WIN_INTRANSITION = 0x00000400;
constexpr uint32_t WIN_CANFOCUS = 0x00000800;
constexpr uint32_t WIN_SELECTED = 0x00001000;
constexpr uint32_t WIN_TRANSFORM = 0x00002000;
constexpr uint32_t WIN_HOLDCAPTURE = 0x00004000;
constexpr uint32_t WIN_NOWRAP = 0x00008000;
constexpr uint32_t WIN_NOCLIP = 0x00010000;
constexpr uint32_t WIN_INVERTRECT = 0x00020000;
constexpr uint32_t WIN_NATURALMATSCALE = 0x00040000;
constexpr uint32_t WIN_NOCURSOR = 0x00080000;
constexpr uint32_t WIN_MENUGUI = 0x00100000;
constexpr uint32_t WIN_SHOWCOORDS = 0x00400000;
constexpr uint32_t WIN_SHOWTIME = 0x00800000;
constexpr uint32_t WIN_WANTENTER = 0x01000000;
constexpr uint32_t WIN_DESKTOP = 0x10000000;

constexpr int SCRIPT_COUNT = 33;
constexpr int ON_ACTION = 2;
constexpr int ON_INIT = 18;

struct koWindowNameIndex;

struct drawWin_t {
    koWindow* win;
};

// An "onTime" block: its script runs once the window's time line reaches
// `time`.
struct onTimeEvent_t {
    int time;
    koGuiScriptList* event;
    bool pending;
};

// An "onNamedEvent" block.
struct koNamedEvent {
    koStr mName;
    koGuiScriptList* mEvent;
};

// A running transition of one variable: an accelerating, a constant-speed
// and a decelerating phase. Save games store the fields from startTime to
// the end of the segment as one block.
struct koTransitionData {
    koWinVar* target;
    int varOffset;
    float startTime;
    float accelTime;
    float linearTime;
    float decelTime;
    koVec4 startValue;
    koVec4 endValue;
    koExtrapolate<koVec4> segment;
};
static_assert(offsetof(koTransitionData, segment) + sizeof(koExtrapolate<koVec4>) -
                      offsetof(koTransitionData, startTime) ==
                  128,
              "the saved block of a transition");

// Nesting limits of definition text and of scripts running scripts: text
// from outside must not exhaust the stack.
constexpr int MAX_WINDOW_NESTING = 128;
constexpr int MAX_EXPRESSION_NESTING = 512;
constexpr int MAX_SCRIPT_NESTING = 64;
constexpr int MAX_SCRIPT_RUNS = 4096;

// What an empty window and one script statement or parameter hold in memory,
// as all loaded assets count them together. A window costs kilobytes
// whatever its text, every interactive copy of a GUI reads its file again,
// and a pack can name a GUI any number of times: the windows, script items
// and definition text of all loaded GUIs are bounded by what all loaded
// assets may hold, not each GUI or each kind by a bound of its own.
constexpr int64_t HELD_WINDOW_BYTES = 8192;
constexpr int64_t HELD_SCRIPT_ITEM_BYTES = 128;

// Reads a yes/no text: true/yes/on, false/no/off or a number; false (and
// `out` untouched) when the text is empty.
bool ParseBoolValue(const char* text, bool& out);

// Milliseconds from `then` to `now`, in 64 bits. Mends a fault: times
// restored from a save game or given by a script may lie further apart than
// an int holds, and their int difference overflowed.
inline long long GuiTimeSince(int now, int then) {
    return static_cast<long long>(now) - static_cast<long long>(then);
}

class koWindow {
public:
    // False when another window passes what all loaded assets may hold: the
    // definition the parse stands at (a keyword read, its name next) is
    // skipped, and the first skip of a parse of `ui` is said with the file
    // and line.
    static bool RoomForWindow(koUserInterfaceLocal* ui, koParser* src);
    koWindow(koUserInterfaceLocal* gui);
    koWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    virtual ~koWindow();      // 0, 1
    virtual int Allocated();  // 2
    virtual koWinVar* GetWinVarByName(const char* varName, bool fixup = false,
                                      drawWin_t** owner = nullptr);                 // 3
    virtual bool Parse(koParser* src, bool rebuild = true);                         // 4
    virtual const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals);  // 5
    virtual void Redraw(float x, float y);                                          // 6
    virtual void ArchiveToDictionary(koDict* dict, bool useNames = true);           // 7
    virtual void InitFromDictionary(koDict* dict, bool byName = true);              // 8
    virtual void PostParse() {}                                                     // 9
    virtual void Init();                                                            // 10
    virtual void Activate(bool activate, koStr& act);                               // 11
    virtual void Trigger();                                                         // 12
    virtual void GainFocus() {}                                                     // 13
    virtual void LoseFocus() {}                                                     // 14
    virtual void GainCapture() {}                                                   // 15
    virtual void LoseCapture() { flags &= ~WIN_CAPTURE; }                           // 16
    virtual void Sized() {}                                                         // 17
    virtual void Moved() {}                                                         // 18
    virtual void Draw(int time, float x, float y);                                  // 19
    virtual void MouseExit();                                                       // 20
    virtual void MouseEnter();                                                      // 21
    virtual void DrawBackground(const koRectangle& drawRect);                       // 22
    virtual const char* RouteMouseCoords(float xd, float yd);                       // 23
    virtual void SetBuddy(koWindow*) {}                                             // 24
    virtual void HandleBuddyUpdate(koWindow*) {}                                    // 25
    virtual void StateChanged(bool redraw);                                         // 26
    virtual void ReadFromDemoFile(koDemoFile*, bool = true) {}                      // 27
    virtual void WriteToDemoFile(koDemoFile*) {}                                    // 28
    virtual void WriteToSaveGame(koFile* savefile);                                 // 29
    virtual void ReadFromSaveGame(koFile* savefile);                                // 30
    virtual void HasAction() {}                                                     // 31
    virtual void HasScripts() {}                                                    // 32
    virtual void RunNamedEvent(const char* eventName);                              // 33
    virtual bool ParseInternalVar(const char* name, koParser* src);                 // 34

    koWindow(const koWindow&) = delete;
    koWindow& operator=(const koWindow&) = delete;

    static koCVar gui_debug;
    static koCVar gui_edit;
    // One press action and one release action per event: the desktop clears
    // these before it routes an event.
    static bool actionDownRun;
    static bool actionUpRun;

    // Tree.
    void AddChild(koWindow* win);
    void AddChildWindow(koWindow* win);
    bool InsertChild(koWindow* win, koWindow* before);
    int GetChildCount() const { return drawWindows.Num(); }
    koWindow* GetChild(int index) const { return drawWindows[index].win; }
    int ChildCount() const { return children.Num(); }
    drawWin_t* FindChildByName(const char* name);
    koWindow* GetParent() const { return parent; }
    koUserInterfaceLocal* GetGui() const { return gui; }
    koDeviceContext* GetDC() const { return dc; }
    void SetDC(koDeviceContext* d);
    void SetFlag(unsigned int f) { flags |= f; }
    void ClearFlag(unsigned int f) { flags &= ~f; }
    unsigned int GetFlags() const { return flags; }
    const char* GetName() const { return name.c_str(); }
    void SetName(const char* n) { name = n; }
    const koStr& GetDefKeyword() const { return defKeyword; }
    void SetDefKeyword(const char* k) { defKeyword = k; }

    // Variables.
    koWinVar* FindDefinedVarByNameNoCreate(const char* varName) const;
    intptr_t GetWinVarOffset(koWinVar* wv, drawWin_t* owner);
    void AddUpdateVar(koWinVar* var);
    void AddDefinedVar(koWinVar* var) { definedVars.AddUnique(var); }
    bool SetInternalVarValue(const char* varName, const char* value);
    void SetChildWinVarVal(const char* name, const char* var, const char* val);
    int NumUpdateVars() const { return updateVars.Num(); }
    int NumDefinedVars() const { return definedVars.Num(); }
    koRegisterList& GetRegisterList() { return regList; }
    void DisableRegister(const char* regName);

    // Definition text.
    void SetInitialState(const char* name);
    void SetWindowDefType(const char* keyword);
    bool ParseScriptEntry(const char* name, koParser* src);
    bool ParseScript(koParser* src, koGuiScriptList& list, int* timeParm = nullptr, bool elseBlock = false);
    // True when another script item passes what all loaded assets may hold;
    // said once a parse.
    bool AtScriptBound(koParser* src);
    bool ParseRegEntry(const char* name, koParser* src);
    void ParseString(koParser* src, koStr& out);
    void ParseVec4(koParser* src, koVec4& out);
    int NumTimeLineEvents() const { return timeLineEvents.Num(); }
    const onTimeEvent_t* TimeLineEvent(int i) const { return timeLineEvents[i]; }
    int NumNamedEvents() const { return namedEvents.Num(); }
    const koNamedEvent* NamedEvent(int i) const { return namedEvents[i]; }

    static const char* ScriptNames[SCRIPT_COUNT];
    struct regVar_t {
        const char* name;
        int type;
    };
    static const regVar_t RegisterVars[];
    static const int NumRegisterVars;

    // Expressions: compiled while the definition is parsed into operations
    // over the window's register table. Register 0 is the GUI time.
    int ParseExpression(koParser* src, koWinVar* var = nullptr, long component = 0);
    // Evaluates when needed and answers register `test` (0 outside the
    // table); a negative test or `force` always evaluates.
    float EvalRegs(int test = -1, bool force = false);
    void EvaluateRegisters(float* registers);
    // Resolves the names of variables that were not declared yet when an
    // expression named them.
    void FixupParms();
    int NumOps() const { return numOps; }
    const wexpOp_t& Op(int i) const { return ops[i]; }
    const koList<float>& ExpressionRegisters() const { return expressionRegisters; }

    // Scripts the window owns, by event index.
    void SetScript(int index, koGuiScriptList* list);
    koGuiScriptList* GetScript(int index) const { return scripts[index]; }

    // Fonts.
    void SetFont();
    float GetMaxCharHeight();
    float GetMaxCharWidth();

    // Queries.
    bool ContainsStateVars() const;
    bool Interactive() const;
    int Size();

    // Layout and drawing.
    void SetupFromState();
    void SetupBackground();
    void CalcClientRect(float xofs, float yofs);
    void CalcRects(float x, float y);
    void SetupTransforms(float x, float y);
    bool Contains(float x, float y) const;
    bool Contains(const koRectangle& sr, float x, float y) const;
    void ScreenToClient(koRectangle* r) const;
    void ClientToScreen(koRectangle* r) const;
    void DebugDraw(int time, float x, float y);
    // Events and focus. Focus and capture live on the desktop.
    koWindow* SetFocus(koWindow* w, bool scripts = true);
    koWindow* SetCapture(koWindow* w);
    void ResetCapture();
    koWindow* GetFocusedChild();
    koWindow* GetCaptureChild();
    bool RunScript(int n);
    bool RunScriptList(koGuiScriptList* list);
    void AddCommand(const char* text);
    void ResetCinematics();
    // Stops every script list of the tree from running (its GUI was
    // replaced while it ran).
    void RetireScripts();
    // The GUI this window belongs to: a window follows its parent's.
    koUserInterfaceLocal* ResolveGui();

    // The time step of the window tree; the desktop runs it at most once
    // per 16 ms of GUI time. False when the step did not run.
    bool RunTimeEvents(int time);
    void Time();
    void ResetTime(int t);
    void AddTransition(koWinVar* dest, const koVec4& from, const koVec4& to, int time, float accelTime,
                       float decelTime);
    void StartTransition() { flags |= WIN_INTRANSITION; }
    void Transition();
    int NumTransitions() const;
    void StopTransitions() { transitions.Clear(); }
    // Binds transitions read from a save game, whose targets still hold the
    // name of their owning window, to the variables their codes stand for.
    void FixupTransitions();
    // The built-in variable that a saved transition's code stands for, or
    // null for any other code.
    koWinVar* TransitionVarByCode(int code);

    // Save records (the tree's changing state; the definition is parsed
    // anew before a read).
    static void WriteSaveGameString(const char* string, koFile* savefile);
    static void ReadSaveGameString(koStr& string, koFile* savefile);
    void WriteSaveGameTransition(koTransitionData& trans, koFile* savefile);
    void ReadSaveGameTransition(koTransitionData& trans, koFile* savefile);
    // True when the last record read ran out of bytes or held a length or
    // count that could not fit them; the rest of that record was skipped.
    static bool SaveRecordDamaged();
    int GetLastTimeRun() const { return lastTimeRun; }
    bool IsHovered() const;

    // Tab containers, their pages, frames and separator lines; none of these
    // is virtual, so the base keeps exactly its 35 slots.
    bool IsTabContainerDef() const { return defKeyword.Icmp("tabContainerDef") == 0; }
    bool IsTabDef() const { return defKeyword.Icmp("tabDef") == 0; }
    int GetTabContainerTabCount() const;
    koWindow* GetTabContainerTabWindow(int index) const;
    int GetTabContainerRequestedTabIndex();
    int GetTabContainerTabAt(float x, float y);
    void UpdateTabContainerState(bool runScripts);
    void DrawTabContainerTabs();
    void DrawBorderAndCaption(const koRectangle& rect);

    // Credit and spline windows: text that flies into place with trails.
    bool IsCreditDef() const { return defKeyword.Icmp("creditDef") == 0; }
    bool IsSplineDef() const { return defKeyword.Icmp("splineDef") == 0; }
    bool IsRetailSplineWindow() const { return IsCreditDef() || IsSplineDef(); }
    // Makes one of the fly-in's variables on first request; null for any
    // other name.
    koWinVar* CreateRetailGuiVar(const char* varName);
    void HandleRetailSpecialVars();
    void UpdateRetailCreditActivation();
    // Draws the running fly-in; false when the text is to be drawn normally.
    bool DrawRetailTextEffect(const koVec4& color);

    const koRectangle& GetDrawRect() const { return drawRect; }
    const koRectangle& GetClientRect() const { return clientRect; }
    const koRectangle& GetTextRect() const { return textRect; }
    const koMaterial* GetBackground() const { return background; }

protected:
    int ParseExpressionPriority(koParser* src, int priority, koWinVar* var = nullptr, long component = 0);
    int ParseEmitOp(koParser* src, long a, wexpOpType_t opType, int priority, wexpOp_t** opp = nullptr);
    int ParseTerm(koParser* src, koWinVar* var = nullptr, long component = 0);
    int EmitOp(long a, long b, wexpOpType_t opType, wexpOp_t** opp = nullptr);
    wexpOp_t* ExpressionOp();
    int ExpressionTemporary();
    int ExpressionConstant(float f);
    void ReserveTimeRegister();
    void ClearEventLists();
    void FreeExpressions();
    // The shared evaluation registers must not be taken for a new window's
    // when one is later built at the same address.
    static void ForgetLastEval(const koWindow* win);

    // A kind of window's own variables, found by name in any case before the
    // ones every window has.
    struct namedVar_t {
        const char* name;
        koWinVar* var;
    };
    koWinVar* LookupWinVar(const char* varName, std::initializer_list<namedVar_t> own, bool fixup,
                           drawWin_t** owner);

    void CommonInit();
    void CleanUp();
    koWinVar* BuiltinVar(int index);
    void TabNavigate();
    void TimeStep(int time);
    bool HandleMouseButton(const sysEvent_s* event, bool* updateVisuals, const char*& result);
    bool PassToFocused(const sysEvent_s* event, bool* updateVisuals, const char*& result);
    bool IsTabContainer() const { return defKeyword.Icmp("tabContainerDef") == 0; }

public:
    koStr cmd;
    float actualX;
    float actualY;
    int childID;
    unsigned int flags;
    int lastTimeRun;
    koRectangle drawRect;
    koRectangle clientRect;
    koVec2 origin;
    int timeLine;
    float xOffset;
    float yOffset;
    float forceAspectWidth;
    float forceAspectHeight;
    float matScalex;
    float matScaley;
    float borderSize;
    float textAlignx;
    float textAligny;
    uint8_t screenAlignX;
    uint8_t screenAlignY;
    koStr name;
    koStr comment;
    koStr defKeyword;
    int tabActiveIndex;
    bool tabActiveSet;
    koWinVec2 shear;
    int8_t textShadow;
    uint8_t fontNum;
    uint8_t cursor;
    int8_t textAlign;

    koWinBool noTime;
    koWinBool visible;
    koWinBool noEvents;
    koWinRectangle rect;
    koWinVec4 backColor;
    koWinFloatPtr backColorComp[4];
    koWinVec4 matColor;
    koWinFloatPtr matColorComp[4];
    koWinVec4 foreColor;
    koWinFloatPtr foreColorComp[4];
    koWinVec4 hoverColor;
    koWinFloatPtr hoverColorComp[4];
    koWinVec4 borderColor;
    koWinFloatPtr borderColorComp[4];
    koWinFloat textScale;
    koWinFloat rotate;
    koWinStr text;
    koWinBackground backGroundName;
    koWinFloat textSpacing;
    koWinFloat textStyle;
    koWinInt itemHeight;
    koWinInt scrollbar;
    koWinStr backgroundHover;
    koWinStr backgroundFocus;
    koWinStr backgroundLine;
    koWinStr backgroundGreyed;
    koWinStr tabTextScales;
    koWinInt cvarMin;
    koWinStr model1;
    koWinStr skin;

    koDefinedVarList definedVars;
    koList<koWinVar*> updateVars;
    // The members of updateVars: every reference to a bound variable adds
    // it again, and a definition may hold any number of them.
    std::unordered_set<const koWinVar*> updateVarSet;
    koRectangle textRect;
    const koMaterial* background;
    koWindow* parent;
    koList<koWindow*> children;
    koList<drawWin_t> drawWindows;
    // Where this window sits among the drawn children of drawParent, and,
    // on the root of a drawn tree, the index of every window of that tree by
    // name, so that looking a name up does not walk the whole tree.
    koWindow* drawParent;
    int drawIndex;
    koWindowNameIndex* nameIndex;
    koStr indexedName;
    static bool DrawsBefore(const koWindow* a, const koWindow* b);
    koWindow* focusedChild;
    koWindow* captureChild;
    koWindow* overChild;
    bool hover;
    koDeviceContext* dc;
    koUserInterfaceLocal* gui;
    koGuiScriptList* scripts[SCRIPT_COUNT];
    koRegisterList regList;
    wexpOp_t ops[MAX_EXPRESSION_OPS];
    int numOps;
    koList<float> expressionRegisters;
    // Per register: an operation result rather than a constant. Kept per
    // window, so no parse state is saved around a child's body. Mends a
    // fault: with one table shared by all windows, a "definevec4" inside a
    // child compiled into the desktop's registers against the child's marks,
    // and could take a temporary of the desktop for a constant.
    koList<bool> registerIsTemporary;
    koList<onTimeEvent_t*> timeLineEvents;
    koList<koTransitionData> transitions;
    koList<koNamedEvent*> namedEvents;
    // The first of namedEvents of each name, which is the one that runs.
    std::unordered_map<std::string, int, koNoCaseKeyHash, koNoCaseKeyEqual> namedEventPositions;
    koWinBool hideCursor;
    bool creditActive;
    int splineStartTime;
};

#endif
