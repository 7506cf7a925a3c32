/*
 * Sorts an entity's drawable surfaces into the areas of its BSP tree and gathers them there into
 * groups of like triangles. PutPrimitivesInAreas allocates the areas, then sends visible brush
 * side polygons and loose triangles down the tree, cutting them at node planes where needed. Both
 * paths end in AddTriListToArea, which appends to a matching group or starts a new one. During
 * that stage a file-level index and a table of list tails speed up the search and the append. The
 * tree must already have area numbers in its leaves. For the world entity, static models marked
 * for inlining are added last.
 */
#include "tools/mapcompiler/AreaSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "framework/Common.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/Winding.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/DmapModelInfo.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/MapTri.h"

// Tolerance for each split by a node plane. The test for a single area and the real cut share it,
// so both see the same pieces.
static const float AREA_CLIP_EPSILON = 0.1f;
static const float TEXVEC_AXIS_EPSILON = 0.001f;
static const float TEXVEC_OFFSET_EPSILON = 0.005f;

// Follows the winding down the tree and merges the answers of the two halves on the way up. The
// caller keeps w; the pieces made here are deleted here. A leaf's opaque flag is not consulted,
// only its area number.
int CheckWindingInAreas_r(const koWinding* w, const node_s* node) {
    if (w == nullptr) {
        return -1;
    }
    if (node->planeNum == -1) {
        return node->area;
    }
    koWinding* front = nullptr;
    koWinding* back = nullptr;
    w->Split(dmapGlobals.planes[node->planeNum], AREA_CLIP_EPSILON, &front, &back);
    const int a1 = CheckWindingInAreas_r(front, node->children[0]);
    delete front;
    const int a2 = CheckWindingInAreas_r(back, node->children[1]);
    delete back;
    if (a1 == -2 || a2 == -2) {
        return -2;
    }
    // A half with no area has no say, so 3 and -1 give 3, while 3 and 5 fall through to -2. If
    // both are -1 the result is -1.
    if (a1 == -1) {
        return a2;
    }
    if (a1 == a2 || a2 == -1) {
        return a1;
    }
    return -2;
}

// Cuts the polygon into a fan around its point 0 and returns a new list that the caller owns. The
// result is null for a material that neither draws nor casts a shadow, or for fewer than three
// points; AddTriListToArea accepts null.
mapTri_s* TriListForSide(const side_s* side, const koWinding* w) {
    const koMaterial* m = side->material;
    if (m == nullptr || (!dmapMaterialInfo->CastsShadows(m) && !dmapMaterialInfo->IsDrawn(m))) {
        return nullptr;
    }
    const koVec3 normal = dmapGlobals.planes[side->planeNum].Normal();
    const float len = normal.Length();
    if (len < 0.9f || len > 1.1f) {
        common->Error("Bad normal in TriListForSide");
    }
    // The side's own address serves as merge group for a discrete material, so its triangles can
    // share a group only with others of the same side.
    void* group = dmapMaterialInfo->IsDiscrete(m) ? const_cast<side_s*>(side) : nullptr;
    mapTri_s* list = nullptr;
    // Five points give the triangles 0 1 2, 0 2 3 and 0 3 4. Each is pushed on the front, so the
    // list begins with the last one.
    for (int i = 2; i < w->GetNumPoints(); i++) {
        mapTri_s* tri = AllocTri();
        tri->material = m;
        tri->mergeGroup = group;
        const int corners[3] = {0, i - 1, i};
        for (int j = 0; j < 3; j++) {
            const koVec3 p = (*w)[corners[j]].ToVec3();
            koDrawVert& dv = tri->verts[j];
            dv.position = p;
            // A texture coordinate is the dot product of the point with the axis, plus the offset
            // kept in the fourth component.
            dv.texCoord[0] = side->texture.axes[0].ToVec3() * p + side->texture.axes[0][3];
            dv.texCoord[1] = side->texture.axes[1].ToVec3() * p + side->texture.axes[1][3];
            dv.normal = normal;
        }
        tri->next = list;
        list = tri;
    }
    return list;
}

