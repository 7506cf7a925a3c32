/*
 * Simulates a liquid surface as a grid of heights and turns it into a triangle mesh on request.
 * InitFromFile reads the parameters, lays out the flat grid and its topology, then calls Reset.
 * InstantiateDynamicModel steps the simulation up to the view time through Update, and
 * GenerateSurface blends the two height pages into a fresh mesh. Pages, clock and random state
 * belong to the model, so entities that share it share its waves. The rim of the grid stays at
 * height zero.
 */
#include "renderer/models/Model_liquid.h"

#include <algorithm>
#include <cmath>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_useDeferredTangents;

namespace {

// The single-precision multipliers of the three simulation kinds.
constexpr float LIQUID_SUM9_SMOOTH = 0.2222222f;
constexpr float LIQUID_SUM8 = 0.25f;
constexpr float LIQUID_SUM9_AVERAGE = 0.1111111f;

const char* const INVALID_VERTS = "Invalid # of verts.  Using default model.";

// A grid cell from a model-space coordinate, kept inside [-1, limit] before
// the conversion so that no float outside the int range is converted.
int CellOf(float v, float scale, int limit) {
    const float c = v / scale;
    // Negated so that NaN lands here too. Values between -1 and 0 truncate to cell 0; 20 units at
    // a scale of 8 give cell 2.
    if (!(c > -1.0f)) {
        return -1;
    }
    if (c >= static_cast<float>(limit)) {
        return limit;
    }
    return static_cast<int>(c);
}

}  // namespace

koRenderModelLiquid::koRenderModelLiquid() {
    vertsX = 32;
    vertsY = 32;
    scaleX = 256.0f;
    scaleY = 256.0f;
    time = 0;
    liquidType = 0;
    updateTics = 33;
    seed = 0;
    randomState = 0;
    shader = declManager->FindMaterial(nullptr);
    deformInfo = nullptr;
    density = 0.97f;
    dropHeight = 4.0f;
    dropRadius = 4;
    dropDelay = 1000.0f;
    pages.SetGranularity(16);
    verts.SetGranularity(16);
    page1 = nullptr;
    page2 = nullptr;
    nextDropTime = 0;
}

koRenderModelLiquid::~koRenderModelLiquid() {
    FreeLiquid();
}

// page1 and page2 point into pages and must not outlive its storage. IntersectBounds and
// InstantiateDynamicModel return early on the null pointers left here.
void koRenderModelLiquid::FreeLiquid() {
    if (deformInfo) {
        R_FreeDeformInfo(deformInfo);
        deformInfo = nullptr;
    }
    verts.Clear();
    pages.Clear();
    page1 = page2 = nullptr;
}

