// The expression compiler and evaluator of windows.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DeclTable.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Parser.h"
#include "library/Token.h"

// Every window evaluates into the same register array in turn; lastEval
// names the window whose results it holds.
static float evalRegs[MAX_EXPRESSION_REGISTERS];
// Compared by address and not dereferenced. It lets EvalRegs skip a pass when the array already
// holds the asking window's results.
static const koWindow* lastEval = nullptr;

// Register operands of unresolved names: the name is owned by the
// operation until FixupParms resolves it.
static constexpr long UNRESOLVED_NAME = -2;

// Needed when a window goes away: a new one allocated at the same address would otherwise be taken
// for the one last evaluated and read its results.
void koWindow::ForgetLastEval(const koWindow* win) {
    if (lastEval == win) {
        lastEval = nullptr;
    }
}

// Gives the %s in the warnings a string even when there is no gui.
static const char* GuiSourceName(const koUserInterfaceLocal* gui) {
    return gui != nullptr ? gui->Name() : "";
}

// Deletes the names that FixupParms never resolved. Once resolved, the operand points to a window
// variable that the operation does not own, so it is left alone.
void koWindow::FreeExpressions() {
    for (int i = 0; i < numOps; i++) {
        if (ops[i].opType == WEXP_VAR && ops[i].b == UNRESOLVED_NAME) {
            delete reinterpret_cast<koStr*>(static_cast<intptr_t>(ops[i].a));
            ops[i].a = 0;
        }
    }
    numOps = 0;
    // The two lists run in parallel, one entry per register, and must grow and shrink together.
    expressionRegisters.Clear();
    registerIsTemporary.Clear();
}

//
// Allocation
//

wexpOp_t* koWindow::ExpressionOp() {
    // When the table is full the first operation is handed out again. Callers therefore get a
    // usable pointer in every case and parsing can go on.
    if (numOps == MAX_EXPRESSION_OPS) {
        common->Warning("expressionOp: gui %s hit MAX_EXPRESSION_OPS", GuiSourceName(gui));
        // The slot is overwritten: a name it owned would leak.
        if (ops[0].opType == WEXP_VAR && ops[0].b == UNRESOLVED_NAME) {
            delete reinterpret_cast<koStr*>(static_cast<intptr_t>(ops[0].a));
        }
        ops[0] = wexpOp_t{WEXP_ADD, 0, 0, 0, 0};
        return &ops[0];
    }
    // All operands start at zero; d keeps that value except in a conditional.
    wexpOp_t* op = &ops[numOps++];
    *op = wexpOp_t{WEXP_ADD, 0, 0, 0, 0};
    return op;
}

// Register 0 stands for the time and must exist before anything else is added. The number stored
// is a placeholder: EvaluateRegisters skips it and writes the GUI's time there.
void koWindow::ReserveTimeRegister() {
    if (expressionRegisters.Num() == 0) {
        expressionRegisters.Append(-9999999.0f);
        registerIsTemporary.Append(false);
    }
}

int koWindow::ExpressionTemporary() {
    ReserveTimeRegister();
    if (expressionRegisters.Num() == MAX_EXPRESSION_REGISTERS) {
        common->Warning("expressionTemporary: gui %s hit MAX_EXPRESSION_REGISTERS", GuiSourceName(gui));
        // At the limit the index of the time register is returned, so callers still hold a valid
        // index.
        return 0;
    }
    const int i = expressionRegisters.Append(0.0f);
    registerIsTemporary.Append(true);
    return i;
}

// Equal constants share one register: in "5 + 5" both operands are register 1 and the sum goes to
// register 2.
int koWindow::ExpressionConstant(float f) {
    ReserveTimeRegister();
    // Starts at 1 to leave out the time register. Temporaries are skipped although they hold 0
    // here, since an operation overwrites them during evaluation.
    for (int i = 1; i < expressionRegisters.Num(); i++) {
        if (!registerIsTemporary[i] && expressionRegisters[i] == f) {
            return i;
        }
    }
    if (expressionRegisters.Num() == MAX_EXPRESSION_REGISTERS) {
        common->Warning("expressionConstant: gui %s hit MAX_EXPRESSION_REGISTERS", GuiSourceName(gui));
        return 0;
    }
    const int i = expressionRegisters.Append(f);
    registerIsTemporary.Append(false);
    return i;
}

