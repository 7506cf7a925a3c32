#include "framework/DeclAF.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "library/Lexer.h"
#include "library/NameHash.h"
#include "library/geometry/JointTransform.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(koAFVector, joint1) == 8 && offsetof(koAFVector, joint2) == 48 &&
                  offsetof(koAFVector, vec) == 88 && offsetof(koAFVector, negate) == 100 &&
                  sizeof(koAFVector) == 104,
              "koAFVector layout");
static_assert(offsetof(koDeclAF_Body, jointName) == 40 && offsetof(koDeclAF_Body, jointMod) == 80 &&
                  offsetof(koDeclAF_Body, modelType) == 84 && offsetof(koDeclAF_Body, shapeVec1) == 88 &&
                  offsetof(koDeclAF_Body, shapeVec2) == 192 && offsetof(koDeclAF_Body, numSides) == 296 &&
                  offsetof(koDeclAF_Body, width) == 300 && offsetof(koDeclAF_Body, density) == 304 &&
                  offsetof(koDeclAF_Body, origin) == 312 && offsetof(koDeclAF_Body, angles) == 416 &&
                  offsetof(koDeclAF_Body, contents) == 428 && offsetof(koDeclAF_Body, clipMask) == 432 &&
                  offsetof(koDeclAF_Body, selfCollision) == 436 &&
                  offsetof(koDeclAF_Body, inertiaScale) == 440 && offsetof(koDeclAF_Body, friction) == 476 &&
                  offsetof(koDeclAF_Body, containedJoints) == 488 &&
                  offsetof(koDeclAF_Body, frictionDirection) == 528 &&
                  offsetof(koDeclAF_Body, contactMotorDirection) == 632 && sizeof(koDeclAF_Body) == 736,
              "koDeclAF_Body layout");
static_assert(
    offsetof(koDeclAF_Constraint, body1) == 40 && offsetof(koDeclAF_Constraint, body2) == 80 &&
        offsetof(koDeclAF_Constraint, type) == 120 && offsetof(koDeclAF_Constraint, friction) == 124 &&
        offsetof(koDeclAF_Constraint, stretch) == 128 && offsetof(koDeclAF_Constraint, maxLength) == 148 &&
        offsetof(koDeclAF_Constraint, anchor) == 152 && offsetof(koDeclAF_Constraint, anchor2) == 256 &&
        offsetof(koDeclAF_Constraint, shafts) == 360 && offsetof(koDeclAF_Constraint, axis) == 568 &&
        offsetof(koDeclAF_Constraint, limit) == 672 && offsetof(koDeclAF_Constraint, limitAxis) == 680 &&
        offsetof(koDeclAF_Constraint, limitAngles) == 784 && sizeof(koDeclAF_Constraint) == 800,
    "koDeclAF_Constraint layout");
static_assert(offsetof(koDeclAF, modified) == 16 && offsetof(koDeclAF, model) == 24 &&
                  offsetof(koDeclAF, skin) == 64 && offsetof(koDeclAF, bodyFriction) == 104 &&
                  offsetof(koDeclAF, constraintFriction) == 116 && offsetof(koDeclAF, totalMass) == 120 &&
                  offsetof(koDeclAF, suspendSpeed) == 124 && offsetof(koDeclAF, noMoveTime) == 140 &&
                  offsetof(koDeclAF, maxMoveTime) == 156 && offsetof(koDeclAF, contents) == 160 &&
                  offsetof(koDeclAF, clipMask) == 164 && offsetof(koDeclAF, selfCollision) == 168 &&
                  offsetof(koDeclAF, fastEval) == 169 && offsetof(koDeclAF, bodies) == 176 &&
                  offsetof(koDeclAF, constraints) == 200 && sizeof(koDeclAF) == 224,
              "koDeclAF layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_PLAYERCLIP = 0x8;
constexpr int CONTENTS_MONSTERCLIP = 0x10;
constexpr int CONTENTS_MOVEABLECLIP = 0x20;
constexpr int CONTENTS_BODY = 0x100;
constexpr int CONTENTS_CORPSE = 0x400;

struct contentsName_t {
    const char* name;
    int bits;
};

// In the order the writer lists them.
const contentsName_t contentsNames[] = {
    {"solid", CONTENTS_SOLID},
    {"body", CONTENTS_BODY},
    {"corpse", CONTENTS_CORPSE},
    {"playerclip", CONTENTS_PLAYERCLIP},
    {"monsterclip", CONTENTS_MONSTERCLIP},
};

void SetCoords(koAFVector& v, float x, float y, float z) {
    v.type = AFVEC_COORDS;
    v.joint1.Clear();
    v.joint2.Clear();
    v.vec.Set(x, y, z);
    v.negate = false;
}

// Looks up a joint's position; a missing joint (or no callback) warns and
// counts as the origin.
koVec3 JointPosition(const char* form, const char* declName, const char* joint,
                     const afJointTransformFunc_t jointTransform, const koJointMat* frame, void* model) {
    koVec3 origin;
    koMat3 axis;
    if (jointTransform == nullptr || !jointTransform(model, frame, joint, origin, axis)) {
        common->Warning("invalid joint %s in %s() in '%s'", joint, form, declName);
        return vec3_origin;
    }
    return origin;
}

bool ExpectFloats(koLexer& src, float* out, int count) {
    for (int i = 0; i < count; i++) {
        if (i > 0 && !src.ExpectTokenString(",")) {
            return false;
        }
        out[i] = src.ParseFloat();
    }
    return true;
}

}  // namespace

//---------------------------------------------------------------------------
// Vectors
//---------------------------------------------------------------------------

koAFVector::koAFVector() : type(AFVEC_COORDS), vec(0.0f, 0.0f, 0.0f), negate(false) {}

