#include "library/LangDict.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/NameHash.h"
#include "library/ReplacingFile.h"

namespace {

const char* const STR_ID_PREFIX = "#str_";
const char* const PROFANITY_OPEN = "<PROFANITY>";
const char* const PROFANITY_CLOSE = "</PROFANITY>";

// The engine's own look-ups go through an index of their own. The hash
// index the game module's copy reads chains entries by the identifier's
// number, which a file chooses: a file of numbers a bucket count apart (or of
// anything but digits) put every entry in one chain, and each look-up,
// several a frame for the menus, compared them all. This index hashes the
// identifier with a key drawn per process instead. The table's layout is
// shared with the game module, so the index lives beside it, found by the
// table's address.
class koLangKeyIndex {
public:
    // Indexes the entries added since the last call.
    void Update(const koList<koLangKeyValue>& entries) {
        const int num = entries.Num();
        if (num > static_cast<int>(heads.size())) {
            size_t size = heads.empty() ? 1024 : heads.size();
            while (size < static_cast<size_t>(num)) {
                size *= 2;
            }
            heads.assign(size, -1);
            indexed = 0;
        }
        next.resize(static_cast<size_t>(num));
        // Each goes to the head of its chain, so the entry added last of an
        // identifier is found first.
        for (; indexed < num; indexed++) {
            int& head = heads[Bucket(entries[indexed].key.c_str())];
            next[static_cast<size_t>(indexed)] = head;
            head = indexed;
        }
    }
    int Find(const koList<koLangKeyValue>& entries, const char* key) const {
        if (heads.empty()) {
            return -1;
        }
        for (int i = heads[Bucket(key)]; i != -1; i = next[static_cast<size_t>(i)]) {
            if (entries[i].key.Cmp(key) == 0) {
                return i;
            }
        }
        return -1;
    }
    size_t Allocated() const { return (heads.capacity() + next.capacity()) * sizeof(int); }

private:
    std::vector<int> heads;  // a power of two of them
    std::vector<int> next;   // per entry
    int indexed = 0;         // entries in the chains

    size_t Bucket(const char* key) const {
        return static_cast<size_t>(koNameHash(key, false)) & (heads.size() - 1);
    }
};

std::mutex keyIndexesLock;
// Never destroyed: tables that are static objects outlive any static here.
std::unordered_map<const koLangDict*, koLangKeyIndex>& KeyIndexes() {
    static auto* indexes = new std::unordered_map<const koLangDict*, koLangKeyIndex>;
    return *indexes;
}

// A table emptied or copied over is indexed again from its first entry.
void ForgetKeyIndex(const koLangDict* dict) {
    std::lock_guard<std::mutex> lock(keyIndexesLock);
    KeyIndexes().erase(dict);
}

bool HasIdPrefix(const char* str) {
    return strncmp(str, STR_ID_PREFIX, 5) == 0;
}

// Escapes what the language file's lexer would otherwise read differently:
// tabs and line breaks by their escapes (a carriage return as a newline), and
// a double quote, which ended the text early and lost the rest of the line.
// A backslash is written as an escaped one: written bare it began an escape
// and took the character after it with it. The reader stores every
// backslash as a slash, so such a text reads back with "/".
void AppendEscaped(koStr& out, const char* text) {
    for (const char* p = text; *p; p++) {
        switch (*p) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
            case '\r':
                out += "\\n";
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

koLangDict::koLangDict(const koLangDict& other)
    : args(other.args), hash(other.hash), nextResultBuffer(0), baseID(other.baseID) {}

koLangDict& koLangDict::operator=(const koLangDict& other) {
    if (this != &other) {
        args = other.args;
        hash = other.hash;
        for (int i = 0; i < 4; i++) {
            resultBuffers[i].Empty();
        }
        nextResultBuffer = 0;
        baseID = other.baseID;
        ForgetKeyIndex(this);
    }
    return *this;
}

koLangDict::~koLangDict() {
    Clear();
    hash.Free();
}

void koLangDict::Clear() {
    args.Clear();
    hash.Clear();
    ForgetKeyIndex(this);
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
    std::lock_guard<std::mutex> lock(keyIndexesLock);
    koLangKeyIndex& index = KeyIndexes()[this];
    index.Update(args);
    const int i = index.Find(args, key);
    return i >= 0 ? &args[i] : nullptr;
}

void koLangDict::AddKeyVal(const char* key, const char* val) {
    koLangKeyValue kv;
    kv.key = key;
    kv.value = val;
    const int index = args.Append(kv);
    hash.Add(GetHashKey(key), index);
}

size_t koLangDict::Size() const {
    size_t size = sizeof(*this) + args.Allocated() + hash.Allocated();
    for (int i = 0; i < args.Num(); i++) {
        size += args[i].key.DynamicMemoryUsed() + args[i].value.DynamicMemoryUsed();
    }
    std::lock_guard<std::mutex> lock(keyIndexesLock);
    const auto index = KeyIndexes().find(this);
    return size + (index != KeyIndexes().end() ? index->second.Allocated() : 0);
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
        AddKeyVal(tok.c_str(), tok2.c_str());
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
