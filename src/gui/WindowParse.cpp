// Reading a window definition body from GUI text.

#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "gui/BindWindow.h"
#include "gui/ChoiceWindow.h"
#include "gui/EditWindow.h"
#include "gui/FieldWindow.h"
#include "gui/GuiScript.h"
#include "gui/ListWindow.h"
#include "gui/MarkerWindow.h"
#include "gui/RenderWindow.h"
#include "gui/SliderWindow.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "gui/WindowTabs.h"
#include "gui/games/GameCommon.h"
#include "library/Parser.h"
#include "library/Token.h"

// Turns the text of a window definition into a live window tree. Parse reads a name and a braced
// body, and for each keyword it builds a child window, collects a script, or tries three readers
// in turn: ParseScriptEntry, ParseInternalVar and ParseRegEntry. Children are parsed by the same
// method, so nesting in the text becomes recursion, and ParseScript recurses likewise for if and
// else blocks. The readers share one parser and must each leave it just past what they used.
// Registers gathered on the way are evaluated once the closing brace is reached, before
// SetupFromState and PostParse run.
const char* koWindow::ScriptNames[SCRIPT_COUNT] = {
    "onMouseEnter",   "onMouseExit",    "onAction",        "onActivate",  "onDeactivate",   "onESC",
    "onEvent",        "onTrigger",      "onActionRelease", "onEnter",     "onEnterRelease", "onBackAction",
    "onTabRelease",   "onTabActivate",  "onGainFocus",     "onLoseFocus", "onSelChange",    "onSliderChange",
    "onInit",         "onStartup",      "onMaxChars",      "onJoyStart",  "onJoySelect",    "onJoyBack",
    "onJoyLShoulder", "onJoyRShoulder", "onJoyUp",         "onJoyDown",   "onJoyLeft",      "onJoyRight",
    "onJoyButton1",   "onJoyButton2",   "onJoyBackButton",
};

// Names whose value is handed to the register list instead of being read as a single token. The
// number is passed to AddReg as the register type, so it must agree with the window variable of
// that name. ParseRegEntry compares without regard to case, which is why entries such as choiceVar
// still match its lowercased key.
const koWindow::regVar_t koWindow::RegisterVars[] = {
    {"forecolor", 0},
    {"forecolor_r", 1},
    {"forecolor_g", 1},
    {"forecolor_b", 1},
    {"forecolor_w", 1},
    {"hovercolor", 0},
    {"hovercolor_r", 1},
    {"hovercolor_g", 1},
    {"hovercolor_b", 1},
    {"hovercolor_w", 1},
    {"backcolor", 0},
    {"backcolor_r", 1},
    {"backcolor_g", 1},
    {"backcolor_b", 1},
    {"backcolor_w", 1},
    {"bordercolor", 0},
    {"bordercolor_r", 1},
    {"bordercolor_g", 1},
    {"bordercolor_b", 1},
    {"bordercolor_w", 1},
    {"rect", 7},
    {"matcolor", 0},
    {"matcolor_r", 1},
    {"matcolor_g", 1},
    {"matcolor_b", 1},
    {"matcolor_w", 1},
    {"scale", 5},
    {"translate", 5},
    {"rotate", 1},
    {"shear", 5},
    {"textscale", 1},
    {"visible", 2},
    {"noevents", 2},
    {"text", 4},
    {"background", 4},
    {"runscript", 4},
    {"varbackground", 4},
    {"cvar", 4},
    {"choices", 4},
    {"choiceVar", 4},
    {"bind", 4},
    {"modelRotate", 0},
    {"modelOrigin", 0},
    {"lightOrigin", 0},
    {"lightColor", 0},
    {"viewOffset", 0},
    {"hideCursor", 2},
    {"maxchars", 3},
    {"backgroundHover", 4},
    {"backgroundFocus", 4},
    {"backgroundLine", 4},
    {"backgroundGreyed", 4},
    {"itemheight", 3},
};
const int koWindow::NumRegisterVars = sizeof(RegisterVars) / sizeof(RegisterVars[0]);
// Adding or removing a row above means changing this count too, or the build stops.
static_assert(sizeof(koWindow::RegisterVars) / sizeof(koWindow::RegisterVars[0]) == 53, "register variables");

