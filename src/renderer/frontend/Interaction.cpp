/*
 * Works out, for pairs of one light and one entity, which triangles the light reaches and which
 * shadow volumes the entity casts, and hands both to the renderer. AllocAndLink puts a pair on the
 * chains of its light and its entity and into the world's table, with no triangles yet.
 * AddActiveInteraction runs per view: it culls the pair, has CreateInteraction build the surfaces
 * on first use or after the entity's model was remade, then links lit and shadow surfaces to the
 * view light. Built triangles are counted against a shared memory bound, and UnlinkAndFree undoes
 * the links, the count and the table entry.
 */
#include <cstring>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/geometry/Box.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_useInteractionCulling;
extern koCVar r_useInteractionScissors;
extern koCVar r_showInteractionFrustums;
extern koCVar r_showInteractionScissors;
extern koCVar r_lightAllBackFaces;
extern koCVar r_usePreciseTriangleInteractions;
extern koCVar r_skipSuppress;
extern koCVar r_useShadowCulling;
extern koCVar r_useOptimizedShadows;
extern koCVar r_useIndexBuffers;
extern koCVar r_znear;

namespace {

// How far the frustum around an entity reaches from the light.
constexpr float INTERACTION_FRUSTUM_FAR = 262144.0f;

// Models wider than this along x get the precisely culled shadow volumes.
constexpr float STATIC_SHADOW_WIDTH = 3000.0f;

// The largest winding a triangle clipped by the six light planes can need.
constexpr int MAX_CLIP_POINTS = 20;

// A light with no material counts as casting shadows.
bool LightCastsShadows(const koMaterial* lightShader) {
    return !lightShader || lightShader->LightCastsShadows();
}

// MF_FORCESHADOWS is tested first and wins over MF_NOSHADOWS when a material carries both.
bool SurfaceCastsShadows(const koMaterial* shader) {
    return shader->TestMaterialFlag(MF_FORCESHADOWS) || !shader->TestMaterialFlag(MF_NOSHADOWS);
}

// Needs at least one stage that is not ambient: a material with 3 stages, all 3 ambient, gives 3 >
// 3 and is left out of lighting.
bool ReceivesLighting(const koMaterial* shader) {
    return shader->GetNumStages() > shader->GetNumAmbientStages();
}

// The slot a definition pair has in the world's interaction table, or -1
// when the table does not cover it.
int TableIndex(const koRenderWorldLocal* world, const koRenderLightLocal* light,
               const koRenderEntityLocal* ent) {
    if (light->index < 0 || light->index >= world->interactionTableHeight || ent->index < 0 ||
        ent->index >= world->interactionTableWidth) {
        return -1;
    }
    // One row per light, one column per entity: with a width of 4096, light 2 and entity 5 share
    // slot 2 * 4096 + 5 = 8197.
    return light->index * world->interactionTableWidth + ent->index;
}

// Moves an interaction to the end of its light's and its entity's chains.
void RelinkAtTail(koInteraction* inter) {
    koRenderLightLocal* light = inter->lightDef;
    if (light->interactionTail != inter) {
        if (inter->prevOnLight) {
            inter->prevOnLight->nextOnLight = inter->nextOnLight;
        } else {
            light->interactionHead = inter->nextOnLight;
        }
        // Safe without a null test: the pair is linked and is not the tail, so something follows
        // it.
        inter->nextOnLight->prevOnLight = inter->prevOnLight;
        inter->nextOnLight = nullptr;
        inter->prevOnLight = light->interactionTail;
        light->interactionTail->nextOnLight = inter;
        light->interactionTail = inter;
    }
    koRenderEntityLocal* ent = inter->entityDef;
    if (ent->interactionTail != inter) {
        if (inter->prevOnEntity) {
            inter->prevOnEntity->nextOnEntity = inter->nextOnEntity;
        } else {
            ent->interactionHead = inter->nextOnEntity;
        }
        inter->nextOnEntity->prevOnEntity = inter->prevOnEntity;
        inter->nextOnEntity = nullptr;
        inter->prevOnEntity = ent->interactionTail;
        ent->interactionTail->nextOnEntity = inter;
        ent->interactionTail = inter;
    }
}

// Adds the index cache of a surface for this frame.
void TouchIndexCache(srfTriangles_s* tri) {
    if (tri->indexBlock) {
        vertexCache.Touch(tri->indexBlock);
    } else if (r_useIndexBuffers.GetBool() && tri->numIndexes > 0) {
        vertexCache.Alloc(tri->indexes, tri->numIndexes * static_cast<int>(sizeof(tri->indexes[0])),
                          &tri->indexBlock, true);
        if (tri->indexBlock) {
            vertexCache.Touch(tri->indexBlock);
        }
    }
}

}  // namespace

// Leaves numSurfaces at 0, the value of an empty pair. AllocAndLink sets it to -1, which is what
// marks a pair as not yet built.
koInteraction::koInteraction()
    : numSurfaces(0),
      surfaces(nullptr),
      entityDef(nullptr),
      lightDef(nullptr),
      nextOnLight(nullptr),
      prevOnLight(nullptr),
      nextOnEntity(nullptr),
      prevOnEntity(nullptr),
      frustumStatus(FRUSTUM_UNINITIALIZED),
      frustumAreaList(nullptr),
      surfacesModelFrame(0) {}

// Far above what the lights of a real level make of its surfaces. Each light
// over a surface keeps its own lit and shadow triangles, so the lights of a
// map multiply what its models hold; past the bound further surfaces are left
// unlit and without shadows by the lights that reach them.
static constexpr int64_t MAX_INTERACTION_MEMORY = int64_t{256} << 20;
// Running total in bytes over the pairs of all worlds. It changes only through
// CountInteractionMemory, which keeps the asset memory count in step.
static int64_t interactionMemory = 0;
// Set while surfaces are being refused, so that the warning is printed once per shortage and not
// for each refused surface.
static bool interactionsFull = false;