// Adds one operation that writes to a fresh temporary and returns that register, which then serves
// as an operand of the enclosing expression.
int koWindow::EmitOp(long a, long b, wexpOpType_t opType, wexpOp_t** opp) {
    wexpOp_t* op = ExpressionOp();
    op->opType = opType;
    op->a = a;
    op->b = b;
    op->c = ExpressionTemporary();
    if (opp != nullptr) {
        *opp = op;
    }
    return static_cast<int>(op->c);
}

//
// Compilation
//

int koWindow::ParseEmitOp(koParser* src, long a, wexpOpType_t opType, int priority, wexpOp_t** opp) {
    // The right operand is parsed first, so its operations stand before this one in the list.
    // Parsing it at the same priority groups to the right: "8 - 3 - 2" is 8 - (3 - 2), which is 7.
    const int b = ParseExpressionPriority(src, priority);
    return EmitOp(a, b, opType, opp);
}

// Returns the register that will hold the term's value. Names are tried as "time", then as a
// table, then as a variable, so a table hides a variable of the same name.
int koWindow::ParseTerm(koParser* src, koWinVar* var, long component) {
    koToken token;
    src->ReadToken(&token);

    if (token == "(") {
        const int a = ParseExpression(src);
        src->ExpectTokenString(")");
        return a;
    }
    if (token.Icmp("time") == 0) {
        return 0;
    }
    // A minus sign is accepted in front of a literal number only; a name after it gives the
    // warning and register 0.
    if (token == "-") {
        src->ReadToken(&token);
        if (token.type == TOKEN_NUMBER) {
            return ExpressionConstant(-token.GetFloatValue());
        }
        if (token == ".") {
            return ExpressionConstant(-0.0f);
        }
        src->Warning("Bad negative number '%s'", token.c_str());
        return 0;
    }
    if (token.type == TOKEN_NUMBER) {
        return ExpressionConstant(token.GetFloatValue());
    }
    if (token == ".") {
        return ExpressionConstant(0.0f);
    }

    // The count is compared first so that no lookup is made while the table type is not
    // registered.
    const koDecl* table = declManager != nullptr && declManager->GetNumDeclTypes() > DECL_TABLE
                              ? declManager->FindType(DECL_TABLE, token.c_str(), false)
                              : nullptr;
    if (table != nullptr) {
        src->ExpectTokenString("[");
        const int index = ParseExpression(src);
        src->ExpectTokenString("]");
        // The operation keeps the table's index, not a pointer, and the evaluator looks the table
        // up again each time.
        return EmitOp(table->Index(), index, WEXP_TABLE);
    }

    // A variable passed in by the caller is used in place of a lookup by the token's name.
    if (var == nullptr) {
        var = GetWinVarByName(token.c_str(), true);
    }
    if (var == nullptr) {
        // Declared by a window not parsed yet: resolved by FixupParms.
        koStr* name = new koStr(token.c_str());
        return EmitOp(static_cast<long>(reinterpret_cast<intptr_t>(name)), UNRESOLVED_NAME, WEXP_VAR);
    }

    var->Init(token.c_str(), this);
    const long a = static_cast<long>(reinterpret_cast<intptr_t>(var));
    if (dynamic_cast<koWinVec4*>(var) != nullptr) {
        // For a vec4, b is a register whose value picks the component, so "[2]" stores the
        // register of the constant 2. Without brackets the caller's component stands, and the
        // token read ahead is put back.
        long b = component;
        if (src->ReadToken(&token)) {
            if (token == "[") {
                b = ParseExpression(src);
                src->ExpectTokenString("]");
            } else {
                src->UnreadToken(&token);
            }
        }
        return EmitOp(a, b, WEXP_VAR);
    }
    // The evaluator casts the pointer by opcode alone, without checking its type, so each of these
    // tests has to match the cast made there.
    if (dynamic_cast<koWinFloat*>(var) != nullptr) {
        return EmitOp(a, component, WEXP_VAR_FLOAT);
    }
    if (dynamic_cast<koWinInt*>(var) != nullptr) {
        return EmitOp(a, component, WEXP_VAR_INT);
    }
    if (dynamic_cast<koWinBool*>(var) != nullptr) {
        return EmitOp(a, component, WEXP_VAR_BOOL);
    }
    if (dynamic_cast<koWinStr*>(var) != nullptr) {
        return EmitOp(a, component, WEXP_VAR_STR);
    }
    src->Warning("Var expression not vec4, float or int '%s'", token.c_str());
    return 0;
}

