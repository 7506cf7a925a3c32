/*
 * Builds, cuts, measures, edits and merges polygons held as an ordered loop of points with texture
 * coordinates. Points run clockwise when seen from the side the normal points to, and the inside,
 * hull and merge tests depend on that order. Cutting first classifies the points against a plane,
 * then walks the loop and adds a point where an edge changes sides. The heap-backed class grows
 * its array through EnsureCapacity and ReAllocate, while the fixed class reuses the same
 * algorithms on inline storage and refuses to grow. Functions that change the loop write the
 * points and numPoints together, so numPoints is the sole measure of what is valid.
 */
#include "library/geometry/Winding.h"

#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/ScratchArray.h"
#include "library/geometry/WindingPlaneSide.h"

namespace {

// 128 * 1024 is 131072, so the full span in MAX_WORLD_SIZE is 262144.
const float MAX_WORLD_COORD = 128.0f * 1024.0f;
const float MIN_WORLD_COORD = -128.0f * 1024.0f;
const float MAX_WORLD_SIZE = MAX_WORLD_COORD - MIN_WORLD_COORD;
// IsTiny ignores edges up to this length.
const float EDGE_LENGTH = 0.2f;
// Slack in TryMerge within which a corner counts as straight rather than convex or reflex.
const float CONTINUOUS_EPSILON = 0.005f;
// How far apart the end points of two edges may be for TryMerge to treat them as shared.
const float MERGE_EPSILON = 0.1f;

// Room for the clip and split work arrays of common polygons without the heap.
const int SCRATCH_POINTS = 36;

// Point on the segment at fraction f; positions on an axial plane are snapped
// onto it so that neighbouring cuts agree exactly.
koVec5 PlaneCrossing(const koVec5& p1, const koVec5& p2, float f, const koPlane& plane) {
    // The plane holds points where normal * p + d is 0. With normal (1, 0, 0) and d = -64 the x
    // coordinate becomes exactly 64, whatever rounding f carries; with normal (-1, 0, 0) the same
    // plane has d = 64, hence the sign change between the branches.
    koVec5 mid;
    for (int j = 0; j < 3; j++) {
        if (plane.Normal()[j] == 1.0f) {
            mid[j] = -plane.d;
        } else if (plane.Normal()[j] == -1.0f) {
            mid[j] = plane.d;
        } else {
            mid[j] = p1[j] + f * (p2[j] - p1[j]);
        }
    }
    // Texture coordinates are interpolated even on axial planes, since the plane says nothing
    // about them.
    mid.s = p1.s + f * (p2.s - p1.s);
    mid.t = p1.t + f * (p2.t - p1.t);
    return mid;
}

// Distances and sides of every point, with point 0 repeated after the last.
struct PointSides {
    // One slot more than the points, so a loop can read entry i + 1 for the last point without
    // wrapping.
    koScratchArray<float, SCRATCH_POINTS + 1> dists;
    koScratchArray<unsigned char, SCRATCH_POINTS + 1> sides;
    // Indexed by PS_FRONT, PS_BACK and PS_ON, which must therefore be three distinct values from 0
    // to 2. The repeated point is not counted.
    int counts[3];

    PointSides(const koVec5* points, int numPoints, const koPlane& plane, float epsilon)
        : dists(numPoints + 1), sides(numPoints + 1) {
        // Counted in registers: a per-side counter in memory would chain every
        // point's classification to the previous one.
        int numFront = 0;
        int numBack = 0;
        for (int i = 0; i < numPoints; i++) {
            const float dot = plane.SignedDistance(points[i].ToVec3());
            // Both comparisons are strict, so a point exactly epsilon away is on the plane. With
            // epsilon 0.1, distances 0.3, 0.1 and -0.2 give front, on and back.
            const int front = dot > epsilon;
            const int back = dot < -epsilon;
            dists[i] = dot;
            sides[i] = static_cast<unsigned char>(front ? PS_FRONT : (back ? PS_BACK : PS_ON));
            numFront += front;
            numBack += back;
        }
        counts[PS_FRONT] = numFront;
        counts[PS_BACK] = numBack;
        counts[PS_ON] = numPoints - numFront - numBack;
        // An empty winding has no entry 0 to repeat.
        if (numPoints > 0) {
            sides[numPoints] = sides[0];
            dists[numPoints] = dists[0];
        }
    }
};

}  // namespace

// Texture coordinates start at zero. If room cannot be had the winding stays empty, because
// numPoints is set last.
koWinding::koWinding(const koVec3* verts, int n) : numPoints(0), points(nullptr), capacity(0) {
    if (!EnsureCapacity(n)) {
        return;
    }
    for (int i = 0; i < n; i++) {
        points[i] = koVec5(verts[i].x, verts[i].y, verts[i].z, 0.0f, 0.0f);
    }
    numPoints = n;
}

koWinding::koWinding(const koVec3& normal, float dist) : numPoints(0), points(nullptr), capacity(0) {
    BaseForPlane(normal, dist);
}

koWinding::koWinding(const koPlane& plane) : numPoints(0), points(nullptr), capacity(0) {
    BaseForPlane(plane.Normal(), plane.Dist());
}

koWinding::koWinding(const koWinding& winding) : numPoints(0), points(nullptr), capacity(0) {
    if (!EnsureCapacity(winding.numPoints)) {
        return;
    }
    for (int i = 0; i < winding.numPoints; i++) {
        points[i] = winding.points[i];
    }
    numPoints = winding.numPoints;
}

koWinding::~koWinding() {
    delete[] points;
    points = nullptr;
}

