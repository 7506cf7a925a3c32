// The dedicated server plays no sound and must start on a host without
// OpenAL, so its copy of the sound system links these in place of the
// library. It opens no device (the sound system's null path); were a device
// asked for, none opens and the sound system runs without sound.
#if defined(TW_DEDICATED)

#include <AL/al.h>
#include <AL/alc.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {

void AL_APIENTRY alBufferData(ALuint buffer, ALenum format, const ALvoid *data, ALsizei size, ALsizei freq) {}
void AL_APIENTRY alDeleteBuffers(ALsizei n, const ALuint *buffers) {}
void AL_APIENTRY alDeleteSources(ALsizei n, const ALuint *sources) {}
void AL_APIENTRY alGenBuffers(ALsizei n, ALuint *buffers) {}
void AL_APIENTRY alGenSources(ALsizei n, ALuint *sources) {}
ALenum AL_APIENTRY alGetError(void) {
    return 0;
}
void* AL_APIENTRY alGetProcAddress(const ALchar *fname) {
    return 0;
}
void AL_APIENTRY alGetSourcei(ALuint source, ALenum param, ALint *value) {}
const ALchar* AL_APIENTRY alGetString(ALenum param) {
    return 0;
}
ALboolean AL_APIENTRY alIsBuffer(ALuint buffer) {
    return 0;
}
void AL_APIENTRY alListenerf(ALenum param, ALfloat value) {}
void AL_APIENTRY alSource3f(ALuint source, ALenum param, ALfloat value1, ALfloat value2, ALfloat value3) {}
void AL_APIENTRY alSource3i(ALuint source, ALenum param, ALint value1, ALint value2, ALint value3) {}
void AL_APIENTRY alSourcePause(ALuint source) {}
void AL_APIENTRY alSourcePlay(ALuint source) {}
void AL_APIENTRY alSourceQueueBuffers(ALuint source, ALsizei nb, const ALuint *buffers) {}
void AL_APIENTRY alSourceStop(ALuint source) {}
void AL_APIENTRY alSourceUnqueueBuffers(ALuint source, ALsizei nb, ALuint *buffers) {}
void AL_APIENTRY alSourcef(ALuint source, ALenum param, ALfloat value) {}
void AL_APIENTRY alSourcei(ALuint source, ALenum param, ALint value) {}
ALCboolean ALC_APIENTRY alcCloseDevice(ALCdevice *device) {
    return 0;
}
ALCcontext* ALC_APIENTRY alcCreateContext(ALCdevice *device, const ALCint* attrlist) {
    return 0;
}
void ALC_APIENTRY alcDestroyContext(ALCcontext *context) {}
ALCcontext* ALC_APIENTRY alcGetCurrentContext(void) {
    return 0;
}
ALCenum ALC_APIENTRY alcGetError(ALCdevice *device) {
    return 0;
}
void ALC_APIENTRY alcGetIntegerv(ALCdevice *device, ALCenum param, ALCsizei size, ALCint *values) {}
const ALCchar* ALC_APIENTRY alcGetString(ALCdevice *device, ALCenum param) {
    return 0;
}
ALCboolean ALC_APIENTRY alcIsExtensionPresent(ALCdevice *device, const ALCchar *extname) {
    return 0;
}
ALCboolean ALC_APIENTRY alcMakeContextCurrent(ALCcontext *context) {
    return 0;
}
ALCdevice* ALC_APIENTRY alcOpenDevice(const ALCchar *devicename) {
    return 0;
}

}  // extern "C"

#pragma GCC diagnostic pop

#endif
