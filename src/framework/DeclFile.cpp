/*
 * Loads declaration source files and cuts each into named definitions, which it hands to the
 * declaration manager. A load reads the file, copies it into a terminated buffer and walks it with
 * a lexer. Each accepted definition gets its text, its position and a mark that this load defined
 * it. Declarations of the file left without that mark are then turned into defaults. The files
 * share one running total of bytes, and bounds on bytes, kept text and declaration count decide
 * what is left out. Guide invocations are expanded while loading, or written out as plain text by
 * a separate preprocessing pass.
 */
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManagerLocal.h"
#include "framework/FileSystem.h"
#include "library/Checksum.h"
#include "library/Heap.h"
#include "library/Lexer.h"

namespace {

const char* const MSG_COULDNT_LOAD = "couldn't load %s";
const char* const MSG_END_OF_FILE = "Type without definition at end of file";
const char* const MSG_MISSING_NAME = "Missing decl name";

// Each flag is set at the first warning of its kind and is not cleared again, so a bound that
// thousands of definitions run into is reported once.
bool warnedKeptText = false;
bool warnedFileDecls = false;
bool warnedFileText = false;
// The most text a pack member may hold: a file read at once passes the bound
// on all files by no more than this, unless it lies loose in a folder.
constexpr size_t ASK_LENGTH_WITHIN = size_t(64) << 20;

}  // namespace

// DECL_MAX_TYPES stands for no default type, so every definition must name its own. A timestamp of
// 0 means that nothing was loaded yet, which Reload and LoadAndParse both test.
koDeclFile::koDeclFile()
    : fileName("<implicit file>"),
      defaultType(DECL_MAX_TYPES),
      timestamp(0),
      checksum(0),
      fileLength(0),
      lineCount(0),
      firstDecl(nullptr) {}

koDeclFile::koDeclFile(const char* name, declType_t type)
    : fileName(name),
      defaultType(type),
      timestamp(0),
      checksum(0),
      fileLength(0),
      lineCount(0),
      firstDecl(nullptr) {}

// Gives this file's bytes back to the shared total; otherwise a destroyed file would go on using
// up the bound.
koDeclFile::~koDeclFile() {
    SetFileLength(0);
}

size_t koDeclFile::fileText = 0;

// The old length must leave the total before the new one enters, or a reload would count the file
// twice. A negative length becomes 0, since the cast to size_t would turn it into a huge number.
void koDeclFile::SetFileLength(int length) {
    fileText -= static_cast<size_t>(fileLength);
    fileLength = length > 0 ? length : 0;
    fileText += static_cast<size_t>(fileLength);
}

void koDeclFile::Reload(bool force) {
    // Passing no buffer asks for the timestamp alone, so an unchanged file costs a look-up and no
    // parse. A file that was not loaded before goes straight to the load.
    if (!force && timestamp != 0) {
        int64_t now = 0;
        fileSystem->ReadFile(fileName.c_str(), nullptr, &now);
        if (now == timestamp) {
            return;
        }
    }
    LoadAndParse();
}

