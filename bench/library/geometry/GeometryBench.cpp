// Frustum culling and projection bounds of boxes, and polygon splitting and
// clipping, side by side with plain forms: a six-plane box test, a corner
// projection and a std::vector Sutherland-Hodgman clipper.

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "library/geometry/Bounds.h"
#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"

namespace {

const int NUM_VOLUMES = 100000;
const int NUM_POLYGONS = 4096;

// The order in which the three arguments draw their numbers is left to the compiler, so the same
// seed may give different vectors on different compilers.
koVec3 RandomVec(koRandom& random, float scale) {
    return koVec3(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat()) * scale;
}

// Turns a random direction and an angle of up to 360 degrees into a rotation matrix. The direction
// is made unit length first, as it serves as the rotation axis.
koMat3 RandomAxis(koRandom& random) {
    koVec3 v = RandomVec(random, 1.0f);
    v.MakeUnit();
    const koRotation r(vec3_origin, v, random.NextFloat() * 360.0f);
    return r.ToMat3();
}

// The test scene for all culling and projection benchmarks: one frustum, the same frustum as six
// planes, and boxes around it. The constructor derives planes from frustum, so changing the
// frustum afterwards would leave the plain tests working on another volume.
struct Volumes {
    koFrustum frustum;
    koPlane planes[6];  // unit normals pointing into the frustum, world space
    std::vector<koBounds> bounds;
    std::vector<koBox> boxes;