// The self check comes first because EnsureCapacity may replace the array that is about to be
// read. Existing storage is reused when it is large enough, and a failed request leaves an empty
// winding.
koWinding& koWinding::operator=(const koWinding& winding) {
    if (this == &winding) {
        return *this;
    }
    if (!EnsureCapacity(winding.numPoints)) {
        numPoints = 0;
        return *this;
    }
    if (winding.numPoints > 0) {
        std::memcpy(points, winding.points, winding.numPoints * sizeof(points[0]));
    }
    numPoints = winding.numPoints;
    return *this;
}

// Gives the memory back as well as the points; capacity must drop to zero with it, or a later
// EnsureCapacity would trust an array that is gone.
void koWinding::Clear() {
    numPoints = 0;
    capacity = 0;
    delete[] points;
    points = nullptr;
}

// Replaces the array with one of rounded size. When keep is false the old contents are dropped
// although numPoints stays, so the caller must fill the points and set the count itself.
bool koWinding::ReAllocate(int n, bool keep) {
    if (n < 0) {
        n = 0;
    }
    // Rounds up to a multiple of four: 4 stays 4 and 5 becomes 8, which saves reallocations when
    // points are added singly.
    const int rounded = (n + 3) & ~3;
    koVec5* oldPoints = points;
    points = new koVec5[rounded];
    // A smaller array keeps only the points that fit.
    if (numPoints > rounded) {
        numPoints = rounded;
    }
    if (oldPoints != nullptr) {
        if (keep) {
            std::memcpy(points, oldPoints, numPoints * sizeof(points[0]));
        }
        delete[] oldPoints;
    }
    capacity = rounded;
    return true;
}

// Makes a huge square on the plane, meant to be clipped down by other planes. The normal must be
// of unit length, and dist is measured along it from the origin, the opposite sign of a plane's d.
void koWinding::BaseForPlane(const koVec3& normal, float dist) {
    koVec3 vup;
    const float d = normal.x * normal.x + normal.y * normal.y;
    // A vertical normal has no horizontal part to turn by 90 degrees, and dividing by its length
    // would fail, so the x axis serves as the up direction.
    if (d == 0.0f) {
        vup.Set(1.0f, 0.0f, 0.0f);
    } else {
        const float inv = koMath::InvSqrt(d);
        vup.Set(-normal.y * inv, normal.x * inv, 0.0f);
    }
    // Perpendicular to both, so the two directions span the plane.
    koVec3 vright = vup.Cross(normal);
    vup *= MAX_WORLD_SIZE;
    vright *= MAX_WORLD_SIZE;

    const koVec3 org = normal * dist;
    EnsureCapacity(4);
    numPoints = 4;
    // The corner order makes GetNormal return the given normal. For normal (0, 0, 1) and dist 64,
    // vup is (1, 0, 0) and vright (0, -1, 0) before scaling, so the first corner is (262144,
    // 262144, 64).
    points[0] = koVec5(org + vup - vright, koVec2(0.0f, 0.0f));
    points[1] = koVec5(org + vup + vright, koVec2(0.0f, 0.0f));
    points[2] = koVec5(org - vup + vright, koVec2(0.0f, 0.0f));
    points[3] = koVec5(org - vup - vright, koVec2(0.0f, 0.0f));
}

// Keeps the part in front of the plane. The result is false when nothing is left, and the winding
// is then empty but its storage remains.
bool koWinding::ClipInPlace(const koPlane& plane, float epsilon, bool keepOn) {
    const PointSides ps(points, numPoints, plane, epsilon);
    const int* counts = ps.counts;

    // A winding lying entirely on the plane has no front points, so this test must come before the
    // next one, which would empty it.
    if (keepOn && counts[PS_FRONT] == 0 && counts[PS_BACK] == 0) {
        return true;
    }
    if (counts[PS_FRONT] == 0) {
        numPoints = 0;
        return false;
    }
    if (counts[PS_BACK] == 0) {
        return true;
    }

    // A plane cuts a convex loop at no more than two edges, so four spare slots are ample. Should
    // a badly concave loop fill them, the early returns leave the winding unclipped, as points is
    // not written until the end.
    const int maxPts = numPoints + 4;
    koScratchArray<koVec5, SCRATCH_POINTS + 4> newPoints(maxPts);
    int newNumPoints = 0;

    for (int i = 0; i < numPoints; i++) {
        const koVec5& p1 = points[i];
        if (newNumPoints >= maxPts) {
            return true;
        }
        // An edge that starts on the plane needs no new point, as this one already marks the
        // crossing.
        if (ps.sides[i] == PS_ON) {
            newPoints[newNumPoints++] = p1;
            continue;
        }
        if (ps.sides[i] == PS_FRONT) {
            newPoints[newNumPoints++] = p1;
        }
        if (ps.sides[i + 1] == PS_ON || ps.sides[i + 1] == ps.sides[i]) {
            continue;
        }
        if (newNumPoints >= maxPts) {
            return true;
        }
        const koVec5& p2 = i + 1 < numPoints ? points[i + 1] : points[0];
        // Points on opposite sides have distances of opposite sign, so the divisor is not zero.
        // Distances 3 and -1 give 3 / 4, three quarters of the way from p1 to p2.
        const float dot = ps.dists[i] / (ps.dists[i] - ps.dists[i + 1]);
        newPoints[newNumPoints++] = PlaneCrossing(p1, p2, dot, plane);
    }

    // The old points need not be kept, since the clipped loop is complete in newPoints.
    if (!EnsureCapacity(newNumPoints, false)) {
        return true;
    }
    numPoints = newNumPoints;
    std::memcpy(points, newPoints.Ptr(), numPoints * sizeof(points[0]));
    return true;
}

