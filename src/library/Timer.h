#ifndef TW_LIBRARY_TIMER_H
#define TW_LIBRARY_TIMER_H

#include <cstdint>

#include "library/HashTable.h"
#include "library/Lib.h"
#include "library/List.h"
#include "library/Str.h"
#include "sys/Sys.h"

class koDict;
class koFile;

// A stopwatch over the processor's clock ticks, corrected by the measured
// cost of one start/stop pair.
class koTimer {
public:
    enum { TIMER_RUNNING, TIMER_STOPPED };

    koTimer() : state(TIMER_STOPPED), startTicks(0.0), elapsedTicks(0.0) {}
    explicit koTimer(double ticks) : state(TIMER_STOPPED), startTicks(0.0), elapsedTicks(ticks) {}

    koTimer operator+(const koTimer& t) const { return koTimer(elapsedTicks + t.elapsedTicks); }
    koTimer operator-(const koTimer& t) const { return koTimer(elapsedTicks - t.elapsedTicks); }
    koTimer& operator+=(const koTimer& t) {
        elapsedTicks += t.elapsedTicks;
        return *this;
    }
    koTimer& operator-=(const koTimer& t) {
        elapsedTicks -= t.elapsedTicks;
        return *this;
    }

    void Start() {
        state = TIMER_RUNNING;
        startTicks = koLib::sys->GetClockTicks();
    }
    void Stop() {
        elapsedTicks += koLib::sys->GetClockTicks() - startTicks;
        if (base < 0.0) {
            InitBaseClockTicks();
        }
        if (elapsedTicks > base) {
            elapsedTicks -= base;
        }
        state = TIMER_STOPPED;
    }
    void Clear() { elapsedTicks = 0.0; }
    double ClockTicks() const { return elapsedTicks; }
    double Milliseconds() const { return elapsedTicks / (koLib::sys->ClockTicksPerSecond() * 0.001); }

    int32_t state;
    double startTicks;
    double elapsedTicks;

    // Clock ticks of one start/stop pair; below 0 until measured.
    static double base;
    static void InitBaseClockTicks();
};

// A named list of timers printed as a report.
class koTimerReport {
public:
    koTimerReport();
    ~koTimerReport();
    koTimerReport(const koTimerReport&) = delete;
    koTimerReport& operator=(const koTimerReport&) = delete;

    void SetReportName(const char* name);
    int AddReport(const char* name);
    void Clear();
    void Reset();
    void PrintReport();
    void AddTime(const char* name, koTimer* time);

    int Num() const { return timers.Num(); }
    const koTimer* GetTimer(int i) const { return timers[i]; }

private:
    koList<koTimer*> timers;
    koList<koStr> names;
    koStr reportName;
};

// One named section of a timing collection.
class wySingleTiming {
public:
    wySingleTiming() { Clear(); }
    explicit wySingleTiming(const char* timingName) {
        Clear();
        name = timingName;
    }

    void Clear();
    void OutputDataToFile(koFile* file, int numFrames) const;
    void OutputInfoToFile(koFile* file) const;

    int32_t calls;
    double frameTime;  // milliseconds in the current frame
    double totalTime;  // milliseconds since the collection was cleared
    double peak;       // largest frame time of a finished frame
    double limit;      // from the last stop, in milliseconds
    int32_t exceeded;
    int32_t exceededFive;
    int32_t depth;
    koStr name;
    koStr parent;
    koStr startFile;
    int32_t startLine;
    koStr endFile;
    int32_t endLine;
};

// A per-frame profiler of nested named sections.
class wyTimingCollection {
public:
    static constexpr int MAX_LEVELS = 16;

    wyTimingCollection();
    wyTimingCollection(const wyTimingCollection&) = delete;
    wyTimingCollection& operator=(const wyTimingCollection&) = delete;

    void InitFrame(bool inFrame, bool showValues, bool writeFile);
    void _TimingStart(const char* name, const char* file, int line);
    void _TimingStop(double msec, const char* file, int line);
    wySingleTiming* GetTiming(const char* name);
    void DisplayTimingValues();
    void AppendToDict(koDict* dict);
    void OutputToFile();
    void Clear();

    int GetNumTimings() const { return timings.Num(); }
    const wySingleTiming& GetTimingByIndex(int i) const { return timings[i]; }
    bool IsActive() const { return isActive != 0; }

private:
    koTimer timers[MAX_LEVELS];
    koStr names[MAX_LEVELS];
    koList<wySingleTiming> timings;
    koHashTable<int> timingsIndex;
    int32_t currentLevel;
    int32_t displayCounter;
    int32_t isActive;
    int32_t numFrames;
    int32_t overflowLevels;  // starts beyond the deepest level, matched by stops
};

#endif
