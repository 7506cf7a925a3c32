// Turning a trace model about an axis through a collision model. Progress
// along a step is measured as the tangent of half the angle turned, which
// grows with the angle below 180 degrees and makes every contact the root of
// a quadratic.

#include <cmath>

#include "collision/CollisionTraceWork.h"
#include "framework/Common.h"
#include "library/math/Math.h"

// Rotation cuts a large turn into steps below 180 degrees and runs Rotation180 on them in order
// until one is blocked. Rotation180 moves the problem into model space in the shared rotationWork,
// sets up the turned vertices, edges and planes, then calls TraceThroughModel.
// RotateTrmThroughPolygon tests one polygon: vertex against face, edge against edge, and trace
// model face against model vertex. These tests share tw->maxTan, the nearest stop so far; a
// contact is taken only when nearer, and then lowers maxTan and overwrites tw->trace.contact.
// Afterwards maxTan becomes a fraction again and the contact returns to world space.
constexpr float CM_AXIS_EPSILON_SQR = 0.0625f * 0.0625f;
// Slack on top of CM_EDGE_EPSILON, so that a point or edge resting at skin distance from an
// earlier contact counts as already touching in spite of rounding.
constexpr float CM_RANGE_EPSILON = 1e-4f;
constexpr float CM_PLANESIDE_EPSILON = 0.1f;

// ---------------------------------------------------------------------------
// Solvers

void CM_RotatePoint(koVec3& point, const koVec3& origin, const koVec3& axis, const float tanHalf) {
    // With t = tanHalf, sin = 2t / (1 + t^2) and cos = (1 - t^2) / (1 + t^2), so no trigonometric
    // call is needed. A tangent of 1 gives s = 1 and c = 0, a quarter turn: about +z it takes
    // (1,0,0) to (0,-1,0). The solvers below rely on this same sense. The axis must have unit
    // length, or proj is not the part of p along it.
    const double q = static_cast<double>(tanHalf) * tanHalf;
    const double h = 1.0 / (1.0 + q);
    const float s = static_cast<float>(2.0 * tanHalf * h);
    const float c = static_cast<float>((1.0 - q) * h);
    const koVec3 p = point - origin;
    const koVec3 proj = axis * (p * axis);
    const koVec3 u = p - proj;
    const koVec3 w = axis.Cross(u);
    point = u * c - w * s + proj + origin;
}

void CM_RotateEdge(koVec3& start, koVec3& end, const koVec3& origin, const koVec3& axis,
                   const float tanHalf) {
    CM_RotatePoint(start, origin, axis, tanHalf);
    CM_RotatePoint(end, origin, axis, tanHalf);
}

// Both roots of (c0 - c2) t^2 + 2 c1 t + (c0 + c2) = 0, turned to the
// positive sense of rotation; false when there are none.
static bool CM_TanRoots(double c0, double c1, double c2, float angle, double& t1, double& t2) {
    // The equation is c0 + c1 sin + c2 cos = 0 after the half-tangent substitution and multiplying
    // by 1 + t^2. For c0 = -0.5, c1 = 0, c2 = 1 (cos = 0.5) a is -1.5, c is 0.5, and the roots are
    // +0.577 and -0.577, the half tangents of 60 degrees either way.
    const double a = c0 - c2;
    const double b = c1;
    const double c = c0 + c2;
    if (a == 0.0) {
        if (b == 0.0) {
            return false;
        }
        // Without the square term one root remains. The second is set far beyond any real step, so
        // range tests drop it, whichever sign it is given below.
        t1 = -c / (2.0 * b);
        t2 = 1e10;
    } else {
        const double disc = b * b - a * c;
        // A double root is refused as well: the distance touches zero there without changing sign.
        if (disc <= 0.0) {
            return false;
        }
        const double w = std::sqrt(disc);
        const double q = b > 0.0 ? -b + w : -b - w;
        // The product of the roots is c / a, so once q / a is one of them c / q is the other.
        t1 = q / a;
        // q is 0 only when c is: one root is the start, the other -2b / a.
        t2 = q != 0.0 ? c / q : -2.0 * b / a;
    }
    if (angle < 0.0f) {
        t1 = -t1;
        t2 = -t2;
    }
    return true;
}

// Smallest root in [minTan, maxTan) of (c0 - c2) t^2 + 2 c1 t + (c0 + c2) = 0;
// maxTan (signed) when no root lies there.
static int CM_SolveTan(double c0, double c1, double c2, float angle, float minTan, float maxTan,
                       float& tanHalf) {
    // A return of 1 means only that the equation has roots. When none lies in range tanHalf is
    // still maxTan with the sign of the turn, so callers must compare its size with tw->maxTan
    // before taking it as a contact.
    tanHalf = maxTan;
    double t1, t2;
    if (!CM_TanRoots(c0, c1, c2, angle, t1, t2)) {
        return 0;
    }
    double best = tanHalf;
    if (t1 >= minTan && t1 < best) {
        best = t1;
    }
    if (t2 >= minTan && t2 < best) {
        best = t2;
    }
    tanHalf = static_cast<float>(best);
    if (angle < 0.0f) {
        tanHalf = -tanHalf;
    }
    return 1;
}

// Extreme of c2 cos + c1 sin + c0 after the start, when moving apart.
static int CM_SolveFurthest(double c1, double c2, float angle, float& tanHalf) {
    // Setting the derivative c1 cos - c2 sin to zero gives -c1 t^2 - 2 c2 t + c1 = 0; c0 only
    // shifts the curve and drops out. The roots multiply to -1, so one lies ahead and one behind,
    // and the larger is the one ahead. With c1 = 1 and c2 = 0 they are 1 and -1, and 1 is the peak
    // of the sine at 90 degrees. Callers come here only with c1 nonzero, which keeps q / a
    // defined.
    const double a = -c1;
    const double b = -c2;
    const double c = c1;
    const double disc = b * b - a * c;
    if (disc <= 0.0) {
        return 0;
    }
    const double w = std::sqrt(disc);
    const double q = b > 0.0 ? -b + w : -b - w;
    double t1 = q / a;
    double t2 = c / q;
    if (angle < 0.0f) {
        t1 = -t1;
        t2 = -t2;
    }
    if (t1 < 0.0 && t2 < 0.0) {
        return 0;
    }
    tanHalf = static_cast<float>(t1 > t2 ? t1 : t2);
    if (angle < 0.0f) {
        tanHalf = -tanHalf;
    }
    return 1;
}