// Deletes the winding itself when nothing remains, so it must have been created with new and the
// caller must go on with the returned pointer alone.
koWinding* koWinding::Clip(const koPlane& plane, float epsilon, bool keepOn) {
    if (!ClipInPlace(plane, epsilon, keepOn)) {
        delete this;
        return nullptr;
    }
    return this;
}

// Leaves this winding alone and hands out new ones that the caller must delete. A side that gets
// nothing is set to null, so both are set just for PS_CROSS.
int koWinding::Split(const koPlane& plane, float epsilon, koWinding** front, koWinding** back) const {
    const PointSides ps(points, numPoints, plane, epsilon);
    const int* counts = ps.counts;

    *front = *back = nullptr;

    // With the whole loop on the plane there is no side to measure, so facing decides: the copy
    // goes to the front if both normals point the same way, otherwise to the back.
    if (counts[PS_FRONT] == 0 && counts[PS_BACK] == 0) {
        koPlane windingPlane;
        GetPlane(windingPlane);
        if (windingPlane.Normal() * plane.Normal() > 0.0f) {
            *front = Copy();
            return PS_FRONT;
        }
        *back = Copy();
        return PS_BACK;
    }
    if (counts[PS_FRONT] == 0) {
        *back = Copy();
        return PS_BACK;
    }
    if (counts[PS_BACK] == 0) {
        *front = Copy();
        return PS_FRONT;
    }

    const int maxPts = numPoints + 4;
    koWinding* f = new koWinding(maxPts);
    koWinding* b = new koWinding(maxPts);
    // Writes straight into the array without growing it, so the limit here must match the size
    // both windings were created with.
    auto append = [&](koWinding* w, const koVec5& p) {
        if (w->numPoints >= maxPts) {
            delete f;
            delete b;
            koLib::common->FatalError("koWinding::Split: points exceeded estimate.");
        }
        w->points[w->numPoints++] = p;
    };

    for (int i = 0; i < numPoints; i++) {
        const koVec5& p1 = points[i];
        // A point on the plane belongs to both halves, which keeps them joined without a gap.
        if (ps.sides[i] == PS_ON) {
            append(f, p1);
            append(b, p1);
            continue;
        }
        if (ps.sides[i] == PS_FRONT) {
            append(f, p1);
        } else if (ps.sides[i] == PS_BACK) {
            append(b, p1);
        }
        if (ps.sides[i + 1] == PS_ON || ps.sides[i + 1] == ps.sides[i]) {
            continue;
        }
        const koVec5& p2 = i + 1 < numPoints ? points[i + 1] : points[0];
        koVec5 mid;
        // The crossing is computed from the front point towards the back point in either walking
        // direction. Two polygons that share an edge walk it in opposite directions, and the fixed
        // order gives them the same rounding. Distances 3 and -1 yield 0.75 from the front end
        // both ways.
        if (ps.sides[i] == PS_FRONT) {
            const float dot = ps.dists[i] / (ps.dists[i] - ps.dists[i + 1]);
            mid = PlaneCrossing(p1, p2, dot, plane);
        } else {
            const float dot = ps.dists[i + 1] / (ps.dists[i + 1] - ps.dists[i]);
            mid = PlaneCrossing(p2, p1, dot, plane);
        }
        append(f, mid);
        append(b, mid);
    }

    *front = f;
    *back = b;
    return PS_CROSS;
}

koWinding* koWinding::Copy() const {
    koWinding* w = new koWinding(numPoints);
    if (numPoints > 0) {
        std::memcpy(w->points, points, numPoints * sizeof(points[0]));
    }
    w->numPoints = numPoints;
    return w;
}

// Turning the order round flips the normal that GetNormal derives. The caller owns the new
// winding.
koWinding* koWinding::Reverse() const {
    koWinding* w = new koWinding(numPoints);
    for (int i = 0; i < numPoints; i++) {
        w->points[numPoints - i - 1] = points[i];
    }
    w->numPoints = numPoints;
    return w;
}

void koWinding::ReverseSelf() {
    // Swaps pairs from the outside in; with five points it swaps 0 with 4 and 1 with 3, and point
    // 2 stays in the middle.
    for (int i = 0; i < (numPoints >> 1); i++) {
        const koVec5 v = points[i];
        points[i] = points[numPoints - i - 1];
        points[numPoints - i - 1] = v;
    }
}

// Runs the cheap tests for count and area first, then tests each point for world range, distance
// to the plane, edge length and convexity. It stops at the first failure, and print adds a message
// naming it.
bool koWinding::Check(bool print) const {
    if (numPoints < 3) {
        if (print) {
            koLib::common->Printf("koWinding::Check: only %i points.", numPoints);
        }
        return false;
    }

    const float area = GetArea();
    if (area < 1.0f) {
        if (print) {
            koLib::common->Printf("koWinding::Check: tiny area: %f", area);
        }
        return false;
    }

    koPlane plane;
    GetPlane(plane);

    for (int i = 0; i < numPoints; i++) {
        const koVec3& p1 = points[i].ToVec3();

        for (int j = 0; j < 3; j++) {
            if (p1[j] >= MAX_WORLD_COORD || p1[j] <= MIN_WORLD_COORD) {
                if (print) {
                    // Adding j to 'X' prints X, Y or Z.
                    koLib::common->Printf("koWinding::Check: point %d outside world %c-axis: %f", i, 'X' + j,
                                          p1[j]);
                }
                return false;
            }
        }

        const float d = plane.SignedDistance(p1);
        if (d < -0.1f || d > 0.1f) {
            if (print) {
                koLib::common->Printf("koWinding::Check: point %d off plane.", i);
            }
            return false;
        }

        const koVec3& p2 = points[(i + 1) % numPoints].ToVec3();
        const koVec3 dir = p2 - p1;
        // Also guards the unit normal below, which needs an edge with some length.
        if (dir.Length() < 0.1f) {
            if (print) {
                koLib::common->Printf("koWinding::Check: edge %d is degenerate.", i);
            }
            return false;
        }

        // Points out of the polygon, so for a convex loop the other points lie behind this edge.
        // The 0.1 added to the edge distance forgives small bulges.
        koVec3 edgenormal = plane.Normal().Cross(dir);
        edgenormal.MakeUnit();
        const float edgedist = p1 * edgenormal + 0.1f;

        for (int j = 0; j < numPoints; j++) {
            if (j == i) {
                continue;
            }
            if (points[j].ToVec3() * edgenormal > edgedist) {
                if (print) {
                    koLib::common->Printf("koWinding::Check: non-convex.");
                }
                return false;
            }
        }
    }
    return true;
}

