/*
 * Drives one OpenAL source for a sound channel. Create generates the source and, when the lead-in
 * has no OpenAL buffer of its own, three stream buffers; Start then picks a block from the time
 * offset and plays, and OnBufferStart queues the block that follows the one just begun. Position
 * and pitch go straight to the source, while gain, wet and dry levels are stored and sent together
 * by ApplyWetDryRouting. A source id of zero means there is no source, and playback and routing
 * calls then return early. The filter entry points are shared by all voices and looked up once.
 */
#include "sound/OpenAL/SoundVoice_OpenAL.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cstdarg>
#include <cstdio>

#include "framework/Common.h"
#include "sound/OpenAL/SoundSample_OpenAL.h"
#include "sound/SoundSystemLocal.h"
#include "sys/Sys.h"

namespace {

struct voiceEfxProcs_t {
    bool initialized = false;
    bool available = false;
    LPALGENFILTERS alGenFilters = nullptr;
    LPALDELETEFILTERS alDeleteFilters = nullptr;
    LPALFILTERI alFilteri = nullptr;
    LPALFILTERF alFilterf = nullptr;
};
voiceEfxProcs_t efx;

void Morvane_LoadVoiceEfxProcs() {
    if (efx.initialized) {
        return;
    }
    // Set before the lookups, so a driver without the filter functions is asked once and not again
    // on each routing change.
    efx.initialized = true;
    efx.alGenFilters = reinterpret_cast<LPALGENFILTERS>(alGetProcAddress("alGenFilters"));
    efx.alDeleteFilters = reinterpret_cast<LPALDELETEFILTERS>(alGetProcAddress("alDeleteFilters"));
    efx.alFilteri = reinterpret_cast<LPALFILTERI>(alGetProcAddress("alFilteri"));
    efx.alFilterf = reinterpret_cast<LPALFILTERF>(alGetProcAddress("alFilterf"));
    // One missing entry point makes the whole set unavailable, so callers test a single flag
    // instead of four pointers.
    efx.available = efx.alGenFilters && efx.alDeleteFilters && efx.alFilteri && efx.alFilterf;
}

// Samples with more blocks than this are not queued by Start or OnBufferStart.
constexpr int MAX_SAMPLE_BLOCKS = 16384;
// Start rounds its offset down to a multiple of this many samples: 1000 becomes 896.
constexpr int RESTART_GRANULE = 128;

}  // namespace

bool koSoundVoice_OpenAL::FilterProcsAvailable() {
    Morvane_LoadVoiceEfxProcs();
    return efx.available;
}

koSoundVoice_OpenAL::~koSoundVoice_OpenAL() {
    DestroyInternal();
}

// Formats into a fixed buffer, so text beyond 1023 characters is cut off. The arguments are
// evaluated by the caller even when tracing is off.
void koSoundVoice_OpenAL::Trace(const char* fmt, ...) const {
    if (!s_debugHardware.GetBool()) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    common->Printf("%dms: %i %s", Sys_Milliseconds(), int(source), text);
}

// Passing a null pointer to %s is undefined, so trace calls get their sample names here.
static const char* SampleName(const koSoundSample_OpenAL* sample) {
    return sample != nullptr ? sample->GetName() : "<null>";
}

// Takes a point already in listener space. One unit ahead, (1, 0, 0), reaches OpenAL as (0, 0,
// -1), and one unit to the left, (0, 1, 0), as (-1, 0, 0).
void koSoundVoice_OpenAL::SetPosition(const koVec3& p) {
    position = p;
    if (source != 0) {
        // Listener axes (x forward, y left, z up) into OpenAL's right-handed, y-up frame.
        alSource3f(source, AL_POSITION, -p.y, p.z, -p.x);
    }
}

void koSoundVoice_OpenAL::SetGain(float g) {
    gain = g;
    // The value for AL_GAIN depends on the dry level and on whether a direct filter exists, so it
    // is worked out in one place.
    ApplyWetDryRouting();
}

void koSoundVoice_OpenAL::SetWetLevel(float w) {
    wetLevel = w;
    ApplyWetDryRouting();
}

void koSoundVoice_OpenAL::SetDryLevel(float d) {
    dryLevel = d;
    ApplyWetDryRouting();
}

void koSoundVoice_OpenAL::SetPitch(float p) {
    pitch = p;
    if (source != 0) {
        alSourcef(source, AL_PITCH, p);
    }
}

