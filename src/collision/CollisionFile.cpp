// The collision file: a text file of finished models, written after a build
// and read back instead of building when the map's geometry is unchanged.
// Files may come from outside the engine: every count and index is checked,
// and a file holding one the model cannot take is refused as a whole.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionSources.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/ReplacingFile.h"
#include "library/Token.h"
#include "library/geometry/TraceModel.h"

namespace {

const char* CM_FILEID = "CM";
const char* CM_FILEVERSION = "1.00";
// While reading, a model whose name begins with this prefix also raises numInlinedProcClipModels,
// so dropping a file has to restore that counter along with numModels.
const char* CM_INLINED_PREFIX = "inlined_proc_clip_";

// Bounds on what a file may ask for, far above what real maps need.
constexpr int CM_MAX_FILE_VERTICES = 1 << 22;
constexpr int CM_MAX_FILE_EDGES = 1 << 23;
// In bytes. The limit also keeps the size sums in ParsePolygons and ParseBrushes, which add a
// share on top of the stated pool size, within the range of an int.
constexpr int CM_MAX_FILE_POOL = 1 << 27;
// ParseNodes calls itself once per tree level, so this bounds the call stack a file can use up.
// The root has depth 0 and depth 4096 is still accepted.
constexpr int CM_MAX_NODE_DEPTH = 4096;

constexpr int CM_LEXER_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_DOLLAR_DIRECTIVES;

// A record read but not yet placed into the tree; one still held when reading
// stops, by an error or an exception, is freed.
template <typename Record>
class koPendingRecords {
public:
    koPendingRecords(koCollisionModelManagerLocal& manager, koCollisionModelLocal* model)
        : manager(manager), model(model) {}
    // Frees only what is still listed. Code that has handed a record to the tree must clear the
    // list first, or the tree would be left with references to freed memory.
    ~koPendingRecords() {
        for (Record* r : records) {
            Free(r);
        }
    }
    // Holds plain pointers, so clear() gives up ownership without freeing anything.
    std::vector<Record*> records;

private:
    // The two overloads let the destructor call Free(r) for either record type; the type of the
    // pointer picks the matching function of the manager.
    void Free(cm_polygon_s* p) { manager.FreePolygon(model, p); }
    void Free(cm_brush_s* b) { manager.FreeBrush(model, b); }
    koCollisionModelManagerLocal& manager;
    koCollisionModelLocal* model;
};

}  // namespace

// ---------------------------------------------------------------------------
// Writing

void koCollisionModelManagerLocal::WriteNodes(koFile* fp, cm_node_s* node) {
    // Writes the tree in pre-order: the node, the whole children[0] subtree by recursion, then
    // children[1] by looping. A plane type of -1 marks a leaf and ends its branch, so no child
    // counts are needed. A root with two leaves gives three lines: root, children[0], children[1].
    // ParseNodes relies on exactly this order.
    while (node != nullptr) {
        fp->WriteFloatString("\t( %d %f )\n", node->planeType, node->planeDist);
        if (node->planeType == -1) {
            break;
        }
        WriteNodes(fp, node->children[0]);
        node = node->children[1];
    }
}

