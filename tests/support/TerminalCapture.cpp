/*
 * Sends console output to a temporary file and reads it back as a string.
 */
#include "support/TerminalCapture.h"

#include "sys/posix/posix_public.h"

TerminalCapture::TerminalCapture(int inputFd) : file(tmpfile()) {
    Posix_SetConsoleFiles(inputFd, file);
}

TerminalCapture::~TerminalCapture() {
    Posix_SetConsoleFiles(-1, nullptr);
    fclose(file);
}

std::string TerminalCapture::Text() {
    fflush(file);
    std::string out;
    // Reading through to end of file also leaves later output appending.
    rewind(file);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0) {
        out.append(buf, n);
    }
    return out;
}
