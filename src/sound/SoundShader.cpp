/*
 * Turns the text of a "sound" declaration into sample lists and playback parameters. Parse skips
 * to the opening brace and hands the lexer to ParseShader, which resets the fields through
 * SetDefaults and then handles one keyword at a time until the closing brace. A word that matches
 * no keyword is taken as a sample path and goes to AddSample. When ParseShader fails, Parse calls
 * MakeDefault and returns false. Looking up an altSound can parse another shader inside the
 * current parse, so the nesting count is kept outside the objects.
 */
#include "sound/SoundShader.h"

#include <cstdio>

#include "framework/Common.h"
#include "library/DepthGuard.h"
#include "library/Lexer.h"
#include "library/Token.h"
#include "library/math/Math.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorld.h"

namespace {

// shakeData grows to the index it is given; keep a stray number from
// allocating the whole address space.
constexpr int MAX_SHAKE_DATA = 4096;

// An alternate sound is parsed when it is named, so a chain of shaders each
// naming the next as its altSound nests one parse per link; a long enough
// chain overflowed the stack.
constexpr int MAX_ALT_SOUND_DEPTH = 64;
// Shared by all shaders because each link of an altSound chain is parsed by a different object; a
// member would not see the length of the chain.
int altSoundDepth = 0;

// Pairs a keyword with the bits it switches on. The tables below feed parms.flags, except
// speakerMasks, which feeds speakerMask.
struct flagKeyword_t {
    const char* name;
    int flag;
};

const flagKeyword_t leadingFlags[] = {
    {"useDoppler", SSF_USEDOPPLER},
    {"noRandomStart", SSF_NORANDOMSTART},
    {"voForPlayer", SSF_VOFORPLAYER},
};
const flagKeyword_t rumbleFlags[] = {{"causeRumble", SSF_CAUSERUMBLE}, {"center", SSF_CENTER}};
// These bits add up when a shader names several speakers: mask_left with mask_right gives 0x3.
const flagKeyword_t speakerMasks[] = {{"mask_center", 0x4},     {"mask_left", 0x1},      {"mask_right", 0x2},
                                      {"mask_backright", 0x20}, {"mask_backleft", 0x10}, {"mask_lfe", 0x8}};
const flagKeyword_t dupFlags[] = {{"no_dups", SSF_NO_DUPS}, {"no_flicker", SSF_NO_FLICKER}};
// Two flags have a second spelling here: noPortalFlow equals no_occlusion, and omniwhenclose
// equals omnidirectional. After parsing, nothing tells which word was written.
const flagKeyword_t playFlags[] = {
    {"looping", SSF_LOOPING},
    {"no_occlusion", SSF_NO_OCCLUSION},
    {"noPortalFlow", SSF_NO_OCCLUSION},
    {"private", SSF_PRIVATE},
    {"antiPrivate", SSF_ANTIPRIVATE},
    {"playonce", SSF_PLAYONCE},
    {"global", SSF_GLOBAL},
    {"unclamped", SSF_UNCLAMPED},
    {"omnidirectional", SSF_OMNIDIRECTIONAL},
    {"omniwhenclose", SSF_OMNIDIRECTIONAL},
};

// Compares without regard to case and returns null when nothing fits, so ParseShader can test a
// whole table as one link of its else-if chain. N is deduced from the table, so adding a row needs
// no other change.
template <size_t N>
const flagKeyword_t* Match(const flagKeyword_t (&table)[N], const koToken& token) {
    for (const flagKeyword_t& k : table) {
        if (token.Icmp(k.name) == 0) {
            return &k;
        }
    }
    return nullptr;
}

// SC_SPIRITWALK is a second name for the SC_SPIRIT class.
const struct {
    const char* name;
    int value;
} soundClassNames[] = {{"SC_NORMAL", SC_NORMAL}, {"SC_VOICEDUCKER", SC_VOICEDUCKER},
                       {"SC_SPIRIT", SC_SPIRIT}, {"SC_SPIRITWALK", SC_SPIRIT},
                       {"SC_VOICE", SC_VOICE},   {"SC_MUSIC", SC_MUSIC}};

}  // namespace

koSoundShader::~koSoundShader() {}

// Builds a one-sample declaration from the shader's own name: a shader called "sound/door" gets
// the body line "sound/door.wav", while a name that already has an extension is used unchanged.
bool koSoundShader::SetDefaultText() {
    koStr wavName = GetName();
    koStr extension;
    wavName.ExtractFileExtension(extension);
    if (extension.IsEmpty()) {
        wavName += ".wav";
    }
    char text[2048];
    snprintf(text, sizeof(text), "sound %s // IMPLICITLY GENERATED\n{\n%s\n}\n", GetName(), wavName.c_str());
    SetText(text);
    return true;
}

