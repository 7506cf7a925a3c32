// Loading a render world from its compiled world file: area models, shadow
// models, the inter-area portals and the area node tree. The file is outside
// data, so every count is held against what is left of the text and every
// number that indexes something is checked before it is used; a bad file is
// reported through the lexer and leaves the no-map world behind.

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/images/RenderAlloc.h"
#include "renderer/models/tr_trisurf.h"

const char* const PORTAL_SKY_MATERIAL = "textures/tarnwick/portal_sky";

static const char* const PROC_FILE_ID = "PROC";
static const char* const PROC_FILE_VERSION = "4";
static const char* const PROC_FILE_OLD_ID = "mapProcFile003";

namespace {

// The lexer over a text whose length is known, so that counts can be
// weighed against what remains: every item of a count takes at least one
// character.
class koProcLexer : public koLexer {
public:
    koProcLexer(const char* text, int length, const char* name)
        : koLexer(LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_DOLLAR_DIRECTIVES), length(length) {
        LoadMemory(text, length, name);
    }
    int Remaining() const { return length - GetFileOffset(); }
    // Takes `count` more of the file's models and surfaces. Each costs far
    // more memory than the few characters it takes, and the file may be
    // long: the file holds at most MAX_MODEL_ITEMS, far above a large map's.
    void TakeModelItems(int64_t count) {
        modelItems += count;
        if (modelItems > MAX_MODEL_ITEMS) {
            Error("more than %d models and surfaces in the file", MAX_MODEL_ITEMS);
        }
    }
    static constexpr int MAX_MODEL_ITEMS = 1 << 18;
    static constexpr int MIN_PORTAL_CHARS = 26;
    static constexpr int MAX_INTER_AREA_PORTALS = 1 << 20;
    static constexpr int MIN_NODE_CHARS = 12;
    // A count read from the file: never negative, never more items than
    // characters are left.
    int ParseCount(const char* what) {
        const int count = ParseInt();
        if (count < 0) {
            Error("%s", what);
        }
        if (count > Remaining()) {
            Error("%s: %i more than the file holds", what, count);
        }
        return count;
    }
    // An index read from the file, in [0, limit).
    int ParseIndex(int limit, const char* what) {
        const int index = ParseInt();
        if (index < 0 || index >= limit) {
            Error("%s %i out of range [0, %i)", what, index, limit);
        }
        return index;
    }
    // "(", n floats, any further floats up to ")", ")".
    void ParseVector(int count, float* out) {
        ExpectTokenString("(");
        for (int i = 0; i < count; i++) {
            out[i] = ParseFloat();
        }
        koToken token;
        while (true) {
            if (!ReadToken(&token)) {
                Error("missing ')'");
            }
            if (token == ")") {
                break;
            }
            // read as a number so that a stray word is still an error
            UnreadToken(&token);
            ParseFloat();
        }
    }

private:
    int length;
    int64_t modelItems = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

void koRenderWorldLocal::ParseModel(koLexer* lexer, bool shadow) {
    koProcLexer* src = static_cast<koProcLexer*>(lexer);
    koToken token;
    src->ExpectTokenString("{");
    if (!src->ReadToken(&token)) {
        src->Error("missing model name");
    }
    src->TakeModelItems(1);
    koRenderModel* model = renderModelManager->AllocModel();
    // owned by the world from here on, so that an error part-way frees it
    ownedModels.Append(model);
    model->InitEmpty(token.c_str());
    // the manager's new models are static ones
    koModelGeometryShare& geometry = static_cast<koRenderModelStatic*>(model)->surfaceGeometry;
    const auto take = [&](int64_t count, size_t size) {
        if (!geometry.Take(count * static_cast<int64_t>(size))) {
            src->Error("%s", koModelGeometryShare::FullMessage().c_str());
        }
    };

    if (shadow) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        modelSurface_s surf = {};
        surf.shader = tr.defaultMaterial;
        surf.geometry = tri;
        model->AddSurface(surf);
        tri->numVerts = 0;
        const int numVerts = src->ParseCount("R_ParseShadowModel: bad numVerts");
        const int noCaps = src->ParseCount("R_ParseShadowModel: bad noCaps");
        const int noFrontCaps = src->ParseCount("R_ParseShadowModel: bad noFrontCaps");
        const int numIndexes = src->ParseCount("R_ParseShadowModel: bad numIndexes");
        tri->capPlaneBits = src->ParseInt();
        if (noCaps > numIndexes || noFrontCaps > numIndexes) {
            src->Error("R_ParseShadowModel: cap counts past numIndexes");
        }
        tri->indexCountNoCaps = noCaps;
        tri->indexCountNoFrontCaps = noFrontCaps;
        take(numVerts, sizeof(shadowCache_s));
        take(numIndexes, sizeof(int));
        R_AllocStaticTriSurfShadowVerts(tri, numVerts);
        tri->numVerts = numVerts;
        tri->bounds.Clear();
        for (int j = 0; j < numVerts; j++) {
            float vec[3];
            src->ParseVector(3, vec);
            tri->shadowVertexes[j].xyz.Set(vec[0], vec[1], vec[2], 1.0f);
            tri->bounds.AddPoint(tri->shadowVertexes[j].xyz.ToVec3());
        }
        R_AllocStaticTriSurfIndexes(tri, numIndexes);
        tri->numIndexes = numIndexes;
        for (int j = 0; j < numIndexes; j++) {
            tri->indexes[j] = src->ParseIndex(numVerts, "R_ParseShadowModel: index");
        }
        src->ExpectTokenString("}");
        renderModelManager->AddModel(model);
        return;
    }

