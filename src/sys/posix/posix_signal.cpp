#include <pthread.h>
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

// Ctrl-C and a plain kill keep their default action, ending the process at
// once. Mends a fault: the terminal stayed without echo and line editing
// after them, so it is given back first.
static const int interruptList[] = {SIGINT, SIGTERM, -1};
static const char* const interruptNames[] = {"SIGINT", "SIGTERM"};

// Signals that only ever come from outside; no thread but the main one takes them.
static const int outsideOnlyList[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, -1};

static char fatalError[1024];
static volatile sig_atomic_t brokenPipeIgnored = 0;
static volatile sig_atomic_t double_fault = 0;
static volatile sig_atomic_t watchdogCode = 0;

// The thread that may shut the engine down: the one that installed the handlers.
static pthread_t mainThread;
static volatile sig_atomic_t mainThreadKnown = 0;

// A signal another thread took, passed on to the main thread with its code.
static volatile sig_atomic_t handoffSignal = 0;
static volatile sig_atomic_t handoffCode = 0;
static volatile sig_atomic_t handoffOutside = 0;

// A thread that faulted waits here for the end of the process; joining it
// would never return.
static volatile sig_atomic_t parkedThreadKnown = 0;
static pthread_t parkedThread;

// A quit asked for by a signal and not yet begun by the main loop.
static volatile sig_atomic_t quitRequest = 0;
static volatile sig_atomic_t quitRequestCode = 0;

// Seconds the orderly quit started by a signal may take before the process
// ends anyway (a crash inside a lock holder can leave the quit hanging).
static const unsigned int SIGNAL_QUIT_TIMEOUT = 10;

static void Posix_QuitWatchdog(int) {
    static const char text[] = "shutdown after signal timed out, bailing out\n";
    Posix_RestoreTerminalNow();
    ssize_t unused = write(STDOUT_FILENO, text, sizeof(text) - 1);
    (void)unused;
    _exit(watchdogCode ? watchdogCode : 1);
}

static void Posix_ArmQuitWatchdog(int signum) {
    watchdogCode = signum;
    struct sigaction alarmAction;
    memset(&alarmAction, 0, sizeof(alarmAction));
    alarmAction.sa_handler = Posix_QuitWatchdog;
    sigemptyset(&alarmAction.sa_mask);
    sigaction(SIGALRM, &alarmAction, nullptr);
    alarm(SIGNAL_QUIT_TIMEOUT);
}

static bool Posix_OnMainThread() {
    return !mainThreadKnown || pthread_equal(pthread_self(), mainThread);
}

// Sent by another process (kill, sigqueue, tgkill from outside) rather than
// raised by this thread's own fault, abort or raise.
static bool Posix_SentFromOutside(const siginfo_t* info) {
    if (!info || info->si_code > 0) {
        return false;
    }
    return info->si_code != SI_TKILL || info->si_pid != getpid();
}

static void Posix_PrintCaught(int signum, int code) {
    Sys_Printf("signal caught: %s\nsi_code %d\n", strsignal(signum), code);
    if (fatalError[0]) {
        Sys_Printf("Was in fatal error shutdown: %s\n", fatalError);
    }
    Sys_Printf("Trying to exit gracefully..\n");
}

// Records a quit for the main loop to run between frames, where no frame is
// half done. Gives the terminal its echo back at once.
static void Posix_RequestQuit(int signum, int code) {
    Posix_RestoreTerminalNow();
    double_fault = 1;
    quitRequestCode = code;
    quitRequest = signum;
    Posix_ArmQuitWatchdog(signum);
}

