/*
 * Decides which subtitle lines belong on screen for the sounds now playing. CollectActiveSubtitles
 * queues the current line of each audible channel with an expiry time, PruneExpiredSubtitles drops
 * lines whose time is up, and PresentSubtitles passes the remaining texts to the session. They
 * share subtitleRuntimeQueue, and subtitleQueueDirty records that it changed, so the display is
 * only touched when needed.
 */
#include <cmath>

#include "framework/CVarSystem.h"
#include "sound/SoundSession.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorldLocal.h"

extern koCVar g_subtitles;

// Queueing and pruning both take the time from here, so expiry times are compared on the same
// clock.
int koSoundSystemLocal::SubtitleTime() {
    return playingSoundWorld != nullptr ? playingSoundWorld->GetSoundTime() : soundTime;
}

// A line is known by its list and position, not by its channel, so two channels playing the same
// shader queue it once.
bool koSoundSystemLocal::SubtitleQueueContains(int listIndex, int lineIndex) const {
    for (int i = 0; i < subtitleRuntimeQueue.Num(); i++) {
        if (subtitleRuntimeQueue[i].listIndex == listIndex &&
            subtitleRuntimeQueue[i].lineIndex == lineIndex) {
            return true;
        }
    }
    return false;
}

bool koSoundSystemLocal::AppendSubtitleForChannel(const koSoundChannel* ch) {
    const koSoundSample* sample = ch->leadinSample;
    const int listIndex = ch->parms.subtitleIndex;
    if (ch->soundShader == nullptr || sample == nullptr || listIndex < 0 || ch->startTime < 0 ||
        ch->IsLooping()) {
        return false;
    }
    if (listIndex >= subtitleLists.Num() || subtitleLists[listIndex].subs.Num() == 0) {
        return false;
    }
    const koList<soundSub_t>& lines = subtitleLists[listIndex].subs;
    const float elapsed = float(SoundTimeSub(SubtitleTime(), ch->startTime)) * 0.001f;
    const int lengthMs = sample->LengthInMsec();
    const float end = float(lengthMs) * 0.001f;
    for (int i = 0; i < lines.Num(); i++) {
        const float delay = lines[i].delay;
        int successor = -1;
        if (i + 1 < lines.Num()) {
            if (elapsed > lines[i + 1].delay) {
                continue;
            }
            if (elapsed < delay) {
                return false;
            }
            // The last line has no successor to end it, so the sample's length does.
            successor = i + 1;
        } else if (elapsed < delay || (elapsed != delay && elapsed > end)) {
            return false;
        }
        if (SubtitleQueueContains(listIndex, i)) {
            continue;
        }
        const int expiry = successor >= 0
                               ? SoundTimeAdd(ch->startTime, int(lrintf(1000.0f * lines[successor].delay)))
                               : SoundTimeAdd(ch->startTime, lengthMs);
        subtitleRuntimeQueue.Append(subtitleRuntimeEntry_t{listIndex, lines[i].channel, i, expiry});
        subtitleQueueDirty = true;
        return true;
    }
    return false;
}

void koSoundSystemLocal::CollectActiveSubtitles() {
    // The loop below leaves out emitter 0 and channels at or below -60 dB.
    koSoundWorldLocal* world = static_cast<koSoundWorldLocal*>(playingSoundWorld);
    if (world == nullptr) {
        return;
    }
    for (int e = 1; e < world->NumEmitters(); e++) {
        koSoundEmitterLocal* emitter = world->Emitter(e);
        for (int c = 0; c < emitter->NumChannels(); c++) {
            const koSoundChannel* ch = emitter->Channel(c);
            if (ch->volumeDB > -60.0f) {
                AppendSubtitleForChannel(ch);
            }
        }
    }
}

void koSoundSystemLocal::PruneExpiredSubtitles() {
    const int t = SubtitleTime();
    // The index stays put after a removal, because the next entry has moved into that place.
    for (int i = 0; i < subtitleRuntimeQueue.Num();) {
        if (subtitleRuntimeQueue[i].expiryTime <= t) {
            subtitleRuntimeQueue.RemoveIndex(i);
            subtitleQueueDirty = true;
        } else {
            i++;
        }
    }
}

bool koSoundSystemLocal::SyncSubtitleQueues() {
    subtitlePresentQueue.Clear();
    for (int i = 0; i < subtitleRuntimeQueue.Num(); i++) {
        const subtitleRuntimeEntry_t& entry = subtitleRuntimeQueue[i];
        const soundSubtitleList_t* list = GetSubtitleList(entry.listIndex);
        // The queue holds positions, not texts, so they are checked again in case the list has
        // changed since.
        if (list != nullptr && entry.lineIndex < list->subs.Num()) {
            subtitlePresentQueue.Append(list->subs[entry.lineIndex].text);
        }
    }
    subtitleQueueDirty = false;
    return true;
}

void koSoundSystemLocal::PresentSubtitles() {
    if (!subtitleQueueDirty) {
        return;
    }
    SyncSubtitleQueues();
    if (g_subtitles.GetInteger() != 0 && subtitlePresentQueue.Num() > 0) {
        koList<koStr> lines = subtitlePresentQueue;
        soundSession->ShowSubtitle(lines);
    } else {
        soundSession->HideSubtitle();
    }
}

// Marks the queue as changed even though it is empty, so that the next PresentSubtitles hides what
// is still displayed.
void koSoundSystemLocal::ClearSubtitleRuntimeQueue() {
    subtitleRuntimeQueue.Clear();
    subtitlePresentQueue.Clear();
    subtitleQueueDirty = true;
}
