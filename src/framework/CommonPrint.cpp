/*
 * Text that is printed converges on VPrintf, which either fills a caller's redirect buffer or
 * sends it to the console, the system output and, if switched on, a log file opened on first use.
 * Warnings and errors print the same way and also collect distinct texts for a later report. Error
 * either throws koException or shuts the program down; FatalError has no throwing path. The shared
 * errorState marks an error in progress, so that a second one escalates and prints leave the
 * session alone once it is fatal. Guard flags stop prints that arise while the log itself is
 * opened or written.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "library/ReplacingFile.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"
#include "sys/posix/posix_public.h"

koCVar com_developer("developer", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT, "developer mode",
                     koCmdSystem::ArgCompletion_Boolean);
koCVar com_timestampPrints("com_timestampPrints", "0", CVF_SYSTEM,
                           "print time with each console print, 1 = msec, 2 = sec", 0, 2,
                           koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar com_logFile("logFile", "0", CVF_SYSTEM | CVF_NOTCHEAT, "1 = buffer log, 2 = flush after each print", 0,
                   2, koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar com_logFileName("logFileName", "xconsole.log", CVF_SYSTEM | CVF_NOTCHEAT,
                       "name of log file, if empty, xconsole.log will be used");

namespace {

bool vprintfRecursing = false;  // the log file is being opened
bool logFileFailed = false;     // never cleared: one attempt per run

}  // namespace

// ---------------------------------------------------------------------------
// Redirection

void koCommonLocal::BeginRedirect(char* buffer, int buffersize, void (*flush)(const char*)) {
    if (buffer == nullptr || buffersize == 0 || flush == nullptr) {
        return;
    }
    // Only the pointer is kept, so the caller's buffer has to stay valid until EndRedirect. A null
    // buffer, null callback or zero size was refused above and leaves the previous redirect state
    // as it was.
    redirectBuffer = buffer;
    redirectBufferSize = buffersize;
    redirectFlush = flush;
    *redirectBuffer = '\0';
}

// Text that did not fill the buffer is still waiting in it, so the rest is flushed before the
// pointers are cleared. The callback runs with the redirect still on: what it prints through
// VPrintf goes back into this buffer.
void koCommonLocal::EndRedirect() {
    if (redirectFlush != nullptr && redirectBuffer != nullptr && redirectBuffer[0] != '\0') {
        redirectFlush(redirectBuffer);
    }
    redirectBuffer = nullptr;
    redirectBufferSize = 0;
    redirectFlush = nullptr;
}

void koCommonLocal::SetRefreshOnPrint(bool set) {
    refreshScreenOnPrint = set;
}

// ---------------------------------------------------------------------------
// Printing

void koCommonLocal::Printf(const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    VPrintf(fmt, argptr);
    va_end(argptr);
}

// Called by PrintToLog on the first print that finds no handle. It settles the name, opens the
// file and prints a header line, which becomes the first text in the log.
void koCommonLocal::OpenLogFile() {
    koStr name = com_logFileName.GetString();
    if (name.Length() == 0) {
        name = "xconsole.log";
    }
    if (name.Icmp("auto") == 0) {
        name = "logs/Tarnwick_%Y%m%d_%H%M%S.log";
    }

    time_t now = time(nullptr);
    struct tm* local = localtime(&now);
    if (local != nullptr && name.Find('%') >= 0) {
        char expanded[256];
        // strftime returns 0 when the result does not fit in 256 bytes; the name then keeps its
        // unexpanded pattern. Names without a percent sign skip this step.
        if (strftime(expanded, sizeof(expanded), name.c_str(), local) > 0) {
            name = expanded;
        }
    }

    // Opening a file may print. With this flag set and the handle still null, PrintToLog returns
    // at once instead of opening the log a second time from inside the first attempt.
    vprintfRecursing = true;
    logFileHandle = fileSystem->OpenFileWrite(name.c_str(), "fs_savepath");
    if (logFileHandle == nullptr) {
        // Must be set before FatalError: the shutdown prints more text, and PrintToLog would
        // otherwise try the same open again for it.
        logFileFailed = true;
        vprintfRecursing = false;
        FatalError("failed to open log file '%s'\n", name.c_str());
    }
    vprintfRecursing = false;
    if (com_logFile.GetInteger() > 1) {
        logFileHandle->ForceFlush();
    }

    Printf("log file '%s' opened on %s\n", name.c_str(),
           local != nullptr ? asctime(local) : "an unknown date\n");
}

void koCommonLocal::PrintToLog(const char* text) {
    if (com_logFile.GetInteger() == 0 || logFileFailed || !fileSystem->IsInitialized()) {
        return;
    }
    if (logFileHandle == nullptr) {
        if (vprintfRecursing) {
            return;
        }
        // This has to come before writingLog is set. OpenLogFile prints its header through this
        // same function, and with the guard already up that header would be dropped.
        OpenLogFile();
        if (logFileHandle == nullptr) {
            return;
        }
    }
    // Mends a fault: a write that fails (a full disk) prints why, and that
    // print came back here to fail again until the stack ran out.
    static thread_local bool writingLog = false;
    if (writingLog) {
        return;
    }
    writingLog = true;
    logFileHandle->Write(text, static_cast<int>(std::strlen(text)));
    logFileHandle->Flush();
    writingLog = false;
}

// Does nothing until the cvar system is up, because the timestamp setting is read from it. The
// order then is format, redirect or console and system output, log file, and last the screen and
// session updates.
void koCommonLocal::VPrintf(const char* fmt, va_list args) {
    if (cvarSystem == nullptr || !cvarSystem->IsInitialized()) {
        return;
    }

    char msg[MAX_PRINT_MSG];
    int timeLength = 0;
    int stamp = com_timestampPrints.GetInteger();
    if (stamp != 0) {
        int t = Sys_Milliseconds();
        if (stamp == 1) {
            t /= 1000;
        }
        std::snprintf(msg, sizeof(msg), "[%i]", t);
        timeLength = static_cast<int>(std::strlen(msg));
    }

    // The text is formatted behind the timestamp, so the room shrinks by its length. A negative
    // result means it did not fit; the last two bytes then become a newline and the terminator.
    // The notice goes to Sys_Printf, since Printf would lead back here.
    if (koStr::vsnPrintf(msg + timeLength, MAX_PRINT_MSG - 1 - timeLength, fmt, args) < 0) {
        msg[MAX_PRINT_MSG - 2] = '\n';
        msg[MAX_PRINT_MSG - 1] = '\0';
        Sys_Printf("koCommon::VPrintf: truncated to %d characters\n", static_cast<int>(std::strlen(msg)) - 1);
    }

    if (redirectBuffer != nullptr) {
        // Hand the text over in pieces that always fit, so an oversized print
        // never runs past the caller's buffer.
        const char* text = msg;
        // One byte is kept for the terminator. With a buffer of 10 and a text of 25 characters the
        // pieces are 9, 9 and 7: the first two are flushed as the next piece needs the room, and
        // the last 7 wait for a later print or EndRedirect.
        int room = redirectBufferSize - 1;
        while (*text != '\0') {
            int used = static_cast<int>(std::strlen(redirectBuffer));
            int len = static_cast<int>(std::strlen(text));
            if (len + used >= redirectBufferSize) {
                if (used > 0) {
                    redirectFlush(redirectBuffer);
                    *redirectBuffer = '\0';
                    used = 0;
                }
            }
            int take = len < room - used ? len : room - used;
            if (take <= 0) {
                break;
            }
            std::memcpy(redirectBuffer + used, text, take);
            redirectBuffer[used + take] = '\0';
            text += take;
        }
        // Redirected text ends here and reaches neither the console nor the log.
        return;
    }

    console->Print(msg);
    Sys_Printf("%s", msg);

    PrintToLog(msg);

    // While a fatal error is handled the session may be going down, so neither the screen nor the
    // pacifier is touched.
    if (errorState == ERRLEVEL_FATAL) {
        return;
    }
    if (refreshScreenOnPrint) {
        session->UpdateScreen(true);
    }
    if (session != nullptr) {
        session->PacifierUpdate();
    }
}

void koCommonLocal::DPrintf(const char* fmt, ...) {
    if (cvarSystem == nullptr || !cvarSystem->IsInitialized() || !com_developer.GetBool()) {
        return;
    }
    char msg[MAX_PRINT_MSG];
    va_list argptr;
    va_start(argptr, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, argptr);
    va_end(argptr);
    msg[sizeof(msg) - 1] = '\0';

    // Developer prints must not redraw the screen, so the flag is lowered for this one print and
    // then put back to whatever the caller had set.
    bool temp = refreshScreenOnPrint;
    refreshScreenOnPrint = false;
    Printf("^1%s", msg);
    refreshScreenOnPrint = temp;
}

void koCommonLocal::DWarning(const char* fmt, ...) {
    if (!com_developer.GetBool()) {
        return;
    }
    char msg[MAX_PRINT_MSG];
    va_list argptr;
    va_start(argptr, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, argptr);
    va_end(argptr);
    msg[sizeof(msg) - 1] = '\0';
    Printf("^3WARNING: %s\n", msg);
}

void koCommonLocal::CloseLogFile() {
    if (logFileHandle != nullptr) {
        // Switched off before the close, so a print made by CloseFile stops at the first test in
        // PrintToLog and does not write to a handle that is going away.
        com_logFile.SetBool(false);
        fileSystem->CloseFile(logFileHandle);
        logFileHandle = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Warnings

void koCommonLocal::Warning(const char* fmt, ...) {
    char msg[MAX_PRINT_MSG];
    va_list argptr;
    va_start(argptr, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, argptr);
    va_end(argptr);
    msg[sizeof(msg) - 1] = '\0';

    Printf("^3WARNING: ^1%s\n", msg);

    // Repeats are printed each time but stored once. When the list is full nothing more is
    // recorded and the search is skipped too, which bounds the cost of a flood of warnings.
    if (uniqueWarnings.Num() < MAX_WARNING_LIST) {
        for (int i = 0; i < uniqueWarnings.Num(); i++) {
            if (uniqueWarnings[i].Cmp(msg) == 0) {
                return;
            }
        }
        uniqueWarnings.Append(msg);
    }
}

void koCommonLocal::ClearWarnings(const char* reason) {
    warningHeading = reason;
    uniqueWarnings.Clear();
}

void koCommonLocal::PrintWarnings() {
    if (uniqueWarnings.Num() == 0) {
        return;
    }
    // Sorts the stored list itself, so the order in which the warnings arose is gone afterwards.
    uniqueWarnings.Sort();
    Printf("------------- Warnings ---------------\n");
    Printf("during %s...\n", warningHeading.c_str());
    for (int i = 0; i < uniqueWarnings.Num(); i++) {
        Printf("^3WARNING: ^1%s\n", uniqueWarnings[i].c_str());
    }
    // Warning stops recording at the limit, so the true number is unknown here and only the limit
    // is reported.
    if (uniqueWarnings.Num() >= MAX_WARNING_LIST) {
        Printf("more than %d warnings\n", MAX_WARNING_LIST);
    } else {
        Printf("%d warnings\n", uniqueWarnings.Num());
    }
}

void koCommonLocal::DumpWarnings() {
    if (uniqueWarnings.Num() == 0) {
        return;
    }
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out("warnings.txt", "fs_savepath");
    koFile* warningFile = out.File();
    if (warningFile == nullptr) {
        return;
    }
    warningFile->Printf("------------- Warnings ---------------\n\n");
    warningFile->Printf("during %s...\n", warningHeading.c_str());
    uniqueWarnings.Sort();
    for (int i = 0; i < uniqueWarnings.Num(); i++) {
        warningFile->Printf("WARNING: %s\n", uniqueWarnings[i].c_str());
    }
    if (uniqueWarnings.Num() >= MAX_WARNING_LIST) {
        warningFile->Printf("\nmore than %d warnings!\n", MAX_WARNING_LIST);
    } else {
        warningFile->Printf("\n%d warnings.\n", uniqueWarnings.Num());
    }
    warningFile->Printf("\n\n-------------- Errors ---------------\n\n");
    uniqueErrors.Sort();
    for (int i = 0; i < uniqueErrors.Num(); i++) {
        warningFile->Printf("ERROR: %s", uniqueErrors[i].c_str());
    }
    warningFile->ForceFlush();
    // The new text takes the place of the old file only here, after everything has been written
    // and flushed.
    out.Commit();
}

// ---------------------------------------------------------------------------
// Errors

bool koCommonLocal::ErrorStormIsFatal(int now, int& lastErrorTime, int& errorCount) {
    bool fatal = false;
    // The gap is measured from the previous error, so the window slides. Errors at 1000, 1050,
    // 1100, 1150 and 1200 ms give counts 0, 1, 2, 3 and 4, and the fifth is fatal. One gap of 100
    // ms or more starts the count again.
    if (now - lastErrorTime <= 99) {
        errorCount++;
        if (errorCount >= 4) {
            fatal = true;
        }
    } else {
        errorCount = 0;
    }
    lastErrorTime = now;
    return fatal;
}

// Picks a severity, records the text, then leaves by exception or by shutdown. A drop needs a
// running renderer and fs_copyfiles at 0; an error raised during a drop, or a rapid series of
// them, is raised to fatal.
void koCommonLocal::Error(const char* fmt, ...) {
    static int lastErrorTime = 0;
    static int errorCount = 0;

    refreshScreenOnPrint = false;

    int code = ERRLEVEL_FATAL;
    if (renderSystem->IsOpenGLRunning() && cvarSystem->GetCVarInteger("fs_copyfiles") == 0) {
        code = ERRLEVEL_DROP;
    }

    if (errorState == ERRLEVEL_FATAL) {
        // An error while a fatal one is handled: leave at once. Mends a fault: a
        // plain quit here ended the process with success after a fatal error.
        Posix_Exit(1);
    } else if (errorState == ERRLEVEL_DROP) {
        code = ERRLEVEL_FATAL;
    }

    if (ErrorStormIsFatal(Sys_Milliseconds(), lastErrorTime, errorCount)) {
        code = ERRLEVEL_FATAL;
    }

    // Set before the session is stopped or anything is printed, since an error from those calls
    // must find this one in progress.
    errorState = code;

    va_list argptr;
    va_start(argptr, fmt);
    std::vsnprintf(lastErrorText, sizeof(lastErrorText), fmt, argptr);
    va_end(argptr);
    lastErrorText[sizeof(lastErrorText) - 1] = '\0';

    Sys_SetClipboardData(lastErrorText);

    bool known = false;
    for (int i = 0; i < uniqueErrors.Num(); i++) {
        if (uniqueErrors[i].Cmp(lastErrorText) == 0) {
            known = true;
            break;
        }
    }
    if (!known) {
        uniqueErrors.Append(lastErrorText);
    }

    // With one of these editors active even a fatal code leaves by exception. The state is cleared
    // first, or the next error would count as nested.
    if (com_editors & (EDITOR_GUI | EDITOR_DEBUGGER)) {
        errorState = ERRLEVEL_NONE;
        throw koException(lastErrorText);
    }

    session->Stop();
    if (com_editors & (EDITOR_GUI | EDITOR_DEBUGGER)) {
        errorState = ERRLEVEL_NONE;
        throw koException(lastErrorText);
    }

    Printf("********************\nERROR: %s\n********************\n", lastErrorText);

    if (code == ERRLEVEL_DROP) {
        errorState = ERRLEVEL_NONE;
        throw koException(lastErrorText);
    }

    if (renderSystem->IsOpenGLRunning() && cvarSystem->GetCVarBool("r_fullscreen")) {
        cmdSystem->BufferCommandText(EXEC_NOW, "vid_restart partial windowed\n");
    }

    Shutdown();
    Sys_Error("%s", lastErrorText);
}

void koCommonLocal::FatalError(const char* fmt, ...) {
    va_list argptr;
    if (errorState != ERRLEVEL_NONE) {
        // The earlier message is printed before the buffer is reused for the new one. Sys_Printf
        // is used directly to keep the console, log and session out of a failure that is already
        // nested.
        Sys_Printf("FATAL: recursed fatal error:\n%s\n", lastErrorText);
        va_start(argptr, fmt);
        std::vsnprintf(lastErrorText, sizeof(lastErrorText), fmt, argptr);
        va_end(argptr);
        lastErrorText[sizeof(lastErrorText) - 1] = '\0';
        Sys_Printf("%s\n", lastErrorText);
        // Mends a fault: a plain quit here reported a failure inside a failure
        // as success (exit code 0).
        Posix_Exit(1);
    }

    errorState = ERRLEVEL_FATAL;
    va_start(argptr, fmt);
    std::vsnprintf(lastErrorText, sizeof(lastErrorText), fmt, argptr);
    va_end(argptr);
    lastErrorText[sizeof(lastErrorText) - 1] = '\0';

    if (renderSystem->IsOpenGLRunning() && cvarSystem->GetCVarBool("r_fullscreen")) {
        cmdSystem->BufferCommandText(EXEC_NOW, "vid_restart partial windowed\n");
    }

    Sys_SetFatalError(lastErrorText);
    Shutdown();
    Sys_Error("%s", lastErrorText);
}
