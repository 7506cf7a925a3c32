// The render world object: its definitions, the references that tie them to
// areas, and the area queries over the node tree.

#include "framework/Common.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"

// The counts and pointers are set to empty values before ClearWorld runs, so that call never meets
// uninitialised members.
koRenderWorldLocal::koRenderWorldLocal() {
    mapName.Clear();
    worldFileTime = -1;
    numPortalAreas = 0;
    portalAreas = nullptr;
    areaScissors = nullptr;
    numInterAreaPortals = 0;
    interAreaPortals = nullptr;
    numAreaNodes = 0;
    areaNodes = nullptr;
    floodCounter = 0;
    floodDepth = 0;
    allInteractionsGenerated = false;
    interactionTable = nullptr;
    interactionTableWidth = 0;
    interactionTableHeight = 0;
    ClearWorld();
}

// Freed slots stay in the lists as null, and deleting null does nothing, so the loops need no
// check.
koRenderWorldLocal::~koRenderWorldLocal() {
    FreeWorld();
    for (int i = 0; i < entityDefs.Num(); i++) {
        delete entityDefs[i];
    }
    for (int i = 0; i < lightDefs.Num(); i++) {
        delete lightDefs[i];
    }
}

// ---------------------------------------------------------------------------
// References

void koRenderWorldLocal::AddEntityRefToArea(koRenderEntityLocal* def, portalArea_s* area) {
    // One record is linked into two lists: a singly linked one from the entity, and a doubly
    // linked ring headed by area->entityRefs. There is no check for duplicates, so the caller must
    // pass an area once per entity; PushVolumeIntoTree can rely on BoundsInAreas for that.
    areaRef_t* ref = areaRefPool.Alloc();
    ref->entity = def;
    ref->light = nullptr;
    ref->area = area;
    ref->nextOfOwner = def->areaRefs;
    def->areaRefs = ref;
    // The record goes in directly after the head. In an empty ring the head has to point to
    // itself, and then both neighbour writes below land in the head. The record's own links must
    // be set first, because those writes go through them.
    ref->nextInArea = area->entityRefs.nextInArea;
    ref->prevInArea = &area->entityRefs;
    ref->nextInArea->prevInArea = ref;
    ref->prevInArea->nextInArea = ref;
    frontEndCounters.entityRefs++;
}

// Unlike the entity version, this first walks the light's own references, so adding the same light
// to the same area twice leaves a single record.
void koRenderWorldLocal::AddLightRefToArea(koRenderLightLocal* light, portalArea_s* area) {
    for (areaRef_t* ref = light->areaRefs; ref; ref = ref->nextOfOwner) {
        if (ref->area == area) {
            return;
        }
    }
    areaRef_t* ref = areaRefPool.Alloc();
    // A reference has either its entity or its light set and the other null.
    ref->entity = nullptr;
    ref->light = light;
    ref->area = area;
    ref->nextOfOwner = light->areaRefs;
    light->areaRefs = ref;
    ref->nextInArea = area->lightRefs.nextInArea;
    ref->prevInArea = &area->lightRefs;
    ref->nextInArea->prevInArea = ref;
    ref->prevInArea->nextInArea = ref;
    frontEndCounters.lightRefs++;
}

// Takes the entity out of every area it was referenced in. The next pointer is saved before the
// record returns to the pool, because the pool may then reuse the record. Unlinking needs no
// special case for the first or last record, since the head is part of the ring.
void koRenderWorldLocal::FreeEntityDefRefs(koRenderEntityLocal* def) {
    for (areaRef_t* ref = def->areaRefs; ref;) {
        areaRef_t* next = ref->nextOfOwner;
        ref->nextInArea->prevInArea = ref->prevInArea;
        ref->prevInArea->nextInArea = ref->nextInArea;
        areaRefPool.Free(ref);
        ref = next;
    }
    def->areaRefs = nullptr;
}

