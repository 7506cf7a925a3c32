#include <algorithm>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/RealCVars.h"

namespace {

class ScriptTest : public koGuiTest {
protected:
    void SetUp() override {
        bed.ui.SetSourceFile("guis/test.gui");
        desktop = bed.MakeWindow("Desktop");
    }
    // The body of one window B under the desktop; returns B after the fix-up.
    koWindow* Load(const std::string& body) {
        const std::string text = "Desktop { windowDef B { " + body + " } }";
        koParser src(text.c_str(), static_cast<int>(text.size()), "test.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        desktop->Parse(&src, false);
        desktop->FixupParms();
        return desktop->children[0];
    }
    std::string Run(koWindow* w, int event = ON_ACTION) {
        w->cmd = "";
        w->GetScript(event)->Execute(w);
        return w->cmd.c_str();
    }
    koWindow* desktop = nullptr;
};

TEST_F(ScriptTest, CommandText) {
    koWindow* b = Load(
        "onAction { set \"cmd\" \"play\" \"beep\" ; }"
        "onActionRelease { set \"cmd\" \"quit\" ; runScript \"go\" }"
        "onEnter { set \"cmd\" \"play\" \"gui::snd\" ; }");
    EXPECT_EQ(Run(b), "play \"beep\"");
    EXPECT_EQ(Run(b, 8), "quit ; runScript go");

    // state values become quoted arguments and cannot add commands
    bed.ui.GetStateDict().Set("snd", "x");
    b->StateChanged(false);
    EXPECT_EQ(Run(b, 9), "play \"x\"");
    bed.ui.GetStateDict().Set("snd", "x\" ; quit");
    b->StateChanged(false);
    EXPECT_EQ(Run(b, 9), "");
    EXPECT_FALSE(services.common.warnings.empty());
}

TEST_F(ScriptTest, SetIncAndTrace) {
    bed.ui.GetStateDict().Set("count", "1");
    koRealCVars cvars;
    cvars.Start(true);
    koWindow* b = Load(
        "onAction { set \"text\" \"done\" ; }"
        "onEnter { inc \"gui::count\" \"1\" ; }");
    cvarSystem->SetCVarInteger("gui_debugScript", 3);
    services.common.printed.clear();
    Run(b);
    EXPECT_STREQ(b->text.c_str(), "done");
    EXPECT_EQ(services.common.printed, "GUI: set  = done (caller=B gui=guis/test.gui)\n");
    cvarSystem->SetCVarInteger("gui_debugScript", 2);
    Run(b, 9);
    Run(b, 9);
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("count"), "3");
    cvarSystem->SetCVarInteger("gui_debugScript", 0);
    cvars.Stop();
}

TEST_F(ScriptTest, Conditions) {
    // a window that compiled no operation runs neither branch
    koWindow* constant = Load("onAction { if 1 { set \"cmd\" \"a\" ; } else { set \"cmd\" \"b\" ; } }");
    EXPECT_EQ(Run(constant), "");

    desktop = bed.MakeWindow("Desktop");
    koWindow* b = Load(
        "onAction { if time > 50 { set \"cmd\" \"late\" ; } else if time > 10 { set \"cmd\" \"mid\" ; } "
        "else { set \"cmd\" \"early\" ; } }");
    bed.SetTime(5);
    EXPECT_EQ(Run(b), "early");
    bed.SetTime(20);
    b->EvalRegs(-1, true);
    EXPECT_EQ(Run(b), "mid");
    bed.SetTime(60);
    b->EvalRegs(-1, true);
    EXPECT_EQ(Run(b), "late");
}

TEST_F(ScriptTest, DownloadedGuisRunNoCommands) {
    bed.ui.SetUntrusted(true);
    koWindow* b = Load("onAction { consolecmd \"quit\" ; runScript \"go\" ; set \"cmd\" \"quit\" ; }");
    EXPECT_EQ(Run(b), "");
    EXPECT_EQ(services.common.warnings.size(), 3u);
}

TEST_F(ScriptTest, ParseErrors) {
    Load("onAction { bogus 1 ; inc \"a\" ; set \"a\" \"b\" }");
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_NE(services.common.warnings[0].find("Uknown script call bogus"), std::string::npos);
    EXPECT_NE(services.common.warnings[1].find("incorrect number of parameters for script inc"),
              std::string::npos);
    // the kept statements run without faulting
    Run(desktop->children[0]);
}

}  // namespace

namespace {

TEST_F(ScriptTest, TransitionValuesAreBoundOnce) {
    koWindow* b = Load(
        "onAction { transition \"forecolor\" \"1 2 3 4\" \"5,6,7,8\" \"100\" ; }"
        "onEnter { transition \"nothing\" \"1 2 3 4\" \"$forecolor\" ; setlightcolor \"nothing\" ; }");
    const koGuiScript* t = (*b->GetScript(ON_ACTION))[0];
    EXPECT_EQ(t->parms[0].var, &b->foreColor);
    EXPECT_EQ(static_cast<const koVec4&>(*dynamic_cast<koWinVec4*>(t->parms[1].var)), koVec4(1, 2, 3, 4));
    EXPECT_EQ(static_cast<const koVec4&>(*dynamic_cast<koWinVec4*>(t->parms[2].var)), koVec4(5, 6, 7, 8));
    const std::vector<std::string>& w = services.common.warnings;
    for (const char* expected :
         {"Window B in gui guis/test.gui has a bad transition definition",
          "Window B in gui guis/test.gui: a transition does not have a valid destination var nothing",
          "Window B in gui guis/test.gui: setLightColor command does not specify a valid var nothing"}) {
        EXPECT_NE(std::find(w.begin(), w.end(), expected), w.end()) << expected;
    }
}

}  // namespace
