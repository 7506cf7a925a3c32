/*
 * Turns GUI script text into statements and runs them against windows. Parse matches a command
 * name in commandList and collects the parameters as owned strings; FixupParms, run once
 * afterwards, swaps those that name variables for the variables themselves; Execute then hands the
 * parameters to the command's handler. A list runs its statements in order and has the window
 * evaluate the condition of an if. All lists share the set in LiveLists, because a command can
 * destroy the list that is running it. Saving and loading walk the same tree in one fixed order.
 */
#include "gui/GuiScript.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/KeyInput.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "gui/Winvar.h"
#include "library/LangDict.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "sound/SoundWorld.h"

// Handlers compare with >=, so a level also logs what the lower ones log.
koCVar gui_debugScript(
    "gui_debugScript", "0", CVF_GUI | CVF_INTEGER | CVF_STATIC,
    "log gui script execution details (0=off, 1=key events, 2=verbose, 3=sets/transitions/cmds, "
    "4=state changes, 5=redraw trace)");

koSoundWorld* guiGameSoundWorld = nullptr;

// A static inside a function is built at the first call, so a list created during the start-up of
// another source file finds it ready. It holds addresses only and owns none of the lists.
static std::unordered_set<const koGuiScriptList*>& LiveLists() {
    static std::unordered_set<const koGuiScriptList*> lists;
    return lists;
}

static const char* CallerName(const koWindow* win) {
    return win != nullptr ? win->GetName() : "<null>";
}

static const char* GuiName(const koWindow* win) {
    return win != nullptr && win->GetGui() != nullptr ? win->GetGui()->Name() : "<null>";
}

// Gives null both for a missing parameter and for one without a variable, so handlers can ask for
// optional ones without counting. The text belongs to the variable and is good only while that is
// unchanged.
static const char* ParmText(koList<koGSWinVar>* src, int i) {
    if (i >= src->Num() || (*src)[i].var == nullptr) {
        return nullptr;
    }
    return (*src)[i].var->c_str();
}

static koWindow* DesktopOf(koWindow* win) {
    return win->GetGui() != nullptr ? win->GetGui()->GetDesktop() : nullptr;
}

// Commands pile up in the window's cmd: "a" followed by "b" reads "a ; b", and an empty cmd gets
// no leading separator.
static void AddCommandText(koWindow* win, const char* text) {
    if (win->cmd.Length() != 0) {
        win->cmd += " ; ";
    }
    win->cmd += text;
}

// Turns evaluation off for a variable that a script takes over. A koWinFloatPtr may refer to a
// colour variable with a mark of its own, which is cleared as well.
static void FreezeTarget(koWinVar* target) {
    target->SetEval(false);
    if (koWinFloatPtr* comp = dynamic_cast<koWinFloatPtr*>(target)) {
        if (comp->ColorVar() != nullptr) {
            comp->ColorVar()->SetEval(false);
        }
    }
}

//
// Commands
//

static void Script_Set(koWindow* window, koList<koGSWinVar>* src) {
    if (src->Num() < 1 || (*src)[0].var == nullptr) {
        return;
    }
    koWinVar* target = (*src)[0].var;
    // A koWinStr is either a name FixupParms left unresolved or a resolved string variable. The
    // text "cmd" adds to the window's commands, other text is first offered to
    // SetInternalVarValue, and if that declines, the value is written to the variable.
    koWinStr* dest = dynamic_cast<koWinStr*>(target);
    if (dest != nullptr) {
        if (koStr::Icmp(dest->c_str(), "cmd") == 0) {
            if (src->Num() < 2) {
                return;
            }
            koStr text = ParmText(src, 1);
            // Parameters after the second become quoted arguments: set "cmd" "play" "click" yields
            // play "click", while a lone second parameter goes in as it is, separators included.
            if (src->Num() >= 3) {
                for (int i = 2; i < src->Num(); i++) {
                    const char* parm = ParmText(src, i);
                    // Mends a fault: values can come from the GUI state, and
                    // a quote or line break in one ended the quoted argument
                    // and added commands of its own; those bytes alone are
                    // made harmless as a key binding's are (a ';' inside the
                    // quotes stays part of the argument).
                    koStr arg = parm != nullptr ? parm : "";
                    Key_MakeConfigSafe(arg);
                    text += " \"";
                    text += arg;
                    text += "\"";
                }
            }
            AddCommandText(window, text.c_str());
            if (gui_debugScript.GetInteger() >= 3) {
                common->Printf("GUI: cmd \"%s\" (caller=%s gui=%s)\n", text.c_str(), CallerName(window),
                               GuiName(window));
            }
            return;
        }
        if (src->Num() >= 2 && window->SetInternalVarValue(dest->c_str(), ParmText(src, 1))) {
            if (gui_debugScript.GetInteger() >= 3) {
                common->Printf("GUI: set %s = %s (caller=%s gui=%s)\n", dest->c_str(), ParmText(src, 1),
                               CallerName(window), GuiName(window));
            }
            return;
        }
    }
    if (src->Num() < 2) {
        return;
    }
    const char* value = ParmText(src, 1);
    target->Set(value != nullptr ? value : "");
    FreezeTarget(target);
    if (gui_debugScript.GetInteger() >= 3) {
        common->Printf("GUI: set %s = %s (caller=%s gui=%s)\n",
                       target->GetName() != nullptr ? target->GetName() : "",
                       value != nullptr ? value : "<null>", CallerName(window), GuiName(window));
    }
}