// Asks before the triangles are made, when their size is not known yet, so the total may end up
// past the bound by what one surface adds. Having room again clears interactionsFull, and a later
// shortage warns anew.
static bool RoomForInteractionSurface(const koRenderEntityLocal* ent, const koRenderLightLocal* light) {
    const bool lightsFull = interactionMemory >= MAX_INTERACTION_MEMORY;
    if (!lightsFull && koAssetMemory::Left() > 0) {
        interactionsFull = false;
        return true;
    }
    if (!interactionsFull) {
        if (lightsFull) {
            // The shift turns bytes back into megabytes: 268435456 >> 20 prints as 256.
            common->Warning(
                "the lit and shadow triangles of all lights pass %d MB: light %d leaves entity %d unlit",
                static_cast<int>(MAX_INTERACTION_MEMORY >> 20), light->index, ent->index);
        } else {
            common->Warning("%s: light %d leaves entity %d unlit", koAssetMemory::FullReason(), light->index,
                            ent->index);
        }
    }
    interactionsFull = true;
    return false;
}

// Counts lit or shadow triangles made (positive) or freed (negative).
static void CountInteractionMemory(int64_t bytes) {
    interactionMemory += bytes;
    koAssetMemory::Count(bytes);
}

// Hands its argument back so that a create call can be wrapped in place. The argument may be null,
// as R_CreateLightTris returns null when the light reaches no triangle.
static srfTriangles_s* CountInteractionSurface(srfTriangles_s* tri) {
    CountInteractionMemory(R_TriSurfMemory(tri));
    return tri;
}

// Raises an error on a null argument, on a pair outside the table and on a pair that already has
// an entry, so one light and one entity share at most one interaction while the table exists. The
// new pair goes to the head of both chains, ahead of those MakeEmpty moved to the tail.
koInteraction* koInteraction::AllocAndLink(koRenderEntityLocal* edef, koRenderLightLocal* ldef) {
    if (!edef || !ldef || !edef->world) {
        common->Error("koInteraction::AllocAndLink: NULL parm");
    }
    koRenderWorldLocal* world = edef->world;

    // The table is checked before anything is linked, so a refused pair
    // leaves both chains as they were.
    int tableIndex = -1;
    if (world->interactionTable) {
        tableIndex = TableIndex(world, ldef, edef);
        if (tableIndex < 0 || world->interactionTable[tableIndex] != nullptr) {
            common->Error("koInteraction::AllocAndLink: non NULL table entry");
        }
    }

    koInteraction* inter = world->interactionPool.Alloc();
    // -1 means the surfaces were never built; AddActiveInteraction looks for it and then calls
    // CreateInteraction. 0 would mean built and found empty.
    inter->numSurfaces = -1;
    inter->surfaces = nullptr;
    inter->entityDef = edef;
    inter->lightDef = ldef;
    inter->frustumStatus = FRUSTUM_UNINITIALIZED;
    inter->frustumAreaList = nullptr;
    inter->surfacesModelFrame = 0;

    inter->prevOnLight = nullptr;
    inter->nextOnLight = ldef->interactionHead;
    if (ldef->interactionHead) {
        ldef->interactionHead->prevOnLight = inter;
    } else {
        // The chain was empty, so the new pair is its tail as well as its head.
        ldef->interactionTail = inter;
    }
    ldef->interactionHead = inter;

    inter->prevOnEntity = nullptr;
    inter->nextOnEntity = edef->interactionHead;
    if (edef->interactionHead) {
        edef->interactionHead->prevOnEntity = inter;
    } else {
        edef->interactionTail = inter;
    }
    edef->interactionHead = inter;

    if (tableIndex >= 0) {
        world->interactionTable[tableIndex] = inter;
    }
    return inter;
}

// Returns the pair to the not built state, numSurfaces -1, so that it can be built again. Links,
// table entry and the cached frustum are left alone. It does no per-surface work on a pair that is
// unbuilt or empty.
void koInteraction::FreeSurfaces() {
    for (int i = 0; i < numSurfaces; i++) {
        interactionSurface_t& sint = surfaces[i];
        // LIGHT_TRIS_DEFERRED is a marker and not an allocation, so it must be neither counted nor
        // freed.
        if (sint.litTris && sint.litTris != LIGHT_TRIS_DEFERRED) {
            // The size is read from the triangles themselves, so this has to come before they are
            // freed.
            CountInteractionMemory(-R_TriSurfMemory(sint.litTris));
            R_FreeStaticTriSurf(sint.litTris);
        }
        sint.litTris = nullptr;
        if (entityDef && sint.shadowVolumeTris) {
            CountInteractionMemory(-R_TriSurfMemory(sint.shadowVolumeTris));
            R_FreeStaticTriSurf(sint.shadowVolumeTris);
        }
        sint.shadowVolumeTris = nullptr;
        // A surface still deferred holds on to its cull info, which would leak if it were not
        // released here.
        R_FreeInteractionCullInfo(sint.cullInfo);
    }
    R_StaticFree(surfaces);
    surfaces = nullptr;
    numSurfaces = -1;
}

// Takes the pair off both chains and mends head and tail where it stood at an end. It reads
// entityDef and lightDef, so both must still exist.
void koInteraction::Unlink() {
    if (prevOnEntity) {
        prevOnEntity->nextOnEntity = nextOnEntity;
    } else {
        entityDef->interactionHead = nextOnEntity;
    }
    if (nextOnEntity) {
        nextOnEntity->prevOnEntity = prevOnEntity;
    } else {
        entityDef->interactionTail = prevOnEntity;
    }
    nextOnEntity = prevOnEntity = nullptr;

    if (prevOnLight) {
        prevOnLight->nextOnLight = nextOnLight;
    } else {
        lightDef->interactionHead = nextOnLight;
    }
    if (nextOnLight) {
        nextOnLight->prevOnLight = prevOnLight;
    } else {
        lightDef->interactionTail = prevOnLight;
    }
    nextOnLight = prevOnLight = nullptr;
}

