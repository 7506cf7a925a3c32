/*
 * Reads map files into a list of entities, each a set of key/value pairs with brushes and patches,
 * and writes the list back as text. The file parser loops over the entity parser, which hands each
 * braced block to a primitive parser; a null result travels up and ends the reading. After
 * loading, an export file beside the map is merged in, and then the geometry checksum is taken
 * over the result. Resolve is a separate, later step that needs the primitive data still in place.
 * The item totals of a read are shared through a thread-local pointer.
 */
#include "library/geometry/MapFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/AutoPtr.h"
#include "library/LexerFactory.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "library/TextBuffer.h"
#include "library/math/Math.h"

namespace {

const int MAP_LEXER_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

// Patch grids read from a file are bounded before anything is allocated for
// them: no dimension above this, and no grid above MAX_PATCH_VERTS points.
const int MAX_PATCH_DIMENSION = 1024;
// The dimension limit alone would admit 1024 x 1024 points; this limit on the product stops at,
// for example, 256 x 256.
const int MAX_PATCH_VERTS = 65536;
// Explicit subdivision counts, and the grid they tessellate into.
const int MAX_PATCH_SUBDIVISIONS = 1024;
const long long MAX_PATCH_TESSELLATED_VERTS = 1 << 22;

// "export_" plus a key must stay within the 1024 bytes older tools kept.
const int MAX_EXPORT_KEY_LENGTH = 1024 - 8;

// Entities, pairs, primitives, brush sides and patch points a map and its
// export file hold together, far above a large map's. An empty brush is two
// characters and a couple of hundred bytes once read.
const int64_t MAX_MAP_ITEMS = 1 << 21;
// Vertices the explicitly subdivided patches of a map tessellate into
// together: each such patch is a couple of hundred characters, and building
// its collision took half a second and a hundred megabytes.
const int64_t MAX_MAP_TESSELLATED_VERTS = 1 << 23;

// The items taken by the map being read on this thread; none while no map
// file is read, so that entities parsed alone stay unbounded.
struct mapItems_t {
    int64_t count = 0;
    bool said = false;
    int64_t tessellated = 0;  // vertices of patches with explicit subdivisions
    bool saidTessellated = false;
};
// Set and restored by koMapItemCount alone; being per thread, it keeps maps read in parallel from
// adding to each other's totals.
thread_local mapItems_t* mapItems = nullptr;

// Starts fresh totals for one map read and puts the previous pointer back when it goes out of
// scope, also during unwinding, so a nested read does not add to the outer one. Keep it a local
// variable: mapItems points into the object, which must not move meanwhile.
class koMapItemCount {
public:
    koMapItemCount() : outer(mapItems) { mapItems = &items; }
    ~koMapItemCount() { mapItems = outer; }

private:
    mapItems_t items;
    mapItems_t* outer;
};

// Adds count to one of the map's totals; false once it passes limit, with
// the warning (file name, limit) said once a map.
bool TakeWithin(Lexer& src, int64_t count, int64_t& total, bool& said, int64_t limit, const char* warning) {
    // The total grows before it is compared, so exactly limit items still pass. Nothing is taken
    // back on refusal, so later calls fail too.
    total += count;
    if (total <= limit) {
        return true;
    }
    if (!said) {
        said = true;
        koLib::common->Warning(warning, src.GetFileName(), (long long)limit);
    }
    return false;
}

// False once the map holds more than MAX_MAP_ITEMS: what follows is left out.
bool TakeMapItems(Lexer& src, int64_t count) {
    return mapItems == nullptr ||
           TakeWithin(
               src, count, mapItems->count, mapItems->said, MAX_MAP_ITEMS,
               "%s: more than %lld entities, pairs, primitives, brush sides and patch points, the rest is "
               "left out");
}

// False once the explicitly subdivided patches of the map tessellate into
// more than MAX_MAP_TESSELLATED_VERTS: what follows is left out.
bool TakeTessellatedVerts(Lexer& src, int64_t count) {
    return mapItems == nullptr ||
           TakeWithin(src, count, mapItems->tessellated, mapItems->saidTessellated, MAX_MAP_TESSELLATED_VERTS,
                      "%s: patches subdivided into more than %lld vertices, the rest is left out");
}

bool Developer() {
    return koLib::settings.developer;
}

unsigned int FloatCRC(float f) {
    unsigned int bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// Xors the characters, each shifted left by its index modulo 4: "ab" gives 97 ^ (98 << 1) = 97 ^
// 196 = 165. The signed char cast makes bytes above 127 extend alike whether plain char is signed
// or not.
unsigned int StringCRC(const char* str) {
    unsigned int crc = 0;
    for (int i = 0; str[i] != '\0'; i++) {
        crc ^= (unsigned int)(int)(signed char)str[i] << (i & 3);
    }
    return crc;
}

// Texts that would break the quoted text form.
bool IsWritableText(const char* text) {
    return strpbrk(text, "\"\n\r") == nullptr;
}

// Passes the text by length and not as a format string, so a percent sign in a key, value or
// material stays as it is.
void WriteText(koTextBuffer* fp, const char* text) {
    fp->Write(text, (int)strlen(text));
}

// Key/value pair as "key" "value" with the given indent; written piecewise so
// that no formatting buffer limits its length.
void WritePair(koTextBuffer* fp, const char* indent, const char* key, const char* value) {
    WriteText(fp, indent);
    WriteText(fp, "\"");
    WriteText(fp, key);
    WriteText(fp, "\" \"");
    WriteText(fp, value);
    WriteText(fp, "\"\n");
}

// Run before a block is composed, so that a writer can refuse while nothing of the block is in the
// buffer. Stops at the first bad pair.
bool CheckPairs(const koDict& dict, const char* what) {
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        if (!IsWritableText(kv->GetKey()) || !IsWritableText(kv->GetValue())) {
            koLib::common->Warning(
                "%s: the pair \"%s\" holds a double quote or a line break and cannot be written", what,
                kv->GetKey().c_str());
            return false;
        }
    }
    return true;
}

bool CheckMaterial(const char* material, const char* what) {
    if (!IsWritableText(material)) {
        koLib::common->Warning(
            "%s: the material \"%s\" holds a double quote or a line break and cannot be written", what,
            material);
        return false;
    }
    return true;
}

// The version of a source: the number following "Version" on its line, 0 for
// anything else.
int ReadVersion(Lexer& src) {
    koToken token;
    if (!src.ReadTokenOnLine(&token)) {
        return 0;
    }
    if (token.type != TOKEN_NUMBER) {
        return 0;
    }
    return token.GetIntValue();
}

// Skips up to three more tokens on the current line.
void SkipTrailingTokens(Lexer& src) {
    koToken token;
    // Reading stops at the line end, so fewer trailing tokens are fine and the next side's first
    // point is not swallowed.
    for (int i = 0; i < 3; i++) {
        if (!src.ReadTokenOnLine(&token)) {
            break;
        }
    }
}

// Destroys the export entities on every exit from a merge, also when a
// syntax error unwinds through it.
class koEntityListGuard {
public:
    explicit koEntityListGuard(koList<koMapEntity*>& l) : list(l) {}
    ~koEntityListGuard() { list.DeleteContents(true); }

private:
    koList<koMapEntity*>& list;
};

// Maps names to entities without owning them. emplace leaves an existing entry alone, so the first
// entity added under a name keeps it, and Icmp makes Door_1 and door_1 the same key.
class koEntityNameIndex {
public:
    void Add(koMapEntity* ent) { byName.emplace(ent->epairs.GetText("name", ""), ent); }
    koMapEntity* Find(const char* name) const {
        const auto found = byName.find(name);
        return found != byName.end() ? found->second : nullptr;
    }

private:
    struct koNoCase {
        bool operator()(const std::string& a, const std::string& b) const {
            return koStr::Icmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, koMapEntity*, koNoCase> byName;
};

}  // namespace

//
// Texture axes
//

void ComputeAxisBase(const koVec3& normal, koVec3& texS, koVec3& texT) {
    // Components near zero become plain 0 before the angles are taken. Otherwise noise would pick
    // the direction: normal (0, 1e-8, 1) would give rotZ a quarter turn, and a negative zero in x
    // half a turn, for what is practically the face (0, 0, 1).
    koVec3 n;
    n.x = (koMath::Fabs(normal.x) < 1e-6f) ? 0.0f : normal.x;
    n.y = (koMath::Fabs(normal.y) < 1e-6f) ? 0.0f : normal.y;
    n.z = (koMath::Fabs(normal.z) < 1e-6f) ? 0.0f : normal.z;

    const float lengthSqr = n.x * n.x + n.y * n.y;
    const float horizontal = lengthSqr == 0.0f ? 0.0f : koMath::Sqrt(lengthSqr);
    // The angles are the normal's pitch and heading; texS comes out horizontal and texT
    // perpendicular to it, both in the plane of the face. For (0, 0, 1) rotY is -90 degrees and
    // rotZ 0, which gives texS (0, 1, 0) and, up to rounding, texT (1, 0, 0).
    const float rotY = -std::atan2(n.z, horizontal);
    const float rotZ = std::atan2(n.y, n.x);
    const float sinY = std::sin(rotY);
    const float cosY = std::cos(rotY);
    const float sinZ = std::sin(rotZ);
    const float cosZ = std::cos(rotZ);
    texS.Set(-sinZ, cosZ, 0.0f);
    texT.Set(-sinY * cosZ, -sinY * sinZ, -cosY);
}

// Determinant of the 3x3 matrix with rows a, b and c; AdjustOrigin solves for texture matrices
// with it.
float SarrusDet(const koVec3 a, const koVec3 b, const koVec3 c) {
    return a.x * b.y * c.z + a.z * b.x * c.y + a.y * b.z * c.x - a.z * b.y * c.x - a.y * b.x * c.z -
           a.x * b.z * c.y;
}

koMapBrushSide::koMapBrushSide() {
    plane.Set(0.0f, 0.0f, 0.0f, 0.0f);
    textureMatrix[0].Zero();
    textureMatrix[1].Zero();
    origin.Zero();
}

// Builds two vectors whose dot product with a point (x, y, z, 1) in the entity's frame gives its
// texture coordinates. The origin term makes up for planes stored relative to the entity: with
// normal (0, 0, 1), origin (64, 0, 0) and second row (0, 0.03125, 0), the second vector is
// (0.03125, 0, 0, 2), so local x 0 gets what world x 64 would.
void koMapBrushSide::GetTextureVectors(koVec4 v[2]) const {
    koVec3 texS, texT;
    ComputeAxisBase(plane.Normal(), texS, texT);
    for (int i = 0; i < 2; i++) {
        const koVec3 xyz = texS * textureMatrix[i].x + texT * textureMatrix[i].y;
        v[i].x = xyz.x;
        v[i].y = xyz.y;
        v[i].z = xyz.z;
        v[i].w = textureMatrix[i].z + origin * xyz;
    }
}

//
// Brushes
//

koMapBrush* koMapBrush::Parse(Lexer& src, const koVec3& origin, bool newFormat, int version) {
    koToken token;
    if (!src.ExpectTokenString("{")) {
        return nullptr;
    }
    // The auto pointer owns the brush until Release, so an early return or an error that unwinds
    // frees it.
    koAutoPtr<koMapBrush> brush(new koMapBrush());
    koDictFiller pairs(brush->epairs);
    for (;;) {
        if (!src.ReadToken(&token)) {
            src.Error("koMapBrush::Parse: unexpected EOF");
            return nullptr;
        }
        if (token == "}") {
            break;
        }

        // Brush pairs may come only before the first side.
        while (token != "(") {
            if (token.type != TOKEN_STRING || brush->sides.Num() > 0) {
                src.Error("koMapBrush::Parse: unexpected %s, expected ( or epair key string", token.c_str());
                return nullptr;
            }
            const koStr key = token;
            if (!src.ReadTokenOnLine(&token) || token.type != TOKEN_STRING) {
                src.Error("koMapBrush::Parse: expected epair value string not found");
                return nullptr;
            }
            pairs.Set(key, token);
            if (!TakeMapItems(src, 1)) {
                return nullptr;
            }
            if (!src.ReadToken(&token)) {
                src.Error("koMapBrush::Parse: unexpected EOF");
                return nullptr;
            }
        }
        // The parenthesis belongs to the plane or the first point, so it goes back for
        // Parse1DMatrix to read.
        src.UnreadToken(&token);

        if (!TakeMapItems(src, 1)) {
            return nullptr;
        }
        koMapBrushSide* side = new koMapBrushSide();
        brush->sides.Append(side);

        if (newFormat) {
            // Four numbers are stored from plane.a onwards, so this relies on a, b, c and d lying
            // next to each other. They are taken as already relative to the entity, unlike the
            // points of the other form.
            if (!src.Parse1DMatrix(4, &side->plane.a)) {
                src.Error("koMapBrush::Parse: unable to read brush side plane definition");
                return nullptr;
            }
        } else {
            koVec3 planepts[3];
            for (int i = 0; i < 3; i++) {
                if (!src.Parse1DMatrix(3, &planepts[i].x)) {
                    src.Error("koMapBrush::Parse: unable to read brush side plane definition");
                    return nullptr;
                }
                // Points are in world coordinates; taking the origin off puts the plane in the
                // entity's frame, so x 100 under origin x 64 becomes 36.
                planepts[i] -= origin;
            }
            side->plane.SetFromPoints(planepts[0], planepts[1], planepts[2]);
        }

        // Six numbers fill both rows from the first one's x, which needs the two vectors to lie
        // one after the other in memory.
        if (!src.Parse2DMatrix(2, 3, &side->textureMatrix[0].x)) {
            src.Error("koMapBrush::Parse: unable to read brush side texture matrix");
            return nullptr;
        }
        side->origin = origin;

        if (!src.ReadTokenOnLine(&token)) {
            src.Error("koMapBrush::Parse: unable to read brush side material");
            return nullptr;
        }
        // Sources below version 2 name materials without their folder: stone/wall becomes
        // textures/stone/wall.
        if (version < 2) {
            side->material = "textures/" + token;
        } else {
            side->material = token;
        }
        if (koMapFile::materialLookup != nullptr) {
            koMapFile::materialLookup(side->material.c_str());
        }
        // Up to version 2 more tokens may follow the material; left unread, they would be taken
        // for the start of the next side.
        if (version <= 2) {
            SkipTrailingTokens(src);
        }
    }
    // The brace that ended the loop closed the inner block; this one closes the primitive.
    if (!src.ExpectTokenString("}")) {
        return nullptr;
    }
    return brush.Release();
}

// Reads a brush that has no keyword and no inner block, so a single closing brace ends it. Each
// side is three points, a material, five numbers and up to three further tokens.
koMapBrush* koMapBrush::ParseM5(Lexer& src, const koVec3& origin) {
    koToken token;
    koAutoPtr<koMapBrush> brush(new koMapBrush());
    for (;;) {
        if (src.CheckTokenString("}")) {
            break;
        }
        if (!TakeMapItems(src, 1)) {
            return nullptr;
        }
        koMapBrushSide* side = new koMapBrushSide();
        brush->sides.Append(side);

        koVec3 planepts[3];
        for (int i = 0; i < 3; i++) {
            if (!src.Parse1DMatrix(3, &planepts[i].x)) {
                src.Error("koMapBrush::ParseM5: unable to read brush side plane definition");
                return nullptr;
            }
            planepts[i] -= origin;
        }
        side->plane.SetFromPoints(planepts[0], planepts[1], planepts[2]);

        if (!src.ReadTokenOnLine(&token)) {
            src.Error("koMapBrush::ParseM5: unable to read brush side material");
            return nullptr;
        }
        side->material = "textures/" + token;

        // Shifts, rotation and scales are read and replaced by a fixed scale.
        src.ParseInt();
        src.ParseInt();
        src.ParseInt();
        src.ParseFloat();
        src.ParseFloat();
        // 0.03125 is 1/32, so a texture coordinate grows by 1 every 32 units along its axis.
        side->textureMatrix[0].Set(0.03125f, 0.0f, 0.0f);
        side->textureMatrix[1].Set(0.0f, 0.03125f, 0.0f);
        side->origin = origin;

        SkipTrailingTokens(src);
    }
    return brush.Release();
}

// Both checks come before the first write, so a refused brush adds nothing to the buffer. The
// origin is unused because planes go out in the relative four-number form, which Parse stores
// unchanged.
bool koMapBrush::Write(koTextBuffer* fp, int primitiveNum, const koVec3& /*origin*/) const {
    if (!CheckPairs(epairs, "koMapBrush::Write")) {
        return false;
    }
    for (int i = 0; i < sides.Num(); i++) {
        if (!CheckMaterial(sides[i]->material, "koMapBrush::Write")) {
            return false;
        }
    }
    fp->WriteFloatString("// primitive %d\n{\n brushDef3\n {\n", primitiveNum);
    for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
        const koKeyValue* kv = epairs.GetKeyVal(i);
        WritePair(fp, "  ", kv->GetKey(), kv->GetValue());
    }
    for (int i = 0; i < sides.Num(); i++) {
        const koMapBrushSide* side = sides[i];
        fp->WriteFloatString("  ( %f %f %f %f ) ", side->plane[0], side->plane[1], side->plane[2],
                             side->plane[3]);
        fp->WriteFloatString("( ( %f %f %f ) ( %f %f %f ) ) \"", side->textureMatrix[0][0],
                             side->textureMatrix[0][1], side->textureMatrix[0][2], side->textureMatrix[1][0],
                             side->textureMatrix[1][1], side->textureMatrix[1][2]);
        WriteText(fp, side->material);
        WriteText(fp, "\"\n");
    }
    fp->WriteFloatString(" }\n}\n");
    return true;
}

// Folds plane numbers and materials together with xor, so the order of the sides does not matter.
// Texture matrices and pairs do not enter: changing just those leaves the value as it was.
unsigned int koMapBrush::GetGeometryCRC() const {
    unsigned int crc = 0;
    for (int i = 0; i < sides.Num(); i++) {
        const koMapBrushSide* side = sides[i];
        for (int j = 0; j < 4; j++) {
            crc ^= FloatCRC(side->plane[j]);
        }
        crc ^= StringCRC(side->material);
    }
    return crc;
}

void koMapBrush::AdjustOrigin(koVec3& delta) {
    for (int i = 0; i < sides.Num(); i++) {
        koMapBrushSide* side = sides[i];
        // A plane moved by delta has its d reduced by normal * delta: a face at x 10 with normal
        // (1, 0, 0) has d -10, and delta (64, 0, 0) makes that -74, the face at x 74.
        side->plane.d -= side->plane.Normal() * delta;

        // Keep the texture where it was on the moved face: the coordinates
        // the old matrix gave to the axis points (0,0), (1,0) and (0,1) are
        // given by the new one to the moved points.
        koVec3 texS, texT;
        ComputeAxisBase(side->plane.Normal(), texS, texT);
        const float X = texS * delta;
        const float Y = texT * delta;
        const koVec3 r0(X, Y, 1.0f);
        const koVec3 r1(X + 1.0f, Y, 1.0f);
        const koVec3 r2(X, Y + 1.0f, 1.0f);
        // The three rows form a unit right triangle, so det is 1 apart from rounding; the test
        // guards the divisions should a very large delta round it to 0.
        const float det = SarrusDet(r0, r1, r2);
        if (det == 0.0f) {
            continue;
        }
        for (int k = 0; k < 2; k++) {
            // Cramer's rule: d0, d1 and d2 are each the determinant with one column replaced by
            // rhs. In effect x and y stay and z becomes z - x*X - y*Y, so (0.03125, 0, 0) with X
            // 64 turns into (0.03125, 0, -2). side->origin stays as it is, since z alone takes up
            // the move.
            const koVec3 m = side->textureMatrix[k];
            const koVec3 rhs(m.z, m.x + m.z, m.y + m.z);
            const float d0 =
                SarrusDet(koVec3(rhs.x, Y, 1.0f), koVec3(rhs.y, Y, 1.0f), koVec3(rhs.z, Y + 1.0f, 1.0f));
            const float d1 =
                SarrusDet(koVec3(X, rhs.x, 1.0f), koVec3(X + 1.0f, rhs.y, 1.0f), koVec3(X, rhs.z, 1.0f));
            const float d2 =
                SarrusDet(koVec3(X, Y, rhs.x), koVec3(X + 1.0f, Y, rhs.y), koVec3(X, Y + 1.0f, rhs.z));
            side->textureMatrix[k].Set(d0 / det, d1 / det, d2 / det);
        }
    }
}

//
// Patches
//

koMapPatch::koMapPatch() : horizontalSubdivisions(0), verticalSubdivisions(0), explicitSubdivisions(false) {
    type = TYPE_PATCH;
}

koMapPatch::koMapPatch(int maxPatchWidth, int maxPatchHeight)
    : koSurface_Patch(maxPatchWidth, maxPatchHeight),
      horizontalSubdivisions(0),
      verticalSubdivisions(0),
      explicitSubdivisions(false) {
    type = TYPE_PATCH;
}

// Reads one patch after the caller has consumed the opening brace and the keyword. The size and
// subdivision header is checked and charged to the map's totals before the grid is allocated, and
// both closing braces are consumed at the end.
koMapPatch* koMapPatch::Parse(Lexer& src, const koVec3& origin, bool patchDef3, int version) {
    if (!src.ExpectTokenString("{")) {
        return nullptr;
    }
    koToken token;
    if (!src.ReadToken(&token)) {
        src.Error("koMapPatch::Parse: unexpected EOF");
        return nullptr;
    }

    float info[7];
    if (patchDef3) {
        if (!src.Parse1DMatrix(7, info)) {
            src.Error("koMapPatch::Parse: unable to Parse patchDef3 info");
            return nullptr;
        }
    } else {
        if (!src.Parse1DMatrix(5, info)) {
            src.Error("koMapPatch::Parse: unable to parse patchDef2 info");
            return nullptr;
        }
    }

    // The grid is sized from the file: check it before allocating anything.
    // A size below 1 is refused by SetSize.
    if (!(info[0] <= (float)MAX_PATCH_DIMENSION) || !(info[1] <= (float)MAX_PATCH_DIMENSION) ||
        (info[0] >= 1.0f && info[1] >= 1.0f && (long long)info[0] * (long long)info[1] > MAX_PATCH_VERTS)) {
        // NaN fails the negated comparisons and lands here, as does 300 x 300: each dimension is
        // allowed, but 90000 points exceed 65536.
        src.Error("koMapPatch::Parse: invalid patch size %g x %g", info[0], info[1]);
        return nullptr;
    }
    if (info[0] < 1.0f || info[1] < 1.0f) {
        // The clamp to -1 keeps a huge negative number from overflowing the conversion to int. The
        // constructor gets at least 0, while SetSize is handed the size it has to refuse.
        const int w = (int)std::max(info[0], -1.0f);
        const int h = (int)std::max(info[1], -1.0f);
        koMapPatch tooSmall(std::max(w, 0), std::max(h, 0));
        tooSmall.SetSize(w, h);
        return nullptr;
    }
    const int width = (int)info[0];
    const int height = (int)info[1];
    // Charged before the grid exists, so a map past its limit costs no memory for it; a 9 x 5
    // patch counts 45, besides the 1 its entity charged.
    if (!TakeMapItems(src, (int64_t)width * height)) {
        return nullptr;
    }
    int horzSub = 0;
    int vertSub = 0;
    if (patchDef3) {
        if (!(info[2] >= 0.0f && info[2] <= (float)MAX_PATCH_SUBDIVISIONS) ||
            !(info[3] >= 0.0f && info[3] <= (float)MAX_PATCH_SUBDIVISIONS)) {
            src.Error("koMapPatch::Parse: invalid patch subdivisions %g x %g", info[2], info[3]);
            return nullptr;
        }
        horzSub = (int)info[2];
        vertSub = (int)info[3];
        // Two spans of the control grid make one curve, cut into the given number of steps, with 0
        // counted as 1. A 9 x 5 patch with counts 4 and 8 gives 4 * 4 + 1 = 17 by 2 * 8 + 1 = 17,
        // or 289 vertices. long long keeps the product from overflowing before the test.
        const long long outWidth = (long long)((width - 1) / 2) * (horzSub > 0 ? horzSub : 1) + 1;
        const long long outHeight = (long long)((height - 1) / 2) * (vertSub > 0 ? vertSub : 1) + 1;
        if (outWidth * outHeight > MAX_PATCH_TESSELLATED_VERTS) {
            src.Error("koMapPatch::Parse: invalid patch subdivisions %g x %g", info[2], info[3]);
            return nullptr;
        }
        if (!TakeTessellatedVerts(src, outWidth * outHeight)) {
            return nullptr;
        }
    }

    koAutoPtr<koMapPatch> patch(new koMapPatch(width, height));
    patch->SetSize(width, height);
    if (version < 2) {
        patch->material = "textures/" + token;
    } else {
        patch->material = token;
    }
    if (patchDef3) {
        patch->horizontalSubdivisions = horzSub;
        patch->verticalSubdivisions = vertSub;
        patch->explicitSubdivisions = true;
    }

    if (!src.ExpectTokenString("(")) {
        src.Error("koMapPatch::Parse: bad patch vertex data");
        return nullptr;
    }
    for (int i = 0; i < width; i++) {
        if (!src.ExpectTokenString("(")) {
            src.Error("koMapPatch::Parse: bad vertex row data");
            return nullptr;
        }
        for (int j = 0; j < height; j++) {
            float v[5];
            if (!src.Parse1DMatrix(5, v)) {
                src.Error("koMapPatch::Parse: bad vertex column data");
                return nullptr;
            }
            // The file lists points column by column while verts holds them row by row: in a patch
            // 3 wide, column 1 of row 2 goes to index 1 + 2 * 3 = 7.
            koDrawVert& vert = patch->verts[i + j * width];
            vert.position.Set(v[0] - origin.x, v[1] - origin.y, v[2] - origin.z);
            vert.texCoord.Set(v[3], v[4]);
        }
        if (!src.ExpectTokenString(")")) {
            src.Error("koMapPatch::Parse: unable to parse patch control points");
            return nullptr;
        }
    }
    if (!src.ExpectTokenString(")") || !src.ExpectTokenString("}") || !src.ExpectTokenString("}")) {
        src.Error("koMapPatch::Parse: unable to parse patch control points, no closure");
        return nullptr;
    }
    return patch.Release();
}

// explicitSubdivisions picks the form, so a patch read back by Parse keeps its kind. The origin is
// added because Parse takes it off again.
bool koMapPatch::Write(koTextBuffer* fp, int primitiveNum, const koVec3& origin) const {
    if (!CheckMaterial(material, "koMapPatch::Write")) {
        return false;
    }
    if (explicitSubdivisions) {
        fp->WriteFloatString("// primitive %d\n{\n patchDef3\n {\n", primitiveNum);
        WriteText(fp, "  \"");
        WriteText(fp, material);
        fp->WriteFloatString("\"\n  ( %d %d %d %d 0 0 0 )\n", GetWidth(), GetHeight(), horizontalSubdivisions,
                             verticalSubdivisions);
    } else {
        fp->WriteFloatString("// primitive %d\n{\n patchDef2\n {\n", primitiveNum);
        WriteText(fp, "  \"");
        WriteText(fp, material);
        fp->WriteFloatString("\"\n  ( %d %d 0 0 0 )\n", GetWidth(), GetHeight());
    }
    fp->WriteFloatString("  (\n");
    for (int i = 0; i < GetWidth(); i++) {
        fp->WriteFloatString("   ( ");
        for (int j = 0; j < GetHeight(); j++) {
            const koDrawVert& v = verts[j * GetWidth() + i];
            fp->WriteFloatString(" ( %f %f %f %f %f )", v.position.x + origin.x, v.position.y + origin.y,
                                 v.position.z + origin.z, v.texCoord.x, v.texCoord.y);
        }
        fp->WriteFloatString(" )\n");
    }
    fp->WriteFloatString("  )\n }\n}\n");
    return true;
}

// Takes positions relative to the entity, the material and the subdivision counts; texture
// coordinates do not enter, so changing just those keeps the value.
unsigned int koMapPatch::GetGeometryCRC() const {
    unsigned int crc = (unsigned int)horizontalSubdivisions ^ (unsigned int)verticalSubdivisions;
    for (int i = 0; i < GetWidth(); i++) {
        for (int j = 0; j < GetHeight(); j++) {
            const koVec3& p = verts[j * GetWidth() + i].position;
            crc ^= FloatCRC(p.x);
            crc ^= FloatCRC(p.y);
            crc ^= FloatCRC(p.z);
        }
    }
    crc ^= StringCRC(material);
    return crc;
}

// True when each coordinate lies within 131072 units of 0, bounds included. Positions are tested
// as stored; the entity's origin is not added.
bool koMapPatch::InsideWorld() const {
    const float maxWorldCoord = 128.0f * 1024.0f;
    for (int i = 0; i < GetWidth() * GetHeight(); i++) {
        const koVec3& p = verts[i].position;
        for (int k = 0; k < 3; k++) {
            // NaN fails the test too
            if (!(p[k] >= -maxWorldCoord && p[k] <= maxWorldCoord)) {
                return false;
            }
        }
    }
    return true;
}

// Texture coordinates are stored per point, so the texture moves along and needs no correction
// like the one for brush sides.
void koMapPatch::AdjustOrigin(koVec3& delta) {
    for (int i = 0; i < verts.Num(); i++) {
        verts[i].position += delta;
    }
}

//
// Entities
//

koMapEntity* koMapEntity::Parse(Lexer& src, bool worldSpawn, int version) {
    koToken token;
    if (!src.ReadToken(&token)) {
        // A null without an error is the ordinary end of the file.
        return nullptr;
    }
    if (token != "{") {
        src.Error("koMapEntity::Parse: { not found, found %s", token.c_str());
        return nullptr;
    }

    if (!TakeMapItems(src, 1)) {
        return nullptr;
    }
    koAutoPtr<koMapEntity> mapEnt(new koMapEntity());
    if (worldSpawn) {
        // Reserves room at once for a map's first entity, which saves growing the list in small
        // steps; worldSpawn has no other effect here.
        mapEnt->primitives.Resize(1024, 256);
    }

    // Applied while primitives are read, so an origin pair has to precede them in the text; one
    // that follows changes the pair but not the geometry already parsed.
    koVec3 origin = vec3_origin;
    bool worldent = false;
    koDictFiller pairs(mapEnt->epairs);
    for (;;) {
        if (!src.ReadToken(&token)) {
            src.Error("koMapEntity::Parse: EOF without closing brace");
            return nullptr;
        }
        if (token == "}") {
            break;
        }
        if (token == "{") {
            if (!src.ReadToken(&token)) {
                src.Error("koMapEntity::Parse: unexpected EOF");
                return nullptr;
            }
            // Coordinates in the world entity are final, so an origin pair there must not shift
            // them.
            if (worldent) {
                origin.Zero();
            }
            koMapPrimitive* mapPrim;
            if (!TakeMapItems(src, 1)) {
                return nullptr;
            }
            if (token.Icmpn("brush", 5) == 0) {
                // brushDef2 and brushDef3 give each plane as four numbers; another word starting
                // with brush, such as brushDef, means three points per side.
                const bool newFormat = token.Icmp("brushDef2") == 0 || token.Icmp("brushDef3") == 0;
                mapPrim = koMapBrush::Parse(src, origin, newFormat, version);
            } else if (token.Icmpn("patch", 5) == 0) {
                mapPrim = koMapPatch::Parse(src, origin, token.Icmp("patchDef3") == 0, version);
            } else {
                // Without a keyword the token is already the start of the first side, so it goes
                // back before ParseM5 reads.
                src.UnreadToken(&token);
                mapPrim = koMapBrush::ParseM5(src, origin);
            }
            if (mapPrim == nullptr) {
                return nullptr;
            }
            mapEnt->AddPrimitive(mapPrim);
            continue;
        }

        // A pair: its value is the next token only when it is on the same line.
        koStr key = token;
        koStr value;
        if (src.ReadTokenOnLine(&token)) {
            value = token;
        }
        key.StripTrailingWhitespace();
        value.StripTrailingWhitespace();
        pairs.Set(key, value);
        if (!TakeMapItems(src, 1)) {
            return nullptr;
        }

        if (key.Icmp("origin") == 0) {
            // Numbers missing from the text stay 0, so "64 32" gives (64, 32, 0).
            double v1 = 0.0, v2 = 0.0, v3 = 0.0;
            sscanf(value.c_str(), "%lf %lf %lf", &v1, &v2, &v3);
            origin.Set((float)v1, (float)v2, (float)v3);
        } else if (key.Icmp("classname") == 0 && value.Icmp("worldspawn") == 0) {
            worldent = true;
        }
    }
    return mapEnt.Release();
}

// Puts pairs ahead of primitives, the order Parse needs to know the origin in time. On false the
// buffer may hold part of the entity, so the caller has to drop the whole text, as
// koMapFile::Write does.
bool koMapEntity::Write(koTextBuffer* fp, int entityNum) const {
    if (!CheckPairs(epairs, "koMapEntity::Write")) {
        return false;
    }
    fp->WriteFloatString("// entity %d\n{\n", entityNum);
    for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
        const koKeyValue* kv = epairs.GetKeyVal(i);
        WritePair(fp, "", kv->GetKey(), kv->GetValue());
    }

