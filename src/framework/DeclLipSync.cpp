/*
 * Reads the text of a lip-sync declaration into three strings and a dictionary of viseme strings
 * keyed by language. Parse walks the braced body keyword by keyword and passes each visemes entry
 * to SetLipSyncData, which refuses some language names before it stores anything. A keyword given
 * twice keeps its last value.
 */
#include "framework/DeclLipSync.h"

#include "framework/Common.h"
#include "library/Lexer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// Pins the member offsets at build time, so reordering or resizing a member fails here instead of
// silently moving the fields.
static_assert(offsetof(wyDeclLipSync, description) == 16 && offsetof(wyDeclLipSync, text) == 56 &&
                  offsetof(wyDeclLipSync, hmm) == 96 && offsetof(wyDeclLipSync, lipSyncData) == 136,
              "wyDeclLipSync layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

wyDeclLipSync::~wyDeclLipSync() {
    lipSyncData.Clear();
    description.Clear();
    text.Clear();
    hmm.Clear();
}

const char* wyDeclLipSync::DefaultDefinition() const {
    return "{ description \"<DEFAULTED>\" }";
}

// Nothing is cleared: a reparse overwrites only what the new text gives, so a
// language the text no longer names keeps its visemes.
void wyDeclLipSync::FreeData() {}

// A refused language leaves the dictionary as it was, and the parse goes on.
void wyDeclLipSync::SetLipSyncData(const char* language, const char* data) {
    if (koStr::FindChar(language, '%') >= 0) {
        common->Warning("SetLipSyncData: language %s for lipsync '%s' has invalid character %% in it",
                        language, GetName());
        return;
    }
    lipSyncData.Set(language, data);
}

bool wyDeclLipSync::Parse(const char* source, const int sourceLength) {
    koLexer src;
    src.LoadMemory(source, sourceLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    koToken token;
    koToken value;
    // Ends at the closing brace or when the tokens run out, so a text without its closing brace
    // still counts as parsed.
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            break;
        }
        if (token == "visemes") {
            koToken language;
            src.ReadToken(&language);
            src.ReadToken(&value);
            SetLipSyncData(language.c_str(), value.c_str());
        } else if (token == "hmm") {
            src.ReadToken(&value);
            hmm = value;
        } else if (token == "text") {
            src.ReadToken(&value);
            text = value;
        } else if (token == "description") {
            src.ReadToken(&value);
            description = value;
        } else {
            // Values read before the bad token stay in the members.
            src.Error("Invalid or unexpected token %s\n", token.c_str());
            return false;
        }
    }
    return true;
}