namespace {

// Visits each polygon or brush of a tree once, in the order the file lists
// them: a node's own references, then its front child, then its back child.
// The check count marks what was visited; the caller raises it first.
template <typename Ref, typename Primitive, typename Visit>
void ForEachPrimitive(cm_node_s* node, Ref* cm_node_s::*refs, Primitive* Ref::*primitive, int checkCount,
                      const Visit& visit) {
    while (node != nullptr) {
        for (Ref* ref = node->*refs; ref != nullptr; ref = ref->next) {
            Primitive* p = ref->*primitive;
            // A primitive that reaches into several nodes has a reference in each of them. The
            // first reference met stamps it with the current count and the later ones are skipped
            // here, so a polygon referenced from two leaves is still visited once.
            if (p == nullptr || p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            visit(p);
        }
        if (node->planeType == -1) {
            break;
        }
        // Recursion handles the front child and the loop the back child, so stack use grows only
        // with the number of front steps on a path.
        ForEachPrimitive(node->children[0], refs, primitive, checkCount, visit);
        node = node->children[1];
    }
}

}  // namespace

// Adds up accounted bytes, not the real size of the records: a polygon with four edges counts
// CM_POLYGON_BYTES + 16. Though const, the walk stamps every polygon it counts with checkCount, so
// the caller must raise the count before another walk over the same tree.
int koCollisionModelManagerLocal::CountPolygonMemory(cm_node_s* node) const {
    int memory = 0;
    ForEachPrimitive(node, &cm_node_s::polygons, &cm_polygonRef_s::p, checkCount,
                     [&](cm_polygon_s* p) { memory += CM_POLYGON_BYTES + 4 * p->numEdges; });
    return memory;
}

void koCollisionModelManagerLocal::WritePolygons(koFile* fp, cm_node_s* node) {
    ForEachPrimitive(node, &cm_node_s::polygons, &cm_polygonRef_s::p, checkCount, [&](cm_polygon_s* p) {
        fp->WriteFloatString("\t%d (", p->numEdges);
        for (int i = 0; i < p->numEdges; i++) {
            // Edge numbers are written with their sign. The reader takes negative numbers as well
            // as positive ones but refuses 0.
            fp->WriteFloatString(" %d", p->edges[i]);
        }
        fp->WriteFloatString(" ) ( %f %f %f ) %f", p->plane.Normal()[0], p->plane.Normal()[1],
                             p->plane.Normal()[2], p->plane.Dist());
        fp->WriteFloatString(" ( %f %f %f )", p->bounds[0][0], p->bounds[0][1], p->bounds[0][2]);
        fp->WriteFloatString(" ( %f %f %f )", p->bounds[1][0], p->bounds[1][1], p->bounds[1][2]);
        // Only the material's name is stored. The polygon's contents are not written, because
        // ParsePolygons derives them from the material again.
        fp->WriteFloatString(" \"%s\"\n", CM_MaterialName(p->material));
    });
}

// Works like CountPolygonMemory, with 16 accounted bytes for each plane: a six-sided brush counts
// CM_BRUSH_BYTES + 96. It stamps the brushes too, so the count must be raised before they are
// written.
int koCollisionModelManagerLocal::CountBrushMemory(cm_node_s* node) const {
    int memory = 0;
    ForEachPrimitive(node, &cm_node_s::brushes, &cm_brushRef_s::b, checkCount,
                     [&](cm_brush_s* b) { memory += CM_BRUSH_BYTES + 16 * b->numPlanes; });
    return memory;
}

void koCollisionModelManagerLocal::WriteBrushes(koFile* fp, cm_node_s* node) {
    ForEachPrimitive(node, &cm_node_s::brushes, &cm_brushRef_s::b, checkCount, [&](cm_brush_s* b) {
        fp->WriteFloatString("\t%d {\n", b->numPlanes);
        for (int i = 0; i < b->numPlanes; i++) {
            fp->WriteFloatString("\t\t( %f %f %f ) %f\n", b->planes[i].Normal()[0], b->planes[i].Normal()[1],
                                 b->planes[i].Normal()[2], b->planes[i].Dist());
        }
        fp->WriteFloatString("\t} ( %f %f %f )", b->bounds[0][0], b->bounds[0][1], b->bounds[0][2]);
        // Contents go out as a quoted string, which ParseBrushes turns back with
        // ContentsFromString. Neither the material nor the primitive number of a brush is written,
        // so after reading back they are null and 0.
        fp->WriteFloatString(" ( %f %f %f ) \"%s\"\n", b->bounds[1][0], b->bounds[1][1], b->bounds[1][2],
                             StringFromContents(b->contents));
    });
}

// Writes the blocks in an order the reader can take: nodes must come before polygons and brushes,
// because those are filtered into the tree as they are read and are refused while there is none.
void koCollisionModelManagerLocal::WriteCollisionModel(koFile* fp, koCollisionModelLocal* model) {
    fp->WriteFloatString("collisionModel \"%s\" {\n", model->name.c_str());
    fp->WriteFloatString("\tvertices { /* numVertices = */ %d\n", model->numVertices);
    for (int i = 0; i < model->numVertices; i++) {
        const koVec3& v = model->vertices[i].point;
        // The index stands in a comment and is there for people only. On reading, a vertex gets
        // its number from its position in the list, so no entry may be left out or moved; the same
        // holds for edges.
        fp->WriteFloatString("\t/* %d */ ( %f %f %f )\n", i, v[0], v[1], v[2]);
    }
    fp->WriteFloatString("\t}\n");
    fp->WriteFloatString("\tedges { /* numEdges = */ %d\n", model->numEdges);
    for (int i = 0; i < model->numEdges; i++) {
        const cm_edge_s& e = model->edges[i];
        fp->WriteFloatString("\t/* %d */ ( %d %d ) %d %d\n", i, e.vertexNums[0], e.vertexNums[1],
                             e.isInternal, e.numUsers);
    }
    fp->WriteFloatString("\t}\n");
    fp->WriteFloatString("\tnodes {\n");
    WriteNodes(fp, model->node);
    fp->WriteFloatString("\t}\n");
    // Each of the four walks below needs a count of its own. Without the second increase,
    // WritePolygons would find every polygon already stamped by CountPolygonMemory and would write
    // an empty block; brushes behave the same way.
    checkCount++;
    // Here the number stands before the brace, while vertices and edges have theirs after it.
    // ParsePoolHead expects this form and uses the number to size one block for all the polygons.
    fp->WriteFloatString("\tpolygons /* polygonMemory = */ %d {\n", CountPolygonMemory(model->node));
    checkCount++;
    WritePolygons(fp, model->node);
    fp->WriteFloatString("\t}\n");
    checkCount++;
    fp->WriteFloatString("\tbrushes /* brushMemory = */ %d {\n", CountBrushMemory(model->node));
    checkCount++;
    WriteBrushes(fp, model->node);
    fp->WriteFloatString("\t}\n");
    fp->WriteFloatString("}\n");
}

// Writes the slots from firstModel up to but not including lastModel: 2 and 5 write slots 2, 3 and
// 4. The checksum goes ahead of the models, so that a later load can turn down an outdated file
// before it reads any of them.
void koCollisionModelManagerLocal::WriteCollisionModelsToFile(const char* name, int firstModel, int lastModel,
                                                              unsigned int mapFileCRC) {
    koStr fileName = name;
    fileName.SetFileExtension("cm");
    common->Printf("writing %s\n", fileName.c_str());
    // Mends a fault: an error while writing left a cut file that the next
    // load of the map read, or refused; the file now appears only whole.
    koReplacingFile out(fileName.c_str(), "fs_cdpath");
    koFile* fp = out.File();
    if (fp == nullptr) {
        common->Warning("koCollisionModelManagerLocal::WriteCollisionModelsToFile: Error opening file %s\n",
                        fileName.c_str());
        return;
    }
    fp->WriteFloatString("%s \"%s\"\n\n", CM_FILEID, CM_FILEVERSION);
    fp->WriteFloatString("%u\n\n", mapFileCRC);
    for (int i = firstModel; i < lastModel; i++) {
        // Mends a fault: a slot kept empty for inlined clip models was written
        // through a null model.
        if (models[i] != nullptr) {
            WriteCollisionModel(fp, models[i]);
        }
    }
    // Until Commit succeeds the new file does not take its final place, so a failure here costs
    // only a warning.
    if (!out.Commit()) {
        common->Warning("koCollisionModelManagerLocal::WriteCollisionModelsToFile: Error writing file %s\n",
                        fileName.c_str());
    }
}

// Builds a model for one entity, writes it as a file holding just that model and frees it again.
// Once the model exists, each return below has to free it. The result is false if no model could
// be built or the file could not be opened or committed.
bool koCollisionModelManagerLocal::WriteCollisionModelForMapEntity(const koMapEntity* mapEnt,
                                                                   const char* filename,
                                                                   bool testTraceModel) {
    SetupHash();
    // The patch budget and the brush cut counter apply to a single build, so both start afresh
    // here instead of carrying over what an earlier build used up.
    patchBudget.Reset();
    mapBrushCuts = 0;
    koCollisionModelLocal* model = CollisionModelForMapEntity(mapEnt);
    if (model == nullptr) {
        return false;
    }
    // The model keeps the name as it was passed in; the extension is changed only on the copy that
    // names the file.
    model->name = filename;
    koStr name = filename;
    name.SetFileExtension("cm");
    common->Printf("writing %s\n", name.c_str());
    koReplacingFile out(name.c_str(), "fs_cdpath");
    koFile* fp = out.File();
    if (fp == nullptr) {
        common->Printf(
            "koCollisionModelManagerLocal::WriteCollisionModelForMapEntity: Error opening file %s\n",
            name.c_str());
        FreeModel(model);
        return false;
    }
    fp->WriteFloatString("%s \"%s\"\n\n", CM_FILEID, CM_FILEVERSION);
    // There is no map checksum for a single entity, so 0 is written. ParseCollisionModelFile then
    // accepts the file only when its caller passes 0 as well, which turns the comparison off; with
    // any other value the file counts as out of date.
    fp->WriteFloatString("%u\n\n", 0u);
    WriteCollisionModel(fp, model);
    if (!out.Commit()) {
        common->Printf(
            "koCollisionModelManagerLocal::WriteCollisionModelForMapEntity: Error writing file %s\n",
            name.c_str());
        FreeModel(model);
        return false;
    }
    if (testTraceModel) {
        koTraceModel trm;
        TrmFromModel(model, trm);  // only its messages matter
    }
    FreeModel(model);
    return true;
}

// ---------------------------------------------------------------------------
// Reading
//
// A syntax error (a missing identifier, brace or number, an unknown keyword,
// an end of file inside a block) is the lexer's error, which abandons the
// load. A count, index or size that the model cannot hold is refused with a
// warning where it was found; the file is then not used and the models are
// built from the map.

void koCollisionModelManagerLocal::RefuseFile(koLexer* src, const char* fmt, ...) {
    // Text beyond 1023 characters is cut off by vsnprintf.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // Only the first refusal of a file is reported. The function returns normally and merely sets
    // the flag, so the caller must leave its own parsing after calling it.
    if (!parseRefused) {
        // The finished text is passed through "%s" because it may contain a model name from the
        // file, and a percent sign in that name must not be taken as a format.
        src->Warning("%s", text);
    }
    parseRefused = true;
}

// Reading can end in two ways, by a refusal of ours or by an error of the lexer. Loops that go on
// to further records must test both, as neither sets the other.
bool koCollisionModelManagerLocal::ParseStopped(const koLexer* src) const {
    return parseRefused || src->HadError();
}

static void ReadVector(koLexer* src, koVec3& v) {
    // The zeros give the vector a defined value even if parsing stops before all three numbers
    // were read.
    float m[3] = {0, 0, 0};
    src->Parse1DMatrix(3, m);
    v.Set(m[0], m[1], m[2]);
}

void koCollisionModelManagerLocal::ParseVertices(koLexer* src, koCollisionModelLocal* model) {
    src->ExpectTokenString("{");
    const int n = src->ParseInt();
    if (src->HadError()) {
        return;
    }
    // The shortest vertex, "(0 0 0)", takes 7 characters, so the text left over limits the count:
    // with 700 characters to go, no more than 100 vertices can follow. This stops a short file
    // from asking for a huge array. A second vertices block is refused too, as it would replace
    // the first array.
    if (n < 0 || n > CM_MAX_FILE_VERTICES || n > (parseTextLength - src->GetFileOffset()) / 7 ||
        model->vertices != nullptr) {
        RefuseFile(src, "ParseVertices: bad numVertices %d", n);
        return;
    }
    model->maxVertices = n;
    model->numVertices = n;
    model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(n * static_cast<int>(sizeof(cm_vertex_s))));
    for (int i = 0; i < n && !src->HadError(); i++) {
        ReadVector(src, model->vertices[i].point);
    }
    src->ExpectTokenString("}");
}

