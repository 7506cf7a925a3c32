// Collision model records: allocation in blocks and pools, freeing trees,
// the model's accessors, polygon tokens and the contents names.
#include <cstring>
#include <unordered_set>

#include "collision/CollisionModelLocal.h"
#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Token.h"
#include "library/geometry/Winding.h"

// The null block lists make the first node or reference allocation create a block, and the null
// pools send polygon and brush records to the heap one by one. numTokens at 0 makes GetPolygon
// refuse every token until NumberPolygons has run.
koCollisionModelLocal::koCollisionModelLocal()
    : contents(0),
      isConvex(false),
      maxVertices(0),
      numVertices(0),
      vertices(nullptr),
      maxEdges(0),
      numEdges(0),
      edges(nullptr),
      node(nullptr),
      nodeBlocks(nullptr),
      polygonRefBlocks(nullptr),
      brushRefBlocks(nullptr),
      polygonBlock(nullptr),
      brushBlock(nullptr),
      numPolygons(0),
      polygonMemory(0),
      numBrushes(0),
      brushMemory(0),
      numNodes(0),
      numBrushRefs(0),
      numPolygonRefs(0),
      numInternalEdges(0),
      numSharpEdges(0),
      numRemovedPolygons(0),
      numMergedPolygons(0),
      usedMemory(0),
      isTraceModel(false),
      numTokens(0),
      polygonTable(nullptr) {
    bounds.Zero();
}

// Frees none of the blocks or arrays the model points to. FreeModelRecords does that just before
// it deletes the model, so a bare delete would leak them.
koCollisionModelLocal::~koCollisionModelLocal() {}

bool koCollisionModelLocal::GetBounds(koBounds& out) const {
    out = bounds;
    return true;
}

bool koCollisionModelLocal::GetContents(int& out) const {
    out = contents;
    return true;
}

// Valid numbers run from 0 to numVertices - 1. On failure point keeps its old value.
bool koCollisionModelLocal::GetVertex(int vertexNum, koVec3& point) const {
    if (vertexNum < 0 || vertexNum >= numVertices) {
        common->Printf("koCollisionModelManagerLocal::GetModelVertex: invalid vertex number\n");
        return false;
    }
    point = vertices[vertexNum].point;
    return true;
}

// The sign of the number is dropped and the vertices come back in stored order, so 5 and -5 give
// the same start and end. On failure both outputs are left untouched.
bool koCollisionModelLocal::GetEdge(int edgeNum, koVec3& start, koVec3& end) const {
    // The magnitude of INT_MIN does not exist; it is never a valid edge.
    if (edgeNum == (-2147483647 - 1)) {
        common->Printf("koCollisionModelManagerLocal::GetModelEdge: invalid edge number\n");
        return false;
    }
    const int num = edgeNum < 0 ? -edgeNum : edgeNum;
    if (num >= numEdges) {
        common->Printf("koCollisionModelManagerLocal::GetModelEdge: invalid edge number\n");
        return false;
    }
    start = vertices[edges[num].vertexNums[0]].point;
    end = vertices[edges[num].vertexNums[1]].point;
    return true;
}

// A token is an index into the table NumberPolygons builds. The table holds plain pointers and
// FreePolygon does not update it, so the model must be numbered again after its polygons change. A
// refused token leaves the winding as it was.
bool koCollisionModelLocal::GetPolygon(int polygonToken, koFixedWinding& winding) const {
    if (polygonToken < 0 || polygonToken >= numTokens || polygonTable[polygonToken] == nullptr) {
        return false;
    }
    const cm_polygon_s* poly = polygonTable[polygonToken];
    winding.Clear();
    for (int i = 0; i < poly->numEdges; i++) {
        // Each edge adds just one point, so a polygon of 4 edges gives 4 points and the first is
        // not repeated at the end.
        winding.AddPoint(vertices[EdgeStart(poly->edges[i])].point);
    }
    return true;
}

// ---------------------------------------------------------------------------

koCollisionModelLocal* koCollisionModelManagerLocal::AllocModel() {
    return new koCollisionModelLocal;
}

