#include "framework/DeclEntityDef.h"

#include "framework/CommonLocal.h"
#include "framework/Game.h"
#include "library/DepthGuard.h"
#include "library/Lexer.h"

namespace {

// The tools that take entity definitions themselves.
constexpr int EDITORS_WITHOUT_GAME = 0x2 | 0x800;

// Looking a parent up parses it on the spot, so every level of a chain of
// inheritance is one more nested parse: a chain some ten thousand long
// overflowed the stack, and each level copies all its ancestors' keys.
constexpr int MAX_INHERIT_DEPTH = 64;

// Parses of entity definitions now nested, and the outermost one's name.
int inheritDepth = 0;
koStr inheritRoot;

// Pairs that all definitions together hold as copies of their parents'. A
// real game's definitions copy well under a million; without a bound in
// total, thousands of definitions each within their own limits (children of
// one large parent, or many long chains) copied gigabytes.
constexpr int MAX_INHERITED_PAIRS = 1 << 22;
int inheritedTotal = 0;
bool warnedInheritedTotal = false;

const char* const INHERIT_PREFIX = "inherit";

// Moves the values of every key that begins with "inherit" to names, in
// dictionary order, and drops those keys in one pass: one at a time, each
// deletion moved all later pairs, so n such keys cost n squared.
void TakeInheritKeys(koDict& dict, koList<koStr>& names) {
    if (dict.MatchPrefix(INHERIT_PREFIX) == nullptr) {
        return;
    }
    koDict kept;
    koDictFiller keep(kept);
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        if (kv->GetKey().IcmpPrefix(INHERIT_PREFIX) == 0) {
            names.Append(kv->GetValue());
        } else {
            keep.SetDefault(*kv);
        }
    }
    dict.TransferKeyValues(kept);
}

}  // namespace

koDeclEntityDef::~koDeclEntityDef() {
    ReleaseInherited();
    dict.Clear();
}

void koDeclEntityDef::ReleaseInherited() {
    inheritedTotal -= inheritedPairs;
    inheritedPairs = 0;
    if (inheritedTotal == 0) {
        warnedInheritedTotal = false;
    }
}

const char* koDeclEntityDef::DefaultDefinition() const {
    return "{\n\t\"DEFAULTED\"\t\"1\"\n}";
}

size_t koDeclEntityDef::Size() const {
    return sizeof(koDeclEntityDef) + dict.Allocated();
}

void koDeclEntityDef::FreeData() {
    ReleaseInherited();
    dict.Clear();
}

void koDeclEntityDef::Print() {
    dict.Print();
}

bool koDeclEntityDef::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    koToken token;
    koToken value;
    koDictFiller filler(dict);
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            break;
        }
        if (token.type != TOKEN_STRING) {
            src.Warning("Expected quoted string, but found '%s'", token.c_str());
            MakeDefault();
            return false;
        }
        if (!src.ReadToken(&value)) {
            src.Warning("Unexpected end of file");
            MakeDefault();
            return false;
        }
        if (filler.Set(token.c_str(), value.c_str())) {
            src.Warning("'%s' already defined", token.c_str());
        }
    }

    dict.Set("classname", GetName());

    // All keys go before any parent is looked up. Mends a fault: in a cycle
    // the parent copied this definition's pending "inherit" keys and kept them.
    koList<koStr> parentNames;
    TakeInheritKeys(dict, parentNames);
    koList<const koDeclEntityDef*> parents;
    for (int i = 0; i < parentNames.Num(); i++) {
        const koStr& parentName = parentNames[i];
        if (inheritDepth >= MAX_INHERIT_DEPTH) {
            src.Warning("entityDef '%s' inherits more than %d levels deep below '%s': '%s' is not inherited",
                        GetName(), MAX_INHERIT_DEPTH, inheritRoot.c_str(), parentName.c_str());
            continue;
        }
        if (inheritDepth == 0) {
            inheritRoot = GetName();
        }
        // One level for as long as the parent's parse may run.
        const koDepthGuard level(inheritDepth);
        const koDeclEntityDef* parent = static_cast<const koDeclEntityDef*>(
            declManager->FindType(DECL_ENTITYDEF, parentName.c_str(), false));
        if (parent == nullptr) {
            src.Warning("Unknown entityDef '%s' inherited by '%s'", parentName.c_str(), GetName());
        } else {
            parents.Append(parent);
        }
    }
    for (int i = 0; i < parents.Num(); i++) {
        if (parents[i]->dict.GetNumKeyVals() > MAX_INHERITED_PAIRS - inheritedTotal) {
            if (!warnedInheritedTotal) {
                src.Warning("entityDefs hold more than %d inherited keys: '%s' does not inherit '%s'",
                            MAX_INHERITED_PAIRS, GetName(), parents[i]->GetName());
                warnedInheritedTotal = true;
            }
            continue;
        }
        const int before = dict.GetNumKeyVals();
        dict.SetDefaults(&parents[i]->dict);
        const int copied = dict.GetNumKeyVals() - before;
        inheritedPairs += copied;
        inheritedTotal += copied;
    }

    if ((com_editors & EDITORS_WITHOUT_GAME) == 0 && game != nullptr) {
        game->EntityDefParsed(&dict);
    }
    return true;
}
