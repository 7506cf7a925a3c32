#include "library/LangDict.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"

namespace {

const char* const STR_ID_PREFIX = "#str_";
const char* const PROFANITY_OPEN = "<PROFANITY>";
const char* const PROFANITY_CLOSE = "</PROFANITY>";

// Entries one table holds, far above the few ten thousand a game's texts
// need. Mends a fault: the entries of one file had no bound, and a small
// pack of repeated lines inflated to gigabytes.
constexpr int MAX_ENTRIES = 1 << 18;
// Buckets double with the entries up to this count.
constexpr int MAX_HASH_SIZE = 1 << 18;
// Identifiers one bucket holds. Mends a fault: a bucket is chosen by the
// identifier's number, so a file of numbers a bucket count apart (or of
// anything but digits) put every entry in one chain, and each look-up,
// several a frame for the menus, compared every entry. The identifiers of a
// game's texts, numbered one after the other, share a bucket a few at a time.
constexpr int MAX_CHAIN = 256;

bool HasIdPrefix(const char* str) {
    return strncmp(str, STR_ID_PREFIX, 5) == 0;
}

// Escapes what the language file's lexer would otherwise read differently,
// so that Save writes what Load reads back: tabs and line breaks by their
// escapes (a carriage return as its own, which read back as a newline
// before), and a double quote, which ended the text early and lost the rest
// of the line. A backslash is written as an escaped one: written bare it
// began an escape and took the character after it with it. The reader
// stores every backslash as a slash, so such a text reads back with "/".
void AppendEscaped(koStr& out, const char* text) {
    for (const char* p = text; *p; p++) {
        switch (*p) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += *p;
                break;
        }
    }
}

}  // namespace

koLangDict::koLangDict() : nextResultBuffer(0), baseID(0) {
    args.SetGranularity(256);
    hash.Init(4096, 8192);
    hash.SetGranularity(256);
}

koLangDict::~koLangDict() {
    Clear();
    hash.Free();
}

void koLangDict::Clear() {
    args.Clear();
    hash.Clear();
    for (int i = 0; i < 4; i++) {
        resultBuffers[i].Empty();
    }
    nextResultBuffer = 0;
}

int koLangDict::GetHashKey(const char* str) const {
    // Stops at the terminator, so shorter texts than the prefix are safe.
    int i = 0;
    while (i < 5 && str[i]) {
        i++;
    }
    uint32_t key = 0;
    for (; str[i]; i++) {
        key = key * 10u + (uint32_t)((int)(signed char)str[i] - '0');
    }
    return (int)key;
}

const koLangKeyValue* koLangDict::Find(const char* key) const {
    const int hashKey = GetHashKey(key);
    for (int i = hash.First(hashKey); i != -1; i = hash.Next(i)) {
        if (args[i].key.Cmp(key) == 0) {
            return &args[i];
        }
    }
    return nullptr;
}

bool koLangDict::IndexEntry(const int position) {
    const char* key = args[position].key.c_str();
    const int hashKey = GetHashKey(key);
    int distinct = 0;
    for (int i = hash.First(hashKey); i != -1; i = hash.Next(i)) {
        if (args[i].key.Cmp(key) == 0) {
            // A look-up finds the entry added last; the earlier one of the
            // same identifier leaves the chain, so repeats cost no look-up.
            hash.Remove(hashKey, i);
            break;
        }
        if (++distinct >= MAX_CHAIN) {
            return false;
        }
    }
    hash.Add(hashKey, position);
    return true;
}

bool koLangDict::AddKeyVal(const char* key, const char* val) {
    koLangKeyValue kv;
    kv.key = key;
    kv.value = val;
    const int index = args.Append(kv);
    if (!IndexEntry(index)) {
        args.RemoveIndex(index);
        return false;
    }
    // With a fixed number of buckets every look-up walked a chain of a share
    // of all entries; the game module's copy reads the count from the index.
    const int hashSize = hash.GetHashSize();
    if (args.Num() > hashSize && hashSize < MAX_HASH_SIZE) {
        hash.Free();
        hash.Init(hashSize * 2, args.Num());
        // More buckets only split chains, so every entry finds room again.
        for (int i = 0; i < args.Num(); i++) {
            IndexEntry(i);
        }
    }
    return true;
}

