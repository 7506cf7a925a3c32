// Replaced by the render front end's view lights, light surfaces and their vertex caches.
#include <cstring>
#include <vector>

#include "renderer/Interaction.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/VertexCache.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

// The surface steps of a view.
void R_AddLightSurfaces() {}
void R_RemoveUnecessaryViewLights() {}

// Gives the light's record for the current view, making it on the first call and returning the
// same one on later calls.
viewLight_s* R_SetLightDefViewLight(koRenderLightLocal* light) {
    viewDef_s* view = tr.viewDef;
    // viewCount is the stamp that says which view viewLight belongs to; a pointer left from an
    // earlier view fails this test and is replaced.
    if (light->viewCount == tr.viewNumber) {
        return static_cast<viewLight_s*>(light->viewLight);
    }
    light->viewCount = tr.viewNumber;
    viewLight_s* vLight = static_cast<viewLight_s*>(R_ClearedFrameAlloc(sizeof(*vLight)));
    vLight->lightDef = light;
    vLight->scissorRect.Clear();
    vLight->lightOrigin = light->worldLightOrigin;
    vLight->isPointLight = light->parms.pointLight;
    vLight->isParallel = light->parms.parallel;
    vLight->lightRadius = light->parms.lightRadius;
    // R_DeriveLightData puts the low z side of the box in plane 5: an origin z of 100 and a radius
    // of 40 give -z + 60, which is zero at z = 60.
    vLight->fogPlane = light->frustum[5];
    vLight->frustumTris = light->frustumTris;
    vLight->lightMaterial = light->lightShader;
    vLight->falloffImage = light->falloffImage;
    vLight->next = view->viewLights;
    view->viewLights = vLight;
    light->viewLight = vLight;
    frontEndCounters.viewLights++;
    return vLight;
}

// Builds a surface in frame memory and pushes it at the head of the chain that link points to, so
// the last one linked comes first.
void R_LinkLightSurf(drawSurf_s** link, const srfTriangles_s* tri, const viewEntity_s* space,
                     const koRenderLightLocal*, const koMaterial* shader, const koScreenRect& scissor,
                     bool viewInsideShadow) {
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->flags = viewInsideShadow ? DSF_VIEW_INSIDE_SHADOW : 0;
    // Without a material, an entity or a current view there is nothing to evaluate, and
    // shaderRegisters keeps the null of the cleared allocation.
    if (shader && space && space->entityDef && tr.viewDef) {
        float* regs =
            static_cast<float*>(R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        // The empty braces zero the eight view parameters; the time alone is taken from the view.
        materialViewParms_t viewParms = {};
        viewParms.time = tr.viewDef->renderView.time;
        shader->EvaluateRegisters(regs, space->entityDef->parms.shaderParms, &viewParms, nullptr);
        drawSurf->shaderRegisters = regs;
    }
    drawSurf->nextOnLight = *link;
    *link = drawSurf;
}

// An existing block is kept as it is, so repeated calls upload once. After an upload, the block
// pointer tells whether it worked.
bool R_CreateAmbientCache(srfTriangles_s* tri, bool) {
    if (tri->vertexBlock) {
        return true;
    }
    if (!tri->verts || tri->numVerts <= 0) {
        return false;
    }
    vertexCache.Alloc(tri->verts, tri->numVerts * static_cast<int>(sizeof(tri->verts[0])), &tri->vertexBlock);
    return tri->vertexBlock != nullptr;
}

// The vector from each vertex to the light, in the surface's space.
bool R_CreateLightingCache(const koRenderEntityLocal* ent, const koRenderLightLocal* light,
                           srfTriangles_s* tri) {
    if (!tri->verts || tri->numVerts <= 0) {
        return false;
    }
    koVec3 localLightOrigin;
    // The light is moved into model space once, which spares transforming the vertices. The
    // vectors are not normalized: a light at (4,0,0) and a vertex at (1,0,0) give (3,0,0).
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLightOrigin);
    std::vector<koVec3> toLight(tri->numVerts);
    for (int i = 0; i < tri->numVerts; i++) {
        toLight[i] = localLightOrigin - tri->verts[i].position;
    }
    vertexCache.Alloc(toLight.data(), tri->numVerts * static_cast<int>(sizeof(koVec3)), &tri->lightingBlock);
    return tri->lightingBlock != nullptr;
}

// The size comes from numVerts, so shadowVertexes must hold at least that many entries.
void R_CreatePrivateShadowCache(srfTriangles_s* tri) {
    if (!tri->shadowVertexes || tri->numVerts <= 0) {
        return;
    }
    vertexCache.Alloc(tri->shadowVertexes, tri->numVerts * static_cast<int>(sizeof(shadowCache_s)),
                      &tri->shadowBlock);
}

// Each vertex twice: once where it is (w 1) and once projected to infinity (w 0).
void R_CreateVertexProgramShadowCache(srfTriangles_s* tri) {
    if (!tri->verts || tri->numVerts <= 0) {
        return;
    }
    // Vertex i fills slots 2i and 2i + 1, so vertex 3 lands in 6 and 7; shadow indexes must follow
    // this pairing.
    std::vector<shadowCache_s> temp(tri->numVerts * 2);
    for (int i = 0; i < tri->numVerts; i++) {
        const koVec3& v = tri->verts[i].position;
        temp[i * 2 + 0].xyz = koVec4(v.x, v.y, v.z, 1.0f);
        temp[i * 2 + 1].xyz = koVec4(v.x, v.y, v.z, 0.0f);
    }
    vertexCache.Alloc(temp.data(), tri->numVerts * 2 * static_cast<int>(sizeof(shadowCache_s)),
                      &tri->shadowBlock);
}

// Every entity in the light's areas whose reference box the light's volume
// reaches gets one interaction with it.
void koRenderWorldLocal::CreateLightDefInteractions(koRenderLightLocal* light) {
    for (areaRef_t* lref = light->areaRefs; lref; lref = lref->nextOfOwner) {
        portalArea_s* area = lref->area;
        // The references form a ring whose end is the area's own entityRefs member, so the walk
        // stops there and not at null.
        for (areaRef_t* eref = area->entityRefs.nextInArea; eref != &area->entityRefs;
             eref = eref->nextInArea) {
            koRenderEntityLocal* def = eref->entity;
            // Entities limited to static interactions get no new ones once the world's have all
            // been generated.
            if (def->parms.staticInteractionsOnly && allInteractionsGenerated) {
                continue;
            }
            // An entity that shares several areas with the light is met once per shared area. This
            // test must come before AllocAndLink, which raises an error when the table slot is
            // taken.
            if (FindInteraction(def, light)) {
                continue;
            }
            // The frustum planes have their positive side outside, and a true result means the box
            // lies outside the volume.
            if (R_CullLocalBox(def->referenceBounds, def->modelMatrix, 6, light->frustum)) {
                continue;
            }
            koInteraction::AllocAndLink(def, light);
        }
    }
}
