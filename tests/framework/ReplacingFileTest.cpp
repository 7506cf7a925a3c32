#include <string>
#include <vector>

#include "framework/File.h"
#include "framework/FileSystemFixture.h"
#include "library/ReplacingFile.h"
#include "support/FilesIn.h"

namespace {

class ReplacingFileTest : public koFileSystemFixture {
protected:
    void SetUp() override {
        koFileSystemFixture::SetUp();
        Start();
        folder = save + "/tarnwick/maps";
        WriteText(folder + "/a.proc", "old world");
    }
    std::vector<std::string> Names() const { return FilesIn(folder); }
    std::string folder;
};

TEST_F(ReplacingFileTest, TheTargetChangesOnlyWhenTheFileIsWhole) {
    {
        koReplacingFile out("maps/a.proc", "fs_savepath");
        ASSERT_NE(out.File(), nullptr);
        out.File()->Printf("new world");
        out.File()->Flush();
        // Written beside the target, which keeps its bytes meanwhile.
        const std::vector<std::string> names = Names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1].rfind("a.proc.", 0), 0u) << names[1];
        EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
        EXPECT_TRUE(out.Commit());
        EXPECT_FALSE(out.Commit()) << "a second commit has nothing to move";
    }
    EXPECT_EQ(ReadText(folder + "/a.proc"), "new world");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
}

TEST_F(ReplacingFileTest, AnErrorLeavesTheOldFileAndNoTemporary) {
    try {
        koReplacingFile out("maps/a.proc", "fs_savepath");
        out.File()->Printf("half a");
        throw koException("stage failed");
    } catch (const koException&) {
    }
    EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});

    // A new file that is never finished does not appear at all.
    {
        koReplacingFile out("maps/b.proc", "fs_savepath");
        out.File()->Printf("half a");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
}

// A fatal error ends the program without unwinding: the clean-up at exit
// removes the temporary files of the writers still open.
TEST_F(ReplacingFileTest, TheExitCleanUpRemovesUnfinishedFiles) {
    koReplacingFile first("maps/a.proc", "fs_savepath");
    koReplacingFile second("maps/c.proc", "fs_savepath");
    first.File()->Printf("half a");
    EXPECT_EQ(Names().size(), 3u);
    koReplacingFile::RemoveUnfinished();
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
    EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
}

TEST_F(ReplacingFileTest, AnUnsafePathOpensNothing) {
    koReplacingFile out("../escape.proc", "fs_savepath");
    EXPECT_EQ(out.File(), nullptr);
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
}

}  // namespace
