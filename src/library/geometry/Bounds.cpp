/*
 * Grows and measures axis-aligned boxes, tests them against points, planes, segments and rays, and
 * builds boxes around things that move or turn. Several methods first turn the two corners into a
 * centre and half-sizes. The edge searches cast RayIntersection back towards the box from a point
 * further along the direction. Boxes for a turn merge the arcs from BoundsForPointRotation while
 * the angle is under a half turn, and use a cube about a point on the rotation axis from there on.
 */
#include "library/geometry/Bounds.h"

#include <cmath>

#include "library/math/Rotation.h"
#include "library/simd/Simd.h"

const koBounds bounds_zero(vec3_origin, vec3_origin);

bool koBounds::AddPoint(const koVec3& v) {
    bool expanded = false;
    for (int i = 0; i < 3; i++) {
        // Both sides are tested for each coordinate, not one or the other, because the first point
        // added to cleared bounds has to set minimum and maximum alike.
        if (v[i] < limit[0][i]) {
            limit[0][i] = v[i];
            expanded = true;
        }
        if (v[i] > limit[1][i]) {
            limit[1][i] = v[i];
            expanded = true;
        }
    }
    return expanded;
}

// Distance from the coordinate origin to the farthest corner. Corners (-3, 0, 0) and (1, 4, 0)
// give 3, 4 and 0, so 5.
float koBounds::GetRadius() const {
    float total = 0.0f;
    for (int i = 0; i < 3; i++) {
        const float b0 = std::fabs(limit[0][i]);
        const float b1 = std::fabs(limit[1][i]);
        const float b = b0 > b1 ? b0 : b1;
        total += b * b;
    }
    return koMath::Sqrt(total);
}

float koBounds::GetRadius(const koVec3& center) const {
    float total = 0.0f;
    for (int i = 0; i < 3; i++) {
        const float b0 = std::fabs(center[i] - limit[0][i]);
        const float b1 = std::fabs(limit[1][i] - center[i]);
        const float b = b0 > b1 ? b0 : b1;
        total += b * b;
    }
    return koMath::Sqrt(total);
}

// d1 is the centre's distance and d2 the half-size projected on the normal, so the box covers d1 -
// d2 to d1 + d2. With d2 = 2, a d1 of 5 gives 3, -5 gives -3, and 1 gives 0 because the plane cuts
// the box.
float koBounds::PlaneDistance(const koPlane& plane) const {
    const koVec3 center = (limit[0] + limit[1]) * 0.5f;
    const float d1 = plane.SignedDistance(center);
    const float d2 = std::fabs((limit[1].x - center.x) * plane.a) +
                     std::fabs((limit[1].y - center.y) * plane.b) +
                     std::fabs((limit[1].z - center.z) * plane.c);
    if (d1 - d2 > 0.0f) {
        return d1 - d2;
    }
    if (d1 + d2 < 0.0f) {
        return d1 + d2;
    }
    return 0.0f;
}

int koBounds::PlaneSide(const koPlane& plane, float epsilon) const {
    const koVec3 center = (limit[0] + limit[1]) * 0.5f;
    const float d1 = plane.SignedDistance(center);
    const float d2 = std::fabs((limit[1].x - center.x) * plane.a) +
                     std::fabs((limit[1].y - center.y) * plane.b) +
                     std::fabs((limit[1].z - center.z) * plane.c);
    if (d1 - d2 > epsilon) {
        return PS_FRONT;
    }
    if (d1 + d2 < -epsilon) {
        return PS_BACK;
    }
    return PS_CROSS;
}

float koBounds::ShortestDistance(const koVec3& point) const {
    if (ContainsPoint(point)) {
        return 0.0f;
    }
    float distance = 0.0f;
    for (int i = 0; i < 3; i++) {
        float delta;
        if (point[i] < limit[0][i]) {
            delta = limit[0][i] - point[i];
        } else if (point[i] > limit[1][i]) {
            delta = point[i] - limit[1][i];
        } else {
            delta = 0.0f;
        }
        distance += delta * delta;
    }
    return koMath::Sqrt(distance);
}

// Separating axis test with lineDir as half the segment. For a box of -1 to 1 and a segment from x
// = -4 to -2, the centres are 3 apart but the half-sizes reach only 1 + 1, so it misses. Touching
// counts as a hit.
bool koBounds::LineIntersection(const koVec3& start, const koVec3& end) const {
    const koVec3 center = (limit[0] + limit[1]) * 0.5f;
    const koVec3 extents = limit[1] - center;
    const koVec3 lineDir = (end - start) * 0.5f;
    const koVec3 lineCenter = start + lineDir;
    const koVec3 dir = lineCenter - center;
    const koVec3 ad(std::fabs(lineDir.x), std::fabs(lineDir.y), std::fabs(lineDir.z));

    if (std::fabs(dir.x) > extents.x + ad.x) {
        return false;
    }
    if (std::fabs(dir.y) > extents.y + ad.y) {
        return false;
    }
    if (std::fabs(dir.z) > extents.z + ad.z) {
        return false;
    }
    // The remaining axes are cross products of the segment with x, y and z; they reject a segment
    // that passes an edge diagonally while its own box still overlaps.
    if (std::fabs(dir.z * lineDir.y - dir.y * lineDir.z) > extents.y * ad.z + extents.z * ad.y) {
        return false;
    }
    if (std::fabs(lineDir.z * dir.x - dir.z * lineDir.x) > extents.x * ad.z + extents.z * ad.x) {
        return false;
    }
    if (std::fabs(dir.y * lineDir.x - dir.x * lineDir.y) > extents.x * ad.y + extents.y * ad.x) {
        return false;
    }
    return true;
}

