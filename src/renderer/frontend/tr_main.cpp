// Placement and culling helpers of the front end, the view's matrices and
// the fixed order in which one view is turned into a draw command.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/geometry/Bounds.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

// Read as a level by the culling tests below: 0 turns them off, 1 leaves just the sphere test, 2
// and up adds the tests on the box itself.
extern koCVar r_useCulling;
extern koCVar r_useDepthBoundsTest;
extern koCVar r_znear;
extern koCVar r_jitter;
extern koCVar r_useFrustumFarDistance;
extern koCVar r_subviewOnly;

// ---------------------------------------------------------------------------
// Screen rectangles

void koScreenRect::AddPoint(float x, float y) {
    // nearbyint follows the processor's rounding mode: ties go to even
    const int ix = static_cast<int>(std::nearbyint(x));
    const int iy = static_cast<int>(std::nearbyint(y));
    // The two ends are tested independently, not as an else-if: a point added to an inverted
    // rectangle, with x1 above x2, has to move both ends to itself.
    if (ix < x1)
        x1 = static_cast<short>(ix);
    if (ix > x2)
        x2 = static_cast<short>(ix);
    if (iy < y1)
        y1 = static_cast<short>(iy);
    if (iy > y2)
        y2 = static_cast<short>(iy);
}

// ---------------------------------------------------------------------------
// Transforms

void R_AxisToModelMatrix(const koMat3& axis, const koVec3& origin, float modelMatrix[16]) {
    // Column-major layout: axis[i] fills the four floats from i * 4, so it is the world direction
    // of local axis i, and the origin lands in 12 to 14. The functions below index their matrices
    // on this layout.
    for (int i = 0; i < 3; i++) {
        modelMatrix[i * 4 + 0] = axis[i][0];
        modelMatrix[i * 4 + 1] = axis[i][1];
        modelMatrix[i * 4 + 2] = axis[i][2];
        modelMatrix[i * 4 + 3] = 0.0f;
    }
    modelMatrix[12] = origin[0];
    modelMatrix[13] = origin[1];
    modelMatrix[14] = origin[2];
    modelMatrix[15] = 1.0f;
}

// Takes the point's w as 1, so the translation is added. The input is still read after out[0] is
// written, so in and out must be different objects.
void R_LocalPointToGlobal(const float m[16], const koVec3& in, koVec3& out) {
    for (int i = 0; i < 3; i++) {
        out[i] = in[0] * m[i] + in[1] * m[4 + i] + in[2] * m[8 + i] + m[12 + i];
    }
}

// Inverts the placement by subtracting the origin and then multiplying by the transposed rotation.
// That is the true inverse just for orthonormal axes: with axes of length 2, local 1 goes to
// global 2 and comes back as 4.
void R_GlobalPointToLocal(const float m[16], const koVec3& in, koVec3& out) {
    const koVec3 t(in[0] - m[12], in[1] - m[13], in[2] - m[14]);
    out[0] = t[0] * m[0] + t[1] * m[1] + t[2] * m[2];
    out[1] = t[0] * m[4] + t[1] * m[5] + t[2] * m[6];
    out[2] = t[0] * m[8] + t[1] * m[9] + t[2] * m[10];
}

// Directions leave out the translation in 12 to 14, and their length changes with the length of
// the axes. As with points, in and out must not be the same object.
void R_LocalVectorToGlobal(const float m[16], const koVec3& in, koVec3& out) {
    for (int i = 0; i < 3; i++) {
        out[i] = in[0] * m[i] + in[1] * m[4 + i] + in[2] * m[8 + i];
    }
}

void R_GlobalVectorToLocal(const float m[16], const koVec3& in, koVec3& out) {
    out[0] = in[0] * m[0] + in[1] * m[1] + in[2] * m[2];
    out[1] = in[0] * m[4] + in[1] * m[5] + in[2] * m[6];
    out[2] = in[0] * m[8] + in[1] * m[9] + in[2] * m[10];
}

// The fourth component of the input is ignored and taken as 1; a direction with w 0 would still be
// translated here.
void R_PointTimesMatrix(const float m[16], const koVec4& in, koVec4& out) {
    for (int i = 0; i < 4; i++) {
        out[i] = in[0] * m[i] + in[1] * m[4 + i] + in[2] * m[8 + i] + m[12 + i];
    }
}

