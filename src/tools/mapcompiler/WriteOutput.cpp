/*
 * Turns the finished compile data into a text world file, and draws a portal tree as polygons for
 * a viewer. WriteOutputFile opens the replacing file and WriteOutputContents fills it: models of
 * the entities, with the world's portals and nodes after its areas, then one shadow model per
 * prelit light. A model's triangle groups are gathered by material and merge group, copied, welded
 * into shared vertices by ShareMapTriVerts and written as indexed surfaces. Writing changes the
 * shared dmapGlobals data: groups are marked as written, the world tree is pruned and numbered,
 * and light shadows are freed, so a second run would not give the same file. WriteGLView is
 * separate and only reads the tree it is given.
 */
#include "tools/mapcompiler/WriteOutput.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Dict.h"
#include "library/NameHash.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/Winding.h"
#include "renderer/Image.h"
#include "renderer/models/tr_trisurf.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Portals.h"

// A portal without a fade image gets no fade clause when both its distances are at or above this
// value.
static const float PORTAL_NO_FADE = 262144.0f;

// Names are written inside quotes; one holding a quote or a control
// character would break the file for every reader.
static bool SafeQuotedName(const char* s) {
    for (; *s != '\0'; s++) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there,
        // pass for a control character and get the name refused.
        if (*s == '"' || static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) {
            return false;
        }
    }
    return true;
}

// Returns the pointer it was given, so the check can sit directly in the argument list of a write.
static const char* CheckedName(const char* s, const char* what) {
    if (!SafeQuotedName(s)) {
        common->Error("%s name holds a quote or a control character", what);
    }
    return s;
}

void WriteFloat(koFile* f, float v) {
    // Rounds to the nearest whole number, halves upwards. A value within 0.001 of it is written as
    // that integer: 63.9995 becomes "64", while 0.998 is 0.002 away and stays "0.998000". A NaN
    // fails both comparisons below and takes the float branch.
    const float r = std::floor(v + 0.5f);
    // Whole numbers beyond an int's range (a point thrown far out) are
    // written as floats.
    if (std::fabs(v - r) < 0.001f && std::fabs(r) < 2147483648.0f) {
        f->WriteFloatString("%i ", static_cast<int>(r));
    } else {
        f->WriteFloatString("%f ", v);
    }
}

void Write1DMatrix(koFile* f, int x, const float* m) {
    f->WriteFloatString("( ");
    for (int i = 0; i < x; i++) {
        WriteFloat(f, m[i]);
    }
    f->WriteFloatString(") ");
}

// A surface's key: groups of one material and one merge group are written
// as one surface.
struct surfaceKey_t {
    // Both members are compared as pointers, so two distinct material objects with equal names
    // still make two surfaces.
    const koMaterial* material;
    const void* mergeGroup;
    bool operator==(const surfaceKey_t& o) const {
        return material == o.material && mergeGroup == o.mergeGroup;
    }
};

struct surfaceKeyHash_t {
    size_t operator()(const surfaceKey_t& k) const {
        const size_t a = std::hash<const void*>()(k.material);
        return a ^ (std::hash<const void*>()(k.mergeGroup) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

// Hashed, so an area of many groups is counted in time that grows with them,
// not with their square.
static int CountUniqueShaders(const optimizeGroup_s* groups) {
    std::unordered_set<surfaceKey_t, surfaceKeyHash_t> seen;
    int count = 0;
    for (const optimizeGroup_s* a = groups; a != nullptr; a = a->next) {
        // A group without triangles adds nothing to a surface; counting its key could announce a
        // surface that is not written.
        if (a->tris == nullptr) {
            continue;
        }
        if (seen.insert(surfaceKey_t{a->material, a->mergeGroup}).second) {
            count++;
        }
    }
    return count;
}

// Decides whether two corners may become one vertex. The relation is not transitive: a can match b
// and b match c while a and c are too far apart, so the outcome depends on the order in which
// vertices are made.
static bool MatchVert(const koDrawVert& a, const koDrawVert& b) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(a.position[i] - b.position[i]) > 0.01f) {
            return false;
        }
    }
    // Texture coordinates are compared as they stand, without wrapping, so 0 and 1 remain
    // different vertices.
    if (std::fabs(a.texCoord[0] - b.texCoord[0]) > 0.001f ||
        std::fabs(a.texCoord[1] - b.texCoord[1]) > 0.001f) {
        return false;
    }
    const bool aZero = a.normal[0] == 0 && a.normal[1] == 0 && a.normal[2] == 0;
    const bool bZero = b.normal[0] == 0 && b.normal[1] == 0 && b.normal[2] == 0;
    if (aZero && bZero) {
        return true;
    }
    // For unit normals this allows about 2.5 degrees between them. If just one of the two is zero
    // the product is 0 and the vertices stay apart.
    return a.normal * b.normal >= 0.999f;
}