// Takes the next unused node of the newest block and adds a block when that one is used up. Only
// the head of the block list is looked at; older blocks stay linked so that FreeModelRecords can
// release them. Single nodes are never handed back. blockSize must be at least 1 and matters only
// when a new block is needed.
cm_node_s* koCollisionModelManagerLocal::AllocNode(koCollisionModelLocal* model, int blockSize) {
    if (model->nodeBlocks == nullptr || model->nodeBlocks->nextNode == nullptr) {
        // Header and nodes share one allocation. Clearing it gives each node null children and
        // empty lists, but also planeType 0, which is not the leaf mark: the caller has to set -1
        // for a leaf.
        cm_nodeBlock_s* block = static_cast<cm_nodeBlock_s*>(
            Mem_ClearedAlloc(static_cast<int>(sizeof(cm_nodeBlock_s) + blockSize * sizeof(cm_node_s))));
        block->nextNode = reinterpret_cast<cm_node_s*>(block + 1);
        block->next = model->nodeBlocks;
        model->nodeBlocks = block;
        cm_node_s* n = block->nextNode;
        // Unused nodes are chained through their parent field. With blockSize 3 the chain is node
        // 0, node 1, node 2, null.
        for (int i = 0; i < blockSize - 1; i++) {
            n->parent = n + 1;
            n = n + 1;
        }
        n->parent = nullptr;
    }
    cm_node_s* node = model->nodeBlocks->nextNode;
    model->nodeBlocks->nextNode = node->parent;
    // Until here parent held the free chain link; left in place, it would pass a still unused node
    // off as the parent.
    node->parent = nullptr;
    return node;
}

// Works like AllocNode, with next as the chain link. The memory is not cleared and next still
// points at the following unused reference, so the caller must set both p and next, as
// AddPolygonToNode does.
cm_polygonRef_s* koCollisionModelManagerLocal::AllocPolygonReference(koCollisionModelLocal* model,
                                                                     int blockSize) {
    if (model->polygonRefBlocks == nullptr || model->polygonRefBlocks->nextRef == nullptr) {
        cm_polygonRefBlock_s* block = static_cast<cm_polygonRefBlock_s*>(
            Mem_Alloc(static_cast<int>(sizeof(cm_polygonRefBlock_s) + blockSize * sizeof(cm_polygonRef_s))));
        block->nextRef = reinterpret_cast<cm_polygonRef_s*>(block + 1);
        block->next = model->polygonRefBlocks;
        model->polygonRefBlocks = block;
        cm_polygonRef_s* r = block->nextRef;
        for (int i = 0; i < blockSize - 1; i++) {
            r->next = r + 1;
            r = r + 1;
        }
        r->next = nullptr;
    }
    cm_polygonRef_s* ref = model->polygonRefBlocks->nextRef;
    model->polygonRefBlocks->nextRef = ref->next;
    return ref;
}

// The brush counterpart of AllocPolygonReference: b and next are likewise the caller's to set
// before the reference joins a list.
cm_brushRef_s* koCollisionModelManagerLocal::AllocBrushReference(koCollisionModelLocal* model,
                                                                 int blockSize) {
    if (model->brushRefBlocks == nullptr || model->brushRefBlocks->nextRef == nullptr) {
        cm_brushRefBlock_s* block = static_cast<cm_brushRefBlock_s*>(
            Mem_Alloc(static_cast<int>(sizeof(cm_brushRefBlock_s) + blockSize * sizeof(cm_brushRef_s))));
        block->nextRef = reinterpret_cast<cm_brushRef_s*>(block + 1);
        block->next = model->brushRefBlocks;
        model->brushRefBlocks = block;
        cm_brushRef_s* r = block->nextRef;
        for (int i = 0; i < blockSize - 1; i++) {
            r->next = r + 1;
            r = r + 1;
        }
        r->next = nullptr;
    }
    cm_brushRef_s* ref = model->brushRefBlocks->nextRef;
    model->brushRefBlocks->nextRef = ref->next;
    return ref;
}

