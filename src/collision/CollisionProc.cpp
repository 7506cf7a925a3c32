// The compiled world's node tree, which drops world polygons lying in the
// void, and collision models made from render-model triangles and from the
// clip surfaces of compiled-world models. The world file is outside data:
// node counts and children are checked and the tree must be a tree.
#include <algorithm>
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
#include "library/Token.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/Winding.h"

namespace {

constexpr int PROC_LEXER_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_DOLLAR_DIRECTIVES;
constexpr int MAX_PROC_NODES = 1 << 22;
constexpr int MAX_PROC_SURFACE_ELEMENTS = 1 << 22;
// Crossings recurse; a deeper chain than this is not a real world tree.
constexpr int MAX_PROC_RECURSION = 2048;
// Serves both as the plane thickness for splitting and as the margin on the bounding radius, so a
// winding sent to one side by the radius test alone lies more than this distance from the plane.
constexpr float CHOP_EPSILON = 0.1f;

// Depth of the R_ChoppedAwayByProcBSP calls now open. Each way out of that function has to take
// its own step off again, or later queries would hit the limit early.
int procRecursion = 0;

}  // namespace

void koCollisionModelManagerLocal::FreeProcNodes() {
    Mem_Free(procNodes);
    procNodes = nullptr;
    numProcNodes = 0;
}

// Reads the block into a new array and replaces the present tree only once the closing brace has
// been read without error, so a bad block leaves the former tree in place. Relies on
// parseTextLength having been set for the text being read.
void koCollisionModelManagerLocal::ParseProcNodes(koLexer* src) {
    src->ExpectTokenString("{");
    const int count = src->ParseInt();
    if (src->HadError()) {
        return;
    }
    if (count < 0) {
        src->Error("ParseProcNodes: bad numProcNodes");
        return;
    }
    // Checked before anything is allocated, so a short text cannot ask for a huge array: at one
    // node for each 12 characters left, 1200 characters admit at most 100 nodes.
    if (count > MAX_PROC_NODES || count > (parseTextLength - src->GetFileOffset()) / 12) {
        src->Error("ParseProcNodes: bad numProcNodes");
        return;
    }
    // held until the whole block is read, as a lexer error leaves by an exception
    struct koNodesHold {
        cm_procNode_s* nodes;
        ~koNodesHold() { Mem_Free(nodes); }
    } hold{static_cast<cm_procNode_s*>(
        Mem_ClearedAlloc((count > 0 ? count : 1) * static_cast<int>(sizeof(cm_procNode_s))))};
    cm_procNode_s* nodes = hold.nodes;
    // Each node may be the child of at most one node and the root of none:
    // the walk from node 0 then meets a tree, never a cycle.
    std::vector<unsigned char> referenced(static_cast<size_t>(count), 0);
    for (int i = 0; i < count && !src->HadError(); i++) {
        float plane[4] = {0, 0, 0, 0};
        src->Parse1DMatrix(4, plane);
        nodes[i].plane.Set(plane[0], plane[1], plane[2], plane[3]);
        nodes[i].children[0] = src->ParseInt();
        nodes[i].children[1] = src->ParseInt();
        for (int j = 0; j < 2 && !src->HadError(); j++) {
            const int child = nodes[i].children[j];
            // Zero and negative children are leaves, not node numbers. Node 0 is the root and can
            // be nobody's child, which frees 0 to mean the void; a negative value is a leaf that
            // is not void.
            if (child <= 0) {
                continue;
            }
            if (child >= count || referenced[child]) {
                src->Error("ParseProcNodes: node %d has a bad child %d", i, child);
                break;
            }
            referenced[child] = 1;
        }
    }
    src->ExpectTokenString("}");
    if (src->HadError()) {
        return;
    }
    FreeProcNodes();
    procNodes = nodes;
    numProcNodes = count;
    // The array now belongs to procNodes, so the holder must let go of it before its destructor
    // runs.
    hold.nodes = nullptr;
}