static bool TexVecsDiffer(const textureVectors_t& a, const textureVectors_t& b) {
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 4; j++) {
            // Index 3 is the offset along the axis and gets the wider tolerance; the other three
            // are the axis direction.
            const float eps = j == 3 ? TEXVEC_OFFSET_EPSILON : TEXVEC_AXIS_EPSILON;
            // A NaN difference never counts as a mismatch.
            if (std::fabs(a.axes[i][j] - b.axes[i][j]) > eps) {
                return true;
            }
        }
    }
    return false;
}

// While an entity's areas are filled, the last triangle of each group, so
// that appending stays linear in the triangles added, and the groups of each
// area by material, plane, merge group and texture vectors, so that finding
// a triangle's group does not search every group of its area: a curved
// surface makes a plane of nearly every triangle, and a surface whose
// texture is not one texel a unit makes texture vectors of nearly every
// triangle, each a group of its own. Both are empty outside that stage.
static bool fillingAreas = false;
static std::unordered_map<const optimizeGroup_s*, mapTri_s*> groupTails;

// Texture vectors match when no component differs by more than its
// tolerance. Each component is filed in cells eight times its tolerance
// wide, so a match lies in the one or two cells its range covers along each
// component (the range widened by the rounding of the float difference the
// match is decided by): a few cells to look in for most texture vectors.
static const int TEXVEC_COMPONENTS = 8;
static const double TEXVEC_ROUNDING = 1.0 + 1e-6;
// For an axis component the cell is 8 * 0.001 = 0.008 wide. A value of 0.004 reaches from 0.003 to
// 0.005 and needs cell 0 only; 0.0075 reaches from 0.0065 to 0.0085 and needs cells 0 and 1.
static const double TEXVEC_CELL_TOLERANCES = 8.0;

// One key type serves both maps: with zero cells it names a kind of group, with filled cells one
// cell of texture vectors within that kind. Cells are whole numbers held as doubles, so exact
// comparison is sound.
struct groupKey_t {
    int area;
    int planeNum;
    const koMaterial* material;
    const void* mergeGroup;
    double cell[TEXVEC_COMPONENTS];  // all zero for the key of a kind of group
    bool operator==(const groupKey_t& o) const {
        return area == o.area && planeNum == o.planeNum && material == o.material &&
               mergeGroup == o.mergeGroup && std::equal(cell, cell + TEXVEC_COMPONENTS, o.cell);
    }
};
struct groupKeyHash_t {
    size_t operator()(const groupKey_t& k) const {
        const uint64_t m = koNumberHashMultiplier();
        uint64_t h = static_cast<uint32_t>(k.area);
        h = h * m ^ static_cast<uint32_t>(k.planeNum);
        h = h * m ^ reinterpret_cast<uintptr_t>(k.material);
        h = h * m ^ reinterpret_cast<uintptr_t>(k.mergeGroup);
        for (const double c : k.cell) {
            uint64_t bits;
            // The bit pattern is hashed, so two cells that compare equal must also have equal
            // bits. TexVecCell sees to that for zero.
            std::memcpy(&bits, &c, sizeof(bits));
            h = h * m ^ bits;
        }
        // Folds the high bits into the low ones, so that a table that picks buckets by the low
        // bits still feels the whole key.
        return static_cast<size_t>(h ^ (h >> 29));
    }
};
struct indexedGroup_t {
    optimizeGroup_s* group;
    int serial;  // higher is newer
};
// The groups of each area, plane, material and merge group, oldest first,
// with those whose texture vectors are not finite and so in no cell.
struct groupKind_t {
    std::vector<indexedGroup_t> all;
    std::vector<indexedGroup_t> unfiled;
};
// Looked up with all cells zero. groupCells below holds the same groups again, apart from the
// unfiled ones, under their real cells.
static std::unordered_map<groupKey_t, groupKind_t, groupKeyHash_t> groupKinds;
static std::unordered_map<groupKey_t, std::vector<indexedGroup_t>, groupKeyHash_t> groupCells;
// Runs on across all areas and kinds, so the larger of two serials is the group created later.
static int groupSerial = 0;

