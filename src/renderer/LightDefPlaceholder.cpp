// Replaced by the render front end's light derivation, area references and derived-data lifecycle. Until then
// a light is taken as the box of its radius around its origin, which is enough to refer it to areas, cull it
// against views and pair it with the entities it reaches.
#include "framework/DeclManager.h"
#include "library/geometry/Winding.h"
#include "renderer/Interaction.h"
#include "renderer/RenderLight.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"

void R_FreeLightDefDerivedData(koRenderLightLocal* light) {
    while (light->interactionHead) {
        light->interactionHead->UnlinkAndFree();
    }
    if (light->world) {
        light->world->FreeLightDefRefs(light);
    }
    for (int i = 0; i < 6; i++) {
        delete light->frustumWindings[i];
        light->frustumWindings[i] = nullptr;
    }
}

void R_DeriveLightData(koRenderLightLocal* light) {
    light->lightShader = light->parms.material;
    if (light->lightShader == nullptr && declManager) {
        light->lightShader = declManager->FindMaterial(
            light->parms.pointLight ? "lights/defaultPointLight" : "lights/defaultProjectedLight");
    }
    for (int i = 0; i < 6; i++) {
        delete light->frustumWindings[i];
        light->frustumWindings[i] = nullptr;
    }
    light->worldLightOrigin = light->parms.origin + light->parms.lightCenter;
    const koVec3& o = light->parms.origin;
    const koVec3& r = light->parms.lightRadius;
    // positive side outside the box
    for (int i = 0; i < 3; i++) {
        koPlane& high = light->frustum[i * 2];
        koPlane& low = light->frustum[i * 2 + 1];
        high.Zero();
        low.Zero();
        high[i] = 1.0f;
        high[3] = -(o[i] + r[i]);
        low[i] = -1.0f;
        low[3] = o[i] - r[i];
    }
    for (int i = 0; i < 6; i++) {
        koWinding* w = new koWinding(light->frustum[i]);
        for (int j = 0; j < 6 && w; j++) {
            if (j != i && !w->ClipInPlace(-light->frustum[j], 0.0f)) {
                delete w;
                w = nullptr;
            }
        }
        light->frustumWindings[i] = w;
    }
}

// The light's box corners go through the area tree.
void R_CreateLightRefs(koRenderLightLocal* light) {
    koRenderWorldLocal* world = light->world;
    light->areaNum = world->PointInArea(light->worldLightOrigin);
    const koVec3& o = light->parms.origin;
    const koVec3& r = light->parms.lightRadius;
    koVec3 corners[8];
    for (int i = 0; i < 8; i++) {
        corners[i].Set(o.x + ((i & 1) ? r.x : -r.x), o.y + ((i & 2) ? r.y : -r.y),
                       o.z + ((i & 4) ? r.z : -r.z));
    }
    // a new pass: every area is referenced once
    tr.viewNumber++;
    world->PushVolumeIntoTree(nullptr, light, 8, corners);
}

void R_CreateLightDefFogPortals(koRenderLightLocal*) {}

// An entity's area references come from its reference bounds: the record's
// bounds, or its model's when the record gives none.
void R_CreateEntityRefs(koRenderEntityLocal* def) {
    def->referenceBounds = def->parms.bounds;
    if (def->referenceBounds.IsCleared() && def->parms.model) {
        def->referenceBounds = def->parms.model->Bounds(&def->parms);
    }
    if (def->referenceBounds.IsCleared()) {
        return;
    }
    koVec3 corners[8];
    for (int i = 0; i < 8; i++) {
        const koVec3 v(def->referenceBounds[i & 1][0], def->referenceBounds[(i >> 1) & 1][1],
                       def->referenceBounds[(i >> 2) & 1][2]);
        R_LocalPointToGlobal(def->modelMatrix, v, corners[i]);
    }
    // a new pass: every area is referenced once
    tr.viewNumber++;
    def->world->PushVolumeIntoTree(def, nullptr, 8, corners);
}

void R_ClearEntityDefDynamicModel(koRenderEntityLocal* def) {
    for (koInteraction* inter = def->interactionHead; inter && !inter->IsEmpty(); inter = inter->nextOnEntity) {
        inter->FreeSurfaces();
    }
    def->dynamicModel = nullptr;
}

void R_FreeEntityDefDerivedData(koRenderEntityLocal* def, bool keepDecals, bool keepReusableModel) {
    while (def->interactionHead) {
        def->interactionHead->UnlinkAndFree();
    }
    def->dynamicModel = nullptr;
    if (!keepDecals) {
        R_FreeEntityDefDecals(def);
        R_FreeEntityDefOverlay(def);
    }
    if (!keepReusableModel) {
        delete def->reusableModel;
        def->reusableModel = nullptr;
    }
    def->world->FreeEntityDefRefs(def);
}

void R_FreeDerivedData() {}
void R_ReCreateWorldReferences() {}
void R_RegenerateWorld_f(const koCmdArgs&) {}
void R_CheckForEntityDefsUsingModel(koRenderModel*) {}
void R_ModulateLights_f(const koCmdArgs&) {}