// Accepts two headers: "PROC" followed by version 4, or "mapProcFile003" with no version. Sections
// ahead of the nodes are skipped by their braces, and reading stops after the nodes block, so
// whatever follows it is not checked.
bool koCollisionModelManagerLocal::LoadProcBSPText(const char* text, int length, const char* fileName) {
    koLexer src(text, length, fileName, PROC_LEXER_FLAGS);
    // ParseProcNodes measures the text still left against this, so it has to be set before the
    // sections are read.
    parseTextLength = length;
    koToken token;
    if (!src.ReadToken(&token)) {
        common->Printf("koCollisionModelManagerLocal::LoadProcBSP: Invalid EOF in world file\n");
        return false;
    }
    if (token.Icmp("PROC") == 0) {
        if (!src.ReadToken(&token) || token.Icmp("4") != 0) {
            common->Printf("koCollisionModelManagerLocal::LoadProcBSP: bad version '%s' instead of '%s'\n",
                           token.c_str(), "4");
            return false;
        }
        // This header carries one more token after the version; it is read past so that the loop
        // below starts at a section name.
        src.ReadToken(&token);
    } else if (token.Icmp("mapProcFile003") != 0) {
        common->Printf(
            "koCollisionModelManagerLocal::LoadProcBSP: bad id '%s' (expected '%s' or 'mapProcFile003')\n",
            token.c_str(), "PROC");
        return false;
    }
    while (!src.HadError() && src.ReadToken(&token)) {
        if (token == "model" || token == "shadowModel" || token == "interAreaPortals") {
            src.SkipBracedSection(true);
            continue;
        }
        if (token == "nodes") {
            ParseProcNodes(&src);
            break;
        }
        src.Error("koCollisionModelManagerLocal::LoadProcBSP: bad token \"%s\"", token.c_str());
    }
    return !src.HadError();
}

void koCollisionModelManagerLocal::LoadProcBSP(const char* name) {
    koStr fileName = name;
    fileName.SetFileExtension("proc");
    // Read as a lexer loads a file, so that its errors name the file's full path.
    koFile* file = fileSystem->OpenFileRead(fileName.c_str());
    if (file == nullptr) {
        common->Warning("koCollisionModelManagerLocal::LoadProcBSP: couldn't load %s", fileName.c_str());
        return;
    }
    const int length = std::max(file->Length(), 0);
    // The extra character stays zero, so the text is terminated even when the read fills the whole
    // length.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const int got = std::max(file->Read(text.data(), length), 0);
    const koStr fullPath = file->GetFullPath();
    fileSystem->CloseFile(file);
    LoadProcBSPText(text.data(), std::min(got, length), fullPath.c_str());
}

// Walks the winding down from nodeNum and returns true only if all the pieces it is cut into end
// in the void. The front piece is followed by the loop and only back pieces recurse, so the depth
// counts nested splits rather than tree levels. The winding passed in is cut up on the way.
bool koCollisionModelManagerLocal::R_ChoppedAwayByProcBSP(int nodeNum, koFixedWinding* w,
                                                          const koVec3& normal, const koVec3& origin,
                                                          const float radius) {
    // Past the limit the answer is "not chopped away", which keeps the polygon instead of dropping
    // one that may be needed.
    if (++procRecursion > MAX_PROC_RECURSION) {
        procRecursion--;
        return false;
    }
    bool result = false;
    do {
        const cm_procNode_s* node = procNodes + nodeNum;
        // Signed distance of the bounding sphere's centre from the plane. With a radius of 5.1, a
        // distance of 20 goes to the front and -20 to the back without touching the winding; a
        // distance of 3 needs the split.
        const float dist = node->plane.Normal() * origin + node->plane[3];
        int side;
        koFixedWinding back;
        if (dist > radius) {
            side = PS_FRONT;
        } else if (dist < -radius) {
            side = PS_BACK;
        } else {
            side = w->Split(&back, node->plane, CHOP_EPSILON);
        }
        if (side == PS_FRONT) {
            nodeNum = node->children[0];
        } else if (side == PS_BACK) {
            nodeNum = node->children[1];
        } else if (side == PS_ON) {
            // A winding lying in the plane has no side of its own, so it goes to the side its
            // normal faces.
            nodeNum = (node->plane.Normal() * normal) > 0.0f ? node->children[0] : node->children[1];
        } else {
            // The winding has a piece on both sides, so a leaf that is not void on either side
            // already settles the answer, and no further walking is needed.
            if (node->children[0] < 0 || node->children[1] < 0) {
                procRecursion--;
                return false;
            }
            // A back child of 0 means that piece is in the void, which leaves only the front piece
            // to decide. After the split that front piece is what remains in w.
            if (node->children[1] > 0 &&
                !R_ChoppedAwayByProcBSP(node->children[1], &back, normal, origin, radius)) {
                procRecursion--;
                return false;
            }
            nodeNum = node->children[0];
        }
    } while (nodeNum > 0);
    result = nodeNum == 0;
    procRecursion--;
    return result;
}

