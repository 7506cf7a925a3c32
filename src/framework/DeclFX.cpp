/*
 * Turns the text of an effect into a list of timed actions. Parse walks the outer block and hands
 * each inner one to ParseSingleFXAction, which resets an action, fills it key by key and looks up
 * the assets it names. Finished actions are appended to events and filed by name in a map, through
 * which later actions find their siblings. The bytes of every appended action are counted in
 * koAssetMemory and given back by FreeData or the destructor, so the count has to follow the
 * length of events.
 */
#include "framework/DeclFX.h"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "library/Lexer.h"
#include "library/NameHash.h"
#include "library/math/Angles.h"
#include "renderer/ModelManager.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// The game module reads these fields in place, so a field that moves must stop the build. The
// three strings sit at 8, 48 and 88, 40 bytes apart; the nine flags fill bytes 260 to 268, and
// padding brings the size to 272.
static_assert(offsetof(koFXSingleAction, sibling) == 4 && offsetof(koFXSingleAction, data) == 8 &&
                  offsetof(koFXSingleAction, name) == 48 && offsetof(koFXSingleAction, fire) == 88 &&
                  offsetof(koFXSingleAction, delay) == 128 && offsetof(koFXSingleAction, random2) == 180 &&
                  offsetof(koFXSingleAction, lightColor) == 184 &&
                  offsetof(koFXSingleAction, offset) == 196 && offsetof(koFXSingleAction, dir) == 208 &&
                  offsetof(koFXSingleAction, axis) == 220 && offsetof(koFXSingleAction, axisMode) == 256 &&
                  offsetof(koFXSingleAction, reservedFlag1) == 260 &&
                  offsetof(koFXSingleAction, trackOrigin) == 268 && sizeof(koFXSingleAction) == 272,
              "koFXSingleAction layout");
