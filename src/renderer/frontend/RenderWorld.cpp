// The render world object: the handles of its entity and light definitions,
// the references that tie them to areas, the interaction table, views, the
// area queries over the node tree and the definition lists.

#include <cmath>
#include <cstddef>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DeclSkin.h"
#include "framework/DemoFile.h"
#include "library/CmdArgs.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/GuiModel.h"
#include "renderer/images/RenderAlloc.h"
#include "sys/Sys.h"

// Entities and lights live in two lists indexed by handle, where a null slot is free for reuse. An
// update compares the new record with the stored one and rebuilds derived data only if something
// relevant changed. PushVolumeIntoTree walks the node tree and links a definition to the areas it
// reaches; each link hangs on the owner's chain and on the area's ring. RenderScene turns a
// caller's view into a viewDef_s and passes it to R_RenderView. GenerateAllInteractions adds a
// lookup table over the lights' interaction chains, which is dropped once either list outgrows it.
extern koCVar r_skipUpdates;
extern koCVar r_skipFrontEnd;
extern koCVar r_useEntityCallbacks;
extern koCVar r_useNodeCommonChildren;
extern koCVar r_useInteractionTable;
extern koCVar r_materialOverride;

// Counts the updates in which a callback entity stayed in place and kept its references.
int c_callbackUpdate = 0;

