/*
 * Turns a parsed map into the working data of a compile and later releases that data. LoadDMapFile
 * walks the map's entities in order and hands their primitives to ConvertBrush or ConvertPatch,
 * which push what they keep onto the entity's list; CreateMapLights then gathers the shadowed
 * lights. The converters take no entity argument: they rely on the file statics for the entity
 * being filled, the primitive's index and the one scratch brush. FreeDMapFile has to run before
 * another map is loaded, since a load overwrites the pointers to the entity array and the scratch
 * brush.
 */
#include "tools/mapcompiler/MapLoad.h"

#include <cmath>

#include "framework/Common.h"
#include "framework/Game.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/PatchBudget.h"
#include "library/geometry/Winding.h"
#include "renderer/models/tr_trisurf.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Portals.h"

int c_numMapPatches;
int c_areaportals;

// Scratch brush that ConvertBrush refills for each map brush. LoadDMapFile allocates it and
// FreeDMapFile releases it. Between brushes it must hold no windings.
static bspbrush_s* buildBrush;
// The entity being filled; PushPrimitive adds to its list.
static uEntity_t* uEntity;
// Index of the primitive within its map entity. It drives the loop in LoadDMapFile, and the
// converters use it in messages and as the brush number.
static int entityPrimitive;
// One budget for the whole map, reset per load, so patches of early entities use up room that
// later ones would need.
static koPatchBudget patchBudget;

// Windings must go before numSides is zeroed, because the count is the only record of which sides
// may own one.
static void ClearBuildBrush() {
    for (int i = 0; i < buildBrush->numSides; i++) {
        delete buildBrush->sides[i].winding;
        buildBrush->sides[i].winding = nullptr;
    }
    buildBrush->numSides = 0;
}

// Closes the gap by shifting later sides down, which keeps their order. It frees no winding, so it
// may only run before CreateBrushWindings.
static void RemoveBuildSide(int i) {
    for (int j = i + 1; j < buildBrush->numSides; j++) {
        buildBrush->sides[j - 1] = buildBrush->sides[j];
    }
    buildBrush->numSides--;
}

// Drops bad sides; false when the brush itself must go.
static bool RemoveDuplicateBrushPlanes(bspbrush_s* b) {
    // The argument b has to be buildBrush itself, because RemoveBuildSide works on the static.
    // After a removal i stays put, since the next side has slid into its slot: with planes 4, 8,
    // 4, 10 the third side goes, and 10 is tested at index 2.
    for (int i = 1; i < b->numSides;) {
        if (b->sides[i].planeNum == -1) {
            common->Printf("Entity %i, Brush %i: degenerate plane\n", b->entityNum, b->brushNum);
            RemoveBuildSide(i);
            continue;
        }
        bool removed = false;
        for (int j = 0; j < i; j++) {
            if (b->sides[i].planeNum == b->sides[j].planeNum) {
                common->Printf("Entity %i, Brush %i: duplicate plane\n", b->entityNum, b->brushNum);
                RemoveBuildSide(i);
                removed = true;
                break;
            }
            // Plane numbers come in pairs that differ in the lowest bit, so 6 and 7 are the two
            // facings of one plane. A brush bounded by both has no volume.
            if (b->sides[i].planeNum == (b->sides[j].planeNum ^ 1)) {
                common->Printf("Entity %i, Brush %i: mirrored plane\n", b->entityNum, b->brushNum);
                return false;
            }
        }
        if (!removed) {
            i++;
        }
    }
    return true;
}

// Takes ownership of the brush or triangles; FreeDMapFile releases them through this record. New
// records go to the head, so an entity's list runs in reverse map order.
static void PushPrimitive(bspbrush_s* brush, mapTri_s* tris) {
    primitive_s* prim = static_cast<primitive_s*>(Mem_ClearedAlloc(sizeof(primitive_s), 2));
    prim->brush = brush;
    prim->tris = tris;
    prim->next = uEntity->primitives;
    uEntity->primitives = prim;
}

