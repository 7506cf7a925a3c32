/*
 * Runs a private Xvfb process for the tests. Start forks the server, reads the display number it
 * reports through a pipe and then points DISPLAY at it; Stop ends the process and restores the
 * variable. SharedXvfb wraps one such server for the whole test program, while
 * KeepThreadLocalLibrariesLoaded works on the loaded libraries and shares no state with the
 * server.
 */
#include "support/Xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

bool koXvfb::Start() {
    if (pid > 0) {
        return true;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        error = "fork failed";
        return false;
    }
    if (child == 0) {
        // the server goes when the test program goes, however it ends
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would follow, but the child
        // would already have another parent. Comparing with the id taken before the fork catches
        // that.
        if (getppid() != parent) {
            _exit(126);
        }
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // The write end stays open across the exec, because pipe sets no close-on-exec flag, so
        // the server can be given its number.
        std::string fd = std::to_string(fds[1]);
        if (resetsWhenIdle) {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "+extension",
                   "GLX", "-nolisten", "tcp", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "+extension",
                   "GLX", "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    // While the parent held this end, a server that exits early would not show as end of file, and
    // the loop below would wait out its timeout.
    close(fds[1]);
    pid = child;

    // The server writes its display number once it accepts connections.
    std::string number;
    bool done = false;
    while (!done) {
        struct pollfd p = {fds[0], POLLIN, 0};
        // The 20 s apply to each byte waited for, not to the whole start.
        if (poll(&p, 1, 20000) != 1) {
            error = "Xvfb did not report a display within 20 s";
            break;
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n != 1) {
            error = "Xvfb ended before it reported a display (is it installed?)";
            break;
        }
        if (c == '\n') {
            done = true;
        } else {
            number += c;
        }
    }
    close(fds[0]);
    // Display is still empty at this point, so Stop ends and reaps the child without touching
    // DISPLAY.
    if (!done || number.empty()) {
        Stop();
        return false;
    }
    display = ":" + number;
    const char* old = getenv("DISPLAY");
    // Kept apart from the value so that a variable that was unset is unset again, not left as an
    // empty string.
    hadDisplay = old != nullptr;
    savedDisplay = old != nullptr ? old : "";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return true;
}

void koXvfb::Stop() {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (!display.empty()) {
        if (hadDisplay) {
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    display.clear();
}

koXvfb* SharedXvfb(std::string* error) {
    static std::unique_ptr<koXvfb> server;
    static bool tried = false;
    static std::string reason;
    if (!tried) {
        // Set before the attempt, so a failure is remembered too: later calls return null with the
        // same reason and do not start over.
        tried = true;
        server.reset(new koXvfb);
        if (!server->Start()) {
            reason = server->error;
            server.reset();
        }
    }
    if (server == nullptr && error != nullptr) {
        *error = reason;
    }
    return server.get();
}

void KeepThreadLocalLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // Module id 0 means the library has no thread-local storage. The main program is
            // listed with an empty name, which is no file to open.
            if (info->dlpi_tls_modid != 0 && info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                // The handle is never closed: that is what keeps the library.
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            // Zero tells dl_iterate_phdr to go on to the next library.
            return 0;
        },
        nullptr);
}