// Must run between entities: the keys hold area numbers, which are indexes into one entity's
// areas, and the maps hold plain group pointers. Entries left over would send triangles into
// another entity's groups.
static void ClearFillState() {
    fillingAreas = false;
    groupTails.clear();
    groupKinds.clear();
    groupCells.clear();
    groupSerial = 0;
}

// Views the two axes as eight components in a row. Component 5 is axes[1][1] with the axis
// tolerance, component 7 is axes[1][3] with the offset tolerance.
static double TexVecComponent(const textureVectors_t& t, int c, double& tolerance) {
    tolerance = c % 4 == 3 ? TEXVEC_OFFSET_EPSILON : TEXVEC_AXIS_EPSILON;
    return t.axes[c / 4][c % 4];
}

// The cell of value v for tolerance t; +0 for -0, so equal cells hash alike.
static double TexVecCell(double v, double tolerance) {
    return std::floor(v / (TEXVEC_CELL_TOLERANCES * tolerance)) + 0.0;
}

// Decides whether the vectors can be filed in cells at all; a NaN cell would not even equal itself
// as a key. IndexGroup and FindIndexedGroup must use the same test.
static bool TexVecFinite(const textureVectors_t& t) {
    for (int c = 0; c < TEXVEC_COMPONENTS; c++) {
        double tolerance;
        if (!std::isfinite(TexVecComponent(t, c, tolerance))) {
            return false;
        }
    }
    return true;
}

// Takes material and merge group from the first triangle, which stands for the whole list, so list
// must not be null. The value initialisation zeroes the cells, as a kind key requires.
static groupKey_t GroupKind(int areaNum, int planeNum, const mapTri_s* list) {
    groupKey_t key{};
    key.area = areaNum;
    key.planeNum = planeNum;
    key.material = list->material;
    key.mergeGroup = list->mergeGroup;
    return key;
}

// The newest group of the kind whose texture vectors match; null when none
// does.
static optimizeGroup_s* FindIndexedGroup(const groupKey_t& kindKey, const textureVectors_t& texture) {
    auto kind = groupKinds.find(kindKey);
    if (kind == groupKinds.end()) {
        return nullptr;
    }
    const std::vector<indexedGroup_t>& all = kind->second.all;
    if (!TexVecFinite(texture)) {
        // A component that is not a number matches anything: walked.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (!TexVecsDiffer(it->group->texture, texture)) {
                return it->group;
            }
        }
        return nullptr;
    }
    // The newest group of the kind wins whenever it matches, so no search is needed then. The
    // vector is not empty here, because IndexGroup creates the entry and pushes a group in one go.
    if (!TexVecsDiffer(all.back().group->texture, texture)) {
        return all.back().group;
    }
    // Serial -1 lies below the first real serial, 0, so the first match is taken. If nothing
    // matches, the group stays null and is returned so.
    indexedGroup_t best{nullptr, -1};
    auto consider = [&](const std::vector<indexedGroup_t>& groups) {
        for (const indexedGroup_t& g : groups) {
            // The serial is compared first, so groups older than the best match so far cost no
            // comparison of texture vectors.
            if (g.serial > best.serial && !TexVecsDiffer(g.group->texture, texture)) {
                best = g;
            }
        }
    };
    // Finite vectors can still match a group that holds a NaN, and such a group is in no cell, so
    // these are tried one by one.
    consider(kind->second.unfiled);
    double low[TEXVEC_COMPONENTS];
    int span[TEXVEC_COMPONENTS];
    int corners = 1;
    for (int c = 0; c < TEXVEC_COMPONENTS; c++) {
        double tolerance;
        const double v = TexVecComponent(texture, c, tolerance);
        const double reach = tolerance * TEXVEC_ROUNDING;
        low[c] = TexVecCell(v - reach, tolerance);
        const double high = TexVecCell(v + reach, tolerance);
        // The range is just over two tolerances wide and a cell is eight, so it covers at most two
        // neighbouring cells.
        span[c] = high > low[c] ? 2 : 1;
        // The product is the number of cell combinations to probe: 1 when each range stays inside
        // one cell, 256 if all eight straddle a border.
        corners *= span[c];
    }
    groupKey_t probe = kindKey;
    // Reads the corner number as digits, one per component, with the span as base. With leading
    // spans 2, 1, 2, corner 3 gives the digits 1, 0, 1, so components 0 and 2 use their upper cell
    // and component 1 its only one.
    for (int corner = 0; corner < corners; corner++) {
        int rest = corner;
        for (int c = 0; c < TEXVEC_COMPONENTS; c++) {
            probe.cell[c] = low[c] + rest % span[c];
            rest /= span[c];
        }
        auto cell = groupCells.find(probe);
        if (cell != groupCells.end()) {
            consider(cell->second);
        }
    }
    return best.group;
}

