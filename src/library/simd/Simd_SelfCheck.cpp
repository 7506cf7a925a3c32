/*
 * Checks a SIMD processor against the generic one and prints a timing line for each side, the
 * second marked ok or X. koSIMD::Test_f picks the two processors, measures the empty region and
 * runs the joint and skinning tests. A typical test draws its input from a fixed seed, times the
 * generic processor through Simd_Time, prints the reference, times the other one on the same input
 * and compares the outputs. An operation runs many times per measurement, so kernels that
 * accumulate get their destination restored inside the timed region. The tests use p_simd and
 * p_generic without a null check, so both must be set first.
 */
#include "library/simd/Simd_SelfCheck.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Quat.h"
#include "library/math/Random.h"
#include "library/math/Vector.h"
#include "library/simd/Simd.h"
#include "library/simd/Simd_Local.h"

// Neither pointer owns its processor. Test_f sets both before the first test and makes them null
// again when it returns.
koSIMDProcessor* p_simd = nullptr;
koSIMDProcessor* p_generic = nullptr;
// Clocks of the empty region, filled by GetBaseClocks and taken off the measurements in
// PrintClocks. Until then it is 0 and nothing is taken off.
int64_t baseClocks = 0;

namespace {

// Has to stay a power of two, because the surface builders wrap vertex numbers with & (COUNT - 1).
// With a count of 1000, index 1000 & 999 would give 992 instead of 0.
const int COUNT = 1024;
// A fixed seed makes the input of a test the same each time, so a reported difference can be
// reproduced.
const int RANDOM_SEED = 1013904223;
const char* const HEADER = "====================================\n";

// Runs per measurement. SIMD_SetTestRunCount keeps it at 1 or more, which Simd_Time relies on to
// return a real interval.
int simdTestRuns = 2048;

// The timing marks of this system are fixed values, not a clock: every
// operation measures exactly one clock, the same as the empty region.
inline int64_t Simd_StartMark() {
    return 0;
}
inline int64_t Simd_EndMark() {
    return 1;
}

// Runs the operation the configured number of times and returns the best
// interval between the timing marks.
template <class F>
int Simd_Time(F&& operation) {
    // The start value is larger than the intervals measured here, so the first run replaces it,
    // and it keeps the result within int for the cast below.
    int64_t best = INT_MAX;
    for (int run = 0; run < simdTestRuns; run++) {
        const int64_t start = Simd_StartMark();
        // The operation runs again on whatever the previous run left behind. One that adds to its
        // destination has to reset it inside the callable.
        operation();
        const int64_t end = Simd_EndMark();
        if (end - start < best) {
            best = end - start;
        }
    }
    return static_cast<int>(best);
}

inline float CR(koRandom& rnd) {
    return rnd.NextSignedFloat();
}

inline float RF(koRandom& rnd) {
    return rnd.NextFloat();
}

// A NaN on both sides passes a tolerance comparison but fails an exact one.
inline bool Simd_Differs(float a, float b, float epsilon) {
    // The comparison is strict: a difference equal to epsilon still passes, and with epsilon 0 any
    // nonzero difference fails.
    return std::fabs(a - b) > epsilon;
}

inline bool Simd_Differs(const koVec3& a, const koVec3& b, float epsilon) {
    return Simd_Differs(a.x, b.x, epsilon) || Simd_Differs(a.y, b.y, epsilon) ||
           Simd_Differs(a.z, b.z, epsilon);
}

inline bool Simd_Differs(const koVec4& a, const koVec4& b, float epsilon) {
    return Simd_Differs(a.x, b.x, epsilon) || Simd_Differs(a.y, b.y, epsilon) ||
           Simd_Differs(a.z, b.z, epsilon) || Simd_Differs(a.w, b.w, epsilon);
}

inline bool Simd_Differs(const float* a, const float* b, int count, float epsilon) {
    // Stops at the first element out of tolerance. A count of 0 compares nothing and reports no
    // difference.
    for (int i = 0; i < count; i++) {
        if (Simd_Differs(a[i], b[i], epsilon)) {
            return true;
        }
    }
    return false;
}

inline const char* Simd_Result(bool ok) {
    // The failing mark carries an escape, which is why PrintClocks measures labels with
    // LengthWithoutEscapes before padding them.
    return ok ? "ok" : "^1X";
}

// The reference line; printed before the processor under test runs.
void Simd_PrintReference(const char* label, int count, int clocks) {
    // The 0 stands for no reference and selects the short line without a percentage in
    // PrintClocks.
    PrintClocks(va("generic->%s", label), count, clocks, 0);
}

void Simd_PrintTest(const char* label, int count, int clocks, int referenceClocks, bool ok) {
    PrintClocks(va("   simd->%s %s", label, Simd_Result(ok)), count, clocks, referenceClocks);
}

void Simd_Print(const char* text) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    koLib::common->Printf("%s", text);
}

koAngles Simd_RandomAngles(koRandom& rnd, float scale) {
    // Three named draws rather than three arguments: C++ does not fix the order in which arguments
    // are evaluated, so drawing inside the constructor call could give different angles with
    // different compilers.
    const float pitch = CR(rnd) * scale;
    const float yaw = CR(rnd) * scale;
    const float roll = CR(rnd) * scale;
    return koAngles(pitch, yaw, roll);
}

koVec3 Simd_RandomVec3(koRandom& rnd, float scale) {
    // Drawn one by one for the same reason as in Simd_RandomAngles: x, y and z must take their
    // values from the generator in a fixed order.
    const float x = CR(rnd) * scale;
    const float y = CR(rnd) * scale;
    const float z = CR(rnd) * scale;
    return koVec3(x, y, z);
}

void Simd_RandomJointMat(koJointMat& joint, koRandom& rnd, float translationScale) {
    // Six draws per joint, three angles first and then the translation. Building the rotation from
    // angles rather than from nine random floats gives a proper rotation matrix, which the
    // conversion to a quaternion needs.
    joint.SetRotation(Simd_RandomAngles(rnd, 180.0f).ToMat3());
    joint.SetTranslation(Simd_RandomVec3(rnd, translationScale));
}

// A dense matrix or vector laid out as the dense classes are (fields in the
// same order, 16-byte aligned storage with the floats past the elements
// cleared), handed to the processor in their place.
class simdTestMatX {
public:
    simdTestMatX() : fields{0, 0, 0, nullptr} {}
    ~simdTestMatX() { Mem_Free16(fields.mat); }
    // A copy would hold the same storage pointer and both destructors would free it. CopyFrom is
    // the way to duplicate the elements.
    simdTestMatX(const simdTestMatX&) = delete;
    simdTestMatX& operator=(const simdTestMatX&) = delete;

    void SetSize(int rows, int columns) {
        // Rounds the element count up to a multiple of four: 5 x 5 is 25 elements and 28 allocated
        // floats.
        const int alloc = (rows * columns + 3) & ~3;
        // Storage grows but does not shrink, so a smaller size reuses the block. Growing drops the
        // old elements, and the new ones are unset until written.
        if (alloc > fields.allocSize) {
            Mem_Free16(fields.mat);
            fields.mat = static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), 21));
            fields.allocSize = alloc;
        }
        fields.rows = rows;
        fields.columns = columns;
        // Clears the padding, floats 25 to 27 for 5 x 5, so that code working on four floats at a
        // time reads zeros there and not leftovers.
        for (int i = rows * columns; i < alloc; i++) {
            fields.mat[i] = 0.0f;
        }
    }
    void Random(int rows, int columns, int seed, float l, float u) {
        SetSize(rows, columns);
        // A new generator per call, so the same seed and size give the same matrix. With l = -10
        // and u = 10 a draw of 0.25 becomes -5.
        koRandom rnd(seed);
        for (int i = 0; i < rows * columns; i++) {
            fields.mat[i] = l + (u - l) * RF(rnd);
        }
    }
    void CopyFrom(const simdTestMatX& other) {
        // SetSize comes first because it makes the room and clears the padding; the copy covers
        // the elements alone.
        SetSize(other.fields.rows, other.fields.columns);
        std::memcpy(fields.mat, other.fields.mat, sizeof(float) * static_cast<size_t>(Count()));
    }
    int Count() const { return fields.rows * fields.columns; }
    float* Ptr() { return fields.mat; }
    const float* Ptr() const { return fields.mat; }
    // Hands this object out as a koMatX without conversion. That works because simdMatXFields_t
    // has the same order and widths of fields, and what a kernel writes lands in the storage owned
    // here.
    koMatX& Get() { return *reinterpret_cast<koMatX*>(&fields); }

private:
    simdMatXFields_t fields;
};

class simdTestVecX {
public:
    // The vector twin of simdTestMatX, with the same ownership, growth and padding rules: a size
    // of 6 gets 8 floats, the last two cleared.
    simdTestVecX() : fields{0, 0, nullptr} {}
    ~simdTestVecX() { Mem_Free16(fields.p); }
    simdTestVecX(const simdTestVecX&) = delete;
    simdTestVecX& operator=(const simdTestVecX&) = delete;

    void SetSize(int size) {
        const int alloc = (size + 3) & ~3;
        if (alloc > fields.allocSize) {
            Mem_Free16(fields.p);
            fields.p = static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), 21));
            fields.allocSize = alloc;
        }
        fields.size = size;
        for (int i = size; i < alloc; i++) {
            fields.p[i] = 0.0f;
        }
    }
    int Size() const { return fields.size; }
    float* Ptr() { return fields.p; }
    float& operator[](int index) { return fields.p[index]; }
    koVecX& Get() { return *reinterpret_cast<koVecX*>(&fields); }

private:
    simdVecXFields_t fields;
};

// Input a and b, CR x 10 each, drawn alternately.
void Simd_RandomPairs(std::vector<float>& a, std::vector<float>& b) {
    // Seeded anew on each call, so the arithmetic tests that share these pairs see the same
    // numbers.
    koRandom srnd(RANDOM_SEED);
    a.resize(COUNT);
    b.resize(COUNT);
    for (int i = 0; i < COUNT; i++) {
        a[i] = CR(srnd) * 10.0f;
        b[i] = CR(srnd) * 10.0f;
    }
}

