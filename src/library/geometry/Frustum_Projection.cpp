// Projection bounds of volumes and polygons in a frustum, and of a box clipped
// to a second frustum.

#include <emmintrin.h>

#include <cmath>

#include "library/ScratchArray.h"
#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Sphere.h"
#include "library/geometry/Winding.h"

namespace {

// The frustum's four corner edges from the apex, in the order they are tested:
// the two side-plane bits that must both be reached, the signs of the left and
// up parts of the edge direction (which are also the projected y and z).
struct cornerEdge_t {
    int bits;
    float left;
    float up;
};

// Bits and signs must agree: left (1) goes with +1, right (2) with -1, up (4) with +1 and down (8)
// with -1. The entry 2 | 4 is thus the edge at y = -1, z = 1.
const cornerEdge_t cornerEdges[4] = {
    {2 | 8, -1.0f, -1.0f},
    {2 | 4, -1.0f, 1.0f},
    {1 | 8, 1.0f, -1.0f},
    {1 | 4, 1.0f, 1.0f},
};

// The two far corners (ToPoints order) bounding each side face at the far end.
const int capPointIndex[4][2] = {{0, 3}, {1, 2}, {0, 1}, {2, 3}};

// The three faces each box corner lies on (face bits 1, 2: axis 0 min, max;
// 4, 8: axis 1; 16, 32: axis 2).
const int boxCornerFaces[8] = {0x15, 0x16, 0x1a, 0x19, 0x25, 0x26, 0x2a, 0x29};

// koBounds::AddPoint without its result, where the call would cost more
// than the comparisons.
inline void AddPointInline(koBounds& b, float x, float y, float z) {
    const float v[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        if (v[i] < b.limit[0][i]) {
            b.limit[0][i] = v[i];
        }
        // A separate test, not an else branch: in empty bounds the first value has to become both
        // minimum and maximum.
        if (v[i] > b.limit[1][i]) {
            b.limit[1][i] = v[i];
        }
    }
}

// True for exactly one bit. Each corner edge needs one lateral and one vertical bit, so when
// everything outside is beyond a single plane, the corner edge step has nothing to add. Zero gives
// false, but then the bit test in that step rejects every edge.
bool SingleSidePlane(int outside) {
    return outside == 1 || outside == 2 || outside == 4 || outside == 8;
}

// The four side-plane values of frustum-space points, a lane each (left,
// right, up, down) as SidePlaneBits forms them, given extents = (leftExtent,
// leftExtent, upExtent, upExtent) and far = farDistance in every lane.
inline __m128 SidePlaneValues(__m128 p, __m128 extents, __m128 far) {
    const __m128 sumLanes = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    // One product per lane: the extent times the depth, set against the far distance times y in
    // the first two lanes and z in the last two. With both extents 1, far 2 and p = (4, 3, 0), the
    // lanes come out as -2, 10, 4, 4: only the left value is negative, as the half-width at depth
    // 4 is 2.
    const __m128 a = _mm_mul_ps(extents, _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 b = _mm_mul_ps(far, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 1, 1)));
    return _mm_or_ps(_mm_andnot_ps(sumLanes, _mm_sub_ps(a, b)), _mm_and_ps(sumLanes, _mm_add_ps(a, b)));
}

