/*
 * Measures the cost of timing itself, sums times under names for a printed report, and keeps a
 * nested profile of named sections per frame. For the profile, InitFrame(true) opens collecting,
 * _TimingStart and _TimingStop push and pop levels, and GetTiming finds the record for a name.
 * Later InitFrame calls turn frame times into peaks and limit counts, and InitFrame(false) ends
 * collecting and can write the table. InitFrame belongs outside open start and stop pairs, because
 * a stop that arrives while inactive does not lower the level.
 */
#include "library/Timer.h"

#include <cstdio>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Dict.h"
#include "library/ReplacingFile.h"

double koTimer::base = -1.0;

// Times 1000 empty start and stop pairs and keeps the smallest count, the one least disturbed by
// other work: 40, 25 and 31 ticks would give 25. The i == 0 test is needed because best starts at
// 0, which no positive sample could beat.
void koTimer::InitBaseClockTicks() {
    koTimer timer;
    base = 0.0;
    double best = 0.0;
    for (int i = 0; i < 1000; i++) {
        timer.Clear();
        timer.Start();
        timer.Stop();
        const double ticks = timer.ClockTicks();
        if (i == 0 || ticks < best) {
            best = ticks;
        }
    }
    base = best;
}

//
// koTimerReport
//

koTimerReport::koTimerReport() : timers(16), names(16) {}

koTimerReport::~koTimerReport() {
    Clear();
}

void koTimerReport::SetReportName(const char* name) {
    reportName = name ? name : "Timer Report";
}

// names and timers run in parallel, so one index serves both. Duplicates are not looked for: a
// second entry of the same name gets no time from AddTime, which stops at the first match.
int koTimerReport::AddReport(const char* name) {
    if (!name || !name[0]) {
        return -1;
    }
    names.Append(name);
    return timers.Append(new koTimer());
}

// The timers were made with new in AddReport and belong to the report. The report name goes too,
// so a reused report needs SetReportName again.
void koTimerReport::Clear() {
    timers.DeleteContents(true);
    names.Clear();
    reportName.Clear();
}

void koTimerReport::Reset() {
    for (int i = 0; i < timers.Num(); i++) {
        timers[i]->Clear();
    }
}

// Names match without regard to case: 100 ticks for "Render" and 50 for "render" make one entry of
// 150. An unknown name gets a new entry, but the time is dropped if the name is empty.
void koTimerReport::AddTime(const char* name, koTimer* time) {
    for (int i = 0; i < names.Num(); i++) {
        if (!names[i].Icmp(name)) {
            timers[i]->elapsedTicks += time->ClockTicks();
            return;
        }
    }
    const int index = AddReport(name);
    if (index >= 0) {
        timers[index]->elapsedTicks = time->ClockTicks();
    }
}

void koTimerReport::PrintReport() {
    koLib::common->Printf("Timing Report for %s\n", reportName.c_str());
    koLib::common->Printf("-------------------------------\n");
    float total = 0.0f;
    for (int i = 0; i < names.Num(); i++) {
        koLib::common->Printf("%s consumed %5.2f seconds\n", names[i].c_str(),
                              timers[i]->Milliseconds() * 0.001);
        total += (float)timers[i]->Milliseconds();
    }
    koLib::common->Printf("Total time for report %s was %5.2f\n\n", reportName.c_str(), total * 0.001);
}

//
// wySingleTiming
//

void wySingleTiming::Clear() {
    calls = 0;
    frameTime = 0.0;
    totalTime = 0.0;
    peak = 0.0;
    limit = 0.0;
    exceeded = 0;
    exceededFive = 0;
    depth = 0;
    name.Clear();
    parent.Clear();
    startFile.Clear();
    startLine = 0;
    endFile.Clear();
    endLine = 0;
}

void wySingleTiming::OutputDataToFile(koFile* file, int frames) const {
    koStr label;
    for (int i = 0; i < depth; i++) {
        label += "**";
    }
    label += name;
    // no frame yet means no averages rather than a division by zero
    const float average = frames > 0 ? (float)(totalTime / frames) : 0.0f;
    const float callsPerFrame = frames > 0 ? (float)calls / (float)frames : 0.0f;
    char line[1024];
    const int length =
        snprintf(line, sizeof(line), "%-36s %-9.3f %-9.3f %-9.3f %-9.3f %-9i %-9i %-9.3f\n", label.c_str(),
                 (float)totalTime, average, (float)peak, (float)limit, exceeded, exceededFive, callsPerFrame);
    // snprintf returns the length the whole line would need, so a cut line is written as the 1023
    // bytes that line really holds.
    file->Write(line, length < (int)sizeof(line) ? length : (int)sizeof(line) - 1);
}

void wySingleTiming::OutputInfoToFile(koFile* file) const {
    koStr text;
    sprintf(text, "Name: %s\nParent: %s\n", name.c_str(), parent.c_str());
    file->Write(text.c_str(), text.Length());
    sprintf(text, "Starting at %s(%d)\nEnding at %s(%d)\n\n", startFile.c_str(), startLine, endFile.c_str(),
            endLine);
    file->Write(text.c_str(), text.Length());
}

//
// wyTimingCollection
//

wyTimingCollection::wyTimingCollection()
    : timings(16),
      timingsIndex(256),
      currentLevel(0),
      displayCounter(0),
      isActive(0),
      numFrames(0),
      overflowLevels(0) {}