int koWindow::ParseExpressionPriority(koParser* src, int priority, koWinVar* var, long component) {
    // Mends a fault: an expression nested without end in a file recursed
    // until the stack overflowed.
    static int depth = 0;
    // Depth is counted per priority level, not per bracket: one pair of parentheses uses five
    // levels, from 4 down to 0.
    if (depth >= MAX_EXPRESSION_NESTING) {
        src->Error("expression nested too deeply");
        return 0;
    }
    const koDepthGuard guard(depth);
    if (priority == 0) {
        return ParseTerm(src, var, component);
    }
    // The tighter level is parsed first. In "2 + 3 * 4" the product is emitted before the sum,
    // giving 14.
    const int a = ParseExpressionPriority(src, priority - 1, var, component);
    koToken token;
    if (!src->ReadToken(&token)) {
        return a;
    }
    struct binaryOp_t {
        int priority;
        const char* text;
        wexpOpType_t op;
    };
    // Lower numbers bind tighter. && and || share level 4 and group to the right, so "0 && 1 || 1"
    // is 0 && (1 || 1), which is 0.
    static const binaryOp_t binaryOps[] = {
        {1, "*", WEXP_MULTIPLY}, {1, "/", WEXP_DIVIDE}, {1, "%", WEXP_MOD}, {2, "+", WEXP_ADD},
        {2, "-", WEXP_SUBTRACT}, {3, ">", WEXP_GT},     {3, ">=", WEXP_GE}, {3, "<", WEXP_LT},
        {3, "<=", WEXP_LE},      {3, "==", WEXP_EQ},    {3, "!=", WEXP_NE}, {4, "&&", WEXP_AND},
        {4, "||", WEXP_OR},
    };
    for (const binaryOp_t& bop : binaryOps) {
        if (bop.priority == priority && token == bop.text) {
            return ParseEmitOp(src, a, bop.op, priority);
        }
    }
    if (priority == 4 && token == "?") {
        // Mends a fault: emitted before the false operand, the conditional
        // read that operand's register before its operations had run, so
        // "0 ? 2 : 3 + 4" gave 0; it is emitted after both operands.
        const int b = ParseExpressionPriority(src, priority);
        int d = 0;  // without ':' the false branch is the time register
        if (src->ReadToken(&token) && token == ":") {
            // Parsed at level 3, so a further ?, && or || in the false branch needs parentheses.
            d = ParseExpressionPriority(src, 3, var);
        }
        wexpOp_t* op = nullptr;
        const int result = EmitOp(a, b, WEXP_COND, &op);
        op->d = d;
        return result;
    }
    // The operator belongs to a looser level or ends the expression; it is put back for the caller
    // to read.
    src->UnreadToken(&token);
    return a;
}

int koWindow::ParseExpression(koParser* src, koWinVar* var, long component) {
    return ParseExpressionPriority(src, 4, var, component);
}

// Has to run once the whole tree is parsed, as a name may belong to a window that came later in
// the file. Children are handled before their parent.
void koWindow::FixupParms() {
    for (int i = 0; i < children.Num(); i++) {
        children[i]->FixupParms();
    }
    for (int i = 0; i < SCRIPT_COUNT; i++) {
        if (scripts[i] != nullptr) {
            scripts[i]->FixupParms(this);
        }
    }
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        timeLineEvents[i]->event->FixupParms(this);
    }
    for (int i = 0; i < namedEvents.Num(); i++) {
        namedEvents[i]->mEvent->FixupParms(this);
    }
    for (int i = 0; i < numOps; i++) {
        if (ops[i].opType == WEXP_VAR && ops[i].b == UNRESOLVED_NAME) {
            koStr* name = reinterpret_cast<koStr*>(static_cast<intptr_t>(ops[i].a));
            // May still find nothing. The operand is then null, which ReadVarGeneral reads as 0.
            // The new b of -1 selects no component and, being different from the marker, lets the
            // evaluator run the operation.
            koWinVar* var = GetWinVarByName(name->c_str(), true);
            delete name;
            ops[i].a = static_cast<long>(reinterpret_cast<intptr_t>(var));
            ops[i].b = -1;
        }
    }
    // The desktop is the last window reached, so the rectangles are computed with the names of all
    // its children resolved.
    if ((flags & WIN_DESKTOP) != 0) {
        CalcRects(0.0f, 0.0f);
    }
}

