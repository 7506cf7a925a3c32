// Debug drawing of a render world: every shape becomes lines, polygons or
// texts in the back end's debug queues.

#include <cmath>

#include "framework/CVarSystem.h"
#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Sphere.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/frontend/FrontEndLocal.h"

// Breaks wire shapes down into single segments: arrows, windings, circles, spheres, boxes, frusta,
// cones, axes and screen rectangles all end in DebugLine, the one place here that queues a line.
// Polygons and texts skip that step and go straight to their own back end calls. Arrows, circles
// and cones take their side directions from PerpendicularBasis, while bounds and boxes share
// DebugCorners. The only state that changes here is the arrow head table, which DebugArrow fills
// on first use and refills when r_debugArrowStep changes.
extern koCVar r_debugArrowStep;
extern koCVar r_znear;

namespace {

const koVec4 debugWhite(1.0f, 1.0f, 1.0f, 1.0f);
const koVec4 debugGreen(0.0f, 1.0f, 0.0f, 1.0f);
const koVec4 debugBlue(0.0f, 0.0f, 1.0f, 1.0f);

// Two unit vectors perpendicular to the unit vector n and to each other.
void PerpendicularBasis(const koVec3& n, koVec3& left, koVec3& up) {
    // For a unit n the split keeps the root's argument well above zero: y*y + z*z exceeds 0.49 in
    // this branch, and x*x + y*y is at least 0.51 in the other.
    if (std::fabs(n.z) > 0.7f) {
        const float lengthSqr = n.y * n.y + n.z * n.z;
        const float invLength = koMath::InvSqrt(lengthSqr);
        left.Set(0.0f, n.z * invLength, -n.y * invLength);
        up.Set(lengthSqr * invLength, -n.x * left.z, n.x * left.y);
    } else {
        const float lengthSqr = n.x * n.x + n.y * n.y;
        const float invLength = koMath::InvSqrt(lengthSqr);
        // In this branch up is the cross product of n and left. For n = (1, 0, 0), left is (0, 1,
        // 0) and up is (0, 0, 1).
        left.Set(-n.y * invLength, n.x * invLength, 0.0f);
        up.Set(-n.z * left.y, n.z * left.x, lengthSqr * invLength);
    }
}

}  // namespace

// The arrow head's directions, computed once per step: the cosine and sine
// of 0, step, 2 step ... below 360 degrees and a copy of the first. A step
// above 10 degrees gives at most 35 angles, so the tables cannot overflow.
constexpr int MAX_ARROW_ANGLES = 40;
static float arrowCos[MAX_ARROW_ANGLES];
static float arrowSin[MAX_ARROW_ANGLES];
// Step the tables were built for. It starts at 0, which no step that gets past DebugArrow's early
// return can equal, so the first arrow head fills the tables.
static int arrowStep;
static int arrowCount;  // filled entries, the copy included

void koRenderWorldLocal::DebugClear(int) {
    DebugClearLines(0);
}

// Texts expire together with the lines; polygons sit in a queue of their own and need
// DebugClearPolygons.
void koRenderWorldLocal::DebugClearLines(int time) {
    RB_ClearDebugLines(time);
    RB_ClearDebugText(time);
}

void koRenderWorldLocal::DebugClearPolygons(int time) {
    RB_ClearDebugPolygons(time);
}

void koRenderWorldLocal::DebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int lifetime,
                                   bool depthTest) {
    RB_AddDebugLine(color, start, end, lifetime, depthTest);
}