void koInteraction::UnlinkAndFree() {
    // Fetched up front, because the world owns the table and both pools that the steps below give
    // things back to.
    koRenderWorldLocal* world = entityDef->world;
    if (world->interactionTable) {
        const int tableIndex = TableIndex(world, lightDef, entityDef);
        if (tableIndex < 0 || world->interactionTable[tableIndex] != this) {
            common->Error("koInteraction::UnlinkAndFree: interactionTable wasn't set");
        }
        // Cleared before the pair goes back to the pool, so the table never points at a freed
        // interaction and AllocAndLink accepts the same light and entity again.
        world->interactionTable[tableIndex] = nullptr;
    }

    Unlink();
    FreeSurfaces();

    areaNumRef_s* next;
    for (areaNumRef_s* area = frustumAreaList; area; area = next) {
        // The link is saved first, since the node belongs to the pool once it is freed.
        next = area->next;
        world->areaNumRefPool.Free(area);
    }
    frustumAreaList = nullptr;

    // This object is back in the pool from here on; no member may be used after the call.
    world->interactionPool.Free(this);
}

// Marks the pair as built with nothing to draw, so AddActiveInteraction doesn't rebuild it until
// the entity's model changes. It frees nothing: a surfaces array already allocated stays for
// FreeSurfaces, so it may only be called while no surface holds triangles.
void koInteraction::MakeEmpty() {
    numSurfaces = 0;
    RelinkAtTail(this);
}

int koInteraction::MemoryUsed() {
    int total = 0;
    for (int i = 0; i < numSurfaces; i++) {
        total += R_TriSurfMemory(surfaces[i].litTris);
        total += R_TriSurfMemory(surfaces[i].shadowVolumeTris);
    }
    return total;
}

// The light's settings, the entity's settings and the light's material can each forbid shadows.
// The material of the single surface is checked later, in CreateInteraction.
bool koInteraction::HasShadows() const {
    return !lightDef->parms.noShadows && !entityDef->parms.noShadow &&
           LightCastsShadows(lightDef->lightShader);
}

// Gives a box around what the light can reach. A point light has an exact oriented box; another
// light gets the bounds of its frustum triangles, which may be larger than the volume itself.
// Returns false, with the box untouched, when there are no such triangles, and callers then go on
// without the tighter limit.
bool koInteraction::LightVolumeBox(koBox& box) const {
    if (lightDef->parms.pointLight) {
        box = koBox(lightDef->parms.origin, lightDef->parms.lightRadius, lightDef->parms.axis);
        return true;
    }
    if (!lightDef->frustumTris) {
        return false;
    }
    box = koBox(lightDef->frustumTris->bounds);
    return true;
}

// Builds the surfaces of the pair from the given model. The pair must hold none yet, because the
// surfaces pointer is overwritten without freeing. Lit triangles of surfaces outside the current
// view are only marked as deferred, while shadow volumes are built at once, since an unseen caster
// can still throw a shadow into view.
void koInteraction::CreateInteraction(const koRenderModel* model) {
    frontEndCounters.createInteractions++;
    const koMaterial* lightShader = lightDef->lightShader;

    const koBounds bounds = model->Bounds(&entityDef->parms);
    // The whole model is tested first, so a pair the light misses costs no allocation and no loop
    // over surfaces.
    if (R_CullLocalBox(bounds, entityDef->modelMatrix, 6, lightDef->frustum)) {
        MakeEmpty();
        return;
    }

    // Only the x extent counts: a model from -2000 to 1500 is 3500 wide and gets SHADOWGEN_STATIC,
    // while one exactly 3000 wide stays with SHADOWGEN_DYNAMIC.
    const shadowGen_t shadowGen =
        bounds[1][0] - bounds[0][0] > STATIC_SHADOW_WIDTH ? SHADOWGEN_STATIC : SHADOWGEN_DYNAMIC;

    numSurfaces = model->NumSurfaces();
    // The memory must be cleared. Surfaces the loop skips keep a null sourceTris, which is how
    // AddActiveInteraction knows to pass over them, and FreeSurfaces relies on null for triangles
    // never made.
    surfaces = static_cast<interactionSurface_t*>(
        R_ClearedStaticAlloc(numSurfaces * static_cast<int>(sizeof(interactionSurface_t))));

    const bool lightShadows = HasShadows();
    // When this holds, no shadow volumes are built for the pair; lit triangles are made as usual.
    const bool useOptimizedShadows =
        lightDef->parms.prelightModel && model->IsStaticWorldModel() && r_useOptimizedShadows.GetBool();

    bool interactionGenerated = false;
    for (int c = 0; c < numSurfaces; c++) {
        const modelSurface_s* surf = model->Surface(c);
        srfTriangles_s* tri = surf ? surf->geometry : nullptr;
        if (!tri) {
            continue;
        }
        // The skin or custom material of the entity may replace the surface's own, or remove it
        // altogether, in which case the surface takes no part.
        const koMaterial* shader =
            R_RemapShaderBySkin(surf->shader, entityDef->parms.customSkin, entityDef->parms.customMaterial);
        if (!shader) {
            continue;
        }
        // The model as a whole touched the light, but single surfaces may still lie outside it.
        if (R_CullLocalBox(tri->bounds, entityDef->modelMatrix, 6, lightDef->frustum)) {
            continue;
        }

        interactionSurface_t& sint = surfaces[c];
        sint.sourceTris = tri;
        sint.surfaceMaterial = shader;

        // Light and surface only interact when their spectrum matches; a light without a material
        // counts as spectrum 0.
        if (shader->Spectrum() != (lightShader ? lightShader->Spectrum() : 0)) {
            continue;
        }

        // One check covers both the lit triangles and the shadow volume of this surface.
        if (!RoomForInteractionSurface(entityDef, lightDef)) {
            continue;
        }
        if (ReceivesLighting(shader)) {
            // Only a surface drawn in this view needs its lit triangles now. For the others
            // AddActiveInteraction makes them in the first view that draws the surface, and never
            // if none does.
            if (tri->drawnViewCount == tr.viewNumber) {
                sint.litTris = CountInteractionSurface(
                    R_CreateLightTris(entityDef, tri, lightDef, shader, sint.cullInfo));
            } else {
                sint.litTris = LIGHT_TRIS_DEFERRED;
            }
            // Set even if R_CreateLightTris returned null, so the pair counts as empty only when
            // no surface was tried or deferred at all.
            interactionGenerated = true;
        }

        if (lightShadows && SurfaceCastsShadows(shader) && tri->silEdges && tri->numSilEdges > 0 &&
            !useOptimizedShadows) {
            sint.shadowVolumeTris = CountInteractionSurface(
                R_CreateShadowVolume(entityDef, tri, lightDef, shadowGen, sint.cullInfo));
            // A volume that can be seen through, or one whose caster is
            // hidden in some view, must always be drawn with its caps.
            if (sint.shadowVolumeTris &&
                (shader->Coverage() != MC_OPAQUE ||
                 (!r_skipSuppress.GetBool() && entityDef->parms.hideSurfaceInViewId))) {
                sint.shadowVolumeTris->indexCountNoFrontCaps = sint.shadowVolumeTris->numIndexes;
                sint.shadowVolumeTris->indexCountNoCaps = sint.shadowVolumeTris->numIndexes;
            }
            interactionGenerated = true;
        }

        // Facing and cull bits worked out so far are kept for a deferred surface, because
        // R_CreateLightTris will want the same values later. In the other cases nothing needs them
        // any more.
        if (sint.litTris != LIGHT_TRIS_DEFERRED) {
            R_FreeInteractionCullInfo(sint.cullInfo);
        }
    }

    if (!interactionGenerated) {
        MakeEmpty();
    }
}

