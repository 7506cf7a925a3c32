#include "tools/mapcompiler/Optimize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/NameHash.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/GridCells.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Tjunctions.h"

koOptDrawHooks* optDrawHooks = nullptr;

namespace {

// A full vertex or edge table stops the compile; the group's working state is
// let go first.
struct koOptOverflow {
    const char* limit;
};

struct crossingNode_t {
    crossingNode_t* next;
    optVertex_s* vertex;
};

struct edgeCandidate_t {
    optVertex_s* v1;
    optVertex_s* v2;
    float length;
};

struct optIsland_t {
    optimizeGroup_s* group;
    optVertex_s* verts;
    optEdge_s* edges;
    optTri_s* tris;
};

struct originalEdge_t {
    optVertex_s* v1;
    optVertex_s* v2;
};

}  // namespace

// The tables are large; they live on the heap, made once on first use.
static std::unique_ptr<optVertex_s[]> optVerts;
static int numOptVerts;
static std::unique_ptr<optEdge_s[]> optEdges;
static int numOptEdges;
static koBounds optBounds;
static originalEdge_t* originalEdges;
static int numOriginalEdges;
static koRandom orandom(0);

// Exact projected position to its vertex, so that lookups stay linear in
// the group size; the first vertex made at a position wins, as a scan would.
static std::unordered_map<uint64_t, int, koNumberHash> optVertexHash;

// What a group being optimised holds outside the tables, released when the
// group ends early.
static crossingNode_t** crossings;
static int numCrossingLists;
static optIsland_t* currentIsland;

static float VecLength(const koVec3& v) {
    const float sq = v.LengthSqr();
    return sq > 0.0f ? sq * koMath::InvSqrt(sq) : 0.0f;
}

static void NormalizeOrKeep(koVec3& v) {
    const float sq = v.LengthSqr();
    if (sq > 0.0f) {
        v *= koMath::InvSqrt(sq);
    }
}

// --- debug drawing ---

static float RandomShade() {
    return (128 + orandom.NextInt() % 127) / 255.0f;
}

static void DrawEdges(const optEdge_s* first, int count, bool islandList) {
    if (!dmapGlobals.drawflag || optDrawHooks == nullptr) {
        return;
    }
    Draw_ClearWindow();
    optDrawHooks->Begin(0, 1.0f, false);
    if (islandList) {
        for (const optEdge_s* e = first; e != nullptr; e = e->nextInIsland) {
            optDrawHooks->Vertex(e->start->projected, koVec3(1, 0, 0));
            optDrawHooks->Vertex(e->end->projected, koVec3(0, 0, 0));
        }
    } else {
        for (int i = 0; i < count; i++) {
            optDrawHooks->Vertex(first[i].start->projected, koVec3(1, 0, 0));
            optDrawHooks->Vertex(first[i].end->projected, koVec3(0, 0, 0));
        }
    }
    optDrawHooks->End();
}

static void DrawLine(const optVertex_s* a, const optVertex_s* b, const koVec3& ca, const koVec3& cb) {
    if (!dmapGlobals.drawflag || optDrawHooks == nullptr) {
        return;
    }
    optDrawHooks->Begin(0, 1.0f, false);
    optDrawHooks->Vertex(a->projected, ca);
    optDrawHooks->Vertex(b->projected, cb);
    optDrawHooks->End();
}

static void DrawOriginalEdges(int highlight) {
    if (!dmapGlobals.drawflag || optDrawHooks == nullptr) {
        return;
    }
    Draw_ClearWindow();
    optDrawHooks->Begin(0, 1.0f, false);
    for (int i = 0; i < numOriginalEdges; i++) {
        optDrawHooks->Vertex(originalEdges[i].v1->projected, koVec3(1, 0, 0));
        optDrawHooks->Vertex(originalEdges[i].v2->projected, koVec3(0, 0, 0));
    }
    optDrawHooks->End();
    DrawLine(originalEdges[highlight].v1, originalEdges[highlight].v2, koVec3(0, 1, 0), koVec3(0, 0, 1));
}

// --- predicates on projected positions ---