// Planes hold n * p + d = 0. Putting p = R * l + t into that gives the rotated normal and d + n *
// t, so the distance uses the global normal. With the origin at x 10, the global plane x = 11,
// stored as (1, 0, 0, -11), becomes (1, 0, 0, -1).
void R_GlobalPlaneToLocal(const float m[16], const koPlane& in, koPlane& out) {
    out[0] = in[0] * m[0] + in[1] * m[1] + in[2] * m[2];
    out[1] = in[0] * m[4] + in[1] * m[5] + in[2] * m[6];
    out[2] = in[0] * m[8] + in[1] * m[9] + in[2] * m[10];
    out[3] = in[3] + m[12] * in[0] + m[13] * in[1] + m[14] * in[2];
}

void R_LocalPlaneToGlobal(const float m[16], const koPlane& in, koPlane& out) {
    for (int i = 0; i < 3; i++) {
        out[i] = in[0] * m[i] + in[1] * m[4 + i] + in[2] * m[8 + i];
    }
    // Needs the global normal, so it has to follow the loop. This undoes R_GlobalPlaneToLocal: -1
    // - 10 gives -11 again for an origin at x 10.
    out[3] = in[3] - (out[0] * m[12] + out[1] * m[13] + out[2] * m[14]);
}

// In the column-major reading the product applies a first and b second, which is why
// R_SetViewMatrix passes the viewer matrix before the flip. The output must not be one of the
// inputs, since they are read again after its first elements are written.
void myGlMultMatrix(const float a[16], const float b[16], float out[16]) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                             a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
        }
    }
}

// Not usable in place: elements written early would be read back as input for their mirrored
// positions.
void R_TransposeGLMatrix(const float in[16], float out[16]) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out[i * 4 + j] = in[j * 4 + i];
        }
    }
}

// The koPlane outputs serve as plain four-component vectors here. The eye-space result is handed
// back as well, and dst stays undivided so that a caller can look at w first.
void R_TransformModelToClip(const koVec3& src, const float* modelMatrix, const float* projectionMatrix,
                            koPlane& eye, koPlane& dst) {
    for (int i = 0; i < 4; i++) {
        eye[i] = src[0] * modelMatrix[i] + src[1] * modelMatrix[4 + i] + src[2] * modelMatrix[8 + i] +
                 modelMatrix[12 + i];
    }
    for (int i = 0; i < 4; i++) {
        dst[i] = eye[0] * projectionMatrix[i] + eye[1] * projectionMatrix[4 + i] +
                 eye[2] * projectionMatrix[8 + i] + eye[3] * projectionMatrix[12 + i];
    }
}

// The perspective divide has no test of its own, so clip[3] must not be zero on entry. The view
// argument is unused.
void R_TransformClipToDevice(const koPlane& clip, const viewDef_s*, koVec3& normalized) {
    for (int i = 0; i < 3; i++) {
        normalized[i] = clip[i] / clip[3];
    }
}

void R_GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc) {
    // Outside R_RenderView there may be no current view, so the primary view stands in; with
    // neither, the result is zero.
    const viewDef_s* view = tr.viewDef ? tr.viewDef : tr.primaryView;
    if (view == nullptr) {
        ndc.Zero();
        return;
    }
    koPlane view4;
    koPlane clip;
    R_TransformModelToClip(global, view->worldSpace.modelViewMatrix, view->projectionMatrix, view4, clip);
    ndc[0] = clip[0] / clip[3];
    ndc[1] = clip[1] / clip[3];
    // Depth is mapped to 0..1 while x and y stay in -1..1: a clip z of -w gives 0, and +w gives 1.
    ndc[2] = (clip[2] + clip[3]) / (2.0f * clip[3]);
}