// Files a new group once, under the single cell its own vectors fall in; the search is what widens
// to neighbouring cells. Must be called once for each group created during the fill, after its
// texture is set, or later lookups miss it.
static void IndexGroup(const groupKey_t& kindKey, optimizeGroup_s* g) {
    const indexedGroup_t indexed{g, groupSerial++};
    groupKind_t& kind = groupKinds[kindKey];
    kind.all.push_back(indexed);
    if (!TexVecFinite(g->texture)) {
        kind.unfiled.push_back(indexed);
        return;
    }
    groupKey_t filed = kindKey;
    for (int c = 0; c < TEXVEC_COMPONENTS; c++) {
        double tolerance;
        const double v = TexVecComponent(g->texture, c, tolerance);
        filed.cell[c] = TexVecCell(v, tolerance);
    }
    groupCells[filed].push_back(indexed);
}

// Links the whole list onto the end of the group, which takes it over. The list must not be null.
// Outside the fill stage the joining is left to MergeTriLists and no tail is kept.
static void AppendToGroup(optimizeGroup_s* g, mapTri_s* list) {
    if (!fillingAreas) {
        g->tris = MergeTriLists(g->tris, list);
        return;
    }
    // A reference into the map, so the assignments below update the stored tail. A group not seen
    // before gets a null entry.
    mapTri_s*& tail = groupTails[g];
    if (g->tris == nullptr) {
        g->tris = list;
    } else {
        // The group already has triangles but no recorded tail, so its end is found by one walk
        // and remembered from then on.
        if (tail == nullptr) {
            for (tail = g->tris; tail->next != nullptr; tail = tail->next) {
            }
        }
        tail->next = list;
    }
    // Walks only the triangles just added, which keeps the total work linear.
    for (tail = list; tail->next != nullptr; tail = tail->next) {
    }
}

// The list becomes part of the area, so the caller must not use or free it afterwards. The area
// number must be a valid index; callers filter out negative ones first. Both searches below give
// the same group, the index only finds it faster.
void AddTriListToArea(uEntity_t* e, mapTri_s* list, int planeNum, int areaNum,
                      const textureVectors_t* texture) {
    if (list == nullptr) {
        return;
    }
    entityArea_t* area = &e->areas[areaNum];
    // The newest group that matches, as a walk of the area's list (newest
    // first) finds it.
    const groupKey_t key = GroupKind(areaNum, planeNum, list);
    if (fillingAreas) {
        optimizeGroup_s* g = FindIndexedGroup(key, *texture);
        if (g != nullptr) {
            AppendToGroup(g, list);
            return;
        }
    } else {
        for (optimizeGroup_s* g = area->groups; g != nullptr; g = g->next) {
            if (g->material == list->material && g->planeNum == planeNum &&
                g->mergeGroup == list->mergeGroup && !TexVecsDiffer(g->texture, *texture)) {
                AppendToGroup(g, list);
                return;
            }
        }
    }
    // The memory is cleared, so tris starts out null and AppendToGroup makes the list the group's
    // first triangles.
    optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
    g->planeNum = planeNum;
    g->mergeGroup = list->mergeGroup;
    g->material = list->material;
    g->texture = *texture;
    // New groups go to the front. That makes the list newest first, which is the order the serials
    // of the index reproduce.
    g->next = area->groups;
    area->groups = g;
    if (fillingAreas) {
        IndexGroup(key, g);
    }
    AppendToGroup(g, list);
}

