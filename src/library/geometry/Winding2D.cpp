/*
 * Builds, grows, cuts and queries convex 2D polygons whose corners live in a fixed array inside
 * the object. Lines are derived from two corners, or from a start and a direction, with the normal
 * on the left of travel; the growing and containment code relies on clockwise corners, which makes
 * that normal point outward. Cuts and line queries first sort the corners into front, back and on
 * in a PointSides2D table, then walk the edges looking for changes of side. Cut results are
 * gathered in larger local buffers before being stored, because a cut can add a corner.
 */
#include "library/geometry/Winding2D.h"

#include <cmath>

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/geometry/WindingPlaneSide.h"

namespace {

const float EDGE_LENGTH = 0.2f;
const float MAX_WORLD_COORD = 128.0f * 1024.0f;
const float MIN_WORLD_COORD = -128.0f * 1024.0f;

// Tests the sign bit, so -0 counts as negative, unlike f < 0. ExpandForAxialBox also uses the
// result as an index: 0 for positive, 1 for negative.
bool IsNegative(float f) {
    return koMath::FloatSignBit(f) != 0;
}

// Distances and sides of every point, point 0 repeated after the last.
struct PointSides2D {
    // The extra slot holds the repeat of point 0, so edge i can read entry i + 1 without wrapping,
    // even for the last edge of a full winding.
    float dists[MAX_POINTS_ON_WINDING_2D + 1];
    unsigned char sides[MAX_POINTS_ON_WINDING_2D + 1];
    // Indexed by side code and counting real points only; the repeated point is left out.
    int counts[3];

    PointSides2D(const koWinding2D& w, const koVec3& plane, float epsilon) {
        counts[PS_FRONT] = counts[PS_BACK] = counts[PS_ON] = 0;
        for (int i = 0; i < w.numPoints; i++) {
            const float d = plane.x * w.points[i].x + plane.y * w.points[i].y + plane.z;
            dists[i] = d;
            // A distance of exactly epsilon or -epsilon still counts as on the line.
            sides[i] = d > epsilon ? PS_FRONT : (d < -epsilon ? PS_BACK : PS_ON);
            counts[sides[i]]++;
        }
        // An empty winding has no entry 0 to repeat.
        if (w.numPoints > 0) {
            dists[w.numPoints] = dists[0];
            sides[w.numPoints] = sides[0];
        }
    }
};

// Returns the point a fraction f of the way from p1 to p2. When the line is axial, the fixed
// coordinate is read from the line itself, so no rounding can push the new corner off it: with (1,
// 0, -5) x is exactly 5, and with (-1, 0, 5) it is 5 as well.
koVec2 Crossing2D(const koVec2& p1, const koVec2& p2, float f, const koVec3& plane) {
    koVec2 mid;
    for (int j = 0; j < 2; j++) {
        if (plane[j] == 1.0f) {
            mid[j] = -plane.z;
        } else if (plane[j] == -1.0f) {
            mid[j] = plane.z;
        } else {
            mid[j] = p1[j] + f * (p2[j] - p1[j]);
        }
    }
    return mid;
}

// A part of a split that outgrows the fixed storage loses the corners that
// bend it least; the polygon stays convex and inside the true part.
void ReduceToCapacity(koVec2* points, int& numPoints) {
    while (numPoints > MAX_POINTS_ON_WINDING_2D) {
        int best = 0;
        // If no area compares below infinity, as with NaN coordinates, corner 0 is dropped, so the
        // outer loop still ends.
        float bestArea = koMath::INFINITY;
        for (int i = 0; i < numPoints; i++) {
            const koVec2& prev = points[(i + numPoints - 1) % numPoints];
            const koVec2& next = points[(i + 1) % numPoints];
            const koVec2 u = points[i] - prev;
            const koVec2 v = next - points[i];
            // Twice the area of the triangle that is lost when corner i is removed.
            const float area = std::fabs(u.x * v.y - u.y * v.x);
            if (area < bestArea) {
                bestArea = area;
                best = i;
            }
        }
        for (int i = best; i < numPoints - 1; i++) {
            points[i] = points[i + 1];
        }
        numPoints--;
    }
}

}  // namespace