// Writes the distance of the turning point from the plane as c0 + c1 sin + c2 cos. In the
// rotationMatrix frame the axis is z through the origin, so the z product and the plane offset
// stay constant and only x and y mix with the angle. At the start sin is 0 and cos is 1, hence the
// starting distance is c0 + c2.
static void CM_PlaneCoefficients(const cm_traceWork_s* tw, const koVec3& point, const koPlane& plane,
                                 double& c0, float& c1, float& c2) {
    const koVec3 p = (point - tw->rotationOrigin) * tw->rotationMatrix;
    const koVec3 n = plane.Normal() * tw->rotationMatrix;
    const float d = plane.d + plane.Normal() * tw->rotationOrigin;
    c0 = static_cast<double>(n.z * p.z) + static_cast<double>(d);
    c1 = n.x * p.y - n.y * p.x;
    c2 = n.x * p.x + n.y * p.y;
}

// The angle is a parameter, not tw->angle, because model vertices are turned the opposite way
// against the trace model's faces. Only its sign matters here; the length of the step comes from
// tw->maxTan.
int koCollisionModelManagerLocal::RotatePointThroughPlane(const cm_traceWork_s* tw, const koVec3& point,
                                                          const koPlane& plane, const float angle,
                                                          const float minTan, float& tanHalf) {
    double c0;
    float c1, c2;
    CM_PlaneCoefficients(tw, point, plane, c0, c1, c2);
    return CM_SolveTan(c0, c1, c2, angle, minTan, tw->maxTan, tanHalf);
}

int koCollisionModelManagerLocal::PointFurthestFromPlane(const cm_traceWork_s* tw, const koVec3& point,
                                                         const koPlane& plane, const float angle,
                                                         float& tanHalf, float& dir) {
    double c0;
    float c1, c2;
    CM_PlaneCoefficients(tw, point, plane, c0, c1, c2);
    tanHalf = 0.0f;
    // The derivative of the distance at the start is c1, with its sign turned for a negative
    // angle. At zero or below the point is not leaving the plane, so the start itself is the
    // furthest place and tanHalf stays 0.
    dir = angle < 0.0f ? -c1 : c1;
    if (dir <= 0.0f) {
        return 1;
    }
    return CM_SolveFurthest(c1, c2, angle, tanHalf);
}

// Does for two lines what CM_PlaneCoefficients does for a point and a plane: the permuted Pluecker
// product of the lines becomes c0 + c1 sin + c2 cos, and is zero where the lines meet. U must
// already be in the rotationMatrix frame, as zAxisPluecker is, while the model edge is brought
// into it here.
static void CM_EdgeCoefficients(const cm_traceWork_s* tw, const koPluecker& U, const koVec3& edgeFrom,
                                const koVec3& edgeTo, float& c0, float& c1, float& c2) {
    koPluecker V;
    V.FromLine((edgeFrom - tw->rotationOrigin) * tw->rotationMatrix,
               (edgeTo - tw->rotationOrigin) * tw->rotationMatrix);
    c0 = V[0] * U[4] + V[4] * U[0];
    c1 = V[1] * U[2] - V[2] * U[1] + V[5] * U[3] - V[3] * U[5];
    c2 = V[1] * U[5] + V[2] * U[3] + V[5] * U[1] + V[3] * U[2];
}

int koCollisionModelManagerLocal::RotateEdgeThroughEdge(cm_traceWork_s* tw, const koPluecker& zLine,
                                                        const koVec3& edgeFrom, const koVec3& edgeTo,
                                                        const float minTan, float& tanHalf) {
    float c0, c1, c2;
    CM_EdgeCoefficients(tw, zLine, edgeFrom, edgeTo, c0, c1, c2);
    return CM_SolveTan(c0, c1, c2, tw->angle, minTan, tw->maxTan, tanHalf);
}

int koCollisionModelManagerLocal::RotateEdgeThroughEdgeRoots(cm_traceWork_s* tw, const koPluecker& zLine,
                                                             const koVec3& edgeFrom, const koVec3& edgeTo,
                                                             const float minTan, float roots[2]) {
    float c0, c1, c2;
    CM_EdgeCoefficients(tw, zLine, edgeFrom, edgeTo, c0, c1, c2);
    double t1, t2;
    if (!CM_TanRoots(c0, c1, c2, tw->angle, t1, t2)) {
        return 0;
    }
    // The roots are put in order of progress so that the caller can try the nearer first and stop
    // at the first one beyond maxTan. They are compared as positive progress and get the sign of
    // the turn only when stored.
    if (t2 < t1) {
        const double t = t1;
        t1 = t2;
        t2 = t;
    }
    int count = 0;
    const double both[2] = {t1, t2};
    for (const double t : both) {
        if (t >= minTan && t < tw->maxTan) {
            roots[count++] = static_cast<float>(tw->angle < 0.0f ? -t : t);
        }
    }
    return count;
}

int koCollisionModelManagerLocal::EdgeFurthestFromEdge(cm_traceWork_s* tw, const koPluecker& zLine,
                                                       const koVec3& edgeFrom, const koVec3& edgeTo,
                                                       float& tanHalf, float& dir) {
    float c0, c1, c2;
    CM_EdgeCoefficients(tw, zLine, edgeFrom, edgeTo, c0, c1, c2);
    // s0 is the product at the start, whose sign tells on which side the lines pass each other.
    // The lines part when its size grows, so the slope c1 is read with the signs of both s0 and
    // the angle; a positive dir means moving apart.
    const double s0 = static_cast<double>(c0) + c2;
    if (tw->angle > 0.0f) {
        dir = s0 > 0.0 ? c1 : -c1;
    } else {
        dir = s0 > 0.0 ? -c1 : c1;
    }
    tanHalf = 0.0f;
    if (dir <= 0.0f) {
        return 1;
    }
    return CM_SolveFurthest(c1, c2, tw->angle, tanHalf);
}

// Whether, seen along the motion, the two edges lie along one line: an edge
// along the motion is a point so seen, and edges in one plane with the
// motion overlap. Within a hundredth of a radian.
static bool AlongOneLineSeenAlongMotion(const koVec3& d1, const koVec3& d2, const koVec3& motion) {
    const double triple = d1.Cross(d2) * motion;
    // Both sides are squared and scaled by the lengths, so edge size and speed do not matter.
    // Equality passes, which sends an edge or motion of zero length to the closest point test,
    // where a zero length edge is refused as parallel.
    return triple * triple <= 1e-4 * static_cast<double>(d1.LengthSqr()) * d2.LengthSqr() *
                                  static_cast<double>(motion.LengthSqr());
}

