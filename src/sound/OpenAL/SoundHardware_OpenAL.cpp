/*
 * Opens an OpenAL device with one context, tries to attach a reverb effect to an auxiliary slot,
 * and lends voices from a fixed pool. Init works in the order device, context, EFX, pool, and
 * Shutdown takes the voices and effect objects down before the context and the device. A voice
 * leaves the free list in AllocateVoice, joins the zombie list in FreeVoice, and returns to the
 * free list in Update once it has stopped playing. Update therefore has to run regularly, and
 * while no device is open it retries Init instead.
 */
#include "sound/OpenAL/SoundHardware_OpenAL.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <cstring>

#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/CmdArgs.h"
#include "library/Str.h"
#include "sound/SoundSystemLocal.h"
#include "sys/Sys.h"

// Update only adds to this, so one voice that takes ten updates to fall silent adds ten.
// NumZombieVoices() gives the number waiting now.
int playingZombies = 0;

namespace {

// EFX is an extension, so its functions are looked up by name at run time. Single pointers may be
// set while `available` is false, which is why Shutdown tests each one it calls.
struct hardwareEfxProcs_t {
    // Set by the first lookup and not cleared by Shutdown, so a device opened later uses the same
    // result.
    bool attempted = false;
    bool available = false;
    LPALGENEFFECTS alGenEffects = nullptr;
    LPALDELETEEFFECTS alDeleteEffects = nullptr;
    LPALEFFECTI alEffecti = nullptr;
    LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots = nullptr;
    LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots = nullptr;
    LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti = nullptr;
};
hardwareEfxProcs_t efx;

// Fills `efx` once. SetupEFX calls it after the device has reported the extension, with the
// context already current.
void Morvane_LoadHardwareEfxProcs() {
    if (efx.attempted) {
        return;
    }
    efx.attempted = true;
    efx.alGenEffects = reinterpret_cast<LPALGENEFFECTS>(alGetProcAddress("alGenEffects"));
    efx.alDeleteEffects = reinterpret_cast<LPALDELETEEFFECTS>(alGetProcAddress("alDeleteEffects"));
    efx.alEffecti = reinterpret_cast<LPALEFFECTI>(alGetProcAddress("alEffecti"));
    efx.alGenAuxiliaryEffectSlots =
        reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
    efx.alDeleteAuxiliaryEffectSlots =
        reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(alGetProcAddress("alDeleteAuxiliaryEffectSlots"));
    efx.alAuxiliaryEffectSloti =
        reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(alGetProcAddress("alAuxiliaryEffectSloti"));
    // All six or none: SetupEFX calls them without testing each pointer, including the two that
    // delete when a later step fails.
    efx.available = efx.alGenEffects && efx.alDeleteEffects && efx.alEffecti &&
                    efx.alGenAuxiliaryEffectSlots && efx.alDeleteAuxiliaryEffectSlots &&
                    efx.alAuxiliaryEffectSloti;
}

// The NUL-separated list of playback devices, the full names when the
// runtime offers them.
const char* DeviceList() {
    // A null device asks the library itself, so this works before a device is open. The string
    // belongs to the library and must not be freed.
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE) {
        return alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
    }
    return alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
}

// The entry at `index` of a device list, or null.
const char* DeviceAt(const char* list, int index) {
    // Each name ends in a NUL and an empty name ends the list. In "A\0BC\0\0", index 1 steps over
    // strlen("A") + 1 = 2 bytes and returns "BC". An index past the end, or a negative one,
    // matches nothing and gives null.
    for (int i = 0; list != nullptr && *list != '\0'; i++, list += strlen(list) + 1) {
        if (i == index) {
            return list;
        }
    }
    return nullptr;
}

// Tries the full name first and takes the plain specifier when that fails or is empty. The result
// is never null, so callers may test its first character directly.
const char* DeviceName(ALCdevice* device) {
    const char* name = nullptr;
    if (alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE) {
        name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
        if (alcGetError(device) != ALC_NO_ERROR) {
            name = nullptr;
        }
    }
    if (name == nullptr || name[0] == '\0') {
        name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    }
    return name != nullptr ? name : "";
}