void R_TransformEyeZToWin(float srcZ, const float* projectionMatrix, float& dstZ) {
    // Just the z and w rows are needed, because R_SetupProjection leaves their x and y terms zero.
    // Eye z is negative ahead of the viewer. With a near distance of 3, srcZ -6 gives clipZ 5.994
    // - 6 = -0.006 and clipW 6, hence a depth of about 0.4995.
    const float clipZ = srcZ * projectionMatrix[2 + 2 * 4] + projectionMatrix[2 + 3 * 4];
    const float clipW = srcZ * projectionMatrix[3 + 2 * 4] + projectionMatrix[3 + 3 * 4];
    // At or behind the eye the divide would fail or flip the sign, so the depth is pinned to the
    // near end.
    if (clipW <= 0.0f) {
        dstZ = 0.0f;
    } else {
        dstZ = clipZ / clipW;
        dstZ = dstZ * 0.5f + 0.5f;
    }
}

// ---------------------------------------------------------------------------
// Culling of local bounds against world planes (positive side outside)

bool R_RadiusCullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes,
                          const koPlane* planes) {
    if (r_useCulling.GetInteger() == 0) {
        return false;
    }
    const koVec3 localOrigin = (bounds[0] + bounds[1]) * 0.5f;
    const koVec3 extent = bounds[0] - localOrigin;
    // Half the box's diagonal, the radius of the sphere around it. It is measured in local space
    // and compared with world distances, so it assumes a matrix that does not enlarge. Half sizes
    // 3, 4 and 12 give 13: a centre 14 outside a plane is culled, one 12 outside goes on to the
    // corner test.
    const float radius = koMath::Sqrt(extent.LengthSqr());
    koVec3 worldOrigin;
    R_LocalPointToGlobal(modelMatrix, localOrigin, worldOrigin);
    for (int i = 0; i < numPlanes; i++) {
        if (planes[i].Distance(worldOrigin) > radius) {
            return true;
        }
    }
    return false;
}

bool R_CornerCullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes,
                          const koPlane* planes) {
    // Unusable input answers "not culled", which costs drawing time but cannot lose a visible
    // object.
    if (r_useCulling.GetInteger() < 2 || numPlanes < 1 || numPlanes > 6 || planes == nullptr ||
        modelMatrix == nullptr) {
        return false;
    }
    koVec3 transformed[8];
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose minimum or maximum per axis: i = 5, binary 101, takes the
        // maximum x, minimum y and maximum z.
        const koVec3 v(bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]);
        R_LocalPointToGlobal(modelMatrix, v, transformed[i]);
    }
    for (int i = 0; i < numPlanes; i++) {
        int j = 0;
        for (; j < 8; j++) {
            // One corner strictly inside is enough to clear this plane; a corner exactly on it
            // counts as outside.
            if (planes[i].Distance(transformed[j]) < 0.0f) {
                break;
            }
        }
        // The box must lie wholly outside one single plane. A box that is outside the volume but
        // straddles several planes is kept, so a false result does not prove visibility.
        if (j == 8) {
            frontEndCounters.boxCullOut++;
            return true;
        }
    }
    frontEndCounters.boxCullIn++;
    return false;
}

bool R_CullLocalBox(const koBounds& bounds, const float modelMatrix[16], int numPlanes,
                    const koPlane* planes) {
    // The sphere test moves one point instead of eight, so it runs first and spares the corner
    // work for distant boxes.
    if (R_RadiusCullLocalBox(bounds, modelMatrix, numPlanes, planes)) {
        return true;
    }
    return R_CornerCullLocalBox(bounds, modelMatrix, numPlanes, planes);
}

// A quick early answer for boxes already in world space. True promises that the corner test would
// cull too; false merely means undecided, and the caller still has to run the exact test.
bool R_BoundsPlainlyOutsidePlanes(const koBounds& worldBounds, int numPlanes, const koPlane* planes) {
    // the corner test is the one that culls a box outside a plane
    if (r_useCulling.GetInteger() < 2 || numPlanes < 1 || numPlanes > 6 || planes == nullptr) {
        return false;
    }
    const koVec3 centre = (worldBounds[0] + worldBounds[1]) * 0.5f;
    const koVec3 half = worldBounds[1] - centre;
    // cleared or not a number: left to the exact test
    if (!(half[0] >= 0.0f && half[1] >= 0.0f && half[2] >= 0.0f)) {
        return false;
    }
    for (int i = 0; i < numPlanes; i++) {
        const koVec3& normal = planes[i].Normal();
        // The box's half extent along the normal, so distance - reach is the signed distance of
        // its innermost corner, found without building eight corners. For normal (1, 0, 0) and
        // half sizes of 10, a centre at distance 25 leaves that corner at 15.
        const float reach =
            std::fabs(normal[0]) * half[0] + std::fabs(normal[1]) * half[1] + std::fabs(normal[2]) * half[2];
        const float distance = planes[i].Distance(centre);
        // far above the float rounding of the corners' distances
        const float slack = 0.01f + 1e-4f * (std::fabs(distance) + std::fabs(planes[i].Dist()) + reach);
        if (distance - reach > slack) {
            return true;
        }
    }
    return false;
}