// This releases just the area references. Derived light data is separate, and the callers here
// free it with R_FreeLightDefDerivedData.
void koRenderWorldLocal::FreeLightDefRefs(koRenderLightLocal* light) {
    for (areaRef_t* ref = light->areaRefs; ref;) {
        areaRef_t* next = ref->nextOfOwner;
        ref->nextInArea->prevInArea = ref->prevInArea;
        ref->prevInArea->nextInArea = ref->nextInArea;
        areaRefPool.Free(ref);
        ref = next;
    }
    light->areaRefs = nullptr;
}

// The volume is taken by its bounds: an area the bounds reach gets a
// reference even where the convex volume itself would miss it.
void koRenderWorldLocal::PushVolumeIntoTree(koRenderEntityLocal* def, koRenderLightLocal* light,
                                            int numPoints, const koVec3* points) {
    koBounds bounds;
    bounds.Clear();
    for (int i = 0; i < numPoints; i++) {
        bounds.AddPoint(points[i]);
    }
    // The same limit of 1024 is given to the search, which stops adding areas once the array is
    // full.
    int found[1024];
    const int count = BoundsInAreas(bounds, found, 1024);
    for (int i = 0; i < count; i++) {
        if (def) {
            AddEntityRefToArea(def, &portalAreas[found[i]]);
        }
        if (light) {
            AddLightRefToArea(light, &portalAreas[found[i]]);
        }
    }
}

// ---------------------------------------------------------------------------
// Definitions: kept and referenced into areas; what the renderer derives from
// them for lighting arrives with the interaction code.

int koRenderWorldLocal::AddEntityDef(const renderEntity_s* re) {
    // The first empty slot is reused before the list grows. With slots A, null, C the new handle
    // is 1; with no gap it is 3. A handle kept after FreeEntityDef may therefore later name a
    // different entity.
    int handle = entityDefs.FindIndex(nullptr);
    if (handle == -1) {
        handle = entityDefs.Append(nullptr);
    }
    UpdateEntityDef(handle, re);
    return handle;
}

// Creates the definition if the slot is empty and otherwise replaces its contents in place, so the
// handle and the object's address survive an update.
void koRenderWorldLocal::UpdateEntityDef(int entityHandle, const renderEntity_s* re) {
    if (entityHandle < 0 || entityHandle > 100000 || re == nullptr) {
        common->Error("koRenderWorld::UpdateEntityDef: index = %i", entityHandle);
    }
    // The list is padded with null up to the handle. With two entries and handle 5, it grows to
    // six, and slots 2 to 4 stay free for AddEntityDef to fill.
    while (entityHandle >= entityDefs.Num()) {
        entityDefs.Append(nullptr);
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        def = new koRenderEntityLocal;
        entityDefs[entityHandle] = def;
        def->world = this;
        def->index = entityHandle;
    } else {
        // The old references must go before the new bounds are pushed. Otherwise the entity would
        // stay listed in areas it has left and be listed twice in those it still touches.
        FreeEntityDefRefs(def);
    }
    frontEndCounters.entityUpdates++;
    def->parms = *re;
    def->referenceBounds = re->bounds;
    // Bounds left cleared by the caller mean that the model is asked for them.
    if (def->referenceBounds.IsCleared() && re->model) {
        def->referenceBounds = re->model->Bounds(re);
    }
    R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);

    koVec3 corners[8];
    // The low three bits of i pick one of the two bounds on x, y and z. For i = 5, binary 101, the
    // corner takes bound 1 on x, bound 0 on y and bound 1 on z.
    for (int i = 0; i < 8; i++) {
        const koVec3 v(def->referenceBounds[i & 1][0], def->referenceBounds[(i >> 1) & 1][1],
                       def->referenceBounds[(i >> 2) & 1][2]);
        R_LocalPointToGlobal(def->modelMatrix, v, corners[i]);
    }
    // The corners are in world space by now, which the area tree needs. Their enclosing box is
    // what gets tested, so a rotated entity may cover more space than its own bounds.
    PushVolumeIntoTree(def, nullptr, 8, corners);
}