// Keywords that make a base koWindow and no subclass. The keyword itself is kept through
// SetWindowDefType, because code such as CollectMenuStops tells a tabDef from its siblings by it.
// MenuActivateFocused clicks windows of exactly this type, so moving a keyword to the widget table
// also changes how Return treats it.
static const char* const plainWindowKeywords[] = {
    "windowDef", "animationDef", "buttonDef", "superWindowDef", "tabContainerDef",
    "tabDef",    "keyDef",       "creditDef", "splineDef",
};

// Ties a keyword to the function that builds its window. With caseSensitive set, a differently
// cased spelling is no match and falls through to the later branches of Parse: "BindDef" makes a
// bind window, while "EditDef" ends up in the entry readers.
struct widgetKeyword_t {
    const char* name;
    bool caseSensitive;
    koWindow* (*make)(koDeviceContext* dc, koUserInterfaceLocal* gui);
};

// A constructor has no address to put in a table, so each instantiation wraps one in a plain
// function with the same signature as the Game_New functions.
template <class T>
static koWindow* MakeWidget(koDeviceContext* dc, koUserInterfaceLocal* gui) {
    return new T(dc, gui);
}

// One keyword a line, so that window classes join the table one line each.
// clang-format off
static const widgetKeyword_t widgetKeywords[] = {
    {"editDef", true, MakeWidget<koEditWindow>},
    {"choiceDef", true, MakeWidget<koChoiceWindow>},
    {"sliderDef", true, MakeWidget<koSliderWindow>},
    {"markerDef", true, MakeWidget<koMarkerWindow>},
    {"bindDef", false, MakeWidget<koBindWindow>},
    {"bindKeyDef", false, MakeWidget<koBindWindow>},
    {"listDef", true, MakeWidget<koListWindow>},
    {"fieldDef", true, MakeWidget<koFieldWindow>},
    {"renderDef", true, MakeWidget<koRenderWindow>},
    {"gameSSDDef", true, Game_NewSSDWindow},
    {"gameBearShootDef", true, Game_NewBearShootWindow},
    {"gameBustOutDef", true, Game_NewBustOutWindow},
};
// clang-format on

bool ParseBoolValue(const char* text, bool& out) {
    // False means there was no value, and out is then left as it was, so a caller can preset a
    // default. Text that is not one of the six words is read as a number: "0.5" gives true, "0"
    // gives false, and a word with no leading number, such as "maybe", reads as 0 and gives false
    // while still returning true.
    if (text == nullptr) {
        return false;
    }
    koStr s(text);
    s.StripLeading(' ');
    s.StripTrailing(' ');
    if (s.Length() == 0) {
        return false;
    }
    if (s.Icmp("true") == 0 || s.Icmp("yes") == 0 || s.Icmp("on") == 0) {
        out = true;
    } else if (s.Icmp("false") == 0 || s.Icmp("no") == 0 || s.Icmp("off") == 0) {
        out = false;
    } else {
        out = std::strtod(s.c_str(), nullptr) != 0.0;
    }
    return true;
}

// Runs in Parse after the name is read and before the body, so that whatever the body sets lands
// on top of these defaults.
void koWindow::SetInitialState(const char* newName) {
    name = newName;
    // With -1 the tab count in CollectMenuStops, which starts at 0, matches no page, so the keys
    // reach no tabDef until a tab is made active.
    tabActiveIndex = -1;
    tabActiveSet = false;
    noTime = false;
    visible = true;
    forceAspectWidth = 640.0f;
    forceAspectHeight = 480.0f;
    matScalex = 1.0f;
    matScaley = 1.0f;
    // Flags have to start at zero here because the flag keywords in ParseInternalVar can only add
    // bits.
    flags = 0;
}

void koWindow::SetWindowDefType(const char* keyword) {
    // A missing or empty keyword falls back to "windowDef", so defKeyword is not left empty by
    // this call.
    defKeyword = (keyword != nullptr && keyword[0] != '\0') ? keyword : "windowDef";
}