namespace {

// Handles above this are refused: the lists grow to the handle given.
constexpr int MAX_DEF_HANDLE = 10000;

// Bounds wider than this are taken as a cube around their centre.
constexpr float MAX_BOUNDS_EXTENT = 10000.0f;
// Half the side, so the replacement cube measures 8192 along each axis.
constexpr float LARGE_BOUNDS_HALF = 4096.0f;

// 64 MB: a level of 1,500 entities and 300 lights takes about 5 MB.
constexpr int64_t MAX_INTERACTION_TABLE_BYTES = int64_t{64} << 20;

const char* const TABLE_OVERFLOW_MESSAGE =
    "koRenderWorldLocal::ResizeInteractionTable: overflowed interactionTableWidth, dumping\n";

// Exact comparison without tolerance. A NaN differs even from itself, so a record holding one
// counts as changed, while 0 and -0 count as equal.
bool SameFloats(const float* a, const float* b, int count) {
    for (int i = 0; i < count; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool SameVec(const koVec3& a, const koVec3& b) {
    return SameFloats(a.ToFloatPtr(), b.ToFloatPtr(), 3);
}

bool SameAxis(const koMat3& a, const koMat3& b) {
    return SameFloats(a.ToFloatPtr(), b.ToFloatPtr(), 9);
}

// Whether two entity records hold the same bytes in their members. The
// padding between members is left out: a caller's record built member by
// member leaves it undefined, and an unchanged record must not count as a
// change (that would rebuild its references and reorder its area's list).
bool SameEntityParms(const renderEntity_s& a, const renderEntity_s& b) {
    struct span_t {
        size_t begin;
        size_t end;
    };
    // Each span runs from the start of one member to the end of another, leaving out the gaps
    // between. A member added to renderEntity_s has to fall inside a span, or a change to it would
    // go unnoticed. Bytes are compared, so here 0 and -0 differ.
    static constexpr span_t spans[] = {
        {0, offsetof(renderEntity_s, axis) + sizeof(koMat3)},
        {offsetof(renderEntity_s, customMaterial), offsetof(renderEntity_s, numJoints) + sizeof(int)},
        {offsetof(renderEntity_s, joints), offsetof(renderEntity_s, depthHackAmount) + sizeof(float)},
        {offsetof(renderEntity_s, gameBlock), offsetof(renderEntity_s, gameFlag1) + 1},
        {offsetof(renderEntity_s, depthHackViewId), sizeof(renderEntity_s)},
    };
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (const span_t& s : spans) {
        if (std::memcmp(pa + s.begin, pb + s.begin, s.end - s.begin) != 0) {
            return false;
        }
    }
    return true;
}

// Only these fields decide the light's volume, area references and
// interactions; the rest may change without rebuilding them.
bool SameLightGeometry(const renderLight_s& a, const koRenderLightLocal* light) {
    // The new material is held against the light's lightShader, not against the material in the
    // stored record. A field missing from this list is still copied by UpdateLightDef, but
    // changing it alone rebuilds nothing.
    const renderLight_s& b = light->parms;
    return SameAxis(a.axis, b.axis) && SameVec(a.end, b.end) && SameVec(a.lightCenter, b.lightCenter) &&
           SameVec(a.lightRadius, b.lightRadius) && a.noShadows == b.noShadows &&
           a.gameFlag1 == b.gameFlag1 && SameVec(a.origin, b.origin) && a.pointLight == b.pointLight &&
           a.parallel == b.parallel && SameVec(a.right, b.right) && SameVec(a.start, b.start) &&
           SameVec(a.target, b.target) && SameVec(a.up, b.up) && a.material == light->lightShader &&
           a.prelightModel == b.prelightModel;
}

}  // namespace

koRenderWorldLocal::koRenderWorldLocal() {
    mapName.Clear();
    worldFileTime = -1;
    numPortalAreas = 0;
    portalAreas = nullptr;
    areaScissors = nullptr;
    numInterAreaPortals = 0;
    interAreaPortals = nullptr;
    // Without nodes the queries find nothing: PointInArea returns -1, BoundsInAreas returns 0, and
    // PushVolumeIntoTree links nothing.
    numAreaNodes = 0;
    areaNodes = nullptr;
    floodCounter = 0;
    floodDepth = 0;
    floodSteps = 0;
    floodStepsWarned = false;
    portalBytes = 0;
    allInteractionsGenerated = false;
    // A null table is a normal state; FindInteraction then walks the light's chain.
    interactionTable = nullptr;
    interactionTableWidth = 0;
    interactionTableHeight = 0;
    entityDefs.SetGranularity(16);
    lightDefs.SetGranularity(16);
    // no area tree until InitFromMap
}

// FreeWorld has to run first, because the references and interactions it releases belong to the
// pools that are shut down at the end.
koRenderWorldLocal::~koRenderWorldLocal() {
    FreeWorld();
    DebugClear(0);
    // FreeWorld released every definition; slots of another world's
    // definitions are only dropped
    entityDefs.Clear();
    lightDefs.Clear();
    if (interactionTable) {
        R_StaticFree(interactionTable);
        interactionTable = nullptr;
    }
    areaRefPool.Shutdown();
    interactionPool.Shutdown();
    areaNumRefPool.Shutdown();
    mapName.Clear();
}

// ---------------------------------------------------------------------------
// Entity and light handles

int koRenderWorldLocal::AddEntityDef(const renderEntity_s* re) {
    int handle = entityDefs.FindIndex(nullptr);
    if (handle == -1) {
        handle = entityDefs.Append(nullptr);
        // The table is built with room to spare: from 10 slots its width is 110, so handles up to
        // 109 fit and the 111th slot makes it go.
        if (interactionTable && entityDefs.Num() > interactionTableWidth) {
            ResizeInteractionTable();
        }
    }
    UpdateEntityDef(handle, re);
    return handle;
}

// Has three outcomes for an existing entity: an unchanged record returns at once, a callback
// entity that stayed put only swaps its record, and anything else loses its derived data and gets
// new references. A handle past the end of the list is valid and grows it with empty slots.
void koRenderWorldLocal::UpdateEntityDef(int entityHandle, const renderEntity_s* re) {
    if (r_skipUpdates.GetBool()) {
        return;
    }
    frontEndCounters.entityUpdates++;
    if (re == nullptr || (re->model == nullptr && re->callback == nullptr)) {
        common->Error("koRenderWorld::UpdateEntityDef: NULL hModel");
    }
    // The cast turns a negative handle into a huge number, so one comparison catches both ends: -1
    // becomes 4,294,967,295. The limit itself, 10000, is accepted.
    if (static_cast<unsigned>(entityHandle) > static_cast<unsigned>(MAX_DEF_HANDLE)) {
        common->Error("koRenderWorld::UpdateEntityDef: index = %i", entityHandle);
    }
    while (entityHandle >= entityDefs.Num()) {
        entityDefs.Append(nullptr);
    }
    // a grown list must not index past a row of the table
    if (interactionTable && entityDefs.Num() > interactionTableWidth) {
        ResizeInteractionTable();
    }

    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def) {
        if (!re->forceUpdate) {
            // The comparison sees pointers, not what they point to. An entity with joints or
            // callback data may have new contents behind the same pointer, so it is not taken as
            // unchanged.
            if (re->joints == nullptr && re->callbackData == nullptr && def->dynamicModel == nullptr &&
                SameEntityParms(*re, def->parms)) {
                return;
            }
            // a callback entity that stays where it was keeps its references
            if (re->callback && SameVec(re->origin, def->parms.origin) &&
                SameAxis(re->axis, def->parms.axis) && SameVec(re->bounds[0], def->referenceBounds[0]) &&
                SameVec(re->bounds[1], def->referenceBounds[1]) && re->model == def->parms.model) {
                c_callbackUpdate++;
                // Both calls run while parms still holds the old record; after the assignment its
                // pointers would be gone.
                R_ClearEntityDefDynamicModel(def);
                R_FreeDemoEntityParms(def);
                def->parms = *re;
                return;
            }
        }
        // Taken before parms is overwritten, as the old model is needed for the comparison.
        const bool sameModel = re->model == def->parms.model;
        R_FreeEntityDefDerivedData(def, sameModel, sameModel);
        R_FreeDemoEntityParms(def);
    } else {
        def = new koRenderEntityLocal;
        entityDefs[entityHandle] = def;
        def->world = this;
        def->index = entityHandle;
    }

    def->parms = *re;
    // Has to follow the copy above, since the matrix is made from the new axis and origin.
    R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);
    def->modifiedFrame = tr.frameNumber;
    // The demo still holds the old state. A free is recorded for it and the flag cleared, so the
    // entity counts as not yet written.
    if (R_RenderDemoBeingWritten() && def->writtenToDemo) {
        WriteFreeEntity(entityHandle);
        def->writtenToDemo = false;
    }
    // With r_useEntityCallbacks off the callback runs at once and before the references are made,
    // so they are built from whatever it leaves in the definition.
    if (!r_useEntityCallbacks.GetBool() && def->parms.callback) {
        R_IssueEntityDefCallback(def);
    }
    R_CreateEntityRefs(def);
}