// Reports a bevel when the normals differ in sign on one axis and both lean more than 0.1 along
// it. The bevel is perpendicular to the other axis, passes through point and takes its direction
// from plane1. Normals (-0.7, 0.7) and (0.7, 0.7) meeting at (3, 5) give (0, 1, -5), the line y =
// 5. The x axis is tried first, and bevel is left untouched when false is returned.
bool GetAxialBevel(const koVec3& plane1, const koVec3& plane2, const koVec2& point, koVec3& bevel) {
    if (IsNegative(plane1.x) != IsNegative(plane2.x)) {
        if (std::fabs(plane1.x) > 0.1f && std::fabs(plane2.x) > 0.1f) {
            bevel.x = 0.0f;
            bevel.y = IsNegative(plane1.y) ? -1.0f : 1.0f;
            bevel.z = -(point.y * bevel.y);
            return true;
        }
    }
    if (IsNegative(plane1.y) != IsNegative(plane2.y)) {
        if (std::fabs(plane1.y) > 0.1f && std::fabs(plane2.y) > 0.1f) {
            bevel.y = 0.0f;
            bevel.x = IsNegative(plane1.x) ? -1.0f : 1.0f;
            bevel.z = -(point.x * bevel.x);
            return true;
        }
    }
    return false;
}

// The normal is the direction from start to end turned a quarter turn left. Without normalize its
// length is that of the segment, so distances taken from the line are scaled by that length.
// Coinciding points give an all-zero line, normalized or not.
koVec3 koWinding2D::Plane2DFromPoints(const koVec2& start, const koVec2& end, bool normalize) {
    koVec3 plane;
    plane.x = start.y - end.y;
    plane.y = end.x - start.x;
    if (normalize) {
        const float lengthSqr = plane.x * plane.x + plane.y * plane.y;
        if (lengthSqr != 0.0f) {
            const float inv = koMath::InvSqrt(lengthSqr);
            plane.x *= inv;
            plane.y *= inv;
        }
    }
    // Computed after the scaling, so that the offset matches the final normal and start lies on
    // the line.
    plane.z = -(start.x * plane.x + start.y * plane.y);
    return plane;
}

// Same line as Plane2DFromPoints would give for start and start + dir.
koVec3 koWinding2D::Plane2DFromVecs(const koVec2& start, const koVec2& dir, bool normalize) {
    koVec3 plane;
    plane.x = -dir.y;
    plane.y = dir.x;
    if (normalize) {
        const float lengthSqr = plane.x * plane.x + plane.y * plane.y;
        if (lengthSqr != 0.0f) {
            const float inv = koMath::InvSqrt(lengthSqr);
            plane.x *= inv;
            plane.y *= inv;
        }
    }
    plane.z = -(start.x * plane.x + start.y * plane.y);
    return plane;
}

// Writes the point as f0 * normal1 + f1 * normal2 and solves for the two factors. For x = 3 as (1,
// 0, -3) and y = 4 as (0, 1, -4), det is 1, f0 is 3 and f1 is 4, giving (3, 4).
bool koWinding2D::Plane2DIntersection(const koVec3& plane1, const koVec3& plane2, koVec2& point) {
    const float n00 = plane1.x * plane1.x + plane1.y * plane1.y;
    const float n01 = plane1.x * plane2.x + plane1.y * plane2.y;
    const float n11 = plane2.x * plane2.x + plane2.y * plane2.y;
    const float det = n00 * n11 - n01 * n01;
    // det is the squared cross product of the normals, so it nears zero as the lines become
    // parallel. The point is not written in that case.
    if (std::fabs(det) < 1e-6f) {
        return false;
    }
    const float invDet = 1.0f / det;
    const float f0 = (n01 * plane2.z - n11 * plane1.z) * invDet;
    const float f1 = (n01 * plane1.z - n00 * plane2.z) * invDet;
    point.x = f0 * plane1.x + f1 * plane2.x;
    point.y = f0 * plane1.y + f1 * plane2.y;
    return true;
}

