#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Common.h"
#include "library/Str.h"
#include "sys/posix/posix_public.h"

static const int siglist[] = {SIGHUP, SIGQUIT, SIGILL,  SIGTRAP, SIGIOT, SIGBUS,
                              SIGFPE, SIGSEGV, SIGPIPE, SIGABRT, -1};
static const char* const signames[] = {"SIGHUP", "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGIOT",
                                       "SIGBUS", "SIGFPE",  "SIGSEGV", "SIGPIPE", "SIGABRT"};

static char fatalError[1024];
static volatile sig_atomic_t double_fault = 0;
static volatile sig_atomic_t watchdogCode = 0;

// Seconds the orderly quit started by a signal may take before the process
// ends anyway (a crash inside a lock holder can leave the quit hanging).
static const unsigned int SIGNAL_QUIT_TIMEOUT = 10;

static void Posix_QuitWatchdog(int) {
    static const char text[] = "shutdown after signal timed out, bailing out\n";
    ssize_t unused = write(STDOUT_FILENO, text, sizeof(text) - 1);
    (void)unused;
    _exit(watchdogCode ? watchdogCode : 1);
}

static void sig_handler(int signum, siginfo_t* info, void*) {
    if (double_fault) {
        Sys_Printf("double fault %s, bailing out\n", strsignal(signum));
        Posix_Exit(signum);
    }
    double_fault = 1;

    Sys_Printf("signal caught: %s\nsi_code %d\n", strsignal(signum), info ? info->si_code : 0);
    if (fatalError[0]) {
        Sys_Printf("Was in fatal error shutdown: %s\n", fatalError);
    }
    Sys_Printf("Trying to exit gracefully..\n");

    Posix_SetExit(signum);

    watchdogCode = signum;
    struct sigaction alarmAction;
    memset(&alarmAction, 0, sizeof(alarmAction));
    alarmAction.sa_handler = Posix_QuitWatchdog;
    sigemptyset(&alarmAction.sa_mask);
    sigaction(SIGALRM, &alarmAction, nullptr);
    alarm(SIGNAL_QUIT_TIMEOUT);

    common->Quit();
    // Quit ends in Sys_Quit; an engine that returns from it still exits.
    Posix_Exit(signum);
}

static void Sys_FPE_handler(int, siginfo_t*, void*) {
    Sys_Printf("FPE\n");
}

void Posix_InitSigs() {
    fatalError[0] = '\0';

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = sig_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;

    for (int i = 0; siglist[i] != -1; i++) {
        if (siglist[i] == SIGFPE) {
            action.sa_sigaction = Sys_FPE_handler;
            if (sigaction(siglist[i], &action, nullptr) != 0) {
                Sys_Printf("Failed to set SIGFPE handler: %s\n", strerror(errno));
            }
            action.sa_sigaction = sig_handler;
        } else if (sigaction(siglist[i], &action, nullptr) != 0) {
            Sys_Printf("Failed to set %s handler: %s\n", signames[i], strerror(errno));
        }
    }

    // a program in the background of its terminal must not be stopped
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
}

void Posix_ClearSigs() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int i = 0; siglist[i] != -1; i++) {
        if (sigaction(siglist[i], &action, nullptr) != 0) {
            Sys_Printf("Failed to reset %s handler: %s\n", signames[i], strerror(errno));
        }
    }
}

void Sys_SetFatalError(const char* text) {
    koStr::Copynz(fatalError, text ? text : "", sizeof(fatalError));
}

bool Posix_InFatalError() {
    return fatalError[0] != '\0';
}