// Keys take effect as they are read, so a failure can leave some members changed. Sizes are
// returned separately because the spacing depends on the final vertex counts.
bool koRenderModelLiquid::ParseFile(const char* fileName, float& sizeX, float& sizeY) {
    koParser parser(LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    if (!parser.LoadFile(fileName)) {
        return false;
    }
    koToken token;
    while (parser.ReadToken(&token)) {
        if (!token.Icmp("seed")) {
            seed = parser.ParseInt();
        } else if (!token.Icmp("size_x")) {
            sizeX = parser.ParseFloat();
        } else if (!token.Icmp("size_y")) {
            sizeY = parser.ParseFloat();
        } else if (!token.Icmp("verts_x") || !token.Icmp("verts_y")) {
            const float value = parser.ParseFloat();
            // the product is checked in 64 bits once both sides are known
            const int count = value >= 2.0f && value < 1.0e6f ? static_cast<int>(value) : 0;
            if (count < 2) {
                parser.Warning("%s", INVALID_VERTS);
                return false;
            }
            (token.Icmp("verts_x") ? vertsY : vertsX) = count;
        } else if (!token.Icmp("liquid_type")) {
            // The file counts the kinds from 1, while Update switches on 0 to 2.
            const int type = parser.ParseInt() - 1;
            if (type < 0 || type > 2) {
                parser.Warning("Invalid liquid_type.  Using default model.");
                return false;
            }
            liquidType = type;
        } else if (!token.Icmp("density")) {
            density = parser.ParseFloat();
        } else if (!token.Icmp("drop_height")) {
            dropHeight = parser.ParseFloat();
        } else if (!token.Icmp("drop_radius")) {
            dropRadius = parser.ParseInt();
        } else if (!token.Icmp("drop_delay")) {
            const float seconds = parser.ParseFloat();
            const float ms = seconds * 1000.0f;
            // Half a second becomes 500 ms. The range test comes before the integer conversion,
            // and NaN or a huge delay falls back to one second.
            dropDelay =
                std::fabs(ms) < 2.0e9f ? static_cast<float>(static_cast<int>(std::lround(ms))) : 1000.0f;
        } else if (!token.Icmp("shader")) {
            parser.ReadToken(&token);
            shader = declManager->FindMaterial(token.c_str());
        } else if (!token.Icmp("update_rate")) {
            const float rate = parser.ParseFloat();
            if (!(rate > 0.0f && rate <= 60.0f)) {
                parser.Warning("Invalid update_rate.  Must be between 0 and 60.  Using default model.");
                return false;
            }
            // The fraction is dropped: a rate of 30 gives 33 ms and 60 gives 16. The cap on the
            // rate keeps this from truncating to zero, and InstantiateDynamicModel divides by it.
            updateTics = static_cast<int>(1000.0f / rate);
        } else {
            parser.Warning("Unknown parameter '%s'.  Using default model.", token.c_str());
            return false;
        }
    }
    if (static_cast<int64_t>(vertsX) * vertsY > LIQUID_MAX_VERTS) {
        parser.Warning("%s", INVALID_VERTS);
        return false;
    }
    return true;
}

void koRenderModelLiquid::InitFromFile(const char* fileName) {
    // a reload starts again from the defaults, not from the last file's values
    InitEmpty(fileName);
    reloadable = true;
    FreeLiquid();
    vertsX = vertsY = 32;
    scaleX = scaleY = 256.0f;
    liquidType = 0;
    updateTics = 33;
    seed = 0;
    shader = declManager->FindMaterial(nullptr);
    density = 0.97f;
    dropHeight = 4.0f;
    dropRadius = 4;
    dropDelay = 1000.0f;

    float sizeX = static_cast<float>(vertsX) * scaleX;
    float sizeY = static_cast<float>(vertsY) * scaleY;
    if (!ParseFile(fileName, sizeX, sizeY)) {
        MakeDefaultModel();
        return;
    }

    // There is one gap fewer than there are vertices: 9 vertices over 64 units lie 8 apart.
    // Without size keys, the default 8192 units split into 31 gaps of about 264.3.
    scaleX = sizeX / static_cast<float>(vertsX - 1);
    scaleY = sizeY / static_cast<float>(vertsY - 1);

    const int numVerts = vertsX * vertsY;
    // Both pages share one block, which is sized before the pointers are taken because resizing
    // may move it.
    pages.SetNum(2 * numVerts);
    page1 = pages.Ptr();
    page2 = page1 + numVerts;
    verts.SetNum(numVerts);
    for (int y = 0; y < vertsY; y++) {
        for (int x = 0; x < vertsX; x++) {
            const int i = y * vertsX + x;
            page1[i] = 0.0f;
            page2[i] = 0.0f;
            koDrawVert& v = verts[i];
            v = koDrawVert{};
            v.position.Set(static_cast<float>(x) * scaleX, static_cast<float>(y) * scaleY, 0.0f);
            v.texCoord.Set(static_cast<float>(x) / static_cast<float>(vertsX - 1),
                           -static_cast<float>(y) / static_cast<float>(vertsY - 1));
        }
    }

    koList<int> indexes;
    indexes.SetNum(6 * (vertsX - 1) * (vertsY - 1));
    int n = 0;
    for (int y = 0; y < vertsY - 1; y++) {
        for (int x = 0; x < vertsX - 1; x++) {
            const int b = y * vertsX + x;
            // Two triangles per cell, sharing a diagonal. With four columns, cell 0 gives 1, 0, 4
            // and then 4, 5, 1.
            indexes[n++] = b + 1;
            indexes[n++] = b;
            indexes[n++] = b + vertsX;
            indexes[n++] = b + vertsX;
            indexes[n++] = b + vertsX + 1;
            indexes[n++] = b + 1;
        }
    }
    deformInfo = R_BuildDeformInfo(verts.Num(), verts.Ptr(), indexes.Num(), indexes.Ptr(), true);

    const float maxX = static_cast<float>(vertsX - 1) * scaleX;
    const float maxY = static_cast<float>(vertsY - 1) * scaleY;
    // An allowance, 40 units either way for a drop height of 4; Update does not clamp heights to
    // it. fmin turns NaN into the cap.
    const float zLimit = std::fmin(std::fabs(10.0f * dropHeight), 1e30f);
    bounds.Clear();
    bounds.AddPoint(koVec3(0.0f, 0.0f, -zLimit));
    bounds.AddPoint(koVec3(maxX, maxY, zLimit));

    fileSystem->ReadFile(fileName, nullptr, &timeStamp);
    Reset();
}

void koRenderModelLiquid::Reset() {
    const int numVerts = vertsX * vertsY;
    if (pages.Num() < 2 * numVerts) {
        return;
    }
    page1 = pages.Ptr();
    page2 = page1 + numVerts;
    time = 0;
    nextDropTime = 0;
    // Restarting from the seed replays the same sequence of drop places.
    randomState = static_cast<uint32_t>(seed);
    for (int i = 0; i < 2 * numVerts; i++) {
        pages[i] = 0.0f;
    }
    for (int i = 0; i < verts.Num(); i++) {
        verts[i].position.z = 0.0f;
    }
}

koBounds koRenderModelLiquid::Bounds(const renderEntity_s*) const {
    return bounds;
}

// A negative x or y asks for a random place. x is drawn before y, and swapping them would change
// the sequence.
void koRenderModelLiquid::WaterDrop(int x, int y, float* page) {
    const int r = dropRadius;
    auto draw = [&](int count) {
        const int64_t range = static_cast<int64_t>(count) - 2 * static_cast<int64_t>(r) - 1;
        if (range <= 0) {
            // no room to draw a place: the centre stays one past the radius,
            // which a radius wider than the grid keeps within its size
            return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(r) + 1, count));
        }
        randomState = randomState * 69069u + 1u;
        // With 32 columns and radius 4 the range is 23, so centres fall on 5 to 27 and the disc,
        // reaching 4 cells down and 3 up, stays within 1 to 30.
        return static_cast<int>(r + 1 + static_cast<int64_t>(randomState & 0x7fff) % range);
    };
    if (x < 0) {
        x = draw(vertsX);
    }
    if (y < 0) {
        y = draw(vertsY);
    }
    const int64_t r2 = static_cast<int64_t>(r) * r;
    // The disc is clipped to the interior cells, which leaves the rim untouched. A radius of zero
    // or less makes the loops empty, so r2 is not divided by when zero.
    const int64_t dyMin = std::max<int64_t>(-static_cast<int64_t>(r), 1 - static_cast<int64_t>(y));
    const int64_t dyMax =
        std::min<int64_t>(static_cast<int64_t>(r) - 1, vertsY - 2 - static_cast<int64_t>(y));
    const int64_t dxMin = std::max<int64_t>(-static_cast<int64_t>(r), 1 - static_cast<int64_t>(x));
    const int64_t dxMax =
        std::min<int64_t>(static_cast<int64_t>(r) - 1, vertsX - 2 - static_cast<int64_t>(x));
    for (int64_t dy = dyMin; dy <= dyMax; dy++) {
        for (int64_t dx = dxMin; dx <= dxMax; dx++) {
            const int64_t d2 = dx * dx + dy * dy;
            if (d2 < r2) {
                // A quarter cosine: full height at the centre, fading to zero at the radius. At
                // distance 2 of radius 4, a height of 4 adds about 2.83.
                const float f = std::sqrt(static_cast<float>(d2) / static_cast<float>(r2));
                page[(y + dy) * vertsX + x + dx] += dropHeight * std::cos(f * 3.14159265358979f * 0.5f);
            }
        }
    }
}

