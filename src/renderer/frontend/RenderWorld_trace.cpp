// Ray queries against a render world: one entity's model, everything in the
// areas a segment crosses, the area tree alone, and an entity's GUI surfaces.

#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Models and materials of the player that Trace with skipPlayer leaves out
// whatever the prefix test says; compared with case. Ended by an empty name.
const char* const playerModelExcludeList[] = {
    "models/md5/characters/player/velk_spplayer.md5mesh",
    "models/md5/characters/player/head/velk_head.md5mesh",
    "models/md5/weapons/pistol_world/worldpistol.md5mesh",
    "",
};
// Looked up surface by surface in Trace, against the name of the material left after the skin is
// applied. The empty name must stay last, as InList stops there.
const char* const playerMaterialExcludeList[] = {
    "muzzlesmokepuff",
    "",
};

// The end marker is not compared itself, so an empty name is found in no list.
bool InList(const char* const* list, const char* name) {
    for (int i = 0; list[i][0] != '\0'; i++) {
        if (koStr::Cmp(list[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// The counts 14 and 29 are the lengths of the two prefixes and must change with them. Prefixes are
// compared without regard to case, and the list catches models kept outside those folders.
bool IsPlayerModel(const koRenderModel* model) {
    const char* name = model->Name();
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    return koStr::Icmpn(name, "models/player/", 14) == 0 ||
           koStr::Icmpn(name, "models/md5/characters/player/", 29) == 0 ||
           InList(playerModelExcludeList, name);
}

// Fewer than three indexes cannot make a triangle, so such a surface has nothing to hit.
bool HasTriangles(const modelSurface_s* surf) {
    return surf->geometry != nullptr && surf->geometry->numIndexes >= 3;
}

}  // namespace

// Finds the nearest hit on one entity's model. On a miss only fraction and materialType have been
// set, so the caller must not read the other fields.
bool koRenderWorldLocal::ModelTrace(modelTrace_s& trace, int entityHandle, const koVec3& start,
                                    const koVec3& end, float radius) const {
    trace.fraction = 1.0f;
    trace.materialType = nullptr;
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        return false;
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        return false;
    }
    const renderEntity_s& parms = def->parms;
    // Gives the model in its present pose, so the trace meets what the entity looks like now.
    koRenderModel* model = R_EntityDefDynamicModel(def);
    if (model == nullptr) {
        return false;
    }

    // The segment is moved into model space once, rather than moving each vertex into the world.
    koVec3 localStart, localEnd;
    R_GlobalPointToLocal(def->modelMatrix, start, localStart);
    R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

    // Surfaces marked for collision stand in for the whole model when there
    // are any.
    bool collisionOnly = false;
    for (int i = 0; i < model->NumBaseSurfaces(); i++) {
        const modelSurface_s* surf = model->Surface(i);
        // The flag is read after the skin is applied, so a skin can bring in or take away
        // collision surfaces.
        const koMaterial* shader = R_RemapShaderBySkin(surf->shader, parms.customSkin, parms.customMaterial);
        if (shader && (shader->GetSurfaceFlags() & SURF_COLLISION)) {
            collisionOnly = true;
            break;
        }
    }

    for (int i = 0; i < model->NumBaseSurfaces(); i++) {
        const modelSurface_s* surf = model->Surface(i);
        if (!HasTriangles(surf)) {
            continue;
        }
        const koMaterial* shader = R_RemapShaderBySkin(surf->shader, parms.customSkin, parms.customMaterial);
        if (shader == nullptr) {
            continue;
        }
        if (collisionOnly) {
            if (!(shader->GetSurfaceFlags() & SURF_COLLISION)) {
                continue;
            }
        } else if (shader->Coverage() != MC_OPAQUE && shader->Coverage() != MC_PERFORATED) {
            continue;
        }
        const triSurfaceHit_t local = R_LocalTrace(localStart, localEnd, radius, surf->geometry);
        // Fractions run along the whole segment, so the smallest one is the nearest hit whatever
        // the order of the surfaces; on a tie the earlier surface stays.
        if (local.fraction < trace.fraction) {
            trace.fraction = local.fraction;
            R_LocalPointToGlobal(def->modelMatrix, local.point, trace.point);
            // A direction is turned by the axes alone, while the point above also needs the
            // entity's position.
            trace.normal = local.normal * parms.axis;
            trace.material = shader;
            trace.entity = &def->parms;
            trace.jointNumber = model->NearestJoint(i, local.corners[0], local.corners[1], local.corners[2]);
            trace.materialType = shader->GetMaterialType();
        }
    }
    return trace.fraction < 1.0f;
}

// Finds the nearest hit among the entities of the areas the segment's box touches. An entity
// listed in several areas may be tested again, which changes nothing because a hit must be
// strictly nearer to count.
bool koRenderWorldLocal::Trace(modelTrace_s& trace, const koVec3& start, const koVec3& end, float radius,
                               bool skipDynamic, bool skipPlayer) const {
    trace.fraction = 1.0f;
    // trace.point is also the far end for the box tests below, so until something is hit they
    // cover the whole segment.
    trace.point = end;

    koBounds traceBounds;
    traceBounds.Clear();
    traceBounds.AddPoint(start);
    traceBounds.AddPoint(end);

    int areas[128];
    const int numAreas = BoundsInAreas(traceBounds, areas, 128);
    for (int a = 0; a < numAreas; a++) {
        const portalArea_s* area = &portalAreas[areas[a]];
        for (const areaRef_t* ref = area->entityRefs.nextInArea; ref != &area->entityRefs;
             ref = ref->nextInArea) {
            koRenderEntityLocal* def = ref->entity;
            const renderEntity_s& parms = def->parms;
            koRenderModel* model = parms.model;
            if (model == nullptr) {
                continue;
            }
            if (model->IsDynamicModel() != DM_STATIC) {
                if (skipDynamic) {
                    continue;
                }
                // The name test is reached only by models that are not static. A nonzero view id
                // on the entity is enough on its own to leave it out.
                if (skipPlayer && (parms.hideSurfaceInViewId != 0 || parms.onlySurfaceInViewId != 0 ||
                                   IsPlayerModel(model))) {
                    continue;
                }
                model = R_EntityDefDynamicModel(def);
                if (model == nullptr) {
                    continue;
                }
            }

            // Mends a fault: a thick trace missed a model within its radius of
            // the segment; the radius widens what the segment can touch.
            koBounds placed;
            placed.FromTransformedBounds(model->Bounds(&parms), parms.origin, parms.axis);
            placed.ExpandSelf(radius);
            if (!placed.IntersectsBounds(traceBounds) || !placed.LineIntersection(start, trace.point)) {
                continue;
            }

            koVec3 localStart, localEnd;
            R_GlobalPointToLocal(def->modelMatrix, start, localStart);
            R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

            for (int i = 0; i < model->NumSurfaces(); i++) {
                const modelSurface_s* surf = model->Surface(i);
                if (!HasTriangles(surf)) {
                    continue;
                }
                const koMaterial* shader =
                    R_RemapShaderBySkin(surf->shader, parms.customSkin, parms.customMaterial);
                if (shader == nullptr) {
                    continue;
                }
                if (skipPlayer && InList(playerMaterialExcludeList, shader->GetName())) {
                    continue;
                }
                // Reuses the box for this surface alone, which spares the triangle test where the
                // segment passes through the model's box but misses the surface.
                placed.FromTransformedBounds(surf->geometry->bounds, parms.origin, parms.axis);
                placed.ExpandSelf(radius);
                if (!placed.IntersectsBounds(traceBounds) || !placed.LineIntersection(start, trace.point)) {
                    continue;
                }
                // Still traced to the original end rather than to the nearest hit, so that
                // fractions from different models can be compared.
                const triSurfaceHit_t local = R_LocalTrace(localStart, localEnd, radius, surf->geometry);
                if (local.fraction < trace.fraction) {
                    trace.fraction = local.fraction;
                    R_LocalPointToGlobal(def->modelMatrix, local.point, trace.point);
                    trace.normal = local.normal * parms.axis;
                    trace.material = shader;
                    trace.entity = &def->parms;
                    trace.jointNumber =
                        model->NearestJoint(i, local.corners[0], local.corners[1], local.corners[2]);
                    // Shrinks the box to the part in front of the hit, so that models and surfaces
                    // lying wholly beyond it are rejected early.
                    traceBounds.Clear();
                    traceBounds.AddPoint(start);
                    traceBounds.AddPoint(trace.point);
                }
            }
        }
    }
    return trace.fraction < 1.0f;
}

// Walks the segment down the area tree, nearer pieces first. A piece that
// reaches solid space is the hit; open areas end a piece. Pieces waiting for
// their turn are kept on an explicit stack, so a deep tree from a world file
// cannot exhaust the call stack.
void koRenderWorldLocal::RecurseProcBSP_r(modelTrace_s* results, int parentNodeNum, int nodeNum, float p1f,
                                          float p2f, const koVec3& p1, const koVec3& p2) const {
    // f1 and f2 are fractions of the whole segment at the piece's two ends, so a hit found deep in
    // the tree needs no conversion.
    struct piece_t {
        int parent;
        int node;
        float f1, f2;
        koVec3 p1, p2;
    };
    std::vector<piece_t> pending;
    pending.push_back(piece_t{parentNodeNum, nodeNum, p1f, p2f, p1, p2});
    while (!pending.empty()) {
        piece_t piece = pending.back();
        pending.pop_back();
        while (true) {
            // The hit lies at or before the start of this piece, so nothing in the piece can be
            // nearer.
            if (results->fraction <= piece.f1) {
                break;  // something nearer was hit already
            }
            if (piece.node < 0) {
                break;  // open space of an area
            }
            // As a child, 0 stands for solid space, but 0 is also the root's index. The parent of
            // -1 passed in for the root tells the two apart.
            if (piece.node == 0 && piece.parent >= 0) {
                // The piece begins where the segment entered the solid, so its start is the hit,
                // and the plane of the node just above supplies the normal.
                results->fraction = piece.f1;
                results->point = piece.p1;
                results->normal = areaNodes[piece.parent].plane.Normal();
                break;
            }
            if (piece.node >= numAreaNodes) {
                break;
            }
            const areaNode_t* node = &areaNodes[piece.node];
            const float da = node->plane.Distance(piece.p1);
            const float db = node->plane.Distance(piece.p2);
            piece.parent = piece.node;
            if (da >= 0.0f && db >= 0.0f) {
                piece.node = node->child[0];
                continue;
            }
            if (da < 0.0f && db < 0.0f) {
                piece.node = node->child[1];
                continue;
            }
            const int side = da < 0.0f ? 1 : 0;
            // The signs differ here, so the divisor cannot be zero. Distances of 30 and -10 give
            // 0.75, and -10 and 30 give 0.25.
            const float frac = da / (da - db);
            const koVec3 mid = piece.p1 + frac * (piece.p2 - piece.p1);
            const float midf = piece.f1 + frac * (piece.f2 - piece.f1);
            // The far half waits on the stack while the near half goes on at once, so nearer
            // pieces are finished before farther ones.
            pending.push_back(piece_t{piece.parent, node->child[side ^ 1], midf, piece.f2, mid, piece.p2});
            piece.node = node->child[side];
            piece.f2 = midf;
            piece.p2 = mid;
        }
    }
}

// Tests the area tree alone, so entities are not hit. The whole result is zeroed first, which
// leaves null material and entity pointers even after a hit.
bool koRenderWorldLocal::FastWorldTrace(modelTrace_s& trace, const koVec3& start, const koVec3& end) const {
    std::memset(&trace, 0, sizeof(trace));
    trace.fraction = 1.0f;
    if (areaNodes == nullptr || numAreaNodes == 0) {
        return false;
    }
    RecurseProcBSP_r(&trace, -1, 0, 0.0f, 1.0f, start, end);
    return trace.fraction < 1.0f;
}

guiTracePoint_t koRenderWorldLocal::GuiTrace(int entityHandle, koVec3 start, koVec3 end) const {
    // A mask of 0 asks for any GUI surface, entity or global.
    return GuiTrace(entityHandle, start, end, 0);
}

guiTracePoint_t koRenderWorldLocal::GuiTrace(int entityHandle, koVec3 start, koVec3 end, int guiMask) const {
    guiTracePoint_t pt;
    // Coordinates of -1 with a fraction of 1 tell the caller that no GUI was hit.
    pt.x = pt.y = -1.0f;
    pt.fraction = 1.0f;
    pt.guiId = 0;

    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Printf("koRenderWorld::GuiTrace: invalid handle %i\n", entityHandle);
        return pt;
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        common->Printf("koRenderWorld::GuiTrace: handle %i is NULL\n", entityHandle);
        return pt;
    }
    const renderEntity_s& parms = def->parms;
    koRenderModel* model = parms.model;
    if (model == nullptr || model->IsDynamicModel() == DM_CONTINUOUS ||
        (parms.callback && model->IsDynamicModel() == DM_STATIC)) {
        return pt;
    }
    model = R_EntityDefDynamicModel(def);
    if (model == nullptr) {
        return pt;
    }

    koVec3 localStart, localEnd;
    R_GlobalPointToLocal(def->modelMatrix, start, localStart);
    R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

    for (int i = 0; i < model->NumSurfaces(); i++) {
        const modelSurface_s* surf = model->Surface(i);
        // The drawn test looks at the surface's own material, before the skin replaces it.
        if (!HasTriangles(surf) || surf->shader == nullptr || !surf->shader->IsDrawn()) {
            continue;
        }
        const koMaterial* shader = R_RemapShaderBySkin(surf->shader, parms.customSkin, parms.customMaterial);
        if (shader == nullptr) {
            continue;
        }
        if (guiMask != 0) {
            const int gui = shader->GetEntityGui();
            // GUIs 1 to 3 map to bits 0 to 2, so a mask of 5 accepts GUIs 1 and 3. A surface with
            // only a global GUI has number 0 and is passed over.
            if (gui < 1 || gui > 3 || !(guiMask & (1 << (gui - 1)))) {
                continue;
            }
        } else if ((surf->shader->GetEntityGui() == 0 && surf->shader->GlobalGui() == nullptr) ||
                   (shader->GetEntityGui() == 0 && shader->GlobalGui() == nullptr)) {
            continue;
        }
        const triSurfaceHit_t local = R_LocalTrace(localStart, localEnd, 0.0f, surf->geometry);
        // Returns at the first surface hit, in the model's surface order, without comparing
        // fractions with later ones.
        if (local.fraction < 1.0f) {
            koVec3 origin = vec3_origin;
            koVec3 axis[3];
            R_SurfaceToTextureAxis(surf->geometry, origin, axis);
            const koVec3 cursor = local.point - origin;
            const float len0 = axis[0].LengthSqr();
            const float len1 = axis[1].LengthSqr();
            // Projects the hit onto the texture axis and divides by its squared length, giving a
            // share of the surface's width. For an axis 64 long and a hit 16 along it, 16 * 64 /
            // 4096 gives 0.25. An axis of no length gives 0.
            pt.x = len0 > 0.0f ? (cursor * axis[0]) / len0 : 0.0f;
            pt.y = len1 > 0.0f ? (cursor * axis[1]) / len1 : 0.0f;
            pt.fraction = local.fraction;
            pt.guiId = shader->GetEntityGui();
            return pt;
        }
    }
    return pt;
}