//
// Evaluation
//

static float TruncatedMod(float a, float b) {
    // Integer truncation of each operand; out-of-range and NaN operands are
    // pinned so that the remainder is always defined.
    auto trunc = [](float f) -> long long {
        // NaN is the one value that is not equal to itself.
        if (!(f == f)) {
            return 0;
        }
        if (f >= 9.2e18f) {
            return 9200000000000000000LL;
        }
        if (f <= -9.2e18f) {
            return -9200000000000000000LL;
        }
        return static_cast<long long>(f);
    };
    const long long ia = trunc(a);
    long long ib = trunc(b);
    // A divisor between -1 and 1 truncates to 0 and is replaced by 1, so 5 % 0.5 gives 0. In the
    // usual case 7.9 % 3.2 becomes 7 % 3, which is 1.
    if (ib == 0) {
        ib = 1;
    }
    return static_cast<float>(ia % ib);
}

// Reads a variable of any type, since a name resolved by FixupParms can turn out to be a rectangle
// or a scalar as well as a vec4.
static float ReadVarGeneral(const koWinVar* var, const float* registers, long b) {
    if (var == nullptr) {
        return 0.0f;
    }
    if (b >= 0 && b < MAX_EXPRESSION_REGISTERS) {
        const float r = registers[b];
        // Values from 0 up to but not including 4 pick a component, with 2.7 picking the third.
        // Anything else, NaN included, falls through to x().
        if (r >= 0.0f && r < 4.0f) {
            const int comp = static_cast<int>(r);
            if (const koWinVec4* v = dynamic_cast<const koWinVec4*>(var)) {
                return static_cast<const koVec4&>(*v)[comp];
            }
            if (const koWinRectangle* rect = dynamic_cast<const koWinRectangle*>(var)) {
                return rect->ToVec4()[comp];
            }
        }
    }
    return var->x();
}

