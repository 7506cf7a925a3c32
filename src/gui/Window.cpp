/*
 * Builds, searches and takes apart the window tree of a GUI, and finds the variables that
 * definitions, scripts and transitions name. Ownership runs through children; drawing order runs
 * through drawWindows, with drawParent and drawIndex as the way back up. The root of a drawn tree
 * holds an index of its windows by name, and code that makes or cuts a draw link has to update
 * that index in step. Variable names are tried on the window itself first and then, if the caller
 * allows it, as a "window::variable" path from the desktop.
 */
#include "gui/Window.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/Session.h"
#include "gui/GuiMaterials.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/WindowTabs.h"
#include "library/NameHash.h"
#include "library/Parser.h"
#include "library/Token.h"

koCVar koWindow::gui_debug("gui_debug", "0", CVF_BOOL | CVF_GUI | CVF_STATIC, "",
                           koCmdSystem::ArgCompletion_Boolean);
koCVar koWindow::gui_edit("gui_edit", "0", CVF_BOOL | CVF_GUI | CVF_STATIC, "",
                          koCmdSystem::ArgCompletion_Boolean);

// A defaulted material is returned like any other, but its sort is left unchanged.
const koMaterial* GUI_FindMaterial(const char* name) {
    const koMaterial* material = guiMaterials->Find(name);
    if (material != nullptr && !guiMaterials->IsDefaulted(material)) {
        guiMaterials->SetSort(material, GUI_MATERIAL_SORT);
    }
    return material;
}

// The built-in variables by name, with the code under which save games
// store a transition's target (-1: never a transition target).
enum {
    BV_NOTIME,
    BV_BACKGROUND,
    BV_VISIBLE,
    BV_RECT,
    // A colour takes five indices, the whole vector and then its four components, so BV_BACKCOLOR
    // is 4, BV_MATCOLOR 9 and BV_TEXTSCALE 29. BuiltinVar relies on this stride and on the order
    // of the five colours.
    BV_BACKCOLOR,
    BV_MATCOLOR = BV_BACKCOLOR + 5,
    BV_FORECOLOR = BV_MATCOLOR + 5,
    BV_HOVERCOLOR = BV_FORECOLOR + 5,
    BV_BORDERCOLOR = BV_HOVERCOLOR + 5,
    BV_TEXTSCALE = BV_BORDERCOLOR + 5,
    BV_ROTATE,
    BV_SHEAR,
    BV_NOEVENTS,
    BV_TEXT,
    BV_HIDECURSOR,
    BV_TEXTSPACING,
    BV_TEXTSTYLE,
    BV_ITEMHEIGHT,
    BV_SCROLLBAR,
    BV_BACKGROUNDHOVER,
    BV_BACKGROUNDFOCUS,
    BV_BACKGROUNDLINE,
    BV_BACKGROUNDGREYED,
    BV_TABTEXTSCALES,
    BV_CVARMIN,
    BV_MODEL1,
    BV_SKIN,
};

struct builtinVar_t {
    const char* name;
    int index;
    int code;
};

