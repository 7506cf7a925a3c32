// What the renderer derives from entity and light definitions: a light's
// projection, frustum and volume, the area references of both, the fog
// portals of fog lights, and freeing and rebuilding all of it.

#include <cmath>
#include <cstdlib>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/geometry/Winding.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/ModelDecal.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_useLightPortalFlow;

// Counts the lines R_CreateLightRefs has logged. It runs across all lights and worlds, and nothing
// here sets it back, so logging stops once MAX_LOGGED_LIGHT_REFS is reached.
int s_lightRefLogCount = 0;

namespace {

// Light volumes with more corners than this cannot come from six planes.
constexpr int MAX_LIGHT_VOLUME_POINTS = 40;
constexpr int MAX_LOGGED_LIGHT_REFS = 16;
// A definition wider than this is reported under r_showUpdates.
constexpr float BIG_REFERENCE_SPAN = 1024.0f;
// A parallel light casts from this far along its direction.
constexpr float PARALLEL_LIGHT_DISTANCE = 100000.0f;

const koMaterial* DefaultLightMaterial(bool pointLight) {
    // Without a declaration manager there is no default either, so callers must be ready for null;
    // R_DeriveLightData then leaves the shader or falloff image null.
    if (declManager == nullptr) {
        return nullptr;
    }
    return declManager->FindMaterial(pointLight ? "lights/defaultPointLight"
                                                : "lights/defaultProjectedLight");
}

// A light without a material counts as casting shadows, so a missing shader does not by itself
// rule out the portal flow path in R_CreateLightRefs.
bool LightCastsShadows(const koMaterial* lightShader) {
    return lightShader == nullptr || lightShader->LightCastsShadows();
}

bool PlaneIsFinite(const koPlane& p) {
    return std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d);
}

// A NaN normal also gives false, because a comparison with NaN fails.
bool HasNormal(const koPlane& p) {
    return p.Normal().LengthSqr() > 0.0f;
}

// Maps the box from -radius to +radius onto 0..1 on each axis. With radius.x = 100, s is 0.005 * x
// + 0.5: 0 at x = -100, 0.5 at the centre and 1 at x = 100. The third plane is the constant 1, so
// dividing by q changes nothing and there is no perspective. The radius must not be zero;
// R_DeriveLightData prepares it with R_LightBoxRadius.
void PointLightProjection(const koVec3& radius, koPlane lightProject[4]) {
    lightProject[0].Set(0.5f / radius.x, 0.0f, 0.0f, 0.5f);
    lightProject[1].Set(0.0f, 0.5f / radius.y, 0.0f, 0.5f);
    lightProject[2].Set(0.0f, 0.0f, 0.0f, 1.0f);
    lightProject[3].Set(0.0f, 0.0f, 0.5f / radius.z, 0.5f);
}