inline __m128 Abs(__m128 v) {
    // -0.0f has only the sign bit set, so the and-not clears that bit in each lane.
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

// Most boxes lie wholly beyond a side plane. When every corner of the box
// with centre c and scaled axes a0, a1, a2 (frustum space) lies beyond one
// side plane by more than any rounding of the corners, of their plane values
// and of a crossing point could make up, the edge-by-edge form culls the box
// and adds no point before it does: no corner is inside, and the crossings of
// its edges with the other side planes lie beyond that plane too, so outside
// the frustum face they cross (or behind the apex). What it leaves is the
// nearest corner's depth, set here into the empty projection from the
// corners' depths as BoxToPoints rounds them. The margin is 2^-16 of the
// values' magnitude, against rounding errors below 2^-19 of it; the argument
// takes a frustum of positive sizes whose inverse far distance is rounded
// from the far distance.
bool CulledWithMargin(const koFrustum& frustum, __m128 c, __m128 a0, __m128 a1, __m128 a2, __m128 extents,
                      __m128 far, koBounds& projection) {
    // Written as a negated conjunction so that a NaN size also fails it. Returning false only
    // sends the caller on to the full edge-by-edge form.
    if (!(frustum.leftExtent > 0.0f && frustum.upExtent > 0.0f && frustum.farDistance > 0.0f &&
          frustum.invFarDistance == 1.0f / frustum.farDistance)) {
        return false;
    }
    // The plane values are linear in the point, so a corner's value is the centre's plus or minus
    // those of the three scaled axes. The largest possible is centre + reach: with centre -10 and
    // reach 6 no corner gets above -4, so all eight are beyond the plane.
    const __m128 centre = SidePlaneValues(c, extents, far);
    const __m128 reach =
        _mm_add_ps(_mm_add_ps(Abs(SidePlaneValues(a0, extents, far)), Abs(SidePlaneValues(a1, extents, far))),
                   Abs(SidePlaneValues(a2, extents, far)));
    // Sums of absolute values, so nothing cancels and the scale bounds the size of the products
    // behind each plane value, even when the value itself comes out near zero.
    const __m128 magnitude = _mm_add_ps(_mm_add_ps(Abs(c), Abs(a0)), _mm_add_ps(Abs(a1), Abs(a2)));
    const __m128 scale =
        _mm_add_ps(_mm_mul_ps(extents, _mm_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(0, 0, 0, 0))),
                   _mm_mul_ps(far, _mm_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(2, 2, 1, 1))));
    const __m128 margin = _mm_mul_ps(scale, _mm_set1_ps(0x1p-16f));
    const __m128 beyond = _mm_cmplt_ps(_mm_add_ps(centre, reach), _mm_sub_ps(_mm_setzero_ps(), margin));
    // a margin in the normal range, so that no rounding is absolute
    if (_mm_movemask_ps(_mm_and_ps(beyond, _mm_cmpgt_ps(margin, _mm_set1_ps(1e-30f)))) == 0) {
        return false;
    }

    // The corners' depths: corner k is ((c -+ a0) -+ a1) -+ a2 with the signs
    // of BoxToPoints, a sum of negated terms giving the same bits.
    const __m128 signs0 = _mm_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f);
    // Together the two sign masks give corners 0 to 3 the signs (-,-), (+,-), (+,+), (-,+) for a0
    // and a1. An xor with -0 negates a lane and one with +0 leaves it alone.
    const __m128 signs1 = _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f);
    const __m128 x0 = _mm_shuffle_ps(a0, a0, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 x1 = _mm_shuffle_ps(a1, a1, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 x2 = _mm_shuffle_ps(a2, a2, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 side =
        _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 0, 0, 0)), _mm_xor_ps(x0, signs0)),
                   _mm_xor_ps(x1, signs1));
    const __m128 low = _mm_sub_ps(side, x2);   // corners 0 .. 3
    const __m128 high = _mm_add_ps(side, x2);  // corners 4 .. 7

    // The nearest depth as the edges (k, k + 4) lower it in turn: a corner
    // behind the apex gives 0, otherwise the least depth. The bounds come in
    // empty.
    const __m128 zero = _mm_setzero_ps();
    // Packs two four-lane masks into one, with bit k for corner k, so a test over all corners is a
    // comparison with 255.
    auto eight = [](__m128 first, __m128 second) {
        return _mm_movemask_ps(first) | _mm_movemask_ps(second) << 4;
    };
    const int positive = eight(_mm_cmpgt_ps(low, zero), _mm_cmpgt_ps(high, zero));
    const int negative = eight(_mm_cmplt_ps(low, zero), _mm_cmplt_ps(high, zero));
    // An ordered comparison of a value with itself fails only for NaN, so 255 means that all eight
    // depths are numbers.
    const int numbers = eight(_mm_cmpord_ps(low, low), _mm_cmpord_ps(high, high));
    if (positive == 255) {
        __m128 m = _mm_min_ps(low, high);
        // Folds four minimums into one: the first shuffle swaps the halves, the second swaps
        // neighbours. From (7, 3, 5, 9) the steps give (5, 3, 5, 3) and then 3 in every lane.
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        const float nearest = _mm_cvtss_f32(m);
        if (nearest < projection.limit[0].x) {
            projection.limit[0].x = nearest;
        }
    } else if (negative != 0 && numbers == 255) {
        projection.limit[0].x = 0.0f;
    } else {
        // Left for this path are depths with a zero but no negative, and those with a NaN. The
        // vector minimum treats NaN and signed zeros by operand order, so the scalar comparisons
        // are repeated instead.
        alignas(16) float depth[8];
        _mm_store_ps(depth, low);
        _mm_store_ps(depth + 4, high);
        for (int i = 0; i < 8; i++) {
            // Visits the corners as 0, 4, 1, 5, 2, 6, 3, 7, the order in which the edge loop of
            // ProjectionBounds lowers the depth. For i = 3 the index is 1 + 4 = 5.
            const float x = depth[(i >> 1) + (i & 1) * 4];
            if (x < projection.limit[0].x) {
                projection.limit[0].x = x < 0.0f ? 0.0f : x;
            }
        }
    }
    return true;
}

// The callers pass f, l and u already scaled by farDistance, leftExtent and upExtent. Fraction 1
// along the result therefore ends on the far plane, and a fraction s corresponds to a depth of s *
// farDistance.
koVec3 CornerEdgeDir(const cornerEdge_t& edge, const koVec3& f, const koVec3& l, const koVec3& u) {
    return f + l * edge.left + u * edge.up;
}

}  // namespace

void koFrustum::AddSidePlaneCrossing(int plane, const koVec3& start, const koVec3& end,
                                     koBounds& bounds) const {
    float g1, g2;
    // The plane number is the bit position in SidePlaneBits, and the values are formed the same
    // way, so their signs agree with the cull bits. Positive is the inner side.
    switch (plane) {
        case 0:
            g1 = leftExtent * start.x - farDistance * start.y;
            g2 = leftExtent * end.x - farDistance * end.y;
            break;
        case 1:
            g1 = leftExtent * start.x + farDistance * start.y;
            g2 = leftExtent * end.x + farDistance * end.y;
            break;
        case 2:
            g1 = upExtent * start.x - farDistance * start.z;
            g2 = upExtent * end.x - farDistance * end.z;
            break;
        default:
            g1 = upExtent * start.x + farDistance * start.z;
            g2 = upExtent * end.x + farDistance * end.z;
            break;
    }
    AddSidePlaneCrossing(plane, start, end, g1, g2, bounds);
}

