/*
 * Runs koMatX::Test after math and, if no processor is set yet, SIMD start-up; a wrong operation
 * shows up as a recorded warning or a nonzero tempIndex.
 */
#include <gtest/gtest.h>

#include "library/math/MatX.h"
#include "library/simd/Simd.h"
#include "support/TestServices.h"

namespace {

class MatXSelfTest : public koServicesTest {
protected:
    static void SetUpTestSuite() {
        koMath::Init();
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
    }
};

TEST_F(MatXSelfTest, RunsSilentlyWhenEveryOperationIsRight) {
    koMatX::Test();
    EXPECT_TRUE(services.common.warnings.empty()) << ::testing::PrintToString(services.common.warnings);
    EXPECT_EQ(koMatX::tempIndex, 0);
}

}  // namespace
