/*
 * Builds the higher parse steps from single token reads, with all position kept in the source.
 * Expect operations report a mismatch through Error and return 0, while check operations return 0
 * silently after giving the token back. Compound operations mostly call the source's own members,
 * such as ExpectTokenString, ParseFloat or Parse1DMatrix, so a reader has to supply those as well
 * and its own versions are the ones that run.
 */
#ifndef TW_LIBRARY_LEXERPARSE_H
#define TW_LIBRARY_LEXERPARSE_H

// The parse operations of the token readers (the text lexer, the token-stream
// wrapper and the preprocessor), written once over any token source with
// ReadToken, UnreadToken, Error and Warning. The readers differ in how a token
// that was read goes back (the text lexer rewinds its text, the others unread
// it), so the operations that give a token back take that as a callable.
// Internal to the library: include it from the readers' sources only.

#include <cstdint>
#include <cstring>

#include "library/Punctuation.h"
#include "library/Str.h"
#include "library/Token.h"

// Names and number descriptions used in the parse operations' messages.
const char* Lex_TokenTypeName(int type);
void Lex_NumberDescription(int subtype, koStr& out);

// Lookups in a punctuation table that ends with a null text; a null table
// holds nothing.
const char* Lex_PunctuationFromId(const punctuation_t* table, int id);
int Lex_PunctuationId(const punctuation_t* table, const char* text);

template <class Source>
int Lex_ExpectTokenString(Source& src, const char* text) {
    koToken token;
    if (!src.ReadToken(&token)) {
        src.Error("couldn't find expected '%s'", text);
        return 0;
    }
    // Only the text is compared, not the token's type. A token that does not match stays consumed.
    if (token != text) {
        src.Error("expected '%s' but found '%s'", text, token.c_str());
        return 0;
    }
    return 1;
}

template <class Source>
int Lex_ExpectAnyToken(Source& src, koToken* token) {
    if (!src.ReadToken(token)) {
        src.Error("couldn't read expected token");
        return 0;
    }
    return 1;
}

// punctuationName(id) gives the text named in the message for a wrong
// punctuation.
template <class Source, class PunctuationName>
int Lex_ExpectTokenType(Source& src, int type, int subtype, koToken* token, PunctuationName punctuationName) {
    if (!Lex_ExpectAnyToken(src, token)) {
        return 0;
    }
    if (token->type != type) {
        src.Error("expected a %s but found '%s'", Lex_TokenTypeName(type), token->c_str());
        return 0;
    }
    if (token->type == TOKEN_NUMBER) {
        // All requested bits must be present and extra ones are allowed: subtype 0 takes any
        // number, and NUMBER_INTEGER also takes an integer that has the hex bit set.
        if ((token->subtype & subtype) != subtype) {
            koStr description;
            Lex_NumberDescription(subtype, description);
            src.Error("expected %s but found '%s'", description.c_str(), token->c_str());
            return 0;
        }
    } else if (token->type == TOKEN_PUNCTUATION) {
        if (subtype < 0) {
            src.Error("BUG: wrong punctuation subtype");
            return 0;
        }
        // A punctuation subtype is a single id, so it is compared for equality instead of with the
        // mask used for numbers. Other token types pass on their type alone.
        if (token->subtype != subtype) {
            src.Error("expected '%s' but found '%s'", punctuationName(subtype), token->c_str());
            return 0;
        }
    }
    return 1;
}

template <class Source>
int Lex_CheckTokenString(Source& src, const char* text) {
    koToken token;
    if (!src.ReadToken(&token)) {
        return 0;
    }
    if (token == text) {
        return 1;
    }
    // Given back so that the next read sees it again. At the end of input nothing was read, so the
    // return above has nothing to give back.
    src.UnreadToken(&token);
    return 0;
}

template <class Source, class PutBack>
int Lex_CheckTokenType(Source& src, int type, int subtype, koToken* token, PutBack putBack) {
    // Reads into a local so that the caller's token is written only on a match and keeps its old
    // value otherwise.
    koToken tok;
    if (!src.ReadToken(&tok)) {
        return 0;
    }
    if (tok.type == type && (tok.subtype & subtype) == subtype) {
        *token = tok;
        return 1;
    }
    putBack(tok);
    return 0;
}

template <class Source>
int Lex_SkipUntilString(Source& src, const char* text) {
    koToken token;
    while (src.ReadToken(&token)) {
        // The matching token is consumed too, so reading goes on just behind it; 0 means the input
        // ended first.
        if (token == text) {
            return 1;
        }
    }
    return 0;
}

template <class Source, class PutBack>
int Lex_SkipRestOfLine(Source& src, PutBack putBack) {
    koToken token;
    while (src.ReadToken(&token)) {
        // A nonzero count means the token stands on a later line than the one before it, so it is
        // not part of the rest of this line and has to go back. If the line was already finished,
        // this is the first token read.
        if (token.linesCrossed) {
            putBack(token);
            return 1;
        }
    }
    return 0;
}

