/*
 * Fits, merges and tests oriented boxes held as a centre, half-sizes and three axis rows. Growing
 * works by projection: both shapes are measured as intervals on several candidate sets of axes,
 * and the set giving the least volume is turned back into a box. The overlap tests compare the
 * centre distance along a direction with the summed half-widths there, and one direction with a
 * gap is enough to reject. The ray test narrows a range of scales plane by plane, while the
 * silhouette methods build face-visibility bits and look the outline corners up in a table.
 */
#include "library/geometry/Box.h"

#include <cmath>

#include "library/math/MatX.h"
#include "library/math/Rotation.h"
#include "library/math/VecX.h"

const koBox box_zero(vec3_origin, vec3_origin, mat3_identity);

namespace {

// Indexed by the face-visibility bits: bit 0 the -axis[0] face faces the
// viewer, bit 1 +axis[0], bit 2 -axis[1], bit 3 +axis[1], bit 4 -axis[2],
// bit 5 +axis[2]. Entry 0 is the count; rows not listed have none (a viewer
// inside the box, or both faces of one axis).
const int boxPlaneBitsSilVerts[64][7] = {
    {0, 0, 0, 0, 0, 0, 0},  // 000000 = 0
    {4, 7, 4, 0, 3, 0, 0},  // 000001 = 1
    {4, 5, 6, 2, 1, 0, 0},  // 000010 = 2
    {0, 0, 0, 0, 0, 0, 0},  // 000011 = 3
    {4, 4, 5, 1, 0, 0, 0},  // 000100 = 4
    {6, 3, 7, 4, 5, 1, 0},  // 000101 = 5
    {6, 4, 5, 6, 2, 1, 0},  // 000110 = 6
    {0, 0, 0, 0, 0, 0, 0},  // 000111 = 7
    {4, 6, 7, 3, 2, 0, 0},  // 001000 = 8
    {6, 6, 7, 4, 0, 3, 2},  // 001001 = 9
    {6, 5, 6, 7, 3, 2, 1},  // 001010 = 10
    {0, 0, 0, 0, 0, 0, 0},  // 11
    {0, 0, 0, 0, 0, 0, 0},  // 12
    {0, 0, 0, 0, 0, 0, 0},  // 13
    {0, 0, 0, 0, 0, 0, 0},  // 14
    {0, 0, 0, 0, 0, 0, 0},  // 15
    {4, 0, 1, 2, 3, 0, 0},  // 010000 = 16
    {6, 0, 1, 2, 3, 7, 4},  // 010001 = 17
    {6, 3, 2, 6, 5, 1, 0},  // 010010 = 18
    {0, 0, 0, 0, 0, 0, 0},  // 19
    {6, 1, 2, 3, 0, 4, 5},  // 010100 = 20
    {6, 1, 2, 3, 7, 4, 5},  // 010101 = 21
    {6, 2, 3, 0, 4, 5, 6},  // 010110 = 22
    {0, 0, 0, 0, 0, 0, 0},  // 23
    {6, 0, 1, 2, 6, 7, 3},  // 011000 = 24
    {6, 0, 1, 2, 6, 7, 4},  // 011001 = 25
    {6, 0, 1, 5, 6, 7, 3},  // 011010 = 26
    {0, 0, 0, 0, 0, 0, 0},  // 27
    {0, 0, 0, 0, 0, 0, 0},  // 28
    {0, 0, 0, 0, 0, 0, 0},  // 29
    {0, 0, 0, 0, 0, 0, 0},  // 30
    {0, 0, 0, 0, 0, 0, 0},  // 31
    {4, 7, 6, 5, 4, 0, 0},  // 100000 = 32
    {6, 7, 6, 5, 4, 0, 3},  // 100001 = 33
    {6, 5, 4, 7, 6, 2, 1},  // 100010 = 34
    {0, 0, 0, 0, 0, 0, 0},  // 35
    {6, 4, 7, 6, 5, 1, 0},  // 100100 = 36
    {6, 3, 7, 6, 5, 1, 0},  // 100101 = 37
    {6, 4, 7, 6, 2, 1, 0},  // 100110 = 38
    {0, 0, 0, 0, 0, 0, 0},  // 39
    {6, 6, 5, 4, 7, 3, 2},  // 101000 = 40
    {6, 6, 5, 4, 0, 3, 2},  // 101001 = 41
    {6, 5, 4, 7, 3, 2, 1},  // 101010 = 42
    {0, 0, 0, 0, 0, 0, 0},  // 43
    {0, 0, 0, 0, 0, 0, 0},  // 44
    {0, 0, 0, 0, 0, 0, 0},  // 45
    {0, 0, 0, 0, 0, 0, 0},  // 46
    {0, 0, 0, 0, 0, 0, 0},  // 47
    {0, 0, 0, 0, 0, 0, 0},  // 48
    {0, 0, 0, 0, 0, 0, 0},  // 49
    {0, 0, 0, 0, 0, 0, 0},  // 50
    {0, 0, 0, 0, 0, 0, 0},  // 51
    {0, 0, 0, 0, 0, 0, 0},  // 52
    {0, 0, 0, 0, 0, 0, 0},  // 53
    {0, 0, 0, 0, 0, 0, 0},  // 54
    {0, 0, 0, 0, 0, 0, 0},  // 55
    {0, 0, 0, 0, 0, 0, 0},  // 56
    {0, 0, 0, 0, 0, 0, 0},  // 57
    {0, 0, 0, 0, 0, 0, 0},  // 58
    {0, 0, 0, 0, 0, 0, 0},  // 59
    {0, 0, 0, 0, 0, 0, 0},  // 60
    {0, 0, 0, 0, 0, 0, 0},  // 61
    {0, 0, 0, 0, 0, 0, 0},  // 62
    {0, 0, 0, 0, 0, 0, 0},  // 63
};

// The result has to be exactly 0 or 1, because the silhouette code shifts it into an index and
// flips it with an exclusive or.
int SignBit(float f) {
    return koMath::FloatSignBit(f);
}

// Index of the smallest of three values; on ties the later of the first two,
// then the third unless the chosen one is strictly smaller.
int SmallestIndex(float d0, float d1, float d2) {
    const float d[3] = {d0, d1, d2};
    int index = d0 < d1 ? 0 : 1;
    // The negated test sends ties and unordered comparisons to index 2. With 1, 1, 1 the first
    // step picks 1, then 1 < 1 fails and the result is 2.
    if (!(d[index] < d2)) {
        index = 2;
    }
    return index;
}

// Axes with `dir` as the first row and the second made orthogonal to it from
// the row of `base` that points least along it.
void AxesAlong(const koVec3& dir, const koMat3& base, koMat3& ax) {
    ax[0] = dir;
    const int index = SmallestIndex(dir * base[0], dir * base[1], dir * base[2]);
    // Subtracting the part along dir leaves only what is perpendicular to it. This holds only for
    // a unit dir, and the remainder is shorter than one, so it is normalised before the cross
    // product.
    ax[1] = base[index] - (base[index] * dir) * dir;
    ax[1].MakeUnit();
    ax[2].Cross(ax[0], ax[1]);
}

// The box's own intervals on its own axes.
koBounds OwnIntervals(const koBox& box) {
    // On its own orthonormal axes the box's half-width is simply the matching extent, so the sum
    // over three axes that ProjectOntoAxis needs is skipped.
    koBounds b;
    for (int k = 0; k < 3; k++) {
        const float d = box.center * box.axis[k];
        b.limit[0][k] = d - box.extents[k];
        b.limit[1][k] = d + box.extents[k];
    }
    return b;
}

// Turns intervals measured along ax back into a box. Limits of -1 and 3 on one axis give a middle
// of 1 and an extent of 2. The middle is in ax coordinates, so multiplying by ax brings it back to
// world space. AddPoint may pass the box's own axis as ax.
void SetFromAxesBounds(koBox& box, const koBounds& b, const koMat3& ax) {
    const koVec3 m = (b.limit[0] + b.limit[1]) * 0.5f;
    box.extents = b.limit[1] - m;
    box.center = m * ax;
    box.axis = ax;
}

}  // namespace