// Advances one step. The older page is overwritten in place, each cell using its own old height
// first, and then the pages swap roles.
void koRenderModelLiquid::Update() {
    time += updateTics;
    float* current = page1;
    float* previous = page2;

    if (nextDropTime < time) {
        // Added before the sums below, so the drop already spreads to its neighbours in this step.
        WaterDrop(-1, -1, current);
        nextDropTime = static_cast<int>(static_cast<float>(time) + dropDelay);
    } else if (static_cast<float>(time) < static_cast<float>(nextDropTime) - dropDelay) {
        nextDropTime = static_cast<int>(static_cast<float>(time) + dropDelay);
    }

    for (int y = 1; y < vertsY - 1; y++) {
        for (int x = 1; x < vertsX - 1; x++) {
            const float* row0 = current + (y - 1) * vertsX + x;
            const float* row1 = row0 + vertsX;
            const float* row2 = row1 + vertsX;
            const float s8 = row0[-1] + row0[0] + row0[1] + row1[-1] + row1[1] + row2[-1] + row2[0] + row2[1];
            float& p = previous[y * vertsX + x];
            switch (liquidType) {
                case 0:
                    // At an even height of 1 this is 2 - 1 = 1, of which a density of 0.97 keeps
                    // 97 percent. Subtracting the older height carries the motion on as waves.
                    p = ((s8 + row1[0]) * LIQUID_SUM9_SMOOTH - p) * density;
                    break;
                case 1:
                    p = (s8 * LIQUID_SUM8 - p) * density;
                    break;
                default:
                    // The older height plays no part here, so this kind smooths the surface and
                    // does not oscillate.
                    p = (s8 + row1[0]) * LIQUID_SUM9_AVERAGE * density;
                    break;
            }
        }
    }
    page1 = previous;
    page2 = current;
}

