#include "tools/mapcompiler/Tjunctions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/Common.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "library/geometry/BoxTree.h"
#include "library/geometry/MapFile.h"
#include "library/math/Matrix.h"
#include "tools/mapcompiler/AreaSurfaces.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/DmapModelInfo.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/GridCells.h"
#include "tools/mapcompiler/MapTri.h"

static const int HASH_BINS = 16;
static const float SNAP_FRACTIONS = 32.0f;
static const double COLINEAR_EPSILON = 1.8 / SNAP_FRACTIONS;

static tjVertex_t* hashVerts[HASH_BINS][HASH_BINS][HASH_BINS];
static koBounds hashBounds;
static float hashScale[3];
static int hashIntMins[3];
static int hashIntScale[3];
static int numHashVerts;
static int numTotalVerts;

long long c_tjSplitTests;

// The same vertexes by cells of 4 x 4 x 4 grid positions, each with the
// order it was made in: a lookup tries the one to eight cells around a
// corner instead of walking a bin that holds a large share of the map.
static const int GRID_CELL = 4;
static std::unordered_map<uint64_t, std::vector<std::pair<tjVertex_t*, int>>, koNumberHash> gridVerts;
// The bins that hold a vertex: the hash is cleared once for each group, and
// a walk of every bin would make that cost the same for a group of one
// triangle as for the whole map.
static std::vector<tjVertex_t**> usedBins;

// Once the hash is full, its vertexes by position, each with its bin and
// its place in the bin's list: fixing a triangle walks every vertex of the
// bins its box reaches, but only those near the triangle can split it, and
// of the others only how many pass between them counts (each reverses the
// list of pieces). A bin of a large share of the map made that walk cost a
// share of the map for every triangle.
struct walkVertex_t {
    int bin[3];
    int place;
    const tjVertex_t* hv;
};
static std::vector<walkVertex_t> walkVerts;
static std::unique_ptr<koBoxTree> walkTree;  // the vertexes' positions, as walkVerts
// binCounts[x + 1][y + 1][z + 1]: vertexes in the bins up to x, y and z
static int binCounts[HASH_BINS + 1][HASH_BINS + 1][HASH_BINS + 1];
int tjWalkIndexMinVertexes = TJ_WALK_INDEX_MIN_VERTEXES;

static void BuildWalkIndex() {
    walkVerts.clear();
    std::vector<koBounds> positions;
    std::memset(binCounts, 0, sizeof(binCounts));
    for (int x = 0; x < HASH_BINS; x++) {
        for (int y = 0; y < HASH_BINS; y++) {
            for (int z = 0; z < HASH_BINS; z++) {
                int place = 0;
                for (const tjVertex_t* hv = hashVerts[x][y][z]; hv != nullptr; hv = hv->next) {
                    walkVerts.push_back(walkVertex_t{{x, y, z}, place++, hv});
                    positions.emplace_back(hv->pos);
                }
                binCounts[x + 1][y + 1][z + 1] = place + binCounts[x][y + 1][z + 1] +
                                                 binCounts[x + 1][y][z + 1] + binCounts[x + 1][y + 1][z] -
                                                 binCounts[x][y][z + 1] - binCounts[x][y + 1][z] -
                                                 binCounts[x + 1][y][z] + binCounts[x][y][z];
            }
        }
    }
    walkTree = std::make_unique<koBoxTree>(positions);
}

static void DropWalkIndex() {
    walkVerts.clear();
    walkTree.reset();
}

// Vertexes in the bins lo[0]..hi[0] x lo[1]..hi[1] x lo[2]..hi[2]; none for an
// empty range.
static int BinRangeCount(const int lo[3], const int hi[3]) {
    if (hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]) {
        return 0;
    }
    const int x0 = lo[0], y0 = lo[1], z0 = lo[2];
    const int x1 = hi[0] + 1, y1 = hi[1] + 1, z1 = hi[2] + 1;
    return binCounts[x1][y1][z1] - binCounts[x0][y1][z1] - binCounts[x1][y0][z1] - binCounts[x1][y1][z0] +
           binCounts[x0][y0][z1] + binCounts[x0][y1][z0] + binCounts[x1][y0][z0] - binCounts[x0][y0][z0];
}