// Builds the brush in the scratch brush, then pushes a copy. Each early return after the sides are
// filled clears the scratch brush, and the map brush leaves no primitive behind.
static void ConvertBrush(const koMapBrush* mapBrush) {
    const int entityNum = dmapGlobals.numEntities - 1;
    // The scratch brush has room for so many sides.
    if (mapBrush->HasTooManySides()) {
        // The scratch brush has not been touched yet, so this exit needs no clearing.
        common->Warning("Entity %i, Brush %i: more than %i sides (%i), left out", entityNum, entityPrimitive,
                        MAX_MAP_BRUSH_SIDES, mapBrush->GetNumSides());
        return;
    }
    buildBrush->entityNum = entityNum;
    buildBrush->brushNum = entityPrimitive;
    buildBrush->numSides = mapBrush->GetNumSides();
    bool fixed = false;
    for (int i = 0; i < mapBrush->GetNumSides(); i++) {
        const koMapBrushSide* ms = mapBrush->GetSide(i);
        side_s* s = &buildBrush->sides[i];
        *s = side_s{};
        // Sets fixed for the warning at the end; the flag is shared by all sides of the brush.
        s->planeNum = FindFloatPlane(ms->GetPlane(), &fixed);
        s->material = dmapMaterialInfo->FindMaterial(ms->GetMaterial());
        ms->GetTextureVectors(s->texture.axes);
        // Whole texture repeats are irrelevant; keeping offsets in [0, 1)
        // keeps texture coordinates small.
        s->texture.axes[0][3] -= std::floor(s->texture.axes[0][3]);
        // Taking the floor also brings negative offsets into range: -0.25 becomes 0.75, just as
        // 2.75 does.
        s->texture.axes[1][3] -= std::floor(s->texture.axes[1][3]);
    }
    // Must come before the windings are made, both because sides are still being shifted and
    // because a repeated plane would add nothing to the shape.
    if (!RemoveDuplicateBrushPlanes(buildBrush)) {
        ClearBuildBrush();
        return;
    }

    // Side 0 names the content material, while the contents flags are gathered from all sides.
    buildBrush->contentMaterial = buildBrush->sides[0].material;
    buildBrush->contents = dmapMaterialInfo->GetContentFlags(buildBrush->sides[0].material);
    buildBrush->opaque = true;
    for (int i = 1; i < buildBrush->numSides; i++) {
        const koMaterial* m = buildBrush->sides[i].material;
        // A side without a material adds no contents and does not make the brush count as
        // see-through.
        if (m == nullptr) {
            continue;
        }
        buildBrush->contents |= dmapMaterialInfo->GetContentFlags(m);
        if (dmapMaterialInfo->Coverage(m) != DMAP_COVERAGE_OPAQUE) {
            buildBrush->opaque = false;
        }
    }
    // Counted ahead of the checks below, so the total includes portal brushes that are then left
    // out.
    if (buildBrush->contents & DMAP_CONTENTS_AREAPORTAL) {
        c_areaportals++;
    }

    if (!CreateBrushWindings(buildBrush)) {
        ClearBuildBrush();
        return;
    }
    if ((buildBrush->contents & DMAP_CONTENTS_AREAPORTAL) && entityNum != 0) {
        common->Printf("Entity %i, Brush %i: areaportals only allowed in world\n", entityNum,
                       entityPrimitive);
        ClearBuildBrush();
        return;
    }

    // The copy needs windings of its own, because the scratch ones are deleted on the next line.
    bspbrush_s* b = CopyBrush(buildBrush);
    ClearBuildBrush();
    // Set after copying, so that the brush refers to itself and not to the scratch brush.
    b->loadedBrush = b;
    b->entityNum = entityNum;
    b->brushNum = entityPrimitive;
    PushPrimitive(b, nullptr);

    if (fixed && dmapGlobals.verboseEntities) {
        common->Warning("brush %d has degenerate plane equations", entityPrimitive);
    }
}

