/*
 * Holds the settings a navigation file is made for and decides which entity classes may use it.
 * The values come either from a text block of keys, where FromFile opens the source and FromParser
 * hands each value to a small typed reader, or from an entity definition's dictionary through
 * FromDict. WriteToFile puts out a block in the syntax FromParser reads. The gravity direction and
 * strength are derived from the gravity vector, so code that sets the vector must call
 * UpdateGravity afterwards. ValidEntity compares a class with the file extension and the first
 * bounding box, so both have to be loaded before it is asked.
 */
#include "aas/AASSettings.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "library/Dict.h"
#include "library/Lexer.h"
#include "library/math/Math.h"

// These values remain for any key a settings block leaves out, since parsing resets nothing up
// front; only a bboxes block clears the box count.
koAASSettings::koAASSettings()
    : numBoundingBoxes(1),
      usePatches(false),
      writeBrushMap(false),
      playerFlood(false),
      extraFlag0(false),
      allowSwimReachabilities(false),
      allowFlyReachabilities(false),
      extraFlag1(false),
      generateTacticalFeatures(false),
      extraInt(0),
      fileExtension("aas48"),
      gravity(0.0f, 0.0f, -1066.0f),
      gravityValue(0.0f),
      maxStepHeight(14.0f),
      maxBarrierHeight(32.0f),
      maxWaterJumpHeight(20.0f),
      maxFallHeight(64.0f),
      minFloorCos(0.7f),
      tt_barrierJump(100),
      tt_startCrouching(100),
      tt_waterJump(100),
      tt_startWalkOffLedge(100),
      extraValues{0, 0, 0, 0},
      extraFlag2(false) {
    for (int i = 0; i < AAS_MAX_BOUNDING_BOXES; i++) {
        boundingBoxes[i].Zero();
    }
    boundingBoxes[0] = koBounds(koVec3(-16.0f, -16.0f, 0.0f), koVec3(16.0f, 16.0f, 72.0f));
    UpdateGravity();
}

// Multiplying the squared length by the inverse root gives the length without a second root. For
// (0, 0, -1066), q is 1136356, so gravityValue comes to about 1066 and gravityDir to about (0, 0,
// -1). A zero vector has no direction and would mean dividing by zero, so it takes the other
// branch and every derived value ends up zero.
void koAASSettings::UpdateGravity() {
    const float q = gravity.LengthSqr();
    if (q != 0.0f) {
        const float inv = koMath::InvSqrt(q);
        gravityDir = gravity * inv;
        gravityValue = q * inv;
    } else {
        gravityDir = gravity;
        gravityValue = 0.0f;
    }
    invGravityDir = -gravityDir;
}

// Like the other typed readers, it starts at the "=" since the caller has already consumed the
// key. Without that sign it fails and leaves the member as it was.
bool koAASSettings::ParseBool(koLexer& src, bool& b) {
    if (!src.ExpectTokenString("=")) {
        return false;
    }
    b = src.ParseBool();
    return true;
}

bool koAASSettings::ParseInt(koLexer& src, int& i) {
    if (!src.ExpectTokenString("=")) {
        return false;
    }
    i = src.ParseInt();
    return true;
}

bool koAASSettings::ParseFloat(koLexer& src, float& f) {
    if (!src.ExpectTokenString("=")) {
        return false;
    }
    f = src.ParseFloat();
    return true;
}

bool koAASSettings::ParseVector(koLexer& src, koVec3& vec) {
    if (!src.ExpectTokenString("=")) {
        return false;
    }
    // Fills y and z through the address of x, which relies on the three floats lying side by side.
    src.Parse1DMatrix(3, &vec.x);
    return true;
}

// Room for four boxes only: a fifth fails the block rather than writing past
// the record.
bool koAASSettings::ParseBBoxes(koLexer& src) {
    // Reset here so that the block replaces the default box instead of adding to it.
    numBoundingBoxes = 0;
    if (!src.ExpectTokenString("{")) {
        return false;
    }
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            return true;
        }
        // The token was read only to look for the closing brace. Here it belongs to the next box,
        // so it goes back for Parse1DMatrix to read.
        src.UnreadToken(&token);
        if (numBoundingBoxes >= AAS_MAX_BOUNDING_BOXES) {
            src.Error("more than %d bounding boxes", AAS_MAX_BOUNDING_BOXES);
            return false;
        }
        koBounds bounds;
        bounds.Zero();
        src.Parse1DMatrix(3, &bounds[0].x);
        if (!src.ExpectTokenString("-")) {
            return false;
        }
        src.Parse1DMatrix(3, &bounds[1].x);
        // Stored and counted only once both corners are read, so a box that breaks off at the dash
        // leaves no entry.
        boundingBoxes[numBoundingBoxes++] = bounds;
    }
    // The text ended before the closing brace.
    return false;
}