// Vertices made so far, by cells of their position, so that a vertex is
// compared with the near ones only. The cells a query looks at cover more
// than the matching tolerance; the lowest matching number is the one a
// search from the first vertex would find.
class koShareVertexGrid {
public:
    // Numbers have to be added in rising order, because FirstMatch stops at the first match in a
    // cell's list.
    void Add(const koVec3& p, int number) { cells[Key(Cell(p.x), Cell(p.y), Cell(p.z))].push_back(number); }
    // Returns the lowest number whose vertex matches, or -1. The numbers are indexes into verts,
    // so the caller passes the array that the added vertices are stored in.
    int FirstMatch(const koDrawVert& dv, const koDrawVert* verts) const {
        int best = -1;
        int lo[3];
        int hi[3];
        for (int i = 0; i < 3; i++) {
            // A point near a cell border has to look across it: x = 0.24 reaches from 0.22 to
            // 0.26, which is cells 0 and 1. A point well inside a cell looks at one cell on that
            // axis.
            lo[i] = Cell(dv.position[i] - SHARE_QUERY_REACH);
            hi[i] = Cell(dv.position[i] + SHARE_QUERY_REACH);
        }
        for (int x = lo[0]; x <= hi[0]; x++) {
            for (int y = lo[1]; y <= hi[1]; y++) {
                for (int z = lo[2]; z <= hi[2]; z++) {
                    const auto it = cells.find(Key(x, y, z));
                    if (it == cells.end()) {
                        continue;
                    }
                    for (const int j : it->second) {
                        // Once a match is known, a higher number is dropped by the cheap
                        // comparison before MatchVert is called.
                        if ((best < 0 || j < best) && MatchVert(verts[j], dv)) {
                            best = j;
                            break;  // numbers in a cell grow: the first match is its lowest
                        }
                    }
                }
            }
        }
        return best;
    }

private:
    // Larger than twice the query reach, so a query spans at most two cells on an axis, eight in
    // total.
    static constexpr float SHARE_CELL_SIZE = 0.25f;
    static constexpr float SHARE_QUERY_REACH = 0.02f;  // above the 0.01 position tolerance
    static int Cell(float v) {
        // Floor rather than truncation keeps the cells equal in size around zero: -0.1 falls in
        // cell -1, not in cell 0 with +0.1.
        const float c = std::floor(v / SHARE_CELL_SIZE);
        // Positions far beyond the world (or not numbers) share one cell.
        return c > -1.0e9f && c < 1.0e9f ? static_cast<int>(c) : 0;
    }
    // Different cells may get the same key. That only lengthens a list, since MatchVert still
    // decides, and the numbers in a merged list still rise. Going through uint32_t keeps a
    // negative cell from filling the upper bits before the shifts.
    static uint64_t Key(int x, int y, int z) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) * 73856093u) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 21) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(z)) << 42);
    }
    std::unordered_map<uint64_t, std::vector<int>, koNumberHash> cells;
};

// Builds an indexed surface from a triangle list, three indexes per triangle in list order. The
// list is left untouched, and the caller frees the result with R_FreeStaticTriSurf.
srfTriangles_s* ShareMapTriVerts(const mapTri_s* tris) {
    const int count = CountTriList(tris);
    srfTriangles_s* uTri = R_AllocStaticTriSurf();
    // Room for the worst case, in which no corner is shared. Two triangles with a common edge get
    // room for 6 vertices and typically use 4, with 6 indexes; the real counts are set at the end.
    R_AllocStaticTriSurfVerts(uTri, count * 3);
    R_AllocStaticTriSurfIndexes(uTri, count * 3);
    int numVerts = 0;
    int numIndexes = 0;
    koShareVertexGrid grid;
    for (const mapTri_s* step = tris; step != nullptr; step = step->next) {
        for (int i = 0; i < 3; i++) {
            const koDrawVert& dv = step->verts[i];
            // Corners of the same triangle are searched too, so a tiny triangle can end up with a
            // repeated index.
            int j = grid.FirstMatch(dv, uTri->verts);
            if (j < 0) {
                j = numVerts;
                grid.Add(dv.position, j);
                koDrawVert& v = uTri->verts[numVerts];
                // Only position, normal and texture coordinates are carried over; the reset gives
                // the remaining fields a defined value.
                v = koDrawVert{};
                v.position = dv.position;
                v.normal = dv.normal;
                v.texCoord[0] = dv.texCoord[0];
                v.texCoord[1] = dv.texCoord[1];
                numVerts++;
            }
            uTri->indexes[numIndexes++] = j;
        }
    }
    uTri->numVerts = numVerts;
    uTri->numIndexes = numIndexes;
    return uTri;
}