koScreenRect R_ScreenRectFromViewFrustumBounds(const koBounds& bounds) {
    koScreenRect screenRect;
    const viewDef_s* view = tr.viewDef;
    const float w = static_cast<float>(view->viewport.x2 - view->viewport.x1);
    const float h = static_cast<float>(view->viewport.y2 - view->viewport.y1);
    // Left is positive y but screen x grows to the right, so the maximum y gives the left edge.
    // With a viewport of 0..639, w is 639 and y from -0.5 to 0.5 gives columns 160 to 479.
    screenRect.x1 = static_cast<short>(std::nearbyint(0.5f * (1.0f - bounds[1].y) * w));
    screenRect.x2 = static_cast<short>(std::nearbyint(0.5f * (1.0f - bounds[0].y) * w));
    screenRect.y1 = static_cast<short>(std::nearbyint(0.5f * (1.0f + bounds[0].z) * h));
    screenRect.y2 = static_cast<short>(std::nearbyint(0.5f * (1.0f + bounds[1].z) * h));
    if (r_useDepthBoundsTest.GetInteger()) {
        // Distances ahead are positive while GL eye space looks down negative z, hence the minus
        // signs.
        R_TransformEyeZToWin(-bounds[0].x, view->projectionMatrix, screenRect.zmin);
        R_TransformEyeZToWin(-bounds[1].x, view->projectionMatrix, screenRect.zmax);
    } else {
        screenRect.zmin = 0.0f;
        screenRect.zmax = 1.0f;
    }
    return screenRect;
}

void R_ShowColoredScreenRect(const koScreenRect& rect, int colorIndex) {
    static const koVec4* const colors[8] = {&colorRed,     &colorGreen, &colorBlue,  &colorYellow,
                                            &colorMagenta, &colorCyan,  &colorWhite, &colorPurple};
    const viewDef_s* view = tr.viewDef;
    if (rect.IsEmpty() || view == nullptr || view->renderWorld == nullptr) {
        return;
    }
    // Masking keeps the index inside the table for whatever int is passed: 9 selects entry 1, and
    // -1 selects entry 7.
    reinterpret_cast<koRenderWorld*>(view->renderWorld)
        ->DebugScreenRect(*colors[colorIndex & 7], rect, view, 0);
}

// ---------------------------------------------------------------------------
// The view's matrices

// Maps the engine's eye axes (X forward, Y left, Z up) to GL eye space.
static const float s_flipMatrix[16] = {
    0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1,
};

// Jitter keeps its sequence across views and frames.
static koRandom jitterRandom(0);

// Builds the world's model-view matrix as the inverse of the viewer's placement. Clearing the
// whole struct comes first and also wipes its other fields, so anything stored in worldSpace
// before this call is lost.
void R_SetViewMatrix(viewDef_s* viewDef) {
    viewEntity_s* world = &viewDef->worldSpace;
    std::memset(world, 0, sizeof(*world));
    world->modelMatrix[0] = world->modelMatrix[5] = world->modelMatrix[10] = world->modelMatrix[15] = 1.0f;

    const koVec3& origin = viewDef->renderView.viewOrigin;
    const koMat3& axis = viewDef->renderView.viewAxis;
    float viewerMatrix[16];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            viewerMatrix[4 * j + i] = axis[i][j];
        }
        // The inverse translation is the origin measured along the view axes and negated. An eye
        // at x 100 with identity axes turns world x 110 into 10 ahead, which the flip then makes
        // eye z -10.
        viewerMatrix[12 + i] = -(origin * axis[i]);
    }
    viewerMatrix[3] = viewerMatrix[7] = viewerMatrix[11] = 0.0f;
    viewerMatrix[15] = 1.0f;
    myGlMultMatrix(viewerMatrix, s_flipMatrix, world->modelViewMatrix);
}