static float Cross2D(const koVec3& a, const koVec3& b, const koVec3& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

static bool IsTriangleValid(const optVertex_s* v1, const optVertex_s* v2, const optVertex_s* v3) {
    const koVec3& a = v1->projected;
    const koVec3& b = v2->projected;
    const koVec3& c = v3->projected;
    const bool d1 = Cross2D(a, b, c) > 0.0f;
    const bool d2 = Cross2D(b, c, a) > 0.0f;
    const bool d3 = Cross2D(c, a, b) > 0.0f;
    return d1 && d2 && d3;
}

static bool PointInTri(const koVec3& p, const optVertex_s* v1, const optVertex_s* v2, const optVertex_s* v3) {
    return Cross2D(p, v1->projected, v2->projected) >= 0.0f &&
           Cross2D(p, v2->projected, v3->projected) >= 0.0f &&
           Cross2D(p, v3->projected, v1->projected) >= 0.0f;
}

static bool VertexBetween(const optVertex_s* p, const optVertex_s* a, const optVertex_s* b) {
    return (p->projected - a->projected) * (p->projected - b->projected) < 0.0f;
}

static bool PointsStraddleLine(const optVertex_s* p1, const optVertex_s* p2, const optVertex_s* l1,
                               const optVertex_s* l2) {
    const float c1 = Cross2D(l1->projected, l2->projected, p1->projected);
    const float c2 = Cross2D(l1->projected, l2->projected, p2->projected);
    if (c1 == 0.0f && c2 == 0.0f) {
        const koVec3 dir = l2->projected - l1->projected;
        const float d[4] = {(p1->projected - l1->projected) * dir, (p1->projected - l2->projected) * dir,
                            (p2->projected - l1->projected) * dir, (p2->projected - l2->projected) * dir};
        bool pos = false;
        bool neg = false;
        for (float f : d) {
            pos |= f > 0.0f;
            neg |= f < 0.0f;
        }
        return pos && neg;
    }
    if (p1 == l1 || p1 == l2 || p2 == l1 || p2 == l2) {
        return false;
    }
    if (IsTriangleValid(l1, l2, p1) && IsTriangleValid(l1, l2, p2)) {
        return false;
    }
    if (IsTriangleValid(l1, p1, l2) && IsTriangleValid(l1, p2, l2)) {
        return false;
    }
    return true;
}

static bool EdgesCross(const optVertex_s* a1, const optVertex_s* a2, const optVertex_s* b1,
                       const optVertex_s* b2) {
    if ((a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1)) {
        return true;
    }
    return PointsStraddleLine(a1, a2, b1, b2) && PointsStraddleLine(b1, b2, a1, a2);
}

// Segments whose projected boxes are apart cannot touch. Mends a fault: the
// float crossing test alone can take such a pair for crossing when a point
// lies within rounding of the other segment's line, which split edges at
// false crossings and left holes in optimised surfaces. This test, and the
// cells and grid below, which pair only segments whose boxes meet, come
// first wherever segments are tested for crossing.
static bool BoxesApart(const optVertex_s* a1, const optVertex_s* a2, const optVertex_s* b1,
                       const optVertex_s* b2) {
    for (int i = 0; i < 2; i++) {
        const float amin = std::min(a1->projected[i], a2->projected[i]);
        const float amax = std::max(a1->projected[i], a2->projected[i]);
        const float bmin = std::min(b1->projected[i], b2->projected[i]);
        const float bmax = std::max(b1->projected[i], b2->projected[i]);
        if (amax < bmin || bmax < amin) {
            return true;
        }
    }
    return false;
}

// --- cells over the group's projected bounds, so that work on one item
// looks only at the items near it ---

// Cells over the group in levels: the finest for about `count` items, each
// next `factor` times as wide, up to one of at most `factor` cells a side.
// Returns the number of levels, 0 when the bounds are not finite.
template <typename Level>
static int InitCellLevels(std::vector<Level>& levels, int count, int factor) {
    if (levels.empty()) {
        levels.resize(1);
    }
    if (!levels[0].cells.Init(optBounds, count)) {
        return 0;
    }
    int numLevels = 1;
    while (levels[size_t(numLevels) - 1].cells.cellsX > factor ||
           levels[size_t(numLevels) - 1].cells.cellsY > factor) {
        if (levels.size() == size_t(numLevels)) {
            levels.emplace_back();
        }
        levels[size_t(numLevels)].cells.InitCoarser(levels[size_t(numLevels) - 1].cells, factor);
        numLevels++;
    }
    return numLevels;
}

// Items listed by cell in one block, made in two passes over the items.
template <typename T>
class koOptCellLists {
public:
    void Reset(int numCells) {
        first.assign(static_cast<size_t>(numCells) + 1, 0);
        pending.clear();
    }
    void Add(int cell, T item) {
        pending.emplace_back(cell, item);
        first[static_cast<size_t>(cell) + 1]++;
    }
    void Finish() {
        for (size_t c = 1; c < first.size(); c++) {
            first[c] += first[c - 1];
        }
        items.resize(pending.size());
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (const std::pair<int, T>& p : pending) {
            items[static_cast<size_t>(fill[static_cast<size_t>(p.first)]++)] = p.second;
        }
        pending.clear();
    }
    const T* begin(int cell) const { return items.data() + first[static_cast<size_t>(cell)]; }
    const T* end(int cell) const { return items.data() + first[static_cast<size_t>(cell) + 1]; }

private:
    std::vector<int> first;
    std::vector<std::pair<int, T>> pending;
    std::vector<T> items;
};

// --- a grid of the island's edges, so that a new edge is tested only
// against the edges near its path ---

class koOptEdgeGrid {
public:
    void Build(const optIsland_t* island) {
        active = false;
        int numEdges = 0;
        for (const optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
            numEdges++;
        }
        const double w = static_cast<double>(optBounds[1].x) - optBounds[0].x;
        const double h = static_cast<double>(optBounds[1].y) - optBounds[0].y;
        if (numEdges < 64 || !(w > 0.0) || !(h > 0.0)) {
            return;  // a scan is as quick, and a flat region has no area to divide
        }
        cellSize = std::sqrt(w * h / numEdges);
        cellsX = static_cast<int>(std::min(1024.0, std::ceil(w / cellSize))) + 1;
        cellsY = static_cast<int>(std::min(1024.0, std::ceil(h / cellSize))) + 1;
        cellSize = std::max(w / (cellsX - 1), h / (cellsY - 1));
        originX = optBounds[0].x;
        originY = optBounds[0].y;
        // The cell lists and stamps of earlier islands are reused: an island
        // does not pay an allocation per cell and a clear of every stamp.
        const size_t numCells = static_cast<size_t>(cellsX) * cellsY;
        if (cells.size() < numCells) {
            cells.resize(numCells);
        }
        for (size_t i = 0; i < numCells; i++) {
            cells[i].clear();
        }
        if (stamps.size() != static_cast<size_t>(MAX_OPT_EDGES) || stamp > INT_MAX - 1) {
            stamps.assign(MAX_OPT_EDGES, 0);
            stamp = 0;
        }
        active = true;
        for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
            Add(e);
        }
    }
    void Stop() { active = false; }
    bool Active() const { return active; }

    // Every cell the edge's box reaches, grown by a little, holds it: a
    // segment that meets the edge passes through one of them, even where the
    // meeting point lies on a cell border.
    void Add(optEdge_s* e) {
        const double grow = cellSize * 0.01;
        const int x0 = CellX(std::min(e->start->projected.x, e->end->projected.x) - grow);
        const int x1 = CellX(std::max(e->start->projected.x, e->end->projected.x) + grow);
        const int y0 = CellY(std::min(e->start->projected.y, e->end->projected.y) - grow);
        const int y1 = CellY(std::max(e->start->projected.y, e->end->projected.y) + grow);
        for (int y = y0; y <= y1; y++) {
            for (int x = x0; x <= x1; x++) {
                cells[static_cast<size_t>(y) * cellsX + x].push_back(e);
            }
        }
    }

    // Whether an edge of the grid joins or crosses the segment.
    bool Blocked(const optVertex_s* v1, const optVertex_s* v2) {
        if (stamp == INT_MAX) {
            std::fill(stamps.begin(), stamps.end(), 0);
            stamp = 0;
        }
        stamp++;
        return Walk(v1->projected, v2->projected, [this, v1, v2](int cx, int cy) {
            for (optEdge_s* e : cells[static_cast<size_t>(cy) * cellsX + cx]) {
                int& s = stamps[static_cast<size_t>(e - optEdges.get())];
                if (s == stamp) {
                    continue;
                }
                s = stamp;
                if ((e->start == v1 && e->end == v2) || (e->start == v2 && e->end == v1)) {
                    return true;
                }
                if (BoxesApart(e->start, e->end, v1, v2)) {
                    continue;
                }
                if (PointsStraddleLine(e->start, e->end, v1, v2) &&
                    PointsStraddleLine(v1, v2, e->start, e->end)) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    int CellX(double x) const {
        return std::max(0, std::min(cellsX - 1, static_cast<int>(std::floor((x - originX) / cellSize))));
    }
    int CellY(double y) const {
        return std::max(0, std::min(cellsY - 1, static_cast<int>(std::floor((y - originY) / cellSize))));
    }
    // Visits the cells the segment passes through, from a to b; stops early
    // when the visitor returns true.
    template <typename Visit>
    bool Walk(const koVec3& a, const koVec3& b, Visit visit) const {
        int cx = CellX(a.x);
        int cy = CellY(a.y);
        const int ex = CellX(b.x);
        const int ey = CellY(b.y);
        const double dx = static_cast<double>(b.x) - a.x;
        const double dy = static_cast<double>(b.y) - a.y;
        const int stepX = ex > cx ? 1 : -1;
        const int stepY = ey > cy ? 1 : -1;
        const double inf = 1e300;
        double tMaxX = dx != 0.0 ? ((cx + (stepX > 0 ? 1 : 0)) * cellSize + originX - a.x) / dx : inf;
        double tMaxY = dy != 0.0 ? ((cy + (stepY > 0 ? 1 : 0)) * cellSize + originY - a.y) / dy : inf;
        const double tDeltaX = dx != 0.0 ? cellSize / std::fabs(dx) : inf;
        const double tDeltaY = dy != 0.0 ? cellSize / std::fabs(dy) : inf;
        if (visit(cx, cy)) {
            return true;
        }
        while (cx != ex || cy != ey) {
            if (cy == ey || (cx != ex && tMaxX < tMaxY)) {
                cx += stepX;
                tMaxX += tDeltaX;
            } else {
                cy += stepY;
                tMaxY += tDeltaY;
            }
            if (visit(cx, cy)) {
                return true;
            }
        }
        return false;
    }

    bool active = false;
    double cellSize = 1.0;
    double originX = 0.0;
    double originY = 0.0;
    int cellsX = 0;
    int cellsY = 0;
    std::vector<std::vector<optEdge_s*>> cells;
    std::vector<int> stamps;
    int stamp = 0;
};

static koOptEdgeGrid edgeGrid;

// --- vertices and edges ---

static uint64_t ProjectedKey(float x, float y) {
    // -0 and 0 are the same position
    if (x == 0.0f) {
        x = 0.0f;
    }
    if (y == 0.0f) {
        y = 0.0f;
    }
    uint32_t bx;
    uint32_t by;
    std::memcpy(&bx, &x, 4);
    std::memcpy(&by, &y, 4);
    return (static_cast<uint64_t>(bx) << 32) | by;
}

optVertex_s* FindOptVertex(const koDrawVert* v, optimizeGroup_s* group) {
    const float x = v->position * group->axis[0];
    const float y = v->position * group->axis[1];
    const uint64_t key = ProjectedKey(x, y);
    // NaN positions never match, as an equality scan would not.
    if (x == x && y == y) {
        auto found = optVertexHash.find(key);
        if (found != optVertexHash.end()) {
            return &optVerts[found->second];
        }
    }
    if (numOptVerts == MAX_OPT_VERTEXES) {
        throw koOptOverflow{"MAX_OPT_VERTEXES"};
    }
    optVertex_s* vert = &optVerts[numOptVerts];
    std::memset(static_cast<void*>(vert), 0, sizeof(*vert));
    vert->drawVert = *v;
    vert->projected.Set(x, y, 0.0f);
    optBounds.AddPoint(vert->projected);
    if (x == x && y == y) {
        optVertexHash.emplace(key, numOptVerts);
    }
    numOptVerts++;
    return vert;
}

static optVertex_s* OtherEnd(const optEdge_s* e, const optVertex_s* v) {
    return e->start == v ? e->end : (e->end == v ? e->start : nullptr);
}

static optEdge_s* NextInChain(const optEdge_s* e, const optVertex_s* v) {
    return e->start == v ? e->startNext : e->endNext;
}

static void LinkEdgeToVerts(optEdge_s* e) {
    e->startNext = e->start->edgeChain;
    e->start->edgeChain = e;
    e->endNext = e->end->edgeChain;
    e->end->edgeChain = e;
}

static optEdge_s* NewEdge(optVertex_s* v1, optVertex_s* v2) {
    if (numOptEdges == MAX_OPT_EDGES) {
        throw koOptOverflow{"MAX_OPT_EDGES"};
    }
    optEdge_s* e = &optEdges[numOptEdges++];
    std::memset(static_cast<void*>(e), 0, sizeof(*e));
    e->start = v1;
    e->end = v2;
    LinkEdgeToVerts(e);
    return e;
}

void AddEdgeIfNotAlready(optVertex_s* v1, optVertex_s* v2) {
    for (optEdge_s* e = v1->edgeChain; e != nullptr;) {
        if ((e->start == v1 && e->end == v2) || (e->start == v2 && e->end == v1)) {
            return;
        }
        if (e->start == v1) {
            e = e->startNext;
        } else if (e->end == v1) {
            e = e->endNext;
        } else {
            common->Error("SplitEdgeByList: bad edge link");
        }
    }
    NewEdge(v1, v2);
}

static void RemoveEdgeFromVert(optEdge_s* e1, optVertex_s* vert) {
    if (vert == nullptr) {
        return;
    }
    optEdge_s** prev = &vert->edgeChain;
    while (*prev != nullptr) {
        optEdge_s* e = *prev;
        if (e == e1) {
            *prev = e1->start == vert ? e1->startNext : e1->endNext;
            return;
        }
        if (e->start == vert) {
            prev = &e->startNext;
        } else if (e->end == vert) {
            prev = &e->endNext;
        } else {
            common->Error("RemoveEdgeFromVert: vert not found");
        }
    }
}

static void RemoveEdgeFromIsland(optIsland_t* island, optEdge_s* e, optEdge_s** link = nullptr) {
    RemoveEdgeFromVert(e, e->start);
    RemoveEdgeFromVert(e, e->end);
    if (link != nullptr && *link == e) {
        *link = e->nextInIsland;
        return;
    }
    for (optEdge_s** prev = &island->edges; *prev != nullptr; prev = &(*prev)->nextInIsland) {
        if (*prev == e) {
            *prev = e->nextInIsland;
            return;
        }
    }
    common->Error("RemoveEdgeFromIsland: couldn't free edge");
}

static optEdge_s* FindIslandEdge(const optIsland_t* island, const optVertex_s* a, const optVertex_s* b) {
    for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
        if ((e->start == a && e->end == b) || (e->start == b && e->end == a)) {
            return e;
        }
    }
    return nullptr;
}

// --- original edges and their crossings ---

// Whether every projected position is finite and small enough that
// distances between them are too; the cell searches rely on it, and a group
// with others takes the full scans.
static bool AllProjectedFinite() {
    for (int i = 0; i < numOptVerts; i++) {
        if (!(std::fabs(optVerts[i].projected.x) < 1e15f) || !(std::fabs(optVerts[i].projected.y) < 1e15f)) {
            return false;
        }
    }
    return true;
}

// The original edges by cell, for the search of the edges whose boxes meet
// an edge's box. The cells come in levels, each four times as wide as the
// one below; an edge's home is the finest level where its box reaches few
// cells. It is listed there, and in the cells its box reaches on every
// coarser level, as an edge reaching them from below. Listing every edge on
// the finest level filed edges that span the group, as the sides of nested
// brushes do, in every cell: their number squared, gigabytes.
long long c_optEdgeListings;

class koOptEdgeLevels {
public:
    // False when the edges are too few or a position too large for cells;
    // the caller then tests every pair.
    bool Build() {
        numLevels = 0;
        if (numOriginalEdges < 64 || !AllProjectedFinite()) {
            return false;
        }
        numLevels = InitCellLevels(levels, numOriginalEdges, LEVEL_FACTOR);
        if (numLevels == 0) {
            return false;
        }
        for (int l = 0; l < numLevels; l++) {
            levels[size_t(l)].home.Reset(levels[size_t(l)].cells.Count());
            levels[size_t(l)].fromBelow.Reset(levels[size_t(l)].cells.Count());
        }
        homeLevel.assign(static_cast<size_t>(numOriginalEdges), 0);
        for (int i = 0; i < numOriginalEdges; i++) {
            int home = 0;
            while (home + 1 < numLevels && CellsOfBox(home, i) > MAX_CELLS_PER_EDGE) {
                home++;
            }
            homeLevel[static_cast<size_t>(i)] = home;
            ForEachCell(home, i, [&](int cell) {
                levels[size_t(home)].home.Add(cell, i);
                c_optEdgeListings++;
            });
            for (int l = home + 1; l < numLevels; l++) {
                ForEachCell(l, i, [&](int cell) {
                    levels[size_t(l)].fromBelow.Add(cell, i);
                    c_optEdgeListings++;
                });
            }
        }
        for (int l = 0; l < numLevels; l++) {
            levels[size_t(l)].home.Finish();
            levels[size_t(l)].fromBelow.Finish();
        }
        return true;
    }
    // Visits every edge, `i` among them, whose box may meet the box of edge
    // `i`: those at home on its level or finer in the cells it reaches on
    // its own level, and those at home on coarser levels in the cells it
    // reaches there. Two boxes that meet share a cell on every level.
    template <typename Visit>
    void ForEachNear(int i, Visit visit) const {
        const int home = homeLevel[static_cast<size_t>(i)];
        const level_t& own = levels[size_t(home)];
        ForEachCell(home, i, [&](int cell) {
            for (const int* at = own.home.begin(cell); at != own.home.end(cell); at++) {
                visit(*at);
            }
            for (const int* at = own.fromBelow.begin(cell); at != own.fromBelow.end(cell); at++) {
                visit(*at);
            }
        });
        for (int l = home + 1; l < numLevels; l++) {
            const level_t& coarser = levels[size_t(l)];
            ForEachCell(l, i, [&](int cell) {
                for (const int* at = coarser.home.begin(cell); at != coarser.home.end(cell); at++) {
                    visit(*at);
                }
            });
        }
    }

private:
    static const int LEVEL_FACTOR = 4;
    static const int MAX_CELLS_PER_EDGE = 16;
    struct level_t {
        koOptCells cells;
        koOptCellLists<int> home;
        koOptCellLists<int> fromBelow;
    };
    struct cellBox_t {
        int x0, x1, y0, y1;
    };
    cellBox_t BoxOf(int level, int edge) const {
        const koOptCells& cells = levels[size_t(level)].cells;
        const optVertex_s* a = originalEdges[edge].v1;
        const optVertex_s* b = originalEdges[edge].v2;
        return {cells.X(std::min(a->projected.x, b->projected.x)),
                cells.X(std::max(a->projected.x, b->projected.x)),
                cells.Y(std::min(a->projected.y, b->projected.y)),
                cells.Y(std::max(a->projected.y, b->projected.y))};
    }
    long long CellsOfBox(int level, int edge) const {
        const cellBox_t box = BoxOf(level, edge);
        return static_cast<long long>(box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1);
    }
    template <typename Visit>
    void ForEachCell(int level, int edge, Visit visit) const {
        const koOptCells& cells = levels[size_t(level)].cells;
        const cellBox_t box = BoxOf(level, edge);
        for (int y = box.y0; y <= box.y1; y++) {
            for (int x = box.x0; x <= box.x1; x++) {
                visit(cells.Index(x, y));
            }
        }
    }

    std::vector<level_t> levels;
    int numLevels = 0;
    std::vector<int> homeLevel;
};

static void AddOriginalEdges(optimizeGroup_s* group) {
    if (dmapGlobals.verbose) {
        common->Printf("----\n");
        common->Printf("%6i original tris\n", CountTriList(group->tris));
    }
    std::unordered_map<uint32_t, bool, koNumberHash> seen;
    for (mapTri_s* tri = group->tris; tri != nullptr; tri = tri->next) {
        for (int i = 0; i < 3; i++) {
            tri->optVertex[i] = FindOptVertex(&tri->verts[i], group);
        }
        if (!IsTriangleValid(tri->optVertex[0], tri->optVertex[1], tri->optVertex[2])) {
            common->Printf("WARNING: backwards triangle in input!\n");
            continue;
        }
        for (int i = 0; i < 3; i++) {
            optVertex_s* v1 = tri->optVertex[i];
            optVertex_s* v2 = tri->optVertex[(i + 1) % 3];
            if (v1 == v2) {
                continue;
            }
            const uint32_t a = static_cast<uint32_t>(v1 - optVerts.get());
            const uint32_t b = static_cast<uint32_t>(v2 - optVerts.get());
            const uint32_t key = std::min(a, b) << 16 | std::max(a, b);
            if (!seen.emplace(key, true).second) {
                continue;
            }
            originalEdges[numOriginalEdges].v1 = v1;
            originalEdges[numOriginalEdges].v2 = v2;
            numOriginalEdges++;
        }
    }
}

static void PushCrossing(int edge, optVertex_s* v) {
    crossingNode_t* node = static_cast<crossingNode_t*>(Mem_ClearedAlloc(sizeof(crossingNode_t), 2));
    node->vertex = v;
    node->next = crossings[edge];
    crossings[edge] = node;
}

static void FreeCrossings() {
    if (crossings == nullptr) {
        return;
    }
    for (int i = 0; i < numCrossingLists; i++) {
        while (crossings[i] != nullptr) {
            crossingNode_t* next = crossings[i]->next;
            Mem_Free(crossings[i]);
            crossings[i] = next;
        }
    }
    Mem_Free(crossings);
    crossings = nullptr;
    numCrossingLists = 0;
}

void SplitOriginalEdgesAtCrossings(optimizeGroup_s* group) {
    dmapGlobals.drawRegion = optBounds;
    dmapGlobals.drawRegion[0].x -= 2;
    dmapGlobals.drawRegion[0].y -= 2;
    dmapGlobals.drawRegion[1].x += 2;
    dmapGlobals.drawRegion[1].y += 2;
    const int numOriginalVerts = numOptVerts;

    numCrossingLists = numOriginalEdges;
    crossings = static_cast<crossingNode_t**>(
        Mem_ClearedAlloc(static_cast<int>(sizeof(crossingNode_t*)) * std::max(numOriginalEdges, 1), 2));

    // Only edges whose boxes meet can cross; the others are skipped, the
    // pairs still taken in the order of a full scan.
    koOptEdgeLevels byCell;
    const bool indexed = byCell.Build();
    std::vector<int> stamps;
    std::vector<int> near;
    if (indexed) {
        stamps.assign(static_cast<size_t>(numOriginalEdges), -1);
    }

    for (int i = 0; i < numOriginalEdges; i++) {
        if (dmapGlobals.drawflag) {
            DrawOriginalEdges(i);
        }
        optVertex_s* a = originalEdges[i].v1;
        optVertex_s* b = originalEdges[i].v2;
        near.clear();
        if (indexed) {
            byCell.ForEachNear(i, [&](int j) {
                if (j > i && stamps[static_cast<size_t>(j)] != i) {
                    stamps[static_cast<size_t>(j)] = i;
                    near.push_back(j);
                }
            });
            std::sort(near.begin(), near.end());
        } else {
            for (int j = i + 1; j < numOriginalEdges; j++) {
                near.push_back(j);
            }
        }
        for (int j : near) {
            optVertex_s* c = originalEdges[j].v1;
            optVertex_s* d = originalEdges[j].v2;
            if (BoxesApart(a, b, c, d) || !EdgesCross(a, b, c, d)) {
                continue;
            }
            const koVec3& A = a->projected;
            const koVec3& B = b->projected;
            const koVec3& C = c->projected;
            const koVec3& D = d->projected;
            const float m = (A.x - C.x) * (A.y - D.y) - (A.y - C.y) * (A.x - D.x);
            const float w = (B.x - C.x) * (B.y - D.y) - (B.y - C.y) * (B.x - D.x);
            const float denom = m - w;
            if (denom != 0.0f) {
                const float f = m / denom;
                koDrawVert v;
                std::memset(static_cast<void*>(&v), 0, sizeof(v));
                const koDrawVert& va = a->drawVert;
                const koDrawVert& vb = b->drawVert;
                v.position = va.position * (1.0f - f) + vb.position * f;
                v.normal = va.normal * (1.0f - f) + vb.normal * f;
                NormalizeOrKeep(v.normal);
                v.texCoord.x = static_cast<float>(va.texCoord.x * (1.0 - f) + vb.texCoord.x * f);
                v.texCoord.y = static_cast<float>(va.texCoord.y * (1.0 - f) + vb.texCoord.y * f);
                optVertex_s* newVert = FindOptVertex(&v, group);
                if (newVert != a && newVert != b) {
                    PushCrossing(i, newVert);
                }
                if (newVert != c && newVert != d) {
                    PushCrossing(j, newVert);
                }
            } else {
                if (VertexBetween(c, a, b)) {
                    PushCrossing(i, c);
                }
                if (VertexBetween(d, a, b)) {
                    PushCrossing(i, d);
                }
                if (VertexBetween(a, c, d)) {
                    PushCrossing(j, a);
                }
                if (VertexBetween(b, c, d)) {
                    PushCrossing(j, b);
                }
            }
        }
    }

    std::vector<optVertex_s*> sorted;
    for (int i = 0; i < numOriginalEdges; i++) {
        sorted.clear();
        sorted.push_back(originalEdges[i].v1);
        sorted.push_back(originalEdges[i].v2);
        for (crossingNode_t* c = crossings[i]; c != nullptr; c = c->next) {
            sorted.push_back(c->vertex);
        }
        const int n = static_cast<int>(sorted.size());
        for (int k = 0; k < n; k++) {
            for (int l = k + 1; l < n; l++) {
                optVertex_s* v1 = sorted[k];
                optVertex_s* v2 = sorted[l];
                if (v1 == v2) {
                    continue;
                }
                bool blocked = false;
                for (int m = 0; m < n && !blocked; m++) {
                    optVertex_s* v3 = sorted[m];
                    blocked = v3 != v1 && v3 != v2 && VertexBetween(v3, v1, v2);
                }
                if (!blocked) {
                    AddEdgeIfNotAlready(v1, v2);
                }
            }
        }
    }
    FreeCrossings();
    Mem_Free(originalEdges);
    originalEdges = nullptr;

    // Every pair of equal edges is reported once; none is expected.
    std::unordered_map<uint32_t, int, koNumberHash> pairs;
    for (int i = 0; i < numOptEdges; i++) {
        const uint32_t a = static_cast<uint32_t>(optEdges[i].start - optVerts.get());
        const uint32_t b = static_cast<uint32_t>(optEdges[i].end - optVerts.get());
        const uint32_t key = std::min(a, b) << 16 | std::max(a, b);
        int& earlier = pairs[key];
        for (int k = 0; k < earlier; k++) {
            common->Printf("duplicated optEdge\n");
        }
        earlier++;
    }

    if (dmapGlobals.verbose) {
        common->Printf("%6i original edges\n", numOriginalEdges);
        common->Printf("%6i edges after splits\n", numOptEdges);
        common->Printf("%6i original vertexes\n", numOriginalVerts);
        common->Printf("%6i vertexes after splits\n", numOptVerts);
    }
}

// --- the island and its triangulation ---

static void CreateOptIsland(optIsland_t* island, optimizeGroup_s* group) {
    std::memset(static_cast<void*>(island), 0, sizeof(*island));
    island->group = group;
    for (int i = 0; i < numOptVerts; i++) {
        optVerts[i].nextInIsland = island->verts;
        island->verts = &optVerts[i];
    }
    for (int i = 0; i < numOptEdges; i++) {
        optEdges[i].nextInIsland = island->edges;
        island->edges = &optEdges[i];
    }
}

static bool TryAddNewEdge(optVertex_s* v1, optVertex_s* v2, optIsland_t* island) {
    // An existing edge between the two lies in both chains: a short walk.
    for (optEdge_s* e = v1->edgeChain; e != nullptr; e = NextInChain(e, v1)) {
        if (OtherEnd(e, v1) == v2) {
            return false;
        }
        if (OtherEnd(e, v1) == nullptr) {
            break;
        }
    }
    if (edgeGrid.Active()) {
        if (edgeGrid.Blocked(v1, v2)) {
            return false;
        }
    } else {
        for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
            if ((e->start == v1 && e->end == v2) || (e->start == v2 && e->end == v1)) {
                return false;
            }
            if (BoxesApart(e->start, e->end, v1, v2)) {
                continue;
            }
            if (PointsStraddleLine(e->start, e->end, v1, v2) &&
                PointsStraddleLine(v1, v2, e->start, e->end)) {
                return false;
            }
        }
    }
    optEdge_s* e = NewEdge(v1, v2);
    e->nextInIsland = island->edges;
    island->edges = e;
    if (edgeGrid.Active()) {
        edgeGrid.Add(e);
    }
    if (dmapGlobals.drawflag) {
        const float g = RandomShade();
        DrawLine(v1, v2, koVec3(0, g, 0), koVec3(0, g, 0));
    }
    return true;
}

static int LengthSort(const void* a, const void* b) {
    const float la = static_cast<const edgeCandidate_t*>(a)->length;
    const float lb = static_cast<const edgeCandidate_t*>(b)->length;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// What one vertex's own edges shut off: between two neighbouring edges less
// than half a turn apart whose far ends are joined by an edge, a triangle
// closes the sector, and a segment from the vertex that reaches past its far
// corners crosses the joining edge.
class koOptSectors {
public:
    void Build(const optVertex_s* v) {
        ends.clear();
        for (const optEdge_s* e = v->edgeChain; e != nullptr; e = NextInChain(e, v)) {
            const optVertex_s* o = OtherEnd(e, v);
            if (o == nullptr) {
                break;
            }
            ends.push_back(End{o, Angle(v, o), 0.0f});
        }
        std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.angle < b.angle; });
        open = ends.size() < 3;
        anyClosed = false;
        for (size_t i = 0; i < ends.size(); i++) {
            const End& a = ends[i];
            const End& b = ends[(i + 1) % ends.size()];
            ends[i].reach = ends.size() < 3 ? -1.0f : SectorReach(v, a.vertex, b.vertex);
            open |= ends[i].reach < 0.0f;
            anyClosed |= ends[i].reach >= 0.0f;
        }
    }
    // Whether a segment from the vertex to `to`, `length` long, is sure to
    // cross one of the closing edges.
    bool ShutOff(const optVertex_s* v, const optVertex_s* to, float length) const {
        if (!anyClosed) {
            return false;
        }
        const double angle = Angle(v, to);
        size_t i = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), angle,
                                                        [](double x, const End& e) { return x < e.angle; }) -
                                       ends.begin());
        const size_t before = i == 0 ? ends.size() - 1 : i - 1;
        const size_t after = i == ends.size() ? 0 : i;
        if (Near(ends[before].angle, angle) || Near(ends[after].angle, angle)) {
            return false;  // along an edge, or nearly: left to the exact test
        }
        return ends[before].reach >= 0.0f && length > ends[before].reach;
    }
    bool Open() const { return open; }
    // Whether some sector stays open, or some closed one reaches that far.
    bool Reaches(float length) const {
        if (open) {
            return true;
        }
        for (const End& e : ends) {
            if (length <= e.reach) {
                return true;
            }
        }
        return false;
    }