// Keys may come in any order, and a repeated one overwrites the earlier value. A value reader that
// reports failure ends the parse at once, with the members read so far already changed.
bool koAASSettings::FromParser(koLexer& src) {
    if (!src.ExpectTokenString("{")) {
        return false;
    }
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (token == "bboxes") {
            if (!ParseBBoxes(src)) {
                return false;
            }
        } else if (token == "usePatches") {
            if (!ParseBool(src, usePatches)) {
                return false;
            }
        } else if (token == "generateTacticalFeatures") {
            if (!ParseBool(src, generateTacticalFeatures)) {
                return false;
            }
        } else if (token == "writeBrushMap") {
            if (!ParseBool(src, writeBrushMap)) {
                return false;
            }
        } else if (token == "playerFlood") {
            if (!ParseBool(src, playerFlood)) {
                return false;
            }
        } else if (token == "allowSwimReachabilities") {
            if (!ParseBool(src, allowSwimReachabilities)) {
                return false;
            }
        } else if (token == "allowFlyReachabilities") {
            if (!ParseBool(src, allowFlyReachabilities)) {
                return false;
            }
        } else if (token == "fileExtension") {
            src.ExpectTokenString("=");
            // The value lands in the variable that held the key, which is fine because the loop
            // reads a new token before comparing again.
            src.ExpectTokenType(TOKEN_STRING, 0, &token);
            fileExtension = token;
        } else if (token == "gravity") {
            ParseVector(src, gravity);
            UpdateGravity();
        } else if (token == "maxStepHeight") {
            if (!ParseFloat(src, maxStepHeight)) {
                return false;
            }
        } else if (token == "maxBarrierHeight") {
            if (!ParseFloat(src, maxBarrierHeight)) {
                return false;
            }
        } else if (token == "maxWaterJumpHeight") {
            if (!ParseFloat(src, maxWaterJumpHeight)) {
                return false;
            }
        } else if (token == "maxFallHeight") {
            if (!ParseFloat(src, maxFallHeight)) {
                return false;
            }
        } else if (token == "minFloorCos") {
            if (!ParseFloat(src, minFloorCos)) {
                return false;
            }
        } else if (token == "tt_barrierJump") {
            if (!ParseInt(src, tt_barrierJump)) {
                return false;
            }
        } else if (token == "tt_startCrouching") {
            if (!ParseInt(src, tt_startCrouching)) {
                return false;
            }
        } else if (token == "tt_waterJump") {
            if (!ParseInt(src, tt_waterJump)) {
                return false;
            }
        } else if (token == "tt_startWalkOffLedge") {
            if (!ParseInt(src, tt_startWalkOffLedge)) {
                return false;
            }
        } else {
            // Reported through the lexer only; an unknown key does not by itself make this method
            // return false.
            src.Error("invalid token '%s'", token.c_str());
        }
    }
    // An empty bboxes block parses without complaint and is caught here. Leaving the block out
    // passes, as the constructor supplies one box.
    if (numBoundingBoxes < 1) {
        src.Error("no valid bounding box");
    }
    return true;
}

