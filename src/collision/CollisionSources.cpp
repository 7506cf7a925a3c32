#include "collision/CollisionSources.h"

#include "collision/CollisionModelLocal.h"
#include "library/geometry/Bounds.h"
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

// Until the render model manager starts and fills the access table there are
// no render models to read.
namespace {

koRenderModel* NoModel(const char*) {
    return nullptr;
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
koRenderWorld* NoRenderWorld() {
    return nullptr;
}

}  // namespace

cm_renderModelAccess_t cm_renderModelAccess = {NoModel, NoBounds, NoSurfaces, NoSurface};
koRenderWorld* (*cm_sessionRenderWorld)() = NoRenderWorld;