int koDeclFile::LoadAndParse() {
    common->DPrintf("...loading '%s'\n", fileName.c_str());

    void* buffer = nullptr;
    int64_t stamp = 0;
    // Mends a fault: packs of many files of blanks had every one inflated,
    // hashed and lexed at start. Near the bound on all files, the length is
    // asked first, so that a file past it is not read; further from it, a
    // file is read at once (asking costs a look-up) and checked after. A
    // file left out keeps what it gave before.
    const auto pastBound = [this](int length) {
        // The file's present length is taken off first because the new one replaces it. With a
        // total of 100, of which this file holds 30, a new length of 50 is tested as 120, not 150.
        if (fileText - static_cast<size_t>(fileLength) + static_cast<size_t>(length) <= MAX_FILE_TEXT) {
            return false;
        }
        if (!warnedFileText) {
            common->Warning("declaration files hold more than %zu bytes: %s is not read", MAX_FILE_TEXT,
                            fileName.c_str());
            warnedFileText = true;
        }
        return true;
    };
    int length = 0;
    if (fileText + ASK_LENGTH_WITHIN > MAX_FILE_TEXT) {
        length = fileSystem->ReadFile(fileName.c_str(), nullptr, nullptr);
        if (length >= 0 && pastBound(length)) {
            // Nothing was changed up to here, so this is the checksum of the last successful load,
            // or 0 if there was none.
            return checksum;
        }
    }
    // A negative length from the query skips the read and leaves buffer null, so that the failure
    // branch below handles both cases.
    if (length >= 0) {
        length = fileSystem->ReadFile(fileName.c_str(), &buffer, &stamp);
        if (length >= 0 && pastBound(length)) {
            fileSystem->FreeFile(buffer);
            return checksum;
        }
    }
    if (length < 0 || buffer == nullptr) {
        // A file named by CreateNewDecl that never reached the disk keeps
        // what it holds.
        if (timestamp == 0 && fileLength == 0 && firstDecl != nullptr) {
            return checksum;
        }
        common->FatalError(MSG_COULDNT_LOAD, fileName.c_str());
    }
    timestamp = stamp;

    // The text ends at the first zero byte, if there is one. The copy adds a terminator, and it
    // must outlive the lexer loop because definitions are cut out of it by offset.
    const int textLength =
        static_cast<int>(strnlen(static_cast<const char*>(buffer), static_cast<size_t>(length)));
    char* text = static_cast<char*>(Mem_Alloc(textLength + 1));
    std::memcpy(text, buffer, textLength);
    text[textLength] = '\0';
    fileSystem->FreeFile(buffer);

    koLexer src;
    if (!src.LoadMemory(text, textLength, fileName.c_str(), 1)) {
        Mem_Free(text);
        common->Error("Couldn't parse %s", fileName.c_str());
    }

    // The marks are cleared before parsing for two uses: a second definition of a name in this
    // file is recognised by its mark, and whatever is still unmarked after the loop is no longer
    // in the file.
    for (koDeclLocal* decl = firstDecl; decl != nullptr; decl = decl->fileNext) {
        decl->definedByLastLoad = false;
    }

    src.SetFlags(declLexerOptions);
    checksum = static_cast<int>(MD5_BlockChecksum(text, textLength));
    SetFileLength(length);

    koToken token;
    koStr declText;
    while (true) {
        // Taken before the type word is read, so comments and blanks between the previous
        // definition and this one belong to this one's text and span.
        const int startOffset = src.GetFileOffset();
        const int startLine = src.GetLineNum();
        if (!src.ReadToken(&token)) {
            break;
        }

        bool isGuide = false;
        if (!token.Icmp("guide")) {
            isGuide = true;
            if (!src.ReadToken(&token)) {
                src.Warning("%s", MSG_END_OF_FILE);
                break;
            }
        }

        declType_t type = declManagerLocal.GetDeclTypeFromName(token.c_str());
        // The word is no type. In a file with a default type it is the name, so "foo { }" puts foo
        // back and reads it again below. Without a default, only this word is dropped: "foo bar {
        // }" warns for foo, warns for bar, then reaches the brace and skips the body.
        if (type == DECL_MAX_TYPES) {
            if (token == "{") {
                src.Warning("%s", MSG_MISSING_NAME);
                src.SkipBracedSection(false);
                continue;
            }
            if (defaultType == DECL_MAX_TYPES) {
                src.Warning("No type");
                continue;
            }
            src.UnreadToken(&token);
            type = defaultType;
        }

        if (!src.ReadToken(&token)) {
            src.Warning("%s", MSG_END_OF_FILE);
            break;
        }
        if (token == "{") {
            src.Warning("%s", MSG_MISSING_NAME);
            src.SkipBracedSection(false);
            continue;
        }
        // Copied because token is reused for the opening brace.
        const koStr name = token;

        // Export blocks are stepped over whole and do not become declarations. The argument is
        // true because the opening brace has not been read yet, unlike in the branches above.
        if (type == DECL_EXPORT) {
            src.SkipBracedSection(true);
            continue;
        }

        if (isGuide) {
            // On success the lexer stands behind the argument list and declText holds the
            // filled-in template, not the bytes of the file. On failure, a declaration this file
            // defined earlier stays unmarked and becomes a default after the loop.
            if (!declManagerLocal.EvaluateGuide(name.c_str(), &src, declText)) {
                continue;
            }
            declManagerLocal.EvaluateInlineGuide(name.c_str(), declText);
        } else {
            if (!src.ReadToken(&token)) {
                src.Warning("%s", MSG_END_OF_FILE);
                break;
            }
            if (token != "{") {
                src.Warning("Expecting '{' but found '%s'", token.c_str());
                continue;
            }
            // The brace is put back so that the skip can match it with its partner; the offset
            // then lies just behind the closing brace, and the text cut out holds type, name and
            // body.
            src.UnreadToken(&token);
            src.SkipBracedSection(true);
            declText.Empty();
            declText.Append(text + startOffset, src.GetFileOffset() - startOffset);
            declManagerLocal.EvaluateInlineGuide(name.c_str(), declText);
        }
        // The bytes of the file that the definition occupies. Mends a fault:
        // with the expanded text's length as its span, writing the declaration
        // back replaced the wrong bytes of the file.
        const int span = src.GetFileOffset() - startOffset;

        koDeclLocal* decl = declManagerLocal.FindTypeWithoutParsing(type, name.c_str(), false);
        bool reparse = false;
        if (decl != nullptr) {
            // The first definition wins, whether it came from another file or from further up in
            // this one. Repeats with the same length and MD5 checksum are dropped silently;
            // differing ones warn if the variable allows it.
            if (decl->file != this || decl->definedByLastLoad) {
                const bool identical = decl->textLength == declText.Length() &&
                                       decl->textChecksum == static_cast<int>(MD5_BlockChecksum(
                                                                 declText.c_str(), declText.Length()));
                if (!identical && decl_warnOnOverride.GetInteger() != 0) {
                    src.Warning("%s '%s' previously defined at %s:%i",
                                declManagerLocal.GetDeclNameFromType(type), name.c_str(), decl->GetFileName(),
                                decl->GetLineNum());
                }
                continue;
            }
            // Only a declaration that had already been parsed is parsed again at once, below; the
            // others just receive the new text.
            reparse = decl->state != PARSE_NONE;
        }
        // Text about to be replaced does not count against the bound. With 1000 bytes kept, 200 of
        // them this declaration's, a new text of 300 is tested as 1100.
        const size_t replaced = decl != nullptr && decl->compressedText != nullptr ? decl->textLength : 0;
        const bool textFull = koDeclLocal::keptText - replaced + static_cast<size_t>(declText.Length()) >
                              koDeclLocal::MAX_KEPT_TEXT;
        // Declarations count in what all loaded assets hold, but a full
        // shared bound never leaves one out: entities, figures and tables are
        // game state.
        if (textFull) {
            if (!warnedKeptText) {
                src.Warning("declarations hold more than %zu bytes of text: %s '%s' is left out",
                            koDeclLocal::MAX_KEPT_TEXT, declManagerLocal.GetDeclNameFromType(type),
                            name.c_str());
                warnedKeptText = true;
            }
            continue;
        }
        // Redefining an existing declaration takes no new place, so this bound stops new names
        // only.
        if (decl == nullptr && declManagerLocal.numFileDecls >= koDeclManagerLocal::MAX_FILE_DECLS) {
            if (!warnedFileDecls) {
                src.Warning("files define more than %d declarations: %s '%s' is left out",
                            koDeclManagerLocal::MAX_FILE_DECLS, declManagerLocal.GetDeclNameFromType(type),
                            name.c_str());
                warnedFileDecls = true;
            }
            continue;
        }
        if (decl == nullptr) {
            declManagerLocal.numFileDecls++;
            char canonicalName[1024];
            koDeclManagerLocal::MakeNameCanonical(name.c_str(), canonicalName, sizeof(canonicalName));
            decl = declManagerLocal.CreateImplicitDecl(type, canonicalName);
            // Linked only on creation, so a declaration enters the file's list once however often
            // the file is reloaded.
            decl->fileNext = firstDecl;
            firstDecl = decl;
        }

        decl->definedByLastLoad = true;
        decl->SetTextLocal(declText.c_str(), declText.Length());
        decl->file = this;
        decl->state = PARSE_NONE;
        decl->fileOffset = startOffset;
        decl->fileSpan = span;
        decl->lineNum = startLine;
        // Must come last: parsing needs the new text in place, and the state reset above would
        // otherwise undo its result.
        if (reparse) {
            decl->ParseLocal();
        }
    }

    lineCount = src.GetLineNum();
    // Handles declarations that were removed from the file or left out by this load. They stay in
    // the list as defaults, with an empty span at the file's end that covers no other definition's
    // bytes.
    for (koDeclLocal* decl = firstDecl; decl != nullptr; decl = decl->fileNext) {
        if (!decl->definedByLastLoad) {
            decl->MakeDefault();
            decl->fileOffset = fileLength;
            decl->fileSpan = 0;
            decl->lineNum = lineCount;
        }
    }
    Mem_Free(text);
    return checksum;
}

