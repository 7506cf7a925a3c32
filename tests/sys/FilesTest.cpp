/*
 * Checks the POSIX file services against real folders under /tmp: listing with a filter, file time
 * stamps, and the default save, CD and base paths. The fixtures make a scratch folder in SetUp and
 * remove it in TearDown. The tests call the Sys_ functions directly, then compare the return
 * value, the filled list and the exact text collected in services.common.printed. The path tests
 * change HOME and the working folder, which belong to the whole process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/List.h"
#include "library/Str.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

// A scratch folder holding a.pk4, b.PK4, c.txt, noext and the folder d.
class ListFilesTest : public koServicesTest {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/tw_listXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
        for (const char* name : {"a.pk4", "b.PK4", "c.txt", "noext"}) {
            FILE* f = fopen((root + "/" + name).c_str(), "w");
            ASSERT_NE(nullptr, f);
            fclose(f);
        }
        Sys_Mkdir((root + "/d").c_str());
        Sys_Mkdir((root + "/d").c_str());  // an existing folder is no failure
    }
    void TearDown() override {
        for (const char* name : {"a.pk4", "b.PK4", "c.txt", "noext"}) {
            unlink((root + "/" + name).c_str());
        }
        // rmdir takes only empty folders: the files go first, then d, then the root.
        rmdir((root + "/d").c_str());
        rmdir(root.c_str());
    }
    // Directory order is unspecified, so names are compared after a byte-wise sort, which puts "."
    // before ".." before "d".
    static std::vector<std::string> Sorted(const koList<koStr>& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.Num(); i++) {
            names.push_back(list[i].c_str());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string root;
};

TEST_F(ListFilesTest, FiltersByExtensionOrFolder) {
    // The match ignores case both ways: ".pk4" and ".PK4" each find a.pk4 and b.PK4. "/" asks for
    // folders and brings "." and ".." along, while null and "" take the plain files and leave d
    // out.
    struct {
        const char* extension;
        std::vector<std::string> names;
    } cases[] = {
        {".pk4", {"a.pk4", "b.PK4"}},
        {".PK4", {"a.pk4", "b.PK4"}},
        {".txt", {"c.txt"}},
        {"/", {".", "..", "d"}},
        {nullptr, {"a.pk4", "b.PK4", "c.txt", "noext"}},
        {"", {"a.pk4", "b.PK4", "c.txt", "noext"}},
        {".cfg", {}},
    };
    for (const auto& c : cases) {
        koList<koStr> list;
        // This old entry must be gone afterwards: for ".cfg" the list has to come back empty, with
        // 0 returned.
        list.Append(koStr("stale"));
        int n = Sys_ListFiles(root.c_str(), c.extension, list);
        EXPECT_EQ(static_cast<int>(c.names.size()), n) << (c.extension ? c.extension : "(null)");
        EXPECT_EQ(c.names, Sorted(list)) << (c.extension ? c.extension : "(null)");
    }
    EXPECT_EQ("", services.common.printed);
}

TEST_F(ListFilesTest, MissingFolderAndDebugMessages) {
    koList<koStr> list;
    list.Append(koStr("stale"));
    const std::string missing = root + "/nothere";
    // -1 tells a folder that can't be opened from one without matches, which gives 0. The old
    // entry goes even on failure.
    EXPECT_EQ(-1, Sys_ListFiles(missing.c_str(), ".pk4", list));
    EXPECT_EQ(0, list.Num());
    EXPECT_EQ("", services.common.printed);

    services.cvars.SetCVarString("fs_debug", "1");
    EXPECT_EQ(-1, Sys_ListFiles(missing.c_str(), ".pk4", list));
    EXPECT_EQ(2, Sys_ListFiles(root.c_str(), ".pk4", list));
    EXPECT_EQ("Sys_ListFiles: opendir " + missing + " failed\nSys_ListFiles: 2 entries in " + root + "\n",
              services.common.printed);
}

TEST_F(ListFilesTest, FileTimeStampIsTheModificationTime) {
    const std::string path = root + "/c.txt";
    // times[0] is the access time and times[1] the modification time; they differ so that
    // returning the wrong one fails.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1234567890, Sys_FileTimeStamp(f));
    fclose(f);
}

// Paths depend on the environment and the working folder, both restored after each test.
class PathsTest : public koServicesTest {
protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        // An unset HOME and an empty one would both leave savedHome empty; the flag lets TearDown
        // unset it again.
        hadHome = home != nullptr;
        if (hadHome)
            savedHome = home;
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
        savedCwd = cwd;
        char tmpl[] = "/tmp/tw_pathXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        scratch = tmpl;
    }
    void TearDown() override {
        if (hadHome) {
            setenv("HOME", savedHome.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        // Go back before removing the scratch folder, or later tests would run in a deleted
        // working folder.
        EXPECT_EQ(0, chdir(savedCwd.c_str()));
        rmdir((scratch + "/base").c_str());
        rmdir(scratch.c_str());
    }
    bool hadHome = false;
    std::string savedHome, savedCwd, scratch;
};

TEST_F(PathsTest, SavePathFollowsHome) {
    setenv("HOME", "/home/player", 1);
    EXPECT_STREQ("/home/player/.local/share/morvane", Sys_DefaultSavePath());

    ASSERT_EQ(0, chdir(scratch.c_str()));
    setenv("HOME", "", 1);
    EXPECT_EQ(scratch, Sys_DefaultSavePath());
    unsetenv("HOME");
    EXPECT_EQ(scratch, Sys_DefaultSavePath());
    EXPECT_EQ(scratch, Sys_DefaultCDPath());
}

TEST_F(PathsTest, BasePathFromTheWorkingFolder) {
    std::string exeDir = Sys_EXEPath();
    ASSERT_FALSE(exeDir.empty());
    exeDir = exeDir.substr(0, exeDir.rfind('/'));
    struct stat st;
    // A base folder beside the executable would be found before the working folder gets its turn,
    // and the messages expected below would not come.
    ASSERT_NE(0, stat((exeDir + "/base").c_str(), &st)) << "the test folder must not hold a base folder";

    ASSERT_EQ(0, chdir(scratch.c_str()));
    Sys_Mkdir((scratch + "/base").c_str());
    EXPECT_EQ(scratch, Sys_DefaultBasePath());
    EXPECT_EQ("no 'base' directory in exe path " + exeDir + ", skipping\n", services.common.printed);

    services.common.Clear();
    // With this folder gone both searches miss, so the fixed default is returned and each miss
    // leaves its own line.
    rmdir((scratch + "/base").c_str());
    EXPECT_STREQ("/usr/local/games/tarnwick", Sys_DefaultBasePath());
    EXPECT_EQ("no 'base' directory in exe path " + exeDir + ", skipping\nno 'base' directory in cwd path " +
                  scratch + ", skipping\nWARNING: using hardcoded default base path\n",
              services.common.printed);

    // from the executable's own folder the working-folder step is skipped
    services.common.Clear();
    ASSERT_EQ(0, chdir(exeDir.c_str()));
    EXPECT_STREQ("/usr/local/games/tarnwick", Sys_DefaultBasePath());
    EXPECT_EQ("no 'base' directory in exe path " + exeDir +
                  ", skipping\nWARNING: using hardcoded default base path\n",
              services.common.printed);
}

}  // namespace
