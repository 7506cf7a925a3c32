// Dictionaries in their text form: braced blocks of quoted keys and values
// read through the preprocessor, as entity and map declarations hold them.

#include "FuzzSupport.h"
#include "library/Dict.h"
#include "library/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        koParser parser(text.c_str(), static_cast<int>(text.size()), "fuzz",
                        LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT);
        koToken token;
        // One block after another, until the text ends or stops making sense.
        for (int blocks = 0; blocks < 64; blocks++) {
            koDict dict;
            if (!dict.Parse(parser) || !parser.ReadToken(&token)) {
                break;
            }
            parser.UnreadToken(&token);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
