/*
 * Writes files through koReplacingFile in a maps folder that holds one old file, and checks what
 * is left on disk. A writer opens a temporary file beside its target, takes the printed text, and
 * then either commits it over the target or drops it when it goes out of scope. The inner blocks
 * therefore matter: they end the writer's life before the last listing, so leftovers of its
 * destructor would show. The listing of the folder and the text of the target together tell a
 * replaced file from an abandoned one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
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
        // The writers name files relative to fs_savepath while the checks use full paths; both
        // must lead to the same folder, so maps/a.proc there is a.proc in here.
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
        // Pushes the text out of the file's buffer. Without this, the old text in the target could
        // just mean that nothing had been written yet.
        out.File()->Flush();
        // Written beside the target, which keeps its bytes meanwhile.
        const std::vector<std::string> names = Names();
        // The listing is in name order: the target comes first, and the longer name that begins
        // with it second.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1].rfind("a.proc.", 0), 0u) << names[1];
        EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
        EXPECT_TRUE(out.Commit());
        EXPECT_FALSE(out.Commit()) << "a second commit has nothing to move";
    }
    // Read after the destructor has run, which must not undo a commit or leave its temporary file
    // behind.
    EXPECT_EQ(ReadText(folder + "/a.proc"), "new world");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
}

TEST_F(ReplacingFileTest, AnErrorLeavesTheOldFileAndNoTemporary) {
    try {
        koReplacingFile out("maps/a.proc", "fs_savepath");
        out.File()->Printf("half a");
        // Unwinding destroys the writer before the handler runs, so the destructor alone has to
        // remove the temporary file.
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
    // The old a.proc and two temporary files; c.proc itself does not exist before a commit.
    EXPECT_EQ(Names().size(), 3u);
    // Called while both writers still live, so their destructors later meet files that are already
    // gone.
    koReplacingFile::RemoveUnfinished();
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
    EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
}

TEST_F(ReplacingFileTest, AnUnsafePathOpensNothing) {
    koReplacingFile out("../escape.proc", "fs_savepath");
    EXPECT_EQ(out.File(), nullptr);
    // A commit on a writer that opened nothing reports failure, so a caller that only looks at
    // Commit() still learns of it.
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(Names(), std::vector<std::string>{"a.proc"});
}

// The replaced file keeps its mode; a new one takes the writer's default.
TEST_F(ReplacingFileTest, TheReplacedFileKeepsItsMode) {
    // Permission bits without the file type; -1 when the file can't be read, which equals none of
    // the expected modes.
    const auto modeOf = [](const std::string& path) {
        struct stat st = {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // With 0444 nobody has a write bit: the temporary file is still written through the handle
    // already open, and the read-only target is still replaced.
    for (const int mode : {0600, 0640, 0444}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod((folder + "/a.proc").c_str(), static_cast<mode_t>(mode)), 0);
        koReplacingFile out("maps/a.proc", "fs_savepath");
        ASSERT_NE(out.File(), nullptr);
        // Never more open than the file it replaces, even while written.
        EXPECT_EQ(modeOf(out.TemporaryPath()), mode);
        out.File()->Printf("new world");
        EXPECT_TRUE(out.Commit());
        EXPECT_EQ(modeOf(folder + "/a.proc"), mode);
    }
    // Fixes the result for a new file, 0666 without 022 being 0644. The mask belongs to the whole
    // process, so it is put back before the check.
    const mode_t mask = umask(022);
    {
        koReplacingFile out("maps/b.proc", "fs_savepath");
        EXPECT_TRUE(out.Commit());
    }
    umask(mask);
    EXPECT_EQ(modeOf(folder + "/b.proc"), 0644);
}

// A name that is a symbolic link is written through it: the file at the end
// of the chain is replaced, beside itself, and the links stay. What a link
// cannot lead to opens nothing and changes nothing.
TEST_F(ReplacingFileTest, ALinkIsWrittenThrough) {
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((elsewhere + "/folder").c_str(), 0755), 0);
    WriteText(elsewhere + "/real.proc", "old real");
    // The first link of a case must be l.proc, since the loop compares what l.proc holds with
    // links[0] afterwards.
    struct linkCase_t {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        const char* written;                                     // in elsewhere, or null when refused
    };
    // The chain mixes both kinds of link: ../hop.proc is taken from the maps folder and gives
    // tarnwick/hop.proc, that leads to hop2.proc in elsewhere, and real.proc is then looked up
    // beside hop2.proc. A dangling link is accepted when the folder it points into exists.
    const linkCase_t cases[] = {
        {"absolute", {{folder + "/l.proc", elsewhere + "/real.proc"}}, "real.proc"},
        {"relative chain",
         {{folder + "/l.proc", "../hop.proc"},
          {save + "/tarnwick/hop.proc", elsewhere + "/hop2.proc"},
          {elsewhere + "/hop2.proc", "real.proc"}},
         "real.proc"},
        {"dangling", {{folder + "/l.proc", elsewhere + "/new.proc"}}, "new.proc"},
        {"dangling into no folder", {{folder + "/l.proc", elsewhere + "/none/new.proc"}}, nullptr},
        {"loop", {{folder + "/l.proc", "l.proc"}}, nullptr},
        {"to a folder", {{folder + "/l.proc", elsewhere + "/folder"}}, nullptr},
        {"to a device", {{folder + "/l.proc", "/dev/null"}}, nullptr},
    };
    for (const linkCase_t& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& l : c.links) {
            ASSERT_EQ(symlink(l.second.c_str(), l.first.c_str()), 0) << l.first;
        }
        // Taken once the links exist, so hop2.proc counts as already there.
        const std::vector<std::string> before = FilesIn(elsewhere);
        {
            koReplacingFile out("maps/l.proc", "fs_savepath");
            if (c.written == nullptr) {
                EXPECT_EQ(out.File(), nullptr);
                EXPECT_FALSE(out.Commit());
            } else {
                ASSERT_NE(out.File(), nullptr);
                EXPECT_EQ(std::string(out.FullPath()), elsewhere + "/" + c.written);
                out.File()->Printf("through %s", c.what);
                EXPECT_TRUE(out.Commit());
                EXPECT_EQ(ReadText(elsewhere + "/" + c.written), std::string("through ") + c.what);
            }
        }
        // readlink() adds no terminator; the zeroed array, with one byte held back, supplies it.
        char held[512] = {};
        EXPECT_GT(readlink((folder + "/l.proc").c_str(), held, sizeof(held) - 1), 0) << "no longer a link";
        EXPECT_EQ(held, c.links[0].second);
        EXPECT_EQ(Names(), (std::vector<std::string>{"a.proc", "l.proc"}));
        // Only a dangling link adds a name, new.proc. In the other cases the listing must be
        // unchanged, which also proves that no temporary file stayed there.
        std::vector<std::string> after = before;
        if (c.written != nullptr && std::find(after.begin(), after.end(), c.written) == after.end()) {
            after.push_back(c.written);
            std::sort(after.begin(), after.end());
        }
        EXPECT_EQ(FilesIn(elsewhere), after);
        // Removes the links themselves, not what they point to, so that the next case can make its
        // own l.proc.
        for (const auto& l : c.links) {
            std::remove(l.first.c_str());
        }
    }
    EXPECT_EQ(ReadText(folder + "/a.proc"), "old world");
}

}  // namespace
