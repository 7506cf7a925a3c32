// Replaced by the material class's own accessors and the render model interface once the renderer has them.
#include <string>
#include <unordered_map>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionSources.h"
#include "framework/DeclManager.h"
#include "library/Lexer.h"
#include "library/Token.h"
#include "library/geometry/Bounds.h"

namespace {

// The surface parameters that matter to collision: name, clears solid,
// surface bits, content bits.
struct cm_surfaceParm_t {
    const char* name;
    bool clearSolid;
    int surfaceFlags;
    int contents;
};

const cm_surfaceParm_t cm_surfaceParms[] = {
    {"solid", false, 0, 0x1},
    {"water", true, 0, 0x4},
    {"playerclip", false, 0, 0x8},
    {"monsterclip", false, 0, 0x10},
    {"moveableclip", false, 0, 0x20},
    {"ikclip", false, 0, 0x40},
    {"blood", false, 0, 0x80},
    {"trigger", false, 0, 0x1000},
    {"aassolid", false, 0, 0x2000},
    {"aasobstacle", false, 0, 0x4000},
    {"flashlight_trigger", false, 0, 0x8000},
    {"forcefield", false, 0, 0x10000},
    {"forcefield_nobullets", true, 0xb, 0x10000},
    {"spiritbridge", false, 0, 0x20000},
    {"blockradiusdamage", false, 0, 0x100000},
    {"shootable", false, 0, 0x200000},
    {"deathvolume", false, 0, 0x400000},
    {"vehicleclip", false, 0, 0x800000},
    {"ownertoowner", false, 0, 0x1000000},
    {"owner_to_owner", false, 0, 0x1000000},
    {"gameportal", false, 0, 0x2000000},
    {"game_portal", false, 0, 0x2000000},
    {"shootablebyarrow", false, 0, 0x4000000},
    {"hunterclip", false, 0, 0x8000000},
    {"shotclip", false, 0, 0x200},
    {"projectileclip", false, 0, 0x200},
    {"nonsolid", true, 0, 0},
    {"areaportal", true, 0, 0x40000},
    {"qer_nocarve", true, 0, 0x80000},
    {"discrete", true, 0x400, 0},
    {"collision", false, 0x40, 0},
};

struct cm_materialInfo_t {
    std::string name;
    int contents = CONTENTS_SOLID_BIT;
    int surfaceFlags = 0;
    int cullMode = 0;
};

std::unordered_map<const koMaterial*, cm_materialInfo_t> cm_materialInfos;

const cm_materialInfo_t& Info(const koMaterial* material) {
    auto found = cm_materialInfos.find(material);
    if (found != cm_materialInfos.end()) {
        return found->second;
    }
    cm_materialInfo_t& info = cm_materialInfos[material];
    const koDecl* decl = reinterpret_cast<const koDecl*>(material);
    info.name = decl->GetName();
    const int length = decl->GetTextLength();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    decl->GetText(&text[0]);
    koLexer src(text.c_str(), length, info.name.c_str(),
                LEXOPT_SILENT_ERRORS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    koToken token;
    int depth = 0;
    while (src.ReadToken(&token)) {
        if (token == "{") {
            depth++;
            continue;
        }
        if (token == "}") {
            depth--;
            continue;
        }
        if (depth != 1) {
            continue;
        }
        if (token.Icmp("twoSided") == 0) {
            info.cullMode = MATERIAL_CULL_TWOSIDED;
            continue;
        }
        for (const cm_surfaceParm_t& parm : cm_surfaceParms) {
            if (token.Icmp(parm.name) == 0) {
                info.surfaceFlags |= parm.surfaceFlags;
                info.contents |= parm.contents;
                if (parm.clearSolid) {
                    info.contents &= ~CONTENTS_SOLID_BIT;
                }
                break;
            }
        }
    }
    return info;
}

void NoBounds(koRenderModel*, koBounds& bounds) {
    bounds.Zero();
}
int NoSurfaces(koRenderModel*) {
    return 0;
}
bool NoSurface(koRenderModel*, int, cm_renderSurface_t&) {
    return false;
}

}  // namespace

const char* CM_MaterialName(const koMaterial* material) {
    return material != nullptr ? Info(material).name.c_str() : "";
}
int CM_MaterialContents(const koMaterial* material) {
    return material != nullptr ? Info(material).contents : 0;
}
int CM_MaterialSurfaceFlags(const koMaterial* material) {
    return material != nullptr ? Info(material).surfaceFlags : 0;
}
int CM_MaterialCullMode(const koMaterial* material) {
    return material != nullptr ? Info(material).cullMode : 0;
}
bool CM_MaterialCreatesBackSides(const koMaterial*) {
    return false;
}
void CM_ForgetMaterials() {
    cm_materialInfos.clear();
}

cm_renderModelAccess_t cm_renderModelAccess = {NoBounds, NoSurfaces, NoSurface};