// Whether the lines through two edges come closest within both edges; the
// contact is the closest point on the first.
static int EdgesMeetAtClosestPoints(const koVec3& e1, const koVec3& d1, const koVec3& edgeFrom,
                                    const koVec3& d2, koVec3& contactPoint, koVec3& contactNormal) {
    const koVec3 r = e1 - edgeFrom;
    // Solves for the parameters s and u of the closest points on the two infinite lines. For an
    // edge from (0,0,0) along (2,0,0) and one from (1,-1,0) along (0,2,0): a = e = 4, b = 0, c =
    // -2, f = 2, denom = 16, so s = u = 0.5 and the contact is (1,0,0). The gap between the lines
    // is not tested; the caller has already turned the edge to where they meet.
    const double a = d1 * d1;
    const double b = d1 * d2;
    const double c = d1 * r;
    const double e = d2 * d2;
    const double f = d2 * r;
    const double denom = a * e - b * b;
    if (denom <= 1e-9 * a * e) {
        return 0;  // parallel
    }
    const double s = (b * f - c * e) / denom;
    const double u = (a * f - b * c) / denom;
    if (s < 0.0 || s > 1.0 || u < 0.0 || u > 1.0) {
        return 0;
    }
    contactPoint = e1 + d1 * static_cast<float>(s);
    contactNormal = d1.Cross(d2);
    return 1;
}

int koCollisionModelManagerLocal::CollisionBetweenEdgeBounds(cm_traceWork_s* tw, const koVec3& turnFrom,
                                                             const koVec3& turnTo, const koVec3& edgeFrom,
                                                             const koVec3& edgeTo, float tanHalf,
                                                             koVec3& contactPoint, koVec3& contactNormal) {
    koVec3 e1 = turnFrom;
    koVec3 e2 = turnTo;
    if (tanHalf != 0.0f) {
        CM_RotateEdge(e1, e2, tw->rotationOrigin, tw->rotationAxis, tanHalf);
    }
    // The direction in which an end moves is its offset from the axis crossed with the axis. One
    // direction must serve for the whole edge, so the longer one is taken; an end on the axis
    // would give a zero vector.
    const koVec3 m1 = (e1 - tw->rotationOrigin).Cross(tw->rotationAxis);
    const koVec3 m2 = (e2 - tw->rotationOrigin).Cross(tw->rotationAxis);
    koVec3 m = m1.LengthSqr() > m2.LengthSqr() ? m1 : m2;
    if (tw->angle < 0.0f) {
        m = -m;
    }
    const koVec3 d1 = e2 - e1;
    const koVec3 d2 = edgeTo - edgeFrom;
    // Mends a fault: seen along the motion, edges along one line, as an edge
    // along the motion is, pass every test below or fail it on rounding
    // alone, and an edge turning nearly along the model edge passed as
    // missing it; for them whether the lines meet within both edges is read
    // from their closest points.
    if (AlongOneLineSeenAlongMotion(d1, d2, m)) {
        return EdgesMeetAtClosestPoints(e1, d1, edgeFrom, d2, contactPoint, contactNormal);
    }
    // Looks along the motion: if both ends of one edge pass on the same side of the other edge,
    // the two do not cross in that view. The test is made both ways, and a zero product counts as
    // crossing.
    koPluecker L, r;
    L.FromLine(e1, e2);
    r.FromRay(edgeFrom, m);
    float s1 = L * r;
    r.FromRay(edgeTo, m);
    float s2 = L * r;
    if ((s1 > 0.0f && s2 > 0.0f) || (s1 < 0.0f && s2 < 0.0f)) {
        return 0;
    }
    L.FromLine(edgeFrom, edgeTo);
    r.FromRay(e1, m);
    s1 = L * r;
    r.FromRay(e2, m);
    s2 = L * r;
    if ((s1 > 0.0f && s2 > 0.0f) || (s1 < 0.0f && s2 < 0.0f)) {
        return 0;
    }
    // k is the normal of the plane through the model edge and the motion, so s1 and s2 measure the
    // ends of the turned edge from it. The crossing lies at s1 / (s1 - s2): with s1 = 3 and s2 =
    // -1 it is three quarters along. Equal values mean the edge runs parallel to that plane and
    // would divide by zero.
    const koVec3 k = d2.Cross(m);
    const float h = k * edgeFrom;
    s1 = k * e1 - h;
    s2 = k * e2 - h;
    if (s1 == s2) {
        return 0;
    }
    contactPoint = e1 + d1 * (s1 / (s1 - s2));
    // Neither of unit length nor turned to a chosen side; RotateTrmEdgeThroughPolygon does both.
    contactNormal = d1.Cross(d2);
    return 1;
}

// ---------------------------------------------------------------------------
// Polygon tests

int koCollisionModelManagerLocal::RotatePointThroughEpsilonPlane(const cm_traceWork_s* tw,
                                                                 const koVec3& point, const koVec3& endPoint,
                                                                 const koPlane& plane, const float angle,
                                                                 const koVec3& origin, float& tanHalf,
                                                                 koVec3& contactPoint, koVec3& motionDir) {
    const koVec3& a = tw->rotationAxis;
    koPlane epsPlane = plane;
    // Moves the plane out along its normal, so the turn stops the point a small distance in front
    // of the real surface.
    epsPlane.d -= CM_EDGE_EPSILON;
    const float eo = epsPlane.SignedDistance(origin);
    // The point stays on a circle around origin, so a plane further from origin than the radius is
    // out of reach. This needs origin to be the foot of the point on the axis.
    if (eo * eo > (point - origin).LengthSqr()) {
        return 0;
    }
    koVec3 startDir = (point - origin).Cross(a);
    if (angle < 0.0f) {
        startDir = -startDir;
    }
    // A point that starts by moving away rises to one peak and then falls. In a step below 180
    // degrees it cannot reach the next low, so if it has come through the plane it is behind it at
    // the end and still going in. Either condition failing rules out a hit.
    if (startDir * plane.Normal() >= 0.0f) {
        if (epsPlane.SignedDistance(endPoint) >= 0.0f) {
            return 0;
        }
        motionDir = (endPoint - origin).Cross(a);
        if (angle < 0.0f) {
            motionDir = -motionDir;
        }
        if (motionDir * plane.Normal() > 0.0f) {
            return 0;
        }
    }
    // Already in the skin or behind it, where a root search from 0 could pick the point's own way
    // out as a hit. If it is not moving away it is blocked at once. Otherwise the search begins at
    // the peak, and when the equation has no roots the turn stops at the peak.
    if (epsPlane.SignedDistance(point) <= CM_RANGE_EPSILON) {
        float startTan, dir;
        if (!PointFurthestFromPlane(tw, point, plane, angle, startTan, dir)) {
            return 0;
        }
        if (dir <= 0.0f) {
            tanHalf = 0.0f;
        } else {
            if (std::fabs(startTan) >= tw->maxTan) {
                return 0;
            }
            if (!RotatePointThroughPlane(tw, point, epsPlane, angle, std::fabs(startTan), tanHalf)) {
                tanHalf = startTan;
            }
        }
    } else if (!RotatePointThroughPlane(tw, point, epsPlane, angle, 0.0f, tanHalf)) {
        return 0;
    }
    contactPoint = point;
    if (tanHalf != 0.0f) {
        CM_RotatePoint(contactPoint, tw->rotationOrigin, tw->rotationAxis, tanHalf);
    }
    // Direction of motion at the contact, not at the start; the callers send a ray along it to see
    // whether the point lies within the polygon.
    motionDir = (contactPoint - origin).Cross(a);
    if (angle < 0.0f) {
        motionDir = -motionDir;
    }
    return 1;
}