void koFrustum::AddSidePlaneCrossing(int plane, const koVec3& start, const koVec3& end, float g1, float g2,
                                     koBounds& bounds) const {
    // Only a change of sign counts, and a start exactly on the plane is left out. Since g1 is then
    // nonzero and g2 has the other sign, the difference in the division below cannot be zero.
    if (!NotZero(g1) || koMath::FloatSignBit(g1) == koMath::FloatSignBit(g2)) {
        return;
    }
    // The value changes linearly along the line, so the crossing divides it in the ratio of the
    // end values: 6 and -2 cross at 6 / 8 = 0.75.
    const float f = g1 / (g1 - g2);
    const float px = start.x + f * (end.x - start.x);
    // The side planes continue behind the apex, where a crossing is not on the frustum. Zero must
    // go as well, because px is a divisor below; the negated form also drops NaN.
    if (!(px > 0.0f)) {
        return;
    }
    if (plane < 2) {
        const float pz = start.z + f * (end.z - start.z);
        // The crossing counts only if it lies on the face itself, between the other two side
        // planes. Its lateral position is then exactly 1 or -1, stored as such rather than
        // computed. With farDistance 100, upExtent 50, px 20 and pz 5, the half-height is 10 and
        // the stored z is 0.5.
        if (std::fabs(pz) <= px * upExtent * invFarDistance) {
            bounds.AddPoint(koVec3(px, plane == 0 ? 1.0f : -1.0f, pz * farDistance / (upExtent * px)));
        }
    } else {
        const float py = start.y + f * (end.y - start.y);
        if (std::fabs(py) <= px * leftExtent * invFarDistance) {
            bounds.AddPoint(koVec3(px, py * farDistance / (leftExtent * px), plane == 2 ? 1.0f : -1.0f));
        }
    }
}

void koFrustum::AddLocalLineToProjectionBoundsSetCull(const koVec3& start, const koVec3& end, int& startBits,
                                                      int& endBits, koBounds& bounds) const {
    // Must come before any UseCull call that shares one of these ends: this form adds the end
    // points and hands out their bits, while the other only adds crossings.
    for (int plane = 0; plane < 4; plane++) {
        AddSidePlaneCrossing(plane, start, end, bounds);
    }

    const int sBits = SidePlaneBits(start);
    const int eBits = SidePlaneBits(end);

    // No bits means the end is inside all four side planes, so it projects directly. The depth
    // test keeps the apex itself, whose bits can also be 0, out of the division.
    if (sBits == 0 && start.x > 0.0f) {
        bounds.AddPoint(koVec3(start.x, start.y * farDistance / (leftExtent * start.x),
                               start.z * farDistance / (upExtent * start.x)));
    }
    if (eBits == 0 && end.x > 0.0f) {
        bounds.AddPoint(koVec3(end.x, end.y * farDistance / (leftExtent * end.x),
                               end.z * farDistance / (upExtent * end.x)));
    }

    // The near depth follows both ends even when they are outside the side planes, and is clamped
    // to 0 behind the apex. The minimum x can therefore be set while the rest of the bounds is
    // still empty.
    if (start.x < bounds.limit[0].x) {
        bounds.limit[0].x = start.x < 0.0f ? 0.0f : start.x;
    }
    if (end.x < bounds.limit[0].x) {
        bounds.limit[0].x = end.x < 0.0f ? 0.0f : end.x;
    }

    startBits = sBits;
    endBits = eBits;
}

void koFrustum::AddLocalLineToProjectionBoundsUseCull(const koVec3& start, const koVec3& end, int startBits,
                                                      int endBits, koBounds& bounds) const {
    // Differing bits mark exactly the planes the line passes through. From bits 5 to bits 1 only
    // bit 4 changes, so only the up plane is clipped. The ends are not added here, so they must
    // already have gone through the SetCull form.
    const int crossing = startBits ^ endBits;
    if (crossing == 0) {
        return;
    }
    for (int plane = 0; plane < 4; plane++) {
        if (crossing & (1 << plane)) {
            AddSidePlaneCrossing(plane, start, end, bounds);
        }
    }
}

bool koFrustum::BoundsRayIntersection(const koBounds& bounds, const koVec3& start, const koVec3& dir,
                                      float& minFraction, float& maxFraction) const {
    // When no face is hit the fractions stay inverted, minimum above maximum, which is why callers
    // test s1 <= s2 before using them.
    minFraction = koMath::INFINITY;
    maxFraction = -koMath::INFINITY;
    const koVec3 end = start + dir;

    // Faces 0 to 2 are the minimum sides of the three axes and 3 to 5 the maximum sides; face 4 is
    // the maximum of axis 1.
    for (int face = 0; face < 6; face++) {
        const int side = face / 3;
        const int i = face % 3;
        const float h1 = start[i] - bounds.limit[side][i];
        const float h2 = end[i] - bounds.limit[side][i];
        // The line runs parallel to this face, so it has no crossing and the division would be by
        // zero.
        if (h1 == h2) {
            continue;
        }
        // The fraction is not limited to 0 .. 1: the line is taken as endless both ways. Bounds
        // behind the start give negative fractions, and bounds past the end give values above 1.
        const float f = h1 / (h1 - h2);
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        const float pj = start[j] + f * dir[j];
        const float pk = start[k] + f * dir[k];
        if (pj >= bounds.limit[0][j] && pj <= bounds.limit[1][j] && pk >= bounds.limit[0][k] &&
            pk <= bounds.limit[1][k]) {
            if (f < minFraction) {
                minFraction = f;
            }
            if (f > maxFraction) {
                maxFraction = f;
            }
        }
    }

    // True only when the start lies below every minimum and on or above every
    // maximum, which non-empty bounds never allow; callers use the fractions.
    int result = 1;
    for (int i = 0; i < 3; i++) {
        result &= koMath::FloatSignBit(start[i] - bounds.limit[0][i]) &
                  (koMath::FloatSignBit(start[i] - bounds.limit[1][i]) ^ 1);
    }
    return result != 0;
}

