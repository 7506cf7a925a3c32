/*
 * Defines the table of bulk operations that callers reach through SIMDProcessor, the records some
 * of them read, and the class that manages the processor's lifetime. koSIMD::Init sets
 * SIMDProcessor, koSIMD::Shutdown resets it to null, and calls are possible only between the two.
 * The operations are pure virtual, so a processor class can be instantiated only once it
 * implements them all. Arrays travel as bare pointers with separate counts, so the caller answers
 * for their sizes.
 */
#ifndef TW_LIBRARY_SIMD_SIMD_H
#define TW_LIBRARY_SIMD_SIMD_H

// The bulk-operation processor: every subsystem that works on many elements
// at once makes one virtual call per array through SIMDProcessor. The order
// of the operations below is a binary interface (the game module calls
// through the same table): never reorder, never insert.

#include <cstddef>
#include <cstdint>

// The operations take these types only by pointer or reference, so the names are enough here. A
// caller that builds or indexes such arrays needs the full definitions.
class koVec2;
class koVec3;
class koVec4;
class koPlane;
class koMatX;
class koVecX;
class koDrawVert;
class koBounds;
class koJointQuat;
class koJointMat;
class koCmdArgs;

// One skinning weight; the weights of a vertex are consecutive.
struct jointWeight_t {
    float weight;     // read only by TransformVertsAndTangents
    int jointOffset;  // byte offset of the joint's koJointMat in the joint array
    int nextOffset;   // byte offset to the next vertex's first record; 12 ends a vertex
};
// The byte offsets in these records assume 12 bytes each. For a vertex with three weights,
// nextOffset is 36 in the first record, 24 in the second and 12 in the last.
static_assert(sizeof(jointWeight_t) == 12, "jointWeight_t layout");
static_assert(offsetof(jointWeight_t, jointOffset) == 4, "jointWeight_t layout");
static_assert(offsetof(jointWeight_t, nextOffset) == 8, "jointWeight_t layout");

// The triangle that sets a vertex's unsmoothed tangent space.
struct dominantTri_s {
    int corner2;
    int corner3;
    float scales[3];  // first tangent, second tangent, normal
};
static_assert(sizeof(dominantTri_s) == 20, "dominantTri_s layout");
// Two ints fill bytes 0 to 7, so the scales start at 8 and end at 20 with no padding.
static_assert(offsetof(dominantTri_s, scales) == 8, "dominantTri_s layout");

// One silhouette edge of a triangle surface.
struct silEdge_s {
    int triangle1;
    int triangle2;  // the triangle count for an edge with one triangle
    int vertex1;
    int vertex2;  // vertex1 to vertex2 follows the winding of triangle1
};
static_assert(sizeof(silEdge_s) == 16, "silEdge_s layout");
// Four ints without gaps. An edge with a single triangle in a surface of 10 has triangle2 = 10,
// one past the last triangle, so an array looked up by triangle2 needs an extra element at the
// end.
static_assert(offsetof(silEdge_s, vertex2) == 12, "silEdge_s layout");

// Single bits, so one int can carry several at once. InitProcessor tests the last two separately
// with &, and either, both or neither may be set.
enum cpuid_t {
    PROCESSOR_GENERIC = 2,
    PROCESSOR_FTZ = 0x4000,
    PROCESSOR_DAZ = 0x8000,
};

class koSIMDProcessor {
public:
    // Starts the id at 0; a derived class can set its own value in its constructor.
    koSIMDProcessor() : processorId(0) {}
    // Must be virtual because koSIMD::Shutdown deletes processors through the base pointer. It is
    // part of the table too, ahead of GetName, so it cannot be moved or removed either.
    virtual ~koSIMDProcessor() {}

    // Part of the object layout that both sides of the binary interface share, so adding members
    // or changing this type matters as much as changing the table.
    int processorId;

    // InitProcessor prints this with %s, so it has to return a terminated string.
    virtual const char* GetName() const = 0;