// The class has virtual functions, for which offsetof is only conditionally supported; that is why
// the warning is turned off around these checks.
static_assert(offsetof(koDeclFX, events) == 16 && offsetof(koDeclFX, bindJoint) == 40, "koDeclFX layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Each action is a couple of bytes of text with hundreds behind it, so what
// the actions of all loaded effects hold counts in the assets' shared bound.
constexpr int64_t ACTION_BYTES = static_cast<int64_t>(sizeof(koFXSingleAction));
// Set at the first skipped action and not cleared here, so a long run of skipped blocks gives one
// warning.
bool warnedLoadedActions = false;

// The last index of each action name among the actions the effect being
// parsed holds so far: a light or model action looks its sibling up here,
// where looking back over every earlier action made an effect of millions
// of actions take days.
struct nameNoCaseEqual_t {
    // Has to agree with the hash below: both ignore case, so "Flash" and "FLASH" are one key. If
    // only one of them did, lookups would miss.
    bool operator()(const std::string& a, const std::string& b) const {
        return !koStr::Icmp(a.c_str(), b.c_str());
    }
};
struct nameNoCaseHash_t {
    size_t operator()(const std::string& name) const { return koNameHashNoCase()(name.c_str()); }
};
typedef std::unordered_map<std::string, int, nameNoCaseHash_t, nameNoCaseEqual_t> actionNames_t;
// Points to the map on the stack of the innermost Parse now running, and is null when none is.
actionNames_t* parsedNames = nullptr;

// Gives -1 when no earlier action has the name, which is also the "no sibling" value in
// koFXSingleAction.
int LastActionNamed(const koStr& name) {
    if (parsedNames == nullptr) {
        return -1;
    }
    const auto it = parsedNames->find(name.c_str());
    return it != parsedNames->end() ? it->second : -1;
}

// Indexed by action type, so the order must be that of fxActionKind_t: FX_SHAKE is 5 and picks the
// sixth entry. Each format takes exactly the one string that Print passes.
const char* const actionFormats[] = {
    "FX_LIGHT %s\n", "FX_PARTICLE %s\n",    "FX_DECAL %s\n",        "FX_MODEL %s\n",  "FX_SOUND %s\n",
    "FX_SHAKE %s\n", "FX_ATTACHLIGHT %s\n", "FX_ATTACHENTITY %s\n", "FX_LAUNCH %s\n", "FX_SHOCKWAVE %s\n",
};

// Sets every field, since the numbers and flags of the local action in Parse hold nothing definite
// before this. A field added to the struct needs a line here as well.
void ResetAction(koFXSingleAction& a) {
    a.type = FX_NONE;
    a.sibling = -1;
    a.data = "<none>";
    a.name = "<none>";
    a.fire = "<none>";
    a.delay = a.duration = a.restart = a.size = 0.0f;
    a.fadeInTime = a.fadeOutTime = 0.0f;
    a.shakeTime = a.shakeAmplitude = a.shakeDistance = a.shakeImpulse = 0.0f;
    a.lightRadius = a.rotate = a.random1 = a.random2 = 0.0f;
    a.lightColor.Zero();
    a.offset.Zero();
    a.dir.Zero();
    a.axis = mat3_identity;
    a.axisMode = 0;
    a.reservedFlag1 = a.reservedFlag2 = a.reservedFlag3 = false;
    a.shakeFalloff = a.shakeIgnoreMaster = false;
    a.explicitAxis = a.noShadows = a.particleTrackVelocity = a.trackOrigin = false;
}

// Reads "x, y, z" with the commas required. Results of the comma checks are not looked at here;
// Parse asks the lexer for errors once, at the end.
koVec3 ParseCommaVector(koLexer& src) {
    koVec3 v;
    v.x = src.ParseFloat();
    src.ExpectTokenString(",");
    v.y = src.ParseFloat();
    src.ExpectTokenString(",");
    v.z = src.ParseFloat();
    return v;
}

// A known word gives its place in the table, ignoring case, so "bounce" gives 2. Otherwise a token
// that starts with a digit or sign is taken as a number, and anything else, an empty token
// included, gives 0, the same as "current".
int AxisMode(const koToken& token) {
    static const char* const modes[] = {"current", "normal", "bounce", "incoming", "customlocal"};
    for (int i = 0; i < 5; i++) {
        if (!token.Icmp(modes[i])) {
            return i;
        }
    }
    const char c = token.c_str()[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
        return atoi(token.c_str());
    }
    return 0;
}

}  // namespace

koDeclFX::~koDeclFX() {
    // Comes before Clear, which would bring the count to zero and leave the bytes charged for
    // good. Three actions give back 3 * 272 = 816 bytes; after FreeData there are none left, so
    // nothing is given back twice.
    koAssetMemory::Count(-events.Num() * ACTION_BYTES);
    events.Clear();
    bindJoint.Clear();
}

const char* koDeclFX::DefaultDefinition() const {
    return "{\n\t{\n\t\tduration\t5\n\t\tmodel\t\t_default\n\t}\n}";
}

// The joint stays: a text without "bindto" keeps the joint an earlier parse
// named.
void koDeclFX::FreeData() {
    koAssetMemory::Count(-events.Num() * ACTION_BYTES);
    events.Clear();
}

void koDeclFX::List() const {
    common->Printf("%s, %d stages\n", GetName(), events.Num());
}

void koDeclFX::Print() const {
    common->Printf("%d events\n", events.Num());
    for (int i = 0; i < events.Num(); i++) {
        const int type = events[i].type;
        // An action whose block named no kind still has type FX_NONE, -1, and would index before
        // the table. It is part of the total printed above but gets no line of its own.
        if (type >= 0 && type < static_cast<int>(sizeof(actionFormats) / sizeof(actionFormats[0]))) {
            common->Printf(actionFormats[type], events[i].data.c_str());
        }
    }
}