// The source must open with the word settings, followed by the block. No path returns false: each
// failure is announced through common->Error, so the return value tells a caller nothing.
bool koAASSettings::FromFile(const koStr& fileName) {
    koLexer src(LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    common->Printf("loading %s\n", fileName.c_str());
    if (!src.LoadFile(fileName.c_str())) {
        common->Error("WARNING: couldn't load %s\n", fileName.c_str());
    }
    if (!src.ExpectTokenString("settings")) {
        common->Error("%s is not a settings file", fileName.c_str());
    }
    if (!FromParser(src)) {
        common->Error("failed to parse %s", fileName.c_str());
    }
    return true;
}

// Stricter than FromParser: every key it looks up must be present, and one that is missing is
// raised as an error naming the key and the entityDef. The box list shrinks to the single box made
// of mins and maxs. generateTacticalFeatures is not looked up and keeps its value.
bool koAASSettings::FromDict(const char* name, const koDict* dict) {
    koBounds bounds;
    if (!dict->GetVector("mins", "0 0 0", bounds[0])) {
        common->Error("Missing 'mins' in entityDef '%s'", name);
    }
    if (!dict->GetVector("maxs", "0 0 0", bounds[1])) {
        common->Error("Missing 'maxs' in entityDef '%s'", name);
    }
    numBoundingBoxes = 1;
    boundingBoxes[0] = bounds;

    // Pairs a key with the member it fills, so one loop can read and check them all and a new key
    // needs just another row. A pointer to member fits one exact type, hence the separate tables
    // for bool, float and int.
    struct boolKey_t {
        const char* key;
        bool koAASSettings::*member;
    };
    static const boolKey_t boolKeys[] = {
        {"usePatches", &koAASSettings::usePatches},
        {"writeBrushMap", &koAASSettings::writeBrushMap},
        {"playerFlood", &koAASSettings::playerFlood},
        {"allowSwimReachabilities", &koAASSettings::allowSwimReachabilities},
        {"allowFlyReachabilities", &koAASSettings::allowFlyReachabilities},
    };
    for (const boolKey_t& k : boolKeys) {
        if (!dict->GetBool(k.key, "0", this->*k.member)) {
            common->Error("Missing '%s' in entityDef '%s'", k.key, name);
        }
    }

    const koKeyValue* kv = dict->FindKey("fileExtension");
    fileExtension = kv != nullptr ? kv->GetValue().c_str() : "";
    if (kv == nullptr) {
        common->Error("Missing 'fileExtension' in entityDef '%s'", name);
    }

    if (!dict->GetVector("gravity", "0 0 -1066", gravity)) {
        common->Error("Missing 'gravity' in entityDef '%s'", name);
    }
    // Has to follow the read above, or the direction and strength would still describe the
    // previous gravity.
    UpdateGravity();

    struct floatKey_t {
        const char* key;
        float koAASSettings::*member;
    };
    static const floatKey_t floatKeys[] = {
        {"maxStepHeight", &koAASSettings::maxStepHeight},
        {"maxBarrierHeight", &koAASSettings::maxBarrierHeight},
        {"maxWaterJumpHeight", &koAASSettings::maxWaterJumpHeight},
        {"maxFallHeight", &koAASSettings::maxFallHeight},
        {"minFloorCos", &koAASSettings::minFloorCos},
    };
    for (const floatKey_t& k : floatKeys) {
        if (!dict->GetFloat(k.key, "0", this->*k.member)) {
            common->Error("Missing '%s' in entityDef '%s'", k.key, name);
        }
    }

    struct intKey_t {
        const char* key;
        int32_t koAASSettings::*member;
    };
    static const intKey_t intKeys[] = {
        {"tt_barrierJump", &koAASSettings::tt_barrierJump},
        {"tt_startCrouching", &koAASSettings::tt_startCrouching},
        {"tt_waterJump", &koAASSettings::tt_waterJump},
        {"tt_startWalkOffLedge", &koAASSettings::tt_startWalkOffLedge},
    };
    for (const intKey_t& k : intKeys) {
        if (!dict->GetInt(k.key, "0", this->*k.member)) {
            common->Error("Missing '%s' in entityDef '%s'", k.key, name);
        }
    }
    return true;
}

// The word settings is not written, only the braces and what is between them. FromParser can take
// the result as it is, while FromFile needs that word in front.
bool koAASSettings::WriteToFile(koFile* file) const {
    file->WriteFloatString("{\n");
    file->WriteFloatString("\tbboxes\n\t{\n");
    // The second limit keeps the loop inside the array even if the count is too high.
    for (int i = 0; i < numBoundingBoxes && i < AAS_MAX_BOUNDING_BOXES; i++) {
        const koBounds& b = boundingBoxes[i];
        file->WriteFloatString("\t\t(%f %f %f)-(%f %f %f)\n", b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z);
    }
    file->WriteFloatString("\t}\n");
    file->WriteFloatString("\tusePatches = %d\n", usePatches ? 1 : 0);
    file->WriteFloatString("\twriteBrushMap = %d\n", writeBrushMap ? 1 : 0);
    file->WriteFloatString("\tplayerFlood = %d\n", playerFlood ? 1 : 0);
    file->WriteFloatString("\tallowSwimReachabilities = %d\n", allowSwimReachabilities ? 1 : 0);
    file->WriteFloatString("\tallowFlyReachabilities = %d\n", allowFlyReachabilities ? 1 : 0);
    // Written as 0 whatever the member holds, so reading the block back turns it off.
    file->WriteFloatString("\tgenerateTacticalFeatures = 0\n");
    file->WriteFloatString("\tfileExtension = \"%s\"\n", fileExtension.c_str());
    file->WriteFloatString("\tgravity = (%f %f %f)\n", gravity.x, gravity.y, gravity.z);
    file->WriteFloatString("\tmaxStepHeight = %f\n", maxStepHeight);
    file->WriteFloatString("\tmaxBarrierHeight = %f\n", maxBarrierHeight);
    file->WriteFloatString("\tmaxWaterJumpHeight = %f\n", maxWaterJumpHeight);
    file->WriteFloatString("\tmaxFallHeight = %f\n", maxFallHeight);
    file->WriteFloatString("\tminFloorCos = %f\n", minFloorCos);
    file->WriteFloatString("\ttt_barrierJump = %d\n", tt_barrierJump);
    file->WriteFloatString("\ttt_startCrouching = %d\n", tt_startCrouching);
    file->WriteFloatString("\ttt_waterJump = %d\n", tt_waterJump);
    file->WriteFloatString("\ttt_startWalkOffLedge = %d\n", tt_startWalkOffLedge);
    file->WriteFloatString("}\n");
    return true;
}

// True when bounds fits within box on all three axes, touching sides included. In a box from -16
// to 16, an entity reaching exactly 16 fits and one reaching 17 does not.
static bool AAS_BoundsInside(const koBounds& box, const koBounds& bounds) {
    for (int i = 0; i < 3; i++) {
        if (box[0][i] > bounds[0][i]) {
            return false;
        }
        if (bounds[1][i] > box[1][i]) {
            return false;
        }
    }
    return true;
}

// Only the first box counts, however many were loaded.
bool koAASSettings::ValidForBounds(const koBounds& bounds) const {
    return AAS_BoundsInside(boundingBoxes[0], bounds);
}

// With playerFlood set, the three player classes pass by name before any definition is looked up.
// Any other class needs an entityDef whose use_aas matches the file extension, ignoring case. The
// bool pointer is unnamed and never written.
bool koAASSettings::ValidEntity(const char* classname, bool*) const {
    if (playerFlood) {
        if (std::strcmp(classname, "info_player_start") == 0 ||
            std::strcmp(classname, "info_player_deathmatch") == 0 ||
            std::strcmp(classname, "func_teleporter") == 0) {
            return true;
        }
    }
    const koDeclEntityDef* decl =
        static_cast<const koDeclEntityDef*>(declManager->FindType(DECL_ENTITYDEF, classname, false));
    if (decl == nullptr) {
        return false;
    }
    const koKeyValue* kv = decl->dict.FindKey("use_aas");
    if (kv == nullptr) {
        return false;
    }
    if (kv->GetValue().Icmp(fileExtension.c_str()) != 0) {
        return false;
    }
    koBounds bounds;
    bounds.Zero();
    // mins decides which form is used: when it is present maxs is read with it and size is
    // ignored. With neither key the box stays a point at the origin.
    if (decl->dict.FindKey("mins") != nullptr) {
        decl->dict.GetVector("mins", nullptr, bounds[0]);
        decl->dict.GetVector("maxs", nullptr, bounds[1]);
    } else if (decl->dict.FindKey("size") != nullptr) {
        koVec3 size;
        decl->dict.GetVector("size", nullptr, size);
        // size is centred sideways but stands on the origin: 32 32 72 becomes (-16, -16, 0) to
        // (16, 16, 72).
        bounds[0].Set(size.x * -0.5f, size.y * -0.5f, 0.0f);
        bounds[1].Set(size.x * 0.5f, size.y * 0.5f, size.z);
    }
    // A class that asks for this file but does not fit is raised as an error and not answered with
    // false, which is kept for classes that do not use the file.
    if (!ValidForBounds(bounds)) {
        common->Error("%s cannot use %s\n", classname, fileExtension.c_str());
    }
    return true;
}
