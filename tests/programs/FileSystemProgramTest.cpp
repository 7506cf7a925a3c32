// The dedicated server reads its configuration out of a pk4 in its base folder.
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