// Six triangles to a line. The final newline is written only for a part-filled line: 20 indexes
// give lines of 18 and 2, and 36 give two lines with no blank one after them.
static void WriteIndexes(koFile* f, const srfTriangles_s* tri) {
    int col = 0;
    for (int i = 0; i < tri->numIndexes; i++) {
        f->WriteFloatString("%i ", tri->indexes[i]);
        if (++col == 18) {
            f->WriteFloatString("\n");
            col = 0;
        }
    }
    if (col != 0) {
        f->WriteFloatString("\n");
    }
}

static void WriteUTriangles(koFile* f, const srfTriangles_s* uTris) {
    f->WriteFloatString("/* numVerts = */ %i /* numIndexes = */ %i\n", uTris->numVerts, uTris->numIndexes);
    int col = 0;
    for (int i = 0; i < uTris->numVerts; i++) {
        const koDrawVert& dv = uTris->verts[i];
        // The order within a vertex is part of the file format: position, texture coordinates,
        // then normal.
        const float vec[8] = {dv.position[0], dv.position[1], dv.position[2], dv.texCoord[0],
                              dv.texCoord[1], dv.normal[0],   dv.normal[1],   dv.normal[2]};
        Write1DMatrix(f, 8, vec);
        if (++col == 3) {
            f->WriteFloatString("\n");
            col = 0;
        }
    }
    if (col != 0) {
        f->WriteFloatString("\n");
    }
    WriteIndexes(f, uTris);
}

static void WriteShadowTriangles(koFile* f, const srfTriangles_s* tri) {
    f->WriteFloatString(
        "/* numVerts = */ %i /* noCaps = */ %i /* noFrontCaps = */ %i /* numIndexes = */ %i /* planeBits = "
        "*/ %i\n",
        tri->numVerts, tri->indexCountNoCaps, tri->indexCountNoFrontCaps, tri->numIndexes, tri->capPlaneBits);
    int col = 0;
    for (int i = 0; i < tri->numVerts; i++) {
        // Only the first three components reach the file; the fourth is dropped.
        const koVec4& xyz = tri->shadowVertexes[i].xyz;
        const float p[3] = {xyz[0], xyz[1], xyz[2]};
        Write1DMatrix(f, 3, p);
        if (++col == 5) {
            f->WriteFloatString("\n");
            col = 0;
        }
    }
    if (col != 0) {
        f->WriteFloatString("\n");
    }
    WriteIndexes(f, tri);
}