// Fans triangles out from point 0. A cross product's length is twice the triangle's area, hence
// the final halving: a 2 by 2 square sums 4 + 4 and returns 4. With fewer than three points the
// loop does not run and the area is 0.
float koWinding::GetArea() const {
    float total = 0.0f;
    for (int i = 2; i < numPoints; i++) {
        const koVec3 d1 = points[i - 1].ToVec3() - points[0].ToVec3();
        const koVec3 d2 = points[i].ToVec3() - points[0].ToVec3();
        total += d1.Cross(d2).Length();
    }
    return total * 0.5f;
}

// Averages the corners, not the area, so extra points pull it towards their edge. The square from
// (0, 0) to (4, 4) gives (2, 2), but with (2, 0) added as a fifth point y drops to 8 / 5 = 1.6.
koVec3 koWinding::GetCenter() const {
    // An empty winding has no centre; the origin keeps callers finite.
    if (numPoints == 0) {
        return vec3_origin;
    }
    koVec3 center(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < numPoints; i++) {
        center += points[i].ToVec3();
    }
    center *= 1.0f / numPoints;
    return center;
}

float koWinding::GetRadius(const koVec3& center) const {
    float radius = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        // Compares squared distances so that one square root at the end is enough.
        const float r = (points[i].ToVec3() - center).LengthSqr();
        if (r > radius) {
            radius = r;
        }
    }
    return koMath::Sqrt(radius);
}

koVec3 koWinding::GetNormal() const {
    if (numPoints < 3) {
        return vec3_origin;
    }
    // Using the centre in place of a third corner still works when the loop begins with several
    // points on one line, because the centre of a convex polygon lies off its edges.
    const koVec3 center = GetCenter();
    const koVec3 v1 = points[0].ToVec3() - center;
    const koVec3 v2 = points[1].ToVec3() - center;
    // The second point comes first in the product because the loop is clockwise as seen from the
    // normal's tip.
    koVec3 normal = v2.Cross(v1);
    normal.MakeUnit();
    return normal;
}

// Returns dist so that normal * p equals dist on the plane, without snapping the normal. The
// koPlane overload stores the negated value in d.
void koWinding::GetPlane(koVec3& normal, float& dist) const {
    if (numPoints < 3) {
        normal.Zero();
        dist = 0.0f;
        return;
    }
    normal = GetNormal();
    dist = normal * points[0].ToVec3();
}

void koWinding::GetPlane(koPlane& plane) const {
    if (numPoints < 3) {
        plane.Zero();
        return;
    }
    koVec3 normal = GetNormal();
    // Snapping comes before d is computed, so the plane still passes through point 0. An exactly
    // axial normal is also what PlaneCrossing tests for.
    normal.SnapAxialNormal();
    plane.SetNormal(normal);
    plane.d = -(normal * points[0].ToVec3());
}

void koWinding::GetBounds(koBounds& bounds) const {
    // Starts from empty bounds, which an empty winding leaves as they are.
    bounds.SetEmpty();
    for (int i = 0; i < numPoints; i++) {
        bounds.AddPoint(points[i].ToVec3());
    }
}

// Needs three edges longer than EDGE_LENGTH to count as a real polygon, so a long sliver with two
// such edges is tiny, as is a winding of fewer than three points.
bool koWinding::IsTiny() const {
    int edges = 0;
    for (int i = 0; i < numPoints; i++) {
        const koVec3 delta = points[(i + 1) % numPoints].ToVec3() - points[i].ToVec3();
        if (delta.Length() > EDGE_LENGTH) {
            if (++edges == 3) {
                return false;
            }
        }
    }
    return true;
}

// Finds loops that reach the world limits, such as the square from BaseForPlane before it has been
// cut down on its sides.
bool koWinding::IsHuge() const {
    for (int i = 0; i < numPoints; i++) {
        for (int j = 0; j < 3; j++) {
            if (points[i][j] <= MIN_WORLD_COORD || points[i][j] >= MAX_WORLD_COORD) {
                return true;
            }
        }
    }
    return false;
}

void koWinding::Print() const {
    for (int i = 0; i < numPoints; i++) {
        koLib::common->Printf("(%5.1f, %5.1f, %5.1f)\n", points[i][0], points[i][1], points[i][2]);
    }
}

float koWinding::PlaneDistance(const koPlane& plane) const {
    // The shared helper needs just the number of points and a way to get the distance of point i,
    // so it does not depend on how points are stored.
    return Winding_PlaneDistance(numPoints, [&](int i) { return plane.SignedDistance(points[i].ToVec3()); });
}

