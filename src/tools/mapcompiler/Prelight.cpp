#include "tools/mapcompiler/Prelight.h"

#include <cstring>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/geometry/Winding.h"
#include "renderer/models/tr_trisurf.h"
#include "sys/Sys.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/ShadowOptimize.h"

static const int MAX_GROUP_LIGHTS = 16;

void ClipTriByLight(const mapLight_t* light, const mapTri_s* tri, mapTri_s** in, mapTri_s** out) {
    *in = nullptr;
    *out = nullptr;
    koWinding* inside = WindingForTri(tri);
    koWinding* outside[6] = {};
    bool hasOutside = false;
    for (int i = 0; i < 6; i++) {
        if (inside == nullptr) {
            continue;
        }
        koWinding* front = nullptr;
        koWinding* back = nullptr;
        inside->Split(light->def.frustum[i], 0.0f, &front, &back);
        delete inside;
        inside = back;
        outside[i] = front;
        hasOutside |= front != nullptr;
    }

    // Triangles wholly in or out keep their exact corners.
    if (inside == nullptr) {
        for (koWinding* w : outside) {
            delete w;
        }
        *out = CopyMapTri(tri);
        (*out)->next = nullptr;
        return;
    }
    if (!hasOutside) {
        delete inside;
        *in = CopyMapTri(tri);
        (*in)->next = nullptr;
        return;
    }
    *in = WindingToTriList(inside, tri);
    delete inside;
    for (koWinding* w : outside) {
        if (w != nullptr) {
            *out = MergeTriLists(*out, WindingToTriList(w, tri));
            delete w;
        }
    }
}

// The light volume's bounds: those of its frustum surface, or of the frustum
// polygons while a light has no surface made.
static koBounds LightBounds(const mapLight_t* light) {
    koBounds b;
    b.Clear();
    if (light->def.frustumTris != nullptr) {
        return light->def.frustumTris->bounds;
    }
    for (const koWinding* w : light->def.frustumWindings) {
        if (w != nullptr) {
            for (int i = 0; i < w->GetNumPoints(); i++) {
                b.AddPoint((*w)[i].ToVec3());
            }
        }
    }
    return b;
}

static bool GroupReachesLight(const optimizeGroup_s* group, const koBounds& lightBounds) {
    for (int i = 0; i < 3; i++) {
        if (group->bounds[0][i] > lightBounds[1][i] || lightBounds[0][i] > group->bounds[1][i]) {
            return false;
        }
    }
    return true;
}

static void BoundOptimizeGroups(uEntity_t* e) {
    for (int i = 0; i < e->numAreas; i++) {
        for (optimizeGroup_s* g = e->areas[i].groups; g != nullptr; g = g->next) {
            g->bounds.Clear();
            for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
                for (const koDrawVert& v : t->verts) {
                    g->bounds.AddPoint(v.position);
                }
            }
        }
    }
}

static optimizeGroup_s* CopyGroupRecord(const optimizeGroup_s* group) {
    optimizeGroup_s* copy = static_cast<optimizeGroup_s*>(Mem_Alloc(sizeof(optimizeGroup_s), 2));
    std::memcpy(static_cast<void*>(copy), group, sizeof(*copy));
    copy->next = nullptr;
    copy->tris = nullptr;
    return copy;
}

static void BuildLightShadows(uEntity_t* e) {
    common->Printf("----- BuildLightShadows -----\n");
    const int start = Sys_Milliseconds();
    BoundOptimizeGroups(e);

    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        const koBounds lightBounds = LightBounds(light);
        optimizeGroup_s* shadowers = nullptr;
        bool hasSeeThrough = false;

        if (!light->def.parms.noShadows && dmapMaterialInfo->LightCastsShadows(light->def.lightShader)) {
            for (int a = 0; a < e->numAreas; a++) {
                for (optimizeGroup_s* group = e->areas[a].groups; group != nullptr; group = group->next) {
                    if (!dmapMaterialInfo->CastsShadows(group->material)) {
                        continue;
                    }
                    if (dmapGlobals.planes[group->planeNum].Distance(light->def.worldLightOrigin) > 0.0f) {
                        continue;
                    }
                    if (!GroupReachesLight(group, lightBounds)) {
                        continue;
                    }
                    mapTri_s* inside = nullptr;
                    for (const mapTri_s* tri = group->tris; tri != nullptr; tri = tri->next) {
                        mapTri_s* in = nullptr;
                        mapTri_s* out = nullptr;
                        ClipTriByLight(light, tri, &in, &out);
                        FreeTriList(out);
                        inside = MergeTriLists(inside, in);
                    }
                    if (inside == nullptr) {
                        continue;
                    }
                    // Casters on one plane form one group, across areas and
                    // materials.
                    optimizeGroup_s* caster = shadowers;
                    while (caster != nullptr && caster->planeNum != group->planeNum) {
                        caster = caster->next;
                    }
                    if (caster == nullptr) {
                        caster = CopyGroupRecord(group);
                        caster->next = shadowers;
                        shadowers = caster;
                    }
                    if (dmapMaterialInfo->Coverage(group->material) != DMAP_COVERAGE_OPAQUE) {
                        hasSeeThrough = true;
                    }
                    caster->tris = MergeTriLists(caster->tris, inside);
                }
            }
        }

        if (light->shadowTris != nullptr) {
            R_FreeStaticTriSurf(light->shadowTris);
        }
        try {
            light->shadowTris = CreateLightShadow(shadowers, light);
        } catch (...) {
            light->shadowTris = nullptr;
            FreeOptimizeGroupList(shadowers);
            throw;
        }
        // Light passes through a see-through caster: its volume must not be
        // capped, so the caps count as silhouette.
        if (light->shadowTris != nullptr && hasSeeThrough) {
            light->shadowTris->indexCountNoCaps = light->shadowTris->numIndexes;
            light->shadowTris->indexCountNoFrontCaps = light->shadowTris->numIndexes;
        }
        FreeOptimizeGroupList(shadowers);
    }

    const int end = Sys_Milliseconds();
    common->Printf("%5.1f seconds for BuildLightShadows\n", (end - start) / 1000.0);
}

