#ifndef TW_LIBRARY_PUNCTUATION_H
#define TW_LIBRARY_PUNCTUATION_H

// Identifiers of the default punctuation table.
enum {
    P_RSHIFT_ASSIGN = 1,
    P_LSHIFT_ASSIGN,
    P_PARMS,
    P_PRECOMPMERGE,
    P_LOGIC_AND,
    P_LOGIC_OR,
    P_LOGIC_GEQ,
    P_LOGIC_LEQ,
    P_LOGIC_EQ,
    P_LOGIC_UNEQ,
    P_MUL_ASSIGN,
    P_DIV_ASSIGN,
    P_MOD_ASSIGN,
    P_ADD_ASSIGN,
    P_SUB_ASSIGN,
    P_INC,
    P_DEC,
    P_BIN_AND_ASSIGN,
    P_BIN_OR_ASSIGN,
    P_BIN_XOR_ASSIGN,
    P_RSHIFT,
    P_LSHIFT,
    P_POINTERREF,
    P_CPP1,
    P_CPP2,
    P_MUL,
    P_DIV,
    P_MOD,
    P_ADD,
    P_SUB,
    P_ASSIGN,
    P_BIN_AND,
    P_BIN_OR,
    P_BIN_XOR,
    P_BIN_NOT,
    P_LOGIC_NOT,
    P_LOGIC_GREATER,
    P_LOGIC_LESS,
    P_REF,
    P_COMMA,
    P_SEMICOLON,
    P_COLON,
    P_QUESTIONMARK,
    P_PARENTHESESOPEN,
    P_PARENTHESESCLOSE,
    P_BRACEOPEN,
    P_BRACECLOSE,
    P_SQBRACKETOPEN,
    P_SQBRACKETCLOSE,
    P_BACKSLASH,
    P_PRECOMP,
    P_DOLLAR,
    P_REPLACEMENT_CHAR,
    P_REPLACEMENT_CHAR2
};

// One row of a punctuation table; a table ends with a row whose text is null.
struct punctuation_s {
    const char* p;  // the punctuation's text
    int n;          // its identifier
};
typedef punctuation_s punctuation_t;

#endif