// Reads the edge list but leaves the vertex numbers unchecked, because the vertices block may come
// later in the file. CheckParsedModel compares them once all blocks are in.
void koCollisionModelManagerLocal::ParseEdges(koLexer* src, koCollisionModelLocal* model) {
    src->ExpectTokenString("{");
    const int n = src->ParseInt();
    if (src->HadError()) {
        return;
    }
    // The shortest edge, "(0 0)0 0", takes 8 characters, so 80 remaining characters allow at most
    // 10 edges.
    if (n < 0 || n > CM_MAX_FILE_EDGES || n > (parseTextLength - src->GetFileOffset()) / 8 ||
        model->edges != nullptr) {
        RefuseFile(src, "ParseEdges: bad numEdges %d", n);
        return;
    }
    model->maxEdges = n;
    model->numEdges = n;
    model->edges = static_cast<cm_edge_s*>(Mem_ClearedAlloc(n * static_cast<int>(sizeof(cm_edge_s))));
    for (int i = 0; i < n; i++) {
        cm_edge_s& e = model->edges[i];
        src->ExpectTokenString("(");
        e.vertexNums[0] = src->ParseInt();
        e.vertexNums[1] = src->ParseInt();
        src->ExpectTokenString(")");
        const int isInternal = src->ParseInt();
        const int numUsers = src->ParseInt();
        if (src->HadError()) {
            return;
        }
        // Checked while still int: both fields are unsigned short, and a user count of 65536 would
        // silently become 0 in the casts below.
        if (isInternal < 0 || isInternal > 1 || numUsers < 0 || numUsers > 0xffff) {
            RefuseFile(src, "ParseEdges: bad edge %d", i);
            return;
        }
        e.isInternal = static_cast<unsigned short>(isInternal);
        e.numUsers = static_cast<unsigned short>(numUsers);
        model->numInternalEdges += isInternal;
    }
    src->ExpectTokenString("}");
}

