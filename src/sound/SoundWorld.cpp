/*
 * Runs one sound world: its emitters, listener, class fades and a sound clock that can pause and
 * skip. Update retires finished emitters, ranks the channels of the others by volume, mutes those
 * beyond the budget, fades the quietest survivors towards silence and then passes the rest to the
 * hardware. The ranking is rebuilt on each call, while the cushion level carries over from one
 * call to the next so that it can move gradually. The listener, fade and time methods only change
 * state for later use.
 */
#include "sound/SoundWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DemoFile.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundWorldLocal.h"

koCVar s_lockListener("s_lockListener", "0", CVF_BOOL, "lock listener updates",
                      koCmdSystem::ArgCompletion_Boolean);
// Zero or more replaces the measured shake amplitude; the default of -1 leaves the measured one in
// force.
koCVar s_constantAmplitude("s_constantAmplitude", "-1", CVF_FLOAT, "");
koCVar s_maxEmitterChannels("s_maxEmitterChannels", "48", CVF_INTEGER,
                            "Can be set lower than the absolute max of MAX_HARDWARE_VOICES");
koCVar s_cushionFadeChannels("s_cushionFadeChannels", "2", CVF_INTEGER,
                             "Ramp currentCushionDB so this many emitter channels should be silent");
// Update applies a sixtieth of this on each call, so the default moves the cushion by at most 1 dB
// per call.
koCVar s_cushionFadeRate("s_cushionFadeRate", "60", CVF_FLOAT, "DB / second change to currentCushionDB");
koCVar s_cushionFadeLimit("s_cushionFadeLimit", "-30", CVF_FLOAT, "Never cushion fade beyond this level");
koCVar s_cushionFadeOver("s_cushionFadeOver", "10", CVF_FLOAT,
                         "DB above s_cushionFadeLimit to start ramp to silence");
koCVar s_unpauseFadeInTime("s_unpauseFadeInTime", "250", CVF_INTEGER,
                           "When unpausing a sound world, milliseconds to fade sounds in over");
koCVar s_doorDistanceAdd("s_doorDistanceAdd", "150", CVF_FLOAT,
                         "reduce sound volume with this distance when going through a door");