// One operation writing COUNT floats, compared item by item.
template <class F>
void Simd_TestFloatArray(const char* label, float epsilon, F&& operation) {
    // Separate destinations, zeroed by the vector, keep one processor's result from hiding the
    // other's: an element that only one side writes shows up as a difference unless its value is
    // within epsilon of 0.
    std::vector<float> dst0(COUNT), dst1(COUNT);
    // The generic side goes first, so its output line already names the kernel if the processor
    // under test crashes.
    const int genericClocks = Simd_Time([&] { operation(p_generic, dst0.data()); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] { operation(p_simd, dst1.data()); });
    const bool ok = !Simd_Differs(dst0.data(), dst1.data(), COUNT, epsilon);
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

// The constant form then the array form of a two-operand operation.
template <class FC, class FA>
void Simd_TestArithmetic(const char* constantLabel, const char* arrayLabel, float constantEpsilon,
                         float arrayEpsilon, FC&& constantForm, FA&& arrayForm) {
    std::vector<float> a, b;
    // Both forms share b; the constant form pairs it with 4, the array form with a. The tolerances
    // are separate so that a caller can allow one form more error than the other.
    Simd_RandomPairs(a, b);
    Simd_Print(HEADER);
    Simd_TestFloatArray(constantLabel, constantEpsilon,
                        [&](koSIMDProcessor* p, float* dst) { constantForm(p, dst, 4.0f, b.data()); });
    Simd_TestFloatArray(arrayLabel, arrayEpsilon,
                        [&](koSIMDProcessor* p, float* dst) { arrayForm(p, dst, a.data(), b.data()); });
}

template <class F>
void Simd_TestMulAddSub(const char* labelFormat, F&& operation) {
    koRandom srnd(RANDOM_SEED);
    std::vector<float> src(COUNT);
    for (int i = 0; i < COUNT; i++) {
        src[i] = CR(srnd) * 10.0f;
    }
    std::vector<float> dst0(COUNT), dst1(COUNT);
    // Fills dst with its own indexes. It runs inside the timed region because the kernel changes
    // dst in place: without it, later runs would start from the result of the earlier ones.
    auto reset = [](std::vector<float>& dst) {
        for (int i = 0; i < COUNT; i++) {
            dst[i] = static_cast<float>(i);
        }
    };
    Simd_Print(HEADER);
    // Lengths 0 to 49 cover the empty call, counts below four and each remainder modulo 4, 8 and
    // 16 that a vectorized loop can leave.
    for (int count = 0; count < 50; count++) {
        const char* label = va(labelFormat, count);
        const int genericClocks = Simd_Time([&] {
            reset(dst0);
            operation(p_generic, dst0.data(), 0.123f, src.data(), count);
        });
        Simd_PrintReference(label, 1, genericClocks);
        const int simdClocks = Simd_Time([&] {
            reset(dst1);
            operation(p_simd, dst1.data(), 0.123f, src.data(), count);
        });
        // Compares the full COUNT floats, not count. With count 3, elements 3 to 1023 should still
        // hold 3.0 to 1023.0, so a write past the end by one side is caught.
        Simd_PrintTest(label, 1, simdClocks, genericClocks,
                       !Simd_Differs(dst0.data(), dst1.data(), COUNT, 1e-5f));
    }
}

// Runs a byte-producing operation on both processors; prepare runs before
// every run.
template <class P, class F>
void Simd_TestBytes(const char* label, P&& prepare, F&& operation) {
    std::vector<uint8_t> bytes0(COUNT), bytes1(COUNT);
    const int genericClocks = Simd_Time([&] {
        prepare(bytes0.data());
        operation(p_generic, bytes0.data());
    });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] {
        prepare(bytes1.data());
        operation(p_simd, bytes1.data());
    });
    // Flag bytes have no tolerance: one wrong bit in one element fails the test.
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, bytes0 == bytes1);
}

// Sizes the source vector (1, 2, 3, ...) and the destination of a
// matrix-vector test.
void Simd_SetupVectors(simdTestVecX& src, int size, simdTestVecX& dst0, simdTestVecX& dst1) {
    src.SetSize(size);
    for (int i = 0; i < size; i++) {
        src[i] = static_cast<float>(i + 1);
    }
    // The destination has six entries whatever the shape, the longest result in these tests.
    // Shorter products leave the rest for the comparison to check.
    dst0.SetSize(6);
    dst1.SetSize(6);
}

typedef void (koSIMDProcessor::*simdMatVecOp_t)(koVecX&, const koMatX&, const koVecX&);

// One matrix-vector product: the destination is cleared before every
// reference run and, unless the operation writes every entry itself, before
// every test run.
void Simd_TestMatVec(simdMatVecOp_t op, const char* label, int rows, int columns, int srcSize,
                     bool clearBeforeTest) {
    simdTestMatX mat;
    simdTestVecX src, dst0, dst1;
    mat.Random(rows, columns, RANDOM_SEED, -10.0f, 10.0f);
    Simd_SetupVectors(src, srcSize, dst0, dst1);
    dst1.SetSize(6);
    // SetSize leaves the elements unset and the test run may skip its own clearing, so dst1 is
    // cleared once here.
    SIMDProcessor->Zero16(dst1.Ptr(), 6);
    const int genericClocks = Simd_Time([&] {
        // Cleared before the call, so that a product that adds starts from 0 and the entries past
        // a short result are defined for the comparison.
        SIMDProcessor->Zero16(dst0.Ptr(), 6);
        (p_generic->*op)(dst0.Get(), mat.Get(), src.Get());
    });
    Simd_PrintReference(label, 1, genericClocks);
    const int simdClocks = Simd_Time([&] {
        // False is for products that fill the six entries themselves. The run then also shows
        // whether the kernel really overwrites what the last run left.
        if (clearBeforeTest) {
            SIMDProcessor->Zero16(dst1.Ptr(), 6);
        }
        (p_simd->*op)(dst1.Get(), mat.Get(), src.Get());
    });
    // For a 2x2 product, entries 2 to 5 must still be the zeros written before the run, so a
    // nonzero value stored past the result counts as a difference.
    Simd_PrintTest(label, 1, simdClocks, genericClocks, !Simd_Differs(dst0.Ptr(), dst1.Ptr(), 6, 1e-5f));
}

typedef void (koSIMDProcessor::*simdMatMatOp_t)(koMatX&, const koMatX&, const koMatX&);

void Simd_TestMatMat(simdMatMatOp_t op, const char* label, int rows1, int columns1, int rows2, int columns2,
                     int dstRows, int dstColumns) {
    simdTestMatX m1, m2, dst0, dst1;
    m1.Random(rows1, columns1, RANDOM_SEED, -10.0f, 10.0f);
    m2.Random(rows2, columns2, RANDOM_SEED, -10.0f, 10.0f);
    // The destinations are not cleared, so the kernel has to write each of the dstRows x
    // dstColumns elements that are compared below. The caller must pass the shape that op
    // produces.
    dst0.SetSize(dstRows, dstColumns);
    dst1.SetSize(dstRows, dstColumns);
    const int genericClocks = Simd_Time([&] { (p_generic->*op)(dst0.Get(), m1.Get(), m2.Get()); });
    Simd_PrintReference(label, 1, genericClocks);
    const int simdClocks = Simd_Time([&] { (p_simd->*op)(dst1.Get(), m1.Get(), m2.Get()); });
    Simd_PrintTest(label, 1, simdClocks, genericClocks,
                   !Simd_Differs(dst0.Ptr(), dst1.Ptr(), dst0.Count(), 1e-4f));
}

// Vertices with random positions (CR x 10) for the point culls.
std::vector<koDrawVert> Simd_RandomPositions(int count, float scale) {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts(count);
    for (int i = 0; i < count; i++) {
        verts[i].position = Simd_RandomVec3(srnd, scale);
    }
    return verts;
}

// Vertices with positions CR x 10 and texture coordinates CR x 1, and the
// triangle list (i, i + 1, i + 2) wrapping around.
void Simd_RandomSurface(koRandom& srnd, std::vector<koDrawVert>& verts, std::vector<int>& indexes,
                        std::vector<dominantTri_s>* dominantTris) {
    verts.assign(COUNT, koDrawVert());
    if (dominantTris != nullptr) {
        dominantTris->assign(COUNT, dominantTri_s());
    }
    for (int i = 0; i < COUNT; i++) {
        verts[i].position = Simd_RandomVec3(srnd, 10.0f);
        const float s = CR(srnd);
        const float t = CR(srnd);
        verts[i].texCoord.Set(s, t);
        // Drawing the triangles takes extra values, so with dominantTris given the positions after
        // the first vertex differ from those of a surface built without it.
        if (dominantTris != nullptr) {
            dominantTri_s& dt = (*dominantTris)[i];
            // The second corner lies 1 to 8 vertices ahead and the third 9 to 16, so the three
            // corners are distinct. The mask wraps them round: i = 1020 with a draw of 5 gives
            // 1026 & 1023 = 2.
            dt.corner2 = (i + 1 + (srnd.NextInt() & 7)) & (COUNT - 1);
            dt.corner3 = (i + 9 + (srnd.NextInt() & 7)) & (COUNT - 1);
            // Random factors in place of real inverse lengths. Both processors get the same ones
            // and the comparison normalizes the results, so their magnitude hardly matters.
            dt.scales[0] = CR(srnd);
            dt.scales[1] = CR(srnd);
            dt.scales[2] = CR(srnd);
        }
    }
    indexes.resize(COUNT * 3);
    // The list wraps, so triangle 1023 uses vertices 1023, 0 and 1. A vertex belongs to three
    // triangles, which gives DeriveTangents sums to form.
    for (int i = 0; i < COUNT; i++) {
        indexes[i * 3 + 0] = i;
        indexes[i * 3 + 1] = (i + 1) & (COUNT - 1);
        indexes[i * 3 + 2] = (i + 2) & (COUNT - 1);
    }
}

koVec3 Simd_Normalized(koVec3 v) {
    const float sqrLength = v.LengthSqr();
    // A zero vector has no direction; it is returned unchanged instead of being scaled by the
    // inverse of 0.
    if (sqrLength != 0.0f) {
        v *= koMath::InverseSqrt(sqrLength);
    }
    return v;
}

