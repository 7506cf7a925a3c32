// Compiled token files read through the token stream, as maps and
// declarations are when their compiled form is present. The first byte picks
// plain token reading (even) or the parse operations (odd), with the byte
// order of the values in bit 1; the rest is the compiled file.

#include "FuzzSupport.h"
#include "library/Str.h"
#include "library/TokenStream.h"

namespace {

void RunOperations(Lexer& lex, int budget) {
    koToken token;
    koStr text;
    float m[9];
    for (int step = 0; step < budget && !lex.EndOfFile(); step++) {
        switch (step % 10) {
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
                lex.ParseBracedSection(text);
                break;
            case 5:
                lex.SkipBracedSection(step % 4 == 1);
                break;
            case 6:
                lex.ReadTokenOnLine(&token);
                break;
            case 7:
                if (lex.ReadToken(&token)) {
                    lex.UnreadToken(&token);
                    lex.CheckTokenType(token.type, token.subtype, &token);
                }
                break;
            case 8:
                lex.ParseRestOfLine(text);
                break;
            case 9:
                lex.Parse1DMatrixOpenEnded(9, m);
                break;
        }
        text.Clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    koFuzzInput in(data, size);
    const int mode = in.Byte();
    const std::string bytes = in.Rest();
    services.files.files["fuzz.txtc"] = bytes;
    try {
        Lexer lex("fuzz.txt", LEXOPT_READ_COMPILED | ((mode & 2) != 0 ? LEXOPT_COMPILED_SWAPPED : 0));
        if (lex.IsLoaded()) {
            if (mode % 2 == 0) {
                koToken token;
                while (lex.ReadToken(&token)) {
                    token.GetDoubleValue();
                }
            } else {
                RunOperations(lex, static_cast<int>(bytes.size()) + 16);
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