// Returns true when the box changed. An empty box becomes a zero-sized box at v; otherwise the
// present axes compete with a set whose first axis points from the centre to v.
bool koBox::AddPoint(const koVec3& v) {
    if (extents[0] < 0.0f) {
        extents.Zero();
        center = v;
        axis.Identity();
        return true;
    }

    koBounds bounds1 = OwnIntervals(*this);
    // The intervals grow here even if the present axes lose later. An unchanged result means v is
    // already inside, and the box is left exactly as it was.
    if (!bounds1.AddPoint(koVec3(v * axis[0], v * axis[1], v * axis[2]))) {
        return false;
    }

    koMat3 axis2;
    // Since v lies outside the box at this point, it differs from the centre and the difference
    // has a length to normalise by. It must be read before the centre is overwritten.
    axis2[0] = v - center;
    axis2[0].MakeUnit();
    const int index = SmallestIndex(axis2[0] * axis[0], axis2[0] * axis[1], axis2[0] * axis[2]);
    axis2[1] = axis[index] - (axis[index] * axis2[0]) * axis2[0];
    axis2[1].MakeUnit();
    axis2[2].Cross(axis2[0], axis2[1]);

    koBounds bounds2;
    // The projection writes both limits on all three axes, so bounds2 needs no clearing before v
    // is added.
    ProjectOntoAxes(axis2, bounds2);
    bounds2.AddPoint(koVec3(v * axis2[0], v * axis2[1], v * axis2[2]));

    // A tie goes to the new axes. A zero-sized box at the origin that gains (1, 1, 0) has zero
    // volume either way, and the tie lets it lie along the line between the two points.
    if (bounds1.Volume() < bounds2.Volume()) {
        SetFromAxesBounds(*this, bounds1, axis);
    } else {
        SetFromAxesBounds(*this, bounds2, axis2);
    }
    return true;
}