template <class Source>
int Lex_SkipBracedSection(Source& src, bool parseFirstBrace) {
    koToken token;
    // Without parseFirstBrace the caller has already consumed the opening brace, so one level is
    // open. With it the depth starts at 0, which is why the test comes at the end of the loop; a
    // first token that is no brace ends the loop at once.
    int depth = parseFirstBrace ? 0 : 1;
    do {
        if (!src.ReadToken(&token)) {
            return 0;
        }
        // The type test keeps a brace inside a quoted string from changing the depth.
        if (token.type == TOKEN_PUNCTUATION) {
            if (token == "{") {
                depth++;
            } else if (token == "}") {
                depth--;
            }
        }
    } while (depth);
    return 1;
}

// With tabs >= 0 every new line is indented by the nesting depth, starting
// at tabs.
template <class Source>
const char* Lex_ParseBracedSection(Source& src, koStr& out, int tabs) {
    out.Empty();
    if (!src.ExpectTokenString("{")) {
        return out.c_str();
    }
    out = "{";
    int depth = 1;
    const bool doTabs = tabs >= 0;
    koToken token;
    do {
        if (!src.ReadToken(&token)) {
            src.Error("missing closing brace");
            return out.c_str();
        }
        // Asks for the most this token can add: two characters per line break, the tabs, the text,
        // and 3 for two quotes and a space. One line break, two tabs and a token of five
        // characters give 2 + 2 + 5 + 3 = 12. The first term is 64-bit so that the sum is too.
        out.GrowAhead(int64_t(token.linesCrossed) * 2 + (doTabs && tabs > 0 ? tabs : 0) + token.Length() + 3);
        for (int i = 0; i < token.linesCrossed; i++) {
            out += "\r\n";
        }
        if (doTabs && token.linesCrossed) {
            // The closing brace is indented one level less here, because tabs itself drops only
            // further down. Starting with tabs = 1, the contents get one tab and the final brace
            // none.
            int i = tabs;
            if (token[0] == '}' && i > 0) {
                i--;
            }
            while (i-- > 0) {
                out += "\t";
            }
        }
        if (token.type == TOKEN_PUNCTUATION) {
            if (token[0] == '{') {
                if (doTabs) {
                    tabs++;
                }
                depth++;
            } else if (token[0] == '}') {
                if (doTabs) {
                    tabs--;
                }
                depth--;
            }
        }
        // Puts the quotes back around string tokens, so that they still read as strings if the
        // section is parsed again.
        if (token.type == TOKEN_STRING) {
            out += "\"";
            out += token;
            out += "\"";
        } else {
            out += token;
        }
        // Every token after the opening brace is followed by a space, the last one too: { a }
        // becomes "{a } ".
        out += " ";
    } while (depth);
    return out.c_str();
}

template <class Source, class PutBack>
const char* Lex_ParseRestOfLine(Source& src, koStr& out, PutBack putBack) {
    out.Empty();
    koToken token;
    int count = 0;
    while (src.ReadToken(&token)) {
        if (token.linesCrossed) {
            putBack(token);
            break;
        }
        out.GrowAhead(token.Length() + 1);
        // The separator goes before every token but the first, so the text has no trailing space.
        // The original spacing within the line is lost.
        if (count++) {
            out += " ";
        }
        out += token;
    }
    return out.c_str();
}

// rejectBareFloat: a number whose subtype is only NUMBER_FLOAT is reported,
// though its integer value is still returned.
template <class Source>
int Lex_ParseInt(Source& src, bool rejectBareFloat) {
    koToken token;
    if (!src.ReadToken(&token)) {
        src.Error("couldn't read expected integer");
        return 0;
    }
    if (token.type == TOKEN_PUNCTUATION && token == "-") {
        // The minus sign is a token of its own. A number without the integer bit is reported here
        // but still converted below if Error returns; a token of another type gives 0.
        src.ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token);
        if (token.type != TOKEN_NUMBER) {
            return 0;
        }
        // Negated as unsigned because negating the smallest int would overflow. For 5, 0 - 5 wraps
        // to 0xFFFFFFFB, which is -5 as an int.
        return (int)(0u - (uint32_t)token.GetIntValue());
    }
    if (token.type != TOKEN_NUMBER || (rejectBareFloat && token.subtype == NUMBER_FLOAT)) {
        src.Error("expected integer value, found '%s'", token.c_str());
        if (token.type != TOKEN_NUMBER) {
            return 0;
        }
    }
    return token.GetIntValue();
}

template <class Source>
bool Lex_ParseBool(Source& src) {
    koToken token;
    // Subtype 0 accepts any number, but not a word: a name such as true is reported and gives
    // false.
    if (!src.ExpectTokenType(TOKEN_NUMBER, 0, &token)) {
        src.Error("couldn't read expected boolean");
        return false;
    }
    return token.GetIntValue() != 0;
}