void koCollisionModelManagerLocal::RotateTrmVertexThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly,
                                                                 cm_trmVertex_s* v, int) {
    // polygonSide is filled in for the current polygon by RotateTrmThroughPolygon, so it must be
    // up to date before this call. A vertex behind the polygon is passed over when the axis runs
    // through a convex trace model.
    if (tw->isConvex && tw->axisCrossesTrm && v->polygonSide) {
        return;
    }
    if (!v->rotationBounds.IntersectsBounds(poly->bounds)) {
        return;
    }
    if (v->rotationBounds.PlaneSide(poly->plane, CM_PLANESIDE_EPSILON) != 3) {
        return;
    }
    float t;
    koVec3 p, dir;
    if (!RotatePointThroughEpsilonPlane(tw, v->position, v->endPosition, poly->plane, tw->angle,
                                        v->rotationOrigin, t, p, dir)) {
        return;
    }
    // Ties lose, so the first contact found at a given angle is kept. The negated form also turns
    // away a t that is not a number.
    if (!(tw->maxTan > std::fabs(t))) {
        return;
    }
    koPluecker ray;
    ray.FromRay(p, dir);
    for (int i = 0; i < poly->numEdges; i++) {
        // The cached lines run in the edge's stored direction, while a negative index means the
        // polygon uses the edge reversed, so the accepted sign flips with it. A product of zero,
        // on the edge itself, counts as inside.
        const float s = tw->edgePlueckerCache[i] * ray;
        if ((poly->edges[i] >= 0 && s < 0.0f) || (poly->edges[i] < 0 && s > 0.0f)) {
            return;
        }
    }
    tw->maxTan = std::fabs(t);
    contactInfo_t& c = tw->trace.contact;
    c.type = CONTACT_TRM_VERTEX;
    c.point = p;
    c.normal = poly->plane.Normal();
    c.distance = poly->plane.Dist();
    c.contents = poly->contents;
    c.material = poly->material;
    c.modelFeature = poly->token;
    c.trmFeature = static_cast<int>(v - tw->vertices);
}

// The same test seen from the other side: the trace model is held still and the model vertex turns
// by -tw->angle. The size of the tangent is the same in both views, so it can be compared with
// maxTan directly. The caller passes the foot of the vertex on the axis as rotationOrigin.
void koCollisionModelManagerLocal::RotateVertexThroughTrmPolygon(cm_traceWork_s* tw,
                                                                 cm_trmPolygon_s* trmPolygon,
                                                                 cm_polygon_s* poly, cm_vertex_s* v,
                                                                 koVec3& rotationOrigin) {
    if (tw->isConvex && tw->axisCrossesTrm && trmPolygon->plane.SignedDistance(v->point) < 0.0f) {
        return;
    }
    if (!trmPolygon->rotationBounds.ContainsPoint(v->point)) {
        return;
    }
    if ((v->point - rotationOrigin).LengthSqr() < CM_AXIS_EPSILON_SQR) {
        return;
    }
    koVec3 endPoint = v->point;
    // modelVertexRotation is set up by Rotation180 only for traces that are not points, as those
    // alone reach this method.
    tw->modelVertexRotation.RotatePoint(endPoint);
    float t;
    koVec3 p, dir;
    if (!RotatePointThroughEpsilonPlane(tw, v->point, endPoint, trmPolygon->plane, -tw->angle, rotationOrigin,
                                        t, p, dir)) {
        return;
    }
    if (!(tw->maxTan > std::fabs(t))) {
        return;
    }
    koPluecker ray;
    ray.FromRay(p, dir);
    for (int i = 0; i < trmPolygon->numEdges; i++) {
        const int n = trmPolygon->edges[i];
        const float s = tw->edges[n < 0 ? -n : n].pluecker * ray;
        if ((n >= 0 && s < 0.0f) || (n < 0 && s > 0.0f)) {
            return;
        }
    }
    tw->maxTan = std::fabs(t);
    contactInfo_t& c = tw->trace.contact;
    c.type = CONTACT_MODEL_VERTEX;
    // The face that was hit belongs to the trace model, so its normal is reversed to give the
    // normal of the model's surface. The vertex never really moved, so the contact is v->point and
    // not the turned p.
    c.normal = -trmPolygon->plane.Normal();
    c.distance = c.normal * v->point;
    c.point = v->point;
    c.contents = poly->contents;
    c.material = poly->material;
    c.modelFeature = static_cast<int>(v - tw->model->vertices);
    c.trmFeature = static_cast<int>(trmPolygon - tw->polygons);
}