// Returns true when the box changed. Four sets of axes compete: this box's, the other's, and two
// built along the line between the centres, one from each box's axes.
bool koBox::AddBox(const koBox& a) {
    if (a.extents[0] < 0.0f) {
        return false;
    }
    if (extents[0] < 0.0f) {
        *this = a;
        return true;
    }

    koMat3 ax[4];
    koBounds bounds[4];

    ax[0] = axis;
    bounds[0] = OwnIntervals(*this);
    koBounds projected;
    a.ProjectOntoAxes(ax[0], projected);
    // If merging does not widen the intervals on this box's own axes, the other box is already
    // inside and nothing needs to change.
    if (!bounds[0].MergeBounds(projected)) {
        return false;
    }

    ax[1] = a.axis;
    bounds[1] = OwnIntervals(a);
    ProjectOntoAxes(ax[1], projected);
    // The same test the other way round: if this box adds nothing on the other's axes, the other
    // box contains it and is taken over as it is.
    if (!bounds[1].MergeBounds(projected)) {
        *this = a;
        return true;
    }

    koVec3 dir = a.center - center;
    dir.MakeUnit();
    for (int i = 2; i < 4; i++) {
        AxesAlong(dir, i == 2 ? axis : a.axis, ax[i]);
        ProjectOntoAxes(ax[i], bounds[i]);
        a.ProjectOntoAxes(ax[i], projected);
        bounds[i].MergeBounds(projected);
    }

    int best = 0;
    float bestVolume = koMath::INFINITY;
    for (int i = 0; i < 4; i++) {
        const float v = bounds[i].Volume();
        // The strict comparison keeps the earliest candidate on a tie, so this box's own axes are
        // preferred. They also remain the choice if no volume compares below the starting value.
        if (v < bestVolume) {
            best = i;
            bestVolume = v;
        }
    }
    const koMat3 bestAxis = ax[best];
    SetFromAxesBounds(*this, bounds[best], bestAxis);
    return true;
}

// Signed gap between the box and the plane: positive in front, negative behind, zero when they
// touch or cross. With a half-width d2 of 2 along the normal, a centre distance of 5 gives 3, -5
// gives -3 and 1 gives 0.
float koBox::PlaneDistance(const koPlane& plane) const {
    const koVec3& n = plane.Normal();
    const float d1 = plane.SignedDistance(center);
    const float d2 = std::fabs(extents[0] * (n * axis[0])) + std::fabs(extents[1] * (n * axis[1])) +
                     std::fabs(extents[2] * (n * axis[2]));
    if (d1 - d2 > 0.0f) {
        return d1 - d2;
    }
    if (d1 + d2 < 0.0f) {
        return d1 + d2;
    }
    return 0.0f;
}

