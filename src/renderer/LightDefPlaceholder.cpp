// Replaced by the render front end's light derivation, light references and interaction creation. Until then
// a light is taken as the box of its radius around its origin, which is enough to refer it to areas, cull it
// against views and pair it with the entities it reaches.
#include "framework/DeclManager.h"
#include "library/geometry/Winding.h"
#include "renderer/Interaction.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"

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

// Every entity in the light's areas whose reference box the light's volume
// reaches gets one interaction with it.
void koRenderWorldLocal::CreateLightDefInteractions(koRenderLightLocal* light) {
    for (areaRef_t* lref = light->areaRefs; lref; lref = lref->nextOfOwner) {
        portalArea_s* area = lref->area;
        for (areaRef_t* eref = area->entityRefs.nextInArea; eref != &area->entityRefs;
             eref = eref->nextInArea) {
            koRenderEntityLocal* def = eref->entity;
            if (def->parms.staticInteractionsOnly && allInteractionsGenerated) {
                continue;
            }
            if (FindInteraction(def, light)) {
                continue;
            }
            if (R_CullLocalBox(def->referenceBounds, def->modelMatrix, 6, light->frustum)) {
                continue;
            }
            koInteraction::AllocAndLink(def, light);
        }
    }
}