static void ConvertPatch(const koMapPatch* patch) {
    // Counts each patch handed in, including those that are left out below.
    c_numMapPatches++;
    const koMaterial* material = dmapMaterialInfo->FindMaterial(patch->GetMaterial());
    if (!patch->InsideWorld()) {
        common->Warning("Entity %i, Patch %i: control points outside the world's bounds, patch left out",
                        dmapGlobals.numEntities - 1, entityPrimitive);
        return;
    }

    // The cutting works on a copy, so the map's own patch keeps its control points.
    koSurface_Patch cp(*static_cast<const koSurface_Patch*>(patch));
    int horzSub = 0;
    int vertSub = 0;
    // Within the map's bound on patch triangles: a few bent patches took minutes and gigabytes.
    switch (patchBudget.Tessellate(*patch, cp, 4.0f, true, false, &horzSub, &vertSub)) {
        case koPatchBudget::KEPT:
            break;
        case koPatchBudget::REDUCED:
            common->Warning(
                "Entity %i, Patch %i: the map's patches make more than %lld triangles; it is cut with "
                "%d x %d subdivisions and the patches after it are left out",
                dmapGlobals.numEntities - 1, entityPrimitive, (long long)koPatchBudget::MAX_MAP_PATCH_TRIS,
                horzSub, vertSub);
            break;
        case koPatchBudget::LEFT_OUT:
            common->Warning(
                "Entity %i, Patch %i: the map's patches make more than %lld triangles; it and the patches "
                "after it are left out",
                dmapGlobals.numEntities - 1, entityPrimitive, (long long)koPatchBudget::MAX_MAP_PATCH_TRIS);
            return;
        // No message here: the warning for the patch that used up the budget already said that
        // later ones are left out.
        case koPatchBudget::SPENT:
            return;
    }

    PushPrimitive(nullptr, nullptr);
    // PushPrimitive adds at the head, so the first record is the one just made. It stays in the
    // list without triangles if every index triple is bad.
    primitive_s* prim = uEntity->primitives;
    const bool discrete = material != nullptr && dmapMaterialInfo->IsDiscrete(material);
    const int numVerts = cp.GetNumVertices();
    const int* indexes = cp.GetIndexes();
    // The bound i + 2 ignores an incomplete triple at the end of the indexes.
    for (int i = 0; i + 2 < cp.GetNumIndexes(); i += 3) {
        if (indexes[i] < 0 || indexes[i] >= numVerts || indexes[i + 1] < 0 || indexes[i + 1] >= numVerts ||
            indexes[i + 2] < 0 || indexes[i + 2] >= numVerts) {
            common->Warning("Entity %i, Patch %i: bad triangle index, skipped", dmapGlobals.numEntities - 1,
                            entityPrimitive);
            continue;
        }
        mapTri_s* tri = AllocTri();
        // The corners are rotated by one, which keeps the facing: indexes 5, 6, 7 become corners
        // 6, 7, 5.
        tri->verts[0] = cp[indexes[i + 1]];
        tri->verts[1] = cp[indexes[i + 2]];
        tri->verts[2] = cp[indexes[i]];
        tri->material = material;
        // The map patch is an identity only: it keeps these triangles apart.
        tri->mergeGroup = discrete ? const_cast<koMapPatch*>(patch) : nullptr;
        tri->next = prim->tris;
        prim->tris = tri;
    }
}

// Lights that receive precomputed shadows; the game module fills their
// parameters from the entity's keys as it does for a light entity.
static void CreateMapLights(const koMapFile* map) {
    // Reads the map's entities directly, so it does not depend on which primitives were converted.
    for (int i = 0; i < map->GetNumEntities(); i++) {
        const koDict& args = map->GetEntity(i)->epairs;
        if (koStr::Icmp(args.GetText("classname", ""), "light") != 0) {
            continue;
        }
        if (args.GetBool("noPrelight", "0")) {
            continue;
        }
        // Tested only once a light needs the module, so a map without such lights loads without
        // the warning.
        if (gameEdit == nullptr) {
            // Without the module a light would keep cleared parameters and
            // shadow nothing sensible: leave precomputed shadows out.
            common->Warning("no game module to read map lights; lights get no precomputed shadows");
            return;
        }
        mapLight_t* light = new mapLight_t;
        gameEdit->LightFromSpawnArgs(&args, &light->def.parms);
        // Has to follow the call above, since the derived data is worked out from the parameters
        // it fills in.
        R_DeriveLightData(&light->def);
        koStr::Copynz(light->name, args.GetText("name", ""), sizeof(light->name));
        if (light->name[0] == '\0') {
            const koVec3 origin = light->def.parms.origin;
            // The light is not in dmapGlobals.lights yet, so FreeDMapFile could not reach it; it
            // is released before the error is raised.
            R_FreeLightDefDerivedData(&light->def);
            delete light;
            common->Error("Light at (%f,%f,%f) didn't have a name", origin.x, origin.y, origin.z);
        }
        dmapGlobals.lights.Append(light);
    }
}