// OpenAL string queries give null on failure, and neither %s nor strstr may be handed null.
const char* SafeString(const char* s) {
    return s != nullptr ? s : "";
}

// Prints the ALC version of a device (or of the library, for null); false on an ALC error.
bool PrintALCVersion(ALCdevice* device) {
    // Drops an older error, so that the check below speaks only for the two version queries.
    alcGetError(device);
    ALCint major = 0;
    ALCint minor = 0;
    alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &minor);
    if (ALC_CheckError(device, __FILE__, __LINE__)) {
        return false;
    }
    common->Printf("ALC version: %d.%d\n", major, minor);
    return true;
}

}  // namespace

// Reading the error also clears it. A report can thus concern any OpenAL call since the last read,
// not just the one before it, and a caller may use this to start from a clean state.
bool AL_CheckError(const char* file, int line) {
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR) {
        return false;
    }
    common->Printf("OpenAL Error: %s (0x%x), @ %s %d\n", SafeString(alGetString(error)), unsigned(error),
                   file, line);
    return true;
}

// ALC keeps its errors per device, apart from those alGetError returns, so the device that was
// called must be passed; null stands for the library.
bool ALC_CheckError(ALCdevice* device, const char* file, int line) {
    const ALCenum error = alcGetError(device);
    if (error == ALC_NO_ERROR) {
        return false;
    }
    common->Printf("ALC Error: %s (0x%x), @ %s %d\n", SafeString(alcGetString(device, error)),
                   unsigned(error), file, line);
    return true;
}

// The null test matters: with no context at all, alcGetCurrentContext() is null too and the
// comparison alone would hold.
bool koSoundHardware_OpenAL::HasCurrentContext() const {
    return context != nullptr && alcGetCurrentContext() == context;
}

// Tries the name in s_deviceName, then the index in s_device, then the default device, each only
// while `device` is still null. It must be entered with `device` null, which Init ensures, and it
// returns false only when the default fails as well.
bool koSoundHardware_OpenAL::OpenDevice() {
    const char* wanted = s_deviceName.GetString();
    if (wanted[0] != '\0') {
        device = alcOpenDevice(wanted);
        if (device == nullptr) {
            common->Warning("OpenAL device '%s' unavailable, falling back to the default device.", wanted);
        }
    }
    const int index = s_device.GetInteger();
    // A negative index means no choice and is passed over without a warning. A named device that
    // did not open also leads here.
    if (device == nullptr && index >= 0) {
        const char* entry = DeviceAt(DeviceList(), index);
        if (entry != nullptr) {
            common->Printf("requested device %d ('%s')... ", index, entry);
            device = alcOpenDevice(entry);
            if (device == nullptr) {
                common->Warning(
                    "Failed to open requested OpenAL device %d ('%s'); falling back to default device.",
                    index, entry);
            }
        } else {
            common->Warning("Invalid s_device index %d; falling back to default OpenAL device.", index);
        }
    }
    if (device == nullptr) {
        device = alcOpenDevice(nullptr);
    }
    return device != nullptr;
}