void koCollisionModelManagerLocal::RotateTrmEdgeThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly,
                                                               cm_trmEdge_s* trmEdge) {
    if (tw->isConvex && tw->axisCrossesTrm && tw->vertices[trmEdge->vertexNums[0]].polygonSide &&
        tw->vertices[trmEdge->vertexNums[1]].polygonSide) {
        return;
    }
    if (!trmEdge->rotationBounds.IntersectsBounds(poly->bounds)) {
        return;
    }
    if (trmEdge->rotationBounds.PlaneSide(poly->plane, CM_PLANESIDE_EPSILON) != 3) {
        return;
    }
    koCollisionModelLocal* model = tw->model;
    for (int i = 0; i < poly->numEdges; i++) {
        const int n = poly->edges[i];
        cm_edge_s* e = &model->edges[n < 0 ? -n : n];
        // Mends a fault: skipping edges an earlier polygon of the step had
        // marked lost contacts that polygon's own culls never tested.
        if (e->isInternal) {
            continue;
        }
        // A negative index swaps the ends, so pa to pb follows the polygon's winding: for n = -7
        // the edge is number 7 and pa is its second stored vertex.
        const koVec3& pa = model->vertices[e->vertexNums[CM_EdgeSign(n)]].point;
        const koVec3& pb = model->vertices[e->vertexNums[!CM_EdgeSign(n)]].point;
        koBounds edgeBounds;
        for (int k = 0; k < 3; k++) {
            edgeBounds[0][k] = pa[k] < pb[k] ? pa[k] : pb[k];
            edgeBounds[1][k] = pa[k] < pb[k] ? pb[k] : pa[k];
        }
        if (!edgeBounds.IntersectsBounds(trmEdge->rotationBounds)) {
            continue;
        }
        const koVec3 eps = e->normal * (CM_EDGE_EPSILON + CM_RANGE_EPSILON);
        // q and r tell on which side the trace model edge starts, of the model edge and of the
        // same edge moved out by the skin. Opposite signs mean it starts between the two, already
        // touching, and is handled as a touching point is: blocked at once unless the lines are
        // parting, else searched from the furthest point on.
        const float q = trmEdge->pluecker * tw->edgePlueckerCache[i];
        koPluecker moved;
        moved.FromLine(model->vertices[e->vertexNums[0]].point + eps,
                       model->vertices[e->vertexNums[1]].point + eps);
        const float r = trmEdge->pluecker * moved;
        // Candidate tangents, nearest first. Mends a fault: the lines may
        // meet twice in a step, the first time beside the edges (or, starting
        // parallel, at the very start), and with one root the turn went on
        // through the edge; the second meeting is tried too.
        float candidates[2];
        int numCandidates = 0;
        if ((q < 0.0f && r > 0.0f) || (q > 0.0f && r < 0.0f)) {
            float startTan, dir;
            if (!EdgeFurthestFromEdge(tw, trmEdge->zAxisPluecker, pa, pb, startTan, dir)) {
                continue;
            }
            float t;
            if (dir <= 0.0f) {
                t = 0.0f;
            } else {
                if (std::fabs(startTan) >= tw->maxTan) {
                    continue;
                }
                if (!RotateEdgeThroughEdge(tw, trmEdge->zAxisPluecker, pa + eps, pb + eps,
                                           std::fabs(startTan), t)) {
                    t = startTan;
                }
            }
            candidates[numCandidates++] = t;
        } else {
            // Starting outside the skin, both meetings with the line at skin distance are wanted,
            // from the start of the step onwards.
            const koVec3 skin = e->normal * CM_EDGE_EPSILON;
            numCandidates = RotateEdgeThroughEdgeRoots(tw, trmEdge->zAxisPluecker, pa + skin, pb + skin, 0.0f,
                                                       candidates);
        }
        float t = 0.0f;
        koVec3 p, cn;
        bool found = false;
        for (int k = 0; k < numCandidates && !found; k++) {
            t = candidates[k];
            // Candidates come nearest first, so once one is not below maxTan the rest cannot be
            // either.
            if (std::fabs(t) >= tw->maxTan) {
                break;
            }
            // The lines meeting is not enough, since the roots are for infinite lines. The bounded
            // test uses the real edge pa to pb, not the one moved out by the skin.
            if (!CollisionBetweenEdgeBounds(tw, trmEdge->start, trmEdge->end, pa, pb, t, p, cn)) {
                continue;
            }
            const koVec3& a = tw->rotationAxis;
            const koVec3 centre = tw->rotationOrigin + a * (a * (p - tw->rotationOrigin));
            // A contact practically on the axis does not move with the turn and so cannot block
            // it; the next candidate gets its chance.
            found = (p - centre).LengthSqr() >= CM_AXIS_EPSILON_SQR;
        }
        if (!found) {
            continue;
        }
        tw->maxTan = std::fabs(t);
        const float lengthSqr = cn.LengthSqr();
        if (lengthSqr != 0.0f) {
            cn *= koMath::InvSqrt(lengthSqr);
        }
        contactInfo_t& c = tw->trace.contact;
        c.normal = cn;
        c.distance = cn * pa;
        // The cross product may point either way. The normal is made to face the side where the
        // trace model edge starts, and distance changes sign with it so that the plane stays the
        // same.
        if (c.normal * trmEdge->start - c.distance < 0.0f) {
            c.normal = -c.normal;
            c.distance = -c.distance;
        }
        c.type = CONTACT_EDGE;
        c.point = p;
        c.contents = poly->contents;
        c.material = poly->material;
        // The signed edge number is stored, so the winding is kept. What modelFeature holds
        // depends on the contact type: poly->token for a trace model vertex, a vertex index for a
        // model vertex.
        c.modelFeature = n;
        c.trmFeature = static_cast<int>(trmEdge - tw->edges);
        if (tw->maxTan == 0.0f) {
            return;
        }
    }
}

bool koCollisionModelManagerLocal::RotateTrmThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly) {
    // Rotation180 raises checkCount once per step, so a polygon reached again in the same step is
    // tested only once. The mark is set before the other culls, so a polygon they reject is not
    // looked at again either.
    if (poly->checkCount == checkCount) {
        return false;
    }
    poly->checkCount = checkCount;
    if (!(poly->contents & tw->contentMask)) {
        return false;
    }
    if (!tw->bounds.IntersectsBounds(poly->bounds)) {
        return false;
    }
    if (tw->isConvex && poly->plane.SignedDistance(tw->start) < 0.0f && tw->axisCrossesTrm) {
        return false;
    }
    // Turning about the axis does not change a point's position along it. A polygon further from
    // the heart plane than the trace model reaches along the axis can therefore never be touched.
    if (std::fabs(poly->bounds.PlaneDistance(tw->heartPlane1)) > tw->maxHeartDist1) {
        return false;
    }
    const int side = tw->bounds.PlaneSide(poly->plane, CM_PLANESIDE_EPSILON);
    // The whole sweep is in front of this polygon's plane. A convex model lies entirely behind
    // each of its planes, so nothing else in it can be hit and the trace ends; for other models
    // only this polygon is passed over.
    if (side == 0) {
        if (tw->model->isConvex) {
            tw->stopNow = true;
            return true;
        }
        return false;
    }
    if (side != 3) {
        return false;
    }
    if (poly->numEdges > CM_CACHE_EDGES) {
        return false;
    }
    // From here the per-polygon state is filled: vertex sides, edge lines, and the foot on the
    // axis of each polygon vertex. The three kinds of test below read it, so it must be complete
    // before the first of them runs.
    for (int i = 0; i < tw->numVertices; i++) {
        tw->vertices[i].polygonSide = CM_FloatSign(poly->plane.SignedDistance(tw->vertices[i].position));
    }
    koCollisionModelLocal* model = tw->model;
    const koVec3& a = tw->rotationAxis;
    for (int i = 0; i < poly->numEdges; i++) {
        const int n = poly->edges[i];
        const cm_edge_s* e = &model->edges[n < 0 ? -n : n];
        tw->edgePlueckerCache[i].FromLine(model->vertices[e->vertexNums[0]].point,
                                          model->vertices[e->vertexNums[1]].point);
        const koVec3& first = model->vertices[e->vertexNums[CM_EdgeSign(n)]].point;
        tw->rotationOriginCache[i] = tw->rotationOrigin + a * (a * (first - tw->rotationOrigin));
    }
    tw->rotationOriginCache[poly->numEdges] = tw->rotationOriginCache[0];

    // A point has no edges or faces, so one vertex test settles it. Otherwise all three kinds run,
    // and a contact found early lowers maxTan and spares the later ones work.
    if (tw->isPointTrace) {
        RotateTrmVertexThroughPolygon(tw, poly, &tw->vertices[0], 0);
    } else {
        for (int i = 0; i < tw->numVertices; i++) {
            if (tw->vertices[i].used) {
                RotateTrmVertexThroughPolygon(tw, poly, &tw->vertices[i], i);
            }
        }
        for (int i = 1; i <= tw->numEdges; i++) {
            if (tw->edges[i].used) {
                RotateTrmEdgeThroughPolygon(tw, poly, &tw->edges[i]);
            }
        }
        CM_ForEachNewPolygonVertex(tw, poly, checkCount, [&](cm_vertex_s* v, int cache) {
            for (int p = 0; p < tw->numPolygons; p++) {
                if (tw->polygons[p].used) {
                    RotateVertexThroughTrmPolygon(tw, &tw->polygons[p], poly, v,
                                                  tw->rotationOriginCache[cache]);
                }
            }
        });
    }
    return tw->maxTan == 0.0f;
}