static void Script_Inc(koWindow* window, koList<koGSWinVar>* src) {
    if (src->Num() < 2 || (*src)[0].var == nullptr) {
        return;
    }
    koWinVar* target = (*src)[0].var;
    const char* by = ParmText(src, 1);
    // strtod reads the leading number and gives 0 for text without one, so "10" by "2.5" is stored
    // as "12.5". %g keeps six significant digits: a sum of 1234567 is stored as "1.23457e+06".
    const float sum = static_cast<float>(std::strtod(target->c_str(), nullptr)) +
                      static_cast<float>(std::strtod(by != nullptr ? by : "0", nullptr));
    char text[64];
    std::snprintf(text, sizeof(text), "%g", sum);
    target->Set(text);
    FreezeTarget(target);
    if (gui_debugScript.GetInteger() >= 3) {
        common->Printf("GUI: inc %s by %s -> %g (caller=%s gui=%s)\n",
                       target->GetName() != nullptr ? target->GetName() : "", by != nullptr ? by : "<null>",
                       sum, CallerName(window), GuiName(window));
    }
}

// A window named by a script, searched from `root`, which itself counts.
static koWindow* FindNamedWindow(koWindow* root, const char* name) {
    if (root == nullptr || name == nullptr) {
        return nullptr;
    }
    drawWin_t* entry = root->FindChildByName(name);
    return entry != nullptr ? entry->win : nullptr;
}

static void Script_SetFocus(koWindow* window, koList<koGSWinVar>* src) {
    // The search starts at the desktop, so the caller can name windows outside its own branch;
    // without a match the focus stays where it is.
    koWindow* found = FindNamedWindow(DesktopOf(window), ParmText(src, 0));
    if (found != nullptr) {
        window->SetFocus(found);
    }
}

static void Script_EndGame(koWindow*, koList<koGSWinVar>*) {
    cvarSystem->SetCVarBool("g_nightmare", true);
    cmdSystem->BufferCommandText(EXEC_APPEND, "disconnect\n");
}

static void ResetWindowTime(koWindow* win, const char* timeText) {
    // Text that is no number means time 0. The registers are evaluated after the new time is set;
    // -1 names no register, since the result is not used.
    win->ResetTime(static_cast<int>(std::strtol(timeText, nullptr, 10)));
    win->EvalRegs(-1, true);
}

static void Script_ResetTime(koWindow* window, koList<koGSWinVar>* src) {
    const char* timeText = "0";
    // Two forms: "menu" "500" sets the window menu to 500, a lone "500" sets the caller. One
    // parameter is always read as a time, so a lone "menu" restarts the caller at 0.
    if (src->Num() >= 2) {
        const char* winName = ParmText(src, 0);
        const char* t = ParmText(src, 1);
        timeText = t != nullptr ? t : "0";
        koWindow* found = FindNamedWindow(DesktopOf(window), winName);
        if (found != nullptr) {
            ResetWindowTime(found, timeText);
            if (gui_debugScript.GetInteger() >= 1) {
                common->Printf("GUI: resetTime window=%s time=%s (caller=%s gui=%s)\n", found->GetName(),
                               timeText, CallerName(window), GuiName(window));
            }
            return;
        }
    } else if (src->Num() == 1) {
        const char* t = ParmText(src, 0);
        timeText = t != nullptr ? t : "0";
    }
    // Without a window, or one that is not found, the caller itself starts
    // its time line again.
    ResetWindowTime(window, timeText);
    if (gui_debugScript.GetInteger() >= 1) {
        common->Printf("GUI: resetTime window=%s time=%s (self)\n", window->GetName(), timeText);
    }
}