// Where a vertex comes in the walk of the bins blocks[0]..blocks[1], x then
// y then z, each bin's list from its head.
static int WalkPlace(const walkVertex_t& v, const int blocks[2][3]) {
    const int x = v.bin[0], y = v.bin[1], z = v.bin[2];
    const int before[3][2][3] = {
        {{blocks[0][0], blocks[0][1], blocks[0][2]}, {x - 1, blocks[1][1], blocks[1][2]}},
        {{x, blocks[0][1], blocks[0][2]}, {x, y - 1, blocks[1][2]}},
        {{x, y, blocks[0][2]}, {x, y, z - 1}},
    };
    int place = v.place;
    for (const auto& range : before) {
        place += BinRangeCount(range[0], range[1]);
    }
    return place;
}

// The cell of a grid position, rounding down for negative ones too.
static int GridCell(int g) {
    return g >= 0 ? g / GRID_CELL : -((-(g + 1)) / GRID_CELL) - 1;
}

static uint64_t GridKey(int x, int y, int z) {
    uint64_t h = static_cast<uint32_t>(x);
    const uint64_t m = koNumberHashMultiplier();
    h = h * m ^ static_cast<uint32_t>(y);
    h = h * m ^ static_cast<uint32_t>(z);
    return h;
}

static bool IsDiscreteGroup(const optimizeGroup_s* g) {
    return g->material != nullptr && dmapMaterialInfo->IsDiscrete(g->material);
}

static int ClampBin(int b) {
    return b < 0 ? 0 : (b > HASH_BINS - 1 ? HASH_BINS - 1 : b);
}

tjVertex_t* GetHashVert(koVec3& v) {
    numTotalVerts++;
    int iv[3];
    int block[3];
    for (int i = 0; i < 3; i++) {
        iv[i] =
            static_cast<int>(std::floor((static_cast<double>(v[i]) + 0.5 / SNAP_FRACTIONS) * SNAP_FRACTIONS));
        block[i] = ClampBin((iv[i] - hashIntMins[i]) / hashIntScale[i]);
    }
    tjVertex_t** bin = &hashVerts[block[0]][block[1]][block[2]];
    // The bin's newest vertex within one grid step wins, as a walk of the
    // bin (newest first) would find it.
    tjVertex_t* found = nullptr;
    int foundOrder = -1;
    int cellLow[3];
    int cellHigh[3];
    for (int i = 0; i < 3; i++) {
        cellLow[i] = GridCell(iv[i] - 1);
        cellHigh[i] = GridCell(iv[i] + 1);
    }
    for (int cx = cellLow[0]; cx <= cellHigh[0]; cx++) {
        for (int cy = cellLow[1]; cy <= cellHigh[1]; cy++) {
            for (int cz = cellLow[2]; cz <= cellHigh[2]; cz++) {
                auto at = gridVerts.find(GridKey(cx, cy, cz));
                if (at == gridVerts.end()) {
                    continue;
                }
                for (const std::pair<tjVertex_t*, int>& entry : at->second) {
                    const tjVertex_t* hv = entry.first;
                    if (entry.second < foundOrder || std::abs(hv->grid[0] - iv[0]) > 1 ||
                        std::abs(hv->grid[1] - iv[1]) > 1 || std::abs(hv->grid[2] - iv[2]) > 1) {
                        continue;
                    }
                    bool sameBin = true;
                    for (int i = 0; i < 3 && sameBin; i++) {
                        sameBin = ClampBin((hv->grid[i] - hashIntMins[i]) / hashIntScale[i]) == block[i];
                    }
                    if (sameBin) {
                        found = entry.first;
                        foundOrder = entry.second;
                    }
                }
            }
        }
    }
    if (found != nullptr) {
        v = found->pos;
        return found;
    }
    tjVertex_t* hv = static_cast<tjVertex_t*>(Mem_Alloc(sizeof(tjVertex_t), 2));
    if (*bin == nullptr) {
        usedBins.push_back(bin);
    }
    hv->next = *bin;
    *bin = hv;
    for (int i = 0; i < 3; i++) {
        hv->grid[i] = iv[i];
        hv->pos[i] = static_cast<float>(iv[i]) / SNAP_FRACTIONS;
    }
    gridVerts[GridKey(GridCell(iv[0]), GridCell(iv[1]), GridCell(iv[2]))].emplace_back(hv, numHashVerts);
    numHashVerts++;
    DropWalkIndex();
    v = hv->pos;
    return hv;
}

