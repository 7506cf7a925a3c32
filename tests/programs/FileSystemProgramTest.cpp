// The dedicated server reads its configuration out of a pk4 in its base folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string RunServer(const std::vector<std::string>& args, const std::string& cwd, int* exitCode) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TW_TARNWICKDED_PATH));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(TW_TARNWICKDED_PATH, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0) {
        output.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& m : members) {
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip(zf, m.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        zipWriteInFileInZip(zf, m.second.data(), static_cast<unsigned>(m.second.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

TEST(FileSystemProgramTest, AutoexecInsideABasePackRuns) {
    char pattern[] = "/tmp/tw_fsprog_XXXXXX";
    const std::string root = mkdtemp(pattern);
    ASSERT_EQ(std::system(("mkdir -p " + root + "/install/base " + root + "/save " + root + "/cd").c_str()),
              0);
    WriteZip(root + "/install/base/pak000.pk4",
             {{"default.cfg", "set t_fromPack 1\n"}, {"autoexec.cfg", "echo autoexec from the pack\n"}});

    int exitCode = -1;
    const std::string output =
        RunServer({"+set", "fs_basepath", root + "/install", "+set", "fs_savepath", root + "/save", "+set",
                   "fs_validateOfficialPaks", "0", "+path", "+quit"},
                  root + "/cd", &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("\nautoexec from the pack \n"), std::string::npos) << output;
    EXPECT_NE(output.find(root + "/install/base/pak000.pk4 (2 files)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Loaded pk4 " + root + "/install/base/pak000.pk4 with checksum 0x"),
              std::string::npos);
    std::system(("rm -rf " + root).c_str());
}

}  // namespace