// No keyword matches _default.wav, so ParseShader reads this body as a shader with a single entry.
const char* koSoundShader::DefaultDefinition() const {
    return "{\n\t_default.wav\n}";
}

// Runs at the start of each ParseShader call. The lists and flags are only ever added to during
// parsing, so without this reset a second parse would keep the samples and flags of the first.
void koSoundShader::SetDefaults() {
    // Zeroes everything first, which also sets soundClass to SC_NORMAL and leaves flags, shakes,
    // bleep and reverbWet at 0; only the non-zero defaults follow.
    parms = soundShaderParms_t{};
    parms.minDistance = 40.0f;
    parms.maxDistance = 400.0f;
    parms.volume = 1.0f;
    // 0 is a valid subtitle list index, so "no subtitles" has to be negative.
    parms.subtitleIndex = -1;
    parms.frequencyShift = 1.0f;
    parms.reverbDry = 1.0f;
    speakerMask = 0;
    altSound = nullptr;
    leadinVolume = 1.0f;
    leadins.Clear();
    entries.Clear();
    shakeData.Clear();
}

bool koSoundShader::Parse(const char* text, const int textLength) {
    if (koSoundWorld* world = soundSystemLocal.GetPlayingSoundWorld()) {
        world->WriteSoundShaderLoad(this);
    }
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    // Passes over whatever precedes the body, since ParseShader expects to start just after the
    // brace.
    src.SkipUntilString("{");
    if (!ParseShader(src)) {
        // A failed parse leaves the fields filled only as far as it got, so the shader must not be
        // left in that state.
        MakeDefault();
        return false;
    }
    return true;
}

// Adds one sample to the leadins or the entries, supplying ".wav" when the path has no extension.
// The folder of the path also sets flags for the whole shader, so a single voice sample marks all
// of it. This happens before the limit check, so a sample that is then left out still sets them.
void koSoundShader::AddSample(const koStr& token, bool leadin) {
    koStr path = token;
    koStr extension;
    path.ExtractFileExtension(extension);
    if (extension.IsEmpty()) {
        path += ".wav";
    }
    if (path.IcmpPrefixPath("sound/vo/") == 0 || path.IcmpPrefixPath("sound/guis/") == 0) {
        parms.flags |= SSF_VO | SSF_JAWFLAP;
    }
    if (path.IcmpPrefixPath("sound/musical/") == 0) {
        parms.flags |= SSF_MUSICAL;
    }
    koList<koSoundSample*>& list = leadin ? leadins : entries;
    const int limit = s_maxSamples.GetInteger();
    // A limit of 0 means no limit and a negative one loads nothing. The limit applies to each list
    // by itself: with 2, a shader can hold two leadins and two entries.
    if (limit < 0 || (limit > 0 && list.Num() >= limit)) {
        return;
    }
    list.Append(soundSystemLocal.LoadSample(path.c_str()));
}

// Handles "subtitle", "subtitleN", "subtitleCombat" and "subtitleCombatN", each followed by a
// delay in seconds and a text. The channel number is part of the keyword itself, which is why the
// token is passed in. A false result makes the whole shader fail to parse.
bool koSoundShader::ParseSubtitle(koLexer& src, const koToken& token) {
    const bool combat = token.Icmpn("subtitlecombat", 14) == 0;
    // 14 and 8 are the lengths of "subtitlecombat" and "subtitle"; what remains is the channel
    // number, and no number means 1.
    const char* suffix = token.c_str() + (combat ? 14 : 8);
    int n = 0;
    if (suffix[0] == '\0') {
        n = 1;
    } else {
        for (const char* p = suffix; *p != '\0'; p++) {
            if (*p < '0' || *p > '9') {
                src.Warning("Subtitle token '%s' has an invalid channel suffix", token.c_str());
                return false;
            }
            // Anything beyond four digits is out of range either way.
            n = n < 100000 ? n * 10 + (*p - '0') : n;
        }
    }
    // Catches a written zero, such as "subtitle0".
    if (n <= 0) {
        src.Warning("Subtitle index %d out of range in '%s' (expected >= 1)", n, token.c_str());
        return false;
    }
    if (combat && n > 4) {
        src.Warning("Combat subtitle index %d out of range in '%s' (expected 1..4)", n, token.c_str());
        return false;
    }
    // Combat numbers 1 to 4 become channels 4 to 7, so "subtitleCombat2" is stored as channel 5,
    // while "subtitle2" stays 2.
    const int channel = combat ? n + 3 : n;
    koToken delayToken;
    if (!src.ReadToken(&delayToken)) {
        src.Warning("Missing subtitle delay value");
        return false;
    }
    // A delay that is not a number counts as 0, but its token is still used up, so the text is
    // read from the token after it.
    const float delay = delayToken.type == TOKEN_NUMBER ? delayToken.GetFloatValue() : 0.0f;
    koToken textToken;
    if (!src.ReadToken(&textToken)) {
        src.Warning("Missing subtitle string token");
        return false;
    }
    // The list is looked up by the shader's name, so all subtitle keywords of one shader ask for
    // the same list.
    const int list = soundSystemLocal.GetSubtitleIndex(GetName());
    soundSystemLocal.SetSubtitleData(list, channel, textToken.c_str(), delay, channel);
    parms.subtitleIndex = list;
    return true;
}

