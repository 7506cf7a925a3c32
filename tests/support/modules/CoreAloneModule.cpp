// A shared object made of the core library alone, linked with every symbol
// resolved at link time: it stops the build as soon as the core (its lexer
// factory included) needs anything of the engine to link.

#include <cstring>

#include "library/Token.h"
#include "library/LexerFactory.h"

extern "C" __attribute__((visibility("default"))) int TwCoreAloneCountTokens(const char* text) {
    Lexer* lexer = LexerFactory::MakeLexer(text, (int)std::strlen(text), "core alone", 0);
    koToken token;
    int count = 0;
    while (lexer->ReadToken(&token)) {
        count++;
    }
    delete lexer;
    return count;
}