void koRenderWorldLocal::DebugArrow(const koVec4& color, const koVec3& start, const koVec3& end, int size,
                                    int lifetime) {
    // The shaft is queued before the step is checked, so a step of 10 or less still draws a plain
    // line without a head.
    DebugLine(color, start, end, lifetime, false);

    const int step = r_debugArrowStep.GetInteger();
    if (step <= 10) {
        return;
    }
    if (step != arrowStep || arrowCount == 0) {
        arrowStep = step;
        int count = 0;
        for (int a = 0; a < 360 && count < MAX_ARROW_ANGLES - 1; a += step) {
            arrowCos[count] = std::cos(a * koMath::M_DEG2RAD);
            arrowSin[count] = std::sin(a * koMath::M_DEG2RAD);
            count++;
        }
        // The copied first entry lets the drawing loop read i + 1 without wrapping and closes the
        // ring even when the step does not divide 360. A step of 100 stores 0, 100, 200, 300 and
        // the copy, so the last side spans only 60 degrees.
        arrowCos[count] = arrowCos[0];
        arrowSin[count] = arrowSin[0];
        arrowCount = count + 1;
    }

    koVec3 forward = end - start;
    forward.Normalize();
    koVec3 right, up;
    PerpendicularBasis(forward, right, up);
    // The head's base lies size units behind the tip with a radius of half of size: size 2 gives a
    // head 2 long and 2 wide.
    const koVec3 base = end - static_cast<float>(size) * forward;
    const float spread = 0.5f * static_cast<float>(size);
    for (int i = 0; i < arrowCount - 1; i++) {
        const koVec3 v1 = base + spread * (arrowCos[i] * right + arrowSin[i] * up);
        const koVec3 v2 = base + spread * (arrowCos[i + 1] * right + arrowSin[i + 1] * up);
        DebugLine(color, v1, end, lifetime, false);
        DebugLine(color, v1, v2, lifetime, false);
    }
}

void koRenderWorldLocal::DebugWinding(const koVec4& color, const koWinding& w, const koVec3& origin,
                                      const koMat3& axis, int lifetime, bool depthTest) {
    // This also keeps an empty winding from being indexed at -1 below.
    if (w.GetNumPoints() < 2) {
        return;
    }
    // Starting from the last vertex makes the first segment the closing edge. Points are rotated
    // by axis first and then moved by origin.
    koVec3 last = origin + w[w.GetNumPoints() - 1].ToVec3() * axis;
    for (int i = 0; i < w.GetNumPoints(); i++) {
        const koVec3 point = origin + w[i].ToVec3() * axis;
        DebugLine(color, last, point, lifetime, depthTest);
        last = point;
    }
}

void koRenderWorldLocal::DebugCircle(const koVec4& color, const koVec3& origin, const koVec3& dir,
                                     float radius, int numSteps, int lifetime, bool depthTest) {
    if (numSteps < 1) {
        return;
    }
    koVec3 normal = dir;
    normal.Normalize();
    koVec3 u, v;
    PerpendicularBasis(normal, u, v);
    // This is the point at angle 0. The last step reaches a full turn and comes back to it, so no
    // separate closing line is needed; 4 steps give points at 90, 180, 270 and 360 degrees.
    koVec3 last = origin + radius * u;
    for (int i = 1; i <= numSteps; i++) {
        const float a = i * koMath::TWO_PI / numSteps;
        const koVec3 point = origin + radius * (std::cos(a) * u + std::sin(a) * v);
        DebugLine(color, last, point, lifetime, depthTest);
        last = point;
    }
}

void koRenderWorldLocal::DebugSphere(const koVec4& color, const koSphere& sphere, int lifetime,
                                     bool depthTest) {
    const koVec3& origin = sphere.GetOrigin();
    const float radius = sphere.GetRadius();
    // One entry for each 15 degree step of the inner loop, 360 / 15 = 24. A finer step there needs
    // a larger array, or n runs past its end.
    koVec3 previousRing[24];
    for (koVec3& p : previousRing) {
        // All entries start at the pole, so the first ring is joined to it by spokes.
        p = origin + koVec3(0.0f, 0.0f, radius);
    }
    for (int i = 15; i <= 360; i += 15) {
        const float si = std::sin(i * koMath::M_DEG2RAD);
        const float ci = std::cos(i * koMath::M_DEG2RAD);
        // The ring's point for j = 0, where the sine is 0 and the cosine 1, so the step at j = 360
        // closes the ring.
        koVec3 last = origin + radius * koVec3(0.0f, si, ci);
        for (int n = 0, j = 15; j <= 360; j += 15, n++) {
            const float sj = std::sin(j * koMath::M_DEG2RAD);
            const float cj = std::cos(j * koMath::M_DEG2RAD);
            const koVec3 point = origin + radius * koVec3(si * sj, si * cj, ci);
            DebugLine(color, last, point, lifetime, depthTest);
            DebugLine(color, previousRing[n], point, lifetime, depthTest);
            previousRing[n] = point;
            last = point;
        }
    }
}