/*
================================================================
Light triangles
================================================================
*/

void R_CalcInteractionFacing(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                             const koRenderLightLocal* light, srfCullInfo_t& cullInfo) {
    if (cullInfo.facing) {
        return;
    }
    koVec3 localLightOrigin;
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLightOrigin);

    const int numFaces = tri->numIndexes / 3;
    if (numFaces > 0 && (!tri->facePlanes || !tri->facePlanesValid)) {
        // Planes are derived on first need and stored on the source surface, hence the cast; other
        // lights over the same surface then reuse them.
        R_DeriveFacePlanes(const_cast<srfTriangles_s*>(tri));
    }
    // With 12 indexes there are 4 faces and 5 bytes, and facing[4] is the extra one.
    cullInfo.facing = static_cast<uint8_t*>(R_StaticAlloc(numFaces + 1));
    if (numFaces > 0) {
        std::vector<float> planeSide(numFaces);
        SIMDProcessor->Dot(planeSide.data(), localLightOrigin, tri->facePlanes, numFaces);
        SIMDProcessor->CmpGE(cullInfo.facing, planeSide.data(), 0.0f, numFaces);
    }
    // the extra byte lets shadow code index one past the last triangle
    cullInfo.facing[numFaces] = 1;
}

void R_CalcInteractionCullBits(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                               const koRenderLightLocal* light, srfCullInfo_t& cullInfo) {
    if (cullInfo.cullBits) {
        return;
    }
    int frontBits = 0;
    for (int i = 0; i < 6; i++) {
        // The planes are negated, so a positive distance here means the side the light reaches.
        R_GlobalPlaneToLocal(ent->modelMatrix, -light->frustum[i], cullInfo.modelSpaceLightPlanes[i]);
        if (tri->bounds.PlaneDistance(cullInfo.modelSpaceLightPlanes[i]) >= LIGHT_CLIP_EPSILON) {
            frontBits |= 1 << i;
        }
    }
    // 63 is all six bits set: the whole surface lies inside the light. The marker
    // LIGHT_CULL_ALL_FRONT then stands in for an array, and it must be compared against before
    // cullBits is indexed or freed.
    if (frontBits == 63) {
        cullInfo.cullBits = LIGHT_CULL_ALL_FRONT;
        return;
    }
    // Cleared, because the bits of skipped planes are never written and have to read as 0. If
    // frontBits is 59, only plane 2 is tested, and a vertex behind it ends up with the value 4.
    cullInfo.cullBits = static_cast<uint8_t*>(R_ClearedStaticAlloc(tri->numVerts));
    if (tri->numVerts <= 0) {
        return;
    }
    std::vector<float> planeSide(tri->numVerts);
    for (int i = 0; i < 6; i++) {
        if (frontBits & (1 << i)) {
            continue;
        }
        SIMDProcessor->Dot(planeSide.data(), cullInfo.modelSpaceLightPlanes[i], tri->verts, tri->numVerts);
        SIMDProcessor->CmpLT(cullInfo.cullBits, static_cast<uint8_t>(i), planeSide.data(), LIGHT_CLIP_EPSILON,
                             tri->numVerts);
    }
}

// The pointers are reset because the calculating functions take a non-null one as finished work.
// That also makes a second call harmless.
void R_FreeInteractionCullInfo(srfCullInfo_t& cullInfo) {
    if (cullInfo.facing) {
        R_StaticFree(cullInfo.facing);
        cullInfo.facing = nullptr;
    }
    if (cullInfo.cullBits) {
        if (cullInfo.cullBits != LIGHT_CULL_ALL_FRONT) {
            R_StaticFree(cullInfo.cullBits);
        }
        cullInfo.cullBits = nullptr;
    }
}