bool koAFVector::Parse(koLexer& src) {
    koToken token;
    if (!src.ReadToken(&token)) {
        return false;
    }
    negate = false;
    if (token == "-") {
        negate = true;
        if (!src.ReadToken(&token)) {
            return false;
        }
    }
    if (token == "(") {
        type = AFVEC_COORDS;
        vec.x = src.ParseFloat();
        src.ExpectTokenString(",");
        vec.y = src.ParseFloat();
        src.ExpectTokenString(",");
        vec.z = src.ParseFloat();
        src.ExpectTokenString(")");
    } else if (token == "joint") {
        type = AFVEC_JOINT;
        src.ExpectTokenString("(");
        if (!src.ReadToken(&token)) {
            return false;
        }
        joint1 = token;
        src.ExpectTokenString(")");
    } else if (token == "bonecenter" || token == "bonedir") {
        type = token == "bonecenter" ? AFVEC_BONECENTER : AFVEC_BONEDIR;
        src.ExpectTokenString("(");
        if (!src.ReadToken(&token)) {
            return false;
        }
        joint1 = token;
        src.ExpectTokenString(",");
        if (!src.ReadToken(&token)) {
            return false;
        }
        joint2 = token;
        src.ExpectTokenString(")");
    } else {
        src.Error("unknown token %s in vector", token.c_str());
        return false;
    }
    return true;
}

bool koAFVector::Finish(const char* declName, const afJointTransformFunc_t jointTransform,
                        const koJointMat* frame, void* model) {
    switch (type) {
        case AFVEC_COORDS:
            break;
        case AFVEC_JOINT:
            vec = JointPosition("joint", declName, joint1.c_str(), jointTransform, frame, model);
            break;
        case AFVEC_BONECENTER: {
            const koVec3 p1 =
                JointPosition("bonecenter", declName, joint1.c_str(), jointTransform, frame, model);
            const koVec3 p2 =
                JointPosition("bonecenter", declName, joint2.c_str(), jointTransform, frame, model);
            vec = (p1 + p2) * 0.5f;
            break;
        }
        case AFVEC_BONEDIR: {
            const koVec3 p1 =
                JointPosition("bonedir", declName, joint1.c_str(), jointTransform, frame, model);
            const koVec3 p2 =
                JointPosition("bonedir", declName, joint2.c_str(), jointTransform, frame, model);
            vec = p2 - p1;
            break;
        }
        default:
            vec.Zero();
            break;
    }
    if (negate) {
        vec = -vec;
        // Mends a fault: coordinates are not recomputed from anything, so each
        // Finish flipped them again and every second figure built from the
        // declaration came out mirrored. The sign is folded in once.
        if (type == AFVEC_COORDS) {
            negate = false;
        }
    }
    return true;
}

bool koAFVector::Write(koFile* f) const {
    if (negate) {
        f->WriteFloatString("-");
    }
    switch (type) {
        case AFVEC_COORDS:
            f->WriteFloatString("( %f, %f, %f )", vec.x, vec.y, vec.z);
            break;
        case AFVEC_JOINT:
            f->WriteFloatString("joint( \"%s\" )", joint1.c_str());
            break;
        case AFVEC_BONECENTER:
            f->WriteFloatString("bonecenter( \"%s\", \"%s\" )", joint1.c_str(), joint2.c_str());
            break;
        case AFVEC_BONEDIR:
            f->WriteFloatString("bonedir( \"%s\", \"%s\" )", joint1.c_str(), joint2.c_str());
            break;
        default:
            break;
    }
    return true;
}

const char* koAFVector::ToString(koStr& str, const int precision) const {
    str.Clear();
    if (negate) {
        str = "-";
    }
    switch (type) {
        case AFVEC_COORDS: {
            char format[64];
            snprintf(format, sizeof(format), "( %%.%df, %%.%df, %%.%df )", precision, precision, precision);
            str += va(format, vec.x, vec.y, vec.z);
            break;
        }
        case AFVEC_JOINT:
            str += va("joint( \"%s\" )", joint1.c_str());
            break;
        case AFVEC_BONECENTER:
            str += va("bonecenter( \"%s\", \"%s\" )", joint1.c_str(), joint2.c_str());
            break;
        case AFVEC_BONEDIR:
            str += va("bonedir( \"%s\", \"%s\" )", joint1.c_str(), joint2.c_str());
            break;
        default:
            break;
    }
    return str.c_str();
}

//---------------------------------------------------------------------------
// Bodies and constraints
//---------------------------------------------------------------------------

void koDeclAF_Body::SetDefault(const koDeclAF* file) {
    name = "noname";
    jointName = "origin";
    jointMod = AFJOINTMOD_ORIENTATION;
    modelType = AFMODEL_BOX;
    SetCoords(shapeVec1, -10.0f, -10.0f, -10.0f);
    SetCoords(shapeVec2, 10.0f, 10.0f, 10.0f);
    numSides = 3;
    width = 0.0f;
    density = 0.2f;
    SetCoords(origin, 0.0f, 0.0f, 0.0f);
    angles.Zero();
    contents = file->contents;
    clipMask = file->clipMask;
    selfCollision = file->selfCollision;
    inertiaScale = mat3_identity;
    for (int i = 0; i < 3; i++) {
        friction[i] = file->bodyFriction[i];
    }
    containedJoints = "*origin";
    SetCoords(frictionDirection, 0.0f, 0.0f, 0.0f);
    SetCoords(contactMotorDirection, 0.0f, 0.0f, 0.0f);
}

void koDeclAF_Constraint::SetDefault(const koDeclAF* file) {
    name = "noname";
    type = AFCONSTRAINT_UNIVERSAL;
    body1 = file->bodies.Num() ? file->bodies[0]->name.c_str() : "world";
    body2 = "world";
    friction = file->constraintFriction;
    // Springs read these; nothing else sets them, so they start from zero.
    stretch = compress = damping = restLength = minLength = maxLength = 0.0f;
    SetCoords(anchor, 0.0f, 0.0f, 0.0f);
    SetCoords(anchor2, 0.0f, 0.0f, 0.0f);
    SetCoords(shafts[0], 0.0f, 0.0f, -1.0f);
    SetCoords(shafts[1], 0.0f, 0.0f, 1.0f);
    SetCoords(axis, 1.0f, 0.0f, 0.0f);
    limit = AFLIMIT_NONE;
    SetCoords(limitAxis, 0.0f, 0.0f, -1.0f);
    limitAngles[0] = limitAngles[1] = limitAngles[2] = 0.0f;
}