int koWinding::PlaneSide(const koPlane& plane, float epsilon) const {
    return Winding_PlaneSide(numPoints, epsilon,
                             [&](int i) { return plane.SignedDistance(points[i].ToVec3()); });
}

// Tests the points of this winding against the second plane and those of w2 against the first. One
// point more than 0.2 in front is enough for true. The distances follow normal * p = dist, as
// GetPlane with a separate dist returns them.
bool koWinding::PlanesConcave(const koWinding& w2, const koVec3& normal1, const koVec3& normal2, float dist1,
                              float dist2) const {
    for (int i = 0; i < numPoints; i++) {
        if (normal2 * points[i].ToVec3() - dist2 > 0.2f) {
            return true;
        }
    }
    for (int i = 0; i < w2.numPoints; i++) {
        if (normal1 * w2.points[i].ToVec3() - dist1 > 0.2f) {
            return true;
        }
    }
    return false;
}

// Checks the point against the inward side of each edge. It does not check the distance to the
// plane, so the caller must pass a point already on it.
bool koWinding::PointInside(const koVec3& normal, const koVec3& point, float epsilon) const {
    for (int i = 0; i < numPoints; i++) {
        const koVec3 dir = points[(i + 1) % numPoints].ToVec3() - points[i].ToVec3();
        const koVec3 pointvec = point - points[i].ToVec3();
        // Points inwards and keeps the length of the edge, so epsilon is compared with distance
        // times edge length: for an edge 64 long, 0.1 allows about 0.0016 units outside.
        const koVec3 n = dir.Cross(normal);
        if (pointvec * n < -epsilon) {
            return false;
        }
    }
    return true;
}

bool koWinding::LineIntersection(const koPlane& windingPlane, const koVec3& start, const koVec3& end,
                                 bool backFaceCull) const {
    const float front = windingPlane.SignedDistance(start);
    const float back = windingPlane.SignedDistance(end);

    // A segment that just touches the plane has a distance of 0 and passes both tests.
    if (front > 0.0f && back > 0.0f) {
        return false;
    }
    if (front < 0.0f && back < 0.0f) {
        return false;
    }
    if (backFaceCull && front < 0.0f) {
        return false;
    }

    koVec3 mid;
    // A segment almost parallel to the plane would divide by nearly zero, so its end point stands
    // in for the crossing.
    if (std::fabs(front - back) < 0.0001f) {
        mid = end;
    } else {
        // Distances 6 and -2 give 6 / 8, so the crossing lies at 0.75 of the segment.
        const float frac = front / (front - back);
        mid = start + (end - start) * frac;
    }
    return PointInside(windingPlane.Normal(), mid, 0.0f);
}

// Tests the infinite line through start, so the polygon may lie behind it, and scale is then
// negative. On a hit, start + dir * scale is the point on the plane, measured in lengths of dir.
bool koWinding::RayIntersection(const koPlane& windingPlane, const koVec3& start, const koVec3& dir,
                                float& scale, bool backFaceCull) const {
    scale = 0.0f;
    bool lastSide = false;
    for (int i = 0; i < numPoints; i++) {
        const koVec3 a = points[(i + 1) % numPoints].ToVec3() - start;
        const koVec3 b = points[i].ToVec3() - start;
        // The sign tells on which side of the edge the line passes. Inside a convex loop it is the
        // same for the whole walk, so the first change means a miss.
        const bool side = dir * a.Cross(b) > 0.0f;
        if (i > 0 && side != lastSide) {
            return false;
        }
        lastSide = side;
    }
    if (!backFaceCull || lastSide) {
        const float den = dir * windingPlane.Normal();
        // A direction parallel to the plane has no single crossing, and scale stays 0.
        if (den != 0.0f) {
            scale = -windingPlane.SignedDistance(start) / den;
        }
        return true;
    }
    return false;
}

float koWinding::TriangleArea(const koVec3& a, const koVec3& b, const koVec3& c) {
    const koVec3 v1 = b - a;
    const koVec3 v2 = c - a;
    return 0.5f * v1.Cross(v2).Length();
}

//===========================================================================
// Editing, convex hulls and merging
//===========================================================================

void koWinding::RemoveEqualPoints(float epsilon) {
    const float epsilonSqr = epsilon * epsilon;
    int i = 0;
    while (i < numPoints) {
        const koVec3& prev = points[(i + numPoints - 1) % numPoints].ToVec3();
        if ((points[i].ToVec3() - prev).LengthSqr() < epsilonSqr) {
            numPoints--;
            // The removed point was the last one, so there is nothing to move down.
            if (i >= numPoints) {
                break;
            }
            std::memmove(points + i, points + i + 1, (numPoints - i) * sizeof(points[0]));
            // The next point has moved into slot i, so i must not advance.
            continue;
        }
        i++;
    }
}

// Drops a point when its successor lies within epsilon of the line through the previous point and
// itself. Triangles are left alone, as each of their corners is needed.
void koWinding::RemoveColinearPoints(const koVec3& normal, float epsilon) {
    if (numPoints <= 3) {
        return;
    }
    int i = 0;
    while (i < numPoints) {
        const koVec3& prev = points[(i + numPoints - 1) % numPoints].ToVec3();
        const koVec3& next = points[(i + 1) % numPoints].ToVec3();
        // Perpendicular to the incoming edge within the plane; at unit length it makes dist a true
        // distance that epsilon can be compared with.
        koVec3 edgeNormal = (points[i].ToVec3() - prev).Cross(normal);
        edgeNormal.MakeUnit();
        const float dist = edgeNormal * next - edgeNormal * points[i].ToVec3();
        if (std::fabs(dist) <= epsilon) {
            numPoints--;
            if (i >= numPoints) {
                break;
            }
            std::memmove(points + i, points + i + 1, (numPoints - i) * sizeof(points[0]));
            continue;
        }
        i++;
    }
}