// Sends one side's polygon down to the leaves it reaches. The winding stays the caller's; only the
// halves made by a split are freed here.
void PutWindingIntoAreas_r(uEntity_t* e, const koWinding* w, side_s* side, node_s* node) {
    if (w == nullptr) {
        return;
    }
    if (node->planeNum == -1) {
        // Pieces that end in an opaque leaf or in one without an area are dropped.
        if (node->area >= 0 && !node->opaque) {
            AddTriListToArea(e, TriListForSide(side, w), side->planeNum, node->area, &side->texture);
        }
        return;
    }
    // The polygon lies in the node's own plane, where a split has no meaningful side to choose. It
    // goes to the child its front faces.
    if (side->planeNum == node->planeNum) {
        PutWindingIntoAreas_r(e, w, side, node->children[0]);
        return;
    }
    // Planes are stored in pairs that differ in the lowest bit, such as 6 and 7, and face opposite
    // ways. A side on the flipped plane faces the back child.
    if (side->planeNum == (node->planeNum ^ 1)) {
        PutWindingIntoAreas_r(e, w, side, node->children[1]);
        return;
    }
    // Kept whole while it stays in one area.
    if (!dmapGlobals.carve || dmapMaterialInfo->NoFragment(side->material)) {
        // The test starts at this node, not at the root, and is repeated for each half after a
        // cut. The polygon is therefore cut only as far down as it takes to separate the areas.
        const int area = CheckWindingInAreas_r(w, node);
        if (area >= 0) {
            AddTriListToArea(e, TriListForSide(side, w), side->planeNum, area, &side->texture);
            return;
        }
    }
    koWinding* front = nullptr;
    koWinding* back = nullptr;
    w->Split(dmapGlobals.planes[node->planeNum], AREA_CLIP_EPSILON, &front, &back);
    PutWindingIntoAreas_r(e, front, side, node->children[0]);
    delete front;
    PutWindingIntoAreas_r(e, back, side, node->children[1]);
    delete back;
}

// Solves the two edge equations for the directions in which s and t grow, then normalises them, so
// the texture's scale is lost. With a at the origin, b at x = 64 with s = 1 and c at y = 64 with t
// = 1, sAxis is (64, 0, 0) and becomes (1, 0, 0) with offset 0. Here the vectors only serve to
// compare groups.
void TexVecForTri(textureVectors_t* texVec, const mapTri_s* tri) {
    const koDrawVert* a = &tri->verts[0];
    const koDrawVert* b = &tri->verts[1];
    const koDrawVert* c = &tri->verts[2];
    const koVec3 temp1 = b->position - a->position;
    const float d1s = b->texCoord[0] - a->texCoord[0];
    const float d1t = b->texCoord[1] - a->texCoord[1];
    const koVec3 temp2 = c->position - a->position;
    const float d2s = c->texCoord[0] - a->texCoord[0];
    const float d2t = c->texCoord[1] - a->texCoord[1];
    // The divisor is zero when the texture coordinates span no area. The vectors can then be
    // non-finite, and such a group is kept on the unfiled list.
    const float inva = 1.0f / (d1s * d2t - d1t * d2s);

    koVec3 sAxis = (temp1 * d2t - temp2 * d1t) * inva;
    if (sAxis.LengthSqr() != 0.0f) {
        sAxis.Normalize();
    }
    koVec3 tAxis = (temp2 * d1s - temp1 * d2s) * inva;
    if (tAxis.LengthSqr() != 0.0f) {
        tAxis.Normalize();
    }
    texVec->axes[0].Set(sAxis.x, sAxis.y, sAxis.z, a->position * sAxis - a->texCoord[0]);
    // The t offset is taken along the s axis as well, as stored groups expect.
    texVec->axes[1].Set(tAxis.x, tAxis.y, tAxis.z, a->position * sAxis - a->texCoord[1]);
}