// Puts the polygon at the front of the node's list. The record is not copied, so one polygon may
// hang at several nodes, and freeing code has to expect to meet it more than once.
void koCollisionModelManagerLocal::AddPolygonToNode(koCollisionModelLocal* model, cm_node_s* node,
                                                    cm_polygon_s* p) {
    // Small models stay small: the first block holds 8 references. The ninth call sees a count of
    // 8, finds that block used up and gets one of 256.
    cm_polygonRef_s* pref = AllocPolygonReference(model, model->numPolygonRefs < 8 ? 8 : 256);
    pref->p = p;
    pref->next = node->polygons;
    node->polygons = pref;
    model->numPolygonRefs++;
}

// Same scheme as AddPolygonToNode, with its own count and blocks; a brush may also hang at several
// nodes.
void koCollisionModelManagerLocal::AddBrushToNode(koCollisionModelLocal* model, cm_node_s* node,
                                                  cm_brush_s* b) {
    cm_brushRef_s* bref = AllocBrushReference(model, model->numBrushRefs < 8 ? 8 : 256);
    bref->b = b;
    bref->next = node->brushes;
    node->brushes = bref;
    model->numBrushRefs++;
}

// The edge numbers follow the fixed fields directly, so the size is the offset of edges plus one
// int per edge. Room for one edge is kept even when numEdges is 0.
static int PolygonRecordBytes(int numEdges) {
    return static_cast<int>(offsetof(cm_polygon_s, edges) + (numEdges > 0 ? numEdges : 1) * sizeof(int));
}

// Sized like a polygon record, with one koPlane per plane and room for at least one.
static int BrushRecordBytes(int numPlanes) {
    return static_cast<int>(offsetof(cm_brush_s, planes) + (numPlanes > 0 ? numPlanes : 1) * sizeof(koPlane));
}

// Records are carved from a pool only when both their real size and their
// alignment fit; what does not fit is allocated on its own.
static void* CarveFromPool(int& bytesRemaining, uint8_t*& next, int size) {
    // Rounds up to a multiple of 8 so that the next record starts as well aligned as this one: 44
    // becomes 48, and 48 stays 48.
    const int aligned = (size + 7) & ~7;
    // A record that does not fit leaves the pool as it was, so a smaller one may still fit later.
    if (bytesRemaining < aligned) {
        return nullptr;
    }
    void* p = next;
    next += aligned;
    bytesRemaining -= aligned;
    return p;
}

// The end is exclusive: an address just past the pool belongs to some other allocation.
static bool InPool(const uint8_t* start, int poolBytes, const void* p) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return q >= start && q < start + poolBytes;
}

// Apart from the token, the fields are left for the caller to fill. numEdges must be stored with
// the value passed here, because FreePolygon reads it back to undo the memory count.
cm_polygon_s* koCollisionModelManagerLocal::AllocPolygon(koCollisionModelLocal* model, int numEdges) {
    model->numPolygons++;
    // This statistic uses a fixed base size, not the bytes really allocated. FreePolygon subtracts
    // the same formula, so the two must change together.
    model->polygonMemory += CM_POLYGON_BYTES + 4 * numEdges;
    const int size = PolygonRecordBytes(numEdges);
    cm_polygon_s* poly = nullptr;
    if (model->polygonBlock != nullptr) {
        poly = static_cast<cm_polygon_s*>(
            CarveFromPool(model->polygonBlock->bytesRemaining, model->polygonBlock->next, size));
    }
    if (poly == nullptr) {
        poly = static_cast<cm_polygon_s*>(Mem_Alloc(size));
    }
    // GetPolygon refuses negative tokens, so the polygon cannot be asked for until NumberPolygons
    // gives it a place in the table.
    poly->token = -1;
    return poly;
}

// Sets no field of the record. The caller must store the same numPlanes, which FreeBrush uses to
// take the memory off again.
cm_brush_s* koCollisionModelManagerLocal::AllocBrush(koCollisionModelLocal* model, int numPlanes) {
    model->numBrushes++;
    model->brushMemory += CM_BRUSH_BYTES + 16 * numPlanes;
    const int size = BrushRecordBytes(numPlanes);
    cm_brush_s* brush = nullptr;
    if (model->brushBlock != nullptr) {
        brush = static_cast<cm_brush_s*>(
            CarveFromPool(model->brushBlock->bytesRemaining, model->brushBlock->next, size));
    }
    if (brush == nullptr) {
        brush = static_cast<cm_brush_s*>(Mem_Alloc(size));
    }
    return brush;
}