// A bad handle or an empty slot is reported and otherwise ignored, so freeing twice does no more
// than print a message.
void koRenderWorldLocal::FreeEntityDef(int entityHandle) {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Printf("koRenderWorld::FreeEntityDef: handle %i > %i\n", entityHandle, entityDefs.Num());
        return;
    }
    koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        common->Printf("koRenderWorld::FreeEntityDef: handle %i is NULL\n", entityHandle);
        return;
    }
    // Derived data goes first, while the definition and its slot are still in place. With both
    // arguments false this differs from an update that keeps its model, which passes true.
    R_FreeEntityDefDerivedData(def, false, false);
    if (R_RenderDemoBeingWritten() && def->writtenToDemo) {
        WriteFreeEntity(entityHandle);
    }
    R_FreeDemoEntityParms(def);
    // the GUIs belong to the game module
    for (int i = 0; i < MAX_RENDERENTITY_GUI; i++) {
        def->parms.guis[i] = nullptr;
    }
    delete def;
    // The slot stays in the list as a hole, so the handles of other entities do not shift.
    // AddEntityDef looks for such holes.
    entityDefs[entityHandle] = nullptr;
}

// The pointer leads into the definition itself: its contents change with the next update, and it
// dangles after FreeEntityDef.
const renderEntity_s* koRenderWorldLocal::GetRenderEntity(int entityHandle) const {
    if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
        common->Printf("koRenderWorld::GetRenderEntity: invalid handle %i [0, %i]\n", entityHandle,
                       entityDefs.Num());
        return nullptr;
    }
    const koRenderEntityLocal* def = entityDefs[entityHandle];
    if (def == nullptr) {
        common->Printf("koRenderWorld::GetRenderEntity: handle %i is NULL\n", entityHandle);
        return nullptr;
    }
    return &def->parms;
}

// Works as AddEntityDef does, but lights are the rows of the interaction table, so its height is
// what the list may outgrow.
int koRenderWorldLocal::AddLightDef(const renderLight_s* rlight) {
    int handle = lightDefs.FindIndex(nullptr);
    if (handle == -1) {
        handle = lightDefs.Append(nullptr);
        if (interactionTable && lightDefs.Num() > interactionTableHeight) {
            ResizeInteractionTable();
        }
    }
    UpdateLightDef(handle, rlight);
    return handle;
}

// The new record is stored in every accepted update. What differs is the rest: if the geometry is
// the same the function stops there, otherwise the light's derived data is dropped before and made
// again after the copy.
void koRenderWorldLocal::UpdateLightDef(int lightHandle, const renderLight_s* rlight) {
    if (r_skipUpdates.GetBool()) {
        // Static, so the warning comes once per run and not once per world or light.
        static bool warned = false;
        if (!warned) {
            warned = true;
            common->Warning("UpdateLightDef skipped due to r_skipUpdates=1");
        }
        return;
    }
    frontEndCounters.lightUpdates++;
    if (rlight == nullptr) {
        common->Error("koRenderWorld::UpdateLightDef: NULL light");
    }
    if (static_cast<unsigned>(lightHandle) > static_cast<unsigned>(MAX_DEF_HANDLE)) {
        common->Error("koRenderWorld::UpdateLightDef: index = %i", lightHandle);
    }
    while (lightHandle >= lightDefs.Num()) {
        lightDefs.Append(nullptr);
    }
    if (interactionTable && lightDefs.Num() > interactionTableHeight) {
        ResizeInteractionTable();
    }

    bool justUpdate = false;
    koRenderLightLocal* light = lightDefs[lightHandle];
    if (light) {
        if (SameLightGeometry(*rlight, light)) {
            justUpdate = true;
        } else {
            // Set for an existing light only, and for any difference SameLightGeometry finds,
            // including a changed material or shadow flag. A light created in this call skips this
            // branch.
            light->lightMoved = true;
            R_FreeLightDefDerivedData(light);
        }
    } else {
        light = new koRenderLightLocal;
        lightDefs[lightHandle] = light;
        light->world = this;
        light->index = lightHandle;
    }

    light->parms = *rlight;
    light->modifiedFrame = tr.frameNumber;
    // As with entities, the recorded state is out of date, even if only a field outside the
    // geometry changed. It is therefore freed in the demo before the early return below.
    if (R_RenderDemoBeingWritten() && light->writtenToDemo) {
        WriteFreeLight(lightHandle);
        light->writtenToDemo = false;
    }
    // a precomputed shadow model no longer fits a light that moved
    if (light->lightMoved) {
        light->parms.prelightModel = nullptr;
    }
    if (justUpdate) {
        return;
    }
    // New and changed lights meet here, with the new record stored and no old derived data left.
    // The references and fog portals are made after the derived data, in this order.
    R_DeriveLightData(light);
    R_CreateLightRefs(light);
    R_CreateLightDefFogPortals(light);
}

