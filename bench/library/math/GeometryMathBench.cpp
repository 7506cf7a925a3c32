// Quaternion interpolation and matrix-vector transforms against Eigen's
// fixed-size types, side by side over the same inputs.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <vector>

#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"
#include "library/math/Vector.h"

namespace {

// Elements handled per timed iteration. Each benchmark multiplies its iteration count by it, so
// the reported rate is per quaternion or per point.
const int COUNT = 1024;

// Shared input for both libraries. Entry i of from, to and t forms one interpolation, while axis
// and rotation hold one and the same turn as a matrix and as a quaternion.
struct Inputs {
    std::vector<koQuat> from, to;
    std::vector<float> t;
    std::vector<koVec3> points;
    koMat3 axis;
    koQuat rotation;

    Inputs() {
        koMath::Init();
        koRandom random(1234);
        for (int i = 0; i < COUNT; i++) {
            // C++ does not fix the order in which these arguments are evaluated, so the components
            // may differ between compilers. Within one run both sides still read the same stored
            // values.
            koQuat a(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat(),
                     random.NextSignedFloat());
            koQuat b(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat(),
                     random.NextSignedFloat());
            // Interpolation along the sphere assumes unit quaternions, so both ends are normalized
            // before they are stored.
            from.push_back(a.Normalize());
            to.push_back(b.Normalize());
            t.push_back(random.NextFloat());
            points.push_back(koVec3(random.NextSignedFloat() * 100, random.NextSignedFloat() * 100,
                                    random.NextSignedFloat() * 100));
        }
        koVec3 v(0.3f, -0.5f, 0.8f);
        v.MakeUnit();
        // The axis must have unit length, hence MakeUnit above. Matrix and quaternion are both
        // derived from this one rotation of 37 degrees, so they cannot drift apart.
        koRotation r(vec3_origin, v, 37.0f);
        axis = r.ToMat3();
        rotation = r.ToQuat();
    }
};

const Inputs& GetInputs() {
    // Built on the first call and then only read, so the order in which benchmarks run does not
    // change the data.
    static const Inputs inputs;
    return inputs;
}

void BM_SlerpKo(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<koQuat> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            // The result is written into out[i] itself, and t varies per element, so nothing can
            // be computed once for the whole batch.
            out[i].Slerp(in.from[i], in.to[i], in.t[i]);
        }
        benchmark::DoNotOptimize(out.data());
        // Forces the stores into out to be treated as visible, so the compiler cannot drop or
        // merge the work of repeated iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SlerpKo);

void BM_SlerpEigen(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<Eigen::Quaternionf> from, to;
    for (int i = 0; i < COUNT; i++) {
        // Eigen's constructor takes w first, whatever its storage order; passing x first would
        // silently build another rotation. The conversion stays outside the timed loop.
        from.emplace_back(in.from[i].w, in.from[i].x, in.from[i].y, in.from[i].z);
        to.emplace_back(in.to[i].w, in.to[i].x, in.to[i].y, in.to[i].z);
    }
    std::vector<Eigen::Quaternionf> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            // Eigen's argument order differs from Slerp above: the start is the object, then come
            // the fraction and the end.
            out[i] = from[i].slerp(in.t[i], to[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SlerpEigen);

void BM_Mat3TransformKo(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<koVec3> out(COUNT);
    const koMat3 m = in.axis;
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            // The point stands on the left as a row vector, so component j of the result is the
            // sum over i of point[i] * m[i][j].
            out[i] = in.points[i] * m;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_Mat3TransformKo);

void BM_Mat3TransformEigen(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<Eigen::Vector3f> points;
    for (const koVec3& p : in.points) {
        points.emplace_back(p.x, p.y, p.z);
    }
    Eigen::Matrix3f m;
    // The indices are swapped to transpose the matrix: axis[0][1] lands in m(1, 0). With that, m *
    // p yields the same sums as the row-vector product in BM_Mat3TransformKo.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // Column-vector form of the same row-vector transform.
            m(j, i) = in.axis[i][j];
        }
    }
    std::vector<Eigen::Vector3f> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            out[i] = m * points[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_Mat3TransformEigen);

void BM_RotationApplyKo(benchmark::State& state) {
    const Inputs& in = GetInputs();
    koVec3 v(0.3f, -0.5f, 0.8f);
    v.MakeUnit();
    // Same axis and angle as the shared rotation, but turning about the point (1, 2, 3), so each
    // application also has to handle the offset.
    const koRotation rotation(koVec3(1, 2, 3), v, 37.0f);
    std::vector<koVec3> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            out[i] = rotation * in.points[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_RotationApplyKo);

void BM_RotationApplyEigen(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const Eigen::Vector3f axis = Eigen::Vector3f(0.3f, -0.5f, 0.8f).normalized();
    const Eigen::Vector3f origin(1, 2, 3);
    // AngleAxisf takes radians, so 37 degrees becomes about 0.6458, and the sign is flipped
    // relative to the angle given to koRotation. The matrix is built once, outside the timed loop.
    const Eigen::Matrix3f m = Eigen::AngleAxisf(-37.0f * koMath::M_DEG2RAD, axis).toRotationMatrix();
    std::vector<Eigen::Vector3f> points;
    for (const koVec3& p : in.points) {
        points.emplace_back(p.x, p.y, p.z);
    }
    std::vector<Eigen::Vector3f> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            // Moves the pivot to zero, rotates and moves back, so a point at (1, 2, 3) stays where
            // it is. Out is a separate array, so the inputs stay the same for each iteration.
            out[i] = m * (points[i] - origin) + origin;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_RotationApplyEigen);

void BM_QuatRotateKo(benchmark::State& state) {
    const Inputs& in = GetInputs();
    // A local copy of the quaternion, which the loop applies to each point directly without first
    // building a matrix from it in this code.
    const koQuat q = in.rotation;
    std::vector<koVec3> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            out[i] = q * in.points[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_QuatRotateKo);

void BM_QuatRotateEigen(benchmark::State& state) {
    const Inputs& in = GetInputs();
    // Again w comes first; the components are otherwise copied unchanged from the shared rotation.
    const Eigen::Quaternionf q(in.rotation.w, in.rotation.x, in.rotation.y, in.rotation.z);
    std::vector<Eigen::Vector3f> points;
    for (const koVec3& p : in.points) {
        points.emplace_back(p.x, p.y, p.z);
    }
    std::vector<Eigen::Vector3f> out(COUNT);
    for (auto _ : state) {
        for (int i = 0; i < COUNT; i++) {
            // Eigen applies a quaternion to a vector through its own product, so this measures the
            // per-point cost and not that of one conversion to a matrix.
            out[i] = q * points[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_QuatRotateEigen);

}  // namespace