// Only a record with its own allocation goes back to the heap. One inside the pool just leaves the
// counters; its space is not reused and goes when FreeModelRecords frees the whole pool.
void koCollisionModelManagerLocal::FreePolygon(koCollisionModelLocal* model, cm_polygon_s* poly) {
    model->numPolygons--;
    model->polygonMemory -= CM_POLYGON_BYTES + 4 * poly->numEdges;
    if (model->polygonBlock == nullptr) {
        Mem_Free(poly);
        return;
    }
    const uint8_t* start = reinterpret_cast<const uint8_t*>(model->polygonBlock + 1);
    // Used plus remaining bytes is the same total however much has been carved: 96 used and 160
    // left give a pool of 256.
    const int poolBytes =
        static_cast<int>(model->polygonBlock->next - start) + model->polygonBlock->bytesRemaining;
    if (!InPool(start, poolBytes, poly)) {
        Mem_Free(poly);
    }
}

// Tells pool records from heap records the way FreePolygon does, so the brush pool must still
// exist when this runs.
void koCollisionModelManagerLocal::FreeBrush(koCollisionModelLocal* model, cm_brush_s* brush) {
    model->numBrushes--;
    model->brushMemory -= CM_BRUSH_BYTES + 16 * brush->numPlanes;
    if (model->brushBlock == nullptr) {
        Mem_Free(brush);
        return;
    }
    const uint8_t* start = reinterpret_cast<const uint8_t*>(model->brushBlock + 1);
    const int poolBytes =
        static_cast<int>(model->brushBlock->next - start) + model->brushBlock->bytesRemaining;
    if (!InPool(start, poolBytes, brush)) {
        Mem_Free(brush);
    }
}

// Sets references to b to null but leaves them linked, so a list being walked elsewhere stays
// intact and its reader must skip null entries. A branch is not searched below the node where a
// reference is found.
void koCollisionModelManagerLocal::RemoveBrushReferences_r(cm_node_s* node, cm_brush_s* b) {
    while (node != nullptr) {
        for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
            if (bref->b == b) {
                bref->b = nullptr;
                return;
            }
        }
        if (node->planeType == -1) {
            break;
        }
        // planeType is also the axis of the split. With bounds 10 to 20 on that axis, a plane at 5
        // leads to child 0, one at 25 to child 1, and one at 15 to both. Touching counts as both:
        // at 10 neither test holds.
        if (b->bounds[0][node->planeType] > node->planeDist) {
            node = node->children[0];
        } else if (b->bounds[1][node->planeType] < node->planeDist) {
            node = node->children[1];
        } else {
            RemoveBrushReferences_r(node->children[1], b);
            node = node->children[0];
        }
    }
}

// The outermost call must pass the same node twice, since that is how the start and end of the
// walk are recognised. It frees polygons and brushes and empties the lists; the nodes and
// references live in blocks that FreeModelRecords releases.
void koCollisionModelManagerLocal::FreeTree_r(koCollisionModelLocal* model, cm_node_s* headNode,
                                              cm_node_s* node) {
    // A polygon is freed at its first reference; the later ones are known by
    // the polygon's address alone. Clearing them through the tree instead
    // walks the whole list of a node for each of its polygons.
    static thread_local std::unordered_set<const cm_polygon_s*> freed;
    // Addresses left from an earlier tree must go, since the heap may hand them out again and a
    // new polygon would then pass for one already freed.
    if (node == headNode) {
        freed.clear();
    }
    while (node->polygons != nullptr) {
        cm_polygonRef_s* pref = node->polygons;
        cm_polygon_s* p = pref->p;
        // The insertion succeeds only for an address not met before, and the polygon is not read
        // for this test, so a pointer to a freed record does no harm here.
        if (p != nullptr && freed.insert(p).second) {
            FreePolygon(model, p);
        }
        pref->p = nullptr;
        node->polygons = pref->next;
    }
    while (node->brushes != nullptr) {
        cm_brushRef_s* bref = node->brushes;
        cm_brush_s* b = bref->b;
        if (b != nullptr) {
            // Records hang at several nodes; the walk above clears only the
            // links its bounds lead to, so clear this one for sure as well.
            RemoveBrushReferences_r(headNode, b);
            bref->b = nullptr;
            // Must come last: the reference walk reads the brush's bounds, and FreeBrush reads its
            // plane count.
            FreeBrush(model, b);
        }
        node->brushes = bref->next;
    }
    // Only split nodes have children to follow; -1 marks a leaf.
    if (node->planeType != -1) {
        if (node->children[0] != nullptr) {
            FreeTree_r(model, headNode, node->children[0]);
            node->children[0] = nullptr;
        }
        if (node->children[1] != nullptr) {
            FreeTree_r(model, headNode, node->children[1]);
            node->children[1] = nullptr;
        }
    }
    if (node == headNode) {
        freed.clear();
    }
}