// Time-line records are deleted with their lists: emptying the list alone
// leaked every record of a window parsed anew.
void koWindow::ClearEventLists() {
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        delete timeLineEvents[i]->event;
        delete timeLineEvents[i];
    }
    timeLineEvents.Clear();
    for (int i = 0; i < namedEvents.Num(); i++) {
        delete namedEvents[i]->mEvent;
        delete namedEvents[i];
    }
    namedEvents.Clear();
    // The positions are indexes into namedEvents, so both must be emptied together; a position
    // kept from an earlier parse would point past the end or at another event.
    namedEventPositions.clear();
}

void koWindow::ParseString(koParser* src, koStr& out) {
    koToken tok;
    // With no token left, out keeps its old value.
    if (src->ReadToken(&tok)) {
        out = tok.c_str();
    }
}

// Reads four numbers parted by commas, as in "1, 0.5, 0, 1". The comma is expected before each
// component but the first, so none is consumed after the last.
void koWindow::ParseVec4(koParser* src, koVec4& out) {
    koToken tok;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            src->ExpectTokenString(",");
        }
        src->ReadToken(&tok);
        out[i] = static_cast<float>(std::strtod(tok.c_str(), nullptr));
    }
}

// Asks for room before a child window is allocated. It must be called with the window's name as
// the next token, since on refusal it reads that name and skips the braced body, leaving the
// parser at the entry after the definition. The enclosing window then goes on parsing as if the
// child had not been written.
bool koWindow::RoomForWindow(koUserInterfaceLocal* ui, koParser* src) {
    if (koAssetMemory::Fits(HELD_WINDOW_BYTES)) {
        return true;
    }
    // FirstAtBound gates the warning per GUI, so that a file with many definitions past the bound
    // does not repeat it for each; with no GUI to ask, every skipped window is reported.
    if (ui == nullptr || ui->FirstAtBound(koUserInterfaceLocal::HELD_WINDOWS)) {
        src->Warning("%s: window definitions past it are skipped", koAssetMemory::FullReason());
    }
    koToken name;
    src->ReadToken(&name);
    src->SkipBracedSection(true);
    return false;
}

// Reports whether script memory has run out. Unlike RoomForWindow it consumes nothing, so the
// caller has to skip the rest of its block.
bool koWindow::AtScriptBound(koParser* src) {
    if (koAssetMemory::Fits(HELD_SCRIPT_ITEM_BYTES)) {
        return false;
    }
    if (gui == nullptr || gui->FirstAtBound(koUserInterfaceLocal::HELD_STATEMENTS)) {
        src->Warning("%s: script statements and parameters past it are skipped", koAssetMemory::FullReason());
    }
    return true;
}

bool koWindow::ParseScript(koParser* src, koGuiScriptList& list, int*, bool elseBlock) {
    // Mends a fault: blocks nested without end in a file recursed until the
    // stack overflowed.
    static int depth = 0;
    // The counter is static and so shared by nested calls on every window; the guard declared
    // after this test restores it on each way out.
    if (depth >= MAX_SCRIPT_NESTING) {
        src->Error("script blocks nested too deeply");
        return false;
    }
    const koDepthGuard guard(depth);
    bool ifElseBlock = false;
    koToken token;
    // An else is followed either by a braced block or directly by another if. The token is read to
    // tell which and then put back, so the loop below meets the "if" as an ordinary statement; a
    // chained if has no opening brace to expect.
    if (elseBlock) {
        src->ReadToken(&token);
        if (token.Icmp("if") == 0) {
            ifElseBlock = true;
        }
        src->UnreadToken(&token);
        if (!ifElseBlock && !src->ExpectTokenString("{")) {
            return false;
        }
    } else if (!src->ExpectTokenString("{")) {
        return false;
    }

    // A closing brace met at nest 0 ends the block. An opening brace in statement position raises
    // nest to 1 and is refused just below, as blocks may only follow an if, an else or the event
    // itself.
    int nest = 0;
    while (true) {
        if (!src->ReadToken(&token)) {
            src->Error("Unexpected end of file");
            return false;
        }
        if (token == "{") {
            nest++;
        }
        if (token == "}") {
            if (nest-- <= 0) {
                return true;
            }
        }
        if (nest > 0) {
            src->Error("Unexpected {");
            return false;
        }
        // An else-if chain is bounded by the nesting depth instead: its
        // block has no braces of its own to skip to.
        if (!ifElseBlock && AtScriptBound(src)) {
            // The opening brace was consumed on entry, hence false: the skip starts inside the
            // block and runs to its closing brace. Returning true keeps the statements read so
            // far, so a script cut short by the bound still counts as parsed. The test comes after
            // the one for "}", since a block already closed has nothing to skip.
            src->SkipBracedSection(false);
            return true;
        }
        if (token.Icmp("if") == 0) {
            koGuiScript* gs = new koGuiScript();
            gs->conditionReg = ParseExpression(src);
            gs->ifList = new koGuiScriptList();
            ParseScript(src, *gs->ifList, nullptr, false);
            // Whether an else follows can only be learned by reading one token too many; any other
            // token goes back for the next round of the loop.
            if (src->ReadToken(&token)) {
                if (token == "else") {
                    gs->elseList = new koGuiScriptList();
                    ParseScript(src, *gs->elseList, nullptr, true);
                } else {
                    src->UnreadToken(&token);
                }
            }
            list.Append(gs);
            // A chained if is the whole of its else block. Reading on would swallow the
            // statements, and the closing brace, of the block around the chain.
            if (ifElseBlock) {
                return true;
            }
            continue;
        }
        // The statement reads its own first word, so the token must be returned before Parse is
        // called.
        src->UnreadToken(&token);
        koGuiScript* gs = new koGuiScript();
        gs->Parse(src);
        list.Append(gs);
        AtScriptBound(src);  // said once where parameters were dropped
    }
}

