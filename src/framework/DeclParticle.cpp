/*
 * Turns the text of a particle system into stages, measures how far each stage reaches, writes
 * stages back as text, and builds the quads of single particles. Parse starts each stage from its
 * defaults, overrides what the text names, and then runs the same position code that drawing uses
 * to find the bounds. Drawing goes through CreateParticle, which works out colour, position,
 * texture coordinates and corners in that order. Positions are computed afresh from a random state
 * and an age, so nothing is stored per particle, but the order of the random draws decides how a
 * particle looks. Totals shared by all loaded systems are raised in Parse and lowered in FreeData.
 */
#include "framework/DeclParticle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/DeclTable.h"
#include "framework/File.h"
#include "library/Lexer.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "renderer/RenderWorld.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// Moving, adding or resizing a field ahead of one of these offsets stops the build here. The
// warning is silenced because offsetof on a class that is not of standard layout is only
// conditionally supported.
static_assert(
    offsetof(koParticleStage, material) == 8 && offsetof(koParticleStage, count) == 16 &&
        offsetof(koParticleStage, cycleMs) == 24 && offsetof(koParticleStage, distributionKind) == 44 &&
        offsetof(koParticleStage, speed) == 88 && offsetof(koParticleStage, gravityInWorld) == 108 &&
        offsetof(koParticleStage, pathKind) == 112 && offsetof(koParticleStage, offset) == 148 &&
        offsetof(koParticleStage, rotation) == 176 && offsetof(koParticleStage, orientationKind) == 192 &&
        offsetof(koParticleStage, size) == 216 && offsetof(koParticleStage, color) == 248 &&
        offsetof(koParticleStage, fadeIn) == 280 && offsetof(koParticleStage, hidden) == 292 &&
        offsetof(koParticleStage, boundsExpansion) == 296 && offsetof(koParticleStage, bounds) == 300,
    "koParticleStage layout");