bool LoadDMapFile(const char* name) {
    common->Printf("--- LoadDMapFile ---\n");
    common->Printf("loading %s\n", name);

    // On a failed parse the pointer is reset to null, and the planes, entities and counters have
    // not been touched.
    dmapGlobals.mapFile = new koMapFile;
    if (!dmapGlobals.mapFile->Parse(name, false, false)) {
        delete dmapGlobals.mapFile;
        dmapGlobals.mapFile = nullptr;
        common->Warning("Couldn't load map file: '%s'", name);
        return false;
    }

    ClearDmapPlanes();
    dmapGlobals.planes.SetGranularity(1024);
    dmapGlobals.numEntities = 0;
    c_numMapPatches = 0;
    c_areaportals = 0;
    patchBudget.Reset();

    const koMapFile* map = dmapGlobals.mapFile;
    const int count = map->GetNumEntities();
    // Sized once for all map entities, so uEntity stays valid while the array fills. An empty map
    // still gets one slot.
    dmapGlobals.entities =
        static_cast<uEntity_t*>(Mem_ClearedAlloc(sizeof(uEntity_t) * (count > 0 ? count : 1), 2));
    buildBrush = AllocBrush(DMAP_MAX_BUILD_SIDES);

    for (int e = 0; e < count; e++) {
        koMapEntity* mapEnt = map->GetEntity(e);
        uEntity = &dmapGlobals.entities[dmapGlobals.numEntities];
        *uEntity = uEntity_t{};
        uEntity->sourceEntity = mapEnt;
        // Raised before the primitives are converted: the converters take numEntities - 1 as the
        // current entity, and FreeDMapFile then also reaches an entity that was only partly
        // filled.
        dmapGlobals.numEntities++;

        for (entityPrimitive = 0; entityPrimitive < mapEnt->GetNumPrimitives(); entityPrimitive++) {
            const koMapPrimitive* prim = mapEnt->GetPrimitive(entityPrimitive);
            if (prim->GetType() == koMapPrimitive::TYPE_BRUSH) {
                ConvertBrush(static_cast<const koMapBrush*>(prim));
            } else if (prim->GetType() == koMapPrimitive::TYPE_PATCH && !dmapGlobals.noCurves) {
                ConvertPatch(static_cast<const koMapPatch*>(prim));
            }
        }
        // Entity 0 is the world and keeps its cleared origin.
        if (dmapGlobals.numEntities != 1) {
            mapEnt->epairs.GetVector("origin", "", uEntity->origin);
        }
    }

    CreateMapLights(map);

    int brushes = 0;
    int triSurfs = 0;
    koBounds bounds;
    bounds.Clear();
    if (dmapGlobals.numEntities > 0) {
        // Only world primitives are counted here, whereas the patch and areaportal totals cover
        // all entities. The bounds grow by brushes alone; patches do not widen the printed size.
        for (const primitive_s* p = dmapGlobals.entities[0].primitives; p != nullptr; p = p->next) {
            if (p->brush != nullptr) {
                brushes++;
                bounds.AddBounds(p->brush->bounds);
            } else if (p->tris != nullptr) {
                triSurfs++;
            }
        }
    }
    common->Printf("%5i total world brushes\n", brushes);
    common->Printf("%5i total world triSurfs\n", triSurfs);
    common->Printf("%5i patches\n", c_numMapPatches);
    common->Printf("%5i entities\n", dmapGlobals.numEntities);
    common->Printf("%5i planes\n", dmapGlobals.planes.Num());
    common->Printf("%5i areaportals\n", c_areaportals);
    common->Printf("size: %5.0f,%5.0f,%5.0f to %5.0f,%5.0f,%5.0f\n", bounds[0][0], bounds[0][1], bounds[0][2],
                   bounds[1][0], bounds[1][1], bounds[1][2]);
    return true;
}

// Releases the group records with their tris lists; an empty list is fine. The optimizer leaves no
// optimizedTris behind, as it moves them into tris or frees them when it gives a group up.
void FreeOptimizeGroupList(optimizeGroup_s* groups) {
    while (groups != nullptr) {
        optimizeGroup_s* next = groups->next;
        FreeTriList(groups->tris);
        Mem_Free(groups);
        groups = next;
    }
}

// Releases the scratch brush, then each entity's tree, primitives and areas, then the lights.
// Pointers and counts are reset along the way, so nothing is left pointing at released memory.
void FreeDMapFile() {
    // Also called after a stage stopped the compile half way.
    if (buildBrush != nullptr) {
        FreeBrush(buildBrush);
        buildBrush = nullptr;
    }

    for (int i = 0; i < dmapGlobals.numEntities; i++) {
        uEntity_t* ent = &dmapGlobals.entities[i];
        // An entity whose tree was never built passes null here.
        FreeTree(ent->tree);
        ent->tree = nullptr;
        // The head moves on after each release, so the entity's list never starts with a freed
        // record.
        while (ent->primitives != nullptr) {
            primitive_s* next = ent->primitives->next;
            if (ent->primitives->brush != nullptr) {
                FreeBrush(ent->primitives->brush);
            }
            if (ent->primitives->tris != nullptr) {
                FreeTriList(ent->primitives->tris);
            }
            Mem_Free(ent->primitives);
            ent->primitives = next;
        }
        // The areas exist only if the compile got that far, so numAreas is not looked at without
        // them.
        if (ent->areas != nullptr) {
            for (int j = 0; j < ent->numAreas; j++) {
                FreeOptimizeGroupList(ent->areas[j].groups);
            }
            Mem_Free(ent->areas);
            ent->areas = nullptr;
        }
    }
    Mem_Free(dmapGlobals.entities);
    dmapGlobals.entities = nullptr;
    dmapGlobals.numEntities = 0;
    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        // The derived data and the shadow triangles hang off the light, so both go before the
        // light itself.
        R_FreeLightDefDerivedData(&light->def);
        if (light->shadowTris != nullptr) {
            R_FreeStaticTriSurf(light->shadowTris);
        }
        delete light;
    }
    dmapGlobals.lights.Clear();
}
