/*
 * Checks window lookup, variables and scripts on a chain of three windows, desktop over intro over
 * button, built without a GUI definition. Names are resolved in a window's own variables, in the
 * GUI state through the gui:: prefix, or in another window through a window name in front. The
 * chain is deep enough to show that searches and queries begun at the desktop reach past its
 * direct children. Several tests change the tree or a window step by step, so their checks depend
 * on the order.
 */
#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/Window.h"
#include "library/Parser.h"

namespace {

class WindowTest : public koGuiTest {
protected:
    void SetUp() override {
        desktop = bed.MakeWindow("Desktop");
        intro = bed.MakeWindow("intro", desktop);
        button = bed.MakeWindow("button", intro);
    }
    koWindow* desktop = nullptr;
    koWindow* intro = nullptr;
    koWindow* button = nullptr;
};

// Stands in for a parsed script so that a test can count its runs without any commands having an
// effect.
class CountingScript : public koGuiScriptList {
public:
    void Execute(koWindow*) override { runs++; }
    int runs = 0;
};

TEST_F(WindowTest, DefaultsOfANewWindow) {
    EXPECT_TRUE(static_cast<bool>(intro->visible));
    EXPECT_EQ(static_cast<float>(intro->textScale), 0.35f);
    EXPECT_EQ(static_cast<const koVec4&>(intro->foreColor), koVec4(1, 1, 1, 1));
    EXPECT_EQ(static_cast<const koVec4&>(intro->backColor), koVec4(0, 0, 0, 0));
    EXPECT_EQ(intro->forceAspectWidth, 640.0f);
    EXPECT_EQ(intro->timeLine, -1);
    EXPECT_STREQ(intro->GetDefKeyword().c_str(), "windowDef");
    EXPECT_EQ(intro->GetParent(), desktop);
    EXPECT_EQ(button->childID, 0);
    EXPECT_EQ(intro->GetDC(), &bed.dc);
}

TEST_F(WindowTest, BuiltinLookupIgnoresCase) {
    struct Case {
        const char* name;
        koWinVar* expected;
    } cases[] = {
        {"BACKCOLOR_R", &intro->backColorComp[0]},
        {"matcolor_w", &intro->matColorComp[3]},
        {"background", &intro->backGroundName},
        {"backGroundName", &intro->backGroundName},
        {"RECT", &intro->rect},
        {"shear", &intro->shear},
        {"hidecursor", &intro->hideCursor},
        {"skin", &intro->skin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intro->GetWinVarByName(c.name), c.expected) << c.name;
    }
    // The component variable writes through to the color it belongs to, so only red changes and
    // the other three parts keep their defaults.
    intro->GetWinVarByName("BACKCOLOR_R")->Set("0.5");
    EXPECT_EQ(static_cast<const koVec4&>(intro->backColor), koVec4(0.5f, 0, 0, 0));
}

TEST_F(WindowTest, UnknownNamesCreateNothing) {
    EXPECT_EQ(intro->GetWinVarByName("nosuchvar", true), nullptr);
    EXPECT_EQ(intro->GetWinVarByName("gui::"), nullptr);  // no longer than the prefix
    EXPECT_EQ(intro->NumDefinedVars(), 0);
}

TEST_F(WindowTest, GuiNamesCreateABoundStringEachTime) {
    bed.ui.GetStateDict().Set("score", "5");
    koWinVar* first = intro->GetWinVarByName("gui::score");
    koWinVar* second = intro->GetWinVarByName("gui::score");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Looking up a gui:: name is not free of effects: each call adds another variable to the
    // window, stored without the prefix. A later search for the bare name stops at the first of
    // them.
    EXPECT_NE(first, second);
    EXPECT_EQ(intro->NumDefinedVars(), 2);
    EXPECT_STREQ(first->GetName(), "score");
    EXPECT_STREQ(second->GetName(), "score");
    EXPECT_STREQ(second->c_str(), "5");
    // the key without its prefix finds the first
    EXPECT_EQ(intro->GetWinVarByName("score"), first);
    EXPECT_EQ(intro->FindDefinedVarByNameNoCreate("SCORE"), first);
}

TEST_F(WindowTest, WindowQualifiedNamesNeedFixup) {
    // Names that point into another window are resolved only when the fixup argument is true.
    EXPECT_EQ(button->GetWinVarByName("intro::visible", false), nullptr);
    EXPECT_EQ(button->GetWinVarByName("intro::visible", true), &intro->visible);
    EXPECT_EQ(button->GetWinVarByName("Desktop::visible", true), &desktop->visible);
    EXPECT_EQ(button->GetWinVarByName("nowhere::visible", true), nullptr);

    // a desktop of that name is found before any child
    desktop->SetName("intro");
    EXPECT_EQ(button->GetWinVarByName("intro::visible", true), &desktop->visible);
}

TEST_F(WindowTest, FixupSwitchesOffTheRegisterOfThatName) {
    koParser src("0, 0, 10, 10", 12, "rect");
    intro->GetRegisterList().AddReg("rect", koRegister::REG_RECTANGLE, &src, intro, &intro->rect);
    koRegister* reg = intro->GetRegisterList().FindReg("RECT");
    ASSERT_NE(reg, nullptr);
    // The register survives a name with a leading $ and a lookup without fixup. Only the plain
    // name with fixup turns it off, and that call also reports the window holding the variable.
    intro->GetWinVarByName("$rect", true);
    EXPECT_TRUE(reg->enabled);
    intro->GetWinVarByName("rect", false);
    EXPECT_TRUE(reg->enabled);
    drawWin_t* owner = nullptr;
    intro->GetWinVarByName("rect", true, &owner);
    EXPECT_FALSE(reg->enabled);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->win, intro);
}