// Ignores bad and empty handles with a message, and leaves a hole that AddLightDef can fill.
void koRenderWorldLocal::FreeLightDef(int lightHandle) {
    if (lightHandle < 0 || lightHandle >= lightDefs.Num()) {
        common->Printf("koRenderWorld::FreeLightDef: invalid handle %i [0, %i]\n", lightHandle,
                       lightDefs.Num());
        return;
    }
    koRenderLightLocal* light = lightDefs[lightHandle];
    if (light == nullptr) {
        common->Printf("koRenderWorld::FreeLightDef: handle %i is NULL\n", lightHandle);
        return;
    }
    R_FreeLightDefDerivedData(light);
    if (R_RenderDemoBeingWritten() && light->writtenToDemo) {
        WriteFreeLight(lightHandle);
    }
    delete light;
    lightDefs[lightHandle] = nullptr;
}

// The result is a view into the live definition, valid until FreeLightDef, not a copy.
const renderLight_s* koRenderWorldLocal::GetRenderLight(int lightHandle) const {
    if (lightHandle < 0 || lightHandle >= lightDefs.Num()) {
        common->Printf("koRenderWorld::GetRenderLight: handle %i > %i\n", lightHandle, lightDefs.Num());
        return nullptr;
    }
    const koRenderLightLocal* light = lightDefs[lightHandle];
    if (light == nullptr) {
        common->Printf("koRenderWorld::GetRenderLight: handle %i is NULL\n", lightHandle);
        return nullptr;
    }
    return &light->parms;
}

// ---------------------------------------------------------------------------
// Views

void koRenderWorldLocal::SetRenderView(const renderView_s* renderView) {
    tr.primaryRenderView = *renderView;
}

// Works on copies, so the caller's view is never written to. The renderer's primary world and view
// are replaced here on the way to R_RenderView.
void koRenderWorldLocal::RenderScene(const renderView_s* renderView) {
    if (!glConfig.isInitialized) {
        return;
    }
    renderView_s copy = *renderView;
    if (r_skipFrontEnd.GetBool()) {
        return;
    }
    if (copy.fovX <= 0.0f || copy.fovY <= 0.0f) {
        common->Error("koRenderWorld::RenderScene: bad FOVs: %f, %f", copy.fovX, copy.fovY);
    }

    // 2D drawn so far goes under the scene
    tr.guiModel->EmitFullScreen();
    // The 2D just emitted must not be emitted again, so the model starts empty for the scene.
    tr.guiModel->Clear();

    const int startTime = Sys_Milliseconds();

    // The view lives in frame memory and tr.primaryView points at it, so code that needs it beyond
    // the frame has to copy it.
    viewDef_s* parms = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(*parms)));
    // The allocator hands out cleared bytes and runs no constructor, so the frustum is constructed
    // in place.
    new (&parms->viewFrustum) koFrustum();
    parms->renderView = copy;
    if (tr.takingScreenshot) {
        parms->renderView.viewFlag = true;
    }
    tr.RenderViewToViewport(&parms->renderView, &parms->viewport);
    // Measured from the viewport's own corner, not the window's, with the last pixel included: a
    // viewport from 100 to 739 gives a scissor from 0 to 639.
    parms->scissor.x1 = 0;
    parms->scissor.y1 = 0;
    parms->scissor.x2 = static_cast<short>(parms->viewport.x2 - parms->viewport.x1);
    parms->scissor.y2 = static_cast<short>(parms->viewport.y2 - parms->viewport.y1);
    parms->scissor.zmin = 0.0f;
    parms->scissor.zmax = 1.0f;
    parms->isSubview = false;
    parms->renderWorld = this;
    // The view's time is in milliseconds: 2500 becomes 2.5 seconds.
    parms->floatTime = parms->renderView.time * 0.001f;
    tr.frameTimeSeconds = parms->floatTime;
    parms->viewAreaOrigin = parms->renderView.viewOrigin;
    const koMat3& axis = parms->renderView.viewAxis;
    // The triple product tells the handedness of the axes. Forward (1,0,0), left (0,1,0), up
    // (0,0,1) gives 1; with left turned to (0,-1,0) it gives -1, a mirrored view.
    parms->isMirror = axis[0] * axis[1].Cross(axis[2]) <= 0.0f;

    // Returns before the primary view is set below, so this function leaves the last normally
    // drawn view as the primary one.
    if (r_lockSurfaces.GetBool()) {
        R_LockSurfaceScene(parms);
        return;
    }

    // Set before R_RenderView, so that whatever looks at the primary view while the scene is
    // processed finds this one and not the last.
    tr.primaryWorld = this;
    tr.primaryRenderView = copy;
    tr.primaryView = parms;

    R_RenderView(parms);

    if (R_RenderDemoBeingWritten()) {
        // The caller's record is written, without the changes made to the copy in parms.
        WriteRenderView(renderView);
    }

    frontEndCounters.frontEndMsec += Sys_Milliseconds() - startTime;
    // Leaves the model empty for the 2D that is drawn over the scene.
    tr.guiModel->Clear();
}

// ---------------------------------------------------------------------------
// Area queries