// Reads one node and, for an inner node, both subtrees in the order WriteNodes wrote them. A null
// result means the tree was too deep; after other failures the node itself comes back, so callers
// must also ask ParseStopped. The part read so far stays linked to the model, which is freed as a
// whole later.
cm_node_s* koCollisionModelManagerLocal::ParseNodes(koLexer* src, koCollisionModelLocal* model,
                                                    cm_node_s* parent, int depth) {
    if (depth > CM_MAX_NODE_DEPTH) {
        RefuseFile(src, "ParseNodes: tree deeper than %d", CM_MAX_NODE_DEPTH);
        return nullptr;
    }
    model->numNodes++;
    // The count is raised first, so AllocNode is given 8 for the first seven nodes of a model and
    // 256 from the eighth on.
    cm_node_s* node = AllocNode(model, model->numNodes < 8 ? 8 : 256);
    node->brushes = nullptr;
    node->polygons = nullptr;
    node->parent = parent;
    // The node counts as a leaf until both children have been read. A walk over a partly read tree
    // therefore ends here and does not follow a missing child.
    node->planeType = -1;
    src->ExpectTokenString("(");
    const int planeType = src->ParseInt();
    node->planeDist = src->ParseFloat();
    src->ExpectTokenString(")");
    if (src->HadError()) {
        return node;
    }
    // -1 is a leaf and 0 to 2 are splits. The value is tested in a local variable and stored only
    // at the end, so a bad one never reaches the node.
    if (planeType < -1 || planeType > 2) {
        RefuseFile(src, "ParseNodes: bad plane type %d", planeType);
        return node;
    }
    if (planeType != -1) {
        node->children[0] = ParseNodes(src, model, node, depth + 1);
        if (node->children[0] == nullptr || ParseStopped(src)) {
            return node;
        }
        node->children[1] = ParseNodes(src, model, node, depth + 1);
        if (node->children[1] == nullptr || ParseStopped(src)) {
            node->children[1] = nullptr;
            return node;
        }
        // Only a node whose both children exist is an inner node.
        node->planeType = planeType;
    }
    return node;
}