// Takes over w and deletes it on each path; the original triangle is only read. It cuts down to
// the leaves without testing for a common area, so one area can receive several pieces.
void ClipTriIntoTree_r(koWinding* w, const mapTri_s* originalTri, uEntity_t* e, node_s* node) {
    if (w == nullptr) {
        return;
    }
    if (node->planeNum == -1) {
        if (!node->opaque && node->area >= 0) {
            mapTri_s* list = WindingToTriList(w, originalTri);
            koPlane plane;
            // Plane and texture vectors come from the uncut triangle, not from the piece. All
            // pieces then carry identical values and can fall into the same group of an area.
            PlaneForTri(originalTri, plane);
            const int planeNum = FindFloatPlane(plane, nullptr);
            textureVectors_t texVec;
            TexVecForTri(&texVec, originalTri);
            AddTriListToArea(e, list, planeNum, node->area, &texVec);
        }
        delete w;
        return;
    }
    koWinding* front = nullptr;
    koWinding* back = nullptr;
    w->Split(dmapGlobals.planes[node->planeNum], AREA_CLIP_EPSILON, &front, &back);
    // The halves are windings of their own, so the parent can go before the recursion, which keeps
    // fewer windings alive on a deep tree.
    delete w;
    ClipTriIntoTree_r(front, originalTri, e, node->children[0]);
    ClipTriIntoTree_r(back, originalTri, e, node->children[1]);
}

// Adds a triangle whole if it lies in one area and cuts it otherwise; with carving on it is always
// cut. The caller's triangle is never linked in, so it may be a reused local.
void AddMapTriToAreas(const mapTri_s* tri, uEntity_t* e) {
    // A triangle without area has no usable plane and is dropped.
    if (MapTriArea(tri) <= 0.0f) {
        return;
    }
    node_s* head = e->tree->headNode;
    if (dmapGlobals.carve) {
        ClipTriIntoTree_r(WindingForTri(tri), tri, e, head);
        return;
    }
    koWinding* w = WindingForTri(tri);
    const int area = CheckWindingInAreas_r(w, head);
    delete w;
    if (area == -1) {
        return;
    }
    if (area >= 0) {
        mapTri_s* copy = CopyMapTri(tri);
        // The source may be part of a primitive's list; without this the rest of that list would
        // be pulled into the group.
        copy->next = nullptr;
        koPlane plane;
        PlaneForTri(tri, plane);
        const int planeNum = FindFloatPlane(plane, nullptr);
        textureVectors_t texVec;
        TexVecForTri(&texVec, copy);
        AddTriListToArea(e, copy, planeNum, area, &texVec);
        return;
    }
    // The first winding is already deleted, so a new one is made, and ClipTriIntoTree_r frees it.
    ClipTriIntoTree_r(WindingForTri(tri), tri, e, head);
}

void StaticModelTransform(const koDict& args, koMat3& axis, koVec3& origin) {
    if (!args.GetMatrix("rotation", "1 0 0 0 1 0 0 0 1", axis)) {
        const float angle = static_cast<float>(std::strtod(args.GetText("angle", "0"), nullptr));
        axis = angle != 0.0f ? koAngles(0.0f, angle, 0.0f).ToMat3() : mat3_identity;
    }
    args.GetVector("origin", "0 0 0", origin);
}

// Rotation only, so it serves normals as well; the caller adds the origin for positions.
static koVec3 PlaceModelVector(const koVec3& v, const koMat3& axis) {
    return axis[0] * v.x + axis[1] * v.y + axis[2] * v.z;
}

// The triangles of one model surface, placed in the world, into the areas.
static void InlineModelSurface(uEntity_t* e, const dmapModelSurface_t& surf, const koMat3& axis,
                               const koVec3& origin, const char* entityName) {
    // One triangle is refilled for each index triple. That works because AddMapTriToAreas stores
    // copies or cut pieces and not this object.
    mapTri_s tri{};
    tri.material = surf.material;
    if (surf.material != nullptr && dmapMaterialInfo->IsDiscrete(surf.material)) {
        tri.mergeGroup = const_cast<void*>(surf.identity);
    }
    bool warned = false;
    // A trailing incomplete triple is ignored: seven indexes give two triangles.
    for (int j = 0; j + 2 < surf.numIndexes; j += 3) {
        bool inRange = true;
        for (int k = 0; k < 3; k++) {
            const int index = surf.indexes[j + k];
            // Checked before the vertex is read, since the indexes come from model data. The
            // warning is printed once per surface, but each bad triangle is skipped.
            if (index < 0 || index >= surf.numVerts) {
                inRange = false;
                break;
            }
            const koDrawVert& v = surf.verts[index];
            koDrawVert& dv = tri.verts[k];
            dv.position = PlaceModelVector(v.position, axis) + origin;
            dv.normal = PlaceModelVector(v.normal, axis);
            dv.texCoord = v.texCoord;
        }
        if (!inRange) {
            if (!warned) {
                common->Warning("inlining %s: triangle index out of range, triangle skipped", entityName);
                warned = true;
            }
            continue;
        }
        AddMapTriToAreas(&tri, e);
    }
}

