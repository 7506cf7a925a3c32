/*
 * Forks and executes the programs under test and gathers what they print, with helpers that search
 * that output and build a throwaway install for the programs to read. RunProgram handles a run in
 * one call: it feeds the input, reads until the output ends, then reaps the child. koDedicatedRun
 * leaves the child running between calls instead, so the process id, the descriptor and the
 * collected output are state shared by its waiting, typing and finishing methods. Both prepare the
 * child between fork and exec, where changes of directory, descriptors and environment leave the
 * test process as it was.
 */
#include "support/ProgramRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/OpenALTestDevice.h"

koProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input, const std::string& cwd, long maxFileBytes) {
    koProgramResult result;
    int outFds[2];
    int inFds[2];
    if (pipe(outFds) != 0 || pipe(inFds) != 0) {
        // The caller gets a default result here: empty output and exit code -1, which no program
        // that ran can give.
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // Obtained in the parent before the fork; the child uses it from its own copy of the memory.
    const std::string& nullSound = OpenALNullConfigPath();
    pid_t pid = fork();
    if (pid == 0) {
        UseOpenALNullDeviceUnlessChosen(nullSound);
        // The change of directory precedes execv, so a relative program path is looked up from
        // cwd. Status 126 tells of a failed preparation and 127 of a failed execv. _exit skips the
        // exit handlers and unflushed streams the child copied from the test process.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        dup2(inFds[0], 0);
        dup2(outFds[1], 1);
        dup2(outFds[1], 2);
        // A child still holding the writing end of its own standard input would not see end of
        // file there.
        close(inFds[1]);
        close(outFds[0]);
        if (maxFileBytes > 0) {
            // The signal's default action, as a user's shell gives it: the
            // program itself must turn a write past the limit into a failed
            // write (EFBIG), not be ended by it.
            signal(SIGXFSZ, SIG_DFL);
            // Soft and hard limit are equal, so an unprivileged program cannot raise its limit
            // again.
            const struct rlimit limit = {static_cast<rlim_t>(maxFileBytes),
                                         static_cast<rlim_t>(maxFileBytes)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(126);
            }
        }
        // The pointers refer to the strings in path and args, which live until execv replaces the
        // process; execv needs the null pointer at the end of the list.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // The client draws through the software GL driver, whose compiled
        // programs hold memory only their generated code reaches: the leak
        // checker cannot scan it, so it is left off in the client.
        if (path.size() >= 9 && path.compare(path.size() - 9, 9, "/tarnwick") == 0) {
            // The nine characters compared include the slash, so a path ending in "/tarnwickded"
            // does not get here. Options already set are kept: "a=1" becomes "a=1:detect_leaks=0".
            std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
            options += options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(inFds[0]);
    // With the parent's copy of the writing end open, the read loop below would not see the end of
    // the output.
    close(outFds[1]);
    if (!input.empty() && write(inFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "could not write the program's input";
    }
    close(inFds[1]);
    char buf[4096];
    ssize_t n;
    // Goes on until the last holder of the writing end closes it, including processes the program
    // itself started. Waiting for the child comes after this, since a program with much to print
    // would block on a full pipe and not exit.
    while ((n = read(outFds[0], buf, sizeof(buf))) > 0) {
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(outFds[0]);
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the resource usage of this one child along with its status; Linux counts
    // ru_maxrss in kilobytes.
    wait4(pid, &status, 0, &usage);
    result.maxResidentKb = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Copying the
// stream to its end does not depend on a reported size, which matters for the /proc files
// ThreadsNamed reads.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names come without the folder, and subfolders are listed too. A folder that cannot be opened
// gives an empty list. readdir has no fixed order, hence the sort.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa". An empty part matches at each position and at the end, three times in "ab".
int CountOccurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// Uses the first such line. sizeof counts the terminating null, so 1 is taken off to land on the
// first digit, and atoi stops at the full stop: "port 4021." gives 4021. The line should have
// arrived whole, since a number cut short is read as it stands.
int SpawnedServerPort(const std::string& output) {
    static const char line[] = "Server spawned on port ";
    const size_t at = output.find(line);
    return at != std::string::npos ? atoi(output.c_str() + at + sizeof(line) - 1) : -1;
}

// Each search starts after the end of the previous match, so parts may have other text between
// them but cannot overlap: "ab" then "ba" is not found in "aba". An empty list gives true.
bool AppearInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            return false;
        }
        at += part.size();
    }
    return true;
}

// Each line passes three steps whose order matters: a complaint word marks it, a machine-only word
// clears the mark, and the music test can set it again. A line with both "WARNING" and "GL_" is
// therefore dropped. Matching is case-sensitive.
std::vector<std::string> ComplaintLines(const std::string& output) {
    static const char* const complaints[] = {"WARNING",         "ERROR",     "Couldn't",  "couldn't",
                                             "Could not",       "could not", "not found", "defaulted",
                                             "Unknown command", "truncated"};
    static const char* const machineOnly[] = {"no gamma ramp", "GL_", "EXT_", "ALSA lib", "AL lib:"};
    std::vector<std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        bool complaint = false;
        for (const char* c : complaints) {
            complaint = complaint || line.find(c) != std::string::npos;
        }
        for (const char* m : machineOnly) {
            complaint = complaint && line.find(m) == std::string::npos;
        }
        // Matches a line that ends right after the colon and space, meaning that no name follows;
        // a line naming its music is left alone.
        const std::string noMusic = "plays music: ";
        complaint = complaint || (line.size() >= noMusic.size() &&
                                  line.compare(line.size() - noMusic.size(), noMusic.size(), noMusic) == 0);
        if (complaint) {
            found.push_back(line);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// After a first failure the remaining minizip calls are skipped through `ok`, but the loop still
// runs out and the archive is closed.
bool WritePk4(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        return false;
    }
    bool ok = true;
    for (const auto& m : members) {
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip(zf, m.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zf, m.second.data(), static_cast<unsigned>(m.second.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands first so that it runs even when `ok` is already false; the other way round,
    // a failed member would leave the archive open.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

const char* const SANDBOX_DEFAULT_MATERIAL = "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}";

// The folders have to exist before the pack and the loose files are written into them. Failures
// are recorded with EXPECT because gtest's ASSERT macros cannot be used in a constructor.
koProgramSandbox::koProgramSandbox() {
    // A writable array, since mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/tw_program_XXXXXX";
    const char* made = mkdtemp(pattern);
    root = made != nullptr ? made : "";
    basePath = root + "/data";
    base = basePath + "/base";
    savePath = root + "/save";
    gameSave = savePath + "/tarnwick";
    cd = root + "/cd";
    const std::string mkdir = "mkdir -p '" + base + "' '" + gameSave + "' '" + cd + "'";
    EXPECT_EQ(std::system(mkdir.c_str()), 0);
    EXPECT_TRUE(WritePk4(base + "/pak000.pk4", {{"readme.txt", "sample\n"}}));
    // The engine refuses to start without its default configuration.
    WriteBaseFile("default.cfg", "// sample install\n");
    // ... and the renderer without its default material.
    WriteBaseFile("materials/default.mtr", std::string(SANDBOX_DEFAULT_MATERIAL) + "\n");
}

koProgramSandbox::~koProgramSandbox() {
    // An empty root means no temporary folder was made, so there is nothing to remove.
    if (!root.empty()) {
        std::system(("rm -rf '" + root + "'").c_str());
    }
}

std::vector<std::string> koProgramSandbox::Args(const std::vector<std::string>& extra) const {
    // A server hosts on a port the system picks unless the caller names one:
    // tests run side by side, and other servers on the machine, hold the
    // few default ports.
    std::vector<std::string> all = {"+set",        "fs_basepath", basePath,      "+set",
                                    "fs_savepath", savePath,      "+set",        "fs_validateOfficialPaks",
                                    "0",           "+set",        "net_master0", "",
                                    "+set",        "net_port",    "-1"};
    // The caller's arguments go last, so a "+set" for one of these settings follows the default it
    // is meant to replace.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

koProgramResult koProgramSandbox::RunDedicated(const std::vector<std::string>& extra,
                                               const std::string& input) const {
#ifdef TW_TARNWICKDED_PATH
    return RunProgram(TW_TARNWICKDED_PATH, Args(extra), input, cd, maxFileBytes);
#else
    (void)extra;
    (void)input;
    ADD_FAILURE() << "the programs are not part of this build";
    return koProgramResult();
#endif
}

// An existing file is overwritten. The folder goes through the shell in single quotes, so
// relativePath must not contain one.
void koProgramSandbox::WriteBaseFile(const std::string& relativePath, const std::string& contents) const {
    const std::string path = base + "/" + relativePath;
    // "materials/default.mtr" gives the folder base + "/materials"; the slash added above
    // guarantees that rfind finds one.
    const std::string folder = path.substr(0, path.rfind('/'));
    EXPECT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // The temporary stream closes at the end of the statement, so the contents have been handed to
    // the system before a program is started.
    std::ofstream(path, std::ios::binary) << contents;
}

namespace {

// Runs in the forked child and ends it in each case: by becoming the program, with 126 when the
// working directory cannot be entered, or with 127 when execv fails or the build has no dedicated
// server. An empty `program` selects that server.
[[noreturn]] void ExecDedicated(const std::vector<std::string>& args, const std::string& cwd,
                                const std::string& program, const std::string& nullSound) {
#ifdef TW_TARNWICKDED_PATH
    UseOpenALNullDeviceUnlessChosen(nullSound);
    if (chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    const std::string path = program.empty() ? TW_TARNWICKDED_PATH : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // as in RunProgram: the software GL driver's memory is out of the leak checker's sight
    if (!program.empty()) {
        std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        options += options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    execv(path.c_str(), argv.data());
#else
    (void)args;
    (void)cwd;
    (void)program;
    (void)nullSound;
#endif
    _exit(127);
}

}  // namespace

// Finish sets pid to -1 once it has reaped the child, so a positive pid is still ours to signal.
// The test also matters because kill with -1 would reach every process the user may signal. The
// child is gone before `install`, a member, is destroyed and deletes the folders it ran in.
koDedicatedRun::~koDedicatedRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) {
        close(fd);
    }
    if (terminal >= 0) {
        close(terminal);
    }
}

// openpty puts the test's side in fd and the program's side in `terminal`. The parent keeps both,
// so the modes can still be read after the program has exited. False means that either the
// terminal or the fork failed.
bool koDedicatedRun::StartOnTerminal(const std::vector<std::string>& args) {
    if (openpty(&fd, &terminal, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    const std::string& nullSound = OpenALNullConfigPath();
    pid = fork();
    if (pid == 0) {
        close(fd);
        // a session of its own with this terminal as its controlling terminal,
        // so a typed Ctrl-C reaches the program
        if (login_tty(terminal) != 0) {
            _exit(125);
        }
        setenv("TERM", "xterm", 1);
        ExecDedicated(program.empty() ? install.Args(args) : args, install.cd, program, nullSound);
    }
    return pid > 0;
}

// There is no terminal in this kind of run: `terminal` stays -1, which Type and TerminalIsCooked
// test for.
bool koDedicatedRun::StartOnPipe(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const std::string& nullSound = OpenALNullConfigPath();
    pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        ExecDedicated(program.empty() ? install.Args(args) : args, install.cd, program, nullSound);
    }
    // The child must be left as the holder of the writing end, or its exit would not end the
    // output.
    close(fds[1]);
    fd = fds[0];
    return pid > 0;
}

namespace {

// Bounds in time are kept by the clock: a read returns as soon as anything
// is written, so a talkative program would use up a bound counted in reads
// long before its time.
std::chrono::steady_clock::time_point After(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool Before(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

}  // namespace

// Searches the output collected since the start, so text that arrived before the call is found at
// once. The wait ends early when the output ends.
bool koDedicatedRun::WaitFor(const std::string& text, int maxMilliseconds) {
    // Only the text's last length can complete it after a read.
    size_t searched = 0;
    for (const auto deadline = After(maxMilliseconds); Before(deadline);) {
        if (output.find(text, searched) != std::string::npos) {
            return true;
        }
        // Steps back by the text's length to catch a match split between two reads: with 100
        // characters searched for a text of 5, the next search starts at 95.
        searched = output.size() > text.size() ? output.size() - text.size() : 0;
        if (!ReadSome(20)) {
            break;
        }
    }
    // The last read may have completed the text just as the time ran out, so one more search
    // decides.
    return output.find(text) != std::string::npos;
}

void koDedicatedRun::ReadAvailable() {
    while (ReadSome(0)) {
    }
}

void koDedicatedRun::Type(const std::string& text) {
    if (terminal < 0) {
        ADD_FAILURE() << "typing needs a run on a terminal";
        return;
    }
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
}

void koDedicatedRun::CloseOutput() {
    if (fd >= 0) {
        close(fd);
        // With -1 the destructor does not close the descriptor again, and poll ignores a negative
        // one, so Finish can still wait for the process.
        fd = -1;
    }
}

// Output is read between the checks so that the program cannot hang on a full pipe while it shuts
// down. After -1 the child is still running and pid is kept, so a further Finish can wait again
// and the destructor can kill it.
int koDedicatedRun::Finish(int maxMilliseconds) {
    for (const auto deadline = After(maxMilliseconds); Before(deadline);) {
        // At end of output the read returns at once; the short pause keeps
        // the bound a bound in time while the process finishes exiting.
        if (!ReadSome(20)) {
            usleep(20 * 1000);
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Marks the child as reaped, since the system may now give its id to another process.
            // What it wrote last is then drained into `output`.
            pid = -1;
            while (ReadSome(0)) {
            }
            // A program ended by SIGINT, signal 2, gives 130.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

bool koDedicatedRun::TerminalIsCooked() const {
    struct termios modes;
    if (terminal < 0 || tcgetattr(terminal, &modes) != 0) {
        return false;
    }
    // Both flags must be set; a program that left just one of them on gives false.
    return (modes.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
}

// Linux lists each thread as a folder under /proc/<pid>/task, with its name and a line break in
// "comm". The kernel keeps at most 15 characters, so a longer name cannot match. A thread that
// ends during the scan reads as an empty name and is passed over.
std::vector<int> koDedicatedRun::ThreadsNamed(const std::string& name) const {
    std::vector<int> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string comm = ReadWholeFile(tasks + "/" + entry->d_name + "/comm");
        if (comm == name + "\n") {
            found.push_back(std::atoi(entry->d_name));
        }
    }
    closedir(dir);
    return found;
}

// The result tells the caller whether to go on reading. A wait that ran out gives true, as more
// may come; with a timeout of 0 the same case gives false, which ends the draining loops. End of
// output or a read error gives false too.
bool koDedicatedRun::ReadSome(int timeout) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout) <= 0) {
        return timeout > 0;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) {
        return false;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] != '\r') {
            output += buf[i];
        }
    }
    return true;
}