static void ClearHash() {
    for (tjVertex_t** bin : usedBins) {
        *bin = nullptr;
    }
    usedBins.clear();
    numHashVerts = 0;
    numTotalVerts = 0;
    hashBounds.Clear();
    gridVerts.clear();
    DropWalkIndex();
}

static void FinishHashBounds() {
    // Mends a fault: groups without triangles leave the bounds cleared, and
    // converting their +-1e30 to grid units overflowed an int; hash around
    // the origin instead.
    if (hashBounds.IsCleared()) {
        hashBounds.Zero();
    }
    for (int i = 0; i < 3; i++) {
        hashBounds[0][i] = std::floor(hashBounds[0][i] - 1);
        hashBounds[1][i] = std::ceil(hashBounds[1][i] + 1);
        hashIntMins[i] = static_cast<int>(hashBounds[0][i] * SNAP_FRACTIONS);
        hashScale[i] = (hashBounds[1][i] - hashBounds[0][i]) / HASH_BINS;
        hashIntScale[i] = static_cast<int>(hashScale[i] * SNAP_FRACTIONS);
        if (hashIntScale[i] < 1) {
            hashIntScale[i] = 1;
        }
    }
}

static void BoundGroups(const optimizeGroup_s* groups) {
    for (const optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            for (int k = 0; k < 3; k++) {
                hashBounds.AddPoint(t->verts[k].position);
            }
        }
    }
}

static void HashGroups(optimizeGroup_s* groups) {
    for (optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        if (IsDiscreteGroup(g)) {
            continue;
        }
        for (mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            for (int k = 0; k < 3; k++) {
                t->hashVertex[k] = GetHashVert(t->verts[k].position);
            }
        }
    }
}

void HashTriangles(optimizeGroup_s* groups) {
    ClearHash();
    BoundGroups(groups);
    FinishHashBounds();
    HashGroups(groups);
}

void FreeTJunctionHash() {
    gridVerts.clear();
    DropWalkIndex();
    for (tjVertex_t** bin : usedBins) {
        tjVertex_t* hv = *bin;
        while (hv != nullptr) {
            tjVertex_t* next = hv->next;
            Mem_Free(hv);
            hv = next;
        }
        *bin = nullptr;
    }
    usedBins.clear();
}

int CountGroupListTris(const optimizeGroup_s* groups) {
    int c = 0;
    for (; groups != nullptr; groups = groups->next) {
        c += CountTriList(groups->tris);
    }
    return c;
}

static koVec3 SnappedPlaneNormal(const mapTri_s* t) {
    const koVec3 h0 = t->hashVertex[0]->pos;
    const koVec3 h1 = t->hashVertex[1]->pos;
    const koVec3 h2 = t->hashVertex[2]->pos;
    koVec3 n = (h0 - h1).Cross(h2 - h1);
    if (n.Length() != 0.0f) {
        n.Normalize();
    }
    if (n.x == 0 && n.y == 0) {
        n.z = n.z > 0 ? 1.0f : -1.0f;
    } else if (n.x == 0 && n.z == 0) {
        n.y = n.y > 0 ? 1.0f : -1.0f;
    } else if (n.y == 0 && n.z == 0) {
        n.x = n.x > 0 ? 1.0f : -1.0f;
    } else if (std::fabs(n.x) == 1.0f) {
        n.y = n.z = 0;
    } else if (std::fabs(n.y) == 1.0f) {
        n.x = n.z = 0;
    } else if (std::fabs(n.z) == 1.0f) {
        n.x = n.y = 0;
    }
    return n;
}