// The bounds take the 24 bytes from 40 to 64, six floats, with depthHack straight after them.
static_assert(offsetof(koDeclParticle, stages) == 16 && offsetof(koDeclParticle, bounds) == 40 &&
                  offsetof(koDeclParticle, depthHack) == 64,
              "koDeclParticle layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// The bounds sample a stage's life every 16 ms; a life from the file may be
// years long, and sampling all of it hung the parse. Longer lives are
// sampled this many times, evenly.
constexpr int64_t MAX_BOUNDS_SAMPLES = 8192;

// A stage is a few bytes of text with hundreds of bytes behind it, so what
// the stages of all loaded systems hold counts in the assets' shared bound.
constexpr int64_t STAGE_BYTES = static_cast<int64_t>(sizeof(koParticleStage) + sizeof(koParticleStage*));
// Set by the first Parse that has to skip a stage and not cleared again, so the warning appears
// once per run however many systems are cut short.
bool warnedLoadedStages = false;

// The samples of the bounds of all loaded stages. The shared bound lets
// millions of stages in, and at thousands of samples each their bounds took
// most of an hour; past this many, far above a game's few hundred thousand,
// a stage's reach is sampled this few times, evenly over its life.
constexpr int64_t MAX_LOADED_BOUNDS_SAMPLES = int64_t{1} << 24;
constexpr int64_t FEW_BOUNDS_SAMPLES = 64;
// The sum of BoundsSamples over the stages that are loaded. Parse adds to it and FreeData takes
// the same amounts off, so reloading a system does not use the allowance up twice.
int64_t loadedBoundsSamples = 0;
// Carries Parse's decision to GetStageBounds, which takes only the stage. It is set anew before
// each stage is measured, and keeps the last stage's value in between.
bool fewBoundsSamples = false;
bool warnedBoundsSamples = false;

// Truncates toward zero like a plain conversion, but a value from the file
// beyond the int range (or not a number) gives the nearest end (or 0) where
// the plain conversion is undefined.
int SaturatedInt(float v) {
    // Has to be tested by itself: each comparison with not-a-number is false, so the value would
    // slip through both range checks to the conversion.
    if (std::isnan(v)) {
        return 0;
    }
    // This constant rounds to 2147483648 as a float, the first value that does not fit. The next
    // float below it is 2147483520, which converts without trouble.
    if (v >= 2147483647.0f) {
        return INT_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// The samples the bounds of a stage of this life take at most.
int64_t BoundsSamples(float life) {
    // One sample per 16 ms, rounded up. A life of 1.5 seconds gives 1500 ms and (1500 + 15) / 16 =
    // 94 samples; 200 seconds would give 12500 and is cut to 8192. A life under one millisecond, a
    // negative one or not-a-number gives 0. GetStageBounds steps through a life by the same rule,
    // so keep the two alike.
    const int64_t last = SaturatedInt(life * 1000.0f);
    return last >= 1 ? std::min<int64_t>((last + 15) / 16, MAX_BOUNDS_SAMPLES) : 0;
}

// A keyword of the text and how many numbers WriteStage puts after it. Reading does not use the
// number: ParseParms takes up to four in each case.
struct kindName_t {
    const char* name;
    int parms;
};
// The position of a row is the value of its enum, since the parser casts the index found and
// WriteStage indexes by the stored kind. New kinds must take the same place in both the table and
// the enum.
const kindName_t distributionNames[] = {{"rect", 3}, {"cylinder", 4}, {"sphere", 3}};
const kindName_t directionNames[] = {{"cone", 1}, {"outward", 1}};
const kindName_t orientationNames[] = {{"view", 0}, {"aimed", 2}, {"x", 0}, {"y", 0}, {"z", 0}};

struct pathName_t {
    const char* name;
    int parms;
    const char* desc;
};
// Rows are in the order of particlePath_t, for the same reason as the kind tables above.
const pathName_t pathNames[] = {
    {"standard", 0, "Standard"},
    {"helix", 5, "sizeX Y Z radialSpeed axialSpeed"},
    {"flies", 3, "radialSpeed axialSpeed size"},
    {"orbit", 2, "radius speed"},
    {"drip", 2, "something something"},
};
constexpr int NUM_PATHS = sizeof(pathNames) / sizeof(pathNames[0]);

// The math library's fast sine and cosine, inline and sharing the folding of
// one angle: generation evaluates several per particle every frame.
inline void SinCos(float a, float& s, float& c) {
    // Brings the angle into 0 to two pi by taking off whole turns. For -1, q is about -0.159,
    // which truncates to 0; as 0 is above q, f becomes -1 and the angle ends as about 5.283.
    if (a < 0.0f || a >= koMath::TWO_PI) {
        const float q = a / koMath::TWO_PI;
        float f;
        // Truncating through an int is only defined while the quotient fits one. Larger quotients
        // and not-a-number fail this test and go to floorf.
        if (q > -1e9f && q < 1e9f) {
            f = static_cast<float>(static_cast<int>(q));
            if (f > q) {
                f -= 1.0f;
            }
        } else {
            f = floorf(q);
        }
        a -= f * koMath::TWO_PI;
    }
    // Folds the angle into a quarter turn either side of zero, where the polynomials below hold.
    // The fold keeps the sine as it is and may flip the cosine, so only the cosine needs a sign.
    // An angle of 2 becomes about 1.1416 with sign -1, giving 0.909 and -0.416.
    float sign = 1.0f;
    if (a < koMath::PI) {
        if (a > koMath::HALF_PI) {
            a = koMath::PI - a;
            sign = -1.0f;
        }
    } else if (a > koMath::PI + koMath::HALF_PI) {
        a = a - koMath::TWO_PI;
    } else {
        a = koMath::PI - a;
        sign = -1.0f;
    }
    const float t = a * a;
    s = a *
        (((((-2.39e-08f * t + 2.7526e-06f) * t - 1.98409e-04f) * t + 8.333332e-03f) * t - 1.6666667e-01f) *
             t +
         1.0f);
    c = sign *
        (((((-2.605e-07f * t + 2.47609e-05f) * t - 1.3888397e-03f) * t + 4.166664e-02f) * t - 0.5f) * t +
         1.0f);
}
// Compares without regard to case and returns the row, which the caller casts to the enum, or -1
// for an unknown word.
template <size_t N>
int FindKind(const kindName_t (&names)[N], const koToken& token) {
    for (size_t i = 0; i < N; i++) {
        if (!token.Icmp(names[i].name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

//---------------------------------------------------------------------------
// Parametric values
//---------------------------------------------------------------------------

float koParticleParm::Eval(float frac, koRandom&) const {
    // A table takes the place of from and to. Without one the value runs in a straight line: from
    // 2 to 6 at a quarter of the life is 3. The random generator is not touched, so evaluating a
    // value does not disturb later draws.
    if (table != nullptr) {
        return table->TableLookup(frac);
    }
    return from + (to - from) * frac;
}

// The area under the straight line from 0 to frac, in units of one life; callers multiply by the
// life to get units or degrees. From 100 to 200 at frac 0.5 it is (100 * 0.5 * 0.5 + 100) * 0.5 =
// 62.5. With a table the result is 0, so a table given for speed moves nothing and one given for
// rotation turns nothing.
float koParticleParm::Integrate(float frac, koRandom&) const {
    if (table != nullptr) {
        common->Printf("koParticleParm::Integrate: can't integrate tables\n");
        return 0.0f;
    }
    return ((to - from) * frac * 0.5f + from) * frac;
}

//---------------------------------------------------------------------------
// Stages
//---------------------------------------------------------------------------

koParticleStage::koParticleStage() {
    // Gives each field a value, as Default does not set them all: cycles, hidden and bounds of a
    // parsed stage start from what is set here.
    material = nullptr;
    count = 0;
    cycles = 0.0f;
    cycleMs = 0;
    bunching = life = timeOffset = deadTime = 0.0f;
    distributionKind = DIST_RECT;
    directionKind = DIR_CONE;
    orientationKind = ORIENT_VIEW;
    pathKind = PATH_STANDARD;
    for (int i = 0; i < 4; i++) {
        distributionParms[i] = directionParms[i] = orientationParms[i] = 0.0f;
    }
    for (float& p : pathParms) {
        p = 0.0f;
    }
    speed = rotation = size = aspect = koParticleParm{nullptr, 0.0f, 0.0f};
    gravity = 0.0f;
    gravityInWorld = false;
    randomDistribution = true;
    entityColor = false;
    offset.Zero();
    animationFrames = 0;
    animationRate = angle = 0.0f;
    color.Zero();
    fadeColor.Zero();
    fadeIn = fadeOut = fadeIndex = 0.0f;
    hidden = false;
    boundsExpansion = 0.0f;
    bounds.Clear();
}

// The values a stage has for each keyword its text leaves out. WriteStage relies on some of them
// when it omits a line, so a change here also changes what saved text means.
void koParticleStage::Default() {
    material = declManager->FindMaterial("_default", true);
    count = 100;
    bunching = 1.0f;
    life = 1.5f;
    timeOffset = 0.0f;
    deadTime = 0.0f;
    distributionKind = DIST_RECT;
    distributionParms[0] = distributionParms[1] = distributionParms[2] = 8.0f;
    distributionParms[3] = 0.0f;
    directionKind = DIR_CONE;
    directionParms[0] = 90.0f;
    directionParms[1] = directionParms[2] = directionParms[3] = 0.0f;
    orientationKind = ORIENT_VIEW;
    for (float& p : orientationParms) {
        p = 0.0f;
    }
    speed = koParticleParm{nullptr, 150.0f, 150.0f};
    gravity = 1.0f;
    gravityInWorld = false;
    randomDistribution = true;
    entityColor = false;
    pathKind = PATH_STANDARD;
    for (float& p : pathParms) {
        p = 0.0f;
    }
    offset.Zero();
    animationFrames = 0;
    animationRate = 0.0f;
    angle = 0.0f;
    rotation = koParticleParm{nullptr, 0.0f, 0.0f};
    size = koParticleParm{nullptr, 4.0f, 4.0f};
    aspect = koParticleParm{nullptr, 1.0f, 1.0f};
    color.Set(1.0f, 1.0f, 1.0f, 1.0f);
    fadeColor.Zero();
    fadeIn = 0.1f;
    fadeOut = 0.25f;
    fadeIndex = 0.0f;
    boundsExpansion = 0.0f;
    // Must agree with life and deadTime above: (1.5 + 0) * 1000. The parser works it out again
    // from the values it read.
    cycleMs = 1500;
}

// A buffer handed to CreateParticle needs room for four times this many vertices. An aimed
// particle has one quad more than its trail count, and animation doubles that for the cross-fade:
// 3 trails with animation make (3 + 1) * 2 = 8 quads, or 32 vertices. The sum is done in 64 bits
// because a saturated trail count plus one would overflow an int.
int koParticleStage::NumQuadsPerParticle() const {
    int64_t quads = 1;
    if (orientationKind == ORIENT_AIMED) {
        quads = static_cast<int64_t>(SaturatedInt(orientationParms[0])) + 1;
    }
    if (animationFrames > 1) {
        quads *= 2;
    }
    return quads > INT_MAX ? INT_MAX : static_cast<int>(quads);
}

const char* koParticleStage::GetCustomPathName() const {
    // A kind outside the table falls back to the first row, so the result is never null.
    return pathKind >= 0 && pathKind < NUM_PATHS ? pathNames[pathKind].name : pathNames[0].name;
}
const char* koParticleStage::GetCustomPathDesc() const {
    return pathKind >= 0 && pathKind < NUM_PATHS ? pathNames[pathKind].desc : pathNames[0].desc;
}
int koParticleStage::NumCustomPathParms() const {
    return pathKind >= 0 && pathKind < NUM_PATHS ? pathNames[pathKind].parms : 0;
}

void koParticleStage::SetCustomPathType(const char* name) {
    // Set before the search, so an unknown name leaves the stage on the standard path.
    pathKind = PATH_STANDARD;
    for (int i = 0; i < NUM_PATHS; i++) {
        if (!koStr::Icmp(pathNames[i].name, name)) {
            pathKind = static_cast<particlePath_t>(i);
            return;
        }
    }
}

// Finds where a particle is from its random state, age and life fraction alone. A local position
// comes from the custom path, or else from distribution, direction and speed; then the offset, the
// generator's axis and origin, and gravity are applied. The same random state gives the same
// particle at another age, which ParticleVerts uses to look back along a trail. Adding, dropping
// or reordering a draw changes how existing effects look.
void koParticleStage::ParticleOrigin(particleGen_t* g, koVec3& origin, const koMat3& entityAxis) const {
    if (pathKind != PATH_STANDARD) {
        const float* p = pathParms;
        switch (pathKind) {
            case PATH_HELIX: {
                const float r1 = g->random.NextSignedFloat();
                const float r2 = g->random.NextSignedFloat();
                const float r3 = g->random.NextFloat();
                const float r4 = g->random.NextFloat();
                // The signed draw scales the angular speed, so particles circle in both directions
                // and at different rates. The other draw picks the starting angle.
                const float a = r1 * p[3] * g->age + r3 * koMath::TWO_PI;
                float sa, ca;
                SinCos(a, sa, ca);
                // An ellipse with half axes p[0] and p[1]. The height starts at random within p[2]
                // and drifts up or down at up to p[4] units a second.
                origin.Set(ca * p[0], sa * p[1], r4 * p[2] + r2 * p[4] * g->age);
                break;
            }
            case PATH_FLIES: {
                float c = g->random.NextSignedFloat();
                // Holds the speed factor to 0.4 or more, so no particle stands still. Negative
                // draws land on 0.4 too.
                c = c < 0.4f ? 0.4f : (c > 1.0f ? 1.0f : c);
                const float r2 = g->random.NextFloat();
                const float r3 = g->random.NextFloat();
                const float a1 = r2 * koMath::TWO_PI + p[0] * c * g->age;
                const float a2 = r3 * koMath::TWO_PI + p[1] * c * g->age;
                float s1, c1, s2, c2;
                SinCos(a1, s1, c1);
                SinCos(a2, s2, c2);
                // The sines and cosines of the two angles make a vector of length one, so the
                // particle stays on a sphere of radius p[2] while both angles advance.
                origin.Set(c1 * c2 * p[2], s1 * c2 * p[2], -s2 * p[2]);
                break;
            }
            case PATH_ORBIT: {
                const float r1 = g->random.NextFloat();
                const float a = r1 * koMath::TWO_PI + p[1] * g->age;
                float sa, ca;
                SinCos(a, sa, ca);
                origin.Set(ca * p[0], sa * p[0], 0.0f);
                origin.ProjectSelfOntoSphere(p[0]);
                break;
            }
            case PATH_DRIP:
                origin.Set(0.0f, 0.0f, -(g->age * p[0]));
                break;
            default:
                common->Error("koParticleStage::ParticleOrigin: bad customPathType");
                return;
        }
        // Added before the turn by the generator's axis below, so the offset turns with the
        // emitter.
        origin += offset;
    } else {
        const float* p = distributionParms;
        switch (distributionKind) {
            case DIST_RECT:
                // The three parameters are half sizes, as the draws are signed. Without random
                // distribution all particles start at the one corner given by them.
                if (randomDistribution) {
                    origin.x = g->random.NextSignedFloat() * p[0];
                    origin.y = g->random.NextSignedFloat() * p[1];
                    origin.z = g->random.NextSignedFloat() * p[2];
                } else {
                    origin.Set(p[0], p[1], p[2]);
                }
                break;
            case DIST_CYLINDER: {
                // The sine goes to x and the cosine to y, so this picks a point on the unit
                // circle. With p[3] at 0 the particles then lie on the wall of the cylinder,
                // stretched by p[0] and p[1], and not inside it.
                const float a = (randomDistribution ? g->random.NextSignedFloat() : 1.0f) * koMath::TWO_PI;
                SinCos(a, origin.x, origin.y);
                origin.z = randomDistribution ? g->random.NextSignedFloat() : 1.0f;
                const float r2 = origin.x * origin.x + origin.y * origin.y;
                if (p[3] > 0.0f && r2 < p[3] * p[3]) {
                    const float f = r2 * koMath::InvSqrt(r2) / p[3];
                    const float scale = (p[3] + (1.0f - p[3]) * f) / f;
                    origin.x *= scale;
                    origin.y *= scale;
                }
                origin.x *= p[0];
                origin.y *= p[1];
                origin.z *= p[2];
                break;
            }
            case DIST_SPHERE: {
                float r2;
                if (randomDistribution) {
                    // Draws points in a cube until one falls inside the unit sphere, which spreads
                    // them evenly through its volume. The number of draws differs from particle to
                    // particle, so the random state afterwards depends on the seed.
                    do {
                        origin.x = g->random.NextSignedFloat();
                        origin.y = g->random.NextSignedFloat();
                        origin.z = g->random.NextSignedFloat();
                        r2 = origin.LengthSqr();
                    } while (r2 > 1.0f);
                } else {
                    origin.Set(1.0f, 1.0f, 1.0f);
                    r2 = 3.0f;
                }
                if (p[3] > 0.0f && r2 < p[3] * p[3]) {
                    const float f = r2 * koMath::InvSqrt(r2) / p[3];
                    origin *= (p[3] + (1.0f - p[3]) * f) / f;
                }
                origin.x *= p[0];
                origin.y *= p[1];
                origin.z *= p[2];
                break;
            }
        }
        origin += offset;

        koVec3 dir;
        switch (directionKind) {
            case DIR_CONE: {
                // The first angle tilts away from the z axis by up to directionParms[0] degrees,
                // and the second turns the result around that axis. At 90 the directions fill the
                // upper half of a sphere.
                const float a1 = g->random.NextSignedFloat() * directionParms[0] * (koMath::PI / 180.0f);
                const float a2 = g->random.NextSignedFloat() * koMath::PI;
                float s1, c1, s2, c2;
                SinCos(a1, s1, c1);
                SinCos(a2, s2, c2);
                dir.Set(s1 * c2, s1 * s2, c1);
                break;
            }
            case DIR_OUTWARD:
                // Points away from the local zero, not from the middle of the distribution,
                // because the offset is already in origin. The upward share is added after
                // normalizing, so it also makes the particle faster.
                dir = origin;
                dir.Normalize();
                dir.z += directionParms[0];
                break;
            default:
                common->Error("koParticleStage::ParticleOrigin: bad direction");
                return;
        }
        // Integrate gives the distance per unit of life. A constant speed of 150 with a life of
        // 1.5 is 75 at half the life, and 75 * 1.5 = 112.5 units travelled.
        const float s = speed.Integrate(g->frac, g->random);
        origin += dir * s * life;
    }

    origin = origin.x * g->axis[0] + origin.y * g->axis[1] + origin.z * g->axis[2] + g->origin;

    // The fall is gravity times the age squared, with no factor of one half: a gravity of 1 has
    // pulled a particle down 4 units after 2 seconds. Here it acts along the entity's own z axis.
    if (!gravityInWorld) {
        origin.z -= gravity * g->age * g->age;
    } else {
        // Positions are in entity space, so the world's down vector is expressed in the entity's
        // axes by a dot product with each one. For an unrotated entity both branches give the same
        // result.
        const koVec3 down(0.0f, 0.0f, -gravity);
        const koVec3 local(entityAxis[0] * down, entityAxis[1] * down, entityAxis[2] * down);
        origin += local * (g->age * g->age);
    }
}

//---------------------------------------------------------------------------
// Declaration
//---------------------------------------------------------------------------

koDeclParticle::~koDeclParticle() {
    FreeData();
}

const char* koDeclParticle::DefaultDefinition() const {
    // Names only three settings; the others come from koParticleStage::Default, whose count and
    // time it overrides.
    return "{\n\t{\n\t\tmaterial\t_default\n\t\tcount\t20\n\t\ttime\t\t1.0\n\t}\n}";
}

void koDeclParticle::FreeData() {
    // Both totals are corrected before the stages are deleted, since the second one reads the life
    // of each.
    koAssetMemory::Count(-stages.Num() * STAGE_BYTES);
    for (int i = 0; i < stages.Num(); i++) {
        // The minimum keeps the total from dropping below zero should a life have been changed
        // after Parse counted it.
        loadedBoundsSamples -= std::min(BoundsSamples(stages[i]->life), loadedBoundsSamples);
    }
    stages.DeleteContents(true);
}

void koDeclParticle::ParseParms(koLexer& src, float* parms, int maxParms) {
    // Numbers missing from the line become 0 and not the stage's defaults: "distribution rect 4"
    // gives 4, 0, 0 although Default sets 8 for each.
    for (int i = 0; i < maxParms; i++) {
        parms[i] = 0.0f;
    }
    int count = 0;
    koToken token;
    while (src.ReadTokenOnLine(&token)) {
        // One number too many sets the lexer's error state, which ends the loop in
        // ParseParticleStage.
        if (count == maxParms) {
            src.Error("too many parms on line");
            break;
        }
        parms[count++] = static_cast<float>(atof(token.c_str()));
    }
}

// Accepts a table name, one number, or two numbers joined by "to", the last two forms with an
// optional "with" and a number. "speed 100" is constant and "speed 100 to 200" runs from one to
// the other over the life.
void koDeclParticle::ParseParametric(koLexer& src, koParticleParm* parm) {
    parm->table = nullptr;
    parm->from = parm->to = 0.0f;
    koToken token;
    if (!src.ReadToken(&token)) {
        src.Error("not enough parameters");
        return;
    }
    bool negative = false;
    // The lexer gives a minus sign as a separate token, so it is remembered here and applied to
    // the number that follows. A quoted negative number comes as one token and skips this.
    if (token == "-") {
        negative = true;
        if (!src.ReadToken(&token)) {
            src.Error("missing parameter after '-'");
            return;
        }
    }
    if (!token.IsNumeric()) {
        // A word that is not a number is taken as a table name, with no default asked for. If the
        // find gives null the value is a constant 0.
        parm->table =
            static_cast<const koDeclTable*>(declManager->FindType(DECL_TABLE, token.c_str(), false));
        return;
    }
    parm->from = parm->to = static_cast<float>(negative ? -atof(token.c_str()) : atof(token.c_str()));
    if (!src.ReadToken(&token)) {
        return;
    }
    if (!token.Icmp("to")) {
        if (!src.ReadToken(&token)) {
            src.Error("missing second parameter");
            return;
        }
        negative = false;
        if (token == "-") {
            negative = true;
            if (!src.ReadToken(&token)) {
                src.Error("missing second parameter after '-'");
                return;
            }
        }
        parm->to = static_cast<float>(negative ? -atof(token.c_str()) : atof(token.c_str()));
        if (!src.ReadToken(&token)) {
            return;
        }
    }
    // The number after "with" is read to keep the lexer in step, and dropped.
    if (!token.Icmp("with")) {
        src.ParseFloat();
    } else {
        // The token read ahead belongs to the next setting: in "speed 10 size 4" it is "size",
        // which the stage loop must see again.
        src.UnreadToken(&token);
    }
}

// Reads one stage after its opening brace, which Parse has taken, up to and including the closing
// one. The caller owns the result. On an error the loop ends and the stage is returned as far as
// it was filled.
koParticleStage* koDeclParticle::ParseParticleStage(koLexer& src) {
    koParticleStage* stage = new koParticleStage;
    stage->Default();

    koToken token;
    while (!src.HadError() && src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("material")) {
            src.ReadToken(&token);
            stage->material = declManager->FindMaterial(token.c_str(), true);
        } else if (!token.Icmp("count")) {
            stage->count = src.ParseInt();
        } else if (!token.Icmp("time")) {
            stage->life = src.ParseFloat();
        } else if (!token.Icmp("cycles")) {
            stage->cycles = src.ParseFloat();
        } else if (!token.Icmp("timeOffset")) {
            stage->timeOffset = src.ParseFloat();
        } else if (!token.Icmp("deadTime")) {
            stage->deadTime = src.ParseFloat();
        } else if (!token.Icmp("randomDistribution")) {
            stage->randomDistribution = src.ParseBool();
        } else if (!token.Icmp("bunching")) {
            stage->bunching = src.ParseFloat();
        } else if (!token.Icmp("distribution")) {
            src.ReadToken(&token);
            const int kind = FindKind(distributionNames, token);
            if (kind < 0) {
                src.Error("bad distribution type: %s\n", token.c_str());
            } else {
                stage->distributionKind = static_cast<particleDistribution_t>(kind);
            }
            ParseParms(src, stage->distributionParms, 4);
        } else if (!token.Icmp("direction")) {
            src.ReadToken(&token);
            const int kind = FindKind(directionNames, token);
            if (kind < 0) {
                src.Error("bad direction type: %s\n", token.c_str());
            } else {
                stage->directionKind = static_cast<particleDirection_t>(kind);
            }
            ParseParms(src, stage->directionParms, 4);
        } else if (!token.Icmp("orientation")) {
            src.ReadToken(&token);
            const int kind = FindKind(orientationNames, token);
            if (kind < 0) {
                src.Error("bad orientation type: %s\n", token.c_str());
            } else {
                stage->orientationKind = static_cast<particleOrientation_t>(kind);
            }
            ParseParms(src, stage->orientationParms, 4);
        } else if (!token.Icmp("customPath")) {
            src.ReadToken(&token);
            // Mends a fault: the writer names paths "orbit" and "drip", which
            // were refused on reading, so a saved stage lost its path. They are
            // accepted beside the older "spherical".
            int kind = -1;
            for (int i = 0; i < NUM_PATHS; i++) {
                if (!token.Icmp(pathNames[i].name)) {
                    kind = i;
                }
            }
            if (!token.Icmp("spherical")) {
                kind = PATH_ORBIT;
            }
            if (kind < 0) {
                src.Error("bad path type: %s\n", token.c_str());
            } else {
                stage->pathKind = static_cast<particlePath_t>(kind);
            }
            ParseParms(src, stage->pathParms, 8);
        } else if (!token.Icmp("speed")) {
            ParseParametric(src, &stage->speed);
        } else if (!token.Icmp("rotation")) {
            ParseParametric(src, &stage->rotation);
        } else if (!token.Icmp("angle")) {
            stage->angle = src.ParseFloat();
        } else if (!token.Icmp("entityColor")) {
            stage->entityColor = src.ParseBool();
        } else if (!token.Icmp("size")) {
            ParseParametric(src, &stage->size);
        } else if (!token.Icmp("aspect")) {
            ParseParametric(src, &stage->aspect);
        } else if (!token.Icmp("fadeIn")) {
            stage->fadeIn = src.ParseFloat();
        } else if (!token.Icmp("fadeOut")) {
            stage->fadeOut = src.ParseFloat();
        } else if (!token.Icmp("fadeIndex")) {
            stage->fadeIndex = src.ParseFloat();
        } else if (!token.Icmp("color") || !token.Icmp("fadeColor")) {
            koVec4& c = !token.Icmp("color") ? stage->color : stage->fadeColor;
            for (int i = 0; i < 4; i++) {
                c[i] = src.ParseFloat();
            }
        } else if (!token.Icmp("offset")) {
            for (int i = 0; i < 3; i++) {
                stage->offset[i] = src.ParseFloat();
            }
        } else if (!token.Icmp("animationFrames")) {
            stage->animationFrames = src.ParseInt();
        } else if (!token.Icmp("animationRate")) {
            stage->animationRate = src.ParseFloat();
        } else if (!token.Icmp("boundsExpansion")) {
            stage->boundsExpansion = src.ParseFloat();
        } else if (!token.Icmp("gravity")) {
            src.ReadToken(&token);
            // "world" may stand before the number. A different token is the number itself, or its
            // minus sign, and is put back for ParseFloat.
            if (!token.Icmp("world")) {
                stage->gravityInWorld = true;
            } else {
                src.UnreadToken(&token);
            }
            stage->gravity = src.ParseFloat();
        } else if (!token.Icmp("lowSkippable")) {
            // The value is read past, so texts that carry this setting still parse; it has no
            // effect on the stage.
            src.ParseInt();
        } else if (!token.Icmp("softeningRadius")) {
            common->Warning(
                "Particle %s from %s has stage with \"softeningRadius\" attribute, which is currently "
                "ignored (we soften all suitable particles)\n",
                GetName(), src.GetFileName());
        } else {
            src.Error("unknown token %s\n", token.c_str());
        }
    }
    // Done after the loop because "time" and "deadTime" may come in either order. A life of 1.5
    // with 0.5 dead makes 2000 ms.
    stage->cycleMs = SaturatedInt((stage->life + stage->deadTime) * 1000.0f);
    return stage;
}

bool koDeclParticle::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");
    // Reset because a text without depthHack does not set it, and the value of an earlier parse
    // would remain.
    depthHack = 0.0f;

    koToken token;
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            break;
        }
        if (!token.Icmp("{")) {
            // Asked before the stage is read and counted only once it has been appended, so that
            // the total matches what FreeData takes off. A stage that does not fit is skipped by
            // its braces, and parsing goes on behind it.
            if (!koAssetMemory::Fits(STAGE_BYTES)) {
                if (!warnedLoadedStages) {
                    src.Warning("%s: the particle stages from here on are skipped",
                                koAssetMemory::FullReason());
                    warnedLoadedStages = true;
                }
                src.SkipBracedSection(false);
                continue;
            }
            stages.Append(ParseParticleStage(src));
            koAssetMemory::Count(STAGE_BYTES);
        } else if (!token.Icmp("depthHack")) {
            depthHack = src.ParseFloat();
        } else if (!token.Icmp("bounds")) {
            // Six numbers are read past. The bounds are measured from the stages below, whatever
            // the text says.
            for (int i = 0; i < 6; i++) {
                src.ParseFloat();
            }
        } else {
            src.Warning("bad token %s", token.c_str());
            MakeDefault();
            return false;
        }
    }

    bounds.Clear();
    for (int i = 0; i < stages.Num(); i++) {
        const int64_t samples = BoundsSamples(stages[i]->life);
        // Compares with what is left of the allowance. When nothing is left the right side is 0 or
        // less, so each further stage with samples takes the coarse way until systems are freed.
        fewBoundsSamples = samples > MAX_LOADED_BOUNDS_SAMPLES - loadedBoundsSamples;
        if (fewBoundsSamples && !warnedBoundsSamples) {
            src.Warning("the bounds of particle stages past %lld samples in all are sampled %lld times each",
                        static_cast<long long>(MAX_LOADED_BOUNDS_SAMPLES),
                        static_cast<long long>(FEW_BOUNDS_SAMPLES));
            warnedBoundsSamples = true;
        }
        // Counts the full number even for a stage sampled coarsely, because FreeData works out the
        // same full number from the life and cannot tell which way was used.
        loadedBoundsSamples += samples;
        GetStageBounds(stages[i]);
        bounds.AddBounds(stages[i]->bounds);
    }
    // A box with next to no volume is replaced by a cube of 16 units a side around the origin.
    if (bounds.GetVolume() <= 0.1f) {
        bounds[0].Set(-8.0f, -8.0f, -8.0f);
        bounds[1].Set(8.0f, 8.0f, 8.0f);
    }
    return true;
}

// Estimates the reach by placing particles at steps through the life. The random state runs on
// from one sample to the next, so each sample is a different particle at a different age and the
// box covers the spread as well as the motion. The fixed seed makes the result the same on each
// load.
void koDeclParticle::GetStageBounds(koParticleStage* stage) {
    stage->bounds.Clear();
    particleGen_t g;
    // Clears the fields that are not set below. The cast to void* keeps compilers from warning
    // about clearing a type that has constructors.
    std::memset(static_cast<void*>(&g), 0, sizeof(g));
    g.random.SetSeed(0);
    g.initialRandom.SetSeed(0);
    g.axis = mat3_identity;
    g.origin.Zero();

    const int64_t last = SaturatedInt(stage->life * 1000.0f);
    if (last >= 1) {
        const int64_t most = fewBoundsSamples ? FEW_BOUNDS_SAMPLES : MAX_BOUNDS_SAMPLES;
        // Rounds up so that the number of samples stays within the limit. 1500 ms at 8192 samples
        // would need a step of 1, so 16 is used; the same life at 64 samples takes steps of 24,
        // and 200000 ms at 8192 takes 25.
        const int64_t step = std::max<int64_t>(16, (last + most - 1) / most);
        for (int64_t m = 0;; m += step) {
            // The final step is moved to the last millisecond, so the end of the life is covered
            // while the fraction stays below 1. For 1500 ms the samples are 0, 16 and so on to
            // 1472, then 1499.
            if (m + step > last) {
                m = last - 1;
            }
            g.frac = static_cast<float>(m) / (stage->life * 1000.0f);
            g.age = static_cast<float>(m) * 0.001f;
            koVec3 origin;
            stage->ParticleOrigin(&g, origin, mat3_identity);
            stage->bounds.AddPoint(origin);
            if (m + step >= last) {
                break;
            }
        }
    }

    float maxSize = 0.0f;
    // Size and aspect may come from tables that peak in mid life, so both are tried at 65 points
    // and not just at the ends. An aspect above 1 makes the quad taller than it is wide, and the
    // larger half size counts.
    for (int i = 0; i <= 64; i++) {
        const float f = static_cast<float>(i) / 64.0f;
        float s = stage->size.Eval(f, g.random);
        const float a = stage->aspect.Eval(f, g.random);
        if (a > 1.0f) {
            s *= a;
        }
        if (s > maxSize) {
            maxSize = s;
        }
    }
    // Points were only particle centres, so the box grows by the largest half size, a margin of 8
    // and the stage's own expansion. The default size of 4 gives 12 units on each side.
    stage->bounds.ExpandSelf(maxSize + 8.0f + stage->boundsExpansion);
}

//---------------------------------------------------------------------------
// Writing the text back
//---------------------------------------------------------------------------

void koDeclParticle::WriteParticleParm(koFile* f, const koParticleParm* parm, const char* name) const {
    f->WriteFloatString("\t\t%s\t\t\t\t ", name);
    if (parm->table != nullptr) {
        f->WriteFloatString("%s\n", parm->table->GetName());
        return;
    }
    // Quoted so that ParseParametric gets a negative number as a single token. Three decimals are
    // kept, so a value such as 0.0004 is read back as 0.
    f->WriteFloatString("\"%.3f\" ", parm->from);
    if (parm->from == parm->to) {
        f->WriteFloatString("\n");
    } else {
        f->WriteFloatString(" to \"%.3f\"\n", parm->to);
    }
}

// Numbers of a line read by ParseParms. Mends a fault: the lexer hands a
// minus sign over as a token of its own, so a negative number written bare
// was read back as 0 and its magnitude; quoted, it is read whole.
static void WriteParms(koFile* f, const float* parms, int count) {
    for (int i = 0; i < count; i++) {
        f->WriteFloatString(parms[i] < 0.0f ? "\"%.3f\" " : "%.3f ", parms[i]);
    }
}

// Writes the settings that ParseParticleStage reads. Lines left out for a zero value rely on
// Default giving zero for them. A setting added to the parser needs a line here as well, or saving
// a system loses it.
void koDeclParticle::WriteStage(koFile* f, const koParticleStage* s) const {
    f->WriteFloatString("\t{\n");
    f->WriteFloatString("\t\tcount\t\t\t\t%i\n", s->count);
    // The material is a declaration of its own; its handle starts the object.
    const koDecl* material = reinterpret_cast<const koDecl*>(s->material);
    f->WriteFloatString("\t\tmaterial\t\t\t%s\n", material != nullptr ? material->GetName() : "_default");
    if (s->animationFrames) {
        f->WriteFloatString("\t\tanimationFrames \t%i\n", s->animationFrames);
    }
    if (s->animationRate) {
        f->WriteFloatString("\t\tanimationRate \t\t%.3f\n", s->animationRate);
    }
    f->WriteFloatString("\t\ttime\t\t\t\t%.3f\n", s->life);
    f->WriteFloatString("\t\tcycles\t\t\t\t%.3f\n", s->cycles);
    if (s->timeOffset) {
        f->WriteFloatString("\t\ttimeOffset\t\t\t%.3f\n", s->timeOffset);
    }
    if (s->deadTime) {
        f->WriteFloatString("\t\tdeadTime\t\t\t%.3f\n", s->deadTime);
    }
    f->WriteFloatString("\t\tbunching\t\t\t%.3f\n", s->bunching);

    // The three kinds index their tables unchecked, so they must hold values of their enums.
    const kindName_t& dist = distributionNames[s->distributionKind];
    f->WriteFloatString("\t\tdistribution\t\t%s ", dist.name);
    WriteParms(f, s->distributionParms, dist.parms);
    f->WriteFloatString("\n");

    const kindName_t& dir = directionNames[s->directionKind];
    f->WriteFloatString("\t\tdirection\t\t\t%s ", dir.name);
    for (int i = 0; i < dir.parms; i++) {
        f->WriteFloatString("\"%.3f\" ", s->directionParms[i]);
    }
    f->WriteFloatString("\n");

    const kindName_t& orient = orientationNames[s->orientationKind];
    f->WriteFloatString("\t\torientation\t\t\t%s ", orient.name);
    WriteParms(f, s->orientationParms, orient.parms);
    f->WriteFloatString("\n");

    // The standard path needs no line, as Default starts a stage on it.
    if (s->pathKind != PATH_STANDARD) {
        f->WriteFloatString("\t\tcustomPath %s ", s->GetCustomPathName());
        WriteParms(f, s->pathParms, s->NumCustomPathParms());
        f->WriteFloatString("\n");
    }
    if (s->entityColor) {
        f->WriteFloatString("\t\tentityColor\t\t\t1\n");
    }
    WriteParticleParm(f, &s->speed, "speed");
    WriteParticleParm(f, &s->size, "size");
    WriteParticleParm(f, &s->aspect, "aspect");
    // Mends a fault: a rotation starting at 0 (a spin from rest, or a table)
    // was left out, so a save lost it. Any rotation but 0 to 0 is written.
    if (s->rotation.table != nullptr || s->rotation.from != 0.0f || s->rotation.to != 0.0f) {
        WriteParticleParm(f, &s->rotation, "rotation");
    }
    if (s->angle) {
        f->WriteFloatString("\t\tangle\t\t\t\t%.3f\n", s->angle);
    }
    f->WriteFloatString("\t\trandomDistribution\t\t\t\t%i\n", static_cast<int>(s->randomDistribution));
    f->WriteFloatString("\t\tboundsExpansion\t\t\t\t%.3f\n", s->boundsExpansion);
    f->WriteFloatString("\t\tfadeIn\t\t\t\t%.3f\n", s->fadeIn);
    f->WriteFloatString("\t\tfadeOut\t\t\t\t%.3f\n", s->fadeOut);
    f->WriteFloatString("\t\tfadeIndex\t\t\t\t%.3f\n", s->fadeIndex);
    f->WriteFloatString("\t\tcolor \t\t\t\t%.3f %.3f %.3f %.3f\n", s->color.x, s->color.y, s->color.z,
                        s->color.w);
    f->WriteFloatString("\t\tfadeColor \t\t\t%.3f %.3f %.3f %.3f\n", s->fadeColor.x, s->fadeColor.y,
                        s->fadeColor.z, s->fadeColor.w);
    f->WriteFloatString("\t\toffset \t\t\t\t%.3f %.3f %.3f\n", s->offset.x, s->offset.y, s->offset.z);
    f->WriteFloatString("\t\tgravity \t\t\t");
    // The word has to come before the number, the only place where the parser looks for it.
    if (s->gravityInWorld) {
        f->WriteFloatString("world ");
    }
    f->WriteFloatString("%.3f\n", s->gravity);
    f->WriteFloatString("\t}\n");
}

// Builds the whole declaration in memory and hands it to SetText as the new source. The file on
// disk is not touched here; that is left to Save.
bool koDeclParticle::RebuildTextSource() {
    koFile_Memory f;
    f.WriteFloatString(
        "\n\n/*\n\tGenerated by the Particle Editor.\n\tTo use the particle editor, launch the game and type "
        "'editParticles' on the console.\n*/\n");
    f.WriteFloatString("particle %s {\n", GetName());
    // May be left out at 0, because Parse starts from 0.
    if (depthHack) {
        f.WriteFloatString("\tdepthHack\t%f\n", depthHack);
    }
    for (int i = 0; i < stages.Num(); i++) {
        WriteStage(&f, stages[i]);
    }
    f.WriteFloatString("}");
    koStr text(f.GetDataPtr(), 0, f.Length());
    SetText(text.c_str());
    return true;
}

bool koDeclParticle::Save(const char* fileName) {
    // The text is rebuilt first, so that ReplaceSourceFileText has the current stages to write.
    // When a file name is given, the declaration is created under that file in between.
    RebuildTextSource();
    if (fileName != nullptr) {
        declManager->CreateNewDecl(DECL_PARTICLE, GetName(), fileName);
    }
    ReplaceSourceFileText();
    return true;
}

//---------------------------------------------------------------------------
// Generation
//---------------------------------------------------------------------------

namespace {

// The vector of the dot products of v with the rows of m.
koVec3 ApplyRows(const koMat3& m, const koVec3& v) {
    // For a matrix whose rows are an entity's axes this takes a world direction into the entity's
    // space.
    return koVec3(m[0] * v, m[1] * v, m[2] * v);
}

// A colour byte scaled by a cross-fade weight, truncated. Mends a fault: a
// negative frame rate from the file gives weights outside 0 to 1 (and an
// endless one none at all), and converting the product to a byte was
// undefined; it is held to 0 to 255.
uint8_t ScaledByte(uint8_t byte, float weight) {
    const float v = static_cast<float>(byte) * weight;
    // Written as a negated test so that not-a-number is caught here too; "v <= 0" would let it
    // through to the conversion.
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

uint8_t ColorByte(float v) {
    // Rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128. A value of 1 gives 255.5 and is
    // held to 255 below.
    const float scaled = v * 255.0f + 0.5f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(scaled));
}

}  // namespace

void koParticleStage::ParticleColors(particleGen_t* g, koDrawVert* verts,
                                     const particleFrame_t& frame) const {
    // The weight of the stage's colour against fadeColor. The fades multiply where they overlap.
    // With fadeIn 0.1 and fadeOut 0.25 it is 0.5 at a life fraction of 0.05, and 0.1 / 0.25 = 0.4
    // at 0.9. A fadeIn of 0 does not divide, since the fraction does not lie below it.
    float w = 1.0f;
    if (g->frac < fadeIn) {
        w = g->frac / fadeIn;
    }
    if (fadeOut > 1.0f - g->frac) {
        w = w * (1.0f - g->frac) / fadeOut;
    }
    // Fades by place in the stage instead of by age, so later particles are fainter. Of 100
    // particles, number 75 has i = 0.25; with a fadeIndex of 0.5 its weight is halved.
    if (fadeIndex != 0.0f) {
        const float i = static_cast<float>(count - g->index) / static_cast<float>(count);
        if (i < fadeIndex) {
            w = w * i / fadeIndex;
        }
    }
    uint8_t c[4];
    for (int k = 0; k < 4; k++) {
        // With entityColor the first four shader parameters of the entity replace the stage's
        // colour. The fade colour still comes from the stage.
        const float base = entityColor ? frame.shaderParms[k] : color[k];
        c[k] = ColorByte(base * w + fadeColor[k] * (1.0f - w));
    }
    for (int v = 0; v < 4; v++) {
        for (int k = 0; k < 4; k++) {
            verts[v].color[k] = c[k];
        }
    }
}

void koParticleStage::ParticleTexCoords(particleGen_t* g, koDrawVert* verts) const {
    float s0 = 0.0f;
    float s1 = 1.0f;
    if (animationFrames > 1) {
        const float width = 1.0f / static_cast<float>(animationFrames);
        const float frame =
            animationRate != 0.0f ? g->age * animationRate : static_cast<float>(animationFrames) * g->frac;
        // Mends a fault: a frame rate from the file could take the frame
        // number past the int range, where converting it is undefined; the
        // whole part is taken in float, which gives the same for the rest.
        const float n = std::trunc(frame);
        // Set only for animated stages, and CreateParticle reads it only for those, after this
        // method has run.
        g->frameBlend = frame - n;
        s0 = n * width;
        s1 = s0 + width;
    }
    verts[0].texCoord.Set(s0, 0.0f);
    verts[1].texCoord.Set(s1, 0.0f);
    verts[2].texCoord.Set(s0, 1.0f);
    verts[3].texCoord.Set(s1, 1.0f);
}

// Places the corners and returns how many vertices were set. Size is a half width, so a quad is
// twice that wide. Corners go in the order top left, top right, bottom left, bottom right,
// matching the texture coordinates already in verts.
int koParticleStage::ParticleVerts(particleGen_t* g, const koVec3& origin, koDrawVert* verts,
                                   const particleFrame_t& frame) const {
    const float psize = size.Eval(g->frac, g->random);
    const float paspect = aspect.Eval(g->frac, g->random);

    if (orientationKind == ORIENT_AIMED) {
        const int trails = SaturatedInt(orientationParms[0]);
        float trailTime = orientationParms[1];
        if (trailTime == 0.0f) {
            trailTime = 0.5f;
        }
        // The trail loop overwrites these three to ask for earlier positions; they are put back
        // before returning, so the caller's generator keeps its place.
        const koRandom keptRandom = g->random;
        const float keptAge = g->age;
        const float keptFrac = g->frac;
        const float height = 1.0f / static_cast<float>(trails + 1);
        const float epsilon = 1.1920929e-07f;
        float t = 0.0f;
        koVec3 stepOrigin = origin;
        koVec3 stepLeft(0.0f, 0.0f, 0.0f);
        const koVec3 forward = ApplyRows(frame.entityAxis, frame.viewAxis[0]);
        int numVerts = 0;
        for (int k = 0; k <= trails; k++) {
            // ParticleOrigin must make the same draws as it did for the particle itself, or the
            // trail would belong to another one. The caller has to fill initialRandom with the
            // state from before the particle's first draw.
            g->random = g->initialRandom;
            // Steps back in even parts of the trail time. With 3 trails and 0.5 seconds the four
            // points lie 0.125, 0.25, 0.375 and 0.5 seconds behind the particle.
            g->age = keptAge - static_cast<float>(k + 1) * trailTime / static_cast<float>(trails + 1);
            g->frac = g->age / life;
            koVec3 oldOrigin;
            ParticleOrigin(g, oldOrigin, frame.entityAxis);

            koVec3 up = stepOrigin - oldOrigin;
            // Takes out the part of the segment that runs along the view direction. The cross
            // product below is then at right angles to both, which turns the strip's flat side to
            // the viewer.
            up -= (up * forward) * forward;
            koVec3 left;
            if (up.LengthSqr() > epsilon) {
                up.Normalize();
                left = up.Cross(forward) * psize;
            } else if (stepLeft.LengthSqr() > epsilon) {
                left = stepLeft;
            } else {
                left = ApplyRows(frame.entityAxis, frame.viewAxis[1]);
                if (left.LengthSqr() > epsilon) {
                    left.Normalize();
                    left *= psize;
                } else {
                    left.Set(psize, 0.0f, 0.0f);
                }
            }
            koDrawVert* quad = verts + numVerts;
            // The first quad alone was given colours and horizontal texture coordinates by the
            // earlier steps, so later quads copy them. Positions and the vertical coordinate are
            // replaced just below.
            if (k > 0) {
                for (int v = 0; v < 4; v++) {
                    quad[v] = verts[v];
                }
            }
            // The front edge uses the side vector of the previous segment's back edge, so
            // neighbouring quads share an edge and the strip has no gaps at bends.
            const koVec3 l = k == 0 ? left : stepLeft;
            quad[0].position = stepOrigin - l;
            quad[1].position = stepOrigin + l;
            quad[2].position = oldOrigin - left;
            quad[3].position = oldOrigin + left;
            // The vertical coordinate runs from 0 at the particle to 1 at the tail, so the image
            // is stretched over the whole trail and not repeated per quad.
            quad[0].texCoord.y = quad[1].texCoord.y = t;
            quad[2].texCoord.y = quad[3].texCoord.y = t + height;
            t += height;
            numVerts += 4;
            stepOrigin = oldOrigin;
            stepLeft = left;
        }
        g->random = keptRandom;
        g->age = keptAge;
        g->frac = keptFrac;
        return numVerts;
    }

    float a = angle;
    // An angle of 0 means a random one for each particle. This draw follows those of
    // ParticleOrigin, so the angle depends on how many that method made.
    if (a == 0.0f) {
        a = g->random.NextFloat() * 360.0f;
    }
    // Degrees turned so far: a constant 90 with a life of 2 gives 90 * 0.5 * 2 = 90 at half the
    // life. Particles with odd and even index turn in opposite directions.
    const float turn = rotation.Integrate(g->frac, g->random) * life;
    a = (g->index & 1) ? a + turn : a - turn;
    a = a / 180.0f * koMath::PI;
    float s, c;
    SinCos(a, s, c);

    koVec3 left;
    koVec3 up;
    switch (orientationKind) {
        // The three axis cases lay the quad flat in the plane at right angles to that axis of the
        // entity, whatever the view. The default case faces the viewer, with the view's left and
        // up taken into entity space first.
        case ORIENT_X:
            left.Set(0.0f, c, s);
            up.Set(0.0f, -s, c);
            break;
        case ORIENT_Y:
            left.Set(c, 0.0f, s);
            up.Set(-s, 0.0f, c);
            break;
        case ORIENT_Z:
            left.Set(s, c, 0.0f);
            up.Set(c, -s, 0.0f);
            break;
        default: {
            const koVec3 entityLeft = ApplyRows(frame.entityAxis, frame.viewAxis[1]);
            const koVec3 entityUp = ApplyRows(frame.entityAxis, frame.viewAxis[2]);
            left = entityLeft * c + entityUp * s;
            up = entityUp * c - entityLeft * s;
            break;
        }
    }
    const koVec3 l = left * psize;
    const koVec3 u = up * (psize * paspect);
    verts[0].position = origin - l + u;
    verts[1].position = origin + l + u;
    verts[2].position = origin - l - u;
    verts[3].position = origin + l - u;
    return 4;
}

// Collects the per-frame values from the generator's entity and view, both of which must be set. A
// caller making many particles can fill the frame once and use the other overload.
int koParticleStage::CreateParticle(particleGen_t* g, koDrawVert* verts) const {
    particleFrame_t frame;
    frame.entityAxis = g->renderEntity->axis;
    for (int i = 0; i < 4; i++) {
        frame.shaderParms[i] = g->renderEntity->shaderParms[i];
    }
    frame.viewAxis = g->renderView->viewAxis;
    return CreateParticle(g, verts, frame);
}

int koParticleStage::CreateParticle(particleGen_t* g, koDrawVert* verts, const particleFrame_t& frame) const {
    // Only the first quad is cleared; trail quads and cross-fade copies are made from it.
    for (int v = 0; v < 4; v++) {
        koDrawVert& d = verts[v];
        d.position.Zero();
        d.normal.Zero();
        d.tangents[0].Zero();
        d.tangents[1].Zero();
        d.texCoord.Set(0.0f, 0.0f);
        d.color[0] = d.color[1] = d.color[2] = d.color[3] = 0;
    }
    ParticleColors(g, verts, frame);
    // A particle whose four colour bytes are all 0 is dropped before the costlier steps. No random
    // number has been drawn by then, so g->random is as the caller set it.
    if (verts[0].color[0] == 0 && verts[0].color[1] == 0 && verts[0].color[2] == 0 &&
        verts[0].color[3] == 0) {
        return 0;
    }
    koVec3 origin;
    // Position comes before the corners because both may draw from g->random, and the texture
    // coordinates must be in the first quad before ParticleVerts copies it.
    ParticleOrigin(g, origin, frame.entityAxis);
    ParticleTexCoords(g, verts);
    const int n = ParticleVerts(g, origin, verts, frame);
    if (animationFrames <= 1) {
        return n;
    }
    const float width = 1.0f / static_cast<float>(animationFrames);
    const float blend = g->frameBlend;
    // Adds a second set of quads behind the first, one frame further along the strip, and shares
    // the colour between them. With a blend of 0.25 a byte of 200 becomes 50 in the next frame and
    // 150 in the current one. The next frame is computed first, since the line after it overwrites
    // the byte both start from.
    for (int i = 0; i < n; i++) {
        koDrawVert& next = verts[n + i];
        next = verts[i];
        next.texCoord.x += width;
        for (int k = 0; k < 4; k++) {
            next.color[k] = ScaledByte(verts[i].color[k], blend);
            verts[i].color[k] = ScaledByte(verts[i].color[k], 1.0f - blend);
        }
    }
    return 2 * n;
}