// Entries may change place, but a code must keep its number, or a saved transition would come back
// on another variable or on none. Two names may share one variable, as background and
// backGroundName do.
static const builtinVar_t builtinVars[] = {
    {"notime", BV_NOTIME, -1},
    {"background", BV_BACKGROUND, -1},
    {"backGroundName", BV_BACKGROUND, -1},
    {"visible", BV_VISIBLE, -1},
    {"rect", BV_RECT, 424},
    {"backColor", BV_BACKCOLOR, 472},
    {"backColor_r", BV_BACKCOLOR + 1, 520},
    {"backColor_g", BV_BACKCOLOR + 2, 568},
    {"backColor_b", BV_BACKCOLOR + 3, 616},
    {"backColor_w", BV_BACKCOLOR + 4, 664},
    {"matColor", BV_MATCOLOR, 712},
    {"matColor_r", BV_MATCOLOR + 1, 760},
    {"matColor_g", BV_MATCOLOR + 2, 808},
    {"matColor_b", BV_MATCOLOR + 3, 856},
    {"matColor_w", BV_MATCOLOR + 4, 904},
    {"foreColor", BV_FORECOLOR, 952},
    {"foreColor_r", BV_FORECOLOR + 1, 1000},
    {"foreColor_g", BV_FORECOLOR + 2, 1048},
    {"foreColor_b", BV_FORECOLOR + 3, 1096},
    {"foreColor_w", BV_FORECOLOR + 4, 1144},
    {"hoverColor", BV_HOVERCOLOR, 1192},
    {"hoverColor_r", BV_HOVERCOLOR + 1, 1240},
    {"hoverColor_g", BV_HOVERCOLOR + 2, 1288},
    {"hoverColor_b", BV_HOVERCOLOR + 3, 1336},
    {"hoverColor_w", BV_HOVERCOLOR + 4, 1384},
    {"borderColor", BV_BORDERCOLOR, 1432},
    {"borderColor_r", BV_BORDERCOLOR + 1, 1480},
    {"borderColor_g", BV_BORDERCOLOR + 2, 1528},
    {"borderColor_b", BV_BORDERCOLOR + 3, 1576},
    {"borderColor_w", BV_BORDERCOLOR + 4, 1624},
    {"textScale", BV_TEXTSCALE, 1672},
    {"rotate", BV_ROTATE, 1704},
    {"shear", BV_SHEAR, 280},
    {"noEvents", BV_NOEVENTS, -1},
    {"text", BV_TEXT, -1},
    {"hidecursor", BV_HIDECURSOR, -1},
    {"textspacing", BV_TEXTSPACING, -1},
    {"textstyle", BV_TEXTSTYLE, -1},
    {"itemheight", BV_ITEMHEIGHT, -1},
    {"scrollbar", BV_SCROLLBAR, -1},
    {"backgroundHover", BV_BACKGROUNDHOVER, -1},
    {"backgroundFocus", BV_BACKGROUNDFOCUS, -1},
    {"backgroundLine", BV_BACKGROUNDLINE, -1},
    {"backgroundGreyed", BV_BACKGROUNDGREYED, -1},
    {"tabTextScales", BV_TABTEXTSCALES, -1},
    {"cvarMin", BV_CVARMIN, -1},
    {"model1", BV_MODEL1, -1},
    {"skin", BV_SKIN, -1},
};

// The result FindChildByName points to when a window matches its own name, since it has no draw
// list entry at hand. The next such match in any window overwrites it, so callers must use it at
// once.
static drawWin_t dw;

// The windows of one drawn tree by name (compared without regard to case),
// each name's windows in depth-first order.
struct koWindowNameIndex {
    // The order is worked out from the live draw links. Windows in a set may be renumbered only in
    // ways that keep their order among themselves, or the set can no longer find them.
    struct drawOrder_t {
        bool operator()(const koWindow* a, const koWindow* b) const { return koWindow::DrawsBefore(a, b); }
    };
    // Ignores case just as nameEqual_t does; the map needs names that compare equal to have equal
    // hashes.
    struct nameHash_t {
        size_t operator()(const std::string& name) const { return koNameHashNoCase()(name.c_str()); }
    };
    struct nameEqual_t {
        bool operator()(const std::string& a, const std::string& b) const {
            return koStr::Icmp(a.c_str(), b.c_str()) == 0;
        }
    };
    typedef std::set<koWindow*, drawOrder_t> windows_t;
    std::unordered_map<std::string, windows_t, nameHash_t, nameEqual_t> byName;
    size_t count = 0;

    void Add(koWindow* w) {
        // The name is copied because the window may be renamed later, and Remove must look under
        // the name it was filed by. Adding a window twice under one name changes nothing, the
        // count included.
        w->indexedName = w->name;
        if (byName[w->indexedName.c_str()].insert(w).second) {
            count++;
        }
    }
    void Remove(koWindow* w) {
        auto it = byName.find(w->indexedName.c_str());
        if (it != byName.end() && it->second.erase(w) != 0) {
            count--;
            // A name without windows is dropped, so a name found in the map has at least one
            // window.
            if (it->second.empty()) {
                byName.erase(it);
            }
        }
    }
};