bool Simd_TangentSpacesDiffer(const std::vector<koDrawVert>& a, const std::vector<koDrawVert>& b,
                              float epsilon) {
    // Compares directions, not lengths: (2, 0, 0) and (1, 0, 0) count as equal, so a processor
    // that leaves its vectors at another scale still passes. b must be at least as long as a.
    for (size_t i = 0; i < a.size(); i++) {
        if (Simd_Differs(Simd_Normalized(a[i].normal), Simd_Normalized(b[i].normal), epsilon) ||
            Simd_Differs(Simd_Normalized(a[i].tangents[0]), Simd_Normalized(b[i].tangents[0]), epsilon) ||
            Simd_Differs(Simd_Normalized(a[i].tangents[1]), Simd_Normalized(b[i].tangents[1]), epsilon)) {
            return true;
        }
    }
    return false;
}

bool Simd_PlanesDiffer(const std::vector<koPlane>& a, const std::vector<koPlane>& b, float epsilon) {
    // Planes are compared as they are, length of the normal included, since a scaled plane gives
    // other distances. b must have at least as many planes as a.
    for (size_t i = 0; i < a.size(); i++) {
        if (Simd_Differs(a[i].d, b[i].d, epsilon) || Simd_Differs(a[i].Normal(), b[i].Normal(), epsilon)) {
            return true;
        }
    }
    return false;
}

// Vertices with position CR x 100 and a random tangent space, for the light
// vector and specular tests.
void Simd_RandomLitSurface(koRandom& srnd, std::vector<koDrawVert>& verts, std::vector<int>& indexes) {
    verts.assign(COUNT, koDrawVert());
    for (int i = 0; i < COUNT; i++) {
        // The vectors are neither of unit length nor perpendicular. The kernels under test take
        // dot products with them, which needs neither property. The draws are interleaved by axis:
        // position, normal, then the two tangents.
        for (int j = 0; j < 3; j++) {
            verts[i].position[j] = CR(srnd) * 100.0f;
            verts[i].normal[j] = CR(srnd);
            verts[i].tangents[0][j] = CR(srnd);
            verts[i].tangents[1][j] = CR(srnd);
        }
    }
    indexes.resize(COUNT * 3);
    for (int i = 0; i < COUNT; i++) {
        indexes[i * 3 + 0] = i;
        indexes[i * 3 + 1] = (i + 1) & (COUNT - 1);
        indexes[i * 3 + 2] = (i + 2) & (COUNT - 1);
    }
}

}  // namespace

void SIMD_SetTestRunCount(int count) {
    // With no run at all Simd_Time would return INT_MAX as its result, so counts below 1, negative
    // ones included, become 1.
    simdTestRuns = count < 1 ? 1 : count;
}

int SIMD_GetTestRunCount() {
    return simdTestRuns;
}

void PrintClocks(const char* string, int dataCount, int clocks, int otherClocks) {
    koLib::common->Printf("%s", string);
    const int length = koStr::LengthWithoutEscapes(string);
    // A label with 30 visible characters gets 18 spaces, so the numbers line up after 48 columns.
    // Longer labels are printed whole and push the numbers to the right.
    if (length < 48) {
        koLib::common->Printf("%*s", 48 - length, "");
    }
    const int base = static_cast<int>(static_cast<uint32_t>(baseClocks));
    // With the fixed marks the measurement and, after GetBaseClocks, the base are both 1, so the
    // column shows 0.
    clocks -= base;
    // Tested before the base is taken off: 0 means that the caller has no reference, whereas a
    // reference equal to the base becomes 0 only afterwards and still gets a percentage.
    if (otherClocks == 0) {
        koLib::common->Printf("c = %4d, clcks = %5d\n", dataCount, clocks);
        return;
    }
    otherClocks -= base;
    // With the fixed timing marks every reference measures exactly the base,
    // which leaves nothing to compare against: no gain is shown then.
    int percent = 0;
    if (otherClocks != 0) {
        // Positive means faster than the reference: 50 clocks against 200 give 75%, 300 against
        // 200 give -50%.
        const float p = static_cast<float>(otherClocks - clocks) * 100.0f / static_cast<float>(otherClocks);
        // Casting a float outside the int range is undefined. 2147483520 is the largest float
        // below 2^31, and from there up the value is pinned to INT_MAX.
        if (p >= 2147483520.0f) {
            percent = INT_MAX;
        } else if (p <= -2147483648.0f) {
            percent = INT_MIN;
        } else {
            percent = static_cast<int>(p);
        }
    }
    koLib::common->Printf("c = %4d, clcks = %5d, %d%%\n", dataCount, clocks, percent);
}

void GetBaseClocks() {
    // Has to run before the tests: it times an empty operation, so that the cost of the marks can
    // be taken off. With the fixed marks the result is 1.
    baseClocks = Simd_Time([] {});
}

void TestAdd() {
    // The overload is chosen by the second argument, a float for the constant form and a pointer
    // for the array form. TestSub and TestMul follow the same pattern.
    Simd_TestArithmetic(
        "Add( float + float[] )", "Add( float[] + float[] )", 1e-5f, 1e-5f,
        [](koSIMDProcessor* p, float* d, float k, const float* b) { p->Add(d, k, b, COUNT); },
        [](koSIMDProcessor* p, float* d, const float* a, const float* b) { p->Add(d, a, b, COUNT); });
}

void TestSub() {
    Simd_TestArithmetic(
        "Sub( float + float[] )", "Sub( float[] + float[] )", 1e-5f, 1e-5f,
        [](koSIMDProcessor* p, float* d, float k, const float* b) { p->Sub(d, k, b, COUNT); },
        [](koSIMDProcessor* p, float* d, const float* a, const float* b) { p->Sub(d, a, b, COUNT); });
}

void TestMul() {
    Simd_TestArithmetic(
        "Mul( float * float[] )", "Mul( float[] * float[] )", 1e-5f, 1e-5f,
        [](koSIMDProcessor* p, float* d, float k, const float* b) { p->Mul(d, k, b, COUNT); },
        [](koSIMDProcessor* p, float* d, const float* a, const float* b) { p->Mul(d, a, b, COUNT); });
}

void TestDiv() {
    // Draws its own input instead of using Simd_TestArithmetic, whose pairs may hold divisors
    // close to 0.
    koRandom srnd(RANDOM_SEED);
    std::vector<float> a(COUNT), b(COUNT);
    for (int i = 0; i < COUNT; i++) {
        a[i] = CR(srnd) * 10.0f;
        // Draws again until the divisor is at least 0.1 in size. The tolerance is absolute, and
        // small divisors would make large quotients whose rounding alone exceeds it; here 4 / b
        // stays within 40.
        do {
            b[i] = CR(srnd) * 10.0f;
        } while (std::fabs(b[i]) < 0.1f);
    }
    Simd_Print(HEADER);
    Simd_TestFloatArray("Div( float * float[] )", 1e-5f,
                        [&](koSIMDProcessor* p, float* dst) { p->Div(dst, 4.0f, b.data(), COUNT); });
    Simd_TestFloatArray("Div( float[] * float[] )", 1e-3f,
                        [&](koSIMDProcessor* p, float* dst) { p->Div(dst, a.data(), b.data(), COUNT); });
}

void TestMulAdd() {
    Simd_TestMulAddSub("MulAdd( float * float[%2d] )", [](koSIMDProcessor* p, float* d, float k,
                                                          const float* s, int n) { p->MulAdd(d, k, s, n); });
}

void TestMulSub() {
    Simd_TestMulAddSub("MulSub( float * float[%2d] )", [](koSIMDProcessor* p, float* d, float k,
                                                          const float* s, int n) { p->MulSub(d, k, s, n); });
}

void TestDot() {
    koRandom srnd(RANDOM_SEED);
    std::vector<float> a(COUNT), b(COUNT);
    std::vector<koVec3> v(COUNT), w(COUNT);
    std::vector<koPlane> planes(COUNT);
    std::vector<koDrawVert> verts(COUNT);
    for (int i = 0; i < COUNT; i++) {
        a[i] = CR(srnd) * 10.0f;
        b[i] = CR(srnd) * 10.0f;
        for (int j = 0; j < 3; j++) {
            v[i][j] = CR(srnd) * 10.0f;
            w[i][j] = CR(srnd) * 10.0f;
        }
        const float d = CR(srnd) * 10.0f;
        // The same random vector serves as a point, a plane normal and a vertex position, so
        // overloads that step through memory differently still work on the same numbers.
        planes[i] = koPlane(v[i], d);
        verts[i].position = v[i];
    }
    const koVec3 constVec(1.0f, 2.0f, 3.0f);
    const koPlane constPlane(1.0f, 2.0f, 3.0f, 4.0f);

    Simd_Print(HEADER);
    Simd_TestFloatArray("Dot( koVec3 * koVec3[] )", 1e-5f,
                        [&](koSIMDProcessor* p, float* dst) { p->Dot(dst, constVec, v.data(), COUNT); });
    Simd_TestFloatArray("Dot( koVec3 * koPlane[] )", 1e-5f,
                        [&](koSIMDProcessor* p, float* dst) { p->Dot(dst, constVec, planes.data(), COUNT); });
    Simd_TestFloatArray("Dot( koVec3 * koDrawVert[] )", 1e-5f,
                        [&](koSIMDProcessor* p, float* dst) { p->Dot(dst, constVec, verts.data(), COUNT); });
    Simd_TestFloatArray("Dot( koPlane * koVec3[] )", 1e-5f,
                        [&](koSIMDProcessor* p, float* dst) { p->Dot(dst, constPlane, v.data(), COUNT); });
    Simd_TestFloatArray("Dot( koPlane * koPlane[] )", 1e-5f, [&](koSIMDProcessor* p, float* dst) {
        p->Dot(dst, constPlane, planes.data(), COUNT);
    });
    Simd_TestFloatArray("Dot( koPlane * koDrawVert[] )", 1e-5f, [&](koSIMDProcessor* p, float* dst) {
        p->Dot(dst, constPlane, verts.data(), COUNT);
    });
    Simd_TestFloatArray("Dot( koVec3[] * koVec3[] )", 1e-4f,
                        [&](koSIMDProcessor* p, float* dst) { p->Dot(dst, v.data(), w.data(), COUNT); });

    Simd_Print(HEADER);
    for (int count = 0; count < 50; count++) {
        const char* label = va("Dot( float[%2d] * float[%2d] )", count, count);
        // Both start at 0 so that length 0 compares defined values. A NaN fails this test because
        // NaN < 1e-4 is false, whereas Simd_Differs would let it pass.
        float dot0 = 0.0f, dot1 = 0.0f;
        const int genericClocks = Simd_Time([&] { p_generic->Dot(dot0, a.data(), b.data(), count); });
        Simd_PrintReference(label, 1, genericClocks);
        const int simdClocks = Simd_Time([&] { p_simd->Dot(dot1, a.data(), b.data(), count); });
        // Strictly below the tolerance, unlike every other comparison.
        Simd_PrintTest(label, 1, simdClocks, genericClocks, std::fabs(dot0 - dot1) < 1e-4f);
    }
}