//---------------------------------------------------------------------------
// The figure
//---------------------------------------------------------------------------

namespace {

// A body or constraint is a dozen characters of text with most of a
// kilobyte behind it, so what all loaded figures hold counts in the assets'
// shared bound.
constexpr int64_t PART_BYTES =
    static_cast<int64_t>((sizeof(koDeclAF_Body) > sizeof(koDeclAF_Constraint) ? sizeof(koDeclAF_Body)
                                                                              : sizeof(koDeclAF_Constraint)) +
                         2 * sizeof(void*));
bool warnedLoadedParts = false;

void CountParts(int count) {
    koAssetMemory::Count(count * PART_BYTES);
}

// The figure's duplicate-name reports beyond which only their number is
// given: every pair of a name given n times is one line.
constexpr int MAX_NAME_REPORTS = 64;

// Names a figure's text gives, counted by a keyed hash: names it repeats
// were each compared with all others.
struct partNameHash_t {
    size_t operator()(const std::string& name) const {
        return static_cast<size_t>(koNameHash(name.c_str(), false));
    }
};
using partNameCount_t = std::unordered_map<std::string, int, partNameHash_t>;

}  // namespace

koDeclAF::koDeclAF() {
    bodies.SetGranularity(16);
    constraints.SetGranularity(16);
    FreeData();
}

koDeclAF::~koDeclAF() {
    CountParts(-(bodies.Num() + constraints.Num()));
    bodies.DeleteContents(true);
    constraints.DeleteContents(true);
}

size_t koDeclAF::Size() const {
    return sizeof(koDeclAF);
}

const char* koDeclAF::DefaultDefinition() const {
    return "{\n"
           "\tsettings {\n"
           "\t\tmodel \"\"\n"
           "\t\tskin \"\"\n"
           "\t\tfriction 0.01, 0.01, 0.8, 0.5\n"
           "\t\tsuspendSpeed 20, 30, 40, 60\n"
           "\t\tnoMoveTime 1\n"
           "\t\tnoMoveTranslation 10\n"
           "\t\tnoMoveRotation 10\n"
           "\t\tminMoveTime -1\n"
           "\t\tmaxMoveTime -1\n"
           "\t\ttotalMass -1\n"
           "\t\tcontents corpse\n"
           "\t\tclipMask solid, corpse\n"
           "\t\tselfCollision 1\n"
           "\t\tfastEval 0\n"
           "\t}\n"
           "\tbody \"body\" {\n"
           "\t\tjoint \"origin\"\n"
           "\t\tmod orientation\n"
           "\t\tmodel box( ( -10, -10, -10 ), ( 10, 10, 10 ) )\n"
           "\t\torigin ( 0, 0, 0 )\n"
           "\t\tdensity 0.2\n"
           "\t\tfriction 0.01, 0.01, 0.8\n"
           "\t\tcontents corpse\n"
           "\t\tclipMask solid, corpse\n"
           "\t\tselfCollision 1\n"
           "\t\tcontainedJoints \"*origin\"\n"
           "\t}\n"
           "}\n";
}

void koDeclAF::FreeData() {
    modified = false;
    model.Clear();
    skin.Clear();
    bodyFriction[0] = 0.01f;
    bodyFriction[1] = 0.01f;
    bodyFriction[2] = 0.8f;
    constraintFriction = 0.5f;
    totalMass = -1.0f;
    suspendSpeed[0] = 20.0f;
    suspendSpeed[1] = 30.0f;
    suspendSpeed[2] = 40.0f;
    suspendSpeed[3] = 60.0f;
    noMoveTime = 1.0f;
    noMoveTranslation = 10.0f;
    noMoveRotation = 10.0f;
    minMoveTime = -1.0f;
    maxMoveTime = -1.0f;
    contents = CONTENTS_CORPSE;
    clipMask = CONTENTS_SOLID | CONTENTS_CORPSE;
    selfCollision = true;
    fastEval = false;
    CountParts(-(bodies.Num() + constraints.Num()));
    bodies.DeleteContents(true);
    constraints.DeleteContents(true);
}

void koDeclAF::Finish(const afJointTransformFunc_t jointTransform, const koJointMat* frame,
                      void* model) const {
    const char* name = GetName();
    for (int i = 0; i < bodies.Num(); i++) {
        koDeclAF_Body* b = bodies[i];
        b->shapeVec1.Finish(name, jointTransform, frame, model);
        b->shapeVec2.Finish(name, jointTransform, frame, model);
        b->origin.Finish(name, jointTransform, frame, model);
        b->frictionDirection.Finish(name, jointTransform, frame, model);
        b->contactMotorDirection.Finish(name, jointTransform, frame, model);
    }
    for (int i = 0; i < constraints.Num(); i++) {
        koDeclAF_Constraint* c = constraints[i];
        c->anchor.Finish(name, jointTransform, frame, model);
        c->anchor2.Finish(name, jointTransform, frame, model);
        c->shafts[0].Finish(name, jointTransform, frame, model);
        c->shafts[1].Finish(name, jointTransform, frame, model);
        c->axis.Finish(name, jointTransform, frame, model);
        c->limitAxis.Finish(name, jointTransform, frame, model);
    }
}

//---------------------------------------------------------------------------
// Contents and joint modes
//---------------------------------------------------------------------------

int koDeclAF::ContentsFromString(const char* str) {
    int c = 0;
    koLexer src(str, static_cast<int>(strlen(str)), "koDeclAF::ContentsFromString");
    koToken token;
    while (src.ReadToken(&token)) {
        if (token.Icmp("none") == 0) {
            c = 0;
            continue;
        }
        if (token == ",") {
            continue;
        }
        bool known = false;
        for (const contentsName_t& n : contentsNames) {
            if (token.Icmp(n.name) == 0) {
                c |= n.bits;
                known = true;
                break;
            }
        }
        if (!known) {
            break;
        }
    }
    return c;
}

const char* koDeclAF::ContentsToString(const int contents, koStr& str) {
    str.Clear();
    for (const contentsName_t& n : contentsNames) {
        if (contents & n.bits) {
            if (str.Length()) {
                str += ", ";
            }
            str += n.name;
        }
    }
    if (str.Length() == 0) {
        str = "none";
    }
    return str.c_str();
}

