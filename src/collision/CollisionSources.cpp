#include "collision/CollisionSources.h"

#include "collision/CollisionModelLocal.h"
#include "renderer/Material.h"

static_assert(MATERIAL_CULL_TWOSIDED == CT_TWO_SIDED, "collision reads the material's cull mode by number");

const char* CM_MaterialName(const koMaterial* material) {
    return material != nullptr ? material->GetName() : "";
}
int CM_MaterialContents(const koMaterial* material) {
    return material != nullptr ? material->GetContentFlags() : 0;
}
int CM_MaterialSurfaceFlags(const koMaterial* material) {
    return material != nullptr ? material->GetSurfaceFlags() : 0;
}
int CM_MaterialCullMode(const koMaterial* material) {
    return material != nullptr ? material->GetCullType() : 0;
}
bool CM_MaterialCreatesBackSides(const koMaterial* material) {
    return material != nullptr && material->ShouldCreateBackSides();
}
const wyDeclMatType* CM_MaterialType(const koMaterial* material) {
    return material != nullptr ? material->GetMaterialType() : nullptr;
}
