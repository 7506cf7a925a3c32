/*
 * Carries out the preprocessor directives met while a script is parsed. ReadDirective and
 * ReadDollarDirective read the name that follows '#' or '$' and hand over to a handler.
 * Conditionals keep a stack of open groups, tied to the script that opened them, and a counter of
 * the skipped ones; while that counter is above zero, the other '#' directives are passed over. An
 * include looks for its file, charges it to the file and byte budget of the parse, and pushes a
 * lexer for it on the script stack.
 */
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Parser.h"
#include "library/ParserLocal.h"

using namespace parserLocal;

namespace {

// Include names come from data, and an included file is read from the disk
// path it names. Mends a fault: an absolute name or one climbing out with
// ".." read any file of the machine into the parse; such a name is not found.
bool IncludeNameAllowed(const koStr& name) {
    const char* s = name.c_str();
    if (s[0] == '/' || s[0] == '\\' || (s[0] != '\0' && s[1] == ':')) {
        return false;
    }
    const char* component = s;
    // The loop also handles the terminator as the end of a component, so that "a/.." is refused
    // like "../a". The length must be exactly two: "..a" and "a..b" pass.
    for (const char* p = s;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') {
                return false;
            }
            if (*p == '\0') {
                break;
            }
            component = p + 1;
        }
    }
    return true;
}

}  // namespace

// skip counts the open conditionals whose group is skipped, so nesting needs no extra care: a
// skipped #if inside a skipped one raises it from 1 to 2, and closing the inner one leaves 1.
// Mem_Alloc is given a bare size and runs no constructor, so the fields must be set here.
void koParser::PushIndent(int type, int skipValue) {
    conditional_t* indent = static_cast<conditional_t*>(Mem_Alloc((int)sizeof(conditional_t)));
    indent->type = type;
    indent->script = scriptstack;
    indent->skip = (skipValue != 0);
    skip += indent->skip;
    indent->next = indentstack;
    indentstack = indent;
}

// Reports type 0 when there is nothing to close, and the callers take that as a misplaced
// directive. This needs the INDENT_ constants to be nonzero.
void koParser::PopIndent(int* type, int* skipValue) {
    *type = 0;
    *skipValue = 0;
    conditional_t* indent = indentstack;
    if (!indent) {
        return;
    }
    // only the conditionals of the current script can be closed
    if (indentstack->script != scriptstack) {
        return;
    }
    *type = indent->type;
    *skipValue = indent->skip;
    indentstack = indentstack->next;
    skip -= indent->skip;
    Mem_Free(indent);
}

//
// Directives
//

bool koParser::IncludeFile(koLexer* script, const koStr& path) {
    // The rest of the byte budget goes in as the length limit. A false result can mean a missing
    // file or one over the limit, so the callers ask WasTooLong before they search on.
    return script->LoadFile(path.c_str(), OSPath, maxIncludedBytes - numIncludedBytes) != 0;
}

bool koParser::IncludeBudgetLeft(const koStr& path) {
    if (numIncludedFiles < MAX_INCLUDED_FILES && numIncludedBytes < maxIncludedBytes) {
        return true;
    }
    // said once: every further include of this parse is skipped the same way
    if (numIncludedFiles <= MAX_INCLUDED_FILES) {
        Warning("#include of '%s' skipped: this parse already read %d included files of %lld bytes",
                path.c_str(), numIncludedFiles, static_cast<long long>(numIncludedBytes));
        // One above the limit marks the warning as given. It also makes the first test fail from
        // now on, even if it was the byte budget that ran out.
        numIncludedFiles = MAX_INCLUDED_FILES + 1;
    }
    return false;
}