    Volumes() {
        koMath::Init();
        // A fixed seed makes the scene the same in each run of a build, so timings can be
        // compared.
        koRandom random(1234);
        frustum.SetApex(koVec3(-50, 10, 5));
        frustum.SetAxes(RandomAxis(random));
        frustum.SetDistances(1.0f, 400.0f, 300.0f, 220.0f);

        // The frustum's planes in world space, all facing inwards.
        koPlane local[6];
        frustum.ToPlanes(local);
        for (int i = 0; i < 6; i++) {
            koPlane p = local[i];
            // The first two planes are negated so that all six follow one sign rule, in which a
            // negative distance means outside. The plain tests rely on this.
            if (i < 2) {
                p = -p;
            }
            // Moves the plane from apex-relative to world space: n * (x - origin) + d equals n * x
            // + (d - n * origin). With normal (1, 0, 0), d = -1 and origin (-50, 10, 5), d becomes
            // 49, which is the plane x = -49, one unit in front of the apex.
            p.d -= p.Normal() * frustum.origin;
            planes[i] = p;
        }

        for (int i = 0; i < NUM_VOLUMES; i++) {
            // Centres are scattered around the apex, not around the middle of the frustum, so
            // boxes fall behind it and to its sides as well as inside.
            const koVec3 center = frustum.origin + RandomVec(random, 500.0f);
            const koVec3 extents(1.0f + random.NextFloat() * 30.0f, 1.0f + random.NextFloat() * 30.0f,
                                 1.0f + random.NextFloat() * 30.0f);
            bounds.push_back(koBounds(center - extents, center + extents));
            // The box has the centre and half sizes of the bounds added just before, plus a
            // rotation of its own, so the bounds and box benchmarks work on equally large volumes
            // in the same places.
            boxes.push_back(koBox(center, extents, RandomAxis(random)));
        }
    }
};

// Built on the first call and shared by the benchmarks. They call it before their timed loop, so
// the set-up is not measured.
const Volumes& GetVolumes() {
    static const Volumes volumes;
    return volumes;
}

// Culled when the box lies wholly behind one of the six inward planes.
bool PlainCullBounds(const koPlane planes[6], const koBounds& b) {
    const koVec3 c = (b[0] + b[1]) * 0.5f;
    const koVec3 e = b[1] - c;
    for (int i = 0; i < 6; i++) {
        const koPlane& p = planes[i];
        // r is how far the box reaches from its centre along the plane's normal. For half sizes
        // (2, 3, 4) and normal (0.6, 0.8, 0) it is 1.2 + 2.4 = 3.6.
        const float r = std::fabs(p.a) * e.x + std::fabs(p.b) * e.y + std::fabs(p.c) * e.z;
        // The distance of the centre plus r is that of the corner furthest inside. With r = 3.6, a
        // centre at -4 gives -0.4 and the box is culled, while one at -3 gives 0.6 and the next
        // plane is tried.
        if (p.SignedDistance(c) + r < 0.0f) {
            return true;
        }
    }
    // A box kept here may still lie outside: near an edge of the frustum it can miss the volume
    // without being wholly behind any one plane.
    return false;
}

void BM_CullBounds(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    for (auto _ : state) {
        int culled = 0;
        for (const koBounds& b : v.bounds) {
            // The bool adds 0 or 1. Summing and then handing the sum to DoNotOptimize keeps the
            // calls from being removed as unused.
            culled += v.frustum.CullBounds(b);
        }
        benchmark::DoNotOptimize(culled);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_CullBounds);

void BM_PlainSixPlaneCullBounds(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    for (auto _ : state) {
        int culled = 0;
        for (const koBounds& b : v.bounds) {
            // Returns at the first plane that rejects the box, so culled boxes cost less than kept
            // ones, which go through all six planes.
            culled += PlainCullBounds(v.planes, b);
        }
        benchmark::DoNotOptimize(culled);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_PlainSixPlaneCullBounds);

void BM_CullBox(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    for (auto _ : state) {
        int culled = 0;
        for (const koBox& b : v.boxes) {
            culled += v.frustum.CullBox(b);
        }
        benchmark::DoNotOptimize(culled);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_CullBox);

void BM_PlainSixPlaneCullBox(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    for (auto _ : state) {
        int culled = 0;
        for (const koBox& b : v.boxes) {
            bool out = false;
            // The !out condition ends the loop at the first plane that rejects the box.
            for (int i = 0; i < 6 && !out; i++) {
                const koPlane& p = v.planes[i];
                // The same reach along the normal as in PlainCullBounds, for a rotated box: each
                // half size is weighted by the dot product of its axis with the normal. With
                // unrotated axes it reduces to the sum used there.
                const float r = std::fabs(b.axis[0] * p.Normal()) * b.extents[0] +
                                std::fabs(b.axis[1] * p.Normal()) * b.extents[1] +
                                std::fabs(b.axis[2] * p.Normal()) * b.extents[2];
                out = p.SignedDistance(b.center) + r < 0.0f;
            }
            culled += out;
        }
        benchmark::DoNotOptimize(culled);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_PlainSixPlaneCullBox);

void BM_ProjectionBoundsBox(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    for (auto _ : state) {
        float sum = 0.0f;
        for (const koBox& b : v.boxes) {
            koBounds projection;
            // The projection is read only when the call returns true.
            if (v.frustum.ProjectionBounds(b, projection)) {
                sum += projection[1].y;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_ProjectionBoundsBox);

// Plain form: cull with the six planes, then project the eight corners
// (exact only for boxes wholly in front of the apex, so a lower bound on the
// work a correct answer needs).
void BM_PlainCullAndProjectCorners(benchmark::State& state) {
    const Volumes& v = GetVolumes();
    const koFrustum& f = v.frustum;
    for (auto _ : state) {
        float sum = 0.0f;
        for (const koBox& b : v.boxes) {
            bool out = false;
            for (int i = 0; i < 6 && !out; i++) {
                const koPlane& p = v.planes[i];
                const float r = std::fabs(b.axis[0] * p.Normal()) * b.extents[0] +
                                std::fabs(b.axis[1] * p.Normal()) * b.extents[1] +
                                std::fabs(b.axis[2] * p.Normal()) * b.extents[2];
                out = p.SignedDistance(b.center) + r < 0.0f;
            }
            if (out) {
                // A culled box adds nothing to the sum and skips the corner work, like the false
                // result in BM_ProjectionBoundsBox.
                continue;
            }
            koVec3 corners[8];
            b.ToPoints(corners);
            koBounds projection;
            // The box must start out empty, because AddPoint extends what is already there.
            projection.SetEmpty();
            for (const koVec3& c : corners) {
                // The corner relative to the apex, expressed along the frustum's axes, with x as
                // the depth.
                const koVec3 l = f.axis * (c - f.origin);
                // The projection divides by depth, so corners at or behind the apex are left out;
                // there the division would fail or flip the sign.
                if (l.x > 0.0f) {
                    // Scales y and z so that the frustum's sides lie at -1 and 1 at any depth.
                    // With farDistance 400 and leftExtent 300, a corner at depth 200 and y = 150
                    // gives 150 * 400 / (300 * 200) = 1, exactly on the side.
                    projection.AddPoint(koVec3(l.x, l.y * f.farDistance / (f.leftExtent * l.x),
                                               l.z * f.farDistance / (f.upExtent * l.x)));
                }
            }
            sum += projection[1].y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * NUM_VOLUMES);
}
BENCHMARK(BM_PlainCullAndProjectCorners);

//---------------------------------------------------------------------------
// Polygons
//---------------------------------------------------------------------------

struct Polygons {
    // The three vectors run in parallel: windings[i] and plain[i] hold the same points in the same
    // order, and planes[i] is the plane that cuts them.
    std::vector<koWinding> windings;
    std::vector<std::vector<koVec5>> plain;
    std::vector<koPlane> planes;

    explicit Polygons(int numSides) {
        koMath::Init();
        // The seed depends on the number of sides, so each size has its own repeatable set.
        koRandom random(99 + numSides);
        for (int i = 0; i < NUM_POLYGONS; i++) {
            const koMat3 axis = RandomAxis(random);
            const koVec3 center = RandomVec(random, 10.0f);
            koWinding w;
            std::vector<koVec5> p;
            for (int k = 0; k < numSides; k++) {
                // The corners lie on a circle of radius 8, and the minus sign sets their winding
                // direction. With 4 sides, k = 1 gives a quarter turn backwards, which is centre -
                // 8 * axis[1]. TWO_PI makes the division a floating-point one.
                const float a = -k * koMath::TWO_PI / numSides;
                const koVec3 pos = center + axis[0] * (std::cos(a) * 8.0f) + axis[1] * (std::sin(a) * 8.0f);
                w.AppendPoint(pos);
                p.push_back(koVec5(pos, koVec2(0, 0)));
            }
            windings.push_back(w);
            plain.push_back(p);
            koVec3 n = RandomVec(random, 1.0f);
            n.MakeUnit();
            // -(n * center) alone would put the plane through the centre; the random term shifts
            // it by up to 6, less than the radius of 8. Many polygons are therefore cut, while
            // those nearly parallel to the plane can fall wholly on one side.
            planes.push_back(koPlane(n, -(n * center) + random.NextSignedFloat() * 6.0f));
        }
    }
};

const Polygons& GetPolygons(int numSides) {
    // All four sets are built on the first call, whichever size is asked for. A count other than
    // 4, 8 or 16 gets the 32-sided set.
    static const Polygons p4(4), p8(8), p16(16), p32(32);
    switch (numSides) {
        case 4:
            return p4;
        case 8:
            return p8;
        case 16:
            return p16;
        default:
            return p32;
    }
}

// Interpolates all five components, so the last two are carried along with the position: f = 0
// gives a and f = 1 gives b.
koVec5 Crossing(const koVec5& a, const koVec5& b, float f) {
    koVec5 m;
    for (int j = 0; j < 5; j++) {
        m[j] = a[j] + f * (b[j] - a[j]);
    }
    return m;
}

float Dist(const koPlane& p, const koVec5& v) {
    return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}

// Sutherland-Hodgman: keep the part in front of the plane.
void PlainClip(std::vector<koVec5>& poly, const koPlane& plane) {
    std::vector<koVec5> out;
    // A convex polygon crosses a plane at most twice, so four spare places are enough to avoid a
    // reallocation.
    out.reserve(poly.size() + 4);
    const size_t n = poly.size();
    for (size_t i = 0; i < n; i++) {
        const koVec5& a = poly[i];
        // The remainder joins the last point to the first, closing the polygon. With no points the
        // loop body never runs, so there is no division by zero.
        const koVec5& b = poly[(i + 1) % n];
        const float da = Dist(plane, a);
        const float db = Dist(plane, b);
        if (da >= 0.0f) {
            out.push_back(a);
        }
        if ((da >= 0.0f) != (db >= 0.0f)) {
            // The two distances are on different sides of the test, so da - db cannot be zero. For
            // da = 3 and db = -1 the crossing lies at 3 / 4 of the way from a to b. A point
            // exactly on the plane counts as in front; if its successor is behind, f is 0 and the
            // crossing repeats that point.
            out.push_back(Crossing(a, b, da / (da - db)));
        }
    }
    // Hands the result to the caller's vector and frees the old storage with out, so each call
    // allocates once.
    poly.swap(out);
}

// Works like PlainClip but keeps both sides. A polygon wholly on one side leaves the other vector
// empty.
std::pair<std::vector<koVec5>, std::vector<koVec5>> PlainSplit(const std::vector<koVec5>& poly,
                                                               const koPlane& plane) {
    std::pair<std::vector<koVec5>, std::vector<koVec5>> parts;
    parts.first.reserve(poly.size() + 4);
    parts.second.reserve(poly.size() + 4);
    const size_t n = poly.size();
    for (size_t i = 0; i < n; i++) {
        const koVec5& a = poly[i];
        const koVec5& b = poly[(i + 1) % n];
        const float da = Dist(plane, a);
        const float db = Dist(plane, b);
        (da >= 0.0f ? parts.first : parts.second).push_back(a);
        if ((da >= 0.0f) != (db >= 0.0f)) {
            const koVec5 m = Crossing(a, b, da / (da - db));
            // The crossing goes into both parts, so they share the cut edge. A square cut through
            // two opposite edges gives two parts of 4 points, 8 in total.
            parts.first.push_back(m);
            parts.second.push_back(m);
        }
    }
    return parts;
}

void BM_WindingClipInPlace(benchmark::State& state) {
    const Polygons& p = GetPolygons(static_cast<int>(state.range(0)));
    // Room for 40 points covers the largest polygons, with 32 sides, and the points a cut adds.
    koWinding w(40);
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < NUM_POLYGONS; i++) {
            // Clipping changes w, so the polygon is copied in afresh each time, and that copy is
            // timed. BM_PlainVectorClip does the same with assign.
            w = p.windings[i];
            w.ClipInPlace(p.planes[i], 0.0f);
            total += w.GetNumPoints();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * NUM_POLYGONS);
}
BENCHMARK(BM_WindingClipInPlace)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_PlainVectorClip(benchmark::State& state) {
    const Polygons& p = GetPolygons(static_cast<int>(state.range(0)));
    std::vector<koVec5> poly;
    poly.reserve(40);
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < NUM_POLYGONS; i++) {
            poly.assign(p.plain[i].begin(), p.plain[i].end());
            PlainClip(poly, p.planes[i]);
            total += static_cast<int>(poly.size());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * NUM_POLYGONS);
}
BENCHMARK(BM_PlainVectorClip)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_WindingSplit(benchmark::State& state) {
    const Polygons& p = GetPolygons(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < NUM_POLYGONS; i++) {
            koWinding* front;
            koWinding* back;
            // Split reports its results through the two pointers, which are not initialised here,
            // so it has to set both in every case. Either may be null when that side has no part.
            p.windings[i].Split(p.planes[i], 0.0f, &front, &back);
            total += (front ? front->GetNumPoints() : 0) + (back ? back->GetNumPoints() : 0);
            // The caller owns both windings. Deleting a null pointer does nothing, so no check is
            // needed.
            delete front;
            delete back;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * NUM_POLYGONS);
}
BENCHMARK(BM_WindingSplit)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_PlainVectorSplit(benchmark::State& state) {
    const Polygons& p = GetPolygons(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < NUM_POLYGONS; i++) {
            // Both result vectors are allocated and released for each polygon, as the two windings
            // are in BM_WindingSplit.
            const auto parts = PlainSplit(p.plain[i], p.planes[i]);
            total += static_cast<int>(parts.first.size() + parts.second.size());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * NUM_POLYGONS);
}
BENCHMARK(BM_PlainVectorSplit)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_FixedWindingSplit(benchmark::State& state) {
    const Polygons& p = GetPolygons(static_cast<int>(state.range(0)));
    koFixedWinding front;
    koFixedWinding back;
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < NUM_POLYGONS; i++) {
            front = p.windings[i];
            // Splits in place: front holds the whole polygon before the call and its front part
            // after it, while back receives the rest. front must therefore be loaded again for
            // each polygon. Both objects are reused throughout, so nothing has to be deleted.
            front.Split(&back, p.planes[i], 0.0f);
            total += front.GetNumPoints() + back.GetNumPoints();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * NUM_POLYGONS);
}
BENCHMARK(BM_FixedWindingSplit)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

}  // namespace
