// The settings block: defaults, reading, writing and the bounds checks.
#include <gtest/gtest.h>

#include <string>

#include "aas/AASSettings.h"
#include "library/Dict.h"
#include "library/Lexer.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

// Checks how the settings block is read from text, written back, filled from a dictionary and used
// to judge bounds and entity names. Parse runs FromParser on a string with the lexer set up as for
// a navigation file, and the reports it causes collect in services.common, where CountWarnings
// looks them up. Some tests keep one settings object across several reads, so values from an
// earlier block stay until a later one replaces them.
class AASSettingsTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }

    // Reads a block the way the navigation loader does.
    bool Parse(koAASSettings& settings, const std::string& text) {
        koLexer src(
            text.c_str(), static_cast<int>(text.size()), "settings.txt",
            LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
        return settings.FromParser(src);
    }

    int CountWarnings(const char* text) const {
        int n = 0;
        for (const std::string& w : services.common.warnings) {
            // Adds 1 for each warning that contains the text, however often the text occurs in it.
            n += w.find(text) != std::string::npos;
        }
        return n;
    }
};

TEST_F(AASSettingsTest, DefaultsWriteWithoutDecimals) {
    koAASSettings settings;
    EXPECT_EQ(settings.gravityValue, 1066.0f);
    EXPECT_EQ(settings.gravityDir, koVec3(0, 0, -1));
    EXPECT_EQ(settings.invGravityDir, koVec3(0, 0, 1));
    koTestFile file("settings.txt", "", true);
    EXPECT_TRUE(settings.WriteToFile(&file));
    // Whole numbers are written without a decimal point. The floor cosine is 0.7 held as a float,
    // whose nearest value prints as 0.6999999881; the digits must be enough to read back the same
    // float.
    EXPECT_EQ(file.data,
              "{\n\tbboxes\n\t{\n\t\t(-16 -16 0)-(16 16 72)\n\t}\n"
              "\tusePatches = 0\n\twriteBrushMap = 0\n\tplayerFlood = 0\n"
              "\tallowSwimReachabilities = 0\n\tallowFlyReachabilities = 0\n\tgenerateTacticalFeatures = 0\n"
              "\tfileExtension = \"aas48\"\n\tgravity = (0 0 -1066)\n\tmaxStepHeight = 14\n"
              "\tmaxBarrierHeight = 32\n\tmaxWaterJumpHeight = 20\n\tmaxFallHeight = 64\n"
              "\tminFloorCos = 0.6999999881\n\ttt_barrierJump = 100\n\ttt_startCrouching = 100\n"
              "\ttt_waterJump = 100\n\ttt_startWalkOffLedge = 100\n}\n");

    // What was written reads back to the same values.
    koAASSettings back;
    // Both values are moved off their defaults first, so the checks below prove that they were
    // read and not simply left alone.
    back.usePatches = true;
    back.tt_waterJump = 1;
    ASSERT_TRUE(Parse(back, file.data));
    EXPECT_FALSE(back.usePatches);
    EXPECT_EQ(back.tt_waterJump, 100);
    EXPECT_EQ(back.boundingBoxes[0], settings.boundingBoxes[0]);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(AASSettingsTest, BlockKeysAndReports) {
    koAASSettings settings;
    // The block has no closing brace: the end of the text ends it and the read still succeeds. Any
    // nonzero number counts as true, so 2 turns usePatches on, while an integer such as -3 is kept
    // as it is.
    ASSERT_TRUE(Parse(
        settings, "{ usePatches = 2 gravity = (0 0 0) tt_startCrouching = -3 allowFlyReachabilities = 1"));
    EXPECT_TRUE(settings.usePatches);
    EXPECT_TRUE(settings.allowFlyReachabilities);
    EXPECT_EQ(settings.tt_startCrouching, -3);
    // Zero gravity has no direction, so both direction vectors come out as zero.
    EXPECT_EQ(settings.gravityValue, 0.0f);
    EXPECT_EQ(settings.gravityDir, koVec3(0, 0, 0));
    EXPECT_EQ(settings.invGravityDir, koVec3(0, 0, 0));
    EXPECT_EQ(settings.numBoundingBoxes, 1);  // no bboxes key: the default box stays

    // An unknown key, its "=" and its value are each reported.
    services.common.Clear();
    EXPECT_TRUE(Parse(settings, "{ unknownKey = 3 }"));
    // Reading carries on token by token after an unknown key, so "unknownKey", "=" and "3" give
    // three reports and the result is still true.
    EXPECT_EQ(CountWarnings("invalid token"), 3);

    services.common.Clear();
    EXPECT_TRUE(Parse(settings, "{ bboxes { } }"));
    // A bboxes key replaces the boxes held so far, the default one included. An empty list
    // therefore leaves none, which is reported but does not fail the read.
    EXPECT_EQ(settings.numBoundingBoxes, 0);
    EXPECT_EQ(CountWarnings("no valid bounding box"), 1);

    EXPECT_TRUE(Parse(settings, "{ bboxes { (-1 -2 -3)-(4 5 6) (0 0 0)-(1 1 1) } }"));
    EXPECT_EQ(settings.numBoundingBoxes, 2);
    EXPECT_EQ(settings.boundingBoxes[1], koBounds(koVec3(0, 0, 0), koVec3(1, 1, 1)));

    // Keys whose syntax is broken end the block.
    EXPECT_FALSE(Parse(settings, "{ maxStepHeight 4 }"));
    EXPECT_FALSE(Parse(settings, "{ bboxes { (0 0 0) (1 1 1) } }"));
    EXPECT_FALSE(Parse(settings, "maxStepHeight = 4"));
    EXPECT_FALSE(Parse(settings,
                       "{ bboxes { (0 0 0)-(1 1 1) (0 0 0)-(1 1 1) (0 0 0)-(1 1 1) (0 0 0)-(1 1 1) "
                       "(0 0 0)-(1 1 1) } }"));
    // The fifth box fails the read, and the count stays at the four that fit.
    EXPECT_EQ(settings.numBoundingBoxes, 4);
}

TEST_F(AASSettingsTest, BoundsAndEntities) {
    koAASSettings settings;
    // A box passes when it lies within the default box, limits included: equal bounds are
    // accepted, but one unit lower at the bottom or one unit wider in y is refused.
    EXPECT_TRUE(settings.ValidForBounds(koBounds(koVec3(-16, -16, 0), koVec3(16, 16, 72))));
    EXPECT_FALSE(settings.ValidForBounds(koBounds(koVec3(-16, -16, -1), koVec3(16, 16, 72))));
    EXPECT_FALSE(settings.ValidForBounds(koBounds(koVec3(-16, -16, 0), koVec3(16, 17, 72))));
    settings.playerFlood = true;
    EXPECT_TRUE(settings.ValidEntity("info_player_start"));
    EXPECT_TRUE(settings.ValidEntity("func_teleporter"));

    // The dictionary has to name every setting it is asked for. Here playerFlood is 0 although the
    // object has it set to true, which shows that the dictionary overrides the earlier value.
    koDict dict;
    dict.Set("mins", "-8 -8 0");
    dict.Set("maxs", "8 8 40");
    dict.Set("usePatches", "1");
    dict.Set("writeBrushMap", "0");
    dict.Set("playerFlood", "0");
    dict.Set("allowSwimReachabilities", "1");
    dict.Set("allowFlyReachabilities", "0");
    dict.Set("fileExtension", "aas32");
    dict.Set("gravity", "0 0 -400");
    dict.Set("maxStepHeight", "10");
    dict.Set("maxBarrierHeight", "20");
    dict.Set("maxWaterJumpHeight", "30");
    dict.Set("maxFallHeight", "40");
    dict.Set("minFloorCos", "0.5");
    dict.Set("tt_barrierJump", "1");
    dict.Set("tt_startCrouching", "2");
    dict.Set("tt_waterJump", "3");
    dict.Set("tt_startWalkOffLedge", "4");
    EXPECT_TRUE(settings.FromDict("aas32", &dict));
    EXPECT_EQ(settings.boundingBoxes[0], koBounds(koVec3(-8, -8, 0), koVec3(8, 8, 40)));
    EXPECT_TRUE(settings.usePatches && settings.allowSwimReachabilities && !settings.playerFlood);
    EXPECT_STREQ(settings.fileExtension.c_str(), "aas32");
    // The vector "0 0 -400" is split as in the text block, into its length of 400 and a direction.
    EXPECT_NEAR(settings.gravityValue, 400.0f, 1e-3f);
    EXPECT_EQ(settings.tt_startWalkOffLedge, 4);

    dict.Delete("tt_waterJump");
    // One missing key is an error that throws, not a fall back to the default. The name passed as
    // the first argument appears in the message, so the faulty definition can be found.
    EXPECT_THROW(settings.FromDict("aas32", &dict), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(), "Missing 'tt_waterJump' in entityDef 'aas32'");
}

}  // namespace
