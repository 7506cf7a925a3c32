/*
 * Tracks the sounds playing on each emitter and turns them into settings for hardware voices.
 * StartSound merges parameters, picks a sample and adds a channel; the modify, stop and fade calls
 * then edit that channel. On each update the emitter measures its distance and has its channels
 * compute volumeDB, which UpdateHardware afterwards turns into a linear gain, so the order
 * matters. Finished channels stay listed until CheckForCompletion removes them. Times are
 * milliseconds of sound time; volumes are decibels where 6 is a doubling and -60 is silence. While
 * a demo is being recorded, the calls that change an emitter are also written to it.
 */
#include <algorithm>
#include <cmath>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DemoFile.h"
#include "library/Lib.h"
#include "library/math/Math.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundWorldLocal.h"

extern koCVar s_musicvolume_dB;
extern koCVar com_timescale;

namespace {

// World units to metres.
constexpr float METRES_PER_UNIT = 0.0254f;

// Multiplies the square by its inverse root: for (3, 4, 0) that is 25 * 0.2 = 5.
float FastLength(const koVec3& v) {
    const float sq = v.LengthSqr();
    return sq * koMath::FastInvSqrt(sq);
}

// Sample length in milliseconds; 0 below 100 samples a second.
int SampleMsec(const koSoundSample* sample) {
    return sample != nullptr ? sample->LengthInMsec() : 0;
}

// Starts a record with three integers; the caller writes the payload right after. The order of the
// writes is the format, so a change here or in a caller must be matched by the code that reads
// demos.
void WriteDemoHeader(koDemoFile* demo, int command, int index) {
    demo->WriteInt(SOUND_DEMO_TAG);
    demo->WriteInt(command);
    demo->WriteInt(index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fades

void koSoundFade::Clear() {
    *this = koSoundFade();
}

// Leaves a span of zero, for which GetVolume returns the end volume at any time.
void koSoundFade::SetVolume(float v) {
    fadeStartTime = 0;
    fadeEndTime = 0;
    fadeStartVolume = v;
    fadeEndVolume = v;
    windowMode = false;
}

// Has two modes. A window gives the end volume from its first to its last millisecond, both
// included, and the start volume outside; a ramp moves in a straight line between the two.
float koSoundFade::GetVolume(int time) const {
    if (windowMode) {
        return (fadeStartTime <= time && time <= fadeEndTime) ? fadeEndVolume : fadeStartVolume;
    }
    // Taken in 64 bits because the difference of two ints can overflow. An empty or negative span
    // counts as finished, which also avoids a division by zero.
    const int64_t span = int64_t(fadeEndTime) - fadeStartTime;
    if (span <= 0 || time >= fadeEndTime) {
        return fadeEndVolume;
    }
    float v = fadeStartVolume;
    if (time > fadeStartTime) {
        // From 0 to -60 dB between 1000 and 2000, time 1250 gives 250 * -60 / 1000 = -15 dB.
        v += float(int64_t(time) - fadeStartTime) * (fadeEndVolume - fadeStartVolume) / float(span);
    }
    return v;
}

void koSoundFade::Fade(float to, int over, int start) {
    const int end = SoundTimeAdd(start, over);
    // The same target and end time mean this fade is already set, so it is left to run as it is.
    if (!windowMode && end == fadeEndTime && to == fadeEndVolume) {
        return;
    }
    // Read before the other fields change, so the new fade goes on from the level heard now and
    // does not jump.
    fadeStartVolume = GetVolume(start);
    fadeEndVolume = to;
    fadeStartTime = start;
    fadeEndTime = end;
    windowMode = false;
}

// Holds v during a window that opens offset milliseconds after time, then falls back to the
// earlier level. Negative offsets and durations count as zero.
void koSoundFade::FadeFrom(float v, int offset, int duration, int time) {
    const int start = SoundTimeAdd(time, std::max(offset, 0));
    const int end = SoundTimeAdd(start, std::max(duration, 0));
    if (windowMode && start == fadeStartTime && end == fadeEndTime && v == fadeEndVolume) {
        return;
    }
    // The level outside the window is the one in force at time, so it must be read before the
    // window is overwritten.
    fadeStartVolume = GetVolume(time);
    fadeEndVolume = v;
    fadeStartTime = start;
    fadeEndTime = end;
    windowMode = true;
}

// ---------------------------------------------------------------------------
// Channels

void koSoundChannel::Mute() {
    // Gives up the voice but keeps the channel. With the pointer cleared, UpdateHardware allocates
    // another voice once the channel can be heard.
    if (hardwareVoice != nullptr) {
        soundSystemLocal.FreeVoice(hardwareVoice);
        hardwareVoice = nullptr;
    }
}

// An endTime of 0 marks a sound without an end, such as a loop. StopSound writes 1, which has
// passed as soon as the time exceeds 1.
bool koSoundChannel::CheckForCompletion(int time) const {
    if (leadinSample == nullptr) {
        return true;
    }
    return endTime > 0 && endTime < time;
}

// Works out how loud the channel is at this moment. It begins at silence, so each early return
// leaves the channel silent.
void koSoundChannel::UpdateVolume(int time) {
    volumeDB = -60.0f;
    currentAmplitude = 0.0f;
    if (leadinSample == nullptr || time < startTime || (endTime > 0 && endTime < time)) {
        return;
    }
    if (leadinSample->IsDefault() && !s_playDefaultSound.GetBool()) {
        return;
    }
    koSoundWorldLocal* world = emitter->soundWorld;
    const bool own = emitter->listenerId == world->listenerId;
    // A private sound is heard only when the listener is the emitter itself, an antiprivate one
    // only when it is not. With both flags set nobody hears it.
    if ((parms.flags & SSF_PRIVATE) != 0) {
        if (!own || (parms.flags & SSF_ANTIPRIVATE) != 0) {
            return;
        }
    } else if ((parms.flags & SSF_ANTIPRIVATE) != 0 && own) {
        return;
    }
    float v = parms.volume;
    // While the lead-in plays, a leadinVolume other than 1 replaces the channel volume. Rates
    // below 100 are left out because their length counts as 0.
    if (soundShader != nullptr && soundShader->leadinVolume != 1.0f && leadinSample->SampleRate() >= 100 &&
        SoundTimeSub(time, startTime) < SampleMsec(leadinSample)) {
        v = soundShader->leadinVolume;
    }
    // Half volume gives -6 dB and a quarter -12. Zero and below have no logarithm and become -60.
    float dB = v <= 0.0f ? -60.0f : log2f(v) * 6.0f;
    // Adding decibels multiplies the linear gains, so the fades combine in any order.
    dB += volumeFade.GetVolume(time);
    dB += world->worldFade.GetVolume(time);
    dB += world->unpauseFade.GetVolume(time);
    const bool musical = (parms.flags & SSF_MUSICAL) != 0;
    // The range test protects the index into classFades. The music volume is added once, even for
    // a sound that is both flagged musical and in the music class.
    if (parms.soundClass >= 0 && parms.soundClass < SOUND_MAX_CLASSES) {
        dB += world->classFades[parms.soundClass].GetVolume(time);
        if (musical || parms.soundClass == SC_MUSIC) {
            dB += s_musicvolume_dB.GetFloat();
        }
    } else if (musical) {
        dB += s_musicvolume_dB.GetFloat();
    }
    if ((parms.flags & SSF_GLOBAL) == 0 && !own) {
        // Sounds without occlusion use the straight line; the others use the distance that
        // koSoundEmitterLocal::Update found through the areas.
        const float d =
            (parms.flags & SSF_NO_OCCLUSION) != 0 ? emitter->directDistance : emitter->spatialDistance;
        if (d >= parms.maxDistance) {
            dB = -60.0f;
        } else if (d > parms.minDistance && parms.maxDistance > parms.minDistance) {
            // Falls off with the square of the remaining range. With a minimum of 1, a maximum of
            // 11 and a distance of 6, f is 0.5, f2 is 0.25 and the sound loses 12 dB.
            const float f = 1.0f - (d - parms.minDistance) / (parms.maxDistance - parms.minDistance);
            const float f2 = f * f;
            dB += f2 <= 0.0f ? -999.0f : 6.0f * log2f(f2);
        }
    }
    // Comes after all the sums, so no positive fade or volume can lift muted music above silence.
    if (soundSystemLocal.IsMusicMuted() && (musical || parms.soundClass == SC_MUSIC)) {
        dB = -60.0f;
    }
    volumeDB = dB;
    if (hardwareVoice != nullptr) {
        currentAmplitude = hardwareVoice->GetAmplitude();
    }
}

// Applies the volumeDB left by UpdateVolume, plus volumeAdd in decibels, to a voice, and allocates
// the voice when it is first needed.
void koSoundChannel::UpdateHardware(float volumeAdd, int time) {
    koSoundWorldLocal* world = emitter != nullptr ? emitter->soundWorld : nullptr;
    if (world == nullptr || leadinSample == nullptr || time < startTime || (endTime > 0 && endTime < time)) {
        return;
    }
    const float s = volumeAdd + volumeDB;
    float gain = 0.0f;
    if (s > -60.0f) {
        // The reverse of the logarithm above: -6 dB gives 0.5 and +6 dB gives 2, which is cut to 1
        // unless the sound is unclamped.
        gain = powf(2.0f, s / 6.0f);
        if ((parms.flags & SSF_UNCLAMPED) == 0 && gain > 1.0f) {
            gain = 1.0f;
        }
    }
    bool started = false;
    if (hardwareVoice == nullptr) {
        // An inaudible channel takes no voice, and the negated test catches NaN too. A channel
        // that already has a voice continues and has its gain set to zero.
        if (!(gain > 0.00001f)) {
            return;
        }
        hardwareVoice = soundSystemLocal.AllocateVoice(leadinSample, loopingSample);
        // With no voice to be had, the channel is left as it is and asks again on its next update.
        if (hardwareVoice == nullptr) {
            return;
        }
        started = true;
    }
    const bool own = emitter->listenerId == world->listenerId;
    // Sounds without a direction are placed at the listener, as are the listener's own.
    if ((parms.flags & (SSF_GLOBAL | SSF_OMNIDIRECTIONAL)) != 0 || own) {
        hardwareVoice->SetPosition(koVec3(0.0f, 0.0f, 0.0f));
    } else {
        // Multiplying by the three axes projects the world offset onto forward, left and up, the
        // listener space that SetPosition expects.
        const koVec3 d = emitter->spatialOrigin - world->listenerOrigin;
        hardwareVoice->SetPosition(
            koVec3(world->listenerAxis[0] * d, world->listenerAxis[1] * d, world->listenerAxis[2] * d));
    }
    if ((parms.flags & SSF_CENTER) != 0) {
        hardwareVoice->centerFraction = 1.0f;
    } else if ((parms.flags & (SSF_JAWFLAP | SSF_VO)) != 0) {
        hardwareVoice->centerFraction = s_centerFractionVO.GetFloat();
    } else {
        hardwareVoice->centerFraction = 0.0f;
    }
    hardwareVoice->SetGain(gain);
    // Turns metres into world units, the inverse of METRES_PER_UNIT: 2 m is about 78.74 units.
    hardwareVoice->innerRadius = parms.minDistance * 39.370079f;
    hardwareVoice->SetWetLevel(std::max(parms.reverbWet, 0.0f));
    hardwareVoice->SetDryLevel(std::max(parms.reverbDry, 0.0f));
    // A shift of zero or less counts as unset and leaves the pitch alone.
    const float p = parms.frequencyShift > 0.0f ? parms.frequencyShift : 1.0f;
    // Pitch follows the game speed within limits: a timescale of 0.5 halves it, while 10 is
    // treated as 5.
    const float timescale = std::min(std::max(com_timescale.GetFloat(), 0.2f), 5.0f);
    hardwareVoice->SetPitch(p * timescale * world->slowmoSpeed);
    if (started) {
        // Started last, so that the first audio already has its position, gain and pitch. The
        // elapsed time is passed on, which lets a sound that was inaudible at first join partway
        // through.
        hardwareVoice->Start(SoundTimeSub(time, startTime),
                             parms.flags | (parms.shakes == 0.0f ? SSF_NO_FLICKER : 0));
    } else {
        hardwareVoice->Update();
    }
}

// ---------------------------------------------------------------------------
// Emitters

void koSoundEmitterLocal::Init(int newIndex, koSoundWorldLocal* world) {
    // Leaves the channel list alone, so channels of a reused emitter have to be freed first, as
    // Reset does. The world must not be null.
    index = newIndex;
    soundWorld = world;
    freeWhenDone = false;
    origin = koVec3(0.0f, 0.0f, 0.0f);
    parms = soundShaderParms_t{};
    directDistance = 0.0f;
    spatialDistance = 0.0f;
    spatialOrigin = koVec3(0.0f, 0.0f, 0.0f);
    listenerId = 0;
    // No area is known until Update finds the origin inside one.
    lastValidArea = -1;
    if (world->demoFile != nullptr) {
        WriteDemoHeader(world->demoFile, SOUND_DEMO_ALLOC_EMITTER, index);
    }
}

// Frees all channels, then sets the emitter up again under the same index and world. Through Init
// it also clears freeWhenDone and writes an allocation record to a running demo.
void koSoundEmitterLocal::Reset() {
    for (int i = 0; i < numChannels; i++) {
        soundWorld->FreeSoundChannel(channels[i]);
        channels[i] = nullptr;
    }
    numChannels = 0;
    Init(index, soundWorld);
}

// Marks the emitter for release; a second call does nothing. Without immediate, its sounds play
// out, and CheckForCompletion reports true once none is left.
void koSoundEmitterLocal::Free(bool immediate) {
    if (freeWhenDone) {
        return;
    }
    if (koDemoFile* demo = soundWorld->demoFile) {
        WriteDemoHeader(demo, SOUND_DEMO_FREE_EMITTER, index);
        demo->WriteInt(immediate ? 1 : 0);
    }
    if (immediate) {
        Reset();
    }
    // Has to follow Reset, whose call to Init clears this flag.
    freeWhenDone = true;
}

void koSoundEmitterLocal::UpdateEmitter(const koVec3& newOrigin, int newListenerId,
                                        const soundShaderParms_t* newParms) {
    if (newParms == nullptr) {
        // The record is required; a caller that has none keeps the old parameters.
        common->Warning("koSoundEmitterLocal::UpdateEmitter: NULL parms");
        return;
    }
    if (koDemoFile* demo = soundWorld->demoFile) {
        WriteDemoHeader(demo, SOUND_DEMO_UPDATE_EMITTER, index);
        demo->WriteVec3(newOrigin);
        demo->WriteInt(newListenerId);
        WriteDemoParms(demo, *newParms);
    }
    origin = newOrigin;
    listenerId = newListenerId;
    // Used by sounds started from now on. Channels that are already playing have their own merged
    // copy and do not change.
    parms = *newParms;
}

// Merges two records field by field. Zero in the override means not set, so a base maxDistance of
// 10 survives an override of 0 but gives way to 4. An override therefore cannot force a field to
// zero, and flags can be added but not removed.
void koSoundEmitterLocal::OverrideParms(const soundShaderParms_t* base, const soundShaderParms_t* override,
                                        soundShaderParms_t* out) {
    if (override == nullptr) {
        *out = *base;
        return;
    }
    auto pick = [](auto o, auto b) { return o != 0 ? o : b; };
    out->minDistance = pick(override->minDistance, base->minDistance);
    out->maxDistance = pick(override->maxDistance, base->maxDistance);
    out->shakes = pick(override->shakes, base->shakes);
    out->volume = pick(override->volume, base->volume);
    out->soundClass = pick(override->soundClass, base->soundClass);
    out->subtitleIndex = pick(override->subtitleIndex, base->subtitleIndex);
    out->bleep = pick(override->bleep, base->bleep);
    out->bleepParm1 = pick(override->bleepParm1, base->bleepParm1);
    out->bleepParm2 = pick(override->bleepParm2, base->bleepParm2);
    out->frequencyShift = pick(override->frequencyShift, base->frequencyShift);
    out->reverbWet = pick(override->reverbWet, base->reverbWet);
    out->reverbDry = pick(override->reverbDry, base->reverbDry);
    out->flags = base->flags | override->flags;
}

// When the list is full the channel is not stored and remains the caller's to free.
bool koSoundEmitterLocal::AddChannel(koSoundChannel* channel) {
    if (numChannels >= MAX_CHANNELS) {
        return false;
    }
    channels[numChannels++] = channel;
    return true;
}

// Closes the gap by shifting, which keeps the channels in starting order; GetSoundParms relies on
// this to find the newest. The channel itself is not freed. The index must be that of a listed
// channel.
void koSoundEmitterLocal::RemoveChannel(int i) {
    for (int j = i; j < numChannels - 1; j++) {
        channels[j] = channels[j + 1];
    }
    channels[--numChannels] = nullptr;
}

// Starts a sound and returns the length of its lead-in in milliseconds, or 0 when nothing was
// started. Logical channel 0 is unnamed and can hold several sounds; any other holds one, so a new
// sound replaces the old.
int koSoundEmitterLocal::StartSound(const koSoundShader* shader, int channel, float diversity,
                                    int shaderFlags, bool allowSlow) {
    if (shader == nullptr) {
        return 0;
    }
    // Recorded before the checks below, so the demo has the request even if no sound comes of it
    // here.
    if (koDemoFile* demo = soundWorld->demoFile) {
        WriteDemoHeader(demo, SOUND_DEMO_START_SOUND, index);
        demo->WriteHashString(shader->GetName());
        demo->WriteInt(channel);
        demo->WriteFloat(diversity);
        demo->WriteInt(shaderFlags);
    }
    if (s_noSound.GetBool()) {
        return 0;
    }
    const int time = soundWorld->GetSoundTime();
    const bool trace = s_showStartSound.GetBool();
    if (trace) {
        common->Printf("%dms: StartSound(%d:%d): %s: ", time, index, channel, shader->GetName());
    }
    soundShaderParms_t chosen;
    // The shader supplies the base and the emitter's parameters override it; flags from the call
    // are added on top.
    OverrideParms(&shader->parms, &parms, &chosen);
    chosen.flags |= shaderFlags;

    const int numEntries = shader->entries.Num();
    if (numEntries == 0) {
        if (trace) {
            common->Printf("^1No Entries\n");
        }
        return 0;
    }
    if ((chosen.flags & SSF_PLAYONCE) != 0) {
        for (int i = 0; i < numChannels; i++) {
            const koSoundChannel* c = channels[i];
            // Blocks the start while the same shader is still live here: either without an end, or
            // with an end not yet passed.
            if (c->soundShader == shader && c->leadinSample != nullptr &&
                (c->endTime < 1 || c->endTime >= time)) {
                if (trace) {
                    common->Printf("^3Not started because of playOnce\n");
                }
                return 0;
            }
        }
    }
    for (int i = 0; i < numChannels; i++) {
        const koSoundChannel* c = channels[i];
        // The same shader starts once per sound time, unless the earlier channel has been stopped,
        // which an endTime of 1 shows.
        if (c->soundShader == shader && c->startTime == time && c->endTime != 1) {
            if (trace) {
                common->Printf("^1Already started this frame\n");
            }
            return 0;
        }
    }
    if (channel != 0) {
        for (int i = 0; i < numChannels; i++) {
            koSoundChannel* c = channels[i];
            if (c->soundShader != nullptr && c->logicalChannel == channel) {
                if (trace) {
                    common->Printf("^3OVERRIDE %s: ", c->soundShader->GetName());
                }
                // Taken off the list before it is freed, so the list does not hold a dangling
                // pointer. The loop ends here because the indices have shifted.
                RemoveChannel(i);
                soundWorld->FreeSoundChannel(c);
                break;
            }
        }
    }

    // Maps diversity onto the entries: 0.6 with 4 entries gives 2.4, which SoundClampIndex turns
    // into a usable index.
    int choice = SoundClampIndex(float(numEntries) * diversity, numEntries);
    const int numLeadins = shader->leadins.Num();
    // The lead-in list may be shorter than the entries or have null slots; the entry then serves
    // as its own lead-in.
    auto leadinAt = [&](int c) -> koSoundSample* {
        if (c < numLeadins && shader->leadins[c] != nullptr) {
            return shader->leadins[c];
        }
        return shader->entries[c];
    };
    // If the chosen lead-in is already on this emitter, the next entry is taken, wrapping from the
    // last to the first. It moves one step and does not test the new choice.
    if ((chosen.flags & SSF_NO_DUPS) != 0 && numEntries > 1) {
        const koSoundSample* candidate = leadinAt(choice);
        for (int i = 0; i < numChannels; i++) {
            if (channels[i]->leadinSample == candidate) {
                choice = (choice + 1) % numEntries;
                break;
            }
        }
    }
    koSoundSample* leadin = leadinAt(choice);
    koSoundSample* looping = nullptr;
    if ((chosen.flags & SSF_LOOPING) != 0) {
        // After a separate lead-in, the entry with the same index is what loops.
        looping = shader->entries[choice] != nullptr ? shader->entries[choice] : leadin;
    }

    if (numChannels >= MAX_CHANNELS) {
        // Finished channels may still occupy slots, so they are cleared out before the start is
        // given up.
        CheckForCompletion(time);
        if (numChannels >= MAX_CHANNELS) {
            if (trace) {
                common->Printf("^1No free emitter channels!\n");
            }
            return 0;
        }
    }
    koSoundChannel* chan = soundWorld->AllocSoundChannel();
    // Cannot fail, because a free slot was made sure of above.
    AddChannel(chan);
    chan->logicalChannel = channel;
    chan->emitter = this;
    chan->parms = chosen;
    chan->soundShader = shader;
    chan->leadinSample = leadin;
    chan->loopingSample = looping;
    chan->allowSlow = allowSlow;

    const int len = SampleMsec(leadin);
    int offset = 0;
    chan->startTime = time;
    // Only a loop without a separate lead-in gets a random starting point, and SSF_NORANDOMSTART
    // turns that off.
    if (leadin != nullptr && leadin->SampleRate() >= 100 && (chosen.flags & SSF_LOOPING) != 0 &&
        looping == leadin && (chosen.flags & SSF_NORANDOMSTART) == 0 && len > 0) {
        const uint64_t state = soundSystemLocal.NextRandom();
        // Scales 15 random bits by the size of len. For 1000 the float exponent is 136, so the
        // shift is 6 and r lies between 0 and 511.
        const int exponent = int((koMath::FloatBits(float(len)) >> 23) & 0xFF);
        // Keeps the shift between 0 and 31, since a negative one is undefined. A len of 65536
        // gives -1, which becomes 31.
        const int shift = ((142 - exponent) % 32 + 32) % 32;
        const int r = int((state & 0x7FFF) >> shift);
        offset = r % len;
        // Moving the start into the past makes the elapsed time, and with it the playing position,
        // begin at offset.
        chan->startTime = time - offset;
    }
    // Loops get 0, meaning no end. Others stay 100 ms beyond their length: a start at 5000 with
    // 1200 ms ends at 6300.
    chan->endTime = (chosen.flags & SSF_LOOPING) != 0 ? 0 : chan->startTime + len + 100;

    const bool profanity =
        koLib::cvarSystem != nullptr && koLib::cvarSystem->GetCVarInteger("com_profanity") != 0;
    // Applies when com_profanity is off, and just to the entry whose index is in bleep. The bleep
    // parameters are the start and length of the silenced stretch in seconds.
    if (!profanity && chosen.bleepParm2 > 0.0f && choice == chosen.bleep) {
        // Chosen so that the channel volume plus the fade comes to -60 dB.
        const float level = chosen.volume <= 0.0f ? 0.0f : -60.0f - SoundLinearToDB(chosen.volume);
        chan->volumeFade.FadeFrom(level, std::max(0, int(lrintf(chosen.bleepParm1 * 1000.0f))),
                                  std::max(1, int(lrintf(chosen.bleepParm2 * 1000.0f))), time);
    }
    if (trace) {
        if (looping != nullptr && looping != leadin) {
            common->Printf("Playing %s then looping %s\n", leadin->GetName(), looping->GetName());
        } else {
            common->Printf("Playing %s @ %d\n", leadin != nullptr ? leadin->GetName() : "<null>", offset);
        }
    }
    return len;
}

// Changes the matching channels, with channel 0 matching them all. Zero fields are left alone and
// flags are only ever added. A null record changes nothing and is not written to the demo.
void koSoundEmitterLocal::ModifySound(int channel, const soundShaderParms_t* newParms) {
    if (soundWorld->demoFile != nullptr && newParms != nullptr) {
        WriteDemoHeader(soundWorld->demoFile, SOUND_DEMO_MODIFY_SOUND, index);
        soundWorld->demoFile->WriteInt(channel);
        WriteDemoParms(soundWorld->demoFile, *newParms);
    }
    // NaN counts as set: only an exact zero leaves a field alone.
    auto set = [](auto value) { return !(value == 0); };
    for (int i = numChannels - 1; i >= 0; i--) {
        koSoundChannel* c = channels[i];
        if (channel != 0 && c->logicalChannel != channel) {
            continue;
        }
        if (s_showStartSound.GetBool()) {
            common->Printf("%dms: ModifySound(%d:%d): %s\n", soundWorld->GetSoundTime(), index, channel,
                           c->soundShader != nullptr ? c->soundShader->GetName() : "");
        }
        if (newParms == nullptr) {
            continue;
        }
        soundShaderParms_t& p = c->parms;
        if (set(newParms->minDistance))
            p.minDistance = newParms->minDistance;
        if (set(newParms->maxDistance))
            p.maxDistance = newParms->maxDistance;
        if (set(newParms->shakes))
            p.shakes = newParms->shakes;
        if (set(newParms->volume))
            p.volume = newParms->volume;
        if (set(newParms->soundClass))
            p.soundClass = newParms->soundClass;
        if (set(newParms->subtitleIndex))
            p.subtitleIndex = newParms->subtitleIndex;
        if (set(newParms->bleep))
            p.bleep = newParms->bleep;
        if (set(newParms->bleepParm1))
            p.bleepParm1 = newParms->bleepParm1;
        if (set(newParms->bleepParm2))
            p.bleepParm2 = newParms->bleepParm2;
        if (set(newParms->frequencyShift))
            p.frequencyShift = newParms->frequencyShift;
        if (set(newParms->reverbWet))
            p.reverbWet = newParms->reverbWet;
        if (set(newParms->reverbDry))
            p.reverbDry = newParms->reverbDry;
        p.flags |= newParms->flags;
    }
}

// Builds a full record from a playing sound, applies the marked changes and passes it to the
// overload above. The shader only selects which sound supplies the record; the change reaches
// every sound on the channel. Nothing happens if no sound matches.
void koSoundEmitterLocal::ModifySound(koSoundShader* shader, int channel,
                                      const guSoundShaderParmsModifier& modifier) {
    const soundShaderParms_t* found = GetSoundParms(shader, channel);
    if (found == nullptr) {
        return;
    }
    soundShaderParms_t record = *found;
    // GetSoundParms reports decibels while the channels store linear volume: -6 becomes 0.5, and
    // the -999 marker becomes 0.
    record.volume = record.volume <= -999.0f ? 0.0f : powf(2.0f, record.volume / 6.0f);
    if (modifier.applyMinDistance)
        record.minDistance = modifier.minDistance;
    if (modifier.applyMaxDistance)
        record.maxDistance = modifier.maxDistance;
    if (modifier.applyVolume)
        record.volume = powf(2.0f, modifier.volume / 6.0f);
    if (modifier.applyShakes)
        record.shakes = modifier.shakes;
    if (modifier.applyFlags)
        record.flags = modifier.flags;
    ModifySound(channel, &record);
}

void koSoundEmitterLocal::StopSound(int channel) {
    if (soundWorld->demoFile != nullptr) {
        WriteDemoHeader(soundWorld->demoFile, SOUND_DEMO_STOP_SOUND, index);
        soundWorld->demoFile->WriteInt(channel);
    }
    for (int i = 0; i < numChannels; i++) {
        koSoundChannel* c = channels[i];
        if (channel != 0 && c->logicalChannel != channel) {
            continue;
        }
        if (s_showStartSound.GetBool()) {
            common->Printf("%dms: StopSound(%d:%d): %s\n", soundWorld->GetSoundTime(), index, channel,
                           c->soundShader != nullptr ? c->soundShader->GetName() : "");
        }
        // Marks the channel as over without removing it, so the list does not change during the
        // loop. CheckForCompletion frees it later.
        c->endTime = 1;
    }
}

// Fades to an absolute level in decibels over a number of seconds; channel 0 fades them all.
void koSoundEmitterLocal::FadeSound(int channel, float to, float over) {
    if (soundWorld->demoFile != nullptr) {
        WriteDemoHeader(soundWorld->demoFile, SOUND_DEMO_FADE_SOUND, index);
        soundWorld->demoFile->WriteInt(channel);
        soundWorld->demoFile->WriteFloat(to);
        soundWorld->demoFile->WriteFloat(over);
    }
    const int ms = int(lrintf(over * 1000.0f));
    const int time = soundWorld->GetSoundTime();
    for (int i = 0; i < numChannels; i++) {
        koSoundChannel* c = channels[i];
        if (channel != 0 && c->logicalChannel != channel) {
            continue;
        }
        if (s_showStartSound.GetBool()) {
            common->Printf("%dms: FadeSound(%d:%d): %s to %.2fdb over %.2f seconds\n", time, index, channel,
                           c->soundShader != nullptr ? c->soundShader->GetName() : "", to, over);
        }
        // UpdateVolume adds the fade to the channel's own volume, so that volume is subtracted
        // here. For a target of -20 dB on a channel at -6, the fade goes to -14.
        c->volumeFade.Fade(to - SoundLinearToDB(c->parms.volume), ms, time);
    }
}

// Returns the newest matching sound, with a null shader or channel 0 matching any. The result is a
// static copy that the next call on any emitter overwrites, and changing it does not affect the
// channel. Its volume is in decibels, -999 for silence.
soundShaderParms_t* koSoundEmitterLocal::GetSoundParms(koSoundShader* shader, int channel) {
    static soundShaderParms_t found;
    for (int i = numChannels - 1; i >= 0; i--) {
        const koSoundChannel* c = channels[i];
        if ((shader == nullptr || c->soundShader == shader) &&
            (channel == 0 || c->logicalChannel == channel)) {
            found = c->parms;
            found.volume = c->parms.volume <= 0.0f ? -999.0f : 6.0f * log2f(c->parms.volume);
            return &found;
        }
    }
    return nullptr;
}

// Finds the loudest current sample amplitude among the channels the filter accepts; they are
// compared, not summed. The values come from the sample data, so fades and distance play no part.
template <class Filter>
float koSoundEmitterLocal::AmplitudeOf(Filter take) {
    const int time = soundWorld->GetSoundTime();
    float amplitude = 0.0f;
    for (int i = 0; i < numChannels; i++) {
        const koSoundChannel* c = channels[i];
        if (!take(c) || c->startTime > time || (c->endTime > 0 && time >= c->endTime) ||
            c->leadinSample == nullptr) {
            continue;
        }
        const int elapsed = SoundTimeSub(time, c->startTime);
        const int leadinLength = SampleMsec(c->leadinSample);
        float a;
        if (elapsed < leadinLength) {
            a = c->leadinSample->GetAmplitude(elapsed);
        } else if (c->loopingSample != nullptr) {
            const int loopLength = SampleMsec(c->loopingSample);
            // With a lead-in of 300 ms and a loop of 1000, an elapsed time of 2500 reads the loop
            // at 2200 % 1000 = 200. An empty loop gives 0 instead of dividing by zero.
            a = loopLength > 0 ? c->loopingSample->GetAmplitude((elapsed - leadinLength) % loopLength) : 0.0f;
        } else {
            // The lead-in is over and nothing follows, though the channel lives on for the 100 ms
            // added to its end.
            continue;
        }
        amplitude = std::max(amplitude, a);
    }
    return amplitude;
}

float koSoundEmitterLocal::CurrentAmplitude(int channel) {
    return AmplitudeOf(
        [channel](const koSoundChannel* c) { return channel == 0 || c->logicalChannel == channel; });
}

float koSoundEmitterLocal::CurrentVoiceAmplitude(int channel) {
    if (numChannels == 0) {
        return 0.0f;
    }
    return AmplitudeOf([channel](const koSoundChannel* c) {
        // Restricts the search to sounds flagged for jaw movement.
        return (c->parms.flags & SSF_JAWFLAP) != 0 && (channel == 0 || c->logicalChannel == channel);
    });
}

// For channel 0, sounds that were stopped but not yet removed still count. A named channel is
// judged by its first sound and reads as silent right after StopSound.
bool koSoundEmitterLocal::CurrentlyPlaying(int channel) {
    if (channel == 0) {
        return numChannels > 0;
    }
    for (int i = 0; i < numChannels; i++) {
        if (channels[i]->logicalChannel == channel) {
            return channels[i]->endTime != 1;
        }
    }
    return false;
}

// Frees the finished channels and returns true once the emitter itself can go: Free has been
// called and no channel is left.
bool koSoundEmitterLocal::CheckForCompletion(int time) {
    for (int i = 0; i < numChannels;) {
        koSoundChannel* c = channels[i];
        if (c->CheckForCompletion(time)) {
            // Removal moves the next channel into slot i, so the index advances only when nothing
            // was removed.
            RemoveChannel(i);
            soundWorld->FreeSoundChannel(c);
        } else {
            i++;
        }
    }
    return freeWhenDone && numChannels == 0;
}

// Measures the distance to the listener, directly and through the world's areas, then has the
// channels compute their volumes from it.
void koSoundEmitterLocal::Update(int time) {
    if (numChannels == 0) {
        return;
    }
    koSoundWorldLocal* world = soundWorld;
    directDistance = FastLength(world->listenerOrigin - origin) * METRES_PER_UNIT;
    spatialDistance = directDistance;
    spatialOrigin = origin;
    // Done ahead of the early returns, so that channels skipped below are silent and do not keep
    // the volume of the last update.
    for (int i = 0; i < numChannels; i++) {
        channels[i]->volumeDB = -60.0f;
    }
    const int single = s_singleEmitter.GetInteger();
    if ((single > 0 && single != index) || world->listenerArea == -1 || soundSystemLocal.IsMuted() ||
        soundSystemLocal.playingSoundWorld != world) {
        return;
    }
    // The listener's own emitter has no distance falloff, so the search through areas is skipped
    // for it.
    if (listenerId != world->listenerId) {
        float maxDistance = 0.0f;
        bool positional = false;
        bool needsOcclusion = false;
        for (int i = 0; i < numChannels; i++) {
            const soundShaderParms_t& p = channels[i]->parms;
            if ((p.flags & SSF_GLOBAL) != 0) {
                continue;
            }
            // The first positional channel sets the range whatever its value; later ones can only
            // widen it.
            if (!positional || p.maxDistance > maxDistance) {
                maxDistance = p.maxDistance;
            }
            positional = true;
            needsOcclusion = needsOcclusion || (p.flags & SSF_NO_OCCLUSION) == 0;
        }
        if (positional && directDistance >= maxDistance) {
            return;
        }
        if (needsOcclusion && s_useOcclusion.GetBool() && world->renderWorld != nullptr) {
            int area = world->renderWorld->PointInArea(origin);
            // An origin outside every area falls back on the last area it was in, so a sound that
            // slips into a wall is still resolved.
            if (area == -1) {
                area = lastValidArea;
            } else {
                lastValidArea = area;
            }
            if (area != -1 && area != world->listenerArea) {
                // Begins at the full range in world units and returns to metres below. If
                // ResolveOrigin leaves it unchanged, the distance equals the widest maxDistance
                // and occluded channels are silent.
                spatialDistance = maxDistance * 39.37008f;
                world->ResolveOrigin(0, nullptr, area, 0.0f, origin, this);
                spatialDistance *= METRES_PER_UNIT;
            }
        }
    }
    for (int i = 0; i < numChannels; i++) {
        channels[i]->UpdateVolume(time);
    }
}