// Cuts the triangle by each plane named in planeBits and returns true if something is left in
// front of them all. Points and planes must be in the same space. Planes whose bit is clear are
// skipped, as no corner is behind them.
bool R_ClipTriangleToLight(const koVec3& a, const koVec3& b, const koVec3& c, int planeBits,
                           const koPlane frustum[6]) {
    // Two buffers take turns as input and output, and cur names the one holding the present
    // winding. A convex winding gains at most one point per plane, so a triangle reaches at most 3
    // + 6 = 9.
    koVec3 points[2][MAX_CLIP_POINTS];
    int numPoints = 3;
    int cur = 0;
    points[0][0] = a;
    points[0][1] = b;
    points[0][2] = c;

    for (int i = 0; i < 6; i++) {
        if (!(planeBits & (1 << i))) {
            continue;
        }
        const koPlane& plane = frustum[i];
        const koVec3* in = points[cur];
        float dists[MAX_CLIP_POINTS];
        bool behind[MAX_CLIP_POINTS];
        bool anyFront = false;
        bool anyBehind = false;
        for (int j = 0; j < numPoints; j++) {
            dists[j] = plane.Distance(in[j]);
            behind[j] = dists[j] < LIGHT_CLIP_EPSILON;
            anyFront |= dists[j] > LIGHT_CLIP_EPSILON;
            anyBehind |= behind[j];
        }
        // No point is clearly in front, so what is left of the triangle lies outside this plane or
        // merely touches it.
        if (!anyFront) {
            return false;
        }
        if (!anyBehind) {
            continue;
        }
        koVec3* out = points[cur ^ 1];
        int numOut = 0;
        for (int j = 0; j < numPoints && numOut < MAX_CLIP_POINTS; j++) {
            const int k = (j + 1) % numPoints;
            if (!behind[j]) {
                out[numOut++] = in[j];
            }
            // The edge from j to k changes sides, so the crossing point is added. Points are
            // written in walking order, which keeps the winding in order for the next plane.
            if (behind[j] != behind[k] && numOut < MAX_CLIP_POINTS) {
                // With distances 6 and -2, t is 6 / 8 = 0.75, the point on the edge where the
                // distance is 0.
                const float t = dists[j] / (dists[j] - dists[k]);
                out[numOut++] = in[j] + (in[k] - in[j]) * t;
            }
        }
        if (numOut == 0) {
            return false;
        }
        numPoints = numOut;
        cur ^= 1;
    }
    return true;
}

// Makes a surface that shares the source's vertices but has its own, shorter index list of the
// triangles the light touches. Returns null when none remain. The caller owns the result and has
// to release cullInfo, which is filled here as needed.
srfTriangles_s* R_CreateLightTris(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                  const koRenderLightLocal* light, const koMaterial* shader,
                                  srfCullInfo_t& cullInfo) {
    frontEndCounters.createLightTris++;

    const koMaterial* lightShader = light->lightShader;
    // Triangles facing away from the light are normally dropped. They are kept for fog, ambient
    // and blend lights, for surfaces or entities without shadows or self shadowing, and when the
    // cvar asks for it.
    const bool includeBackFaces =
        r_lightAllBackFaces.GetBool() ||
        (lightShader &&
         (lightShader->IsFogLight() || lightShader->IsAmbientLight() || lightShader->IsBlendLight())) ||
        shader->TestMaterialFlag(MF_NOSHADOWS) || shader->TestMaterialFlag(MF_NOSELFSHADOW) ||
        ent->parms.noSelfShadow || ent->parms.noShadow;

    srfTriangles_s* newTri = R_AllocStaticTriSurf();
    // Because the vertices are shared, the source's index values stay valid in the new list.
    R_ReferenceStaticTriSurfVerts(newTri, tri);
    newTri->numVerts = tri->numVerts;
    newTri->sourceSurface = const_cast<srfTriangles_s*>(tri);

    if (!includeBackFaces) {
        R_CalcInteractionFacing(ent, tri, light, cullInfo);
    }
    R_CalcInteractionCullBits(ent, tri, light, cullInfo);

    const uint8_t* cullBits = cullInfo.cullBits;
    if (includeBackFaces && cullBits == LIGHT_CULL_ALL_FRONT) {
        // nothing to take away: the source's own list serves
        R_ReferenceStaticTriSurfIndexes(newTri, tri);
        newTri->numIndexes = tri->numIndexes;
        newTri->bounds = tri->bounds;
    } else {
        // Sized for the worst case in which every triangle stays; the list is cut down to the real
        // count after the loop.
        R_AllocStaticTriSurfIndexes(newTri, tri->numIndexes);
        const bool precise = r_usePreciseTriangleInteractions.GetBool();
        // May be null when back faces are included, as the facing was then not calculated. The
        // loop tests includeBackFaces first for that reason.
        const uint8_t* facing = cullInfo.facing;
        int numIndexes = 0;
        for (int i = 0, face = 0; i + 2 < tri->numIndexes; i += 3, face++) {
            if (!includeBackFaces && !facing[face]) {
                continue;
            }
            const int i1 = tri->indexes[i + 0];
            const int i2 = tri->indexes[i + 1];
            const int i3 = tri->indexes[i + 2];
            if (cullBits != LIGHT_CULL_ALL_FRONT) {
                const int c1 = cullBits[i1];
                const int c2 = cullBits[i2];
                const int c3 = cullBits[i3];
                // Bits 5, 4 and 6 share the value 4, so all corners are behind plane 2 and the
                // triangle can't reach into the light.
                if (c1 & c2 & c3) {
                    continue;  // all three outside one plane
                }
                // A corner with no bits is inside the light, so that triangle is kept without
                // clipping. Bits 1, 2 and 4 share nothing, yet the triangle may still pass by a
                // corner of the volume; it is clipped by planes 0, 1 and 2 to find out.
                if (precise && c1 && c2 && c3 &&
                    !R_ClipTriangleToLight(tri->verts[i1].position, tri->verts[i2].position,
                                           tri->verts[i3].position, c1 | c2 | c3,
                                           cullInfo.modelSpaceLightPlanes)) {
                    continue;
                }
            }
            newTri->indexes[numIndexes + 0] = i1;
            newTri->indexes[numIndexes + 1] = i2;
            newTri->indexes[numIndexes + 2] = i3;
            numIndexes += 3;
        }
        newTri->numIndexes = numIndexes;
        if (numIndexes > 0) {
            // Only vertices still in use count, so the bounds can be tighter than the source's,
            // which helps the view culling in AddActiveInteraction.
            SIMDProcessor->MinMax(newTri->bounds[0], newTri->bounds[1], tri->verts, newTri->indexes,
                                  numIndexes);
            R_ResizeStaticTriSurfIndexes(newTri, numIndexes);
        }
    }

    if (newTri->numIndexes == 0) {
        R_ReallyFreeStaticTriSurf(newTri);
        return nullptr;
    }
    return newTri;
}