bool koFrustum::ProjectionBounds(const koBox& box, koBounds& projection) const {
    // Matrix times vector as koMat3 computes it, a lane per row:
    // (m[j].x * v.x + m[j].y * v.y) + m[j].z * v.z, given m's columns.
    auto columns = [](const koMat3& m, __m128 col[3]) {
        // Stores the matrix by columns so that one multiply-add chain yields all three row
        // products at once. The fourth lane is zero and is ignored.
        for (int k = 0; k < 3; k++) {
            col[k] = _mm_setr_ps(m[0][k], m[1][k], m[2][k], 0.0f);
        }
    };
    auto times = [](const __m128 col[3], const koVec3& v) {
        return _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(col[0], _mm_set1_ps(v.x)), _mm_mul_ps(col[1], _mm_set1_ps(v.y))),
            _mm_mul_ps(col[2], _mm_set1_ps(v.z)));
    };
    __m128 boxColumns[3];
    columns(box.axis, boxColumns);
    alignas(16) float apex[4];
    _mm_store_ps(apex, times(boxColumns, origin - box.center));
    const koVec3 boxOrigin(apex[0], apex[1], apex[2]);

    if (std::fabs(boxOrigin.x) <= box.extents.x && std::fabs(boxOrigin.y) <= box.extents.y &&
        std::fabs(boxOrigin.z) <= box.extents.z) {
        // The apex lies in the box: the whole cross-section at the box's depths.
        const float base = origin * axis[0];
        // No clamping here: the box surrounds the apex, so the smallest depth is zero or negative.
        float boxMin, boxMax;
        box.ProjectOntoAxis(axis[0], boxMin, boxMax);
        projection.limit[0].Set(boxMin - base, -1.0f, -1.0f);
        projection.limit[1].Set(boxMax - base, 1.0f, 1.0f);
        return true;
    }

    // Has to precede CulledWithMargin, which lowers the near depth of empty bounds.
    projection.SetEmpty();

    // The corners and their four side-plane values each, computed once and
    // four lanes at a time with the same operations, in the same order, as
    // BoxToPoints and SidePlaneBits; the edges below then only clip where a
    // sign changes. The centre is axis * (box.center - origin), the axes the
    // rows of box.axis * axis.Transpose().
    __m128 axisColumns[3];
    columns(axis, axisColumns);
    const __m128 c = times(axisColumns, box.center - origin);
    const __m128 a0 = _mm_mul_ps(times(axisColumns, box.axis[0]), _mm_set1_ps(box.extents[0]));
    const __m128 a1 = _mm_mul_ps(times(axisColumns, box.axis[1]), _mm_set1_ps(box.extents[1]));
    const __m128 a2 = _mm_mul_ps(times(axisColumns, box.axis[2]), _mm_set1_ps(box.extents[2]));
    // Lanes: left, right, up, down; differences in lanes 0 and 2, sums in 1 and 3.
    const __m128 extents = _mm_setr_ps(leftExtent, leftExtent, upExtent, upExtent);
    const __m128 far = _mm_set1_ps(farDistance);
    if (CulledWithMargin(*this, c, a0, a1, a2, extents, far, projection)) {
        return false;
    }

    const __m128 cm0 = _mm_sub_ps(c, a0);
    const __m128 cp0 = _mm_add_ps(c, a0);
    // BoxToPoints order: corners k and k + 4 differ only in the sign of a2, and the corners within
    // each group of four go round a face. The edge loops below depend on both.
    const __m128 corner[8] = {
        _mm_sub_ps(_mm_sub_ps(cm0, a1), a2), _mm_sub_ps(_mm_sub_ps(cp0, a1), a2),
        _mm_sub_ps(_mm_add_ps(cp0, a1), a2), _mm_sub_ps(_mm_add_ps(cm0, a1), a2),
        _mm_add_ps(_mm_sub_ps(cm0, a1), a2), _mm_add_ps(_mm_sub_ps(cp0, a1), a2),
        _mm_add_ps(_mm_add_ps(cp0, a1), a2), _mm_add_ps(_mm_add_ps(cm0, a1), a2),
    };
    // The aligned store instruction needs 16-byte alignment, hence alignas. The plane values are
    // kept because every edge at a corner reuses them.
    alignas(16) float xyz[8][4];
    alignas(16) float g[8][4];
    koVec3 points[8];
    int bits[8];
    for (int k = 0; k < 8; k++) {
        const __m128 p = corner[k];
        const __m128 v = SidePlaneValues(p, extents, far);
        _mm_store_ps(xyz[k], p);
        _mm_store_ps(g[k], v);
        points[k].Set(xyz[k][0], xyz[k][1], xyz[k][2]);
        // The sign mask puts lane 0 in bit 0, giving the same bits as SidePlaneBits, including a
        // set bit for a negative zero.
        bits[k] = _mm_movemask_ps(v);
    }

    auto addCrossings = [&](int s, int e, int crossing) {
        for (int plane = 0; plane < 4; plane++) {
            if (crossing & (1 << plane)) {
                AddSidePlaneCrossing(plane, points[s], points[e], g[s][plane], g[e][plane], projection);
            }
        }
    };

    // The four edges along the box's third axis, as
    // AddLocalLineToProjectionBoundsSetCull handles them.
    for (int i = 0; i < 4; i++) {
        const koVec3& start = points[i];
        const koVec3& end = points[i + 4];
        addCrossings(i, i + 4, bits[i] ^ bits[i + 4]);
        if (bits[i] == 0 && start.x > 0.0f) {
            AddPointInline(projection, start.x, start.y * farDistance / (leftExtent * start.x),
                           start.z * farDistance / (upExtent * start.x));
        }
        if (bits[i + 4] == 0 && end.x > 0.0f) {
            AddPointInline(projection, end.x, end.y * farDistance / (leftExtent * end.x),
                           end.z * farDistance / (upExtent * end.x));
        }
        if (start.x < projection.limit[0].x) {
            projection.limit[0].x = start.x < 0.0f ? 0.0f : start.x;
        }
        if (end.x < projection.limit[0].x) {
            projection.limit[0].x = end.x < 0.0f ? 0.0f : end.x;
        }
    }
    // culled keeps the bits common to all corners and outside gathers every bit seen. Corners with
    // bits 5, 4 and 6 have 4 in common, so all are beyond the up plane.
    int culled = -1;
    int outside = 0;
    for (int i = 0; i < 8; i++) {
        culled &= bits[i];
        outside |= bits[i];
    }
    // The box is out of view, yet the near depth may already have been written, so the projection
    // is not necessarily empty on false.
    if (culled) {
        return false;
    }
    // Every corner is inside the side planes and has been added above. The box is convex, so the
    // other edges cannot reach further.
    if (!outside) {
        return true;
    }

    // The remaining eight edges, first the ring of corners 0 to 3, then that of 4 to 7. Their ends
    // were handled above, so only crossings are left to add.
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) & 3;
        addCrossings(i, j, bits[i] ^ bits[j]);
    }
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) & 3;
        addCrossings(4 + i, 4 + j, bits[4 + i] ^ bits[4 + j]);
    }

    if (SingleSidePlane(outside)) {
        return true;
    }

    // The frustum's corner edges where they pass through the box.
    const koMat3 boxAxis = axis * box.axis.Transpose();
    // The frustum's axes in the box's frame, scaled so that the corner edges can be tested against
    // plain bounds of -extents to +extents.
    const koVec3 f = boxAxis[0] * farDistance;
    const koVec3 l = boxAxis[1] * leftExtent;
    const koVec3 u = boxAxis[2] * upExtent;
    const koBounds bounds(-box.extents, box.extents);
    for (const cornerEdge_t& edge : cornerEdges) {
        // A corner of the cross-section can be covered only if the box reaches past both planes
        // meeting there. This is a cheap filter; the ray test decides.
        if ((outside & edge.bits) != edge.bits) {
            continue;
        }
        float s1, s2;
        BoundsRayIntersection(bounds, boxOrigin, CornerEdgeDir(edge, f, l, u), s1, s2);
        // The first condition drops a miss, the second an entry behind the apex. With farDistance
        // 200, fractions 0.25 and 0.5 add the depths 50 and 100. Fractions above 1 are also added,
        // since the far plane does not limit the projection.
        if (s1 <= s2 && s1 >= 0.0f) {
            projection.AddPoint(koVec3(s1 * farDistance, edge.left, edge.up));
            projection.AddPoint(koVec3(s2 * farDistance, edge.left, edge.up));
        }
    }
    return true;
}