// Epsilon widens the crossing zone on both sides. With a centre distance of 2.05, a half-width of
// 2 and an epsilon of 0.1, the gap of 0.05 still counts as PS_CROSS.
int koBox::PlaneSide(const koPlane& plane, float epsilon) const {
    const koVec3& n = plane.Normal();
    const float d1 = plane.SignedDistance(center);
    const float d2 = std::fabs(extents[0] * (n * axis[0])) + std::fabs(extents[1] * (n * axis[1])) +
                     std::fabs(extents[2] * (n * axis[2]));
    if (d1 - d2 > epsilon) {
        return PS_FRONT;
    }
    if (d1 + d2 < -epsilon) {
        return PS_BACK;
    }
    return PS_CROSS;
}

// Separating axis test over 15 directions: three from each box and nine cross products.
// Comparisons are strict, so touching boxes intersect: with aligned axes and extents of 1, centres
// 2 apart on one axis meet, and centres 3 apart do not.
bool koBox::IntersectsBox(const koBox& a) const {
    const koVec3 dir = a.center - center;
    float c[3][3];
    float ac[3][3];
    float axisdir[3];

    // This box's axes.
    for (int i = 0; i < 3; i++) {
        // The first loop also fills c, ac and axisdir, which both later loops read. They are
        // complete by then, since an early exit leaves the method altogether.
        c[i][0] = axis[i] * a.axis[0];
        c[i][1] = axis[i] * a.axis[1];
        c[i][2] = axis[i] * a.axis[2];
        axisdir[i] = dir * axis[i];
        ac[i][0] = std::fabs(c[i][0]);
        ac[i][1] = std::fabs(c[i][1]);
        ac[i][2] = std::fabs(c[i][2]);
        const float d = std::fabs(axisdir[i]);
        const float e0 = extents[i];
        const float e1 = a.extents[0] * ac[i][0] + a.extents[1] * ac[i][1] + a.extents[2] * ac[i][2];
        if (d > e0 + e1) {
            return false;
        }
    }

    // The other box's axes.
    for (int j = 0; j < 3; j++) {
        const float d = std::fabs(dir * a.axis[j]);
        const float e0 = extents[0] * ac[0][j] + extents[1] * ac[1][j] + extents[2] * ac[2][j];
        const float e1 = a.extents[j];
        if (d > e0 + e1) {
            return false;
        }
    }

    // Cross products axis[i] x a.axis[j]; with i1, i2 the other two axes of
    // this box (and j1, j2 of the other), the projections follow from c.
    for (int i = 0; i < 3; i++) {
        const int i1 = (i + 1) % 3;
        const int i2 = (i + 2) % 3;
        for (int j = 0; j < 3; j++) {
            const int j1 = (j + 1) % 3;
            const int j2 = (j + 2) % 3;
            // Centre distance along the cross product, found from stored dot products without
            // forming the vector. For exactly parallel axes both sides come out as zero, so such a
            // pair never reports a gap.
            const float d = std::fabs(axisdir[i2] * c[i1][j] - axisdir[i1] * c[i2][j]);
            const float e0 = extents[i1] * ac[i2][j] + extents[i2] * ac[i1][j];
            const float e1 = a.extents[j1] * ac[i][j2] + a.extents[j2] * ac[i][j1];
            if (d > e0 + e1) {
                return false;
            }
        }
    }
    return true;
}

// Tests the finite segment, handled as a midpoint and a half-length vector, much like a box with a
// single extent. Equal endpoints reduce it to a point containment test, and touching a face counts
// as a hit.
bool koBox::LineIntersection(const koVec3& start, const koVec3& end) const {
    const koVec3 lineDir = (end - start) * 0.5f;
    const koVec3 lineCenter = start + lineDir;
    const koVec3 dir = lineCenter - center;

    const float ld0 = std::fabs(lineDir * axis[0]);
    if (std::fabs(dir * axis[0]) > extents[0] + ld0) {
        return false;
    }
    const float ld1 = std::fabs(lineDir * axis[1]);
    if (std::fabs(dir * axis[1]) > extents[1] + ld1) {
        return false;
    }
    const float ld2 = std::fabs(lineDir * axis[2]);
    if (std::fabs(dir * axis[2]) > extents[2] + ld2) {
        return false;
    }

    // The box axes alone can miss a segment passing diagonally by an edge, so the directions
    // perpendicular to both the segment and a box axis are tried as well. They reuse ld0 to ld2 as
    // half-widths.
    const koVec3 cross = lineDir.Cross(dir);
    if (std::fabs(cross * axis[0]) > extents[1] * ld2 + extents[2] * ld1) {
        return false;
    }
    if (std::fabs(cross * axis[1]) > extents[0] * ld2 + extents[2] * ld0) {
        return false;
    }
    if (std::fabs(cross * axis[2]) > extents[0] * ld1 + extents[1] * ld0) {
        return false;
    }
    return true;
}