// Returns the expansions of all invocations, followed by the source with its invocation lines
// commented out. With a template "{ size P }" and parameter P, "guide foo tmpl(4)" gives "foo", "{
// size 4 }" and then "// guide foo tmpl(4)", each on its own line.
koStr koDeclFile::PreprocessGuides(const char* text, int length) {
    koStr expansions;
    koLexer src;
    src.LoadMemory(text, length, fileName.c_str(), 1);
    src.SetFlags(declLexerOptions);

    koToken token;
    koToken header;
    koToken guideName;
    while (src.ReadToken(&token)) {
        if (token != "guide") {
            continue;
        }
        if (!src.ReadToken(&header) || !src.ReadToken(&guideName)) {
            break;
        }
        const wyGuideTemplate* guide = nullptr;
        for (int i = 0; i < declManagerLocal.guides.Num(); i++) {
            if (declManagerLocal.guides[i]->guideName == guideName) {
                guide = declManagerLocal.guides[i];
                break;
            }
        }
        if (guide == nullptr) {
            common->FatalError("Failed to find guide %s\n", guideName.c_str());
        }
        koStr expansion = header;
        expansion += "\n";
        expansion += guide->templateText;

        koList<koStr> args;
        // Commas are skipped, so "(a, b)" and "(a b)" both give two arguments.
        if (src.ExpectTokenString("(")) {
            while (src.ReadToken(&token) && token != ")") {
                if (token != ",") {
                    args.Append(token);
                }
            }
        }
        if (args.Num() != guide->parameters.Num()) {
            common->Warning("Guide '%s' expects %d parms but got %d in %s", guide->guideName.c_str(),
                            guide->parameters.Num(), args.Num(), header.c_str());
        }
        // A wrong count warns but still expands: with three parameters and two arguments, the
        // third parameter's name stays in the text.
        const int count = args.Num() < guide->parameters.Num() ? args.Num() : guide->parameters.Num();
        for (int i = 0; i < count; i++) {
            // Replacement works on plain text and in order, so a later parameter is also replaced
            // inside what an earlier argument put in.
            expansion.Replace(guide->parameters[i].c_str(), args[i].c_str());
        }
        expansions += expansion;
        expansions += "\n";
    }

    koStr result = expansions;
    int lineStart = 0;
    while (lineStart < length) {
        int lineEnd = lineStart;
        while (lineEnd < length && text[lineEnd] != '\n') {
            lineEnd++;
        }
        int first = lineStart;
        while (first < lineEnd && (text[first] == ' ' || text[first] == '\t')) {
            first++;
        }
        const char* line = text + first;
        const int rest = lineEnd - first;
        // The length tests keep each comparison within the current line, since the last line may
        // end right at the end of the text.
        const bool invocation = (rest >= 5 && !koStr::Icmpn(line, "guide", 5)) ||
                                (rest >= 10 && !koStr::Icmpn(line, "inlineGuid", 10));
        if (invocation && koStr::Cmpn(text + lineStart, "//", 2) != 0) {
            result += "// ";
        }
        result.Append(text + lineStart, lineEnd - lineStart);
        // The last line gets a newline only if the source had one, so text without invocations
        // comes back unchanged.
        if (lineEnd < length) {
            result += "\n";
        }
        lineStart = lineEnd + 1;
    }
    return result;
}