// ---------------------------------------------------------------------------
// Rotation

void koCollisionModelManagerLocal::BoundsForRotation(const koVec3& origin, const koVec3& axis,
                                                     const koVec3& start, const koVec3& end,
                                                     koBounds& bounds) {
    // Bounds of an arc, one coordinate at a time. If the motion along i has the same sign at both
    // ends, the ends are the extremes. If it changes sign the arc passes its turning point, at w
    // from the centre, on the side where the middle of the chord lies. About z, from (0.707,0.707)
    // to (0.707,-0.707), x turns back and spans 0.707 to 1 while y spans only the ends. This needs
    // origin at the centre of the circle and less than 180 degrees.
    const float radiusSqr = (start - origin).LengthSqr();
    const koVec3 ds = (start - origin).Cross(axis);
    const koVec3 de = (end - origin).Cross(axis);
    for (int i = 0; i < 3; i++) {
        const float lo = start[i] < end[i] ? start[i] : end[i];
        const float hi = start[i] < end[i] ? end[i] : start[i];
        if ((ds[i] > 0.0f && de[i] < 0.0f) || (ds[i] < 0.0f && de[i] > 0.0f)) {
            const float w = koMath::Sqrt(radiusSqr * (1.0f - axis[i] * axis[i]));
            if (0.5f * (start[i] + end[i]) - origin[i] > 0.0f) {
                bounds[0][i] = lo;
                bounds[1][i] = origin[i] + w;
            } else {
                bounds[0][i] = origin[i] - w;
                bounds[1][i] = hi;
            }
        } else {
            bounds[0][i] = lo;
            bounds[1][i] = hi;
        }
        bounds[0][i] -= CM_BOUNDS_EPSILON;
        bounds[1][i] += CM_BOUNDS_EPSILON;
    }
}

// One static block serves successive calls, so fields that Rotation180 does not set again keep
// their values from the call before.
static cm_traceWork_s rotationWork;