namespace {

koWindow* DrawRoot(koWindow* w) {
    while (w->drawParent != nullptr) {
        w = w->drawParent;
    }
    return w;
}

int DrawDepth(const koWindow* w) {
    int depth = 0;
    for (; w->drawParent != nullptr; w = w->drawParent) {
        depth++;
    }
    return depth;
}

// Every window of a drawn subtree, the subtree's root first.
void CollectDrawnTree(koWindow* top, std::vector<koWindow*>& out) {
    out.push_back(top);
    // The output serves as the queue: the loop starts at the entry just added and goes on while
    // children are appended behind it. Entries that were in the list before are not visited.
    for (size_t i = out.size() - 1; i < out.size(); i++) {
        koWindow* w = out[i];
        for (int j = 0; j < w->drawWindows.Num(); j++) {
            out.push_back(w->drawWindows[j].win);
        }
    }
}

// Takes a subtree now drawn below another tree's window into that tree's
// index, the smaller index into the larger.
void JoinNameIndex(koWindow* child) {
    // The child's drawParent and drawIndex must be set by now, since the root is found through the
    // one and the sets are sorted by both.
    koWindow* root = DrawRoot(child);
    if (root->nameIndex == nullptr) {
        root->nameIndex = new koWindowNameIndex();
        root->nameIndex->Add(root);
    }
    koWindowNameIndex* joined = child->nameIndex;
    child->nameIndex = nullptr;
    // A window that has had nothing drawn below it has no index, so it is the only one to add.
    if (joined == nullptr) {
        root->nameIndex->Add(child);
        return;
    }
    // Only the smaller index is refiled. When a subtree of 500 windows joins a tree of 3, the two
    // are swapped and 3 windows are added instead of 500. The order inside the larger one still
    // holds, because gaining a parent does not reorder a subtree.
    if (joined->count > root->nameIndex->count) {
        std::swap(joined, root->nameIndex);
    }
    for (auto& entry : joined->byName) {
        for (koWindow* w : entry.second) {
            root->nameIndex->Add(w);
        }
    }
    delete joined;
    // a root may have been renamed by its own definition after it was indexed
    root->nameIndex->Remove(child);
    root->nameIndex->Add(child);
}

// Takes a drawn subtree out of its tree's index before it leaves the tree.
void LeaveNameIndex(koWindow* top) {
    // Must run while the draw links are still in place: the root that holds the index is reached
    // through them, and the sets need them to find each window.
    koWindowNameIndex* index = DrawRoot(top)->nameIndex;
    if (index == nullptr) {
        return;
    }
    std::vector<koWindow*> windows;
    CollectDrawnTree(top, windows);
    for (koWindow* w : windows) {
        index->Remove(w);
    }
}

}  // namespace

bool koWindow::DrawsBefore(const koWindow* a, const koWindow* b) {
    if (a == b) {
        return false;
    }
    // Both sides are first raised to the same depth and then climb together until they are
    // siblings, whose drawIndex decides. If a is child 0 of the root's child 2 and b is the root's
    // child 3, a climbs one step and 2 < 3 puts it first.
    int depthA = DrawDepth(a);
    int depthB = DrawDepth(b);
    const koWindow* x = a;
    const koWindow* y = b;
    for (; depthA > depthB; depthA--) {
        x = x->drawParent;
    }
    for (; depthB > depthA; depthB--) {
        y = y->drawParent;
    }
    if (x == y) {
        return x == a;  // an ancestor comes before what is drawn below it
    }
    while (x->drawParent != y->drawParent) {
        x = x->drawParent;
        y = y->drawParent;
    }
    return x->drawIndex < y->drawIndex;
}

koWindow::koWindow(koUserInterfaceLocal* ui) : koWindow(nullptr, ui) {}

koWindow::koWindow(koDeviceContext* d, koUserInterfaceLocal* ui)
    : actualX(0.0f),
      actualY(0.0f),
      updateVars(16),
      children(16),
      drawWindows(16),
      drawParent(nullptr),
      drawIndex(0),
      nameIndex(nullptr),
      dc(d),
      gui(ui),
      numOps(0),
      expressionRegisters(16),
      registerIsTemporary(16) {
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        scripts[i] = nullptr;
    }
    CommonInit();
    // The destructor takes the same amount off again, so the total follows the number of live
    // windows.
    koAssetMemory::Count(HELD_WINDOW_BYTES);
}