    const int numSurfaces = src->ParseInt();
    if (numSurfaces < 0) {
        src->Error("R_ParseModel: bad numSurfaces");
    }
    if (numSurfaces > src->Remaining()) {
        src->Error("R_ParseModel: numSurfaces %i more than the file holds", numSurfaces);
    }
    src->TakeModelItems(numSurfaces);
    // the optional sky number
    if (src->ReadToken(&token)) {
        if (token != "{" && token != "}") {
            src->UnreadToken(&token);
            src->ParseInt();
        } else {
            src->UnreadToken(&token);
        }
    }
    for (int i = 0; i < numSurfaces; i++) {
        src->ExpectTokenString("{");
        if (!src->ReadToken(&token)) {
            src->Error("missing material name");
        }
        const koMaterial* material = declManager->FindMaterial(token.c_str(), true);
        if (material) {
            const_cast<koMaterial*>(material)->AddReference();
        }
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        modelSurface_s surf = {};
        surf.id = i;
        surf.shader = material;
        surf.geometry = tri;
        model->AddSurface(surf);

        const int numVerts = src->ParseCount("R_ParseModel: bad numVerts");
        const int numIndexes = src->ParseCount("R_ParseModel: bad numIndexes");
        take(numVerts, sizeof(koDrawVert));
        take(numIndexes, sizeof(int));
        R_AllocStaticTriSurfVerts(tri, numVerts);
        R_AllocStaticTriSurfIndexes(tri, numIndexes);
        tri->numVerts = numVerts;
        tri->numIndexes = 0;
        for (int j = 0; j < numVerts; j++) {
            float vec[8];
            src->ParseVector(8, vec);
            koDrawVert& v = tri->verts[j];
            std::memset(&v, 0, sizeof(v));
            v.position.Set(vec[0], vec[1], vec[2]);
            v.texCoord.Set(vec[3], vec[4]);
            v.normal.Set(vec[5], vec[6], vec[7]);
            std::memset(v.color, 255, sizeof(v.color));
            std::memset(v.secondColor, 255, sizeof(v.secondColor));
        }
        for (int j = 0; j < numIndexes; j++) {
            tri->indexes[j] = src->ParseIndex(numVerts, "R_ParseModel: index");
        }
        tri->numIndexes = numIndexes;
        src->ExpectTokenString("}");
    }
    src->ExpectTokenString("}");
    model->FinishSurfaces();
    // the silhouette and tangent arrays come on top of what was taken
    if (!geometry.Settle(model->Memory())) {
        src->Error("%s", koModelGeometryShare::FullMessage().c_str());
    }
    renderModelManager->AddModel(model);
}

void koRenderWorldLocal::ParseInterAreaPortals(koLexer* lexer) {
    koProcLexer* src = static_cast<koProcLexer*>(lexer);
    // a second block would leak the first one's areas and portals
    if (portalAreas != nullptr) {
        src->Error("koRenderWorldLocal::InitFromMap: duplicate interAreaPortals block");
    }
    src->ExpectTokenString("{");
    const int numAreas = src->ParseInt();
    if (numAreas < 0) {
        src->Error("R_ParseInterAreaPortals: bad numPortalAreas");
    }
    // The areas are allocated before any text of theirs, and their models
    // may come before or after this block: bounded in all, so that a count
    // alone cannot take all memory. Each area is drawn through a model of its
    // own, so no world has more areas than models.
    if (numAreas > koProcLexer::MAX_MODEL_ITEMS) {
        src->Error("R_ParseInterAreaPortals: numPortalAreas %i, more than the %i a world may have", numAreas,
                   koProcLexer::MAX_MODEL_ITEMS);
    }
    numPortalAreas = numAreas;
    portalAreas =
        static_cast<portalArea_s*>(R_ClearedStaticAlloc(numPortalAreas * int(sizeof(portalAreas[0]))));
    areaScissors =
        static_cast<koScreenRect*>(R_ClearedStaticAlloc(numPortalAreas * int(sizeof(areaScissors[0]))));
    floodCounter = 0;
    for (int i = 0; i < numPortalAreas; i++) {
        portalAreas[i].areaNum = i;
        portalAreas[i].lightRefs.nextInArea = portalAreas[i].lightRefs.prevInArea = &portalAreas[i].lightRefs;
        portalAreas[i].entityRefs.nextInArea = portalAreas[i].entityRefs.prevInArea =
            &portalAreas[i].entityRefs;
    }

    const int numPortals = src->ParseInt();
    if (numPortals < 0) {
        src->Error("R_ParseInterAreaPortals: bad numInterAreaPortals");
    }
    // "3 0 0 (0 0 0) (0 0 0) (0 0 0)" is the shortest portal, and each
    // costs a few hundred bytes once read: bounded in all, far above a map's.
    if (numPortals > src->Remaining() / koProcLexer::MIN_PORTAL_CHARS ||
        numPortals > koProcLexer::MAX_INTER_AREA_PORTALS) {
        src->Error("R_ParseInterAreaPortals: numInterAreaPortals %i more than the file holds", numPortals);
    }
    interAreaPortals =
        static_cast<interAreaPortal_s*>(R_ClearedStaticAlloc(numPortals * int(sizeof(interAreaPortals[0]))));
    numInterAreaPortals = 0;

    for (int i = 0; i < numPortals; i++) {
        const int numPoints = src->ParseCount("R_ParseInterAreaPortals: bad numPoints");
        // a portal is a polygon; fewer points have no plane to flood through
        if (numPoints < 3) {
            src->Error("R_ParseInterAreaPortals: portal %i has %i points", i, numPoints);
        }
        const int a1 = src->ParseIndex(numPortalAreas, "R_ParseInterAreaPortals: area");
        const int a2 = src->ParseIndex(numPortalAreas, "R_ParseInterAreaPortals: area");

        // Each point of a few characters is held twice, once per side, as
        // five floats: a long file of long portals is gigabytes beside the
        // other stores of assets, so the windings are counted with them.
        const int64_t bytes = 2 * (int64_t{numPoints} * int64_t{sizeof(koVec5)} + int64_t{sizeof(koWinding)} +
                                   int64_t{sizeof(portal_s)});
        if (!koAssetMemory::Fits(bytes)) {
            src->Error("R_ParseInterAreaPortals: portal %i: %s", i, koAssetMemory::FullReason());
        }
        koAssetMemory::Count(bytes);
        portalBytes += bytes;

        // Held until the portal owns it: any read below may end the load.
        std::unique_ptr<koWinding> held(new koWinding(numPoints));
        held->SetNumPoints(numPoints);
        for (int j = 0; j < numPoints; j++) {
            float vec[3];
            src->ParseVector(3, vec);
            (*held)[j] = koVec5(vec[0], vec[1], vec[2], 0.0f, 0.0f);
        }

        koImage* fadeImage = nullptr;
        float distanceNear = 262144.0f;
        float distanceFar = 262144.0f;
        if (src->PeekTokenString("(")) {
            koToken token;
            src->ExpectTokenString("(");
            if (!src->ReadToken(&token)) {
                src->Error("missing fade image");
            }
            fadeImage = globalImages ? globalImages->ImageFromFile(token.c_str(), FILTER_DEFAULT, REPEAT_WRAP,
                                                                   USAGE_DEFAULT, CUBE_NONE)
                                     : nullptr;
            distanceNear = src->ParseFloat();
            distanceFar = src->ParseFloat();
            src->ExpectTokenString(")");
        }
        koWinding* w = held.release();

        interAreaPortal_s* dp = &interAreaPortals[numInterAreaPortals++];
        portal_s* p = new portal_s{};
        p->targetArea = a2;
        p->winding = w;
        w->GetPlane(p->plane);
        p->fadeImage = fadeImage;
        p->distanceNear = distanceNear;
        p->distanceFar = distanceFar;
        p->owner = dp;
        p->nextInArea = portalAreas[a1].firstPortal;
        portalAreas[a1].firstPortal = p;
        dp->sides[0] = p;

        p = new portal_s{};
        p->targetArea = a1;
        p->winding = w->Reverse();
        p->winding->GetPlane(p->plane);
        p->fadeImage = fadeImage;
        p->distanceNear = distanceNear;
        p->distanceFar = distanceFar;
        p->owner = dp;
        p->nextInArea = portalAreas[a2].firstPortal;
        portalAreas[a2].firstPortal = p;
        dp->sides[1] = p;
    }
    src->ExpectTokenString("}");
}

void koRenderWorldLocal::ParseNodes(koLexer* lexer) {
    koProcLexer* src = static_cast<koProcLexer*>(lexer);
    // a second block would leak the first one's nodes
    if (areaNodes != nullptr) {
        src->Error("koRenderWorldLocal::InitFromMap: duplicate nodes block");
    }
    src->ExpectTokenString("{");
    const int count = src->ParseInt();
    if (count < 0) {
        src->Error("R_ParseNodes: bad numAreaNodes");
    }
    // The nodes are allocated before they are read; "(0 0 0 0)0 0" is the
    // shortest node.
    if (count > src->Remaining() / koProcLexer::MIN_NODE_CHARS) {
        src->Error("R_ParseNodes: numAreaNodes %i more than the file holds", count);
    }
    numAreaNodes = count;
    areaNodes = static_cast<areaNode_t*>(R_ClearedStaticAlloc(numAreaNodes * int(sizeof(areaNodes[0]))));
    // the node that names each node as its child, -1 for none yet
    std::vector<int> parents(static_cast<size_t>(numAreaNodes), -1);
    for (int i = 0; i < numAreaNodes; i++) {
        areaNode_t* node = &areaNodes[i];
        float vec[4];
        src->ParseVector(4, vec);
        node->plane = koPlane(vec[0], vec[1], vec[2], vec[3]);
        for (int j = 0; j < 2; j++) {
            const int child = src->ParseInt();
            // A node named twice would be walked once for each path to it,
            // which a chain of such nodes makes exponential.
            if (child > 0 && (child >= numAreaNodes || parents[child] != -1)) {
                src->Error("R_ParseNodes: node %i has bad child %i", i, child);
            }
            if (child > 0) {
                parents[child] = i;
            }
            node->child[j] = child;
        }
    }
    src->ExpectTokenString("}");

    // With one parent at most, a node is on a cycle or below one exactly
    // when no walk down from a node without a parent reaches it; a cycle
    // would keep every walk of the tree going round.
    std::vector<char> reached(static_cast<size_t>(numAreaNodes), 0);
    std::vector<int> stack;
    for (int root = 0; root < numAreaNodes; root++) {
        if (parents[root] != -1) {
            continue;
        }
        stack.push_back(root);
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            reached[n] = 1;
            for (const int child : areaNodes[n].child) {
                if (child > 0) {
                    stack.push_back(child);
                }
            }
        }
    }
    for (int i = 0; i < numAreaNodes; i++) {
        if (!reached[i]) {
            src->Error("R_ParseNodes: node %i has bad child %i", parents[i], i);
        }
    }
}