// Run FreeTree_r first when the model has a tree. It needs the references to find the records, and
// the pool blocks to tell which of them have their own allocation.
void koCollisionModelManagerLocal::FreeModelRecords(koCollisionModelLocal* model) {
    for (cm_polygonRefBlock_s* b = model->polygonRefBlocks; b != nullptr;) {
        // The link lies inside the block, so it is read before the block is freed.
        cm_polygonRefBlock_s* next = b->next;
        Mem_Free(b);
        b = next;
    }
    for (cm_brushRefBlock_s* b = model->brushRefBlocks; b != nullptr;) {
        cm_brushRefBlock_s* next = b->next;
        Mem_Free(b);
        b = next;
    }
    for (cm_nodeBlock_s* b = model->nodeBlocks; b != nullptr;) {
        cm_nodeBlock_s* next = b->next;
        Mem_Free(b);
        b = next;
    }
    Mem_Free(model->polygonBlock);
    Mem_Free(model->brushBlock);
    Mem_Free(model->edges);
    Mem_Free(model->vertices);
    Mem_Free(model->polygonTable);
    // Takes the model's bytes off the asset total while assetBytes can still be read.
    koAssetMemory::Count(-model->assetBytes);
    delete model;
}

void koCollisionModelManagerLocal::FreeModel(koCollisionModel* model) {
    koCollisionModelLocal* m = static_cast<koCollisionModelLocal*>(model);
    if (m == nullptr || m->isTraceModel) {
        return;
    }
    // A model freed through this slot must not be freed again with the map,
    // nor be found by name or index afterwards.
    if (models != nullptr) {
        // The search goes on after a match, so a model listed in several slots is cleared from all
        // of them.
        for (int i = 0; i < maxModels; i++) {
            if (models[i] == m) {
                models[i] = nullptr;
            }
        }
    }
    // A model without a tree skips this step but still gives up its arrays and blocks below.
    if (m->node != nullptr) {
        FreeTree_r(m, m->node, m->node);
    }
    FreeModelRecords(m);
}

// Tokens number the polygons of a model in tree order, each once.
static void CollectPolygons_r(cm_node_s* node, int checkCount, cm_polygon_s** table, int& count, int max) {
    while (node != nullptr) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            // A polygon hanging at several nodes is counted at the first one reached; the mark
            // makes later references skip it.
            if (p == nullptr || p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            // Without a table the walk only counts and leaves the tokens alone. With one, token
            // and table index are the same number, and max guards the end of the table.
            if (table != nullptr && count < max) {
                p->token = count;
                table[count] = p;
            }
            count++;
        }
        if (node->planeType == -1) {
            break;
        }
        // Child 1 is walked in full before child 0, so its polygons get the lower tokens. Changing
        // this order would renumber the model.
        CollectPolygons_r(node->children[1], checkCount, table, count, max);
        node = node->children[0];
    }
}

