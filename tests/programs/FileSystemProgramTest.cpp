// The dedicated server reads its configuration out of a pk4 in its base
// folder, and names the damaged packs it finds there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/Pk4Damage.h"
#include "support/ProgramRunner.h"

namespace {

TEST(FileSystemProgramTest, AutoexecInsideABasePackRuns) {
    koProgramSandbox install;
    const std::string pack = install.base + "/pak000.pk4";
    ASSERT_EQ(std::remove(pack.c_str()), 0);
    ASSERT_TRUE(WritePk4(pack, {{"default.cfg", "set t_fromPack 1\n"},
                                {"autoexec.cfg", "echo autoexec from the pack\n"}}));

    koProgramResult r = install.RunDedicated({"+path", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nautoexec from the pack \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(pack + " (2 files)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Loaded pk4 " + pack + " with checksum 0x"), std::string::npos) << r.output;
}

// What start-up printed before its summary of warnings.
std::string StartupText(const std::string& output) {
    return output.substr(0, output.find("--- Common Initialization Complete ---"));
}

// A configuration whose bytes do not match their CRC is not run, a pack cut
// in half is named with why it is skipped, and the server starts with the rest.
TEST(FileSystemProgramTest, DamagedPacksAreNamedAndWhatTheyHoldIsNotUsed) {
    koProgramSandbox install;
    const std::string damaged = install.base + "/pak001.pk4";
    ASSERT_TRUE(WriteDamagedPk4(
        damaged, {{"autoexec.cfg", "echo autoexec from the damaged pack\n", true, koMemberDamage::WRONG_CRC},
                  {"intact.cfg", "echo intact pack member\n", true, koMemberDamage::NONE}}));
    const std::string cut = install.base + "/pak002.pk4";
    ASSERT_TRUE(WritePk4(cut, {{"cut.cfg", "echo from the cut pack\n"}}));
    ASSERT_TRUE(DamagePack(cut, koPackDamage::CUT_IN_HALF));

    koProgramResult r = install.RunDedicated({"+exec", "intact.cfg", "+exec", "cut.cfg", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("autoexec from the damaged pack"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nintact pack member \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("couldn't exec cut.cfg"), std::string::npos) << r.output;
    const std::string startup = StartupText(r.output);
    EXPECT_EQ(
        CountOccurrences(startup, "pk4 member " + damaged +
                                      "/autoexec.cfg is damaged (its CRC does not match its data), not used"),
        1)
        << r.output;
    EXPECT_EQ(
        CountOccurrences(
            startup, "pk4 " + cut + ": no end-of-directory record, the file may be cut short, not loaded"),
        1)
        << r.output;
}

// The renderer's default material, zeroed inside its pack, is named before
// the start-up fails for want of it, and is not read as a material.
TEST(FileSystemProgramTest, AZeroedMemberIsNamedBeforeTheFailureItCauses) {
    koProgramSandbox install;
    ASSERT_EQ(std::remove((install.base + "/materials/default.mtr").c_str()), 0);
    const std::string pack = install.base + "/pak001.pk4";
    ASSERT_TRUE(
        WriteDamagedPk4(pack, {{"materials/default.mtr", "_default\n{\n\t{\n\t\tmap\t_default\n\t}\n}\n",
                                true, koMemberDamage::ZEROED_DATA}}));

    koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"pk4 member " + pack + "/materials/default.mtr is damaged (",
                                         "couldn't load materials/default.mtr"}))
        << r.output;
}

}  // namespace