bool koFrustum::ProjectionBounds(const koBounds& bounds, koBounds& projection) const {
    return ProjectionBounds(koBox(bounds), projection);
}

bool koFrustum::ProjectionBounds(const koSphere& sphere, koBounds& projection) const {
    projection.SetEmpty();

    const koVec3 center = axis * (sphere.origin - origin);
    const float r = sphere.radius;
    const float rs = r * r;
    const float sFar = farDistance * farDistance;

    // The distance beyond the nearer of the left and right planes, times the plane normal's
    // length; the absolute value covers both planes by symmetry. Squaring avoids a root but loses
    // the sign, so d > 0 is tested first. With far 4, left 3, centre (0, 10, 0) and radius 7, d is
    // 40 and 1600 > 49 * 25, so the sphere is culled.
    float d = farDistance * std::fabs(center.y) - leftExtent * center.x;
    if (d > 0.0f && d * d > rs * (sFar + leftExtent * leftExtent)) {
        return false;
    }
    d = farDistance * std::fabs(center.z) - upExtent * center.x;
    if (d > 0.0f && d * d > rs * (sFar + upExtent * upExtent)) {
        return false;
    }

    // A sphere that passes is not measured further: the result is the whole cross-section from the
    // apex to the far plane.
    projection.limit[0].Set(0.0f, -1.0f, -1.0f);
    projection.limit[1].Set(farDistance, 1.0f, 1.0f);
    return true;
}

bool koFrustum::ProjectionBounds(const koFrustum& frustum, koBounds& projection) const {
    // With the apex inside the other frustum there is no silhouette to trace, so every direction
    // counts as covered and only the depth range is computed.
    if (!frustum.CullPoint(origin)) {
        const float base = origin * axis[0];
        float min, max;
        frustum.AxisProjection(axis[0], min, max);
        projection.limit[0].Set(min - base, -1.0f, -1.0f);
        projection.limit[1].Set(max - base, 1.0f, 1.0f);
        return true;
    }

    projection.SetEmpty();

    const koFrustum localFrustum = LocalFrustum(frustum);
    koVec3 points[8];
    localFrustum.ToPoints(points);

    int bits[8];
    for (int i = 0; i < 4; i++) {
        // The four side edges touch each of the eight corners once, so afterwards all bits are set
        // and all visible corners added.
        AddLocalLineToProjectionBoundsSetCull(points[i], points[i + 4], bits[i], bits[i + 4], projection);
    }
    int culled = -1;
    int outside = 0;
    for (int i = 0; i < 8; i++) {
        culled &= bits[i];
        outside |= bits[i];
    }
    if (culled) {
        return false;
    }
    if (!outside) {
        return true;
    }

    // At a near distance of 0 the four near corners coincide in the apex, so there are no near
    // edges to clip.
    if (frustum.nearDistance > 0.0f) {
        for (int i = 0; i < 4; i++) {
            const int j = (i + 1) & 3;
            AddLocalLineToProjectionBoundsUseCull(points[i], points[j], bits[i], bits[j], projection);
        }
    }
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) & 3;
        AddLocalLineToProjectionBoundsUseCull(points[4 + i], points[4 + j], bits[4 + i], bits[4 + j],
                                              projection);
    }

    if (SingleSidePlane(outside)) {
        return true;
    }

    // This frustum's corner edges where they pass through the other one.
    const koVec3 start = frustum.axis * (origin - frustum.origin);
    const koMat3 otherAxis = axis * frustum.axis.Transpose();
    const koVec3 f = otherAxis[0] * farDistance;
    const koVec3 l = otherAxis[1] * leftExtent;
    const koVec3 u = otherAxis[2] * upExtent;
    for (const cornerEdge_t& edge : cornerEdges) {
        if ((outside & edge.bits) != edge.bits) {
            continue;
        }
        float s1, s2;
        frustum.LocalRayIntersection(start, CornerEdgeDir(edge, f, l, u), s1, s2);
        if (s1 <= s2 && s1 >= 0.0f) {
            projection.AddPoint(koVec3(s1 * farDistance, edge.left, edge.up));
            projection.AddPoint(koVec3(s2 * farDistance, edge.left, edge.up));
        }
    }
    return true;
}