int koRenderWorldLocal::PointInArea(const koVec3& point) const {
    if (areaNodes == nullptr || numAreaNodes == 0) {
        return -1;
    }
    int nodeNum = 0;
    // children always lie further on (checked at load), so the walk ends
    while (true) {
        const areaNode_t* node = &areaNodes[nodeNum];
        // A point exactly on the plane goes to child[1].
        nodeNum = node->plane.Distance(point) > 0.0f ? node->child[0] : node->child[1];
        // Node 0 is the root and can be nobody's child, which frees the number 0 to mean that no
        // area lies there.
        if (nodeNum == 0) {
            return -1;
        }
        if (nodeNum < 0) {
            // Leaves are stored as negative numbers shifted by one, so that area 0 can be told
            // from the 0 above: -1 is area 0, -4 is area 3.
            const int area = -1 - nodeNum;
            if (area >= numPortalAreas) {
                common->Error("koRenderWorld::PointInArea: area out of range");
            }
            return area;
        }
    }
}

// Adds the areas below one node to found. Both the list and numFound are shared by all levels of
// the recursion, so an area reached by several branches is entered once and the limit holds for
// the whole search.
void koRenderWorldLocal::BoundsInAreas_r(int nodeNum, const koBounds& bounds, int* found, int& numFound,
                                         int maxAreas, int depth) const {
    while (true) {
        if (nodeNum < 0) {
            const int area = -1 - nodeNum;
            for (int i = 0; i < numFound; i++) {
                if (found[i] == area) {
                    return;
                }
            }
            if (numFound < maxAreas) {
                found[numFound++] = area;
            }
            return;
        }
        const areaNode_t* node = &areaNodes[nodeNum];
        // Bounds within 0.1 of the plane count as crossing it, so a box that just touches a
        // boundary finds the areas on both sides.
        const int side = bounds.PlaneSide(node->plane, 0.1f);
        if (side == PS_FRONT) {
            nodeNum = node->child[0];
        } else if (side == PS_BACK) {
            nodeNum = node->child[1];
        } else {
            // the back branch recurses (bounded); the front goes on in the loop
            if (node->child[1] != 0 && depth < MAX_FLOOD_DEPTH) {
                BoundsInAreas_r(node->child[1], bounds, found, numFound, maxAreas, depth + 1);
                // The list may have filled up in the back branch; nothing in the front branch
                // could be added then.
                if (numFound >= maxAreas) {
                    return;
                }
            }
            nodeNum = node->child[0];
        }
        if (nodeNum == 0) {
            return;
        }
    }
}

// Returns how many entries of found were filled, at most maxAreas. A full list does not tell
// whether more areas were touched.
int koRenderWorldLocal::BoundsInAreas(const koBounds& bounds, int* found, int maxAreas) const {
    for (int i = 0; i < 3; i++) {
        // Inverted bounds, such as a minimum of 5 with a maximum of 3, hold nothing. A NaN fails
        // this comparison and is caught by the extent test below.
        if (bounds[0][i] > bounds[1][i]) {
            return 0;
        }
    }
    koBounds searched = bounds;
    for (int i = 0; i < 3; i++) {
        const float extent = bounds[1][i] - bounds[0][i];
        // One wide axis replaces all three: x from -6000 to 6000 is 12000 wide, so the search uses
        // -4096 to 4096 around the centre on each axis, however thin the box was in y and z.
        if (std::isnan(extent) || extent >= MAX_BOUNDS_EXTENT) {
            const koVec3 centre = (bounds[0] + bounds[1]) * 0.5f;
            // Bounds from minus to plus infinity have an infinite extent and a NaN centre, so they
            // end here with no areas.
            if (std::isnan(centre.x) || std::isnan(centre.y) || std::isnan(centre.z)) {
                return 0;
            }
            const koVec3 half(LARGE_BOUNDS_HALF, LARGE_BOUNDS_HALF, LARGE_BOUNDS_HALF);
            searched = koBounds(centre - half, centre + half);
            break;
        }
    }
    if (areaNodes == nullptr || numAreaNodes == 0 || maxAreas <= 0 || found == nullptr) {
        return 0;
    }
    int numFound = 0;
    BoundsInAreas_r(0, searched, found, numFound, maxAreas, 0);
    return numFound;
}

int koRenderWorldLocal::NumPortalsInArea(int areaNum) {
    if (areaNum >= numPortalAreas || areaNum < 0) {
        common->Error("koRenderWorld::NumPortalsInArea: bad areanum %i", areaNum);
    }
    int count = 0;
    for (portal_s* portal = portalAreas[areaNum].firstPortal; portal; portal = portal->nextInArea) {
        count++;
    }
    return count;
}

// portalNum counts from 0 along the same chain NumPortalsInArea counts, so valid numbers run up to
// that count less one.
areaPortal_t koRenderWorldLocal::GetPortal(int areaNum, int portalNum) {
    areaPortal_t ret = {};
    if (areaNum >= numPortalAreas || areaNum < 0) {
        common->Error("koRenderWorld::GetPortal: areaNum > numAreas");
        return ret;
    }
    int count = 0;
    for (portal_s* portal = portalAreas[areaNum].firstPortal; portal; portal = portal->nextInArea) {
        if (count == portalNum) {
            // The result is seen from the given area: it comes first, and the area behind the
            // portal second.
            ret.areas[0] = areaNum;
            ret.areas[1] = portal->targetArea;
            ret.w = portal->winding;
            ret.blockingBits = portal->owner->blockMask;
            // The handle is the place in interAreaPortals plus one, so the first portal is 1 and
            // the zero of an empty result names no portal.
            ret.portalHandle = static_cast<int>(portal->owner - interAreaPortals) + 1;
            return ret;
        }
        count++;
    }
    common->Error("koRenderWorld::GetPortal: portalNum > numPortals");
    return ret;
}