    // Patches are written with the origin the reader takes off again: none
    // in the world entity, whose origin never applies to its primitives.
    koVec3 origin;
    epairs.GetVector("origin", "0 0 0", origin);
    if (koStr::Icmp(epairs.GetText("classname", ""), "worldspawn") == 0) {
        origin.Zero();
    }

    for (int j = 0; j < primitives.Num(); j++) {
        const koMapPrimitive* mapPrim = primitives[j];
        switch (mapPrim->GetType()) {
            case koMapPrimitive::TYPE_BRUSH:
                if (!static_cast<const koMapBrush*>(mapPrim)->Write(fp, j, origin)) {
                    return false;
                }
                break;
            case koMapPrimitive::TYPE_PATCH:
                if (!static_cast<const koMapPatch*>(mapPrim)->Write(fp, j, origin)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    fp->WriteFloatString("}\n");
    return true;
}

// Each brush and patch is mixed with the checksum of the model key; an entity without primitives
// yields 0 whatever its model.
unsigned int koMapEntity::GetGeometryCRC() const {
    const unsigned int modelCRC = StringCRC(epairs.GetText("model", ""));
    unsigned int crc = 0;
    for (int i = 0; i < primitives.Num(); i++) {
        const koMapPrimitive* mapPrim = primitives[i];
        switch (mapPrim->GetType()) {
            case koMapPrimitive::TYPE_BRUSH:
                crc ^= static_cast<const koMapBrush*>(mapPrim)->GetGeometryCRC() ^ modelCRC;
                break;
            case koMapPrimitive::TYPE_PATCH:
                crc ^= static_cast<const koMapPatch*>(mapPrim)->GetGeometryCRC() ^ modelCRC;
                break;
            default:
                break;
        }
    }
    return crc;
}

void koMapEntity::RemovePrimitiveData() {
    primitives.DeleteContents(true);
}

//
// Map files
//

void (*koMapFile::materialLookup)(const char* name) = nullptr;

koMapFile::koMapFile()
    : version(CURRENT_MAP_VERSION),
      fileTime(0),
      geometryCRC(0),
      entities(256),
      hasPrimitiveData(false),
      exportEntities(16),
      hasExportEntities(false),
      hasFuncGroups(false),
      resolved(false) {
    entities.Resize(1024, 256);
}

koMapFile::~koMapFile() {
    entities.DeleteContents(true);
    exportEntities.DeleteContents(true);
    if (Developer()) {
        koLib::common->Printf("^2done with .map file ^0%s\n", name.c_str());
    }
}

// Loads the region file if wanted and present, else the map. When neither loads, it returns false
// and the entities of an earlier parse stay, although name has already changed and
// hasPrimitiveData is off.
bool koMapFile::Parse(const char* fileName, bool ignoreRegion, bool osPath) {
    koAutoPtr<Lexer> src(LexerFactory::MakeLexer(MAP_LEXER_FLAGS));
    // the export file merged into the map counts with it
    koMapItemCount items;

    name = fileName;
    name.StripFileExtension();
    hasPrimitiveData = false;

    if (!ignoreRegion) {
        const koStr regionName = name + ".reg";
        src->LoadFile(regionName, osPath);
    }
    if (!src->IsLoaded()) {
        const koStr mapName = name + ".map";
        if (!src->LoadFile(mapName, osPath)) {
            return false;
        }
    }

    // Assumed until a Version line says otherwise, as a source may start straight with its first
    // entity.
    version = OLD_MAP_VERSION;
    fileTime = (unsigned int)src->GetFileTime();
    entities.DeleteContents(true);

    if (src->CheckTokenString("Version")) {
        version = ReadVersion(*src);
    }

    for (;;) {
        // Reading stops at the first null, whether from the end of the file or a passed limit;
        // entities completed before it are kept and the result is still true.
        koMapEntity* mapEnt = koMapEntity::Parse(*src, entities.Num() == 0, version);
        if (mapEnt == nullptr) {
            break;
        }
        if (!hasFuncGroups && koStr::Icmp(mapEnt->epairs.GetText("classname", ""), "func_group") == 0) {
            hasFuncGroups = true;
        }
        entities.Append(mapEnt);
    }

    // The merge adds, changes and removes entities, so the checksum has to come after it. The
    // result is ignored because a map need not have an export file.
    ParseExport(fileName, osPath);
    SetGeometryCRC();

    if (Developer()) {
        koLib::common->Printf("^2loaded .map file ^0%s\n", fileName);
    }
    resolved = false;
    hasPrimitiveData = true;
    return true;
}

bool koMapFile::Write(const char* fileName, const char* extension, bool fromBasePath, bool exportOnly) {
    koStr qpath = fileName;
    qpath.SetFileExtension(extension);
    koLib::common->Printf("writing %s...\n", qpath.c_str());

    // The whole text is composed first, so a refused text leaves the target
    // untouched and the write to disk is one checked block.
    koTextBuffer text;
    text.WriteFloatString("Version %d\n", CURRENT_MAP_VERSION);
    bool funcGroupsWritten = false;
    for (int i = 0; i < entities.Num(); i++) {
        const koMapEntity* ent = entities[i];
        if (exportOnly) {
            // Accepts any nonzero mark: 1, and the 2 that a merge sets.
            if (ent->epairs.GetInt("export", "0") == 0) {
                continue;
            }
        } else if (koStr::Icmp(ent->epairs.GetText("classname", ""), "func_group") == 0) {
            funcGroupsWritten = true;
        }
        if (!ent->Write(&text, i)) {
            return false;
        }
    }

    // Written beside the target and renamed over it, so the old map is never
    // left half overwritten.
    koReplacingFile out =
        fromBasePath ? koReplacingFile(qpath.c_str(), "fs_cdpath") : koReplacingFile(qpath.c_str());
    if (out.File() == nullptr) {
        koLib::common->Warning("Couldn't open %s\n", qpath.c_str());
        return false;
    }
    out.File()->Write(text.GetDataPtr(), text.Length());
    if (!out.CommitOrWarn()) {
        return false;
    }

    if (hasFuncGroups && !funcGroupsWritten && Developer()) {
        koLib::common->Warning(
            "^5Did not find any ^2func_groups^0 during save, but there were ^2func_groups^0 found during "
            "loading.  "
            "Was this intended?\n");
    }
    return true;
}

// Gives entities marked 1 copies of their pairs under export_ names, then writes the marked
// entities out. ParseExport later compares against these copies to tell which side changed a
// value.
bool koMapFile::WriteExport(const char* fileName, bool fromBasePath) {
    for (int i = 0; i < entities.Num(); i++) {
        koMapEntity* ent = entities[i];
        if (ent->epairs.GetInt("export", "0") != 1) {
            continue;
        }
        // Snapshot every key's value at its first export.
        koDict snapshot;
        // The copies gather in a separate dictionary, because adding to epairs here would change
        // the pairs being walked.
        for (int j = 0; j < ent->epairs.GetNumKeyVals(); j++) {
            const koKeyValue* kv = ent->epairs.GetKeyVal(j);
            if (kv->GetKey().Cmpn("export_", 7) == 0) {
                continue;
            }
            // The limit is 1016: with 7 characters of prefix and a terminator that makes 1024. A
            // longer key gets no copy but is still written under its own name, and a merge then
            // keeps the map's value if it has one.
            if (kv->GetKey().Length() > MAX_EXPORT_KEY_LENGTH) {
                koLib::common->Warning("koMapFile::WriteExport: key \"%.32s...\" is too long to export",
                                       kv->GetKey().c_str());
                continue;
            }
            const koStr exportKey = "export_" + kv->GetKey();
            // An existing copy stays, so later comparisons reach back to the first export and not
            // the latest.
            if (ent->epairs.FindKey(exportKey) == nullptr) {
                snapshot.Set(exportKey, kv->GetValue());
            }
        }
        ent->epairs.Copy(snapshot);
    }
    return Write(fileName, "export", fromBasePath, true);
}

// Merges the export file into entities, or returns false and leaves them alone when it cannot be
// loaded. Entities are matched by name, then by the name they had when exported; new ones are
// adopted, and marked ones the file no longer holds are removed.
bool koMapFile::ParseExport(const char* fileName, bool osPath) {
    koAutoPtr<Lexer> src(LexerFactory::MakeLexer(MAP_LEXER_FLAGS));
    hasExportEntities = false;

    koStr exportName = fileName;
    exportName.SetFileExtension("export");
    if (!src->LoadFile(exportName, osPath)) {
        return false;
    }

    version = OLD_MAP_VERSION;
    fileTime = (unsigned int)src->GetFileTime();
    exportEntities.DeleteContents(true);
    koEntityListGuard guard(exportEntities);

    if (src->CheckTokenString("Version")) {
        version = ReadVersion(*src);
    }
    for (;;) {
        koMapEntity* mapEnt = koMapEntity::Parse(*src, false, version);
        if (mapEnt == nullptr) {
            break;
        }
        exportEntities.Append(mapEnt);
    }
    if (exportEntities.Num() > 0) {
        hasExportEntities = true;
    }

    // Each export entity looks its name up among all the map's: found in an
    // ordered index, the first of each name as FindEntity would.
    koEntityNameIndex named;
    for (int i = 0; i < entities.Num(); i++) {
        named.Add(entities[i]);
    }
    int added = 0;
    int merged = 0;
    int notMerged = 0;
    int removed = 0;
    for (int i = 0; i < exportEntities.Num();) {
        koMapEntity* exportEnt = exportEntities[i];
        koMapEntity* mapEnt = named.Find(exportEnt->epairs.GetText("name", ""));
        if (mapEnt == nullptr) {
            // A renamed entity still carries its old name in export_name: door_1 renamed to door_2
            // is found through door_1. If that fails too, the map no longer has the entity under
            // that name, and it is counted but not brought back.
            const koKeyValue* exportName = exportEnt->epairs.FindKey("export_name");
            if (exportName != nullptr && exportEnt->epairs.GetInt("original", "0") == 0) {
                mapEnt = named.Find(exportName->GetValue());
                if (mapEnt == nullptr) {
                    notMerged++;
                    i++;
                    continue;
                }
            } else {
                // New in the export, so the entity itself joins the map. The merged mark keeps the
                // removal pass further down from taking it out, and indexing its name lets a later
                // export entity find it.
                exportEnt->epairs.Set("export", va("%i", 2));
                exportEnt->epairs.Set("merged", va("%i", 1));
                exportEnt->epairs.Set("original", va("%i", 0));
                entities.Append(exportEnt);
                named.Add(exportEnt);
                // now the map's; left as a hole, as closing each up moved all after it
                exportEntities[i] = nullptr;
                added++;
                i++;
                continue;
            }
        }

        mapEnt->epairs.Set("export", va("%i", 2));
        mapEnt->epairs.Set("merged", va("%i", 1));
        for (int j = 0; j < exportEnt->epairs.GetNumKeyVals(); j++) {
            const koKeyValue* kv = exportEnt->epairs.GetKeyVal(j);
            if (kv->GetKey().Cmpn("export_", 7) == 0) {
                mapEnt->epairs.Set(kv->GetKey(), kv->GetValue());
                continue;
            }
            // Three-way: take the exported value only when the export changed
            // the key and the map has not changed it since the export.
            const koStr exportKey = "export_" + kv->GetKey();
            const koKeyValue* snapshot = exportEnt->epairs.FindKey(exportKey);
            const koKeyValue* current = mapEnt->epairs.FindKey(kv->GetKey());
            // For a key exported as 300 and changed to 500 in the export file, a map still at 300
            // takes 500, while a map at 400 keeps 400. A key that neither the copy nor the map
            // knows is added; with just one of the two missing, the map is left as it is. Keys
            // gone from the export file stay in the map.
            if (snapshot != nullptr && current != nullptr) {
                if (kv->GetValue().Cmp(snapshot->GetValue()) != 0 &&
                    current->GetValue().Cmp(snapshot->GetValue()) == 0) {
                    mapEnt->epairs.Set(kv->GetKey(), kv->GetValue());
                }
            } else if (snapshot == nullptr && current == nullptr) {
                mapEnt->epairs.Set(kv->GetKey(), kv->GetValue());
            }
        }
        merged++;
        i++;
    }

    // Exported entities missing from the export file were deleted there.
    // The rest move down in one pass.
    int kept = 0;
    for (int j = 0; j < entities.Num(); j++) {
        koMapEntity* mapEnt = entities[j];
        if (mapEnt->epairs.GetInt("export", "0") != 0) {
            // The merged pair serves this pass alone: it shields an entity from removal and is
            // deleted from it right after.
            if (mapEnt->epairs.GetInt("merged", "0") == 0) {
                delete mapEnt;
                removed++;
                continue;
            }
            mapEnt->epairs.Delete("merged");
        }
        entities[kept++] = mapEnt;
    }
    // Slots from kept on still hold pointers that were moved down or deleted; cutting the count
    // keeps them from being destroyed a second time.
    entities.SetNum(kept, false);

    koLib::common->Printf("Export Merge: %d added, %d merged, %d not merged, %d removed\n", added, merged,
                          notMerged, removed);
    return true;
}

bool koMapFile::NeedsReload() {
    if (name.Length() == 0) {
        return true;
    }
    // The source that a parse would read: the region file first, then the map.
    static const char* const extensions[] = {".reg", ".map"};
    for (const char* ext : extensions) {
        const koStr path = name + ext;
        int64_t time = 0;
        // The null buffer means that only size and time are wanted, and the first file found with
        // any content decides.
        if (koLib::fileSystem->ReadFile(path, nullptr, &time) > 0) {
            return (int64_t)fileTime < time;
        }
    }
    return true;
}

int koMapFile::AddEntity(koMapEntity* mapEnt) {
    return entities.Append(mapEnt);
}

koMapEntity* koMapFile::FindEntity(const char* entityName) {
    for (int i = 0; i < entities.Num(); i++) {
        koMapEntity* ent = entities[i];
        if (koStr::Icmp(ent->epairs.GetText("name", ""), entityName) == 0) {
            return ent;
        }
    }
    return nullptr;
}

void koMapFile::RemoveEntity(koMapEntity* mapEnt) {
    if (mapEnt == nullptr) {
        return;
    }
    // Leaves the list before it is destroyed, so the list holds no dead pointer; the caller's own
    // pointer is dead afterwards.
    entities.Remove(mapEnt);
    delete mapEnt;
}

void koMapFile::RemoveEntities(const char* classname) {
    // Starts at index 0, so the world entity goes too if its class matches; Resolve passes 1 to
    // RemoveEntitiesFrom to spare it.
    RemoveEntitiesFrom(classname, 0);
}

void koMapFile::RemoveEntitiesFrom(const char* classname, int first) {
    for (int i = first; i < entities.Num();) {
        koMapEntity* ent = entities[i];
        if (koStr::Icmp(ent->epairs.GetText("classname", ""), classname) == 0) {
            // The next entity slides into slot i, so i advances only when nothing is removed.
            entities.RemoveIndex(i);
            delete ent;
        } else {
            i++;
        }
    }
}

void koMapFile::RemoveAllEntities() {
    entities.DeleteContents(true);
    hasPrimitiveData = false;
}

void koMapFile::RemovePrimitiveData() {
    for (int i = 0; i < entities.Num(); i++) {
        // Pairs and geometryCRC stay, so the checksum still describes the geometry as it was;
        // Resolve does nothing from here on.
        entities[i]->RemovePrimitiveData();
    }
    hasPrimitiveData = false;
    if (Developer()) {
        koLib::common->Printf("^2Removed all primitive data from ^0%s\n", name.c_str());
    }
}

void koMapFile::SetGeometryCRC() {
    // Starting from 0 matters: xoring onto the previous value would cancel an unchanged map to 0.
    geometryCRC = 0;
    for (int i = 0; i < entities.Num(); i++) {
        geometryCRC ^= entities[i]->GetGeometryCRC();
    }
}

// Carries out what the world entity's pairs ask for: class removal, then material override, then
// forced names, and last the folding of func_groups into the world. Without primitive data it
// returns at once and resolved stays as it was.
void koMapFile::Resolve() {
    if (!hasPrimitiveData) {
        return;
    }
    if (entities.Num() > 0) {
        koMapEntity* world = entities[0];

        // The class names are copied out first: removing entities never
        // touches the world entity or the pairs being walked.
        koList<koStr> removeClasses;
        // Matching by prefix allows several such pairs, for example removeEntities1 and
        // removeEntities2, each naming one class.
        for (const koKeyValue* kv = world->epairs.MatchPrefix("removeEntities"); kv != nullptr;
             kv = world->epairs.MatchPrefix("removeEntities", kv)) {
            removeClasses.Append(kv->GetValue());
        }
        for (int i = 0; i < removeClasses.Num(); i++) {
            RemoveEntitiesFrom(removeClasses[i], 1);
        }

        const koKeyValue* overrideMaterial = world->epairs.FindKey("overrideMaterial");
        if (overrideMaterial != nullptr) {
            const koStr material = overrideMaterial->GetValue();
            for (int i = 0; i < entities.Num(); i++) {
                koMapEntity* ent = entities[i];
                for (int j = 0; j < ent->GetNumPrimitives(); j++) {
                    koMapPrimitive* mapPrim = ent->GetPrimitive(j);
                    if (mapPrim->GetType() == koMapPrimitive::TYPE_BRUSH) {
                        koMapBrush* brush = static_cast<koMapBrush*>(mapPrim);
                        for (int k = 0; k < brush->GetNumSides(); k++) {
                            brush->GetSide(k)->SetMaterial(material);
                        }
                    } else if (mapPrim->GetType() == koMapPrimitive::TYPE_PATCH) {
                        static_cast<koMapPatch*>(mapPrim)->SetMaterial(material);
                    }
                }
            }
        }

        if (world->epairs.GetInt("forceEntityNames", "0") != 0) {
            for (int i = 1; i < entities.Num(); i++) {
                koMapEntity* ent = entities[i];
                if (ent->epairs.FindKey("name") == nullptr) {
                    // The number is the index after the removals above: an unnamed light at index
                    // 5 becomes light5, and one without a class name forcedName5.
                    ent->epairs.Set("name", va("%s%d", ent->epairs.GetText("classname", "forcedName"), i));
                }
            }
        }

        // func_group primitives move into the world entity's frame and list.
        for (int i = 1; i < entities.Num(); i++) {
            koMapEntity* ent = entities[i];
            if (koStr::Icmp(ent->epairs.GetText("classname", ""), "func_group") != 0) {
                continue;
            }
            koVec3 origin;
            ent->epairs.GetVector("origin", "0 0 0", origin);
            for (int j = 0; j < ent->GetNumPrimitives(); j++) {
                koMapPrimitive* mapPrim = ent->GetPrimitive(j);
                // Turns group-relative coordinates into world ones: a face at local x 10 in a
                // group at x 64 ends up at x 74.
                mapPrim->AdjustOrigin(origin);
                world->primitives.Append(mapPrim);
            }
            // The world entity holds these primitives now; emptying the list without deleting them
            // keeps the removal below from destroying them.
            ent->primitives.Clear();
        }
        // Fault mended: from index 0 this destroyed a func_group world entity with every merged primitive.
        RemoveEntitiesFrom("func_group", 1);
    }
    resolved = true;
    if (Developer()) {
        koLib::common->Printf("^2koMapFile::Resolve has been run on ^0%s^2 so no func_groups exist.\n",
                              name.c_str());
    }
}