// Two rectangles of four corners each, joined corner to corner.
static void DebugCorners(koRenderWorldLocal* world, const koVec4& color, const koVec3 v[8], int lifetime) {
    // Draws 12 edges. The & 3 wraps the fourth corner back to the first, so each group of four
    // must run around its rectangle, and v[i] must face v[4 + i].
    for (int i = 0; i < 4; i++) {
        world->DebugLine(color, v[i], v[(i + 1) & 3], lifetime, false);
        world->DebugLine(color, v[4 + i], v[4 + ((i + 1) & 3)], lifetime, false);
        world->DebugLine(color, v[i], v[4 + i], lifetime, false);
    }
}

void koRenderWorldLocal::DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin,
                                     int lifetime) {
    if (bounds.IsCleared()) {
        return;
    }
    koVec3 v[8];
    for (int i = 0; i < 8; i++) {
        // The xor orders the corners around the rectangle: for i = 0 to 3 the x, y indices are 00,
        // 10, 11, 01. Plain binary order would make DebugCorners draw diagonals. Bit 2 of i picks
        // the z side, so v[i] and v[4 + i] differ in z alone.
        v[i] = origin + koVec3(bounds[(i ^ (i >> 1)) & 1].x, bounds[(i >> 1) & 1].y, bounds[(i >> 2) & 1].z);
    }
    DebugCorners(this, color, v, lifetime);
}

void koRenderWorldLocal::DebugBox(const koVec4& color, const koBox& box, int lifetime) {
    koVec3 v[8];
    box.ToPoints(v);
    DebugCorners(this, color, v, lifetime);
}

void koRenderWorldLocal::DebugFrustum(const koVec4& color, const koFrustum& frustum, bool showFromOrigin,
                                      int lifetime) {
    koVec3 v[8];
    frustum.ToPoints(v);
    // With a near distance of 0 the near rectangle has no extent, and the side lines below already
    // start at the origin, so both its outline and the lines from the origin are left out.
    if (frustum.GetNearDistance() > 0.0f) {
        for (int i = 0; i < 4; i++) {
            DebugLine(color, v[i], v[(i + 1) & 3], lifetime, false);
        }
        if (showFromOrigin) {
            for (int i = 0; i < 4; i++) {
                DebugLine(color, frustum.GetOrigin(), v[i], lifetime, false);
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        DebugLine(color, v[4 + i], v[4 + ((i + 1) & 3)], lifetime, false);
        DebugLine(color, v[i], v[4 + i], lifetime, false);
    }
}

void koRenderWorldLocal::DebugCone(const koVec4& color, const koVec3& apex, const koVec3& dir, float radius1,
                                   float radius2, int lifetime) {
    koVec3 axisZ = dir;
    axisZ.Normalize();
    koVec3 u, v;
    PerpendicularBasis(axisZ, u, v);
    // The unnormalized dir carries the cone's height; axisZ serves only to build the basis.
    const koVec3 top = apex + dir;
    koVec3 lastP2 = top + radius2 * u;
    // A zero radius1 makes a pointed cone, whose side lines all meet in apex. It takes 18 steps of
    // two lines, where the truncated form below takes three lines a step for its second ring.
    if (radius1 == 0.0f) {
        for (int i = 20; i <= 360; i += 20) {
            const float a = i * koMath::M_DEG2RAD;
            const koVec3 p2 = top + radius2 * (std::cos(a) * u + std::sin(a) * v);
            DebugLine(color, lastP2, p2, lifetime, false);
            DebugLine(color, p2, apex, lifetime, false);
            lastP2 = p2;
        }
        return;
    }
    koVec3 lastP1 = apex + radius1 * u;
    for (int i = 20; i <= 360; i += 20) {
        const float a = i * koMath::M_DEG2RAD;
        const koVec3 d = std::cos(a) * u + std::sin(a) * v;
        const koVec3 p1 = apex + radius1 * d;
        const koVec3 p2 = top + radius2 * d;
        DebugLine(color, lastP1, p1, lifetime, false);
        DebugLine(color, lastP2, p2, lifetime, false);
        DebugLine(color, p1, p2, lifetime, false);
        lastP1 = p1;
        lastP2 = p2;
    }
}

void koRenderWorldLocal::DebugAxis(const koVec3& origin, const koMat3& axis) {
    const koVec4* colors[3] = {&debugWhite, &debugGreen, &debugBlue};
    for (int i = 0; i < 3; i++) {
        // Each axis is drawn both ways from origin, 20 units to a side for a unit axis, in white,
        // green and blue for rows 0, 1 and 2.
        DebugArrow(*colors[i], origin, origin + 20.0f * axis[i], 2, 0);
        DebugArrow(*colors[i], origin, origin - 20.0f * axis[i], 2, 0);
    }
}

void koRenderWorldLocal::DebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime,
                                      bool depthTest) {
    RB_AddDebugPolygon(color, winding, lifeTime, depthTest);
}

void koRenderWorldLocal::DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                                  const koMat3& viewAxis, int align, int lifetime, bool depthTest) {
    RB_AddDebugText(text, origin, scale, color, viewAxis, align, lifetime, depthTest);
}