void koWinding::RemovePoint(int point) {
    if (point < 0 || point >= numPoints) {
        koLib::common->FatalError("koWinding::removePoint: point out of range");
    }
    if (point < numPoints - 1) {
        std::memmove(points + point, points + point + 1, (numPoints - point - 1) * sizeof(points[0]));
    }
    numPoints--;
}

// Places the point before the one now at spot; spot may equal numPoints, which appends. The new
// point has zero texture coordinates.
void koWinding::InsertPoint(const koVec3& point, int spot) {
    if (spot > numPoints) {
        koLib::common->FatalError("koWinding::insertPoint: spot > numPoints");
    }
    if (spot < 0) {
        koLib::common->FatalError("koWinding::insertPoint: spot < 0");
    }
    if (!EnsureCapacity(numPoints + 1, true)) {
        return;
    }
    // Moves from the end downwards so that no point is overwritten before it has been copied.
    for (int i = numPoints; i > spot; i--) {
        points[i] = points[i - 1];
    }
    points[spot] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
    numPoints++;
}

// Returns true just when a point was added. A point off the plane, away from the edges or within
// epsilon of an existing corner on a tested edge leaves the winding as it was.
bool koWinding::InsertPointIfOnEdge(const koVec3& point, const koPlane& plane, float epsilon) {
    if (std::fabs(plane.SignedDistance(point)) > epsilon) {
        return false;
    }
    for (int i = 0; i < numPoints; i++) {
        const koVec3& a = points[i].ToVec3();
        const koVec3& b = points[(i + 1) % numPoints].ToVec3();
        koVec3 normal = (b - a).Cross(plane.Normal());
        normal.MakeUnit();
        if (std::fabs(normal * point - normal * a) > epsilon) {
            continue;
        }
        // Works out as the unit direction from a to b, so dist is how far along the edge the point
        // lies.
        const koVec3 dir = plane.Normal().Cross(normal);
        const float dist = dir * point - dir * a;
        if (dist <= -epsilon) {
            continue;
        }
        if (dist < epsilon) {
            return false;
        }
        const float dist2 = dir * point - dir * b;
        // For an edge 8 long and a point 3 along it, dist is 3 and dist2 is -5, so the point goes
        // between the ends. On the closing edge i + 1 equals numPoints and the point is appended.
        if (dist2 <= -epsilon) {
            InsertPoint(point, i + 1);
            return true;
        }
        if (dist2 < epsilon) {
            return false;
        }
    }
    return false;
}

// Grows this hull by the points of another winding, assumed to lie in the same plane. The hull
// must already have points, since an empty one has no edges to test; the point overload can start
// from nothing.
void koWinding::AddToConvexHull(const koWinding* winding, const koVec3& normal, float epsilon) {
    if (winding == nullptr) {
        return;
    }
    // A new point adds at most one to the count, so this bounds the hull through the whole loop
    // and the array is grown once.
    const int maxPts = numPoints + winding->numPoints;
    if (!EnsureCapacity(maxPts, true)) {
        return;
    }

    koScratchArray<koVec3, SCRATCH_POINTS> hullDirs(maxPts);
    koScratchArray<bool, SCRATCH_POINTS> hullSide(maxPts);
    koScratchArray<koVec5, SCRATCH_POINTS> newHullPoints(maxPts + 1);

    for (int i = 0; i < winding->numPoints; i++) {
        if (numPoints == 0) {
            return;
        }
        const koVec5& p1 = winding->points[i];
        const int n = numPoints;

        // Recomputed for each new point, because the last one may have changed the hull's edges.
        // The directions point outwards.
        for (int j = 0; j < n; j++) {
            koVec3 dir = points[(j + 1) % n].ToVec3() - points[j].ToVec3();
            dir.MakeUnit();
            hullDirs[j] = normal.Cross(dir);
        }

        bool outside = false;
        for (int j = 0; j < n; j++) {
            const float d = (p1.ToVec3() - points[j].ToVec3()) * hullDirs[j];
            if (d >= epsilon) {
                outside = true;
            }
            // Counts an edge as visible even if the point is level with it, so corners that would
            // end up on a straight line are dropped, too. Being outside takes the stricter test
            // above.
            hullSide[j] = d >= -epsilon;
        }
        if (!outside) {
            continue;
        }

        int j;
        // Finds where the visible run begins: edge j is hidden and the edge after it visible.
        // Without such a place there is nothing to attach the point to.
        for (j = 0; j < n; j++) {
            if (!hullSide[j] && hullSide[(j + 1) % n]) {
                break;
            }
        }
        if (j >= n) {
            continue;
        }

        newHullPoints[0] = p1;
        int numNewHullPoints = 1;
        for (int k = 0; k < n; k++) {
            const int m = j + 1 + k;
            // A corner between two visible edges falls inside the new hull and is skipped. If just
            // edge 1 of a square is visible, j is 0 and the result is the new point followed by
            // corners 2, 3, 0 and 1, which puts it between 1 and 2.
            if (!hullSide[m % n] || !hullSide[(m + 1) % n]) {
                newHullPoints[numNewHullPoints++] = points[(m + 1) % n];
            }
        }
        numPoints = numNewHullPoints;
        std::memcpy(points, newHullPoints.Ptr(), numNewHullPoints * sizeof(points[0]));
    }
}

