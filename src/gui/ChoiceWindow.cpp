// The choice window: choice and value lists, stepping, and the cvar and GUI
// state mirrors.

#include "gui/ChoiceWindow.h"

#include <cstdlib>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/CvarGroupEvent.h"
#include "gui/UserInterfaceLocal.h"
#include "library/LangDict.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "sys/Sys.h"

// Lets the user step through a list of texts and keeps the selection in step with a cvar, a GUI
// state variable or both. PostParse splits the definition's texts into choiceList and valueList,
// registers the mirrored variables in syncVars and derives currentChoice from them. Draw repeats
// the splitting and the lookup, so a change made elsewhere shows at the next drawing. Input goes
// the other way: HandleEvent changes currentChoice, WriteValue puts it into cvarVar, and
// UpdateVars passes it on to the cvar and the GUI variable.
constexpr int SCRIPT_ON_ACTION_RELEASE = 8;

koChoiceWindow::koChoiceWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    currentChoice = 0;
    choiceType = 0;
    boundCvar = nullptr;
    // Changes reach the cvar at once unless the definition turns this off; then they wait for an
    // update group event.
    liveUpdate = true;
}

koChoiceWindow::~koChoiceWindow() {}

koWinVar* koChoiceWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(varName,
                        {{"choices", &choicesVar},
                         {"values", &valuesVar},
                         {"cvar", &cvarVar},
                         {"gui", &guiVar},
                         {"liveUpdate", &liveUpdate},
                         {"updateGroup", &updateGroup}},
                        fixup, owner);
}

// These two are plain integers, so they are read here and not through GetWinVarByName. The
// starting choice is not checked against the list yet; ValidateChoice does that once the list
// exists.
bool koChoiceWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "choicetype") == 0) {
        choiceType = src->ParseInt();
        return true;
    }
    if (koStr::Icmp(varName, "currentchoice") == 0) {
        currentChoice = src->ParseInt();
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

// A variable bound to the GUI state with a name reads its text anew.
static void RefreshFromState(koWinStr& var) {
    if (var.NeedsUpdate() && var.GetName()[0] != '\0') {
        var.Update();
    }
}

// Ends one list entry and empties `work` for the next. Empty entries are dropped, so "a;;b" gives
// two entries and b gets index 1. Choices are translated, but values are kept as written because
// they are compared with the cvar's text.
static void AppendEntry(koList<koStr>& list, koStr& work, bool localize) {
    work.StripTrailingWhitespace();
    if (work.Length() != 0) {
        if (localize && common->GetLanguageDict() != nullptr) {
            work = common->GetLanguageDict()->GetString(work.c_str());
        }
        list.Append(work);
    }
    work.Clear();
}

// Gives valueList the length of choiceList, so that one index fits both. A missing value takes the
// text of its choice: choices "A;B;C" with the value "1" become "1", "B", "C". Surplus values are
// cut off.
void koChoiceWindow::PadValues() {
    while (valueList.Num() < choiceList.Num()) {
        valueList.Append(choiceList[valueList.Num()]);
    }
    if (valueList.Num() > choiceList.Num()) {
        valueList.SetNum(choiceList.Num());
    }
}

void koChoiceWindow::UpdateChoicesAndVals() {
    bool choicesChanged = false;
    // Draw comes through here too, so the text is split again only when it differs from the one
    // last split.
    if (lastChoicesText.Icmp(choicesVar.c_str()) != 0) {
        choiceList.Clear();
        RefreshFromState(choicesVar);
        const koStr text = choicesVar.c_str();
        koLexer src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_PATH_NAMES | LEXOPT_MULTICHAR_LITERALS |
                    LEXOPT_BACKSLASH_CONCAT);
        src.LoadMemory(text.c_str(), text.Length(), "<ChoiceList>", 1);
        koStr work;
        koToken tok;
        bool joinNext = false;
        while (src.ReadToken(&tok)) {
            if (tok == ";") {
                AppendEntry(choiceList, work, true);
                joinNext = false;
                continue;
            }
            work.GrowAhead(tok.Length() + 1);
            work += tok.c_str();
            // Mends a fault: the lexer reads "#" on its own, so a "#str_..."
            // choice became "# str_..." and was never found in the language
            // table.
            joinNext = tok == "#";
            if (!joinNext) {
                work += " ";
            }
        }
        // The last entry has no ";" after it, so it is added once the tokens run out.
        AppendEntry(choiceList, work, true);
        lastChoicesText = choicesVar.c_str();
        choicesChanged = true;
    }

    RefreshFromState(valuesVar);
    if (valuesVar.Length() != 0 && lastValuesText.Icmp(valuesVar.c_str()) != 0) {
        valueList.Clear();
        const koStr text = valuesVar.c_str();
        koLexer src(LEXOPT_PATH_NAMES | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT);
        src.LoadMemory(text.c_str(), text.Length(), "<ChoiceVals>", 1);
        koStr work;
        koToken tok;
        bool negative = false;
        while (src.ReadToken(&tok)) {
            // A minus sign arrives as a token of its own and is held back to be joined to the next
            // one: "0;-1" gives "0" and "-1", not "- 1".
            if (tok == "-") {
                negative = true;
                continue;
            }
            if (tok == ";") {
                AppendEntry(valueList, work, false);
                continue;
            }
            work.GrowAhead(tok.Length() + 2);
            if (negative) {
                work += "-";
                negative = false;
            }
            work += tok.c_str();
            work += " ";
        }
        AppendEntry(valueList, work, false);
        PadValues();
        lastValuesText = valuesVar.c_str();
    } else if (choicesChanged && valueList.Num() != 0) {
        // Mends a fault: choices that grew after the values were read had no
        // value, and the value write read past the end of the values.
        PadValues();
    }
}