// timingsIndex maps a name to its position in timings, so both must change together. Start and
// stop each look the record up again; neither keeps the pointer.
wySingleTiming* wyTimingCollection::GetTiming(const char* name) {
    int* index;
    if (timingsIndex.Get(name, &index)) {
        return &timings[*index];
    }
    const int i = timings.Append(wySingleTiming(name));
    timingsIndex.Set(name, i);
    return &timings[i];
}

// Levels 1 to 15 are used; starts beyond them, and stops without a start,
// are counted off so that unbalanced calls cannot leave the arrays.
void wyTimingCollection::_TimingStart(const char* name, const char* file, int line) {
    if (!isActive) {
        return;
    }
    // With level 15 open, two more starts only raise overflowLevels to 2. The next two stops bring
    // it back to 0, and the third closes level 15.
    if (overflowLevels > 0 || currentLevel >= MAX_LEVELS - 1) {
        overflowLevels++;
        return;
    }
    currentLevel++;
    names[currentLevel] = name;
    wySingleTiming* timing = GetTiming(name);
    // Parent, depth and start position are overwritten by each start, so a section entered from
    // several places shows the latest one.
    timing->parent = currentLevel > 1 ? names[currentLevel - 1].c_str() : "base";
    timing->startFile = file;
    timing->startLine = line;
    timing->depth = currentLevel - 1;
    timers[currentLevel].Clear();
    timers[currentLevel].Start();
}

// No name is given: a stop closes the innermost open level, so stops must come in reverse order of
// starts. Outer timers keep running meanwhile, so 10 ms around an inner 4 ms is recorded as 10 and
// 4, and the rows overlap.
void wyTimingCollection::_TimingStop(double msec, const char* file, int line) {
    if (!isActive) {
        return;
    }
    if (overflowLevels > 0) {
        overflowLevels--;
        return;
    }
    if (currentLevel <= 0) {
        return;
    }
    timers[currentLevel].Stop();
    wySingleTiming* timing = GetTiming(names[currentLevel].c_str());
    timing->endFile = file;
    timing->endLine = line;
    timing->limit = msec;
    const double ms = timers[currentLevel].Milliseconds();
    timing->frameTime += ms;
    timing->totalTime += ms;
    timing->calls++;
    currentLevel--;
}

void wyTimingCollection::InitFrame(bool inFrame, bool showValues, bool writeFile) {
    if (!inFrame) {
        // Output happens only on the change from active to inactive, so repeated calls do not
        // write the file again. The records are kept, and a later InitFrame(true) adds to them.
        if (isActive) {
            if (writeFile) {
                OutputToFile();
            }
            isActive = 0;
        }
        return;
    }
    numFrames++;
    isActive = 1;
    displayCounter++;
    if (displayCounter > 9 && showValues) {
        DisplayTimingValues();
        displayCounter = 0;
        return;
    }
    for (int i = 0; i < timings.Num(); i++) {
        wySingleTiming& t = timings[i];
        if (t.frameTime > t.peak) {
            t.peak = t.frameTime;
        }
        // A limit of 0 or less means none. The test is on the sum of a section's calls, not on
        // each one: with a limit of 2 ms, 5 ms raises only exceeded, while 11 ms raises both
        // counts.
        if (t.limit > 0.0) {
            if (t.frameTime > t.limit) {
                t.exceeded++;
            }
            if (t.frameTime > t.limit * 5.0) {
                t.exceededFive++;
            }
        }
        t.frameTime = 0.0;
    }
}

void wyTimingCollection::DisplayTimingValues() {
    koLib::common->Printf("Timer: \n");
    for (int i = 0; i < timings.Num(); i++) {
        // The cast drops the fraction, so 2.7 ms prints as 2 and anything under 1 ms is left out.
        const int ms = (int)timings[i].frameTime;
        if (ms) {
            koLib::common->Printf("\t%s %3i\n", timings[i].name.c_str(), ms);
        }
    }
}

void wyTimingCollection::AppendToDict(koDict* dict) {
    if (!isActive) {
        return;
    }
    for (int i = 0; i < timings.Num(); i++) {
        dict->Set(timings[i].name.c_str(), va("%0.3g\t%0.3g\t", timings[i].frameTime, timings[i].totalTime));
    }
}

void wyTimingCollection::OutputToFile() {
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out("Timings/output.txt", "fs_savepath");
    koFile* file = out.File();
    if (!file) {
        return;
    }
    koStr text;
    sprintf(text, "Total frames = %d\n\n", numFrames);
    file->Write(text.c_str(), text.Length());
    // The widths repeat those in OutputDataToFile and must change with them. "Calls" heads calls
    // per frame, not the total.
    sprintf(text, "%-36s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n\n", "Name", "Total", "Average", "Peak", "Limit",
            "Exceeded", "Exceed*5", "Calls");
    file->Write(text.c_str(), text.Length());
    for (int i = 0; i < timings.Num(); i++) {
        timings[i].OutputDataToFile(file, numFrames);
        if (i % 3 == 2) {
            file->Write("\n", 1);
        }
    }
    text = "\n\nInformation about categories\n\n";
    file->Write(text.c_str(), text.Length());
    for (int i = 0; i < timings.Num(); i++) {
        timings[i].OutputInfoToFile(file);
    }
    out.Commit();
}

// The index must be emptied with the list, or GetTiming would use positions that no longer exist.
// Starts and stops are then ignored until InitFrame(true).
void wyTimingCollection::Clear() {
    timings.Clear();
    timingsIndex.Clear();
    currentLevel = 0;
    displayCounter = 0;
    isActive = 0;
    numFrames = 0;
    overflowLevels = 0;
}