// Tells whether a polygon can be dropped because it lies wholly in the void. Without a tree, or
// for contents lacking the solid bit, the answer is false and the polygon is kept. The count is
// tested as well as the pointer, since a block of zero nodes still leaves an array allocated.
bool koCollisionModelManagerLocal::ChoppedAwayByProcBSP(const koFixedWinding& w, const koPlane& plane,
                                                        int contents) {
    if (procNodes == nullptr || numProcNodes <= 0 || (contents & CONTENTS_SOLID_BIT) == 0) {
        return false;
    }
    // The walk splits the winding it is given, so it gets a copy and the caller's stays whole.
    koFixedWinding neww = w;
    koBounds bounds;
    neww.GetBounds(bounds);
    // Half the size of the box, not yet its centre; adding the lower corner in the call gives
    // that. A box from (0,0,0) to (6,8,0) gives (3,4,0), a radius of 5 plus the epsilon, and a
    // centre of (3,4,0).
    const koVec3 origin = (bounds[1] - bounds[0]) * 0.5f;
    const float radius = origin.Length() + CHOP_EPSILON;
    return R_ChoppedAwayByProcBSP(0, &neww, plane.Normal(), bounds[0] + origin, radius);
}

// ---------------------------------------------------------------------------
// Models from triangles

// Adds the triangles of one surface, each wound c, b, a with the negated
// plane of that winding.
static void AddSurfaceTriangles(koCollisionModelManagerLocal* manager, koCollisionModelLocal* model,
                                const koDrawVert* verts, int numVerts, const int* indexes, int numIndexes,
                                const koMaterial* material) {
    // A trailing group of fewer than three indexes is ignored, so 7 indexes make two triangles.
    for (int i = 0; i + 2 < numIndexes; i += 3) {
        const int a = indexes[i];
        const int b = indexes[i + 1];
        const int c = indexes[i + 2];
        // The indexes come from model data and were not checked earlier; one outside the vertex
        // array drops its triangle and the rest of the surface goes on.
        if (a < 0 || a >= numVerts || b < 0 || b >= numVerts || c < 0 || c >= numVerts) {
            continue;
        }
        koFixedWinding w;
        w.AddPoint(verts[c].position);
        w.AddPoint(verts[b].position);
        w.AddPoint(verts[a].position);
        koPlane plane;
        w.GetPlane(plane);
        // Reversing the points turned the normal round and this turns it back, so the plane faces
        // as that of an a, b, c winding would.
        plane = -plane;
        manager->PolygonFromWinding(model, &w, plane, material, 1);
    }
}

