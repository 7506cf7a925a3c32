/*
 * Implements the koSIMDProcessor interface as one concrete class, so code holding the base type
 * reaches these methods through virtual calls. The operations range from array arithmetic through
 * matrices, joints and vertices to shadow volumes and sound mixing. Arguments carry the data:
 * inputs are mostly const pointers or references and results go to non-const ones, so a signature
 * shows what a call may change. Raw pointers carry no length, so the caller owns the buffers and
 * must size them for the counts it passes.
 */
#ifndef TW_LIBRARY_SIMD_SIMD_GENERIC_H
#define TW_LIBRARY_SIMD_SIMD_GENERIC_H

// The portable implementation of the bulk operations. It holds no mutable
// state, so every operation is reentrant.

#include "library/simd/Simd.h"

// With override, a signature that drifts from the base interface fails to compile instead of
// quietly becoming a separate method. The const on by-value parameters is not part of the
// signature. Declaring a name here hides the base overloads of that name, so an overload added to
// the base needs a counterpart here before it can be called through this type.
class koSIMD_Generic : public koSIMDProcessor {
public:
    // processorId is inherited, so it has to be assigned in the body: an initializer list cannot
    // name a base class's member.
    koSIMD_Generic() { processorId = PROCESSOR_GENERIC; }

    const char* GetName() const override;

    // The constant and array forms differ in the type of the second argument. A literal 0 there
    // converts equally well to float and to a null pointer, making the call ambiguous, so write
    // 0.0f.
    void Add(float* dst, const float constant, const float* src, const int count) override;
    void Add(float* dst, const float* src0, const float* src1, const int count) override;
    void Sub(float* dst, const float constant, const float* src, const int count) override;
    void Sub(float* dst, const float* src0, const float* src1, const int count) override;
    void Mul(float* dst, const float constant, const float* src, const int count) override;
    void Mul(float* dst, const float* src0, const float* src1, const int count) override;
    void Div(float* dst, const float constant, const float* src, const int count) override;
    void Div(float* dst, const float* src0, const float* src1, const int count) override;
    // In the MulAdd and MulSub forms dst is an input as well as the output, so it must hold valid
    // values before the call.
    void MulAdd(float* dst, const float constant, const float* src, const int count) override;
    void MulAdd(float* dst, const float* src0, const float* src1, const int count) override;
    void MulSub(float* dst, const float constant, const float* src, const int count) override;
    void MulSub(float* dst, const float* src0, const float* src1, const int count) override;

    // In the forms with a constant, that argument stays fixed while src advances. One float is
    // written per element, so dst needs room for count results.
    void Dot(float* dst, const koVec3& constant, const koVec3* src, const int count) override;
    void Dot(float* dst, const koVec3& constant, const koPlane* src, const int count) override;
    void Dot(float* dst, const koVec3& constant, const koDrawVert* src, const int count) override;
    void Dot(float* dst, const koPlane& constant, const koVec3* src, const int count) override;
    void Dot(float* dst, const koPlane& constant, const koPlane* src, const int count) override;
    void Dot(float* dst, const koPlane& constant, const koDrawVert* src, const int count) override;
    void Dot(float* dst, const koVec3* src0, const koVec3* src1, const int count) override;
    // Reduces two float arrays to a single number. Passing a float variable, not a pointer, as the
    // first argument selects this overload.
    void Dot(float& dot, const float* src1, const float* src2, const int count) override;

