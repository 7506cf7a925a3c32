#ifndef TW_TESTS_SUPPORT_PROGRAMRUNNER_H
#define TW_TESTS_SUPPORT_PROGRAMRUNNER_H

// Runs the engine's programs from whole-program tests: a temporary install
// with its own base, save and working folders, and a runner that captures
// everything the program prints and its exit code.

#include <string>
#include <utility>
#include <vector>

struct koProgramResult {
    std::string output;  // standard output and error, interleaved as written
    int exitCode = -1;   // 128 + the signal number when a signal ended it
};

// Starts the program with the arguments in `cwd` (unless empty), feeds it
// `input` on standard input, then end of file, and waits for it to end.
koProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input = "", const std::string& cwd = "");

std::string ReadWholeFile(const std::string& path);
int CountOccurrences(const std::string& text, const std::string& part);
// True when the parts appear in the text in this order.
bool AppearInOrder(const std::string& text, const std::vector<std::string>& parts);

// Writes a pk4 (zip) archive with the given members.
bool WritePk4(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members);

// A temporary install: <root>/data/base holds one small pk4, which makes it a
// base folder of its own; saves go to <root>/save; the programs run in
// <root>/cd, so nothing of the repository's own base folder shows through.
class koProgramSandbox {
public:
    koProgramSandbox();
    ~koProgramSandbox();
    koProgramSandbox(const koProgramSandbox&) = delete;
    koProgramSandbox& operator=(const koProgramSandbox&) = delete;

    // The settings that point the engine at this install, then `extra`.
    std::vector<std::string> Args(const std::vector<std::string>& extra) const;
    koProgramResult RunDedicated(const std::vector<std::string>& extra, const std::string& input = "") const;
    // Writes a loose file below the base game folder.
    void WriteBaseFile(const std::string& relativePath, const std::string& contents) const;

    std::string root;
    std::string basePath;  // the fs_basepath value
    std::string base;      // the base game folder inside it
    std::string savePath;  // the fs_savepath value
    std::string gameSave;  // the default game folder under the save path
    std::string cd;        // the working directory
};

#endif