bool koWindow::ParseScriptEntry(const char* entryName, koParser* src) {
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        if (koStr::Icmp(entryName, ScriptNames[i]) == 0) {
            // An event defined twice keeps the later script; the earlier list is deleted first
            // because the slot holds a single pointer.
            delete scripts[i];
            scripts[i] = new koGuiScriptList();
            return ParseScript(src, *scripts[i]);
        }
    }
    return false;
}

// An unknown word is reported but still returns true, because the keyword was recognised and its
// value consumed. False is left for a missing value.
static bool ParseScreenAlignValue(koParser* src, uint8_t& value, bool horizontal, const char* winName) {
    koToken tok;
    if (!src->ReadToken(&tok)) {
        return false;
    }
    if (horizontal && !ParseScreenAlignXToken(tok, value)) {
        common->Warning("Unknown screenAlignX value '%s' in window '%s' (expected: middle|left|right)",
                        tok.c_str(), winName);
    } else if (!horizontal && !ParseScreenAlignYToken(tok, value)) {
        common->Warning("Unknown screenAlignY value '%s' in window '%s' (expected: middle|top|bottom)",
                        tok.c_str(), winName);
    }
    return true;
}

// Reads the fixed keywords that set plain members rather than window variables. An unknown name
// returns false before any token is taken, which lets Parse offer the same entry to ParseRegEntry
// with the value still unread.
bool koWindow::ParseInternalVar(const char* varName, koParser* src) {
    struct flagKeyword_t {
        const char* name;
        uint32_t flag;
    };
    static const flagKeyword_t flagKeywords[] = {
        {"showtime", WIN_SHOWTIME},
        {"showcoords", WIN_SHOWCOORDS},
        {"nowrap", WIN_NOWRAP},
        {"wantenter", WIN_WANTENTER},
        {"naturalmatscale", WIN_NATURALMATSCALE},
        {"noclip", WIN_NOCLIP},
        {"nocursor", WIN_NOCURSOR},
        {"menugui", WIN_MENUGUI},
        {"modal", WIN_MODAL},
        {"invertrect", WIN_INVERTRECT},
    };
    for (const flagKeyword_t& fk : flagKeywords) {
        if (koStr::Icmp(varName, fk.name) == 0) {
            // A false value is consumed but clears nothing: the flag simply stays as it was, which
            // is off after SetInitialState.
            if (src->ParseBool()) {
                flags |= fk.flag;
            }
            return true;
        }
    }
    struct floatKeyword_t {
        const char* name;
        float koWindow::*field;
    };
    static const floatKeyword_t floatKeywords[] = {
        {"forceaspectwidth", &koWindow::forceAspectWidth},
        {"forceaspectheight", &koWindow::forceAspectHeight},
        {"matscalex", &koWindow::matScalex},
        {"matscaley", &koWindow::matScaley},
        {"bordersize", &koWindow::borderSize},
        {"textalignx", &koWindow::textAlignx},
        {"textaligny", &koWindow::textAligny},
    };
    for (const floatKeyword_t& fk : floatKeywords) {
        if (koStr::Icmp(varName, fk.name) == 0) {
            this->*fk.field = src->ParseFloat();
            return true;
        }
    }
    // These keywords have no effect here, but their number must still be read, or it would be
    // taken for the next entry of the body.
    static const char* const droppedInts[] = {"textSpacing", "textStyle", "alwaysThink", "chatWindow"};
    for (const char* dropped : droppedInts) {
        if (koStr::Icmp(varName, dropped) == 0) {
            src->ParseInt();
            return true;
        }
    }
    if (koStr::Icmp(varName, "shadow") == 0) {
        textShadow = static_cast<int8_t>(src->ParseInt());
        return true;
    }
    if (koStr::Icmp(varName, "textalign") == 0) {
        textAlign = static_cast<int8_t>(src->ParseInt());
        return true;
    }
    if (koStr::Icmp(varName, "screenalignx") == 0 || koStr::Icmp(varName, "screenalignh") == 0) {
        return ParseScreenAlignValue(src, screenAlignX, true, name.c_str());
    }
    if (koStr::Icmp(varName, "screenaligny") == 0 || koStr::Icmp(varName, "screenalignv") == 0) {
        return ParseScreenAlignValue(src, screenAlignY, false, name.c_str());
    }
    if (koStr::Icmp(varName, "name") == 0) {
        // Replaces the name given in the definition's header; from here on, nested definitions are
        // compared with the new name.
        ParseString(src, name);
        return true;
    }
    if (koStr::Icmp(varName, "play") == 0) {
        common->Warning("play encountered during gui parse..\n");
        koStr playStr;
        ParseString(src, playStr);
        return true;
    }
    if (koStr::Icmp(varName, "comment") == 0) {
        ParseString(src, comment);
        return true;
    }
    if (koStr::Icmp(varName, "font") == 0) {
        koStr fontStr;
        ParseString(src, fontStr);
        if (dc != nullptr) {
            const int font = dc->FindFont(fontStr.c_str());
            // A font that is not found stays -1 as a byte; selecting it picks
            // the first font.
            fontNum = static_cast<uint8_t>(font);
        }
        return true;
    }
    return false;
}