// Splits t at hv on the first edge that passes through it; null when none.
static mapTri_s* FixTriangleAgainstHashVert(const mapTri_s* t, const tjVertex_t* hv) {
    for (int k = 0; k < 3; k++) {
        if (t->hashVertex[k] == hv) {
            return nullptr;
        }
    }
    for (int l = 0; l < 3; l++) {
        const koDrawVert* v1 = &t->verts[l];
        const koDrawVert* v2 = &t->verts[(l + 1) % 3];
        koVec3 dir = v2->position - v1->position;
        const float len = dir.Length();
        if (len == 0.0f) {
            continue;  // a collapsed edge passes through nothing
        }
        dir /= len;
        const float d = (hv->pos - v1->position) * dir;
        if (d <= 0 || d >= len) {
            continue;
        }
        const koVec3 temp = v1->position + dir * d - hv->pos;
        const double off = temp.Length();
        if (off <= -COLINEAR_EPSILON || off >= COLINEAR_EPSILON) {
            continue;
        }
        koDrawVert split{};
        split.position = hv->pos;
        const float frac = d / len;
        split.normal = v1->normal + (v2->normal - v1->normal) * frac;
        if (split.normal.Length() != 0.0f) {
            split.normal.Normalize();
        }
        split.texCoord[0] = v1->texCoord[0] + frac * (v2->texCoord[0] - v1->texCoord[0]);
        split.texCoord[1] = v1->texCoord[1] + frac * (v2->texCoord[1] - v1->texCoord[1]);

        mapTri_s* a = CopyMapTri(t);
        a->verts[(l + 1) % 3] = split;
        a->hashVertex[(l + 1) % 3] = const_cast<tjVertex_t*>(hv);
        mapTri_s* b = CopyMapTri(t);
        b->verts[l] = split;
        b->hashVertex[l] = const_cast<tjVertex_t*>(hv);
        if (SnappedPlaneNormal(a) * SnappedPlaneNormal(b) <= 0) {
            FreeTri(a);
            FreeTri(b);
            continue;
        }
        a->next = b;
        b->next = nullptr;
        return a;
    }
    return nullptr;
}

// A vertex near a triangle, in the order of the walk of the triangle's bins,
// and whether an odd number of vertexes off the triangle's box passed before
// it: each of those reverses the list of pieces and splits nothing.
struct nearVertex_t {
    const tjVertex_t* hv;
    bool reverseBefore;
};

// The pieces one triangle is cut into. A pass of the vertex hv over the list
// reverses it, each piece split at hv giving way to its two pieces; the
// pieces are kept in one order with a flag saying whether the list runs
// backwards, so that a pass costs only the pieces hv splits. Where many
// vertexes are near, the pieces' edges are listed in cells of the plane the
// triangle spans most, and hv is tried only on the pieces with an edge
// listed in its cell: testing every piece at every vertex made a triangle
// cut at each of its n near vertexes cost n squared.
class koTjPieces {
public:
    void Start(mapTri_s* first, const koBounds& near, int numNear) {
        pieces.clear();
        stamp = 0;
        head = Append(first, -1);
        backwards = false;
        listed = false;
        reach = Reach(near);
        if (numNear < MIN_NEAR_FOR_CELLS) {
            return;
        }
        // the two axes the box spreads most along
        int drop = 0;
        for (int i = 1; i < 3; i++) {
            if (near[1][i] - near[0][i] < near[1][drop] - near[0][drop]) {
                drop = i;
            }
        }
        axisU = drop == 0 ? 1 : 0;
        axisV = drop == 2 ? 1 : 2;
        koBounds plane;
        plane[0].Set(near[0][axisU], near[0][axisV], 0);
        plane[1].Set(near[1][axisU], near[1][axisV], 0);
        if (cells.Init(plane, numNear)) {
            listed = true;
            cellFirst.assign(static_cast<size_t>(cells.Count()), -1);
            entries.clear();
            ListEdges(head);
        }
    }

    // How far from an edge a vertex near the box that splits it can be: a
    // vertex that splits an edge lies within COLINEAR_EPSILON of it in
    // space, so no farther in a plane; the rest covers the rounding of the
    // float test.
    static double Reach(const koBounds& near) {
        double extent = 0.0;
        for (int i = 0; i < 3; i++) {
            extent += std::max(std::fabs(near[0][i]), std::fabs(near[1][i]));
        }
        return COLINEAR_EPSILON + 1e-3 + extent * 1e-5;
    }