// ---------------------------------------------------------------------------
// Area references

void koRenderWorldLocal::AddEntityRefToArea(koRenderEntityLocal* def, portalArea_s* area) {
    if (def == nullptr) {
        common->Error("koRenderWorldLocal::AddEntityRefToArea: NULL def");
    }
    areaRef_t* ref = areaRefPool.Alloc();
    frontEndCounters.entityRefs++;
    ref->entity = def;
    ref->light = nullptr;
    ref->area = area;
    // A copy of the bounds as they are now; if the entity's bounds change, its references have to
    // be made again.
    ref->entityBounds = def->globalReferenceBounds;
    ref->nextOfOwner = def->areaRefs;
    def->areaRefs = ref;
    // at the end of the area's list
    ref->nextInArea = &area->entityRefs;
    // The fixed element's prevInArea is the last reference. In an empty ring it must point to
    // itself, and then these four lines need no special case.
    ref->prevInArea = area->entityRefs.prevInArea;
    // Goes through the new reference's own links, so both of those have to be set before the
    // neighbours are changed.
    ref->nextInArea->prevInArea = ref;
    ref->prevInArea->nextInArea = ref;
}

// Differs from the entity version in its place on the ring: a new light comes first in its area, a
// new entity last.
void koRenderWorldLocal::AddLightRefToArea(koRenderLightLocal* light, portalArea_s* area) {
    if (light == nullptr) {
        common->Error("koRenderWorldLocal::AddLightRefToArea: NULL light");
    }
    areaRef_t* ref = areaRefPool.Alloc();
    frontEndCounters.lightRefs++;
    ref->entity = nullptr;
    ref->light = light;
    ref->area = area;
    ref->nextOfOwner = light->areaRefs;
    light->areaRefs = ref;
    // at the front of the area's list
    ref->nextInArea = area->lightRefs.nextInArea;
    ref->prevInArea = &area->lightRefs;
    ref->nextInArea->prevInArea = ref;
    ref->prevInArea->nextInArea = ref;
}

// Takes each reference out of its area's ring and gives it back to the pool. The ring has a fixed
// element, so both neighbours exist and need no null test.
void koRenderWorldLocal::FreeEntityDefRefs(koRenderEntityLocal* def) {
    for (areaRef_t* ref = def->areaRefs; ref;) {
        // Read before the reference is freed, as its memory belongs to the pool afterwards.
        areaRef_t* next = ref->nextOfOwner;
        ref->nextInArea->prevInArea = ref->prevInArea;
        ref->prevInArea->nextInArea = ref->nextInArea;
        areaRefPool.Free(ref);
        ref = next;
    }
    // The chain now points at freed references, so it is emptied before anyone can walk it or add
    // to it.
    def->areaRefs = nullptr;
}

void koRenderWorldLocal::FreeLightDefRefs(koRenderLightLocal* light) {
    for (areaRef_t* ref = light->areaRefs; ref;) {
        areaRef_t* next = ref->nextOfOwner;
        ref->nextInArea->prevInArea = ref->prevInArea;
        ref->prevInArea->nextInArea = ref->nextInArea;
        areaRefPool.Free(ref);
        ref = next;
    }
    light->areaRefs = nullptr;
}

// Tests the enclosing sphere first, one distance per node, and looks at the points only where the
// sphere crosses the plane. Exactly one of def and light is needed for a link; the walk is the
// same for both.
void koRenderWorldLocal::PushVolumeIntoTree_r(koRenderEntityLocal* def, koRenderLightLocal* light,
                                              const koVec3& centre, float radius, int numPoints,
                                              const koVec3* points, int nodeNum, int depth) {
    while (true) {
        if (nodeNum < 0) {
            const int areaNum = -1 - nodeNum;
            if (areaNum >= numPortalAreas) {
                return;
            }
            portalArea_s* area = &portalAreas[areaNum];
            // each area is referenced once per push
            if (area->lastViewCount == tr.viewNumber) {
                return;
            }
            area->lastViewCount = tr.viewNumber;
            if (def) {
                AddEntityRefToArea(def, area);
            }
            if (light) {
                AddLightRefToArea(light, area);
            }
            return;
        }
        const areaNode_t* node = &areaNodes[nodeNum];
        // The area named by commonArea is already linked, so the subtree is skipped. This is right
        // only while everything below the node leads to that one area.
        if (r_useNodeCommonChildren.GetBool() && node->commonArea >= 0 && node->commonArea < numPortalAreas &&
            portalAreas[node->commonArea].lastViewCount == tr.viewNumber) {
            return;
        }

        // With a radius of 50, a distance of 60 goes wholly to the front child and -50 wholly to
        // the back one; at 20 the points are tested.
        const float d = node->plane.Distance(centre);
        if (d >= radius) {
            nodeNum = node->child[0];
        } else if (d <= -radius) {
            nodeNum = node->child[1];
        } else {
            // the sphere straddles the plane: the points decide
            if (numPoints <= 0) {
                return;
            }
            // The sphere is looser than the shape, so all points may still lie on one side. The
            // shape they span then does too, and the other child can be skipped.
            bool front = false;
            bool back = false;
            for (int i = 0; i < numPoints; i++) {
                if (node->plane.Distance(points[i]) >= 0.0f) {
                    front = true;
                } else {
                    back = true;
                }
                if (front && back) {
                    break;
                }
            }
            if (front && back) {
                // Here the front child recurses and the back one goes on in the loop, the other
                // way round from BoundsInAreas_r. The depth limit bounds the stack.
                if (node->child[0] != 0 && depth < MAX_FLOOD_DEPTH) {
                    PushVolumeIntoTree_r(def, light, centre, radius, numPoints, points, node->child[0],
                                         depth + 1);
                }
                nodeNum = node->child[1];
            } else if (front) {
                nodeNum = node->child[0];
            } else {
                nodeNum = node->child[1];
            }
        }
        if (nodeNum == 0) {
            return;
        }
    }
}

