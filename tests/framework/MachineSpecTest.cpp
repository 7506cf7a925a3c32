/*
 * Tests how hardware figures become a quality level and how that level becomes cvar values. The
 * first test calls the level calculation alone with made-up figures. The second sets
 * com_machineSpec, runs the command and reads the resulting cvars back from the real system.
 */
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "library/CmdArgs.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

TEST(MachineSpecTest, LevelsFollowTheFirstTestPassed) {
    // The float nearest to 1e-9 is slightly too small, so 2.5 billion ticks become about
    // 2.49999993 GHz. A nominal 2.5, 2.0 or 1.6 therefore falls just short of that limit and lands
    // one level lower, whereas 2.0000001 still gets level 2.
    const double clock25 = 2500000000.0 * static_cast<double>(1e-9f);
    const double clock20 = 2000000000.0 * static_cast<double>(1e-9f);
    const double clock16 = 1600000000.0 * static_cast<double>(1e-9f);
    // Every figure must meet a level's limits, so the weakest decides: plenty of memory does not
    // lift 1.5 GHz above 0, and an old card holds a 3 GHz machine at 1.
    const struct {
        double ghz;
        int videoRam, systemRam;
        bool oldCard;
        int level;
    } cases[] = {
        {3.0, 8192, 32768, false, 3},      {2.4, 8192, 16384, false, 2},     {3.0, 4096, 32768, false, 2},
        {3.0, 8192, 32768, true, 1},       {1.5, 16384, 65536, false, 0},    {clock25, 8192, 32768, false, 2},
        {clock20, 8192, 32768, false, 1},  {clock16, 8192, 32768, false, 0}, {1.7, 1536, 4096, true, 1},
        {2.0000001, 3072, 8192, false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(koCommonLocal::MachineSpecLevel(c.ghz, c.videoRam, c.systemRam, c.oldCard), c.level)
            << c.ghz << " " << c.videoRam << " " << c.systemRam;
    }
}

// The level's settings over the real cvar system; this platform reports 64 MB
// of video memory, so the small-card settings always follow.
class ExecMachineSpecTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override { realCVars.Start(true); }
    void TearDown() override { realCVars.Stop(); }
    std::string Value(const char* name) { return localCVarSystem.GetCVarString(name); }
};

TEST_F(ExecMachineSpecTest, AppliesTheColumnOfTheLevelAsArchivedValues) {
    // The cases share one cvar system, so each run must overwrite what the previous level set.
    // Level -1 also yields a complete set of values.
    const struct {
        int level;
        const char* rMode;
        const char* anisotropy;
        const char* normalCompression;
        const char* precompressed;
    } cases[] = {
        {3, "6", "8", "0", "0"}, {2, "3", "8", "0", "1"}, {1, "2", "1", "2", "1"}, {-1, "0", "0", "2", "1"}};
    for (const auto& c : cases) {
        localCVarSystem.SetCVarInteger("com_machineSpec", c.level);
        // The extra argument has no effect; the level comes from com_machineSpec, set just before.
        Com_ExecMachineSpec_f(koCmdArgs("execMachineSpec ignored", false));
        EXPECT_EQ(Value("r_mode"), c.rMode) << c.level;
        EXPECT_EQ(Value("image_anisotropy"), c.anisotropy) << c.level;
        EXPECT_EQ(Value("image_useNormalCompression"), c.normalCompression) << c.level;
        EXPECT_EQ(Value("image_usePrecompressedTextures"), c.precompressed) << c.level;
        // 64 MB of video memory: down-sizing whatever the level.
        EXPECT_EQ(Value("image_downSize"), "1") << c.level;
        EXPECT_EQ(Value("image_downSizeLimit"), "256") << c.level;
        EXPECT_EQ(Value("g_decals"), "1") << c.level;
        EXPECT_NE(localCVarSystem.Find("r_mode")->GetFlags() & CVF_ARCHIVE, 0);
    }
}