srfTriangles_s* koRenderModelLiquid::GenerateSurface(float lerp) {
    for (int i = 0; i < verts.Num(); i++) {
        // page1 is the newest state: a lerp of 1 shows it and 0 shows the step before, so the
        // drawn surface trails the simulation.
        verts[i].position.z = page1[i] * lerp + page2[i] * (1.0f - lerp);
    }

    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_UseDeformInfoTopology(tri, deformInfo);
    R_AllocStaticTriSurfVerts(tri, tri->numVerts);
    for (int i = 0; i < verts.Num(); i++) {
        tri->verts[i] = verts[i];
    }
    // Mirrored vertices fill the end of the array as copies of their sources, so this must follow
    // the loop above.
    const int base = tri->numVerts - deformInfo->numMirroredVerts;
    for (int k = 0; k < deformInfo->numMirroredVerts; k++) {
        tri->verts[base + k] = tri->verts[deformInfo->mirroredVerts[k]];
    }

    R_BoundTriSurf(tri);
    if (!r_useDeferredTangents.GetBool()) {
        R_DeriveTangents(tri, true);
    }
    frontEndCounters.deformedSurfaces++;
    frontEndCounters.deformedVerts += tri->numVerts;
    frontEndCounters.deformedIndexes += tri->numIndexes;
    return tri;
}

koRenderModel* koRenderModelLiquid::InstantiateDynamicModel(const renderEntity_s*, const viewDef_s* view,
                                                            koRenderModel* cachedModel) {
    delete cachedModel;
    if (deformInfo == nullptr) {
        return nullptr;
    }

    const int t = view ? view->renderView.time : 0;
    // in 64 bits: a view time far from the simulation's must not wrap
    int64_t steps = (static_cast<int64_t>(t) - time) / updateTics;
    if (steps > LIQUID_MAX_STEPS) {
        // The excess time moves the clock without being simulated; the remaining updates then
        // bring it up to the view time.
        time += static_cast<int>((steps - LIQUID_MAX_STEPS) * updateTics);
        steps = LIQUID_MAX_STEPS;
    }
    for (int64_t i = 0; i < steps; i++) {
        Update();
    }
    // With 33 ms steps and a view time of 100, three updates from zero bring time to 99 and lerp
    // to 1/33.
    const float lerp = static_cast<float>(static_cast<int64_t>(t) - time) / static_cast<float>(updateTics);

    koRenderModelStatic* model = new koRenderModelStatic;
    model->InitEmpty("");
    modelSurface_s surf = {};
    surf.id = 0;
    surf.shader = shader;
    surf.geometry = GenerateSurface(lerp);
    model->AddSurface(surf);
    model->bounds = surf.geometry->bounds;
    return model;
}

// Presses the surface down under a box: heights above its bottom are lowered to it, and later
// updates spread the dent. The box's top plays no part.
void koRenderModelLiquid::IntersectBounds(const koBounds& b, float) {
    if (page1 == nullptr) {
        return;
    }
    int x0 = CellOf(b[0].x, scaleX, vertsX);
    int x1 = CellOf(b[1].x, scaleX, vertsX);
    int y0 = CellOf(b[0].y, scaleY, vertsY);
    int y1 = CellOf(b[1].y, scaleY, vertsY);
    if (x1 <= 0 || y1 <= 0 || x0 >= vertsX || y0 >= vertsY) {
        return;
    }
    // Only interior cells are touched, and the upper bound is exclusive: at a scale of 8, x from
    // 20 to 44 covers columns 2 to 4.
    x0 = std::max(x0, 1);
    y0 = std::max(y0, 1);
    x1 = std::min(x1, vertsX - 1);
    y1 = std::min(y1, vertsY - 1);
    const float z = b[0].z;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            float& h = page1[y * vertsX + x];
            if (z < h) {
                h = z;
            }
        }
    }
}
