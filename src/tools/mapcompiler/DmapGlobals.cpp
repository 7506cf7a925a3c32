#include "tools/mapcompiler/DmapGlobals.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/NameHash.h"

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

// The distance hash puts every plane of a curved surface around one point in
// one chain; the compile's planes are also filed by cells of all four
// components, so finding one looks at its few neighbours only. Cells are
// eight tolerances wide, so a plane within the tolerances of another lies in
// the same cell or the next one along each component.
namespace {

const double PLANE_CELL_TOLERANCES = 8.0;

struct planeCell_t {
    double c[4];
    bool operator==(const planeCell_t& o) const {
        return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
    }
};
struct planeCellHash_t {
    size_t operator()(const planeCell_t& k) const {
        const uint64_t m = koNumberHashMultiplier();
        uint64_t h = 0;
        for (const double c : k.c) {
            uint64_t bits;
            std::memcpy(&bits, &c, sizeof(bits));
            h = (h ^ bits) * m;
        }
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// The cells of dmapGlobals.planes[0 .. indexed).
struct planeCells_t {
    std::unordered_map<planeCell_t, std::vector<int>, planeCellHash_t> cells;
    int indexed = 0;
    int unfiled = 0;  // planes that are not finite, in no cell
};
planeCells_t planeCells;

// The distance key a plane is hashed by; the same for both of a pair.
int DistanceKey(float d) {
    const float bucket = std::fabs(d) * 0.125f;
    return bucket < float(1 << 30) ? static_cast<int>(bucket) : 1 << 30;
}

bool PlaneFinite(const koPlane& plane) {
    return std::isfinite(plane.a) && std::isfinite(plane.b) && std::isfinite(plane.c) && std::isfinite(plane.d);
}

double PlaneComponentTolerance(int c) {
    return c == 3 ? PLANE_DIST_EPSILON : PLANE_NORMAL_EPSILON;
}

double PlaneComponent(const koPlane& plane, int c) {
    return c == 0 ? plane.a : (c == 1 ? plane.b : (c == 2 ? plane.c : plane.d));
}

// +0 for -0, so equal cells hash alike.
double PlaneCell(double v, int c) {
    return std::floor(v / (PLANE_CELL_TOLERANCES * PlaneComponentTolerance(c))) + 0.0;
}

// A difference that is not a number never tells two planes apart.
bool PlanesMatch(const koPlane& p, const koPlane& q) {
    return !(std::fabs(p.d - q.d) > PLANE_DIST_EPSILON || std::fabs(p.a - q.a) > PLANE_NORMAL_EPSILON ||
             std::fabs(p.b - q.b) > PLANE_NORMAL_EPSILON || std::fabs(p.c - q.c) > PLANE_NORMAL_EPSILON);
}

void ClearPlaneCells() {
    planeCells.cells.clear();
    planeCells.indexed = 0;
    planeCells.unfiled = 0;
}

// Files the planes added since the last call; starts again when the set has
// been cleared.
void UpdatePlaneCells(const koPlaneSet& planes) {
    if (planeCells.indexed > planes.Num()) {
        ClearPlaneCells();
    }
    for (; planeCells.indexed < planes.Num(); planeCells.indexed++) {
        const koPlane& plane = planes[planeCells.indexed];
        if (!PlaneFinite(plane)) {
            planeCells.unfiled++;
            continue;
        }
        planeCell_t cell;
        for (int c = 0; c < 4; c++) {
            cell.c[c] = PlaneCell(PlaneComponent(plane, c), c);
        }
        planeCells.cells[cell].push_back(planeCells.indexed);
    }
}

// The plane the walk of the distance chains finds first: the lowest
// distance key, then the newest; -1 when none matches; -2 when the cells
// cannot answer: for a plane that is not finite, or while one is stored,
// which the walk may meet in any chain (a difference that is not a number
// never tells two planes apart).
int FindInCells(const koPlaneSet& planes, const koPlane& plane, int key) {
    if (!PlaneFinite(plane) || planeCells.unfiled > 0) {
        return -2;
    }
    double low[4];
    int span[4];
    for (int c = 0; c < 4; c++) {
        const double v = PlaneComponent(plane, c);
        // widened by the rounding of the float difference the match is decided by
        const double reach = PlaneComponentTolerance(c) * (1.0 + 1e-6);
        low[c] = PlaneCell(v - reach, c);
        span[c] = PlaneCell(v + reach, c) > low[c] ? 2 : 1;
    }
    int best = -1;
    int bestBorder = 0;
    planeCell_t probe;
    for (int corner = 0; corner < span[0] * span[1] * span[2] * span[3]; corner++) {
        int rest = corner;
        for (int c = 0; c < 4; c++) {
            probe.c[c] = low[c] + rest % span[c];
            rest /= span[c];
        }
        auto cell = planeCells.cells.find(probe);
        if (cell == planeCells.cells.end()) {
            continue;
        }
        for (const int i : cell->second) {
            if (!PlanesMatch(planes[i], plane)) {
                continue;
            }
            const int border = DistanceKey(planes[i].d) - key;
            if (border < -1 || border > 1) {
                continue;  // in a chain the walk does not take
            }
            if (best < 0 || border < bestBorder || (border == bestBorder && i > best)) {
                best = i;
                bestBorder = border;
            }
        }
    }
    return best;
}

}  // namespace

int FindFloatPlane(const koPlane& original, bool* fixedDegeneracies) {
    koPlaneSet& planes = dmapGlobals.planes;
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
    const int key = DistanceKey(plane.d);
    UpdatePlaneCells(planes);
    const int found = FindInCells(planes, plane, key);
    if (found >= 0) {
        return found;
    }
    for (int border = -1; border <= 1 && found == -2; border++) {
        for (int i = planes.hash.First(key + border); i >= 0; i = planes.hash.Next(i)) {
            if (PlanesMatch(planes[i], plane)) {
                return i;
            }
        }
    }

    if (plane.Type() >= PT_NEG_X && plane.Type() < PT_NO_X) {
        // The positive-axis plane of a pair always gets the even number.
        planes.hash.Add(key, planes.Append(-plane));
        planes.hash.Add(key, planes.Append(plane));
        return planes.Num() - 1;
    }
    planes.hash.Add(key, planes.Append(plane));
    planes.hash.Add(key, planes.Append(-plane));
    return planes.Num() - 2;
}

void ClearDmapPlanes() {
    dmapGlobals.planes.Clear();
    ClearPlaneCells();
}

void ResetDmapGlobals() {
    dmapGlobals.mapBaseName[0] = '\0';
    dmapGlobals.mapFile = nullptr;
    ClearDmapPlanes();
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