// Encloses the points in a sphere and starts the walk at the root. The points should be the
// corners of a convex shape, since only their sides of each plane are looked at.
void koRenderWorldLocal::PushVolumeIntoTree(koRenderEntityLocal* def, koRenderLightLocal* light,
                                            int numPoints, const koVec3* points) {
    // no points bound no volume
    if (areaNodes == nullptr || numAreaNodes == 0 || numPoints <= 0) {
        return;
    }
    koVec3 centre(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < numPoints; i++) {
        centre += points[i];
    }
    // The average of the points, not the middle of their bounds: x values 0, 0 and 9 give 3 and a
    // radius of 6. The sphere still holds them all, as the radius reaches the farthest.
    centre *= 1.0f / static_cast<float>(numPoints);
    float radiusSquared = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        // Squared lengths are enough to find the farthest point, which leaves a single square root
        // for the end.
        const float dsq = (points[i] - centre).LengthSqr();
        if (dsq > radiusSquared) {
            radiusSquared = dsq;
        }
    }
    PushVolumeIntoTree_r(def, light, centre, std::sqrt(radiusSquared), numPoints, points, 0, 0);
}

// ---------------------------------------------------------------------------
// Interactions

void koRenderWorldLocal::ResizeInteractionTable() {
    common->Printf("%s", TABLE_OVERFLOW_MESSAGE);
    R_StaticFree(interactionTable);
    interactionTable = nullptr;
    interactionTableWidth = 0;
    interactionTableHeight = 0;
}

// Gives null if the pair has no interaction. With a table this is a single read, without one the
// cost grows with the light's chain.
koInteraction* koRenderWorldLocal::FindInteraction(const koRenderEntityLocal* def,
                                                   const koRenderLightLocal* light) const {
    if (interactionTable) {
        // An entity index at or past the width would land in the next light's row and return a
        // wrong interaction, so it is checked and not just the total.
        if (def->index < interactionTableWidth && light->index < interactionTableHeight) {
            // Lights are rows and entities columns: with a width of 110, light 2 and entity 5 meet
            // at 2 * 110 + 5 = 225.
            return interactionTable[light->index * interactionTableWidth + def->index];
        }
        return nullptr;
    }
    for (koInteraction* inter = light->interactionHead; inter; inter = inter->nextOnLight) {
        if (inter->entityDef == def) {
            return inter;
        }
    }
    return nullptr;
}

// Going through the entities is enough, since each interaction names the entity it belongs to.
void koRenderWorldLocal::FreeInteractions() {
    for (int i = 0; i < entityDefs.Num(); i++) {
        koRenderEntityLocal* def = entityDefs[i];
        if (def == nullptr) {
            continue;
        }
        // Relies on UnlinkAndFree moving the head on to the next interaction; otherwise this loop
        // would not end.
        while (def->interactionHead) {
            def->interactionHead->UnlinkAndFree();
        }
    }
}

// Creates the interactions of all lights first and builds the table from the finished chains. The
// flag stays false in between, so it is true only once both are done.
void koRenderWorldLocal::GenerateAllInteractions() {
    if (!glConfig.isInitialized) {
        return;
    }
    const int start = Sys_Milliseconds();
    allInteractionsGenerated = false;
    // Reset so that the figure printed below covers this pass alone.
    tr.staticAllocBytes = 0;
    tr.viewDef = nullptr;

    for (int i = 0; i < lightDefs.Num(); i++) {
        if (lightDefs[i]) {
            CreateLightDefInteractions(lightDefs[i]);
        }
    }
    common->Printf("koRenderWorld::GenerateAllInteractions, msec = %i, staticAllocCount = %i.\n",
                   Sys_Milliseconds() - start, tr.staticAllocBytes);

    // An older table may have other dimensions and hold pointers to interactions since freed, so
    // it is not reused.
    if (interactionTable) {
        R_StaticFree(interactionTable);
        interactionTable = nullptr;
        interactionTableWidth = 0;
        interactionTableHeight = 0;
    }
    // The table grows with lights x entities; a world of many of both finds
    // its interactions through the lights' chains instead.
    const int64_t size = int64_t{entityDefs.Num() + 100} * (lightDefs.Num() + 100) *
                         static_cast<int64_t>(sizeof(koInteraction*));
    // The size check also keeps the narrowing to int below in range. As an example with 8-byte
    // pointers, 1,500 entities and 300 lights need 1600 * 400 * 8 = 5,120,000 bytes.
    if (r_useInteractionTable.GetBool() && size <= MAX_INTERACTION_TABLE_BYTES) {
        // The extra 100 lets that many definitions be appended before AddEntityDef or
        // UpdateEntityDef has to drop the table.
        interactionTableWidth = entityDefs.Num() + 100;
        interactionTableHeight = lightDefs.Num() + 100;
        // Must come cleared, because a null entry is how FindInteraction reports that a pair has
        // no interaction.
        interactionTable = static_cast<koInteraction**>(R_ClearedStaticAlloc(static_cast<int>(size)));
        int count = 0;
        for (int i = 0; i < lightDefs.Num(); i++) {
            koRenderLightLocal* light = lightDefs[i];
            if (light == nullptr) {
                continue;
            }
            for (koInteraction* inter = light->interactionHead; inter; inter = inter->nextOnLight) {
                interactionTable[light->index * interactionTableWidth + inter->entityDef->index] = inter;
                count++;
            }
        }
        common->Printf("interactionTable size: %i bytes\n", static_cast<int>(size));
        common->Printf("%i interaction take %i bytes\n", count,
                       count * static_cast<int>(sizeof(koInteraction)));
    }
    allInteractionsGenerated = true;
}