// Writes one model: an area of the world for entity 0, otherwise an entity under its "name" key.
// Surfaces come out in the order in which their first group stands in the list. The groups are
// marked as written, so a second call for the same area would find none left.
static void WriteOutputSurfaces(koFile* f, int entityNum, int areaNum) {
    const uEntity_t* entity = &dmapGlobals.entities[entityNum];
    // An entity whose areas received no primitives has no group lists.
    optimizeGroup_s* groups = entity->areas != nullptr ? entity->areas[areaNum].groups : nullptr;
    const int numSurfaces = CountUniqueShaders(groups);

    if (entityNum == 0) {
        f->WriteFloatString("model { /* name = */ \"_area%i\" /* numSurfaces = */ %i /* sky */ 0\n\n",
                            areaNum, numSurfaces);
    } else {
        const char* name = entity->sourceEntity->epairs.GetText("name", "");
        if (name[0] == '\0') {
            common->Error("Entity %i has surfaces, but no name key", entityNum);
        }
        f->WriteFloatString("model { /* name = */ \"%s\" /* numSurfaces = */ %i /* sky */ 0\n\n",
                            CheckedName(name, "Entity"), numSurfaces);
    }

    // Each surface's groups, in list order, found in one pass: walking all
    // later groups for every group took the square of their count.
    std::unordered_map<surfaceKey_t, std::vector<optimizeGroup_s*>, surfaceKeyHash_t> surfaceGroups;
    for (optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        if (!g->written) {
            surfaceGroups[surfaceKey_t{g->material, g->mergeGroup}].push_back(g);
        }
    }

    int surfaceNum = 0;
    for (optimizeGroup_s* group = groups; group != nullptr; group = group->next) {
        if (group->written) {
            continue;
        }
        mapTri_s* ambient = nullptr;
        // Points at the link the next copy is to be hung on. Walking it to the end of each copy
        // joins the groups into one list without starting again from the head.
        mapTri_s** tail = &ambient;
        for (optimizeGroup_s* g : surfaceGroups[surfaceKey_t{group->material, group->mergeGroup}]) {
            *tail = CopyTriList(g->tris);
            while (*tail != nullptr) {
                tail = &(*tail)->next;
            }
            // Makes the outer loop pass over the later groups that have just been merged into this
            // surface.
            g->written = true;
        }
        // The groups of this key held no triangles. CountUniqueShaders did not count them either,
        // so no surface number is used up.
        if (ambient == nullptr) {
            continue;
        }
        // A refused surface leaves no copied triangles behind.
        const char* materialName = dmapMaterialInfo->Name(group->material);
        // Covers both errors raised below, the count and the name, because the list has to be
        // freed before either of them.
        if (surfaceNum >= numSurfaces || !SafeQuotedName(materialName)) {
            FreeTriList(ambient);
        }
        if (surfaceNum >= numSurfaces) {
            common->Error("WriteOutputSurfaces: surfaceNum >= numSurfaces");
        }
        f->WriteFloatString("/* surface %i */ { ", surfaceNum);
        surfaceNum++;
        f->WriteFloatString("\"%s\" ", CheckedName(materialName, "Material"));

        srfTriangles_s* uTri = ShareMapTriVerts(ambient);
        FreeTriList(ambient);
        R_RangeCheckIndexes(uTri);
        // The silhouette indexes are needed only around the removal of degenerate triangles and
        // are freed before writing. WriteUTriangles then takes its counts from uTri as these steps
        // left it.
        R_CreateSilIndexes(uTri);
        R_RemoveDegenerateTriangles(uTri);
        R_FreeStaticTriSurfSilIndexes(uTri);
        WriteUTriangles(f, uTri);
        R_FreeStaticTriSurf(uTri);
        f->WriteFloatString("}\n\n");
    }
    f->WriteFloatString("}\n\n");
}

// Merges subtrees that lie wholly in one area. Returns that area, or -2 for a subtree that stays
// split: children 3 and 3 become one leaf of area 3, while 3 and 4 keep their node and return -2.
int PruneNodes_r(node_s* node) {
    if (node->planeNum == -1) {
        return node->area;
    }
    const int a1 = PruneNodes_r(node->children[0]);
    const int a2 = PruneNodes_r(node->children[1]);
    // Two children that both return -2 compare equal but are each split, hence the second test.
    if (a1 != a2 || a1 == -2) {
        return -2;
    }
    // Both sides lie in one area (or are both solid): one leaf does.
    for (int i = 0; i < 2; i++) {
        FreeTreePortals_r(node->children[i]);
        FreeTree_r(node->children[i]);
        node->children[i] = nullptr;
    }
    // A plane number of -1 is what marks a leaf for the numbering and writing that follow.
    node->planeNum = -1;
    node->area = a1;
    return a1;
}

// Numbers the inner nodes parent first, then the first child's subtree, then the second's, and
// returns the next free number. Started at 0, that is also the node count. Pruning has to come
// first, or nodes that are about to vanish would take numbers.
int NumberNodes_r(node_s* node, int nextNumber) {
    if (node->planeNum == -1) {
        return nextNumber;
    }
    node->nodeNumber = nextNumber++;
    nextNumber = NumberNodes_r(node->children[0], nextNumber);
    nextNumber = NumberNodes_r(node->children[1], nextNumber);
    return nextNumber;
}

// Expects an inner node whose subtree is already numbered. It visits nodes in the same order as
// NumberNodes_r, so the lines appear in rising node number.
void WriteNode_r(koFile* f, const node_s* node) {
    int child[2];
    for (int i = 0; i < 2; i++) {
        const node_s* c = node->children[i];
        // Area 0 is written as -1 and area 2 as -3, while a solid leaf, whose area is -1, gives 0.
        // That 0 cannot be confused with a node, because node 0 is the root and is nobody's child.
        child[i] = c->planeNum == -1 ? -1 - c->area : c->nodeNumber;
    }
    const koPlane& plane = dmapGlobals.planes[node->planeNum];
    f->WriteFloatString("/* node %i */ ", node->nodeNumber);
    const float p[4] = {plane[0], plane[1], plane[2], plane[3]};
    Write1DMatrix(f, 4, p);
    f->WriteFloatString("%i %i\n", child[0], child[1]);
    for (int i = 0; i < 2; i++) {
        if (node->children[i]->planeNum != -1) {
            WriteNode_r(f, node->children[i]);
        }
    }
}