// Reads the head of a polygons or brushes block: "{", or one number (the pool
// size) then "{", or two numbers then "{". Returns false on a bad head.
static bool ParsePoolHead(koLexer* src, const char* what, int& poolSize) {
    // -1 tells the caller that no pool size is known. "{" alone and the form with two numbers both
    // leave it so; "4096 {" sets it to 4096.
    poolSize = -1;
    koToken token;
    if (!src->ReadToken(&token)) {
        src->Error("%s: unexpected end of file", what);
        return false;
    }
    if (token == "{") {
        return true;
    }
    if (token.type != TOKEN_NUMBER) {
        src->Error("%s: expected '{' but found '%s'", what, token.c_str());
        return false;
    }
    const int first = token.GetIntValue();
    if (!src->ReadToken(&token)) {
        src->Error("%s: unexpected end of file after preamble", what);
        return false;
    }
    if (token == "{") {
        poolSize = first;
        return true;
    }
    if (token.type != TOKEN_NUMBER) {
        src->Error("%s: expected '{' but found '%s'", what, token.c_str());
        return false;
    }
    if (!src->ReadToken(&token)) {
        src->Error("%s: unexpected end of file after preamble", what);
        return false;
    }
    if (token != "{") {
        src->Error("%s: expected '{' but found '%s'", what, token.c_str());
        return false;
    }
    return true;
}

// Sets up the pool if a size was given, then takes one polygon at a time: read it into locals,
// allocate it, fill it in, filter it into the tree. Edge numbers are only copied here; whether
// they exist and join up is tested in CheckParsedModel.
void koCollisionModelManagerLocal::ParsePolygons(koLexer* src, koCollisionModelLocal* model) {
    int poolSize;
    if (!ParsePoolHead(src, "ParsePolygons", poolSize)) {
        return;
    }
    if (model->node == nullptr) {
        RefuseFile(src, "ParsePolygons: polygons before nodes");
        return;
    }
    // Only the first polygons block with a size creates the pool. A later one must not replace it,
    // since polygons already read may lie in it.
    if (poolSize >= 0 && model->polygonBlock == nullptr) {
        if (poolSize > CM_MAX_FILE_POOL) {
            RefuseFile(src, "ParsePolygons: bad polygonMemory %d", poolSize);
            return;
        }
        // The pool size counts accounted bytes; the records here are a little
        // larger, so room for that is added per smallest polygon.
        const int realSize = poolSize + (poolSize / (CM_POLYGON_BYTES + 12) + 1) * 16;
        // The smallest polygon has three edges, so it accounts for CM_POLYGON_BYTES + 12. A pool
        // stated for exactly ten of these gets (10 + 1) * 16 = 176 bytes on top, the extra one
        // covering the rounding of the division.
        model->polygonBlock = static_cast<cm_polygonBlock_s*>(
            Mem_Alloc(static_cast<int>(sizeof(cm_polygonBlock_s)) + realSize));
        model->polygonBlock->bytesRemaining = realSize;
        // Header and records share one allocation: the records begin right behind the header, and
        // bytesRemaining counts only the space after it.
        model->polygonBlock->next = reinterpret_cast<uint8_t*>(model->polygonBlock + 1);
    }
    koPendingRecords<cm_polygon_s> pending(*this, model);
    std::vector<cm_polygon_s*>& read = pending.records;
    koToken token;
    while (!ParseStopped(src)) {
        if (!src->ReadToken(&token)) {
            src->Error("ParsePolygons: unexpected end of file");
            break;
        }
        if (token == "}") {
            return;
        }
        // The token was read only to look for the closing brace. It is the edge count of the next
        // polygon, so it goes back for ParseInt.
        src->UnreadToken(&token);
        const int numEdges = src->ParseInt();
        if (src->HadError()) {
            break;
        }
        // Fewer than three edges enclose no area. The upper limit must be tested before the loop
        // below, which writes into an array of CM_MAX_POLYGON_EDGES entries on the stack.
        if (numEdges < 3 || numEdges > CM_MAX_POLYGON_EDGES) {
            RefuseFile(src, "ParsePolygons: polygon with %d edges", numEdges);
            break;
        }
        int edges[CM_MAX_POLYGON_EDGES];
        src->ExpectTokenString("(");
        for (int i = 0; i < numEdges; i++) {
            edges[i] = src->ParseInt();
        }
        src->ExpectTokenString(")");
        koVec3 normal;
        ReadVector(src, normal);
        const float dist = src->ParseFloat();
        koBounds bounds;
        ReadVector(src, bounds[0]);
        ReadVector(src, bounds[1]);
        src->ExpectTokenType(TOKEN_STRING, 0, &token);
        // Up to this point the record lives in locals only, so an error in its main part leaves no
        // polygon to free.
        if (src->HadError()) {
            break;
        }
        cm_polygon_s* p = AllocPolygon(model, numEdges);
        // Held from here: the trailing groups below may end the reading.
        read.push_back(p);
        p->numEdges = numEdges;
        memcpy(p->edges, edges, numEdges * sizeof(int));
        p->plane.SetNormal(normal);
        p->plane.SetDist(dist);
        p->bounds = bounds;
        p->material = declManager->FindMaterial(token.c_str(), true);
        // Contents come from the material as it is declared at load time, not from the file, so a
        // change to the material takes effect without writing the file again.
        p->contents = CM_MaterialContents(p->material);
        p->checkCount = 0;
        // Trailing groups of older files: three ( float float ) int groups.
        if (src->CheckTokenString("(")) {
            for (int i = 0; i < 3 && !src->HadError(); i++) {
                // CheckTokenString has already taken the bracket of the first group, so only the
                // second and third still expect one. The values themselves are read and dropped.
                if (i > 0) {
                    src->ExpectTokenString("(");
                }
                src->ParseFloat();
                src->ParseFloat();
                src->ExpectTokenString(")");
                src->ParseInt();
            }
        }
        if (!src->HadError()) {
            // From here the tree refers to the polygon. The pending list is cleared straight
            // after, or its destructor would free the polygon when this function returns.
            R_FilterPolygonIntoTree(model, model->node, nullptr, p);
            read.clear();
        }
    }
}

