/*
 * Chooses the OpenAL Soft backend through environment variables and temporary configuration files.
 * A test process either switches itself to the null backend or starts its own program again under
 * another configuration. The mark set in that child's environment keeps UseOpenALNullDevice from
 * replacing the configuration it was given.
 */
#include "support/OpenALTestDevice.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Set in a child's environment: its configuration is already chosen.
const char* const childMark = "TW_OPENAL_TEST_CHILD";

// Returns "" when no file can be made. The caller has to remove the file.
std::string WriteConfig(const std::string& text) {
    char path[] = "/tmp/tw_alsoft_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "";
    }
    close(fd);
    std::ofstream(path) << text;
    return path;
}

}  // namespace

// The file is made on the first call and removed by a static destructor, which exec skips: made
// first in a forked child, it would stay behind.
const std::string& OpenALNullConfigPath() {
    // The file outlives every child the test starts and goes with the process.
    struct TemporaryConfig {
        std::string path = WriteConfig("[general]\ndrivers=null\n");
        ~TemporaryConfig() { remove(path.c_str()); }
    };
    static const TemporaryConfig config;
    return config.path;
}

void UseOpenALNullDevice() {
    static bool done = false;
    if (done || getenv(childMark) != nullptr) {
        done = true;
        return;
    }
    done = true;
    // ALSOFT_DRIVERS would override the drivers line of the configuration file.
    unsetenv("ALSOFT_DRIVERS");
    setenv("ALSOFT_CONF", OpenALNullConfigPath().c_str(), 1);
}

void UseOpenALNullDeviceUnlessChosen(const std::string& nullConfigPath) {
    if (getenv("ALSOFT_CONF") == nullptr) {
        unsetenv("ALSOFT_DRIVERS");
        setenv("ALSOFT_CONF", nullConfigPath.c_str(), 1);
    }
}

std::string OpenALWaveConfig(const std::string& wavePath, int frequency) {
    return "[general]\ndrivers=wave\nfrequency=" + std::to_string(frequency) +
           "\nchannels=stereo\nsample-type=int16\ndither=false\n[wave]\nfile=" + wavePath + "\n";
}

koChildResult RunSelfWithOpenALConfig(const std::string& filter, const std::string& config) {
    koChildResult result;
    const std::string configPath = WriteConfig(config);
    const std::string outputPath = WriteConfig("");
    // If the fork fails, the exit code stays -1.
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen(outputPath.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0) {
            // _exit skips the static destructors copied from the parent, one of which would remove
            // the parent's null configuration file.
            _exit(126);
        }
        setenv("ALSOFT_CONF", configPath.c_str(), 1);
        unsetenv("ALSOFT_DRIVERS");
        setenv(childMark, "1", 1);
        const std::string filterArg = "--gtest_filter=" + filter;
        char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filterArg.c_str()),
                        const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        // A child killed by a signal reports 128 plus its number, as shells do: signal 11 gives
        // 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read only after the wait, when the child has written everything.
    std::ifstream in(outputPath);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    remove(configPath.c_str());
    remove(outputPath.c_str());
    return result;
}