static void sig_handler(int signum, siginfo_t* info, void*) {
    int code = info ? info->si_code : 0;
    bool outside = Posix_SentFromOutside(info);

    if (!Posix_OnMainThread()) {
        // The main thread may be in the middle of a frame: shutting the engine
        // down under it frees what it is using. It takes the signal instead.
        handoffCode = code;
        handoffOutside = outside;
        handoffSignal = signum;
        pthread_kill(mainThread, signum);
        if (outside) {
            return;
        }
        // This thread's own fault: it cannot go on, and nothing may join it.
        parkedThread = pthread_self();
        parkedThreadKnown = 1;
        while (true) {
            pause();
        }
    }
    if (handoffSignal == signum) {
        code = handoffCode;
        outside = handoffOutside;
        handoffSignal = 0;
    }
    if (signum == SIGPIPE) {
        // Output nobody reads: every later print would raise the signal
        // again inside its own handler. Writes fail quietly from here on,
        // through the orderly quit and the exit, which still reports it.
        struct sigaction ignore;
        memset(&ignore, 0, sizeof(ignore));
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        brokenPipeIgnored = 1;
    }

    if (double_fault) {
        Sys_Printf("double fault %s, bailing out\n", strsignal(signum));
        Posix_Exit(signum);
    }
    if (outside) {
        // Nothing is broken here: the engine may finish its frame first,
        // instead of being torn down under whatever the signal interrupted.
        Posix_RequestQuit(signum, code);
        return;
    }
    double_fault = 1;

    Posix_PrintCaught(signum, code);
    Posix_SetExit(signum);
    Posix_ArmQuitWatchdog(signum);

    common->Quit();
    // Quit ends in Sys_Quit; an engine that returns from it still exits.
    Posix_Exit(signum);
}

static void Posix_InterruptHandler(int signum) {
    Posix_RestoreTerminalNow();
    signal(signum, SIG_DFL);
    raise(signum);
}

static void Sys_FPE_handler(int, siginfo_t*, void*) {
    Sys_Printf("FPE\n");
}

void Posix_InitSigs() {
    fatalError[0] = '\0';
    mainThread = pthread_self();
    mainThreadKnown = 1;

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

    struct sigaction interrupt;
    memset(&interrupt, 0, sizeof(interrupt));
    interrupt.sa_handler = Posix_InterruptHandler;
    sigemptyset(&interrupt.sa_mask);
    for (int i = 0; interruptList[i] != -1; i++) {
        if (sigaction(interruptList[i], &interrupt, nullptr) != 0) {
            Sys_Printf("Failed to set %s handler: %s\n", interruptNames[i], strerror(errno));
        }
    }

    // a program in the background of its terminal must not be stopped
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    // Mends a fault: a write past the user's limit on file size ended the
    // program. It is a failed write, as on a full disk: the writer is told,
    // the old file stays and no temporary is left.
    signal(SIGXFSZ, SIG_IGN);
}

void Posix_ClearSigs() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int i = 0; siglist[i] != -1; i++) {
        if (siglist[i] == SIGPIPE && brokenPipeIgnored) {
            continue;
        }
        if (sigaction(siglist[i], &action, nullptr) != 0) {
            Sys_Printf("Failed to reset %s handler: %s\n", signames[i], strerror(errno));
        }
    }
    for (int i = 0; interruptList[i] != -1; i++) {
        if (sigaction(interruptList[i], &action, nullptr) != 0) {
            Sys_Printf("Failed to reset %s handler: %s\n", interruptNames[i], strerror(errno));
        }
    }
}

void Posix_AddOutsideOnlySignals(sigset_t* set) {
    for (int i = 0; outsideOnlyList[i] != -1; i++) {
        sigaddset(set, outsideOnlyList[i]);
    }
}

bool Posix_IsParkedThread(uintptr_t handle) {
    return parkedThreadKnown && pthread_equal(parkedThread, static_cast<pthread_t>(handle));
}

void Posix_QuitOnRequest() {
    static bool quitting = false;
    const int signum = quitRequest;
    if (signum == 0 || quitting) {
        return;
    }
    quitting = true;
    Posix_PrintCaught(signum, quitRequestCode);
    Posix_SetExit(signum);
    common->Quit();
    Posix_Exit(signum);
}

void Sys_SetFatalError(const char* text) {
    koStr::Copynz(fatalError, text ? text : "", sizeof(fatalError));
}

bool Posix_InFatalError() {
    return fatalError[0] != '\0';
}