// Areas named by leaves must exist once every block is read, and a world
// with areas needs a tree to find them.
void koRenderWorldLocal::CheckNodeTree(koLexer* src) {
    if (numPortalAreas > 0 && numAreaNodes == 0) {
        src->Error("koRenderWorldLocal::InitFromMap: areas without nodes");
    }
    for (int i = 0; i < numAreaNodes; i++) {
        for (int j = 0; j < 2; j++) {
            const int child = areaNodes[i].child[j];
            if (child < 0 && -1 - child >= numPortalAreas) {
                src->Error("R_ParseNodes: node %i leads to area %i of %i", i, -1 - child, numPortalAreas);
            }
        }
    }
}

// Walks the tree below `node` without recursion, which a deep file could
// drive through the stack: each node is settled after both its children.
// The tree was checked at load, so the walk meets every node once.
int koRenderWorldLocal::CommonChildrenArea_r(areaNode_t* node) {
    std::vector<std::pair<int, bool>> stack;
    stack.emplace_back(static_cast<int>(node - areaNodes), false);
    while (!stack.empty()) {
        const auto [n, childrenDone] = stack.back();
        stack.pop_back();
        areaNode_t* current = &areaNodes[n];
        if (!childrenDone) {
            stack.emplace_back(n, true);
            for (const int child : current->child) {
                if (child > 0) {
                    stack.emplace_back(child, false);
                }
            }
            continue;
        }
        int nums[2];
        for (int i = 0; i < 2; i++) {
            const int child = current->child[i];
            nums[i] = child <= 0 ? -1 - child : areaNodes[child].commonArea;
        }
        if (nums[0] == -1) {
            nums[0] = nums[1];
        } else if (nums[1] != -1 && nums[0] != nums[1]) {
            nums[0] = -2;
        }
        current->commonArea = nums[0];
    }
    return node->commonArea;
}