koWindow::~koWindow() {
    koAssetMemory::Count(-HELD_WINDOW_BYTES);
    // The window leaves the index before its link is cleared, as the index belongs to the root
    // above it.
    if (drawParent != nullptr) {
        LeaveNameIndex(this);
        drawParent = nullptr;
    }
    // CleanUp still removes drawn children from the name index, so the index is deleted after it.
    CleanUp();
    delete nameIndex;
    nameIndex = nullptr;
    // Mends a fault: a window later made at the same address passed for the
    // one whose results the shared registers hold, and was not evaluated.
    ForgetLastEval(this);
    // Mends a fault: a window that went while its tree lived on (a
    // definition that rebuilds part of the tree) stayed the desktop's focus,
    // capture or mouse-over window, a pointer to freed memory.
    koWindow* desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
    if (desktop != nullptr && desktop != this) {
        if (desktop->focusedChild == this) {
            desktop->focusedChild = nullptr;
        }
        if (desktop->captureChild == this) {
            desktop->captureChild = nullptr;
        }
    }
    if (parent != nullptr && parent->overChild == this) {
        parent->overChild = nullptr;
    }
}

// Runs in the constructor and at the end of CleanUp. It overwrites pointers without freeing them,
// so whatever they own must be gone by then.
void koWindow::CommonInit() {
    childID = 0;
    flags = 0;
    lastTimeRun = 0;
    origin.Zero();
    timeLine = -1;
    xOffset = yOffset = 0.0f;
    forceAspectWidth = 640.0f;
    forceAspectHeight = 480.0f;
    matScalex = matScaley = 1.0f;
    borderSize = 0.0f;
    textAlignx = textAligny = 0.0f;
    screenAlignX = screenAlignY = 0;
    defKeyword = "windowDef";
    tabActiveIndex = -1;
    tabActiveSet = false;
    textShadow = 0;
    fontNum = 0;
    cursor = 0;
    textAlign = 0;
    hover = false;
    numOps = 0;
    background = nullptr;
    parent = nullptr;
    focusedChild = nullptr;
    captureChild = nullptr;
    overChild = nullptr;
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        scripts[i] = nullptr;
    }
    creditActive = false;
    splineStartTime = -1;

    noTime = false;
    visible = true;
    noEvents = false;
    rotate = 0.0f;
    textScale = 0.35f;
    backColor = koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    borderColor = koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    foreColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    hoverColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    matColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    backGroundName = "";
    hideCursor = false;
    shear.Zero();

    // Ties each component variable to one float of its colour, so that backColor_r refers to part
    // of backColor and not to a value of its own. The addresses lie inside this window.
    koWinVec4* colors[5] = {&backColor, &matColor, &foreColor, &hoverColor, &borderColor};
    koWinFloatPtr* comps[5] = {backColorComp, matColorComp, foreColorComp, hoverColorComp, borderColorComp};
    for (int c = 0; c < 5; c++) {
        for (int i = 0; i < 4; i++) {
            comps[c][i].SetTarget(colors[c]->ComponentPtr(i));
            comps[c][i].SetColorVar(colors[c]);
        }
    }
}

void koWindow::CleanUp() {
    regList.Reset();
    FreeExpressions();
    for (int i = 0; i < namedEvents.Num(); i++) {
        delete namedEvents[i]->mEvent;
        delete namedEvents[i];
    }
    namedEvents.Clear();
    namedEventPositions.clear();
    // Drawn children are unlinked while they are all still alive. Their destructors then find no
    // drawParent and do not reach back into this window's index.
    for (int i = 0; i < drawWindows.Num(); i++) {
        LeaveNameIndex(drawWindows[i].win);
        drawWindows[i].win->drawParent = nullptr;
    }
    drawWindows.Clear();
    // This list owns the child windows; drawWindows only pointed at them and was emptied first.
    children.DeleteContents(true);
    definedVars.DeleteContents();
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        delete timeLineEvents[i]->event;
        delete timeLineEvents[i];
    }
    timeLineEvents.Clear();
    updateVars.Clear();
    updateVarSet.clear();
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        delete scripts[i];
        scripts[i] = nullptr;
    }
    CommonInit();
}

