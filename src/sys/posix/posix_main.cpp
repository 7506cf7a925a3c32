/*
 * Handles process start-up, the background tic thread, process exit, launching of other programs,
 * default paths and directory listing on POSIX systems. Posix_EarlyInit must run before
 * Posix_LateInit, because it clears the thread record that the later step fills. The tic thread
 * sleeps towards 16 ms clock boundaries and runs the async work once for each boundary passed.
 * Sys_Quit and Sys_Error both end in Posix_Exit, which undoes the terminal and signal set-up,
 * stops the thread and may hand the process to a stored command. The path functions return static
 * storage, so a later call can change an earlier result.
 */
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/List.h"
#include "library/Str.h"
#include "sys/linux/glimp.h"
#include "sys/posix/posix_public.h"
#include "sys/sys_local.h"

static const char* const BASE_GAMEDIR = "base";
static const char* const DEFAULT_BASEPATH = "/usr/local/games/tarnwick";
static const char* const SAVE_PATH_FORMAT = "%s/.local/share/morvane";
static const char* const URL_SCRIPT = "openurl.sh";

// Holds 0 until Posix_LateInit writes the real process id.
static koCVar com_pid("com_pid", "0", CVF_SYSTEM | CVF_INTEGER | CVF_INIT, "process id");

// A threadHandle of 0 means that no tic thread is running; both the start and the exit code decide
// by it.
static xthreadInfo asyncThread;
// Command to run in place of this process at exit; an empty string means none.
static char exit_spawn[1024];
// Exit code that overrides the caller's; 0 means that no override was set, so an override can't
// force success.
static std::atomic<int> set_exit{0};
static koStr basepath;
static koStr savepath;
static char exePathBuffer[1024];
static char cwdBuffer[256];
// Goes true once a URL has been queued together with a quit and is not cleared again, so repeated
// clicks during shutdown start nothing more.
static bool quit_spamguard = false;

/*
==============================================================
Start-up
==============================================================
*/

void Posix_EarlyInit() {
    // Must come before the thread starts: clearing the record later would lose the handle that
    // Posix_Exit needs to stop it.
    memset(&asyncThread, 0, sizeof(asyncThread));
    exit_spawn[0] = '\0';
    Posix_InitSigs();
    // the clock's base second
    Sys_Milliseconds();
    Posix_InitPThreads();
}

void Posix_LateInit() {
    Posix_InitConsoleInput();
    com_pid.SetInteger(getpid());
    common->Printf("pid: %d\n", com_pid.GetInteger());
    common->Printf("%d MB System Memory\n", Sys_GetSystemRam());
#ifndef TW_DEDICATED
    common->Printf("%d MB Video Memory\n", Sys_GetVideoRam());
#endif
    // Started last, since the tics run alongside this thread from here on and the steps above are
    // then already done.
    Posix_StartAsyncThread();
}

void Sys_Init() {}

bool Sys_AlreadyRunning() {
    return false;
}

void Sys_DoPreferences() {}

void Sys_Shutdown() {
    GLimp_CloseDisplay();
    // Sys_DefaultBasePath and Sys_DefaultSavePath return pointers into these strings, so such
    // pointers must not be used after this.
    basepath.Clear();
    savepath.Clear();
    Posix_Shutdown();
}

/*
==============================================================
The asynchronous tic thread
==============================================================
*/

void Posix_AsyncTicRound(int& ticCount, const posixTicDriver_t& driver) {
    int now = driver.milliseconds();
    // Sleeps to the last millisecond of the current 16 ms tic. At now = 100, now & 15 is 4 and the
    // wait is 11 ms, ending at 111; the next round finds a wait of 0 and sleeps 1 ms more, to 112,
    // where tic 7 begins.
    int wait = 15 - (now & 15);
    if (wait > 0) {
        driver.sleepMicroseconds(wait * 1000);
    } else {
        // In the tic's last millisecond, sleep into the next one. Mends a
        // fault: polling the clock until the boundary kept an idle server busy
        // 1 ms in every 16.
        driver.sleepMicroseconds(1000);
    }
    // The clock is read again because a sleep may last longer than asked. With ticCount at 10 and
    // a time of 208 ms, target is 13 and three tics run to catch up; if no boundary was passed,
    // none runs.
    int target = driver.milliseconds() >> 4;
    while (ticCount < target) {
        ticCount++;
        driver.runTic();
    }
}

