// What a view or a light reaches through the world's portals, the portal
// states the game sets and the connected-area groups they keep.

#include <algorithm>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/geometry/Frustum.h"
#include "renderer/Material.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

// Finds what is visible or lit by flooding from a starting area through its portals, cutting a
// volume of planes down at each opening and adding the entities and lights met on the way to the
// current view. FindViewLightsAndEntities drives the view side: it locates the eye's area, builds
// the connected-area table, raises the view number and only then floods. Light and frustum floods
// follow the same pattern but ignore block masks. The floods share the members floodDepth and
// floodSteps, which bound their work. Separately, floodCounter stamps groups of areas, so a
// connection query is one comparison.
extern koCVar r_usePortals;
extern koCVar r_singleArea;
extern koCVar r_portalsDistanceCull;
extern koCVar r_useEntityCulling;
extern koCVar r_useLightCulling;
extern koCVar r_singleEntity;
extern koCVar r_singleLight;
extern koCVar r_skipSuppress;

// Runs one step deeper into a flood unless the flood is already as deep as
// any real world gets. Mends a fault: a world file of long portal chains
// recursed until the call stack overflowed.
template <typename step_t>
static void FloodDeeperIn(int& depth, const step_t& step) {
    // At the limit the step is dropped, so this branch of the flood ends here while the caller
    // goes on with its remaining portals.
    if (depth >= MAX_FLOOD_DEPTH) {
        return;
    }
    // The count is raised only around the step, so sibling portals start from the same depth and
    // the value is back where it was on return.
    depth++;
    step();
    depth--;
}

// ---------------------------------------------------------------------------
// Screen rectangles and fog

koScreenRect koRenderWorldLocal::ScreenRectFromWinding(const koWinding* w, const viewEntity_s* space) {
    // Bounds the winding's projected points in window coordinates. The points are taken from the
    // given space to world space first, so a winding already in world coordinates needs an
    // identity space.
    koScreenRect r;
    r.Clear();
    const viewDef_s* view = tr.viewDef;
    for (int i = 0; i < w->GetNumPoints(); i++) {
        koVec3 v;
        koVec3 ndc;
        R_LocalPointToGlobal(space->modelMatrix, (*w)[i].ToVec3(), v);
        R_GlobalToNormalizedDeviceCoordinates(v, ndc);
        // Maps -1..1 to 0..width without adding x1, so the result is relative to the viewport's
        // corner. With x1 = 100 and x2 = 740, an ndc of 0 gives 320 and an ndc of 1 gives 640.
        const float windowX = 0.5f * (1.0f + ndc[0]) * (view->viewport.x2 - view->viewport.x1);
        const float windowY = 0.5f * (1.0f + ndc[1]) * (view->viewport.y2 - view->viewport.y1);
        r.AddPoint(windowX, windowY);
    }
    r.Expand();
    return r;
}

