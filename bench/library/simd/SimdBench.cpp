// The generic processor's streaming operations and skinning beside memcpy of
// the same number of bytes, the memory-bandwidth bound.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "library/geometry/DrawVert.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "library/simd/Simd_Generic.h"

namespace {

const int ARRAY_COUNT = 1 << 22;  // 16 MB per float array: well beyond the caches

koSIMDProcessor* Processor() {
    // Uses the generic implementation directly and not the global processor, so the results do not
    // depend on which one the machine would select.
    static koSIMD_Generic generic;
    return &generic;
}

// A given seed repeats the same values, and different seeds give the two operands of a dot product
// different contents.
std::vector<float> RandomArray(int count, int seed) {
    koRandom rnd(seed);
    std::vector<float> v(static_cast<size_t>(count));
    for (float& f : v) {
        f = rnd.NextSignedFloat() * 100.0f;
    }
    return v;
}

void MemcpyBound(benchmark::State& state, size_t bytes) {
    // Filling both buffers touches their pages before timing starts, so the loop measures copying
    // and not first-use page faults.
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Dot(benchmark::State& state) {
    const std::vector<float> a = RandomArray(ARRAY_COUNT, 1), b = RandomArray(ARRAY_COUNT, 2);
    koSIMDProcessor* p = Processor();
    for (auto _ : state) {
        float dot;
        p->Dot(dot, a.data(), b.data(), ARRAY_COUNT);
        benchmark::DoNotOptimize(dot);
    }
    // Each element reads one float from each array, so 8 bytes: 4,194,304 * 8 = 33,554,432 bytes
    // per iteration. BM_DotMemcpy must copy the same amount.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ARRAY_COUNT * 8);
}
BENCHMARK(BM_Dot);

void BM_DotMemcpy(benchmark::State& state) {
    MemcpyBound(state, static_cast<size_t>(ARRAY_COUNT) * 8);
}
BENCHMARK(BM_DotMemcpy);

void BM_MinMax(benchmark::State& state) {
    const std::vector<float> a = RandomArray(ARRAY_COUNT, 3);
    koSIMDProcessor* p = Processor();
    for (auto _ : state) {
        float lo, hi;
        p->MinMax(lo, hi, a.data(), ARRAY_COUNT);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    // One array is read and only two floats come out, so the traffic is 4 bytes per element.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ARRAY_COUNT * 4);
}
BENCHMARK(BM_MinMax);

void BM_MinMaxMemcpy(benchmark::State& state) {
    MemcpyBound(state, static_cast<size_t>(ARRAY_COUNT) * 4);
}
BENCHMARK(BM_MinMaxMemcpy);

void BM_Memcpy(benchmark::State& state) {
    // 16,777,216 bytes, which fits the int that the processor's Memcpy receives below.
    const size_t bytes = static_cast<size_t>(ARRAY_COUNT) * 4;
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    koSIMDProcessor* p = Processor();
    for (auto _ : state) {
        p->Memcpy(dst.data(), src.data(), static_cast<int>(bytes));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy);

void BM_MemcpyMemcpy(benchmark::State& state) {
    MemcpyBound(state, static_cast<size_t>(ARRAY_COUNT) * 4);
}
BENCHMARK(BM_MemcpyMemcpy);

// A skinned mesh: 20,000 vertices with 2 or 3 weights (2.5 on average) on
// 100 joints.
struct SkinnedMesh {
    static const int VERTS = 20000;
    static const int JOINTS = 100;
    std::vector<koJointMat> joints;
    // One entry per weight, in vertex order: xyz is a position already multiplied by the weight,
    // and w is the weight itself.
    std::vector<koVec4> base;
    // Two ints for each entry of base: the byte offset of its joint matrix, then 1 if this is the
    // vertex's last weight, otherwise 0.
    std::vector<int> stream;
    std::vector<koDrawVert> verts;

    SkinnedMesh() : joints(JOINTS), verts(VERTS) {
        koMath::Init();
        koRandom rnd(5);
        for (koJointMat& j : joints) {
            j.SetRotation(koAngles(rnd.NextFloat() * 360.0f, rnd.NextFloat() * 360.0f, 0).ToMat3());
            j.SetTranslation(koVec3(rnd.NextSignedFloat(), rnd.NextSignedFloat(), rnd.NextSignedFloat()));
        }
        for (int v = 0; v < VERTS; v++) {
            // Even vertices get 2 weights and odd ones 3, so 20,000 vertices give 10,000 * 2 +
            // 10,000 * 3 = 50,000 entries in base.
            const int count = 2 + (v & 1);
            for (int w = 0; w < count; w++) {
                // Equal shares that add up to 1 per vertex. With w set to the weight, a joint's
                // translation is scaled by the same share as its rotated position, so the
                // transformed entries only need adding.
                const float weight = 1.0f / static_cast<float>(count);
                base.push_back(koVec4(rnd.NextSignedFloat() * weight, rnd.NextSignedFloat() * weight,
                                      rnd.NextSignedFloat() * weight, weight));
                // Stored as a byte offset and not an index: joint 3 becomes 3 *
                // sizeof(koJointMat).
                stream.push_back(rnd.NextInt(JOINTS) * static_cast<int>(sizeof(koJointMat)));
                // Marks where a vertex ends, as nothing else in the stream gives its weight count.
                // A vertex with three weights gets the flags 0, 0, 1.
                stream.push_back(w == count - 1 ? 1 : 0);
            }
        }
    }
    int Weights() const { return static_cast<int>(base.size()); }
    // Base vectors and stream read; each position written dirties its
    // vertex's whole 64-byte line, which is the memory traffic it costs.
    int64_t Bytes() const {
        // With 16-byte vectors, 4-byte ints and 64-byte vertices this is 50,000 * 24 + 20,000 * 64
        // = 2,480,000 bytes.
        return static_cast<int64_t>(Weights()) * (sizeof(koVec4) + 2 * sizeof(int)) +
               static_cast<int64_t>(VERTS) * sizeof(koDrawVert);
    }
};

void BM_TransformVerts(benchmark::State& state) {
    SkinnedMesh mesh;
    koSIMDProcessor* p = Processor();
    for (auto _ : state) {
        // Joints, base and stream are only inputs here, so each iteration repeats the same
        // skinning and writes to the same vertices.
        p->TransformVerts(mesh.verts.data(), SkinnedMesh::VERTS, mesh.joints.data(), mesh.base.data(),
                          mesh.stream.data(), mesh.Weights());
        benchmark::DoNotOptimize(mesh.verts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SkinnedMesh::VERTS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mesh.Bytes());
}
BENCHMARK(BM_TransformVerts);

void BM_TransformVertsMemcpy(benchmark::State& state) {
    // The mesh is built only for its byte count, so the bound follows automatically if the mesh
    // dimensions change.
    SkinnedMesh mesh;
    MemcpyBound(state, static_cast<size_t>(mesh.Bytes()));
}
BENCHMARK(BM_TransformVertsMemcpy);

}  // namespace