static void Posix_TicSleep(int usec) {
    // The sleep is the thread's cancellation point; nowhere else may it be cut
    // off, since the tic itself holds the global lock.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    usleep(static_cast<useconds_t>(usec));
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

// One tic: the common code's async work runs first, and then the event is raised for whoever waits
// on it, so a woken waiter finds that work done.
static void Posix_RunAsyncTic() {
    common->Async();
    Sys_TriggerEvent(TRIGGER_EVENT_ONE);
}

// Static rather than on the thread's stack: cancellation unwinds the thread's
// frames without their epilogues (see Posix_ThreadStart).
static const posixTicDriver_t asyncTicDriver = {Sys_Milliseconds, Posix_TicSleep, Posix_RunAsyncTic};
static int asyncTicCount;

unsigned int Sys_AsyncThread(void*) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // Counting starts at the current tic, not at 0; otherwise the first round would run one tic
    // for every 16 ms already on the clock.
    asyncTicCount = Sys_Milliseconds() >> 4;
    while (true) {
        Posix_AsyncTicRound(asyncTicCount, asyncTicDriver);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        // Takes a pending cancel request between rounds, when no tic is in progress. Cancelling is
        // switched off again straight after, so the tics can't be cut short.
        pthread_testcancel();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    return 0;
}

// Creates the thread only while the handle is 0, so a second call can't start a second tic source
// or overwrite the handle of the first.
void Posix_StartAsyncThread() {
    if (asyncThread.threadHandle == 0) {
        Sys_CreateThread(Sys_AsyncThread, nullptr, THREAD_NORMAL, asyncThread, "Async", g_threads,
                         &g_thread_count);
    } else {
        common->Printf("Async thread already running\n");
    }
    common->Printf("Async thread started\n");
}

/*
==============================================================
Exit
==============================================================
*/

void Posix_SetExit(int ret) {
    set_exit = ret;
}

// Keeps only as much of the command as exit_spawn holds; a later call replaces an earlier command.
void Posix_SetExitSpawn(const char* exeName) {
    koStr::Copynz(exit_spawn, exeName, sizeof(exit_spawn));
}

// Picks the final code: a non-zero set_exit wins over everything else. After Posix_SetExit(3),
// even Sys_Quit, which passes 0, ends the process with 3.
static int Posix_ExitCode(int ret) {
    if (set_exit != 0) {
        return set_exit;
    }
    // A quit taken while a fatal error was being handled still reports failure.
    if (ret == 0 && Posix_InFatalError()) {
        return 1;
    }
    return ret;
}

void Posix_Exit(int ret) {
    static std::atomic<bool> exiting{false};
    // The exchange reads and sets the flag in one step, so just one caller gets past it even when
    // two threads exit at the same moment.
    if (exiting.exchange(true)) {
        // Re-entered from a failure inside the exit steps, or from a second
        // thread: the first exit owns the clean-up.
        int code = Posix_ExitCode(ret);
        // _exit skips the atexit handlers and static destructors that the first exit may be
        // running. A code of 0 becomes 1, so a re-entered exit never reports success.
        _exit(code != 0 ? code : 1);
    }
    // The terminal and signals are put back before anything is spawned, so the next program does
    // not inherit this one's settings.
    Posix_RestoreTerminal();
    Posix_ClearSigs();
    if (asyncThread.threadHandle != 0) {
        if (pthread_equal(pthread_self(), static_cast<pthread_t>(asyncThread.threadHandle))) {
            // The tic thread cannot join itself; leaving the process ends it.
            asyncThread.threadHandle = 0;
        } else {
            Sys_DestroyThread(asyncThread);
        }
    }
    if (exit_spawn[0]) {
        // Does not return: with doFork false, both ways through Sys_DoStartProcess end in exec or
        // _exit. The exit call below is thus reached only when no command is stored.
        Sys_DoStartProcess(exit_spawn, false);
    }
    exit(Posix_ExitCode(ret));
}

void Sys_Quit() {
    Posix_Exit(EXIT_SUCCESS);
}

// Prints the message before leaving, because Posix_Exit does not return. The failure code still
// gives way to one set by Posix_SetExit.
void Sys_Error(const char* fmt, ...) {
    va_list argptr;
    Sys_Printf("Sys_Error: ");
    va_start(argptr, fmt);
    Sys_VPrintf(fmt, argptr);
    va_end(argptr);
    Sys_Printf("\n");
    Posix_Exit(EXIT_FAILURE);
}

/*
==============================================================
Other programs
==============================================================
*/

void Sys_DoStartProcess(const char* exeName, bool doFork) {
    // A space marks a command line with arguments, which needs the shell through system(); text
    // without one is taken as a program path and executed directly.
    if (strchr(exeName, ' ')) {
        if (doFork) {
            // The parent goes back to its caller at once, while the child runs the command and
            // must leave by _exit, so that it does not run the parent's exit handlers.
            if (fork() != 0) {
                return;
            }
            printf("system %s\n", exeName);
            fflush(stdout);
            // Mends a fault: a command that could not be started passed for
            // one that ran; say why.
            if (system(exeName) == -1) {
                printf("system failed: %s\n", strerror(errno));
            }
            fflush(stdout);
            _exit(0);
        }
        printf("system %s\n", exeName);
        // Flushed by hand because _exit does not write out stdio buffers, and so that this line
        // appears before the command's own output.
        fflush(stdout);
        if (system(exeName) == -1) {
            printf("system failed: %s\n", strerror(errno));
        }
        sleep(1);
        fflush(stdout);
        _exit(0);
    }

    struct stat buf;
    // Adds the owner's execute bit and keeps the other mode bits. A failure here is only printed,
    // and the exec below is still tried and reports its own error.
    if (stat(exeName, &buf) == -1) {
        printf("stat %s failed: %s\n", exeName, strerror(errno));
    } else if (chmod(exeName, buf.st_mode | S_IXUSR) == -1) {
        printf("cmod +x %s failed: %s\n", exeName, strerror(errno));
    }
    if (doFork) {
        if (fork() != 0) {
            return;
        }
        printf("execl %s\n", exeName);
        fflush(stdout);
        execl(exeName, exeName, static_cast<char*>(nullptr));
        printf("execl failed: %s\n", strerror(errno));
        fflush(stdout);
        _exit(-1);
    }
    printf("execl %s\n", exeName);
    // A successful exec replaces the process image along with any unflushed stdio text, so the
    // flush has to come first.
    fflush(stdout);
    execl(exeName, exeName, static_cast<char*>(nullptr));
    printf("execl failed: %s\n", strerror(errno));
    fflush(stdout);
    _exit(0);
}

// With doExit the command is only stored, and a quit is queued; it runs when Posix_Exit reaches
// its spawn step. Without doExit it starts at once in a forked child.
void koSysLocal::StartProcess(const char* exePath, bool doExit) {
    if (doExit) {
        common->DPrintf("Sys_StartProcess %s (delaying until final exit)\n", exePath);
        Posix_SetExitSpawn(exePath);
        cmdSystem->BufferCommandText(EXEC_APPEND, "quit\n");
        return;
    }
    common->DPrintf("Sys_StartProcess %s\n", exePath);
    Sys_DoStartProcess(exePath, true);
}

// Looks for the script in the save path first and then in the base path, so a copy in the save
// path takes precedence. The file is opened only to see that it exists, and closed before the
// launch.
void koSysLocal::OpenURL(const char* url, bool doExit) {
    if (quit_spamguard) {
        common->DPrintf("Sys_OpenURL: already in a doexit sequence, ignoring %s\n", url);
        return;
    }
    common->Printf("Open URL: %s\n", url);

    koStr scriptPath = fileSystem->BuildOSPath(cvarSystem->GetCVarString("fs_savepath"), "", URL_SCRIPT);
    koFile* script = fileSystem->OpenExplicitFileRead(scriptPath);
    if (!script) {
        scriptPath = fileSystem->BuildOSPath(cvarSystem->GetCVarString("fs_basepath"), "", URL_SCRIPT);
        script = fileSystem->OpenExplicitFileRead(scriptPath);
    }
    if (!script) {
        common->Printf("Can't find URL script '%s' in either savepath or basepath\n", URL_SCRIPT);
        common->Printf("OpenURL '%s' failed\n", url);
        return;
    }
    fileSystem->CloseFile(script);

    if (doExit) {
        // Set only after a script was found, so a failed lookup does not block a later attempt.
        quit_spamguard = true;
    }
    common->Printf("URL script: %s\n", scriptPath.c_str());
    char cmdline[1024];
    // The spaces in this line make Sys_DoStartProcess take its shell route, and the closing & lets
    // the shell return without waiting for the script.
    koStr::snPrintf(cmdline, sizeof(cmdline), "%s '%s' &", scriptPath.c_str(), url);
    sys->StartProcess(cmdline, doExit);
}

/*
==============================================================
Paths and memory
==============================================================
*/

const char* Posix_Cwd() {
    // getcwd fails when the path does not fit the buffer or can't be read; the result is then an
    // empty string, not null.
    if (!getcwd(cwdBuffer, sizeof(cwdBuffer) - 1)) {
        cwdBuffer[0] = '\0';
    }
    cwdBuffer[sizeof(cwdBuffer) - 1] = '\0';
    return cwdBuffer;
}

const char* Sys_DefaultCDPath() {
    return Posix_Cwd();
}

// A missing or empty HOME falls back to the working directory. The result lives in savepath and is
// replaced by the next call.
const char* Sys_DefaultSavePath() {
    const char* home = getenv("HOME");
    if (home && home[0]) {
        char buf[1024];
        koStr::snPrintf(buf, sizeof(buf), SAVE_PATH_FORMAT, home);
        savepath = buf;
    } else {
        savepath = Posix_Cwd();
    }
    return savepath.c_str();
}

const char* Sys_EXEPath() {
    char linkpath[64];
    exePathBuffer[0] = '\0';
    snprintf(linkpath, sizeof(linkpath), "/proc/%d/exe", static_cast<int>(getpid()));
    // readlink does not add a terminating zero, hence the byte kept free in the size and the zero
    // written at len below.
    ssize_t len = readlink(linkpath, exePathBuffer, sizeof(exePathBuffer) - 1);
    if (len == -1) {
        common->Printf("couldn't stat exe path link %s\n", linkpath);
        exePathBuffer[0] = '\0';
    } else {
        exePathBuffer[len] = '\0';
    }
    return exePathBuffer;
}

// Works on a copy, so the caller's folder stays as it was; a plain file of that name does not
// count.
static bool Posix_HasBaseDir(const koStr& folder) {
    koStr dir = folder;
    dir.AppendPath(BASE_GAMEDIR);
    struct stat st;
    return stat(dir.c_str(), &st) != -1 && S_ISDIR(st.st_mode);
}

// Tries the program's own directory, then the working directory, and accepts the first that holds
// the game directory. An empty exe path skips the first try.
const char* Sys_DefaultBasePath() {
    basepath = Sys_EXEPath();
    if (basepath.Length()) {
        basepath.StripFilename();
        if (Posix_HasBaseDir(basepath)) {
            return basepath.c_str();
        }
        common->Printf("no '%s' directory in exe path %s, skipping\n", BASE_GAMEDIR, basepath.c_str());
    }
    // When both directories are the same, the check has already failed once and is not repeated.
    if (basepath != Posix_Cwd()) {
        basepath = Posix_Cwd();
        if (Posix_HasBaseDir(basepath)) {
            return basepath.c_str();
        }
        common->Printf("no '%s' directory in cwd path %s, skipping\n", BASE_GAMEDIR, basepath.c_str());
    }
    common->Printf("WARNING: using hardcoded default base path\n");
    return DEFAULT_BASEPATH;
}

// Rounds to the nearest multiple of 16 MB. 2,000,000 pages of 4096 bytes make 7812.5, cut to 7812;
// adding 8 gives 7820, and clearing the low four bits leaves 7808.
int Posix_RamToMegabytes(int64_t pages, int64_t pageSize) {
    double mb = static_cast<double>(pages) * static_cast<double>(pageSize) / 1048576.0;
    int ret = static_cast<int>(mb);
    ret += 8;
    ret &= ~15;
    return ret;
}

// Either failed query gives 512, so callers get a usable figure instead of an error value.
int Sys_GetSystemRam() {
    long count = sysconf(_SC_PHYS_PAGES);
    if (count == -1) {
        common->Printf("GetSystemRam: sysconf _SC_PHYS_PAGES failed\n");
        return 512;
    }
    long page_size = sysconf(_SC_PAGE_SIZE);
    if (page_size == -1) {
        common->Printf("GetSystemRam: sysconf _SC_PAGE_SIZE failed\n");
        return 512;
    }
    return Posix_RamToMegabytes(count, page_size);
}

/*
==============================================================
Directories and file time stamps
==============================================================
*/

int Sys_ListFiles(const char* directory, const char* extension, koList<koStr>& list) {
    // Cleared before anything can fail, so on a return of -1 the list is empty and holds no old
    // names.
    list.Clear();
    const bool debug = cvarSystem->GetCVarBool("fs_debug");

    bool dironly = false;
    const char* ext = nullptr;
    if (extension) {
        // "/" asks for directories only. Otherwise the first character is skipped as the dot, so
        // ".cfg" is compared as "cfg"; null or empty text accepts every file that is not a
        // directory.
        if (strcmp(extension, "/") == 0) {
            dironly = true;
        } else if (extension[0]) {
            ext = extension + 1;
        }
    }

    DIR* fdir = opendir(directory);
    if (!fdir) {
        if (debug) {
            common->Printf("Sys_ListFiles: opendir %s failed\n", directory);
        }
        return -1;
    }

    struct dirent* d;
    while ((d = readdir(fdir)) != nullptr) {
        char search[256];
        koStr::snPrintf(search, sizeof(search), "%s/%s", directory, d->d_name);
        struct stat st;
        // stat follows symbolic links, so a link to a directory counts as a directory; entries
        // that can't be examined are left out.
        if (stat(search, &st) == -1) {
            continue;
        }
        if (dironly) {
            if (!S_ISDIR(st.st_mode)) {
                continue;
            }
        } else {
            if (S_ISDIR(st.st_mode)) {
                continue;
            }
            if (ext) {
                const char* dot = strrchr(search, '.');
                if (!dot || koStr::Icmp(dot + 1, ext) != 0) {
                    continue;
                }
            }
        }
        // Stores the bare name without the directory, in the order readdir gives, which is not
        // sorted.
        list.Append(koStr(d->d_name));
    }
    closedir(fdir);

    if (debug) {
        common->Printf("Sys_ListFiles: %d entries in %s\n", list.Num(), directory);
    }
    return list.Num();
}

// The process umask reduces the mode, and the result is not reported, so an existing directory
// passes silently.
void Sys_Mkdir(const char* path) {
    mkdir(path, 0777);
}

// Modification time in whole seconds, or 0 when the file can't be examined.
int64_t Sys_FileTimeStamp(FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) == -1) {
        return 0;
    }
    return static_cast<int64_t>(st.st_mtime);
}