// ---------------------------------------------------------------------------
// The world's life

void koRenderWorldLocal::ClearWorld() {
    numPortalAreas = 1;
    portalAreas = static_cast<portalArea_s*>(R_ClearedStaticAlloc(int(sizeof(portalAreas[0]))));
    areaScissors = static_cast<koScreenRect*>(R_ClearedStaticAlloc(int(sizeof(areaScissors[0]))));
    portalAreas[0].areaNum = 0;
    portalAreas[0].lightRefs.nextInArea = portalAreas[0].lightRefs.prevInArea = &portalAreas[0].lightRefs;
    portalAreas[0].entityRefs.nextInArea = portalAreas[0].entityRefs.prevInArea = &portalAreas[0].entityRefs;

    // one node whose children are both area 0: every point is in it
    numAreaNodes = 1;
    areaNodes = static_cast<areaNode_t*>(R_ClearedStaticAlloc(int(sizeof(areaNodes[0]))));
    areaNodes[0].plane = koPlane(0.0f, 0.0f, 0.0f, 1.0f);
    areaNodes[0].child[0] = -1;
    areaNodes[0].child[1] = -1;
    areaNodes[0].commonArea = 0;
}

void koRenderWorldLocal::FreeDefs() {
    allInteractionsGenerated = false;
    if (interactionTable) {
        R_StaticFree(interactionTable);
        interactionTable = nullptr;
    }
    interactionTableWidth = 0;
    interactionTableHeight = 0;
    for (int i = 0; i < lightDefs.Num(); i++) {
        koRenderLightLocal* light = lightDefs[i];
        if (light && light->world == this) {
            FreeLightDef(i);
            lightDefs[i] = nullptr;
        }
    }
    for (int i = 0; i < entityDefs.Num(); i++) {
        koRenderEntityLocal* def = entityDefs[i];
        if (def && def->world == this) {
            FreeEntityDef(i);
            entityDefs[i] = nullptr;
        }
    }
    FreeEffectDefs();
}

