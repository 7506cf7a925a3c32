/*
 * Drives the SIMD self check and tests the text it prints. The fixture starts the math and SIMD
 * code and cuts the run count to one, and the printed output piles up in services.common.printed,
 * which Lines splits for the assertions. The checks enter at three levels: the console command,
 * the single routines, and PrintClocks, which formats one result line. The routines read the
 * globals p_simd, p_generic and baseClocks, so a test that bypasses the command has to set the
 * ones its routines need and reset the processor pointers afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "library/CmdArgs.h"
#include "library/Str.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "library/simd/Simd_Generic.h"
#include "library/simd/Simd_SelfCheck.h"
#include "support/TestServices.h"

namespace {

// A final newline adds no empty entry, so the sizes asserted below equal the number of printed
// lines. Blank lines in the middle are kept, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Headings and the Memcpy and Memset verdicts carry no count and fail this test, which exempts
// them from the column check.
bool IsResultLine(const std::string& line) {
    return line.find("c = ") != std::string::npos;
}

// Every result line's numbers start at visible column 48 (colour escapes do
// not count), or right after a longer label.
void ExpectAligned(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (!IsResultLine(line)) {
            continue;
        }
        // Keeps the padding and the colour escapes; the escapes are discounted only when the
        // length is measured.
        const std::string label = line.substr(0, line.find("c = "));
        const int visible = koStr::LengthWithoutEscapes(label.c_str());
        // For a label of nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to 0,
        // so trimmed becomes empty instead of failing.
        const std::string trimmed = label.substr(0, label.find_last_not_of(' ') + 1);
        if (koStr::LengthWithoutEscapes(trimmed.c_str()) < 48) {
            EXPECT_EQ(visible, 48) << line;
        } else {
            // A label of 48 or more visible characters gets no padding, so trimming must not
            // change it.
            EXPECT_EQ(label, trimmed) << line;
        }
    }
}

// A processor whose joint walk is off in one float of the last joint.
class FaultyProcessor : public koSIMD_Generic {
public:
    // Runs the real walk first and then spoils one value, so the difference lies far above
    // rounding. lastJoint is inclusive and is used here as an index. The other operations stay
    // inherited, which leaves TransformJoints as the one comparison that can fail.
    void TransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                         const int lastJoint) override {
        koSIMD_Generic::TransformJoints(jointMats, parents, firstJoint, lastJoint);
        jointMats[lastJoint].elements[3] += 1.0f;
    }
};

class SimdSelfTest : public koServicesTest {
protected:
    void SetUp() override {
        koMath::Init();
        koSIMD::Init();
        // The run count outlives the fixture, which is why TearDown puts 2048 back.
        SIMD_SetTestRunCount(1);
    }
    void TearDown() override {
        // Cleared before Shutdown, which also handles this pointer, so that it never meets a
        // processor that a test placed there itself.
        koSIMD::processor = nullptr;
        koSIMD::Shutdown();
        SIMD_SetTestRunCount(2048);
    }
    // Splits everything printed since the last Clear again on each call, so a result taken earlier
    // does not grow.
    std::vector<std::string> Printed() const { return Lines(services.common.printed); }
};

const char* const COMMAND_LABELS[8] = {"BlendJoints()",
                                       "ConvertJointQuatsToJointMats()",
                                       "ConvertJointMatsToJointQuats()",
                                       "TransformJoints()",
                                       "UntransformJoints()",
                                       "TransformVertsNew()",
                                       "TransformVertsAndTangents()",
                                       "TransformVertsAndTangentsFast()"};

TEST_F(SimdSelfTest, CommandComparesTheJointOperationsOfTheGenericProcessor) {
    koSIMD::Test_f(koCmdArgs("testSIMD", false));
    const std::vector<std::string> lines = Printed();
    // One heading plus two lines for each of the eight operations.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "using generic code for SIMD processing");
    // The label has 22 characters, so 26 blanks bring it to column 48; the simd line below has 25
    // and needs 23.
    EXPECT_EQ(lines[1], "generic->BlendJoints()" + std::string(26, ' ') + "c = 1024, clcks =     0");
    EXPECT_EQ(lines[2], "   simd->BlendJoints() ok" + std::string(23, ' ') + "c = 1024, clcks =     0, 0%");
    for (int i = 0; i < 8; i++) {
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(lines[1 + 2 * i].rfind(std::string("generic->") + COMMAND_LABELS[i], 0), 0u)
            << lines[1 + 2 * i];
        EXPECT_EQ(lines[2 + 2 * i].rfind(std::string("   simd->") + COMMAND_LABELS[i] + " ok ", 0), 0u)
            << lines[2 + 2 * i];
    }
    ExpectAligned(lines);
    // The command has to drop its two processor pointers when done, or they would dangle after
    // Shutdown.
    EXPECT_EQ(p_simd, nullptr);
    EXPECT_EQ(p_generic, nullptr);
    // The empty region measures 1 here, and that amount is taken off each timing, hence the zero
    // clocks above.
    EXPECT_EQ(baseClocks, 1);

    const std::string first = services.common.printed;
    // Output accumulates, so without this the second run would be compared together with the
    // first. Arguments to the command must change nothing.
    services.common.Clear();
    koSIMD::Test_f(koCmdArgs("testSIMD extra 12 arguments", false));
    EXPECT_EQ(services.common.printed, first);
}

TEST_F(SimdSelfTest, AFaultyProcessorGetsTheFailureMarkInTheSameColumns) {
    FaultyProcessor faulty;
    koSIMD::processor = &faulty;
    koSIMD::Test_f(koCmdArgs());
    // Done before the first ASSERT, which returns from the test on failure and would leave the
    // pointer aimed at a destroyed local object.
    koSIMD::processor = nullptr;
    const std::vector<std::string> lines = Printed();
    ASSERT_EQ(lines.size(), 17u);
    // TransformJoints is label 3, so its simd line is 2 + 2 * 3 = 8. The escape ^1 takes no
    // column: 28 visible characters plus 20 blanks make 48.
    EXPECT_EQ(lines[8],
              "   simd->TransformJoints() ^1X" + std::string(20, ' ') + "c = 1024, clcks =     0, 0%");
    for (int i = 1; i < 17; i++) {
        if (i != 8) {
            EXPECT_EQ(lines[i].find("^1X"), std::string::npos) << lines[i];
        }
    }
    ExpectAligned(lines);
}

TEST_F(SimdSelfTest, EveryRoutinePassesOnTheGenericProcessor) {
    // With the same object on both sides the results must agree, so a failure mark here would come
    // from a routine's own comparison.
    p_simd = koSIMD::generic;
    p_generic = koSIMD::generic;
    GetBaseClocks();
    // TestMemcpy must stay directly before TestMemset, because the last check below looks for
    // their two lines back to back.
    void (*const routines[])() = {TestAdd,
                                  TestSub,
                                  TestMul,
                                  TestDiv,
                                  TestMulAdd,
                                  TestMulSub,
                                  TestDot,
                                  TestCompare,
                                  TestMinMax,
                                  TestClamp,
                                  TestMemcpy,
                                  TestMemset,
                                  TestMatXMultiplyVecX,
                                  TestMatXMultiplyAddVecX,
                                  TestMatXTransposeMultiplyVecX,
                                  TestMatXTransposeMultiplyAddVecX,
                                  TestMatXMultiplyMatX,
                                  TestMatXTransposeMultiplyMatX,
                                  TestMatXLowerTriangularSolve,
                                  TestMatXLowerTriangularSolveTranspose,
                                  TestMatXLDLTFactor,
                                  TestTracePointCull,
                                  TestDecalPointCull,
                                  TestOverlayPointCull,
                                  TestDeriveTriPlanes,
                                  TestDeriveTangents,
                                  TestDeriveUnsmoothedTangents,
                                  TestNormalizeTangents,
                                  TestGetTextureSpaceLightVectors,
                                  TestGetSpecularTextureCoords,
                                  TestCreateShadowCache,
                                  TestSoundUpSampling,
                                  TestSoundMixing};
    for (auto routine : routines) {
        routine();
    }
    // TearDown does not reset these globals, so the test clears them itself.
    p_simd = p_generic = nullptr;
    const std::vector<std::string> lines = Printed();
    int testLines = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("^1X"), std::string::npos) << line;
        if (line.rfind("   simd->", 0) == 0) {
            testLines++;
            EXPECT_TRUE(line.find(" ok") != std::string::npos) << line;
        }
        // A percentage compares simd with generic, so the generic line has none.
        if (line.rfind("generic->", 0) == 0) {
            EXPECT_EQ(line.find('%'), std::string::npos) << line;
        }
    }
    // Arrays 2+2+2+2+50+50+57+8+5+3+1+1, dense 18+18+12+12+21+11+99+99+63,
    // surfaces 3+3+1+1+1+2, sound 12+5.
    EXPECT_EQ(testLines, 564);
    ExpectAligned(lines);
    const std::string text = services.common.printed;
    EXPECT_NE(text.find("generic->MulAdd( float * float[ 7] )"), std::string::npos);
    EXPECT_NE(text.find("generic->MatX_MultiplyVecX 6x3*3x1"), std::string::npos);
    EXPECT_NE(text.find("generic->MatX_TransMultiplyMatX 6x6*6x6"), std::string::npos);
    EXPECT_NE(text.find("generic->UpSampleOGGTo44kHz( 22050, 2 )"), std::string::npos);
    EXPECT_NE(text.find("   simd->Memcpy() ok\n   simd->Memset() ok\n"), std::string::npos);
}

TEST_F(SimdSelfTest, MathTimingPrintsItsLinesInOrder) {
    // The clock counts are relative to the empty region, measured first.
    GetBaseClocks();
    TestMath();
    const std::vector<std::string> lines = Printed();
    // One separator, 27 timings, the testvar line at index 28 and five more timings. The testvar
    // line holds a value instead of a count, so the loop below skips it.
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[0], "====================================");
    EXPECT_EQ(lines[1], "            fabs( tst )" + std::string(25, ' ') + "c =    1, clcks =     0");
    EXPECT_EQ(lines[28].rfind("testvar = ", 0), 0u);
    EXPECT_EQ(lines[29].rfind("       koQuat::ToMat3()", 0), 0u);
    EXPECT_EQ(lines[33].rfind("     koAngles::ToMat3()", 0), 0u);
    for (int i = 1; i < 34; i++) {
        if (i != 28) {
            EXPECT_NE(lines[i].find("c =    1, clcks =     0"), std::string::npos) << lines[i];
        }
    }
}

TEST_F(SimdSelfTest, ResultLinesPadToColumn48AndNeverDivideByZero) {
    baseClocks = 1;
    // With a base of 1 the clocks are 11 - 1 = 10 against 21 - 1 = 20, a saving of 50%.
    PrintClocks("^1abc", 5, 11, 21);
    // Both sides drop to 0 after the base is subtracted, and the percentage must then read 0%
    // instead of dividing by zero.
    PrintClocks(std::string(50, 'x').c_str(), 1, 1, 1);
    baseClocks = 0x100000001LL;  // only the low 32 bits are subtracted
    // The low half of the base is 1, so 3 - 1 = 2 clocks remain. A zero for the other side means
    // there is nothing to compare, and no percentage is printed.
    PrintClocks("y", 2, 3, 0);
    const std::vector<std::string> lines = Printed();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "^1abc" + std::string(45, ' ') + "c =    5, clcks =    10, 50%");
    EXPECT_EQ(lines[1], std::string(50, 'x') + "c =    1, clcks =     0, 0%");
    EXPECT_EQ(lines[2], "y" + std::string(47, ' ') + "c =    2, clcks =     2");
}

}  // namespace