// Follows the same path as ParsePolygons, with one difference: a brush is allocated before its
// planes are read, because its plane count has no small fixed limit that a local array could
// cover.
void koCollisionModelManagerLocal::ParseBrushes(koLexer* src, koCollisionModelLocal* model) {
    int poolSize;
    if (!ParsePoolHead(src, "ParseBrushes", poolSize)) {
        return;
    }
    if (model->node == nullptr) {
        RefuseFile(src, "ParseBrushes: brushes before nodes");
        return;
    }
    if (poolSize >= 0 && model->brushBlock == nullptr) {
        if (poolSize > CM_MAX_FILE_POOL) {
            RefuseFile(src, "ParseBrushes: bad brushMemory %d", poolSize);
            return;
        }
        // A brush accounts for at least CM_BRUSH_BYTES, so the division gives the most brushes the
        // pool can hold, and each gets 8 bytes more. A pool stated for five brushes without planes
        // grows by (5 + 1) * 8 = 48 bytes.
        const int realSize = poolSize + (poolSize / CM_BRUSH_BYTES + 1) * 8;
        model->brushBlock =
            static_cast<cm_brushBlock_s*>(Mem_Alloc(static_cast<int>(sizeof(cm_brushBlock_s)) + realSize));
        model->brushBlock->bytesRemaining = realSize;
        model->brushBlock->next = reinterpret_cast<uint8_t*>(model->brushBlock + 1);
    }
    koPendingRecords<cm_brush_s> pending(*this, model);
    std::vector<cm_brush_s*>& read = pending.records;
    koToken token;
    while (!ParseStopped(src)) {
        if (!src->ReadToken(&token)) {
            src->Error("ParseBrushes: unexpected end of file");
            break;
        }
        if (token == "}") {
            return;
        }
        src->UnreadToken(&token);
        const int numPlanes = src->ParseInt();
        if (src->HadError()) {
            break;
        }
        // "(a b c)d" takes at least 8 characters a plane
        if (numPlanes < 0 || numPlanes > (parseTextLength - src->GetFileOffset()) / 8) {
            RefuseFile(src, "ParseBrushes: brush with %d planes", numPlanes);
            break;
        }
        src->ExpectTokenString("{");
        cm_brush_s* b = AllocBrush(model, numPlanes);
        // Held from here: any token below may end the reading.
        read.push_back(b);
        // These fields are filled in before the next token is read, so a brush given up halfway is
        // freed with defined values in them.
        b->numPlanes = numPlanes;
        b->checkCount = 0;
        b->material = nullptr;
        b->primitiveNum = 0;
        b->contents = 0;
        b->bounds.Zero();
        for (int i = 0; i < numPlanes && !src->HadError(); i++) {
            koVec3 normal;
            ReadVector(src, normal);
            const float dist = src->ParseFloat();
            b->planes[i].SetNormal(normal);
            b->planes[i].SetDist(dist);
        }
        src->ExpectTokenString("}");
        ReadVector(src, b->bounds[0]);
        ReadVector(src, b->bounds[1]);
        if (src->HadError()) {
            break;
        }
        if (!src->ReadToken(&token)) {
            src->Error("ParseBrushes: unexpected end of file");
            break;
        }
        // Contents may be a plain number or a string of names. Only the string form can be
        // followed by a primitive number; otherwise that stays 0.
        if (token.type == TOKEN_NUMBER) {
            b->contents = token.GetIntValue();
        } else {
            b->contents = ContentsFromString(token.c_str());
            koToken number;
            // The number must stand on the same line. Without that limit, the plane count of the
            // next brush, which starts a new line, would be taken as the primitive number of this
            // one.
            if (src->ReadTokenOnLine(&number) && number.type == TOKEN_NUMBER) {
                b->primitiveNum = number.GetIntValue();
            }
        }
        if (!src->HadError()) {
            R_FilterBrushIntoTree(model, model->node, nullptr, b);
            read.clear();
        }
    }
}