    // Splits every piece that hv splits, then reverses the list. The pieces
    // made are left in Made().
    void Pass(const tjVertex_t* hv) {
        splits.clear();
        if (!listed) {
            for (int i = head; i >= 0; i = pieces[size_t(i)].next) {
                Try(i, hv);
            }
        } else {
            stamp++;
            const int cell = cells.Index(cells.X(hv->pos[axisU]), cells.Y(hv->pos[axisV]));
            for (int e = cellFirst[size_t(cell)]; e >= 0; e = entries[size_t(e)].next) {
                piece_t& p = pieces[size_t(entries[size_t(e)].piece)];
                if (p.tri != nullptr && p.stamp != stamp) {
                    p.stamp = stamp;
                    Try(entries[size_t(e)].piece, hv);
                }
            }
        }
        made.clear();
        for (const std::pair<int, mapTri_s*>& split : splits) {
            // the list, read the way it runs, gets piece A then piece B in
            // place of the piece split
            mapTri_s* a = split.second;
            mapTri_s* b = a->next;
            Replace(split.first, backwards ? a : b, backwards ? b : a);
            made.push_back(a);
            made.push_back(b);
        }
        Reverse();
    }

    // The pieces of every split of the last pass: piece A, then piece B.
    const std::vector<const mapTri_s*>& Made() const { return made; }

    void Reverse() { backwards = !backwards; }

    // The pieces as a list in the order it runs; the pieces are handed over.
    mapTri_s* Take() {
        mapTri_s* list = nullptr;
        mapTri_s** tail = &list;
        for (int i = head; i >= 0; i = pieces[size_t(i)].next) {
            mapTri_s* t = pieces[size_t(i)].tri;
            if (backwards) {
                t->next = list;
                list = t;
            } else {
                t->next = nullptr;
                *tail = t;
                tail = &t->next;
            }
        }
        pieces.clear();
        head = -1;
        return list;
    }

private:
    struct piece_t {
        mapTri_s* tri;  // null once split
        int prev;
        int next;
        int stamp;
    };
    struct entry_t {
        int piece;
        int next;
    };
    static const int MIN_NEAR_FOR_CELLS = 32;

    int Append(mapTri_s* t, int prev) {
        pieces.push_back(piece_t{t, prev, -1, stamp});
        return static_cast<int>(pieces.size()) - 1;
    }

    void Try(int i, const tjVertex_t* hv) {
        c_tjSplitTests++;
        mapTri_s* split = FixTriangleAgainstHashVert(pieces[size_t(i)].tri, hv);
        if (split != nullptr) {
            splits.emplace_back(i, split);
        }
    }

    // Puts first and then second in the place of piece i.
    void Replace(int i, mapTri_s* first, mapTri_s* second) {
        const int prev = pieces[size_t(i)].prev;
        const int next = pieces[size_t(i)].next;
        FreeTri(pieces[size_t(i)].tri);
        pieces[size_t(i)].tri = nullptr;
        const int f = Append(first, prev);
        const int s = Append(second, f);
        pieces[size_t(f)].next = s;
        pieces[size_t(s)].next = next;
        if (prev >= 0) {
            pieces[size_t(prev)].next = f;
        } else {
            head = f;
        }
        if (next >= 0) {
            pieces[size_t(next)].prev = s;
        }
        if (listed) {
            ListEdges(f);
            ListEdges(s);
        }
    }

