#include "library/Dict.h"
#include "library/Parser.h"

bool koDict::Parse(koParser& parser) {
    koToken token;
    koToken token2;
    bool errors = true;

    // A missing brace is reported and the pairs are read all the same. When
    // the parser reports errors as warnings, a block cut short ends the
    // parse instead of reading on past the end.
    parser.ExpectTokenString("{");
    if (!parser.ReadToken(&token)) {
        parser.Error("Unexpected end of file");
        return false;
    }
    koDictFiller filler(*this);
    while (token.type != TOKEN_PUNCTUATION || token != "}") {
        if (token.type != TOKEN_STRING) {
            parser.Error("Expected quoted string, but found '%s'", token.c_str());
        }
        if (!parser.ReadToken(&token2)) {
            parser.Error("Unexpected end of file");
            return false;
        }
        if (filler.Set(token.c_str(), token2.c_str())) {
            parser.Warning("'%s' already defined", token.c_str());
            errors = false;
        }
        if (!parser.ReadToken(&token)) {
            parser.Error("Unexpected end of file");
            return false;
        }
    }
    return errors;
}