// Static models marked for inlining become world geometry.
static void InlineStaticModels(uEntity_t* e) {
    const koMapEntity* worldSource = dmapGlobals.entities[0].sourceEntity;
    if (worldSource == nullptr) {
        return;
    }
    const long inlineAll = std::strtol(worldSource->epairs.GetText("inlineAllStatics", "0"), nullptr, 10);
    // Entity 0 is the world itself, whose keys were read above, so the scan starts at 1.
    for (int i = 1; i < dmapGlobals.numEntities; i++) {
        const koMapEntity* source = dmapGlobals.entities[i].sourceEntity;
        if (source == nullptr) {
            continue;
        }
        const koDict& args = source->epairs;
        if (koStr::Icmp(args.GetText("classname", ""), "func_static") != 0) {
            continue;
        }
        // Either the entity's own "inline" key or the world's "inlineAllStatics" is enough. A
        // missing or non-numeric value counts as 0.
        if (std::strtol(args.GetText("inline", "0"), nullptr, 10) == 0 && inlineAll == 0) {
            continue;
        }
        const char* modelName = args.GetText("model", "");
        if (modelName[0] == '\0') {
            continue;
        }
        koRenderModel* model = dmapModelInfo->FindModel(modelName);
        const char* name = args.GetText("name", "");
        common->Printf("inlining %s.\n", name);
        koMat3 axis;
        koVec3 origin;
        StaticModelTransform(args, axis, origin);
        const int numSurfaces = dmapModelInfo->NumSurfaces(model);
        for (int s = 0; s < numSurfaces; s++) {
            dmapModelSurface_t surf;
            if (dmapModelInfo->Surface(model, s, surf)) {
                InlineModelSurface(e, surf, axis, origin, name);
            }
        }
    }
}

static void FillAreas(uEntity_t* e);

// Wraps FillAreas so that the index exists only while it runs; calls to AddTriListToArea outside
// use the plain list walk.
void PutPrimitivesInAreas(uEntity_t* e) {
    common->Printf("----- PutPrimitivesInAreas -----\n");
    ClearFillState();
    fillingAreas = true;
    try {
        FillAreas(e);
    } catch (...) {
        // An exception must not leave the flag set or the maps full of this entity's groups, or a
        // later call would use them.
        ClearFillState();
        throw;
    }
    ClearFillState();
}

static void FillAreas(uEntity_t* e) {
    // At least one area is allocated, so an entity with no areas still gets a valid array.
    e->areas = static_cast<entityArea_t*>(
        Mem_ClearedAlloc(sizeof(entityArea_t) * (e->numAreas > 0 ? e->numAreas : 1), 2));
    for (primitive_s* prim = e->primitives; prim != nullptr; prim = prim->next) {
        if (prim->brush != nullptr) {
            bspbrush_s* b = prim->brush;
            for (int i = 0; i < b->numSides; i++) {
                side_s* side = &b->sides[i];
                // A side without a visible part contributes no surface.
                if (side->visiblePart != nullptr) {
                    PutWindingIntoAreas_r(e, side->visiblePart, side, e->tree->headNode);
                }
            }
            continue;
        }
        for (const mapTri_s* tri = prim->tris; tri != nullptr; tri = tri->next) {
            AddMapTriToAreas(tri, e);
        }
    }
    // Inlined models become part of the world's areas, so this happens for entity 0 only.
    if (dmapGlobals.entityNum == 0 && dmapGlobals.entities != nullptr) {
        InlineStaticModels(e);
    }
}
