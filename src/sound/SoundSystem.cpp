/*
 * Runs the sound system: it owns the output device, the sample cache, the sound worlds, the
 * subtitle lists and the volume cvars. Init opens the device and registers the console commands;
 * Render then drives each frame, syncing the volumes and updating the playing world, the subtitles
 * and last the device. Samples are found by canonical name through a hash of list positions, and
 * Shutdown moves them to a retired list from which LoadSample can take them back. The game reaches
 * worlds by number through the base class bodies, which ask the session. The session pointer must
 * be set before Shutdown or SetPlayingSoundWorld runs.
 */
#include "sound/SoundSystem.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <unordered_set>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/CmdArgs.h"
#include "library/NameHash.h"
#include "renderer/Cinematic.h"
#include "sound/SoundSession.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorld.h"
#include "sound/SoundWorldLocal.h"
#include "sys/Sys.h"

// Mends a fault: reset as a cheat by servers, it kept players without a sound device offline.
koCVar s_noSound("s_noSound", "0", CVF_BOOL | CVF_NOTCHEAT,
                 "returns NULL for all sounds loaded and does not update the sound rendering",
                 koCmdSystem::ArgCompletion_Boolean);
// One setting in two units: this linear value and s_volume_dB are kept in step by
// SyncVolumeAliasCVars, as are s_musicVolume and s_musicvolume_dB.
koCVar s_volume("s_volume", "1.0", CVF_FLOAT | CVF_ARCHIVE, "master volume (0-1)");
koCVar s_musicVolume("s_musicVolume", "1.0", CVF_FLOAT | CVF_ARCHIVE, "music volume (0-1)");
koCVar s_speakerFraction("s_speakerFraction", "0.5", CVF_FLOAT | CVF_ARCHIVE, "center channel mix fraction");
// WantsHardware does not look at this cvar; in this file it only decides whether IsEAXAvailable
// answers -1.
koCVar s_useOpenAL("s_useOpenAL", "1", CVF_BOOL | CVF_ARCHIVE, "use OpenAL audio backend",
                   koCmdSystem::ArgCompletion_Boolean);
