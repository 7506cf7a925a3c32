// Decals and overlays projected into a render world, and their release with
// the entity that owns them.

#include <vector>

#include "framework/Common.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/ModelDecal.h"
#include "renderer/models/ModelOverlay.h"

namespace {

// Areas a world projection looks into; a decal reaching further is cut off.
constexpr int MAX_DECAL_AREAS = 10;

// Entities that can take a decal: a static model drawn as given.
bool TakesDecals(const koRenderEntityLocal* def) {
    const koRenderModel* model = def->parms.model;
    return model != nullptr && model->IsDynamicModel() == DM_STATIC && def->parms.callback == nullptr;
}

// Shared last step of ProjectDecalOntoWorld and ProjectDecal. Both have passed the entity through
// TakesDecals first, so the model is known to be non-null here.
void ProjectOntoEntity(koRenderEntityLocal* def, const decalProjectionInfo_s& globalInfo) {
    // The model's bounds are in its own space and the projection's are in world space, so the box
    // is placed by the entity's origin and axis before the two are compared.
    const koBounds modelBounds = def->parms.model->Bounds(&def->parms);
    koBounds placed;
    placed.FromTransformedBounds(modelBounds, def->parms.origin, def->parms.axis);
    if (!globalInfo.bounds.IntersectsBounds(placed)) {
        return;
    }
    decalProjectionInfo_s localInfo;
    // CreateDecal works on the model's own geometry, so the projection has to be brought into the
    // entity's space first.
    koRenderModelDecal::GlobalProjectionInfoToLocal(localInfo, globalInfo, def->parms.origin,
                                                    def->parms.axis);
    localInfo.ignoreOverlayFlag = def->parms.customMaterial != nullptr;
    // Allocated after the bounds test, so an entity the projection misses keeps a null chain.
    // R_FreeEntityDefDecals releases what is made here.
    if (def->decals == nullptr) {
        def->decals = koRenderModelDecal::Alloc();
    }
    def->decals->CreateDecal(def->parms.model, localInfo);
}

}  // namespace

// Builds the projection volume from the winding, finds the areas its bounds touch and hands each
// suitable entity there to ProjectOntoEntity once.
void koRenderWorldLocal::ProjectDecalOntoWorld(const koFixedWinding& winding, const koVec3& projectionOrigin,
                                               bool parallel, float fadeDepth, const koMaterial* material,
                                               int startTime) {
    decalProjectionInfo_s globalInfo;
    if (!koRenderModelDecal::CreateProjectionInfo(globalInfo, winding, projectionOrigin, parallel, fadeDepth,
                                                  material, startTime)) {
        return;
    }
    int areas[MAX_DECAL_AREAS];
    const int numAreas = BoundsInAreas(globalInfo.bounds, areas, MAX_DECAL_AREAS);
    if (numAreas == 0) {
        return;
    }
    // An entity standing in several areas is listed by each of them; taking
    // the decal once per area would stack copies that blend over each other.
    std::vector<const koRenderEntityLocal*> done;
    for (int i = 0; i < numAreas; i++) {
        portalArea_s* area = &portalAreas[areas[i]];
        // The list is circular and entityRefs is its head, not an entry: the walk ends on coming
        // back to it, and an empty area gives no steps.
        for (areaRef_t* ref = area->entityRefs.nextInArea; ref != &area->entityRefs; ref = ref->nextInArea) {
            koRenderEntityLocal* def = ref->entity;
            if (def == nullptr || !TakesDecals(def)) {
                continue;
            }
            if (def->parms.customMaterial && !def->parms.customMaterial->AllowOverlays()) {
                continue;
            }
            bool seen = false;
            for (const koRenderEntityLocal* d : done) {
                seen = seen || d == def;
            }
            if (seen) {
                continue;
            }
            // Noted before the projection and whatever its outcome, so an entity that fails the
            // bounds test is not tested again from the next area.
            done.push_back(def);
            ProjectOntoEntity(def, globalInfo);
        }
    }
}

// Aims the same projection at one entity by handle. No areas are looked up, so MAX_DECAL_AREAS has
// no effect here.
void koRenderWorldLocal::ProjectDecal(int entityHandle, const koFixedWinding& winding,
                                      const koVec3& projectionOrigin, bool parallel, float fadeDepth,
                                      const koMaterial* material, int startTime) {
    // Valid handles run from 0 to Num() - 1. One outside raises an error, while a valid handle
    // whose slot is empty is quietly ignored below.
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Error("koRenderWorld::ProjectDecal: index = %i", entityHandle);
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr || !TakesDecals(def)) {
        return;
    }
    decalProjectionInfo_s globalInfo;
    if (!koRenderModelDecal::CreateProjectionInfo(globalInfo, winding, projectionOrigin, parallel, fadeDepth,
                                                  material, startTime)) {
        return;
    }
    ProjectOntoEntity(def, globalInfo);
}

void koRenderWorldLocal::ProjectOverlay(int entityHandle, const koPlane localTextureAxis[2],
                                        const koMaterial* material) {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Error("koRenderWorld::ProjectOverlay: index = %i", entityHandle);
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr || def->parms.model == nullptr) {
        return;
    }
    // TakesDecals asks for DM_STATIC and this asks for DM_CACHED, so at any one time a model
    // qualifies for decals or for an overlay, not both.
    if (def->parms.model->IsDynamicModel() != DM_CACHED) {
        return;
    }
    // The overlay is built on the model instance returned here, not on parms.model. Without an
    // instance nothing is allocated.
    koRenderModel* model = R_EntityDefDynamicModel(def);
    if (model == nullptr) {
        return;
    }
    if (def->overlay == nullptr) {
        def->overlay = koRenderModelOverlay::Alloc();
    }
    def->overlay->CreateOverlay(model, localTextureAxis, material);
}

// Drops the decals and the overlay together; the entity itself stays and can take new ones.
void koRenderWorldLocal::RemoveDecals(int entityHandle) {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Error("koRenderWorld::RemoveDecals: index = %i", entityHandle);
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        return;
    }
    R_FreeEntityDefDecals(def);
    R_FreeEntityDefOverlay(def);
}

void R_FreeEntityDefDecals(koRenderEntityLocal* def) {
    while (def->decals) {
        // The link is read before the node is freed, as it cannot be read afterwards. The loop
        // leaves def->decals null, so the next projection starts a new chain.
        koRenderModelDecal* next = def->decals->Next();
        koRenderModelDecal::Free(def->decals);
        def->decals = next;
    }
}

void R_FreeEntityDefOverlay(koRenderEntityLocal* def) {
    koRenderModelOverlay::Free(def->overlay);
    // Cleared so that ProjectOverlay allocates a new overlay instead of using the freed one.
    def->overlay = nullptr;
}