static void WriteOutputNodes(koFile* f, node_s* node) {
    PruneNodes_r(node);
    const int numNodes = NumberNodes_r(node, 0);
    f->WriteFloatString("nodes { /* numNodes = */ %i\n\n", numNodes);
    f->WriteFloatString("/* node format is: ( planeVector ) positiveChild negativeChild */\n");
    f->WriteFloatString("/* a child number of 0 is an opaque, solid area */\n");
    f->WriteFloatString("/* negative child numbers are areas: (-1-child) */\n");
    // A tree pruned down to a single leaf has no numbered node, and WriteNode_r would follow
    // children that are gone. A zero plane with area 0 on both sides is written in its place.
    if (node->planeNum == -1) {
        f->WriteFloatString("/* node 0 */ ( 0 0 0 0 ) -1 -1\n");
    } else {
        WriteNode_r(f, node);
    }
    f->WriteFloatString("}\n\n");
}

static void WriteOutputPortals(koFile* f) {
    f->WriteFloatString("interAreaPortals { /* numAreas = */ %i /* numIAP = */ %i\n\n",
                        dmapGlobals.entities[0].numAreas, numInterAreaPortals);
    f->WriteFloatString(
        "/* interAreaPortal format is: numPoints positiveSideArea negativeSideArea ( point ) ... ( point ) "
        "[( fadeImage distanceNear distanceFar )] */\n");
    for (int i = 0; i < numInterAreaPortals; i++) {
        const areaPortalEntry_t* iap = &interAreaPortals[i];
        const koWinding* w = iap->side->winding;
        // A portal without a winding is still written, with 0 points, so that the number of lines
        // agrees with the count in the header.
        const int numPoints = w != nullptr ? w->GetNumPoints() : 0;
        f->WriteFloatString("/* iap %i */ %i %i %i ", i, numPoints, iap->positiveArea, iap->negativeArea);
        for (int j = 0; j < numPoints; j++) {
            const float p[3] = {(*w)[j][0], (*w)[j][1], (*w)[j][2]};
            Write1DMatrix(f, 3, p);
        }
        // An image always brings its fade clause. Without one, a single distance below the limit
        // is enough for a "_black" clause: near 500 with far 262144 gets it, while 262144 for both
        // gets none.
        if (iap->fadeImage != nullptr) {
            f->WriteFloatString("( \"%s\" %.2f %.2f )", CheckedName(iap->fadeImage->GetName(), "Image"),
                                iap->distanceNear, iap->distanceFar);
        } else if (iap->distanceNear < PORTAL_NO_FADE || iap->distanceFar < PORTAL_NO_FADE) {
            f->WriteFloatString("( \"_black\" %.2f %.2f )", iap->distanceNear, iap->distanceFar);
        }
        f->WriteFloatString("\n");
    }
    f->WriteFloatString("}\n\n");
}

static void WriteOutputContents(koFile* f) {
    f->WriteFloatString("%s \"%s\"\n\n", "PROC", "4");
    f->WriteFloatString("%d\n", 1105723392);

    // Runs backwards, so the world, entity 0, comes after the other entities' models.
    for (int i = dmapGlobals.numEntities - 1; i >= 0; i--) {
        uEntity_t* entity = &dmapGlobals.entities[i];
        if (entity->primitives == nullptr) {
            continue;
        }
        if (i == 0) {
            for (int a = 0; a < entity->numAreas; a++) {
                WriteOutputSurfaces(f, i, a);
            }
            // With a single area there is nothing to connect or to tell apart, so portals and
            // nodes are left out.
            if (entity->numAreas > 1) {
                WriteOutputPortals(f);
                WriteOutputNodes(f, entity->tree->headNode);
            }
        } else if (entity->numAreas > 0) {
            // Only the world is split into areas; one model per entity.
            WriteOutputSurfaces(f, i, 0);
        }
    }

    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        if (light->shadowTris == nullptr) {
            continue;
        }
        f->WriteFloatString("shadowModel { /* name = */ \"_prelight_%s\"\n\n",
                            CheckedName(light->name, "Light"));
        WriteShadowTriangles(f, light->shadowTris);
        f->WriteFloatString("}\n\n");
        // The shadow is released as soon as it is written; clearing the pointer makes a later pass
        // skip this light instead of using freed memory.
        R_FreeStaticTriSurf(light->shadowTris);
        light->shadowTris = nullptr;
    }
}

