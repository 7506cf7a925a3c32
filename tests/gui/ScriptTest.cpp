/*
 * Runs the script blocks of small GUIs and checks what they change: the command text in cmd,
 * variables, focus, time lines, transitions, sound and light colour, along with the traces and
 * warnings. One fixture parses a single window below a desktop; the other loads whole GUI texts
 * and finds windows by name. Both empty cmd, run the block of one event and return the text it
 * left.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/KeyInput.h"
#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/CmdArgs.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "sound/SoundWorld.h"
#include "support/RealCVars.h"
#include "sys/Sys.h"

namespace {

class ScriptTest : public koGuiTest {
protected:
    void SetUp() override {
        bed.ui.SetSourceFile("guis/test.gui");
        desktop = bed.MakeWindow("Desktop");
    }
    // The body of one window B under the desktop; returns B after the fix-up.
    koWindow* Load(const std::string& body) {
        // The text starts at the name, without the windowDef keyword, so it can go to Parse
        // directly. The window B is the desktop's first child, which is what Load returns.
        const std::string text = "Desktop { windowDef B { " + body + " } }";
        koParser src(text.c_str(), static_cast<int>(text.size()), "test.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        desktop->Parse(&src, false);
        desktop->FixupParms();
        return desktop->children[0];
    }
    std::string Run(koWindow* w, int event = ON_ACTION) {
        // runScript adds to cmd, so text from an earlier run has to be cleared. Callers pass some
        // events by number: 8 is onActionRelease and 9 is onEnter.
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

    // State values become quoted arguments: a ';' stays inside the quotes
    // like any other character; a quote or a line break, which would end the
    // argument and add commands, is made harmless and the command still runs.
    const struct {
        const char* value;
        const char* command;
    } cases[] = {
        {"x", "play \"x\""},
        {"a;b ; c", "play \"a;b ; c\""},
        {"x\" ; quit", "play \"x' ; quit\""},
        {"x\nquit", "play \"x quit\""},
        {"x\rquit", "play \"x quit\""},
    };
    for (const auto& c : cases) {
        services.common.warnings.clear();
        bed.ui.GetStateDict().Set("snd", c.value);
        b->StateChanged(false);
        // Replacement is one character for one: the quote becomes an apostrophe, and a line feed
        // or carriage return becomes a space, so the value stays a single argument of play.
        EXPECT_EQ(Run(b, 9), c.command) << c.value;
        EXPECT_TRUE(services.common.warnings.empty()) << c.value;
    }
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
    // Two runs add 1 twice to the state value "1", which gives "3" as text.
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

    // Load parses into the current desktop, where a second B would continue the first one, so this
    // part starts with a new desktop.
    desktop = bed.MakeWindow("Desktop");
    koWindow* b = Load(
        "onAction { if time > 50 { set \"cmd\" \"late\" ; } else if time > 10 { set \"cmd\" \"mid\" ; } "
        "else { set \"cmd\" \"early\" ; } }");
    bed.SetTime(5);
    EXPECT_EQ(Run(b), "early");
    bed.SetTime(20);
    // The condition depends on time, so the registers are evaluated again for the new time before
    // the block runs. At 20 the test against 50 fails and the one against 10 holds, giving mid; at
    // 60 the first test already holds, giving late.
    b->EvalRegs(-1, true);
    EXPECT_EQ(Run(b), "mid");
    bed.SetTime(60);
    b->EvalRegs(-1, true);
    EXPECT_EQ(Run(b), "late");
}

TEST_F(ScriptTest, ParseErrors) {
    Load("onAction { bogus 1 ; inc \"a\" ; set \"a\" \"b\" }");
    // One warning is for the unknown call and one for inc with a single argument. The last set has
    // no semicolon before the brace and adds no warning.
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
    // The destination is bound to the window's own colour variable. The start and end texts become
    // vector variables of their own, and their numbers may be separated by spaces or commas.
    EXPECT_EQ(t->parms[0].var, &b->foreColor);
    EXPECT_EQ(static_cast<const koVec4&>(*dynamic_cast<koWinVec4*>(t->parms[1].var)), koVec4(1, 2, 3, 4));
    EXPECT_EQ(static_cast<const koVec4&>(*dynamic_cast<koWinVec4*>(t->parms[2].var)), koVec4(5, 6, 7, 8));
    const std::vector<std::string>& w = services.common.warnings;
    // The onEnter transition has three arguments where the first one has four, and its destination
    // names no variable, so it draws two of these warnings. They are searched for in any order
    // among all warnings.
    for (const char* expected :
         {"Window B in gui guis/test.gui has a bad transition definition",
          "Window B in gui guis/test.gui: a transition does not have a valid destination var nothing",
          "Window B in gui guis/test.gui: setLightColor command does not specify a valid var nothing"}) {
        EXPECT_NE(std::find(w.begin(), w.end(), expected), w.end()) << expected;
    }
}

}  // namespace

namespace {

// Plays nothing; records the shaders asked for.
class koRecordingSoundWorld : public koSoundWorld {
public:
    // Each entry is the shader name, @ and the channel, as in beep@-1.
    std::vector<std::string> played;
    void ClearAllSoundEmitters() override {}
    void StopAllSounds() override {}
    koSoundEmitter* AllocSoundEmitter() override { return nullptr; }
    koSoundEmitter* EmitterForIndex(int) override { return nullptr; }
    float CurrentShakeAmplitude() override { return 0.0f; }
    void PlaceListener(const koVec3&, const koMat3&, int) override {}
    void FadeSoundClasses(int, float, float) override {}
    int PlayShaderDirectly(const char* name, int channel) override {
        played.push_back(std::string(name) + "@" + std::to_string(channel));
        return 0;
    }
    void StartWritingDemo(koDemoFile*) override {}
    void StopWritingDemo() override {}
    void ProcessDemoCommand(koDemoFile*) override {}
    void Skip(int) override {}
    void Pause() override {}
    void UnPause() override {}
    bool IsPaused() override { return false; }
    void AVIOpen(const char*, const char*) override {}
    void AVIClose() override {}
    void WriteToSaveGame(koFile*) override {}
    void ReadFromSaveGame(koFile*) override {}
    void SetSlowmoSpeed(float) override {}
    void SetEnviroSuit(bool) override {}
    void WriteSoundShaderLoad(const koSoundShader*) override {}
    int GetSoundTime() override { return 0; }
};

// A whole GUI text; the scripts of window `name` run against it.
class CommandTest : public koGuiTest {
protected:
    void SetUp() override {
        bed.ui.SetSourceFile("guis/cmd.gui");
        cvars.Start(true);
    }
    void TearDown() override {
        // The sound world is a local of the test that sets it, so the global must not keep its
        // address. Clearing it here also covers a test that stops at a failed ASSERT.
        guiGameSoundWorld = nullptr;
        cvars.Stop();
    }
    void LoadGui(const std::string& text) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "cmd.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        koToken token;
        // These texts begin with windowDef, which is consumed here because Parse starts at the
        // window's name.
        src.ReadToken(&token);
        if (desktop->Parse(&src, false)) {
            desktop->SetFlag(WIN_DESKTOP);
            desktop->FixupParms();
        }
    }
    koWindow* Win(const char* name) {
        // The search goes through the whole tree below the desktop, and the result is null for an
        // unknown name. Action uses the window without a check, so it needs a name that exists.
        drawWin_t* dw = desktop->FindChildByName(name);
        return dw != nullptr ? dw->win : nullptr;
    }
    std::string Action(const char* name, int event = ON_ACTION) {
        koWindow* w = Win(name);
        w->cmd = "";
        w->RunScript(event);
        return w->cmd.c_str();
    }
    koRealCVars cvars;
    koWindow* desktop = nullptr;
};

TEST_F(CommandTest, FocusCursorAndInteraction) {
    LoadGui(
        "windowDef Desktop { "
        "  windowDef A { onAction { setFocus \"C\" ; } onEnter { setFocus \"Plain\" ; } "
        "                onESC { showCursor \"0\" ; nonInteractive \"0\" ; } "
        "                onEvent { showCursor \"1\" ; nonInteractive \"1\" ; } }"
        "  windowDef Plain { }"
        "  windowDef Group { windowDef C { onAction { } } }"
        "}");
    Action("A");
    // C lies inside Group, not beside A, and is still found by its name. It has an onAction block,
    // though an empty one, while Plain has none and is refused below.
    EXPECT_EQ(desktop->GetFocusedChild(), Win("C"));
    EXPECT_TRUE(Win("C")->GetFlags() & WIN_FOCUS);
    Action("A", 9);  // a window that cannot take the focus leaves it where it is
    EXPECT_EQ(desktop->GetFocusedChild(), Win("C"));

    // Event 5 is onESC and event 6 is onEvent. A runs the script, but the cursor flag changes on
    // the desktop, and showCursor 0 sets it because the flag means no cursor.
    Action("A", 5);
    EXPECT_TRUE(desktop->GetFlags() & WIN_NOCURSOR);
    EXPECT_FALSE(bed.ui.IsInteractive());
    Action("A", 6);
    EXPECT_FALSE(desktop->GetFlags() & WIN_NOCURSOR);
    EXPECT_TRUE(bed.ui.IsInteractive());  // 1 makes the GUI interactive
}

TEST_F(CommandTest, ResetTimeTargetsAndTraces) {
    LoadGui(
        "windowDef Desktop { "
        "  windowDef A { onAction { resetTime \"Other\" \"500\" ; } onEnter { resetTime \"nobody\" \"500\" ; "
        "} "
        "                onESC { resetTime \"250\" ; } "
        "                onTime 0 { } onTime 400 { } onTime 600 { } }"
        "  windowDef Other { }"
        "}");
    // A reset to t puts the start of the time line at now minus t: 2000 - 500 = 1500 and 2000 -
    // 250 = 1750. The name nobody matches no window, so that reset falls on A itself and is traced
    // as self.
    bed.SetTime(2000);
    cvarSystem->SetCVarInteger("gui_debugScript", 1);
    services.common.printed.clear();
    Action("A");
    EXPECT_EQ(Win("Other")->timeLine, 1500);
    Action("A", 9);
    EXPECT_EQ(Win("A")->timeLine, 1500);
    Action("A", 5);
    EXPECT_EQ(Win("A")->timeLine, 1750);
    EXPECT_EQ(services.common.printed,
              "GUI: resetTime window=Other time=500 (caller=A gui=guis/cmd.gui)\n"
              "GUI: resetTime window=A time=500 (self)\n"
              "GUI: resetTime window=A time=250 (self)\n");
    // only the events at the reset time or later are armed again
    koWindow* a = Win("A");
    for (int i = 0; i < 3; i++) {
        const_cast<onTimeEvent_t*>(a->TimeLineEvent(i))->pending = false;
    }
    Action("A", 5);
    // The reset goes to 250, so the event at 0 stays spent while those at 400 and 600 are waiting
    // again.
    EXPECT_FALSE(a->TimeLineEvent(0)->pending);
    EXPECT_TRUE(a->TimeLineEvent(1)->pending);
    EXPECT_TRUE(a->TimeLineEvent(2)->pending);
}

TEST_F(CommandTest, TransitionsStartFreezeAndStop) {
    LoadGui(
        "windowDef Desktop { "
        "  windowDef A { forecolor 1, 1, 1, time "
        "     onAction { transition \"forecolor\" \"0 0 0 0\" \"1 1 1 1\" \"1000\" \"0.6\" \"0.6\" ; } "
        "     onEnter { transition \"backcolor_w\" \"0 0 0 0\" \"1 0 0 0\" \"100\" ; } "
        "     onESC { transition \"text\" \"0 0 0 0\" \"1 1 1 1\" \"100\" ; } "
        "     onEvent { stoptransitions \"A\" ; } }"
        "}");
    koWindow* a = Win("A");
    bed.SetTime(1000);
    cvarSystem->SetCVarInteger("gui_debugScript", 3);
    services.common.printed.clear();
    Action("A");
    EXPECT_EQ(
        services.common.printed,
        "GUI: transition  from=0 0 0 0 to=1 1 1 1 time=1000 ac=0.600 dc=0.600 (caller=A gui=guis/cmd.gui)\n");
    EXPECT_TRUE(a->GetFlags() & WIN_INTRANSITION);
    // The colour's last part is the expression time. Its evaluation has to stop, or it would write
    // over the values that the transition sets.
    EXPECT_FALSE(a->foreColor.GetEval());
    ASSERT_EQ(a->transitions.Num(), 1);
    // The shares 0.6 and 0.6 add up to 1.2, more than the whole, so they are scaled down to 0.5
    // each. Of the 1000 ms, 500 go to speeding up and none to the linear part. The trace above
    // still prints the shares as given.
    EXPECT_FLOAT_EQ(a->transitions[0].accelTime, 500.0f);
    EXPECT_FLOAT_EQ(a->transitions[0].linearTime, 0.0f);

    Action("A", 9);  // a colour component also freezes its colour's expression
    EXPECT_FALSE(a->backColor.GetEval());
    EXPECT_EQ(a->NumTransitions(), 2);

    // The variable text cannot be a transition's destination, so the command warns and the count
    // stays at 2.
    Action("A", 5);
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(services.common.warnings.back(), "Bad transition in gui guis/cmd.gui in window A\n");
    EXPECT_EQ(a->transitions.Num(), 2);

    Action("A", 6);
    EXPECT_EQ(desktop->NumTransitions(), 0);
}

TEST_F(CommandTest, NamedEventsCaptureCinematicsSoundAndLight) {
    koRecordingSoundWorld world;
    guiGameSoundWorld = &world;
    bed.materials.cinematicLengths["guis/movie"] = 1000;
    LoadGui(
        "windowDef Desktop { "
        "  onNamedEvent \"::odd\" { set \"cmd\" \"desk\" ; } "
        "  windowDef A { onAction { namedevent \"B::Show\" ; namedevent \"::odd\" ; localSound \"beep\" ; } "
        "                onEnter { resetCapture ; resetVideo \"Movie\" ; resetCinematics ; } "
        "                onESC { setlightcolor \"Desktop::tint\" ; } "
        "                onEvent { setlightcolor \"text\" ; } "
        "                definevec4 tint 1, 2, 3, 4 "
        "                onNamedEvent Show { set \"cmd\" \"self\" ; } "
        "                windowDef Movie { background \"guis/movie\" } }"
        "  windowDef B { onNamedEvent Show { set \"cmd\" \"b\" ; } }"
        "}");
    // B::Show is meant for window B. With nothing before its colons, ::odd names no window and
    // matches the desktop's event, which was declared under that full name.
    Action("A");
    EXPECT_STREQ(Win("B")->cmd.c_str(), "b");
    EXPECT_STREQ(desktop->cmd.c_str(), "desk");
    EXPECT_STREQ(Win("A")->cmd.c_str(), "");  // only B's event of that name ran
    EXPECT_EQ(world.played, std::vector<std::string>{"beep@-1"});

    desktop->SetCapture(Win("B"));
    desktop->overChild = Win("A");
    bed.SetTime(300);
    Action("A", 9);
    EXPECT_EQ(desktop->GetCaptureChild(), nullptr);
    EXPECT_EQ(desktop->overChild, nullptr);
    EXPECT_FALSE(Win("B")->GetFlags() & WIN_CAPTURE);
    // resetVideo and resetCinematics together give a single reset. Movie has a background and A
    // has none of its own.
    EXPECT_EQ(bed.materials.cinematicCalls, std::vector<std::string>{"reset guis/movie 300"});

    // The definevec4 stands inside A, but the variable belongs to the desktop, so the script names
    // it Desktop::tint.
    Action("A", 5);
    ASSERT_NE(bed.ui.GetLightColorVar(), nullptr);
    EXPECT_EQ(static_cast<const koVec4&>(*bed.ui.GetLightColorVar()), koVec4(1, 2, 3, 4));
    Action("A", 6);  // a variable that is not a vector clears the light colour
    EXPECT_EQ(bed.ui.GetLightColorVar(), nullptr);
}

TEST_F(CommandTest, BackgroundAssignmentsLoadTheirMaterial) {
    LoadGui("windowDef Desktop { windowDef A { onAction { set \"background\" \"guis/late\" ; } } }");
    // The action is not run here: loading the GUI is enough to give the material its sort.
    const koMaterial* late = bed.Material("guis/late");
    ASSERT_EQ(bed.materials.sorts.count(late), 1u);
    EXPECT_EQ(bed.materials.sorts[late], GUI_MATERIAL_SORT);
}

// The command's lambda captures nothing, so it reaches the GUI through this pointer, which must be
// set before the command runs.
koUserInterfaceLocal* rebuiltGui = nullptr;

TEST_F(CommandTest, StatementsAfterARebuildDoNotRun) {
    LoadGui("windowDef Desktop { onAction { consolecmd \"rebuildGui\" ; set \"cmd\" \"after\" ; } }");
    rebuiltGui = &bed.ui;
    cmdSystem->AddCommand(
        "rebuildGui", [](const koCmdArgs&) { rebuiltGui->SetDesktop(new koWindow(nullptr, rebuiltGui)); }, 0,
        "");
    koGuiScriptList* list = desktop->GetScript(ON_ACTION);
    list->Execute(desktop);  // the list and its window are gone: nothing after the command may run
    // Just the addresses are compared, as the old window is no longer there to read. The new
    // window is allocated before SetDesktop lets go of the old one, so the two cannot share an
    // address.
    EXPECT_NE(bed.ui.GetDesktop(), desktop);

    // during event handling the old tree stays until the event has returned,
    // and its scripts stop at once
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef Button { rect 0, 0, 100, 100 onAction { consolecmd \"rebuildGui\" ; set \"cmd\" "
        "\"after\" ; } "
        "     onActionRelease { set \"cmd\" \"release\" ; } } "
        "  onActionRelease { set \"cmd\" \"desk\" ; } }");
    bed.ui.SetCursorPos(50, 50);
    const sysEvent_s press{SE_KEY, K_MOUSE1, 1, 0, nullptr};
    // The cursor at 50, 50 lies inside Button, so the press runs its onAction. The empty result
    // shows that neither the rest of that block nor a release block of Button or the desktop added
    // a command.
    EXPECT_STREQ(desktop->HandleEvent(&press, nullptr), "");
    EXPECT_NE(bed.ui.GetDesktop(), desktop);
    // The command works through rebuiltGui, which is valid just as long as this test's GUI, so it
    // must not stay registered.
    cmdSystem->RemoveCommand("rebuildGui");
}

}  // namespace