void koRenderWorldLocal::FreeWorld() {
    FreeDefs();

    for (int i = 0; i < numPortalAreas; i++) {
        portalArea_s* area = &portalAreas[i];
        while (area->firstPortal) {
            portal_s* portal = area->firstPortal;
            area->firstPortal = portal->nextInArea;
            delete portal->winding;
            delete portal;
        }
        if (area->lightRefs.nextInArea != &area->lightRefs) {
            common->Error("FreeWorld: unexpected remaining lightRefs");
        }
        if (area->entityRefs.nextInArea != &area->entityRefs) {
            common->Error("FreeWorld: unexpected remaining entityRefs");
        }
    }
    if (portalAreas) {
        R_StaticFree(portalAreas);
        portalAreas = nullptr;
    }
    numPortalAreas = 0;
    if (areaScissors) {
        R_StaticFree(areaScissors);
        areaScissors = nullptr;
    }
    if (interAreaPortals) {
        R_StaticFree(interAreaPortals);
        interAreaPortals = nullptr;
    }
    numInterAreaPortals = 0;
    koAssetMemory::Count(-portalBytes);
    portalBytes = 0;
    if (areaNodes) {
        R_StaticFree(areaNodes);
        areaNodes = nullptr;
    }
    numAreaNodes = 0;
    floodStepsWarned = false;

    for (int i = 0; i < ownedModels.Num(); i++) {
        renderModelManager->RemoveModel(ownedModels[i]);
        delete ownedModels[i];
    }
    ownedModels.Clear();

    areaRefPool.Shutdown();
    interactionPool.Shutdown();
    areaNumRefPool.Shutdown();

    mapName = "<FREED>";
}

