/*
 * Reads the text of a surface material class into a description and a colour of three bytes.
 * Keywords may come in either order or be left out, and a member without a keyword keeps its
 * value.
 */
#include "framework/DeclMatType.h"

#include "library/Lexer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(wyDeclMatType, description) == 16 && offsetof(wyDeclMatType, rgb) == 56,
              "wyDeclMatType layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

const char* wyDeclMatType::DefaultDefinition() const {
    return "{ description \"<DEFAULTED>\" rgb 0,0,0 }";
}

// Nothing is cleared: a reparse of a text without a colour keeps the colour
// an earlier text gave.
void wyDeclMatType::FreeData() {}

bool wyDeclMatType::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    koToken token;
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            break;
        }
        if (token == "rgb") {
            for (int i = 0; i < 3; i++) {
                if (i > 0) {
                    src.ExpectTokenString(",");
                }
                // Keeps the low eight bits instead of clamping: 300 is stored as 44 and -1 as 255.
                // The cast to unsigned makes this well defined for negative numbers.
                rgb[i] = static_cast<unsigned char>(static_cast<unsigned int>(src.ParseInt()) & 0xff);
            }
        } else if (token == "description") {
            koToken value;
            src.ReadToken(&value);
            description = value;
        } else {
            // What was read before the bad token stays in the members.
            src.Error("wyDeclMatType::Parse: Invalid or unexpected token %s\n", token.c_str());
            return false;
        }
    }
    return true;
}