static bool GroupLitByLight(const optimizeGroup_s* group, const mapLight_t* light) {
    if (dmapMaterialInfo->IsFogLight(light->def.lightShader)) {
        return dmapMaterialInfo->LitByFogLight(group->material);
    }
    return dmapMaterialInfo->LitByLight(group->material);
}

static void CarveGroupsByLight(uEntity_t* e) {
    common->Printf("----- CarveGroupsByLight -----\n");
    const int start = Sys_Milliseconds();

    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        const koBounds lightBounds = LightBounds(light);
        for (int a = 0; a < e->numAreas; a++) {
            optimizeGroup_s* carved = nullptr;
            optimizeGroup_s* nextGroup;
            for (optimizeGroup_s* group = e->areas[a].groups; group != nullptr; group = nextGroup) {
                nextGroup = group->next;
                if (!GroupLitByLight(group, light) || !GroupReachesLight(group, lightBounds)) {
                    group->next = carved;
                    carved = group;
                    continue;
                }
                if (group->numLights == MAX_GROUP_LIGHTS) {
                    // The group stays whole, without this light, rather than
                    // ending the compile.
                    const koVec3 at =
                        group->tris != nullptr ? group->tris->verts[0].position : koVec3(0, 0, 0);
                    common->Warning("MAX_GROUP_LIGHTS around %f %f %f", at.x, at.y, at.z);
                    group->next = carved;
                    carved = group;
                    continue;
                }
                if (!dmapMaterialInfo->LightReachesBackSides(light->def.lightShader) &&
                    !dmapMaterialInfo->TakesLightOnBackSide(group->material) &&
                    dmapGlobals.planes[group->planeNum].Distance(light->def.parms.origin) <= 0.0f) {
                    group->next = carved;
                    carved = group;
                    continue;
                }

                mapTri_s* inside = nullptr;
                mapTri_s* outside = nullptr;
                for (const mapTri_s* tri = group->tris; tri != nullptr; tri = tri->next) {
                    mapTri_s* in = nullptr;
                    mapTri_s* out = nullptr;
                    ClipTriByLight(light, tri, &in, &out);
                    inside = MergeTriLists(inside, in);
                    outside = MergeTriLists(outside, out);
                }
                if (inside != nullptr) {
                    optimizeGroup_s* lit = CopyGroupRecord(group);
                    lit->lights[lit->numLights++] = light;
                    lit->tris = inside;
                    lit->next = carved;
                    carved = lit;
                }
                if (outside != nullptr) {
                    optimizeGroup_s* unlit = CopyGroupRecord(group);
                    unlit->tris = outside;
                    unlit->next = carved;
                    carved = unlit;
                }
                group->next = nullptr;
                FreeOptimizeGroupList(group);
            }
            e->areas[a].groups = carved;
        }
    }

    const int end = Sys_Milliseconds();
    common->Printf("%5.1f seconds for CarveGroupsByLight\n", (end - start) / 1000.0);
}

void Prelight(uEntity_t* e) {
    if (dmapGlobals.entityNum != 0) {
        return;
    }
    if (dmapGlobals.shadowOpt > 0) {
        BuildLightShadows(e);
    }
    if (!dmapGlobals.noLightCarve) {
        if (dmapGlobals.shadowOpt <= 0) {
            BoundOptimizeGroups(e);
        }
        CarveGroupsByLight(e);
    }
}
