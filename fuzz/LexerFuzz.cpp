// The lexer over any text, with any combination of its flags. The first line
// of an input holds the flags and a mode as numbers ("0x1fff 1"); the rest is
// the text. Mode 0 reads tokens to the end, mode 1 runs the parse operations
// in turn, as declaration and map readers do.

#include <cstdlib>

#include "FuzzSupport.h"
#include "library/Lexer.h"
#include "library/Str.h"

namespace {

void ReadAll(koLexer& lex) {
    koToken token;
    while (lex.ReadToken(&token)) {
        token.GetIntValue();
        token.GetFloatValue();
    }
}

void RunOperations(koLexer& lex, int budget) {
    koToken token;
    koStr text;
    float m[9];
    for (int step = 0; step < budget && !lex.EndOfFile(); step++) {
        switch (step % 14) {
            case 0:
                lex.ParseInt();
                break;
            case 1:
                lex.ParseFloat();
                break;
            case 2:
                lex.ParseBool();
                break;
            case 3:
                lex.Parse1DMatrix(3, m);
                break;
            case 4:
                lex.Parse2DMatrix(2, 2, m);
                break;
            case 5:
                lex.ParseBracedSection(text);
                break;
            case 6:
                lex.ParseBracedSectionExact(text, step % 3 - 1);
                break;
            case 7:
                lex.ParseRestOfLine(text);
                break;
            case 8:
                lex.SkipBracedSection(step % 2 == 0);
                break;
            case 9:
                lex.ReadTokenOnLine(&token);
                break;
            case 10:
                if (lex.ReadToken(&token)) {
                    lex.UnreadToken(&token);
                    lex.CheckTokenString(token.c_str());
                }
                break;
            case 11:
                lex.Parse1DMatrixOpenEnded(9, m);
                break;
            case 12:
                lex.ReadRestOfLine(text);
                break;
            case 13:
                lex.GetLastWhiteSpace(text);
                break;
        }
        text.Clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koFuzzInput in(data, size);
    const std::string header = in.Line(64);
    char* end = nullptr;
    // Compiled reading belongs to the token stream (TokenFileFuzz).
    const int flags = static_cast<int>(std::strtoul(header.c_str(), &end, 0)) & ~LEXOPT_READ_COMPILED;
    const int mode = static_cast<int>(std::strtol(end, nullptr, 0));
    const std::string text = in.Rest();
    try {
        koLexer lex(text.c_str(), static_cast<int>(text.size()), "fuzz", flags);
        if (mode % 2 == 0) {
            ReadAll(lex);
        } else {
            RunOperations(lex, static_cast<int>(text.size()) + 16);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
