/*
 * Works out the constant expressions of #if, #elif, #eval, #evalfloat, $evalint and $evalfloat.
 * Evaluate and DollarEvaluate gather the tokens, expanding defines on the way, and EvaluateTokens
 * has ParseExpression turn them into linked lists that ReduceExpression shrinks to one value.
 * Operands carry an integer and a floating point form side by side, and the integer flag passed
 * down the calls tells which of them counts. The eval directives then put the result back into the
 * source as a number token, with a minus sign in front if needed.
 */
#include <cmath>
#include <cstdio>

#include "library/Lib.h"
#include "library/Parser.h"
#include "library/ParserLocal.h"

using namespace parserLocal;

namespace {

// What ParseOperatorToken does not find here is refused as an invalid operator. A minus gets here
// only after a value; otherwise it has been taken as a sign before.
bool IsInfixOperator(int op) {
    switch (op) {
        case P_LOGIC_AND:
        case P_LOGIC_OR:
        case P_LOGIC_GEQ:
        case P_LOGIC_LEQ:
        case P_LOGIC_EQ:
        case P_LOGIC_UNEQ:
        case P_RSHIFT:
        case P_LSHIFT:
        case P_MUL:
        case P_DIV:
        case P_MOD:
        case P_ADD:
        case P_SUB:
        case P_BIN_AND:
        case P_BIN_OR:
        case P_BIN_XOR:
        case P_LOGIC_GREATER:
        case P_LOGIC_LESS:
        case P_COLON:
        case P_QUESTIONMARK:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A higher number binds tighter, and the numbers are compared between operators of the same
// parenthesis depth. In 1 + 2 * 3 the 15 of '*' beats the 14 of '+'. '?' and ':' share 5, so that
// the '?' on the left is applied before its ':'.
int PC_OperatorPriority(int op) {
    switch (op) {
        case P_MUL:
        case P_DIV:
        case P_MOD:
            return 15;
        case P_ADD:
        case P_SUB:
            return 14;
        case P_LOGIC_AND:
            return 7;
        case P_LOGIC_OR:
            return 6;
        case P_LOGIC_GEQ:
        case P_LOGIC_LEQ:
        case P_LOGIC_GREATER:
        case P_LOGIC_LESS:
            return 12;
        case P_LOGIC_EQ:
        case P_LOGIC_UNEQ:
            return 11;
        case P_BIN_AND:
            return 10;
        case P_BIN_OR:
            return 8;
        case P_BIN_XOR:
            return 9;
        case P_BIN_NOT:
        case P_LOGIC_NOT:
            return 16;
        case P_RSHIFT:
        case P_LSHIFT:
            return 13;
        case P_QUESTIONMARK:
        case P_COLON:
            return 5;
        default:
            return 0;
    }
}

//
// Expressions
//

// An expression in two steps: the parse step checks the tokens and lists
// the operands and operators in source order, each with its parenthesis
// depth; the reduce step applies the operators by depth and priority until
// one operand is left.
struct evalValue_s {
    int64_t intvalue;
    double floatvalue;
    int parentheses;
    evalValue_s* prev;
    evalValue_s* next;
};

struct evalOperator_s {
    int op;
    int priority;
    int parentheses;
    evalOperator_s* prev;
    evalOperator_s* next;
};

struct evalExpression_s {
    // Fixed storage for the two lists. Their links point into these arrays, so an evalExpression_s
    // must not be copied: the links of the copy would lead into the original.
    evalValue_s valueHeap[MAX_EVAL_VALUES];
    evalOperator_s operatorHeap[MAX_EVAL_OPERATORS];
    int numValues = 0;
    int numOperators = 0;
    evalValue_s* firstValue = nullptr;
    evalValue_s* lastValue = nullptr;
    evalOperator_s* firstOperator = nullptr;
    evalOperator_s* lastOperator = nullptr;

    // The parse step's position in the token list.
    int parentheses = 0;
    // Tells a sign from a subtraction and catches two operands or two infix operators in a row.
    // Parentheses leave it alone, so "1 (2)" is refused like "1 2".
    bool lastWasValue = false;
    // A minus sign is waiting for its number. Nothing else may follow it, so "-(1)", "- -1" and
    // "-defined x" are errors.
    bool negativeValue = false;

    // False when the value space is full.
    bool AppendValue(int64_t iv, double fv) {
        if (numValues >= MAX_EVAL_VALUES) {
            return false;
        }
        evalValue_s* v = &valueHeap[numValues++];
        v->intvalue = iv;
        v->floatvalue = fv;
        v->parentheses = parentheses;
        v->next = nullptr;
        v->prev = lastValue;
        if (lastValue) {
            lastValue->next = v;
        } else {
            firstValue = v;
        }
        lastValue = v;
        lastWasValue = true;
        return true;
    }

    // False when the operator space is full.
    bool AppendOperator(int op) {
        if (numOperators >= MAX_EVAL_OPERATORS) {
            return false;
        }
        evalOperator_s* o = &operatorHeap[numOperators++];
        o->op = op;
        o->priority = PC_OperatorPriority(op);
        o->parentheses = parentheses;
        o->next = nullptr;
        o->prev = lastOperator;
        if (lastOperator) {
            lastOperator->next = o;
        } else {
            firstOperator = o;
        }
        lastOperator = o;
        lastWasValue = false;
        return true;
    }

    // Only unlinks; the entry keeps its slot and its own pointers. Both ends of the list must be
    // kept right, as reduction starts from the first entry each time.
    void Remove(evalValue_s* v) {
        if (v->prev) {
            v->prev->next = v->next;
        } else {
            firstValue = v->next;
        }
        if (v->next) {
            v->next->prev = v->prev;
        } else {
            lastValue = v->prev;
        }
    }

    void Remove(evalOperator_s* o) {
        if (o->prev) {
            o->prev->next = o->next;
        } else {
            firstOperator = o->next;
        }
        if (o->next) {
            o->next->prev = o->prev;
        } else {
            lastOperator = o->prev;
        }
    }
};

namespace {

bool IsPrefixOperator(int op) {
    return op == P_LOGIC_NOT || op == P_BIN_NOT;
}

// Operators that have no floating point form.
bool IsIntegerOnlyOperator(int op) {
    switch (op) {
        case P_BIN_NOT:
        case P_MOD:
        case P_RSHIFT:
        case P_LSHIFT:
        case P_BIN_AND:
        case P_BIN_OR:
        case P_BIN_XOR:
            return true;
        default:
            return false;
    }
}

// The condition of an open "?", kept until its ":" is applied.
struct evalQuestion_s {
    // There is one slot, so a second '?' that is applied before the ':' of the first is refused.
    bool pending = false;
    int64_t intvalue = 0;
    double floatvalue = 0;
};

// Applies one operator to v1 (and v2 for an infix operator), leaving the
// result in v1; the message of a failure, or null. Integer forms wrap in 64
// bits.
const char* ApplyEvalOperator(int op, evalValue_s* v1, const evalValue_s* v2, bool integer,
                              evalQuestion_s& question) {
    // Signed overflow is undefined in C++, so sums, products and negations are done unsigned here
    // and cast back.
    auto u = [](int64_t x) { return (uint64_t)x; };
    switch (op) {
        case P_LOGIC_NOT:
            v1->intvalue = !v1->intvalue;
            v1->floatvalue = !v1->floatvalue;
            break;
        case P_BIN_NOT:
            // Integer-only operators leave floatvalue untouched; ParseOperatorToken has already
            // refused them in floating point mode.
            v1->intvalue = ~v1->intvalue;
            break;
        case P_MUL:
            v1->intvalue = (int64_t)(u(v1->intvalue) * u(v2->intvalue));
            v1->floatvalue *= v2->floatvalue;
            break;
        case P_DIV:
            // Zero is checked in the mode's own form. Mends a fault: valid
            // divisions were refused for a zero in the form the mode does not
            // use ("#evalfloat 1 / 0.5"); that form stays undivided. The
            // smallest integer divided by -1 stopped the program with an
            // arithmetic signal: a division by -1 negates, wrapping.
            if (integer ? v2->intvalue == 0 : v2->floatvalue == 0.0) {
                return "divide by zero in #if/#elif\n";
            }
            if (v2->intvalue == -1) {
                v1->intvalue = (int64_t)(0 - u(v1->intvalue));
            } else if (v2->intvalue != 0) {
                v1->intvalue /= v2->intvalue;
            }
            if (v2->floatvalue != 0.0) {
                v1->floatvalue /= v2->floatvalue;
            }
            break;
        case P_MOD:
            if (v2->intvalue == 0) {
                return "divide by zero in #if/#elif\n";
            }
            // The remainder by -1 is 0 for whatever value; computing it for the smallest integer
            // would overflow in the hidden division.
            v1->intvalue = v2->intvalue == -1 ? 0 : v1->intvalue % v2->intvalue;
            break;
        case P_ADD:
            v1->intvalue = (int64_t)(u(v1->intvalue) + u(v2->intvalue));
            v1->floatvalue += v2->floatvalue;
            break;
        case P_SUB:
            v1->intvalue = (int64_t)(u(v1->intvalue) - u(v2->intvalue));
            v1->floatvalue -= v2->floatvalue;
            break;
        case P_LOGIC_AND:
            v1->intvalue = v1->intvalue && v2->intvalue;
            v1->floatvalue = v1->floatvalue != 0.0 && v2->floatvalue != 0.0;
            break;
        case P_LOGIC_OR:
            v1->intvalue = v1->intvalue || v2->intvalue;
            v1->floatvalue = v1->floatvalue != 0.0 || v2->floatvalue != 0.0;
            break;
        case P_BIN_AND:
            v1->intvalue &= v2->intvalue;
            break;
        case P_BIN_OR:
            v1->intvalue |= v2->intvalue;
            break;
        case P_BIN_XOR:
            v1->intvalue ^= v2->intvalue;
            break;
        case P_LOGIC_GREATER:
            v1->intvalue = v1->intvalue > v2->intvalue;
            v1->floatvalue = v1->floatvalue > v2->floatvalue;
            break;
        case P_LOGIC_LESS:
            v1->intvalue = v1->intvalue < v2->intvalue;
            v1->floatvalue = v1->floatvalue < v2->floatvalue;
            break;
        case P_LOGIC_GEQ:
            v1->intvalue = v1->intvalue >= v2->intvalue;
            v1->floatvalue = v1->floatvalue >= v2->floatvalue;
            break;
        case P_LOGIC_LEQ:
            v1->intvalue = v1->intvalue <= v2->intvalue;
            v1->floatvalue = v1->floatvalue <= v2->floatvalue;
            break;
        case P_LOGIC_EQ:
            v1->intvalue = v1->intvalue == v2->intvalue;
            v1->floatvalue = v1->floatvalue == v2->floatvalue;
            break;
        case P_LOGIC_UNEQ:
            v1->intvalue = v1->intvalue != v2->intvalue;
            v1->floatvalue = v1->floatvalue != v2->floatvalue;
            break;
        case P_RSHIFT:
            // The count is cut to 0..63, since a shift by 64 or more is undefined; a count of 65
            // shifts by 1.
            v1->intvalue >>= (v2->intvalue & 63);
            break;
        case P_LSHIFT:
            v1->intvalue = (int64_t)(u(v1->intvalue) << (v2->intvalue & 63));
            break;
        case P_QUESTIONMARK:
            if (question.pending) {
                return "? after ? in #if/#elif";
            }
            // The condition is saved because ReduceExpression drops v1 after this step. The ':'
            // then finds the two results as its neighbours.
            question.intvalue = v1->intvalue;
            question.floatvalue = v1->floatvalue;
            question.pending = true;
            break;
        case P_COLON:
            if (!question.pending) {
                return ": without ? in #if/#elif";
            }
            // For 1 ? 5 : 7 the saved value is 1 and v1 keeps 5; for 0 ? 5 : 7 it becomes 7. Both
            // sides have been reduced by then, so a division by zero in the side not chosen still
            // fails the expression.
            if (integer) {
                if (!question.intvalue) {
                    v1->intvalue = v2->intvalue;
                }
            } else if (question.floatvalue == 0.0) {
                v1->floatvalue = v2->floatvalue;
            }
            question.pending = false;
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

// "defined name" or "defined ( name )"; t is left on the last token used.
bool koParser::ParseDefinedOperand(koToken*& t, evalExpression_s& expr) {
    if (expr.lastWasValue || expr.negativeValue) {
        Error("syntax error in #if/#elif");
        return false;
    }
    if (*t != "defined") {
        Error("undefined name '%s' in #if/#elif", t->c_str());
        return false;
    }
    // Moves the caller's own pointer; the loop in ParseExpression then goes on from the last token
    // used here. The list can end at each of these steps, hence the null tests.
    t = t->next;
    bool brace = false;
    if (t && *t == "(") {
        brace = true;
        t = t->next;
    }
    if (!t || t->type != TOKEN_NAME) {
        Error("defined() without name in #if/#elif");
        return false;
    }
    const bool isDefined = LookupDefine(*t) != nullptr;
    if (!expr.AppendValue(isDefined ? 1 : 0, isDefined ? 1.0 : 0.0)) {
        Error("out of value space\n");
        return false;
    }
    if (brace) {
        t = t->next;
        if (!t || *t != ")") {
            Error("defined missing ) in #if/#elif");
            return false;
        }
    }
    return true;
}

bool koParser::ParseNumberOperand(koToken& t, evalExpression_s& expr) {
    if (expr.lastWasValue) {
        Error("syntax error in #if/#elif");
        return false;
    }
    int64_t iv = (int64_t)t.GetIntValue();
    double fv = (double)t.GetFloatValue();
    // The waiting sign is worked into the number here, so it binds before the operators: -2 * 3
    // has one operator, not two.
    if (expr.negativeValue) {
        iv = -iv;
        fv = -fv;
        expr.negativeValue = false;
    }
    if (!expr.AppendValue(iv, fv)) {
        Error("out of value space\n");
        return false;
    }
    return true;
}

// A parenthesis, a sign or an operator.
bool koParser::ParseOperatorToken(const koToken& t, bool integer, evalExpression_s& expr) {
    // by text, so that scripts with their own punctuation table evaluate alike
    const int op = Lex_DefaultPunctuationId(t.c_str());
    if (expr.negativeValue) {
        Error("misplaced minus sign in #if/#elif");
        return false;
    }
    if (op == P_PARENTHESESOPEN) {
        expr.parentheses++;
        return true;
    }
    if (op == P_PARENTHESESCLOSE) {
        expr.parentheses--;
        // Tested at once and not at the end, or ")1(" would balance to zero and pass.
        if (expr.parentheses < 0) {
            Error("too many ) in #if/#elsif");
            return false;
        }
        return true;
    }
    if (!integer && IsIntegerOnlyOperator(op)) {
        Error("illigal operator '%s' on floating point operands\n", t.c_str());
        return false;
    }
    if (IsPrefixOperator(op)) {
        if (expr.lastWasValue) {
            Error("! or ~ after value in #if/#elif");
            return false;
        }
    } else if (op == P_INC || op == P_DEC) {
        Error("++ or -- used in #if/#elif");
        return false;
    } else if (op == P_SUB && !expr.lastWasValue) {
        // In 3 - -2 the first minus follows a value and is the operator, the second follows an
        // operator and is the sign; the result is 5.
        expr.negativeValue = true;
        return true;
    } else if (IsInfixOperator(op)) {
        if (!expr.lastWasValue) {
            Error("operator '%s' after operator in #if/#elif", t.c_str());
            return false;
        }
    } else {
        Error("invalid operator '%s' in #if/#elif", t.c_str());
        return false;
    }
    if (!expr.AppendOperator(op)) {
        Error("out of operator space\n");
        return false;
    }
    return true;
}

bool koParser::ParseExpression(koToken* tokenList, bool integer, evalExpression_s& expr) {
    for (koToken* t = tokenList; t; t = t->next) {
        bool parsed;
        switch (t->type) {
            case TOKEN_NAME:
                parsed = ParseDefinedOperand(t, expr);
                break;
            case TOKEN_NUMBER:
                parsed = ParseNumberOperand(*t, expr);
                break;
            case TOKEN_PUNCTUATION:
                parsed = ParseOperatorToken(*t, integer, expr);
                break;
            default:
                Error("unknown '%s' in #if/#elif", t->c_str());
                return false;
        }
        if (!parsed) {
            return false;
        }
    }
    // Also refuses an empty list and a lone minus sign, since neither sets lastWasValue. A list
    // that passes holds at least one value.
    if (!expr.lastWasValue) {
        Error("trailing operator in #if/#elif");
        return false;
    }
    if (expr.parentheses) {
        Error("too many ( in #if/#elif");
        return false;
    }
    return true;
}

bool koParser::ReduceExpression(evalExpression_s& expr, bool integer) {
    evalQuestion_s question;
    while (expr.firstOperator) {
        // the first operator that binds at least as tightly as the next one
        evalValue_s* v = expr.firstValue;
        // o and v move together: v stays on the left operand of o, or on the operand of a prefix
        // operator. In 1 + 2 * 3 the 14 of '+' is below 15, so they step to '*' and 2; that gives
        // 6, and the next round adds it to 1.
        evalOperator_s* o = expr.firstOperator;
        for (; o->next; o = o->next) {
            const evalOperator_s* n = o->next;
            // A deeper operator wins over the next whatever the priorities: (1 + 2) * 3 adds first
            // and gives 9.
            if (o->parentheses > n->parentheses) {
                break;
            }
            // At equal priority the left one goes first, so 4 - 3 - 1 is 0 and not 2.
            if (o->parentheses == n->parentheses && o->priority >= n->priority) {
                break;
            }
            // A prefix operator has no left operand, so v stays. In !(1 + 2) the '!' is stepped
            // over, v remains on 1, '+' makes 3 of it and the next round turns that into 0.
            if (!IsPrefixOperator(o->op)) {
                v = v->next;
            }
            if (!v) {
                Error("mising values in #if/#elif");
                return false;
            }
        }
        evalValue_s* v1 = v;
        evalValue_s* v2 = v->next;
        const bool prefix = IsPrefixOperator(o->op);
        if (!prefix && !v2) {
            Error("mising values in #if/#elif");
            return false;
        }
        const char* failure = ApplyEvalOperator(o->op, v1, v2, integer, question);
        if (failure) {
            Error("%s", failure);
            return false;
        }
        if (!prefix) {
            // "?" drops its condition, every other infix operator its right operand
            expr.Remove(o->op == P_QUESTIONMARK ? v1 : v2);
        }
        // Every full round takes one operator out, so the loop ends after at most as many rounds
        // as there were operators.
        expr.Remove(o);
    }
    return true;
}

bool koParser::EvaluateTokens(koToken* tokenList, int64_t* intvalue, double* floatvalue, bool integer) {
    // Either result pointer may be null. The results are zeroed first, so a failed evaluation
    // leaves 0.
    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }
    evalExpression_s expr;
    if (!ParseExpression(tokenList, integer, expr) || !ReduceExpression(expr, integer)) {
        return false;
    }
    if (expr.firstValue) {
        if (intvalue) {
            *intvalue = expr.firstValue->intvalue;
        }
        if (floatvalue) {
            *floatvalue = expr.firstValue->floatvalue;
        }
    }
    return true;
}

// A name inside an expression: "defined" and its operand go to the
// evaluator as they are; any other name must be a define and is expanded
// into the source. An undefined name is an error in #if and a warning in
// $eval.
bool koParser::TakeEvaluationName(koToken& token, bool& defined, bool undefinedIsError, koToken** keep) {
    *keep = nullptr;
    // defined is on while the name after "defined" is awaited. Both names are kept unexpanded,
    // since ParseDefinedOperand has to look up the name itself. In "defined A && B" it goes on at
    // "defined" and off at A, so B is expanded.
    if (defined || token == "defined") {
        defined = !defined;
        *keep = CopyToken(&token);
        return true;
    }
    define_t* define = LookupDefine(token);
    if ((token.flags & TOKEN_NOEXPAND) || !define) {
        static const char* const notDefined = "can't Evaluate '%s', not defined";
        if (undefinedIsError) {
            Error(notDefined, token.c_str());
        } else {
            Warning(notDefined, token.c_str());
        }
        return false;
    }
    // keep stays null here: the caller adds nothing and reads the expansion with its next tokens.
    return ExpandDefineIntoSource(&token, define);
}

bool koParser::Evaluate(int64_t* intvalue, double* floatvalue, bool integer) {
    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }
    koToken token;
    if (!ReadLine(&token)) {
        Error("no value after #if/#elif");
        return false;
    }
    TokenChain list;
    bool defined = false;
    do {
        if (token.type == TOKEN_NAME) {
            koToken* keep = nullptr;
            if (!TakeEvaluationName(token, defined, true, &keep)) {
                return false;
            }
            if (keep) {
                list.Append(keep);
            }
        } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
            // The list needs copies, because token is filled again by the next ReadLine.
            list.Append(CopyToken(&token));
        } else {
            Error("can't Evaluate '%s'", token.c_str());
            return false;
        }
    } while (ReadLine(&token));
    return EvaluateTokens(list.first, intvalue, floatvalue, integer);
}

bool koParser::DollarEvaluate(int64_t* intvalue, double* floatvalue, bool integer) {
    if (intvalue) {
        *intvalue = 0;
    }
    if (floatvalue) {
        *floatvalue = 0;
    }
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("no leading ( after $evalint/$evalfloat");
        return false;
    }
    if (!ReadSourceTokenInternal(&token)) {
        Error("nothing to Evaluate");
        return false;
    }
    TokenChain list;
    // The token read first counts as the opening parenthesis, hence 1. In $evalint(2*(3+1)) the
    // count goes to 2, back to 1 and to 0 at the last ')', which ends the loop and is not added.
    int indent = 1;
    bool defined = false;
    do {
        if (token.type == TOKEN_NAME) {
            koToken* keep = nullptr;
            if (!TakeEvaluationName(token, defined, false, &keep)) {
                return false;
            }
            if (keep) {
                list.Append(keep);
            }
        } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
            if (token[0] == '(') {
                indent++;
            } else if (token[0] == ')') {
                indent--;
            }
            if (indent <= 0) {
                break;
            }
            list.Append(CopyToken(&token));
        } else {
            Error("can't Evaluate '%s'", token.c_str());
            return false;
        }
    } while (ReadSourceTokenInternal(&token));
    return EvaluateTokens(list.first, intvalue, floatvalue, integer);
}

// Puts the number into the source as the next token to be read. text has no sign, as a negative
// result is made of two tokens, '-' and the number. intvalue and floatvalue are used when valid is
// set; otherwise the token carries its text alone.
void koParser::PushResultToken(const char* text, int subtype, bool negative, uint64_t intvalue,
                               double floatvalue, bool valid) {
    koToken token;
    token = text;
    token.type = TOKEN_NUMBER;
    token.subtype = subtype | (valid ? NUMBER_VALUES_VALID : 0);
    token.line = scriptstack ? scriptstack->GetLineNum() : 0;
    token.linesCrossed = 0;
    token.flags = 0;
    token.whiteSpaceStart = nullptr;
    token.whiteSpaceEnd = nullptr;
    if (valid) {
        token.intValue = intvalue;
        token.floatValue = floatvalue;
    }
    UnreadSourceToken(&token);
    // The token put back last is read first, so the sign must follow the number here to come
    // before it in the source.
    if (negative) {
        UnreadSignToken();
    }
}

namespace {

uint64_t Magnitude(int64_t value) {
    // Negated as unsigned, so the smallest integer works too: it gives 9223372036854775808, which
    // has no positive int64_t form.
    return value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
}

// Doubles outside the unsigned 64-bit range have no integer form.
uint64_t DoubleToUnsigned(double value) {
    // Written as !(value >= 0.0) to catch NaN as well, which fails every comparison with >=.
    // Casting a double outside the range would be undefined.
    if (!(value >= 0.0) || value >= 18446744073709551616.0) {
        return 0;
    }
    return (uint64_t)value;
}

}  // namespace

bool koParser::Directive_eval() {
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)Magnitude(value));
    // The token gets the digits alone and no ready values, unlike the one of $evalint.
    PushResultToken(buf, NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL, value < 0, 0, 0, false);
    return true;
}