// Everything the queries and the optimiser index must lie inside the arrays
// of the model: vertex numbers of edges, edge numbers of polygons, and the
// polygons' corners must close.
static bool CheckPolygons_r(const koCollisionModelLocal* model, cm_node_s* node) {
    // Loops along the front children and recurses into the back ones. No check count is used, so a
    // polygon with several references is tested once for each; that costs time but changes nothing
    // in the model.
    while (node != nullptr) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            const cm_polygon_s* p = pref->p;
            if (p == nullptr) {
                continue;
            }
            for (int i = 0; i < p->numEdges; i++) {
                const int e = p->edges[i];
                // The sign is not part of the index, and 0 cannot carry one, so edge 0 is never
                // used by a polygon. With 13 edges the valid numbers are 1 to 12 and -1 to -12.
                if (e == 0 || e <= -model->numEdges || e >= model->numEdges) {
                    return false;
                }
            }
            for (int i = 0; i < p->numEdges; i++) {
                // Runs only after all edge numbers of the polygon have passed the range test,
                // because EdgeEnd and EdgeStart look the edges up. The modulo joins the last edge
                // to the first: with four edges, i = 3 compares with edges[0].
                const int next = p->edges[(i + 1) % p->numEdges];
                if (model->EdgeEnd(p->edges[i]) != model->EdgeStart(next)) {
                    return false;
                }
            }
        }
        if (node->planeType == -1) {
            break;
        }
        if (!CheckPolygons_r(model, node->children[1])) {
            return false;
        }
        node = node->children[0];
    }
    return true;
}

// Has to wait until the whole model is read, since edges may precede vertices and polygons may
// precede edges in the file. Failures are reported through RefuseFile, so ParseStopped is true
// afterwards as well.
bool koCollisionModelManagerLocal::CheckParsedModel(koLexer* src, koCollisionModelLocal* model) {
    if (model->node == nullptr) {
        RefuseFile(src, "ParseCollisionModel: model '%s' has no nodes", model->name.c_str());
        return false;
    }
    for (int i = 0; i < model->numEdges; i++) {
        const cm_edge_s& e = model->edges[i];
        if (e.vertexNums[0] < 0 || e.vertexNums[0] >= model->numVertices || e.vertexNums[1] < 0 ||
            e.vertexNums[1] >= model->numVertices) {
            // The never-used edge 0 of a model without vertices refers to nothing.
            if (i == 0 && e.vertexNums[0] == 0 && e.vertexNums[1] == 0) {
                continue;
            }
            RefuseFile(src, "ParseCollisionModel: edge %d of model '%s' has a bad vertex", i,
                       model->name.c_str());
            return false;
        }
    }
    if (!CheckPolygons_r(model, model->node)) {
        RefuseFile(src, "ParseCollisionModel: model '%s' has a bad polygon", model->name.c_str());
        return false;
    }
    return true;
}

bool koCollisionModelManagerLocal::ParseCollisionModel(koLexer* src) {
    if (numModels >= CM_MAX_MODELS) {
        common->Error("LoadModel: no free slots");
        return false;
    }
    koCollisionModelLocal* model = AllocModel();
    // The model enters the table before anything is read into it. The early returns below
    // therefore free nothing: ParseCollisionModelFile drops every slot added since the file began,
    // this one included.
    models[numModels++] = model;
    koToken token;
    src->ExpectTokenType(TOKEN_STRING, 0, &token);
    if (src->HadError()) {
        return false;
    }
    model->name = token;
    if (strncmp(model->name.c_str(), CM_INLINED_PREFIX, strlen(CM_INLINED_PREFIX)) == 0) {
        numInlinedProcClipModels++;
    }
    if (!src->ReadToken(&token)) {
        src->Error("ParseCollisionModel: unexpected end of file after model name");
        return false;
    }
    if (token != "{") {
        // One number between the name and the brace is accepted and ignored.
        if (token.type == TOKEN_NUMBER) {
            src->ExpectTokenString("{");
        } else {
            src->Error("ParseCollisionModel: expected '{' but found '%s'", token.c_str());
        }
    }
    // The blocks may come in any order, except that polygons and brushes need the nodes first. A
    // keyword outside the five known ones is an error.
    while (!ParseStopped(src)) {
        if (!src->ReadToken(&token)) {
            src->Error("ParseCollisionModel: unexpected end of file");
            break;
        }
        if (token == "}") {
            break;
        }
        if (token == "vertices") {
            ParseVertices(src, model);
        } else if (token == "edges") {
            ParseEdges(src, model);
        } else if (token == "nodes") {
            src->ExpectTokenString("{");
            // A second tree would take the place of the first, which already may hold polygons and
            // brushes.
            if (model->node != nullptr) {
                RefuseFile(src, "ParseCollisionModel: second nodes block");
                break;
            }
            model->node = ParseNodes(src, model, nullptr, 0);
            if (!ParseStopped(src)) {
                src->ExpectTokenString("}");
            }
        } else if (token == "polygons") {
            ParsePolygons(src, model);
        } else if (token == "brushes") {
            ParseBrushes(src, model);
        } else {
            src->Error("ParseCollisionModel: bad token \"%s\"", token.c_str());
        }
    }
    // The check must come before the steps below, which work from the edge and polygon numbers in
    // the model and count on their being in range.
    if (ParseStopped(src) || !CheckParsedModel(src, model)) {
        return false;
    }
    checkCount++;
    CalculateEdgeNormals(model, model->node);
    // Bounds and contents of the model are not in the file; they are worked out from the tree just
    // read, as are the edge normals above.
    CM_GetNodeBounds(&model->bounds, model->node);
    model->contents = CM_GetNodeContents(model->node);
    // Uses the accounted sizes, as the memory counts in the file do, and not the larger real sizes
    // of records and pools.
    model->usedMemory = model->numVertices * CM_VERTEX_BYTES + model->numEdges * CM_EDGE_BYTES +
                        model->polygonMemory + model->brushMemory + model->numNodes * CM_NODE_BYTES +
                        model->numPolygonRefs * CM_REF_BYTES + model->numBrushRefs * CM_REF_BYTES;
    NumberPolygons(model);
    return true;
}