declAFJointMod_t koDeclAF::JointModFromString(const char* str) {
    if (koStr::Icmp(str, "orientation") == 0) {
        return AFJOINTMOD_ORIENTATION;
    }
    if (koStr::Icmp(str, "position") == 0) {
        return AFJOINTMOD_POSITION;
    }
    if (koStr::Icmp(str, "both") == 0) {
        return AFJOINTMOD_BOTH;
    }
    return AFJOINTMOD_ORIENTATION;
}

const char* koDeclAF::JointModToString(declAFJointMod_t jointMod) {
    switch (jointMod) {
        case AFJOINTMOD_POSITION:
            return "position";
        case AFJOINTMOD_BOTH:
            return "both";
        default:
            return "orientation";
    }
}

//---------------------------------------------------------------------------
// Parsing
//---------------------------------------------------------------------------

bool koDeclAF::ParseContents(koLexer& src, int& c) const {
    koToken token;
    koStr str;
    while (src.ReadToken(&token)) {
        str.GrowAhead(token.Length() + 1);
        str += token;
        if (!src.CheckTokenString(",")) {
            break;
        }
        str += ",";
    }
    c = ContentsFromString(str.c_str());
    return true;
}

bool koDeclAF::ParseSettings(koLexer& src) {
    if (!src.ExpectTokenString("{")) {
        return false;
    }
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("mesh") || !token.Icmp("anim") || !token.Icmp("model") || !token.Icmp("skin")) {
            koToken value;
            if (!src.ExpectTokenType(TOKEN_STRING, 0, &value)) {
                return false;
            }
            if (!token.Icmp("model")) {
                model = value;
            } else if (!token.Icmp("skin")) {
                skin = value;
            }
        } else if (!token.Icmp("friction")) {
            if (!ExpectFloats(src, bodyFriction, 3)) {
                return false;
            }
            if (src.CheckTokenString(",")) {
                constraintFriction = src.ParseFloat();
            }
        } else if (!token.Icmp("totalMass")) {
            totalMass = src.ParseFloat();
        } else if (!token.Icmp("suspendSpeed")) {
            if (!ExpectFloats(src, suspendSpeed, 4)) {
                return false;
            }
        } else if (!token.Icmp("noMoveTime")) {
            noMoveTime = src.ParseFloat();
        } else if (!token.Icmp("noMoveTranslation")) {
            noMoveTranslation = src.ParseFloat();
        } else if (!token.Icmp("noMoveRotation")) {
            noMoveRotation = src.ParseFloat();
        } else if (!token.Icmp("minMoveTime")) {
            minMoveTime = src.ParseFloat();
        } else if (!token.Icmp("maxMoveTime")) {
            maxMoveTime = src.ParseFloat();
        } else if (!token.Icmp("contents")) {
            ParseContents(src, contents);
        } else if (!token.Icmp("clipMask")) {
            ParseContents(src, clipMask);
        } else if (!token.Icmp("selfCollision")) {
            selfCollision = src.ParseBool();
        } else if (!token.Icmp("fastEval")) {
            koToken value;
            if (!src.ReadToken(&value)) {
                src.Error("expected boolean value for fastEval");
                return false;
            }
            if (value == "}") {
                fastEval = true;
                src.UnreadToken(&value);
            } else if (!value.Icmp("1") || !value.Icmp("true")) {
                fastEval = true;
            } else if (!value.Icmp("0") || !value.Icmp("false")) {
                fastEval = false;
            } else {
                src.Error("expected boolean value for fastEval");
                return false;
            }
        } else {
            src.Error("unknown token %s in settings", token.c_str());
            return false;
        }
    }
    return true;
}

bool koDeclAF::ParseBody(koLexer& src) {
    koToken token;
    if (!src.ExpectTokenType(TOKEN_STRING, 0, &token) || !src.ExpectTokenString("{")) {
        return false;
    }
    koDeclAF_Body* body = new koDeclAF_Body;
    body->SetDefault(this);
    bodies.Append(body);
    CountParts(1);
    body->name = token;
    if (!body->name.Icmp("origin") || !body->name.Icmp("world")) {
        src.Error("a body may not be named \"origin\" or \"world\"");
        return false;
    }

    bool hasJoint = false;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("model")) {
            koToken shape;
            if (!src.ExpectTokenType(TOKEN_NAME, 0, &shape)) {
                return false;
            }
            if (!shape.Icmp("box")) {
                body->modelType = AFMODEL_BOX;
            } else if (!shape.Icmp("octahedron")) {
                body->modelType = AFMODEL_OCTAHEDRON;
            } else if (!shape.Icmp("dodecahedron")) {
                body->modelType = AFMODEL_DODECAHEDRON;
            } else if (!shape.Icmp("cylinder")) {
                body->modelType = AFMODEL_CYLINDER;
            } else if (!shape.Icmp("cone")) {
                body->modelType = AFMODEL_CONE;
            } else if (!shape.Icmp("bone")) {
                body->modelType = AFMODEL_BONE;
            } else if (!shape.Icmp("custom")) {
                src.Error("custom models not yet implemented");
                return false;
            } else {
                src.Error("unkown model type %s", shape.c_str());
                return false;
            }
            if (!src.ExpectTokenString("(") || !body->shapeVec1.Parse(src) || !src.ExpectTokenString(",") ||
                !body->shapeVec2.Parse(src)) {
                return false;
            }
            if (body->modelType == AFMODEL_CYLINDER || body->modelType == AFMODEL_CONE) {
                if (!src.ExpectTokenString(",")) {
                    return false;
                }
                body->numSides = src.ParseInt();
            } else if (body->modelType == AFMODEL_BONE) {
                if (!src.ExpectTokenString(",")) {
                    return false;
                }
                body->width = src.ParseFloat();
            }
            if (!src.ExpectTokenString(")")) {
                return false;
            }
        } else if (!token.Icmp("origin")) {
            if (!body->origin.Parse(src)) {
                return false;
            }
        } else if (!token.Icmp("angles")) {
            koAFVector angles;
            if (!angles.Parse(src)) {
                return false;
            }
            // Mends a fault: a minus written before the angles was dropped and
            // the body came out turned the other way.
            const koVec3 v = angles.negate ? -angles.vec : angles.vec;
            body->angles = koAngles(v.x, v.y, v.z);
        } else if (!token.Icmp("joint")) {
            koToken joint;
            if (!src.ExpectTokenType(TOKEN_STRING, 0, &joint)) {
                return false;
            }
            body->jointName = joint;
            hasJoint = true;
        } else if (!token.Icmp("mod")) {
            koToken mod;
            if (!src.ExpectAnyToken(&mod)) {
                return false;
            }
            body->jointMod = JointModFromString(mod.c_str());
        } else if (!token.Icmp("density")) {
            body->density = src.ParseFloat();
        } else if (!token.Icmp("inertiaScale")) {
            float m[9];
            if (!src.Parse1DMatrix(9, m)) {
                return false;
            }
            for (int r = 0; r < 3; r++) {
                body->inertiaScale[r].Set(m[r * 3], m[r * 3 + 1], m[r * 3 + 2]);
            }
        } else if (!token.Icmp("friction")) {
            if (!ExpectFloats(src, body->friction, 3)) {
                return false;
            }
        } else if (!token.Icmp("contents")) {
            ParseContents(src, body->contents);
        } else if (!token.Icmp("clipMask")) {
            ParseContents(src, body->clipMask);
        } else if (!token.Icmp("selfCollision")) {
            body->selfCollision = src.ParseBool();
        } else if (!token.Icmp("containedjoints")) {
            koToken joints;
            if (!src.ExpectTokenType(TOKEN_STRING, 0, &joints)) {
                return false;
            }
            body->containedJoints = joints;
        } else if (!token.Icmp("frictionDirection")) {
            if (!body->frictionDirection.Parse(src)) {
                return false;
            }
        } else if (!token.Icmp("contactMotorDirection")) {
            if (!body->contactMotorDirection.Parse(src)) {
                return false;
            }
        } else {
            src.Error("unknown token %s in body", token.c_str());
            return false;
        }
    }
    if (!hasJoint) {
        src.Error("no joint set for body");
        return false;
    }
    body->clipMask |= CONTENTS_MOVEABLECLIP;
    return true;
}

