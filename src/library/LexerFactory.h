#ifndef TW_LIBRARY_LEXERFACTORY_H
#define TW_LIBRARY_LEXERFACTORY_H

#include "library/TokenStream.h"

// Makes token-stream wrappers with the compiled-file bits that the cvars
// com_binaryRead and com_binaryWrite choose.
class LexerFactory {
public:
    ~LexerFactory() {}
    static Lexer* MakeLexer(int flags);
    static Lexer* MakeLexer(const char* fileName, int flags, bool osPath = false);
    static Lexer* MakeLexer(const char* text, int length, const char* name, int flags);
    static int GetReadBinary();
    static int GetWriteBinary();
};

#endif