// Tells whether fog hides the whole portal, so that a view flood can stop there. It needs a
// fogging light with a shader of at least one stage; otherwise the portal counts as visible.
bool koRenderWorldLocal::PortalIsFoggedOut(const portal_s* p) {
    const koRenderLightLocal* ldef = p->owner->foggingLight;
    if (ldef == nullptr || ldef->lightShader == nullptr) {
        return false;
    }
    const koMaterial* lightShader = ldef->lightShader;
    if (lightShader->GetNumStages() == 0) {
        return false;
    }
    float regs[MAX_EXPRESSION_REGISTERS];
    // The registers are evaluated for the current view, so a fog material whose expressions change
    // gives its present distance.
    const materialViewParms_t viewParms = R_ViewParms(tr.viewDef);
    lightShader->EvaluateRegisters(regs, ldef->parms.shaderParms, &viewParms, nullptr);
    const shaderStage_t* stage = lightShader->GetStage(0);
    const float alpha = regs[stage->color[3]];
    // a fog distance of 500 when the material gives none
    const float a = alpha <= 1.0f ? -0.5f / 500.0f : -0.5f / alpha;
    const float* mv = tr.viewDef->worldSpace.modelViewMatrix;
    koPlane forward;
    // Elements 2, 6, 10 and 14 form the matrix row that yields eye-space z, negative ahead of the
    // eye, and the negative factor turns it into a growing fog value. For a fog distance of 1000
    // the factor is -0.0005, so z = -1000 gives 0.5 and z = -800 gives 0.4.
    forward[0] = a * mv[2];
    forward[1] = a * mv[6];
    forward[2] = a * mv[10];
    forward[3] = a * mv[14];
    const koWinding* w = p->winding;
    for (int i = 0; i < w->GetNumPoints(); i++) {
        // A single point short of full fog keeps the portal open, since something could still be
        // seen through that corner.
        if (forward.Distance((*w)[i].ToVec3()) < 0.5f) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Adding what an area holds to the view

bool koRenderWorldLocal::CullEntityByPortals(const koRenderEntityLocal* entity, const portalStack_s* ps) {
    if (!r_useEntityCulling.GetBool()) {
        return false;
    }
    // The full plane count goes in, including the last plane, which the light tests below leave
    // out.
    return R_CullLocalBox(entity->referenceBounds, entity->modelMatrix, ps->numPlanes, ps->planes);
}

// Adds the area's entities that pass the filters to the view. The flood may come here several
// times for one view, so the work has to bear repeating.
void koRenderWorldLocal::AddAreaEntityRefs(int areaNum, const portalStack_s* ps) {
    const viewDef_s* view = tr.viewDef;
    // A subview uses id 0, which no nonzero id equals. An entity with hideSurfaceInViewId 1 is
    // therefore not hidden by that test in a subview, while one with a nonzero onlySurfaceInViewId
    // is left out of it.
    const int viewId = (view && !view->isSubview) ? view->renderView.viewId : 0;
    portalArea_s* area = &portalAreas[areaNum];
    // The list is a ring whose head sits in the area itself, so the walk ends on coming back to
    // the head and an empty area ends at once.
    for (areaRef_t* ref = area->entityRefs.nextInArea; ref != &area->entityRefs; ref = ref->nextInArea) {
        // References count as flood work too. They are added without testing the limit, so
        // floodSteps can pass MAX_FLOOD_STEPS inside an area, and the next TakeFloodSteps call
        // notices it.
        floodSteps++;
        koRenderEntityLocal* entity = ref->entity;
        if (r_singleEntity.GetInteger() >= 0 && r_singleEntity.GetInteger() != entity->index) {
            continue;
        }
        // Done ahead of the hide and cull tests, so faded decals are freed even on entities this
        // view goes on to skip.
        R_FreeEntityDefFadedDecals(entity, view->renderView.time);
        if (view->renderView.alternateView) {
            if (entity->parms.hideInAlternateView) {
                continue;
            }
        } else if (entity->parms.hideInNormalView) {
            continue;
        }
        if (!r_skipSuppress.GetBool()) {
            if (entity->parms.hideSurfaceInViewId && entity->parms.hideSurfaceInViewId == viewId) {
                continue;
            }
            if (entity->parms.onlySurfaceInViewId && entity->parms.onlySurfaceInViewId != viewId) {
                continue;
            }
        }
        if (CullEntityByPortals(entity, ps)) {
            continue;
        }
        viewEntity_s* vEnt = R_SetEntityDefViewEntity(entity);
        // The rectangle is widened rather than set, because the entity may be seen through several
        // portals and must be drawn in each opening.
        vEnt->scissorRect.Union(ps->rect);
    }
}

// Tells whether the light's volume lies outside the portal volume. r_useLightCulling picks the
// method: 0 culls nothing here, 1 tests mesh vertices against planes, and 2 or more clips the
// faces of the light's frustum.
bool koRenderWorldLocal::CullLightByPortals(const koRenderLightLocal* light, const portalStack_s* ps) {
    const int culling = r_useLightCulling.GetInteger();
    if (culling == 0) {
        return false;
    }
    if (culling >= 2) {
        for (int i = 0; i < 6; i++) {
            // Frustum planes face outward, so this keeps the faces with the eye on their inner
            // side. A line of sight that passes through the light's volume leaves it by such a
            // face, so the near faces need no test.
            if (light->frustum[i].Distance(tr.viewDef->renderView.viewOrigin) >= 0.0f) {
                continue;
            }
            if (light->frustumWindings[i] == nullptr) {
                continue;
            }
            // Clipping changes the winding, so it works on a copy and the light's own face stays
            // whole for the next test.
            koFixedWinding w = *light->frustumWindings[i];
            bool gone = false;
            // The last plane is left out. After a clipped portal it is that portal's own plane;
            // for the starting volume it is the last of the frustum planes.
            for (int j = 0; j < ps->numPlanes - 1; j++) {
                if (!w.ClipInPlace(-ps->planes[j], 0.1f)) {
                    gone = true;
                    break;
                }
            }
            // One face with something left inside the volume is enough to keep the light.
            if (!gone && w.GetNumPoints() > 0) {
                return false;
            }
        }
        return true;
    }
    // box culling against the light's frustum geometry
    const srfTriangles_s* tri = light->frustumTris;
    if (ps->numPlanes > 1 && tri != nullptr) {
        for (int i = 0; i < ps->numPlanes - 1; i++) {
            int j = 0;
            for (; j < tri->numVerts; j++) {
                // The inner side of a plane is negative. The first vertex found there ends the
                // scan, because this plane alone then cannot rule the light out.
                if (ps->planes[i].Distance(tri->verts[j].position) < 0.0f) {
                    break;
                }
            }
            // Reaching the end means no vertex was inside this plane, so the whole mesh lies on or
            // beyond it and the remaining planes need no look.
            if (j == tri->numVerts) {
                frontEndCounters.boxCullOut++;
                return true;
            }
        }
    }
    return false;
}

// A light without a shader counts as casting shadows unless its own noShadows flag says otherwise.
static bool R_LightCastsShadows(const koRenderLightLocal* light) {
    if (light->parms.noShadows) {
        return false;
    }
    return light->lightShader == nullptr || light->lightShader->LightCastsShadows();
}

void koRenderWorldLocal::AddAreaLightRefs(int areaNum, const portalStack_s* ps) {
    const viewDef_s* view = tr.viewDef;
    portalArea_s* area = &portalAreas[areaNum];
    for (areaRef_t* lref = area->lightRefs.nextInArea; lref != &area->lightRefs; lref = lref->nextInArea) {
        floodSteps++;
        koRenderLightLocal* light = lref->light;
        if (r_singleLight.GetInteger() >= 0 && r_singleLight.GetInteger() != light->index) {
            continue;
        }
        // a shadowing light whose own area the view cannot reach is behind a closed door
        if (r_useLightCulling.GetInteger() >= 3 && R_LightCastsShadows(light) && light->areaNum != -1 &&
            view->connectedAreas && !view->connectedAreas[light->areaNum]) {
            continue;
        }
        // skipViewCulling exempts a light from the portal volume test alone; the connected-area
        // test above still applies to it.
        if (!light->parms.skipViewCulling && CullLightByPortals(light, ps)) {
            continue;
        }
        viewLight_s* vLight = R_SetLightDefViewLight(light);
        vLight->scissorRect.Union(ps->rect);
    }
}

void koRenderWorldLocal::AddAreaRefs(int areaNum, const portalStack_s* ps) {
    // Marks the area as reached in this view. ShowPortals compares this mark with tr.viewNumber to
    // pick its colours.
    portalAreas[areaNum].lastViewCount = tr.viewNumber;
    AddAreaEntityRefs(areaNum, ps);
    AddAreaLightRefs(areaNum, ps);
}

// ---------------------------------------------------------------------------
// View floods

// Planes from the eye through each edge of a clipped portal, then the
// portal's own plane for views.
static void R_PortalPlanesFromWinding(const koVec3& origin, const koFixedWinding& w,
                                      portalStack_s& newStack) {
    int addPlanes = w.GetNumPoints();
    // Leaves one slot free in the plane array, where the view flood appends the portal's own
    // plane. Dropping edges beyond the cap only makes the volume wider, so nothing visible is lost
    // by it.
    if (addPlanes > MAX_PORTAL_PLANES) {
        addPlanes = MAX_PORTAL_PLANES;
    }
    newStack.numPlanes = 0;
    for (int i = 0; i < addPlanes; i++) {
        // The last point joins back to the first: four points give the edges 0-1, 1-2, 2-3 and
        // 3-0.
        int j = i + 1;
        if (j == w.GetNumPoints()) {
            j = 0;
        }
        const koVec3 v1 = origin - w[i].ToVec3();
        const koVec3 v2 = origin - w[j].ToVec3();
        koPlane& plane = newStack.planes[newStack.numPlanes];
        // The order of the factors sets which side is inside. Callers treat the negative side as
        // inside, so swapping them would turn the volume inside out.
        plane.Normal() = v2.Cross(v1);
        // a nearly degenerate edge gives no usable plane
        if (plane.Normalize() < 0.01f) {
            // numPlanes has not moved yet, so the next edge writes over this slot.
            continue;
        }
        plane.FitThroughPoint(origin);
        newStack.numPlanes++;
    }
}

// Walks the chain from the newest entry back to the start, so a path cannot pass the same portal
// side twice and circle for ever. An area may still be entered again by another path.
static bool R_PortalInStack(const portal_s* p, const portalStack_s* ps) {
    for (const portalStack_s* check = ps; check; check = check->next) {
        if (check->portal == p) {
            return true;
        }
    }
    return false;
}

bool koRenderWorldLocal::TakeFloodSteps(int steps) {
    if (floodSteps >= MAX_FLOOD_STEPS) {
        return false;
    }
    // The limit is tested before adding, so the last granted step can bring the count to the limit
    // or past it. Callers therefore look for >= when they ask whether a flood was cut short.
    floodSteps += steps;
    return true;
}

void koRenderWorldLocal::WarnFloodStepsSpent(const char* what) {
    // A flood can run out of steps frame after frame, so the flag keeps the warning from being
    // repeated.
    if (!floodStepsWarned) {
        common->Warning(
            "%s: a flood of %s through the portals passes %d steps; it reaches every area open to it",
            mapName.c_str(), what, MAX_FLOOD_STEPS);
        floodStepsWarned = true;
    }
}

// Adds this area to the view, then follows each usable portal with a smaller volume. The caller's
// stack entry must stay alive during the call, as the entries are linked through next.
void koRenderWorldLocal::FloodViewThroughArea_r(const koVec3& origin, int areaNum, const portalStack_s* ps) {
    if (!TakeFloodSteps(1)) {
        return;
    }
    portalArea_s* area = &portalAreas[areaNum];
    AddAreaRefs(areaNum, ps);
    // The first entry replaces the cleared rectangle; later entries by other paths widen it.
    if (areaScissors[areaNum].IsEmpty()) {
        areaScissors[areaNum] = ps->rect;
    } else {
        areaScissors[areaNum].Union(ps->rect);
    }

    // Each portal looked at costs a step. When none are left the loop ends, and
    // FlowViewThroughPortals makes up for the areas not reached.
    for (const portal_s* p = area->firstPortal; p && TakeFloodSteps(1); p = p->nextInArea) {
        if (p->owner->blockMask & PORTAL_BLOCK_VIEW) {
            continue;
        }
        const float d = p->plane.Distance(origin);
        // The eye is behind the portal, which therefore faces away. The slack of 0.1 keeps a
        // portal the eye is just passing through from dropping out by rounding.
        if (d < -0.1f) {
            continue;
        }
        if (R_PortalInStack(p, ps)) {
            continue;
        }
        portalStack_s newStack;
        if (d < 1.0f) {
            // too close to clip against the portal: keep the parent's volume
            newStack = *ps;
            // The copy also brought the parent's portal and link, so both are set anew; otherwise
            // this portal would be missing from the chain that R_PortalInStack searches.
            newStack.portal = p;
            newStack.next = ps;
            FloodDeeperIn(floodDepth, [&] { FloodViewThroughArea_r(origin, p->targetArea, &newStack); });
            continue;
        }
        if (p->winding->GetNumPoints() > MAX_POINTS_ON_WINDING) {
            continue;
        }
        koFixedWinding w = *p->winding;
        bool vanished = false;
        for (int j = 0; j < ps->numPlanes; j++) {
            // Stack planes face outward while the clip keeps the front side, hence the minus. What
            // remains is the part of the portal seen through all earlier openings.
            if (!w.ClipInPlace(-ps->planes[j], 0.0f)) {
                vanished = true;
                break;
            }
        }
        if (vanished || w.GetNumPoints() == 0) {
            continue;
        }
        if (PortalIsFoggedOut(p)) {
            continue;
        }
        // d is the eye's distance to the portal's plane, measured at right angles, not the
        // distance to its nearest corner.
        if (r_portalsDistanceCull.GetBool() && d > p->distanceFar) {
            continue;
        }

        newStack.portal = p;
        newStack.next = ps;
        newStack.rect = ScreenRectFromWinding(&w, &tr.identitySpace);
        // The rectangle can only shrink along a path, even where the projected winding reaches
        // beyond the parent's opening.
        newStack.rect.Intersect(ps->rect);
        R_PortalPlanesFromWinding(origin, w, newStack);
        // Must come last, since the light tests drop the final plane of the entry. It keeps
        // entities that lie wholly on the near side of the portal out of the volume.
        newStack.planes[newStack.numPlanes] = p->plane;
        newStack.numPlanes++;
        FloodDeeperIn(floodDepth, [&] { FloodViewThroughArea_r(origin, p->targetArea, &newStack); });
    }
}

// Starts the view flood with the whole scissor and the given planes, and fills areaScissors for
// all areas on the way.
void koRenderWorldLocal::FlowViewThroughPortals(const koVec3& origin, int numPlanes, const koPlane* planes) {
    viewDef_s* view = tr.viewDef;
    portalStack_s ps;
    ps.portal = nullptr;
    ps.next = nullptr;
    ps.rect = view->scissor;
    ps.numPlanes = numPlanes > MAX_PORTAL_PLANES + 1 ? MAX_PORTAL_PLANES + 1 : numPlanes;
    for (int i = 0; i < ps.numPlanes; i++) {
        ps.planes[i] = planes[i];
    }

    // There is no starting area when the eye is outside the world or portals are turned off, so
    // each area is added with the whole view volume and the full scissor.
    if (view->viewArea < 0) {
        for (int i = 0; i < numPortalAreas; i++) {
            areaScissors[i] = view->scissor;
            portalAreas[i].lastViewCount = tr.viewNumber;
            AddAreaEntityRefs(i, &ps);
            AddAreaLightRefs(i, &ps);
        }
    } else {
        for (int i = 0; i < numPortalAreas; i++) {
            // Clearing first leaves areas the flood does not reach with an empty rectangle, and
            // lets the first entry be told from later ones.
            areaScissors[i].Clear();
        }
        floodSteps = 0;
        FloodViewThroughArea_r(origin, view->viewArea, &ps);
        if (floodSteps >= MAX_FLOOD_STEPS) {
            // Mends a fault: a world file whose portals all pass near the
            // view was flooded along every order of them, every frame. Past
            // the bound each area open to the view is seen through the
            // whole view, so nothing it can see is left out.
            WarnFloodStepsSpent("the view");
            for (int i = 0; i < numPortalAreas; i++) {
                // A missing table counts as everything connected. Areas the flood had already
                // added are added again, which merely widens their rectangles.
                if (view->connectedAreas == nullptr || view->connectedAreas[i]) {
                    areaScissors[i] = view->scissor;
                    AddAreaRefs(i, &ps);
                }
            }
        }
    }
}

// One value for the whole program: the area last announced.
static int lastPrintedAreaNum = -999;

// Fills the view's lists of lights and entities. The order matters: the area must be known before
// the connected areas are built, and the view number raised before areas are marked.
void koRenderWorldLocal::FindViewLightsAndEntities() {
    viewDef_s* view = tr.viewDef;
    floodDepth = 0;
    view->viewLights = nullptr;
    view->viewEntitys = nullptr;

    if (r_usePortals.GetBool()) {
        view->viewArea = PointInArea(view->viewAreaOrigin);
    } else {
        view->viewArea = -1;
    }
    BuildConnectedAreas();
    // A new number makes the area marks of earlier views stale at once, without clearing them.
    tr.viewNumber++;

    // Shows the eye's own area alone, with no flood through its portals; an eye outside the world
    // then gets empty lists.
    if (r_singleArea.GetBool()) {
        if (view->viewArea < 0) {
            return;
        }
        if (view->viewArea != lastPrintedAreaNum) {
            lastPrintedAreaNum = view->viewArea;
            common->Printf("entering portal area %i\n", view->viewArea);
        }
        portalStack_s ps;
        ps.portal = nullptr;
        ps.next = nullptr;
        ps.rect = view->scissor;
        ps.numPlanes = MAX_FRUSTUM_PLANES;
        for (int i = 0; i < MAX_FRUSTUM_PLANES; i++) {
            ps.planes[i] = view->frustumPlanes[i];
        }
        AddAreaRefs(view->viewArea, &ps);
        return;
    }
    FlowViewThroughPortals(view->renderView.viewOrigin, MAX_FRUSTUM_PLANES, view->frustumPlanes);
}

// ---------------------------------------------------------------------------
// Light floods

void koRenderWorldLocal::FloodLightThroughArea_r(koRenderLightLocal* light, int areaNum,
                                                 const portalStack_s* ps) {
    if (!TakeFloodSteps(1)) {
        return;
    }
    portalArea_s* area = &portalAreas[areaNum];
    // Mends a fault: a flood enters an area once per path through the
    // portals, and each entry added another reference of the light to the
    // same area, growing the area's list with the number of paths.
    bool referenced = false;
    for (const areaRef_t* ref = light->areaRefs; ref && !referenced; ref = ref->nextOfOwner) {
        referenced = ref->area == area;
    }
    if (!referenced) {
        AddLightRefToArea(light, area);
    }

    // The chain's first entry holds the light's own frustum. Later entries hold just the planes
    // through portal edges, so the frustum has to be fetched for clipping at each portal.
    const portalStack_s* firstStack = ps;
    while (firstStack->next) {
        firstStack = firstStack->next;
    }

    // Block masks are not read here, so the references hold whether doors are open or shut; closed
    // doors are dealt with when a view is built.
    for (const portal_s* p = area->firstPortal; p && TakeFloodSteps(1); p = p->nextInArea) {
        const float d = p->plane.Distance(light->worldLightOrigin);
        if (d < -0.1f) {
            continue;
        }
        if (R_PortalInStack(p, ps)) {
            continue;
        }
        portalStack_s newStack;
        if (d < 1.0f) {
            newStack = *ps;
            newStack.portal = p;
            newStack.next = ps;
            FloodDeeperIn(floodDepth, [&] { FloodLightThroughArea_r(light, p->targetArea, &newStack); });
            continue;
        }
        if (p->winding->GetNumPoints() > MAX_POINTS_ON_WINDING) {
            continue;
        }
        koFixedWinding w = *p->winding;
        bool vanished = false;
        for (int j = 0; j < ps->numPlanes && !vanished; j++) {
            vanished = !w.ClipInPlace(-ps->planes[j], 0.0f);
        }
        // Clips to the light's frustum again, because the planes through the portal edges do not
        // end at the light's reach. At the first portal both entries are the same and the second
        // pass changes nothing.
        for (int j = 0; j < firstStack->numPlanes && !vanished; j++) {
            vanished = !w.ClipInPlace(-firstStack->planes[j], 0.0f);
        }
        if (vanished || w.GetNumPoints() == 0) {
            continue;
        }
        newStack.portal = p;
        newStack.next = ps;
        newStack.rect.Clear();
        // Unlike the view flood, this adds no plane for the portal itself; the edge planes are the
        // whole of the new volume.
        R_PortalPlanesFromWinding(light->worldLightOrigin, w, newStack);
        FloodDeeperIn(floodDepth, [&] { FloodLightThroughArea_r(light, p->targetArea, &newStack); });
    }
}

// Links the light to the areas it reaches. A light whose own area is -1 gets no references from
// here.
void koRenderWorldLocal::FlowLightThroughPortals(koRenderLightLocal* light) {
    if (light->areaNum == -1) {
        return;
    }
    floodDepth = 0;
    portalStack_s ps = {};
    ps.numPlanes = 6;
    for (int i = 0; i < 6; i++) {
        ps.planes[i] = light->frustum[i];
    }
    floodSteps = 0;
    FloodLightThroughArea_r(light, light->areaNum, &ps);
    if (floodSteps >= MAX_FLOOD_STEPS) {
        // As for views: past the bound the light reaches every area its own
        // joins through portals.
        WarnFloodStepsSpent("a light");
        std::vector<bool> referenced(static_cast<size_t>(numPortalAreas), false);
        // The cut-short flood has already made some references. Noting them first keeps an area
        // from receiving the same light twice.
        for (const areaRef_t* ref = light->areaRefs; ref; ref = ref->nextOfOwner) {
            referenced[static_cast<size_t>(ref->area->areaNum)] = true;
        }
        std::vector<bool> reached(static_cast<size_t>(numPortalAreas), false);
        std::vector<int> pending = {light->areaNum};
        reached[static_cast<size_t>(light->areaNum)] = true;
        while (!pending.empty()) {
            const int current = pending.back();
            pending.pop_back();
            if (!referenced[static_cast<size_t>(current)]) {
                AddLightRefToArea(light, &portalAreas[current]);
            }
            for (const portal_s* p = portalAreas[current].firstPortal; p; p = p->nextInArea) {
                if (!reached[static_cast<size_t>(p->targetArea)]) {
                    // Marked when pushed rather than when popped, so an area with several portals
                    // leading to it waits in the list once.
                    reached[static_cast<size_t>(p->targetArea)] = true;
                    pending.push_back(p->targetArea);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Frustum floods

areaNumRef_s* koRenderWorldLocal::FloodFrustumAreas_r(const koFrustum& frustum, int areaNum,
                                                      const koBounds& bounds, areaNumRef_s* areasList) {
    // Returns the new head of the list, which the caller must keep. The list is also the record of
    // visited areas, so each area is entered through the first portal that qualifies.
    portalArea_s* area = &portalAreas[areaNum];
    for (const portal_s* p = area->firstPortal; p; p = p->nextInArea) {
        bool known = false;
        for (const areaNumRef_s* a = areasList; a; a = a->next) {
            if (a->areaNum == p->targetArea) {
                known = true;
                break;
            }
        }
        if (known) {
            continue;
        }
        if (p->plane.Distance(frustum.GetOrigin()) < -0.1f) {
            continue;
        }
        // A portal whose plane does not cut the frustum cannot be passed through by it.
        if (frustum.PlaneSide(p->plane, 0.0f) != PS_CROSS) {
            continue;
        }
        koBounds newBounds;
        if (!frustum.ProjectionBounds(*p->winding, newBounds)) {
            continue;
        }
        for (int k = 0; k < 3; k++) {
            // Intersects with the bounds seen so far, axis by axis: -1..1 with 0.2..1.5 leaves
            // 0.2..1. An axis whose minimum ends above its maximum means no overlap, and the
            // portal is skipped.
            newBounds[0][k] = newBounds[0][k] > bounds[0][k] ? newBounds[0][k] : bounds[0][k];
            newBounds[1][k] = newBounds[1][k] < bounds[1][k] ? newBounds[1][k] : bounds[1][k];
        }
        if (newBounds[0][0] > newBounds[1][0] || newBounds[0][1] > newBounds[1][1] ||
            newBounds[0][2] > newBounds[1][2]) {
            continue;
        }
        // The space behind a portal reaches further than the portal itself, so the far end is
        // reopened once the overlap has been tested.
        newBounds[1][0] = frustum.GetFarDistance();
        areaNumRef_s* a = areaNumRefPool.Alloc();
        a->areaNum = p->targetArea;
        a->next = areasList;
        // Linked in before going deeper, so the deeper calls find the area known and do not come
        // back to it.
        areasList = a;
        FloodDeeperIn(floodDepth,
                      [&] { areasList = FloodFrustumAreas_r(frustum, a->areaNum, newBounds, areasList); });
    }
    return areasList;
}

areaNumRef_s* koRenderWorldLocal::FloodFrustumAreas(const koFrustum& frustum, areaNumRef_s* areasList) {
    koBounds bounds(koVec3(frustum.GetNearDistance(), -1.0f, -1.0f),
                    koVec3(frustum.GetFarDistance(), 1.0f, 1.0f));
    // New areas go in front of the head, so this walk meets just the areas the caller passed in.
    // An empty list stays empty.
    for (areaNumRef_s* a = areasList; a; a = a->next) {
        areasList = FloodFrustumAreas_r(frustum, a->areaNum, bounds, areasList);
    }
    return areasList;
}

// ---------------------------------------------------------------------------
// Connected areas and portal states

void koRenderWorldLocal::BuildConnectedAreas_r(int areaNum) {
    // an explicit stack: a long chain of areas must not run down the call stack
    viewDef_s* view = tr.viewDef;
    // One slot per area is enough, since an area is marked as it is pushed and so is pushed at
    // most once.
    int* pending = static_cast<int*>(R_FrameAlloc(numPortalAreas * int(sizeof(int))));
    int count = 0;
    view->connectedAreas[areaNum] = true;
    pending[count++] = areaNum;
    while (count > 0) {
        const int current = pending[--count];
        for (const portal_s* p = portalAreas[current].firstPortal; p; p = p->nextInArea) {
            if (p->owner->blockMask & PORTAL_BLOCK_VIEW) {
                continue;
            }
            if (!view->connectedAreas[p->targetArea]) {
                view->connectedAreas[p->targetArea] = true;
                pending[count++] = p->targetArea;
            }
        }
    }
}

void koRenderWorldLocal::BuildConnectedAreas() {
    viewDef_s* view = tr.viewDef;
    view->connectedAreas = static_cast<bool*>(R_FrameAlloc(numPortalAreas * int(sizeof(bool))));
    // Without a starting area nothing can be ruled out, so all areas count as connected.
    if (view->viewArea == -1) {
        for (int i = 0; i < numPortalAreas; i++) {
            view->connectedAreas[i] = true;
        }
        return;
    }
    for (int i = 0; i < numPortalAreas; i++) {
        view->connectedAreas[i] = false;
    }
    BuildConnectedAreas_r(view->viewArea);
}

void koRenderWorldLocal::FloodConnectedAreas(portalArea_s* area, int portalAttributeIndex) {
    // iterative for the same reason as above; each area is pushed at most once
    koList<portalArea_s*> pending;
    pending.SetGranularity(64);
    // The caller must raise floodCounter first; with an old value the start could already hold the
    // stamp and nothing would be flooded.
    if (area->connectedGroup[portalAttributeIndex] == floodCounter) {
        return;
    }
    area->connectedGroup[portalAttributeIndex] = floodCounter;
    pending.Append(area);
    while (pending.Num() > 0) {
        portalArea_s* current = pending[pending.Num() - 1];
        pending.RemoveIndex(pending.Num() - 1);
        for (const portal_s* p = current->firstPortal; p; p = p->nextInArea) {
            // Attribute i is bit i of the mask, so a portal may stop one kind of connection and
            // let another through.
            if (p->owner->blockMask & (1 << portalAttributeIndex)) {
                continue;
            }
            portalArea_s* target = &portalAreas[p->targetArea];
            if (target->connectedGroup[portalAttributeIndex] != floodCounter) {
                target->connectedGroup[portalAttributeIndex] = floodCounter;
                pending.Append(target);
            }
        }
    }
}

// With every portal open, flooding from each area for each attribute in turn
// (a fresh stamp per flood) leaves every area of a group holding, for each
// attribute, the stamp of the flood that started in the group's highest
// numbered area: that one came last. One flood per group, started from its
// highest area, gives the same stamps in time linear in the world's size.
void koRenderWorldLocal::ClearPortalStates() {
    for (int i = 0; i < numInterAreaPortals; i++) {
        interAreaPortals[i].blockMask = 0;
    }
    const int base = floodCounter;
    std::vector<bool> reached(size_t(std::max(numPortalAreas, 0)), false);
    std::vector<int> pending;
    for (int first = numPortalAreas - 1; first >= 0; first--) {
        if (reached[size_t(first)]) {
            continue;
        }
        int stamps[NUM_PORTAL_ATTRIBUTES];
        for (int j = 0; j < NUM_PORTAL_ATTRIBUTES; j++) {
            // Gives each starting area its own run of numbers above base. With base 10 and three
            // attributes, area 2 would get 17, 18 and 19.
            stamps[j] = base + first * NUM_PORTAL_ATTRIBUTES + j + 1;
        }
        reached[size_t(first)] = true;
        pending.push_back(first);
        while (!pending.empty()) {
            portalArea_s* current = &portalAreas[pending.back()];
            pending.pop_back();
            std::copy(stamps, stamps + NUM_PORTAL_ATTRIBUTES, current->connectedGroup);
            for (const portal_s* p = current->firstPortal; p; p = p->nextInArea) {
                if (!reached[size_t(p->targetArea)]) {
                    reached[size_t(p->targetArea)] = true;
                    pending.push_back(p->targetArea);
                }
            }
        }
    }
    // This equals the highest stamp that can have been given out, so the next flood, which raises
    // the counter first, gets a number not yet in use.
    floodCounter = base + std::max(numPortalAreas, 0) * NUM_PORTAL_ATTRIBUTES;
}

// Returns the number of the first portal whose bounding box meets the given one. Numbers start at
// 1, leaving 0 to mean none, as SetPortalState and GetPortalState expect.
int koRenderWorldLocal::FindPortal(const koBounds& bounds) const {
    for (int i = 0; i < numInterAreaPortals; i++) {
        const portal_s* p = interAreaPortals[i].sides[0];
        koBounds wb;
        p->winding->GetBounds(wb);
        if (wb.IntersectsBounds(bounds)) {
            return i + 1;
        }
    }
    return 0;
}

void koRenderWorldLocal::SetPortalState(int portal, int blockType) {
    if (portal == 0) {
        return;
    }
    if (portal < 1 || portal > numInterAreaPortals) {
        common->Error("SetPortalState: bad portal number %i", portal);
    }
    const int old = interAreaPortals[portal - 1].blockMask;
    if (old == blockType) {
        return;
    }
    // Stored before the floods below, which read the mask to decide where they may pass.
    interAreaPortals[portal - 1].blockMask = blockType;
    // Leaves just the bits that differ: going from 1 to 3 gives 2, so attribute 1 alone is flooded
    // again.
    const int changed = old ^ blockType;
    for (int i = 0; i < NUM_PORTAL_ATTRIBUTES; i++) {
        if (changed & (1 << i)) {
            floodCounter++;
            // Flooding from one side is enough. After opening, the fresh stamp runs through and
            // joins both sides; after closing, the far side keeps its old stamp and so differs,
            // unless another path still connects it.
            FloodConnectedAreas(&portalAreas[interAreaPortals[portal - 1].sides[1]->targetArea], i);
        }
    }
    // doors of any world are recorded, so a replay opens and closes them too
    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        WritePortalState(demo, portal, blockType);
    }
}

int koRenderWorldLocal::GetPortalState(int portal) {
    if (portal == 0) {
        return 0;
    }
    if (portal < 1 || portal > numInterAreaPortals) {
        common->Error("GetPortalState: bad portal number %i", portal);
    }
    return interAreaPortals[portal - 1].blockMask;
}

bool koRenderWorldLocal::AreasAreConnected(int areaNum1, int areaNum2, portalConnection_t connection) {
    if (areaNum1 == -1 || areaNum2 == -1) {
        return false;
    }
    if (areaNum1 >= numPortalAreas || areaNum2 >= numPortalAreas || areaNum1 < 0 || areaNum2 < 0) {
        common->Error("koRenderWorldLocal::AreAreasConnected: bad parms: %i, %i", areaNum1, areaNum2);
    }
    int attribute = 0;
    int intConnection = static_cast<int>(connection);
    // Turns a single bit into its index: 4 takes two shifts and gives 2.
    while (intConnection > 1) {
        attribute++;
        intConnection >>= 1;
    }
    // Shifting back catches values that are not a single bit. 6 also ends at index 2, but 1 << 2
    // is 4, and 0 ends at index 0, where 1 << 0 is 1.
    if (attribute >= NUM_PORTAL_ATTRIBUTES || (1 << attribute) != static_cast<int>(connection)) {
        common->Error("koRenderWorldLocal::AreasAreConnected: bad connection number: %i\n",
                      static_cast<int>(connection));
    }
    // Two areas share a stamp when the last flood to reach them was the same one, so no portals
    // are walked here.
    return portalAreas[areaNum1].connectedGroup[attribute] == portalAreas[areaNum2].connectedGroup[attribute];
}

void koRenderWorldLocal::ShowPortals() {
    // Queued for this view only, not with the timed debug lines: the back end's
    // portal tool draws and empties the queue right after asking.
    for (int i = 0; i < numPortalAreas; i++) {
        // Relies on the marks left by the view's flood, so it has to run before tr.viewNumber is
        // raised again.
        if (portalAreas[i].lastViewCount != tr.viewNumber) {
            continue;
        }
        for (const portal_s* p = portalAreas[i].firstPortal; p; p = p->nextInArea) {
            const koWinding* w = p->winding;
            if (w == nullptr) {
                continue;
            }
            // Green means the area behind the portal was reached in this view as well, by whatever
            // path; red means it was not.
            const bool passed = p->targetArea >= 0 && p->targetArea < numPortalAreas &&
                                portalAreas[p->targetArea].lastViewCount == tr.viewNumber;
            RB_AddDebugLoop(passed ? koVec3(0.0f, 1.0f, 0.0f) : koVec3(1.0f, 0.0f, 0.0f), *w);
        }
    }
}