// Grows a clockwise polygon by a box: collects the edge lines with axial bevels between them,
// pushes each line out by the box extent that matters for its normal, then rebuilds the corners
// from neighbouring lines. The bevels keep sharp corners from shooting far out once their edges
// have moved.
void koWinding2D::ExpandForAxialBox(const koVec2 bounds[2]) {
    // Every edge line and the bevels between them; room for all so that only
    // bevels are ever dropped (dropping one only makes the result larger).
    const int maxLines = 2 * MAX_POINTS_ON_WINDING_2D + 1;
    koVec3 lines[maxLines];
    bool isBevel[maxLines];
    int numLines = 0;
    koVec3 bevel;

    for (int i = 0; i < numPoints; i++) {
        const koVec2& p = points[i];
        const koVec2& q = points[(i + 1) % numPoints];
        // Edges shorter than 0.1 give no dependable direction. The next usable edge is then
        // compared with the last line kept.
        if ((q - p).LengthSqr() < 0.01f) {
            continue;
        }
        const koVec3 plane = Plane2DFromPoints(p, q, true);
        if (numLines > 0 && i != 0) {
            if (GetAxialBevel(lines[numLines - 1], plane, p, bevel)) {
                isBevel[numLines] = true;
                lines[numLines++] = bevel;
            }
        }
        isBevel[numLines] = false;
        lines[numLines++] = plane;
    }
    // Closes the loop with the corner between the last line and the first. A single line compared
    // with itself has equal signs and yields no bevel.
    if (numLines > 0 && GetAxialBevel(lines[numLines - 1], lines[0], points[0], bevel)) {
        isBevel[numLines] = true;
        lines[numLines++] = bevel;
    }

    if (numLines == 0) {
        numPoints = 0;
        return;
    }

    // Goes from the end, so removing an entry only shifts lines already looked at. There is at
    // most one edge line per original corner, so dropping bevels is enough to get down to the
    // capacity.
    for (int i = numLines - 1; i >= 0 && numLines > MAX_POINTS_ON_WINDING_2D; i--) {
        if (isBevel[i]) {
            for (int j = i; j < numLines - 1; j++) {
                lines[j] = lines[j + 1];
                isBevel[j] = isBevel[j + 1];
            }
            numLines--;
        }
    }

    for (int i = 0; i < numLines; i++) {
        koVec3& plane = lines[i];
        // A positive normal component takes the minimum of the box and a negative one the maximum.
        // With bounds[0].x = -16, the line (1, 0, -10) becomes (1, 0, -26), moving from x = 10 to
        // x = 26.
        plane.z += plane.x * bounds[IsNegative(plane.x)].x;
        plane.z += plane.y * bounds[IsNegative(plane.y)].y;
    }

    // The old corners are no longer needed, as everything below comes from the lines.
    numPoints = 0;
    for (int i = 0; i < numLines; i++) {
        koVec2 point;
        // Each corner is where a line meets its predecessor; a nearly parallel pair adds none, so
        // the result can have fewer corners than lines.
        if (Plane2DIntersection(lines[(i + numLines - 1) % numLines], lines[i], point)) {
            points[numPoints++] = point;
        }
    }
}

// Shifts each corner by the unit normals of its two edges, both scaled by d. Positive d grows a
// clockwise polygon: corner (1, 1) of an axial square, with normals (0, 1) and (1, 0) and d = 2,
// moves to (3, 3).
void koWinding2D::Expand(float d) {
    koVec2 edgeNormals[MAX_POINTS_ON_WINDING_2D];
    // All normals are taken before any corner moves; otherwise later edges would be measured from
    // shifted points.
    for (int i = 0; i < numPoints; i++) {
        const koVec2& start = points[i];
        const koVec2& end = points[(i + 1) % numPoints];
        edgeNormals[i].x = start.y - end.y;
        edgeNormals[i].y = end.x - start.x;
        edgeNormals[i].MakeUnit();
        edgeNormals[i] *= d;
    }
    for (int i = 0; i < numPoints; i++) {
        points[i] += edgeNormals[i] + edgeNormals[(i + numPoints - 1) % numPoints];
    }
}