koWinVar* koWindow::BuiltinVar(int index) {
    // With BV_BACKCOLOR at 4, index 16 gives colour 12 / 5 = 2, foreColor, and part 12 % 5 = 2.
    // Part 0 is the whole vector, so part 2 is component 1, foreColor_g.
    if (index >= BV_BACKCOLOR && index < BV_TEXTSCALE) {
        const int color = (index - BV_BACKCOLOR) / 5;
        const int comp = (index - BV_BACKCOLOR) % 5;
        koWinVec4* vars[5] = {&backColor, &matColor, &foreColor, &hoverColor, &borderColor};
        koWinFloatPtr* comps[5] = {backColorComp, matColorComp, foreColorComp, hoverColorComp,
                                   borderColorComp};
        return comp == 0 ? static_cast<koWinVar*>(vars[color]) : &comps[color][comp - 1];
    }
    switch (index) {
        case BV_NOTIME:
            return &noTime;
        case BV_BACKGROUND:
            return &backGroundName;
        case BV_VISIBLE:
            return &visible;
        case BV_RECT:
            return &rect;
        case BV_TEXTSCALE:
            return &textScale;
        case BV_ROTATE:
            return &rotate;
        case BV_SHEAR:
            return &shear;
        case BV_NOEVENTS:
            return &noEvents;
        case BV_TEXT:
            return &text;
        case BV_HIDECURSOR:
            return &hideCursor;
        case BV_TEXTSPACING:
            return &textSpacing;
        case BV_TEXTSTYLE:
            return &textStyle;
        case BV_ITEMHEIGHT:
            return &itemHeight;
        case BV_SCROLLBAR:
            return &scrollbar;
        case BV_BACKGROUNDHOVER:
            return &backgroundHover;
        case BV_BACKGROUNDFOCUS:
            return &backgroundFocus;
        case BV_BACKGROUNDLINE:
            return &backgroundLine;
        case BV_BACKGROUNDGREYED:
            return &backgroundGreyed;
        case BV_TABTEXTSCALES:
            return &tabTextScales;
        case BV_CVARMIN:
            return &cvarMin;
        case BV_MODEL1:
            return &model1;
        case BV_SKIN:
            return &skin;
        default:
            return nullptr;
    }
}

//
// Tree
//

void koWindow::AddChild(koWindow* win) {
    if (win == nullptr) {
        return;
    }
    // From here on this window owns the child, and CleanUp deletes it. The child takes over the
    // GUI, but keeps a device context it already has.
    win->parent = this;
    win->gui = gui;
    if (win->dc == nullptr) {
        win->dc = dc;
    }
    win->childID = children.Append(win);
}

// AddChild alone makes a window that is owned but neither drawn nor found by name; the draw entry
// and the index do the rest.
void koWindow::AddChildWindow(koWindow* win) {
    if (win == nullptr) {
        return;
    }
    AddChild(win);
    drawWin_t entry;
    entry.win = win;
    win->drawParent = this;
    win->drawIndex = drawWindows.Append(entry);
    JoinNameIndex(win);
}

// Places the window in drawing order only; in children it still goes last. If before is null or
// not drawn here, the window is appended, and the result is true all the same.
bool koWindow::InsertChild(koWindow* win, koWindow* before) {
    if (win == nullptr) {
        return false;
    }
    AddChild(win);
    drawWin_t entry;
    entry.win = win;
    win->drawParent = this;
    win->drawIndex = drawWindows.Num();
    if (before != nullptr) {
        for (int i = 0; i < drawWindows.Num(); i++) {
            if (drawWindows[i].win == before) {
                drawWindows.Insert(entry, i);
                // The windows behind the new one have moved up and need new numbers. Inserting W
                // before B in A, B, C gives A 0, W 1, B 2, C 3. This must precede the index
                // update, which sorts by these numbers.
                for (int j = i; j < drawWindows.Num(); j++) {
                    drawWindows[j].win->drawIndex = j;
                }
                JoinNameIndex(win);
                return true;
            }
        }
    }
    drawWindows.Append(entry);
    JoinNameIndex(win);
    return true;
}

