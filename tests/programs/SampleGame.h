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
    std::vector<std::string> args = {"+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath",
                                     install.savePath, "+set", "fs_validateOfficialPaks", "0", "+set",
                                     "net_master0", "",
                                     // a port the system picks, unless the caller names one: programs of
                                     // tests run side by side took the few default ports from each other
                                     "+set", "net_port", "-1"};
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

// Starts `server` as a LAN dedicated server of `map` with the extra
// settings (given before the spawn). The port it took, once it has said that
// it sends no heartbeats; 0 when it did not get that far.
inline int StartSampleServer(koDedicatedRun& server, const std::vector<std::string>& extra,
                             const char* map = TW_SAMPLE_MAP) {
    std::vector<std::string> settings = {"+set", "net_LANServer", "1"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    settings.insert(settings.end(), {"+spawnServer", map});
    if (!server.StartOnPipe(SampleGameArgs(server.install, settings)) ||
        !server.WaitFor("Not sending heartbeats\n")) {
        return 0;
    }
    const int port = SpawnedServerPort(server.output);
    return port > 0 ? port : 0;
}

#endif