void koRenderWorldLocal::TouchWorldModels() {
    for (int i = 0; i < ownedModels.Num(); i++) {
        renderModelManager->CheckModel(ownedModels[i]->Name());
    }
}

void koRenderWorldLocal::AddWorldModelEntities() {
    for (int i = 0; i < numPortalAreas; i++) {
        koRenderEntityLocal* def = new koRenderEntityLocal;
        int index = entityDefs.FindIndex(nullptr);
        if (index == -1) {
            index = entityDefs.Append(def);
        } else {
            entityDefs[index] = def;
        }
        def->index = index;
        def->world = this;

        char name[64];
        snprintf(name, sizeof(name), "_area%i", i);
        // Looked up without creating: a default model made for a missing
        // area would outlive this failed load in the model manager.
        def->parms.model = renderModelManager->CheckModel(name);
        if (def->parms.model == nullptr || def->parms.model->IsDefaultModel() ||
            !def->parms.model->IsStaticWorldModel()) {
            common->Error("koRenderWorldLocal::InitFromMap: bad area model lookup");
        }
        koRenderModel* model = def->parms.model;
        for (int j = 0; j < model->NumSurfaces(); j++) {
            const modelSurface_s* surf = model->Surface(j);
            if (surf->shader && koStr::Cmp(surf->shader->GetName(), PORTAL_SKY_MATERIAL) == 0) {
                def->touchesPortalSky = true;
            }
        }
        def->referenceBounds = model->Bounds();
        def->parms.bounds = def->referenceBounds;
        def->parms.axis.Identity();
        def->parms.origin.Zero();
        R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);
        for (int j = 0; j < 4; j++) {
            def->parms.shaderParms[j] = 1.0f;
        }
        AddEntityRefToArea(def, &portalAreas[i]);
    }
}

bool koRenderWorldLocal::CheckAreaForPortalSky(int areaNum) {
    if (areaNum < 0 || areaNum >= numPortalAreas) {
        return false;
    }
    for (areaRef_t* ref = portalAreas[areaNum].entityRefs.nextInArea; ref != &portalAreas[areaNum].entityRefs;
         ref = ref->nextInArea) {
        if (ref->entity && ref->entity->touchesPortalSky) {
            return true;
        }
    }
    return false;
}