void koChoiceWindow::InitVars() {
    RefreshFromState(cvarVar);
    if (cvarVar.Length() != 0) {
        boundCvar = cvarSystem->Find(cvarVar.c_str());
        if (boundCvar == nullptr) {
            common->Warning("koChoiceWindow::InitVars: gui '%s' window '%s' references undefined cvar '%s'",
                            gui != nullptr ? gui->Name() : "", name.c_str(), cvarVar.c_str());
            // Leaving here keeps syncVars empty, which makes UpdateChoice return at once.
            return;
        }
        // The cvar goes in before the GUI variable, because UpdateChoice takes the index from
        // syncVars[0]; with both present the cvar decides.
        syncVars.Append(&cvarVar);
    }
    RefreshFromState(guiVar);
    if (guiVar.Length() != 0) {
        syncVars.Append(&guiVar);
    }
    if (gui != nullptr) {
        syncVars.SetGuiInfo(&gui->GetStateDict());
    }
    syncVars.Update();
}

// With `read` the cvar's text is copied into cvarVar; otherwise cvarVar goes to the cvar and the
// index to the GUI variable. `force` overrides a liveUpdate that is off.
void koChoiceWindow::UpdateVars(bool read, bool force) {
    if (!force && !static_cast<bool>(liveUpdate)) {
        return;
    }
    if (boundCvar != nullptr && cvarVar.NeedsUpdate()) {
        if (read) {
            cvarVar.Set(boundCvar->GetString());
            return;
        }
        boundCvar->SetString(cvarVar.c_str());
    } else if (read) {
        return;
    }
    if (guiVar.NeedsUpdate()) {
        // The GUI variable receives the index even when the cvar stores a value's text.
        guiVar.Set(va("%i", currentChoice));
    }
}

void koChoiceWindow::ValidateChoice() {
    if (currentChoice < 0 || currentChoice >= choiceList.Num()) {
        currentChoice = 0;
    }
    // The placeholder gives index 0 something to show. It disappears when a new choices text is
    // split, since that clears the list first.
    if (choiceList.Num() == 0) {
        choiceList.Append(koStr("No Choices Defined"));
    }
}

void koChoiceWindow::UpdateChoice() {
    if (syncVars.Num() == 0) {
        return;
    }
    UpdateVars(true, false);
    syncVars.Update();
    if (choiceType == 0) {
        if (syncVars[0]->NeedsUpdate()) {
            // Text that doesn't start with a number gives 0, the first choice.
            currentChoice = static_cast<int>(std::strtol(syncVars[0]->c_str(), nullptr, 10));
        }
    } else {
        // WriteValue picks its list the same way, so a stored text is found again here. With
        // values "low;high" and "HIGH" in cvarVar the index becomes 1; a text not in the list
        // selects 0.
        const koList<koStr>& list = valueList.Num() != 0 ? valueList : choiceList;
        currentChoice = 0;
        for (int i = 0; i < list.Num(); i++) {
            if (list[i].Icmp(cvarVar.c_str()) == 0) {
                currentChoice = i;
                break;
            }
        }
    }
    ValidateChoice();
}

// The order matters: UpdateChoice needs the lists to search and the variables InitVars registers.
// The write afterwards gives the GUI variable the index just found.
void koChoiceWindow::PostParse() {
    koWindow::PostParse();
    UpdateChoicesAndVals();
    InitVars();
    UpdateChoice();
    if (static_cast<bool>(liveUpdate)) {
        UpdateVars(false, false);
    }
    flags |= WIN_CANFOCUS;
}

void koChoiceWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    if (activate) {
        UpdateChoice();
    }
}

void koChoiceWindow::RunNamedEvent(const char* eventName) {
    bool read;
    if (GUI_CvarGroupEvent(eventName, updateGroup.c_str(), read)) {
        // A read changes cvarVar alone; currentChoice follows at the next UpdateChoice.
        UpdateVars(read, true);
    }
}