drawWin_t* koWindow::FindChildByName(const char* childName) {
    if (childName == nullptr) {
        return nullptr;
    }
    if (name.Icmp(childName) == 0) {
        dw.win = this;
        return &dw;
    }
    // The first window of that name after this one in depth-first order is
    // the one the walk below would find, when it is drawn below this one.
    const koWindowNameIndex* index = DrawRoot(this)->nameIndex;
    if (index != nullptr) {
        auto it = index->byName.find(childName);
        if (it == index->byName.end()) {
            return nullptr;
        }
        auto next = it->second.upper_bound(this);
        if (next == it->second.end()) {
            return nullptr;
        }
        koWindow* found = *next;
        // In depth-first order all windows below this one come directly after it. If the nearest
        // later match lies outside this subtree, so do the ones after it, and the search can stop.
        for (const koWindow* w = found->drawParent; w != nullptr; w = w->drawParent) {
            if (w == this) {
                // This points into the parent's draw list, so it holds only until that list
                // changes.
                return &found->drawParent->drawWindows[found->drawIndex];
            }
        }
        return nullptr;
    }
    for (int i = 0; i < drawWindows.Num(); i++) {
        if (drawWindows[i].win->name.Icmp(childName) == 0) {
            return &drawWindows[i];
        }
        drawWin_t* found = drawWindows[i].win->FindChildByName(childName);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// The context goes to all owned children, drawn or not, and replaces one they had. Null is passed
// down too.
void koWindow::SetDC(koDeviceContext* d) {
    dc = d;
    if (dc != nullptr) {
        dc->SetSize(forceAspectWidth, forceAspectHeight);
    }
    for (int i = 0; i < children.Num(); i++) {
        children[i]->SetDC(d);
    }
}

// Takes ownership of the list in each case and deletes it when the index is out of range. The list
// already held at that index must not be passed again, as it is freed before the new one is
// stored.
void koWindow::SetScript(int index, koGuiScriptList* list) {
    if (index < 0 || index >= SCRIPT_COUNT) {
        delete list;
        return;
    }
    delete scripts[index];
    scripts[index] = list;
}

// A window's own ON_INIT script runs before those of its children, and tab state is updated after
// them. While a save game loads the scripts are skipped, but the tree is still walked.
void koWindow::Init() {
    if (scripts[ON_INIT] != nullptr && !session->IsLoadingSaveGame()) {
        RunScript(ON_INIT);
    }
    for (int i = 0; i < children.Num(); i++) {
        children[i]->Init();
    }
    if (IsTabContainer()) {
        UpdateTabContainerState(true);
    }
}

//
// Variables
//

void koWindow::AddUpdateVar(koWinVar* var) {
    // The set answers quickly whether a variable is known, and the list keeps the order of adding.
    // The two must be changed and cleared together.
    if (updateVarSet.insert(var).second) {
        updateVars.Append(var);
    }
}

void koWindow::DisableRegister(const char* regName) {
    koRegister* reg = regList.FindReg(regName);
    if (reg != nullptr) {
        reg->enabled = false;
    }
}

// The window a "window::variable" name starts with: the desktop when its
// name matches, else the desktop's descendant of that name.
static koWindow* FindWindowForPath(koUserInterfaceLocal* gui, const char* winName) {
    koWindow* desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
    if (desktop == nullptr) {
        return nullptr;
    }
    if (koStr::Icmp(desktop->GetName(), winName) == 0) {
        return desktop;
    }
    drawWin_t* entry = desktop->FindChildByName(winName);
    return entry != nullptr ? entry->win : nullptr;
}

koWinVar* koWindow::LookupWinVar(const char* varName, std::initializer_list<namedVar_t> own, bool fixup,
                                 drawWin_t** owner) {
    if (varName != nullptr) {
        // Names passed in come first and so hide built-in ones of the same name.
        for (const namedVar_t& v : own) {
            if (koStr::Icmp(varName, v.name) == 0) {
                return v.var;
            }
        }
    }
    // The qualified call stays on this class's lookup, so an overriding method can call
    // LookupWinVar without ending up in itself again.
    return koWindow::GetWinVarByName(varName, fixup, owner);
}

koWinVar* koWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    if (owner != nullptr) {
        *owner = nullptr;
    }
    if (varName == nullptr) {
        return nullptr;
    }
    koWinVar* retVar = nullptr;
    // Drawing asks for several names per window and frame: compare only the
    // names that start with the same letter.
    const int first = koStr::ToLower(varName[0]);
    for (const builtinVar_t& bv : builtinVars) {
        if (koStr::ToLower(bv.name[0]) == first && koStr::Icmp(varName, bv.name) == 0) {
            retVar = BuiltinVar(bv.index);
            break;
        }
    }

    const int guiPrefix = koStr::FindText(varName, VAR_GUIPREFIX, true);

    koWinVar* defined = definedVars.Find(varName);
    // A variable from the definition wins over a built-in one of the same name.
    if (defined != nullptr) {
        retVar = defined;
    }

    if (retVar != nullptr) {
        // With fixup set, finding a variable also turns off the register of that name; a leading
        // '$' prevents this.
        if (fixup && varName[0] != '$') {
            DisableRegister(varName);
        }
        // A window without a parent, such as the desktop, leaves the owner null even though the
        // variable was found.
        if (owner != nullptr && parent != nullptr) {
            *owner = parent->FindChildByName(name.c_str());
        }
        return retVar;
    }

    retVar = CreateRetailGuiVar(varName);
    if (retVar != nullptr) {
        return retVar;
    }

    const int len = static_cast<int>(std::strlen(varName));
    // A name that holds the GUI prefix and is longer than it gets a string variable on first use.
    // It is kept in definedVars, so later lookups return the same one; this means a lookup can add
    // to the window.
    if (len > VAR_GUIPREFIX_LEN && guiPrefix >= 0) {
        koWinStr* var = new koWinStr();
        var->Init(varName, this);
        definedVars.Append(var);
        return var;
    }

    if (fixup) {
        const int n = koStr::FindText(varName, "::", true);
        // For "Panel::visible" n is 5: the window is "Panel" and the variable starts at offset 7.
        // The inner call passes fixup as false, so it follows no further path and leaves the other
        // window's register on.
        if (n > 0) {
            const koStr winName = koStr(varName).Left(n);
            koWindow* win = FindWindowForPath(gui, winName.c_str());
            if (win != nullptr) {
                return win->GetWinVarByName(varName + n + 2, false, owner);
            }
        }
    }
    return nullptr;
}

// The lower limit also turns away -1, which many table entries share and which would otherwise
// match the first of them, notime.
koWinVar* koWindow::TransitionVarByCode(int code) {
    // 280 is the code of "shear", which no transition can move.
    if (code < 424) {
        return nullptr;
    }
    for (const builtinVar_t& bv : builtinVars) {
        if (bv.code == code) {
            return BuiltinVar(bv.index);
        }
    }
    return nullptr;
}

// Searches neither the built-in variables nor other windows, and adds nothing when the name is
// unknown.
koWinVar* koWindow::FindDefinedVarByNameNoCreate(const char* varName) const {
    return definedVars.Find(varName);
}

// The reverse of TransitionVarByCode: compares addresses in this window and then in those drawn
// below it, and reports the window that matched. The foreColor_r variable of a child gives 1000
// with that child as owner. Entries coded -1 are passed over, so -1 can only mean not found.
intptr_t koWindow::GetWinVarOffset(koWinVar* wv, drawWin_t* owner) {
    for (const builtinVar_t& bv : builtinVars) {
        if (bv.code >= 0 && BuiltinVar(bv.index) == wv) {
            if (owner != nullptr) {
                owner->win = this;
            }
            return bv.code;
        }
    }
    for (int i = 0; i < drawWindows.Num(); i++) {
        const intptr_t ret = drawWindows[i].win->GetWinVarOffset(wv, owner);
        if (ret != -1) {
            return ret;
        }
    }
    return -1;
}

bool koWindow::SetInternalVarValue(const char* varName, const char* value) {
    if (varName == nullptr || value == nullptr) {
        return false;
    }
    const int n = koStr::FindText(varName, "::", true);
    if (n > 0) {
        const koStr winName = koStr(varName).Left(n);
        koWindow* win = FindWindowForPath(gui, winName.c_str());
        if (win == nullptr) {
            return false;
        }
        // The rest of the name is handled by the window found, so the path is resolved from the
        // desktop once per "::".
        return win->SetInternalVarValue(varName + n + 2, value);
    }

    koParser src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS |
                 LEXOPT_BACKSLASH_CONCAT);
    src.LoadMemory(value, static_cast<int>(std::strlen(value)), "SetInternalVarValue");
    koToken token;
    // An empty value yields no token and counts as not set.
    if (!src.ReadToken(&token)) {
        return false;
    }
    const char* guiName = gui != nullptr ? gui->Name() : "<unknown>";
    if (koStr::Icmp(varName, "screenalignx") == 0 || koStr::Icmp(varName, "screenalignh") == 0) {
        if (!ParseScreenAlignXToken(token, screenAlignX)) {
            common->Warning(
                "Window %s in gui %s: unknown screenalignx value '%s' (expected: middle|left|right)",
                name.c_str(), guiName, token.c_str());
        }
        // True means that the name was recognised, even if its value was refused with a warning.
        // An unknown name returns false at the end without one.
        return true;
    }
    if (koStr::Icmp(varName, "screenaligny") == 0 || koStr::Icmp(varName, "screenalignv") == 0) {
        if (!ParseScreenAlignYToken(token, screenAlignY)) {
            common->Warning(
                "Window %s in gui %s: unknown screenaligny value '%s' (expected: middle|top|bottom)",
                name.c_str(), guiName, token.c_str());
        }
        return true;
    }
    return false;
}