// OpenAL calls need a current context, so the EFX setup and the string queries come after
// alcMakeContextCurrent. Update calls this again as long as no device is open.
void koSoundHardware_OpenAL::Init() {
    // Mends a fault: a second start without a shutdown leaked the open device.
    if (device != nullptr) {
        Shutdown();
    }
    cmdSystem->AddCommand("listDevices", ListDevices_f, 0, "Lists the connected sound devices");
    common->Printf("Setup OpenAL device and context... ");

    if (!OpenDevice()) {
        common->FatalError("koSoundHardware_OpenAL::Init: alcOpenDevice() failed\n");
    }
    context = alcCreateContext(device, nullptr);
    // Making no context current succeeds: a context that could not be
    // created fails here too rather than pass for a working device.
    if (context == nullptr || alcMakeContextCurrent(context) != ALC_TRUE) {
        common->FatalError("koSoundHardware_OpenAL::Init: alcMakeContextCurrent( %p) failed\n",
                           static_cast<void*>(context));
    }
    common->Printf("Done.\n");

    // Stays true when the version cannot be read: only a version that was read and lies below 1.1
    // rules out EFX.
    bool atLeast11 = true;
    alcGetError(device);
    ALCint major = 0;
    ALCint minor = 0;
    alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &minor);
    if (!ALC_CheckError(device, __FILE__, __LINE__)) {
        common->Printf("OpenAL ALC version: %d.%d\n", major, minor);
        // 1.0 fails here, while 1.1 and 2.0 pass.
        if (major < 1 || (major == 1 && minor < 1)) {
            common->Warning("OpenAL runtime reports unsupported ALC version %d.%d (expected 1.1+).", major,
                            minor);
            atLeast11 = false;
        }
    }
    common->Printf("OpenAL vendor: %s\n", SafeString(alGetString(AL_VENDOR)));
    common->Printf("OpenAL renderer: %s\n", SafeString(alGetString(AL_RENDERER)));
    common->Printf("OpenAL version: %s\n", SafeString(alGetString(AL_VERSION)));
    common->Printf("OpenAL extensions: %s\n", SafeString(alGetString(AL_EXTENSIONS)));

    const char* active = DeviceName(device);
    if (active[0] != '\0') {
        common->Printf("OpenAL active device: %s\n", active);
        // Stores the name of the device that really opened, so the next OpenDevice asks for it by
        // name before it looks at the index. A difference in case alone does not rewrite the
        // setting.
        if (koStr::Icmp(active, s_deviceName.GetString()) != 0) {
            s_deviceName.SetString(active);
        }
    }

    SetupEFX(atLeast11);

    // Set only after the device works, because Shutdown destroys the first numVoices voices. The
    // lists hold pointers into this object's own `voices` array, so the object must stay where it
    // is.
    numVoices = MAX_HARDWARE_VOICES;
    freeVoices.Clear();
    zombieVoices.Clear();
    for (int i = 0; i < MAX_HARDWARE_VOICES; i++) {
        freeVoices.Append(&voices[i]);
    }
}