// Reports a float that could not be read (found: the token that stood
// instead, or null at the end): as a warning when asked to or when the caller
// follows failures through errorFlag, which is then set; otherwise as an error.
template <class Source>
void Lex_FloatFailure(Source& src, bool* errorFlag, bool asWarning, const koToken* found) {
    if (errorFlag || asWarning) {
        if (found) {
            src.Warning("expected float value, found '%s'", found->c_str());
        } else {
            src.Warning("couldn't read expected floating point number");
        }
    } else if (found) {
        src.Error("expected float value, found '%s'", found->c_str());
    } else {
        src.Error("couldn't read expected floating point number");
    }
    if (errorFlag) {
        *errorFlag = true;
    }
}

template <class Source>
float Lex_ParseFloat(Source& src, bool* errorFlag) {
    koToken token;
    // Cleared first so that the flag describes this call alone, whatever an earlier call left in
    // it.
    if (errorFlag) {
        *errorFlag = false;
    }
    if (!src.ReadToken(&token)) {
        Lex_FloatFailure(src, errorFlag, false, nullptr);
        return 0.0f;
    }
    if (token.type == TOKEN_PUNCTUATION && token == "-") {
        src.ExpectTokenType(TOKEN_NUMBER, 0, &token);
        return -token.GetFloatValue();
    }
    if (token.type != TOKEN_NUMBER) {
        Lex_FloatFailure(src, errorFlag, false, &token);
        return 0.0f;
    }
    return token.GetFloatValue();
}

// expectCommas: the values stand without parentheses, separated by commas.
template <class Source>
int Lex_Parse1DMatrix(Source& src, int x, float* m, bool expectCommas) {
    if (!expectCommas && !src.ExpectTokenString("(")) {
        return 0;
    }
    for (int i = 0; i < x; i++) {
        m[i] = src.ParseFloat();
        // No comma follows the last value: with x = 3, commas are expected after i = 0 and i = 1
        // only.
        if (expectCommas && i < x - 1) {
            src.ExpectTokenString(",");
        }
    }
    if (!expectCommas) {
        return src.ExpectTokenString(")") ? 1 : 0;
    }
    return 1;
}

template <class Source>
int Lex_Parse2DMatrix(Source& src, int y, int x, float* m) {
    if (!src.ExpectTokenString("(")) {
        return 0;
    }
    for (int i = 0; i < y; i++) {
        // Rows are stored one after another, so m needs room for y * x floats. With x = 3, row 1
        // starts at m[3]. If a row fails, the rows before it stay written.
        if (!src.Parse1DMatrix(x, m + i * x)) {
            return 0;
        }
    }
    return src.ExpectTokenString(")") ? 1 : 0;
}

template <class Source>
int Lex_Parse3DMatrix(Source& src, int z, int y, int x, float* m) {
    if (!src.ExpectTokenString("(")) {
        return 0;
    }
    for (int i = 0; i < z; i++) {
        // Each slice takes x * y floats: with x = 4 and y = 3, slice 1 starts at m[12].
        if (!src.Parse2DMatrix(y, x, m + i * x * y)) {
            return 0;
        }
    }
    return src.ExpectTokenString(")") ? 1 : 0;
}

template <class Source>
int Lex_Parse1DMatrixOpenEnded(Source& src, int maxCount, float* m) {
    if (!src.ExpectTokenString("(")) {
        return 0;
    }
    koToken token;
    for (int i = 0; i < maxCount; i++) {
        if (!src.ReadToken(&token)) {
            return 0;
        }
        if (token == ")") {
            // The index equals the number of values stored so far, so ( 1 2 ) returns 2. An empty
            // list returns 0, the same as a failure.
            return i;
        }
        // The token was read only to look for the closing parenthesis. It has to go back so that
        // ParseFloat can read the value from its start, including a minus sign.
        src.UnreadToken(&token);
        m[i] = src.ParseFloat();
    }
    // Reached once maxCount values are stored; a further value here is an error and the result is
    // 0, though m is already filled.
    if (!src.ExpectTokenString(")")) {
        return 0;
    }
    return maxCount > 0 ? maxCount : 0;
}

template <class Source>
void Lex_ParseNumericStructArray(Source& src, int numElements, const int* elementSubtypes, int count,
                                 void* out) {
    char* dst = static_cast<char*>(out);
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < numElements; j++) {
            // Fields are written as consecutive four-byte values without padding, so the target
            // struct must have that layout. Two elements for each of three structs fill 24 bytes.
            // The float bit alone picks the parser; other subtypes are read as integers.
            if (elementSubtypes[j] & NUMBER_FLOAT) {
                const float f = src.ParseFloat();
                memcpy(dst, &f, 4);
            } else {
                const int n = src.ParseInt();
                memcpy(dst, &n, 4);
            }
            dst += 4;
        }
    }
}

#endif