void koWindow::SetChildWinVarVal(const char* winName, const char* var, const char* val) {
    koWindow* win = nullptr;
    if (name.Icmp(winName) == 0) {
        dw.win = this;
        win = this;
    } else {
        drawWin_t* entry = FindChildByName(winName);
        win = entry != nullptr ? entry->win : nullptr;
    }
    if (win == nullptr) {
        return;
    }
    // Without fixup the target's register stays on and a "::" in the variable name is not
    // followed.
    koWinVar* wv = win->GetWinVarByName(var, false);
    if (wv != nullptr) {
        wv->Set(val);
        wv->SetEval(false);
    }
}

//
// Fonts and queries
//

void koWindow::SetFont() {
    if (dc != nullptr) {
        dc->SetFont(fontNum);
    }
}

float koWindow::GetMaxCharHeight() {
    if (dc == nullptr) {
        return 0.0f;
    }
    // The context measures with the font last set on it, so this window's own font has to be
    // chosen first.
    SetFont();
    return static_cast<float>(dc->MaxCharHeight(textScale));
}

float koWindow::GetMaxCharWidth() {
    if (dc == nullptr) {
        return 0.0f;
    }
    SetFont();
    return static_cast<float>(dc->MaxCharWidth(textScale));
}

// Searches owned children to any depth and stops at the first window that has update variables.
bool koWindow::ContainsStateVars() const {
    if (updateVars.Num() > 0) {
        return true;
    }
    for (int i = 0; i < children.Num(); i++) {
        if (children[i]->ContainsStateVars()) {
            return true;
        }
    }
    return false;
}