    // The type of the second argument picks the overload: a float for one constant, a pointer for
    // a second array. Write 0.0f for a zero constant, because a literal 0 converts equally well to
    // a float and to a null pointer, and the call is then ambiguous. The same holds for the five
    // pairs below.
    virtual void Add(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void Add(float* dst, const float* src0, const float* src1, const int count) = 0;
    virtual void Sub(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void Sub(float* dst, const float* src0, const float* src1, const int count) = 0;
    virtual void Mul(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void Mul(float* dst, const float* src0, const float* src1, const int count) = 0;
    virtual void Div(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void Div(float* dst, const float* src0, const float* src1, const int count) = 0;
    // Here dst is the first argument as before, so a call looks just like Mul; check the name when
    // swapping one for the other.
    virtual void MulAdd(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void MulAdd(float* dst, const float* src0, const float* src1, const int count) = 0;
    virtual void MulSub(float* dst, const float constant, const float* src, const int count) = 0;
    virtual void MulSub(float* dst, const float* src0, const float* src1, const int count) = 0;

    // Six overloads take one constant and an array, and the element type of src selects among
    // them. koVec3, koPlane and koDrawVert arrays are not interchangeable, so a cast would step
    // through memory with the wrong element size.
    virtual void Dot(float* dst, const koVec3& constant, const koVec3* src, const int count) = 0;
    virtual void Dot(float* dst, const koVec3& constant, const koPlane* src, const int count) = 0;
    virtual void Dot(float* dst, const koVec3& constant, const koDrawVert* src, const int count) = 0;
    virtual void Dot(float* dst, const koPlane& constant, const koVec3* src, const int count) = 0;
    virtual void Dot(float* dst, const koPlane& constant, const koPlane* src, const int count) = 0;
    virtual void Dot(float* dst, const koPlane& constant, const koDrawVert* src, const int count) = 0;
    // Takes two arrays instead of a constant and an array. Overload resolution tells it from the
    // first form by the pointer in second place.
    virtual void Dot(float* dst, const koVec3* src0, const koVec3* src1, const int count) = 0;
    // The result is a single float passed by reference, not an array. Passing &value instead of
    // value would not match this overload.
    virtual void Dot(float& dot, const float* src1, const float* src2, const int count) = 0;

    virtual void CmpGT(uint8_t* dst, const float* src0, const float constant, const int count) = 0;
    // The extra bitNum comes directly after dst, so the five-argument call differs from the
    // four-argument one in the middle of the list, not at its end. The other comparisons are laid
    // out the same way.
    virtual void CmpGT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                       const int count) = 0;
    virtual void CmpGE(uint8_t* dst, const float* src0, const float constant, const int count) = 0;
    virtual void CmpGE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                       const int count) = 0;
    virtual void CmpLT(uint8_t* dst, const float* src0, const float constant, const int count) = 0;
    virtual void CmpLT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                       const int count) = 0;
    virtual void CmpLE(uint8_t* dst, const float* src0, const float constant, const int count) = 0;
    virtual void CmpLE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                       const int count) = 0;

    // The results come back through min and max, which must be variables of exactly the type
    // shown, since non-const references do not accept converted temporaries.
    virtual void MinMax(float& min, float& max, const float* src, const int count) = 0;
    virtual void MinMax(koVec2& min, koVec2& max, const koVec2* src, const int count) = 0;
    virtual void MinMax(koVec3& min, koVec3& max, const koVec3* src, const int count) = 0;
    virtual void MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int count) = 0;
    // The extra index array separates this overload from the one above. With indexes, count no
    // longer has to equal the number of vertices.
    virtual void MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int* indexes,
                        const int count) = 0;

    // The bounds follow src, lower one first. Both are plain floats, so the compiler does not
    // notice if they are swapped.
    virtual void Clamp(float* dst, const float* src, const float min, const float max, const int count) = 0;
    virtual void ClampMin(float* dst, const float* src, const float min, const int count) = 0;
    virtual void ClampMax(float* dst, const float* src, const float max, const int count) = 0;

    // The count is an int here, not a size_t, so a large size has to fit in an int before it is
    // passed.
    virtual void Memcpy(void* dst, const void* src, const int count) = 0;
    virtual void Memset(void* dst, const int val, const int count) = 0;

    // The "16" family: arrays start on a 16-byte boundary.
    virtual void Zero16(float* dst, const int count) = 0;
    // Alignment depends on where the pointer starts, not on the array it came from: four floats
    // past an aligned start is 16 bytes on and still aligned, while one float past it is not.
    virtual void Negate16(float* dst, const int count) = 0;
    virtual void Copy16(float* dst, const float* src, const int count) = 0;
    virtual void Add16(float* dst, const float* src1, const float* src2, const int count) = 0;
    virtual void Sub16(float* dst, const float* src1, const float* src2, const int count) = 0;
    // The constant comes after the source here, whereas Mul has it before the source.
    virtual void Mul16(float* dst, const float* src1, const float constant, const int count) = 0;
    // The AddAssign16, SubAssign16 and MulAssign16 forms have no second source, so dst has to hold
    // valid values before the call.
    virtual void AddAssign16(float* dst, const float* src, const int count) = 0;
    virtual void SubAssign16(float* dst, const float* src, const int count) = 0;
    virtual void MulAssign16(float* dst, const float constant, const int count) = 0;

    // No size is passed, so an implementation can learn the dimensions only from the matrix and
    // vector objects. They have to fit each other before the call.
    virtual void MatX_MultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_MultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_MultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_TransposeMultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_TransposeMultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_TransposeMultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) = 0;
    virtual void MatX_MultiplyMatX(koMatX& dst, const koMatX& m1, const koMatX& m2) = 0;
    virtual void MatX_TransposeMultiplyMatX(koMatX& dst, const koMatX& m1, const koMatX& m2) = 0;
    // Works on raw float arrays, so n has to state the size. The default for skip is taken from
    // the static type of the pointer: a call through koSIMDProcessor uses 0, whatever default an
    // overriding declaration gives.
    virtual void MatX_LowerTriangularSolve(const koMatX& L, float* x, const float* b, const int n,
                                           int skip = 0) = 0;
    virtual void MatX_LowerTriangularSolveTranspose(const koMatX& L, float* x, const float* b,
                                                    const int n) = 0;
    // Both mat and invDiag are non-const and may be changed. The outcome comes back only as the
    // returned bool, so do not drop it.
    virtual bool MatX_LDLTFactor(koMatX& mat, koVecX& invDiag, const int n) = 0;

    // Only joints can be written; blendJoints and index are read only.
    virtual void BlendJoints(koJointQuat* joints, const koJointQuat* blendJoints, const float lerp,
                             const int* index, const int numJoints) = 0;
    // The two conversions take their arguments in mirrored order, with the destination first in
    // both.
    virtual void ConvertJointQuatsToJointMats(koJointMat* jointMats, const koJointQuat* jointQuats,
                                              const int numJoints) = 0;
    virtual void ConvertJointMatsToJointQuats(koJointQuat* jointQuats, const koJointMat* jointMats,
                                              const int numJoints) = 0;
    // jointMats is the only matrix array passed, so the results replace the input. Keep a copy if
    // the former matrices are still needed.
    virtual void TransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                                 const int lastJoint) = 0;
    virtual void UntransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                                   const int lastJoint) = 0;
    // Takes a separate result array and leaves both inputs const, unlike the two operations above.
    virtual void MultiplyJoints(koJointMat* result, const koJointMat* joints1, const koJointMat* joints2,
                                const int numJoints) = 0;
    // The vertices and their bounds both come back through the arguments. numWeights counts
    // records of 12 bytes, not vertices, as one vertex can have several.
    virtual void TransformVertsNew(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                   const koJointMat* joints, const koVec4* base, const jointWeight_t* weights,
                                   const int numWeights) = 0;
    virtual void TransformVertsAndTangents(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                           const koJointMat* joints, const koVec4* base,
                                           const jointWeight_t* weights, const int numWeights) = 0;
    virtual void TransformVertsAndTangentsFast(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                               const koJointMat* joints, const koVec4* base,
                                               const jointWeight_t* weights, const int numWeights) = 0;

    // Gives two results: the cullBits array and, through the reference, the single byte totalOr.
    virtual void TracePointCull(uint8_t* cullBits, uint8_t& totalOr, const float radius,
                                const koPlane* planes, const koDrawVert* verts, const int numVerts) = 0;
    virtual void DecalPointCull(uint8_t* cullBits, const koPlane* planes, const koDrawVert* verts,
                                const int numVerts) = 0;
    // Needs room for texture coordinates as well as cull bits, because it has two output arrays.
    virtual void OverlayPointCull(uint8_t* cullBits, koVec2* texCoords, const koPlane* planes,
                                  const koDrawVert* verts, const int numVerts) = 0;
    virtual void DeriveTriPlanes(koPlane* planes, const koDrawVert* verts, const int numVerts,
                                 const int* indexes, const int numIndexes) = 0;
    // Unlike DeriveTriPlanes, this takes the vertices as non-const, so they can be changed along
    // with the planes.
    virtual void DeriveTangents(koPlane* planes, koDrawVert* verts, const int numVerts, const int* indexes,
                                const int numIndexes) = 0;
    virtual void DeriveUnsmoothedTangents(koDrawVert* verts, const dominantTri_s* dominantTris,
                                          const int numVerts) = 0;
    virtual void NormalizeTangents(koDrawVert* verts, const int numVerts) = 0;
    virtual void CreateTextureSpaceLightVectors(koVec3* lightVectors, const koVec3& lightOrigin,
                                                const koDrawVert* verts, const int numVerts,
                                                const int* indexes, const int numIndexes) = 0;
    virtual void CreateSpecularTextureCoords(koVec4* texCoords, const koVec3& lightOrigin,
                                             const koVec3& viewOrigin, const koDrawVert* verts,
                                             const int numVerts, const int* indexes,
                                             const int numIndexes) = 0;
    // Returns an int besides filling two arrays. The form below has neither a remap table nor a
    // light origin.
    virtual int CreateShadowCache(koVec4* vertexCache, int* vertRemap, const koVec3& lightOrigin,
                                  const koDrawVert* verts, const int numVerts) = 0;
    virtual int CreateVertexProgramShadowCache(koVec4* vertexCache, const koDrawVert* verts,
                                               const int numVerts) = 0;
    virtual int ShadowVolume_CountFacing(const uint8_t* facing, const int numFaces) = 0;
    // Here facing is not const, so its contents may differ after the call, while
    // ShadowVolume_CountFacing only reads it.
    virtual int ShadowVolume_CountFacingCull(uint8_t* facing, const int numFaces, const int* indexes,
                                             const uint8_t* cull) = 0;
    // The index buffer arrives without a capacity, so it must be large enough before the call. The
    // silhouette edges are read by way of facing and the triangle numbers in silEdge_s.
    virtual int ShadowVolume_CreateSilTriangles(int* shadowIndexes, const uint8_t* facing,
                                                const silEdge_s* silEdges, const int numSilEdges) = 0;
    virtual int ShadowVolume_CreateCapTriangles(int* shadowIndexes, const uint8_t* facing, const int* indexes,
                                                const int numIndexes) = 0;

    virtual void UpSamplePCMTo44kHz(float* dest, const short* pcm, const int numSamples, const int kHz,
                                    const int numChannels) = 0;
    // Takes a pointer to pointers, where the PCM version takes one flat array of shorts. The two
    // sources cannot be exchanged without rearranging the data.
    virtual void UpSampleOGGTo44kHz(float* dest, const float* const* ogg, const int numSamples, const int kHz,
                                    const int numChannels) = 0;
    // An array parameter is really a pointer, so the [2] is not checked by the compiler. The
    // caller must supply two values in each, and six for the six-speaker forms.
    virtual void MixSoundTwoSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                        const float lastV[2], const float currentV[2]) = 0;
    virtual void MixSoundTwoSpeakerMonoSimple(float* mixBuffer, const float* samples,
                                              const int numSamples) = 0;
    virtual void MixSoundTwoSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                          const float lastV[2], const float currentV[2]) = 0;
    virtual void MixSoundSixSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                        const float lastV[6], const float currentV[6]) = 0;
    virtual void MixSoundSixSpeakerMonoSimple(float* mixBuffer, const float* samples,
                                              const int numSamples) = 0;
    virtual void MixSoundSixSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                          const float lastV[6], const float currentV[6]) = 0;
    // Goes from float to 16-bit samples. In C++, converting a float that does not fit in a short
    // is undefined, so an implementation has to bring each value into -32768..32767 first.
    virtual void MixedSoundToSamples(short* samples, const float* mixBuffer, const int numSamples) = 0;

    // Last in the table, after the sound operations.
    virtual void TransformVerts(koDrawVert* verts, const int numVerts, const koJointMat* joints,
                                const koVec4* base, const int* weights, const int numWeights) = 0;
};

// Null until koSIMD::Init has run and again after koSIMD::Shutdown, so code that runs during
// static initialisation must not call through it.
extern koSIMDProcessor* SIMDProcessor;

// Creates, selects and deletes the processors.
class koSIMD {
public:
    // Run once before a matching Shutdown; a second call in between would replace generic without
    // deleting the first one.
    static void Init();
    // Comes after Init. It can also switch the floating-point mode, so it does more than choose a
    // processor.
    static void InitProcessor(const char* module, bool forceGeneric);
    // Leaves all three pointers null, so a repeated call does nothing more and Init can start
    // afresh.
    static void Shutdown();
    static void Test_f(const koCmdArgs& args);

    // The generic processor that Init creates; owned here.
    static koSIMDProcessor* generic;
    // Place of an accelerated alternative; this program never sets it.
    static koSIMDProcessor* processor;
};

#endif