private:
    struct End {
        const optVertex_s* vertex;
        double angle;
        float reach;  // how far the sector's triangle reaches; -1: open
    };
    static bool Near(double a, double b) {
        const double d = std::fabs(a - b);
        return d < 1e-9 || std::fabs(d - 2.0 * M_PI) < 1e-9;
    }
    static double Angle(const optVertex_s* from, const optVertex_s* to) {
        return std::atan2(static_cast<double>(to->projected.y) - from->projected.y,
                          static_cast<double>(to->projected.x) - from->projected.x);
    }
    static float SectorReach(const optVertex_s* v, const optVertex_s* a, const optVertex_s* b) {
        const float la = VecLength(a->projected - v->projected);
        const float lb = VecLength(b->projected - v->projected);
        // well short of half a turn, so rounding cannot open the sector
        if (!(Cross2D(v->projected, a->projected, b->projected) > 1e-3f * la * lb)) {
            return -1.0f;
        }
        bool joined = false;
        for (const optEdge_s* e = a->edgeChain; e != nullptr && !joined; e = NextInChain(e, a)) {
            joined = OtherEnd(e, a) == b;
        }
        return joined ? std::max(la, lb) * 1.001f + 1e-3f : FaceReach(v, a, b);
    }
    // The sector from a to b opens into a face of the edges: walked with the
    // face on the left, from v to a and on, turning at each vertex to the
    // edge next clockwise, back to v from b. A bounded face (its walk goes
    // round counter-clockwise) holds every point a segment from v reaches
    // without crossing its outline, and lies within its corners. -1 when the
    // face is not bounded, too long to walk, or a turn is not clear-cut.
    static float FaceReach(const optVertex_s* v, const optVertex_s* a, const optVertex_s* b) {
        constexpr int MAX_STEPS = 64;
        const optVertex_s* from = v;
        const optVertex_s* at = a;
        double area = 0.0;
        float reach = 0.0f;
        for (int step = 0; step < MAX_STEPS; step++) {
            area += static_cast<double>(from->projected.x) * at->projected.y -
                    static_cast<double>(at->projected.x) * from->projected.y;
            if (at == v) {
                // back at v through the sector's other end: the walk went round
                return from == b && area > 0.0 ? reach * 1.001f + 1e-3f : -1.0f;
            }
            reach = std::max(reach, VecLength(at->projected - v->projected));
            const double back = Angle(at, from);
            const optVertex_s* next = nullptr;
            double turn = 0.0;
            bool clear = true;
            for (const optEdge_s* e = at->edgeChain; e != nullptr; e = NextInChain(e, at)) {
                const optVertex_s* o = OtherEnd(e, at);
                if (o == nullptr) {
                    return -1.0f;
                }
                double t = back - Angle(at, o);
                while (t <= 0.0) {
                    t += 2.0 * M_PI;
                }
                if (next != nullptr && std::fabs(t - turn) < 1e-9) {
                    clear = false;
                }
                if (next == nullptr || t < turn) {
                    next = o;
                    turn = t;
                }
            }
            if (!clear || next == nullptr) {
                return -1.0f;
            }
            from = at;
            at = next;
        }
        return -1.0f;
    }
    std::vector<End> ends;
    bool open = true;
    bool anyClosed = false;
};

