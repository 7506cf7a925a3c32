#ifndef TW_TESTS_SUPPORT_TERMINALCAPTURE_H
#define TW_TESTS_SUPPORT_TERMINALCAPTURE_H

#include <cstdio>
#include <string>

// Terminal output goes to a scratch file for the capture's lifetime;
// inputFd, when given, stands in for the terminal's input.
class TerminalCapture {
public:
    explicit TerminalCapture(int inputFd = -1);
    ~TerminalCapture();
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    // Everything written so far.
    std::string Text();

private:
    FILE* file;
};

#endif
