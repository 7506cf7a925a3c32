/*
 * Maps materials to replacements and keeps a list of associated model names. Parse appends the
 * pairs in file order and then has IndexMappings build a hash index, which RemapShaderBySkin uses
 * to find the earliest mapping that applies. The index holds positions in mappings, so it must be
 * rebuilt whenever that list changes. Each entry held is counted in koAssetMemory, and whatever
 * empties a list has to give its count back first.
 */
#include "framework/DeclSkin.h"

#include <cstdint>

#include "framework/AssetMemory.h"
#include "library/Lexer.h"
#include "library/NameHash.h"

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

// A remapping or model name is a few bytes of text with tens behind it, so
// what the entries of all loaded skins hold counts in the assets' shared
// bound.
constexpr int64_t ENTRY_BYTES = static_cast<int64_t>(
    (sizeof(skinRemap_t) > sizeof(koStr) ? sizeof(skinRemap_t) : sizeof(koStr)) + 2 * sizeof(int32_t));
// Shared by all skins and not reset here, so the warning appears once however many skins hit the
// bound.
bool warnedLoadedEntries = false;

// Keyed, so that no order of materials a file can set up crowds one bucket.
int MaterialKey(const koMaterial* material) {
    // The key is mixed into the address, and the shifts and multiplications spread every address
    // bit over the result. The final mask drops the sign bit, so the int is not negative. The
    // value depends on an address and means nothing in another run.
    static const uint64_t key = koNameHash("skin remapping", false);
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(material)) ^ key;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<int>((h ^ (h >> 31)) & 0x7fffffff);
}

}  // namespace

koDeclSkin::~koDeclSkin() {
    koAssetMemory::Count(-(mappings.Num() + modelNames.Num()) * ENTRY_BYTES);
}

const char* koDeclSkin::DefaultDefinition() const {
    return "{\n\t\"*\"\t\"_default\"\n}";
}

size_t koDeclSkin::Size() const {
    return sizeof(koDeclSkin);
}

void koDeclSkin::FreeData() {
    // Only the mappings are given back here; the model names stay held and counted until Parse or
    // the destructor releases them. Indexing the emptied list makes later lookups find nothing
    // instead of stale positions.
    koAssetMemory::Count(-mappings.Num() * ENTRY_BYTES);
    mappings.Clear();
    IndexMappings();
}

void koDeclSkin::IndexMappings() {
    firstEvery = -1;
    // Rounds the number of heads up to a power of two: 5 mappings give 8, none gives 1. The second
    // limit keeps the shift within an int.
    int heads = 1;
    while (heads < mappings.Num() && heads < (1 << 30)) {
        heads <<= 1;
    }
    firstMappings.Allocate(heads, mappings.Num());
    for (int i = 0; i < mappings.Num(); i++) {
        const koMaterial* from = mappings[i].from;
        if (from == nullptr) {
            if (firstEvery < 0) {
                firstEvery = i;
            }
            continue;
        }
        const int key = MaterialKey(from);
        int j = firstMappings.First(key);
        // Different materials can share a bucket, so the pointers are compared too. A later
        // mapping of the same material is left out, as the first one wins.
        while (j >= 0 && mappings[j].from != from) {
            j = firstMappings.Next(j);
        }
        if (j < 0) {
            firstMappings.Add(key, i);
        }
    }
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
    koAssetMemory::Count(-modelNames.Num() * ENTRY_BYTES);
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
        // Past the bound the pairs are still read, so the closing brace is found and a text that
        // breaks off is still noticed.
        if (skipping) {
            continue;
        }
        if (!koAssetMemory::Fits(ENTRY_BYTES)) {
            if (!warnedLoadedEntries) {
                src.Warning("%s: the skin remappings and models from here on are skipped",
                            koAssetMemory::FullReason());
                warnedLoadedEntries = true;
            }
            skipping = true;
            continue;
        }
        koAssetMemory::Count(ENTRY_BYTES);
        if (!token.Icmp("model")) {
            modelNames.Append(value);
            continue;
        }
        skinRemap_t map;
        map.from = token == "*" ? nullptr : declManager->FindMaterial(token.c_str(), true);
        map.to = declManager->FindMaterial(value.c_str(), true);
        mappings.Append(map);
    }
    IndexMappings();
    return true;
}

// The earlier of the material's own mapping and the first "*" mapping wins. With a to x, then * to
// y, then b to z, material a gives x, but b gives y because the * entry stands before its own. A
// material without a match comes back unchanged.
const koMaterial* koDeclSkin::RemapShaderBySkin(const koMaterial* material) const {
    if (material == nullptr) {
        return nullptr;
    }
    if (skinMaterialIsDrawn != nullptr && !skinMaterialIsDrawn(material)) {
        return material;
    }
    int first = firstMappings.First(MaterialKey(material));
    while (first >= 0 && mappings[first].from != material) {
        first = firstMappings.Next(first);
    }
    if (firstEvery >= 0 && (first < 0 || firstEvery < first)) {
        first = firstEvery;
    }
    return first >= 0 ? mappings[first].to : material;
}
