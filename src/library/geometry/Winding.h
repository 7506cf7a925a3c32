#ifndef TW_LIBRARY_GEOMETRY_WINDING_H
#define TW_LIBRARY_GEOMETRY_WINDING_H

// Convex polygon in space: its corners in order, each a koVec5 (position and
// texture coordinates). Point i and point (i + 1) mod count form edge i; the
// normal is (p1 - c) x (p0 - c) with c the average of the points.
//
// The layout and the order of the virtual operations (destructor, Clear,
// ReAllocate) are shared with the game module: never reorder or insert.
// koWinding owns a heap array of a capacity rounded up to 4; koFixedWinding
// keeps up to MAX_POINTS_ON_WINDING points inside the object and never
// allocates.

#include "library/geometry/Bounds.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

const int MAX_POINTS_ON_WINDING = 64;

class koWinding {
public:
    koWinding() : numPoints(0), points(nullptr), capacity(0) {}
    explicit koWinding(int n) : numPoints(0), points(nullptr), capacity(0) { EnsureCapacity(n); }
    koWinding(const koVec3* verts, int n);
    koWinding(const koVec3& normal, float dist);
    explicit koWinding(const koPlane& plane);
    koWinding(const koWinding& winding);
    virtual ~koWinding();

    koWinding& operator=(const koWinding& winding);
    const koVec5& operator[](int index) const { return points[index]; }
    koVec5& operator[](int index) { return points[index]; }

    // Appends the position with texture coordinates 0; nothing when no room.
    void AppendPoint(const koVec3& v) {
        if (!EnsureCapacity(numPoints + 1, true)) {
            return;
        }
        points[numPoints] = koVec5(v.x, v.y, v.z, 0.0f, 0.0f);
        numPoints++;
    }
    koWinding& operator+=(const koVec3& v) {
        AppendPoint(v);
        return *this;
    }
    void AddPoint(const koVec3& v) { AppendPoint(v); }
    void AppendPoint(const koVec5& v) {
        if (!EnsureCapacity(numPoints + 1, true)) {
            return;
        }
        points[numPoints++] = v;
    }

    int GetPointCount() const { return numPoints; }
    int GetNumPoints() const { return numPoints; }
    // The points added beyond the previous count are not initialised.
    void SetPointCount(int n) {
        if (n < 0) {
            n = 0;
        }
        if (EnsureCapacity(n, true)) {
            numPoints = n;
        }
    }
    void SetNumPoints(int n) { SetPointCount(n); }
    int GetCapacity() const { return capacity; }
    const koVec5* GetPoints() const { return points; }

    bool EnsureCapacity(int n, bool keep = false) {
        if (capacity < n) {
            return ReAllocate(n, keep);
        }
        return true;
    }

    virtual void Clear();
    virtual bool ReAllocate(int n, bool keep = false);

    // Becomes a square of half-size 262144 on the plane normal . x = dist.
    void BaseForPlane(const koVec3& normal, float dist);
    void BaseForPlane(const koPlane& plane) { BaseForPlane(plane.Normal(), plane.Dist()); }

    // Keep the part in front of the plane. Clip deletes the winding and
    // returns null when nothing is left, so it is only for heap windings.
    koWinding* Clip(const koPlane& plane, float epsilon = 0.1f, bool keepOn = false);
    bool ClipInPlace(const koPlane& plane, float epsilon = 0.1f, bool keepOn = false);
    // New windings for the caller in front and back; returns the side code.
    int Split(const koPlane& plane, float epsilon, koWinding** front, koWinding** back) const;

    koWinding* Copy() const;
    koWinding* Reverse() const;
    void ReverseSelf();

    void RemoveEqualPoints(float epsilon = 0.1f);
    void RemoveColinearPoints(const koVec3& normal, float epsilon = 0.1f);
    void RemovePoint(int point);
    void InsertPoint(const koVec3& point, int spot);
    bool InsertPointIfOnEdge(const koVec3& point, const koPlane& plane, float epsilon = 0.1f);
    // normal is the hull's own normal (as GetPlane gives it for the point order).
    void AddToConvexHull(const koWinding* winding, const koVec3& normal, float epsilon = 0.1f);
    void AddToConvexHull(const koVec3& point, const koVec3& normal, float epsilon = 0.1f);
    // A new convex winding from two sharing an edge, or null.
    koWinding* TryMerge(const koWinding& w, const koVec3& normal, int keep = false) const;

    bool Check(bool print = true) const;

    float GetArea() const;
    koVec3 GetCenter() const;
    float GetRadius(const koVec3& center) const;
    koVec3 GetNormal() const;
    void GetPlane(koVec3& normal, float& dist) const;
    void GetPlane(koPlane& plane) const;
    void GetBounds(koBounds& bounds) const;

    bool IsTiny() const;
    bool IsHuge() const;
    void Print() const;

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;
    bool PlanesConcave(const koWinding& w2, const koVec3& normal1, const koVec3& normal2, float dist1,
                       float dist2) const;
    bool PointInside(const koVec3& normal, const koVec3& point, float epsilon) const;
    bool LineIntersection(const koPlane& windingPlane, const koVec3& start, const koVec3& end,
                          bool backFaceCull = false) const;
    // scale is the fraction along dir of the plane hit, 0 for a parallel line.
    bool RayIntersection(const koPlane& windingPlane, const koVec3& start, const koVec3& dir, float& scale,
                         bool backFaceCull = false) const;

    static float TriangleArea(const koVec3& a, const koVec3& b, const koVec3& c);

protected:
    int numPoints;
    koVec5* points;
    int capacity;
};

class koFixedWinding : public koWinding {
public:
    koFixedWinding() {
        points = inlinePoints;
        capacity = MAX_POINTS_ON_WINDING;
    }
    explicit koFixedWinding(int n) : koFixedWinding() { EnsureCapacity(n); }
    koFixedWinding(const koVec3* verts, int n);
    koFixedWinding(const koVec3& normal, float dist);
    explicit koFixedWinding(const koPlane& plane);
    koFixedWinding(const koWinding& winding);
    koFixedWinding(const koFixedWinding& winding);
    ~koFixedWinding() override;

    koFixedWinding& operator=(const koWinding& winding);
    koFixedWinding& operator=(const koFixedWinding& winding) {
        return *this = static_cast<const koWinding&>(winding);
    }

    void Clear() override;
    bool ReAllocate(int n, bool keep = false) override;

    // Keeps the front part, puts the back part into `back`; returns the side code.
    int Split(koFixedWinding* back, const koPlane& plane, float epsilon = 0.1f);
    using koWinding::Split;

protected:
    koVec5 inlinePoints[MAX_POINTS_ON_WINDING];
};

static_assert(sizeof(koWinding) == 32, "koWinding layout");
static_assert(sizeof(koFixedWinding) == 32 + MAX_POINTS_ON_WINDING * 20, "koFixedWinding layout");

#endif