// Ends with the flag, the slot and the effect all set, or with all three cleared. Failure is no
// error for the caller: the sound plays without the reverb send.
void koSoundHardware_OpenAL::SetupEFX(bool versionAtLeast11) {
    efxReverbEnabled = false;
    auxEffectSlot = 0;
    reverbEffect = 0;
    if (!s_useEAXReverb.GetBool()) {
        return;
    }
    const char* vendor = SafeString(alGetString(AL_VENDOR));
    const char* renderer = SafeString(alGetString(AL_RENDERER));
    // Both words must be found, in this case; a Creative renderer without "Software" in its name
    // goes on.
    if (strstr(vendor, "Creative") != nullptr && strstr(renderer, "Software") != nullptr) {
        common->Warning("OpenAL EFX disabled on Creative software renderer for compatibility.");
        return;
    }
    if (!versionAtLeast11) {
        common->Warning(
            "OpenAL EFX requested, but the runtime OpenAL version is older than 1.1; wet send disabled.");
        return;
    }
    const bool extension = alcIsExtensionPresent(device, "ALC_EXT_EFX") == ALC_TRUE;
    if (extension) {
        Morvane_LoadHardwareEfxProcs();
    }
    if (!extension || !efx.available) {
        common->Warning(extension
                            ? "OpenAL EFX extension reported but required EFX entry points are missing; wet "
                              "send disabled."
                            : "OpenAL EFX extension not reported by device; wet send disabled.");
        return;
    }

    bool ok = false;
    // Clears an older error, which would otherwise be blamed on alGenEffects.
    alGetError();
    efx.alGenEffects(1, &reverbEffect);
    if (!AL_CHECK_ERROR() && reverbEffect != 0) {
        // Prefers the EAX reverb and falls back to the standard one where that type is refused.
        // The second check also clears the error, so it does not count against creating the slot.
        efx.alEffecti(reverbEffect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        if (AL_CHECK_ERROR()) {
            efx.alEffecti(reverbEffect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
            AL_CHECK_ERROR();
        }
        efx.alGenAuxiliaryEffectSlots(1, &auxEffectSlot);
        if (!AL_CHECK_ERROR() && auxEffectSlot != 0) {
            efx.alAuxiliaryEffectSloti(auxEffectSlot, AL_EFFECTSLOT_EFFECT, ALint(reverbEffect));
            ok = !AL_CHECK_ERROR();
        }
    }
    if (ok) {
        efxReverbEnabled = true;
        common->Printf("OpenAL EFX reverb send enabled.\n");
        return;
    }
    // Undoes a partial setup, the slot before the effect it may refer to. The names go back to 0,
    // as Shutdown takes any other value for a live object.
    if (auxEffectSlot != 0) {
        efx.alDeleteAuxiliaryEffectSlots(1, &auxEffectSlot);
        auxEffectSlot = 0;
    }
    if (reverbEffect != 0) {
        efx.alDeleteEffects(1, &reverbEffect);
        reverbEffect = 0;
    }
    // Reports and clears what the failed setup left pending, so later checks do not find it.
    AL_CHECK_ERROR();
    common->Warning("OpenAL EFX requested but unavailable; wet send disabled.");
}

// Voices and EFX objects go while the context is still current, then the context, then the device.
// A second call does nothing to the device, since the count is 0 and the pointers are null by
// then.
void koSoundHardware_OpenAL::Shutdown() {
    for (int i = 0; i < numVoices; i++) {
        voices[i].DestroyInternal();
    }
    numVoices = 0;
    freeVoices.Clear();
    zombieVoices.Clear();
    if (auxEffectSlot != 0) {
        // Detaches the effect first, so that the slot no longer refers to it when both are
        // deleted.
        if (efx.alAuxiliaryEffectSloti != nullptr) {
            efx.alAuxiliaryEffectSloti(auxEffectSlot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
        }
        if (efx.alDeleteAuxiliaryEffectSlots != nullptr) {
            efx.alDeleteAuxiliaryEffectSlots(1, &auxEffectSlot);
        }
    }
    if (reverbEffect != 0 && efx.alDeleteEffects != nullptr) {
        efx.alDeleteEffects(1, &reverbEffect);
    }
    auxEffectSlot = 0;
    reverbEffect = 0;
    efxReverbEnabled = false;
    // Mends a fault: closing the null device of a silent engine is an ALC error.
    if (context != nullptr) {
        // A context has to be released as the current one before it is destroyed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        context = nullptr;
    }
    if (device != nullptr) {
        alcCloseDevice(device);
        device = nullptr;
    }
}

// Without a device this only retries Init; with one it sets the volume and collects finished
// voices.
void koSoundHardware_OpenAL::Update() {
    if (device == nullptr) {
        const int now = Sys_Milliseconds();
        // At most one try a second: after a try at 5000 ms the next comes at 6001 at the earliest.
        // The time is stored before Init, so a slow attempt counts towards the wait.
        if (now > lastResetTime + 1000) {
            lastResetTime = now;
            Init();
        }
        return;
    }
    // Stays 0 while muted. The gain is sent on each update, so a changed volume or mute is heard
    // at the next one.
    float listenerGain = 0.0f;
    if (!soundSystemLocal.IsMuted()) {
        const float dB = s_volume_dB.GetFloat();
        listenerGain = koSoundSystemLocal::DBToLinear(dB);
    }
    alListenerf(AL_GAIN, listenerGain);

    // `i` advances only past a voice that stays. Removing one brings another to the same index,
    // which a step in the loop header would skip.
    for (int i = 0; i < zombieVoices.Num();) {
        koSoundVoice_OpenAL* voice = zombieVoices[i];
        voice->FlushSourceBuffers();
        if (voice->IsPlaying()) {
            playingZombies++;
            i++;
            continue;
        }
        if (freeVoices.Num() < MAX_HARDWARE_VOICES) {
            freeVoices.Append(voice);
        }
        zombieVoices.RemoveIndex(i);
    }
}

// Lends an idle voice set up for these samples, or null when there is no lead-in or no idle voice.
// The voice stays part of the pool's array: the caller hands it back through FreeVoice and never
// deletes it.
koSoundVoice_OpenAL* koSoundHardware_OpenAL::AllocateVoice(const koSoundSample_OpenAL* leadin,
                                                           const koSoundSample_OpenAL* looping) {
    if (leadin == nullptr) {
        return nullptr;
    }
    // Buffers queued on one OpenAL source must share a format. A mono lead-in with a stereo loop
    // therefore plays without its loop rather than not at all.
    if (looping != nullptr && (looping->format.basic.formatTag != leadin->format.basic.formatTag ||
                               looping->NumChannels() != leadin->NumChannels())) {
        common->Warning("Leadin/looping format mismatch: %s & %s", leadin->GetName(), looping->GetName());
        looping = nullptr;
    }
    if (freeVoices.Num() == 0) {
        return nullptr;
    }
    // Takes the first idle voice that accepts the lead-in's format, else the last idle one. With
    // idle voices at 0, 3 and 7 and none compatible, it takes 7.
    int chosen = -1;
    int lastIdle = -1;
    for (int i = 0; i < freeVoices.Num(); i++) {
        if (freeVoices[i]->IsPlaying()) {
            continue;
        }
        lastIdle = i;
        if (freeVoices[i]->CompatibleFormat(leadin)) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        chosen = lastIdle;
    }
    if (chosen < 0) {
        return nullptr;
    }
    // The pointer is fetched before the removal, after which `chosen` no longer names this voice.
    koSoundVoice_OpenAL* voice = freeVoices[chosen];
    voice->Create(leadin, looping);
    freeVoices.RemoveIndex(chosen);
    return voice;
}

// The voice goes to the zombie list, not straight to the free one, because it may still be playing
// after Stop. It can be lent again only after an Update finds it silent.
void koSoundHardware_OpenAL::FreeVoice(koSoundVoice_OpenAL* voice) {
    if (voice == nullptr) {
        return;
    }
    voice->Stop();
    if (zombieVoices.Num() < MAX_HARDWARE_VOICES) {
        zombieVoices.Append(voice);
    }
}

// Prints the list OpenDevice indexes, so the numbers shown are the values s_device takes. Being
// static, it reaches the open device through soundSystemLocal.
void koSoundHardware_OpenAL::ListDevices_f(const koCmdArgs&) {
    common->Printf("Available playback devices:\n");
    const char* list = DeviceList();
    if (list == nullptr || list[0] == '\0') {
        common->Printf("    !!! none !!!\n");
    } else {
        int i = 0;
        for (const char* entry = list; *entry != '\0'; entry += strlen(entry) + 1) {
            common->Printf("    %d: %s\n", i++, entry);
        }
    }
    // The default is asked for in the same naming scheme as the list above, so that it can be
    // matched with an entry.
    const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
    common->Printf("Default playback device: %s\n",
                   SafeString(alcGetString(
                       nullptr, all ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER : ALC_DEFAULT_DEVICE_SPECIFIER)));
    PrintALCVersion(nullptr);
    ALCdevice* open = soundSystemLocal.hardware.device;
    if (open != nullptr) {
        common->Printf("\n");
        common->Printf("** Info for device \"%s\" **\n", DeviceName(open));
        PrintALCVersion(open);
        common->Printf("OpenAL extensions: %s", SafeString(alGetString(AL_EXTENSIONS)));
    }
}
