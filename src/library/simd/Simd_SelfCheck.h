#ifndef TW_LIBRARY_SIMD_SIMD_SELFCHECK_H
#define TW_LIBRARY_SIMD_SIMD_SELFCHECK_H

// The processor self-test: one routine per family of operations, each
// comparing the processor under test (p_simd) with the reference (p_generic)
// and printing a reference line and a test line per operation.

#include <cstdint>

class koSIMDProcessor;

extern koSIMDProcessor* p_simd;
extern koSIMDProcessor* p_generic;
extern int64_t baseClocks;

// Prints one result line: the label, blanks up to column 48, the count and
// the clocks; a test line (otherClocks not 0) also gets the percentage gained
// over the reference.
void PrintClocks(const char* string, int dataCount, int clocks, int otherClocks = 0);
void GetBaseClocks();

// How many times every operation runs before its result is compared (2048
// unless set); at least 1.
void SIMD_SetTestRunCount(int count);
int SIMD_GetTestRunCount();

void TestAdd();
void TestSub();
void TestMul();
void TestDiv();
void TestMulAdd();
void TestMulSub();
void TestDot();
void TestCompare();
void TestMinMax();
void TestClamp();
void TestMemcpy();
void TestMemset();
void TestMatXMultiplyVecX();
void TestMatXMultiplyAddVecX();
void TestMatXTransposeMultiplyVecX();
void TestMatXTransposeMultiplyAddVecX();
void TestMatXMultiplyMatX();
void TestMatXTransposeMultiplyMatX();
void TestMatXLowerTriangularSolve();
void TestMatXLowerTriangularSolveTranspose();
void TestMatXLDLTFactor();
void TestBlendJoints();
void TestConvertJointQuatsToJointMats();
void TestConvertJointMatsToJointQuats();
void TestTransformJoints();
void TestUntransformJoints();
void TestTransformVertsNew();
void TestTracePointCull();
void TestDecalPointCull();
void TestOverlayPointCull();
void TestDeriveTriPlanes();
void TestDeriveTangents();
void TestDeriveUnsmoothedTangents();
void TestNormalizeTangents();
void TestGetTextureSpaceLightVectors();
void TestGetSpecularTextureCoords();
void TestCreateShadowCache();
void TestSoundUpSampling();
void TestSoundMixing();
void TestMath();

#endif