struct orderedCandidate_t {
    edgeCandidate_t edge;
    int first;  // positions in the island's vertex order
    int second;
};

// The candidates of AddInteriorEdges without testing every pair: they are
// taken in bands of length, shortest first, each band in the order a sort of
// all pairs by length would give (equal lengths in the island's pair order).
// A pair that the edges present when its band starts block, or that a closed
// sector of either end shuts off, would be refused in its turn, so it is
// left out. Returns the number of edges added.
static int AddInteriorEdgesByLength(optIsland_t* island, const std::vector<optVertex_s*>& order) {
    const int n = static_cast<int>(order.size());
    koOptCells cells;
    if (!cells.Init(optBounds, n)) {
        return -1;
    }
    koOptCellLists<int> inCell;
    inCell.Reset(cells.Count());
    for (int k = 0; k < n; k++) {
        inCell.Add(cells.Index(cells.X(order[k]->projected.x), cells.Y(order[k]->projected.y)), k);
    }
    inCell.Finish();
    const double w = static_cast<double>(optBounds[1].x) - optBounds[0].x;
    const double h = static_cast<double>(optBounds[1].y) - optBounds[0].y;
    const double longest = std::sqrt(w * w + h * h) * 1.001 + 1.0;

    std::vector<koOptSectors> sectors(static_cast<size_t>(n));
    std::vector<orderedCandidate_t> band;
    int added = 0;
    double low = 0.0;
    double high = cells.size;
    for (;;) {
        const bool last = high > longest;
        // a closed vertex stays closed: edges are only added
        for (int k = 0; k < n; k++) {
            if (sectors[static_cast<size_t>(k)].Open()) {
                sectors[static_cast<size_t>(k)].Build(order[k]);
            }
        }
        band.clear();
        const double reach = last ? longest : high * 1.0001 + 1e-3;
        for (int k = 0; k < n; k++) {
            const koOptSectors& qs = sectors[static_cast<size_t>(k)];
            if (!qs.Reaches(static_cast<float>(low))) {
                continue;
            }
            optVertex_s* q = order[k];
            const int x0 = cells.X(q->projected.x - reach);
            const int x1 = cells.X(q->projected.x + reach);
            const int y0 = cells.Y(q->projected.y - reach);
            const int y1 = cells.Y(q->projected.y + reach);
            for (int cy = y0; cy <= y1; cy++) {
                for (int cx = x0; cx <= x1; cx++) {
                    if (!cells.MayHoldBetween(cx, cy, q->projected.x, q->projected.y, low, reach)) {
                        continue;
                    }
                    const int cell = cells.Index(cx, cy);
                    for (const int* at = inCell.begin(cell); at != inCell.end(cell); at++) {
                        const int m = *at;
                        if (m <= k) {
                            continue;
                        }
                        optVertex_s* r = order[m];
                        const float length = VecLength(q->projected - r->projected);
                        if (length < low || (!last && length >= high)) {
                            continue;
                        }
                        if (qs.ShutOff(q, r, length) ||
                            sectors[static_cast<size_t>(m)].ShutOff(r, q, length) || edgeGrid.Blocked(q, r)) {
                            continue;
                        }
                        band.push_back(orderedCandidate_t{edgeCandidate_t{q, r, length}, k, m});
                    }
                }
            }
        }
        std::sort(band.begin(), band.end(), [](const orderedCandidate_t& a, const orderedCandidate_t& b) {
            if (a.edge.length != b.edge.length) {
                return a.edge.length < b.edge.length;
            }
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
        for (const orderedCandidate_t& c : band) {
            if (TryAddNewEdge(c.edge.v1, c.edge.v2, island)) {
                added++;
            }
        }
        if (last) {
            return added;
        }
        low = high;
        high *= 2.0;
    }
}

static void AddInteriorEdges(optIsland_t* island) {
    std::vector<optVertex_s*> order;
    for (optVertex_s* v = island->verts; v != nullptr; v = v->nextInIsland) {
        if (v->edgeChain != nullptr) {
            order.push_back(v);
        }
    }
    if (dmapGlobals.drawflag && optDrawHooks != nullptr) {
        optDrawHooks->Begin(1, 3.0f, true);
        for (optVertex_s* v = island->verts; v != nullptr; v = v->nextInIsland) {
            optDrawHooks->Vertex(v->projected, koVec3(0.3f, 0.3f, 0.3f));
        }
        optDrawHooks->End();
    }
    const int64_t n = static_cast<int64_t>(order.size());
    const int tested = static_cast<int>(n * (n - 1) / 2);
    // Edges are only added from here on, so a pair that an edge already
    // joins or crosses would be refused in its turn: it is left out of the
    // candidates, which keeps their list short on large groups.
    edgeGrid.Build(island);
    int added = edgeGrid.Active() && AllProjectedFinite() ? AddInteriorEdgesByLength(island, order) : -1;
    if (added < 0) {
        std::vector<edgeCandidate_t> candidates;
        for (size_t k = 0; k < order.size(); k++) {
            for (size_t m = k + 1; m < order.size(); m++) {
                optVertex_s* q = order[k];
                optVertex_s* r = order[m];
                if (edgeGrid.Active() && edgeGrid.Blocked(q, r)) {
                    continue;
                }
                candidates.push_back(edgeCandidate_t{q, r, VecLength(q->projected - r->projected)});
            }
        }
        if (!candidates.empty()) {
            std::qsort(candidates.data(), candidates.size(), sizeof(edgeCandidate_t), LengthSort);
        }
        added = 0;
        for (const edgeCandidate_t& c : candidates) {
            if (TryAddNewEdge(c.v1, c.v2, island)) {
                added++;
            }
        }
    }
    edgeGrid.Stop();
    if (dmapGlobals.verbose) {
        common->Printf("%6i tested segments\n", tested);
        common->Printf("%6i added interior edges\n", added);
    }
    DrawEdges(island->edges, 0, true);
}

// The group's own triangles by cell, for the test whether a new triangle's
// centre is covered. A triangle is listed in every cell its box reaches,
// grown by more than the rounding of the inside test can carry a point out
// of it: that rounding grows with the square of the triangle's size over its
// least height. Triangles too flat for such a bound, and backwards ones, are
// tried for every point. The cells come in levels, each four times as wide as
// the one below, and a triangle is listed on the finest level where it
// reaches few cells: triangles that each cover the whole group, as the
// coincident sides of stacked brushes do, would otherwise fill every cell of
// the finest level, their number squared.
class koOptCoverIndex {
public:
    void Build(const optimizeGroup_s* group) {
        everywhere.clear();
        int count = 0;
        for (const mapTri_s* t = group->tris; t != nullptr; t = t->next) {
            count++;
        }
        numLevels = 0;
        if (count < 64 || !AllProjectedFinite()) {
            return;
        }
        numLevels = InitCellLevels(levels, count, LEVEL_FACTOR);
        if (numLevels == 0) {
            return;
        }
        for (int l = 0; l < numLevels; l++) {
            levels[size_t(l)].inCell.Reset(levels[size_t(l)].cells.Count());
        }
        const double extent = std::max({std::fabs(optBounds[0].x), std::fabs(optBounds[0].y),
                                        std::fabs(optBounds[1].x), std::fabs(optBounds[1].y), 1.0f});
        for (const mapTri_s* t = group->tris; t != nullptr; t = t->next) {
            const koVec3& a = t->optVertex[0]->projected;
            const koVec3& b = t->optVertex[1]->projected;
            const koVec3& c = t->optVertex[2]->projected;
            const double longest = std::max({VecLength(b - a), VecLength(c - b), VecLength(a - c)});
            const double height = longest > 0.0 ? Cross2D(a, b, c) / longest : 0.0;
            if (!IsTriangleValid(t->optVertex[0], t->optVertex[1], t->optVertex[2]) ||
                !(height >= 1e-3 * longest) || !(height >= 0.1) || !(height >= extent * 1e-5)) {
                everywhere.push_back(t);
                continue;
            }
            const double grow = 1e-5 * longest * longest / height + extent * 1e-5 + 1e-3;
            const double minX = std::min({a.x, b.x, c.x}) - grow;
            const double maxX = std::max({a.x, b.x, c.x}) + grow;
            const double minY = std::min({a.y, b.y, c.y}) - grow;
            const double maxY = std::max({a.y, b.y, c.y}) + grow;
            for (int l = 0; l < numLevels; l++) {
                const koOptCells& cells = levels[size_t(l)].cells;
                const int x0 = cells.X(minX);
                const int x1 = cells.X(maxX);
                const int y0 = cells.Y(minY);
                const int y1 = cells.Y(maxY);
                // the coarsest level holds any triangle in few cells
                if (l + 1 < numLevels && (x1 - x0 + 1) * (y1 - y0 + 1) > MAX_CELLS_PER_TRI) {
                    continue;
                }
                for (int y = y0; y <= y1; y++) {
                    for (int x = x0; x <= x1; x++) {
                        levels[size_t(l)].inCell.Add(cells.Index(x, y), t);
                    }
                }
                c_optCoverListings += (x1 - x0 + 1) * (y1 - y0 + 1);
                break;
            }
        }
        for (int l = 0; l < numLevels; l++) {
            levels[size_t(l)].inCell.Finish();
        }
    }
    bool Covered(const koVec3& p, const optimizeGroup_s* group) const {
        if (numLevels == 0) {
            for (const mapTri_s* t = group->tris; t != nullptr; t = t->next) {
                if (PointInTri(p, t->optVertex[0], t->optVertex[1], t->optVertex[2])) {
                    return true;
                }
            }
            return false;
        }
        for (const mapTri_s* t : everywhere) {
            if (PointInTri(p, t->optVertex[0], t->optVertex[1], t->optVertex[2])) {
                return true;
            }
        }
        for (int l = 0; l < numLevels; l++) {
            const koOptCells& cells = levels[size_t(l)].cells;
            const koOptCellLists<const mapTri_s*>& inCell = levels[size_t(l)].inCell;
            const int cell = cells.Index(cells.X(p.x), cells.Y(p.y));
            for (const mapTri_s* const* at = inCell.begin(cell); at != inCell.end(cell); at++) {
                const mapTri_s* t = *at;
                if (PointInTri(p, t->optVertex[0], t->optVertex[1], t->optVertex[2])) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static const int LEVEL_FACTOR = 4;
    static const int MAX_CELLS_PER_TRI = 16;
    struct level_t {
        koOptCells cells;
        koOptCellLists<const mapTri_s*> inCell;
    };
    std::vector<level_t> levels;
    int numLevels = 0;
    std::vector<const mapTri_s*> everywhere;
};

long long c_optCoverListings;
static koOptCoverIndex coverIndex;

static void FreeOptTriangles(optIsland_t* island) {
    while (island->tris != nullptr) {
        optTri_s* next = island->tris->next;
        Mem_Free(island->tris);
        island->tris = next;
    }
}

static void LinkTriToEdge(optTri_s* tri, optEdge_s* e) {
    optTri_s** slot = nullptr;
    for (int i = 0; i < 3 && slot == nullptr; i++) {
        optVertex_s* a = tri->corners[i];
        optVertex_s* b = tri->corners[(i + 1) % 3];
        if (e->start == a && e->end == b) {
            slot = &e->windingTri;
        } else if (e->start == b && e->end == a) {
            slot = &e->reverseTri;
        }
    }
    if (slot == nullptr) {
        common->Error("LinkTriToEdge: edge not found on tri");
    }
    if (*slot != nullptr) {
        common->Printf("Warning: LinkTriToEdge: already in use\n");
        return;
    }
    *slot = tri;
}

static void CreateOptTri(optVertex_s* first, optEdge_s* e1, optEdge_s* e2, optIsland_t* island) {
    optVertex_s* second = OtherEnd(e1, first);
    optVertex_s* third = OtherEnd(e2, first);
    if (second == nullptr || third == nullptr) {
        common->Error("CreateOptTri: mislinked edge");
    }
    if (!IsTriangleValid(first, second, third)) {
        common->Error("CreateOptTri: invalid");
    }
    optEdge_s* opposite = nullptr;
    for (optEdge_s* e = second->edgeChain; e != nullptr;) {
        if (e != e1 && (e->start == third || e->end == third)) {
            opposite = e;
            break;
        }
        if (e->start == second) {
            e = e->startNext;
        } else if (e->end == second) {
            e = e->endNext;
        } else {
            common->Error("BuildOptTriangles: mislinked edge");
        }
    }
    if (opposite == nullptr) {
        common->Printf("Warning: BuildOptTriangles: couldn't locate opposite\n");
        return;
    }
    optTri_s* tri = static_cast<optTri_s*>(Mem_Alloc(sizeof(optTri_s), 2));
    tri->corners[0] = first;
    tri->corners[1] = second;
    tri->corners[2] = third;
    tri->centroid.x = (first->projected.x + second->projected.x + third->projected.x) * 0.33333334f;
    tri->centroid.y = (first->projected.y + second->projected.y + third->projected.y) * 0.33333334f;
    tri->centroid.z = (first->projected.z + second->projected.z + third->projected.z) * 0.33333334f;
    tri->filled = false;
    tri->next = island->tris;
    island->tris = tri;
    tri->filled = coverIndex.Covered(tri->centroid, island->group);
    LinkTriToEdge(tri, e1);
    LinkTriToEdge(tri, e2);
    LinkTriToEdge(tri, opposite);

    if (dmapGlobals.drawflag && optDrawHooks != nullptr) {
        DrawLine(first, second, koVec3(1, 1, 0), koVec3(1, 1, 0));
        DrawLine(first, third, koVec3(0, 1, 1), koVec3(0, 1, 1));
        DrawLine(opposite->start, opposite->end, koVec3(1, 0, 1), koVec3(1, 0, 1));
        optDrawHooks->Begin(1, 4.0f, false);
        optDrawHooks->Vertex(tri->centroid, koVec3(1, 1, 1));
        optDrawHooks->End();
        const float shade = RandomShade();
        const koVec3 fill = tri->filled ? koVec3(shade, 0, 0) : koVec3(0, shade, 0);
        optDrawHooks->Begin(2, 1.0f, false);
        for (int i = 0; i < 3; i++) {
            optDrawHooks->Vertex(tri->corners[i]->projected, fill);
        }
        optDrawHooks->End();
        optDrawHooks->Begin(0, 1.0f, false);
        for (int i = 0; i < 3; i++) {
            optDrawHooks->Vertex(tri->corners[i]->projected, koVec3(1, 1, 1));
            optDrawHooks->Vertex(tri->corners[(i + 1) % 3]->projected, koVec3(1, 1, 1));
        }
        optDrawHooks->End();
    }
}

static void BuildOptTriangles(optIsland_t* island) {
    FreeOptTriangles(island);
    coverIndex.Build(island->group);
    for (optVertex_s* v = island->verts; v != nullptr; v = v->nextInIsland) {
        v->emitted = false;
    }
    for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
        e->windingTri = nullptr;
        e->reverseTri = nullptr;
    }
    // Per vertex, which pairs of its edge ends make a valid triangle with it,
    // as bit rows: whether an end lies inside the wedge of two others is then
    // one pass over the rows instead of a walk of the chain per pair.
    std::vector<optEdge_s*> chain;
    std::vector<optVertex_s*> ends;
    std::vector<uint64_t> validAfter;   // row i: ends k with (ov, i, k) valid
    std::vector<uint64_t> validBefore;  // row j: ends k with (ov, k, j) valid
    for (optVertex_s* ov = island->verts; ov != nullptr; ov = ov->nextInIsland) {
        if (ov->edgeChain == nullptr) {
            continue;
        }
        chain.clear();
        ends.clear();
        for (optEdge_s* e = ov->edgeChain; e != nullptr; e = NextInChain(e, ov)) {
            optVertex_s* o = OtherEnd(e, ov);
            if (o == nullptr) {
                common->Error("BuildOptTriangles: mislinked edge");
            }
            chain.push_back(e);
            ends.push_back(o);
        }
        const size_t n = ends.size();
        const size_t words = (n + 63) / 64;
        validAfter.assign(n * words, 0);
        validBefore.assign(n * words, 0);
        for (size_t i = 0; i < n; i++) {
            for (size_t k = 0; k < n; k++) {
                if (IsTriangleValid(ov, ends[i], ends[k])) {
                    validAfter[i * words + k / 64] |= uint64_t(1) << (k % 64);
                    validBefore[k * words + i / 64] |= uint64_t(1) << (i % 64);
                }
            }
        }
        for (size_t i = 0; i < n; i++) {
            if (ends[i]->emitted) {
                continue;
            }
            for (size_t j = 0; j < n; j++) {
                if (j == i || ends[j]->emitted || !(validAfter[i * words + j / 64] >> (j % 64) & 1)) {
                    continue;
                }
                // an end inside the wedge makes (ov, i, j) no face; i and j
                // themselves never count, their own triangles being flat
                bool inside = false;
                for (size_t w = 0; w < words && !inside; w++) {
                    inside = (validAfter[i * words + w] & validBefore[j * words + w]) != 0;
                }
                if (inside) {
                    continue;
                }
                CreateOptTri(ov, chain[i], chain[j], island);
            }
        }
        ov->emitted = true;
    }
}

// --- reducing to the outline ---

static void RemoveInteriorEdges(optIsland_t* island) {
    int interior = 0;
    int exterior = 0;
    // the walk keeps the link to the edge in hand, so a removal is no search
    for (optEdge_s** link = &island->edges; *link != nullptr;) {
        optEdge_s* e = *link;
        const bool front = e->windingTri != nullptr && e->windingTri->filled;
        const bool back = e->reverseTri != nullptr && e->reverseTri->filled;
        if (front != back) {
            exterior++;
            link = &e->nextInIsland;
        } else {
            RemoveEdgeFromIsland(island, e, link);
            interior++;
        }
    }
    if (dmapGlobals.verbose) {
        common->Printf("%6i original interior edges\n", interior);
        common->Printf("%6i original exterior edges\n", exterior);
    }
    for (optVertex_s* v = island->verts; v != nullptr; v = v->nextInIsland) {
        for (optEdge_s* e = v->edgeChain; e != nullptr; e = NextInChain(e, v)) {
            if (OtherEnd(e, v) == nullptr) {
                common->Error("ValidateEdgeCounts: mislinked");
            }
        }
    }
    int count = 0;
    for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
        count++;
    }
    if (dmapGlobals.verbose) {
        common->Printf("%6i original exterior edges\n", count);
    }
    DrawEdges(island->edges, 0, true);
}

static void RemoveIfColinear(optVertex_s* ov, optIsland_t* island) {
    for (;;) {
        optEdge_s* e1 = ov->edgeChain;
        if (e1 == nullptr) {
            return;
        }
        optVertex_s* v1 = OtherEnd(e1, ov);
        if (v1 == nullptr) {
            common->Error("RemoveIfColinear: mislinked edge");
        }
        optEdge_s* e2 = NextInChain(e1, ov);
        if (e2 == nullptr) {
            common->Printf("WARNING: vertex with only one edge\n");
            return;
        }
        if (NextInChain(e2, ov) != nullptr) {
            return;
        }
        optVertex_s* v3 = OtherEnd(e2, ov);
        if (v3 == nullptr || v1 == v3) {
            common->Error("RemoveIfColinear: mislinked edge");
        }
        if ((v1->projected - ov->projected) * (v3->projected - ov->projected) >= 0.0f) {
            return;
        }
        koVec3 dir = v3->drawVert.position - v1->drawVert.position;
        NormalizeOrKeep(dir);
        const koVec3 point =
            v1->drawVert.position + dir * ((ov->drawVert.position - v1->drawVert.position) * dir);
        const koVec3 off = point - ov->drawVert.position;
        if (static_cast<double>(VecLength(off)) > 0.1) {
            return;
        }
        RemoveEdgeFromIsland(island, e1);
        RemoveEdgeFromIsland(island, e2);
        if (ov->edgeChain != nullptr) {
            common->Error("RemoveIfColinear: didn't remove properly");
        }
        if (dmapGlobals.drawflag) {
            DrawLine(v1, ov, koVec3(1, 1, 0), koVec3(1, 1, 0));
            DrawLine(ov, v3, koVec3(0, 1, 1), koVec3(0, 1, 1));
        }
        optEdge_s* existing = FindIslandEdge(island, v1, v3);
        if (existing != nullptr) {
            RemoveEdgeFromIsland(island, existing);
        } else if (!TryAddNewEdge(v1, v3, island)) {
            for (optEdge_s* e : {e1, e2}) {
                e->nextInIsland = island->edges;
                island->edges = e;
                LinkEdgeToVerts(e);
            }
            return;
        }
        RemoveIfColinear(v1, island);
        ov = v3;
    }
}

static void CombineColinearEdges(optIsland_t* island) {
    for (optVertex_s* v = island->verts; v != nullptr; v = v->nextInIsland) {
        RemoveIfColinear(v, island);
    }
    if (dmapGlobals.verbose) {
        int count = 0;
        for (optEdge_s* e = island->edges; e != nullptr; e = e->nextInIsland) {
            count++;
        }
        common->Printf("%6i optimized exterior edges\n", count);
    }
    DrawEdges(island->edges, 0, true);
}

static void CullUnusedVerts(optIsland_t* island) {
    int kept = 0;
    int freed = 0;
    for (optVertex_s** prev = &island->verts; *prev != nullptr;) {
        optVertex_s* v = *prev;
        if (v->edgeChain == nullptr) {
            *prev = v->nextInIsland;
            freed++;
            continue;
        }
        if (NextInChain(v->edgeChain, v) == nullptr) {
            RemoveEdgeFromIsland(island, v->edgeChain);
            *prev = v->nextInIsland;
            freed++;
            continue;
        }
        kept++;
        prev = &v->nextInIsland;
    }
    if (dmapGlobals.verbose) {
        common->Printf("%6i verts kept\n", kept);
        common->Printf("%6i verts freed\n", freed);
    }
    DrawEdges(island->edges, 0, true);
}

static void RegenerateTriangles(optIsland_t* island) {
    optimizeGroup_s* group = island->group;
    const koPlane& groupPlane = dmapGlobals.planes[group->planeNum];
    int kept = 0;
    for (optTri_s* ot = island->tris; ot != nullptr; ot = ot->next) {
        if (!ot->filled) {
            continue;
        }
        mapTri_s* tri = AllocTri();
        tri->material = group->material;
        tri->mergeGroup = group->mergeGroup;
        for (int i = 0; i < 3; i++) {
            tri->verts[i] = ot->corners[i]->drawVert;
        }
        koPlane plane;
        PlaneForTri(tri, plane);
        if (plane.Normal() * groupPlane.Normal() <= 0.0f) {
            common->Printf("WARNING: backwards triangle generated!\n");
            FreeTri(tri);
            continue;
        }
        tri->next = group->optimizedTris;
        group->optimizedTris = tri;
        kept++;
    }
    FreeOptTriangles(island);
    if (dmapGlobals.verbose) {
        common->Printf("%6i tris out\n", kept);
    }
}

static void OptimizeOptList(optimizeGroup_s* group) {
    AddOriginalEdges(group);
    SplitOriginalEdgesAtCrossings(group);
    DrawEdges(optEdges.get(), numOptEdges, false);

    optIsland_t island;
    CreateOptIsland(&island, group);
    currentIsland = &island;
    AddInteriorEdges(&island);
    BuildOptTriangles(&island);
    RemoveInteriorEdges(&island);
    CombineColinearEdges(&island);
    CullUnusedVerts(&island);
    AddInteriorEdges(&island);
    BuildOptTriangles(&island);
    RegenerateTriangles(&island);
    currentIsland = nullptr;

    FreeTJunctionHash();
    FreeTriList(group->tris);
    group->tris = group->optimizedTris;
    group->optimizedTris = nullptr;
}

static void ComputeGroupAxes(optimizeGroup_s* group) {
    const koVec3 normal = dmapGlobals.planes[group->planeNum].Normal();
    const float a = normal.x;
    const float b = normal.y;
    const float sq = a * a + b * b;
    if (sq == 0.0f) {
        group->axis[0].Set(1, 0, 0);
    } else {
        group->axis[0].Set(-b, a, 0);
        group->axis[0] *= koMath::InvSqrt(sq);
    }
    group->axis[1] = group->axis[0].Cross(normal);
}

// Releases what a group that ended early still holds; its input triangles
// stay as they are.
static void AbandonGroup(optimizeGroup_s* group) {
    FreeCrossings();
    if (originalEdges != nullptr) {
        Mem_Free(originalEdges);
        originalEdges = nullptr;
    }
    edgeGrid.Stop();
    if (currentIsland != nullptr) {
        FreeOptTriangles(currentIsland);
        currentIsland = nullptr;
    }
    FreeTriList(group->optimizedTris);
    group->optimizedTris = nullptr;
    for (mapTri_s* t = group->tris; t != nullptr; t = t->next) {
        t->optVertex[0] = t->optVertex[1] = t->optVertex[2] = nullptr;
    }
    FreeTJunctionHash();
}

static void OptimizeGroup(optimizeGroup_s* group) {
    optimizeGroup_s* next = group->next;
    group->next = nullptr;
    FixAreaGroupsTjunctions(group);
    group->next = next;

    ComputeGroupAxes(group);
    optBounds.Clear();
    const int numTris = CountTriList(group->tris);
    originalEdges = static_cast<originalEdge_t*>(
        Mem_Alloc(static_cast<int>(sizeof(originalEdge_t)) * std::max(numTris * 3, 1), 2));
    numOriginalEdges = 0;
    numOptVerts = 0;
    numOptEdges = 0;
    optVertexHash.clear();
    try {
        OptimizeOptList(group);
    } catch (const koOptOverflow& overflow) {
        AbandonGroup(group);
        common->Error("%s", overflow.limit);
    } catch (...) {
        AbandonGroup(group);
        throw;
    }
}

void SetGroupTriPlaneNums(optimizeGroup_s* groups) {
    for (optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        for (mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            t->planeNum = g->planeNum;
        }
    }
}

void OptimizeGroupList(optimizeGroup_s* groups) {
    if (groups == nullptr) {
        return;
    }
    if (!optVerts) {
        optVerts.reset(new optVertex_s[MAX_OPT_VERTEXES]);
        optEdges.reset(new optEdge_s[MAX_OPT_EDGES]);
    }
    const int numIn = CountGroupListTris(groups);
    for (optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        OptimizeGroup(g);
    }
    const int numEdge = CountGroupListTris(groups);
    FixAreaGroupsTjunctions(groups);
    FreeTJunctionHash();
    const int numTjunc = CountGroupListTris(groups);
    SetGroupTriPlaneNums(groups);

    common->Printf("----- OptimizeAreaGroups Results -----\n");
    common->Printf("%6i tris in\n", numIn);
    common->Printf("%6i tris after edge removal optimization\n", numEdge);
    common->Printf("%6i tris after final t junction fixing\n", numTjunc);
}

void OptimizeEntity(uEntity_t* e) {
    common->Printf("----- OptimizeEntity -----\n");
    for (int i = 0; i < e->numAreas; i++) {
        if (e->areas != nullptr && e->areas[i].groups != nullptr) {
            OptimizeGroupList(e->areas[i].groups);
        }
    }
}