// Builds a collision model from a render model's triangles in two passes: the first picks the
// surfaces and adds up their sizes, the second adds polygons to arrays allocated from those sums.
// Returns null, with nothing allocated here, for an extension not listed or a model that cannot be
// found.
koCollisionModelLocal* koCollisionModelManagerLocal::LoadRenderModel(const char* fileName) {
    koStr extension;
    koStr(fileName).ExtractFileExtension(extension);
    if (extension.Icmp("ase") != 0 && extension.Icmp("lwo") != 0 && extension.Icmp("mdr") != 0 &&
        extension.Icmp("obj") != 0 && extension.Icmp("dae") != 0) {
        return nullptr;
    }
    koRenderModel* renderModel = cm_renderModelAccess.find(fileName);
    if (renderModel == nullptr) {
        return nullptr;
    }
    koCollisionModelLocal* model = AllocModel();
    model->name = fileName;
    model->node = AllocNode(model, 8);
    model->node->planeType = -1;
    model->numNodes = 1;

    koBounds bounds;
    cm_renderModelAccess.bounds(renderModel, bounds);

    const int numSurfaces = cm_renderModelAccess.numSurfaces(renderModel);
    // One surface flagged for collision changes the rule for the whole model: only flagged
    // surfaces are then used. With none flagged, all surfaces with suitable contents are.
    bool collisionSurface = false;
    for (int i = 0; i < numSurfaces; i++) {
        cm_renderSurface_t surf;
        if (cm_renderModelAccess.surface(renderModel, i, surf) &&
            (CM_MaterialSurfaceFlags(surf.material) & SURF_COLLISION_BIT) != 0) {
            collisionSurface = true;
            break;
        }
    }
    std::vector<cm_renderSurface_t> used;
    long long maxVertices = 0;
    long long maxEdges = 0;
    for (int i = 0; i < numSurfaces; i++) {
        cm_renderSurface_t surf;
        if (!cm_renderModelAccess.surface(renderModel, i, surf) || surf.material == nullptr) {
            continue;
        }
        if (collisionSurface && (CM_MaterialSurfaceFlags(surf.material) & SURF_COLLISION_BIT) == 0) {
            continue;
        }
        // Contents made up of nothing but these two bits block nothing, so such a surface counts
        // as having no contents.
        if ((CM_MaterialContents(surf.material) & ~(CONTENTS_AREAPORTAL_BIT | CONTENTS_NOCSG_BIT)) == 0) {
            continue;
        }
        used.push_back(surf);
        maxVertices += surf.numVerts;
        maxEdges += surf.numIndexes;
    }
    // The sums are kept in 64 bits so that many large surfaces cannot overflow them, and are
    // limited to 16777216 before they are narrowed to int.
    const long long cap = 1 << 24;
    model->maxVertices = static_cast<int>(maxVertices < cap ? maxVertices : cap);
    model->maxEdges = static_cast<int>(maxEdges < cap ? maxEdges : cap);
    model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(
        (model->maxVertices > 0 ? model->maxVertices : 1) * static_cast<int>(sizeof(cm_vertex_s))));
    model->edges = static_cast<cm_edge_s*>(
        Mem_ClearedAlloc((model->maxEdges > 0 ? model->maxEdges : 1) * static_cast<int>(sizeof(cm_edge_s))));
    // The hash has to be set up, sized and cleared to the model's bounds before the first polygon
    // is added, and is shut down only after FinishModel.
    SetupHash();
    ResizeHash(model->maxVertices, model->maxEdges);
    ClearHash(bounds);
    for (const cm_renderSurface_t& surf : used) {
        AddSurfaceTriangles(this, model, surf.verts, surf.numVerts, surf.indexes, surf.numIndexes,
                            surf.material);
    }
    // The polygons were all added with a single root node in place; the tree is built from them
    // now, and the node it returns becomes the root.
    model->node = CreateAxialBSPTree(model, model->node);
    model->isConvex = false;
    FinishModel(model);
    ShutdownHash();
    common->Printf("loaded collision model %s\n", model->name.c_str());
    return model;
}