    // Lists piece i in every cell that a point within `reach` of one of its
    // edges can lie in, row by row along each edge.
    void ListEdges(int i) {
        const mapTri_s* t = pieces[size_t(i)].tri;
        for (int l = 0; l < 3; l++) {
            const koVec3& p1 = t->verts[l].position;
            const koVec3& p2 = t->verts[(l + 1) % 3].position;
            const double u1 = p1[axisU];
            const double v1 = p1[axisV];
            const double du = static_cast<double>(p2[axisU]) - u1;
            const double dv = static_cast<double>(p2[axisV]) - v1;
            const int y0 = cells.Y(std::min(v1, v1 + dv) - reach);
            const int y1 = cells.Y(std::max(v1, v1 + dv) + reach);
            for (int cy = y0; cy <= y1; cy++) {
                // the part of the edge within reach of the row
                double t0 = 0.0;
                double t1 = 1.0;
                if (dv != 0.0 && y0 != y1) {
                    const double a = (cells.originY + cy * cells.size - reach - v1) / dv;
                    const double b = (cells.originY + (cy + 1) * cells.size + reach - v1) / dv;
                    t0 = std::max(0.0, std::min(a, b));
                    t1 = std::min(1.0, std::max(a, b));
                    if (t0 > t1) {
                        continue;
                    }
                }
                const double ua = u1 + du * t0;
                const double ub = u1 + du * t1;
                const int x0 = cells.X(std::min(ua, ub) - reach);
                const int x1 = cells.X(std::max(ua, ub) + reach);
                for (int cx = x0; cx <= x1; cx++) {
                    int& first = cellFirst[size_t(cells.Index(cx, cy))];
                    if (first < 0 || entries[size_t(first)].piece != i) {
                        entries.push_back(entry_t{i, first});
                        first = static_cast<int>(entries.size()) - 1;
                    }
                }
            }
        }
    }

    std::vector<piece_t> pieces;
    int head = -1;
    bool backwards = false;
    std::vector<std::pair<int, mapTri_s*>> splits;
    std::vector<const mapTri_s*> made;
    double reach = 0.0;
    bool listed = false;  // false: every piece is tried
    int axisU = 0;
    int axisV = 1;
    koOptCells cells;
    std::vector<int> cellFirst;  // each cell's latest entry
    std::vector<entry_t> entries;
    int stamp = 0;
};

// Reused by every triangle, so that one of a few vertexes allocates nothing.
static koTjPieces tjPieces;
static std::vector<nearVertex_t> tjNearVerts;
using placed_t = std::pair<int, int>;   // place in the walk, walk vertex
static std::vector<placed_t> tjQueued;  // a heap, the earliest place first
static std::vector<int> walkStamps;     // per walk vertex: the triangle that queued it
static int walkStamp;

static const int FEW_NEAR_VERTEXES = 24;
static const std::vector<const mapTri_s*> noPieces;

static bool FiniteSegment(const koVec3& a, const koVec3& b) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
            return false;
        }
    }
    return true;
}