// Shared by the projection and the view frustum so that both use the same near distance; an
// r_znear of 4 becomes 1 when the view asks for a shrunken one.
static float R_ViewZNear(const viewDef_s* view) {
    float zNear = r_znear.GetFloat();
    if (view->renderView.shrinkZNear) {
        zNear *= 0.25f;
    }
    return zNear;
}

// Builds an off-centre perspective matrix without a far plane. It reads the viewport for the size
// of a pixel, so that must be filled in before the call.
void R_SetupProjection(viewDef_s* view) {
    float jitterx = 0.0f;
    float jittery = 0.0f;
    if (r_jitter.GetBool()) {
        jitterx = static_cast<float>(jitterRandom.NextInt() & koRandom::MAX_RAND) / 32768.0f;
        jittery = static_cast<float>(jitterRandom.NextInt() & koRandom::MAX_RAND) / 32768.0f;
    }
    const float zNear = R_ViewZNear(view);

    float ymax = zNear * std::tan(view->renderView.fovY * koMath::PI / 360.0f);
    float ymin = -ymax;
    float xmax = zNear * std::tan(view->renderView.fovX * koMath::PI / 360.0f);
    float xmin = -xmax;
    // Taken before the jitter is added. The shift moves both sides equally, so the scale in m[0]
    // and m[5] is unaffected and just the offsets in m[8] and m[9] change.
    const float width = xmax - xmin;
    const float height = ymax - ymin;

    jitterx = jitterx * width / static_cast<float>(view->viewport.x2 - view->viewport.x1 + 1);
    xmin += jitterx;
    xmax += jitterx;
    jittery = jittery * height / static_cast<float>(view->viewport.y2 - view->viewport.y1 + 1);
    ymin += jittery;
    ymax += jittery;

    float* m = view->projectionMatrix;
    // The size comes from the member array; sizeof(m) would be that of a pointer and leave most of
    // the matrix uncleared.
    std::memset(m, 0, sizeof(view->projectionMatrix));
    m[0] = 2.0f * zNear / width;
    m[5] = 2.0f * zNear / height;
    m[8] = (xmax + xmin) / width;
    m[9] = (ymax + ymin) / height;
    // a hair short of -1 keeps the infinite far plane clear of precision trouble
    m[10] = -0.999f;
    // Makes clip w the distance ahead. With m[10] and m[14], depth at distance d is 0.999 - 2 *
    // zNear / d, about -1 at the near plane and approaching 0.999 far away.
    m[11] = -1.0f;
    m[14] = -2.0f * zNear;
}

static void R_SetupViewFrustum(viewDef_s* view) {
    const koMat3& axis = view->renderView.viewAxis;
    const koVec3& origin = view->renderView.viewOrigin;

    float xs, xc, ys, yc;
    koMath::SinCos(view->renderView.fovX * 0.5f * 0.017453292f, xs, xc);
    koMath::SinCos(view->renderView.fovY * 0.5f * 0.017453292f, ys, yc);
    koPlane* planes = view->frustumPlanes;
    // The normals point out of the view, as the culling tests expect. With fovX 90, planes[0] is
    // -(0.707 forward + 0.707 left): a point ahead scores -0.707 and is inside, one to the right
    // scores +0.707 and is outside.
    planes[0].Normal() = -(xs * axis[0] + xc * axis[1]);
    planes[1].Normal() = -(xs * axis[0] - xc * axis[1]);
    planes[2].Normal() = -(ys * axis[0] + yc * axis[2]);
    planes[3].Normal() = -(ys * axis[0] - yc * axis[2]);
    planes[4].Normal() = -axis[0];
    for (int i = 0; i < 5; i++) {
        // The five planes pass through the eye itself, so planes[4] rejects what lies behind the
        // viewer, not what is nearer than the near distance.
        planes[i][3] = -(planes[i].Normal() * origin);
    }

    const float worldSize = 262144.0f;
    view->viewFrustum.SetOrigin(origin);
    view->viewFrustum.SetAxis(axis);
    const float zNear = R_ViewZNear(view);
    view->viewFrustum.SetSize(zNear, worldSize,
                              worldSize * std::tan(view->renderView.fovX * 0.5f * koMath::M_DEG2RAD),
                              worldSize * std::tan(view->renderView.fovY * 0.5f * koMath::M_DEG2RAD));
}

