#include <string>
#include <vector>

#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "gui/Winvar.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/SessionStandIns.h"

namespace {

class DefinedVarListTest : public koGuiTest {
protected:
    koDict& State() { return bed.ui.GetStateDict(); }

    // What a walk of the list answers: the first variable of the name.
    static koWinVar* Walk(const koWindow* w, const char* name) {
        for (int i = 0; i < w->definedVars.Num(); i++) {
            if (koStr::Icmp(name, w->definedVars[i]->GetName()) == 0) {
                return w->definedVars[i];
            }
        }
        return nullptr;
    }

    // The index answers as the walk does for every name of interest.
    void ExpectAsWalk(koWindow* w, const char* step) {
        static const char* const probes[] = {"alpha", "ALPHA", "Beta",      "gamma", "delta",
                                             "zeta",  "",      "*key",      "key",   "Alpha",
                                             "plain", "other", "gui::zeta", "k1",    "GAMMA"};
        for (const char* probe : probes) {
            EXPECT_EQ(w->FindDefinedVarByNameNoCreate(probe), Walk(w, probe)) << step << ": " << probe;
        }
    }

    koWindow* Load(const std::string& text, koWindow* into = nullptr) {
        koWindow* w = into != nullptr ? into : bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "vars.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        koToken token;
        src.ReadToken(&token);
        EXPECT_TRUE(w->Parse(&src, true));
        w->SetFlag(WIN_DESKTOP);
        w->FixupParms();
        return w;
    }
};

// Names that change after a variable is listed (renamed, bound to the GUI
// state, unbound, or following a state value) are found as a walk finds them.
TEST_F(DefinedVarListTest, IndexAnswersAsTheWalkDoes) {
    koWindow* w = bed.MakeWindow("Desktop");
    auto add = [&](const char* name) {
        koWinFloat* v = new koWinFloat();
        v->SetName(name);
        w->definedVars.Append(v);
        return v;
    };
    koWinFloat* alpha = add("alpha");
    add("Beta");
    koWinFloat* upperAlpha = add("ALPHA");
    koWinFloat* gamma = add("gamma");
    koWinFloat* unnamed = new koWinFloat();
    w->definedVars.Append(unnamed);
    koWinStr* follows = new koWinStr();
    follows->Init("gui::*key", w);
    w->definedVars.Append(follows);
    ExpectAsWalk(w, "listed");
    // More keys than the state holds: a look-up reads the state's entries.
    std::vector<koWinStr*> keyed;
    for (const char* text : {"gui::*k1", "gui::*K1", "gui::*k2", "gui::*k3", "gui::*"}) {
        keyed.push_back(new koWinStr());
        keyed.back()->Init(text, w);
        w->definedVars.Append(keyed.back());
    }
    State().Set("k2", "beta");
    State().Set("K1", "GAMMA");
    ExpectAsWalk(w, "state holds two of the keys");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("gamma"), gamma);  // declared before
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("k1"), nullptr);
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate(""), unnamed);
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("Alpha"), alpha);  // the first of either case
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("key"), nullptr);

    State().Set("key", "Alpha");
    ExpectAsWalk(w, "state names an earlier variable");
    State().Set("key", "delta");
    ExpectAsWalk(w, "state names no other");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("DELTA"), follows);

    alpha->SetName("delta");
    ExpectAsWalk(w, "renamed before the one following the state");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("alpha"), upperAlpha);
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("delta"), alpha);

    gamma->Init("gui::zeta", w);
    ExpectAsWalk(w, "bound under another name");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("zeta"), gamma);
    gamma->Init("plain", w);
    ExpectAsWalk(w, "unbound");
    follows->Init("other", w);
    ExpectAsWalk(w, "no longer following the state");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("*key"), follows);

    // Listed twice, it reports to the first list only, and the second still
    // answers as its walk does; a list gone before its variables is not told.
    {
        koDefinedVarList second;
        second.Append(gamma);
        EXPECT_EQ(second.AddUnique(gamma), 0);
        EXPECT_EQ(second.Num(), 1);
        gamma->SetName("other");
        EXPECT_EQ(second.Find("OTHER"), gamma);
        ExpectAsWalk(w, "renamed in two lists");
    }
    koWinFloat outliving;
    {
        koDefinedVarList gone;
        gone.Append(&outliving);
    }
    outliving.SetName("after");

    const int before = w->NumDefinedVars();
    w->AddDefinedVar(upperAlpha);
    EXPECT_EQ(w->NumDefinedVars(), before);

    w->definedVars.DeleteContents();
    EXPECT_EQ(w->NumDefinedVars(), 0);
    ExpectAsWalk(w, "emptied");
    koWinFloat* again = add("Alpha");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("alpha"), again);

    // An empty name is what the state answers for the keys it lacks.
    for (const char* text : {"gui::*k2", "gui::*k9"}) {
        koWinStr* v = new koWinStr();
        v->Init(text, w);
        w->definedVars.Append(v);
    }
    ExpectAsWalk(w, "followers only");
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate(""), w->definedVars[2]);
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("BETA"), w->definedVars[1]);
}