// Undoes everything a file added: if the table held 5 models before and holds 8 now, slots 5, 6
// and 7 are freed and the count returns to 5. Each slot is emptied before its model is freed, so
// the table does not point at a freed model, and empty slots are skipped.
void koCollisionModelManagerLocal::DropModelsFrom(int firstModel, int firstInlined) {
    for (int i = firstModel; i < numModels; i++) {
        koCollisionModelLocal* model = models[i];
        models[i] = nullptr;
        if (model != nullptr) {
            FreeModel(model);
        }
    }
    numModels = firstModel;
    numInlinedProcClipModels = firstInlined;
}

bool koCollisionModelManagerLocal::ParseCollisionModelFile(koLexer* src, unsigned int mapFileCRC) {
    const char* fileName = src->GetFileName();
    // RefuseFile only ever sets this flag. Left over from an earlier file, it would make this one
    // fail and keep its own warning silent.
    parseRefused = false;
    if (!src->ExpectTokenString(CM_FILEID)) {
        return false;
    }
    koToken token;
    // Besides the version written here, "3" and "3.00" are accepted. The returns up to the
    // checksum test happen before any model is added, so there is nothing to drop.
    if (!src->ReadToken(&token) ||
        (token != CM_FILEVERSION && token.Icmp("3") != 0 && token.Icmp("3.00") != 0)) {
        common->Warning("%s has version %s instead of %s", fileName, token.c_str(), CM_FILEVERSION);
        return false;
    }
    if (!src->ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
        return false;
    }
    const unsigned int crc = static_cast<unsigned int>(token.GetUnsignedLongValue());
    // A checksum of 0 from the caller means the file is taken whatever map state it was written
    // for.
    if (mapFileCRC != 0 && crc != mapFileCRC) {
        common->Printf("%s is out of date\n", fileName);
        return false;
    }
    // A file that is not used leaves the table as it was before it, also when
    // an error abandons the reading: a half-read model must not stay behind
    // for the queries.
    const int firstModel = numModels;
    const int firstInlined = numInlinedProcClipModels;
    bool ok = true;
    try {
        // ReadToken returning false is the normal end of the file. A file with a valid head and no
        // models is therefore accepted.
        while (ok && src->ReadToken(&token)) {
            if (token == "collisionModel") {
                ok = ParseCollisionModel(src);
            } else {
                src->Error("koCollisionModelManagerLocal::LoadCollisionModelFile: bad token \"%s\"",
                           token.c_str());
                ok = false;
            }
        }
    } catch (...) {
        // An error thrown while reading passes on to the caller, but the table is restored first.
        DropModelsFrom(firstModel, firstInlined);
        throw;
    }
    // ok alone is not enough, as the loop also ends when ReadToken fails through a lexer error.
    if (ok && !ParseStopped(src)) {
        return true;
    }
    DropModelsFrom(firstModel, firstInlined);
    common->Warning("koCollisionModelManagerLocal::LoadCollisionModelFile: %s is malformed and was not used",
                    fileName);
    return false;
}

// A file that cannot be read gives false without a message, the same result as an outdated or
// refused one, so the caller needs only one way to fall back on building.
bool koCollisionModelManagerLocal::LoadCollisionModelFile(const char* name, unsigned int mapFileCRC) {
    koStr fileName = name;
    fileName.SetFileExtension("cm");
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(fileName.c_str(), &buffer, nullptr);
    if (length < 0 || buffer == nullptr) {
        return false;
    }
    // Freed even when an engine error leaves the reading.
    struct koFileBuffer {
        void* data;
        ~koFileBuffer() { fileSystem->FreeFile(data); }
    } hold{buffer};
    // The text is parsed in place of the file, and the lexer lives only inside this call, so the
    // buffer outlasts it and is freed afterwards by hold.
    return LoadCollisionModelText(static_cast<const char*>(buffer), length, fileName.c_str(), mapFileCRC);
}

bool koCollisionModelManagerLocal::LoadCollisionModelText(const char* text, int length, const char* fileName,
                                                          unsigned int mapFileCRC) {
    koLexer src(text, length, fileName, CM_LEXER_FLAGS);
    // Must be set before parsing starts: the limits on vertex, edge and plane counts are worked
    // out from the text that remains, and a length left from another file would make them wrong.
    parseTextLength = length;
    return ParseCollisionModelFile(&src, mapFileCRC);
}