// Last of the three readers, and it returns true on every path. A name no reader knows becomes a
// new window variable, so a misspelled keyword shows up as a variable and not as an error.
bool koWindow::ParseRegEntry(const char* entryName, koParser* src) {
    koStr work = entryName;
    work.ToLower();
    koWinVar* var = GetWinVarByName(work.c_str(), false);
    if (var != nullptr) {
        for (int i = 0; i < NumRegisterVars; i++) {
            if (work.Icmp(RegisterVars[i].name) == 0) {
                // AddReg takes the parser and reads the value itself, so no token may be consumed
                // before this point.
                regList.AddReg(work.c_str(), RegisterVars[i].type, src, this, var);
                return true;
            }
        }
    }
    koToken tok;
    // A name with no value after it stands for true: a new variable is made as a bool, and an
    // existing one is set if it is a bool and otherwise left alone.
    if (!src->ReadToken(&tok)) {
        if (var == nullptr) {
            koWinBool* b = new koWinBool();
            *b = true;
            b->SetName(work.c_str());
            definedVars.Append(b);
        } else if (koWinBool* b = dynamic_cast<koWinBool*>(var)) {
            *b = true;
        }
        return true;
    }
    if (var != nullptr) {
        var->Set(tok.c_str());
        return true;
    }
    koStr rest;
    src->ParseRestOfLine(rest);
    koWinVar* created = nullptr;
    // More text on the line decides for a string before the number tests are tried. "foo 12" makes
    // an int, "foo 1.5" a float, "foo bar" a string, and "foo 12 34" the string "12 34".
    if (rest.Length() != 0) {
        koWinStr* str = new koWinStr();
        koStr text = tok.c_str();
        text += " ";
        text += rest;
        *str = text.c_str();
        created = str;
    } else if (tok.type == TOKEN_NUMBER && (tok.subtype & NUMBER_INTEGER) != 0) {
        koWinInt* i = new koWinInt();
        *i = static_cast<int>(std::strtol(tok.c_str(), nullptr, 10));
        created = i;
    } else if (tok.type == TOKEN_NUMBER && (tok.subtype & NUMBER_FLOAT) != 0) {
        koWinFloat* f = new koWinFloat();
        *f = static_cast<float>(std::strtod(tok.c_str(), nullptr));
        created = f;
    } else {
        koWinStr* str = new koWinStr();
        *str = tok.c_str();
        created = str;
    }
    created->SetName(work.c_str());
    definedVars.Append(created);
    return true;
}