static void Script_ShowCursor(koWindow* window, koList<koGSWinVar>* src) {
    koWindow* desktop = DesktopOf(window);
    const char* text = ParmText(src, 0);
    if (desktop == nullptr || text == nullptr) {
        return;
    }
    // The flag says the opposite of the parameter: nonzero clears WIN_NOCURSOR, while 0 or text
    // that is no number sets it. It sits on the desktop, whichever window ran the command.
    if (std::strtol(text, nullptr, 10) != 0) {
        desktop->ClearFlag(WIN_NOCURSOR);
    } else {
        desktop->SetFlag(WIN_NOCURSOR);
    }
}

static void Script_ResetCinematics(koWindow* window, koList<koGSWinVar>*) {
    window->ResetCinematics();
}

static void Script_ResetCapture(koWindow* window, koList<koGSWinVar>* src) {
    koWindow* desktop = DesktopOf(window);
    if (desktop == nullptr) {
        return;
    }
    koWindow* target = desktop;
    if (src->Num() > 0 && (*src)[0].var != nullptr) {
        koWinVar* parm = (*src)[0].var;
        // A parameter bound to a dictionary is refreshed first, so that the name is current. An
        // empty or unknown name leaves the desktop as the target.
        if (parm->GetDict() != nullptr) {
            parm->Update();
        }
        const char* winName = parm->c_str();
        if (winName != nullptr && winName[0] != '\0') {
            koWindow* found = FindNamedWindow(desktop, winName);
            if (found != nullptr) {
                target = found;
            }
        }
    }
    target->ResetCapture();
}

static void Script_Transition(koWindow* window, koList<koGSWinVar>* src) {
    if (src->Num() <= 3) {
        return;
    }
    koWinVar* target = (*src)[0].var;
    // Only these four kinds can be moved. A name FixupParms could not resolve is still a koWinStr,
    // and a null variable fails each cast, so both end in the warning below.
    const bool movable =
        dynamic_cast<koWinVec4*>(target) != nullptr || dynamic_cast<koWinRectangle*>(target) != nullptr ||
        dynamic_cast<koWinFloat*>(target) != nullptr || dynamic_cast<koWinFloatPtr*>(target) != nullptr;
    // FixupTransition makes both ends a koWinVec4 whatever the target's type; a single number sits
    // in x.
    const koWinVec4* from = dynamic_cast<const koWinVec4*>((*src)[1].var);
    const koWinVec4* to = dynamic_cast<const koWinVec4*>((*src)[2].var);
    const char* timeText = ParmText(src, 3);
    if (!movable || from == nullptr || to == nullptr || timeText == nullptr) {
        common->Warning("Bad transition in gui %s in window %s\n", GuiName(window), CallerName(window));
        return;
    }
    const int time = static_cast<int>(std::strtol(timeText, nullptr, 10));
    float ac = 0.0f;
    float dc = 0.0f;
    if (src->Num() > 4) {
        // A statement with five parameters has no deceleration of its own.
        const char* acText = ParmText(src, 4);
        const char* dcText = ParmText(src, 5);
        ac = static_cast<float>(std::strtod(acText != nullptr ? acText : "0", nullptr));
        dc = static_cast<float>(std::strtod(dcText != nullptr ? dcText : "0", nullptr));
    }
    // Evaluation is switched off only once the checks have passed, so a refused transition leaves
    // the target as it was.
    FreezeTarget(target);
    const koVec4& fromValue = *from;
    const koVec4& toValue = *to;
    window->AddTransition(target, fromValue, toValue, time, ac, dc);
    window->StartTransition();
    if (gui_debugScript.GetInteger() >= 3) {
        const koStr fromText = fromValue.ToString(2);
        const koStr toText = toValue.ToString(2);
        common->Printf("GUI: transition %s from=%s to=%s time=%d ac=%.3f dc=%.3f (caller=%s gui=%s)\n",
                       target->GetName() != nullptr ? target->GetName() : "", fromText.c_str(),
                       toText.c_str(), time, ac, dc, CallerName(window), GuiName(window));
    }
}