mapTri_s* FixTriangleAgainstHash(const mapTri_s* tri) {
    if (tri->hashVertex[0] == tri->hashVertex[1] || tri->hashVertex[0] == tri->hashVertex[2] ||
        tri->hashVertex[1] == tri->hashVertex[2]) {
        return nullptr;
    }
    koBounds bounds;
    bounds.Clear();
    for (int i = 0; i < 3; i++) {
        bounds.AddPoint(tri->verts[i].position);
    }
    koBounds near = bounds;
    for (int i = 0; i < 3; i++) {
        const float grow = 1.0f + 1e-4f * std::max(std::fabs(bounds[0][i]), std::fabs(bounds[1][i]));
        near[0][i] -= grow;
        near[1][i] += grow;
    }
    int blocks[2][3];
    for (int i = 0; i < 3; i++) {
        blocks[0][i] = ClampBin(
            static_cast<int>((static_cast<double>(bounds[0][i]) - 1.0 - hashBounds[0][i]) / hashScale[i]));
        blocks[1][i] = ClampBin(
            static_cast<int>((static_cast<double>(bounds[1][i]) + 1.0 - hashBounds[0][i]) / hashScale[i]));
    }
    mapTri_s* first = CopyMapTri(tri);
    first->next = nullptr;
    // A vertex off the triangle's box lies on none of its pieces' edges; its
    // pass would only reverse the list.
    if (numHashVerts < tjWalkIndexMinVertexes) {
        tjNearVerts.clear();
        bool reversed = false;
        for (int x = blocks[0][0]; x <= blocks[1][0]; x++) {
            for (int y = blocks[0][1]; y <= blocks[1][1]; y++) {
                for (int z = blocks[0][2]; z <= blocks[1][2]; z++) {
                    for (const tjVertex_t* hv = hashVerts[x][y][z]; hv != nullptr; hv = hv->next) {
                        if (!near.ContainsPoint(hv->pos)) {
                            reversed = !reversed;
                            continue;
                        }
                        tjNearVerts.push_back(nearVertex_t{hv, reversed});
                        reversed = false;
                    }
                }
            }
        }
        tjPieces.Start(first, near, 0);
        for (const nearVertex_t& v : tjNearVerts) {
            if (v.reverseBefore) {
                tjPieces.Reverse();
            }
            tjPieces.Pass(v.hv);
        }
        if (reversed) {
            tjPieces.Reverse();
        }
        return tjPieces.Take();
    }
    if (walkTree == nullptr) {
        BuildWalkIndex();
    }
    if (walkStamps.size() != walkVerts.size() || walkStamp == INT_MAX) {
        walkStamps.assign(walkVerts.size(), 0);
        walkStamp = 0;
    }
    walkStamp++;
    // Only a vertex near an edge of a piece can split it: where many
    // vertexes lie in the triangle's box, those near its edges are queued by
    // their place in the walk of its bins, and those near the edges of each
    // split's pieces that come later. What counts of the others is whether
    // an odd number passes between two queued ones. Walking every vertex of
    // the box made the slivers of a fan cost the vertexes of the whole fan
    // each; a box of a few is queued whole, which costs less than the
    // searches along the edges.
    const bool few = walkTree->CountTouching(near, FEW_NEAR_VERTEXES + 1) <= FEW_NEAR_VERTEXES;
    std::vector<placed_t>& queued = tjQueued;
    queued.clear();
    int after = -1;
    auto queue = [&](int i) {
        if (walkStamps[size_t(i)] == walkStamp) {
            return;
        }
        walkStamps[size_t(i)] = walkStamp;
        const walkVertex_t& v = walkVerts[size_t(i)];
        for (int k = 0; k < 3; k++) {
            if (v.bin[k] < blocks[0][k] || v.bin[k] > blocks[1][k]) {
                return;
            }
        }
        if (!near.ContainsPoint(v.hv->pos)) {
            return;
        }
        const int place = WalkPlace(v, blocks);
        if (place > after) {
            queued.emplace_back(place, i);
            std::push_heap(queued.begin(), queued.end(), std::greater<placed_t>());
        }
    };
    const double reach = koTjPieces::Reach(near);
    auto queueAlongEdge = [&](const koVec3& a, const koVec3& b) {
        if (FiniteSegment(a, b)) {
            walkTree->AlongSegment(a, b, reach, queue);
        } else {
            walkTree->Touching(near, queue);
        }
    };
    if (few) {
        walkTree->Touching(near, queue);
    } else {
        for (int l = 0; l < 3; l++) {
            queueAlongEdge(first->verts[l].position, first->verts[(l + 1) % 3].position);
        }
    }
    tjPieces.Start(first, near, static_cast<int>(queued.size()));
    int last = -1;
    while (!queued.empty()) {
        std::pop_heap(queued.begin(), queued.end(), std::greater<placed_t>());
        const placed_t next = queued.back();
        queued.pop_back();
        if ((next.first - last - 1) % 2 != 0) {
            tjPieces.Reverse();
        }
        tjPieces.Pass(walkVerts[size_t(next.second)].hv);
        last = after = next.first;
        // The edges out of the split point are new: it lies up to
        // COLINEAR_EPSILON off the edge it cuts. A split's two pieces share
        // one of them; their other edges were there before.
        const tjVertex_t* hv = walkVerts[size_t(next.second)].hv;
        const std::vector<const mapTri_s*>& made = few ? noPieces : tjPieces.Made();
        for (size_t m = 0; m < made.size(); m += 2) {
            const mapTri_s* pieceA = made[m];
            const mapTri_s* pieceB = made[m + 1];
            for (int k = 0; k < 3; k++) {
                if (pieceA->hashVertex[k] == hv) {
                    queueAlongEdge(hv->pos, pieceA->verts[(k + 1) % 3].position);
                    queueAlongEdge(hv->pos, pieceA->verts[(k + 2) % 3].position);
                }
                if (pieceB->hashVertex[k] == hv) {
                    queueAlongEdge(hv->pos, pieceB->verts[(k + 1) % 3].position);
                }
            }
        }
    }
    if ((BinRangeCount(blocks[0], blocks[1]) - last - 1) % 2 != 0) {
        tjPieces.Reverse();
    }
    return tjPieces.Take();
}