// Returns true only on reaching the closing brace; text that ends earlier is a failure. Keywords
// with an empty branch, such as "ordered" or "plain", have no effect, but they must stay in the
// chain: without their branch they would fall through to the end and be loaded as samples. For the
// same reason a misspelt keyword becomes a sample path.
bool koSoundShader::ParseShader(koLexer& src) {
    SetDefaults();
    koToken token;
    while (true) {
        if (!src.ExpectAnyToken(&token)) {
            return false;
        }
        if (token == "}") {
            return true;
        }
        const flagKeyword_t* k = nullptr;
        if (!token.Icmp("minSamples")) {
            // The number is read and dropped; left in the text, it would be taken for a sample.
            src.ParseInt();
        } else if (!token.Icmp("description")) {
            // Limited to the same line, so a description without text does not swallow the next
            // keyword.
            src.ReadTokenOnLine(&token);
        } else if (!token.Icmp("mindistance")) {
            parms.minDistance = src.ParseFloat();
        } else if (!token.Icmp("maxdistance")) {
            parms.maxDistance = src.ParseFloat();
        } else if (!token.Icmp("frequencyshift")) {
            const float a = src.ParseFloat();
            src.ExpectTokenString(",");
            const float b = src.ParseFloat();
            // The two numbers are reduced to their mean: "0.9, 1.3" gives 1.1.
            parms.frequencyShift = (a + b) * 0.5f;
        } else if (!token.Icmp("volumeDb")) {
            // "volumeDb" and "volume" both take decibels and write the same field, so the later
            // one wins. 0 dB gives 1 and -6 dB about one half.
            parms.volume = koMath::dBToScale(src.ParseFloat());
        } else if ((k = Match(leadingFlags, token)) != nullptr) {
            parms.flags |= k->flag;
        } else if (!token.Icmp("frequentlyUsed")) {
        } else if ((k = Match(rumbleFlags, token)) != nullptr) {
            parms.flags |= k->flag;
        } else if (!token.Icmp("shakeData")) {
            const int index = src.ParseInt();
            if (!src.ReadToken(&token)) {
                return false;
            }
            // The string has already been read, so a bad index drops just this pair and parsing
            // goes on with the next keyword.
            if (index < 0 || index >= MAX_SHAKE_DATA) {
                src.Warning("shakeData index out of range");
            } else {
                // Grows the list to reach the index: index 3 on an empty list makes four strings,
                // of which only the last is set here.
                if (shakeData.Num() < index + 1) {
                    shakeData.SetNum(index + 1);
                }
                shakeData[index] = token;
            }
        } else if (!token.Icmp("shakes")) {
            if (src.ReadToken(&token)) {
                if (token.type == TOKEN_NUMBER) {
                    parms.shakes = token.GetFloatValue();
                } else {
                    // The number after "shakes" is optional. Any other token is the next keyword
                    // and is put back: "shakes looping" gives a shake of 1 and then sets the
                    // looping flag.
                    src.UnreadToken(&token);
                    parms.shakes = 1.0f;
                }
            } else {
                parms.shakes = 1.0f;
            }
        } else if (!token.Icmp("reverb")) {
            parms.reverbWet = src.ParseFloat();
            if (!src.ExpectTokenString(",")) {
                src.FreeSource();
                return false;
            }
            parms.reverbDry = src.ParseFloat();
        } else if (!token.Icmpn("noreverb", 8)) {
            // Puts back the values of SetDefaults, undoing an earlier "reverb" in the same text.
            parms.reverbWet = 0.0f;
            parms.reverbDry = 1.0f;
        } else if (!token.Icmp("volume")) {
            parms.volume = koMath::dBToScale(src.ParseFloat());
        } else if (!token.Icmp("leadinVolume")) {
            // Stored as written, without the decibel conversion that "volume" gets.
            leadinVolume = src.ParseFloat();
        } else if ((k = Match(speakerMasks, token)) != nullptr) {
            speakerMask |= k->flag;
        } else if (!token.Icmp("soundClass")) {
            if (!src.ReadToken(&token)) {
                return false;
            }
            // A number outside 0 to 4 fails the whole shader, while an unknown name only warns and
            // leaves SC_NORMAL.
            if (token.type == TOKEN_NUMBER) {
                const int value = token.GetIntValue();
                if (value < 0 || value >= SOUND_MAX_CLASSES) {
                    src.Warning("SoundClass out of range");
                    return false;
                }
                parms.soundClass = value;
            } else {
                parms.soundClass = SC_NORMAL;
                bool known = false;
                for (const auto& c : soundClassNames) {
                    if (!token.Icmp(c.name)) {
                        parms.soundClass = c.value;
                        known = true;
                        break;
                    }
                }
                if (!known) {
                    src.Warning("Unknown soundClass value '%s'", token.c_str());
                }
            }
        } else if (!token.Icmp("altSound")) {
            if (!src.ReadToken(&token)) {
                return false;
            }
            // The name has been read by now, so skipping the lookup leaves the lexer at the next
            // keyword and altSound at its previous value.
            if (altSoundDepth >= MAX_ALT_SOUND_DEPTH) {
                src.Warning("sound shader '%s': altSound '%s' is more than %d shaders deep, not used",
                            GetName(), token.c_str(), MAX_ALT_SOUND_DEPTH);
            } else {
                // Has to be a named local: it must live through the FindSound call, during which
                // the nested parse takes place.
                const koDepthGuard level(altSoundDepth);
                altSound = declManager->FindSound(token.c_str(), true);
            }
        } else if (!token.Icmp("ordered")) {
        } else if ((k = Match(dupFlags, token)) != nullptr) {
            parms.flags |= k->flag;
        } else if (!token.Icmp("no_shakes")) {
            parms.shakes = 0.0f;
        } else if (!token.Icmp("plain")) {
        } else if ((k = Match(playFlags, token)) != nullptr) {
            parms.flags |= k->flag;
        } else if (!token.Icmp("onDemand")) {
        } else if (!token.Icmp("if")) {
            // Conditions are not evaluated; the rest of the line is dropped so that its words are
            // not taken for samples.
            src.SkipRestOfLine();
        } else if (!token.Icmp("bleep")) {
            parms.bleep = src.ParseInt();
            parms.bleepParm1 = src.ParseFloat();
            parms.bleepParm2 = src.ParseFloat();
        } else if (!token.Icmp("jawflap")) {
            parms.flags |= SSF_JAWFLAP;
        } else if (!token.Icmpn("subtitle", 8)) {
            if (!ParseSubtitle(src, token)) {
                return false;
            }
        } else if (!token.Icmp("leadin")) {
            if (!src.ReadToken(&token)) {
                src.Warning("Expected sound after leadin");
                return false;
            }
            AddSample(token, true);
        } else {
            AddSample(token, false);
        }
    }
}