// Tightens the frustum to the lights and entities in the view, so it depends on the lists that
// FindViewLightsAndEntities fills and must run after it.
static void R_ConstrainViewFrustum(viewDef_s* view) {
    koBounds bounds;
    bounds.Clear();
    for (viewLight_s* vLight = view->viewLights; vLight; vLight = vLight->next) {
        if (vLight->lightDef && vLight->lightDef->frustumTris) {
            bounds.AddBounds(vLight->lightDef->frustumTris->bounds);
        }
    }
    // World-space bounds: the entity's reference bounds moved by its model
    // matrix; local bounds would constrain the frustum to the wrong place.
    for (viewEntity_s* vEntity = view->viewEntitys; vEntity; vEntity = vEntity->next) {
        if (vEntity->entityDef) {
            koBounds world;
            world.FromTransformedBounds(vEntity->entityDef->referenceBounds, vEntity->entityDef->parms.origin,
                                        vEntity->entityDef->parms.axis);
            bounds.AddBounds(world);
        }
    }
    view->viewFrustum.ConstrainToBounds(bounds);
    // Applied after the constraint, so a positive setting overrides the far distance derived from
    // the bounds.
    if (r_useFrustumFarDistance.GetFloat() > 0.0f) {
        view->viewFrustum.MoveFarDistance(r_useFrustumFarDistance.GetFloat());
    }
}

// The array holds pointers, so qsort hands over pointers to pointers. Equal keys return 0 and
// qsort is not stable: surfaces with the same sort value may come out in either order.
int R_QsortSurfaces(const void* a, const void* b) {
    const drawSurf_s* ea = *static_cast<const drawSurf_s* const*>(a);
    const drawSurf_s* eb = *static_cast<const drawSurf_s* const*>(b);
    if (ea->sort < eb->sort) {
        return -1;
    }
    if (ea->sort > eb->sort) {
        return 1;
    }
    return 0;
}

static void R_SortDrawSurfs(viewDef_s* view) {
    if (view->numDrawSurfs > 1) {
        std::qsort(view->drawSurfs, view->numDrawSurfs, sizeof(view->drawSurfs[0]), R_QsortSurfaces);
    }
}

// An empty view returns before any shared state changes. Past that point tr.viewDef names this
// view for the helpers that read it, and both exits put the former view back so that a view
// rendered inside another does not disturb it.
void R_RenderView(viewDef_s* parms) {
    if (parms->renderView.width <= 0 || parms->renderView.height <= 0) {
        return;
    }
    // Advanced before any light is visited: LightScissor compares a light's viewCount with this
    // number to tell whether its viewLight belongs to the current view.
    tr.viewNumber++;
    viewDef_s* oldView = tr.viewDef;
    tr.sortOffset = 0.0f;
    tr.viewDef = parms;

    R_SetViewMatrix(parms);
    R_SetupViewFrustum(parms);
    R_SetupProjection(parms);

    if (parms->renderWorld) {
        parms->renderWorld->FindViewLightsAndEntities();
    }
    R_ConstrainViewFrustum(parms);

    R_AddLightSurfaces(parms);
    R_AddModelSurfaces(parms);
    R_AddEffectSurfaces(parms);
    R_RemoveUnecessaryViewLights(parms);

    // Has to wait until the surfaces are added and the lights trimmed, and come before the draw
    // command is issued.
    R_SortDrawSurfs(parms);

    // The call stands first so that subviews are generated whatever r_subviewOnly says; swapping
    // the operands would skip them when it is off.
    if (R_GenerateSubViews() && r_subviewOnly.GetBool()) {
        tr.viewDef = oldView;
        return;
    }

    if (parms->renderWorld) {
        parms->renderWorld->WriteVisibleDefs(parms);
    }

    R_AddDrawViewCmd(parms);
    tr.viewDef = oldView;
}