void koRenderWorldLocal::FreeEntityDef(int entityHandle) {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Printf("koRenderWorld::FreeEntityDef: handle %i > %i\n", entityHandle, entityDefs.Num());
        return;
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        common->Printf("koRenderWorld::FreeEntityDef: handle %i is NULL\n", entityHandle);
        return;
    }
    // References are released first because they point at the definition and would dangle in the
    // area lists after the delete.
    FreeEntityDefRefs(def);
    delete def;
    // The slot is emptied and not removed, so the handles of other entities keep their meaning.
    entityDefs[entityHandle] = nullptr;
}

// The pointer leads into the live definition. It is good until FreeEntityDef, and a later
// UpdateEntityDef changes what it shows.
const renderEntity_s* koRenderWorldLocal::GetRenderEntity(int entityHandle) const {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num() || entityDefs[entityHandle] == nullptr) {
        common->Printf("koRenderWorld::GetRenderEntity: invalid handle %i [0, %i]\n", entityHandle,
                       entityDefs.Num());
        return nullptr;
    }
    return &entityDefs[entityHandle]->parms;
}

// Lights have their own list, so a light and an entity can both have handle 0.
int koRenderWorldLocal::AddLightDef(const renderLight_s* rlight) {
    int handle = lightDefs.FindIndex(nullptr);
    if (handle == -1) {
        handle = lightDefs.Append(nullptr);
    }
    UpdateLightDef(handle, rlight);
    return handle;
}

void koRenderWorldLocal::UpdateLightDef(int lightHandle, const renderLight_s* rlight) {
    if (lightHandle < 0 || lightHandle > 100000 || rlight == nullptr) {
        common->Error("koRenderWorld::UpdateLightDef: index = %i", lightHandle);
    }
    while (lightHandle >= lightDefs.Num()) {
        lightDefs.Append(nullptr);
    }
    koRenderLightLocal* light = lightDefs[lightHandle];
    if (light == nullptr) {
        light = new koRenderLightLocal;
        lightDefs[lightHandle] = light;
        light->world = this;
        light->index = lightHandle;
    } else {
        FreeLightDefRefs(light);
        // The derived data was built from the old parameters, so it is dropped before they are
        // overwritten and built afresh below.
        R_FreeLightDefDerivedData(light);
    }
    frontEndCounters.lightUpdates++;
    light->parms = *rlight;
    R_DeriveLightData(light);
    // The order matters here: worldLightOrigin is read after R_DeriveLightData has worked on the
    // new parameters, and the area is stored before the light is flowed through the portals. The
    // area is -1 when the origin is in solid or no tree is loaded.
    light->areaNum = PointInArea(light->worldLightOrigin);
    FlowLightThroughPortals(light);
}

void koRenderWorldLocal::FreeLightDef(int lightHandle) {
    if (lightHandle < 0 || lightHandle >= lightDefs.Num() || lightDefs[lightHandle] == nullptr) {
        common->Printf("koRenderWorld::FreeLightDef: invalid handle %i [0, %i]\n", lightHandle,
                       lightDefs.Num());
        return;
    }
    koRenderLightLocal* light = lightDefs[lightHandle];
    FreeLightDefRefs(light);
    R_FreeLightDefDerivedData(light);
    delete light;
    lightDefs[lightHandle] = nullptr;
}

const renderLight_s* koRenderWorldLocal::GetRenderLight(int lightHandle) const {
    if (lightHandle < 0 || lightHandle >= lightDefs.Num() || lightDefs[lightHandle] == nullptr) {
        common->Printf("koRenderWorld::GetRenderLight: handle %i is NULL\n", lightHandle);
        return nullptr;
    }
    return &lightDefs[lightHandle]->parms;
}

// ---------------------------------------------------------------------------
// Area queries

int koRenderWorldLocal::PointInArea(const koVec3& point) const {
    if (areaNodes == nullptr || numAreaNodes == 0) {
        return -1;
    }
    int nodeNum = 0;
    // children always lie further on, so the walk ends
    while (true) {
        const areaNode_t* node = &areaNodes[nodeNum];
        const float d = node->plane.Distance(point);
        // A point exactly on the plane has distance 0 and goes to child[1].
        nodeNum = d > 0.0f ? node->child[0] : node->child[1];
        // Node 0 is the root and can never be a child, which leaves 0 free to mean solid.
        if (nodeNum == 0) {
            return -1;  // solid
        }
        if (nodeNum < 0) {
            // Areas are stored as negative child numbers: -1 is area 0 and -4 is area 3.
            return -1 - nodeNum;
        }
    }
}