bool koParser::Directive_include() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("#include without file name");
        return false;
    }
    if (token.linesCrossed > 0) {
        Error("#include without file name");
        return false;
    }
    koLexer* script = nullptr;
    koStr path;
    if (token.type == TOKEN_STRING) {
        koStr name = token;
        name.BackSlashesToSlashes();
        if (!IncludeNameAllowed(name)) {
            path = includepath;
            path += token;
            Error("file '%s' not found", path.c_str());
            return false;
        }
        koStr folder = scriptstack->GetFileName();
        folder.BackSlashesToSlashes();
        folder.StripFilename();
        const int pk4 = folder.Find(".pk4/");
        if (pk4 >= 0) {
            // Drops the part up to and including the archive name, 5 being the length of ".pk4/":
            // "x.pk4/script" has pk4 at 1 and keeps its last 12 - 6 characters, "script".
            folder = folder.Right(folder.Length() - (pk4 + 5));
        } else {
            const char* relative = koLib::fileSystem->OSPathToRelativePath(folder.c_str());
            if (relative && relative[0] != '\0') {
                folder = relative;
            }
        }
        // Separators at the end go first so that a single '/' can be added. Comparing with that
        // '/' included keeps a folder "ai" from matching a name such as "aim/x".
        folder.StripTrailing('/');
        folder.StripTrailing('\\');
        if (folder.Length() > 0) {
            folder += '/';
            // A name that already starts with the folder, in whatever case, is taken as it is:
            // from "script/", "script/b" stays and "b" becomes "script/b".
            if (!name.Icmpn(folder.c_str(), folder.Length())) {
                path = name;
            } else {
                path = folder;
                path += name;
            }
        } else {
            path = name;
        }
        if (!IncludeBudgetLeft(path)) {
            return true;
        }
        script = new koLexer(0);
        bool found = IncludeFile(script, path);
        // The search goes from the folder of the including script to the name as written and then
        // to includepath. A file that is too long ends it, because the file was found; going on
        // could pick up another one of the same name.
        if (!found && !script->WasTooLong()) {
            path = token;
            found = IncludeFile(script, path);
        }
        if (!found && !script->WasTooLong()) {
            path = includepath;
            path += token;
            found = IncludeFile(script, path);
        }
        if (!found && !script->WasTooLong()) {
            delete script;
            Error("file '%s' not found", path.c_str());
            return false;
        }
    } else if (IsPunctuation(token, "<")) {
        bool closed = false;
        while (ReadSourceTokenInternal(&token)) {
            if (token.linesCrossed > 0) {
                // The token belongs to a later line and has to be put back, or it would be lost to
                // the parse. The include itself goes on with the name read so far.
                UnreadSourceToken(&token);
                break;
            }
            if (IsPunctuation(token, ">")) {
                closed = true;
                break;
            }
            path += token;
        }
        if (!closed) {
            Warning("#include missing trailing >");
        }
        if (path.Length() == 0) {
            Error("#include without file name between < >");
            return false;
        }
        if (flags & LEXOPT_SKIP_SYSTEM_INCLUDES) {
            return true;
        }
        koStr name = path;
        name.BackSlashesToSlashes();
        path = includepath;
        path += name;
        if (!IncludeNameAllowed(name)) {
            Error("file '%s' not found", path.c_str());
            return false;
        }
        if (!IncludeBudgetLeft(path)) {
            return true;
        }
        script = new koLexer(0);
        if (!IncludeFile(script, path) && !script->WasTooLong()) {
            delete script;
            Error("file '%s' not found", path.c_str());
            return false;
        }
    } else {
        Error("#include without file name");
        return false;
    }
    if (script->WasTooLong()) {
        delete script;
        // counted as read, so that skipping is bounded as reading is
        numIncludedFiles++;
        if (!includeSkipSaid) {
            Warning("#include of '%s' skipped: it is longer than the %lld bytes this parse may still read",
                    path.c_str(), static_cast<long long>(maxIncludedBytes - numIncludedBytes));
            includeSkipSaid = true;
        }
        return true;
    }
    numIncludedFiles++;
    numIncludedBytes += script->GetFileLength();
    script->SetFlags(flags);
    script->SetPunctuations(punctuations);
    PushScript(script);
    return true;
}

bool koParser::Directive_ifdefCommon(int type) {
    koToken token;
    if (!ReadLine(&token)) {
        Error("#ifdef without name");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        UnreadSourceToken(&token);
        Error("expected name after #ifdef, found '%s'", token.c_str());
        return false;
    }
    const bool defined = LookupDefine(token) != nullptr;
    // Skips an #ifdef of an unknown name (true == true) and an #ifndef of a known one (false ==
    // false); the two mixed cases give 0 and the group is read.
    const int skipValue = (type == INDENT_IFDEF) == !defined;
    PushIndent(type, skipValue);
    return true;
}

bool koParser::Directive_ifdef() {
    return Directive_ifdefCommon(INDENT_IFDEF);
}

bool koParser::Directive_ifndef() {
    return Directive_ifdefCommon(INDENT_IFNDEF);
}