    // src0 is the left side of the comparison and constant the right. dst takes one byte per
    // element, not one packed bit.
    void CmpGT(uint8_t* dst, const float* src0, const float constant, const int count) override;
    // The extra bitNum argument changes how dst is treated: its bytes are updated, not replaced,
    // so they must be initialized first.
    void CmpGT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
               const int count) override;
    void CmpGE(uint8_t* dst, const float* src0, const float constant, const int count) override;
    void CmpGE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
               const int count) override;
    void CmpLT(uint8_t* dst, const float* src0, const float constant, const int count) override;
    void CmpLT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
               const int count) override;
    void CmpLE(uint8_t* dst, const float* src0, const float constant, const int count) override;
    void CmpLE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
               const int count) override;

    // The results come first and are overwritten, not widened. To extend earlier bounds, a caller
    // has to merge the new ones itself.
    void MinMax(float& min, float& max, const float* src, const int count) override;
    void MinMax(koVec2& min, koVec2& max, const koVec2* src, const int count) override;
    void MinMax(koVec3& min, koVec3& max, const koVec3* src, const int count) override;
    void MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int count) override;
    void MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int* indexes,
                const int count) override;

    // dst and src may be the same array for an in-place clamp.
    void Clamp(float* dst, const float* src, const float min, const float max, const int count) override;
    void ClampMin(float* dst, const float* src, const float min, const int count) override;
    void ClampMax(float* dst, const float* src, const float max, const int count) override;

    // count is in bytes for Memcpy and Memset, but in floats for Zero16 and Copy16.
    void Memcpy(void* dst, const void* src, const int count) override;
    void Memset(void* dst, const int val, const int count) override;

    void Zero16(float* dst, const int count) override;
    void Negate16(float* dst, const int count) override;
    void Copy16(float* dst, const float* src, const int count) override;
    void Add16(float* dst, const float* src1, const float* src2, const int count) override;
    void Sub16(float* dst, const float* src1, const float* src2, const int count) override;
    // The constant follows the source here, while in Mul it precedes it.
    void Mul16(float* dst, const float* src1, const float constant, const int count) override;
    // The three Assign forms read and overwrite dst, so it must be filled beforehand.
    void AddAssign16(float* dst, const float* src, const int count) override;
    void SubAssign16(float* dst, const float* src, const int count) override;
    void MulAssign16(float* dst, const float constant, const int count) override;

    // dst is the sole writable argument of the matrix and vector products; the operands are const
    // references.
    void MatX_MultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_MultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_MultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_TransposeMultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_TransposeMultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_TransposeMultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) override;
    void MatX_MultiplyMatX(koMatX& dst, const koMatX& m1, const koMatX& m2) override;
    void MatX_TransposeMultiplyMatX(koMatX& dst, const koMatX& m1, const koMatX& m2) override;
    // No default is given for skip, so a call through this class type must pass it. b is read-only
    // and the result goes to x.
    void MatX_LowerTriangularSolve(const koMatX& L, float* x, const float* b, const int n, int skip) override;
    void MatX_LowerTriangularSolveTranspose(const koMatX& L, float* x, const float* b, const int n) override;
    // mat is not const, so a caller that still needs its contents should keep a copy. The bool
    // result has to be checked by the caller, as no other operation here returns one.
    bool MatX_LDLTFactor(koMatX& mat, koVecX& invDiag, const int n) override;

    // joints is the one writable array; blendJoints and index are read-only.
    void BlendJoints(koJointQuat* joints, const koJointQuat* blendJoints, const float lerp, const int* index,
                     const int numJoints) override;
    void ConvertJointQuatsToJointMats(koJointMat* jointMats, const koJointQuat* jointQuats,
                                      const int numJoints) override;
    void ConvertJointMatsToJointQuats(koJointQuat* jointQuats, const koJointMat* jointMats,
                                      const int numJoints) override;
    // jointMats is the only writable argument, so the results replace the matrices passed in.
    void TransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                         const int lastJoint) override;
    void UntransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                           const int lastJoint) override;
    void MultiplyJoints(koJointMat* result, const koJointMat* joints1, const koJointMat* joints2,
                        const int numJoints) override;
    // Both verts and bounds are writable. numWeights is passed apart from numVerts, so the two
    // counts must not be swapped; as plain ints they would still compile.
    void TransformVertsNew(koDrawVert* verts, const int numVerts, koBounds& bounds, const koJointMat* joints,
                           const koVec4* base, const jointWeight_t* weights, const int numWeights) override;
    void TransformVertsAndTangents(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                   const koJointMat* joints, const koVec4* base, const jointWeight_t* weights,
                                   const int numWeights) override;
    void TransformVertsAndTangentsFast(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                       const koJointMat* joints, const koVec4* base,
                                       const jointWeight_t* weights, const int numWeights) override;

    // totalOr is a second result besides the cullBits array, passed by reference.
    void TracePointCull(uint8_t* cullBits, uint8_t& totalOr, const float radius, const koPlane* planes,
                        const koDrawVert* verts, const int numVerts) override;
    void DecalPointCull(uint8_t* cullBits, const koPlane* planes, const koDrawVert* verts,
                        const int numVerts) override;
    void OverlayPointCull(uint8_t* cullBits, koVec2* texCoords, const koPlane* planes,
                          const koDrawVert* verts, const int numVerts) override;
    // The vertices are read-only here and planes takes the results, whereas DeriveTangents may
    // write to both.
    void DeriveTriPlanes(koPlane* planes, const koDrawVert* verts, const int numVerts, const int* indexes,
                         const int numIndexes) override;
    void DeriveTangents(koPlane* planes, koDrawVert* verts, const int numVerts, const int* indexes,
                        const int numIndexes) override;
    void DeriveUnsmoothedTangents(koDrawVert* verts, const dominantTri_s* dominantTris,
                                  const int numVerts) override;
    void NormalizeTangents(koDrawVert* verts, const int numVerts) override;
    void CreateTextureSpaceLightVectors(koVec3* lightVectors, const koVec3& lightOrigin,
                                        const koDrawVert* verts, const int numVerts, const int* indexes,
                                        const int numIndexes) override;
    void CreateSpecularTextureCoords(koVec4* texCoords, const koVec3& lightOrigin, const koVec3& viewOrigin,
                                     const koDrawVert* verts, const int numVerts, const int* indexes,
                                     const int numIndexes) override;
    // Besides the int it returns, the call can write to both vertexCache and vertRemap, so both
    // buffers belong to the caller.
    int CreateShadowCache(koVec4* vertexCache, int* vertRemap, const koVec3& lightOrigin,
                          const koDrawVert* verts, const int numVerts) override;
    int CreateVertexProgramShadowCache(koVec4* vertexCache, const koDrawVert* verts,
                                       const int numVerts) override;
    // facing is const here but writable in ShadowVolume_CountFacingCull, so an array that must
    // stay unchanged should not be given to that one directly.
    int ShadowVolume_CountFacing(const uint8_t* facing, const int numFaces) override;
    int ShadowVolume_CountFacingCull(uint8_t* facing, const int numFaces, const int* indexes,
                                     const uint8_t* cull) override;
    int ShadowVolume_CreateSilTriangles(int* shadowIndexes, const uint8_t* facing, const silEdge_s* silEdges,
                                        const int numSilEdges) override;
    int ShadowVolume_CreateCapTriangles(int* shadowIndexes, const uint8_t* facing, const int* indexes,
                                        const int numIndexes) override;

    // The PCM input is a single array of short, while the OGG input is an array of pointers to
    // float arrays.
    void UpSamplePCMTo44kHz(float* dest, const short* pcm, const int numSamples, const int kHz,
                            const int numChannels) override;
    void UpSampleOGGTo44kHz(float* dest, const float* const* ogg, const int numSamples, const int kHz,
                            const int numChannels) override;
    // The array sizes on lastV and currentV are documentation: such parameters are plain pointers,
    // so the compiler accepts a two-element array where a six-speaker method expects six.
    void MixSoundTwoSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                const float lastV[2], const float currentV[2]) override;
    void MixSoundTwoSpeakerMonoSimple(float* mixBuffer, const float* samples, const int numSamples) override;
    void MixSoundTwoSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                  const float lastV[2], const float currentV[2]) override;
    void MixSoundSixSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                const float lastV[6], const float currentV[6]) override;
    void MixSoundSixSpeakerMonoSimple(float* mixBuffer, const float* samples, const int numSamples) override;
    void MixSoundSixSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                  const float lastV[6], const float currentV[6]) override;
    // Goes the opposite way from the mixing methods: mixBuffer is read-only and the short array
    // takes the output.
    void MixedSoundToSamples(short* samples, const float* mixBuffer, const int numSamples) override;

    // weights is an int array here, not jointWeight_t as in TransformVertsNew, so data prepared
    // for one cannot be passed to the other.
    void TransformVerts(koDrawVert* verts, const int numVerts, const koJointMat* joints, const koVec4* base,
                        const int* weights, const int numWeights) override;
};

#endif
