/*
 * Backs the engine's clock, locks, events and threads with pthreads and the C library. The mutexes
 * and condition variables are made by a direct call of Posix_InitPThreads or, failing that, by the
 * first lock or unlock. Events share the CRITICAL_SECTION_SYS mutex, which guards their two flags,
 * while threads are registered, removed and looked up under the default section. A thread lives
 * from Sys_CreateThread, which passes it a small heap record, to Sys_DestroyThread, which cancels
 * and joins it before its table entry goes.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <ctime>
#endif

#include "framework/Common.h"
#include "library/Str.h"
#include "sys/posix/posix_public.h"

// Whole seconds at the first clock reading; zero means that the clock has not been read yet.
int64_t sys_timeBase = 0;

static pthread_mutex_t global_lock[MAX_CRITICAL_SECTIONS];
static pthread_cond_t event_cond[MAX_TRIGGER_EVENTS];
// Both flags are read and written under CRITICAL_SECTION_SYS once set up. This one is a flag and
// not a count, so an event serves one waiting thread at a time.
static bool waiting[MAX_TRIGGER_EVENTS];
static bool signaled[MAX_TRIGGER_EVENTS];
static std::atomic<bool> pthreadsReady{false};

// Slots 0 to g_thread_count - 1 hold no gaps; Sys_GetThreadName follows each of them without a
// null check.
xthreadInfo* g_threads[MAX_THREADS];
int g_thread_count = 0;

/*
==============================================================
Clock
==============================================================
*/

int Sys_Milliseconds() {
    struct timeval tp;
    gettimeofday(&tp, nullptr);
    // The base drops the fraction of the second, so the first reading is not zero. A first call at
    // 100.250 s returns 250, and one at 102.100 s returns 2 * 1000 + 100 = 2100.
    if (!sys_timeBase) {
        sys_timeBase = tp.tv_sec;
        return static_cast<int>(tp.tv_usec / 1000);
    }
    // 32-bit on purpose: the engine's clock wraps after about 24.8 days.
    return static_cast<int>(static_cast<uint32_t>((tp.tv_sec - sys_timeBase) * 1000 + tp.tv_usec / 1000));
}

void Sys_Sleep(int msec) {
    // Short requests return at once without sleeping, so a loop cannot pace itself with them. The
    // warning is held to one per second or so, since such calls tend to come in loops.
    if (msec < 20) {
        static int sys_lastWarning = 0;
        int now = Sys_Milliseconds();
        if (now - sys_lastWarning > 1000) {
            Sys_Printf("WARNING: Sys_Sleep - %d < 20 msec is not portable\n", msec);
            sys_lastWarning = now;
        }
        return;
    }
    if (usleep(static_cast<useconds_t>(msec) * 1000) == -1) {
        Sys_Printf("usleep: %s\n", strerror(errno));
    }
}

double Sys_GetClockTicks() {
#if defined(__x86_64__) || defined(__i386__)
    uint64_t t = __rdtsc();
    // Joins the two 32-bit halves of the counter, the high one scaled by 2^32. A double is exact
    // only up to 2^53, so a larger count loses its lowest bits.
    return static_cast<double>(static_cast<uint32_t>(t >> 32)) * 4294967296.0 +
           static_cast<double>(static_cast<uint32_t>(t));
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Here a tick is one nanosecond, so the measured rate comes out near 1e9 whatever the
    // processor's speed.
    return static_cast<double>(ts.tv_sec) * 1000000000.0 + static_cast<double>(ts.tv_nsec);
#endif
}

double MeasureClockTicks() {
    double t0 = Sys_GetClockTicks();
    // Must stay at 20 ms or more, or Sys_Sleep returns at once. One second makes the difference of
    // the two readings a rate per second, slightly high when the sleep overruns.
    Sys_Sleep(1000);
    double t1 = Sys_GetClockTicks();
    return t1 - t0;
}

// Walks the text line by line and needs no terminating zero, because each search is bounded by
// length. mhz is written only when the result is true.
bool Posix_ParseCpuMHz(const char* text, int length, double& mhz) {
    int pos = 0;
    while (pos < length) {
        if (length - pos >= 7 && strncmp(text + pos, "cpu MHz", 7) == 0) {
            const char* colon = static_cast<const char*>(memchr(text + pos, ':', length - pos));
            if (!colon) {
                return false;
            }
            // Skips the colon and the blank after it: in "cpu MHz : 2400.000" the number starts
            // two characters past the colon.
            int start = static_cast<int>(colon - text) + 2;
            if (start >= length) {
                return false;
            }
            const char* nl = static_cast<const char*>(memchr(text + start, '\n', length - start));
            // Without a line end the number may have been cut off by the end of the buffer, as
            // 2400 to 24, so it is refused.
            if (!nl) {
                return false;
            }
            char value[64];
            int len = static_cast<int>(nl - (text + start));
            if (len >= static_cast<int>(sizeof(value))) {
                len = sizeof(value) - 1;
            }
            memcpy(value, text + start, len);
            value[len] = '\0';
            mhz = atof(value);
            return true;
        }
        const char* nl = static_cast<const char*>(memchr(text + pos, '\n', length - pos));
        if (!nl) {
            return false;
        }
        pos = static_cast<int>(nl - text) + 1;
    }
    return false;
}

