/*
 * Pins down two things about the SIMD layer: the position of each operation in the processor's
 * table of virtual functions, and the life cycle of the koSIMD facade. The first part turns
 * pointers to member functions into table indexes and compares them with a fixed list. The second
 * part runs Init, InitProcessor and Shutdown and watches the three processor pointers, the printed
 * text and the calls made to the platform object. Init comes before a processor can be selected,
 * and Shutdown may follow at any time, even twice.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/simd/Simd.h"
#include "library/simd/Simd_Generic.h"
#include "support/TestServices.h"

namespace {

// On this ABI a pointer to a virtual member function holds the byte offset of
// its entry in the table of virtual functions plus one.
template <class Signature>
int SlotOf(Signature koSIMDProcessor::*member) {
    // Mirrors the two words of a pointer to member function: the function word and the adjustment
    // applied to the object pointer. Only the first is used here.
    struct {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } raw;
    // Fails the build on a platform where such a pointer has another size, because the copy below
    // would then read or fill the wrong bytes.
    static_assert(sizeof(member) == sizeof(raw), "pointer to member layout");
    // The language has no cast from a pointer to member to an integer, so the bytes are copied.
    std::memcpy(&raw, &member, sizeof(raw));
    // The low bit marks a virtual function. An operation that stopped being virtual would hold a
    // plain code address here, and the slot computed from it would mean nothing.
    EXPECT_EQ(raw.ptr & 1u, 1u);
    // Takes off the mark and turns the byte offset into an index: with 8-byte pointers a stored 17
    // is offset 16, which is slot 2.
    return static_cast<int>((raw.ptr - 1) / sizeof(void*));
}

// The signature is passed as variable arguments because it contains commas. Naming it in full
// selects one overload; the bare name of an operation such as Add or Dot would be ambiguous.
#define SLOT(name, ...) SlotOf<__VA_ARGS__>(&koSIMDProcessor::name)

TEST(SimdTest, OperationsKeepTheirSlotsAfterTheTwoDestructorEntries) {
    // The rows follow the table order, so a row's position is its operation number. Inserting,
    // removing or reordering a virtual function in the class shifts the slots behind it and fails
    // from that row on, whereas one appended after the last row moves none of these.
    const int slots[] = {
        SLOT(GetName, const char*() const),
        SLOT(Add, void(float*, const float, const float*, const int)),
        SLOT(Add, void(float*, const float*, const float*, const int)),
        SLOT(Sub, void(float*, const float, const float*, const int)),
        SLOT(Sub, void(float*, const float*, const float*, const int)),
        SLOT(Mul, void(float*, const float, const float*, const int)),
        SLOT(Mul, void(float*, const float*, const float*, const int)),
        SLOT(Div, void(float*, const float, const float*, const int)),
        SLOT(Div, void(float*, const float*, const float*, const int)),
        SLOT(MulAdd, void(float*, const float, const float*, const int)),
        SLOT(MulAdd, void(float*, const float*, const float*, const int)),
        SLOT(MulSub, void(float*, const float, const float*, const int)),
        SLOT(MulSub, void(float*, const float*, const float*, const int)),
        SLOT(Dot, void(float*, const koVec3&, const koVec3*, const int)),
        SLOT(Dot, void(float*, const koVec3&, const koPlane*, const int)),
        SLOT(Dot, void(float*, const koVec3&, const koDrawVert*, const int)),
        SLOT(Dot, void(float*, const koPlane&, const koVec3*, const int)),
        SLOT(Dot, void(float*, const koPlane&, const koPlane*, const int)),
        SLOT(Dot, void(float*, const koPlane&, const koDrawVert*, const int)),
        SLOT(Dot, void(float*, const koVec3*, const koVec3*, const int)),
        SLOT(Dot, void(float&, const float*, const float*, const int)),
        SLOT(CmpGT, void(uint8_t*, const float*, const float, const int)),
        SLOT(CmpGT, void(uint8_t*, const uint8_t, const float*, const float, const int)),
        SLOT(CmpGE, void(uint8_t*, const float*, const float, const int)),
        SLOT(CmpGE, void(uint8_t*, const uint8_t, const float*, const float, const int)),
        SLOT(CmpLT, void(uint8_t*, const float*, const float, const int)),
        SLOT(CmpLT, void(uint8_t*, const uint8_t, const float*, const float, const int)),
        SLOT(CmpLE, void(uint8_t*, const float*, const float, const int)),
        SLOT(CmpLE, void(uint8_t*, const uint8_t, const float*, const float, const int)),
        SLOT(MinMax, void(float&, float&, const float*, const int)),
        SLOT(MinMax, void(koVec2&, koVec2&, const koVec2*, const int)),
        SLOT(MinMax, void(koVec3&, koVec3&, const koVec3*, const int)),
        SLOT(MinMax, void(koVec3&, koVec3&, const koDrawVert*, const int)),
        SLOT(MinMax, void(koVec3&, koVec3&, const koDrawVert*, const int*, const int)),
        SLOT(Clamp, void(float*, const float*, const float, const float, const int)),
        SLOT(ClampMin, void(float*, const float*, const float, const int)),
        SLOT(ClampMax, void(float*, const float*, const float, const int)),
        SLOT(Memcpy, void(void*, const void*, const int)),
        SLOT(Memset, void(void*, const int, const int)),
        SLOT(Zero16, void(float*, const int)),
        SLOT(Negate16, void(float*, const int)),
        SLOT(Copy16, void(float*, const float*, const int)),
        SLOT(Add16, void(float*, const float*, const float*, const int)),
        SLOT(Sub16, void(float*, const float*, const float*, const int)),
        SLOT(Mul16, void(float*, const float*, const float, const int)),
        SLOT(AddAssign16, void(float*, const float*, const int)),
        SLOT(SubAssign16, void(float*, const float*, const int)),
        SLOT(MulAssign16, void(float*, const float, const int)),
        SLOT(MatX_MultiplyVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_MultiplyAddVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_MultiplySubVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_TransposeMultiplyVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_TransposeMultiplyAddVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_TransposeMultiplySubVecX, void(koVecX&, const koMatX&, const koVecX&)),
        SLOT(MatX_MultiplyMatX, void(koMatX&, const koMatX&, const koMatX&)),
        SLOT(MatX_TransposeMultiplyMatX, void(koMatX&, const koMatX&, const koMatX&)),
        SLOT(MatX_LowerTriangularSolve, void(const koMatX&, float*, const float*, const int, int)),
        SLOT(MatX_LowerTriangularSolveTranspose, void(const koMatX&, float*, const float*, const int)),
        SLOT(MatX_LDLTFactor, bool(koMatX&, koVecX&, const int)),
        SLOT(BlendJoints, void(koJointQuat*, const koJointQuat*, const float, const int*, const int)),
        SLOT(ConvertJointQuatsToJointMats, void(koJointMat*, const koJointQuat*, const int)),
        SLOT(ConvertJointMatsToJointQuats, void(koJointQuat*, const koJointMat*, const int)),
        SLOT(TransformJoints, void(koJointMat*, const int*, const int, const int)),
        SLOT(UntransformJoints, void(koJointMat*, const int*, const int, const int)),
        SLOT(MultiplyJoints, void(koJointMat*, const koJointMat*, const koJointMat*, const int)),
        SLOT(TransformVertsNew, void(koDrawVert*, const int, koBounds&, const koJointMat*, const koVec4*,
                                     const jointWeight_t*, const int)),
        SLOT(TransformVertsAndTangents, void(koDrawVert*, const int, koBounds&, const koJointMat*,
                                             const koVec4*, const jointWeight_t*, const int)),
        SLOT(TransformVertsAndTangentsFast, void(koDrawVert*, const int, koBounds&, const koJointMat*,
                                                 const koVec4*, const jointWeight_t*, const int)),
        SLOT(TracePointCull,
             void(uint8_t*, uint8_t&, const float, const koPlane*, const koDrawVert*, const int)),
        SLOT(DecalPointCull, void(uint8_t*, const koPlane*, const koDrawVert*, const int)),
        SLOT(OverlayPointCull, void(uint8_t*, koVec2*, const koPlane*, const koDrawVert*, const int)),
        SLOT(DeriveTriPlanes, void(koPlane*, const koDrawVert*, const int, const int*, const int)),
        SLOT(DeriveTangents, void(koPlane*, koDrawVert*, const int, const int*, const int)),
        SLOT(DeriveUnsmoothedTangents, void(koDrawVert*, const dominantTri_s*, const int)),
        SLOT(NormalizeTangents, void(koDrawVert*, const int)),
        SLOT(CreateTextureSpaceLightVectors,
             void(koVec3*, const koVec3&, const koDrawVert*, const int, const int*, const int)),
        SLOT(CreateSpecularTextureCoords, void(koVec4*, const koVec3&, const koVec3&, const koDrawVert*,
                                               const int, const int*, const int)),
        SLOT(CreateShadowCache, int(koVec4*, int*, const koVec3&, const koDrawVert*, const int)),
        SLOT(CreateVertexProgramShadowCache, int(koVec4*, const koDrawVert*, const int)),
        SLOT(ShadowVolume_CountFacing, int(const uint8_t*, const int)),
        SLOT(ShadowVolume_CountFacingCull, int(uint8_t*, const int, const int*, const uint8_t*)),
        SLOT(ShadowVolume_CreateSilTriangles, int(int*, const uint8_t*, const silEdge_s*, const int)),
        SLOT(ShadowVolume_CreateCapTriangles, int(int*, const uint8_t*, const int*, const int)),
        SLOT(UpSamplePCMTo44kHz, void(float*, const short*, const int, const int, const int)),
        SLOT(UpSampleOGGTo44kHz, void(float*, const float* const*, const int, const int, const int)),
        SLOT(MixSoundTwoSpeakerMono, void(float*, const float*, const int, const float*, const float*)),
        SLOT(MixSoundTwoSpeakerMonoSimple, void(float*, const float*, const int)),
        SLOT(MixSoundTwoSpeakerStereo, void(float*, const float*, const int, const float*, const float*)),
        SLOT(MixSoundSixSpeakerMono, void(float*, const float*, const int, const float*, const float*)),
        SLOT(MixSoundSixSpeakerMonoSimple, void(float*, const float*, const int)),
        SLOT(MixSoundSixSpeakerStereo, void(float*, const float*, const int, const float*, const float*)),
        SLOT(MixedSoundToSamples, void(short*, const float*, const int)),
        SLOT(TransformVerts,
             void(koDrawVert*, const int, const koJointMat*, const koVec4*, const int*, const int)),
    };
    // Keeps the loop bound in step with the list: a row added or lost stops the build until both
    // numbers are changed.
    static_assert(sizeof(slots) / sizeof(slots[0]) == 93, "93 operations");
    for (int i = 0; i < 93; i++) {
        // The two destructor entries occupy slots 0 and 1, so operation 0 is expected in slot 2
        // and operation 92 in slot 94.
        EXPECT_EQ(slots[i], i + 2) << "operation " << i;
    }
}

// Cleans up after each test, including those that have already shut down or never left a processor
// behind, and so relies on Shutdown being repeatable.
class SimdFacadeTest : public koServicesTest {
protected:
    void TearDown() override { koSIMD::Shutdown(); }
};

class FtzDazSys : public koTestSys {
public:
    // 0xC002 has the bits 0x8000 and 0x4000 set; the test below clears 0x4000 to see which switch
    // disappears.
    int id = 0xC002;
    std::string calls;
    int GetProcessorId() override { return id; }
    // Switching off is recorded with a different sign, so an unwanted reset would show up in the
    // string as well.
    void FPU_SetFTZ(bool on) override { calls += on ? "FTZ+" : "FTZ-"; }
    void FPU_SetDAZ(bool on) override { calls += on ? "DAZ+" : "DAZ-"; }
};

TEST_F(SimdFacadeTest, InitMakesTheGenericProcessorCurrent) {
    koSIMD::Init();
    ASSERT_NE(koSIMD::generic, nullptr);
    EXPECT_EQ(SIMDProcessor, koSIMD::generic);
    // Init leaves this pointer null: a separate processor is not needed for the generic one to be
    // current.
    EXPECT_EQ(koSIMD::processor, nullptr);
    EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
    EXPECT_EQ(SIMDProcessor->processorId, PROCESSOR_GENERIC);
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(SimdFacadeTest, SelectingTheCurrentProcessorPrintsNothing) {
    koSIMD::Init();
    // Both values of the flag lead to the generic processor, which Init has already made current.
    // The message depends on a change, so neither call prints one.
    koSIMD::InitProcessor("garrock", true);
    koSIMD::InitProcessor("garrock", false);
    EXPECT_EQ(SIMDProcessor, koSIMD::generic);
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(SimdFacadeTest, ProcessorIdBitsSwitchOnFlushToZeroThenDenormalsOnEveryCall) {
    FtzDazSys platform;
    // The platform pointer is global, so the fixture's own object is remembered and put back once
    // the calls are made.
    koSys* saved = koLib::sys;
    koLib::sys = &platform;
    // Init itself touches no floating point mode: the recorded string holds only what the three
    // InitProcessor calls below add.
    koSIMD::Init();
    koSIMD::InitProcessor("garrock", false);
    // Repeated with nothing changed, to show that the modes are switched on again and not
    // remembered from the first call.
    koSIMD::InitProcessor("garrock", false);
    // Without 0x4000 the flush-to-zero switch is left out, and the denormals switch still happens.
    platform.id = 0x8002;
    koSIMD::InitProcessor("garrock", false);
    // Restored before the checks, because platform is a local object and the global pointer must
    // not outlive it.
    koLib::sys = saved;
    // Two switches for each of the first two calls and one for the third, with flush-to-zero
    // before denormals.
    EXPECT_EQ(platform.calls, "FTZ+DAZ+FTZ+DAZ+DAZ+");
    // The mode lines appear on each call, but no line about the processor in use, since that did
    // not change.
    EXPECT_EQ(services.common.printed,
              "enabled Flush-To-Zero mode\nenabled Denormals-Are-Zero mode\n"
              "enabled Flush-To-Zero mode\nenabled Denormals-Are-Zero mode\n"
              "enabled Denormals-Are-Zero mode\n");
}

TEST_F(SimdFacadeTest, SelectionPrintsWhenTheCurrentProcessorChanges) {
    koSIMD::Init();
    // Forces a change with only one processor at hand: null differs from the generic one, so the
    // selection counts as new.
    SIMDProcessor = nullptr;
    koSIMD::InitProcessor("garrock", false);
    EXPECT_EQ(SIMDProcessor, koSIMD::generic);
    // The first argument of InitProcessor is printed in front of the message as the name of the
    // caller.
    EXPECT_EQ(services.common.printed, "garrock using generic code for SIMD processing\n");
}

TEST_F(SimdFacadeTest, ShutdownClearsEverythingAndMayRunTwice) {
    koSIMD::Init();
    // Two pointers now name one object, so Shutdown has to notice that they are equal or it would
    // delete the object twice.
    koSIMD::processor = koSIMD::generic;  // deleted once only
    koSIMD::Shutdown();
    EXPECT_EQ(koSIMD::generic, nullptr);
    EXPECT_EQ(koSIMD::processor, nullptr);
    EXPECT_EQ(SIMDProcessor, nullptr);
    // The pointers are null by now, so this call has nothing to release. TearDown adds a third
    // one.
    koSIMD::Shutdown();
    // With no generic processor the choice is null, the same as the current pointer, so nothing
    // changes and no message is printed.
    koSIMD::InitProcessor("garrock", false);  // before Init: no pointer changes
    EXPECT_EQ(SIMDProcessor, nullptr);
    EXPECT_EQ(services.common.printed, "");
}

}  // namespace