// Can build a hull from nothing: up to three points are placed directly, and later ones replace
// the edges they can see, as in the winding overload.
void koWinding::AddToConvexHull(const koVec3& point, const koVec3& normal, float epsilon) {
    switch (numPoints) {
        case 0:
            if (!EnsureCapacity(1, true)) {
                return;
            }
            points[0] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
            numPoints = 1;
            return;
        case 1:
            if (points[0].ToVec3().Compare(point, epsilon)) {
                return;
            }
            if (!EnsureCapacity(2, true)) {
                return;
            }
            points[1] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
            numPoints = 2;
            return;
        case 2: {
            if (points[0].ToVec3().Compare(point, epsilon) || points[1].ToVec3().Compare(point, epsilon)) {
                return;
            }
            // Zero when the three points are on one line, which gives no area and so no polygon
            // yet.
            const koVec3 dir = (point - points[0].ToVec3()).Cross(points[1].ToVec3() - points[0].ToVec3());
            if (dir.x == 0.0f && dir.y == 0.0f && dir.z == 0.0f) {
                return;
            }
            if (!EnsureCapacity(3, true)) {
                return;
            }
            // Tells whether appending the point gives an order that matches normal; if not, it
            // goes between the two existing points.
            if (dir * normal > 0.0f) {
                points[2] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
            } else {
                points[2] = points[1];
                points[1] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
            }
            numPoints = 3;
            return;
        }
        default:
            break;
    }

    const int n = numPoints;
    koScratchArray<koVec3, SCRATCH_POINTS> hullDirs(n);
    koScratchArray<bool, SCRATCH_POINTS> hullSide(n);
    koScratchArray<koVec5, SCRATCH_POINTS> newHullPoints(n + 1);

    for (int j = 0; j < n; j++) {
        const koVec3 dir = points[(j + 1) % n].ToVec3() - points[j].ToVec3();
        // Left at the length of the edge, so d below is distance times edge length, where the
        // winding overload measures plain distance.
        hullDirs[j] = normal.Cross(dir);
    }

    bool outside = false;
    for (int j = 0; j < n; j++) {
        const float d = (point - points[j].ToVec3()) * hullDirs[j];
        if (d >= epsilon) {
            outside = true;
        }
        hullSide[j] = d >= -epsilon;
    }
    if (!outside) {
        return;
    }

    int j;
    for (j = 0; j < n; j++) {
        if (!hullSide[j] && hullSide[(j + 1) % n]) {
            break;
        }
    }
    if (j >= n) {
        return;
    }

    newHullPoints[0] = koVec5(point.x, point.y, point.z, 0.0f, 0.0f);
    int numNewHullPoints = 1;
    for (int k = 0; k < n; k++) {
        const int m = j + 1 + k;
        if (!hullSide[m % n] || !hullSide[(m + 1) % n]) {
            newHullPoints[numNewHullPoints++] = points[(m + 1) % n];
        }
    }
    // The finished hull is in newHullPoints, so the old points may be lost. If there is no room
    // the old hull stays.
    if (!EnsureCapacity(numNewHullPoints, false)) {
        return;
    }
    numPoints = numNewHullPoints;
    std::memcpy(points, newHullPoints.Ptr(), numNewHullPoints * sizeof(points[0]));
}