// Expects the opening brace to be read already and stops after the closing one or at the end of
// the text. Keys may come in any order; if several name a kind, the last one sets type, while
// fields set by the earlier ones stay.
void koDeclFX::ParseSingleFXAction(koLexer& src, koFXSingleAction& a) {
    ResetAction(a);
    koToken token;
    koToken value;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("shake")) {
            a.type = FX_SHAKE;
            a.shakeTime = src.ParseFloat();
            src.ExpectTokenString(",");
            a.shakeAmplitude = src.ParseFloat();
            src.ExpectTokenString(",");
            a.shakeDistance = src.ParseFloat();
            src.ExpectTokenString(",");
            a.shakeFalloff = src.ParseInt() != 0;
            src.ExpectTokenString(",");
            a.shakeImpulse = src.ParseFloat();
        } else if (!token.Icmp("noshadows")) {
            a.noShadows = true;
        } else if (!token.Icmp("name")) {
            src.ReadToken(&value);
            a.name = value;
        } else if (!token.Icmp("fire")) {
            src.ReadToken(&value);
            a.fire = value;
        } else if (!token.Icmp("random")) {
            a.random1 = src.ParseFloat();
            src.ExpectTokenString(",");
            a.random2 = src.ParseFloat();
            // Makes the order of keys matter: a "delay" before "random" is lost, while one after
            // it stands.
            a.delay = 0.0f;
        } else if (!token.Icmp("delay")) {
            a.delay = src.ParseFloat();
        } else if (!token.Icmp("rotate")) {
            a.rotate = src.ParseFloat();
        } else if (!token.Icmp("duration")) {
            a.duration = src.ParseFloat();
        } else if (!token.Icmp("trackorigin")) {
            a.trackOrigin = src.ParseInt() != 0;
        } else if (!token.Icmp("useAxis")) {
            src.ReadToken(&value);
            a.axisMode = AxisMode(value);
        } else if (!token.Icmp("restart")) {
            a.restart = src.ParseFloat();
        } else if (!token.Icmp("fadeIn")) {
            a.fadeInTime = src.ParseFloat();
        } else if (!token.Icmp("fadeOut")) {
            a.fadeOutTime = src.ParseFloat();
        } else if (!token.Icmp("size")) {
            a.size = src.ParseFloat();
        } else if (!token.Icmp("offset")) {
            a.offset = ParseCommaVector(src);
        } else if (!token.Icmp("axis")) {
            a.dir = ParseCommaVector(src);
            // Scaled to unit length before the matrix is built from it. The "angle" key below sets
            // the same matrix but leaves dir alone, so with both keys the later one decides axis.
            a.dir.Normalize();
            a.axis = a.dir.ToMat3();
            a.explicitAxis = true;
        } else if (!token.Icmp("angle")) {
            const koVec3 v = ParseCommaVector(src);
            a.axis = koAngles(v.x, v.y, v.z).ToMat3();
            a.explicitAxis = true;
        } else if (!token.Icmp("scale")) {
            // One to three numbers are read and dropped. They still have to be consumed, or the
            // loop would take them for keys.
            src.ParseFloat();
            if (src.CheckTokenString(",")) {
                src.ParseFloat();
                if (src.CheckTokenString(",")) {
                    src.ParseFloat();
                }
            }
        } else if (!token.Icmp("uselight")) {
            src.ReadToken(&value);
            a.data = value;
            // Only earlier actions of this effect can match, since an action is filed after its
            // block is read. Colour and radius are copied at once, so a light that uses a light
            // that uses a third still ends up with the values of the third.
            const int sibling = LastActionNamed(a.data);
            if (sibling >= 0) {
                a.sibling = sibling;
                a.lightColor = events[sibling].lightColor;
                a.lightRadius = events[sibling].lightRadius;
            }
            a.type = FX_LIGHT;
            // The result is not kept: the call is made for what the lookup itself does, which can
            // include parsing other declarations before it returns.
            declManager->FindMaterial(a.data.c_str(), true);
        } else if (!token.Icmp("attachlight")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_ATTACHLIGHT;
            declManager->FindMaterial(a.data.c_str(), true);
        } else if (!token.Icmp("attachentity")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_ATTACHENTITY;
            renderModelManager->FindModel(a.data.c_str());
        } else if (!token.Icmp("launch")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_LAUNCH;
            declManager->FindType(DECL_ENTITYDEF, a.data.c_str(), true);
        } else if (!token.Icmp("useModel")) {
            src.ReadToken(&value);
            a.data = value;
            // Only the index is taken from the sibling here; no other field is copied, unlike for
            // a light.
            const int sibling = LastActionNamed(a.data);
            if (sibling >= 0) {
                a.sibling = sibling;
            }
            a.type = FX_MODEL;
            renderModelManager->FindModel(a.data.c_str());
        } else if (!token.Icmp("light")) {
            src.ReadToken(&value);
            a.data = value;
            src.ExpectTokenString(",");
            // The form is name, three colour parts, radius: "light flash, 1, 0.5, 0, 200" gives
            // the colour (1, 0.5, 0) and the radius 200.
            a.lightColor = ParseCommaVector(src);
            src.ExpectTokenString(",");
            a.lightRadius = src.ParseFloat();
            a.type = FX_LIGHT;
            declManager->FindMaterial(a.data.c_str(), true);
        } else if (!token.Icmp("model") || !token.Icmp("particle")) {
            src.ReadToken(&value);
            a.data = value;
            // The value was read into a token of its own, so token still holds the key that tells
            // the two apart.
            a.type = !token.Icmp("model") ? FX_MODEL : FX_PARTICLE;
            renderModelManager->FindModel(a.data.c_str());
        } else if (!token.Icmp("decal")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_DECAL;
            declManager->FindMaterial(a.data.c_str(), true);
        } else if (!token.Icmp("particleTrackVelocity")) {
            a.particleTrackVelocity = true;
        } else if (!token.Icmp("sound")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_SOUND;
            declManager->FindSound(a.data.c_str(), true);
        } else if (!token.Icmp("ignoreMaster")) {
            a.shakeIgnoreMaster = true;
        } else if (!token.Icmp("shockwave")) {
            src.ReadToken(&value);
            a.data = value;
            a.type = FX_SHOCKWAVE;
            declManager->FindType(DECL_ENTITYDEF, a.data.c_str(), true);
        } else {
            // Only this one word is passed over. Values after it are read as keys in turn, so "foo
            // 3" warns twice.
            src.Warning("FX File: bad token");
        }
    }
}

