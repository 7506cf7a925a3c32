/*
 * Turns token types, number subtypes and punctuation ids into text for messages, and searches
 * punctuation tables linearly in both directions. No state is kept, and returned names are
 * literals or pointers into the caller's table, so they are not to be freed.
 */
#include "library/LexerParse.h"

#include <cstring>

const char* Lex_PunctuationFromId(const punctuation_t* table, int id) {
    for (int i = 0; table && table[i].p; i++) {
        if (table[i].n == id) {
            return table[i].p;
        }
    }
    return "unkown punctuation";
}

int Lex_PunctuationId(const punctuation_t* table, const char* text) {
    for (int i = 0; table && table[i].p; i++) {
        if (!strcmp(table[i].p, text)) {
            return table[i].n;
        }
    }
    return 0;
}

const char* Lex_TokenTypeName(int type) {
    switch (type) {
        case TOKEN_STRING:
            return "string";
        case TOKEN_LITERAL:
            return "literal";
        case TOKEN_NUMBER:
            return "number";
        case TOKEN_NAME:
            return "name";
        case TOKEN_PUNCTUATION:
            return "punctuation";
        default:
            return "unknown type";
    }
}

// For the messages of the parse operations all token readers share.
void Lex_NumberDescription(int subtype, koStr& out) {
    out.Empty();
    // The four bases assign, so the last one set wins, while the qualifiers after them append:
    // decimal, unsigned and integer together give "decimal unsigned integer" once the final space
    // is stripped.
    if (subtype & NUMBER_DECIMAL) {
        out = "decimal ";
    }
    if (subtype & NUMBER_HEX) {
        out = "hex ";
    }
    if (subtype & NUMBER_OCTAL) {
        out = "octal ";
    }
    if (subtype & NUMBER_BINARY) {
        out = "binary ";
    }
    if (subtype & NUMBER_UNSIGNED) {
        out += "unsigned ";
    }
    if (subtype & NUMBER_LONG) {
        out += "long ";
    }
    if (subtype & NUMBER_FLOAT) {
        out += "float ";
    }
    if (subtype & NUMBER_INTEGER) {
        out += "integer ";
    }
    out.StripTrailing(' ');
}