// Asks OpenAL instead of reading `stopped`, because a source that runs out of data stops by itself
// and leaves that flag false. A paused source also counts as not playing.
bool koSoundVoice_OpenAL::IsPlaying() const {
    if (source == 0) {
        return false;
    }
    ALint state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

// Shares the `stopped` flag with Stop, but leaves the buffers attached so that UnPause can go on
// from the same place.
void koSoundVoice_OpenAL::Pause() {
    if (source == 0 || stopped) {
        return;
    }
    Trace("pausing %s\n", SampleName(leadinSample));
    alSourcePause(source);
    stopped = true;
}

void koSoundVoice_OpenAL::UnPause() {
    if (source == 0 || !stopped) {
        return;
    }
    Trace("unpausing %s\n", SampleName(leadinSample));
    alSourcePlay(source);
    stopped = false;
}

void koSoundVoice_OpenAL::Stop() {
    if (source == 0 || stopped) {
        return;
    }
    Trace("stopping %s\n", SampleName(leadinSample));
    alSourceStop(source);
    // OpenAL refuses to change the buffer of a playing or paused source, so this has to follow
    // alSourceStop. It also releases whatever was queued.
    alSourcei(source, AL_BUFFER, 0);
    stopped = true;
}

// Deletes a set of three as a unit and zeroes the names only on success. After an error the names
// stay set, so a later call can try again.
void koSoundVoice_OpenAL::DeleteBufferSet(unsigned int (&names)[3]) {
    if (names[0] == 0 || names[1] == 0 || names[2] == 0) {
        return;
    }
    // Clears an error left by earlier calls, so that the check below speaks for the delete alone.
    AL_CHECK_ERROR();
    alDeleteBuffers(3, names);
    if (!AL_CHECK_ERROR()) {
        names[0] = names[1] = names[2] = 0;
    }
}

// Releases the source before the buffers, since OpenAL will not delete a buffer still attached to
// a source. Zeroed ids make a repeated call harmless, and Create relies on that.
void koSoundVoice_OpenAL::DestroyInternal() {
    if (source != 0) {
        Trace("destroyed\n");
        alSourcei(source, AL_BUFFER, 0);
        alDeleteSources(1, &source);
        source = 0;
    }
    DeleteBufferSet(streamBuffers);
    DeleteBufferSet(retiredBuffers);
    // Filters are generated only after all entry points were found, so a null pointer here means
    // there are none to delete.
    if (efx.alDeleteFilters != nullptr) {
        if (directFilter != 0) {
            efx.alDeleteFilters(1, &directFilter);
        }
        if (sendFilter != 0) {
            efx.alDeleteFilters(1, &sendFilter);
        }
    }
    directFilter = 0;
    sendFilter = 0;
    // Mends a fault: a voice destroyed while playing kept `stopped` false, so its
    // next source was never played after a restart.
    stopped = true;
}

// Drops the filters but keeps the source and its buffers. With the ids at zero, the next
// ApplyWetDryRouting builds new filters if EFX is enabled.
void koSoundVoice_OpenAL::DestroyWetDryFilters() {
    if (efx.alDeleteFilters == nullptr) {
        return;
    }
    if (directFilter != 0) {
        efx.alDeleteFilters(1, &directFilter);
    }
    if (sendFilter != 0) {
        efx.alDeleteFilters(1, &sendFilter);
    }
    directFilter = 0;
    sendFilter = 0;
}

// Readies the voice for a new pair of samples, reusing an existing source. The voice must not be
// playing: if it is, it is stopped and keeps its former samples. The sample pointers are borrowed,
// not owned.
void koSoundVoice_OpenAL::Create(const koSoundSample_OpenAL* leadin, const koSoundSample_OpenAL* looping) {
    if (IsPlaying()) {
        Stop();
        return;
    }
    streamBuffersFree = true;
    leadinSample = leadin;
    loopingSample = looping;
    if (source == 0) {
        DestroyInternal();
        AL_CHECK_ERROR();
        alGenSources(1, &source);
        if (AL_CHECK_ERROR()) {
            source = 0;
            return;
        }
        // The channel computes distance attenuation itself.
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSourcei(source, AL_BUFFER, 0);
        if (leadin == nullptr || leadin->openalBuffer == 0) {
            // DestroyInternal has just tried to delete the old stream buffers, so names still set
            // here failed to delete. They move to the retired set before the new names overwrite
            // them.
            DeleteBufferSet(retiredBuffers);
            for (int i = 0; i < 3; i++) {
                retiredBuffers[i] = streamBuffers[i];
                streamBuffers[i] = 0;
            }
            alGenBuffers(3, streamBuffers);
            if (AL_CHECK_ERROR()) {
                streamBuffers[0] = streamBuffers[1] = streamBuffers[2] = 0;
            }
        }
        if (looping != nullptr && looping != leadin) {
            Trace("created for %s and %s\n", SampleName(leadin), SampleName(looping));
        } else {
            Trace("created for %s\n", SampleName(leadin));
        }
    }
    // Positions arrive in listener space, so the source is relative to the listener and sits at
    // its head until SetPosition is called.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    CreateWetDryFilters();
    if (source == 0) {
        return;
    }
    ApplyWetDryRouting();
}

// Turns the elapsed time into a sample offset, finds the block that holds it, submits that block
// and plays the source. The second argument is ignored.
void koSoundVoice_OpenAL::Start(int offsetMs, int) {
    Trace("starting %s @ %dms\n", SampleName(leadinSample), offsetMs);
    if (leadinSample == nullptr || source == 0) {
        return;
    }
    if (leadinSample->IsDefault() && s_warnOnMissingSamples.GetBool()) {
        common->Warning("Starting defaulted sound sample %s", leadinSample->GetName());
    }
    // Milliseconds to samples: 1500 ms at 44100 Hz is 1500 * 441 / 10 = 66150. The product is 64
    // bits wide so that long offsets do not overflow.
    int offset = int(int64_t(offsetMs) * (leadinSample->SampleRate() / 100) / 10);
    if (loopingSample == nullptr && offset >= leadinSample->playLength) {
        return;
    }

    // Pick the sample and its block; the offset inside the block is not applied.
    offset -= offset % RESTART_GRANULE;
    const koSoundSample_OpenAL* sample = leadinSample;
    // Past the lead-in, the offset wraps by the length of the looping sample: 5120 with a
    // playLength of 2000 gives 1120. The length test also keeps the modulo from dividing by zero.
    if (offset >= leadinSample->playLength) {
        sample = loopingSample;
        if (sample == nullptr || sample->playLength < 1) {
            sample = nullptr;
        } else {
            offset %= sample->playLength;
        }
    } else if (leadinSample->playLength < 1) {
        sample = nullptr;
    }
    if (sample != nullptr && sample->buffers.Num() >= 1 && sample->buffers.Num() <= MAX_SAMPLE_BLOCKS) {
        const int64_t target = int64_t(offset) + sample->playBegin;
        for (int i = 0; i < sample->buffers.Num(); i++) {
            // Reads numSamples as a running total. With totals of 4096 and 8192, a target of 5000
            // picks block 1.
            if (sample->buffers[i].numSamples > target) {
                SubmitBuffer(sample, i);
                break;
            }
        }
    }
    // alSourcePlay on a source that is already playing would start it over, hence the test of
    // `stopped`.
    if (source != 0 && stopped) {
        Trace("unpausing %s\n", SampleName(leadinSample));
        alSourcePlay(source);
        stopped = false;
    }
}

// A sample with its own OpenAL buffer is attached whole and looped by OpenAL. Otherwise one block
// is copied into a stream buffer and queued.
void koSoundVoice_OpenAL::SubmitBuffer(const koSoundSample_OpenAL* sample, int bufferNumber) {
    if (sample->openalBuffer != 0) {
        alSourcei(source, AL_BUFFER, ALint(sample->openalBuffer));
        alSourcei(source, AL_LOOPING, sample == loopingSample ? AL_TRUE : AL_FALSE);
        return;
    }
    int freeCount = 0;
    if (streamBuffersFree) {
        freeCount = 3;
    } else {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        // streamBuffers has three slots, and the unqueue call writes one name per processed buffer
        // into it.
        if (processed > 3) {
            processed = 3;
        }
        if (processed > 0) {
            alSourceUnqueueBuffers(source, processed, streamBuffers);
        }
        freeCount = processed;
        if (processed == 3) {
            streamBuffersFree = true;
        }
    }
    if (freeCount == 0 || streamBuffers[0] == 0) {
        return;
    }
    const sampleBuffer_t& block = sample->buffers[bufferNumber];
    // Frames of 16-bit samples take 2 bytes in mono and 4 in stereo. The size is cut to whole
    // frames, so 1023 stereo bytes become 1020, because OpenAL rejects a partial frame.
    const int frameBytes = 2 * (sample->NumChannels() == 1 ? 1 : 2);
    const int size = block.bufferSize / frameBytes * frameBytes;
    alBufferData(streamBuffers[0], sample->NumChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                 block.buffer, size, sample->SampleRate());
    alSourceQueueBuffers(source, 1, &streamBuffers[0]);
    if (bufferNumber == 0) {
        streamBuffersFree = false;
    }
}

// Queues the block after the one that just began. The last lead-in block is followed by block 0 of
// the looping sample, or by nothing without one; the last looping block wraps to its own start.
void koSoundVoice_OpenAL::OnBufferStart(const koSoundSample_OpenAL* sample, int bufferNumber) {
    if (source == 0 || sample == nullptr) {
        return;
    }
    int next = bufferNumber + 1;
    if (next == sample->buffers.Num()) {
        next = 0;
        if (sample == leadinSample) {
            if (loopingSample == nullptr) {
                return;
            }
            sample = loopingSample;
        }
    }
    // Checked after the switch above, since the looping sample may have a different number of
    // blocks.
    if (sample->buffers.Num() < 1 || sample->buffers.Num() > MAX_SAMPLE_BLOCKS || next < 0 ||
        next >= sample->buffers.Num()) {
        return;
    }
    SubmitBuffer(sample, next);
}

// Can be called repeatedly: it fills in only the filters that are missing. One that fails to
// generate stays zero and is tried again at the next routing change.
void koSoundVoice_OpenAL::CreateWetDryFilters() {
    if (!soundSystemLocal.hardware.IsEFXReverbEnabled() || !FilterProcsAvailable() || source == 0) {
        return;
    }
    unsigned int* filters[2] = {&directFilter, &sendFilter};
    for (unsigned int* filter : filters) {
        if (*filter != 0) {
            continue;
        }
        AL_CHECK_ERROR();
        efx.alGenFilters(1, filter);
        if (AL_CHECK_ERROR()) {
            *filter = 0;
            continue;
        }
        efx.alFilteri(*filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        efx.alFilterf(*filter, AL_LOWPASS_GAIN, 1.0f);
        efx.alFilterf(*filter, AL_LOWPASS_GAINHF, 1.0f);
        AL_CHECK_ERROR();
    }
}

// Sends gain, dry and wet levels to the source. With EFX, dry scales the direct path and wet the
// reverb send; without it, dry is folded into the source gain.
void koSoundVoice_OpenAL::ApplyWetDryRouting() {
    if (source == 0) {
        return;
    }
    // Written so that NaN, which fails the comparison, becomes zero just as a negative level does.
    float dry = dryLevel > 0.0f ? dryLevel : 0.0f;
    float wet = wetLevel > 0.0f ? wetLevel : 0.0f;
    const int mode = s_openALEfxDebugMode.GetInteger();
    if (mode == 1) {
        dry = 0.0f;
        wet = 1.0f;
    } else if (mode == 2) {
        dry = 1.0f;
        wet = 0.0f;
    } else {
        dry = dry > 1.0f ? 1.0f : dry;
        wet = wet > 1.0f ? 1.0f : wet;
    }
    const float g = gain > 0.0f ? gain : 0.0f;
    if (!soundSystemLocal.hardware.IsEFXReverbEnabled() || !FilterProcsAvailable()) {
        // With dry 0.5 and gain 0.8 the source plays at 0.4.
        alSourcef(source, AL_GAIN, dry * g);
        return;
    }
    CreateWetDryFilters();
    if (directFilter != 0) {
        efx.alFilterf(directFilter, AL_LOWPASS_GAIN, dry);
        efx.alFilterf(directFilter, AL_LOWPASS_GAINHF, 1.0f);
        // A source takes over the filter's values when it is attached, so it must be attached
        // again after each change.
        alSourcei(source, AL_DIRECT_FILTER, ALint(directFilter));
        // AL_GAIN scales the reverb send as well. The dry level therefore stays in the filter,
        // where it does not quieten the reverb.
        alSourcef(source, AL_GAIN, g);
    } else {
        alSourcef(source, AL_GAIN, dry * g);
    }
    const unsigned int slot = soundSystemLocal.hardware.AuxEffectSlot();
    if (sendFilter != 0 && slot != 0 && wet > 0.0f) {
        efx.alFilterf(sendFilter, AL_LOWPASS_GAIN, wet);
        efx.alFilterf(sendFilter, AL_LOWPASS_GAINHF, 1.0f);
        alSource3i(source, AL_AUXILIARY_SEND_FILTER, ALint(slot), 0, ALint(sendFilter));
    } else {
        // A null slot and filter disconnect send 0, which would otherwise keep its previous reverb
        // feed.
        alSource3i(source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
    }
}