/*
================================================================
View culling and scissors
================================================================
*/

bool koInteraction::CullInteractionByViewFrustum(const koFrustum& viewFrustum) {
    if (!r_useInteractionCulling.GetBool()) {
        return false;
    }
    if (frustumStatus == FRUSTUM_INVALID) {
        return false;
    }
    if (frustumStatus == FRUSTUM_UNINITIALIZED) {
        const koBox box(entityDef->referenceBounds, entityDef->parms.origin, entityDef->parms.axis);
        frustum.FromProjection(box, lightDef->worldLightOrigin, INTERACTION_FRUSTUM_FAR);
        if (!frustum.HasDepth()) {
            frustumStatus = FRUSTUM_INVALID;
            return false;
        }
        koBox lightBox;
        // Without a box the frustum keeps its full reach of INTERACTION_FRUSTUM_FAR, which culls
        // less but loses nothing.
        if (LightVolumeBox(lightBox)) {
            frustum.ConstrainToBox(lightBox);
        }
        frustumStatus = FRUSTUM_VALID;
    }

    if (!viewFrustum.IntersectsFrustum(frustum)) {
        return true;
    }

    if (r_showInteractionFrustums.GetInteger() && tr.viewDef && tr.viewDef->renderWorld) {
        static const koVec4* const colors[] = {&colorRed,     &colorGreen, &colorBlue,  &colorYellow,
                                               &colorMagenta, &colorCyan,  &colorWhite, &colorPurple};
        koRenderWorldLocal* world = tr.viewDef->renderWorld;
        // The low three bits pick one of the eight colors: light 10 gives 10 & 7 = 2, which is
        // blue.
        world->DebugFrustum(*colors[lightDef->index & 7], frustum, r_showInteractionFrustums.GetInteger() > 1,
                            0);
        if (r_showInteractionFrustums.GetInteger() > 2) {
            world->DebugBox(colorWhite,
                            koBox(entityDef->referenceBounds, entityDef->parms.origin, entityDef->parms.axis),
                            0);
        }
    }
    return false;
}

// Finds the part of the screen the pair can affect. Mode 0 gives the light's own rectangle, a
// negative mode uses R_CalcIntersectionScissor, mode 1 narrows the light's rectangle by the
// projected frustum, and higher modes also limit it to the portal areas the frustum reaches. An
// empty result means there is nothing to draw.
koScreenRect koInteraction::CalcInteractionScissorRectangle(const koFrustum& viewFrustum) {
    const viewLight_s* vLight = R_SetLightDefViewLight(lightDef);
    const int mode = r_useInteractionScissors.GetInteger();
    if (mode == 0) {
        return vLight->scissorRect;
    }
    if (mode < 0) {
        return R_CalcIntersectionScissor(lightDef, entityDef, tr.viewDef);
    }
    // The frustum is built by CullInteractionByViewFrustum, which has to run first. With that
    // culling switched off there is no frustum, and the light's rectangle serves.
    if (frustumStatus == FRUSTUM_UNINITIALIZED || frustumStatus == FRUSTUM_INVALID) {
        return vLight->scissorRect;
    }

    koScreenRect portalRect;
    if (mode == 1) {
        portalRect = vLight->scissorRect;
    } else {
        koRenderWorldLocal* world = entityDef->world;
        // The flood through the portals is done once: the areas the entity stands in are the
        // start, and FRUSTUM_VALIDAREAS marks the list as complete. The nodes stay with the pair
        // until UnlinkAndFree.
        if (frustumStatus == FRUSTUM_VALID) {
            for (const areaRef_t* ref = entityDef->areaRefs; ref; ref = ref->nextOfOwner) {
                areaNumRef_s* area = world->areaNumRefPool.Alloc();
                area->areaNum = ref->area->areaNum;
                area->next = frustumAreaList;
                frustumAreaList = area;
            }
            frustumAreaList = world->FloodFrustumAreas(frustum, frustumAreaList);
            frustumStatus = FRUSTUM_VALIDAREAS;
        }
        // Starts out empty, so if no listed area has a visible part on screen the result stays
        // empty and the pair is dropped.
        portalRect.Clear();
        for (const areaNumRef_s* area = frustumAreaList; area; area = area->next) {
            if (world->areaScissors && area->areaNum >= 0 && area->areaNum < world->numPortalAreas) {
                portalRect.Union(world->areaScissors[area->areaNum]);
            }
        }
        portalRect.Intersect(vLight->scissorRect);
    }

    if (portalRect.IsEmpty()) {
        return portalRect;
    }

    koBox lightBox;
    if (!LightVolumeBox(lightBox)) {
        return portalRect;
    }
    koBounds projectionBounds;
    projectionBounds.Clear();
    viewFrustum.ClippedProjectionBounds(frustum, lightBox, projectionBounds);
    // No projected bounds came out, so the wider rectangle is used rather than cutting too much.
    if (projectionBounds.IsCleared()) {
        return portalRect;
    }

    koScreenRect scissorRect = R_ScreenRectFromViewFrustumBounds(projectionBounds);
    scissorRect.Intersect(portalRect);
    if (r_showInteractionScissors.GetInteger() > 0) {
        R_ShowColoredScreenRect(scissorRect, lightDef->index);
    }
    return scissorRect;
}

/*
================================================================
Draw surfaces of the current view
================================================================
*/