bool koLangDict::Load(const char* fileName, bool clear) {
    if (clear) {
        Clear();
    }

    void* buffer = nullptr;
    const int len = koLib::fileSystem->ReadFile(fileName, &buffer, nullptr);
    if (len <= 0) {
        if (buffer) {
            koLib::fileSystem->FreeFile(buffer);
        }
        return false;
    }

    koLexer src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS |
                LEXOPT_BACKSLASH_CONCAT);
    src.LoadMemory(static_cast<const char*>(buffer), len, fileName, 1);
    if (!src.IsLoaded()) {
        koLib::fileSystem->FreeFile(buffer);
        return false;
    }

    src.ExpectTokenString("{");
    koToken tok;
    koToken tok2;
    int skipped = 0;
    // Only the brace itself ends the table. Mends a fault: a text that was
    // one "}" (as Save writes it, quoted) ended the table and lost every
    // entry after it.
    while (src.ReadToken(&tok)) {
        if (tok.type == TOKEN_PUNCTUATION && tok == "}") {
            break;
        }
        if (!src.ReadToken(&tok2) || (tok2.type == TOKEN_PUNCTUATION && tok2 == "}")) {
            break;
        }
        if (!HasIdPrefix(tok.c_str())) {
            koLib::common->Warning("Invalid token id '%s' in '%s' line %d", tok.c_str(), fileName,
                                   src.GetLineNum());
            continue;
        }
        if (args.Num() >= MAX_ENTRIES) {
            koLib::common->Warning(
                "'%s' line %d: the language table is full at %d entries, the rest is skipped", fileName,
                src.GetLineNum(), MAX_ENTRIES);
            break;
        }
        if (!AddKeyVal(tok.c_str(), tok2.c_str()) && skipped++ == 0) {
            koLib::common->Warning(
                "'%s' line %d: more than %d identifiers share the bucket of '%s', "
                "such entries are skipped",
                fileName, src.GetLineNum(), MAX_CHAIN, tok.c_str());
        }
    }

    koLib::common->Printf("%i strings read from %s\n", args.Num(), fileName);
    src.FreeSource();
    koLib::fileSystem->FreeFile(buffer);
    return true;
}

void koLangDict::Save(const char* fileName) {
    // Mends a fault: a failed write left a cut table in place of the whole one.
    koReplacingFile out(fileName, "fs_savepath");
    if (koFile* outFile = out.File()) {
        outFile->WriteFloatString("// string table\n// english\n//\n\n{\n");
        koStr line;
        for (int i = 0; i < args.Num(); i++) {
            line = "\t\"";
            AppendEscaped(line, args[i].key.c_str());
            line += "\"\t\"";
            AppendEscaped(line, args[i].value.c_str());
            line += "\"\n";
            outFile->Write(line.c_str(), line.Length());
        }
        outFile->WriteFloatString("\n}\n");
    }
    if (!out.Commit()) {
        koLib::common->Printf("Could not open file '%s'for writing\n", fileName);
    }
}

const char* koLangDict::GetString(const char* str) const {
    if (!str || str[0] == '\0') {
        return "";
    }
    if (!HasIdPrefix(str)) {
        return str;
    }

    const koLangKeyValue* kv = Find(str);
    if (!kv) {
        bool fiveDigits = strlen(str) == 10;
        for (int i = 5; fiveDigits && i < 10; i++) {
            fiveDigits = str[i] >= '0' && str[i] <= '9';
        }
        if (!fiveDigits) {
            koLib::common->Warning("Unknown string id %s", str);
            return str;
        }
        koStr alternative = "#str_1";
        alternative += str + 5;
        kv = Find(alternative.c_str());
        if (!kv) {
            return str;
        }
    }

    koStr& out = resultBuffers[nextResultBuffer];
    nextResultBuffer = (nextResultBuffer + 1) & 3;
    const bool filter = koLib::settings.profanityFilter;
    const koLangKeyValue* replacement = Find("#str_41028");
    if (BuildProfanityFilteredString(kv->value.c_str(), replacement ? replacement->value.c_str() : "!@#$",
                                     filter, out)) {
        return out.c_str();
    }
    return kv->value.c_str();
}

bool BuildProfanityFilteredString(const char* text, const char* replacement, bool filter, koStr& out) {
    const char* open = strstr(text, PROFANITY_OPEN);
    if (!open) {
        return false;
    }
    const int openLength = (int)strlen(PROFANITY_OPEN);
    const int closeLength = (int)strlen(PROFANITY_CLOSE);
    out.Empty();
    const char* p = text;
    while (open) {
        out.Append(p, (int)(open - p));
        const char* close = strstr(open + openLength, PROFANITY_CLOSE);
        if (!close) {
            out += open;
            return true;
        }
        if (filter) {
            out += replacement;
        } else {
            out.Append(open + openLength, (int)(close - (open + openLength)));
        }
        p = close + closeLength;
        open = strstr(p, PROFANITY_OPEN);
    }
    out += p;
    return true;
}

bool koLangDict::ExcludeString(const char* str) const {
    if (!str) {
        return true;
    }
    if (strlen(str) <= 1) {
        return true;
    }
    if (HasIdPrefix(str)) {
        return true;
    }
    if (koStr::Icmpn(str, "gui::", 5) == 0) {
        return true;
    }
    if (str[0] == '$') {
        return true;
    }
    for (const char* p = str; *p; p++) {
        if (isalpha((unsigned char)*p)) {
            return false;
        }
    }
    return true;
}

const char* koLangDict::AddString(const char* str) {
    if (ExcludeString(str)) {
        return str;
    }
    for (int i = 0; i < args.Num(); i++) {
        if (args[i].value.Cmp(str) == 0) {
            return args[i].key.c_str();
        }
    }
    char id[32];
    koStr::snPrintf(id, sizeof(id), "#str_%06i", GetNextId());
    AddKeyVal(id, str);
    return args[args.Num() - 1].key.c_str();
}

int koLangDict::GetNextId() const {
    if (args.Num() == 0) {
        return baseID;
    }
    int id = baseID;
    koStr work;
    for (int i = 0; i < args.Num(); i++) {
        work = args[i].key;
        work.StripLeading(STR_ID_PREFIX);
        const int n = (int)strtol(work.c_str(), nullptr, 10);
        if (n > id) {
            id = n;
        }
    }
    return id + 1;
}