bool koParser::Directive_if() {
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    PushIndent(INDENT_IF, value == 0);
    return true;
}

// An #elif group is read whenever its own condition holds, whatever the
// groups before it did.
bool koParser::Directive_elif() {
    int type, skipValue;
    PopIndent(&type, &skipValue);
    if (!type || type == INDENT_ELSE) {
        Error("misplaced #elif");
        return false;
    }
    int64_t value;
    if (!Evaluate(&value, nullptr, true)) {
        return false;
    }
    // PopIndent took the entry of the group before, so this push keeps the depth unchanged and a
    // single #endif still closes the chain.
    PushIndent(INDENT_ELIF, value == 0);
    return true;
}

// An #else group is read exactly when the group right before it was skipped.
bool koParser::Directive_else() {
    int type, skipValue;
    PopIndent(&type, &skipValue);
    if (!type) {
        Error("misplaced #else");
        return false;
    }
    if (type == INDENT_ELSE) {
        Error("#else after #else");
        return false;
    }
    // After "#if 0" skipValue is 1 and the #else group adds nothing to skip. Inside an outer
    // skipped group it still is not read, because the outer entry keeps skip above zero.
    PushIndent(INDENT_ELSE, !skipValue);
    return true;
}

bool koParser::Directive_endif() {
    int type, skipValue;
    PopIndent(&type, &skipValue);
    if (!type) {
        Error("misplaced #endif");
        return false;
    }
    return true;
}

bool koParser::Directive_line() {
    Error("#line directive not supported");
    SkipLine();
    return true;
}

bool koParser::Directive_error() {
    koToken token;
    if (!ReadLine(&token) || token.type != TOKEN_STRING) {
        Error("#error without string");
        return false;
    }
    Error("#error: %s", token.c_str());
    return true;
}

bool koParser::Directive_warning() {
    koToken token;
    if (!ReadLine(&token) || token.type != TOKEN_STRING) {
        Warning("#warning without string");
        return false;
    }
    Warning("#warning: %s", token.c_str());
    return true;
}

bool koParser::Directive_pragma() {
    Warning("#pragma directive not supported");
    SkipLine();
    return true;
}

bool koParser::ReadDirective() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("found '#' without name");
        return false;
    }
    if (token.linesCrossed > 0) {
        UnreadSourceToken(&token);
        Error("found '#' at end of line");
        return false;
    }
    if (token.type != TOKEN_NAME) {
        Error("unknown precompiler directive '%s'", token.c_str());
        return false;
    }
    // Conditionals are handled before skip is looked at, because a skipped group must still match
    // its inner #if and #endif pairs to find its own end.
    if (token == "if") {
        return Directive_if();
    } else if (token == "ifdef") {
        return Directive_ifdef();
    } else if (token == "ifndef") {
        return Directive_ifndef();
    } else if (token == "elif") {
        return Directive_elif();
    } else if (token == "else") {
        return Directive_else();
    } else if (token == "endif") {
        return Directive_endif();
    }
    if (skip > 0) {
        SkipLine();
        return true;
    }
    if (token == "include") {
        return Directive_include();
    } else if (token == "define") {
        return Directive_define();
    } else if (token == "undef") {
        return Directive_undef();
    } else if (token == "line") {
        return Directive_line();
    } else if (token == "error") {
        return Directive_error();
    } else if (token == "warning") {
        return Directive_warning();
    } else if (token == "pragma") {
        return Directive_pragma();
    } else if (token == "eval") {
        return Directive_eval();
    } else if (token == "evalfloat") {
        return Directive_evalfloat();
    }
    Error("unknown precompiler directive '%s'", token.c_str());
    return false;
}

bool koParser::ReadDollarDirective() {
    koToken token;
    if (!ReadSourceTokenInternal(&token)) {
        Error("found '$' without name");
        return false;
    }
    if (token.linesCrossed > 0) {
        UnreadSourceToken(&token);
        Error("found '$' at end of line");
        return false;
    }
    if (token.type == TOKEN_NAME) {
        if (token == "evalint") {
            return DollarDirective_evalint();
        } else if (token == "evalfloat") {
            return DollarDirective_evalfloat();
        }
    }
    // Another name after '$' is put back and no error is raised here, so the caller gets false
    // with the token still in the source.
    UnreadSourceToken(&token);
    return false;
}
