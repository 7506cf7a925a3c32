/*
 * Stores the sound world as one flat record, rebuilds it from such a record, and replays the sound
 * commands of a demo. The record has no field names, so the write functions and
 * koSoundRecordReader must keep the same order, widths and count of values. StartWritingDemo puts
 * the save record into the demo as its first state, and ProcessDemoCommand hands that record back
 * to ReadFromSaveGame. Times in it are moved from the saved sound time to the present one. Later
 * commands name emitters by index, so playback depends on emitters being created in the recorded
 * order.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DemoFile.h"
#include "framework/File.h"
#include "sound/SoundWorldLocal.h"

namespace {

// Bounds on what a save or a demo may ask for; the game never comes near them.
constexpr int MAX_STORED_EMITTERS = 8192;
constexpr int MAX_SHADER_LOADS = 1024;
// Longest name in bytes, without the terminator; exactly 1024 still passes.
constexpr int MAX_SHADER_NAME = 1024;

// Reads the typed values of a record; a value that does not arrive whole is
// a drop error naming the record, so nothing half-read is used.
class koSoundRecordReader {
public:
    // Keeps both pointers without owning them, so the file and the text must outlive the reader.
    koSoundRecordReader(koFile* file, const char* what) : f(file), what(what) {}

    // The read calls report bytes, so a value counts as whole at its stored size: 4 for an int or
    // float, 1 for a bool, 12 for three floats, 36 for nine.
    int Int() {
        int v = 0;
        Need(f->ReadInt(v) == 4);
        return v;
    }
    float Float() {
        float v = 0.0f;
        Need(f->ReadFloat(v) == 4);
        return v;
    }
    bool Bool() {
        bool v = false;
        Need(f->ReadBool(v) == 1);
        return v;
    }
    koVec3 Vec3() {
        koVec3 v;
        Need(f->ReadVec3(v) == 12);
        return v;
    }
    koMat3 Mat3() {
        koMat3 m;
        Need(f->ReadMat3(m) == 36);
        return m;
    }
    // Reads a length and then that many bytes; the length is checked before it sizes the buffer.
    koStr String() {
        const int length = Int();
        if (length < 0 || length > MAX_SHADER_NAME) {
            Fail("bad string length %d", length);
        }
        // The extra zero byte ends the text whatever the stored bytes hold.
        std::vector<char> bytes(size_t(length) + 1, '\0');
        Need(length == 0 || f->Read(bytes.data(), length) == length);
        return koStr(bytes.data());
    }
    // Resets everything first because the record holds just nine of the values; subtitleIndex, for
    // one, is not stored and stays -1. The reads follow the order of WriteDemoParms.
    void Parms(soundShaderParms_t& p) {
        p = soundShaderParms_t{};
        p.subtitleIndex = -1;
        p.frequencyShift = 1.0f;
        p.reverbDry = 1.0f;
        p.minDistance = Float();
        p.maxDistance = Float();
        p.volume = Float();
        p.shakes = Float();
        p.flags = Int();
        p.soundClass = Int();
        p.frequencyShift = Float();
        p.reverbWet = Float();
        p.reverbDry = Float();
    }
    // Moves a fade to the present clock. With a save at 5000 and a sound time of 12000 now, the
    // offset is 7000 and a fade from 4000 to 6000 becomes 11000 to 13000, still half done.
    void Fade(koSoundFade& fade, int offset) {
        fade.Clear();
        fade.fadeStartTime = Int();
        fade.fadeEndTime = Int();
        fade.fadeStartVolume = Float();
        fade.fadeEndVolume = Float();
        // A fade that was never set has end time 0, and must keep it instead of gaining a real
        // time.
        if (fade.fadeEndTime > 0) {
            fade.fadeStartTime = SoundTimeAdd(fade.fadeStartTime, offset);
            fade.fadeEndTime = SoundTimeAdd(fade.fadeEndTime, offset);
        }
    }
    // The format must take exactly one int. Text beyond 127 characters is cut off.
    [[noreturn]] void Fail(const char* fmt, int value) {
        char reason[128];
        snprintf(reason, sizeof(reason), fmt, value);
        common->Error("%s: %s in '%s'", what, reason, f->GetName());
        abort();  // Error never returns
    }

private:
    // Comes back only for a whole value, because Error does not return; the readers above rely on
    // this and use v without a further test.
    void Need(bool ok) {
        if (!ok) {
            common->Error("%s: unexpected end of '%s'", what, f->GetName());
        }
    }

    koFile* f;
    const char* what;
};

// Field order must match koSoundRecordReader::Fade. Times go out unshifted, and the reader moves
// them.
void WriteFade(koFile* f, const koSoundFade& fade) {
    f->WriteInt(fade.fadeStartTime);
    f->WriteInt(fade.fadeEndTime);
    f->WriteFloat(fade.fadeStartVolume);
    f->WriteFloat(fade.fadeEndVolume);
}

// The sample's place in the shader's lists, as the save record names it.
int LeadinIndex(const koSoundShader* shader, const koSoundSample* sample) {
    if (shader == nullptr || sample == nullptr) {
        return -1;
    }
    // Searched from the end, so a sample listed twice gets its highest index.
    for (int i = shader->entries.Num() - 1; i >= 0; i--) {
        if (shader->entries[i] == sample) {
            return i;
        }
    }
    for (int k = 0; k < shader->leadins.Num(); k++) {
        if (shader->leadins[k] == sample) {
            // Leadins are coded from -2 down to stay clear of -1, which means not found: leadin 0
            // gives -2, leadin 3 gives -5. ReadFromSaveGame undoes this with -value - 2.
            return -(k + 2);
        }
    }
    return -1;
}

// Looks in entries alone, so a loop sample found just in leadins is stored as -1, and the reader
// then goes by the looping flag.
int LoopingIndex(const koSoundShader* shader, const koSoundSample* sample) {
    if (shader == nullptr || sample == nullptr) {
        return -1;
    }
    for (int i = shader->entries.Num() - 1; i >= 0; i--) {
        if (shader->entries[i] == sample) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void WriteDemoParms(koFile* f, const soundShaderParms_t& p) {
    f->WriteFloat(p.minDistance);
    f->WriteFloat(p.maxDistance);
    f->WriteFloat(p.volume);
    f->WriteFloat(p.shakes);
    f->WriteInt(p.flags);
    f->WriteInt(p.soundClass);
    f->WriteFloat(p.frequencyShift);
    f->WriteFloat(p.reverbWet);
    f->WriteFloat(p.reverbDry);
}

// Gives true whenever it returns, since a short read ends in a drop error first.
bool ReadDemoParms(koFile* f, soundShaderParms_t& p) {
    koSoundRecordReader(f, "sound parameters").Parms(p);
    return true;
}

// Null just detaches the demo. Otherwise the present state goes in at once, so that commands
// recorded later find the emitters they refer to on playback.
void koSoundWorldLocal::StartWritingDemo(koDemoFile* demo) {
    demoFile = demo;
    if (demo == nullptr) {
        return;
    }
    demo->WriteInt(SOUND_DEMO_TAG);
    demo->WriteInt(SOUND_DEMO_STATE);
    WriteToSaveGame(demo);
}

void koSoundWorldLocal::StopWritingDemo() {
    demoFile = nullptr;
}

void koSoundWorldLocal::WriteSoundShaderLoad(const koSoundShader* shader) {
    if (demoFile == nullptr || shader == nullptr) {
        return;
    }
    demoFile->WriteInt(SOUND_DEMO_TAG);
    demoFile->WriteInt(SOUND_DEMO_SHADER_LOAD);
    // A count of names; the reader takes up to MAX_SHADER_LOADS of them in one record.
    demoFile->WriteInt(1);
    demoFile->WriteHashString(shader->GetName());
}

// The sound time comes first because the reader needs it to shift the fade and channel times that
// follow.
void koSoundWorldLocal::WriteToSaveGame(koFile* f) {
    f->WriteInt(GetSoundTime());
    WriteFade(f, worldFade);
    for (const koSoundFade& fade : classFades) {
        WriteFade(f, fade);
    }
    f->WriteFloat(slowmoSpeed);
    f->WriteBool(enviroSuit);
    f->WriteMat3(listenerAxis);
    f->WriteVec3(listenerOrigin);
    f->WriteInt(listenerId);
    f->WriteInt(listenerArea);
    f->WriteFloat(shakeAmplitude);
    // The count includes slot 0, which the loop skips: with 4 in the list, 4 is written and 3
    // emitters follow.
    f->WriteInt(emitters.Num());
    for (int e = 1; e < emitters.Num(); e++) {
        const koSoundEmitterLocal* emitter = emitters[e];
        f->WriteBool(emitter->freeWhenDone);
        f->WriteVec3(emitter->origin);
        f->WriteInt(emitter->listenerId);
        WriteDemoParms(f, emitter->parms);
        f->WriteInt(emitter->numChannels);
        for (int c = 0; c < emitter->numChannels; c++) {
            const koSoundChannel* channel = emitter->channels[c];
            f->WriteInt(channel->startTime);
            f->WriteInt(channel->endTime);
            f->WriteInt(channel->logicalChannel);
            f->WriteBool(channel->allowSlow);
            WriteDemoParms(f, channel->parms);
            WriteFade(f, channel->volumeFade);
            f->WriteString(channel->soundShader != nullptr ? channel->soundShader->GetName() : "");
            // Samples are saved as places in the shader's lists, since pointers mean nothing in
            // another run.
            f->WriteInt(LeadinIndex(channel->soundShader, channel->leadinSample));
            f->WriteInt(LoopingIndex(channel->soundShader, channel->loopingSample));
        }
    }
}

// Works in two passes: read and check everything into locals, then replace the world and build
// emitters and channels. A new field has to be read before the first assignment to a member.
void koSoundWorldLocal::ReadFromSaveGame(koFile* f) {
    koSoundRecordReader in(f, "koSoundWorldLocal::ReadFromSaveGame");
    const int savedTime = in.Int();
    const int offset = SoundTimeSub(GetSoundTime(), savedTime);
    // Everything is read before the world changes, so a damaged record leaves it as it was.
    koSoundFade newWorldFade;
    koSoundFade newClassFades[SOUND_MAX_CLASSES];
    in.Fade(newWorldFade, offset);
    for (koSoundFade& fade : newClassFades) {
        in.Fade(fade, offset);
    }
    const float newSlowmo = in.Float();
    const bool newEnviroSuit = in.Bool();
    const koMat3 newAxis = in.Mat3();
    const koVec3 newOrigin = in.Vec3();
    const int newListenerId = in.Int();
    const int newListenerArea = in.Int();
    const float newShake = in.Float();
    const int count = in.Int();
    // At least 1, because slot 0 is counted though not stored. The upper limit has to hold before
    // the vector below is sized.
    if (count < 1 || count > MAX_STORED_EMITTERS) {
        in.Fail("bad emitter count %d", count);
    }

    // Holds the shader name and sample numbers as read; they become pointers in the second pass.
    struct storedChannel_t {
        int startTime, endTime, logicalChannel;
        bool allowSlow;
        soundShaderParms_t parms;
        koSoundFade fade;
        koStr shader;
        int leadin, looping;
    };
    struct storedEmitter_t {
        bool freeWhenDone;
        koVec3 origin;
        int listenerId;
        soundShaderParms_t parms;
        std::vector<storedChannel_t> channels;
    };
    std::vector<storedEmitter_t> stored(size_t(count - 1));
    for (storedEmitter_t& e : stored) {
        e.freeWhenDone = in.Bool();
        e.origin = in.Vec3();
        e.listenerId = in.Int();
        in.Parms(e.parms);
        const int numChannels = in.Int();
        // An emitter has MAX_CHANNELS slots, and the result of AddChannel is not looked at below,
        // so a larger count has to be refused here.
        if (numChannels < 0 || numChannels > koSoundEmitterLocal::MAX_CHANNELS) {
            in.Fail("bad channel count %d", numChannels);
        }
        e.channels.resize(size_t(numChannels));
        for (storedChannel_t& c : e.channels) {
            c.startTime = in.Int();
            c.endTime = in.Int();
            c.logicalChannel = in.Int();
            c.allowSlow = in.Bool();
            in.Parms(c.parms);
            in.Fade(c.fade, offset);
            c.shader = in.String();
            c.leadin = in.Int();
            c.looping = in.Int();
        }
    }

    worldFade = newWorldFade;
    for (int i = 0; i < SOUND_MAX_CLASSES; i++) {
        classFades[i] = newClassFades[i];
    }
    slowmoSpeed = newSlowmo;
    enviroSuit = newEnviroSuit;
    listenerAxis = newAxis;
    listenerOrigin = newOrigin;
    listenerId = newListenerId;
    listenerArea = newListenerArea;
    shakeAmplitude = newShake;

    // Comes after the last read that can fail, and before the new emitters are made in the stored
    // order.
    ClearAllSoundEmitters();
    for (const storedEmitter_t& e : stored) {
        koSoundEmitterLocal* emitter = AllocLocalEmitter();
        emitter->freeWhenDone = e.freeWhenDone;
        emitter->origin = e.origin;
        emitter->listenerId = e.listenerId;
        emitter->parms = e.parms;
        for (const storedChannel_t& c : e.channels) {
            koSoundChannel* channel = AllocSoundChannel();
            emitter->AddChannel(channel);
            channel->emitter = emitter;
            channel->startTime = SoundTimeAdd(c.startTime, offset);
            channel->logicalChannel = c.logicalChannel;
            channel->allowSlow = c.allowSlow;
            channel->parms = c.parms;
            // Already shifted by Fade while reading, unlike the start and end times.
            channel->volumeFade = c.fade;
            const koSoundShader* shader = declManager->FindSound(c.shader.c_str(), true);
            channel->soundShader = shader;
            if (shader != nullptr) {
                // The shader's lists may differ from those the record was written with, so a
                // number out of range picks no sample.
                if (c.leadin >= 0 && c.leadin < shader->entries.Num()) {
                    channel->leadinSample = shader->entries[c.leadin];
                } else if (c.leadin <= -2 && -c.leadin - 2 < shader->leadins.Num()) {
                    channel->leadinSample = shader->leadins[-c.leadin - 2];
                }
            }
            // A loop sample is set only beside a leadin. Without a valid loop number, a channel
            // flagged as looping repeats its leadin.
            if (channel->leadinSample != nullptr) {
                if (c.looping >= 0 && c.looping < shader->entries.Num()) {
                    channel->loopingSample = shader->entries[c.looping];
                } else if ((channel->parms.flags & SSF_LOOPING) != 0) {
                    channel->loopingSample = channel->leadinSample;
                }
            }
            // 0 stays 0 for an endless sound, and a sound already over at the save becomes 1,
            // asked to stop. Saved at 5000 with an offset of 7000, an end of 8000 turns into 15000
            // and an end of 4500 into 1.
            channel->endTime =
                c.endTime == 0 ? 0 : (c.endTime > savedTime ? SoundTimeAdd(c.endTime, offset) : 1);
        }
    }
}

// Expects the tag to be consumed already, as the first value read is the code. A missing or
// unknown code returns quietly, while a typed value cut short later is a drop error.
void koSoundWorldLocal::ProcessDemoCommand(koDemoFile* demo) {
    if (demo == nullptr) {
        return;
    }
    int code = 0;
    if (demo->ReadInt(code) != 4 || code < 0 || code > SOUND_DEMO_SHADER_LOAD) {
        return;
    }
    koSoundRecordReader in(demo, "koSoundWorldLocal::ProcessDemoCommand");
    switch (code) {
        case SOUND_DEMO_STATE:
            ReadFromSaveGame(demo);
            UnPause();
            break;
        case SOUND_DEMO_PLACE_LISTENER: {
            const koVec3 origin = in.Vec3();
            const koMat3 axis = in.Mat3();
            const int id = in.Int();
            PlaceListener(origin, axis, id);
            break;
        }
        case SOUND_DEMO_ALLOC_EMITTER: {
            const int index = in.Int();
            // Checked before the loop, which would otherwise allocate as many emitters as the
            // record asks for.
            if (index >= MAX_STORED_EMITTERS) {
                in.Fail("bad emitter index %d", index);
            }
            // Fills up to and including index: with 3 emitters and index 5, three more are made.
            // An index already present adds nothing.
            while (emitters.Num() <= index) {
                AllocLocalEmitter();
            }
            break;
        }
        case SOUND_DEMO_FREE_EMITTER: {
            const int index = in.Int();
            const int immediate = in.Int();
            // Looked up after the fields are read, here and in the cases below, so an index
            // without an emitter still leaves the file at the end of the record.
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                emitter->Free(immediate != 0);
            }
            break;
        }
        case SOUND_DEMO_UPDATE_EMITTER: {
            const int index = in.Int();
            const koVec3 origin = in.Vec3();
            const int id = in.Int();
            soundShaderParms_t parms;
            in.Parms(parms);
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                emitter->UpdateEmitter(origin, id, &parms);
            }
            break;
        }
        case SOUND_DEMO_START_SOUND: {
            const int index = in.Int();
            const koStr name = demo->ReadHashString();
            const int channel = in.Int();
            const float diversity = in.Float();
            const int flags = in.Int();
            const koSoundShader* shader = declManager->FindSound(name.c_str(), true);
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                // The record carries no allowSlow value, so playback passes true.
                emitter->StartSound(shader, channel, diversity, flags, true);
            }
            break;
        }
        case SOUND_DEMO_MODIFY_SOUND: {
            const int index = in.Int();
            const int channel = in.Int();
            soundShaderParms_t parms;
            in.Parms(parms);
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                emitter->ModifySound(channel, &parms);
            }
            break;
        }
        case SOUND_DEMO_STOP_SOUND: {
            const int index = in.Int();
            const int channel = in.Int();
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                emitter->StopSound(channel);
            }
            break;
        }
        case SOUND_DEMO_FADE_SOUND: {
            const int index = in.Int();
            const int channel = in.Int();
            const float to = in.Float();
            const float over = in.Float();
            if (koSoundEmitter* emitter = EmitterForIndex(index)) {
                emitter->FadeSound(channel, to, over);
            }
            break;
        }
        case SOUND_DEMO_SHADER_LOAD: {
            const int count = in.Int();
            if (count < 0 || count > MAX_SHADER_LOADS) {
                in.Fail("bad shader count %d", count);
            }
            for (int i = 0; i < count; i++) {
                // The result is dropped; the call is made for the lookup alone.
                declManager->FindSound(demo->ReadHashString(), true);
            }
            break;
        }
        default:
            break;
    }
}