void koRenderWorldLocal::RegenerateWorld() {
    R_RegenerateWorld_f(koCmdArgs());
}

// ---------------------------------------------------------------------------
// Materials of an entity's surfaces

bool R_GlobalShaderOverride(const koMaterial** shader) {
    if (!(*shader)->IsDrawn()) {
        return false;
    }
    if (tr.primaryRenderView.viewMaterialOverride) {
        *shader = tr.primaryRenderView.viewMaterialOverride;
        return true;
    }
    if (r_materialOverride.GetString()[0] != '\0') {
        *shader = declManager->FindMaterial(r_materialOverride.GetString());
        return true;
    }
    return false;
}

// A custom material goes before a skin, and undrawn materials pass through unchanged. Callers have
// to expect null, even for a valid material, when a custom one meets a deformed surface.
const koMaterial* R_RemapShaderBySkin(const koMaterial* shader, const koDeclSkin* skin,
                                      const koMaterial* customShader) {
    if (shader == nullptr) {
        return nullptr;
    }
    if (!shader->IsDrawn()) {
        return shader;
    }
    if (customShader) {
        // a deformed surface cannot take another material's look
        if (shader->Deform() != DFRM_NONE) {
            return nullptr;
        }
        return customShader;
    }
    if (skin == nullptr) {
        return shader;
    }
    return skin->RemapShaderBySkin(shader);
}

// ---------------------------------------------------------------------------
// Definition lists

void R_ListRenderEntityDefs_f(const koCmdArgs&) {
    koRenderWorldLocal* world = tr.primaryWorld;
    if (world == nullptr) {
        return;
    }
    int active = 0;
    for (int i = 0; i < world->entityDefs.Num(); i++) {
        const koRenderEntityLocal* def = world->entityDefs[i];
        if (def == nullptr) {
            common->Printf("%4i: FREED\n", i);
            continue;
        }
        int interactions = 0;
        // An interaction sits on two chains at once, the entity's through nextOnEntity and the
        // light's through nextOnLight. Each list has to follow its own.
        for (const koInteraction* inter = def->interactionHead; inter; inter = inter->nextOnEntity) {
            interactions++;
        }
        int refs = 0;
        for (const areaRef_t* ref = def->areaRefs; ref; ref = ref->nextOfOwner) {
            refs++;
        }
        // a callback entity has no model before its first callback
        common->Printf("%4i: %3i intr %2i refs %s\n", i, interactions, refs,
                       def->parms.model ? def->parms.model->Name() : "<no model>");
        active++;
    }
    common->Printf("total active: %i\n", active);
}

// The light's counterpart of the list above, with totals added. A light that reaches three areas
// adds three to the reference total.
void R_ListRenderLightDefs_f(const koCmdArgs&) {
    koRenderWorldLocal* world = tr.primaryWorld;
    if (world == nullptr) {
        return;
    }
    int active = 0;
    int totalInteractions = 0;
    int totalRefs = 0;
    // Holes left by FreeLightDef are walked too, since the list keeps its length.
    for (int i = 0; i < world->lightDefs.Num(); i++) {
        const koRenderLightLocal* light = world->lightDefs[i];
        if (light == nullptr) {
            common->Printf("%4i: FREED\n", i);
            continue;
        }
        int interactions = 0;
        for (const koInteraction* inter = light->interactionHead; inter; inter = inter->nextOnLight) {
            interactions++;
        }
        int refs = 0;
        for (const areaRef_t* ref = light->areaRefs; ref; ref = ref->nextOfOwner) {
            refs++;
        }
        common->Printf("%4i: %3i intr %2i refs %s\n", i, interactions, refs,
                       light->lightShader ? light->lightShader->GetName() : "<no material>");
        active++;
        totalInteractions += interactions;
        totalRefs += refs;
    }
    common->Printf("%i lightDefs, %i interactions, %i areaRefs\n", active, totalInteractions, totalRefs);
}
