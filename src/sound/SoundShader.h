/*
 * Declares the parsed form of a sound: its samples, its flags and the parameter block it plays
 * with. Parse fills the public fields through the private helpers, and other code reads them
 * directly or through the virtual getters. Parsing again rewrites the same object, so a pointer
 * from GetParms then shows the new values.
 */
#ifndef TW_SOUND_SOUNDSHADER_H
#define TW_SOUND_SOUNDSHADER_H

#include <cstddef>

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/Str.h"

class koLexer;
class koToken;
class koSoundSample;

// Shader flags.
constexpr int SSF_PRIVATE = 0x1;
// Each flag is a single bit, so a shader can combine several in parms.flags.
constexpr int SSF_ANTIPRIVATE = 0x2;
constexpr int SSF_NO_OCCLUSION = 0x4;
constexpr int SSF_GLOBAL = 0x8;
constexpr int SSF_OMNIDIRECTIONAL = 0x10;
constexpr int SSF_LOOPING = 0x20;
constexpr int SSF_PLAYONCE = 0x40;
constexpr int SSF_UNCLAMPED = 0x80;
constexpr int SSF_NO_FLICKER = 0x100;
constexpr int SSF_NO_DUPS = 0x200;
constexpr int SSF_JAWFLAP = 0x400;
// Has no keyword of its own; AddSample sets it from the sample's folder, as it does SSF_VO.
constexpr int SSF_MUSICAL = 0x800;
constexpr int SSF_VOFORPLAYER = 0x1000;
constexpr int SSF_VO = 0x2000;
constexpr int SSF_CAUSERUMBLE = 0x4000;
constexpr int SSF_CENTER = 0x8000;
constexpr int SSF_USEDOPPLER = 0x20000;
constexpr int SSF_NORANDOMSTART = 0x40000;

// Sound classes; each world fades them as wholes.
enum soundClass_t : int {
    SC_NORMAL = 0,
    SC_VOICEDUCKER = 1,
    SC_SPIRIT = 2,
    SC_VOICE = 3,
    SC_MUSIC = 4,
    // One past the last class; ParseShader uses it as the bound for a class given by number.
    SOUND_MAX_CLASSES = 5
};

// The parameters a sound plays with; shared with the game module.
struct soundShaderParms_t {
    float minDistance;  // metres
    float maxDistance;  // metres
    float volume;       // linear
    // 0 for none; the keyword without a number gives 1.
    float shakes;
    int flags;
    int soundClass;
    // Index into the sound system's subtitle lists, or -1 for none.
    int subtitleIndex;
    int bleep;
    float bleepParm1;
    float bleepParm2;
    float frequencyShift;
    float reverbWet;
    float reverbDry;
};
// Thirteen fields of four bytes make 52. The game module uses the same layout, so adding, removing
// or moving a field must be matched there; these checks stop the build when the size or a checked
// offset changes.
static_assert(sizeof(soundShaderParms_t) == 52, "soundShaderParms_t layout");
static_assert(offsetof(soundShaderParms_t, volume) == 8, "soundShaderParms_t layout");
static_assert(offsetof(soundShaderParms_t, flags) == 16, "soundShaderParms_t layout");
static_assert(offsetof(soundShaderParms_t, subtitleIndex) == 24, "soundShaderParms_t layout");
static_assert(offsetof(soundShaderParms_t, frequencyShift) == 40, "soundShaderParms_t layout");
static_assert(offsetof(soundShaderParms_t, reverbDry) == 48, "soundShaderParms_t layout");

// The "sound" declaration: the samples of one sound and how it plays.
class koSoundShader : public koDecl {
public:
    ~koSoundShader() override;
    bool SetDefaultText() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    // Releases nothing; the lists are emptied by SetDefaults at the next parse.
    void FreeData() override {}
    // Counts the object alone, without the contents of its lists.
    size_t Size() const override { return sizeof(koSoundShader); }
    void List() const override;
    void Print() const override { koDecl::Print(); }
    virtual bool IsVO_ForPlayer() const { return (parms.flags & SSF_VOFORPLAYER) != 0; }
    virtual float GetMinDistance() const { return parms.minDistance; }
    virtual float GetMaxDistance() const { return parms.maxDistance; }
    virtual const koSoundShader* GetAltSound() const { return altSound; }
    virtual bool HasDefaultSound() const;
    virtual const soundShaderParms_t* GetParms() const { return &parms; }
    // Valid indexes for GetSound run from 0 to one less than this.
    virtual int GetNumSounds() const { return leadins.Num() + entries.Num(); }
    virtual const char* GetSound(int index) const;
    virtual float GetTimeLength() const;

    // All zero until the first parse; defaults such as volume 1 and subtitleIndex -1 come from
    // SetDefaults.
    soundShaderParms_t parms = {};
    int speakerMask = 0;
    // Null unless the text names an altSound.
    const koSoundShader* altSound = nullptr;
    float leadinVolume = 1.0f;
    koList<koSoundSample*> leadins;
    koList<koSoundSample*> entries;
    koList<koStr> shakeData;

private:
    void SetDefaults();
    bool ParseShader(koLexer& src);
    void AddSample(const koStr& path, bool leadin);
    bool ParseSubtitle(koLexer& src, const koToken& token);
};

// Registers the sound shader declaration type with a declaration manager;
// start-up calls it before the manager loads its folders.
void S_RegisterDeclTypes(koDeclManager& manager);

#endif