void koCollisionModelManagerLocal::Rotation180(trace_s* results, const koVec3& rorg, const koVec3& axis,
                                               const float startAngle, const float endAngle,
                                               const koVec3& start, const koTraceModel* trm,
                                               const koMat3& trmAxis, int contentMask,
                                               koCollisionModel* model, const koVec3& modelOrigin,
                                               const koMat3& modelAxis) {
    cm_traceWork_s& tw = rotationWork;
    checkCount++;
    tw.isPositionTest = false;
    tw.isConvex = true;
    tw.contentMask = contentMask;
    tw.trace.fraction = 1.0f;
    tw.trace.contact.contents = 0;
    tw.trace.contact.type = CONTACT_NONE;
    tw.isRotation = true;
    tw.axisCrossesTrm = false;
    tw.stopNow = false;
    tw.getContacts = false;
    tw.numContacts = 0;
    tw.angle = endAngle - startAngle;
    // Degrees to the tangent of half the angle: 90 degrees gives tan 45 = 1. It is finite only
    // below 180 degrees, which is why Rotation splits larger turns.
    tw.maxTan = std::fabs(std::tan(tw.angle * koMath::PI / 360.0f));
    const float initialTan = tw.maxTan;
    tw.model = static_cast<koCollisionModelLocal*>(model);
    tw.start = start - modelOrigin;
    tw.rotationAxis = axis;
    tw.rotationOrigin = rorg - modelOrigin;
    // Slides the origin along the axis to the height of the start, so that the distance between
    // the two is the radius of the turn. The line it turns about stays the same.
    const float d = axis * tw.rotationOrigin - axis * tw.start;
    tw.rotationOrigin -= d * axis;
    tw.radius = koMath::Sqrt((tw.start - tw.rotationOrigin).LengthSqr());
    // How far an arc bulges beyond a chord of CM_ARC_STEP_LENGTH. On a radius of 5 a chord of 6
    // gives 5 - sqrt(25 - 9) = 1. When the circle is too small for such a chord the whole radius
    // is used. The extents are widened by this below.
    const float e = tw.radius * tw.radius - (CM_ARC_STEP_LENGTH * 0.5f) * (CM_ARC_STEP_LENGTH * 0.5f);
    const float maxError = e > 0.0f ? tw.radius - koMath::Sqrt(e) : tw.radius;

    const bool modelRotated = CM_IsRotated(modelAxis);
    const koMat3 invModelAxis = modelRotated ? modelAxis.Transpose() : modelAxis;
    // Only the axis and its origin go into the model's frame here. tw.start stays unturned for
    // now, because the trace model's offsets must be added to it first.
    if (modelRotated) {
        tw.rotationAxis = koVec3(tw.rotationAxis * modelAxis[0], tw.rotationAxis * modelAxis[1],
                                 tw.rotationAxis * modelAxis[2]);
        tw.rotationOrigin = koVec3(tw.rotationOrigin * modelAxis[0], tw.rotationOrigin * modelAxis[1],
                                   tw.rotationOrigin * modelAxis[2]);
    }
    const koRotation startRotation(tw.rotationOrigin, tw.rotationAxis, startAngle);
    const koRotation endRotation(tw.rotationOrigin, tw.rotationAxis, endAngle);
    const koVec3& a = tw.rotationAxis;
    koVec3 left;
    // Any unit vector square to the axis will do for left. For an axis along z the general formula
    // would take the inverse root of zero, so x is used; down is then (0,-1,0) and rotationMatrix
    // comes out as the identity.
    if (a.x * a.x + a.y * a.y == 0.0f) {
        left.Set(1.0f, 0.0f, 0.0f);
    } else {
        left = koVec3(-a.y, a.x, 0.0f) * koMath::InvSqrt(a.x * a.x + a.y * a.y);
    }
    const koVec3 down = left.Cross(a);
    tw.rotationMatrix = koMat3(left[0], -down[0], a[0], left[1], -down[1], a[1], left[2], -down[2], a[2]);

    const bool isPoint = trm == nullptr || (trm->bounds[1][0] - trm->bounds[0][0] <= 0.0f &&
                                            trm->bounds[1][1] - trm->bounds[0][1] <= 0.0f &&
                                            trm->bounds[1][2] - trm->bounds[0][2] <= 0.0f);
    if (isPoint) {
        if (modelRotated) {
            tw.start *= invModelAxis;
        }
        // The end is turned from the unturned position, as endAngle counts from the start of the
        // whole rotation, not from startAngle.
        tw.end = tw.start;
        if (startAngle != 0.0f) {
            startRotation.RotatePoint(tw.start);
        }
        endRotation.RotatePoint(tw.end);
        tw.numVertices = 1;
        cm_trmVertex_s& v = tw.vertices[0];
        v.used = 1;
        v.position = tw.start;
        v.endPosition = tw.end;
        v.rotationOrigin = tw.rotationOrigin + a * (a * (v.position - tw.rotationOrigin));
        BoundsForRotation(v.rotationOrigin, a, tw.start, tw.end, v.rotationBounds);
        tw.extents.Set(maxError + CM_BOUNDS_EPSILON, maxError + CM_BOUNDS_EPSILON,
                       maxError + CM_BOUNDS_EPSILON);
        tw.numEdges = 0;
        tw.numPolygons = 0;
        tw.bounds = v.rotationBounds;
        tw.isPointTrace = true;
        tw.heartPlane1.SetNormal(a);
        tw.heartPlane1.SetD(-(a * tw.start));
        tw.maxHeartDist1 = CM_BOUNDS_EPSILON;
    } else {
        tw.isPointTrace = false;
        SetupTrm(&tw, trm);
        const bool trmRotated = CM_IsRotated(trmAxis);
        for (int i = 0; i < tw.numVertices; i++) {
            cm_trmVertex_s& v = tw.vertices[i];
            if (trmRotated) {
                v.position *= trmAxis;
            }
            // The order matters: the trace model's own axis, then the start offset, then the
            // model's frame, and only then the turn, whose axis is already in that frame.
            v.position += tw.start;
            if (modelRotated) {
                v.position *= invModelAxis;
            }
            v.endPosition = v.position;
            if (startAngle != 0.0f) {
                startRotation.RotatePoint(v.position);
            }
            endRotation.RotatePoint(v.endPosition);
        }
        koVec3 offset = trm->centre;
        if (trmRotated) {
            offset *= trmAxis;
        }
        // From here tw.start is the centre of the trace model, no longer its origin. The vertices
        // above needed the origin, so this must come after them.
        tw.start += offset;
        if (modelRotated) {
            tw.start *= invModelAxis;
        }
        tw.end = tw.start;
        if (startAngle != 0.0f) {
            startRotation.RotatePoint(tw.start);
        }
        endRotation.RotatePoint(tw.end);
        for (int i = 0; i < tw.numVertices; i++) {
            cm_trmVertex_s& v = tw.vertices[i];
            v.rotationOrigin = tw.rotationOrigin + a * (a * (v.position - tw.rotationOrigin));
            BoundsForRotation(v.rotationOrigin, a, v.position, v.endPosition, v.rotationBounds);
            // A vertex this close to the axis hardly moves and is not tested. An edge is still
            // tested when either of its ends is.
            v.used = (v.position - v.rotationOrigin).LengthSqr() > CM_AXIS_EPSILON_SQR ? 1 : 0;
        }
        for (int i = 1; i <= tw.numEdges; i++) {
            cm_trmEdge_s& edge = tw.edges[i];
            const cm_trmVertex_s& v0 = tw.vertices[edge.vertexNums[0]];
            const cm_trmVertex_s& v1 = tw.vertices[edge.vertexNums[1]];
            edge.used = v0.used || v1.used;
            edge.start = v0.position;
            edge.end = v1.position;
            edge.pluecker.FromLine(edge.start, edge.end);
            edge.zAxisPluecker.FromLine((edge.start - tw.rotationOrigin) * tw.rotationMatrix,
                                        (edge.end - tw.rotationOrigin) * tw.rotationMatrix);
            // At each angle the edge lies between its two ends, so a box holding both arcs holds
            // everything the edge sweeps.
            edge.rotationBounds = v0.rotationBounds;
            edge.rotationBounds.AddBounds(v1.rotationBounds);
            edge.sideBit = 0;
        }
        tw.bounds.Clear();
        for (int i = 0; i < tw.numPolygons; i++) {
            cm_trmPolygon_s& poly = tw.polygons[i];
            koVec3 normal = poly.plane.Normal();
            if (trmRotated) {
                normal *= trmAxis;
            }
            if (modelRotated) {
                normal *= invModelAxis;
            }
            if (startAngle != 0.0f) {
                normal *= startRotation.ToMat3();
            }
            poly.plane.SetNormal(normal);
            poly.used = 1;
            poly.rotationBounds.Clear();
            for (int j = 0; j < poly.numEdges; j++) {
                const int n = poly.edges[j] < 0 ? -poly.edges[j] : poly.edges[j];
                poly.rotationBounds.AddBounds(tw.edges[n].rotationBounds);
            }
            if (poly.numEdges > 0) {
                const int n = poly.edges[0] < 0 ? -poly.edges[0] : poly.edges[0];
                // The turned plane gets its distance from a point on its first edge, so the edge
                // starts must be in place before this loop.
                poly.plane.SetD(-(normal * tw.edges[n].start));
            }
            tw.bounds.AddBounds(poly.rotationBounds);
        }
        for (int i = 0; i < 3; i++) {
            tw.relativeBounds[0][i] = tw.bounds[0][i] - tw.start[i];
            tw.relativeBounds[1][i] = tw.bounds[1][i] - tw.start[i];
            const float lo = std::fabs(tw.relativeBounds[0][i]);
            const float hi = std::fabs(tw.relativeBounds[1][i]);
            tw.extents[i] = (lo > hi ? lo : hi) + maxError + CM_BOUNDS_EPSILON;
        }
        if (tw.isConvex) {
            // Finds out whether the axis line passes through the trace model. A line through a
            // convex body enters by a face whose normal does not point along it, so the other
            // faces are passed over; it is inside a face when it passes all the edges on the
            // proper side.
            if (tw.rotationOrigin == tw.start) {
                tw.axisCrossesTrm = true;
            } else {
                koPluecker axisLine;
                axisLine.FromRay(tw.rotationOrigin, a);
                for (int i = 0; i < tw.numPolygons && !tw.axisCrossesTrm; i++) {
                    const cm_trmPolygon_s& poly = tw.polygons[i];
                    if (poly.plane.Normal() * a > 0.0f) {
                        continue;
                    }
                    int j;
                    for (j = 0; j < poly.numEdges; j++) {
                        const int n = poly.edges[j];
                        cm_trmEdge_s& edge = tw.edges[n < 0 ? -n : n];
                        // Bit 2 records that the side is known and bit 1 holds the side itself, so
                        // an edge shared by two faces is worked out once.
                        if (!(edge.sideBit & 2)) {
                            edge.sideBit =
                                static_cast<unsigned short>(2 + CM_FloatSign(axisLine * edge.pluecker));
                        }
                        if ((edge.sideBit & 1) != (n < 0 ? 1 : 0)) {
                            break;
                        }
                    }
                    if (j >= poly.numEdges) {
                        tw.axisCrossesTrm = true;
                    }
                }
            }
        }
        tw.heartPlane1.SetNormal(a);
        tw.heartPlane1.SetD(-(a * tw.start));
        float maxDist = 0.0f;
        for (int i = 0; i < tw.numVertices; i++) {
            // The furthest any vertex lies from the centre along the axis, the same at every angle
            // of the turn.
            const float dist = std::fabs(a * tw.vertices[i].position - a * tw.start);
            maxDist = dist > maxDist ? dist : maxDist;
        }
        tw.maxHeartDist1 = maxDist + CM_BOUNDS_EPSILON;
        tw.modelVertexRotation.Set(tw.rotationOrigin, a, -tw.angle);
    }

    TraceThroughModel(&tw);

    *results = tw.trace;
    results->endPosition = start;
    // An untouched maxTan means nothing was hit, and the exact comparison gives a fraction of
    // exactly 1, with no rounding from atan. Otherwise twice the arc tangent in degrees is divided
    // by the step: a maxTan of 0.414 is 45 degrees, half of a 90 degree step.
    if (tw.maxTan == initialTan) {
        results->fraction = 1.0f;
    } else {
        results->fraction = std::fabs(std::atan(tw.maxTan) * (360.0f / koMath::PI) / tw.angle);
    }
    // The end is worked out from the caller's own start, origin and axis in world space, so
    // nothing has to be brought back from the model's frame.
    const koRotation r(rorg, axis, startAngle + tw.angle * results->fraction);
    r.RotatePoint(results->endPosition);
    results->endAxis = isPoint ? koMat3(1, 0, 0, 0, 1, 0, 0, 0, 1) : trmAxis * r.ToMat3();
    results->contact.callerNum = 0;
    results->contact.callerId = 0;
    results->contact.materialType = nullptr;
    if (results->fraction < 1.0f) {
        if (modelRotated) {
            // The normal has to be in world space before distance is shifted by modelOrigin along
            // it. Turning alone leaves distance unchanged.
            results->contact.normal *= modelAxis;
            results->contact.point *= modelAxis;
        }
        results->contact.point += modelOrigin;
        results->contact.distance += modelOrigin * results->contact.normal;
    }
}