// One default sample in either list is enough.
bool koSoundShader::HasDefaultSound() const {
    for (int i = 0; i < leadins.Num(); i++) {
        if (leadins[i]->IsDefault()) {
            return true;
        }
    }
    for (int i = 0; i < entries.Num(); i++) {
        if (entries[i]->IsDefault()) {
            return true;
        }
    }
    return false;
}

// Counts through the leadins first and then the entries: with two leadins, index 3 is entries[1].
// An index out of range gives an empty string, not null.
const char* koSoundShader::GetSound(int index) const {
    if (index >= 0) {
        if (index < leadins.Num()) {
            return leadins[index]->GetName();
        }
        index -= leadins.Num();
        if (index < entries.Num()) {
            return entries[index]->GetName();
        }
    }
    return "";
}

// Gives the length in seconds of the longest single sample, not of a leadin followed by an entry:
// samples of 1500 and 2300 ms give 2.3. A shader without samples gives 0.
float koSoundShader::GetTimeLength() const {
    int longest = 0;
    for (int i = 0; i < leadins.Num(); i++) {
        longest = leadins[i]->LengthInMsec() > longest ? leadins[i]->LengthInMsec() : longest;
    }
    for (int i = 0; i < entries.Num(); i++) {
        longest = entries[i]->LengthInMsec() > longest ? entries[i]->LengthInMsec() : longest;
    }
    return longest * 0.001f;
}

void koSoundShader::List() const {
    common->Printf("%4i: %s\n", Index(), GetName());
    for (int i = 0; i < leadins.Num(); i++) {
        common->Printf("      %5dms %4dKb leadin %s\n", leadins[i]->LengthInMsec(),
                       leadins[i]->BufferSize() / 1024, leadins[i]->GetName());
    }
    for (int i = 0; i < entries.Num(); i++) {
        common->Printf("      %5dms %4dKb %s\n", entries[i]->LengthInMsec(), entries[i]->BufferSize() / 1024,
                       entries[i]->GetName());
    }
}

void S_RegisterDeclTypes(koDeclManager& manager) {
    manager.RegisterDeclType("sound", DECL_SOUND, DeclAllocator<koSoundShader>);
}