TEST_F(WindowTest, Tree) {
    EXPECT_EQ(intro->FindChildByName("intro")->win, intro);  // itself first
    EXPECT_EQ(desktop->FindChildByName("BUTTON")->win, button);
    EXPECT_EQ(desktop->FindChildByName("none"), nullptr);

    koWindow* stranger = new koWindow(&bed.dc, &bed.ui);
    koWindow* inserted = new koWindow(nullptr, &bed.ui);
    koWindow* under = new koWindow(&bed.dc, &bed.ui);
    // Inserting puts the window in front of the given one. A window that is not a child of the
    // desktop gives no position, so the new one goes to the end, and it takes over the device
    // context it was built without.
    EXPECT_TRUE(desktop->InsertChild(inserted, stranger));  // not in the list: appended
    EXPECT_EQ(desktop->GetChild(desktop->GetChildCount() - 1), inserted);
    EXPECT_EQ(inserted->GetDC(), &bed.dc);
    EXPECT_TRUE(desktop->InsertChild(under, intro));
    EXPECT_EQ(desktop->GetChild(0), under);
    EXPECT_FALSE(desktop->InsertChild(nullptr, intro));
    // This window was only used as a position and never joined the tree, so the test has to delete
    // it itself.
    delete stranger;
}

TEST_F(WindowTest, VariableOffsets) {
    drawWin_t owner{nullptr};
    // The search goes down from the desktop and returns two things: a number for the variable and,
    // through owner, the window holding it. When it returns -1 for a variable no window has, owner
    // keeps its old value, which is why it is cleared before that call.
    EXPECT_EQ(desktop->GetWinVarOffset(&button->rect, &owner), 424);
    EXPECT_EQ(owner.win, button);
    EXPECT_EQ(desktop->GetWinVarOffset(&button->borderColorComp[3], &owner), 1624);
    koWinInt loose;
    owner.win = nullptr;
    EXPECT_EQ(desktop->GetWinVarOffset(&loose, &owner), -1);
    EXPECT_EQ(owner.win, nullptr);
    EXPECT_EQ(desktop->GetWinVarOffset(&button->visible, &owner), -1);  // no code
}

TEST_F(WindowTest, InteractiveAndStateVars) {
    EXPECT_FALSE(desktop->Interactive());
    EXPECT_FALSE(desktop->ContainsStateVars());
    button->SetScript(ON_ACTION, new CountingScript());
    EXPECT_TRUE(desktop->Interactive());
    button->GetWinVarByName("gui::x");
    EXPECT_TRUE(desktop->ContainsStateVars());
}

TEST_F(WindowTest, InitRunsOnInitScriptsDownTheTree) {
    CountingScript* script = new CountingScript();
    button->SetScript(ON_INIT, script);
    desktop->Init();
    // The count is read after Init, so the window must still hold the script list at this point.
    EXPECT_EQ(script->runs, 1);
}

TEST_F(WindowTest, SetInternalVarValue) {
    struct Case {
        const char* name;
        const char* value;
        bool result;
        int x, y;
        // The rows build on each other: intro is not reset, and the warnings add up. A result of
        // true means the name was recognized, not that the value was taken: top for the x axis
        // returns true, leaves 2 in place and adds the one warning. The number 7 is limited to 2
        // without a warning.
        size_t warnings;
    } cases[] = {
        {"screenalignx", "right", true, 2, 0, 0},  {"SCREENALIGNH", "left", true, 1, 0, 0},
        {"screenalignx", "7", true, 2, 0, 0},      {"screenalignx", "top", true, 2, 0, 1},
        {"screenalignv", "bottom", true, 2, 2, 1}, {"screenaligny", "middle", true, 2, 0, 1},
        {"screenaligny", "", false, 2, 0, 1},      {"rect", "1 2 3 4", false, 2, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intro->SetInternalVarValue(c.name, c.value), c.result) << c.name << " " << c.value;
        EXPECT_EQ(intro->screenAlignX, c.x) << c.name << " " << c.value;
        EXPECT_EQ(intro->screenAlignY, c.y) << c.name << " " << c.value;
        EXPECT_EQ(services.common.warnings.size(), c.warnings) << c.name << " " << c.value;
    }
    EXPECT_NE(services.common.warnings[0].find("Window intro in gui"), std::string::npos);
    // A window name in front sends the value to that window, found from the desktop down; an
    // unknown window or a null name is refused.
    EXPECT_TRUE(desktop->SetInternalVarValue("button::screenaligny", "top"));
    EXPECT_EQ(button->screenAlignY, 1);
    EXPECT_FALSE(desktop->SetInternalVarValue("nobody::screenaligny", "top"));
    EXPECT_FALSE(desktop->SetInternalVarValue(nullptr, "top"));
}

TEST_F(WindowTest, SetChildWinVarValClearsEvaluate) {
    desktop->SetChildWinVarVal("button", "text", "hi");
    EXPECT_STREQ(button->text.c_str(), "hi");
    // A value set this way is a literal, so evaluation is switched off for the variable.
    EXPECT_FALSE(button->text.GetEval());
    // Nothing can be checked afterwards; the call only has to return when no child has that name.
    desktop->SetChildWinVarVal("nobody", "text", "x");
}

}  // namespace