// Fills the caller's array and leaves expressionRegisters as compiled, so constants survive and
// the window can be evaluated again and again.
void koWindow::EvaluateRegisters(float* registers) {
    const int n = expressionRegisters.Num();
    for (int i = 1; i < n; i++) {
        registers[i] = expressionRegisters[i];
    }
    registers[0] = static_cast<float>(gui != nullptr ? gui->GetTime() : 0);

    // One pass in the order of emission, without jumps. It works because the parser emits operands
    // before the operation that reads them; both branches of a conditional are computed.
    for (int i = 0; i < numOps; i++) {
        const wexpOp_t& op = ops[i];
        // The operand still points to a name string, not a variable, and must not be read as one.
        // The result register keeps its starting value.
        if (op.b == UNRESOLVED_NAME) {
            continue;
        }
        auto R = [registers](int64_t index) -> float {
            return index >= 0 && index < MAX_EXPRESSION_REGISTERS ? registers[index] : 0.0f;
        };
        float result = 0.0f;
        switch (op.opType) {
            case WEXP_ADD:
                result = R(op.a) + R(op.b);
                break;
            case WEXP_SUBTRACT:
                result = R(op.a) - R(op.b);
                break;
            case WEXP_MULTIPLY:
                result = R(op.a) * R(op.b);
                break;
            case WEXP_DIVIDE:
                // Yields the dividend, so 6 / 0 gives 6 and no infinity spreads into later
                // operations.
                if (R(op.b) == 0.0f) {
                    common->Warning("Divide by zero in window '%s' in %s", GetName(), GuiSourceName(gui));
                    result = R(op.a);
                } else {
                    result = R(op.a) / R(op.b);
                }
                break;
            case WEXP_MOD:
                result = TruncatedMod(R(op.a), R(op.b));
                break;
            case WEXP_TABLE: {
                const koDecl* decl = declManager != nullptr
                                         ? declManager->DeclByIndex(DECL_TABLE, static_cast<int>(op.a), true)
                                         : nullptr;
                const koDeclTable* table = dynamic_cast<const koDeclTable*>(decl);
                result = table != nullptr ? table->TableLookup(R(op.b)) : 0.0f;
                break;
            }
            case WEXP_GT:
                result = R(op.a) > R(op.b) ? 1.0f : 0.0f;
                break;
            case WEXP_GE:
                result = R(op.a) >= R(op.b) ? 1.0f : 0.0f;
                break;
            case WEXP_LT:
                result = R(op.a) < R(op.b) ? 1.0f : 0.0f;
                break;
            case WEXP_LE:
                result = R(op.a) <= R(op.b) ? 1.0f : 0.0f;
                break;
            case WEXP_EQ:
                result = R(op.a) == R(op.b) ? 1.0f : 0.0f;
                break;
            case WEXP_NE:
                result = R(op.a) != R(op.b) ? 1.0f : 0.0f;
                break;
            // Both operands were computed earlier in the pass, so nothing is short-circuited.
            case WEXP_AND:
                result = (R(op.a) != 0.0f && R(op.b) != 0.0f) ? 1.0f : 0.0f;
                break;
            case WEXP_OR:
                result = (R(op.a) != 0.0f || R(op.b) != 0.0f) ? 1.0f : 0.0f;
                break;
            case WEXP_VAR:
                result = ReadVarGeneral(reinterpret_cast<const koWinVar*>(static_cast<intptr_t>(op.a)),
                                        registers, static_cast<long>(op.b));
                break;
            case WEXP_VAR_STR: {
                const koWinVar* var = reinterpret_cast<const koWinVar*>(static_cast<intptr_t>(op.a));
                // strtod reads a leading number and ignores the rest: "12px" counts as 12, and
                // text without a number as 0.
                result = var != nullptr ? static_cast<float>(std::strtod(var->c_str(), nullptr)) : 0.0f;
                break;
            }
            case WEXP_VAR_FLOAT: {
                const koWinFloat* var = reinterpret_cast<const koWinFloat*>(static_cast<intptr_t>(op.a));
                result = var != nullptr ? static_cast<float>(*var) : 0.0f;
                break;
            }
            case WEXP_VAR_INT: {
                const koWinInt* var = reinterpret_cast<const koWinInt*>(static_cast<intptr_t>(op.a));
                result = var != nullptr ? static_cast<float>(static_cast<int>(*var)) : 0.0f;
                break;
            }
            case WEXP_VAR_BOOL: {
                const koWinBool* var = reinterpret_cast<const koWinBool*>(static_cast<intptr_t>(op.a));
                result = (var != nullptr && static_cast<bool>(*var)) ? 1.0f : 0.0f;
                break;
            }
            case WEXP_COND:
                result = R(op.a) != 0.0f ? R(op.b) : R(op.d);
                break;
            default:
                common->FatalError("R_EvaluateExpression: bad opcode");
                return;
        }
        if (op.c >= 0 && op.c < MAX_EXPRESSION_REGISTERS) {
            registers[op.c] = result;
        }
    }
}

// Returns register test, evaluating first if needed. A negative test asks for the evaluation
// itself and returns 0.
float koWindow::EvalRegs(int test, bool force) {
    bool run = false;
    if (force || test < 0 || test >= MAX_EXPRESSION_REGISTERS) {
        run = true;
    } else if (lastEval != this) {
        run = true;
    }
    if (run) {
        lastEval = this;
        if (expressionRegisters.Num() != 0) {
            // The order matters: regList is read back after the pass, when the registers hold the
            // new results.
            regList.SetToRegs(evalRegs);
            EvaluateRegisters(evalRegs);
            regList.GetFromRegs(evalRegs);
        }
    }
    if (test >= 0 && test < MAX_EXPRESSION_REGISTERS) {
        return evalRegs[test];
    }
    return 0.0f;
}