// A definition's own variables through the parser, then a save record read
// into the same definition parsed anew.
TEST_F(DefinedVarListTest, ParsedVariablesSurviveReparseAndRestore) {
    koBindingSession session;
    session.saveVersion = 17;  // records that hold the cursor flag
    const std::string gui =
        "windowDef Desktop {\n"
        "  definefloat alpha 1\n"
        "  definefloat ALPHA 2\n"
        "  Alpha 3\n"  // sets the first of the name
        "  beta \"b\"\n"
        "  definefloat text 0\n"
        "  text \"gui::zeta\"\n"  // the string register binds the declared "text"
        "  definevec4 gamma 1, 2, 3, 4\n"
        "}\n";
    koWindow* w = Load(gui);
    ExpectAsWalk(w, "parsed");
    ASSERT_NE(w->FindDefinedVarByNameNoCreate("alpha"), nullptr);
    EXPECT_FLOAT_EQ(w->FindDefinedVarByNameNoCreate("ALPHA")->x(), 3.0f);
    EXPECT_EQ(w->FindDefinedVarByNameNoCreate("zeta"), w->definedVars[3]);
    EXPECT_EQ(w->GetWinVarByName("text"), &w->text);

    w->FindDefinedVarByNameNoCreate("alpha")->Set("7");
    koTestFile out("save", "", true);
    w->WriteToSaveGame(&out);

    Load(gui, w);
    ExpectAsWalk(w, "parsed anew");
    EXPECT_FLOAT_EQ(w->FindDefinedVarByNameNoCreate("alpha")->x(), 3.0f);
    koTestFile in("save", out.data, false);
    w->ReadFromSaveGame(&in);
    ExpectAsWalk(w, "restored");
    EXPECT_FLOAT_EQ(w->FindDefinedVarByNameNoCreate("alpha")->x(), 7.0f);
    EXPECT_FLOAT_EQ(w->FindDefinedVarByNameNoCreate("Alpha")->x(), 7.0f);
}

// The first event of a name runs, whatever the case of the name; a
// definition read anew forgets the events of the old one.
TEST_F(DefinedVarListTest, NamedEventsRunTheFirstOfTheirName) {
    koWindow* w = Load(
        "windowDef Desktop {\n"
        "  onNamedEvent Go { set \"text\" \"first\" ; }\n"
        "  onNamedEvent GO { set \"text\" \"second\" ; }\n"
        "  onNamedEvent Stop { set \"text\" \"stop\" ; }\n"
        "}\n");
    w->RunNamedEvent("go");
    EXPECT_STREQ(w->text.c_str(), "first");
    w->RunNamedEvent("STOP");
    EXPECT_STREQ(w->text.c_str(), "stop");

    Load("windowDef Desktop { onNamedEvent Stop { set \"text\" \"again\" ; } }\n", w);
    w->text = "none";
    w->RunNamedEvent("go");
    EXPECT_STREQ(w->text.c_str(), "none");
    w->RunNamedEvent("stop");
    EXPECT_STREQ(w->text.c_str(), "again");
}

// A bound variable named again and again joins the update list once; a
// definition read anew starts the list afresh.
TEST_F(DefinedVarListTest, BoundVariablesJoinTheUpdateListOnce) {
    koWindow* w = bed.MakeWindow("Desktop");
    koWinStr bound;
    for (int i = 0; i < 3; i++) {
        bound.Init("gui::score", w);
    }
    koWinStr other;
    other.Init("gui::lives", w);
    EXPECT_EQ(w->NumUpdateVars(), 2);

    Load("windowDef Desktop { }\n", w);
    EXPECT_EQ(w->NumUpdateVars(), 0);
    bound.Init("gui::score", w);
    EXPECT_EQ(w->NumUpdateVars(), 1);
}

}  // namespace