bool R_ViewMayBeInsideShadow(const koBounds& bounds, float stretch, const koVec3& localLightOrigin,
                             const koVec3& localViewOrigin) {
    const koBounds b = bounds.Expand(stretch);
    if (b.ContainsPoint(localViewOrigin) || b.ContainsPoint(localLightOrigin)) {
        return true;
    }
    // the line from the light towards the view may still pass through the box
    for (int axis = 0; axis < 3; axis++) {
        float face;
        if (localLightOrigin[axis] < b[0][axis]) {
            // Light and view are both beyond the same side, so the segment can't cross the box at
            // all along this axis.
            if (localViewOrigin[axis] < b[0][axis]) {
                continue;
            }
            face = b[0][axis];
        } else if (localLightOrigin[axis] > b[1][axis]) {
            if (localViewOrigin[axis] > b[1][axis]) {
                continue;
            }
            face = b[1][axis];
        } else {
            continue;
        }
        const koVec3 dir = localViewOrigin - localLightOrigin;
        // The light is strictly outside this face and the view is on or past it, so dir[axis] is
        // not 0 and t is above 0 and at most 1. With the light at 0, the face at 10 and the view
        // at 40, t is 0.25.
        const float t = (face - localLightOrigin[axis]) / dir[axis];
        const koVec3 hit = localLightOrigin + dir * t;
        // The other two axes, wrapping around: axis 1 gives 2 and 0.
        const int a1 = (axis + 1) % 3;
        const int a2 = (axis + 2) % 3;
        if (hit[a1] >= b[0][a1] && hit[a1] <= b[1][a1] && hit[a2] >= b[0][a2] && hit[a2] <= b[1][a2]) {
            return true;
        }
    }
    return false;
}

// Adds the pair to the current view. The cheap rejections by scissor and frustum come before the
// entity's model is made, as that and building the surfaces are the costly steps.
void koInteraction::AddActiveInteraction() {
    viewDef_s* view = tr.viewDef;
    if (!view) {
        return;
    }
    // In a subview the id is 0, which switches off the hiding of shadows by view id below.
    const int suppressViewId = view->isSubview ? 0 : view->renderView.viewId;
    viewLight_s* vLight = R_SetLightDefViewLight(lightDef);
    viewEntity_s* vEntity = R_SetEntityDefViewEntity(entityDef);

    // Without shadows the pair can't show beyond the entity itself. A static world model takes the
    // light's whole rectangle. Other casters need the frustum, as their shadows may fall on screen
    // while they are out of sight.
    koScreenRect shadowScissor;
    if (!HasShadows()) {
        shadowScissor = vEntity->scissorRect;
    } else if (entityDef->parms.model && entityDef->parms.model->IsStaticWorldModel()) {
        shadowScissor = vLight->scissorRect;
    } else {
        if (CullInteractionByViewFrustum(view->viewFrustum)) {
            return;
        }
        shadowScissor = CalcInteractionScissorRectangle(view->viewFrustum);
    }
    if (shadowScissor.IsEmpty()) {
        return;
    }

    if (!R_FrameTrianglesLeft(entityDef, entityDef->parms.model)) {
        return;
    }
    const koRenderModel* model = R_EntityDefDynamicModel(entityDef);
    if (!model || model->NumSurfaces() <= 0) {
        return;
    }
    R_SpendFrameTriangles(model);

    if (view->renderView.alternateView ? entityDef->parms.hideInAlternateView
                                       : entityDef->parms.hideInNormalView) {
        return;
    }

    if (numSurfaces == -1) {
        surfacesModelFrame = entityDef->dynamicModelFrame;
        CreateInteraction(model);
    } else if (entityDef->dynamicModelFrame != surfacesModelFrame) {
        // The surfaces point into the triangles of the model they were built from, so a remade
        // model makes them stale. An empty pair is tried again too, since the new shape may reach
        // the light.
        FreeSurfaces();
        surfacesModelFrame = entityDef->dynamicModelFrame;
        CreateInteraction(model);
    }

    koVec3 localLightOrigin;
    koVec3 localViewOrigin;
    R_GlobalPointToLocal(vEntity->modelMatrix, lightDef->worldLightOrigin, localLightOrigin);
    R_GlobalPointToLocal(vEntity->modelMatrix, view->renderView.viewOrigin, localViewOrigin);

    // Applies to lit triangles only. Shadows use shadowScissor, because they can fall outside the
    // entity's rectangle.
    koScreenRect lightScissor = vLight->scissorRect;
    lightScissor.Intersect(vEntity->scissorRect);
    const bool addLit = !lightScissor.IsEmpty();

    for (int c = 0; c < numSurfaces; c++) {
        interactionSurface_t* sint = &surfaces[c];
        srfTriangles_s* sourceTris = sint->sourceTris;
        if (!sourceTris) {
            continue;
        }
        const koMaterial* surfaceMaterial = sint->surfaceMaterial;

        if (addLit && sourceTris->drawnViewCount == tr.viewNumber) {
            if (sint->litTris == LIGHT_TRIS_DEFERRED) {
                // If there is no room the marker becomes null, and the surface stays unlit by this
                // light until the pair is built again.
                sint->litTris = RoomForInteractionSurface(entityDef, lightDef)
                                    ? CountInteractionSurface(R_CreateLightTris(
                                          entityDef, sourceTris, lightDef, surfaceMaterial, sint->cullInfo))
                                    : nullptr;
                R_FreeInteractionCullInfo(sint->cullInfo);
            }
            srfTriangles_s* lightTris = sint->litTris;
            if (lightTris &&
                (lightDef->parms.skipViewCulling ||
                 !R_CullLocalBox(lightTris->bounds, vEntity->modelMatrix, 5, view->frustumPlanes))) {
                // a surface whose caches cannot be made is left out of this
                // view, its shadow included
                if (!sourceTris->vertexBlock &&
                    !R_CreateAmbientCache(sourceTris, ReceivesLighting(surfaceMaterial))) {
                    continue;
                }
                // The lit triangles index the source's vertices, so they draw from the same vertex
                // block.
                lightTris->vertexBlock = sourceTris->vertexBlock;
                if (lightTris->lightingBlock) {
                    vertexCache.Touch(lightTris->lightingBlock);
                } else if (!R_CreateLightingCache(entityDef, lightDef, lightTris)) {
                    continue;
                }
                TouchIndexCache(lightTris);

                // The override goes to a copy, so the chain below is still chosen by the surface's
                // own material.
                const koMaterial* shader = surfaceMaterial;
                R_GlobalShaderOverride(&shader);

                drawSurf_s** chain;
                if (surfaceMaterial->Coverage() == MC_TRANSLUCENT) {
                    // Surfaces without self shadowing go to a separate chain, and so do their
                    // shadows further down. If the light casts no shadows the split is pointless,
                    // and they join the global chain.
                    chain = &vLight->translucentInteractions;
                } else if (!lightDef->parms.noShadows && surfaceMaterial->TestMaterialFlag(MF_NOSELFSHADOW)) {
                    chain = &vLight->localInteractions;
                } else {
                    chain = &vLight->globalInteractions;
                }
                // Mends large overlapping triangles filling the frame
                // without bound.
                if (R_TakeSurfaceFill(sourceTris, lightTris->numIndexes, vEntity, lightScissor,
                                      entityDef->parms.model->Name())) {
                    R_LinkLightSurf(chain, lightTris, vEntity, lightDef, shader, lightScissor, false);
                }
            }
        }

        srfTriangles_s* shadowTris = sint->shadowVolumeTris;
        // Reached whether or not the surface was lit above, as a caster outside the view can still
        // shadow something in it.
        if (!shadowTris) {
            continue;
        }
        if (!r_skipSuppress.GetBool()) {
            if (suppressViewId && suppressViewId == entityDef->parms.hideShadowInViewId) {
                continue;
            }
            if (entityDef->parms.hideShadowForLightId &&
                entityDef->parms.hideShadowForLightId == lightDef->parms.lightId) {
                continue;
            }
        }
        // Cleared bounds say nothing about where the volume lies, so such a volume is kept.
        if (r_useShadowCulling.GetBool() && !shadowTris->bounds.IsCleared() &&
            R_CullLocalBox(shadowTris->bounds, vEntity->modelMatrix, 5, view->frustumPlanes)) {
            continue;
        }
        // A volume with shadow vertices of its own gets a private cache. Otherwise it indexes the
        // source's vertices, whose shadow cache is made once and shared by the lights over that
        // surface.
        if (shadowTris->shadowVertexes) {
            if (!shadowTris->shadowBlock) {
                R_CreatePrivateShadowCache(shadowTris);
            }
        } else {
            if (!sourceTris->shadowBlock) {
                R_CreateVertexProgramShadowCache(sourceTris);
            }
            shadowTris->shadowBlock = sourceTris->shadowBlock;
        }
        if (!shadowTris->shadowBlock) {
            continue;
        }
        vertexCache.Touch(shadowTris->shadowBlock);
        TouchIndexCache(shadowTris);

        float zNear = r_znear.GetFloat();
        if (view->renderView.shrinkZNear) {
            zNear *= 0.25f;
        }
        // The box is stretched by twice the near distance, because the near plane can cut a volume
        // before the view origin is inside it. If r_znear is 4 and shrinkZNear is set, zNear is 1
        // and the stretch 2.
        const bool inside =
            R_ViewMayBeInsideShadow(sourceTris->bounds, zNear * 2.0f, localLightOrigin, localViewOrigin);

        drawSurf_s** chain = surfaceMaterial->TestMaterialFlag(MF_NOSELFSHADOW) ? &vLight->localShadows
                                                                                : &vLight->globalShadows;
        // Mends large overlapping triangles filling the frame without bound.
        if (!R_TakeSurfaceFill(sourceTris, shadowTris->numIndexes, vEntity, shadowScissor,
                               entityDef->parms.model->Name())) {
            continue;
        }
        R_SpendFrameShadowTriangles(shadowTris);
        R_LinkLightSurf(chain, shadowTris, vEntity, lightDef, nullptr, shadowScissor, inside);
    }
}