// Joins two windings in the same plane along a shared edge and returns a new one for the caller to
// own. Null means that they share no edge or that the result would be concave. A nonzero keep
// retains corners that have become straight.
koWinding* koWinding::TryMerge(const koWinding& w, const koVec3& planeNormal, int keep) const {
    const koWinding* f1 = this;
    const koWinding* f2 = &w;
    const int a = f1->numPoints;
    const int b = f2->numPoints;

    int i = 0;
    int j = 0;
    const koVec3* p1 = nullptr;
    const koVec3* p2 = nullptr;
    bool found = false;
    for (i = 0; i < a && !found; i++) {
        p1 = &f1->points[i].ToVec3();
        p2 = &f1->points[(i + 1) % a].ToVec3();
        for (j = 0; j < b; j++) {
            const koVec3& p3 = f2->points[j].ToVec3();
            const koVec3& p4 = f2->points[(j + 1) % b].ToVec3();
            // Neighbours walk their shared edge in opposite directions, so the start of one is
            // compared with the end of the other.
            if (p1->Compare(p4, MERGE_EPSILON) && p2->Compare(p3, MERGE_EPSILON)) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        return nullptr;
    }
    // The outer loop steps i once more before it sees found, so this brings it back to the
    // matching edge; j was left by break and is already right.
    i--;

    // The corner at p1.
    const koVec3& back1 = f1->points[(i + a - 1) % a].ToVec3();
    // Outward normal of the edge of f1 that arrives at p1. The next point of f2 must not lie in
    // front of it, or the joined outline would bend inwards here.
    koVec3 normal = planeNormal.Cross(*p1 - back1);
    normal.MakeUnit();
    float dot = (f2->points[(j + 2) % b].ToVec3() - *p1) * normal;
    if (dot > CONTINUOUS_EPSILON) {
        return nullptr;
    }
    // Clearly behind the edge means a real corner; within the epsilon it is straight and can be
    // left out.
    const bool keep1 = dot < -CONTINUOUS_EPSILON;

    // The corner at p2.
    const koVec3& back2 = f1->points[(i + 2) % a].ToVec3();
    // The same test at the other end, with the edge of f1 that leaves p2 and the point of f2
    // before the shared edge.
    normal = planeNormal.Cross(back2 - *p2);
    normal.MakeUnit();
    dot = (f2->points[(j + b - 1) % b].ToVec3() - *p2) * normal;
    if (dot > CONTINUOUS_EPSILON) {
        return nullptr;
    }
    const bool keep2 = dot < -CONTINUOUS_EPSILON;

    koWinding* newf = new koWinding(a + b);
    // Starts at p2 and stops before p1, which the second loop supplies from f2, so neither shared
    // corner appears twice. Two equal squares side by side give 3 + 3 points, and dropping both
    // straight corners leaves 4.
    for (int k = (i + 1) % a; k != i; k = (k + 1) % a) {
        if (!keep && k == (i + 1) % a && !keep2) {
            continue;
        }
        newf->points[newf->numPoints++] = f1->points[k];
    }
    for (int l = (j + 1) % b; l != j; l = (l + 1) % b) {
        if (!keep && l == (j + 1) % b && !keep1) {
            continue;
        }
        newf->points[newf->numPoints++] = f2->points[l];
    }
    return newf;
}

//===========================================================================
// koFixedWinding
//===========================================================================

koFixedWinding::koFixedWinding(const koVec3* verts, int n) : koFixedWinding() {
    if (!EnsureCapacity(n)) {
        return;
    }
    for (int i = 0; i < n; i++) {
        points[i] = koVec5(verts[i].x, verts[i].y, verts[i].z, 0.0f, 0.0f);
    }
    numPoints = n;
}

koFixedWinding::koFixedWinding(const koVec3& normal, float dist) : koFixedWinding() {
    BaseForPlane(normal, dist);
}

koFixedWinding::koFixedWinding(const koPlane& plane) : koFixedWinding() {
    BaseForPlane(plane.Normal(), plane.Dist());
}

// Copies the points into its own inline array; taking over the pointer would tie it to the other
// object's storage.
koFixedWinding::koFixedWinding(const koWinding& winding) : koFixedWinding() {
    *this = winding;
}

// The cast selects the assignment from koWinding, which does the copying by point.
koFixedWinding::koFixedWinding(const koFixedWinding& winding) : koFixedWinding() {
    *this = static_cast<const koWinding&>(winding);
}

koFixedWinding::~koFixedWinding() {
    // The inline points are not the base's to delete.
    points = nullptr;
    capacity = 0;
    numPoints = 0;
}

// More points than the inline array holds leave this winding empty instead of cut short.
koFixedWinding& koFixedWinding::operator=(const koWinding& winding) {
    if (this == &winding) {
        return *this;
    }
    if (!EnsureCapacity(winding.GetNumPoints())) {
        numPoints = 0;
        return *this;
    }
    for (int i = 0; i < winding.GetNumPoints(); i++) {
        inlinePoints[i] = winding[i];
    }
    numPoints = winding.GetNumPoints();
    return *this;
}

// Keeps points and capacity, since the inline storage lasts as long as the object.
void koFixedWinding::Clear() {
    numPoints = 0;
}

// Does not allocate or move anything, so the second argument has no use here. It merely answers
// whether n points fit, and callers must handle false.
bool koFixedWinding::ReAllocate(int n, bool) {
    if (n > MAX_POINTS_ON_WINDING) {
        koLib::common->Printf("WARNING: koFixedWinding -> MAX_POINTS_ON_WINDING overflowed\n");
        return false;
    }
    return true;
}

// Keeps the front part in this winding and writes the back part to back. That happens just for
// PS_CROSS; for PS_BACK this winding stays whole and back is untouched, so the caller must act on
// the result. A loop lying on the plane gives PS_ON, where koWinding::Split picks a side by
// facing.
int koFixedWinding::Split(koFixedWinding* back, const koPlane& plane, float epsilon) {
    if (numPoints == 0) {
        return PS_ON;
    }
    const PointSides ps(points, numPoints, plane, epsilon);
    const int* counts = ps.counts;

    if (counts[PS_BACK] == 0) {
        return counts[PS_FRONT] == 0 ? PS_ON : PS_FRONT;
    }
    if (counts[PS_FRONT] == 0) {
        return PS_BACK;
    }

    back->numPoints = 0;
    // The front half is collected apart because points is still being read during the walk.
    koFixedWinding out;

    for (int i = 0; i < numPoints; i++) {
        const koVec5& p1 = points[i];

        // One more slot in both is enough for either branch below. On overflow the result is
        // PS_FRONT and this winding is still whole, though back may hold some points.
        if (!out.EnsureCapacity(out.numPoints + 1, true) ||
            !back->EnsureCapacity(back->numPoints + 1, true)) {
            return PS_FRONT;
        }
        if (ps.sides[i] == PS_ON) {
            out.points[out.numPoints++] = p1;
            back->points[back->numPoints++] = p1;
            continue;
        }
        if (ps.sides[i] == PS_FRONT) {
            out.points[out.numPoints++] = p1;
        }
        if (ps.sides[i] == PS_BACK) {
            back->points[back->numPoints++] = p1;
        }
        if (ps.sides[i + 1] == PS_ON || ps.sides[i + 1] == ps.sides[i]) {
            continue;
        }
        // The crossing needs a slot of its own in both halves, beyond the one checked above.
        if (!out.EnsureCapacity(out.numPoints + 1, true) ||
            !back->EnsureCapacity(back->numPoints + 1, true)) {
            return PS_FRONT;
        }
        const koVec5& p2 = points[(i + 1) % numPoints];
        const float dot = ps.dists[i] / (ps.dists[i] - ps.dists[i + 1]);
        const koVec5 mid = PlaneCrossing(p1, p2, dot, plane);
        out.points[out.numPoints++] = mid;
        back->points[back->numPoints++] = mid;
    }

    // The front half passed the same capacity check, so it fits the inline array.
    std::memcpy(points, out.points, out.numPoints * sizeof(points[0]));
    numPoints = out.numPoints;
    return PS_CROSS;
}