// Reads one model block and makes a single collision model from its surfaces that have a nonzero
// clip number. Unlike LoadRenderModel, it neither sets up nor shuts down the hash, so the caller
// has to do that around it.
void koCollisionModelManagerLocal::CheckProcModelSurfClip(bool noClipNumbers, koLexer* src) {
    struct pendingSurface_t {
        std::vector<koDrawVert> verts;
        std::vector<int> indexes;
        const koMaterial* material;
    };
    std::vector<pendingSurface_t> pending;
    koToken token;
    src->ExpectTokenString("{");
    // A token must stand before the surface count, but its value is not used.
    src->ExpectAnyToken(&token);
    const int numSurfaces = src->ParseInt();
    if (src->HadError()) {
        return;
    }
    if (numSurfaces < 0) {
        src->Error("koCollisionModelManagerLocal::CheckProcModelSurfClip: bad numSurfaces");
        src->ExpectTokenString("}");
        return;
    }
    if (numSurfaces == 0) {
        src->ExpectTokenString("}");
        return;
    }
    koCollisionModelLocal* model = nullptr;
    koBounds bounds;
    bounds.Zero();
    for (int s = 0; s < numSurfaces && !src->HadError(); s++) {
        src->ExpectTokenString("{");
        // Without clip numbers in the text, each surface counts as 0. It is still read in full to
        // move the lexer past it, but no model is made and the function returns after the closing
        // brace.
        const int clipNumber = noClipNumbers ? 0 : src->ParseInt();
        src->ExpectAnyToken(&token);
        const koMaterial* material = declManager->FindMaterial(token.c_str(), true);
        const int numVerts = src->ParseInt();
        const int numIndexes = src->ParseInt();
        if (src->HadError()) {
            break;
        }
        // Both sizes come straight from the file and are limited before the arrays below are sized
        // by them.
        if (numVerts < 0 || numIndexes < 0 || numVerts > MAX_PROC_SURFACE_ELEMENTS ||
            numIndexes > MAX_PROC_SURFACE_ELEMENTS) {
            src->Error("koCollisionModelManagerLocal::CheckProcModelSurfClip: bad surface sizes");
            break;
        }
        pendingSurface_t surf;
        surf.material = material;
        surf.verts.resize(static_cast<size_t>(numVerts));
        surf.indexes.resize(static_cast<size_t>(numIndexes));
        for (int i = 0; i < numVerts && !src->HadError(); i++) {
            float v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            src->Parse1DMatrix(8, v);
            surf.verts[i] = koDrawVert();
            surf.verts[i].position.Set(v[0], v[1], v[2]);
            surf.verts[i].texCoord.Set(v[3], v[4]);
            surf.verts[i].normal.Set(v[5], v[6], v[7]);
        }
        for (int i = 0; i < numIndexes && !src->HadError(); i++) {
            surf.indexes[i] = src->ParseInt();
        }
        src->ExpectTokenString("}");
        if (clipNumber == 0 || src->HadError()) {
            continue;
        }
        if (model == nullptr) {
            model = AllocModel();
            model->name = va("inlined_proc_clip_%d", numInlinedProcClipModels);
            model->node = AllocNode(model, 8);
            model->node->planeType = -1;
            model->numNodes = 1;
        }
        model->maxVertices += numVerts;
        model->maxEdges += numIndexes;
        for (int i = 0; i < numVerts; i++) {
            bounds.AddPoint(surf.verts[i].position);
        }
        // Surfaces are held back because the vertex and edge arrays and the hash bounds depend on
        // all of them. Surfaces of 4 and 8 vertices, for example, lead to one array of 12.
        pending.push_back(std::move(surf));
    }
    src->ExpectTokenString("}");
    if (model == nullptr) {
        return;
    }
    // The model is not in the table yet, so on an error, a full table or no table it has to be
    // freed here.
    if (src->HadError() || numInlinedProcClipModels + 1 >= CM_MAX_MODELS || models == nullptr) {
        FreeModel(model);
        return;
    }
    model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(
        (model->maxVertices > 0 ? model->maxVertices : 1) * static_cast<int>(sizeof(cm_vertex_s))));
    model->edges = static_cast<cm_edge_s*>(
        Mem_ClearedAlloc((model->maxEdges > 0 ? model->maxEdges : 1) * static_cast<int>(sizeof(cm_edge_s))));
    ResizeHash(model->maxVertices, model->maxEdges);
    ClearHash(bounds);
    for (const pendingSurface_t& surf : pending) {
        AddSurfaceTriangles(this, model, surf.verts.data(), static_cast<int>(surf.verts.size()),
                            surf.indexes.data(), static_cast<int>(surf.indexes.size()), surf.material);
    }
    model->node = CreateAxialBSPTree(model, model->node);
    model->isConvex = false;
    FinishModel(model);
    // Slots start at 1 while names start at 0, so the first model, inlined_proc_clip_0, goes into
    // slot 1. The count goes up only after the model is finished and stored.
    models[numInlinedProcClipModels + 1] = model;
    numInlinedProcClipModels++;
}