double Sys_ClockTicksPerSecond() {
    static bool init = false;
    static double ret;

    // The rate is worked out once and kept. Without a usable /proc/cpuinfo the first call blocks
    // for the second that MeasureClockTicks sleeps.
    if (init) {
        return ret;
    }
    FILE* fp = fopen("/proc/cpuinfo", "r");
    if (!fp) {
        common->Printf("couldn't read /proc/cpuinfo\n");
    } else {
        char buf[4096];
        // Only the first 4096 bytes are read, which is enough when the first processor's entry
        // lies within them.
        int len = static_cast<int>(fread(buf, 1, sizeof(buf), fp));
        fclose(fp);
        double mhz;
        if (Posix_ParseCpuMHz(buf, len, mhz)) {
            common->Printf("/proc/cpuinfo CPU frequency: %g MHz\n", mhz);
            ret = mhz * 1000000.0;
            init = true;
            return ret;
        }
        common->Printf("failed parsing /proc/cpuinfo\n");
    }
    ret = MeasureClockTicks();
    init = true;
    common->Printf("measured CPU frequency: %g MHz\n", ret / 1000000.0);
    return ret;
}

/*
==============================================================
Critical sections and trigger events
==============================================================
*/

void Posix_InitPThreads() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // This type makes a relock by the owner, or an unlock by another thread, return an error
    // instead of hanging or being undefined.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    for (int i = 0; i < MAX_CRITICAL_SECTIONS; i++) {
        pthread_mutex_init(&global_lock[i], &attr);
    }
    pthread_mutexattr_destroy(&attr);
    for (int i = 0; i < MAX_TRIGGER_EVENTS; i++) {
        pthread_cond_init(&event_cond[i], nullptr);
        waiting[i] = false;
        signaled[i] = false;
    }
    for (int i = 0; i < MAX_THREADS; i++) {
        g_threads[i] = nullptr;
    }
    g_thread_count = 0;
    // Set last, so that a thread which sees it true in Posix_EnsurePThreads also sees the finished
    // mutexes.
    pthreadsReady = true;
}

// Tools and tests may reach the locks without the program's early start-up.
static void Posix_EnsurePThreads() {
    if (!pthreadsReady.load(std::memory_order_acquire)) {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        // When several threads arrive first together, one runs the set-up and the others wait here
        // until it is done.
        pthread_once(&once, Posix_InitPThreads);
    }
}

void Sys_EnterCriticalSection(int index) {
    if (index < 0 || index >= MAX_CRITICAL_SECTIONS) {
        return;
    }
    Posix_EnsurePThreads();
    // An error-checking mutex refuses a relock by its owner instead of hanging.
    pthread_mutex_lock(&global_lock[index]);
}

// Sections do not nest: a refused second enter is not counted, so the first leave already frees
// the mutex.
void Sys_LeaveCriticalSection(int index) {
    if (index < 0 || index >= MAX_CRITICAL_SECTIONS) {
        return;
    }
    Posix_EnsurePThreads();
    pthread_mutex_unlock(&global_lock[index]);
}

void Sys_WaitForEvent(int index) {
    if (index < 0 || index >= MAX_TRIGGER_EVENTS) {
        return;
    }
    Sys_EnterCriticalSection(CRITICAL_SECTION_SYS);
    // A trigger that came before the wait is kept in the flag, so the wait returns at once.
    // Several triggers before one wait still count as one.
    if (!signaled[index]) {
        waiting[index] = true;
        // The flag, not the wake-up, says the event came: spurious wake-ups wait again.
        while (!signaled[index]) {
            // Gives up the mutex while asleep and holds it again on return; otherwise
            // Sys_TriggerEvent could never get in to set the flag.
            pthread_cond_wait(&event_cond[index], &global_lock[CRITICAL_SECTION_SYS]);
        }
        waiting[index] = false;
    }
    // Uses up the trigger, so the next wait needs a new one.
    signaled[index] = false;
    Sys_LeaveCriticalSection(CRITICAL_SECTION_SYS);
}

void Sys_TriggerEvent(int index) {
    if (index < 0 || index >= MAX_TRIGGER_EVENTS) {
        return;
    }
    Sys_EnterCriticalSection(CRITICAL_SECTION_SYS);
    signaled[index] = true;
    if (waiting[index]) {
        pthread_cond_signal(&event_cond[index]);
    }
    Sys_LeaveCriticalSection(CRITICAL_SECTION_SYS);
}

