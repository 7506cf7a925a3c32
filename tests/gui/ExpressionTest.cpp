/*
 * Compiles expression text into a window's registers and operations, then evaluates them and
 * compares the numbers. ParseExpression gives the index of the register that will hold the result,
 * and EvalRegs computes it later, so the time and the variables may change between the two. The
 * second half ties such registers to window variables and takes them through a save record.
 * Evaluated registers are shared by all windows, which makes the order of evaluations matter.
 */
#include <cmath>
#include <string>

#include "framework/File.h"
#include "gui/GuiFixture.h"
#include "gui/Window.h"
#include "library/Parser.h"

namespace {

class ExpressionTest : public koGuiTest {
protected:
    // The time of 100 is part of many expected values, such as 101 for "time + 1".
    void SetUp() override {
        desktop = bed.MakeWindow("Desktop");
        win = bed.MakeWindow("win", desktop);
        bed.SetTime(100);
    }
    // Returns a register index, not a value. Index 0 is the time register, and it is also what an
    // expression that fails to parse returns.
    int Compile(koWindow* w, const std::string& text) {
        koParser src(text.c_str(), static_cast<int>(text.size()), "expr");
        return w->ParseExpression(&src);
    }
    float Eval(const std::string& text) {
        const int reg = Compile(win, text);
        // Passing true forces a new evaluation, so no result left from an earlier case can be
        // returned.
        return win->EvalRegs(reg, true);
    }
    // Finds the text anywhere in a warning and does not empty the list, so a warning from an
    // earlier step of the same test counts too.
    bool Warned(const std::string& start) const {
        for (const std::string& w : services.common.warnings) {
            if (w.find(start) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    koWindow* desktop = nullptr;
    koWindow* win = nullptr;
};

// Operators of one level group to the right, so 10-2-3 is 10 - (2 - 3) = 11. The remainder takes
// the sign of the dividend: -7%2 is -1.
TEST_F(ExpressionTest, OperatorsAndGrouping) {
    struct {
        const char* text;
        float value;
    } cases[] = {
        {"10-2+3", 5.0f},          // one level groups to the right: 10 - (2 + 3)
        {"8/4/2", 4.0f},           // 8 / (4 / 2)
        {"10-2-3", 11.0f},         //
        {"2*3+4", 10.0f},          // levels still bind as usual
        {"(10-2)+3", 11.0f},       //
        {"1?2:3+4", 2.0f},         // the false operand is a whole sum
        {"0?2:3+4", 7.0f},         //
        {"0 ? 5", 100.0f},         // without ':' the false operand is the time register
        {"7.9%2.5", 1.0f},         // truncated integers: 7 % 2
        {"5.5%0", 0.0f},           // a divisor of 0 counts as 1
        {"-7%2", -1.0f},           //
        {"3 > 2", 1.0f},           //
        {"2 >= 3", 0.0f},          //
        {"2 <= 2", 1.0f},          //
        {"1 == 2", 0.0f},          //
        {"1 != 2", 1.0f},          //
        {"1 && 0 || 1", 1.0f},     // 1 && (0 || 1)
        {"0 && 1", 0.0f},          //
        {"-3 + 1", -2.0f},         // negative constants
        {"time + 1", 101.0f},      //
        {"TIME", 100.0f},          //
        {"4 * (time - 99)", 4.0f}  //
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Eval(c.text), c.value) << c.text;
    }
    // Even a remainder by 0 and a missing ':' pass without a warning.
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(ExpressionTest, DivideByZeroWarnsAndYieldsTheDividend) {
    // With time at 100 the divisor comes to 0 during evaluation. It then counts as 1, so the
    // result is 6.
    EXPECT_EQ(Eval("6 / (time - 100)"), 6.0f);
    EXPECT_TRUE(Warned("Divide by zero in window 'win'"));
}

TEST_F(ExpressionTest, BadNegativeNumberIsTheTimeRegister) {
    EXPECT_EQ(Compile(win, "- foo"), 0);
    EXPECT_TRUE(Warned("Bad negative number 'foo'"));
}

TEST_F(ExpressionTest, ConstantsAreSharedAndRegisterZeroIsReserved) {
    const int reg = Compile(win, "textscale * 3 + 3");
    // Set after compiling: the variable is read at evaluation, giving 2 * 3 + 3 = 9.
    win->textScale = 2.0f;
    const koList<float>& table = win->ExpressionRegisters();
    ASSERT_GE(table.Num(), 2);
    // Before any evaluation, entry 0 holds this fixed number and not the time.
    EXPECT_EQ(table[0], -9999999.0f);
    int threes = 0;
    for (int i = 0; i < table.Num(); i++) {
        threes += table[i] == 3.0f ? 1 : 0;
    }
    // Both threes in the text use one register.
    EXPECT_EQ(threes, 1);
    EXPECT_EQ(win->EvalRegs(reg, true), 9.0f);
    // -0 and 0 are one constant
    EXPECT_EQ(Compile(win, "0"), Compile(win, "-0"));
}

TEST_F(ExpressionTest, VectorTermsReadAComponent) {
    win->foreColor = koVec4(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(Eval("forecolor[2]"), 0.3f);
    // without an index the time register picks the component
    bed.SetTime(2);
    // Compiled once and evaluated at two times, since the component is picked during evaluation.
    // Time 2 reads component 2, and time 100, past the last one, gives the first.
    const int reg = Compile(win, "forecolor");
    EXPECT_FLOAT_EQ(win->EvalRegs(reg, true), 0.3f);
    bed.SetTime(100);
    EXPECT_FLOAT_EQ(win->EvalRegs(reg, true), 0.1f);
    // a rectangle is not a term
    EXPECT_EQ(Compile(win, "rect"), 0);
    EXPECT_TRUE(Warned("Var expression not vec4, float or int 'rect'"));
}

TEST_F(ExpressionTest, NamesResolveAtFixup) {
    const int later = Compile(win, "later + 1");
    const int nobody = Compile(win, "nobody + 1");
    // unresolved operations are skipped until the fix-up: the term reads 0
    EXPECT_EQ(win->EvalRegs(later, true), 1.0f);
    koWinFloat* var = new koWinFloat();
    var->SetName("later");
    *var = 41.0f;
    // The variable needs its name and has to be in the window before FixupParms, which is when
    // waiting names are looked up. After that "later" gives 41 + 1, while "nobody" still reads as
    // 0.
    win->AddDefinedVar(var);
    win->FixupParms();
    EXPECT_EQ(win->EvalRegs(later, true), 42.0f);
    EXPECT_EQ(win->EvalRegs(nobody, true), 1.0f);
}

TEST_F(ExpressionTest, LastEvalCachesTheSharedRegisters) {
    koWindow* other = bed.MakeWindow("other", desktop);
    const int reg = Compile(win, "time * 1");
    const int otherReg = Compile(other, "time * 2");
    EXPECT_EQ(win->EvalRegs(reg, true), 100.0f);
    bed.SetTime(200);
    // With false, a window that was evaluated last gets its old results, so the new time is not
    // seen. Evaluating the other window overwrites the shared registers, and the next call for
    // this one has to compute again, giving 200.
    EXPECT_EQ(win->EvalRegs(reg, false), 100.0f);  // still this window's results
    EXPECT_EQ(other->EvalRegs(otherReg, false), 400.0f);
    EXPECT_EQ(win->EvalRegs(reg, false), 200.0f);
    // An index far beyond the registers in use reads as 0.
    EXPECT_EQ(win->EvalRegs(5000, false), 0.0f);
}

TEST_F(ExpressionTest, OperationLimitOverwritesTheFirst) {
    // Each pass adds one operation, so the loop fills the table exactly and the next expression is
    // the first without a place.
    for (int i = 0; i < MAX_EXPRESSION_OPS; i++) {
        Compile(win, "time + 1");
    }
    EXPECT_FALSE(Warned("hit MAX_EXPRESSION_OPS"));
    Compile(win, "time * 3");
    EXPECT_TRUE(Warned("hit MAX_EXPRESSION_OPS"));
    EXPECT_EQ(win->NumOps(), MAX_EXPRESSION_OPS);
    // The loop stored an addition here, so a multiplication shows that the extra operation
    // replaced the first one while the count stayed at the limit.
    EXPECT_EQ(win->Op(0).opType, WEXP_MULTIPLY);
    // the register table was full as well: the result lands in register 0
    EXPECT_TRUE(Warned("expressionTemporary: gui"));
}

class RegisterListTest : public ExpressionTest {
protected:
    // A rectangle register reads four expressions separated by commas, one for each component, and
    // writes their results to the window's rect.
    void AddRect(koWindow* w, const char* text) {
        koParser src(text, static_cast<int>(std::strlen(text)), "rect");
        w->GetRegisterList().AddReg("rect", koRegister::REG_RECTANGLE, &src, w, &w->rect);
    }
};

TEST_F(RegisterListTest, RegistersDriveTheirVariables) {
    AddRect(win, "time, 2 * 3, 5, 6");
    // Index -1 asks for no single result; the call is made to update the variables tied to
    // registers.
    win->EvalRegs(-1, true);
    EXPECT_EQ(static_cast<const koRectangle&>(win->rect).ToVec4(), koVec4(100, 6, 5, 6));

    koParser src("gui::x", 6, "vis");
    win->GetRegisterList().AddReg("visible", koRegister::REG_BOOL, &src, win, &win->visible);
    koParser text("\"hello\"", 7, "text");
    win->GetRegisterList().AddReg("text", koRegister::REG_STRING, &text, win, &win->text);
    // A quoted string cannot change, so its register is switched off and the text is already in
    // the variable without an evaluation. The name is found whatever its case.
    EXPECT_FALSE(win->GetRegisterList().FindReg("TEXT")->enabled);
    EXPECT_STREQ(win->text.c_str(), "hello");

    // switched off by a script: the variable keeps its value
    win->rect.SetEval(false);
    bed.SetTime(300);
    win->EvalRegs(-1, true);
    EXPECT_EQ(win->rect.x(), 100.0f);
    win->rect.SetEval(true);
    win->EvalRegs(-1, true);
    EXPECT_EQ(win->rect.x(), 300.0f);
}

TEST_F(RegisterListTest, SaveRecordIsCheckedAgainstTheParsedRegisters) {
    AddRect(win, "time, 2, 3, 4");
    win->EvalRegs(-1, true);
    koFile_Memory saved("save");
    win->GetRegisterList().WriteToSaveGame(&saved);

    // the same definition parsed again takes the record
    koWindow* same = bed.MakeWindow("same", desktop);
    AddRect(same, "time, 2, 3, 4");
    // Each read gets its own file over the bytes of saved, so it starts at the beginning of the
    // record.
    koFile_Memory in("save", static_cast<const char*>(saved.GetDataPtr()), saved.Length());
    EXPECT_TRUE(same->GetRegisterList().ReadFromSaveGame(&in));
    // EvalRegs was not called for this window, so the 100 got here through the read.
    EXPECT_EQ(same->rect.x(), 100.0f);

    // a changed definition, an empty window and a cut record are refused
    koWindow* changed = bed.MakeWindow("changed", desktop);
    // The number and kind of the components match the record; only the place of time differs, and
    // that is enough for a refusal.
    AddRect(changed, "1, 2, 3, time");
    koWindow* empty = bed.MakeWindow("empty", desktop);
    koFile_Memory in2("save", static_cast<const char*>(saved.GetDataPtr()), saved.Length());
    EXPECT_FALSE(changed->GetRegisterList().ReadFromSaveGame(&in2));
    koFile_Memory in3("save", static_cast<const char*>(saved.GetDataPtr()), saved.Length());
    EXPECT_FALSE(empty->GetRegisterList().ReadFromSaveGame(&in3));
    // The target is the window whose definition does match, so only the missing bytes can cause
    // the refusal.
    koFile_Memory cut("save", static_cast<const char*>(saved.GetDataPtr()), 10);
    EXPECT_FALSE(same->GetRegisterList().ReadFromSaveGame(&cut));
}

}  // namespace