bool koFrustum::ProjectionBounds(const koWinding& winding, koBounds& projection) const {
    projection.SetEmpty();

    const int numPoints = winding.GetNumPoints();
    // An empty polygon has no points to project and would make the modulo below divide by zero.
    if (numPoints <= 0) {
        return false;
    }

    koScratchArray<koVec3, SCRATCH_POINTS> localPoints(numPoints);
    koScratchArray<int, SCRATCH_POINTS> bits(numPoints);
    for (int i = 0; i < numPoints; i++) {
        localPoints[i] = axis * (winding[i].ToVec3() - origin);
    }

    int culled = -1;
    int outside = 0;
    // Every second edge is enough to visit each point. With 5 points these are 0-1, 2-3 and 4-0,
    // where point 0 is simply handled twice; the later loop takes the edges left over, 1-2 and
    // 3-4.
    for (int i = 0; i < numPoints; i += 2) {
        const int j = (i + 1) % numPoints;
        AddLocalLineToProjectionBoundsSetCull(localPoints[i], localPoints[j], bits[i], bits[j], projection);
        culled &= bits[i] & bits[j];
        outside |= bits[i] | bits[j];
    }
    if (culled) {
        return false;
    }
    if (!outside) {
        return true;
    }

    for (int i = 1; i < numPoints; i += 2) {
        const int j = (i + 1) % numPoints;
        AddLocalLineToProjectionBoundsUseCull(localPoints[i], localPoints[j], bits[i], bits[j], projection);
    }

    if (SingleSidePlane(outside)) {
        return true;
    }

    // The frustum's corner edges where they pass through the polygon.
    koPlane plane;
    winding.GetPlane(plane);
    const koVec3 f = axis[0] * farDistance;
    const koVec3 l = axis[1] * leftExtent;
    const koVec3 u = axis[2] * upExtent;
    for (const cornerEdge_t& edge : cornerEdges) {
        if ((outside & edge.bits) != edge.bits) {
            continue;
        }
        float s;
        // A flat polygon is met at a single depth, so one point is added here instead of the entry
        // and exit pair used for volumes. The test runs in world space, where the polygon and its
        // plane are given.
        if (winding.RayIntersection(plane, origin, CornerEdgeDir(edge, f, l, u), s, false)) {
            projection.AddPoint(koVec3(s * farDistance, edge.left, edge.up));
        }
    }
    return true;
}

//===========================================================================
// Clipped projection bounds
//===========================================================================

void koFrustum::ClipFrustumToBox(const koBox& box, float fractions[4], int faces[4]) const {
    const koVec3 localOrigin = box.axis * (origin - box.center);
    const koMat3 localAxis = axis * box.axis.Transpose();
    const koVec3 f = localAxis[0] * farDistance;
    const koVec3 l = localAxis[1] * leftExtent;
    const koVec3 u = localAxis[2] * upExtent;

    koVec3 cornerVecs[4];
    // ToPoints order, so fractions[i] and faces[i] belong to side edge i of the clipped corner
    // points.
    cornerVecs[0] = f + l + u;
    cornerVecs[1] = f - l + u;
    cornerVecs[2] = f - l - u;
    cornerVecs[3] = f + l - u;

    const koBounds bounds(-box.extents, box.extents);
    // One unit beyond the near plane, as a fraction of the far distance: near 3 and far 100 give
    // 0.04. It is the lower limit of every fraction, so a cut edge still ends past its near
    // corner.
    const float minf = (nearDistance + 1.0f) * invFarDistance;

    for (int i = 0; i < 4; i++) {
        const koVec3& c = cornerVecs[i];
        float fraction = 131072.0f;
        faces[i] = 1;
        for (int k = 0; k < 3; k++) {
            // An edge parallel to this pair of faces never reaches either of them, and the
            // division would be by zero.
            if (c[k] == 0.0f) {
                continue;
            }
            // The face the edge runs towards.
            const int side = koMath::FloatSignBit(c[k]) ^ 1;
            const float g = (bounds.limit[side][k] - localOrigin[k]) / c[k];
            // The smallest fraction is the first of the three facing planes the edge reaches. The
            // first axis replaces the starting value whatever its size; later axes must be nearer.
            if (k == 0 || g < fraction) {
                fraction = g;
                // Gives the face bits used by boxCornerFaces: axis 1 towards its maximum is 4 << 1
                // = 8.
                faces[i] = (1 << (2 * k)) << side;
            }
        }
        fractions[i] = fraction > minf ? fraction : minf;
    }
}