/*
================================================================
Memory report
================================================================
*/

void R_ShowInteractionMemory_f(const koCmdArgs&) {
    koRenderWorldLocal* world = tr.primaryWorld;
    if (!world) {
        common->Printf("no world has been rendered\n");
        return;
    }

    int entities = 0;
    int interactions = 0;
    int deferredInteractions = 0;
    int emptyInteractions = 0;
    int totalMemory = 0;
    int lightTris = 0, lightTriVerts = 0, lightTriIndexes = 0;
    int shadowTris = 0, shadowTriVerts = 0, shadowTriIndexes = 0;

    for (int i = 0; i < world->entityDefs.Num(); i++) {
        const koRenderEntityLocal* def = world->entityDefs[i];
        if (!def || !def->interactionHead) {
            continue;
        }
        entities++;
        for (koInteraction* inter = def->interactionHead; inter; inter = inter->nextOnEntity) {
            interactions++;
            if (inter->IsDeferred()) {
                deferredInteractions++;
                continue;
            }
            if (inter->IsEmpty()) {
                emptyInteractions++;
                continue;
            }
            totalMemory += inter->MemoryUsed();
            for (int j = 0; j < inter->numSurfaces; j++) {
                const interactionSurface_t& sint = inter->surfaces[j];
                if (sint.litTris && sint.litTris != LIGHT_TRIS_DEFERRED) {
                    lightTris++;
                    // Lit triangles refer to the source's vertices, so this sum counts shared
                    // vertices once per light and is not a measure of memory held.
                    lightTriVerts += sint.litTris->numVerts;
                    lightTriIndexes += sint.litTris->numIndexes;
                }
                if (sint.shadowVolumeTris) {
                    shadowTris++;
                    shadowTriVerts += sint.shadowVolumeTris->numVerts;
                    shadowTriIndexes += sint.shadowVolumeTris->numIndexes;
                }
            }
        }
    }

    common->Printf("%i entities with %i total interactions totalling %ik\n", entities, interactions,
                   totalMemory / 1024);
    common->Printf("%i deferred interactions, %i empty interactions\n", deferredInteractions,
                   emptyInteractions);
    common->Printf("%5i indexes %5i verts in %5i light tris\n", lightTriIndexes, lightTriVerts, lightTris);
    common->Printf("%5i indexes %5i verts in %5i shadow tris\n", shadowTriIndexes, shadowTriVerts,
                   shadowTris);
}