// Only an ON_ACTION script counts, here or in any window below; other scripts do not make a window
// interactive.
bool koWindow::Interactive() const {
    if (scripts[ON_ACTION] != nullptr) {
        return true;
    }
    for (int i = 0; i < children.Num(); i++) {
        if (children[i]->Interactive()) {
            return true;
        }
    }
    return false;
}

// Leaves out the window object and its children. Size adds those, so a child's memory is counted
// once, by the child's own Size.
int koWindow::Allocated() {
    int sz = static_cast<int>(name.DynamicMemoryUsed());
    sz += text.Size();
    sz += backGroundName.Size();
    for (int i = 0; i < definedVars.Num(); i++) {
        sz += definedVars[i]->Size();
    }
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        if (scripts[i] != nullptr) {
            sz += scripts[i]->Size();
        }
    }
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        sz += static_cast<int>(sizeof(*timeLineEvents[i]));
        if (timeLineEvents[i]->event != nullptr) {
            sz += timeLineEvents[i]->event->Size();
        }
    }
    for (int i = 0; i < namedEvents.Num(); i++) {
        sz += static_cast<int>(sizeof(*namedEvents[i]));
        if (namedEvents[i]->mEvent != nullptr) {
            sz += namedEvents[i]->mEvent->Size();
        }
    }
    return sz;
}

int koWindow::Size() {
    // sizeof measures the base class here, so fields that a derived window adds are not part of
    // this figure.
    int sz = static_cast<int>(sizeof(*this)) + Allocated();
    for (int i = 0; i < children.Num(); i++) {
        sz += children[i]->Size();
    }
    return sz;
}

//
// Records: the base bodies
//

void koWindow::ArchiveToDictionary(koDict* dict, bool) {
    // The base window writes nothing itself. It passes the same dictionary to its children, with
    // the flag true whatever the caller gave.
    for (int i = 0; i < children.Num(); i++) {
        children[i]->ArchiveToDictionary(dict, true);
    }
}

void koWindow::InitFromDictionary(koDict* dict, bool) {
    // Visits the children in the order ArchiveToDictionary does and likewise reads nothing for
    // this window.
    for (int i = 0; i < children.Num(); i++) {
        children[i]->InitFromDictionary(dict, true);
    }
}