// Cuts the polygon in two along the line. Both outputs are heap objects the caller must delete,
// and a side that gets nothing is null.
int koWinding2D::Split(const koVec3& plane, float epsilon, koWinding2D** front, koWinding2D** back) const {
    const PointSides2D ps(*this, plane, epsilon);

    *front = *back = nullptr;

    // Also taken when all points are on the line or there are none, so such a winding comes back
    // as the back part.
    if (ps.counts[PS_FRONT] == 0) {
        *back = Copy();
        return PS_BACK;
    }
    if (ps.counts[PS_BACK] == 0) {
        *front = Copy();
        return PS_FRONT;
    }

    // One point more than the storage can arise; reduced below.
    koVec2 frontPoints[MAX_POINTS_ON_WINDING_2D + 4];
    koVec2 backPoints[MAX_POINTS_ON_WINDING_2D + 4];
    int numFront = 0;
    int numBack = 0;

    for (int i = 0; i < numPoints; i++) {
        const koVec2& p1 = points[i];
        // A corner on the line belongs to both parts and needs no computed crossing.
        if (ps.sides[i] == PS_ON) {
            frontPoints[numFront++] = p1;
            backPoints[numBack++] = p1;
            continue;
        }
        if (ps.sides[i] == PS_FRONT) {
            frontPoints[numFront++] = p1;
        } else {
            backPoints[numBack++] = p1;
        }
        // Only an edge running straight from front to back or the reverse needs a new corner. If
        // its far end is on the line, that corner is added on its own turn.
        if (ps.sides[i + 1] == PS_ON || ps.sides[i + 1] == ps.sides[i]) {
            continue;
        }
        const koVec2& p2 = points[(i + 1) % numPoints];
        koVec2 mid;
        // The crossing is always computed from the front end to the back end. Two polygons sharing
        // an edge in opposite directions thus get the same rounding and the same point. Distances
        // 3 and -1 give a fraction of 3 / 4.
        if (ps.sides[i] == PS_FRONT) {
            mid = Crossing2D(p1, p2, ps.dists[i] / (ps.dists[i] - ps.dists[i + 1]), plane);
        } else {
            mid = Crossing2D(p2, p1, ps.dists[i + 1] / (ps.dists[i + 1] - ps.dists[i]), plane);
        }
        frontPoints[numFront++] = mid;
        backPoints[numBack++] = mid;
    }

    ReduceToCapacity(frontPoints, numFront);
    ReduceToCapacity(backPoints, numBack);

    koWinding2D* f = new koWinding2D;
    koWinding2D* b = new koWinding2D;
    for (int i = 0; i < numFront; i++) {
        f->points[i] = frontPoints[i];
    }
    f->numPoints = numFront;
    for (int i = 0; i < numBack; i++) {
        b->points[i] = backPoints[i];
    }
    b->numPoints = numBack;
    *front = f;
    *back = b;
    return PS_CROSS;
}

// Keeps the part in front of the line. Returns false, with the winding emptied, when no corner is
// in front; keepOn makes a winding lying wholly on the line survive unchanged.
bool koWinding2D::ClipInPlace(const koVec3& plane, float epsilon, bool keepOn) {
    const PointSides2D ps(*this, plane, epsilon);

    if (keepOn && ps.counts[PS_FRONT] == 0 && ps.counts[PS_BACK] == 0) {
        return true;
    }
    if (ps.counts[PS_FRONT] == 0) {
        numPoints = 0;
        return false;
    }
    if (ps.counts[PS_BACK] == 0) {
        return true;
    }

    // A line crosses a convex outline at most twice, so four spare slots are ample. The checks
    // against this limit keep an outline bent by bad input from writing past newPoints; they
    // return before anything is copied back.
    const int maxPts = numPoints + 4;
    koVec2 newPoints[MAX_POINTS_ON_WINDING_2D + 4];
    int newNumPoints = 0;

    for (int i = 0; i < numPoints; i++) {
        const koVec2& p1 = points[i];
        if (newNumPoints >= maxPts) {
            return true;
        }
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
        const koVec2& p2 = points[(i + 1) % numPoints];
        // Runs in corner order in either direction, since the signs cancel: -1 to 3 gives -1 / -4,
        // a quarter of the way.
        newPoints[newNumPoints++] = Crossing2D(p1, p2, ps.dists[i] / (ps.dists[i] - ps.dists[i + 1]), plane);
    }

    // A result too large for the storage is discarded; the winding keeps its unclipped corners and
    // still reports true.
    if (newNumPoints > MAX_POINTS_ON_WINDING_2D) {
        return true;
    }
    numPoints = newNumPoints;
    for (int i = 0; i < numPoints; i++) {
        points[i] = newPoints[i];
    }
    return true;
}