float koRenderWorldLocal::DrawTextLength(const char* text, float scale, int len) {
    return RB_DrawTextLength(text, scale, len);
}

void koRenderWorldLocal::DebugScreenRect(const koVec4& color, const koScreenRect& rect,
                                         const viewDef_s* viewDef, int) {
    if (viewDef == nullptr) {
        return;
    }
    // The rectangle is placed one unit beyond the near plane so that it is not clipped by it.
    const float d = r_znear.GetFloat() + 1.0f;
    const float tx = std::tan(viewDef->renderView.fovX * koMath::M_DEG2RAD * 0.5f);
    const float ty = std::tan(viewDef->renderView.fovY * koMath::M_DEG2RAD * 0.5f);
    const float cx = (viewDef->viewport.x2 - viewDef->viewport.x1) * 0.5f;
    const float cy = (viewDef->viewport.y2 - viewDef->viewport.y1) * 0.5f;
    // An empty or inverted viewport would mean dividing by zero or mirroring the rectangle below.
    if (cx <= 0.0f || cy <= 0.0f) {
        return;
    }
    const koVec3& viewOrigin = viewDef->renderView.viewOrigin;
    const koMat3& viewAxis = viewDef->renderView.viewAxis;
    const float px[4] = {static_cast<float>(rect.x1), static_cast<float>(rect.x2),
                         static_cast<float>(rect.x2), static_cast<float>(rect.x1)};
    const float py[4] = {static_cast<float>(rect.y1), static_cast<float>(rect.y1),
                         static_cast<float>(rect.y2), static_cast<float>(rect.y2)};
    koVec3 corners[4];
    for (int i = 0; i < 4; i++) {
        // Pixels are scaled to -1..1 around the viewport's centre, then to the view's half width
        // or half height at distance d. With a 640 wide viewport, a fovX of 90 and d = 4, px = 480
        // gives (480 - 320) / 320 = 0.5 and so 2 units. The x term is subtracted because px grows
        // against viewAxis[1], while py grows along viewAxis[2].
        corners[i] = viewOrigin + d * viewAxis[0] - (px[i] - cx) / cx * tx * d * viewAxis[1] +
                     (py[i] - cy) / cy * ty * d * viewAxis[2];
    }
    for (int i = 0; i < 4; i++) {
        DebugLine(color, corners[i], corners[(i + 1) & 3], 0, false);
    }
}
