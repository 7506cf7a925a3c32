#ifndef TW_TESTS_SUPPORT_PROGRAMRUNNER_H
#define TW_TESTS_SUPPORT_PROGRAMRUNNER_H

// Runs the engine's programs from whole-program tests: a temporary install
// with its own base, save and working folders, and a runner that captures
// everything the program prints and its exit code.

#include <string>
#include <utility>
#include <vector>

#include "support/FilesIn.h"

struct koProgramResult {
    std::string output;      // standard output and error, interleaved as written
    int exitCode = -1;       // 128 + the signal number when a signal ended it
    long maxResidentKb = 0;  // the program's peak resident memory
};

// Starts the program with the arguments in `cwd` (unless empty), feeds it
// `input` on standard input, then end of file, and waits for it to end.
// With `maxFileBytes` above 0 no file the program writes grows past that
// size, and SIGXFSZ has its default action (ending the program) unless the
// program ignores it: a write beyond the limit is then a failed write, as on
// a full disk.
koProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input = "", const std::string& cwd = "", long maxFileBytes = 0);

std::string ReadWholeFile(const std::string& path);
int CountOccurrences(const std::string& text, const std::string& part);
// True when the parts appear in the text in this order.
bool AppearInOrder(const std::string& text, const std::vector<std::string>& parts);
// Lines of the output that tell of something wrong or missing, or that only
// a developer should see (a configuration line the command buffer did not
// know, a print cut short, a map that plays no loading music). The display
// of a virtual X server has no gamma ramp and lacks GL extensions, and the
// sound library may find no device: that is the machine, not the data.
std::vector<std::string> ComplaintLines(const std::string& output);
// The lines, each ended by a line break.
std::string Joined(const std::vector<std::string>& lines);
// The port of the server's "Server spawned on port N." line, or -1.
int SpawnedServerPort(const std::string& output);

// Writes a pk4 (zip) archive with the given members.
bool WritePk4(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members);

// The default material every sandbox holds; its only declaration.
extern const char* const SANDBOX_DEFAULT_MATERIAL;

// A temporary install: <root>/data/base holds one small pk4, which makes it a
// base folder of its own; saves go to <root>/save; the programs run in
// <root>/cd, so nothing of the repository's own base folder shows through.
class koProgramSandbox {
public:
    koProgramSandbox();
    ~koProgramSandbox();
    koProgramSandbox(const koProgramSandbox&) = delete;
    koProgramSandbox& operator=(const koProgramSandbox&) = delete;

    // The settings that point the engine at this install, with no master
    // server to look up (a name lookup leaves the machine and holds a server
    // up until it fails) and a server port the system picks, then `extra`.
    std::vector<std::string> Args(const std::vector<std::string>& extra) const;
    koProgramResult RunDedicated(const std::vector<std::string>& extra, const std::string& input = "") const;
    // Writes a loose file below the base game folder.
    void WriteBaseFile(const std::string& relativePath, const std::string& contents) const;

    std::string root;
    std::string basePath;   // the fs_basepath value
    std::string base;       // the base game folder inside it
    std::string savePath;   // the fs_savepath value
    std::string gameSave;   // the default game folder under the save path
    std::string cd;         // the working directory
    long maxFileBytes = 0;  // RunDedicated's limit on the size of any file written, 0 for none
};

// tarnwickded running while a test talks to it: output read from a
// pseudo-terminal or a pipe, input typed, signals sent. Every wait is bounded;
// nothing sleeps beyond short polls. A run still going at the end is killed.
class koDedicatedRun {
public:
    koDedicatedRun() = default;
    ~koDedicatedRun();
    koDedicatedRun(const koDedicatedRun&) = delete;
    koDedicatedRun& operator=(const koDedicatedRun&) = delete;

    // Standard input and output on a pseudo-terminal that is the program's
    // controlling terminal, as from an interactive shell.
    bool StartOnTerminal(const std::vector<std::string>& args);
    // Standard input from /dev/null and output into a pipe, as under CI.
    bool StartOnPipe(const std::vector<std::string>& args);

    // Reads output until it holds `text` (true) or the time runs out.
    bool WaitFor(const std::string& text, int maxMilliseconds = 20000);
    // Reads the output already written, without waiting: a test busy on the
    // network keeps a talkative program from blocking on a full pipe.
    void ReadAvailable();
    // Writes to the program's terminal (or nothing, on a pipe).
    void Type(const std::string& text);
    // Closes the test's end of the output pipe: the program's next write
    // finds no reader.
    void CloseOutput();
    // Waits for the process to end and returns its exit status: 128 + the
    // signal number when a signal ended it, -1 when it did not end in time.
    int Finish(int maxMilliseconds = 20000);

    // The terminal's line mode and echo as the program left them (StartOnTerminal only).
    bool TerminalIsCooked() const;
    // The program's threads' system identifiers whose name is `name`.
    std::vector<int> ThreadsNamed(const std::string& name) const;

    koProgramSandbox install;
    // The program to start; empty for tarnwickded. Arguments are passed as
    // they are given (the sandbox's settings are added for tarnwickded only).
    std::string program;
    int pid = -1;
    std::string output;  // with the terminal's CR LF made LF

private:
    bool ReadSome(int timeout);

    int fd = -1;
    int terminal = -1;  // the pseudo-terminal's program side, kept open to read its modes
};

#endif