// Tests the whole line through start, so scale, counted in lengths of dir, comes out negative when
// the box lies behind start.
bool koBounds::RayIntersection(const koVec3& start, const koVec3& dir, float& scale) const {
    int ax0 = -1;
    int inside = 0;
    for (int i = 0; i < 3; i++) {
        int side;
        if (start[i] < limit[0][i]) {
            side = 0;
        } else if (start[i] > limit[1][i]) {
            side = 1;
        } else {
            inside++;
            continue;
        }
        // A line parallel to these faces never reaches them. The axis is not counted as inside, so
        // the miss shows in that count or in the final range check.
        if (dir[i] == 0.0f) {
            continue;
        }
        const float f = start[i] - limit[side][i];
        // The line enters at the last of the near faces it reaches, so the largest scale wins. For
        // a box of -1 to 1, start (-3, -2, 0) and dir (1, 1, 0), x gives 2 and y, which would give
        // 1, is passed over.
        if (ax0 < 0 || std::fabs(f) > std::fabs(scale * dir[i])) {
            scale = -(f / dir[i]);
            ax0 = i;
        }
    }

    if (ax0 < 0) {
        scale = 0.0f;
        return inside == 3;
    }

    // The hit lies on the ax0 face by construction, so only the other two axes are checked;
    // testing ax0 too could fail through rounding.
    const int ax1 = (ax0 + 1) % 3;
    const int ax2 = (ax0 + 2) % 3;
    const float hit1 = start[ax1] + scale * dir[ax1];
    const float hit2 = start[ax2] + scale * dir[ax2];
    return hit1 >= limit[0][ax1] && hit1 <= limit[1][ax1] && hit2 >= limit[0][ax2] && hit2 <= limit[1][ax2];
}

// Steps out along dir by the half-diagonal and casts a ray back, hence the subtraction at the end.
// From the centre of a -1 to 1 box along x, radius is 1.732, scale 0.732 and the result x = 1.
koVec3 koBounds::FindEdgePoint(const koVec3& start, const koVec3& dir) const {
    const koVec3 center = (limit[0] + limit[1]) * 0.5f;
    const float radius = GetRadius(center);
    const koVec3 p = start + dir * radius;
    float scale = 0.0f;
    RayIntersection(p, -dir, scale);
    return p - dir * scale;
}

koVec3 koBounds::FindEdgePoint(const koVec3& dir) const {
    return FindEdgePoint((limit[0] + limit[1]) * 0.5f, dir);
}

koVec3 koBounds::FindVectorToEdge(const koVec3& start, const koVec3& dir) const {
    return FindEdgePoint(start, dir) - start;
}

koVec3 koBounds::FindVectorToEdge(const koVec3& dir) const {
    const koVec3 center = (limit[0] + limit[1]) * 0.5f;
    return FindEdgePoint(center, dir) - center;
}

void koBounds::FromTransformedBounds(const koBounds& bounds, const koVec3& origin, const koMat3& axis) {
    const koVec3 center = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
    const koVec3 extents = bounds.limit[1] - center;

    koVec3 rotatedExtents;
    for (int i = 0; i < 3; i++) {
        // Sums how far each turned half-size reaches along axis i. Half-sizes (2, 1, 3) turned 90
        // degrees about z become (1, 2, 3).
        rotatedExtents[i] = std::fabs(extents.x * axis[0][i]) + std::fabs(extents.y * axis[1][i]) +
                            std::fabs(extents.z * axis[2][i]);
    }
    const koVec3 rotatedCenter = origin + center * axis;
    limit[0] = rotatedCenter - rotatedExtents;
    limit[1] = rotatedCenter + rotatedExtents;
}

void koBounds::FromPoints(const koVec3* points, int numPoints) {
    SIMDProcessor->MinMax(limit[0], limit[1], points, numPoints);
}

void koBounds::FromPointTranslation(const koVec3& point, const koVec3& translation) {
    for (int i = 0; i < 3; i++) {
        if (translation[i] < 0.0f) {
            limit[0][i] = point[i] + translation[i];
            limit[1][i] = point[i];
        } else {
            limit[0][i] = point[i];
            limit[1][i] = point[i] + translation[i];
        }
    }
}

