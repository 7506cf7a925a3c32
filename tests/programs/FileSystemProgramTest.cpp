// The dedicated server reads its configuration out of a pk4 in its base
// folder, and names the damaged packs it finds there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SampleGame.h"
#include "support/Pk4Damage.h"
#include "support/ProgramRunner.h"

namespace {

TEST(FileSystemProgramTest, AutoexecInsideABasePackRuns) {
    koProgramSandbox install;
    const std::string pack = install.base + "/pak000.pk4";
    ASSERT_EQ(std::remove(pack.c_str()), 0);
    ASSERT_TRUE(WritePk4(
        pack, {{"default.cfg", "set t_fromPack 1\n"}, {"autoexec.cfg", "echo autoexec from the pack\n"}}));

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
// in half is skipped without a word, and the server starts with the rest.
TEST(FileSystemProgramTest, DamagedPacksAreSkippedAndWhatTheyHoldIsNotUsed) {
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
    EXPECT_EQ(CountOccurrences(startup, cut), 0) << r.output;
}

// The official packs' expected checksums are constants of the program, not
// settings.
TEST(FileSystemProgramTest, OfficialPackChecksumsAreNoSettings) {
    koProgramSandbox install;
    koProgramResult r = install.RunDedicated({"+fs_officialChecksum_data", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Unknown command 'fs_officialChecksum_data'"), std::string::npos) << r.output;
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

// A pack cut inside its end record opens, but none of its members can be
// read: each is named once and the intact copies of the pack before it are
// used, so the server starts.
TEST(FileSystemProgramTest, ACutPackFallsBackToTheIntactCopies) {
    koProgramSandbox install;
    ASSERT_EQ(std::remove((install.base + "/materials/default.mtr").c_str()), 0);
    const std::string intact = install.base + "/pak001.pk4";
    ASSERT_TRUE(WritePk4(intact, {{"materials/default.mtr", SANDBOX_DEFAULT_MATERIAL},
                                  {"fallback.cfg", "echo from the intact pack\n"}}));
    const std::string cut = install.base + "/pak002.pk4";
    ASSERT_TRUE(WritePk4(cut, {{"materials/default.mtr", SANDBOX_DEFAULT_MATERIAL},
                               {"fallback.cfg", "echo from the cut pack\n"}}));
    ASSERT_TRUE(DamagePack(cut, koPackDamage::END_RECORD_CUT));

    koProgramResult r = install.RunDedicated({"+exec", "fallback.cfg", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nfrom the intact pack \n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("from the cut pack"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("couldn't load materials/default.mtr"), std::string::npos) << r.output;
    const std::string startup = StartupText(r.output);
    EXPECT_EQ(
        CountOccurrences(startup, "pk4 member " + cut +
                                      "/materials/default.mtr is damaged (its local header cannot be read), "
                                      "not used"),
        1)
        << r.output;
}

// A 2 MB pack of members that inflate to 1 GiB each: the configuration and
// the map are refused from their directory entries, without the memory.
TEST(FileSystemProgramTest, APackBombIsRefusedWithBoundedMemory) {
    koProgramSandbox install;
    const std::string pack = install.base + "/pak001.pk4";
    const uint64_t size = 1ull << 30;
    ASSERT_TRUE(WriteZeroBombPk4(pack, {"bomb.cfg", "maps/bomb.map"}, size));
    FILE* f = std::fopen(pack.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_LT(std::ftell(f), 3L << 20);
    std::fclose(f);

    koProgramResult r = install.RunDedicated({"+exec", "bomb.cfg", "+dmap", "bomb", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* member : {"bomb.cfg", "maps/bomb.map"}) {
        EXPECT_NE(r.output.find("pk4 member " + pack + "/" + member + " is too large (1073741824), not used"),
                  std::string::npos)
            << member << "\n"
            << r.output;
    }
    EXPECT_NE(r.output.find("couldn't exec bomb.cfg"), std::string::npos) << r.output;
    // A read of either member would take a gibibyte.
    EXPECT_LT(r.maxResidentKb, 512L * 1024) << r.output;
}

#ifdef TW_TARNWICKDED_PATH
// A pack in the save path's game folder that replaces the sample map's
// compiled world and collision model with members that inflate to a
// gibibyte each: the server names both and reads neither.
TEST(FileSystemProgramTest, CompiledMapMembersPastTheirBoundAreNamedAndNotRead) {
    koProgramSandbox install;
    ASSERT_EQ(std::system(("mkdir -p '" + install.gameSave + "'").c_str()), 0);
    const std::string pack = install.gameSave + "/zz_bomb.pk4";
    const std::string map = std::string("maps/") + TW_SAMPLE_MAP;
    ASSERT_TRUE(WriteZeroBombPk4(pack, {map + ".proc", map + ".cm"}, 1ull << 30));
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH, SampleGameArgs(install, {"+spawnServer", TW_SAMPLE_MAP, "+quit"}), "",
                   install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("pk4 member " + pack + "/" + map + ".proc is too large (1073741824), not used"),
              std::string::npos)
        << r.output;
    EXPECT_LT(r.maxResidentKb, 512L * 1024) << r.output;
}
#endif

}  // namespace
