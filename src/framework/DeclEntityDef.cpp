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

}  // namespace

koDeclEntityDef::~koDeclEntityDef() {
    dict.Clear();
}

const char* koDeclEntityDef::DefaultDefinition() const {
    return "{\n\t\"DEFAULTED\"\t\"1\"\n}";
}

size_t koDeclEntityDef::Size() const {
    return sizeof(koDeclEntityDef) + dict.Allocated();
}

void koDeclEntityDef::FreeData() {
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

    koList<const koDeclEntityDef*> parents;
    // The key goes before its parent is looked up. Mends a fault: in a cycle
    // the parent copied this definition's pending "inherit" key and kept it.
    for (const koKeyValue* kv = dict.MatchPrefix("inherit"); kv != nullptr;
         kv = dict.MatchPrefix("inherit")) {
        const koStr parentName = kv->GetValue();
        const koStr key = kv->GetKey();
        dict.Delete(key.c_str());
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
        dict.SetDefaults(&parents[i]->dict);
    }

    if ((com_editors & EDITORS_WITHOUT_GAME) == 0 && game != nullptr) {
        game->EntityDefParsed(&dict);
    }
    return true;
}