static void Script_LocalSound(koWindow*, koList<koGSWinVar>* src) {
    const char* shader = ParmText(src, 0);
    if (shader != nullptr && guiGameSoundWorld != nullptr) {
        guiGameSoundWorld->PlayShaderDirectly(shader, -1);
    }
}

static void Script_SetLightColor(koWindow* window, koList<koGSWinVar>* src) {
    if (window->GetGui() == nullptr) {
        return;
    }
    // The variable itself is handed over, not its present value. A name that stayed unresolved is
    // no koWinVec4, and the GUI is then given null.
    koWinVec4* color = src->Num() > 0 ? dynamic_cast<koWinVec4*>((*src)[0].var) : nullptr;
    window->GetGui()->SetLightColorVar(color);
}

static void Script_RunScript(koWindow* window, koList<koGSWinVar>* src) {
    const char* text = ParmText(src, 0);
    if (text == nullptr) {
        return;
    }
    // Adds its separator even when cmd is empty, unlike AddCommandText.
    window->cmd += " ; runScript ";
    window->cmd += text;
}

static void Script_EvalRegs(koWindow* window, koList<koGSWinVar>*) {
    window->EvalRegs(-1, true);
}

static void Script_NamedEvent(koWindow* window, koList<koGSWinVar>* src) {
    const char* text = ParmText(src, 0);
    if (text == nullptr) {
        return;
    }
    if (gui_debugScript.GetInteger() >= 2) {
        common->Printf("GUI: namedEvent '%s' (caller=%s gui=%s)\n", text, CallerName(window),
                       GuiName(window));
    }
    // "menu::open" splits into the window menu and the event open. The search starts at the second
    // character, so "::open" is not split into an empty window name and goes on whole. An empty
    // text is not stepped over, which would pass its terminator.
    const char* sep = std::strstr(text + (text[0] != '\0' ? 1 : 0), "::");
    koWindow* desktop = DesktopOf(window);
    if (sep != nullptr) {
        const koStr winName(text, 0, static_cast<int>(sep - text));
        const char* eventName = sep + 2;
        koWindow* target = nullptr;
        koWindow* root = desktop != nullptr ? desktop : window;
        if (koStr::Icmp(root->GetName(), winName.c_str()) == 0) {
            target = root;
        } else {
            drawWin_t* dw = root->FindChildByName(winName.c_str());
            target = dw != nullptr ? dw->win : nullptr;
        }
        // An unknown window drops the event; the warning appears only with gui_debug on.
        if (target != nullptr) {
            target->RunNamedEvent(eventName);
        } else if (koWindow::gui_debug.GetBool()) {
            common->Warning("GUI: %s: unknown window %s for named event %s\n", CallerName(window),
                            winName.c_str(), eventName);
        }
        return;
    }
    // A plain event name goes to the GUI as a whole, or to the caller alone when it has no GUI.
    if (window->GetGui() != nullptr) {
        window->GetGui()->HandleNamedEvent(text);
    } else {
        window->RunNamedEvent(text);
    }
}

static void Script_StopTransitions(koWindow* window, koList<koGSWinVar>* src) {
    const char* winName = ParmText(src, 0);
    if (gui_debugScript.GetInteger() >= 2) {
        common->Printf("GUI: stopTransitions window=%s (caller=%s gui=%s)\n",
                       winName != nullptr ? winName : "<null>", CallerName(window), GuiName(window));
    }
    // Searched from the caller, not the desktop, so only the caller and windows below it can be
    // named; without a match nothing stops.
    koWindow* found = FindNamedWindow(window, winName);
    if (found != nullptr) {
        found->StopTransitions();
    }
}

static void Script_ConsoleCmd(koWindow* window, koList<koGSWinVar>* src) {
    const char* text = ParmText(src, 0);
    if (text == nullptr) {
        return;
    }
    if (gui_debugScript.GetInteger() >= 3) {
        common->Printf("GUI: consoleCmd \"%s\" (caller=%s gui=%s)\n", text, CallerName(window),
                       GuiName(window));
    }
    // The command runs before this returns and may tear down the GUI, so neither window nor text
    // may be used after it.
    cmdSystem->BufferCommandText(EXEC_NOW, text);
}

static void Script_ResetVideo(koWindow* window, koList<koGSWinVar>* src) {
    // The same search as in stoptransitions, but without a match the caller itself is reset.
    koWindow* found = FindNamedWindow(window, ParmText(src, 0));
    koWindow* target = found != nullptr ? found : window;
    target->ResetCinematics();
    target->EvalRegs(-1, true);
}