// The caller owns the new winding.
koWinding2D* koWinding2D::Copy() const {
    koWinding2D* w = new koWinding2D;
    *w = *this;
    return w;
}

// The caller owns the new winding. Turning the order round also flips the edge normals and the
// sign of GetArea.
koWinding2D* koWinding2D::Reverse() const {
    koWinding2D* w = new koWinding2D;
    w->numPoints = numPoints;
    for (int i = 0; i < numPoints; i++) {
        w->points[numPoints - i - 1] = points[i];
    }
    return w;
}

// Sums the cross products of a triangle fan around point 0, each twice a triangle's area. The
// clockwise unit square (0,0), (0,1), (1,1), (1,0) adds -1 twice and returns -1. Fewer than three
// points give 0.
float koWinding2D::GetArea() const {
    float total = 0.0f;
    for (int i = 2; i < numPoints; i++) {
        const koVec2 d1 = points[i - 1] - points[0];
        const koVec2 d2 = points[i] - points[0];
        total += d1.x * d2.y - d1.y * d2.x;
    }
    return total * 0.5f;
}

// The mean of the corners, not the centroid of the area, so closely spaced corners pull it towards
// them.
koVec2 koWinding2D::GetCenter() const {
    // An empty winding has no centre; the origin keeps callers finite.
    if (numPoints == 0) {
        return koVec2(0.0f, 0.0f);
    }
    koVec2 center(0.0f, 0.0f);
    for (int i = 0; i < numPoints; i++) {
        center += points[i];
    }
    center *= 1.0f / numPoints;
    return center;
}

float koWinding2D::GetRadius(const koVec2& center) const {
    float radius = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        // Compares squared lengths so that a single root at the end is enough.
        const float r = (points[i] - center).LengthSqr();
        if (r > radius) {
            radius = r;
        }
    }
    return koMath::Sqrt(radius);
}

void koWinding2D::GetBounds(koVec2 bounds[2]) const {
    if (numPoints == 0) {
        // Inverted bounds, so that merging them with others by minimum and maximum changes
        // nothing.
        bounds[0].Set(koMath::INFINITY, koMath::INFINITY);
        bounds[1].Set(-koMath::INFINITY, -koMath::INFINITY);
        return;
    }
    bounds[0] = bounds[1] = points[0];
    for (int i = 1; i < numPoints; i++) {
        for (int j = 0; j < 2; j++) {
            if (points[i][j] < bounds[0][j]) {
                bounds[0][j] = points[i][j];
            }
            if (points[i][j] > bounds[1][j]) {
                bounds[1][j] = points[i][j];
            }
        }
    }
}

// True unless at least three edges are longer than EDGE_LENGTH, the fewest that can enclose an
// area.
bool koWinding2D::IsTiny() const {
    int edges = 0;
    for (int i = 0; i < numPoints; i++) {
        const koVec2 delta = points[(i + 1) % numPoints] - points[i];
        if (delta.Length() > EDGE_LENGTH) {
            if (++edges == 3) {
                return false;
            }
        }
    }
    return true;
}

bool koWinding2D::IsHuge() const {
    for (int i = 0; i < numPoints; i++) {
        for (int j = 0; j < 2; j++) {
            // Reaching the limit already counts, so a coordinate of exactly 131072 is huge.
            if (points[i][j] <= MIN_WORLD_COORD || points[i][j] >= MAX_WORLD_COORD) {
                return true;
            }
        }
    }
    return false;
}

void koWinding2D::Print() const {
    for (int i = 0; i < numPoints; i++) {
        koLib::common->Printf("(%5.1f, %5.1f)\n", points[i][0], points[i][1]);
    }
}

float koWinding2D::PlaneDistance(const koVec3& plane) const {
    return Winding_PlaneDistance(
        numPoints, [&](int i) { return plane.x * points[i].x + plane.y * points[i].y + plane.z; });
}