// Type 0 stores the index, so the third choice is written as "2"; other types store the entry's
// text. With liveUpdate off the new text stays in cvarVar until RunNamedEvent forces it out.
void koChoiceWindow::WriteValue() {
    koStr value;
    if (choiceType == 0) {
        value = va("%i", currentChoice);
    } else {
        const koList<koStr>& list = valueList.Num() != 0 ? valueList : choiceList;
        // An empty list (no mirrored variable) stores the empty text.
        if (currentChoice >= 0 && currentChoice < list.Num()) {
            value = list[currentChoice];
        }
    }
    cvarVar = value.c_str();
    UpdateVars(false, false);
}

const char* koChoiceWindow::HandleEvent(const sysEvent_s* event, bool*) {
    // Mends a fault: the base handling, which clears the last event's text,
    // is not used, so a key that ran no script returned the last command a
    // second time.
    cmd.Clear();
    const int count = choiceList.Num();
    if (event->eventType == SE_KEY) {
        const int key = event->value;
        const bool down = event->value2 != 0;
        int step = 0;
        if (key == K_RIGHTARROW || key == K_KP_RIGHTARROW || key == K_MOUSE1) {
            step = 1;
        } else if (key == K_LEFTARROW || key == K_KP_LEFTARROW || key == K_MOUSE1 + 1) {
            step = -1;
        }
        // Any other key writes the current choice again when pressed and does nothing when
        // released.
        if (step == 0) {
            if (down) {
                WriteValue();
                return cmd.c_str();
            }
            return "";
        }
        if (!down) {
            RunScript(SCRIPT_ON_ACTION_RELEASE);
            return cmd.c_str();
        }
        currentChoice += step;
        // Stepping wraps at both ends: with three choices, 2 goes on to 0 and 0 goes back to 2. An
        // empty list stays at 0.
        if (currentChoice >= count) {
            currentChoice = 0;
        } else if (currentChoice < 0) {
            currentChoice = count > 0 ? count - 1 : 0;
        }
        // The action script runs before the new choice is written to the mirrors.
        RunScript(ON_ACTION);
        WriteValue();
        return cmd.c_str();
    }
    if (event->eventType == SE_CHAR) {
        if (count > 0) {
            const int c = koStr::ToUpper(static_cast<char>(event->value));
            int match = -1;
            // The search starts behind the current choice and then wraps to those before it, so
            // repeating a letter cycles through its matches. With "Easy;Expert;Hard" at 0, "e"
            // selects 1 and a second "e" returns to 0.
            for (int i = currentChoice + 1; i < count && match < 0; i++) {
                if (koStr::ToUpper(choiceList[i][0]) == c) {
                    match = i;
                }
            }
            for (int i = 0; i < currentChoice && i < count && match < 0; i++) {
                if (koStr::ToUpper(choiceList[i][0]) == c) {
                    match = i;
                }
            }
            if (match >= 0) {
                currentChoice = match;
            }
        }
        // Both scripts run and the value is written even when no choice matched.
        RunScript(ON_ACTION);
        WriteValue();
        RunScript(SCRIPT_ON_ACTION_RELEASE);
        return cmd.c_str();
    }
    return cmd.c_str();
}

void koChoiceWindow::Draw(int, float, float) {
    // The lists come first, so that the index is looked up and checked against the current
    // choices.
    UpdateChoicesAndVals();
    UpdateChoice();
    koVec4 color = foreColor;
    koUserInterfaceLocal* ui = ResolveGui();
    if (hover && !static_cast<bool>(noEvents) && ui != nullptr && Contains(ui->CursorX(), ui->CursorY())) {
        color = hoverColor;
    } else {
        hover = false;
    }
    if (flags & WIN_FOCUS) {
        color = hoverColor;
    }
    // With no mirrored variable UpdateChoice skips ValidateChoice, so the list can be empty or the
    // parsed index out of range.
    if (currentChoice < 0 || currentChoice >= choiceList.Num()) {
        return;
    }
    const koStr& choice = choiceList[currentChoice];
    if (textShadow != 0) {
        koStr shadowText = choice;
        // Colour codes would override the black of the shadow, so they are removed from its copy
        // of the text. It is drawn first to lie beneath the choice, and it fades with foreColor's
        // alpha.
        shadowText.RemoveColors();
        koRectangle shadowRect = textRect;
        shadowRect.x += textShadow;
        shadowRect.y += textShadow;
        koVec4 shadowColor(0.0f, 0.0f, 0.0f, static_cast<const koVec4&>(foreColor).w);
        dc->DrawText(shadowText.c_str(), textScale, textAlign, shadowColor, shadowRect, false, -1);
    }
    dc->DrawText(choice.c_str(), textScale, textAlign, color, textRect, false, -1);
}