void TestCompare() {
    koRandom srnd(RANDOM_SEED);
    std::vector<float> src(COUNT);
    for (int i = 0; i < COUNT; i++) {
        src[i] = CR(srnd) * 10.0f;
    }
    const float* s = src.data();
    auto none = [](uint8_t*) {};
    // The forms with a bit number get zeroed bytes before each run, so that bits from an earlier
    // run cannot stand in for missing ones. The plain forms run on whatever is there.
    auto clear = [](uint8_t* bytes) { std::memset(bytes, 0, COUNT); };

    Simd_Print(HEADER);
    Simd_TestBytes("CmpGT( float[] >= float )", none,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpGT(d, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpGT( 2, float[] >= float )", clear,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpGT(d, 2, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpGE( float[] >= float )", none,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpGE(d, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpGE( 2, float[] >= float )", clear,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpGE(d, 2, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpLT( float[] >= float )", none,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpLT(d, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpLT( 2, float[] >= float )", clear,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpLT(d, 2, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpLE( float[] >= float )", none,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpLE(d, s, 0.0f, COUNT); });
    Simd_TestBytes("CmpLE( 2, float[] >= float )", clear,
                   [s](koSIMDProcessor* p, uint8_t* d) { p->CmpLE(d, 2, s, 0.0f, COUNT); });
}

void TestMinMax() {
    koRandom srnd(RANDOM_SEED);
    std::vector<float> f(COUNT);
    std::vector<koVec2> v2(COUNT);
    std::vector<koVec3> v3(COUNT);
    std::vector<koDrawVert> verts(COUNT);
    std::vector<int> indexes(COUNT);
    for (int i = 0; i < COUNT; i++) {
        f[i] = CR(srnd) * 10.0f;
        v2[i].x = CR(srnd) * 10.0f;
        v2[i].y = CR(srnd) * 10.0f;
        v3[i] = Simd_RandomVec3(srnd, 10.0f);
        verts[i].position = v3[i];
        // The identity list makes the indexed form cover the same vertices as the plain one, so
        // both should find the same bounds.
        indexes[i] = i;
    }

    Simd_Print(HEADER);
    {
        const char* label = "MinMax( float[] )";
        float min0 = 0.0f, max0 = 0.0f, min1 = 0.0f, max1 = 0.0f;
        const int genericClocks = Simd_Time([&] {
            min0 = koMath::INFINITY;
            max0 = -koMath::INFINITY;
            p_generic->MinMax(min0, max0, f.data(), COUNT);
        });
        Simd_PrintReference(label, COUNT, genericClocks);
        const int simdClocks = Simd_Time([&] { p_simd->MinMax(min1, max1, f.data(), COUNT); });
        // A minimum or maximum is one of the inputs, not a rounded value, so the results are
        // compared exactly.
        Simd_PrintTest(label, COUNT, simdClocks, genericClocks, min0 == min1 && max0 == max1);
    }
    {
        const char* label = "MinMax( koVec2[] )";
        koVec2 min0, max0, min1, max1;
        const int genericClocks = Simd_Time([&] { p_generic->MinMax(min0, max0, v2.data(), COUNT); });
        Simd_PrintReference(label, COUNT, genericClocks);
        const int simdClocks = Simd_Time([&] { p_simd->MinMax(min1, max1, v2.data(), COUNT); });
        Simd_PrintTest(label, COUNT, simdClocks, genericClocks, min0 == min1 && max0 == max1);
    }
    auto vec3Pair = [](const char* label, auto&& run) {
        koVec3 min0, max0, min1, max1;
        const int genericClocks = Simd_Time([&] { run(p_generic, min0, max0); });
        Simd_PrintReference(label, COUNT, genericClocks);
        const int simdClocks = Simd_Time([&] { run(p_simd, min1, max1); });
        Simd_PrintTest(label, COUNT, simdClocks, genericClocks, min0 == min1 && max0 == max1);
    };
    vec3Pair("MinMax( koVec3[] )",
             [&](koSIMDProcessor* p, koVec3& lo, koVec3& hi) { p->MinMax(lo, hi, v3.data(), COUNT); });
    vec3Pair("MinMax( koDrawVert[] )",
             [&](koSIMDProcessor* p, koVec3& lo, koVec3& hi) { p->MinMax(lo, hi, verts.data(), COUNT); });
    vec3Pair("MinMax( koDrawVert[], indexes[] )", [&](koSIMDProcessor* p, koVec3& lo, koVec3& hi) {
        p->MinMax(lo, hi, verts.data(), indexes.data(), COUNT);
    });
}

void TestClamp() {
    koRandom srnd(RANDOM_SEED);
    std::vector<float> src(COUNT);
    for (int i = 0; i < COUNT; i++) {
        src[i] = CR(srnd) * 10.0f;
    }
    Simd_Print(HEADER);
    // Tolerance 0: a clamped value is either the input or the limit itself, with no rounding to
    // allow for. With limits -1 and 1, 7.5 must give 1 and 0.25 must stay 0.25.
    Simd_TestFloatArray("Clamp( float[] )", 0.0f, [&](koSIMDProcessor* p, float* dst) {
        p->Clamp(dst, src.data(), -1.0f, 1.0f, COUNT);
    });
    Simd_TestFloatArray("ClampMin( float[] )", 0.0f,
                        [&](koSIMDProcessor* p, float* dst) { p->ClampMin(dst, src.data(), -1.0f, COUNT); });
    Simd_TestFloatArray("ClampMax( float[] )", 0.0f,
                        [&](koSIMDProcessor* p, float* dst) { p->ClampMax(dst, src.data(), 1.0f, COUNT); });
}

void TestMemcpy() {
    const int size = 8192;
    std::vector<uint8_t> src(size, 0), dst(size, 0);
    koRandom srnd(RANDOM_SEED);
    Simd_Print(HEADER);
    // The step of 31 is odd, so the lengths 5, 36, 67 and so on up to 8189 run through each
    // remainder modulo 4, 8 and 16.
    for (int length = 5; length < size; length += 31) {
        // Fresh bytes per pass: without them the copy made in the previous pass would already
        // match.
        for (int j = 0; j < length; j++) {
            src[j] = static_cast<uint8_t>(srnd.NextInt() % 255);
        }
        p_simd->Memcpy(dst.data(), src.data(), size);
        if (std::memcmp(dst.data(), src.data(), static_cast<size_t>(length)) != 0) {
            Simd_Print("   simd->Memcpy() ^1X\n");
            return;
        }
    }
    Simd_Print("   simd->Memcpy() ok\n");
}

void TestMemset() {
    const int size = 8192;
    std::vector<uint8_t> buffer(size, 0);
    for (int length = 5; length < size; length += 31) {
        // Neighbouring values differ, also from 1 back to -1 at the next length, so a byte left
        // over from the previous fill is noticed.
        for (int value = -1; value <= 1; value++) {
            p_simd->Memset(buffer.data(), value, length);
            for (int j = 0; j < length; j++) {
                if (buffer[j] != static_cast<uint8_t>(value & 0xFF)) {
                    Simd_Print("   simd->Memset() ^1X\n");
                    return;
                }
            }
        }
    }
    Simd_Print("   simd->Memset() ok\n");
}

namespace {

// Runs a matrix-vector kernel over square matrices, matrices with six columns and matrices with
// six rows, N going from 1 to 6. The source length is the column count and the result length the
// row count.
void Simd_TestMultiplyVecXSections(simdMatVecOp_t op, const char* name, bool writesAllInThirdSection) {
    Simd_Print("================= NxN * Nx1 ===================\n");
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatVec(op, va("%s %dx%d*%dx1", name, n, n, n), n, n, n, true);
    }
    Simd_Print("================= Nx6 * 6x1 ===================\n");
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatVec(op, va("%s %dx6*6x1", name, n), n, 6, 6, true);
    }
    Simd_Print("================= 6xN * Nx1 ===================\n");
    for (int n = 1; n <= 6; n++) {
        // Six rows mean six results, the whole destination. A kernel that assigns then needs no
        // clearing before the test runs, while one that adds does.
        Simd_TestMatVec(op, va("%s 6x%d*%dx1", name, n, n), 6, n, n, !writesAllInThirdSection);
    }
}

// For the transposed product the roles swap: the source has as many entries as the matrix has
// rows, and the result as many as it has columns. A 2x6 matrix takes 2 values and yields 6.
void Simd_TestTransposeMultiplyVecXSections(simdMatVecOp_t op, const char* name) {
    Simd_Print("================= Nx6 * Nx1 ===================\n");
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatVec(op, va("%s %dx6*%dx1", name, n, n), n, 6, n, true);
    }
    Simd_Print("================= 6xN * 6x1 ===================\n");
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatVec(op, va("%s 6x%d*6x1", name, n), 6, n, 6, true);
    }
}

}  // namespace

void TestMatXMultiplyVecX() {
    Simd_TestMultiplyVecXSections(&koSIMDProcessor::MatX_MultiplyVecX, "MatX_MultiplyVecX", true);
}

void TestMatXMultiplyAddVecX() {
    // Passing false keeps the clearing in the third group too; this kernel adds to the
    // destination, and the repeated runs would pile up.
    Simd_TestMultiplyVecXSections(&koSIMDProcessor::MatX_MultiplyAddVecX, "MatX_MultiplyAddVecX", false);
}