bool koRenderWorldLocal::InitFromMap(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        FreeWorld();
        mapName.Clear();
        ClearWorld();
        return true;
    }

    koStr filename = name;
    filename.SetFileExtension(".proc");
    int64_t currentTimeStamp = -1;
    const int length = fileSystem->ReadFile(filename.c_str(), nullptr, &currentTimeStamp);
    if (length < 0) {
        currentTimeStamp = -1;
    }

    if (mapName == name) {
        if (currentTimeStamp != -1 && currentTimeStamp == worldFileTime) {
            common->Printf("koRenderWorldLocal::InitFromMap: retaining existing map\n");
            FreeDefs();
            TouchWorldModels();
            AddWorldModelEntities();
            ClearPortalStates();
            return true;
        }
        common->Printf("koRenderWorldLocal::InitFromMap: timestamp has changed, reloading.\n");
    }

    FreeWorld();

    void* buffer = nullptr;
    const int fileLength = length < 0 ? -1 : fileSystem->ReadFile(filename.c_str(), &buffer, nullptr);
    if (fileLength < 0 || buffer == nullptr) {
        common->Printf("koRenderWorldLocal::InitFromMap: %s not found\n", filename.c_str());
        ClearWorld();
        return false;
    }

    mapName = name;
    worldFileTime = currentTimeStamp;
    // a demo being recorded loads the same map when it is played back
    WriteLoadMap();

    try {
        koProcLexer src(static_cast<const char*>(buffer), fileLength, filename.c_str());

        koToken token;
        if (!src.ReadToken(&token)) {
            common->Printf("koRenderWorldLocal::InitFromMap: missing proc id in '%s'\n", filename.c_str());
            fileSystem->FreeFile(buffer);
            ClearWorld();
            return false;
        }
        if (token.Icmp(PROC_FILE_ID) == 0) {
            if (!src.ReadToken(&token) || token.Icmp(PROC_FILE_VERSION) != 0) {
                common->Printf("koRenderWorldLocal::InitFromMap: bad version '%s' instead of '%s'\n",
                               token.c_str(), PROC_FILE_VERSION);
                fileSystem->FreeFile(buffer);
                ClearWorld();
                return false;
            }
            src.ReadToken(&token);
        } else if (token.Icmp(PROC_FILE_OLD_ID) != 0) {
            common->Printf(
                "koRenderWorldLocal::InitFromMap: bad id '%s' (expected '%s' or 'mapProcFile003')\n",
                token.c_str(), PROC_FILE_ID);
            fileSystem->FreeFile(buffer);
            ClearWorld();
            return false;
        }

        while (src.ReadToken(&token)) {
            if (token == "model") {
                ParseModel(&src, false);
                continue;
            }
            if (token == "shadowModel") {
                ParseModel(&src, true);
                continue;
            }
            if (token == "interAreaPortals") {
                ParseInterAreaPortals(&src);
                continue;
            }
            if (token == "nodes") {
                ParseNodes(&src);
                continue;
            }
            src.Error("koRenderWorldLocal::InitFromMap: bad token \"%s\"", token.c_str());
        }
        if (numPortalAreas == 0) {
            // no areas from the file: the tree, if any, is replaced too
            if (areaNodes) {
                R_StaticFree(areaNodes);
                areaNodes = nullptr;
                numAreaNodes = 0;
            }
            ClearWorld();
        }
        CheckNodeTree(&src);
        CommonChildrenArea_r(&areaNodes[0]);
        fileSystem->FreeFile(buffer);
        buffer = nullptr;
        AddWorldModelEntities();
        ClearPortalStates();
    } catch (...) {
        if (buffer) {
            fileSystem->FreeFile(buffer);
        }
        // nothing half-loaded stays: the world falls back to no map
        FreeWorld();
        ClearWorld();
        throw;
    }
    return true;
}