// Keeps the scales s with s * denom >= numer. A positive denom raises scale0, a negative one
// lowers scale1, and false means nothing is left. A zero denom means the ray runs parallel to the
// plane, so only the side it starts on matters.
static bool BoxPlaneClip(float denom, float numer, float& scale0, float& scale1) {
    if (denom > 0.0f) {
        if (numer > denom * scale1) {
            return false;
        }
        if (numer > denom * scale0) {
            scale0 = numer / denom;
        }
        return true;
    }
    if (denom < 0.0f) {
        if (numer > denom * scale0) {
            return false;
        }
        if (numer > denom * scale1) {
            scale1 = numer / denom;
        }
        return true;
    }
    return numer <= 0.0f;
}

// The scales are multiples of dir, which need not be unit length, and are not limited to the
// forward direction: a box behind the start still returns true, with negative scales. After a
// false return they may be only partly narrowed.
bool koBox::RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const {
    const koVec3 localStart = axis * (start - center);
    const koVec3 localDir = axis * dir;

    scale1 = -koMath::INFINITY;
    scale2 = koMath::INFINITY;
    // Two planes per axis, entry and exit. With an extent of 1, a local start of -5 and a
    // direction of 1, the first call raises scale1 to 4 and the second lowers scale2 to 6.
    return BoxPlaneClip(localDir.x, -localStart.x - extents[0], scale1, scale2) &&
           BoxPlaneClip(-localDir.x, localStart.x - extents[0], scale1, scale2) &&
           BoxPlaneClip(localDir.y, -localStart.y - extents[1], scale1, scale2) &&
           BoxPlaneClip(-localDir.y, localStart.y - extents[1], scale1, scale2) &&
           BoxPlaneClip(localDir.z, -localStart.z - extents[2], scale1, scale2) &&
           BoxPlaneClip(-localDir.z, localStart.z - extents[2], scale1, scale2);
}

void koBox::FromPoints(const koVec3* points, int numPoints) {
    // A box needs at least one point; nothing to fit otherwise.
    if (numPoints <= 0) {
        Clear();
        return;
    }

    // The mean serves only as the reference for the covariance sums; it is replaced at the end by
    // the middle of the measured intervals.
    center = points[0];
    for (int i = 1; i < numPoints; i++) {
        center += points[i];
    }
    const float invNumPoints = 1.0f / numPoints;
    center *= invNumPoints;

    float sumXX = 0.0f, sumXY = 0.0f, sumXZ = 0.0f, sumYY = 0.0f, sumYZ = 0.0f, sumZZ = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        const koVec3 d = points[i] - center;
        sumXX += d.x * d.x;
        sumXY += d.x * d.y;
        sumXZ += d.x * d.z;
        sumYY += d.y * d.y;
        sumYZ += d.y * d.z;
        sumZZ += d.z * d.z;
    }
    sumXX *= invNumPoints;
    sumXY *= invNumPoints;
    sumXZ *= invNumPoints;
    sumYY *= invNumPoints;
    sumYZ *= invNumPoints;
    sumZZ *= invNumPoints;

    alignas(16) float eigenData[12];
    koMatX eigenVectors(3, 3, eigenData);
    eigenVectors[0][0] = sumXX;
    eigenVectors[0][1] = sumXY;
    eigenVectors[0][2] = sumXZ;
    eigenVectors[1][0] = sumXY;
    eigenVectors[1][1] = sumYY;
    eigenVectors[1][2] = sumYZ;
    eigenVectors[2][0] = sumXZ;
    eigenVectors[2][1] = sumYZ;
    eigenVectors[2][2] = sumZZ;
    koVecX eigenValues;
    // The matrix goes in holding the covariance and comes out holding the eigenvectors, so the
    // sums cannot be read back from it afterwards.
    eigenVectors.Eigen_SolveSymmetric(eigenValues);
    eigenVectors.Eigen_SortIncreasing(eigenValues);

    // The rows as stored: any orthonormal set serves, the extents are measured
    // along whatever axes result.
    for (int k = 0; k < 3; k++) {
        axis[k].Set(eigenVectors[k][0], eigenVectors[k][1], eigenVectors[k][2]);
    }

    // Starting from inverted limits lets the first point set both ends, which is why the two tests
    // below are separate and not an either-or.
    koVec3 mins(koMath::INFINITY, koMath::INFINITY, koMath::INFINITY);
    koVec3 maxs(-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY);
    for (int i = 0; i < numPoints; i++) {
        for (int k = 0; k < 3; k++) {
            const float d = points[i] * axis[k];
            if (d < mins[k]) {
                mins[k] = d;
            }
            if (d > maxs[k]) {
                maxs[k] = d;
            }
        }
    }
    // The middle of the interval, unlike the mean, is equally far from both ends. Values 0, 0 and
    // 3 on an axis have a mean of 1 but a middle of 1.5, giving an extent of 1.5.
    const koVec3 mid = (mins + maxs) * 0.5f;
    extents = maxs - mid;
    center = mid * axis;
}