static void Script_NonInteractive(koWindow* window, koList<koGSWinVar>* src) {
    const char* text = ParmText(src, 0);
    if (window->GetGui() == nullptr || text == nullptr) {
        return;
    }
    // 1 makes the GUI interactive; any other value takes the input away.
    window->GetGui()->SetInteractive(std::strtol(text, nullptr, 10) == 1);
}

// Each row has the name, the handler and the least and greatest number of parameters. Parse
// compares names without case and takes the first match. A wrong count is reported but the
// statement is kept, so handlers still need their own checks.
const guiCommandDef_t koGuiScript::commandList[] = {
    {"set", Script_Set, 2, 999},
    {"inc", Script_Inc, 2, 2},
    {"setFocus", Script_SetFocus, 1, 1},
    {"endGame", Script_EndGame, 0, 0},
    {"resetTime", Script_ResetTime, 0, 2},
    {"showCursor", Script_ShowCursor, 1, 1},
    {"resetCinematics", Script_ResetCinematics, 0, 2},
    {"resetCapture", Script_ResetCapture, 0, 1},
    {"transition", Script_Transition, 4, 6},
    {"localSound", Script_LocalSound, 1, 1},
    {"setlightcolor", Script_SetLightColor, 1, 1},
    {"runScript", Script_RunScript, 1, 1},
    {"evalRegs", Script_EvalRegs, 0, 0},
    {"namedevent", Script_NamedEvent, 1, 1},
    {"stoptransitions", Script_StopTransitions, 1, 1},
    {"consolecmd", Script_ConsoleCmd, 1, 1},
    {"resetVideo", Script_ResetVideo, 1, 1},
    {"nonInteractive", Script_NonInteractive, 1, 1},
};
const int koGuiScript::scriptCommandCount = sizeof(commandList) / sizeof(commandList[0]);

//
// Statements
//

void koGSWinVar::Set(koWinVar* v, bool owned) {
    // The old variable goes first, so v must not be the one already owned here. FixupParms swaps a
    // name for a window's variable with owned false, which keeps the script from deleting that
    // variable.
    if (own) {
        delete var;
    }
    var = v;
    own = owned;
}

koGuiScript::koGuiScript()
    : conditionReg(-1), ifList(nullptr), elseList(nullptr), parms(2), handler(nullptr) {
    // One item stands for the statement; Parse counts one more for each parameter it keeps, and
    // the destructor gives back 1 plus their number. Fixups replace parameters in place, so the
    // sum comes out even.
    koAssetMemory::Count(HELD_SCRIPT_ITEM_BYTES);
}

koGuiScript::~koGuiScript() {
    koAssetMemory::Count(-(1 + parms.Num()) * HELD_SCRIPT_ITEM_BYTES);
    // Deleting a branch deletes its statements and their branches in turn. Of the parameters, only
    // owned ones are deleted.
    delete ifList;
    delete elseList;
    for (int i = 0; i < parms.Num(); i++) {
        if (parms[i].own) {
            delete parms[i].var;
        }
    }
}

bool koGuiScript::Parse(koParser* src) {
    koToken token;
    if (!src->ReadToken(&token)) {
        src->Error("Unexpected end of file");
        return false;
    }
    int found = -1;
    for (int i = 0; i < scriptCommandCount; i++) {
        if (token.Icmp(commandList[i].name) == 0) {
            found = i;
            handler = commandList[i].handler;
            break;
        }
    }
    // The handler stays null, so Execute does nothing with this statement, but its parameters are
    // still read to bring the parser to the next one.
    if (found < 0) {
        src->Error("Uknown script call %s", token.c_str());
    }
    while (true) {
        if (!src->ReadToken(&token)) {
            src->Error("Unexpected end of file");
            return false;
        }
        if (token == ";") {
            break;
        }
        // The brace closes the enclosing block, whose reader still needs it; the last statement of
        // a block can therefore omit its semicolon.
        if (token == "}") {
            src->UnreadToken(&token);
            break;
        }
        if (!koAssetMemory::Fits(HELD_SCRIPT_ITEM_BYTES)) {
            continue;  // the caller says the bound; the statement ends as before
        }
        koAssetMemory::Count(HELD_SCRIPT_ITEM_BYTES);
        koWinStr* str = new koWinStr();
        *str = token.c_str();
        koGSWinVar wv;
        wv.var = str;
        wv.own = true;
        parms.Append(wv);
    }
    // found is tested first, as -1 would index before the table. After an unknown name or a wrong
    // count the result is still true; false means only that the input ended.
    if (found >= 0 &&
        (parms.Num() < commandList[found].minParms || parms.Num() > commandList[found].maxParms)) {
        src->Error("incorrect number of parameters for script %s", commandList[found].name);
    }
    return true;
}

