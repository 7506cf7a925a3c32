#ifndef TW_TESTS_SUPPORT_OPENALTESTDEVICE_H
#define TW_TESTS_SUPPORT_OPENALTESTDEVICE_H

// Points OpenAL Soft at one of its own backends through an ALSOFT_CONF file
// written for the test, so no test touches the machine's sound devices.
// OpenAL Soft reads its configuration once per process, before its first
// device call; a test that needs another backend runs itself as a child.

#include <string>

// The "null" backend, unless this process is a child started by
// RunSelfWithOpenALConfig (which keeps the configuration it was given).
// Call before the process's first OpenAL call; later calls do nothing.
void UseOpenALNullDevice();

// In a program this test starts (after fork, before exec): the "null"
// backend unless the test chose a configuration in ALSOFT_CONF. The
// machine may have no sound device, which the client cannot start without.
// Call OpenALNullConfigPath before forking.
const std::string& OpenALNullConfigPath();
void UseOpenALNullDeviceUnlessChosen(const std::string& nullConfigPath);

// A configuration for the wave-file backend writing 16-bit stereo at
// `frequency` into `wavePath`.
std::string OpenALWaveConfig(const std::string& wavePath, int frequency);

struct koChildResult {
    std::string output;
    int exitCode = -1;
};

// Runs one test of this test program (`filter`, usually a DISABLED_ test,
// which runs only when asked for) in a new process whose OpenAL reads
// `config`; waits for it and returns what it printed and its exit code.
koChildResult RunSelfWithOpenALConfig(const std::string& filter, const std::string& config);

#endif