void WriteOutputFile() {
    common->Printf("----- WriteOutputFile -----\n");
    const koStr qpath = koStr(dmapGlobals.mapBaseName) + ".proc";
    common->Printf("writing %s\n", qpath.c_str());
    // Mends a fault: an error mid-file or a failed write (a full disk) left a
    // cut world file behind for the renderer and the collision builder to
    // read. The file is written beside its name and moved there only whole;
    // until then the old world stays.
    koReplacingFile out(qpath.c_str(), "fs_cdpath");
    koFile* f = out.File();
    if (f == nullptr) {
        common->Error("Error opening %s", qpath.c_str());
        return;
    }
    WriteOutputContents(f);
    if (!out.Commit()) {
        common->Error("Error writing %s", qpath.c_str());
    }
}

// Polygons written in the current view: WriteGLView resets it, OutputPortal counts it up.
static int c_glfaces;

// Tells which way a portal's polygon is to be drawn: 0 not at all, 1 as the winding stands, 2
// reversed. It is drawn only where exactly one side is opaque; with nodes[0] opaque and nodes[1]
// open the result is 2. A portal without a split node is not drawn.
int PortalVisibleSides(const uPortal_s* p) {
    if (p->splitNode == nullptr) {
        return 0;
    }
    const bool frontSolid = p->nodes[0]->opaque;
    const bool backSolid = p->nodes[1]->opaque;
    if (frontSolid == backSolid) {
        return 0;
    }
    return frontSolid ? 2 : 1;
}

void OutputWinding(const koWinding* w, koFile* f) {
    // Each polygon a shade lighter than the last, kept across files.
    static int level = 128;
    // The shade wraps at 256: the first polygons get 156, 184, 212 and 240, and the fifth, at 268,
    // drops to 12. The first is thus written as about 0.612, repeated for the three colour values.
    level += 28;
    const float light = static_cast<float>(level & 255) / 255.0f;
    f->Printf("%i\n", w->GetNumPoints());
    for (int i = 0; i < w->GetNumPoints(); i++) {
        f->Printf("%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f\n", (*w)[i][0], (*w)[i][1], (*w)[i][2], light, light,
                  light);
    }
    f->Printf("\n");
}

void OutputPortal(uPortal_s* p, koFile* f) {
    const int sides = PortalVisibleSides(p);
    if (sides == 0 || p->winding == nullptr) {
        return;
    }
    c_glfaces++;
    if (sides == 2) {
        // Reverse hands back a new winding that belongs to this function; the portal's own is left
        // as it was.
        koWinding* reversed = p->winding->Reverse();
        OutputWinding(reversed, f);
        delete reversed;
    } else {
        OutputWinding(p->winding, f);
    }
}

void WriteGLView_r(node_s* node, koFile* f) {
    if (node->planeNum != -1) {
        WriteGLView_r(node->children[0], f);
        WriteGLView_r(node->children[1], f);
        return;
    }
    // Each portal once: from the leaf in front of it.
    for (uPortal_s* p = node->portals; p != nullptr;) {
        // A portal is linked into the lists of both its nodes, with one next pointer for each. The
        // side found here also picks the pointer to follow; the other one would lead into the
        // neighbour's list.
        const int s = p->nodes[1] == node ? 1 : 0;
        if (s == 0) {
            OutputPortal(p, f);
        }
        p = p->next[s];
    }
}

// Opening the file or finishing it: either way no whole view was written.
static void GLViewFailed(const char* fileName) {
    common->Error("Couldn't open %s", fileName);
}

void WriteGLView(tree_s* tree, const char* fileName) {
    c_glfaces = 0;
    common->Printf("Writing %s\n", fileName);
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out(fileName);
    koFile* f = out.File();
    if (f == nullptr) {
        GLViewFailed(fileName);
        return;
    }
    WriteGLView_r(tree->headNode, f);
    if (!out.Commit()) {
        GLViewFailed(fileName);
        return;
    }
    common->Printf("%5i c_glfaces\n", c_glfaces);
}