koCVar s_deviceName("s_deviceName", "", CVF_ARCHIVE, "OpenAL device name override");
koCVar s_useEAXReverb("s_useEAXReverb", "1", CVF_BOOL | CVF_ARCHIVE, "use EAX reverb if available",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar s_openALEfxDebugMode("s_openALEfxDebugMode", "0", CVF_INTEGER | CVF_ARCHIVE,
                            "OpenAL wet/dry debug mode (0=normal, 1=wet-only, 2=dry-only)");
koCVar s_numberOfSpeakers("s_numberOfSpeakers", "6", CVF_INTEGER | CVF_ARCHIVE,
                          "number of speakers (2 or 6)");
koCVar s_warnOnMissingSamples("s_warnOnMissingSamples", "0", CVF_BOOL | CVF_ARCHIVE,
                              "warn when falling back to default sound samples",
                              koCmdSystem::ArgCompletion_Boolean);
koCVar s_useCompression("s_useCompression", "1", CVF_BOOL, "Use compressed sound files (mp3/xma)",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar s_playDefaultSound("s_playDefaultSound", "1", CVF_BOOL, "play a beep for missing sounds",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar s_maxSamples("s_maxSamples", "5", CVF_INTEGER, "max samples to load per shader");
koCVar preLoad_Samples("preLoad_Samples", "1", CVF_BOOL | CVF_SYSTEM, "preload samples during beginlevelload",
                       koCmdSystem::ArgCompletion_Boolean);
koCVar s_showLevelMeter("s_showLevelMeter", "0", CVF_BOOL | CVF_ARCHIVE, "Show VU meter",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar s_meterTopTime("s_meterTopTime", "1000", CVF_INTEGER | CVF_ARCHIVE,
                      "How long (in milliseconds) peaks are displayed on the VU meter");
koCVar s_meterPosition("s_meterPosition", "100 100 20 200", CVF_ARCHIVE, "VU meter location (x y w h)");
koCVar s_device("s_device", "-1", CVF_INTEGER | CVF_ARCHIVE,
                "Which audio device to use (listDevices to list, -1 for default)");
koCVar s_showPerfData("s_showPerfData", "0", CVF_BOOL, "Show XAudio2 Performance data",
                      koCmdSystem::ArgCompletion_Boolean);
// Read here and by the hardware; they belong with the world's cvars.
koCVar s_volume_dB("s_volume_dB", "0", CVF_FLOAT | CVF_SOUND | CVF_ARCHIVE, "volume in dB");
koCVar s_debugHardware("s_debugHardware", "0", CVF_BOOL, "Print a message any time a hardware voice changes",
                       koCmdSystem::ArgCompletion_Boolean);

koCVar s_musicvolume_dB("s_musicvolume_dB", "0", CVF_SOUND | CVF_ARCHIVE, "music volume in decibels");
// Render reads this as an integer, so a value other than 0 turns subtitles on; at 0 it empties the
// subtitle queues.
koCVar g_subtitles("g_subtitles", "1", CVF_GAME | CVF_ARCHIVE, "enable subtitle display");

koSoundSystemLocal soundSystemLocal;
koSoundSession* soundSession = nullptr;

void S_InstallSystem() {
    soundSystem = &soundSystemLocal;
}

namespace {

constexpr int SAMPLE_HASH_SIZE = 1024;

// Mends a fault: the key was a weighted sum of the letters, so sound shaders
// could name thousands of samples that share one chain, each walked by the
// next; names come from files, and are hashed with a key they cannot know.
int SampleNameHash(const char* name) {
    // Clearing the top bit keeps the key from turning negative when it becomes an int. Both hash
    // tables use this key, so a change here affects the live and the retired samples alike.
    return static_cast<int>(koNameHash(name, false) & 0x7fffffff);
}

// The engine's dedicated server, and a client started as one, open no device.
bool WantsHardware() {
    // Both cvars are read afresh on each call, so a change to s_noSound closes or opens the device
    // only when Restart or Init asks again.
    return !s_noSound.GetBool() && cvarSystem->GetCVarInteger("net_serverDedicated") == 0;
}

void Sound_TestSound_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("Usage: testSound <file>\n");
        return;
    }
    // With no world playing the command does nothing and prints nothing.
    if (soundSystemLocal.playingSoundWorld != nullptr) {
        soundSystemLocal.playingSoundWorld->PlayShaderDirectly(args.GetArg(1), -1);
    }
}

void Sound_Restart_f(const koCmdArgs&) {
    soundSystemLocal.Restart();
}

void Sound_ListSamples_f(const koCmdArgs&) {
    common->Printf("Sound samples\n-------------\n");
    // Summed in 64 bits, so a cache of more than 2 GB does not overflow the byte count.
    int64_t total = 0;
    for (int i = 0; i < soundSystemLocal.NumSamples(); i++) {
        const koSoundSample* sample = soundSystemLocal.SampleByIndex(i);
        // Each size is cut to whole kilobytes, but the total is cut only once at the end: two
        // samples of 1536 bytes print as 1 kb each, with a total of 3 kb.
        common->Printf("%05dkb\t%s\n", sample->BufferSize() / 1024, sample->GetName());
        total += sample->BufferSize();
    }
    common->Printf("--------------------------\n");
    common->Printf("%05dkb total size\n", int(total / 1024));
}

void Sound_ListSubtitles_f(const koCmdArgs& args) {
    const koList<soundSubtitleList_t>& lists = soundSystemLocal.subtitleLists;
    if (lists.Num() == 0) {
        common->Printf("No subtitles registered.\n");
        return;
    }
    int printedLists = 0;
    int printedLines = 0;
    for (int i = 0; i < lists.Num(); i++) {
        // An optional argument picks lists by name, ignoring case. The number printed is the list
        // index plus one, and the totals below count only the lists that were printed.
        if (args.ArgCount() > 1 && lists[i].name.Icmp(args.GetArg(1)) != 0) {
            continue;
        }
        common->Printf("%5d: %s\n", i + 1, lists[i].name.c_str());
        for (int j = 0; j < lists[i].subs.Num(); j++) {
            const soundSub_t& sub = lists[i].subs[j];
            common->Printf("\t%3d: %3d %6.3f %s\n", j + 1, sub.channel, sub.delay, sub.text.c_str());
        }
        printedLists++;
        printedLines += lists[i].subs.Num();
    }
    common->Printf("%5d current total sounds with subtitles\n", printedLists);
    common->Printf("%5d current total subtitle entries\n", printedLines);
}

}  // namespace

// ---------------------------------------------------------------------------
// The base bodies: the game addresses a world by its number.

int koSoundSystem::AllocSoundEmitter(int worldNumber) {
    koSoundWorld* world = GetSoundWorldFromId(worldNumber);
    if (world == nullptr) {
        return -1;
    }
    koSoundEmitter* emitter = world->AllocSoundEmitter();
    // The game keeps the emitter's index rather than a pointer, and -1 stands both for a missing
    // world and for a world that gave no emitter.
    return emitter != nullptr ? emitter->Index() : -1;
}

void koSoundSystem::StopAllSounds(int worldNumber) {
    if (koSoundWorld* world = GetSoundWorldFromId(worldNumber)) {
        world->StopAllSounds();
    }
}

void koSoundSystem::WriteToSaveGame(int worldNumber, koFile* f) {
    if (koSoundWorld* world = GetSoundWorldFromId(worldNumber)) {
        world->WriteToSaveGame(f);
    }
}

void koSoundSystem::ReadFromSaveGame(int worldNumber, koFile* f) {
    if (koSoundWorld* world = GetSoundWorldFromId(worldNumber)) {
        world->ReadFromSaveGame(f);
    }
}

// ---------------------------------------------------------------------------

koSoundSystemLocal::koSoundSystemLocal()
    : samples(16),
      sampleHash(SAMPLE_HASH_SIZE, SAMPLE_HASH_SIZE),
      retiredHash(SAMPLE_HASH_SIZE, SAMPLE_HASH_SIZE) {}

koSoundSystemLocal::~koSoundSystemLocal() {
    // Whatever a run left behind goes with the process; the OpenAL objects
    // went with the device.
    std::unordered_set<koSoundSample*> held;
    // A sample that was retired and then loaded again sits in both lists, so the pointers are
    // gathered in a set first; deleting list by list would free such an object twice.
    for (int i = 0; i < samples.Num(); i++) {
        held.insert(samples[i]);
    }
    for (int i = 0; i < retiredSamples.Num(); i++) {
        held.insert(retiredSamples[i]);
    }
    for (koSoundSample* sample : held) {
        // The buffer name is zeroed before the delete because the device that owned it is already
        // gone.
        sample->openalBuffer = 0;
        delete sample;
    }
    samples.Clear();
    retiredSamples.Clear();
    // FreeSoundWorld takes the world out of its list, so index 0 names another world each time
    // round until both lists are empty.
    while (NumAllSoundWorlds() > 0) {
        FreeSoundWorld(AnySoundWorld(0));
    }
    playingSoundWorld = nullptr;
    subtitleRuntimeQueue.Clear();
    subtitlePresentQueue.Clear();
    subtitleLists.Clear();
}

// Six decibels halve or double the value: -6 gives 0.5 and -12 gives 0.25. At -60 or below the
// result is exactly 0, and anything above 0 dB is held at 1.
float koSoundSystemLocal::DBToLinear(float dB) {
    if (dB <= -60.0f) {
        return 0.0f;
    }
    const float v = powf(2.0f, dB / 6.0f);
    return v < 1.0f ? v : 1.0f;
}

float koSoundSystemLocal::LinearToDB(float linear) {
    // Written as a negated test so that NaN ends up here along with zero and negative values.
    if (!(linear > 0.0f)) {
        return -60.0f;
    }
    if (linear > 1.0f) {
        return 0.0f;
    }
    // The factor is 6 / ln 2, which makes this the inverse of DBToLinear: 0.5 has a logarithm of
    // about -0.693 and gives -6 dB. Very small values are held at -60, the point where DBToLinear
    // returns 0.
    const float dB = logf(linear) * 8.65617f;
    return dB < -60.0f ? -60.0f : (dB > 0.0f ? 0.0f : dB);
}

// Carries a change in one cvar of a pair over to the other. If s_volume is set to 0.5 while its
// twin is at 0 dB, the twin becomes -6. In that direction only the decibel cvar is written, so a
// linear value of 2 stays 2 while its twin reads 0 dB.
void koSoundSystemLocal::SyncVolumeAliasCVars(koCVar& linear, koCVar& dB) {
    if (!linear.IsModified() && !dB.IsModified()) {
        return;
    }
    if (dB.IsModified()) {
        const float value = DBToLinear(dB.GetFloat());
        // The tolerance skips a write when the two already agree, so rounding in the conversion
        // does not nudge a value the user set.
        if (fabsf(value - linear.GetFloat()) > 0.0001f) {
            linear.SetFloat(value);
        }
    } else {
        const float value = LinearToDB(linear.GetFloat());
        if (fabsf(value - dB.GetFloat()) > 0.0001f) {
            dB.SetFloat(value);
        }
    }
    // Both flags are cleared last, after the write above, so that this function's own write is not
    // taken for a user's change on the next call and converted back.
    linear.ClearModified();
    dB.ClearModified();
}

void koSoundSystemLocal::Init() {
    common->Printf("----- Initializing Sound System ------\n");
    soundTime = Sys_Milliseconds();
    // Seeds NextRandom from the clock, so its sequence depends on when the system was started.
    randomState = uint64_t(int64_t(soundTime));
    subtitleRuntimeQueue.Clear();
    subtitlePresentQueue.Clear();
    subtitleLists.Clear();
    subtitleQueueDirty = false;

    // Without a device the stream buffer lists stay empty, and ObtainStreamBufferContext then
    // returns null.
    if (WantsHardware()) {
        hardware.Init();
        InitStreamBuffers();
    }

    cmdSystem->AddCommand("testSound", Sound_TestSound_f, 0, "tests a sound",
                          koCmdSystem::ArgCompletion_SoundName);
    cmdSystem->AddCommand("s_restart", Sound_Restart_f, 0, "restart sound system");
    cmdSystem->AddCommand("listSamples", Sound_ListSamples_f, 0, "lists all loaded sound samples");
    cmdSystem->AddCommand("listSubtitles", Sound_ListSubtitles_f, 0, "lists registered subtitle entries");

    // Synced once here so that volumes set before start-up already agree before the first Render.
    SyncVolumeAliasCVars(s_volume, s_volume_dB);
    SyncVolumeAliasCVars(s_musicVolume, s_musicvolume_dB);

    common->Printf("sound system initialized.\n");
    common->Printf("--------------------------------------\n");
}

// Clears the subtitles first, then takes the data from the samples while the device is still open,
// and closes the device last. The worlds are not freed here.
void koSoundSystemLocal::Shutdown() {
    if (subtitleRuntimeQueue.Num() > 0 || subtitlePresentQueue.Num() > 0) {
        ClearSubtitleRuntimeQueue();
    }
    subtitleLists.Clear();
    soundSession->HideSubtitle();
    // Mends a fault: the sound shaders and the channels hold their samples,
    // and a server spawned as dedicated shuts the sound system down while
    // the engine runs on, so deleting them here let the next map's speakers
    // play freed memory. The samples give up their data and leave the cache
    // as before, but live on until the process ends; a name loaded again
    // brings its old object back, so there is one a name however often
    // this runs.
    for (int i = 0; i < samples.Num(); i++) {
        samples[i]->FreeData();
        // An object that LoadSample brought back is still in the retired list from the earlier
        // shutdown, so it is added only when its name is not there yet.
        if (FindRetiredSample(samples[i]->name.c_str()) == nullptr) {
            // Append returns the new position, and that position is what the hash stores.
            retiredHash.Add(SampleNameHash(samples[i]->name.c_str()), retiredSamples.Append(samples[i]));
        }
    }
    samples.Clear();
    // The hash holds positions in the samples list, so it must be emptied together with it; a
    // leftover entry would make LoadSample index a list that no longer has that element.
    sampleHash.Free();
    FreeStreamBuffers();
    hardware.Shutdown();
}

// Reopens the device in a fixed order: channels are muted, sample data is freed, the device is
// closed and opened, and then the samples are loaded again. The worlds and sample objects survive,
// so pointers to them stay good.
void koSoundSystemLocal::Restart() {
    // Covers unlisted worlds as well, since their channels can hold voices of the device that is
    // about to close.
    for (int i = 0; i < NumAllSoundWorlds(); i++) {
        AnySoundWorld(i)->MuteChannels(nullptr);
    }
    for (int i = 0; i < samples.Num(); i++) {
        samples[i]->FreeData();
    }
    FreeStreamBuffers();
    hardware.Shutdown();
    // The cvars are asked again here, so setting s_noSound and restarting leaves the system
    // without a device.
    if (WantsHardware()) {
        hardware.Init();
    }
    // FreeStreamBuffers set the context count to 0, so this call rebuilds the free list from the
    // whole array.
    InitStreamBuffers();
    // The samples stay in the cache, so whoever holds one expects it to play.
    for (int i = 0; i < samples.Num(); i++) {
        samples[i]->LoadResource();
    }
}

koSoundWorld* koSoundSystemLocal::AllocSoundWorld(koRenderWorld* rw) {
    koSoundWorldLocal* world = new koSoundWorldLocal;
    world->renderWorld = rw;
    // The first 32 worlds are listed and a 33rd goes to the unlisted ones. A world stays in the
    // list it was put in, even when a listed place becomes free later.
    if (soundWorlds.Num() < MAX_SOUND_WORLDS) {
        soundWorlds.Append(world);
    } else {
        unlistedSoundWorlds.Append(world);
    }
    return world;
}

void koSoundSystemLocal::FreeSoundWorld(koSoundWorld* sw) {
    // A world is in only one of the two lists, so one of these removals finds nothing.
    soundWorlds.Remove(sw);
    unlistedSoundWorlds.Remove(sw);
    if (sw == nullptr) {
        return;
    }
    delete sw;
}

koSoundWorldLocal* koSoundSystemLocal::AnySoundWorld(int i) {
    // Treats the two lists as one, listed worlds first: with 32 listed, index 33 is the second
    // unlisted world. The index must be below NumAllSoundWorlds.
    koSoundWorld* world = i < soundWorlds.Num() ? soundWorlds[i] : unlistedSoundWorlds[i - soundWorlds.Num()];
    // The cast holds because AllocSoundWorld makes only koSoundWorldLocal objects.
    return static_cast<koSoundWorldLocal*>(world);
}

void koSoundSystemLocal::SetPlayingSoundWorld(koSoundWorld* sw) {
    // Setting the same world again returns early, which keeps its subtitles on screen.
    if (playingSoundWorld == sw) {
        return;
    }
    koSoundWorld* previous = playingSoundWorld;
    playingSoundWorld = sw;
    if (subtitleRuntimeQueue.Num() > 0 || subtitlePresentQueue.Num() > 0) {
        ClearSubtitleRuntimeQueue();
    }
    soundSession->HideSubtitle();
    if (previous != nullptr) {
        // Runs after playingSoundWorld has changed, so the old world gets this last update when it
        // is no longer the one being heard.
        static_cast<koSoundWorldLocal*>(previous)->Update();
    }
}

void koSoundSystemLocal::Render() {
    // Mends a fault: without sound the pairs were never synced after start-up,
    // so a volume set then was saved beside its stale twin and lost next start.
    SyncVolumeAliasCVars(s_volume, s_volume_dB);
    SyncVolumeAliasCVars(s_musicVolume, s_musicvolume_dB);
    // Returns before the worlds, the subtitles and the clock, so SoundTime stands still while
    // s_noSound is set. The volume sync above still runs.
    if (s_noSound.GetBool()) {
        return;
    }
    const bool subtitles = g_subtitles.GetInteger() != 0;
    if (playingSoundWorld != nullptr) {
        // The world is updated before the subtitles are collected, so they are gathered from this
        // frame's state of its sounds.
        static_cast<koSoundWorldLocal*>(playingSoundWorld)->Update();
        if (subtitles) {
            CollectActiveSubtitles();
            if (subtitleRuntimeQueue.Num() > 0) {
                PruneExpiredSubtitles();
            }
        }
    }
    if ((playingSoundWorld == nullptr || !subtitles) &&
        (subtitleRuntimeQueue.Num() > 0 || subtitlePresentQueue.Num() > 0)) {
        // Reached when no world plays or subtitles are switched off; lines still queued would
        // otherwise have nothing to prune them.
        ClearSubtitleRuntimeQueue();
    }
    PresentSubtitles();
    if (WantsHardware()) {
        hardware.Update();
    }
    // Set at the end, so whatever asks SoundTime during this frame gets the time at which the
    // previous Render finished.
    soundTime = Sys_Milliseconds();
}

void koSoundSystemLocal::OnReloadSound(const koDecl* sound) {
    for (int i = 0; i < soundWorlds.Num(); i++) {
        static_cast<koSoundWorldLocal*>(soundWorlds[i])->OnReloadSound(sound);
    }
}

void koSoundSystemLocal::StopAllSounds() {
    for (int i = 0; i < soundWorlds.Num(); i++) {
        soundWorlds[i]->StopAllSounds();
    }
    if (subtitleRuntimeQueue.Num() > 0 || subtitlePresentQueue.Num() > 0) {
        ClearSubtitleRuntimeQueue();
    }
    // Subtitles and device are brought up to date at once, so the stop takes effect without
    // waiting for the next Render.
    PresentSubtitles();
    if (WantsHardware()) {
        hardware.Update();
    }
}

void koSoundSystemLocal::InitStreamBuffers() {
    // The count is either 0 or the full 144. When it is full the contexts already exist, so those
    // in use are just moved back to the free list. Whoever obtained one earlier has lost it and
    // must obtain another.
    if (numBufferContexts == MAX_STREAM_BUFFER_CONTEXTS) {
        for (int i = 0; i < activeStreamBufferContexts.Num(); i++) {
            if (freeStreamBufferContexts.Num() < MAX_STREAM_BUFFER_CONTEXTS) {
                freeStreamBufferContexts.Append(activeStreamBufferContexts[i]);
            }
        }
        activeStreamBufferContexts.Clear();
        return;
    }
    numBufferContexts = MAX_STREAM_BUFFER_CONTEXTS;
    freeStreamBufferContexts.Clear();
    for (int i = 0; i < MAX_STREAM_BUFFER_CONTEXTS; i++) {
        freeStreamBufferContexts.Append(&bufferContexts[i]);
    }
}

void koSoundSystemLocal::FreeStreamBuffers() {
    freeStreamBufferContexts.Clear();
    activeStreamBufferContexts.Clear();
    // A count of 0 makes the next InitStreamBuffers take its first-use path and refill the free
    // list.
    numBufferContexts = 0;
}

koSoundSystemLocal::bufferContext_t* koSoundSystemLocal::ObtainStreamBufferContext() {
    if (freeStreamBufferContexts.Num() == 0) {
        return nullptr;
    }
    // Taken from the end of the list, so the context released last is reused first and no other
    // entry has to move.
    bufferContext_t* context = freeStreamBufferContexts[freeStreamBufferContexts.Num() - 1];
    freeStreamBufferContexts.RemoveIndex(freeStreamBufferContexts.Num() - 1);
    if (activeStreamBufferContexts.Num() < MAX_STREAM_BUFFER_CONTEXTS) {
        activeStreamBufferContexts.Append(context);
    }
    return context;
}

void koSoundSystemLocal::ReleaseStreamBufferContext(bufferContext_t* context) {
    // Only a context in the active list is accepted. A second release, or one that comes after
    // FreeStreamBuffers, is ignored; without this test a context could enter the free list twice
    // and be handed to two users.
    if (!activeStreamBufferContexts.Remove(context)) {
        return;
    }
    if (freeStreamBufferContexts.Num() < MAX_STREAM_BUFFER_CONTEXTS) {
        freeStreamBufferContexts.Append(context);
    }
}

int koSoundSystemLocal::IsEAXAvailable() {
    if (!s_useEAXReverb.GetBool() || !s_useOpenAL.GetBool()) {
        return -1;
    }
    ALCdevice* device = hardware.GetDevice();
    if (device == nullptr) {
        return 2;
    }
    // Drops an error left by earlier calls, so that the check below reports only on the two
    // version queries.
    alcGetError(device);
    ALCint major = 0;
    ALCint minor = 0;
    alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &minor);
    if (ALC_CheckError(device, __FILE__, __LINE__)) {
        return 0;
    }
    // EFX needs ALC 1.1 or newer: version 1.0 answers 0 at once, while 1.1 goes on to the
    // extension test.
    if (major < 1 || (major == 1 && minor < 1) || alcIsExtensionPresent(device, "ALC_EXT_EFX") != ALC_TRUE) {
        return 0;
    }
    return hardware.IsEFXReverbEnabled() ? 1 : 0;
}

cinematicFrame_t koSoundSystemLocal::ImageForTime(const int, const bool) {
    return cinematicFrame_t{0, 0, nullptr, 0};
}

void koSoundSystemLocal::BeginLevelLoad() {
    insideLevelLoad = true;
    for (int i = 0; i < samples.Num(); i++) {
        // LoadSample sets neverPurge on the samples it adds, so this loop affects only those whose
        // flag has been cleared since.
        if (!samples[i]->neverPurge) {
            samples[i]->FreeData();
            samples[i]->levelLoadReferenced = false;
        }
    }
}

// Lists are only ever appended until Init or Shutdown clears them all, so an index returned here
// stays valid up to then. The search is linear and ignores case.
int koSoundSystemLocal::GetSubtitleIndex(const char* name) {
    for (int i = 0; i < subtitleLists.Num(); i++) {
        if (subtitleLists[i].name.Icmp(name) == 0) {
            return i;
        }
    }
    soundSubtitleList_t& list = subtitleLists.Alloc();
    list.name = name;
    return subtitleLists.Num() - 1;
}

void koSoundSystemLocal::SetSubtitleData(int listIndex, int channel, const char* text, float delay,
                                         int newChannel) {
    if (listIndex < 0 || listIndex >= subtitleLists.Num()) {
        return;
    }
    koList<soundSub_t>& subs = subtitleLists[listIndex].subs;
    for (int i = 0; i < subs.Num(); i++) {
        // The search uses channel, but a new line is stored under newChannel. With an empty list,
        // channel 3 and newChannel 5 add a line for channel 5; the same call again finds no 3 and
        // adds a second one. Passing 5 as channel changes the first.
        if (subs[i].channel == channel) {
            subs[i].text = text;
            subs[i].delay = delay;
            return;
        }
    }
    soundSub_t& sub = subs.Alloc();
    sub.text = text;
    sub.delay = delay;
    sub.channel = newChannel;
}

// Returns the first line for the channel. The pointer leads into the list itself, so it should not
// be kept across a SetSubtitleData call that may add a line.
soundSub_t* koSoundSystemLocal::GetSubtitle(int listIndex, int channel) {
    if (listIndex < 0 || listIndex >= subtitleLists.Num()) {
        return nullptr;
    }
    koList<soundSub_t>& subs = subtitleLists[listIndex].subs;
    for (int i = 0; i < subs.Num(); i++) {
        if (subs[i].channel == channel) {
            return &subs[i];
        }
    }
    return nullptr;
}

soundSubtitleList_t* koSoundSystemLocal::GetSubtitleList(int index) {
    if (index < 0 || index >= subtitleLists.Num()) {
        return nullptr;
    }
    return &subtitleLists[index];
}

// The session is asked on each call and may have no such world, so callers have to test for null.
koSoundWorld* koSoundSystemLocal::GetSoundWorldFromId(int worldNumber) {
    return worldNumber == 2 ? soundSession->MenuSoundWorld() : soundSession->GameSoundWorld();
}

// Returns the one object for a name, from the cache, from the retired samples or newly made.
// Different spellings meet in one canonical form: Sound\Door.WAV becomes sound/door.
koSoundSample* koSoundSystemLocal::LoadSample(const char* name) {
    koStr canonical = name;
    canonical.ToLower();
    canonical.BackSlashesToSlashes();
    koStr extension;
    canonical.ExtractFileExtension(extension);
    // The roq extension is kept, so such a file never shares a cache entry with a sound of the
    // same base name.
    if (extension.Icmp("roq") != 0) {
        canonical.StripFileExtension();
    }
    const int hash = SampleNameHash(canonical.c_str());
    for (int i = sampleHash.First(hash); i != -1; i = sampleHash.Next(i)) {
        // The hash only picks a chain, and different names can share one, so the full name
        // decides.
        if (samples[i]->name == canonical) {
            samples[i]->levelLoadReferenced = true;
            return samples[i];
        }
    }
    // Whoever held the sample across a shutdown sees the same object come back to life. It also
    // stays in the retired list, which Shutdown and the destructor allow for.
    koSoundSample* sample = FindRetiredSample(canonical.c_str());
    if (sample == nullptr) {
        sample = new koSoundSample(canonical.c_str());
    }
    // The hash keeps this position, so samples must not be removed one at a time; the list is only
    // appended to or cleared whole.
    const int index = samples.Append(sample);
    sampleHash.Add(hash, index);
    sample->neverPurge = true;
    sample->LoadResource();
    sample->levelLoadReferenced = true;
    return sample;
}

// The name must already be in the canonical form LoadSample builds, because it is hashed and
// compared as given.
koSoundSample* koSoundSystemLocal::FindRetiredSample(const char* canonical) {
    for (int i = retiredHash.First(SampleNameHash(canonical)); i != -1; i = retiredHash.Next(i)) {
        if (retiredSamples[i]->name == canonical) {
            return retiredSamples[i];
        }
    }
    return nullptr;
}

void koSoundSystemLocal::StopVoicesWithSample(const koSoundSample_OpenAL* sample) {
    // Walks listed and unlisted worlds, since a channel in either may be playing from this sample.
    for (int i = 0; i < NumAllSoundWorlds(); i++) {
        AnySoundWorld(i)->MuteChannels(sample);
    }
}