void koGuiScript::Execute(koWindow* win) {
    if (handler != nullptr) {
        handler(win, &parms);
    }
}

// Loads the sounds that "play" commands of a command text will play, so
// that they come with the GUI rather than at the first click.
static void PrecacheCommandSounds(const char* text) {
    if (declManager == nullptr || declManager->GetNumDeclTypes() <= DECL_SOUND) {
        return;
    }
    koParser src(LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT);
    src.LoadMemory(text, static_cast<int>(std::strlen(text)), "command");
    koToken token;
    while (src.ReadToken(&token)) {
        if (token.Icmp("play") != 0) {
            continue;
        }
        // The token after play is taken as the sound: "play click ; play beep" looks up click and
        // beep.
        if (src.ReadToken(&token) && token.Length() != 0) {
            declManager->FindSound(token.c_str(), true);
        }
    }
}

// Ties a parsed statement to the window that will run it, in different ways for set and inc,
// setlightcolor, transition and the rest. It must run only once per statement: a second pass would
// take the text of a string variable, already put in as the target, for a name.
void koGuiScript::FixupParms(koWindow* win) {
    if (handler == Script_Set || handler == Script_Inc) {
        if (parms.Num() == 0 || parms[0].var == nullptr) {
            return;
        }
        bool precacheBackground = false;
        bool precacheSounds = false;
        koWinStr* str = dynamic_cast<koWinStr*>(parms[0].var);
        koWinVar* dest = str != nullptr ? win->GetWinVarByName(str->c_str(), true) : nullptr;
        if (dest != nullptr) {
            // Set deletes the name that str points to, so str is not to be read past this point.
            parms[0].Set(dest, false);
            precacheBackground = dynamic_cast<koWinBackground*>(dest) != nullptr;
        } else if (handler == Script_Set && str != nullptr && str->c_str() != nullptr &&
                   koStr::Icmp(str->c_str(), "cmd") == 0) {
            precacheSounds = true;
        }
        for (int i = 1; i < parms.Num(); i++) {
            koWinStr* parm = dynamic_cast<koWinStr*>(parms[i].var);
            if (parm == nullptr || !parms[i].own) {
                continue;
            }
            const char* text = parm->c_str();
            // A gui:: value gets a new variable, added to the window, and the parameter refers to
            // it without owning it. Init has to come before Set, which deletes the string that
            // text points into.
            if (koStr::Icmpn(text, "gui::", 5) == 0) {
                koWinStr* defvar = new koWinStr();
                defvar->Init(text, win);
                win->AddDefinedVar(defvar);
                parms[i].Set(defvar, false);
            } else if (text[0] == '$') {
                // Names after $ are looked up from the desktop here, while a transition looks from
                // its own window. An unknown name leaves the text, $ included, as a literal.
                koWindow* desktop = DesktopOf(win);
                koWinVar* var = desktop != nullptr ? desktop->GetWinVarByName(text + 1, true) : nullptr;
                if (var != nullptr) {
                    parms[i].Set(var, false);
                }
            } else if (std::strncmp(text, "#str_", 5) == 0) {
                const koLangDict* lang = common->GetLanguageDict();
                // The translation overwrites the key, so the language is settled at this point.
                if (lang != nullptr) {
                    const koStr localized = lang->GetString(text);
                    *parm = localized.c_str();
                }
            } else if (precacheBackground) {
                const koMaterial* material = guiMaterials->Find(text);
                if (material != nullptr) {
                    guiMaterials->SetSort(material, GUI_MATERIAL_SORT);
                }
            } else if (precacheSounds) {
                PrecacheCommandSounds(text);
            }
        }
        return;
    }
    if (handler == Script_SetLightColor) {
        if (parms.Num() > 0 && parms[0].var != nullptr) {
            const koStr text = parms[0].var->c_str();
            koWinVar* dest = win->GetWinVarByName(text.c_str(), true);
            if (dest != nullptr) {
                parms[0].Set(dest, false);
            } else {
                common->Warning("Window %s in gui %s: setLightColor command does not specify a valid var %s",
                                win->GetName(), GuiName(win), text.c_str());
            }
        }
        return;
    }
    if (handler == Script_Transition) {
        FixupTransition(win);
        return;
    }
    for (int i = 0; i < parms.Num(); i++) {
        if (parms[i].var != nullptr) {
            // Copied first, because Init is given the same variable the text comes from.
            const koStr text = parms[i].var->c_str();
            parms[i].var->Init(text.c_str(), win);
        }
    }
}