void koCollisionModelManagerLocal::Rotation(trace_s* results, const koVec3& start, const koRotation& rotation,
                                            const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                                            koCollisionModel* model, const koVec3& modelOrigin,
                                            const koMat3& modelAxis) {
    static bool warnedNullModel = false;
    *results = trace_s();
    results->fraction = 0.0f;
    results->endPosition.Zero();
    results->endAxis = koMat3(0, 0, 0, 0, 0, 0, 0, 0, 0);
    results->contact.point.Zero();
    results->contact.normal.Zero();

    koCollisionModelLocal* cmodel = ResolveModel(model, "Rotation", warnedNullModel);
    // Without a model nothing can block, so the result is a full fraction at the starting place.
    if (cmodel == nullptr) {
        results->fraction = 1.0f;
        results->endPosition = start;
        results->endAxis = trmAxis;
        return;
    }
    const float angle = rotation.GetAngle();
    // No turn leaves nothing to sweep, and the fraction would divide by a zero angle, so this
    // becomes a contents test at the start.
    if (angle == 0.0f) {
        ContentsTrm(results, start, trm, trmAxis, contentMask, cmodel, modelOrigin, modelAxis);
        return;
    }
    if (angle > -180.0f && angle < 180.0f) {
        Rotation180(results, rotation.GetOrigin(), rotation.GetVec(), 0.0f, angle, start, trm, trmAxis,
                    contentMask, cmodel, modelOrigin, modelAxis);
        return;
    }
    float limit, step;
    // Rotation180 needs steps below 180 degrees. From 180 up to 360 two halves will do, 270 giving
    // 135 and 135. A turn of 360 or more is traced as one full circle in three steps of 120, since
    // further rounds pass through the same places.
    if (angle >= 360.0f) {
        limit = 360.0f;
        step = 120.0f;
    } else if (angle >= 180.0f) {
        limit = angle;
        step = angle * 0.5f;
    } else if (angle > -360.0f) {
        limit = angle;
        step = angle * 0.5f;
    } else {
        limit = -360.0f;
        step = -120.0f;
    }
    float last = 0.0f;
    // The extra degree keeps the last step when summing has carried a slightly past the limit; a
    // whole further step is far longer and ends the loop.
    for (float a = step; std::fabs(a) < std::fabs(limit) + 1.0f; a += step) {
        Rotation180(results, rotation.GetOrigin(), rotation.GetVec(), last, a, start, trm, trmAxis,
                    contentMask, cmodel, modelOrigin, modelAxis);
        if (results->fraction < 1.0f) {
            // Turns the step's fraction into one of the whole angle asked for. With 720 degrees
            // and a hit three quarters through the first step, (0 + 120 * 0.75) / 720 = 0.125.
            results->fraction = (last + step * results->fraction) / angle;
            return;
        }
        last = a;
    }
    results->fraction = 1.0f;
}