void koBox::FromPointTranslation(const koVec3&, const koVec3&) {}

void koBox::FromBoxTranslation(const koBox&, const koVec3&) {}

void koBox::FromPointRotation(const koVec3&, const koRotation&) {}

void koBox::FromBoxRotation(const koBox&, const koRotation&) {}

// The silhouette table depends on this numbering. Corners 0 to 3 go round the -axis[2] face,
// corner i + 4 lies opposite corner i across axis[2], and 0 and 6 are diagonal opposites.
void koBox::ToPoints(koVec3 points[8]) const {
    const koVec3 a0 = axis[0] * extents[0];
    const koVec3 a1 = axis[1] * extents[1];
    const koVec3 a2 = axis[2] * extents[2];
    points[0] = center - a0 - a1 - a2;
    points[1] = center + a0 - a1 - a2;
    points[2] = center + a0 + a1 - a2;
    points[3] = center - a0 + a1 - a2;
    points[4] = center - a0 - a1 + a2;
    points[5] = center + a0 - a1 + a2;
    points[6] = center + a0 + a1 + a2;
    points[7] = center - a0 + a1 + a2;
}

int koBox::GetProjectionSilhouetteVerts(const koVec3& projectionOrigin, koVec3 silVerts[6]) const {
    koVec3 points[8];
    ToPoints(points);

    // Corner 0 lies on all three negative faces and corner 6 on all three positive ones, so these
    // two offsets are enough to place the viewer against all six planes.
    const koVec3 dir1 = points[0] - projectionOrigin;
    const koVec3 dir2 = points[6] - projectionOrigin;
    const float f1 = dir1 * axis[0];
    const float f2 = dir2 * axis[0];
    const float f3 = dir1 * axis[1];
    const float f4 = dir2 * axis[1];
    const float f5 = dir1 * axis[2];
    const float f6 = dir2 * axis[2];

    // A negative face is visible when its offset is not negative, hence the flipped bit; a
    // positive face when its offset is negative. For a box at the origin with extents of 1 and a
    // viewer at (5, 0, 0), only f2 = -4 sets a bit, giving index 2 and corners 5, 6, 2, 1.
    const int index = ((SignBit(f1) ^ 1)) | (SignBit(f2) << 1) | ((SignBit(f3) ^ 1) << 2) |
                      (SignBit(f4) << 3) | ((SignBit(f5) ^ 1) << 4) | (SignBit(f6) << 5);

    const int count = boxPlaneBitsSilVerts[index][0];
    for (int i = 0; i < count; i++) {
        silVerts[i] = points[boxPlaneBitsSilVerts[index][i + 1]];
    }
    return count;
}

int koBox::GetParallelProjectionSilhouetteVerts(const koVec3& projectionDir, koVec3 silVerts[6]) const {
    koVec3 points[8];
    ToPoints(points);

    int index = 0;
    for (int k = 0; k < 3; k++) {
        const float f = projectionDir * axis[k];
        // Masking off the sign makes both zeros count as edge-on, showing neither face of that
        // axis. At most one bit per axis is set: a direction along +axis[k] shows the negative
        // face. A zero direction gives index 0 and no corners.
        if ((koMath::FloatBits(f) & 0x7FFFFFFFu) != 0) {
            index |= 1 << (2 * k + SignBit(f));
        }
    }

    const int count = boxPlaneBitsSilVerts[index][0];
    for (int i = 0; i < count; i++) {
        silVerts[i] = points[boxPlaneBitsSilVerts[index][i + 1]];
    }
    return count;
}