// Start and end values of a transition: literal vectors, or "$name" of a
// variable, a rectangle being moved into the target's parent coordinates.
void koGuiScript::FixupTransition(koWindow* win) {
    // Only a warning: the parameters present are still resolved, and Script_Transition refuses the
    // short statement when it runs.
    if (parms.Num() < 4) {
        common->Warning("Window %s in gui %s has a bad transition definition", win->GetName(), GuiName(win));
    }
    if (parms.Num() == 0 || parms[0].var == nullptr) {
        return;
    }
    const koStr destName = parms[0].var->c_str();
    drawWin_t* destOwner = nullptr;
    koWinVar* dest = win->GetWinVarByName(destName.c_str(), true, &destOwner);
    if (dest != nullptr) {
        parms[0].Set(dest, false);
    } else {
        common->Warning("Window %s in gui %s: a transition does not have a valid destination var %s",
                        win->GetName(), GuiName(win), destName.c_str());
    }
    for (int c = 1; c < 3 && c < parms.Num(); c++) {
        if (parms[c].var == nullptr) {
            continue;
        }
        const koStr text = parms[c].var->c_str();
        // Takes the place of the string whatever that held; a $name that is not found leaves the
        // zero vector.
        koWinVec4* v4 = new koWinVec4();
        koVec4 value(0.0f, 0.0f, 0.0f, 0.0f);
        bool literal = true;
        koStr valueText = text;
        if (text.Length() > 0 && text[0] == '$') {
            literal = false;
            drawWin_t* owner = nullptr;
            koWinVar* var = win->GetWinVarByName(text.c_str() + 1, true, &owner);
            if (var != nullptr) {
                koWinRectangle* rect = dynamic_cast<koWinRectangle*>(var);
                // Only a window's own rect is converted, which the pointer comparison establishes;
                // another variable is read through its text. Taking plain offsets, with the
                // parents at screen x 100 and 40, an x of 10 becomes 110 on screen and 70 for the
                // target.
                if (rect != nullptr && owner != nullptr && destOwner != nullptr && owner->win != nullptr &&
                    destOwner->win != nullptr && owner->win->GetParent() != nullptr &&
                    destOwner->win->GetParent() != nullptr &&
                    owner->win->GetWinVarByName("rect", false) == var) {
                    koRectangle r = *rect;
                    owner->win->GetParent()->ClientToScreen(&r);
                    destOwner->win->GetParent()->ScreenToClient(&r);
                    value = r.ToVec4();
                } else {
                    valueText = var->c_str();
                    literal = true;
                }
            }
        }
        if (literal) {
            // A comma anywhere picks the format. sscanf stops at the first number it cannot read
            // and the rest stay 0, so "5" gives 5 0 0 0.
            const char* fmt = std::strchr(valueText.c_str(), ',') != nullptr ? "%f,%f,%f,%f" : "%f %f %f %f";
            std::sscanf(valueText.c_str(), fmt, &value.x, &value.y, &value.z, &value.w);
        }
        *v4 = value;
        parms[c].Set(v4, true);
    }
}

// Counts the statement, its parameter entries and both branches, but not the variables the entries
// point to.
int koGuiScript::Size() {
    int sz = static_cast<int>(sizeof(*this));
    sz += parms.Num() * static_cast<int>(sizeof(koGSWinVar));
    if (ifList != nullptr) {
        sz += ifList->Size();
    }
    if (elseList != nullptr) {
        sz += elseList->Size();
    }
    return sz;
}