static void FixGroups(optimizeGroup_s* groups) {
    for (optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        if (IsDiscreteGroup(g)) {
            continue;
        }
        // Appended in order; the tail is kept so that long groups stay linear.
        mapTri_s* newList = nullptr;
        mapTri_s** tail = &newList;
        for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            *tail = FixTriangleAgainstHash(t);
            while (*tail != nullptr) {
                tail = &(*tail)->next;
            }
        }
        FreeTriList(g->tris);
        g->tris = newList;
    }
}

void FixAreaGroupsTjunctions(optimizeGroup_s* groups) {
    if (dmapGlobals.noTJunc || groups == nullptr) {
        return;
    }
    if (dmapGlobals.verbose) {
        common->Printf("----- FixAreaGroupsTjunctions -----\n");
        common->Printf("%6i triangles in\n", CountGroupListTris(groups));
    }
    HashTriangles(groups);
    FixGroups(groups);
    if (dmapGlobals.verbose) {
        common->Printf("%6i triangles out\n", CountGroupListTris(groups));
    }
}

void FixEntityTjunctions(uEntity_t* e) {
    for (int i = 0; i < e->numAreas; i++) {
        if (e->areas != nullptr) {
            FixAreaGroupsTjunctions(e->areas[i].groups);
        }
        FreeTJunctionHash();
    }
}

// Corners of static models that meet the world become splitting points, so
// world edges running past them are cut where the models' corners lie.
static void HashStaticModelVerts() {
    for (int i = 1; i < dmapGlobals.numEntities; i++) {
        const koMapEntity* source = dmapGlobals.entities[i].sourceEntity;
        if (source == nullptr) {
            continue;
        }
        const koDict& args = source->epairs;
        if (koStr::Icmp(args.GetText("classname", ""), "func_static") != 0) {
            continue;
        }
        const char* modelName = args.GetText("model", "");
        if (std::strstr(modelName, ".lwo") == nullptr && std::strstr(modelName, ".ase") == nullptr &&
            std::strstr(modelName, ".ma") == nullptr) {
            continue;
        }
        koRenderModel* model = dmapModelInfo->FindModel(modelName);
        koMat3 axis;
        koVec3 origin;
        StaticModelTransform(args, axis, origin);
        const int numSurfaces = dmapModelInfo->NumSurfaces(model);
        for (int s = 0; s < numSurfaces; s++) {
            dmapModelSurface_t surf;
            if (!dmapModelInfo->Surface(model, s, surf)) {
                continue;
            }
            // Every third vertex is enough to catch the corners the world meets.
            for (int j = 0; j < surf.numVerts; j += 3) {
                const koVec3& p = surf.verts[j].position;
                koVec3 v = axis[0] * p.x + axis[1] * p.y + axis[2] * p.z + origin;
                GetHashVert(v);
            }
        }
    }
}

void FixGlobalTjunctions(uEntity_t* e) {
    common->Printf("----- FixGlobalTjunctions -----\n");
    ClearHash();
    if (e->areas != nullptr) {
        for (int a = 0; a < e->numAreas; a++) {
            BoundGroups(e->areas[a].groups);
        }
    }
    FinishHashBounds();
    if (e->areas != nullptr) {
        for (int a = 0; a < e->numAreas; a++) {
            HashGroups(e->areas[a].groups);
        }
    }
    if (dmapGlobals.entityNum == 0 && dmapGlobals.numEntities > 1 && dmapGlobals.entities != nullptr) {
        HashStaticModelVerts();
    }
    if (e->areas != nullptr) {
        for (int a = 0; a < e->numAreas; a++) {
            FixGroups(e->areas[a].groups);
        }
    }
    FreeTJunctionHash();
}