// Appends to events without emptying it first, so the actions of an earlier parse stay unless
// FreeData has run.
bool koDeclFX::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    // Parsing an action may look up declarations that parse in turn, or
    // leave through an error.
    actionNames_t names;
    struct namesInUse_t {
        // Initialised before the constructor body replaces parsedNames, so it holds the map of the
        // enclosing parse, or null. The destructor puts that back on every way out of Parse.
        actionNames_t* const outer = parsedNames;
        explicit namesInUse_t(actionNames_t* inner) { parsedNames = inner; }
        ~namesInUse_t() { parsedNames = outer; }
    } inUse(&names);
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("bindto")) {
            src.ReadToken(&token);
            bindJoint = token;
        } else if (token == "{") {
            // Asked before the block is parsed, so an action that does not fit looks up no assets
            // either.
            if (!koAssetMemory::Fits(ACTION_BYTES)) {
                if (!warnedLoadedActions) {
                    src.Warning("%s: the FX actions from here on are skipped", koAssetMemory::FullReason());
                    warnedLoadedActions = true;
                }
                // The opening brace is already consumed, hence false. The loop then goes on, so a
                // later "bindto" is still read.
                src.SkipBracedSection(false);
                continue;
            }
            koFXSingleAction action;
            ParseSingleFXAction(src, action);
            names[action.name.c_str()] = events.Append(action);
            // Counted one by one, right after the append, so that an error leaving the parse
            // midway finds only the actions in events charged.
            koAssetMemory::Count(ACTION_BYTES);
        }
    }
    // On failure the actions read so far stay in events, and stay counted, until FreeData.
    if (src.HadError()) {
        src.Warning("FX decl '%s' had a parse error", GetName());
        return false;
    }
    return true;
}