bool koFrustum::ClipLine(const koVec3* localPoints, const koVec3* points, int first, int second,
                         koVec3& start, koVec3& end, int& startPlane, int& endPlane) const {
    // The same corners come in two frames: localPoints, in this frustum's space, decide the
    // clipping, and points, in the caller's frame, receive it. A fraction along a line is the same
    // in both, so it can be applied to either.
    const koVec3& a = localPoints[first];
    const koVec3& b = localPoints[second];
    const float leftScale = leftExtent * invFarDistance;
    const float upScale = upExtent * invFarDistance;

    startPlane = endPlane = -1;
    float scale1 = koMath::INFINITY;
    float scale2 = -koMath::INFINITY;
    int bitsA = 0;
    int bitsB = 0;

    for (int k = 0; k < 4; k++) {
        float g1, g2;
        switch (k) {
            case 0:
                g1 = leftExtent * a.x - farDistance * a.y;
                g2 = leftExtent * b.x - farDistance * b.y;
                break;
            case 1:
                g1 = leftExtent * a.x + farDistance * a.y;
                g2 = leftExtent * b.x + farDistance * b.y;
                break;
            case 2:
                g1 = upExtent * a.x - farDistance * a.z;
                g2 = upExtent * b.x - farDistance * b.z;
                break;
            default:
                g1 = upExtent * a.x + farDistance * a.z;
                g2 = upExtent * b.x + farDistance * b.z;
                break;
        }
        const int s1 = koMath::FloatSignBit(g1);
        const int s2 = koMath::FloatSignBit(g2);
        bitsA |= s1 << k;
        bitsB |= s2 << k;
        // The same crossing rule as in AddSidePlaneCrossing, so the bits and the clipping agree on
        // what counts as outside.
        if (!NotZero(g1) || s1 == s2) {
            continue;
        }
        const float f = g1 / (g1 - g2);
        const float px = a.x + f * (b.x - a.x);
        // Zero depth is accepted here, unlike in AddSidePlaneCrossing, because nothing is divided
        // by px.
        if (!(px >= 0.0f)) {
            continue;
        }
        if (k < 2) {
            if (!(std::fabs(a.z + f * (b.z - a.z)) <= px * upScale)) {
                continue;
            }
        } else if (!(std::fabs(a.y + f * (b.y - a.y)) <= px * leftScale)) {
            continue;
        }
        if (f < scale1) {
            scale1 = f;
            startPlane = k;
        }
        if (f > scale2) {
            scale2 = f;
            endPlane = k;
        }
    }

    // Both ends are inside, so the line is kept whole. No sign changed on any plane, so both plane
    // numbers are still -1, which tells the caller that neither end was cut.
    if (bitsA == 0 && bitsB == 0) {
        start = points[first];
        end = points[second];
        return true;
    }
    // No crossing was accepted and the infinities are still in place: the line misses the pyramid.
    // start and end are left unwritten.
    if (scale2 < scale1) {
        return false;
    }

    // Only an end that is outside moves. If the first end is beyond the left plane and the line
    // enters at 0.25, start becomes the point a quarter of the way along with startPlane 0, while
    // an inside second end is kept with endPlane -1.
    if (bitsA != 0) {
        start = points[first] + (points[second] - points[first]) * scale1;
    } else {
        start = points[first];
        startPlane = -1;
    }
    if (bitsB != 0) {
        end = points[first] + (points[second] - points[first]) * scale2;
    } else {
        end = points[second];
        endPlane = -1;
    }
    return true;
}