int koWinding2D::PlaneSide(const koVec3& plane, float epsilon) const {
    return Winding_PlaneSide(numPoints, epsilon,
                             [&](int i) { return plane.x * points[i].x + plane.y * points[i].y + plane.z; });
}

// Expects clockwise corners. The edge lines are not normalized, so epsilon is compared with the
// distance times the edge length. An empty winding contains every point.
bool koWinding2D::PointInside(const koVec2& point, float epsilon) const {
    for (int i = 0; i < numPoints; i++) {
        const koVec3 plane = Plane2DFromPoints(points[i], points[(i + 1) % numPoints]);
        if (plane.x * point.x + plane.y * point.y + plane.z > epsilon) {
            return false;
        }
    }
    return true;
}

namespace {

// The first two edges whose ends lie on opposite sides of the line (with
// epsilon 0.1); false without both sides or without two such edges.
bool FindCrossingEdges(const koWinding2D& w, const koVec3& line, int edges[2]) {
    const PointSides2D ps(w, line, 0.1f);
    if (ps.counts[PS_FRONT] == 0 || ps.counts[PS_BACK] == 0) {
        return false;
    }
    int numEdges = 0;
    for (int i = 0; i < w.numPoints && numEdges < 2; i++) {
        // An edge ending on the line is not counted, so a line passing through a corner may find
        // fewer than two edges.
        if (ps.sides[i + 1] != PS_ON && ps.sides[i + 1] != ps.sides[i]) {
            edges[numEdges++] = i;
        }
    }
    return numEdges == 2;
}

}  // namespace

// Finds the two edges cut by the infinite line, then rejects the segment if both its ends are on
// the outer side of either edge. A segment wholly inside therefore counts as a hit. Expects
// clockwise corners; a zero-length segment gives an all-zero line and returns false.
bool koWinding2D::LineIntersection(const koVec2& start, const koVec2& end) const {
    const koVec3 line = Plane2DFromPoints(start, end);
    int edges[2];
    if (!FindCrossingEdges(*this, line, edges)) {
        return false;
    }
    for (int k = 0; k < 2; k++) {
        const koVec3 edge = Plane2DFromPoints(points[edges[k]], points[(edges[k] + 1) % numPoints]);
        const float d1 = edge.x * start.x + edge.y * start.y + edge.z;
        const float d2 = edge.x * end.x + edge.y * end.y + edge.z;
        if (!IsNegative(d1) && !IsNegative(d2)) {
            return false;
        }
    }
    return true;
}

// Reports where the line start + scale * dir crosses the outline. Scales are multiples of dir, and
// negative ones lie behind start.
bool koWinding2D::RayIntersection(const koVec2& start, const koVec2& dir, float& scale1, float& scale2,
                                  int* edgeNums) const {
    scale1 = scale2 = 0.0f;
    const koVec3 line = Plane2DFromVecs(start, dir);
    int edges[2];
    if (!FindCrossingEdges(*this, line, edges)) {
        return false;
    }
    float scales[2];
    for (int k = 0; k < 2; k++) {
        const koVec3 edge = Plane2DFromPoints(points[edges[k]], points[(edges[k] + 1) % numPoints]);
        const float den = edge.x * dir.x + edge.y * dir.y;
        if (den == 0.0f) {
            return false;
        }
        // Solves the edge equation for start + scale * dir at distance zero.
        scales[k] = -(edge.x * start.x + edge.y * start.y + edge.z) / den;
        if (k == 0) {
            scale1 = scales[0];
        } else {
            scale2 = scales[1];
        }
    }
    // Orders by absolute value, so scale1 is the crossing nearest to start in either direction:
    // crossings at 5 and -2 come back as -2 and 5. The edge numbers are swapped along with them.
    if (std::fabs(scale1) > std::fabs(scale2)) {
        const float t = scale1;
        scale1 = scale2;
        scale2 = t;
        const int e = edges[0];
        edges[0] = edges[1];
        edges[1] = e;
    }
    if (edgeNums != nullptr) {
        edgeNums[0] = edges[0];
        edgeNums[1] = edges[1];
    }
    return true;
}
