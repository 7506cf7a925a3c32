// The preprocessor over any text: directives, defines and their expansion,
// #if/$eval expressions and includes. The first line holds the lexer flags
// ("0x0"); the rest is the text. Includes are served from memory: "a.h"
// defines a macro, "self.h" includes itself, "fan0.h" fans out.

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "library/Parser.h"
#include "library/Str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    koFuzzInput in(data, size);
    const int flags = static_cast<int>(std::strtoul(in.Line(64).c_str(), nullptr, 0)) &
                      ~(LEXOPT_READ_COMPILED | LEXOPT_WRITE_COMPILED);
    const std::string text = in.Rest();
    services.files.files["inc/a.h"] = "#define A_H 1\n#define CAT(a, b) a##b\n";
    services.files.files["inc/self.h"] = "#include \"self.h\"\n";
    // each includes the next twice: past the budget of included files
    for (int i = 0; i < 16; i++) {
        const std::string next = "#include \"fan" + std::to_string(i + 1) + ".h\"\n";
        services.files.files["inc/fan" + std::to_string(i) + ".h"] = next + next;
    }
    try {
        koParser parser(flags);
        // Lower limits than the engine's reach the same paths in a fraction
        // of the time, so a slow input stands out as one.
        parser.SetExpansionLimit(1 << 16);
        parser.SetExpandedTokenLimit(1 << 16);
        parser.SetIncludePath("inc");
        parser.AddBuiltinDefines();
        if (parser.LoadMemory(text.c_str(), static_cast<int>(text.size()), "fuzz")) {
            koToken token;
            while (parser.ReadToken(&token)) {
                token.GetDoubleValue();
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