bool koFrustum::ClippedProjectionBounds(const koFrustum& clippingFrustum, const koBox& box,
                                        koBounds& projection) const {
    const koFrustum& clip = clippingFrustum;

    if (!clip.CullPoint(origin)) {
        // The apex lies in the clipping frustum: the whole cross-section over
        // the depths where the box and the clipping frustum overlap.
        const float base = origin * axis[0];
        float boxMin, boxMax, clipMin, clipMax;
        box.ProjectOntoAxis(axis[0], boxMin, boxMax);
        clip.AxisProjection(axis[0], clipMin, clipMax);
        // The overlap of the two depth ranges: the larger minimum and the smaller maximum. Box
        // depths 10 .. 50 and clip depths 0 .. 30 give 10 .. 30.
        projection.limit[0].Set((boxMin > clipMin ? boxMin : clipMin) - base, -1.0f, -1.0f);
        projection.limit[1].Set((boxMax < clipMax ? boxMax : clipMax) - base, 1.0f, 1.0f);
        return true;
    }

    projection.SetEmpty();

    float fractions[4];
    int faces[4];
    // Must run before ToClippedPoints, which takes these fractions to cut the clipping frustum's
    // side edges. The faces tell further down whether the cut end spans more than one side of the
    // box.
    clip.ClipFrustumToBox(box, fractions, faces);
    const int usedFaces = faces[0] | faces[1] | faces[2] | faces[3];

    const koFrustum localFrustum = LocalFrustum(clip);
    koVec3 clipped[8];
    localFrustum.ToClippedPoints(fractions, clipped);

    int bits[8];
    for (int i = 0; i < 4; i++) {
        AddLocalLineToProjectionBoundsSetCull(clipped[i], clipped[i + 4], bits[i], bits[i + 4], projection);
    }
    int outside = 0;
    // Near and far ends get separate masks so that each ring can be skipped on its own: when all
    // four of its corners are beyond one plane, its edges have nothing to add.
    int nearBits = -1;
    int farBits = -1;
    for (int i = 0; i < 4; i++) {
        outside |= bits[i] | bits[i + 4];
        nearBits &= bits[i];
        farBits &= bits[i + 4];
    }

    if (outside) {
        if (nearBits == 0 && clip.nearDistance > 0.0f) {
            for (int i = 0; i < 4; i++) {
                const int j = (i + 1) & 3;
                AddLocalLineToProjectionBoundsUseCull(clipped[i], clipped[j], bits[i], bits[j], projection);
            }
        }
        if (farBits == 0) {
            for (int i = 0; i < 4; i++) {
                const int j = (i + 1) & 3;
                AddLocalLineToProjectionBoundsUseCull(clipped[4 + i], clipped[4 + j], bits[4 + i],
                                                      bits[4 + j], projection);
            }
        }
    }

    // When all four edges stop at one box face, the cut end is taken as flat and its corners
    // describe it. When the faces differ, box edges can lie between those corners and reach
    // further, so they are clipped and added as well.
    const bool facesDiffer = faces[0] != faces[1] || faces[1] != faces[2] || faces[2] != faces[3];
    if ((farBits == 0 || (nearBits & farBits) != 0) && facesDiffer) {
        koVec3 clipPoints[8];
        koVec3 viewPoints[8];
        // Corner k is the same box corner in both arrays, first in the clipping frustum's space
        // for the tests, then in this frustum's space for the projection. ClipLine relies on the
        // matching order.
        BoxToPoints(clip.axis * (box.center - clip.origin), box.extents, box.axis * clip.axis.Transpose(),
                    clipPoints);
        BoxToPoints(axis * (box.center - origin), box.extents, box.axis * axis.Transpose(), viewPoints);

        const float clipLeftScale = clip.leftExtent * clip.invFarDistance;
        const float clipUpScale = clip.upExtent * clip.invFarDistance;
        int boxBits[8];
        for (int i = 0; i < 8; i++) {
            const koVec3& p = clipPoints[i];
            // A corner on none of the faces reached, or not in front of the clipping apex, counts
            // as outside on all sides. An edge from it is then skipped only if its other end has a
            // bit too, as 15 & 0 is still 0.
            if ((usedFaces & boxCornerFaces[i]) == 0 || !(p.x > 0.0f)) {
                boxBits[i] = 15;
                continue;
            }
            int b = 0;
            // The sign picks the side, as in SidePlaneBits: positive y gives 1 and negative y
            // gives 2. For p = (10, -8, 0) and a scale of 0.5 the half-width is 5, so the corner
            // gets bit 2.
            if (std::fabs(p.y) > p.x * clipLeftScale) {
                b |= 1 << koMath::FloatSignBit(p.y);
            }
            if (std::fabs(p.z) > p.x * clipUpScale) {
                b |= 4 << koMath::FloatSignBit(p.z);
            }
            boxBits[i] = b;
        }

        static const int boxEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {1, 2},
                                            {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
        for (const auto& e : boxEdges) {
            const int p = e[0];
            const int q = e[1];
            // Both ends beyond the same side of the clipping frustum: the edge cannot enter it.
            if (boxBits[p] & boxBits[q]) {
                continue;
            }
            koVec3 start, end;
            int startPlane, endPlane;
            if (!clip.ClipLine(clipPoints, viewPoints, p, q, start, end, startPlane, endPlane)) {
                continue;
            }
            int startBits, endBits;
            AddLocalLineToProjectionBoundsSetCull(start, end, startBits, endBits, projection);
            // The box edge was cut on a side face of the clipping frustum. The rim of the cut end
            // runs along that face from this point towards the face's two far corners, so those
            // two lines are clipped as well. A cut on plane 2, up, joins the point to corners 4
            // and 5.
            if (startPlane >= 0) {
                for (int c = 0; c < 2; c++) {
                    const int corner = 4 + capPointIndex[startPlane][c];
                    AddLocalLineToProjectionBoundsUseCull(clipped[corner], start, bits[corner], startBits,
                                                          projection);
                }
            }
            if (endPlane >= 0) {
                for (int c = 0; c < 2; c++) {
                    const int corner = 4 + capPointIndex[endPlane][c];
                    AddLocalLineToProjectionBoundsUseCull(clipped[corner], end, bits[corner], endBits,
                                                          projection);
                }
            }
            // Pieces of box edges can reach beyond planes that no clipped corner was beyond, so
            // their bits must count before the corner edges are selected.
            outside |= startBits | endBits;
        }
    }

    if (!SingleSidePlane(outside)) {
        // Each corner edge is tested against two volumes, so the apex and the edge directions are
        // needed in the frames of both the clipping frustum and the box. The fractions are
        // comparable because both direction sets have the same scale.
        const koVec3 clipStart = clip.axis * (origin - clip.origin);
        const koVec3 boxStart = box.axis * (origin - box.center);
        const koMat3 clipAxis = axis * clip.axis.Transpose();
        const koMat3 boxAxis = axis * box.axis.Transpose();
        const koVec3 cf = clipAxis[0] * farDistance;
        const koVec3 cl = clipAxis[1] * leftExtent;
        const koVec3 cu = clipAxis[2] * upExtent;
        const koVec3 bf = boxAxis[0] * farDistance;
        const koVec3 bl = boxAxis[1] * leftExtent;
        const koVec3 bu = boxAxis[2] * upExtent;
        const koBounds boxBounds(-box.extents, box.extents);

        for (const cornerEdge_t& edge : cornerEdges) {
            if ((outside & edge.bits) != edge.bits) {
                continue;
            }
            float s1, s2;
            clip.LocalRayIntersection(clipStart, CornerEdgeDir(edge, cf, cl, cu), s1, s2);
            if (!(s1 <= s2 && s1 >= 0.0f)) {
                continue;
            }
            float t1, t2;
            BoundsRayIntersection(boxBounds, boxStart, CornerEdgeDir(edge, bf, bl, bu), t1, t2);
            // The edge counts only where its stretch in the box overlaps its stretch in the
            // clipping frustum. The box fractions serve for this test alone, and the depths added
            // are the clipping frustum's: s 0.3 .. 0.6 with t 0.2 .. 0.4 adds 0.3 and 0.6 times
            // farDistance.
            if (!(t1 <= t2 && t2 > s1 && t1 < s2)) {
                continue;
            }
            projection.AddPoint(koVec3(s1 * farDistance, edge.left, edge.up));
            projection.AddPoint(koVec3(s2 * farDistance, edge.left, edge.up));
        }
    }
    return true;
}
