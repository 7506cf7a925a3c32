/*
 * Finds the shortest way for a sound to reach the listener through the portals between areas.
 * ResolveOrigin walks the areas depth first, and PortalPassPoint picks where each leg crosses a
 * portal. The best length and the last crossing point end up in the emitter's spatialDistance and
 * spatialOrigin. spatialDistance is also the limit for the search, so it must hold the greatest
 * distance of interest before the first call.
 */
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundWorldLocal.h"

namespace {

// Paths through more portals than this are not followed.
constexpr int MAX_PORTAL_DEPTH = 10;

// Multiplies the square by its inverse root: for (3, 4, 0), 25 * 0.2 = 5.
float FastLength(const koVec3& v) {
    const float sq = v.LengthSqr();
    return sq * koMath::FastInvSqrt(sq);
}

// Where the straight line from `from` to `to` passes the portal, pulled
// inside the portal's edges when the line misses it.
koVec3 PortalPassPoint(const koWinding& w, const koVec3& from, const koVec3& to) {
    koPlane plane;
    w.GetPlane(plane);
    const koVec3 normal = plane.Normal();
    const float dist = plane.d;
    const koVec3 dir = to - from;
    const float den = normal * dir;
    // The line runs parallel to the portal and has no single crossing, so the center serves.
    if (den == 0.0f) {
        return w.GetCenter();
    }
    // Solves normal * p + d = 0 along the line. With normal (1, 0, 0), d = -10, from x = 4 to x =
    // 16, t is 6 / 12 = 0.5 and p lies at x = 10.
    const float t = -(normal * from + dist) / den;
    koVec3 p = from + dir * t;
    const int n = w.GetNumPoints();
    for (int i = 0; i < n; i++) {
        const koVec3 start = w[i].ToVec3();
        const koVec3 end = w[(i + 1) % n].ToVec3();
        const koVec3 m = normal.Cross(end - start);
        const float side = (p - end) * m;
        // A positive side means p is beyond this edge. m lies in the portal's plane, so the shift
        // keeps p on it: m = (0, 4, 0) with side 8 moves p by 2 along y.
        if (side > 0.0f) {
            const float lengthSqr = m.LengthSqr();
            const float inv = koMath::InvSqrt(lengthSqr);
            p -= (m * inv) * (side * inv);
        }
    }
    return p;
}

}  // namespace

void koSoundWorldLocal::ResolveOrigin(int stackDepth, const soundPortalTrace_t* prevStack, int soundArea,
                                      float dist, const koVec3& soundOrigin, koSoundEmitterLocal* emitter) {
    // Further legs only add length, so a path already as long as the best one is dropped.
    if (dist >= emitter->spatialDistance) {
        return;
    }
    if (soundArea == listenerArea) {
        const float total = dist + FastLength(soundOrigin - listenerOrigin);
        if (total < emitter->spatialDistance) {
            emitter->spatialDistance = total;
            emitter->spatialOrigin = soundOrigin;
        }
        return;
    }
    // Tested after the arrival check, so a path that reaches the listener at exactly this depth
    // still counts.
    if (stackDepth == MAX_PORTAL_DEPTH) {
        return;
    }
    // Lives on this call's stack, which is enough because the recursion below ends before it goes
    // away.
    const soundPortalTrace_t link = {soundArea, prevStack};
    const int numPortals = renderWorld->NumPortalsInArea(soundArea);
    for (int i = 0; i < numPortals; i++) {
        const areaPortal_t portal = renderWorld->GetPortal(soundArea, i);
        // A blocked portal does not stop the sound but makes the path longer.
        const float occlusion = (portal.blockingBits & (PORTAL_BLOCK_VIEW | PORTAL_BLOCK_ATTR2)) != 0
                                    ? s_doorDistanceAdd.GetFloat()
                                    : 0.0f;
        const int otherArea = portal.areas[0] == soundArea ? portal.areas[1] : portal.areas[0];
        bool visited = false;
        // Keeps the path from circling: having gone from A through B to C, portals leading back to
        // A or B are skipped.
        for (const soundPortalTrace_t* p = prevStack; p != nullptr; p = p->prevStack) {
            if (p->portalArea == otherArea) {
                visited = true;
                break;
            }
        }
        if (visited || portal.w == nullptr) {
            continue;
        }
        // Aims at the listener from the current point; the crossing then becomes the origin of the
        // next leg.
        const koVec3 point = PortalPassPoint(*portal.w, soundOrigin, listenerOrigin);
        ResolveOrigin(stackDepth + 1, &link, otherArea, dist + FastLength(point - soundOrigin) + occlusion,
                      point, emitter);
    }
}