bool koParser::Directive_evalfloat() {
    double value;
    if (!Evaluate(nullptr, &value, false)) {
        return false;
    }
    char buf[512];
    // The text has two decimals, so #evalfloat 1 / 3 gives "0.33", and that text is what remains
    // of the value.
    snprintf(buf, sizeof(buf), "%1.2f", (double)(float)std::fabs(value));
    PushResultToken(buf, NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL, value < 0, 0, 0, false);
    return true;
}

bool koParser::DollarDirective_evalint() {
    int64_t value;
    if (!DollarEvaluate(&value, nullptr, true)) {
        return false;
    }
    char buf[32];
    const uint64_t magnitude = Magnitude(value);
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)magnitude);
    // The ready values hold the magnitude, because the sign is a token of its own.
    PushResultToken(buf, NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL, value < 0, magnitude,
                    (double)magnitude, true);
    return true;
}

bool koParser::DollarDirective_evalfloat() {
    double value;
    if (!DollarEvaluate(nullptr, &value, false)) {
        return false;
    }
    // Large enough for the biggest double, which has 309 digits before the point and two after it.
    char buf[512];
    const double magnitude = std::fabs(value);
    snprintf(buf, sizeof(buf), "%1.2f", magnitude);
    // The text is rounded but the value is not: for $evalfloat(1/3) the text is "0.33", floatValue
    // keeps the full third and intValue is 0.
    PushResultToken(buf, NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL, value < 0, DoubleToUnsigned(magnitude),
                    magnitude, true);
    return true;
}
