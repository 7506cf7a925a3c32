#include "tools/mapcompiler/DmapGlobals.h"

#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "library/Heap.h"

dmapGlobals_t dmapGlobals;

areaPortalEntry_t* interAreaPortals = nullptr;
int numInterAreaPortals = 0;
static int interAreaPortalsAllocated = 0;

static const float PLANE_DIST_EPSILON = 0.01f;
static const float PLANE_NORMAL_EPSILON = 0.00001f;

// Nearly axial normals are set exactly axial; true when the normal changed.
static bool SnapPlaneNormal(koVec3& n) {
    const koVec3 before = n;
    n.SnapAxialNormal();
    return n.x != before.x || n.y != before.y || n.z != before.z;
}

int koPlaneSet::FindFloatPlane(const koPlane& original, bool* fixedDegeneracies) {
    koPlane plane = original;
    if (SnapPlaneNormal(plane.Normal())) {
        const float r = std::floor(plane.d + 0.5f);
        if (std::fabs(plane.d - r) < PLANE_DIST_EPSILON) {
            plane.d = r;
        }
        if (fixedDegeneracies != nullptr) {
            *fixedDegeneracies = true;
        }
    }

    // Buckets are 8 units wide; looking in the neighbours too lets planes
    // within the distance epsilon meet across a bucket boundary. Distances
    // past any world's size share one last bucket.
    const float bucket = std::fabs(plane.d) * 0.125f;
    const int key = bucket < float(1 << 30) ? static_cast<int>(bucket) : 1 << 30;
    for (int border = -1; border <= 1; border++) {
        for (int i = hash.First(key + border); i >= 0; i = hash.Next(i)) {
            const koPlane& p = (*this)[i];
            if (std::fabs(p.d - plane.d) > PLANE_DIST_EPSILON) {
                continue;
            }
            if (std::fabs(p.a - plane.a) > PLANE_NORMAL_EPSILON ||
                std::fabs(p.b - plane.b) > PLANE_NORMAL_EPSILON ||
                std::fabs(p.c - plane.c) > PLANE_NORMAL_EPSILON) {
                continue;
            }
            return i;
        }
    }

    if (plane.Type() >= PT_NEG_X && plane.Type() < PT_NO_X) {
        // The positive-axis plane of a pair always gets the even number.
        hash.Add(key, Append(-plane));
        hash.Add(key, Append(plane));
        return Num() - 1;
    }
    hash.Add(key, Append(plane));
    hash.Add(key, Append(-plane));
    return Num() - 2;
}

int FindFloatPlane(const koPlane& plane, bool* fixedDegeneracies) {
    return dmapGlobals.planes.FindFloatPlane(plane, fixedDegeneracies);
}

void ResetDmapGlobals() {
    dmapGlobals.mapBaseName[0] = '\0';
    dmapGlobals.mapFile = nullptr;
    dmapGlobals.planes.Clear();
    dmapGlobals.numEntities = 0;
    dmapGlobals.entities = nullptr;
    dmapGlobals.entityNum = 0;
    dmapGlobals.lights.Clear();
    dmapGlobals.verbose = false;
    dmapGlobals.glview = false;
    dmapGlobals.noOptimize = false;
    dmapGlobals.verboseEntities = false;
    dmapGlobals.noCurves = false;
    dmapGlobals.carve = false;
    dmapGlobals.noModels = false;
    dmapGlobals.noTJunc = false;
    dmapGlobals.noFlood = false;
    dmapGlobals.noClipSides = false;
    dmapGlobals.noLightCarve = false;
    dmapGlobals.shadowOpt = 0;
    dmapGlobals.drawRegion.Clear();
    dmapGlobals.drawflag = false;
    dmapGlobals.totalShadowTris = 0;
    dmapGlobals.totalShadowVerts = 0;
}

void AddInterAreaPortal(const areaPortalEntry_t& entry) {
    if (numInterAreaPortals == interAreaPortalsAllocated) {
        const int grown = interAreaPortalsAllocated == 0 ? 1024 : interAreaPortalsAllocated * 2;
        areaPortalEntry_t* table = static_cast<areaPortalEntry_t*>(
            Mem_ClearedAlloc(grown * static_cast<int>(sizeof(areaPortalEntry_t)), 2));
        if (numInterAreaPortals > 0) {
            std::memcpy(table, interAreaPortals, numInterAreaPortals * sizeof(areaPortalEntry_t));
        }
        Mem_Free(interAreaPortals);
        interAreaPortals = table;
        interAreaPortalsAllocated = grown;
    }
    interAreaPortals[numInterAreaPortals++] = entry;
}

void ClearInterAreaPortals() {
    Mem_Free(interAreaPortals);
    interAreaPortals = nullptr;
    numInterAreaPortals = 0;
    interAreaPortalsAllocated = 0;
}

void Draw_ClearWindow() {}
void DrawWinding(const koWinding*) {}
void DrawAuxWinding(const koWinding*) {}
void GLS_Winding(const koWinding*, int) {}
void GLS_BeginScene() {}
void GLS_EndScene() {}