bool koWindow::Parse(koParser* src, bool rebuild) {
    // Mends a fault: definitions nested without end in a file recursed until
    // the stack overflowed.
    static int depth = 0;
    if (depth >= MAX_WINDOW_NESTING) {
        src->Error("window definitions nested too deeply");
        return false;
    }
    const koDepthGuard guard(depth);
    if (rebuild) {
        // The keyword was set by the parent before Parse was called, so it is copied and put back
        // around CleanUp to survive the rebuild.
        const koStr keyword = defKeyword;
        CleanUp();
        defKeyword = keyword;
    }
    ClearEventLists();
    transitions.Clear();

    koToken token;
    src->ExpectTokenType(TOKEN_NAME, 0, &token);
    SetInitialState(token.c_str());

    src->ExpectTokenString("{");
    src->ExpectAnyToken(&token);

    bool ret = true;
    while (token != "}") {
        src->SetMarker();

        bool plain = false;
        for (const char* kw : plainWindowKeywords) {
            if (token.Icmp(kw) == 0) {
                plain = true;
                break;
            }
        }
        const widgetKeyword_t* widget = nullptr;
        if (!plain) {
            for (const widgetKeyword_t& kw : widgetKeywords) {
                if (kw.caseSensitive ? token == kw.name : token.Icmp(kw.name) == 0) {
                    widget = &kw;
                    break;
                }
            }
        }

        if (plain) {
            const koStr keyword = token.c_str();
            // The hiding and the empty rectangle apply to the window whose body is being read, not
            // to the animationDef's own window.
            if (keyword.Icmp("animationDef") == 0) {
                visible = false;
                rect = koRectangle(0.0f, 0.0f, 0.0f, 0.0f);
            }
            // Only a look ahead: the name goes back because both Parse and RoomForWindow expect to
            // read it themselves.
            src->ExpectTokenType(TOKEN_NAME, 0, &token);
            src->UnreadToken(&token);
            koWindow* target = nullptr;
            bool isNew = false;
            // A definition bearing this window's own name is read into this window, and one
            // bearing a known child's name into that child. Only an unknown name makes a window,
            // and only that one is added and focused below, so a repeated definition does not add
            // its window twice.
            if (token.Icmp(name.c_str()) == 0) {
                target = this;
            } else {
                drawWin_t* dw = FindChildByName(token.c_str());
                if (dw != nullptr && dw->win != nullptr) {
                    target = dw->win;
                } else if (RoomForWindow(gui, src)) {
                    target = new koWindow(dc, gui);
                    isNew = true;
                }
            }
            if (target != nullptr) {  // else skipped at the bound
                target->SetWindowDefType(keyword.c_str());
                target->Parse(src, rebuild);
                if (isNew) {
                    AddChildWindow(target);
                    SetFocus(target, false);
                }
            }
        } else if (widget != nullptr) {
            // Widgets are not looked up by name: each definition makes a new one.
            if (RoomForWindow(gui, src)) {
                koWindow* win = widget->make(dc, gui);
                win->Parse(src, rebuild);
                AddChildWindow(win);
            }
        } else if (token == "onNamedEvent") {
            if (!src->ReadToken(&token)) {
                src->Error("Expected event name");
                return false;
            }
            koNamedEvent* ev = new koNamedEvent();
            ev->mName = token.c_str();
            ev->mEvent = new koGuiScriptList();
            if (!ParseScript(src, *ev->mEvent)) {
                // The event has not joined namedEvents yet, so ClearEventLists would not reach it
                // and it must be freed here. Leaving by break still runs SetupFromState and
                // PostParse below.
                delete ev->mEvent;
                delete ev;
                ret = false;
                break;
            }
            // Append comes first because the index it returns is what gets stored under the name.
            namedEventPositions.emplace(ev->mName.c_str(), namedEvents.Append(ev));
        } else if (token == "onTime") {
            if (!src->ReadToken(&token)) {
                src->Error("Unexpected end of file");
                return false;
            }
            bool relative = false;
            koStr timeText = token.c_str();
            // The plus sign may arrive as a token of its own or joined to the number, and both
            // forms mark the time as relative.
            if (token == "+") {
                if (!src->ReadToken(&token)) {
                    src->Error("Unexpected end of file");
                    return false;
                }
                relative = true;
                timeText = token.c_str();
            } else if (timeText.Length() > 0 && timeText[0] == '+') {
                relative = true;
                timeText = koStr(timeText.c_str(), 1, timeText.Length());
            }
            if (timeText.Length() == 0) {
                src->Error("Invalid onTime value");
                return false;
            }
            onTimeEvent_t* ev = new onTimeEvent_t();
            // Mends a fault: a huge time, or a relative time added to a large
            // one, overflowed the int; both are pinned to the int range.
            long long time = std::strtoll(timeText.c_str(), nullptr, 10);
            time = time < INT_MIN ? INT_MIN : (time > INT_MAX ? INT_MAX : time);
            // A relative time counts from the event read just before it, not from the largest time
            // so far. "onTime 500", "onTime +250" and "onTime +100" give 500, 750 and 850. With no
            // earlier event, "+250" is simply 250.
            if (relative && timeLineEvents.Num() > 0) {
                time += timeLineEvents[timeLineEvents.Num() - 1]->time;
            }
            ev->time = static_cast<int>(time < INT_MIN ? INT_MIN : (time > INT_MAX ? INT_MAX : time));
            ev->event = new koGuiScriptList();
            if (!ParseScript(src, *ev->event, &ev->time)) {
                delete ev->event;
                delete ev;
                ret = false;
                break;
            }
            ev->pending = true;
            timeLineEvents.Append(ev);
        } else if (token == "definefloat" || token == "float") {
            src->ReadToken(&token);
            koStr work = token.c_str();
            work.ToLower();
            koWinFloat* var = new koWinFloat();
            var->SetName(work.c_str());
            definedVars.Append(var);
            src->SetMarker();
            // The variable gets its value through a register, so it may be given as an expression;
            // EvalRegs at the end of Parse works it out.
            regList.AddReg(work.c_str(), koRegister::REG_FLOAT, src, this, var);
        } else if (token == "definevec4") {
            src->ReadToken(&token);
            koStr work = token.c_str();
            work.ToLower();
            koWinVec4* var = new koWinVec4();
            var->SetName(work.c_str());
            src->SetMarker();
            // A window read without a GUI or before its desktop exists keeps
            // the variable itself: the desktop lookup dereferenced null.
            koWindow* desktop = gui != nullptr && gui->GetDesktop() != nullptr ? gui->GetDesktop() : this;
            // The variable and its register both go to the desktop, and the desktop is also passed
            // as the owner, so the two stay in the same window whichever nested definition
            // declared them.
            desktop->definedVars.Append(var);
            desktop->regList.AddReg(work.c_str(), koRegister::REG_VEC4, src, desktop, var);
        } else if (token == "defineicon") {
            // The icon's name and value are read and dropped to keep the parser in step.
            src->ReadToken(&token);
            src->ReadToken(&token);
        } else {
            const koStr entry = token.c_str();
            // The order matters: ParseRegEntry accepts any name, so it would claim the event and
            // keyword names if it were asked earlier.
            if (!ParseScriptEntry(entry.c_str(), src)) {
                if (!ParseInternalVar(entry.c_str(), src)) {
                    ParseRegEntry(entry.c_str(), src);
                }
            }
        }
        if (!src->ReadToken(&token)) {
            src->Error("Unexpected end of file");
            ret = false;
            break;
        }
    }
    // Registers are evaluated only for a body read through to its closing brace, and before the
    // two setup calls, which can then see the evaluated values.
    if (ret && token == "}") {
        EvalRegs(-1, true);
    }
    SetupFromState();
    PostParse();
    return ret;
}
