#include <cstdint>
#include <cstring>

#include "framework/Common.h"
#include "framework/DeclManagerLocal.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/Str.h"

namespace {

const char* const MSG_GUIDE_NOT_FOUND = "Guide name '%s' not found in '%s'";

// An inline guide whose expansion invokes itself would expand without end;
// each pass expands one invocation, so this bounds the invocations of one
// declaration.
constexpr int MAX_INLINE_GUIDE_PASSES = 256;

// Each parameter is replaced in text that earlier arguments put in, so a few
// short parameters with long arguments multiply the text: an expansion, and a
// declaration's text with its inline expansions, stop at this many characters.
constexpr int64_t MAX_GUIDE_TEXT = 1 << 20;

// The length the text will have once every occurrence of the parameter is
// replaced, counted as koStr::Replace finds them.
int64_t LengthAfterReplace(const koStr& text, const koStr& parameter, const koStr& argument) {
    const int n = parameter.Length();
    if (n == 0) {
        return text.Length();
    }
    int64_t count = 0;
    const char* s = text.c_str();
    for (int i = 0; i <= text.Length() - n;) {
        if (std::memcmp(s + i, parameter.c_str(), static_cast<size_t>(n)) == 0) {
            count++;
            i += n;
        } else {
            i++;
        }
    }
    return text.Length() + count * (argument.Length() - n);
}

}  // namespace

void koDeclManagerLocal::FreeGuides() {
    guides.DeleteContents(true);
}

void koDeclManagerLocal::ParseGuides() {
    // Mends a fault: each start of the manager appended every template again,
    // so the list grew with every restart and the oldest copy kept answering.
    FreeGuides();
    koFileList* list = fileSystem->ListFiles("guides", ".guide", false);
    common->Printf("Parsing Guides...\n");
    if (list == nullptr) {
        return;
    }
    for (int i = 0; i < list->GetNumFiles(); i++) {
        koLexer src(declLexerOptions);
        if (!src.LoadFile(va("guides/%s", list->GetFile(i)))) {
            continue;
        }
        koToken token;
        while (src.ReadToken(&token)) {
            const bool isInline = token == "inlineGuide";
            if (!isInline && token != "guide") {
                src.Error("Unexpected token in guide %s\n", token.c_str());
                continue;
            }
            koToken name;
            if (!src.ReadToken(&name)) {
                break;
            }
            wyGuideTemplate* guide = new wyGuideTemplate;
            guide->guideName = name;
            guide->isInline = isInline;
            src.ExpectTokenString("(");
            koToken parm;
            while (src.ReadToken(&parm) && parm != ")") {
                if (parm != ",") {
                    guide->parameters.Append(parm);
                }
            }
            src.ParseBracedSection(guide->templateText);
            guides.Append(guide);
        }
    }
    fileSystem->FreeFileList(list);
}

bool koDeclManagerLocal::ExpandGuideTemplate(const wyGuideTemplate* guide, koLexer& src, koStr& result,
                                             const char* declName, bool isInline) {
    if (!src.ExpectTokenString("(")) {
        return false;
    }
    koList<koStr> args;
    koToken token;
    while (src.ReadToken(&token) && token != ")") {
        if (token != ",") {
            args.Append(token);
        }
    }
    const int numParms = guide->parameters.Num();
    if (args.Num() != numParms) {
        src.Warning("Guide '%s' expects %d parms but got %d in '%s'", guide->guideName.c_str(), numParms,
                    args.Num(), declName);
    }

    result = guide->templateText;
    if (isInline) {
        const int open = result.Find('{');
        const int close = result.Last('}');
        if (open >= 0 && close > open) {
            result = result.Mid(open + 1, close - open - 1);
        }
    }
    const int count = args.Num() < numParms ? args.Num() : numParms;
    for (int i = 0; i < count; i++) {
        // Mends a fault: a guide's text and arguments could ask for gigabytes.
        if (LengthAfterReplace(result, guide->parameters[i], args[i]) > MAX_GUIDE_TEXT) {
            src.Warning("Guide '%s' in '%s' expands past %d characters and is not used",
                        guide->guideName.c_str(), declName, static_cast<int>(MAX_GUIDE_TEXT));
            result.Empty();
            return false;
        }
        result.Replace(guide->parameters[i].c_str(), args[i].c_str());
    }
    return true;
}

bool koDeclManagerLocal::EvaluateGuide(const char* name, koLexer* src, koStr& definition) {
    koToken guideName;
    if (!src->ReadToken(&guideName)) {
        return false;
    }
    for (int i = 0; i < guides.Num(); i++) {
        if (!guides[i]->guideName.Icmp(guideName.c_str())) {
            return ExpandGuideTemplate(guides[i], *src, definition, name, false);
        }
    }
    src->Warning(MSG_GUIDE_NOT_FOUND, guideName.c_str(), name);
    src->SkipRestOfLine();
    return false;
}

bool koDeclManagerLocal::EvaluateInlineGuide(const char* name, koStr& definition) {
    bool expanded = false;
    for (int pass = 0;; pass++) {
        // Most texts invoke no guide; a token equal to the keyword needs the
        // keyword's letters in the text.
        if (koStr::FindText(definition.c_str(), "inlineGuide", false) < 0) {
            break;
        }
        if (pass == MAX_INLINE_GUIDE_PASSES) {
            common->Warning("inline guides in '%s' still expand after %d passes", name,
                            MAX_INLINE_GUIDE_PASSES);
            break;
        }
        koLexer src;
        src.LoadMemory(definition.c_str(), definition.Length(), name, 1);
        src.SetFlags(declLexerOptions);

        koToken token;
        int invocationStart = -1;
        while (true) {
            const int offset = src.GetFileOffset();
            if (!src.ReadToken(&token)) {
                break;
            }
            if (!token.Icmp("inlineGuide")) {
                invocationStart = offset;
                break;
            }
        }
        if (invocationStart < 0) {
            break;
        }
        koToken guideName;
        if (!src.ReadToken(&guideName)) {
            break;
        }
        const wyGuideTemplate* guide = nullptr;
        for (int i = 0; i < guides.Num(); i++) {
            if (guides[i]->isInline && !guides[i]->guideName.Icmp(guideName.c_str())) {
                guide = guides[i];
                break;
            }
        }
        if (guide == nullptr) {
            src.Warning(MSG_GUIDE_NOT_FOUND, guideName.c_str(), name);
            break;
        }
        koStr expansion;
        if (!ExpandGuideTemplate(guide, src, expansion, name, true)) {
            break;
        }
        const int after = src.GetFileOffset();
        if (static_cast<int64_t>(definition.Length()) - (after - invocationStart) + expansion.Length() >
            MAX_GUIDE_TEXT) {
            src.Warning("inline guides in '%s' expand past %d characters; the rest are not expanded", name,
                        static_cast<int>(MAX_GUIDE_TEXT));
            break;
        }
        koStr newText(definition.c_str(), 0, invocationStart);
        newText += expansion;
        newText.Append(definition.c_str() + after, definition.Length() - after);
        definition = newText;
        expanded = true;
    }
    return expanded;
}
