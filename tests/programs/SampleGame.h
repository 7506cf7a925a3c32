#ifndef TW_TESTS_PROGRAMS_SAMPLEGAME_H
#define TW_TESTS_PROGRAMS_SAMPLEGAME_H

// What whole-program tests of the sample game share: the map they play and
// the settings that point a program at the build's own packed sample data
// and compiled maps, with its saves kept in a test's sandbox.

#include <string>
#include <vector>

#include "support/ProgramRunner.h"

// The map the tests host, play, save and record.
constexpr const char* TW_SAMPLE_MAP = "sample_room";

// The build's base folder; saves in `install`; no master server lookups.
inline std::vector<std::string> SampleGameArgs(const koProgramSandbox& install,
                                               const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "+set",        "fs_basepath",    TW_BINARY_DIR, "+set",
        "fs_savepath", install.savePath, "+set",        "fs_validateOfficialPaks",
        "0",           "+set",           "net_master0", ""};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The client in a small window, so software GL keeps up with the tics.
inline std::vector<std::string> SampleClientArgs(const koProgramSandbox& install,
                                                 const std::vector<std::string>& extra) {
    std::vector<std::string> args =
        SampleGameArgs(install, {"+set", "r_fullscreen", "0", "+set", "r_windowWidth", "320", "+set",
                                 "r_windowHeight", "240", "+set", "com_wipeSeconds", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

#endif