/*
==============================================================
Threads
==============================================================
*/

namespace {
struct threadStart_t {
    xthread_t function;
    void* parms;
};

// Threads end by cancellation, which unwinds this frame without its epilogue:
// it keeps no addressable locals, whose guard areas a sanitizer would then
// find still marked on the reused stack.
void* Posix_ThreadStart(void* arg) {
    xthread_t function = static_cast<threadStart_t*>(arg)->function;
    void* parms = static_cast<threadStart_t*>(arg)->parms;
    // Freed before the call, since a cancelled function never comes back here.
    delete static_cast<threadStart_t*>(arg);
    function(parms);
    return nullptr;
}
}  // namespace

void Sys_CreateThread(xthread_t function, void* parms, xthreadPriority, xthreadInfo& info, const char* name,
                      xthreadInfo** threads, int* thread_count) {
    Sys_EnterCriticalSection();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) != 0) {
        pthread_attr_destroy(&attr);
        // The error throws: the global lock must not stay held behind it.
        Sys_LeaveCriticalSection();
        common->Error("ERROR: pthread_attr_setdetachstate %s failed\n", name);
    }
    // On the heap because the new thread may read it after this function has returned.
    // Posix_ThreadStart deletes it; if no thread was made, the failure branch below does.
    threadStart_t* start = new threadStart_t{function, parms};
    // The new thread starts with the outside signals blocked, so they always
    // reach the main thread, the one that may take the engine down.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    Posix_AddOutsideOnlySignals(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_t handle;
    const int created = pthread_create(&handle, &attr, Posix_ThreadStart, start);
    // The new thread has inherited the blocked set by now. The creator gets its own mask back
    // whether or not the creation worked, or the main thread would stop taking these signals.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
        delete start;
        pthread_attr_destroy(&attr);
        Sys_LeaveCriticalSection();
        common->Error("ERROR: pthread_create %s failed\n", name);
    }
    pthread_attr_destroy(&attr);
    // Shown by ps and top; the system keeps 15 characters of it.
    char shortName[16];
    koStr::Copynz(shortName, name, sizeof(shortName));
    pthread_setname_np(handle, shortName);
    // The lock is still held, so a new thread that asks for its name at once waits until its
    // record is filled in.
    info.threadHandle = static_cast<uintptr_t>(handle);
    info.name = name;
    if (*thread_count < MAX_THREADS) {
        // The table keeps the address, so info must stay in place until Sys_DestroyThread has
        // removed it.
        threads[(*thread_count)++] = &info;
    } else {
        // The thread runs all the same, but without an entry Sys_GetThreadName calls it "main".
        common->DPrintf("WARNING: MAX_THREADS reached\n");
    }
    Sys_LeaveCriticalSection();
}

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread handle fits the record");

void Sys_DestroyThread(xthreadInfo& info) {
    pthread_t handle = static_cast<pthread_t>(info.threadHandle);
    // A thread stopped by its own fault waits inside the signal handler for
    // the process to end; it never reaches a point where it could be joined.
    if (!Posix_IsParkedThread(info.threadHandle)) {
        if (pthread_cancel(handle) != 0) {
            common->Error("ERROR: pthread_cancel %s failed\n", info.name);
        }
        // Cancellation is only a request; the join waits until the thread has really ended and its
        // parms are no longer in use.
        if (pthread_join(handle, nullptr) != 0) {
            common->Error("ERROR: pthread_join %s failed\n", info.name);
        }
    }
    info.threadHandle = 0;
    // Taken only after the join: the thread may itself be waiting for this lock, and a mutex wait
    // cannot be cancelled.
    Sys_EnterCriticalSection();
    for (int i = 0; i < g_thread_count; i++) {
        if (&info == g_threads[i]) {
            // Closes the gap in order. Removing slot 1 of 4 moves slots 2 and 3 to 1 and 2, clears
            // slot 3 and leaves a count of 3.
            for (int j = i + 1; j < g_thread_count; j++) {
                g_threads[j - 1] = g_threads[j];
            }
            g_threads[g_thread_count - 1] = nullptr;
            g_thread_count--;
            break;
        }
    }
    Sys_LeaveCriticalSection();
}

const char* Sys_GetThreadName(int* index) {
    // The answer for a thread without an entry, which then gets index -1.
    const char* name = "main";
    int found = -1;
    Sys_EnterCriticalSection();
    pthread_t self = pthread_self();
    for (int i = 0; i < g_thread_count; i++) {
        if (pthread_equal(self, static_cast<pthread_t>(g_threads[i]->threadHandle))) {
            found = i;
            name = g_threads[i]->name;
            break;
        }
    }
    Sys_LeaveCriticalSection();
    if (index) {
        *index = found;
    }
    return name;
}