koDeclAF_Constraint* koDeclAF::BeginConstraint(koLexer& src, afConstraintKind_t kind) {
    koToken token;
    if (!src.ExpectTokenType(TOKEN_STRING, 0, &token) || !src.ExpectTokenString("{")) {
        return nullptr;
    }
    koDeclAF_Constraint* c = new koDeclAF_Constraint;
    c->SetDefault(this);
    constraints.Append(c);
    CountParts(1);
    c->type = kind;
    c->name = token;
    if (kind != AFCONSTRAINT_FIXED) {
        c->friction = 0.5f;
        c->limit = AFLIMIT_NONE;
    }
    if (kind == AFCONSTRAINT_BALLANDSOCKET || kind == AFCONSTRAINT_UNIVERSAL || kind == AFCONSTRAINT_HINGE) {
        SetCoords(c->anchor, 0.0f, 0.0f, 0.0f);
    }
    if (kind == AFCONSTRAINT_BALLANDSOCKET || kind == AFCONSTRAINT_UNIVERSAL) {
        SetCoords(c->shafts[0], 0.0f, 0.0f, 0.0f);
    }
    if (kind == AFCONSTRAINT_UNIVERSAL) {
        SetCoords(c->shafts[1], 0.0f, 0.0f, 0.0f);
    }
    return c;
}

namespace {

enum class afField { UNKNOWN, READ, BAD };

// "body1" and "body2" are understood in every constraint; a name that is not
// quoted is reported but kept.
bool ParseBodyName(koLexer& src, koDeclAF_Constraint& c, const koToken& token) {
    koToken name;
    if (!src.ReadToken(&name)) {
        return false;
    }
    if (name.type != TOKEN_STRING) {
        src.Error("expected a quoted body name, found %s", name.c_str());
    }
    (token.Icmp("body1") ? c.body2 : c.body1) = name;
    return true;
}

// One loop reads every kind of constraint block: it ends the block, reads the
// body names every kind has and the friction all but the fixed one have, and
// hands other keywords to the kind's own reader.
template <typename ReadField>
bool ParseConstraintBlock(koLexer& src, koDeclAF_Constraint& c, const char* kindName, ReadField readField) {
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("body1") || !token.Icmp("body2")) {
            if (!ParseBodyName(src, c, token)) {
                return false;
            }
            continue;
        }
        if (c.type != AFCONSTRAINT_FIXED && !token.Icmp("friction")) {
            c.friction = src.ParseFloat();
            continue;
        }
        const afField read = readField(token);
        if (read == afField::BAD) {
            return false;
        }
        if (read == afField::UNKNOWN) {
            src.Error("unknown token %s in %s", token.c_str(), kindName);
            return false;
        }
    }
    return true;
}

afField Read(bool ok) {
    return ok ? afField::READ : afField::BAD;
}

// "conelimit axis, angle [, shaft]" and "pyramidlimit axis, a1, a2, a3 [, shaft]":
// ball-and-socket joints carry the shaft, universal joints do not.
afField ParseLimit(koLexer& src, koDeclAF_Constraint& c, const koToken& token, bool withShaft) {
    const bool cone = !token.Icmp("conelimit");
    if (!cone && token.Icmp("pyramidlimit")) {
        return afField::UNKNOWN;
    }
    if (!c.limitAxis.Parse(src) || !src.ExpectTokenString(",")) {
        return afField::BAD;
    }
    if (cone) {
        c.limitAngles[0] = src.ParseFloat();
    } else if (!ExpectFloats(src, c.limitAngles, 3)) {
        return afField::BAD;
    }
    if (withShaft && (!src.ExpectTokenString(",") || !c.shafts[0].Parse(src))) {
        return afField::BAD;
    }
    c.limit = cone ? AFLIMIT_CONE : AFLIMIT_PYRAMID;
    return afField::READ;
}

}  // namespace

bool koDeclAF::ParseFixed(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_FIXED);
    return c != nullptr &&
           ParseConstraintBlock(src, *c, "fixed", [](const koToken&) { return afField::UNKNOWN; });
}