void TestMatXTransposeMultiplyVecX() {
    Simd_TestTransposeMultiplyVecXSections(&koSIMDProcessor::MatX_TransposeMultiplyVecX,
                                           "MatX_TransposeMulVecX");
}

void TestMatXTransposeMultiplyAddVecX() {
    Simd_TestTransposeMultiplyVecXSections(&koSIMDProcessor::MatX_TransposeMultiplyAddVecX,
                                           "MatX_TransposeMulAddVecX");
}

void TestMatXMultiplyMatX() {
    const simdMatMatOp_t op = &koSIMDProcessor::MatX_MultiplyMatX;
    Simd_Print("================= NxN * Nx6 ===================\n");
    for (int n = 1; n <= 5; n++) {
        // The numbers give the left, right and destination shapes, each as rows then columns: N =
        // 3 is 3x3 by 3x6 into 3x6.
        Simd_TestMatMat(op, va("MatX_MultiplyMatX %dx%d*%dx6", n, n, n), n, n, n, 6, n, 6);
    }
    Simd_Print("================= 6xN * Nx6 ===================\n");
    for (int n = 1; n <= 5; n++) {
        Simd_TestMatMat(op, va("MatX_MultiplyMatX 6x%d*%dx6", n, n), 6, n, n, 6, 6, 6);
    }
    Simd_Print("================= Nx6 * 6xN ===================\n");
    for (int n = 1; n <= 5; n++) {
        Simd_TestMatMat(op, va("MatX_MultiplyMatX %dx6*6x%d", n, n), n, 6, 6, n, n, n);
    }
    Simd_Print("================= 6x6 * 6xN ===================\n");
    // This group alone goes up to 6, where the shapes of the others would become the same 6x6 by
    // 6x6 case.
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatMat(op, va("MatX_MultiplyMatX 6x6*6x%d", n), 6, 6, 6, n, 6, n);
    }
}

void TestMatXTransposeMultiplyMatX() {
    const simdMatMatOp_t op = &koSIMDProcessor::MatX_TransposeMultiplyMatX;
    Simd_Print("================= Nx6 * NxN ===================\n");
    for (int n = 1; n <= 5; n++) {
        // The left matrix is used transposed, so the row counts of both factors must agree and the
        // result is columns by columns: 2x6 with 2x2 gives 6x2.
        Simd_TestMatMat(op, va("MatX_TransMultiplyMatX %dx6*%dx%d", n, n, n), n, 6, n, n, 6, n);
    }
    Simd_Print("================= 6xN * 6x6 ===================\n");
    for (int n = 1; n <= 6; n++) {
        Simd_TestMatMat(op, va("MatX_TransMultiplyMatX 6x%d*6x6", n), 6, n, 6, 6, n, 6);
    }
}

namespace {

template <class F>
void Simd_TestTriangularSolve(const char* labelFormat, F&& solve) {
    simdTestMatX L;
    // One 100 x 100 matrix serves the sizes 1 to 99, so its rows stay 100 floats apart however
    // small n is.
    L.Random(100, 100, 0, -1.0f, 1.0f);
    simdTestVecX b, x0, x1;
    b.SetSize(100);
    {
        koRandom rnd(0);
        for (int i = 0; i < 100; i++) {
            b[i] = -1.0f + 2.0f * RF(rnd);
        }
    }
    x0.SetSize(100);
    x1.SetSize(100);

    Simd_Print(HEADER);
    for (int n = 1; n < 100; n++) {
        const char* label = va(labelFormat, n, n);
        // Cleared once per size and not before each run, so the solve must not build on what x
        // already holds.
        std::memset(x0.Ptr(), 0, sizeof(float) * static_cast<size_t>(n));
        const int genericClocks = Simd_Time([&] { solve(p_generic, L.Get(), x0.Ptr(), b.Ptr(), n); });
        Simd_PrintReference(label, 1, genericClocks);
        std::memset(x1.Ptr(), 0, sizeof(float) * static_cast<size_t>(n));
        const int simdClocks = Simd_Time([&] { solve(p_simd, L.Get(), x1.Ptr(), b.Ptr(), n); });
        // The tolerance is wide because each solved unknown enters the ones after it, so rounding
        // errors grow with n.
        Simd_PrintTest(label, 1, simdClocks, genericClocks, !Simd_Differs(x0.Ptr(), x1.Ptr(), n, 1.0f));
    }
}

}  // namespace

void TestMatXLowerTriangularSolve() {
    Simd_TestTriangularSolve("MatX_LowerTriangularSolve %dx%d",
                             [](koSIMDProcessor* p, const koMatX& L, float* x, const float* b, int n) {
                                 p->MatX_LowerTriangularSolve(L, x, b, n, 0);
                             });
}

void TestMatXLowerTriangularSolveTranspose() {
    Simd_TestTriangularSolve("MatX_LowerTriangularSolveT %dx%d",
                             [](koSIMDProcessor* p, const koMatX& L, float* x, const float* b, int n) {
                                 p->MatX_LowerTriangularSolveTranspose(L, x, b, n);
                             });
}

void TestMatXLDLTFactor() {
    const int size = 64;
    simdTestMatX src, original, mat0, mat1;
    simdTestVecX invDiag0, invDiag1;
    src.Random(size, size, 0, -1.0f, 1.0f);
    original.SetSize(size, size);
    // The transpose of src times src is symmetric with no negative eigenvalues, the kind of matrix
    // this factorization expects. Both processors factor copies of this one product, so a
    // difference cannot come from the input.
    SIMDProcessor->MatX_TransposeMultiplyMatX(original.Get(), src.Get(), src.Get());
    invDiag0.SetSize(size);
    invDiag1.SetSize(size);

    Simd_Print(HEADER);
    for (int n = 1; n < size; n++) {
        const char* label = va("MatX_LDLTFactor %dx%d", n, n);
        const int genericClocks = Simd_Time([&] {
            // The factorization overwrites its matrix, so it is copied back before each run;
            // factoring an already factored matrix would give something else.
            mat0.CopyFrom(original);
            std::memset(invDiag0.Ptr(), 0, sizeof(float) * size);
            p_generic->MatX_LDLTFactor(mat0.Get(), invDiag0.Get(), n);
        });
        Simd_PrintReference(label, 1, genericClocks);
        const int simdClocks = Simd_Time([&] {
            mat1.CopyFrom(original);
            std::memset(invDiag1.Ptr(), 0, sizeof(float) * size);
            p_simd->MatX_LDLTFactor(mat1.Get(), invDiag1.Get(), n);
        });
        // Compares the 64 x 64 elements for each n, so the part outside the leading n x n block
        // must come out the same on both sides too.
        Simd_PrintTest(label, 1, simdClocks, genericClocks,
                       !Simd_Differs(mat0.Ptr(), mat1.Ptr(), size * size, 0.1f));
    }
}