// Collects the areas the bounds touch, following one side in the loop and recursing where a plane
// splits the bounds. Depth therefore counts split planes, not nodes visited.
void koRenderWorldLocal::BoundsInAreas_r(int nodeNum, const koBounds& bounds, int* found, int& numFound,
                                         int maxAreas, int depth) const {
    while (true) {
        if (nodeNum < 0) {
            const int area = -1 - nodeNum;
            // Several leaves can belong to the same area, so an area already found is skipped.
            // This is what keeps the result free of duplicates.
            for (int i = 0; i < numFound; i++) {
                if (found[i] == area) {
                    return;
                }
            }
            if (numFound < maxAreas) {
                found[numFound++] = area;
            }
            return;
        }
        const areaNode_t* node = &areaNodes[nodeNum];
        const int side = bounds.PlaneSide(node->plane, 0.0f);
        if (side == PS_FRONT) {
            nodeNum = node->child[0];
        } else if (side == PS_BACK) {
            nodeNum = node->child[1];
        } else {
            // the branch recursion is bounded; the other side goes on in the loop
            if (node->child[1] != 0 && depth < MAX_FLOOD_DEPTH) {
                BoundsInAreas_r(node->child[1], bounds, found, numFound, maxAreas, depth + 1);
                if (numFound >= maxAreas) {
                    return;
                }
            }
            nodeNum = node->child[0];
        }
        // Tested after stepping to a child and not at the top of the loop, because on entry 0 is
        // the root and here it means solid.
        if (nodeNum == 0) {
            return;
        }
    }
}

// Returns how many entries of found were written, at most maxAreas; entries past that are
// untouched. Without a tree the answer is 0.
int koRenderWorldLocal::BoundsInAreas(const koBounds& bounds, int* found, int maxAreas) const {
    if (areaNodes == nullptr || numAreaNodes == 0 || maxAreas <= 0) {
        return 0;
    }
    int numFound = 0;
    BoundsInAreas_r(0, bounds, found, numFound, maxAreas, 0);
    return numFound;
}

int koRenderWorldLocal::NumPortalsInArea(int areaNum) {
    if (areaNum >= numPortalAreas || areaNum < 0) {
        common->Error("koRenderWorld::NumPortalsInArea: bad areanum %i", areaNum);
    }
    int count = 0;
    for (portal_s* portal = portalAreas[areaNum].firstPortal; portal; portal = portal->nextInArea) {
        count++;
    }
    return count;
}

// portalNum is a position in the area's portal list, from 0 to one less than NumPortalsInArea
// returns.
areaPortal_t koRenderWorldLocal::GetPortal(int areaNum, int portalNum) {
    areaPortal_t ret = {};
    if (areaNum >= numPortalAreas || areaNum < 0) {
        common->Error("koRenderWorld::GetPortal: areaNum > numAreas");
        return ret;
    }
    int count = 0;
    for (portal_s* portal = portalAreas[areaNum].firstPortal; portal; portal = portal->nextInArea) {
        if (count == portalNum) {
            ret.areas[0] = areaNum;
            ret.areas[1] = portal->targetArea;
            ret.w = portal->winding;
            // The mask is kept on the owner, so portal records with the same owner report the same
            // blocking state.
            ret.blockingBits = portal->owner->blockMask;
            // The handle is the owner's index plus one, so interAreaPortals[4] gives 5. Handle 0
            // is never given to a real portal and is what the zeroed result carries when none is
            // found.
            ret.portalHandle = static_cast<int>(portal->owner - interAreaPortals) + 1;
            return ret;
        }
        count++;
    }
    // Reached when portalNum is negative or not below the number of portals in the area.
    common->Error("koRenderWorld::GetPortal: portalNum > numPortals");
    return ret;
}