bool koDeclAF::ParseBallAndSocketJoint(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_BALLANDSOCKET);
    return c != nullptr && ParseConstraintBlock(src, *c, "ball and socket joint", [&](const koToken& token) {
               if (!token.Icmp("anchor")) {
                   return Read(c->anchor.Parse(src));
               }
               return ParseLimit(src, *c, token, true);
           });
}

bool koDeclAF::ParseUniversalJoint(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_UNIVERSAL);
    return c != nullptr && ParseConstraintBlock(src, *c, "universal joint", [&](const koToken& token) {
               if (!token.Icmp("anchor")) {
                   return Read(c->anchor.Parse(src));
               }
               if (!token.Icmp("shafts")) {
                   return Read(c->shafts[0].Parse(src) && src.ExpectTokenString(",") &&
                               c->shafts[1].Parse(src));
               }
               return ParseLimit(src, *c, token, false);
           });
}

bool koDeclAF::ParseHinge(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_HINGE);
    return c != nullptr && ParseConstraintBlock(src, *c, "hinge", [&](const koToken& token) {
               if (!token.Icmp("anchor")) {
                   return Read(c->anchor.Parse(src));
               }
               if (!token.Icmp("axis")) {
                   return Read(c->axis.Parse(src));
               }
               if (!token.Icmp("limit")) {
                   c->limit = AFLIMIT_CONE;
                   return Read(ExpectFloats(src, c->limitAngles, 3));
               }
               return afField::UNKNOWN;
           });
}

bool koDeclAF::ParseSlider(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_SLIDER);
    return c != nullptr && ParseConstraintBlock(src, *c, "slider", [&](const koToken& token) {
               return token.Icmp("axis") ? afField::UNKNOWN : Read(c->axis.Parse(src));
           });
}

bool koDeclAF::ParseSpring(koLexer& src) {
    koDeclAF_Constraint* c = BeginConstraint(src, AFCONSTRAINT_SPRING);
    struct {
        const char* name;
        float koDeclAF_Constraint::*field;
    } const floats[] = {
        {"stretch", &koDeclAF_Constraint::stretch},     {"compress", &koDeclAF_Constraint::compress},
        {"damping", &koDeclAF_Constraint::damping},     {"restLength", &koDeclAF_Constraint::restLength},
        {"minLength", &koDeclAF_Constraint::minLength}, {"maxLength", &koDeclAF_Constraint::maxLength},
    };
    return c != nullptr && ParseConstraintBlock(src, *c, "spring", [&](const koToken& token) {
               if (!token.Icmp("anchor1") || !token.Icmp("anchor2")) {
                   return Read((token.Icmp("anchor1") ? c->anchor2 : c->anchor).Parse(src));
               }
               for (const auto& f : floats) {
                   if (!token.Icmp(f.name)) {
                       c->*f.field = src.ParseFloat();
                       return afField::READ;
                   }
               }
               return afField::UNKNOWN;
           });
}

bool koDeclAF::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (token.Icmp("settings") != 0 && !koAssetMemory::Fits(PART_BYTES)) {
            if (!warnedLoadedParts) {
                src.Warning("%s: the bodies and constraints from here on are skipped",
                            koAssetMemory::FullReason());
                warnedLoadedParts = true;
            }
            break;
        }
        bool ok;
        if (!token.Icmp("settings")) {
            ok = ParseSettings(src);
        } else if (!token.Icmp("body")) {
            ok = ParseBody(src);
        } else if (!token.Icmp("fixed")) {
            ok = ParseFixed(src);
        } else if (!token.Icmp("ballAndSocketJoint")) {
            ok = ParseBallAndSocketJoint(src);
        } else if (!token.Icmp("universalJoint")) {
            ok = ParseUniversalJoint(src);
        } else if (!token.Icmp("hinge")) {
            ok = ParseHinge(src);
        } else if (!token.Icmp("slider")) {
            ok = ParseSlider(src);
        } else if (!token.Icmp("spring")) {
            ok = ParseSpring(src);
        } else {
            src.Error("unknown keyword %s", token.c_str());
            return false;
        }
        if (!ok) {
            return false;
        }
    }

    // Every pair of parts of one name is reported, as later parts repeat it;
    // past a bound only their number is. Mends a flood: a name given n times
    // is n squared lines.
    int reports = 0;
    const auto reportRepeats = [&](const char* format, const char* name, int repeats) {
        for (; repeats > 0 && reports < MAX_NAME_REPORTS; repeats--, reports++) {
            src.Error(format, name);
        }
        reports += repeats;
    };
    partNameCount_t later;
    for (int i = 0; i < bodies.Num(); i++) {
        later[bodies[i]->name.c_str()]++;
    }
    for (int i = 0; i < bodies.Num(); i++) {
        reportRepeats("two bodies with the same name \"%s\"", bodies[i]->name.c_str(),
                      --later[bodies[i]->name.c_str()]);
    }
    later.clear();
    for (int i = 0; i < constraints.Num(); i++) {
        later[constraints[i]->name.c_str()]++;
    }
    for (int i = 0; i < constraints.Num(); i++) {
        const koDeclAF_Constraint* c = constraints[i];
        reportRepeats("two constraints with the same name \"%s\"", c->name.c_str(), --later[c->name.c_str()]);
        if (c->body1.Length() == 0) {
            src.Error("no valid body1 specified for constraint '%s'", c->name.c_str());
        }
        if (c->body2.Length() == 0) {
            src.Error("no valid body2 specified for constraint '%s'", c->name.c_str());
        }
    }
    if (reports > MAX_NAME_REPORTS) {
        src.Warning("%d more reports of bodies or constraints with the same name",
                    reports - MAX_NAME_REPORTS);
    }
    // The body on the model's origin goes first.
    for (int i = 0; i < bodies.Num(); i++) {
        if (bodies[i]->jointName == "origin") {
            koDeclAF_Body* first = bodies[0];
            bodies[0] = bodies[i];
            bodies[i] = first;
            break;
        }
    }
    return true;
}

//---------------------------------------------------------------------------
// Writing
//---------------------------------------------------------------------------