void koBounds::FromBoundsTranslation(const koBounds& bounds, const koVec3& origin, const koMat3& axis,
                                     const koVec3& translation) {
    // In a rotation matrix three ones on the diagonal leave zeros elsewhere, so the corners only
    // need shifting. This relies on axis being orthonormal.
    if (axis[0][0] == 1.0f && axis[1][1] == 1.0f && axis[2][2] == 1.0f) {
        limit[0] = bounds.limit[0] + origin;
        limit[1] = bounds.limit[1] + origin;
    } else {
        FromTransformedBounds(bounds, origin, axis);
    }
    for (int i = 0; i < 3; i++) {
        if (translation[i] < 0.0f) {
            limit[0][i] += translation[i];
        } else {
            limit[1][i] += translation[i];
        }
    }
}

koBounds BoundsForPointRotation(const koVec3& start, const koRotation& rotation) {
    rotation.ToMat3();
    const koVec3 end = rotation * start;
    const koVec3& rOrigin = rotation.GetOrigin();
    const koVec3& v = rotation.GetVec();
    const koVec3 origin = rOrigin + v * (v * (start - rOrigin));
    const float radiusSqr = (start - origin).LengthSqr();
    const koVec3 ts = (start - origin).Cross(v);
    const koVec3 te = (end - origin).Cross(v);

    koBounds bounds;
    for (int i = 0; i < 3; i++) {
        // ts and te lie along the arc's tangent at its two ends. A change of sign means the arc
        // passed its highest or lowest point on this axis, and under a half turn it can pass only
        // one of them.
        if ((ts[i] > 0.0f && te[i] < 0.0f) || (ts[i] < 0.0f && te[i] > 0.0f)) {
            const float v2 = v[i] * v[i];
            float reach = 0.0f;
            if (v2 < 1.0f) {
                const float r2 = radiusSqr * (1.0f - v2);
                reach = r2 > 0.0f ? koMath::Sqrt(r2) : 0.0f;
            }
            // The midpoint's side tells which extreme was passed. Turning (1, -1, 0) to (1, 1, 0)
            // about z puts the x midpoint at 1, so x runs from 1 to the radius, 1.414.
            if (0.5f * (start[i] + end[i]) - origin[i] > 0.0f) {
                bounds.limit[0][i] = start[i] < end[i] ? start[i] : end[i];
                bounds.limit[1][i] = origin[i] + reach;
            } else {
                bounds.limit[0][i] = origin[i] - reach;
                bounds.limit[1][i] = start[i] > end[i] ? start[i] : end[i];
            }
        } else if (start[i] > end[i]) {
            bounds.limit[0][i] = end[i];
            bounds.limit[1][i] = start[i];
        } else {
            bounds.limit[0][i] = start[i];
            bounds.limit[1][i] = end[i];
        }
    }
    return bounds;
}

// A point on the rotation axis keeps its distance to every point it turns, so
// a cube about it with that distance as half-size holds the whole turn.
static koBounds BoundsFullTurn(const koVec3& axisPoint, float radius) {
    const koVec3 r(radius, radius, radius);
    return koBounds(axisPoint - r, axisPoint + r);
}

static koVec3 FootOnRotationAxis(const koVec3& point, const koRotation& rotation) {
    const koVec3& v = rotation.GetVec();
    return rotation.GetOrigin() + v * (v * (point - rotation.GetOrigin()));
}

void koBounds::FromPointRotation(const koVec3& point, const koRotation& rotation) {
    // The arc method fails from a half turn on: after a full turn start and end coincide, no
    // tangent changes sign and the box would shrink to one point.
    if (std::fabs(rotation.GetAngle()) < 180.0f) {
        *this = BoundsForPointRotation(point, rotation);
        return;
    }
    const koVec3 foot = FootOnRotationAxis(point, rotation);
    *this = BoundsFullTurn(foot, (point - foot).Length());
}

void koBounds::FromBoundsRotation(const koBounds& bounds, const koVec3& origin, const koMat3& axis,
                                  const koRotation& rotation) {
    if (std::fabs(rotation.GetAngle()) < 180.0f) {
        // Throughout the turn the box is the hull of its corners, so merging the eight corner arcs
        // covers all of it.
        koBounds result = BoundsForPointRotation(bounds.limit[0] * axis + origin, rotation);
        for (int i = 1; i < 8; i++) {
            const koVec3 corner(bounds.limit[(i ^ (i >> 1)) & 1].x, bounds.limit[(i >> 1) & 1].y,
                                bounds.limit[(i >> 2) & 1].z);
            result.MergeBounds(BoundsForPointRotation(corner * axis + origin, rotation));
        }
        *this = result;
        return;
    }
    const koVec3 center = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
    const koVec3 placedCenter = center * axis + origin;
    // No point of the box is farther from foot than the centre's distance plus the half-diagonal:
    // 5 from the axis with half-sizes of 1 gives 6.732.
    const koVec3 foot = FootOnRotationAxis(placedCenter, rotation);
    // The box's own radius does not depend on its orientation.
    const float boxRadius = bounds.GetRadius(center);
    *this = BoundsFullTurn(foot, (placedCenter - foot).Length() + boxRadius);
}

void koBounds::ToPoints(koVec3 points[8]) const {
    for (int i = 0; i < 8; i++) {
        points[i].x = limit[(i ^ (i >> 1)) & 1].x;
        points[i].y = limit[(i >> 1) & 1].y;
        points[i].z = limit[(i >> 2) & 1].z;
    }
}