// Branches come first, then the register, then the owned parameters; ReadFromSaveGame has to keep
// this order, as nothing written here marks what follows. Parameters tied to other variables are
// left out, so saving and loading both need the fixups done before.
void koGuiScript::WriteToSaveGame(koFile* savefile) {
    if (ifList != nullptr) {
        ifList->WriteToSaveGame(savefile);
    }
    if (elseList != nullptr) {
        elseList->WriteToSaveGame(savefile);
    }
    savefile->Write(&conditionReg, sizeof(conditionReg));
    for (int i = 0; i < parms.Num(); i++) {
        if (parms[i].own && parms[i].var != nullptr) {
            parms[i].var->WriteToSaveGame(savefile);
        }
    }
}

void koGuiScript::ReadFromSaveGame(koFile* savefile) {
    if (ifList != nullptr) {
        ifList->ReadFromSaveGame(savefile);
    }
    if (elseList != nullptr) {
        elseList->ReadFromSaveGame(savefile);
    }
    // The register was compiled by the reparsed definition; a stored one
    // that differs would name a register of another expression.
    int saved = conditionReg;
    // Read only to move past the stored bytes.
    savefile->Read(&saved, sizeof(saved));
    for (int i = 0; i < parms.Num(); i++) {
        if (parms[i].own && parms[i].var != nullptr) {
            parms[i].var->ReadFromSaveGame(savefile);
        }
    }
}

//
// Lists
//

koGuiScriptList::koGuiScriptList() : list(4) {
    LiveLists().insert(this);
}

koGuiScriptList::~koGuiScriptList() {
    // Taken out before its statements go; deleting those destroys the nested lists, which take
    // themselves out in turn.
    LiveLists().erase(this);
    list.DeleteContents(true);
}

// Takes this list and the nested ones out of the live set without freeing anything. A list that is
// running then stops at its next step, while its memory stays until the destructor.
void koGuiScriptList::Retire() {
    LiveLists().erase(this);
    for (int i = 0; i < list.Num(); i++) {
        if (list[i]->ifList != nullptr) {
            list[i]->ifList->Retire();
        }
        if (list[i]->elseList != nullptr) {
            list[i]->elseList->Retire();
        }
    }
}

// Looks up the address alone and reads nothing through it, so it can be asked about a list that is
// already gone.
bool koGuiScriptList::IsValid(const koGuiScriptList* list) {
    return list != nullptr && LiveLists().count(list) != 0;
}

void koGuiScriptList::Execute(koWindow* win) {
    for (int i = 0;; i++) {
        // A command may have destroyed this list (a rebuilt GUI): nothing of
        // it may be read before this test.
        if (!IsValid(this) || i >= list.Num()) {
            return;
        }
        koGuiScript* gs = list[i];
        if (gs == nullptr) {
            continue;
        }
        // A register of 0 or above marks a conditional statement, which runs one of its branches
        // and not its own handler; -1, set by the constructor, marks a plain command.
        if (gs->conditionReg >= 0) {
            // Without operations in the window the condition is not evaluated, and neither branch
            // runs.
            if (win->NumOps() > 0) {
                const float f = win->EvalRegs(gs->conditionReg);
                // Any nonzero result counts as true, NaN included.
                if (f != 0.0f || f != f) {
                    win->RunScriptList(gs->ifList);
                } else if (gs->elseList != nullptr) {
                    win->RunScriptList(gs->elseList);
                }
            }
            // The branch may have destroyed this list, so gs must not be touched here before the
            // test at the top.
            continue;
        }
        gs->Execute(win);
    }
}

// Goes down into both branches, since which one will run is known only at execution.
void koGuiScriptList::FixupParms(koWindow* win) {
    for (int i = 0; i < list.Num(); i++) {
        koGuiScript* gs = list[i];
        gs->FixupParms(win);
        if (gs->ifList != nullptr) {
            gs->ifList->FixupParms(win);
        }
        if (gs->elseList != nullptr) {
            gs->elseList->FixupParms(win);
        }
    }
}

int koGuiScriptList::Size() {
    int sz = static_cast<int>(sizeof(*this));
    for (int i = 0; i < list.Num(); i++) {
        sz += list[i]->Size();
    }
    return sz;
}

// No count is written, so loading needs a list with the same statements in the same order.
void koGuiScriptList::WriteToSaveGame(koFile* savefile) {
    for (int i = 0; i < list.Num(); i++) {
        list[i]->WriteToSaveGame(savefile);
    }
}

// Fills the statements that are already in the list; none are created here.
void koGuiScriptList::ReadFromSaveGame(koFile* savefile) {
    for (int i = 0; i < list.Num(); i++) {
        list[i]->ReadFromSaveGame(savefile);
    }
}