// Console numbers: plain decimal only, anything else (words, hex, infinities)
// counts as 0.
float ParseDecimal(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-') {
        p++;
    }
    // Testing the first character after the sign keeps out "inf" and "nan", which strtof would
    // accept. "-.5" passes and gives -0.5.
    if (!((*p >= '0' && *p <= '9') || *p == '.')) {
        return 0.0f;
    }
    // strtof also reads hexadecimal, so "0x10" would become 16; an x anywhere in the text makes
    // the result 0 instead.
    for (const char* c = p; *c; c++) {
        if (*c == 'x' || *c == 'X') {
            return 0.0f;
        }
    }
    // Parsing starts at text, not p, so the sign is kept. Exponents are read, so "1e2" gives 100,
    // while "1e99" overflows a float to infinity and ends up as 0. Trailing text is ignored:
    // "12abc" gives 12.
    const float value = std::strtof(text, nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Light projection and volume

koVec3 R_LightBoxRadius(const koVec3& lightRadius) {
    koVec3 radius;
    for (int i = 0; i < 3; i++) {
        const float r = std::fabs(lightRadius[i]);
        radius[i] = (std::isfinite(r) && r > 0.0f && std::isfinite(0.5f / r)) ? r : 1.0f;
    }
    return radius;
}

void R_SetLightProject(koPlane lightProject[4], const koVec3& origin, const koVec3& target,
                       const koVec3& rightVector, const koVec3& upVector, const koVec3& start,
                       const koVec3& stop) {
    koVec3 right = rightVector;
    koVec3 up = upVector;
    const float rLen = right.Normalize();
    const float uLen = up.Normalize();
    koVec3 normal = up.Cross(right);
    normal.Normalize();

    float dist = target * normal;
    // Turns the normal towards the target, so that q grows from the light to the target whichever
    // way right and up wind.
    if (dist < 0.0f) {
        dist = -dist;
        normal = -normal;
    }

    // Mends a fault: without two directions and a target off their plane
    // the projection divided by zero; s, t and q stay zero instead.
    if (rLen == 0.0f || uLen == 0.0f || normal.LengthSqr() == 0.0f || dist == 0.0f) {
        for (int i = 0; i < 3; i++) {
            lightProject[i].Zero();
        }
    } else {
        // Both vectors are unit length by now; rLen and uLen hold their original lengths. The
        // scale makes a step of one full right vector at the target's distance change s / q by
        // 0.5, half the texture. The minus sign on up makes t fall as the point moves up.
        right *= (0.5f * dist) / rLen;
        up *= -(0.5f * dist) / uLen;

        lightProject[2] = koPlane(normal, -(origin * normal));
        lightProject[0] = koPlane(right, -(origin * right));
        lightProject[1] = koPlane(up, -(origin * up));

        // centre the target in the projection
        const koVec3 g = target + origin;
        const koVec4 targetGlobal(g.x, g.y, g.z, 1.0f);
        const float q = targetGlobal * lightProject[2].ToVec4();
        if (q != 0.0f) {
            for (int i = 0; i < 2; i++) {
                // Adding ofs times the q plane shifts s / q by ofs at every depth, so the target
                // lands on 0.5 even when it is not straight ahead. If s / q was 0.2 at the target,
                // ofs is 0.3.
                const float ofs = 0.5f - (targetGlobal * lightProject[i].ToVec4()) / q;
                lightProject[i].ToVec4() += ofs * lightProject[2].ToVec4();
            }
        }
    }

    // the falloff runs from 0 at start to 1 at stop
    koVec3 falloff = stop - start;
    const float length = falloff.Length();
    if (length > 0.0f) {
        // Dividing by the squared length makes the plane rise by exactly 1 over the distance from
        // start to stop. With the two 200 units apart the normal has length 1/200, and a point
        // halfway gets 0.5.
        falloff *= 1.0f / (length * length);
    } else {
        falloff.Zero();
    }
    lightProject[3] = koPlane(falloff, -((start + origin) * falloff));
}

// Converts the projection into six bounding planes: s >= 0, t >= 0, s <= q, t <= q, and falloff
// between 0 and 1. After the final negation the normals point outwards and a point inside has a
// distance of zero or less on each plane, which is the convention WindingCompletelyInsideLight
// tests against.
void R_SetLightFrustum(const koPlane lightProject[4], koPlane frustum[6]) {
    frustum[0] = lightProject[0];
    frustum[1] = lightProject[1];
    frustum[2].ToVec4() = lightProject[2].ToVec4() - lightProject[0].ToVec4();
    frustum[3].ToVec4() = lightProject[2].ToVec4() - lightProject[1].ToVec4();
    frustum[4] = lightProject[3];
    frustum[5] = lightProject[3];
    frustum[5][3] -= 1.0f;
    frustum[5] = -frustum[5];

    for (int i = 0; i < 6; i++) {
        frustum[i] = -frustum[i];
        // Mends a fault: dividing a plane without a normal made it NaN; it
        // limits nothing and stays as it is.
        if (!HasNormal(frustum[i])) {
            continue;
        }
        // The constant term has to be divided by the same length as the normal, or the plane would
        // move. For a point light with radius 100, -0.005 * x - 0.5 becomes -x - 100, which is
        // zero at x = -100 and -100 at the centre.
        const float length = frustum[i].Normalize();
        frustum[i][3] /= length;
    }
}

// Releases the volume surface and its six windings and nulls the pointers, so calling it again
// does no harm. The frustum planes themselves stay valid, which R_RenderLightFrustum depends on.
void R_FreeLightDefFrustum(koRenderLightLocal* light) {
    if (light->frustumTris) {
        R_FreeStaticTriSurf(light->frustumTris);
        light->frustumTris = nullptr;
    }
    for (int i = 0; i < 6; i++) {
        delete light->frustumWindings[i];
        light->frustumWindings[i] = nullptr;
    }
}

// Works in the light's own space first: material and falloff image, then the projection, then the
// volume planes cut from it. Only afterwards are the planes moved to world space with the light's
// origin and axis, and the volume surface and shadow frustums built from the result. It makes no
// area references and does not touch the world, so it also works for a light that belongs to none.
void R_DeriveLightData(koRenderLightLocal* light) {
    const renderLight_s& parms = light->parms;

    // A light without a material in its parameters keeps the shader it already has; the default
    // comes in only when there is none at all.
    if (parms.material) {
        light->lightShader = parms.material;
    }
    if (light->lightShader == nullptr) {
        light->lightShader = DefaultLightMaterial(parms.pointLight);
    }
    light->falloffImage = light->lightShader ? light->lightShader->LightFalloffImage() : nullptr;
    // A material may lack a falloff image of its own; the default material's image is borrowed
    // while lightShader stays as it was.
    if (light->falloffImage == nullptr) {
        const koMaterial* fallback = DefaultLightMaterial(parms.pointLight);
        light->falloffImage = fallback ? fallback->LightFalloffImage() : nullptr;
    }

    // the projection the volume is cut from: the texture projection, except
    // where that has no falloff extent
    koPlane volumeProject[4];
    if (parms.pointLight) {
        // Mends a fault: a zero radius divided by zero into infinite planes; such a side counts as one
        // unit. A negative radius keeps its sign, which mirrors the light's texture.
        koVec3 radius = R_LightBoxRadius(parms.lightRadius);
        for (int i = 0; i < 3; i++) {
            if (parms.lightRadius[i] < 0.0f) {
                radius[i] = -radius[i];
            }
        }
        PointLightProjection(radius, light->lightProject);
        for (int i = 0; i < 4; i++) {
            volumeProject[i] = light->lightProject[i];
        }
    } else {
        R_SetLightProject(light->lightProject, vec3_origin, parms.target, parms.right, parms.up, parms.start,
                          parms.end);
        bool usable = true;
        for (int i = 0; i < 4; i++) {
            usable = usable && PlaneIsFinite(light->lightProject[i]);
        }
        // Only s, t and q need a direction here. A falloff plane without one is allowed, because
        // the start == end case is handled separately below.
        for (int i = 0; i < 3; i++) {
            usable = usable && HasNormal(light->lightProject[i]);
        }
        if (!usable) {
            // Mends a fault: right, up and target span no pyramid, which gave
            // a volume of infinite or NaN planes; a unit box stays finite.
            PointLightProjection(koVec3(1.0f, 1.0f, 1.0f), light->lightProject);
        }
        for (int i = 0; i < 4; i++) {
            volumeProject[i] = light->lightProject[i];
        }
        // Mends a fault: with start == end the volume had no far plane and
        // reached without end; it then ends at the target. The texture's
        // falloff plane stays zero.
        if (!HasNormal(volumeProject[3])) {
            koPlane toTarget[4];
            // Running the falloff from the light's origin to the target puts falloff 0 at the
            // light and 1 at the target, which gives the volume both end planes. Only the falloff
            // plane of this second projection is used.
            R_SetLightProject(toTarget, vec3_origin, parms.target, parms.right, parms.up, vec3_origin,
                              parms.target);
            if (PlaneIsFinite(toTarget[3]) && HasNormal(toTarget[3])) {
                volumeProject[3] = toTarget[3];
            } else {
                volumeProject[3].Set(0.0f, 0.0f, 0.5f, 0.5f);
            }
        }
    }

    R_SetLightFrustum(volumeProject, light->frustum);

    R_AxisToModelMatrix(parms.axis, parms.origin, light->modelMatrix);
    for (int i = 0; i < 6; i++) {
        // The copy keeps the source intact while the result is written over the same plane.
        const koPlane local = light->frustum[i];
        R_LocalPlaneToGlobal(light->modelMatrix, local, light->frustum[i]);
    }
    for (int i = 0; i < 4; i++) {
        const koPlane local = light->lightProject[i];
        R_LocalPlaneToGlobal(light->modelMatrix, local, light->lightProject[i]);
    }

    if (parms.parallel) {
        // For a parallel light lightCenter is a direction, taken in world space without the
        // light's axis; a zero vector becomes straight up along z. For other lights it is an
        // offset from the origin, turned by the axis.
        koVec3 dir = parms.lightCenter;
        if (dir.Normalize() == 0.0f) {
            dir.Set(0.0f, 0.0f, 1.0f);
        }
        light->worldLightOrigin = parms.origin + dir * PARALLEL_LIGHT_DISTANCE;
    } else {
        light->worldLightOrigin = parms.origin + parms.axis[0] * parms.lightCenter.x +
                                  parms.axis[1] * parms.lightCenter.y + parms.axis[2] * parms.lightCenter.z;
    }
    light->derivedLightOrigin = light->worldLightOrigin;
    light->originJittered = false;

    // The old surface and windings have to go before the new ones are stored over the same
    // pointers, since this function also runs on lights that already have a volume.
    R_FreeLightDefFrustum(light);
    light->frustumTris = R_PolytopeSurface(6, light->frustum, light->frustumWindings);

    R_MakeShadowFrustums(light);
}

// Gives the world-space planes for a set of light parameters without adding a light to a world.
// The temporary light's surface and windings are freed by hand before the planes are copied out.
void R_RenderLightFrustum(const renderLight_s& renderLight, koPlane frustum[6]) {
    koRenderLightLocal fakeLight;
    fakeLight.parms = renderLight;
    R_DeriveLightData(&fakeLight);
    R_FreeLightDefFrustum(&fakeLight);
    for (int i = 0; i < 6; i++) {
        frustum[i] = fakeLight.frustum[i];
    }
}

// The volume is the common part of six half-spaces and therefore convex, so testing the corners is
// enough for the whole winding. A corner lying exactly on a plane counts as inside.
bool WindingCompletelyInsideLight(const koWinding* w, const koRenderLightLocal* light) {
    if (w == nullptr) {
        return true;
    }
    for (int i = 0; i < w->GetNumPoints(); i++) {
        const koVec3 p((*w)[i][0], (*w)[i][1], (*w)[i][2]);
        for (int j = 0; j < 6; j++) {
            if (light->frustum[j].Distance(p) > 0.0f) {
                return false;
            }
        }
    }
    return true;
}

// Needs the light's current area references, so it must run after R_CreateLightRefs. Starting the
// list at null does not release portals claimed before; R_FreeLightDefDerivedData has to do that
// first.
void R_CreateLightDefFogPortals(koRenderLightLocal* light) {
    light->foggedPortals = nullptr;
    const koMaterial* shader = light->lightShader;
    if (shader == nullptr || !shader->IsFogLight() || shader->TestMaterialFlag(MF_NOPORTALFOG)) {
        return;
    }
    for (areaRef_t* ref = light->areaRefs; ref; ref = ref->nextOfOwner) {
        for (portal_s* p = ref->area->firstPortal; p; p = p->nextInArea) {
            interAreaPortal_s* dp = p->owner;
            // A portal has a single foggingLight and a single nextFogged link, so it can be in the
            // list of only one light and the first to claim it keeps it. This also skips the
            // second visit when the light reaches the areas on both sides.
            if (dp == nullptr || dp->foggingLight) {
                continue;
            }
            if (WindingCompletelyInsideLight(p->winding, light)) {
                dp->foggingLight = light;
                dp->nextFogged = light->foggedPortals;
                light->foggedPortals = dp;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Area references

void R_CreateEntityRefs(koRenderEntityLocal* def) {
    if (def->parms.model == nullptr && renderModelManager) {
        def->parms.model = renderModelManager->DefaultModel();
    }
    // a callback entity's model may not be built yet: its bounds stand in
    if (def->parms.callback || def->parms.model == nullptr) {
        def->referenceBounds = def->parms.bounds;
    } else {
        def->referenceBounds = def->parms.model->Bounds(&def->parms);
    }
    const koBounds& b = def->referenceBounds;
    def->globalReferenceBounds.Clear();
    // Cleared bounds have their minimum above their maximum. Such an entity gets no area
    // references, and its global bounds stay cleared.
    if (b[0][0] > b[1][0]) {
        return;
    }
    if (r_showUpdates.GetBool() &&
        (b[1][0] - b[0][0] > BIG_REFERENCE_SPAN || b[1][1] - b[0][1] > BIG_REFERENCE_SPAN)) {
        common->Printf("big entityRef: %f,%f\n", b[1][0] - b[0][0], b[1][1] - b[0][1]);
    }
    koVec3 corners[8];
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose minimum or maximum for x, y and z. For i = 5, binary 101,
        // the corner is maximum x, minimum y, maximum z.
        const koVec3 v(b[i & 1][0], b[(i >> 1) & 1][1], b[(i >> 2) & 1][2]);
        R_LocalPointToGlobal(def->modelMatrix, v, corners[i]);
    }
    // For a callback entity the global bounds stay cleared, as its real extent is not known yet;
    // its corners are still pushed into the areas below.
    if (def->parms.callback == nullptr) {
        for (const koVec3& corner : corners) {
            def->globalReferenceBounds.AddPoint(corner);
        }
    }
    // a new pass: every area is referenced once
    tr.viewNumber++;
    if (def->world) {
        def->world->PushVolumeIntoTree(def, nullptr, 8, corners);
    }
}

// Finds the light's area and links the light to the areas it reaches. It uses frustumTris and
// worldLightOrigin, so R_DeriveLightData must have run since the parameters last changed. Without
// a world it only sets areaNum to -1.
void R_CreateLightRefs(koRenderLightLocal* light) {
    const srfTriangles_s* tri = light->frustumTris;
    const int numVerts = tri ? tri->numVerts : 0;
    // The points array below has room for exactly this many corners, so the count is checked
    // before anything is copied.
    if (numVerts > MAX_LIGHT_VOLUME_POINTS) {
        common->Error("R_CreateLightRefs: %i points in frustumTris!", numVerts);
    }
    if (tri && r_showUpdates.GetBool() &&
        (tri->bounds[1][0] - tri->bounds[0][0] > BIG_REFERENCE_SPAN ||
         tri->bounds[1][1] - tri->bounds[0][1] > BIG_REFERENCE_SPAN)) {
        common->Printf("big lightRef: %f,%f\n", tri->bounds[1][0] - tri->bounds[0][0],
                       tri->bounds[1][1] - tri->bounds[0][1]);
    }

    koRenderWorldLocal* world = light->world;
    light->areaNum = -1;
    if (world) {
        light->areaNum = world->PointInArea(light->worldLightOrigin);
        // The point the light casts from can lie outside all areas, as with a parallel light whose
        // origin is moved 100000 units away. The light's placed origin is then tried instead.
        if (light->areaNum == -1) {
            light->areaNum = world->PointInArea(light->parms.origin);
        }
    }

    // a new pass: every area is referenced once
    tr.viewNumber++;

    if (world) {
        // Following the portals is used only for a shadow-casting light with a prelight model.
        // Other lights are pushed down the tree by their volume, which needs at least one corner;
        // an empty volume gets no references this way.
        if (light->parms.prelightModel && r_useLightPortalFlow.GetBool() &&
            LightCastsShadows(light->lightShader)) {
            world->FlowLightThroughPortals(light);
        } else if (numVerts > 0) {
            koVec3 points[MAX_LIGHT_VOLUME_POINTS];
            for (int i = 0; i < numVerts; i++) {
                points[i] = tri->verts[i].position;
            }
            world->PushVolumeIntoTree(nullptr, light, numVerts, points);
        }
    }

    if (s_lightRefLogCount < MAX_LOGGED_LIGHT_REFS) {
        s_lightRefLogCount++;
        int refs = 0;
        for (const areaRef_t* ref = light->areaRefs; ref; ref = ref->nextOfOwner) {
            refs++;
        }
        const renderLight_s& p = light->parms;
        common->Printf(
            "LightRefs: index=%d area=%d numAreas=%d frustumVerts=%d refs=%d shader='%s' point=%d "
            "radius=(%.1f %.1f %.1f) origin=(%.1f %.1f %.1f)\n",
            light->index, light->areaNum, world ? world->NumAreas() : -1, numVerts, refs,
            light->lightShader ? light->lightShader->GetName() : "<null>", p.pointLight ? 1 : 0,
            p.lightRadius.x, p.lightRadius.y, p.lightRadius.z, p.origin.x, p.origin.y, p.origin.z);
    }
}

// ---------------------------------------------------------------------------
// Freeing derived data

void R_FreeEntityDefDerivedData(koRenderEntityLocal* def, bool keepDecals, bool keepCachedDynamicModel) {
    // Mends a fault: freeing a played demo's joints and GUIs here left its entities without them after every
    // regenerateWorld or video restart; R_FreeDemoEntityParms frees them when the record itself goes.
    while (def->interactionHead) {
        // The loop reads the head anew each time and relies on UnlinkAndFree moving it on to the
        // next interaction.
        def->interactionHead->UnlinkAndFree();
    }
    // Only the pointer is dropped here; the cached instance is released below, and only when the
    // caller does not want to keep it.
    def->dynamicModel = nullptr;

    if (!keepDecals) {
        R_FreeEntityDefDecals(def);
        R_FreeEntityDefOverlay(def);
    }
    if (!keepCachedDynamicModel) {
        R_FreeEntityDefInstance(def);
    }
    if (def->world) {
        def->world->FreeEntityDefRefs(def);
    }
}

void R_FreeEntityDefFadedDecals(koRenderEntityLocal* def, int time) {
    // The head of the list may itself have faded, so the returned list has to replace the old one.
    def->decals = koRenderModelDecal::RemoveFadedDecals(def->decals, time);
}

// A lighter reset than R_FreeEntityDefDerivedData: the interactions stay linked and lose only
// their surfaces, and the area references are kept. The walk ends at the first empty interaction,
// so it relies on empty ones standing behind all the others in the list.
void R_ClearEntityDefDynamicModel(koRenderEntityLocal* def) {
    for (koInteraction* inter = def->interactionHead; inter && !inter->IsEmpty();
         inter = inter->nextOnEntity) {
        inter->FreeSurfaces();
    }
    def->dynamicModel = nullptr;
}

void R_FreeLightDefDerivedData(koRenderLightLocal* light) {
    // Clearing foggingLight lets another fog light claim the portal later, and leaves no portal
    // pointing at a light that may be about to go. The list must be walked before its head is
    // cleared.
    for (interAreaPortal_s* dp = light->foggedPortals; dp; dp = dp->nextFogged) {
        dp->foggingLight = nullptr;
    }
    light->foggedPortals = nullptr;
    while (light->interactionHead) {
        light->interactionHead->UnlinkAndFree();
    }
    if (light->world) {
        light->world->FreeLightDefRefs(light);
    }
    R_FreeLightDefFrustum(light);
}

// Strips all entities and lights in all worlds but leaves the definitions in their slots, so
// R_ReCreateWorldReferences can rebuild from them.
void R_FreeDerivedData() {
    for (int w = 0; w < tr.worlds.Num(); w++) {
        koRenderWorldLocal* world = static_cast<koRenderWorldLocal*>(tr.worlds[w]);
        for (int i = 0; i < world->entityDefs.Num(); i++) {
            if (koRenderEntityLocal* def = world->entityDefs[i]) {
                R_FreeEntityDefDerivedData(def, false, false);
            }
        }
        for (int i = 0; i < world->lightDefs.Num(); i++) {
            if (koRenderLightLocal* light = world->lightDefs[i]) {
                R_FreeLightDefDerivedData(light);
            }
        }
    }
}

// Frees whatever was derived from the given model in any world, including decals and the cached
// instance. The entities keep their model pointer but lose their area references, and nothing here
// makes new ones.
void R_CheckForEntityDefsUsingModel(koRenderModel* model) {
    for (int w = 0; w < tr.worlds.Num(); w++) {
        koRenderWorldLocal* world = static_cast<koRenderWorldLocal*>(tr.worlds[w]);
        for (int i = 0; i < world->entityDefs.Num(); i++) {
            koRenderEntityLocal* def = world->entityDefs[i];
            if (def && def->parms.model == model) {
                R_FreeEntityDefDerivedData(def, false, false);
            }
        }
    }
}

// Expects entities whose old references are already gone, as after R_FreeDerivedData, since it
// adds new ones without removing any. Entities only need their references back, while lights are
// freed and defined anew so that all their derived data is made again.
void R_ReCreateWorldReferences() {
    // interactions made now belong to no view
    tr.viewDef = nullptr;

    for (int w = 0; w < tr.worlds.Num(); w++) {
        koRenderWorldLocal* world = static_cast<koRenderWorldLocal*>(tr.worlds[w]);
        for (int i = 0; i < world->entityDefs.Num(); i++) {
            koRenderEntityLocal* def = world->entityDefs[i];
            if (def == nullptr) {
                continue;
            }
            // the world's own area models sit in exactly their area
            if (def->index < world->numPortalAreas) {
                world->AddEntityRefToArea(def, &world->portalAreas[def->index]);
            } else {
                R_CreateEntityRefs(def);
            }
        }
        for (int i = 0; i < world->lightDefs.Num(); i++) {
            koRenderLightLocal* light = world->lightDefs[i];
            if (light == nullptr) {
                continue;
            }
            // A copy is needed because FreeLightDef gives up the light that holds these
            // parameters. The index is reused, so the light returns under the same handle.
            const renderLight_s parms = light->parms;
            world->FreeLightDef(i);
            world->UpdateLightDef(i, &parms);
        }
    }
}

// ---------------------------------------------------------------------------
// Console commands

void R_RegenerateWorld_f(const koCmdArgs&) {
    R_FreeDerivedData();
    // what the rebuild allocates is reported
    tr.staticAllocBytes = 0;
    R_ReCreateWorldReferences();
    common->Printf("Regenerated world, staticAllocCount = %i.\n", tr.staticAllocBytes);
}

// Scales the first three shader parameters of each light in the primary world. The change is
// written into the light's own parameters, so it adds up: running it twice with 0.5 leaves a
// quarter. A factor that is not a number counts as 0 and wipes out that channel, which no later
// factor can bring back.
void R_ModulateLights_f(const koCmdArgs& args) {
    koRenderWorldLocal* world = tr.primaryWorld;
    if (world == nullptr) {
        return;
    }
    // The count includes the command's own name, so three factors make four arguments, and the
    // factors start at argument 1.
    if (args.ArgCount() != 4) {
        common->Printf("usage: modulateLights <redFloat> <greenFloat> <blueFloat>\n");
        return;
    }
    float modulate[3];
    for (int i = 0; i < 3; i++) {
        modulate[i] = ParseDecimal(args.GetArg(i + 1));
    }
    int count = 0;
    for (int i = 0; i < world->lightDefs.Num(); i++) {
        koRenderLightLocal* light = world->lightDefs[i];
        if (light == nullptr) {
            continue;
        }
        count++;
        for (int j = 0; j < 3; j++) {
            light->parms.shaderParms[j] *= modulate[j];
        }
    }
    common->Printf("modulated %i lights\n", count);
}
