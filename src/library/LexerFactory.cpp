/*
 * Builds heap-allocated lexers that the caller owns, adding to the caller's flags the bits chosen
 * by the library settings, which are read again on each call.
 */
#include "library/LexerFactory.h"

#include "library/Lib.h"

int LexerFactory::GetReadBinary() {
    return koLib::settings.binaryRead ? (int)LEXOPT_READ_COMPILED : 0;
}

int LexerFactory::GetWriteBinary() {
    const int mode = koLib::settings.binaryWrite;
    // Mode 2 keeps the write bit and adds the swap bit; values other than 1 and 2 add nothing.
    if (mode == 1) {
        return (int)LEXOPT_WRITE_COMPILED;
    }
    if (mode == 2) {
        return (int)(LEXOPT_WRITE_COMPILED | LEXOPT_COMPILED_SWAPPED);
    }
    return 0;
}

Lexer* LexerFactory::MakeLexer(int flags) {
    return new Lexer(flags | GetReadBinary() | GetWriteBinary());
}

Lexer* LexerFactory::MakeLexer(const char* fileName, int flags, bool osPath) {
    return new Lexer(fileName, flags | GetReadBinary() | GetWriteBinary(), osPath);
}

Lexer* LexerFactory::MakeLexer(const char* text, int length, const char* name, int flags) {
    return new Lexer(text, length, name, flags | GetReadBinary() | GetWriteBinary());
}
