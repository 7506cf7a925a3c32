/*
 * Routes what the collision code asks about materials through a replaceable table of functions,
 * answering for a null material itself so that the table's functions are only handed real ones.
 * The tables and the render world hook start out pointing at local functions that give empty
 * answers, so a call made before anything is installed returns nothing instead of jumping through
 * a null pointer.
 */
#include "collision/CollisionSources.h"

#include "collision/CollisionModelLocal.h"
#include "library/geometry/Bounds.h"

const char* CM_MaterialName(const koMaterial* material) {
    return material != nullptr ? cm_materialAccess.name(material) : "";
}
int CM_MaterialContents(const koMaterial* material) {
    return material != nullptr ? cm_materialAccess.contents(material) : 0;
}
int CM_MaterialSurfaceFlags(const koMaterial* material) {
    return material != nullptr ? cm_materialAccess.surfaceFlags(material) : 0;
}
bool CM_MaterialTwoSided(const koMaterial* material) {
    return material != nullptr && cm_materialAccess.twoSided(material);
}
bool CM_MaterialCreatesBackSides(const koMaterial* material) {
    return material != nullptr && cm_materialAccess.createsBackSides(material);
}
const wyDeclMatType* CM_MaterialType(const koMaterial* material) {
    return material != nullptr ? cm_materialAccess.type(material) : nullptr;
}

// Before the renderer fills the access tables there are no materials and no
// render models to read.
namespace {

const char* NoMaterialName(const koMaterial*) {
    return "";
}
int NoMaterialFlags(const koMaterial*) {
    return 0;
}
bool NoMaterialSides(const koMaterial*) {
    return false;
}
const wyDeclMatType* NoMaterialType(const koMaterial*) {
    return nullptr;
}

koRenderModel* NoModel(const char*) {
    return nullptr;
}
// Writes the bounds although there is no model, so the caller's variable never stays unset.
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

// Entries follow the field order of the struct. Function addresses are constants, so the table is
// filled before any constructor of a global object runs.
cm_materialAccess_t cm_materialAccess = {NoMaterialName,  NoMaterialFlags, NoMaterialFlags,
                                         NoMaterialSides, NoMaterialSides, NoMaterialType};
cm_renderModelAccess_t cm_renderModelAccess = {NoModel, NoBounds, NoSurfaces, NoSurface};
koRenderWorld* (*cm_sessionRenderWorld)() = NoRenderWorld;