// Walks the tree twice, first to size the table and then to fill it. Three polygons with five
// references between them get tokens 0, 1 and 2. Earlier tokens lose their meaning, and a model
// without polygons ends with no table.
void koCollisionModelManagerLocal::NumberPolygons(koCollisionModelLocal* model) {
    Mem_Free(model->polygonTable);
    model->polygonTable = nullptr;
    model->numTokens = 0;
    int count = 0;
    // A new value makes the marks of earlier walks stale, so no polygon is skipped by mistake.
    checkCount++;
    CollectPolygons_r(model->node, checkCount, nullptr, count, 0);
    if (count == 0) {
        return;
    }
    model->polygonTable =
        static_cast<cm_polygon_s**>(Mem_ClearedAlloc(count * static_cast<int>(sizeof(void*))));
    int numbered = 0;
    // The first walk marked each polygon with the current value. Without another step the second
    // walk would skip them all and leave the table empty.
    checkCount++;
    CollectPolygons_r(model->node, checkCount, model->polygonTable, numbered, count);
    model->numTokens = count;
}

// ---------------------------------------------------------------------------
// Contents names

const char* cm_contentsNameByIndex[] = {"none",
                                        "solid",
                                        "opaque",
                                        "water",
                                        "playerclip",
                                        "monsterclip",
                                        "moveableclip",
                                        "ikclip",
                                        "blood",
                                        "body",
                                        "shotclip",
                                        "corpse",
                                        "rendermodel",
                                        "trigger",
                                        "aas_solid",
                                        "aas_obstacle",
                                        "flashlight_trigger",
                                        "forcefield",
                                        "spiritbridge",
                                        "areaportal",
                                        "nocsg",
                                        "blockradiusdamage",
                                        "shootable",
                                        "deathvolume",
                                        "vehicleclip",
                                        "ownertoowner",
                                        "gameportal",
                                        "shootablebyarrow",
                                        "hunterclip",
                                        nullptr};

// Runs parallel to cm_contentsNameByIndex, so a new entry needs the same index in both. From index
// 1 on, entry i is the single bit 1 << (i - 1): "water" is entry 3 and has 0x4. The final 0 ends
// loops over the flags as the null ends loops over the names.
const int cm_contentsFlagByIndex[] = {
    -1,      0x1,      0x2,      0x4,      0x8,      0x10,      0x20,      0x40,      0x80,      0x100,
    0x200,   0x400,    0x800,    0x1000,   0x2000,   0x4000,    0x8000,    0x10000,   0x20000,   0x40000,
    0x80000, 0x100000, 0x200000, 0x400000, 0x800000, 0x1000000, 0x2000000, 0x4000000, 0x8000000, 0};

// Names are matched without regard to case and unknown ones are passed over silently.
// "solid,water" gives 0x1 | 0x4 = 0x5.
int koCollisionModelManagerLocal::ContentsFromString(const char* string) const {
    koLexer src(string, static_cast<int>(strlen(string)), "ContentsFromString", 0);
    koToken token;
    int contents = 0;
    while (src.ReadToken(&token)) {
        if (token == ",") {
            continue;
        }
        // Starts at 1 because the entry for "none" is -1, which would set every bit. As it stands,
        // "none" adds nothing.
        for (int i = 1; cm_contentsNameByIndex[i] != nullptr; i++) {
            if (token.Icmp(cm_contentsNameByIndex[i]) == 0) {
                contents |= cm_contentsFlagByIndex[i];
                break;
            }
        }
    }
    return contents;
}

static char contentsString[1024];

// Writes names in table order, so 0x5 gives "solid,water". Bits without an entry are left out, and
// 0 gives an empty string, not "none".
const char* koCollisionModelManagerLocal::StringFromContents(const int contents) const {
    int length = 0;
    contentsString[0] = '\0';
    for (int i = 1; cm_contentsFlagByIndex[i] != 0; i++) {
        if ((contents & cm_contentsFlagByIndex[i]) == 0) {
            continue;
        }
        const int nameLength = static_cast<int>(strlen(cm_contentsNameByIndex[i]));
        // The 2 covers a comma and the closing zero. When space runs out the list ends after a
        // whole name.
        if (length + nameLength + 2 > static_cast<int>(sizeof(contentsString))) {
            break;
        }
        if (length != 0) {
            contentsString[length++] = ',';
        }
        // Copying the closing zero too keeps the string complete after each name; the next comma
        // overwrites it.
        memcpy(contentsString + length, cm_contentsNameByIndex[i], nameLength + 1);
        length += nameLength;
    }
    return contentsString;
}

const char* koCollisionModelManagerLocal::ContentsName(int contents) const {
    return StringFromContents(contents);
}