koCVar s_drawSounds("s_drawSounds", "0", CVF_INTEGER, "", 0.0f, 2.0f,
                    koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar s_showVoices("s_showVoices", "0", CVF_BOOL, "show active voices", koCmdSystem::ArgCompletion_Boolean);
koCVar s_singleEmitter("s_singleEmitter", "0", CVF_INTEGER, "mute all sounds but this emitter");
koCVar s_showStartSound("s_showStartSound", "0", CVF_BOOL, "print a message every time a sound starts/stops",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar s_useOcclusion("s_useOcclusion", "1", CVF_BOOL, "Attenuate sounds based on walls",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar s_centerFractionVO("s_centerFractionVO", "0.75", CVF_FLOAT,
                          "Portion of VO sounds routed to the center channel");
koCVar s_subFraction("s_subFraction", "0.5", CVF_FLOAT | CVF_ARCHIVE,
                     "Amount of each sound to send to the LFE channel");
koCVar s_skipHardwareSets("s_skipHardwareSets", "0", CVF_BOOL, "Do all calculation, but skip XA2 calls",
                          koCmdSystem::ArgCompletion_Boolean);

namespace {

// The ranking keeps at most this many channels, and their samples at most
// MAX_OUTPUT_CHANNELS output channels.
constexpr int MAX_RANKED = 48;
constexpr int MAX_OUTPUT_CHANNELS = 64;

struct rankedChannel_t {
    koSoundChannel* channel;
    int key;  // hundredths of a dB
};

}  // namespace

// The factor is 6 / ln 2, so each halving costs 6 dB: 0.5 gives -6 and 0.25 gives -12. Zero and
// negative input return -60 because they have no logarithm; tiny positive input can still fall
// below -60.
float SoundLinearToDB(float linear) {
    return linear <= 0.0f ? -60.0f : logf(linear) * 8.65617f;
}

// Stretches the band just above the cushion down to -60 so that channels fade out instead of
// cutting off. With a cushion of -30 and a band of 10, -20 stays -20, -25 becomes -40 and -30
// becomes -60. A band of zero or less never reaches the division, because any volume above the
// cushion has already returned unchanged.
float MapVolumeFromFadeDB(float volume, float cushion) {
    const float over = s_cushionFadeOver.GetFloat();
    if (volume <= cushion) {
        return -60.0f;
    }
    if (volume >= cushion + over) {
        return volume;
    }
    return (volume - cushion) / over * (cushion + over + 60.0f) - 60.0f;
}

koSoundWorldLocal::koSoundWorldLocal() {
    listenerAxis.Identity();
    emitters.SetGranularity(16);
    localEmitter = AllocLocalEmitter();
}

// The sound system is detached first so that it does not keep a pointer to a destroyed world. Each
// emitter is reset before its memory goes back to the pool.
koSoundWorldLocal::~koSoundWorldLocal() {
    if (soundSystemLocal.playingSoundWorld == this) {
        soundSystemLocal.playingSoundWorld = nullptr;
    }
    for (int i = 0; i < emitters.Num(); i++) {
        emitters[i]->Reset();
        emitterPool.Free(emitters[i]);
    }
    emitters.Clear();
}

// Emitter pointers held by callers are stale after this. The old local emitter goes with the rest,
// so a new one is made at once, while the list is empty, to take the first slot.
void koSoundWorldLocal::ClearAllSoundEmitters() {
    for (int i = 0; i < emitters.Num(); i++) {
        emitters[i]->Reset();
        emitterPool.Free(emitters[i]);
    }
    emitters.Clear();
    localEmitter = AllocLocalEmitter();
}

void koSoundWorldLocal::StopAllSounds() {
    for (int i = 0; i < emitters.Num(); i++) {
        emitters[i]->Reset();
    }
}

koSoundEmitterLocal* koSoundWorldLocal::AllocLocalEmitter() {
    koSoundEmitterLocal* emitter = emitterPool.Alloc();
    // Doubling keeps a level of many speakers from copying the list once
    // for every 16 of them.
    if (emitters.Num() == emitters.NumAllocated()) {
        emitters.Resize(std::max(16, emitters.Num() * 2));
    }
    // The emitter has to know its own position in the list, because Update rewrites that index
    // when it moves emitters.
    const int index = emitters.Append(emitter);
    emitter->numChannels = 0;
    emitter->Init(index, this);
    return emitter;
}

koSoundEmitter* koSoundWorldLocal::EmitterForIndex(int index) {
    if (index < 1) {
        return nullptr;
    }
    if (index >= emitters.Num()) {
        common->Error("koSoundWorldLocal::EmitterForIndex: %i >= %i", index, emitters.Num());
    }
    return emitters[index];
}

float koSoundWorldLocal::CurrentShakeAmplitude() {
    const float constant = s_constantAmplitude.GetFloat();
    return constant >= 0.0f ? constant : shakeAmplitude;
}

void koSoundWorldLocal::PlaceListener(const koVec3& origin, const koMat3& axis, int id) {
    // The demo record comes before the lock test, so a locked listener still has its moves
    // recorded. A reader has to take the fields in this same order.
    if (demoFile != nullptr) {
        demoFile->WriteInt(SOUND_DEMO_TAG);
        demoFile->WriteInt(SOUND_DEMO_PLACE_LISTENER);
        demoFile->WriteVec3(origin);
        demoFile->WriteMat3(axis);
        demoFile->WriteInt(id);
    }
    if (s_lockListener.GetBool()) {
        return;
    }
    listenerAxis = axis;
    listenerOrigin = origin;
    listenerId = id;
    // Without a render world there are no areas to look up, and 0 is used.
    listenerArea = renderWorld != nullptr ? renderWorld->PointInArea(origin) : 0;
}

void koSoundWorldLocal::FadeSoundClasses(int soundClass, float to, float over) {
    if (soundClass < 0 || soundClass >= SOUND_MAX_CLASSES) {
        common->Error("koSoundWorldLocal::FadeSoundClasses: bad soundClass %i", soundClass);
    }
    // Seconds become whole milliseconds, 0.25 giving 250. The start is stamped in this world's
    // sound time, so a fade stands still while the world is paused.
    classFades[soundClass].Fade(to, int(lrintf(over * 1000.0f)), GetSoundTime());
}

int koSoundWorldLocal::PlayShaderDirectly(const char* name, int channel) {
    if (name == nullptr || name[0] == '\0') {
        localEmitter->StopSound(channel);
        return 0;
    }
    const koSoundShader* shader = declManager->FindSound(name, true);
    if (shader == nullptr) {
        localEmitter->StopSound(channel);
        return 0;
    }
    // Puts 23 random bits under the exponent of 1.0f, which makes a float from 1 up to but not
    // including 2; subtracting 1 below gives a diversity from 0 to just under 1. Mantissa bits
    // 0x400000, for example, make 1.5 and so 0.5.
    const uint32_t bits = (uint32_t(soundSystemLocal.NextRandom()) & 0x7FFFFFu) | 0x3F800000u;
    float diversity;
    memcpy(&diversity, &bits, sizeof(diversity));
    return localEmitter->StartSound(shader, channel, diversity - 1.0f, SSF_GLOBAL, true);
}

// Sound time is the system clock less timeOffset. While paused, the clock value saved by Pause
// stands in for the running one, which freezes the result.
int koSoundWorldLocal::GetSoundTime() {
    return SoundTimeSub(paused ? pauseTime : soundSystemLocal.SoundTime(), timeOffset);
}

// Call this after any change to paused or timeOffset, because the fade is stamped with the
// resulting sound time.
void koSoundWorldLocal::StartUnpauseFade() {
    unpauseFade.SetVolume(-60.0f);
    unpauseFade.Fade(0.0f, s_unpauseFadeInTime.GetInteger(), GetSoundTime());
}

void koSoundWorldLocal::Pause() {
    // A second Pause would overwrite pauseTime with a later clock value and make sound time jump
    // ahead.
    if (paused) {
        return;
    }
    pauseTime = soundSystemLocal.SoundTime();
    paused = true;
}

void koSoundWorldLocal::UnPause() {
    if (!paused) {
        return;
    }
    paused = false;
    // The length of the pause joins the offset so that time resumes where it stopped. Paused at
    // 5000 and resumed at 8000 with no earlier offset, the offset becomes 3000 and sound time is
    // 5000 again.
    timeOffset = SoundTimeAdd(timeOffset, SoundTimeSub(soundSystemLocal.SoundTime(), pauseTime));
    StartUnpauseFade();
}

void koSoundWorldLocal::Skip(int milliseconds) {
    // A smaller offset means a later sound time: taking off 500 moves the world 500 milliseconds
    // ahead.
    timeOffset = SoundTimeSub(timeOffset, milliseconds);
    StartUnpauseFade();
}

koSoundChannel* koSoundWorldLocal::AllocSoundChannel() {
    koSoundChannel* channel = channelPool.Alloc();
    *channel = koSoundChannel();
    return channel;
}

void koSoundWorldLocal::FreeSoundChannel(koSoundChannel* channel) {
    // Muting comes first, while the channel still belongs to its caller; once it is in the pool
    // the memory can be handed out again.
    channel->Mute();
    channelPool.Free(channel);
}

void koSoundWorldLocal::OnReloadSound(const koDecl* decl) {
    for (int i = 0; i < emitters.Num(); i++) {
        emitters[i]->OnReloadSound(decl);
    }
}

// A null sample mutes every channel of the world. Otherwise a match on either the lead-in or the
// looping sample is enough, since a channel may hold two different ones. Channels stay with their
// emitters.
void koSoundWorldLocal::MuteChannels(const koSoundSample_OpenAL* sample) {
    for (int i = 0; i < emitters.Num(); i++) {
        koSoundEmitterLocal* emitter = emitters[i];
        for (int j = 0; j < emitter->NumChannels(); j++) {
            koSoundChannel* channel = emitter->Channel(j);
            if (sample == nullptr || channel->leadinSample == sample || channel->loopingSample == sample) {
                channel->Mute();
            }
        }
    }
}

// With s_noSound set this returns before any bookkeeping, so finished emitters are not retired and
// the shake amplitude keeps its last value.
void koSoundWorldLocal::Update() {
    if (s_noSound.GetBool()) {
        return;
    }
    // Sorted from loudest to quietest. Insertion adds an entry before eviction removes one, so the
    // array has a spare slot.
    rankedChannel_t ranked[MAX_RANKED + 1];
    int count = 0;
    int total = 0;
    // 0 keeps nothing (the limit of 1 evicts every channel). Mends a fault: a
    // negative value gave a limit the eviction never reached; it keeps nothing too.
    const int maxChannels = std::max(0, std::min(s_maxEmitterChannels.GetInteger(), MAX_RANKED));
    // Eviction runs while count reaches the limit, so at most limit - 1 channels stay: a setting
    // of 10 gives 11 and keeps 10, while 48 is held at 48 and keeps 47.
    const int limit = std::min(maxChannels + 1, MAX_RANKED);
    const int time = GetSoundTime();

    // Walking backwards lets a removed emitter's slot be filled from the end of the list, because
    // the emitter moved there has already been handled.
    for (int e = emitters.Num() - 1; e >= 0; e--) {
        koSoundEmitterLocal* emitter = emitters[e];
        if (emitter->CheckForCompletion(time)) {
            emitter->Reset();
            emitterPool.Free(emitter);
            const int last = emitters.Num() - 1;
            if (e != last) {
                emitters[e] = emitters[last];
                // The moved emitter has to learn its new slot, or EmitterForIndex and its own
                // index would disagree.
                emitters[e]->index = e;
            }
            emitters.RemoveIndex(last);
            if (emitter == localEmitter) {
                localEmitter = nullptr;
            }
            continue;
        }
        emitter->Update(time);
        for (int c = 0; c < emitter->NumChannels(); c++) {
            koSoundChannel* channel = emitter->Channel(c);
            // NaN or enormous volumes from damaged parameters rank as silence or as the loudest.
            const float dB = channel->volumeDB;
            // The bounds are tested before the cast because converting an out-of-range float to
            // int is undefined. Within them the value is truncated, so -12.349 dB becomes -1234.
            const int key = dB >= 1.0e6f ? 100000000 : (dB > -1.0e6f ? int(dB * 100.0f) : -100000000);
            // Cost in output channels, from the lead-in sample; a channel without one, or with a
            // count below 1, still costs 1.
            const int n =
                channel->leadinSample != nullptr ? std::max(1, channel->leadinSample->NumChannels()) : 1;
            int at = 0;
            // Equal keys are passed over, so of two equally loud channels the one met first ranks
            // higher and is evicted later.
            while (at < count && ranked[at].key >= key) {
                at++;
            }
            // A channel louder than some entry always goes in, even over budget; the loop below
            // then evicts from the quiet end.
            if (at < count) {
                total += n;
                memmove(&ranked[at + 1], &ranked[at], sizeof(ranked[0]) * size_t(count - at));
                ranked[at] = rankedChannel_t{channel, key};
                // A channel quieter than the whole list is refused when the list or the output
                // budget is full, as it would be the first one evicted. With 63 outputs used, a
                // stereo channel would make 65 and is muted.
                count++;
            } else if (count >= MAX_RANKED - 1 || total + n > MAX_OUTPUT_CHANNELS) {
                channel->Mute();
                continue;
            } else {
                total += n;
                ranked[count++] = rankedChannel_t{channel, key};
            }
            // Each eviction subtracts its cost by the same rule that added it. If a stereo
            // insertion raises the total from 63 to 65, evicting one mono channel brings it to 64
            // and stops the loop.
            while (count > 0 && (total > MAX_OUTPUT_CHANNELS || count >= limit)) {
                koSoundChannel* last = ranked[--count].channel;
                last->Mute();
                total -= last->leadinSample != nullptr ? std::max(1, last->leadinSample->NumChannels()) : 1;
            }
        }
    }
    if (localEmitter == nullptr) {
        // Emitter 0 lives as long as the world, whatever the game did to it.
        localEmitter = AllocLocalEmitter();
    }

    // The cushion follows the channel that should fall silent, at a limited rate.
    // Mends a fault: more cushion channels than the limit read before the list.
    const int cushionIndex = std::max(0, limit - s_cushionFadeChannels.GetInteger());
    float target = -60.0f;
    // With a limit of 48 and 2 cushion channels this looks at index 46. A shorter list has
    // channels to spare, so the target stays at -60 and the cushion sinks away.
    if (cushionIndex < count) {
        const float v = ranked[cushionIndex].channel->volumeDB;
        // With the default limit of -30, a channel at -12 gives a target of -30, one at -45 gives
        // -45 and one at -70 gives -60.
        target = v < -60.0f ? -60.0f : std::min(v, s_cushionFadeLimit.GetFloat());
    }
    const float step = s_cushionFadeRate.GetFloat() * 0.016666668f;
    float cushion = currentCushionDB;
    // Clamping each step to the target stops the cushion from overshooting and swinging around it.
    if (cushion < target) {
        cushion = std::min(cushion + step, target);
    } else if (cushion > target) {
        cushion = std::max(cushion - step, target);
    }
    // Ranking and the cushion target use the volumes before mapping, so this has to follow both.
    // It overwrites volumeDB ahead of the hardware pass.
    for (int i = 0; i < count; i++) {
        ranked[i].channel->volumeDB = MapVolumeFromFadeDB(ranked[i].channel->volumeDB, cushion);
    }
    shakeAmplitude = 0.0f;
    currentCushionDB = cushion;

    for (int i = 0; i < count; i++) {
        koSoundChannel* channel = ranked[i].channel;
        channel->UpdateHardware(0.0f, time);
        // Only channels that hold a voice add to the shake: shakes 0.5, gain 0.8 and amplitude 0.5
        // contribute 0.2. The sum is not capped.
        if (channel->hardwareVoice != nullptr) {
            shakeAmplitude +=
                channel->parms.shakes * channel->hardwareVoice->gain * channel->currentAmplitude;
        }
    }
    if (s_showVoices.GetBool()) {
        koSoundChannel* listed[MAX_RANKED + 1];
        for (int i = 0; i < count; i++) {
            listed[i] = ranked[i].channel;
        }
        VoiceTable(listed, count);
    }
}

// Builds a heading and then one line per listed channel, in the order given. A lead-in alone shows
// one sample, the same sample in both places is marked as looping, and two different ones are
// joined by a bar. Rates are divided as integers, so 44100 shows as 44.
koStr koSoundWorldLocal::VoiceTable(koSoundChannel* const* listed, int count) const {
    koStr table = va(
        "currentCushionDB: %5.1f  freeVoices: %i zombieVoices: %i buffers:%i/%i\n", currentCushionDB,
        soundSystemLocal.hardware.NumFreeVoices(), soundSystemLocal.hardware.NumZombieVoices(),
        soundSystemLocal.activeStreamBufferContexts.Num(), soundSystemLocal.freeStreamBufferContexts.Num());
    for (int i = 0; i < count; i++) {
        const koSoundChannel* channel = listed[i];
        table += va("%5.1f db [%3i:%2i] %s", channel->volumeDB, channel->emitter->index,
                    channel->logicalChannel, "");
        const koSoundSample* leadin = channel->leadinSample;
        const koSoundSample* looping = channel->loopingSample;
        if (leadin == nullptr) {
            table += "\n";
        } else if (looping == nullptr) {
            table +=
                va("%ikhz*%i %s\n", leadin->SampleRate() / 1000, leadin->NumChannels(), leadin->GetName());
        } else if (looping == leadin) {
            table += va("%ikhz*%i <LOOPING> %s\n", leadin->SampleRate() / 1000, leadin->NumChannels(),
                        leadin->GetName());
        } else {
            table += va("%ikhz*%i %s | %ikhz*%i %s\n", leadin->SampleRate() / 1000, leadin->NumChannels(),
                        leadin->GetName(), looping->SampleRate() / 1000, looping->NumChannels(),
                        looping->GetName());
        }
    }
    return table;
}