bool koDeclAF::WriteSettings(koFile* f) const {
    koStr str;
    f->WriteFloatString("\nsettings {\n");
    f->WriteFloatString("\tmodel \"%s\"\n", model.c_str());
    f->WriteFloatString("\tskin \"%s\"\n", skin.c_str());
    f->WriteFloatString("\tfriction %f, %f, %f, %f\n", bodyFriction[0], bodyFriction[1], bodyFriction[2],
                        constraintFriction);
    f->WriteFloatString("\tsuspendSpeed %f, %f, %f, %f\n", suspendSpeed[0], suspendSpeed[1], suspendSpeed[2],
                        suspendSpeed[3]);
    f->WriteFloatString("\tnoMoveTime %f\n", noMoveTime);
    f->WriteFloatString("\tnoMoveTranslation %f\n", noMoveTranslation);
    f->WriteFloatString("\tnoMoveRotation %f\n", noMoveRotation);
    f->WriteFloatString("\tminMoveTime %f\n", minMoveTime);
    f->WriteFloatString("\tmaxMoveTime %f\n", maxMoveTime);
    f->WriteFloatString("\ttotalMass %f\n", totalMass);
    f->WriteFloatString("\tcontents %s\n", ContentsToString(contents, str));
    f->WriteFloatString("\tclipMask %s\n", ContentsToString(clipMask, str));
    f->WriteFloatString("\tselfCollision %d\n", selfCollision ? 1 : 0);
    f->WriteFloatString("\tfastEval %d\n", fastEval ? 1 : 0);
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteBody(koFile* f, const koDeclAF_Body& body) const {
    static const char* const shapes[] = {nullptr,    "box",  "octahedron", "dodecahedron",
                                         "cylinder", "cone", "bone"};
    koStr str;
    f->WriteFloatString("\nbody \"%s\" {\n", body.name.c_str());
    f->WriteFloatString("\tjoint \"%s\"\n", body.jointName.c_str());
    f->WriteFloatString("\tmod %s\n", JointModToString(body.jointMod));
    if (body.modelType > AFMODEL_NONE && body.modelType <= AFMODEL_BONE) {
        f->WriteFloatString("\tmodel %s( ", shapes[body.modelType]);
        body.shapeVec1.Write(f);
        f->WriteFloatString(", ");
        body.shapeVec2.Write(f);
        if (body.modelType == AFMODEL_CYLINDER || body.modelType == AFMODEL_CONE) {
            f->WriteFloatString(", %d )\n", body.numSides);
        } else if (body.modelType == AFMODEL_BONE) {
            f->WriteFloatString(", %f )\n", body.width);
        } else {
            f->WriteFloatString(" )\n");
        }
    }
    f->WriteFloatString("\torigin ");
    body.origin.Write(f);
    f->WriteFloatString("\n");
    if (body.angles != koAngles(0.0f, 0.0f, 0.0f)) {
        f->WriteFloatString("\tangles ( %f, %f, %f )\n", body.angles.pitch, body.angles.yaw,
                            body.angles.roll);
    }
    f->WriteFloatString("\tdensity %f\n", body.density);
    if (!body.inertiaScale.Compare(mat3_identity)) {
        const koMat3& m = body.inertiaScale;
        f->WriteFloatString("\tinertiaScale (%f %f %f %f %f %f %f %f %f)\n", m[0][0], m[0][1], m[0][2],
                            m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    }
    if (body.friction[0] != -1.0f) {
        f->WriteFloatString("\tfriction %f, %f, %f\n", body.friction[0], body.friction[1], body.friction[2]);
    }
    f->WriteFloatString("\tcontents %s\n", ContentsToString(body.contents, str));
    f->WriteFloatString("\tclipMask %s\n", ContentsToString(body.clipMask, str));
    f->WriteFloatString("\tselfCollision %d\n", body.selfCollision ? 1 : 0);
    // Mends a fault: a joint form has no coordinates before Finish, and
    // saving an unfinished figure dropped it from the file.
    if (body.frictionDirection.type != AFVEC_COORDS || body.frictionDirection.vec != vec3_origin) {
        f->WriteFloatString("\tfrictionDirection ");
        body.frictionDirection.Write(f);
        f->WriteFloatString("\n");
    }
    if (body.contactMotorDirection.type != AFVEC_COORDS || body.contactMotorDirection.vec != vec3_origin) {
        f->WriteFloatString("\tcontactMotorDirection ");
        body.contactMotorDirection.Write(f);
        f->WriteFloatString("\n");
    }
    f->WriteFloatString("\tcontainedJoints \"%s\"\n", body.containedJoints.c_str());
    f->WriteFloatString("}\n");
    return true;
}

namespace {

void WriteHead(koFile* f, const char* kind, const koDeclAF_Constraint& c) {
    f->WriteFloatString("\n%s \"%s\" {\n", kind, c.name.c_str());
    f->WriteFloatString("\tbody1 \"%s\"\n", c.body1.c_str());
    f->WriteFloatString("\tbody2 \"%s\"\n", c.body2.c_str());
}

void WriteVectorLine(koFile* f, const char* prefix, const koAFVector& v) {
    f->WriteFloatString("%s", prefix);
    v.Write(f);
    f->WriteFloatString("\n");
}

}  // namespace

bool koDeclAF::WriteFixed(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "fixed", c);
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteBallAndSocketJoint(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "ballAndSocketJoint", c);
    WriteVectorLine(f, "\tanchor ", c.anchor);
    f->WriteFloatString("\tfriction %f\n", c.friction);
    if (c.limit == AFLIMIT_CONE) {
        f->WriteFloatString("\tconeLimit ");
        c.limitAxis.Write(f);
        f->WriteFloatString(", %f, ", c.limitAngles[0]);
        c.shafts[0].Write(f);
        f->WriteFloatString("\n");
    } else if (c.limit == AFLIMIT_PYRAMID) {
        f->WriteFloatString("\tpyramidLimit ");
        c.limitAxis.Write(f);
        f->WriteFloatString(", %f, %f, %f, ", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
        c.shafts[0].Write(f);
        f->WriteFloatString("\n");
    }
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteUniversalJoint(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "universalJoint", c);
    WriteVectorLine(f, "\tanchor ", c.anchor);
    f->WriteFloatString("\tshafts ");
    c.shafts[0].Write(f);
    f->WriteFloatString(", ");
    c.shafts[1].Write(f);
    f->WriteFloatString("\n");
    f->WriteFloatString("\tfriction %f\n", c.friction);
    if (c.limit == AFLIMIT_CONE) {
        f->WriteFloatString("\tconeLimit ");
        c.limitAxis.Write(f);
        f->WriteFloatString(", %f\n", c.limitAngles[0]);
    } else if (c.limit == AFLIMIT_PYRAMID) {
        f->WriteFloatString("\tpyramidLimit ");
        c.limitAxis.Write(f);
        f->WriteFloatString(", %f, %f, %f\n", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
    }
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteHinge(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "hinge", c);
    WriteVectorLine(f, "\tanchor ", c.anchor);
    WriteVectorLine(f, "\taxis ", c.axis);
    f->WriteFloatString("\tfriction %f\n", c.friction);
    if (c.limit == AFLIMIT_CONE) {
        f->WriteFloatString("\tlimit ");
        f->WriteFloatString("%f, %f, %f", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
        f->WriteFloatString("\n");
    }
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteSlider(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "slider", c);
    WriteVectorLine(f, "\taxis ", c.axis);
    f->WriteFloatString("\tfriction %f\n", c.friction);
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteSpring(koFile* f, const koDeclAF_Constraint& c) const {
    WriteHead(f, "spring", c);
    WriteVectorLine(f, "\tanchor1 ", c.anchor);
    WriteVectorLine(f, "\tanchor2 ", c.anchor2);
    f->WriteFloatString("\tfriction %f\n", c.friction);
    f->WriteFloatString("\tstretch %f\n", c.stretch);
    f->WriteFloatString("\tcompress %f\n", c.compress);
    f->WriteFloatString("\tdamping %f\n", c.damping);
    f->WriteFloatString("\trestLength %f\n", c.restLength);
    f->WriteFloatString("\tminLength %f\n", c.minLength);
    f->WriteFloatString("\tmaxLength %f\n", c.maxLength);
    f->WriteFloatString("}\n");
    return true;
}

bool koDeclAF::WriteConstraint(koFile* f, const koDeclAF_Constraint& c) const {
    switch (c.type) {
        case AFCONSTRAINT_FIXED:
            return WriteFixed(f, c);
        case AFCONSTRAINT_BALLANDSOCKET:
            return WriteBallAndSocketJoint(f, c);
        case AFCONSTRAINT_UNIVERSAL:
            return WriteUniversalJoint(f, c);
        case AFCONSTRAINT_HINGE:
            return WriteHinge(f, c);
        case AFCONSTRAINT_SLIDER:
            return WriteSlider(f, c);
        case AFCONSTRAINT_SPRING:
            return WriteSpring(f, c);
        default:
            return false;
    }
}

bool koDeclAF::RebuildTextSource() {
    koFile_Memory f;
    f.WriteFloatString(
        "\n\n/*\n\tGenerated by the Articulated Figure Editor.\n\tDo not edit directly but launch the game "
        "and type "
        "'editAFs' on the console.\n*/\n");
    f.WriteFloatString("\narticulatedFigure %s {\n", GetName());
    WriteSettings(&f);
    for (int i = 0; i < bodies.Num(); i++) {
        WriteBody(&f, *bodies[i]);
    }
    for (int i = 0; i < constraints.Num(); i++) {
        if (!WriteConstraint(&f, *constraints[i])) {
            return false;
        }
    }
    f.WriteFloatString("\n}");
    const koStr text(f.GetDataPtr(), 0, f.Length());
    SetText(text.c_str());
    return true;
}

bool koDeclAF::Save() {
    RebuildTextSource();
    ReplaceSourceFileText();
    modified = false;
    return true;
}

//---------------------------------------------------------------------------
// Editing
//---------------------------------------------------------------------------

void koDeclAF::NewBody(const char* name) {
    koDeclAF_Body* body = new koDeclAF_Body();
    body->SetDefault(this);
    body->name = name;
    bodies.Append(body);
    CountParts(1);
}

void koDeclAF::RenameBody(const char* oldName, const char* newName) {
    for (int i = 0; i < bodies.Num(); i++) {
        if (bodies[i]->name.Icmp(oldName) == 0) {
            bodies[i]->name = newName;
            break;
        }
    }
    for (int i = 0; i < constraints.Num(); i++) {
        if (constraints[i]->body1.Icmp(oldName) == 0) {
            constraints[i]->body1 = newName;
        } else if (constraints[i]->body2.Icmp(oldName) == 0) {
            constraints[i]->body2 = newName;
        }
    }
}

void koDeclAF::DeleteBody(const char* name) {
    for (int i = 0; i < bodies.Num(); i++) {
        if (bodies[i]->name.Icmp(name) == 0) {
            delete bodies[i];
            bodies.RemoveIndex(i);
            CountParts(-1);
            break;
        }
    }
    for (int i = 0; i < constraints.Num(); i++) {
        if (constraints[i]->body1.Icmp(name) == 0 || constraints[i]->body2.Icmp(name) == 0) {
            delete constraints[i];
            constraints.RemoveIndex(i);
            CountParts(-1);
            i--;
        }
    }
}

void koDeclAF::NewConstraint(const char* name) {
    koDeclAF_Constraint* c = new koDeclAF_Constraint;
    c->SetDefault(this);
    c->name = name;
    constraints.Append(c);
    CountParts(1);
}

void koDeclAF::RenameConstraint(const char* oldName, const char* newName) {
    for (int i = 0; i < constraints.Num(); i++) {
        if (constraints[i]->name.Icmp(oldName) == 0) {
            constraints[i]->name = newName;
            return;
        }
    }
}

void koDeclAF::DeleteConstraint(const char* name) {
    for (int i = 0; i < constraints.Num(); i++) {
        if (constraints[i]->name.Icmp(name) == 0) {
            delete constraints[i];
            constraints.RemoveIndex(i);
            CountParts(-1);
            return;
        }
    }
}
