#include "framework/DeclSkin.h"

#include "library/Lexer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(skinRemap_t) == 16 && offsetof(skinRemap_t, to) == 8, "skinRemap_t layout");
static_assert(offsetof(koDeclSkin, mappings) == 16 && offsetof(koDeclSkin, modelNames) == 40,
              "koDeclSkin layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

skinMaterialTest_t skinMaterialIsDrawn = nullptr;

namespace {

// A remapping or model name is a few bytes of text with tens behind it, and
// every surface drawn with a skin looks through its remappings: a skin of
// millions took gigabytes. A game's skins hold a few each, thousands in all.
constexpr int MAX_SKIN_ENTRIES = 4096;
constexpr int MAX_LOADED_ENTRIES = 262144;
int loadedEntries = 0;  // remappings and model names of all skins
bool warnedLoadedEntries = false;

}  // namespace

koDeclSkin::~koDeclSkin() {
    loadedEntries -= mappings.Num() + modelNames.Num();
}

const char* koDeclSkin::DefaultDefinition() const {
    return "{\n\t\"*\"\t\"_default\"\n}";
}

size_t koDeclSkin::Size() const {
    return sizeof(koDeclSkin);
}

void koDeclSkin::FreeData() {
    loadedEntries -= mappings.Num();
    mappings.Clear();
}

const char* koDeclSkin::GetAssociatedModel(int index) const {
    return index >= 0 && index < modelNames.Num() ? modelNames[index].c_str() : "";
}

bool koDeclSkin::SetDefaultText() {
    // A skin named like a material maps the default material to it.
    if (declManager->FindType(DECL_MATERIAL, GetName(), false) == nullptr) {
        return false;
    }
    char generated[2048];
    koStr::snPrintf(generated, sizeof(generated), "skin %s // IMPLICITLY GENERATED\n{\n_default %s\n}\n",
                    GetName(), GetName());
    SetText(generated);
    return true;
}

bool koDeclSkin::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");
    loadedEntries -= modelNames.Num();
    modelNames.Clear();

    koToken token;
    koToken value;
    bool skipping = false;
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            break;
        }
        if (!src.ReadToken(&value)) {
            src.Warning("Unexpected end of file");
            MakeDefault();
            return false;
        }
        if (skipping) {
            continue;
        }
        if (mappings.Num() + modelNames.Num() >= MAX_SKIN_ENTRIES) {
            src.Warning("skin '%s' has more than %d remappings and models; the rest are skipped", GetName(),
                        MAX_SKIN_ENTRIES);
            skipping = true;
            continue;
        }
        if (loadedEntries >= MAX_LOADED_ENTRIES) {
            if (!warnedLoadedEntries) {
                src.Warning("skin remappings and models past the %d of all loaded skins are skipped",
                            MAX_LOADED_ENTRIES);
                warnedLoadedEntries = true;
            }
            skipping = true;
            continue;
        }
        loadedEntries++;
        if (!token.Icmp("model")) {
            modelNames.Append(value);
            continue;
        }
        skinRemap_t map;
        map.from = token == "*" ? nullptr : declManager->FindMaterial(token.c_str(), true);
        map.to = declManager->FindMaterial(value.c_str(), true);
        mappings.Append(map);
    }
    return true;
}

const koMaterial* koDeclSkin::RemapShaderBySkin(const koMaterial* material) const {
    if (material == nullptr) {
        return nullptr;
    }
    if (skinMaterialIsDrawn != nullptr && !skinMaterialIsDrawn(material)) {
        return material;
    }
    for (int i = 0; i < mappings.Num(); i++) {
        if (mappings[i].from == nullptr || mappings[i].from == material) {
            return mappings[i].to;
        }
    }
    return material;
}