void TestBlendJoints() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koJointQuat> baseJoints(COUNT), blendJoints(COUNT), joints0(COUNT), joints1(COUNT);
    std::vector<int> index(COUNT);
    for (int i = 0; i < COUNT; i++) {
        // Fills the base and the blend joint of the same index in turn, rotation before
        // translation, which fixes the order of the draws.
        for (koJointQuat* jq : {&baseJoints[i], &blendJoints[i]}) {
            jq->rotation = Simd_RandomAngles(srnd, 180.0f).ToQuat();
            jq->translation = Simd_RandomVec3(srnd, 10.0f);
            jq->unused = 0.0f;
        }
        index[i] = i;
    }
    const float lerp = 0.3f;
    const char* label = "BlendJoints()";

    const int genericClocks = Simd_Time([&] {
        // Blending writes back into the joints. Without this copy, repeated runs at 0.3 would move
        // them almost onto blendJoints and hide differences between the processors.
        joints0 = baseJoints;
        p_generic->BlendJoints(joints0.data(), blendJoints.data(), lerp, index.data(), COUNT);
    });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] {
        joints1 = baseJoints;
        p_simd->BlendJoints(joints1.data(), blendJoints.data(), lerp, index.data(), COUNT);
    });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        // Reads four floats from rotation.x on, so the quaternion's components must lie side by
        // side. Rotations may differ by 0.01, translations by 0.001.
        ok = !Simd_Differs(joints0[i].translation, joints1[i].translation, 0.001f) &&
             !Simd_Differs(&joints0[i].rotation.x, &joints1[i].rotation.x, 4, 0.01f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestConvertJointQuatsToJointMats() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koJointQuat> quats(COUNT);
    std::vector<koJointMat> mats0(COUNT), mats1(COUNT);
    for (int i = 0; i < COUNT; i++) {
        quats[i].rotation = Simd_RandomAngles(srnd, 180.0f).ToQuat();
        quats[i].translation = Simd_RandomVec3(srnd, 10.0f);
    }
    const char* label = "ConvertJointQuatsToJointMats()";
    const int genericClocks =
        Simd_Time([&] { p_generic->ConvertJointQuatsToJointMats(mats0.data(), quats.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->ConvertJointQuatsToJointMats(mats1.data(), quats.data(), COUNT); });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        ok = !Simd_Differs(mats0[i].elements, mats1[i].elements, 12, 1e-4f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestConvertJointMatsToJointQuats() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koJointMat> mats(COUNT);
    std::vector<koJointQuat> quats0(COUNT), quats1(COUNT);
    for (int i = 0; i < COUNT; i++) {
        Simd_RandomJointMat(mats[i], srnd, 10.0f);
    }
    const char* label = "ConvertJointMatsToJointQuats()";
    const int genericClocks =
        Simd_Time([&] { p_generic->ConvertJointMatsToJointQuats(quats0.data(), mats.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->ConvertJointMatsToJointQuats(quats1.data(), mats.data(), COUNT); });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        // The sign of the quaternion counts: q and -q describe the same rotation but would be
        // reported as different, so both processors must choose the same one.
        ok = !Simd_Differs(&quats0[i].rotation.x, &quats1[i].rotation.x, 4, 1e-4f) &&
             !Simd_Differs(quats0[i].translation, quats1[i].translation, 1e-4f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

namespace {

typedef void (koSIMDProcessor::*simdHierarchyOp_t)(koJointMat*, const int*, const int, const int);

void Simd_TestHierarchy(simdHierarchyOp_t op, const char* label) {
    koRandom srnd(RANDOM_SEED);
    std::vector<koJointMat> source(COUNT + 1), joints0(COUNT + 1), joints1(COUNT + 1);
    std::vector<int> parents(COUNT + 1);
    // One joint more than COUNT, because joint 0 is the root: the range handed to the kernel
    // starts at 1, and the root's parent number -1 must not be used as an index.
    for (int i = 0; i <= COUNT; i++) {
        Simd_RandomJointMat(source[i], srnd, 2.0f);
        // A single chain in which the neighbouring joint is also the parent, so a kernel that
        // handles joints in the wrong order reads a parent in the wrong state.
        parents[i] = i - 1;
    }
    const int genericClocks = Simd_Time([&] {
        // Both operations work in place, so each run starts from the source again; otherwise the
        // transforms would pile up from run to run.
        joints0 = source;
        (p_generic->*op)(joints0.data(), parents.data(), 1, COUNT);
    });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] {
        joints1 = source;
        (p_simd->*op)(joints1.data(), parents.data(), 1, COUNT);
    });
    bool ok = true;
    // Starts at 1, since joint 0 lies outside the range passed to the kernel.
    for (int i = 1; i <= COUNT && ok; i++) {
        ok = !Simd_Differs(joints0[i].elements, joints1[i].elements, 12, 1e-4f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

}  // namespace

void TestTransformJoints() {
    Simd_TestHierarchy(&koSIMDProcessor::TransformJoints, "TransformJoints()");
}

void TestUntransformJoints() {
    Simd_TestHierarchy(&koSIMDProcessor::UntransformJoints, "UntransformJoints()");
}

void TestTransformVertsNew() {
    const int numJoints = 64;
    const int numBase = 6144;
    const int numWeights = COUNT * 2;
    koRandom srnd(RANDOM_SEED);
    std::vector<koJointMat> joints(numJoints);
    std::vector<koVec4> base(numBase);
    std::vector<jointWeight_t> weights(numWeights);
    for (int i = 0; i < numJoints; i++) {
        Simd_RandomJointMat(joints[i], srnd, 2.0f);
    }
    for (int i = 0; i < numBase; i++) {
        const koVec3 v = Simd_RandomVec3(srnd, 2.0f);
        base[i].Set(v.x, v.y, v.z, CR(srnd));
    }
    for (int i = 0; i < numWeights; i++) {
        weights[i].weight = CR(srnd);
        // A byte offset, not a joint number. 32 consecutive entries share a joint: entry 40 gets
        // joint 1 and entry 2047 gets joint 63, the last one.
        weights[i].jointOffset = (i / 32) * static_cast<int>(sizeof(koJointMat));
        weights[i].nextOffset = (i & 1) ? 12 : 24;
    }

    std::vector<koDrawVert> verts0(COUNT), verts1(COUNT);
    koBounds bounds0(vec3_origin), bounds1(vec3_origin);

    typedef void (koSIMDProcessor::*skinOp_t)(koDrawVert*, const int, koBounds&, const koJointMat*,
                                              const koVec4*, const jointWeight_t*, const int);
    struct skinTest_t {
        skinOp_t op;
        const char* label;
        bool tangents;
    };
    // The three kernels share a signature and input, so one loop runs them. The flag tells whether
    // the normal and first tangent are compared as well; positions and bounds are checked for the
    // three alike.
    static const skinTest_t tests[3] = {
        {&koSIMDProcessor::TransformVertsNew, "TransformVertsNew()", false},
        {&koSIMDProcessor::TransformVertsAndTangents, "TransformVertsAndTangents()", true},
        {&koSIMDProcessor::TransformVertsAndTangentsFast, "TransformVertsAndTangentsFast()", true},
    };
    for (const skinTest_t& test : tests) {
        const int genericClocks = Simd_Time([&] {
            (p_generic->*test.op)(verts0.data(), COUNT, bounds0, joints.data(), base.data(), weights.data(),
                                  numWeights);
        });
        Simd_PrintReference(test.label, COUNT, genericClocks);
        const int simdClocks = Simd_Time([&] {
            (p_simd->*test.op)(verts1.data(), COUNT, bounds1, joints.data(), base.data(), weights.data(),
                               numWeights);
        });
        bool ok = true;
        for (int i = 0; i < COUNT && ok; i++) {
            ok = !Simd_Differs(verts0[i].position, verts1[i].position, 0.5f);
            if (ok && test.tangents) {
                ok = !Simd_Differs(verts0[i].normal, verts1[i].normal, 0.1f) &&
                     !Simd_Differs(verts0[i].tangents[0], verts1[i].tangents[0], 0.1f);
            }
        }
        ok = ok && !Simd_Differs(bounds0[0], bounds1[0], 1e-4f) &&
             !Simd_Differs(bounds0[1], bounds1[1], 1e-4f);
        Simd_PrintTest(test.label, COUNT, simdClocks, genericClocks, ok);
    }
}

void TestTracePointCull() {
    // Two pairs of opposite planes, at x = 5.3 and y = 3.4. For a vertex at (6, 0, 0) and radius 0
    // the generic kernel sets bits 0, 3, 5 and 6, which makes 105.
    const koPlane planes[4] = {koPlane(1.0f, 0.0f, 0.0f, -5.3f), koPlane(-1.0f, 0.0f, 0.0f, 5.3f),
                               koPlane(0.0f, 1.0f, 0.0f, -3.4f), koPlane(0.0f, -1.0f, 0.0f, 3.4f)};
    const std::vector<koDrawVert> verts = Simd_RandomPositions(COUNT, 10.0f);
    std::vector<uint8_t> cull0(COUNT), cull1(COUNT);
    uint8_t totalOr0 = 0, totalOr1 = 0;
    const char* label = "TracePointCull()";
    const int genericClocks = Simd_Time(
        [&] { p_generic->TracePointCull(cull0.data(), totalOr0, 0.0f, planes, verts.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->TracePointCull(cull1.data(), totalOr1, 0.0f, planes, verts.data(), COUNT); });
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, cull0 == cull1 && totalOr0 == totalOr1);
}

void TestDecalPointCull() {
    // Opposite pairs on the three axes. A vertex at (6, 0, 0) is in front of planes 0, 3 and 5,
    // which gives 1 + 8 + 32 = 41.
    const koPlane planes[6] = {koPlane(1.0f, 0.0f, 0.0f, -5.3f), koPlane(-1.0f, 0.0f, 0.0f, 5.3f),
                               koPlane(0.0f, 1.0f, 0.0f, -4.4f), koPlane(0.0f, -1.0f, 0.0f, 4.4f),
                               koPlane(0.0f, 0.0f, 1.0f, -3.5f), koPlane(0.0f, 0.0f, -1.0f, 3.5f)};
    const std::vector<koDrawVert> verts = Simd_RandomPositions(COUNT, 10.0f);
    std::vector<uint8_t> cull0(COUNT), cull1(COUNT);
    const char* label = "DecalPointCull()";
    const int genericClocks =
        Simd_Time([&] { p_generic->DecalPointCull(cull0.data(), planes, verts.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->DecalPointCull(cull1.data(), planes, verts.data(), COUNT); });
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, cull0 == cull1);
}

void TestOverlayPointCull() {
    // A vertex at (0, 0, 6) gets s = 0.1 and t = -2.5, so its cull byte is 2.
    const koPlane planes[2] = {koPlane(0.3f, 0.2f, 0.9f, -5.3f), koPlane(0.9f, 0.2f, 0.3f, -4.3f)};
    const std::vector<koDrawVert> verts = Simd_RandomPositions(COUNT, 10.0f);
    std::vector<uint8_t> cull0(COUNT), cull1(COUNT);
    std::vector<koVec2> st0(COUNT), st1(COUNT);
    const char* label = "OverlayPointCull()";
    const int genericClocks = Simd_Time(
        [&] { p_generic->OverlayPointCull(cull0.data(), st0.data(), planes, verts.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->OverlayPointCull(cull1.data(), st1.data(), planes, verts.data(), COUNT); });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        ok = cull0[i] == cull1[i] && !Simd_Differs(st0[i].x, st1[i].x, 1e-4f) &&
             !Simd_Differs(st0[i].y, st1[i].y, 1e-4f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestDeriveTriPlanes() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts0;
    std::vector<int> indexes;
    Simd_RandomSurface(srnd, verts0, indexes, nullptr);
    const std::vector<koDrawVert> verts1 = verts0;
    // 3072 indexes make 1024 triangles, so COUNT planes are enough.
    std::vector<koPlane> planes0(COUNT), planes1(COUNT);
    const char* label = "DeriveTriPlanes()";
    const int genericClocks = Simd_Time(
        [&] { p_generic->DeriveTriPlanes(planes0.data(), verts0.data(), COUNT, indexes.data(), COUNT * 3); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time(
        [&] { p_simd->DeriveTriPlanes(planes1.data(), verts1.data(), COUNT, indexes.data(), COUNT * 3); });
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, !Simd_PlanesDiffer(planes0, planes1, 0.1f));
}

void TestDeriveTangents() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts0;
    std::vector<int> indexes;
    Simd_RandomSurface(srnd, verts0, indexes, nullptr);
    // The kernel writes normals and tangents into the vertices, so each processor needs its own
    // copy, taken before the first run.
    std::vector<koDrawVert> verts1 = verts0;
    std::vector<koPlane> planes0(COUNT), planes1(COUNT);
    const char* label = "DeriveTangents()";
    // No reset between the runs: the first triangle at a vertex overwrites the old vectors, so a
    // rerun gives the same sums.
    const int genericClocks = Simd_Time(
        [&] { p_generic->DeriveTangents(planes0.data(), verts0.data(), COUNT, indexes.data(), COUNT * 3); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time(
        [&] { p_simd->DeriveTangents(planes1.data(), verts1.data(), COUNT, indexes.data(), COUNT * 3); });
    const bool ok =
        !Simd_TangentSpacesDiffer(verts0, verts1, 0.1f) && !Simd_PlanesDiffer(planes0, planes1, 0.1f);
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestDeriveUnsmoothedTangents() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts0;
    std::vector<int> indexes;
    std::vector<dominantTri_s> dominantTris;
    Simd_RandomSurface(srnd, verts0, indexes, &dominantTris);
    std::vector<koDrawVert> verts1 = verts0;
    const char* label = "DeriveUnsmoothedTangents()";
    const int genericClocks =
        Simd_Time([&] { p_generic->DeriveUnsmoothedTangents(verts0.data(), dominantTris.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->DeriveUnsmoothedTangents(verts1.data(), dominantTris.data(), COUNT); });
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, !Simd_TangentSpacesDiffer(verts0, verts1, 0.1f));
}

void TestNormalizeTangents() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts0(COUNT);
    for (int i = 0; i < COUNT; i++) {
        for (int j = 0; j < 3; j++) {
            verts0[i].normal[j] = CR(srnd) * 10.0f;
            verts0[i].tangents[0][j] = CR(srnd) * 10.0f;
            verts0[i].tangents[1][j] = CR(srnd) * 10.0f;
        }
    }
    std::vector<koDrawVert> verts1 = verts0;
    const char* label = "NormalizeTangents()";
    // Works in place without a reset, so from the second run on the kernel gets vectors it has
    // already normalized. The comparison sees the state after the same number of runs on both
    // sides.
    const int genericClocks = Simd_Time([&] { p_generic->NormalizeTangents(verts0.data(), COUNT); });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] { p_simd->NormalizeTangents(verts1.data(), COUNT); });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        // The position is compared too, although the kernel has no business changing it: a store
        // that spills over into it is caught here.
        ok = !Simd_Differs(verts0[i].normal, verts1[i].normal, 0.01f) &&
             !Simd_Differs(verts0[i].tangents[0], verts1[i].tangents[0], 0.01f) &&
             !Simd_Differs(verts0[i].tangents[1], verts1[i].tangents[1], 0.01f) &&
             !Simd_Differs(verts0[i].position, verts1[i].position, 0.01f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestGetTextureSpaceLightVectors() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts;
    std::vector<int> indexes;
    Simd_RandomLitSurface(srnd, verts, indexes);
    const koVec3 lightOrigin = Simd_RandomVec3(srnd, 100.0f);
    std::vector<koVec3> lightVectors0(COUNT, vec3_origin), lightVectors1(COUNT, vec3_origin);
    const char* label = "CreateTextureSpaceLightVectors()";
    const int genericClocks = Simd_Time([&] {
        p_generic->CreateTextureSpaceLightVectors(lightVectors0.data(), lightOrigin, verts.data(), COUNT,
                                                  indexes.data(), COUNT * 3);
    });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] {
        p_simd->CreateTextureSpaceLightVectors(lightVectors1.data(), lightOrigin, verts.data(), COUNT,
                                               indexes.data(), COUNT * 3);
    });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        ok = !Simd_Differs(lightVectors0[i], lightVectors1[i], 1e-4f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestGetSpecularTextureCoords() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts;
    std::vector<int> indexes;
    Simd_RandomLitSurface(srnd, verts, indexes);
    const koVec3 lightOrigin = Simd_RandomVec3(srnd, 100.0f);
    const koVec3 viewOrigin = Simd_RandomVec3(srnd, 100.0f);
    const koVec4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    std::vector<koVec4> texCoords0(COUNT, zero), texCoords1(COUNT, zero);
    const char* label = "CreateSpecularTextureCoords()";
    const int genericClocks = Simd_Time([&] {
        p_generic->CreateSpecularTextureCoords(texCoords0.data(), lightOrigin, viewOrigin, verts.data(),
                                               COUNT, indexes.data(), COUNT * 3);
    });
    Simd_PrintReference(label, COUNT, genericClocks);
    const int simdClocks = Simd_Time([&] {
        p_simd->CreateSpecularTextureCoords(texCoords1.data(), lightOrigin, viewOrigin, verts.data(), COUNT,
                                            indexes.data(), COUNT * 3);
    });
    bool ok = true;
    for (int i = 0; i < COUNT && ok; i++) {
        // The tolerance is a hundred times wider than for the light vectors, because two inverse
        // square roots enter this result.
        ok = !Simd_Differs(texCoords0[i], texCoords1[i], 0.01f);
    }
    Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
}

void TestCreateShadowCache() {
    koRandom srnd(RANDOM_SEED);
    std::vector<koDrawVert> verts(COUNT);
    std::vector<int> originalRemap(COUNT);
    for (int i = 0; i < COUNT; i++) {
        verts[i].position = Simd_RandomVec3(srnd, 100.0f);
        // 0 asks for the vertex, -1 leaves it out. A random mix of both tests how the kernel packs
        // the cache, not just a straight copy.
        originalRemap[i] = CR(srnd) > 0.0f ? -1 : 0;
    }
    const koVec3 lightOrigin = Simd_RandomVec3(srnd, 100.0f);
    const koVec4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    std::vector<koVec4> cache0(COUNT * 2, zero), cache1(COUNT * 2, zero);
    std::vector<int> remap0(COUNT), remap1(COUNT);
    int numVerts0 = 0, numVerts1 = 0;

    {
        const char* label = "CreateShadowCache()";
        const int genericClocks = Simd_Time([&] {
            // The kernel replaces the zeros with slot numbers. On a second run without this copy,
            // slots above 0 would count as left out and the returned count would fall to 2.
            remap0 = originalRemap;
            numVerts0 =
                p_generic->CreateShadowCache(cache0.data(), remap0.data(), lightOrigin, verts.data(), COUNT);
        });
        Simd_PrintReference(label, COUNT, genericClocks);
        const int simdClocks = Simd_Time([&] {
            remap1 = originalRemap;
            numVerts1 =
                p_simd->CreateShadowCache(cache1.data(), remap1.data(), lightOrigin, verts.data(), COUNT);
        });
        bool ok = true;
        // numVerts0 counts cache entries, two to a vertex, hence the division. Entries past it
        // were not filled by the generic kernel and are not compared.
        for (int i = 0; i < numVerts0 / 2 && ok; i++) {
            ok = !Simd_Differs(cache0[i * 2 + 0], cache1[i * 2 + 0], 0.01f) &&
                 !Simd_Differs(cache0[i * 2 + 1], cache1[i * 2 + 1], 0.01f);
        }
        // Slots and entry count must match exactly: the same positions packed in another order
        // would not fit the remap table.
        ok = ok && remap0 == remap1 && numVerts0 == numVerts1;
        Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
    }
    {
        const char* label = "CreateVertexProgramShadowCache()";
        const int genericClocks = Simd_Time([&] {
            // Writes the 2048 entries afresh without reading them, so the caches left by the block
            // above need no clearing.
            numVerts0 = p_generic->CreateVertexProgramShadowCache(cache0.data(), verts.data(), COUNT);
        });
        Simd_PrintReference(label, COUNT, genericClocks);
        const int simdClocks = Simd_Time(
            [&] { numVerts1 = p_simd->CreateVertexProgramShadowCache(cache1.data(), verts.data(), COUNT); });
        bool ok = true;
        for (int i = 0; i < COUNT && ok; i++) {
            ok = !Simd_Differs(cache0[i * 2 + 0], cache1[i * 2 + 0], 0.01f) &&
                 !Simd_Differs(cache0[i * 2 + 1], cache1[i * 2 + 1], 0.01f);
        }
        Simd_PrintTest(label, COUNT, simdClocks, genericClocks, ok);
    }
}

void TestSoundUpSampling() {
    const int maxSamples = 8192;
    koRandom srnd(RANDOM_SEED);
    std::vector<short> pcm(maxSamples);
    std::vector<float> ogg0(maxSamples), ogg1(maxSamples);
    for (int i = 0; i < maxSamples; i++) {
        pcm[i] = static_cast<short>(srnd.NextInt() - 32768);
        ogg0[i] = RF(srnd);
        ogg1[i] = RF(srnd);
    }
    const float* ogg[2] = {ogg0.data(), ogg1.data()};
    std::vector<float> out0(maxSamples), out1(maxSamples);
    static const int rates[3] = {11025, 22050, 44100};

    for (int channels = 1; channels <= 2; channels++) {
        for (int rate : rates) {
            // 11025 Hz mono gives 1024 samples and 44100 Hz stereo 8192, just the size of the
            // buffers. Multiplying before dividing keeps the integer division exact for these
            // rates.
            const int samples = rate * channels * 4096 / 44100;
            // The output is 4096 samples per channel whatever the input rate: 1024 mono samples at
            // 11025 Hz are stretched by 4.
            const int compared = 4096 * channels;
            const char* label = va("UpSamplePCMTo44kHz( %d, %d )", rate, channels);
            int genericClocks = Simd_Time(
                [&] { p_generic->UpSamplePCMTo44kHz(out0.data(), pcm.data(), samples, rate, channels); });
            Simd_PrintReference(label, samples, genericClocks);
            int simdClocks = Simd_Time(
                [&] { p_simd->UpSamplePCMTo44kHz(out1.data(), pcm.data(), samples, rate, channels); });
            Simd_PrintTest(label, samples, simdClocks, genericClocks,
                           !Simd_Differs(out0.data(), out1.data(), compared, 1.0f));

            label = va("UpSampleOGGTo44kHz( %d, %d )", rate, channels);
            genericClocks =
                Simd_Time([&] { p_generic->UpSampleOGGTo44kHz(out0.data(), ogg, samples, rate, channels); });
            Simd_PrintReference(label, samples, genericClocks);
            simdClocks =
                Simd_Time([&] { p_simd->UpSampleOGGTo44kHz(out1.data(), ogg, samples, rate, channels); });
            Simd_PrintTest(label, samples, simdClocks, genericClocks,
                           !Simd_Differs(out0.data(), out1.data(), compared, 1.0f));
        }
    }
}

void TestSoundMixing() {
    const int mixSize = 4096 * 6;
    const int numSamples = 4096;
    koRandom srnd(RANDOM_SEED);
    float lastV[6], currentV[6];
    for (int k = 0; k < 6; k++) {
        lastV[k] = CR(srnd);
        currentV[k] = CR(srnd);
    }
    std::vector<float> origMix(mixSize), samples(mixSize), mix0(mixSize), mix1(mixSize);
    for (int i = 0; i < mixSize; i++) {
        origMix[i] = CR(srnd);
        samples[i] = static_cast<float>(srnd.NextInt() - 32768);
    }

    typedef void (koSIMDProcessor::*mixOp_t)(float*, const float*, const int, const float*, const float*);
    struct mixTest_t {
        mixOp_t op;
        const char* label;
    };
    static const mixTest_t tests[4] = {
        {&koSIMDProcessor::MixSoundTwoSpeakerMono, "MixSoundTwoSpeakerMono()"},
        {&koSIMDProcessor::MixSoundTwoSpeakerStereo, "MixSoundTwoSpeakerStereo()"},
        {&koSIMDProcessor::MixSoundSixSpeakerMono, "MixSoundSixSpeakerMono()"},
        {&koSIMDProcessor::MixSoundSixSpeakerStereo, "MixSoundSixSpeakerStereo()"},
    };
    for (const mixTest_t& test : tests) {
        const int genericClocks = Simd_Time([&] {
            // Mixing adds to what the buffer holds, so each run starts from the original mix;
            // otherwise the samples would pile up.
            mix0 = origMix;
            (p_generic->*test.op)(mix0.data(), samples.data(), numSamples, lastV, currentV);
        });
        Simd_PrintReference(test.label, numSamples, genericClocks);
        const int simdClocks = Simd_Time([&] {
            mix1 = origMix;
            (p_simd->*test.op)(mix1.data(), samples.data(), numSamples, lastV, currentV);
        });
        // The buffer has room for six speakers. The two-speaker kernels fill less, yet the whole
        // buffer is compared, so writes beyond their part are caught.
        Simd_PrintTest(test.label, numSamples, simdClocks, genericClocks,
                       !Simd_Differs(mix0.data(), mix1.data(), mixSize, 2.0f));
    }

    // Refilled with much larger values for the conversion to 16-bit samples. This has to follow
    // the mixing tests, which start from the first contents.
    for (int i = 0; i < mixSize; i++) {
        origMix[i] = static_cast<float>(srnd.NextInt() - 65536);
    }
    std::vector<short> out0(mixSize), out1(mixSize);
    const char* label = "MixedSoundToSamples()";
    const int genericClocks =
        Simd_Time([&] { p_generic->MixedSoundToSamples(out0.data(), origMix.data(), mixSize); });
    Simd_PrintReference(label, numSamples, genericClocks);
    const int simdClocks =
        Simd_Time([&] { p_simd->MixedSoundToSamples(out1.data(), origMix.data(), mixSize); });
    Simd_PrintTest(label, numSamples, simdClocks, genericClocks, out0 == out1);
}

void TestMath() {
    koRandom srnd(0);
    // Collects the results of the timed calls and is printed at the end, so the compiler cannot
    // drop the calls as unused.
    float testvar = 1.0f;

    struct mathTest_t {
        const char* label;
        float (*function)(float);
        int input;  // 0: CR, 1: RF, 2: 10 + 100 RF
        // Scales the running value so that repeated multiplication does not run away: arc cosines
        // reach pi, and 1 / pi brings them back to 1.
        float factor;
    };
    // Lambdas without captures convert to plain function pointers, which lets the table hold
    // functions of different signatures, such as Pow and SinCos, under one type.
    static const mathTest_t tests[] = {
        {"            fabs( tst )", [](float t) { return std::fabs(t); }, 0, 1.0f},
        {"    koMath::Fabs( tst )", [](float t) { return koMath::Fabs(t); }, 0, 1.0f},
        {"            sqrt( tst )", [](float t) { return std::sqrt(t); }, 2, 0.01f},
        {"    koMath::Sqrt( tst )", [](float t) { return koMath::Sqrt(t); }, 1, 1.0f},
        {"  koMath::Sqrt16( tst )", [](float t) { return koMath::Sqrt16(t); }, 1, 1.0f},
        {"  koMath::Sqrt64( tst )", [](float t) { return koMath::Sqrt64(t); }, 1, 1.0f},
        {"   koMath::RSqrt( tst )", [](float t) { return koMath::RSqrt(t) * t; }, 1, 1.0f},
        {"     koMath::Sin( tst )", [](float t) { return koMath::Sin(t); }, 0, 1.0f},
        {"   koMath::Sin16( tst )", [](float t) { return koMath::Sin16(t); }, 0, 1.0f},
        {"     koMath::Cos( tst )", [](float t) { return koMath::Cos(t); }, 0, 1.0f},
        {"   koMath::Cos16( tst )", [](float t) { return koMath::Cos16(t); }, 0, 1.0f},
        {"  koMath::SinCos( tst )",
         [](float t) {
             float s, c;
             koMath::SinCos(t, s, c);
             return s;
         },
         0, 1.0f},
        {"koMath::SinCos16( tst )",
         [](float t) {
             float s, c;
             koMath::SinCos16(t, s, c);
             return s;
         },
         0, 1.0f},
        {"     koMath::Tan( tst )", [](float t) { return koMath::Tan(t); }, 0, 1.0f},
        {"   koMath::Tan16( tst )", [](float t) { return koMath::Tan16(t); }, 0, 1.0f},
        {"    koMath::ASin( tst )", [](float t) { return koMath::ASin(t); }, 0, 1.0f / koMath::PI},
        {"  koMath::ASin16( tst )", [](float t) { return koMath::ASin16(t); }, 0, 1.0f / koMath::PI},
        {"    koMath::ACos( tst )", [](float t) { return koMath::ACos(t); }, 0, 1.0f / koMath::PI},
        {"  koMath::ACos16( tst )", [](float t) { return koMath::ACos16(t); }, 0, 1.0f / koMath::PI},
        {"    koMath::ATan( tst )", [](float t) { return koMath::ATan(t); }, 0, 1.0f},
        {"  koMath::ATan16( tst )", [](float t) { return koMath::ATan16(t); }, 0, 1.0f},
        {"    koMath::Pow( tst )", [](float t) { return koMath::Pow(2.7f, t); }, 0, 0.1f},
        {"  koMath::Pow16( tst )", [](float t) { return koMath::Pow16(2.7f, t); }, 0, 0.1f},
        {"    koMath::Exp( tst )", [](float t) { return koMath::Exp(t); }, 0, 0.1f},
        {"  koMath::Exp16( tst )", [](float t) { return koMath::Exp16(t); }, 0, 0.1f},
        {"    koMath::Log( tst )", [](float t) { return koMath::Log(std::fabs(t) + 1.0f); }, 0, 1.0f},
        {"  koMath::Log16( tst )", [](float t) { return koMath::Log16(std::fabs(t) + 1.0f); }, 0, 1.0f},
    };

    // Kinds 1 and 2 are there for functions such as the square roots, which need input that is not
    // negative; the default draws both signs.
    auto draw = [&srnd](int input) {
        switch (input) {
            case 1:
                return RF(srnd);
            case 2:
                return 10.0f + 100.0f * RF(srnd);
            default:
                return CR(srnd);
        }
    };

    Simd_Print(HEADER);
    for (const mathTest_t& test : tests) {
        float tst = draw(test.input);
        // The loop of Simd_Time written out: the next input is drawn and testvar updated outside
        // the marks, so the function call alone is timed.
        int64_t best = INT_MAX;
        for (int i = 0; i < simdTestRuns; i++) {
            const int64_t start = Simd_StartMark();
            const float r = test.function(tst);
            const int64_t end = Simd_EndMark();
            testvar = (testvar + r) * r * test.factor;
            // A new input per run keeps the compiler from reusing the result of one call.
            tst = draw(test.input);
            if (end - start < best) {
                best = end - start;
            }
        }
        // These functions are timed, not compared, so 0 selects the line without a percentage.
        PrintClocks(test.label, 1, static_cast<int>(best), 0);
    }
    koLib::common->Printf("testvar = %f\n", testvar);

    const koQuat q1 = koAngles(30.0f, 45.0f, 0.0f).ToQuat();
    const koQuat q2 = koAngles(45.0f, 0.0f, 0.0f).ToQuat();
    const koCQuat cq = koAngles(30.0f, 45.0f, 0.0f).ToQuat().ToCQuat();
    const koAngles angles(30.0f, 40.0f, 50.0f);
    // The results are kept only so that the conversions are not optimised away.
    volatile float sink = 0.0f;

    PrintClocks("       koQuat::ToMat3()", 1, Simd_Time([&] { sink = q1.ToMat3()[0][0]; }), 0);
    PrintClocks("        koQuat::Slerp()", 1, Simd_Time([&] {
                    koQuat q;
                    q.Slerp(q1, q2, 0.3f);
                    sink = q.w;
                }),
                0);
    PrintClocks("      koCQuat::ToQuat()", 1, Simd_Time([&] { sink = cq.ToQuat().w; }), 0);
    PrintClocks("     koAngles::ToQuat()", 1, Simd_Time([&] { sink = angles.ToQuat().w; }), 0);
    PrintClocks("     koAngles::ToMat3()", 1, Simd_Time([&] { sink = angles.ToMat3()[0][0]; }), 0);
    (void)sink;
}

void koSIMD::Test_f(const koCmdArgs& args) {
    (void)args;
    // Falls back to the generic processor when no other is active, in which case it is compared
    // with itself.
    p_simd = processor != nullptr ? processor : generic;
    p_generic = generic;
    if (p_simd == nullptr || p_generic == nullptr) {
        // Before the library starts there is nothing to compare.
        p_simd = p_generic = nullptr;
        return;
    }

    // Switched on for the duration of the tests and off again at the end, whatever it was before.
    koLib::common->SetRefreshOnPrint(true);
    koLib::common->Printf("using %s for SIMD processing\n", p_simd->GetName());
    // Must come before the first test, since PrintClocks takes the base off each measurement.
    GetBaseClocks();

    TestBlendJoints();
    TestConvertJointQuatsToJointMats();
    TestConvertJointMatsToJointQuats();
    TestTransformJoints();
    TestUntransformJoints();
    TestTransformVertsNew();

    // Undoes the setup. With the pointers null again, no stale processor can be used after this
    // method returns.
    koLib::common->SetRefreshOnPrint(false);
    p_simd = nullptr;
    p_generic = nullptr;
}
