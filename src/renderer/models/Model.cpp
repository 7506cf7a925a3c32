#include "renderer/Model.h"

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DemoFile.h"
#include "library/geometry/Winding.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/models/tr_trisurf.h"

// imported meshes
#include <emmintrin.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/NameHash.h"
#include "library/simd/Simd.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"
#include "renderer/models/Model_ase.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/Model_lwo.h"
#include "renderer/models/Model_ma.h"

// Counts read from a demo are refused beyond this, so a corrupt record cannot
// ask for gigabytes.
static const int MAX_DEMO_SURFACE_ELEMENTS = 1 << 18;

bool koModelGeometryShare::Take(int64_t bytes) {
    if (!koAssetMemory::Fits(bytes)) {
        refused = true;
        return false;
    }
    koAssetMemory::Count(bytes);
    held += bytes;
    return true;
}

bool koModelGeometryShare::Settle(int64_t bytes) {
    Give();
    return Take(bytes);
}

void koModelGeometryShare::Release() {
    Give();
    refused = false;
}

void koModelGeometryShare::Give() {
    koAssetMemory::Count(-held);
    held = 0;
}

koStr koModelGeometryShare::FullMessage() {
    return koAssetMemory::FullReason();
}

// What the surfaces of a model hold, each counted as the triangle memory
// report counts it.
static int64_t SurfacesMemory(const koList<modelSurface_s>& surfaces) {
    int64_t total = static_cast<int64_t>(surfaces.Num()) * static_cast<int64_t>(sizeof(modelSurface_s));
    for (int i = 0; i < surfaces.Num(); i++) {
        total += R_TriSurfMemory(surfaces[i].geometry);
    }
    return total;
}

koRenderModelStatic::koRenderModelStatic() {
    surfaces.SetGranularity(16);
    bounds.Clear();
    overlaysAdded = 0;
    lastModifiedFrame = 0;
    name = "<undefined>";
    shadowHull = nullptr;
    isStaticWorldModel = false;
    defaulted = false;
    purged = false;
    fastLoad = false;
    reloadable = true;
    levelLoadReferenced = false;
    timeStamp = 0;
    buildingDefault = false;
}

koRenderModelStatic::~koRenderModelStatic() {
    FreeSurfaces();
}

void koRenderModelStatic::FreeSurfaces() {
    for (int i = 0; i < surfaces.Num(); i++) {
        if (surfaces[i].geometry) {
            R_FreeStaticTriSurf(surfaces[i].geometry);
        }
    }
    surfaces.Clear();
    surfaceGeometry.Release();
    // The areas this model added to its materials go with its surfaces, so a
    // reload does not count them twice.
    for (int i = 0; i < addedAreas.Num(); i++) {
        const_cast<koMaterial*>(addedAreas[i].material)->AddToSurfaceArea(-addedAreas[i].area);
    }
    addedAreas.Clear();
}

void koRenderModelStatic::InitEmpty(const char* fileName) {
    isStaticWorldModel = koStr::Cmpn(fileName, "_area", 5) == 0;
    name = fileName;
    reloadable = false;
    PurgeModel();
    purged = false;
    bounds.Zero();
}

void koRenderModelStatic::PartialInitFromFile(const char* fileName) {
    fastLoad = true;
    InitFromFile(fileName);
}

void koRenderModelStatic::InitFromFile(const char* fileName) {
    InitEmpty(fileName);

    koStr extension;
    name.ExtractFileExtension(extension);
    bool loaded;
    if (extension.Icmp("ase") == 0) {
        loaded = LoadASE(name.c_str());
        reloadable = true;
    } else if (extension.Icmp("lwo") == 0) {
        loaded = LoadLWO(name.c_str());
        reloadable = true;
    } else if (extension.Icmp("flt") == 0) {
        loaded = LoadFLT(name.c_str());
        reloadable = true;
    } else if (extension.Icmp("ma") == 0) {
        loaded = LoadMA(name.c_str());
        reloadable = true;
    } else {
        common->Warning("koRenderModelStatic::InitFromFile: unknown type for model: '%s'", name.c_str());
        loaded = false;
    }

    // A reader that stopped at the budget for all models gave a record but
    // only part of its surfaces.
    if (!loaded || surfaceGeometry.Refused()) {
        common->Warning("Couldn't load model: '%s'", name.c_str());
        MakeDefaultModel();
        return;
    }

    // Mends a fault: a file that loads after an earlier attempt failed was
    // still reported as the stand-in cube.
    defaulted = false;
    purged = false;
    FinishSurfaces();
    // The silhouette and tangent arrays come on top of what the reader took.
    if (!surfaceGeometry.Settle(SurfacesMemory(surfaces))) {
        common->Warning("%s: %s", name.c_str(), koModelGeometryShare::FullMessage().c_str());
        common->Warning("Couldn't load model: '%s'", name.c_str());
        MakeDefaultModel();
    }
}

void koRenderModelStatic::AddSurface(modelSurface_s surface) {
    surfaces.Append(surface);
    if (surface.geometry) {
        bounds.AddBounds(surface.geometry->bounds);
    }
}

void koRenderModelStatic::PurgeModel() {
    FreeSurfaces();
    purged = true;
}

void koRenderModelStatic::LoadModel() {
    PurgeModel();
    InitFromFile(name.c_str());
}

void koRenderModelStatic::TouchData() {
    for (int i = 0; i < surfaces.Num(); i++) {
        if (surfaces[i].shader) {
            declManager->FindMaterial(surfaces[i].shader->GetName());
        }
    }
}

void koRenderModelStatic::FreeVertexCache() {
    for (int i = 0; i < surfaces.Num(); i++) {
        srfTriangles_s* tri = surfaces[i].geometry;
        if (!tri) {
            continue;
        }
        R_FreeVertexCacheBlock(tri->vertexBlock);
        tri->vertexBlock = nullptr;
        R_FreeVertexCacheBlock(tri->shadowBlock);
        tri->shadowBlock = nullptr;
    }
}

void koRenderModelStatic::MakeDefaultModel() {
    static const float faces[6][4][3] = {
        {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
        {{1, -1, 1}, {1, 1, 1}, {1, 1, -1}, {1, -1, -1}},
        {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
    };
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

    defaulted = true;
    PurgeModel();

    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, 24);
    R_AllocStaticTriSurfIndexes(tri, 36);
    for (int f = 0; f < 6; f++) {
        const int base = tri->numVerts;
        for (int c = 0; c < 4; c++) {
            koDrawVert& v = tri->verts[tri->numVerts++];
            v = koDrawVert{};
            v.position.Set(faces[f][c][0] * 8.0f, faces[f][c][1] * 8.0f, faces[f][c][2] * 8.0f);
            v.texCoord.Set(st[c][0], st[c][1]);
        }
        static const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; i++) {
            tri->indexes[tri->numIndexes++] = base + order[i];
        }
    }
    tri->deriveNormals = true;

    modelSurface_s surface = {};
    surface.id = 0;
    surface.shader = tr.defaultMaterial;
    surface.geometry = tri;
    AddSurface(surface);
    buildingDefault = true;
    FinishSurfaces();
    buildingDefault = false;
}

void koRenderModelStatic::FinishSurfaces() {
    purged = false;
    bounds.Zero();
    if (surfaces.Num() == 0) {
        return;
    }

    if (fastLoad) {
        for (int i = 0; i < surfaces.Num(); i++) {
            srfTriangles_s* tri = surfaces[i].geometry;
            if (tri) {
                R_BoundTriSurf(tri);
                bounds.AddBounds(tri->bounds);
            }
        }
        return;
    }

    const int numOriginal = surfaces.Num();
    for (int i = 0; i < numOriginal; i++) {
        const modelSurface_s& surf = surfaces[i];
        if (surf.geometry == nullptr) {
            MakeDefaultModel();
            common->Error("Model %s, surface %i had NULL geometry", name.c_str(), i);
        }
        // the cube made before the renderer has its default material is
        // still a whole model
        if (surf.shader == nullptr && !buildingDefault) {
            MakeDefaultModel();
            common->Error("Model %s, surface %i had NULL shader", name.c_str(), i);
        }
    }

    for (int i = 0; i < numOriginal; i++) {
        const modelSurface_s surf = surfaces[i];
        if (surf.shader && surf.shader->ShouldCreateBackSides()) {
            srfTriangles_s* copy = R_CopyStaticTriSurf(surf.geometry);
            R_ReverseTriangles(copy);
            modelSurface_s back = {};
            back.id = 0;
            back.shader = surf.shader;
            back.geometry = copy;
            AddSurface(back);
        }
    }

    for (int i = 0; i < surfaces.Num(); i++) {
        srfTriangles_s* tri = surfaces[i].geometry;
        const koMaterial* shader = surfaces[i].shader;
        R_CleanupTriangles(tri, tri->deriveNormals, true, shader && shader->UseUnsmoothedTangents());
    }

    for (int i = 0; i < surfaces.Num(); i++) {
        const srfTriangles_s* tri = surfaces[i].geometry;
        float area = 0.0f;
        for (int j = 0; j + 2 < tri->numIndexes; j += 3) {
            area += koWinding::TriangleArea(tri->verts[tri->indexes[j]].position,
                                            tri->verts[tri->indexes[j + 1]].position,
                                            tri->verts[tri->indexes[j + 2]].position);
        }
        koMaterial* material = const_cast<koMaterial*>(surfaces[i].shader);
        if (!material) {
            continue;
        }
        material->AddToSurfaceArea(area);
        materialArea_t added = {material, area};
        addedAreas.Append(added);
    }

    bounds.Clear();
    for (int i = 0; i < surfaces.Num(); i++) {
        srfTriangles_s* tri = surfaces[i].geometry;
        if (surfaces[i].shader && surfaces[i].shader->Deform() != DFRM_NONE) {
            const koVec3 mid = (tri->bounds[0] + tri->bounds[1]) * 0.5f;
            const float radius = (tri->bounds[0] - mid).Length() + 20.0f;
            tri->bounds[0].Set(mid.x - radius, mid.y - radius, mid.z - radius);
            tri->bounds[1].Set(mid.x + radius, mid.y + radius, mid.z + radius);
        }
        bounds.AddBounds(tri->bounds);
    }
}

int koRenderModelStatic::Memory() const {
    int total = static_cast<int>(sizeof(*this));
    total += static_cast<int>(name.DynamicMemoryUsed());
    total += surfaces.Num() * static_cast<int>(sizeof(modelSurface_s));
    total += R_TriSurfMemory(shadowHull);
    for (int i = 0; i < surfaces.Num(); i++) {
        total += R_TriSurfMemory(surfaces[i].geometry);
    }
    return total;
}

srfTriangles_s* koRenderModelStatic::AllocSurfaceTriangles(int numVerts, int numIndexes) const {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, numVerts);
    R_AllocStaticTriSurfIndexes(tri, numIndexes);
    return tri;
}

void koRenderModelStatic::FreeSurfaceTriangles(srfTriangles_s* tris) const {
    R_FreeStaticTriSurf(tris);
}

koBounds koRenderModelStatic::Bounds(const renderEntity_s*) const {
    return bounds;
}

koRenderModel* koRenderModelStatic::InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                                            koRenderModel* cachedModel) {
    delete cachedModel;
    common->Error("InstantiateDynamicModel called on static model '%s'", name.c_str());
    return nullptr;
}

bool koRenderModelStatic::DeleteSurfaceWithId(int id) {
    for (int i = 0; i < surfaces.Num(); i++) {
        if (surfaces[i].id == id) {
            R_FreeStaticTriSurf(surfaces[i].geometry);
            surfaces.RemoveIndex(i);
            return true;
        }
    }
    return false;
}

void koRenderModelStatic::DeleteSurfacesWithNegativeId() {
    for (int i = 0; i < surfaces.Num(); i++) {
        if (surfaces[i].id < 0) {
            R_FreeStaticTriSurf(surfaces[i].geometry);
            surfaces.RemoveIndex(i);
            i--;
        }
    }
}

bool koRenderModelStatic::FindSurfaceWithId(int id, int& surfaceNum) {
    for (int i = 0; i < surfaces.Num(); i++) {
        if (surfaces[i].id == id) {
            surfaceNum = i;
            return true;
        }
    }
    return false;
}

void koRenderModelStatic::Print() const {
    common->Printf("%s\n", name.c_str());
    common->Printf("Static model.\n");
    common->Printf("bounds: (%f %f %f) to (%f %f %f)\n", bounds[0][0], bounds[0][1], bounds[0][2],
                   bounds[1][0], bounds[1][1], bounds[1][2]);
    common->Printf("    verts  tris material\n");
    for (int i = 0; i < NumSurfaces(); i++) {
        const modelSurface_s* surf = Surface(i);
        const char* materialName = surf->shader ? surf->shader->GetName() : "";
        const srfTriangles_s* tri = surf->geometry;
        if (!tri) {
            common->Printf("%2i: %s, NULL surface geometry\n", i, materialName);
            continue;
        }
        common->Printf("%2i: %5i %5i %s", i, tri->numVerts, tri->numIndexes / 3, materialName);
        common->Printf(tri->deriveNormals ? " (smoothed)\n" : "\n");
    }
}

void koRenderModelStatic::List() const {
    int totalTris = 0;
    int totalVerts = 0;
    bool closed = true;
    for (int j = 0; j < NumSurfaces(); j++) {
        const srfTriangles_s* tri = Surface(j)->geometry;
        if (!tri) {
            continue;
        }
        totalTris += tri->numIndexes / 3;
        totalVerts += tri->numVerts;
        if (!tri->closedHull) {
            closed = false;
        }
    }
    common->Printf("%c%4ik %3i %4i %4i %s", closed ? 'C' : ' ', Memory() / 1024, NumSurfaces(), totalVerts,
                   totalTris, Name());
    if (IsDynamicModel() == DM_CACHED) {
        common->Printf(" (DM_CACHED)");
    }
    if (IsDynamicModel() == DM_CONTINUOUS) {
        common->Printf(" (DM_CONTINUOUS)");
    }
    if (defaulted) {
        common->Printf(" (DEFAULTED)");
    }
    if (bounds[0][0] >= bounds[1][0]) {
        common->Printf(" (EMPTY BOUNDS)");
    }
    if (bounds[1][0] - bounds[0][0] > 100000.0f) {
        common->Printf(" (HUGE BOUNDS)");
    }
    common->Printf("\n");
}

void koRenderModelStatic::WriteToDemoFile(koDemoFile* f) {
    lastModifiedFrame = tr.frameNumber;
    f->WriteInt(DC_DEFINE_MODEL);
    f->WriteHashString(Name());
    f->WriteInt(surfaces.Num());
    for (int i = 0; i < surfaces.Num(); i++) {
        const modelSurface_s& surf = surfaces[i];
        f->WriteHashString(surf.shader ? surf.shader->GetName() : "");
        const srfTriangles_s* tri = surf.geometry;
        const int numIndexes = tri ? tri->numIndexes : 0;
        const int numVerts = tri ? tri->numVerts : 0;
        f->WriteInt(numIndexes);
        for (int j = 0; j < numIndexes; j++) {
            f->WriteInt(tri->indexes[j]);
        }
        f->WriteInt(numVerts);
        for (int j = 0; j < numVerts; j++) {
            const koDrawVert& v = tri->verts[j];
            f->WriteVec3(v.position);
            f->WriteVec2(v.texCoord);
            f->WriteVec3(v.normal);
            f->WriteVec3(v.tangents[0]);
            f->WriteVec3(v.tangents[1]);
            for (int c = 0; c < 4; c++) {
                f->WriteUnsignedChar(v.color[c]);
            }
        }
    }
}

static bool ReadDemoCount(koDemoFile* f, int& count) {
    return f->ReadInt(count) == 4 && count >= 0 && count <= MAX_DEMO_SURFACE_ELEMENTS;
}

void koRenderModelStatic::ReadFromDemoFile(koDemoFile* f) {
    PurgeModel();
    const char* modelName = f->ReadHashString();
    InitEmpty(modelName ? modelName : "");

    int numSurfaces;
    if (!ReadDemoCount(f, numSurfaces)) {
        common->Error("koRenderModelStatic::ReadFromDemoFile: bad surface count in model '%s'", name.c_str());
    }
    for (int i = 0; i < numSurfaces; i++) {
        const char* materialName = f->ReadHashString();
        modelSurface_s surf = {};
        surf.shader = declManager->FindMaterial(materialName ? materialName : "");

        srfTriangles_s* tri = R_AllocStaticTriSurf();
        bool good =
            ReadDemoCount(f, tri->numIndexes) &&
            surfaceGeometry.Take(static_cast<int64_t>(tri->numIndexes) * static_cast<int64_t>(sizeof(int)));
        if (good) {
            R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
            for (int j = 0; j < tri->numIndexes && good; j++) {
                good = f->ReadInt(tri->indexes[j]) == 4;
            }
        }
        good = good && ReadDemoCount(f, tri->numVerts) &&
               surfaceGeometry.Take(static_cast<int64_t>(tri->numVerts) *
                                    static_cast<int64_t>(sizeof(koDrawVert)));
        if (good) {
            R_AllocStaticTriSurfVerts(tri, tri->numVerts);
            for (int j = 0; j < tri->numVerts && good; j++) {
                koDrawVert& v = tri->verts[j];
                v = koDrawVert{};
                good = f->ReadVec3(v.position) > 0 && f->ReadVec2(v.texCoord) > 0 &&
                       f->ReadVec3(v.normal) > 0 && f->ReadVec3(v.tangents[0]) > 0 &&
                       f->ReadVec3(v.tangents[1]) > 0;
                for (int c = 0; c < 4 && good; c++) {
                    good = f->ReadUnsignedChar(v.color[c]) == 1;
                }
            }
        }
        // every index must name a vertex that was read, or drawing would
        // read past the vertex array
        for (int j = 0; j < tri->numIndexes && good; j++) {
            good = tri->indexes[j] >= 0 && tri->indexes[j] < tri->numVerts;
        }
        if (!good) {
            const bool full = surfaceGeometry.Refused();
            R_FreeStaticTriSurf(tri);
            PurgeModel();
            if (full) {
                common->Error("koRenderModelStatic::ReadFromDemoFile: model '%s': %s", name.c_str(),
                              koModelGeometryShare::FullMessage().c_str());
            }
            common->Error("koRenderModelStatic::ReadFromDemoFile: bad surface %i in model '%s'", i,
                          name.c_str());
        }
        surf.id = 0;
        surf.geometry = tri;
        AddSurface(surf);
    }
    FinishSurfaces();
    if (!surfaceGeometry.Settle(SurfacesMemory(surfaces))) {
        PurgeModel();
        common->Error("koRenderModelStatic::ReadFromDemoFile: model '%s': %s", name.c_str(),
                      koModelGeometryShare::FullMessage().c_str());
    }
}

// ===========================================================================
// Model surfaces from imported meshes
// ===========================================================================

koCVar r_mergeModelSurfaces("r_mergeModelSurfaces", "1", CVF_BOOL | CVF_RENDERER | CVF_STATIC,
                            "combine model surfaces with the same material",
                            koCmdSystem::ArgCompletion_Boolean);
koCVar r_slopVertex("r_slopVertex", "0.01", CVF_RENDERER | CVF_STATIC,
                    "merge xyz coordinates this far apart");
koCVar r_slopTexCoord("r_slopTexCoord", "0.001", CVF_RENDERER | CVF_STATIC,
                      "merge texture coordinates this far apart");
koCVar r_slopNormal("r_slopNormal", "0.02", CVF_RENDERER | CVF_STATIC,
                    "merge normals that dot less than this");

namespace {

const byte identityColor[4] = {255, 255, 255, 255};

// One output vertex, chained to the next with the same position (-1 ends
// the chain); its place in the list is its index.
struct weldVertex_s {
    int next;
    int vertex;
    int texCoord;
    byte color[4];
    koVec3 normal;
};

// One corner of a converted face: welded position and texture coordinate,
// colour and normal.
struct weldCorner_t {
    int vertex;
    int texCoord;
    byte color[4];
    koVec3 normal;
};

const int WELD_GRID = 32;


// The welding grid of a point list: 32 boxes per axis over the points'
// bounds widened by 64 tolerances. Its keys take the first axis as their most
// significant digit and are masked to the grid's 32^D cells. A point is filed
// under the cell it falls in; it looks for earlier points in the 2^D cells
// from the one half a box below it, probe j adding bit d of j on axis d, and
// within a cell from the most recently filed point back. Which earlier point
// it welds to is therefore fixed by the probe order, also where several are
// within the tolerance.
template <class Vec>
struct weldGrid_t {
    static constexpr int D = static_cast<int>(sizeof(Vec) / sizeof(float));
    static constexpr int KEY_MASK = (1 << (5 * D)) - 1;
    Vec mins, box, half;
    float mins4[4], box4[4], half4[4];  // the same in four lanes

    // The key of the cell (v - mins - shift) / box falls in (subtracting a
    // zero shift changes nothing). Each axis's cell is the coordinate cut to
    // an integer; values far outside the grid (or not numbers) are held near
    // it, at -4 or 64, so the key stays an int.
    int Key(__m128 v, __m128 shift) const {
        const __m128 f =
            _mm_div_ps(_mm_sub_ps(_mm_sub_ps(v, _mm_loadu_ps(mins4)), shift), _mm_loadu_ps(box4));
        const __m128i low = _mm_castps_si128(_mm_cmpgt_ps(f, _mm_set1_ps(-4.0f)));
        const __m128i high = _mm_castps_si128(_mm_cmplt_ps(f, _mm_set1_ps(64.0f)));
        __m128i cell = _mm_cvttps_epi32(f);
        cell = _mm_or_si128(_mm_and_si128(high, cell), _mm_andnot_si128(high, _mm_set1_epi32(64)));
        cell = _mm_or_si128(_mm_and_si128(low, cell), _mm_andnot_si128(low, _mm_set1_epi32(-4)));
        alignas(16) int32_t c[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), cell);
        int key = 0;
        for (int d = 0; d < D; d++) {
            key = key * WELD_GRID + c[d];
        }
        return key;
    }

    // bounds: the points' least and greatest coordinates, not numbers left out.
    void Init(const Vec& least, const Vec& greatest, float epsilon) {
        mins = least;
        Vec maxs = greatest;
        for (int d = 0; d < D; d++) {
            mins[d] -= 64.0f * epsilon;
            maxs[d] += 64.0f * epsilon;
            box[d] = (maxs[d] - mins[d]) * (1.0f / WELD_GRID);
            if (!(box[d] > 0.0f)) {
                box[d] = 1.0f;
            }
            half[d] = box[d] * 0.5f;
        }
        for (int d = 0; d < 4; d++) {
            mins4[d] = d < D ? mins[d] : 0.0f;
            box4[d] = d < D ? box[d] : 1.0f;
            half4[d] = d < D ? half[d] : 0.0f;
        }
    }
    // The key of probe 0, and the key a point is filed under, of a point in
    // the low lanes of a vector: every axis divides in its own lane, as it
    // would alone.
    int SearchKey(__m128 v) const { return Key(v, _mm_loadu_ps(half4)); }
    int FileKey(__m128 v) const { return Key(v, _mm_setzero_ps()) & KEY_MASK; }
    // The probe of a point with this search key that reads the cell of this
    // file key, or 2^D when none does.
    static int Probe(int searchKey, int fileKey) {
        const int diff = (fileKey - searchKey) & KEY_MASK;
        int j = 0;
        int rest = diff;
        for (int d = 0; d < D; d++) {
            const int bit = 1 << (5 * (D - 1 - d));
            if (diff & bit) {
                j |= 1 << d;
                rest &= ~bit;
            }
        }
        return rest == 0 ? j : 1 << D;
    }
};

// The D floats of a point in the low lanes of a vector, the others zero,
// read without touching memory past the point.
template <int D>
__m128 LoadPoint(const float* v) {
    const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(v)));
    if (D == 2) {
        return xy;
    }
    return _mm_movelh_ps(xy, _mm_load_ss(v + 2));
}

// The mask of the first D lanes.
template <int D>
constexpr int LaneMask() {
    return (1 << D) - 1;
}

// Fine cells that find every earlier kept point within the tolerance of a
// point by reading a single chain. Cells are at least four tolerances wide
// on each axis, so a kept point's tolerance box (widened past every rounding
// of the float comparison) reaches at most two per axis, and the point is
// filed under each; the cells are offset by an odd fraction so that round
// coordinates fall inside a cell, not on its edge. Cells hash straight to
// chain heads without keys: cells that share a chain only add candidates
// that fail the distance test, and every chain still runs from the newest
// point back. Cell coordinates stay within +-2^19. The coordinates of all
// axes are taken together in the lanes of two doubles.
template <int D>
class koWeldCells {
public:
    struct node_t {
        float pos[D];
        int point;
        int gridKey;
        int next;
        uint32_t hash;
        int selfProbe;  // the probe in which the point itself would find it
    };

    // limits: the largest magnitude on each axis of the points to be filed.
    void Init(double epsilon, const double limits[D], int count) {
        double margin[4] = {}, scale[4] = {};
        for (int d = 0; d < D; d++) {
            margin[d] = epsilon * (1.0 + 0x1p-20) + limits[d] * 0x1p-48 + 0x1p-140;
            double size = 4.0 * margin[d];
            if (size < limits[d] * 0x1p-19) {
                size = limits[d] * 0x1p-19;
            }
            scale[d] = std::isfinite(size) ? 1.0 / size : 0.0;
        }
        for (int k = 0; k < PAIRS; k++) {
            marginPair[k] = _mm_loadu_pd(&margin[2 * k]);
            scalePair[k] = _mm_loadu_pd(&scale[2 * k]);
        }
        nodes.clear();
        nodes.reserve(static_cast<size_t>(count / 2 + 1));
        int capacity = 1024;
        while (capacity < count / 2 && capacity < (1 << 22)) {
            capacity <<= 1;
        }
        heads.assign(static_cast<size_t>(capacity), -1);
        headMask = static_cast<uint32_t>(capacity - 1);
        multiplier = koNumberHashMultiplier();
    }

    // The hash of the cell a point falls in, and the first node of that
    // cell's chain, -1 for none. The hash holds across a rechain.
    uint32_t CellHash(const float* v) const {
        __m128d x[PAIRS];
        Widen(LoadPoint<D>(v), x);
        int32_t c[4];
        Coordinates(x, c);
        return Hash(c);
    }
    int First(uint32_t cellHash) const { return heads[cellHash & headMask]; }
    const node_t& Node(int n) const { return nodes[static_cast<size_t>(n)]; }

    // A lookup waits on memory, not on arithmetic: the head and then the
    // first node of a cell a little ahead are fetched while the current
    // point is welded.
    void FetchHead(uint32_t cellHash) const { __builtin_prefetch(&heads[cellHash & headMask]); }
    void FetchChain(uint32_t cellHash) const {
        const int n = heads[cellHash & headMask];
        if (n >= 0) {
            __builtin_prefetch(&nodes[static_cast<size_t>(n)]);
        }
    }

    void Add(const float* v, int point, int gridKey, int selfProbe) {
        __m128d x[PAIRS], below[PAIRS], above[PAIRS];
        Widen(LoadPoint<D>(v), x);
        for (int k = 0; k < PAIRS; k++) {
            below[k] = _mm_sub_pd(x[k], marginPair[k]);
            above[k] = _mm_add_pd(x[k], marginPair[k]);
        }
        int32_t lo[4], hi[4];
        Coordinates(below, lo);
        Coordinates(above, hi);
        node_t n;
        for (int d = 0; d < D; d++) {
            n.pos[d] = v[d];
        }
        n.point = point;
        n.gridKey = gridKey;
        n.selfProbe = selfProbe;
        // one node for each cell the box reaches, most often one
        int spanned[D];
        int spans = 0;
        for (int d = 0; d < D; d++) {
            if (hi[d] != lo[d]) {
                spanned[spans++] = d;
            }
        }
        for (int corner = 0; corner < (1 << spans); corner++) {
            int32_t c[4];
            for (int d = 0; d < D; d++) {
                c[d] = lo[d];
            }
            for (int k = 0; k < spans; k++) {
                if ((corner >> k) & 1) {
                    c[spanned[k]] = hi[spanned[k]];
                }
            }
            n.hash = Hash(c);
            int& head = heads[n.hash & headMask];
            n.next = head;
            head = static_cast<int>(nodes.size());
            nodes.push_back(n);
        }
        if (nodes.size() > 2 * heads.size() && heads.size() < (1u << 26)) {
            Rechain();
        }
    }

private:
    static constexpr int PAIRS = (D + 1) / 2;
    static constexpr double CELL_OFFSET = 0.381966;

    std::vector<int> heads;
    std::vector<node_t> nodes;
    uint32_t headMask = 0;
    uint64_t multiplier = 1;
    __m128d marginPair[PAIRS];
    __m128d scalePair[PAIRS];

    // The lanes of a point as doubles, two to a vector.
    static void Widen(__m128 v, __m128d x[PAIRS]) {
        x[0] = _mm_cvtps_pd(v);
        if (PAIRS > 1) {
            x[PAIRS - 1] = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        }
    }

    // Of each coordinate x scaled and offset, about floor(x) + 2^20 for
    // |x| <= 2^20 (rounding may move x to the next integer; all the cells
    // need is a coordinate that never decreases with x); anything else (what
    // an infinite tolerance leaves) falls in cell 0.
    void Coordinates(const __m128d x[PAIRS], int32_t c[4]) const {
        const __m128d offset = _mm_set1_pd(CELL_OFFSET);
        const __m128d bias = _mm_set1_pd(0x1p20);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        __m128i lanes[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
        for (int k = 0; k < PAIRS; k++) {
            const __m128d t = _mm_add_pd(_mm_mul_pd(x[k], scalePair[k]), offset);
            const __m128d inRange = _mm_cmple_pd(_mm_and_pd(t, magnitude), bias);
            const __m128d kept = _mm_or_pd(_mm_and_pd(inRange, _mm_add_pd(t, bias)), _mm_andnot_pd(inRange, bias));
            lanes[k] = _mm_cvttpd_epi32(kept);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_unpacklo_epi64(lanes[0], lanes[1]));
    }

    // The points come from files, so cells are hashed with a key of this
    // process that a file cannot aim at one chain: the first axis's
    // coordinate plus the upper half of the other axes' coordinates times a
    // random odd multiplier. Neighbouring cells along the first axis take
    // neighbouring heads, so that a mesh read in order finds them (and the
    // nodes, filed in point order) mostly in cache.
    uint32_t Hash(const int32_t c[4]) const {
        uint64_t others = 0;
        for (int d = 1; d < D; d++) {
            others |= static_cast<uint64_t>(static_cast<uint32_t>(c[d])) << (21 * (d - 1));
        }
        return static_cast<uint32_t>(c[0]) + static_cast<uint32_t>((others * multiplier) >> 32);
    }

    // Twice the heads, the chains rebuilt in filing order so that each still
    // runs newest first.
    void Rechain() {
        heads.assign(heads.size() * 2, -1);
        headMask = static_cast<uint32_t>(heads.size() - 1);
        for (size_t i = 0; i < nodes.size(); i++) {
            int& head = heads[nodes[i].hash & headMask];
            nodes[i].next = head;
            head = static_cast<int>(i);
        }
    }
};

// One pass over `count` points of D floats gives each axis's least and
// greatest value, numbers only, and its largest finite magnitude as the bits
// of a non-negative float (which order as integers). Four points go through
// the SIMD lanes at a time, so lane j of the v'th vector holds axis
// (4v + j) % D; min and max keep the running value when either side is not a
// number, as the comparison does. Only the sign of a zero bound may depend on
// the order, which no grid key can tell.
template <int D>
void PointBounds(const float* f, int count, float* least, float* greatest, uint32_t* largest) {
    const __m128 inf = _mm_set1_ps(koMath::INFINITY);
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    const __m128i infBits = _mm_set1_epi32(0x7f800000);
    __m128 lo[D], hi[D];
    __m128i big[D];
    for (int v = 0; v < D; v++) {
        lo[v] = inf;
        hi[v] = _mm_sub_ps(_mm_setzero_ps(), inf);
        big[v] = _mm_setzero_si128();
    }
    const int whole = count & ~3;
    for (int i = 0; i < whole; i += 4) {
        // unrolled, so that the running values stay in registers
#pragma GCC unroll 3
        for (int v = 0; v < D; v++) {
            const __m128 x = _mm_loadu_ps(f + static_cast<ptrdiff_t>(i) * D + 4 * v);
            lo[v] = _mm_min_ps(x, lo[v]);
            hi[v] = _mm_max_ps(x, hi[v]);
            __m128i bits = _mm_and_si128(_mm_castps_si128(x), magnitude);
            bits = _mm_and_si128(bits, _mm_cmplt_epi32(bits, infBits));
            const __m128i more = _mm_cmpgt_epi32(bits, big[v]);
            big[v] = _mm_or_si128(_mm_and_si128(more, bits), _mm_andnot_si128(more, big[v]));
        }
    }
    for (int d = 0; d < D; d++) {
        least[d] = koMath::INFINITY;
        greatest[d] = -koMath::INFINITY;
        largest[d] = 0;
    }
    auto take = [&](int d, float low, float high, uint32_t bits) {
        least[d] = low < least[d] ? low : least[d];
        greatest[d] = high > greatest[d] ? high : greatest[d];
        largest[d] = bits > largest[d] ? bits : largest[d];
    };
    for (int v = 0; v < D; v++) {
        alignas(16) float l[4], h[4];
        alignas(16) uint32_t b[4];
        _mm_store_ps(l, lo[v]);
        _mm_store_ps(h, hi[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), big[v]);
        for (int j = 0; j < 4; j++) {
            take((4 * v + j) % D, l[j], h[j], b[j]);
        }
    }
    for (int i = whole; i < count; i++) {
        for (int d = 0; d < D; d++) {
            const float x = f[static_cast<ptrdiff_t>(i) * D + d];
            uint32_t bits;
            memcpy(&bits, &x, sizeof(bits));
            bits &= 0x7fffffffu;
            take(d, x, x, bits < 0x7f800000u ? bits : 0);
        }
    }
}

// Points within `epsilon` on every axis of an earlier point become that
// point; remap[i] receives each point's welded index. The earlier point is
// the one the welding grid's probes meet first; the fine cells only find the
// candidates, and each candidate's grid cell gives its place in the probe
// order.
template <class Vec>
void WeldPoints(const Vec* p, int count, float epsilon, int* remap,
                koWeldCells<static_cast<int>(sizeof(Vec) / sizeof(float))>& cells) {
    using grid_t = weldGrid_t<Vec>;
    constexpr int D = grid_t::D;
    // no comparison with a negative or undefined tolerance holds
    if (!(epsilon >= 0.0f)) {
        for (int i = 0; i < count; i++) {
            remap[i] = i;
        }
        return;
    }
    Vec least, greatest;
    uint32_t largest[D];
    PointBounds<D>(&p[0].x, count, &least.x, &greatest.x, largest);
    grid_t grid;
    grid.Init(least, greatest, epsilon);

    // With a finite tolerance a point with an infinite or undefined
    // coordinate is never within it of another; an infinite tolerance puts
    // every point in one cell.
    const bool finite = std::isfinite(epsilon);
    double limits[D];
    for (int d = 0; d < D; d++) {
        float f;
        memcpy(&f, &largest[d], sizeof(f));
        limits[d] = f;
    }
    cells.Init(finite ? epsilon : std::numeric_limits<double>::infinity(), limits, count);

    // the cell hashes of the next FETCH_AHEAD points, each taken once: the
    // heads of the farthest and the chains of those half as far are fetched
    constexpr int FETCH_AHEAD = 8;
    uint32_t ahead[FETCH_AHEAD] = {};
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largestFloat = _mm_set1_ps(FLT_MAX);
    const __m128 tolerance = _mm_set1_ps(epsilon);
    for (int i = 0; i < FETCH_AHEAD && i < count; i++) {
        ahead[i] = cells.CellHash(&p[i].x);
    }
    for (int i = 0; i < count; i++) {
        const uint32_t cellHash = ahead[i % FETCH_AHEAD];
        if (i + FETCH_AHEAD < count) {
            ahead[i % FETCH_AHEAD] = cells.CellHash(&p[i + FETCH_AHEAD].x);
            cells.FetchHead(ahead[i % FETCH_AHEAD]);
        }
        if (i + FETCH_AHEAD / 2 < count) {
            cells.FetchChain(ahead[(i + FETCH_AHEAD / 2) % FETCH_AHEAD]);
        }
        const Vec& v = p[i];
        const float* vf = &v.x;
        const __m128 point = LoadPoint<D>(vf);
        const bool usable =
            (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(point, magnitude), largestFloat)) & LaneMask<D>()) ==
            LaneMask<D>();
        if (finite && !usable) {
            remap[i] = i;
            continue;
        }
        int found = -1;
        int bestProbe = 1 << D;
        int searchKey = 0;
        bool searched = false;
        for (int n = cells.First(cellHash); n >= 0;) {
            const auto& node = cells.Node(n);
            n = node.next;
            const __m128 kept = LoadPoint<D>(node.pos);
            const __m128 apart = _mm_and_ps(_mm_sub_ps(kept, point), magnitude);
            if ((_mm_movemask_ps(_mm_cmple_ps(apart, tolerance)) & LaneMask<D>()) != LaneMask<D>()) {
                continue;
            }
            // a repeat of a kept point (the common case) needs no divisions
            int probe = node.selfProbe;
            const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(kept), _mm_castps_si128(point));
            if ((_mm_movemask_ps(_mm_castsi128_ps(same)) & LaneMask<D>()) != LaneMask<D>()) {
                if (!searched) {
                    searchKey = grid.SearchKey(point);
                    searched = true;
                }
                probe = grid_t::Probe(searchKey, node.gridKey);
            }
            // newest first within a probe, as the grid's chains run
            if (probe < bestProbe) {
                bestProbe = probe;
                found = node.point;
                if (probe == 0) {
                    break;
                }
            }
        }
        if (found < 0) {
            found = i;
            if (!searched) {
                searchKey = grid.SearchKey(point);
            }
            const int fileKey = grid.FileKey(point);
            cells.Add(vf, i, fileKey, grid_t::Probe(searchKey, fileKey));
        }
        remap[i] = found;
    }
}

// The welding state of one conversion: the fine cells of each kind, made
// once and reused for every mesh.
struct koMeshWelder {
    koWeldCells<3> vertexCells;
    koWeldCells<2> texCells;
    bool fastLoad = false;

    int* WeldVertexes(const koVec3* p, int count) {
        return Weld(p, count, r_slopVertex.GetFloat(), vertexCells);
    }
    int* WeldTexCoords(const koVec2* p, int count) {
        return Weld(p, count, r_slopTexCoord.GetFloat(), texCells);
    }

    template <class Vec, class Cells>
    int* Weld(const Vec* p, int count, float epsilon, Cells& cells) {
        int* remap =
            static_cast<int*>(R_StaticAlloc((count > 0 ? count : 1) * static_cast<int>(sizeof(int))));
        if (fastLoad || count == 0) {
            for (int i = 0; i < count; i++) {
                remap[i] = i;
            }
        } else {
            WeldPoints(p, count, epsilon, remap, cells);
        }
        return remap;
    }
};

// One output vertex per distinct corner (position, texture coordinate,
// colour and, when used, normal); the triangle surface of a mesh, or null
// when its arrays do not fit in what all loaded models may hold.
srfTriangles_s* BuildWeldedSurface(const weldCorner_t* corners, int numCorners, const koVec3* positions,
                                   int numPositions, const koVec2* texCoords, bool useNormals,
                                   float normalEpsilon, const char* format, const char* fileFunc,
                                   const char* modelName, koModelGeometryShare& geometry) {
    if (!geometry.Take(static_cast<int64_t>(numCorners) * static_cast<int64_t>(sizeof(int)))) {
        common->Warning("%s: %s", modelName, koModelGeometryShare::FullMessage().c_str());
        return nullptr;
    }
    weldVertex_s* records = static_cast<weldVertex_s*>(
        R_StaticAlloc((numCorners > 0 ? numCorners : 1) * static_cast<int>(sizeof(weldVertex_s))));
    int* heads = static_cast<int*>(R_StaticAlloc((numPositions > 0 ? numPositions : 1) * static_cast<int>(sizeof(int))));
    memset(heads, 0xff, static_cast<size_t>(numPositions > 0 ? numPositions : 1) * sizeof(int));

    srfTriangles_s* tri = R_AllocStaticTriSurf();
    tri->deriveNormals = !useNormals;
    if (numCorners > 0) {
        R_AllocStaticTriSurfIndexes(tri, numCorners);
    }
    int numVerts = 0;
    tri->numIndexes = 0;
    for (int i = 0; i < numCorners; i++) {
        const weldCorner_t& c = corners[i];
        int last = -1;
        int index = -1;
        for (int r = heads[c.vertex]; r >= 0; r = records[r].next) {
            const weldVertex_s& rec = records[r];
            last = r;
            if (rec.texCoord != c.texCoord || memcmp(rec.color, c.color, 4) != 0) {
                continue;
            }
            if (useNormals && rec.normal * c.normal <= normalEpsilon) {
                continue;
            }
            index = r;
            break;
        }
        if (index < 0) {
            weldVertex_s& rec = records[numVerts];
            rec.next = -1;
            rec.vertex = c.vertex;
            rec.texCoord = c.texCoord;
            memcpy(rec.color, c.color, 4);
            rec.normal = useNormals ? c.normal : koVec3(0, 0, 0);
            if (last >= 0) {
                records[last].next = numVerts;
            } else {
                heads[c.vertex] = numVerts;
            }
            index = numVerts++;
        }
        tri->indexes[tri->numIndexes++] = index;
    }
    if (tri->numIndexes > numCorners) {
        common->FatalError("%s: index miscount in %s file %s", fileFunc, format, modelName);
    }
    if (numVerts > numCorners) {
        common->FatalError("%s: vertex miscount in %s file %s", fileFunc, format, modelName);
    }
    if (!geometry.Take(static_cast<int64_t>(numVerts) * static_cast<int64_t>(sizeof(koDrawVert)))) {
        common->Warning("%s: %s", modelName, koModelGeometryShare::FullMessage().c_str());
        R_StaticFree(heads);
        R_StaticFree(records);
        R_FreeStaticTriSurf(tri);
        return nullptr;
    }
    if (numVerts > 0) {
        R_AllocStaticTriSurfVerts(tri, numVerts);
    }
    tri->numVerts = numVerts;
    for (int i = 0; i < numVerts; i++) {
        koDrawVert& v = tri->verts[i];
        memset(&v, 0, sizeof(v));
        v.position = positions[records[i].vertex];
        v.normal = records[i].normal;
        memcpy(v.color, records[i].color, 4);
        if (texCoords) {
            v.texCoord = texCoords[records[i].texCoord];
        }
    }
    R_StaticFree(heads);
    R_StaticFree(records);
    return tri;
}

bool MaterialIsDiscrete(const koMaterial* m) {
    return m->GetEntityGui() != 0 || m->GlobalGui() != nullptr || m->Deform() != DFRM_NONE ||
           m->GetSort() == SS_SUBVIEW || (m->GetSurfaceFlags() & SURF_DISCRETE) != 0;
}

bool HasRenderBump(const koMaterial* m) {
    return m && m->GetRenderBump()[0] != '\0';
}

}  // namespace

// The surface a mesh of this material goes to, added when needed.
static int ChooseModelSurface(koList<modelSurface_s>& surfaces, const koMaterial* material) {
    if (r_mergeModelSurfaces.GetInteger() && !MaterialIsDiscrete(material)) {
        for (int i = 0; i < surfaces.Num(); i++) {
            if (surfaces[i].shader == material) {
                return i;
            }
        }
    }
    modelSurface_s surf = {};
    surf.id = surfaces.Num();
    surf.shader = material;
    return surfaces.Append(surf);
}

// The meshes bound for each surface, joined once when the conversion ends:
// joining each mesh as it came copied the whole surface so far every time,
// so a file of many small objects cost their count squared.
class koModelGeometryJoin {
public:
    explicit koModelGeometryJoin(koList<modelSurface_s>& surfaces)
        : surfaces(surfaces), exceptionsOnEntry(std::uncaught_exceptions()) {}
    koModelGeometryJoin(const koModelGeometryJoin&) = delete;
    koModelGeometryJoin& operator=(const koModelGeometryJoin&) = delete;

    ~koModelGeometryJoin() {
        if (std::uncaught_exceptions() > exceptionsOnEntry) {
            Discard();
            return;
        }
        for (size_t i = 0; i < pending.size(); i++) {
            std::vector<srfTriangles_s*>& list = pending[i];
            if (list.empty()) {
                continue;
            }
            modelSurface_s& surf = surfaces[static_cast<int>(i)];
            if (surf.geometry) {
                list.insert(list.begin(), surf.geometry);
            }
            if (list.size() == 1) {
                surf.geometry = list[0];
                continue;
            }
            surf.geometry = R_MergeSurfaceList(const_cast<const srfTriangles_s**>(list.data()),
                                               static_cast<int>(list.size()));
            for (srfTriangles_s* tri : list) {
                R_FreeStaticTriSurf(tri);
            }
        }
    }

    // Frees what was appended, joining nothing.
    void Discard() {
        for (std::vector<srfTriangles_s*>& list : pending) {
            for (srfTriangles_s* tri : list) {
                R_FreeStaticTriSurf(tri);
            }
        }
        pending.clear();
    }

    void Append(int surface, srfTriangles_s* tri) {
        if (static_cast<size_t>(surface) >= pending.size()) {
            pending.resize(static_cast<size_t>(surface) + 1);
        }
        pending[static_cast<size_t>(surface)].push_back(tri);
    }

private:
    koList<modelSurface_s>& surfaces;
    std::vector<std::vector<srfTriangles_s*>> pending;
    int exceptionsOnEntry;
};

bool koRenderModelStatic::ConvertASEToModelSurfaces(const aseModel_s* ase) {
    if (!ase || ase->objects.Num() < 1) {
        return false;
    }
    timeStamp = ase->timestamp;
    const bool hasMaterials = ase->materials.Num() > 0;
    if (!hasMaterials) {
        modelSurface_s surf = {};
        surf.shader = tr.defaultMaterial;
        surfaces.Append(surf);
    }
    koModelGeometryJoin join(surfaces);
    koMeshWelder welder;
    welder.fastLoad = fastLoad;
    const float normalEpsilon = 1.0f - r_slopNormal.GetFloat();

    for (int objectNum = 0; objectNum < ase->objects.Num(); objectNum++) {
        const aseObject_s* object = ase->objects[objectNum];
        const aseMesh_s* mesh = &object->mesh;
        // counts of lists the file declared but never gave are empty
        const int numVertexes = mesh->vertexes ? mesh->numVertexes : 0;
        const int numTVertexes = mesh->tvertexes ? mesh->numTVertexes : 0;
        const int numFaces = mesh->faces ? mesh->numFaces : 0;

        // a reference past the material list takes the default material
        const aseMaterial_s* material = nullptr;
        const koMaterial* im = tr.defaultMaterial;
        if (hasMaterials && object->materialRef >= 0 && object->materialRef < ase->materials.Num()) {
            material = ase->materials[object->materialRef];
            im = declManager->FindMaterial(material->name);
        }
        const int target = hasMaterials ? ChooseModelSurface(surfaces, im) : 0;
        const bool useNormals = mesh->normalsParsed && !(hasMaterials && HasRenderBump(im));
        const bool useTexCoords = mesh->numFaces == mesh->numTVFaces && numTVertexes > 0;

        int* vRemap = welder.WeldVertexes(mesh->vertexes, numVertexes);
        int* tvRemap = useTexCoords ? welder.WeldTexCoords(mesh->tvertexes, numTVertexes) : nullptr;

        // the material's texture transform on every texture vertex
        koVec2* texCoords = nullptr;
        if (useTexCoords) {
            texCoords = static_cast<koVec2*>(R_StaticAlloc(numTVertexes * static_cast<int>(sizeof(koVec2))));
            float uOffset = 0, vOffset = 0, uTiling = 1, vTiling = 1, angle = 0;
            if (material) {
                uOffset = material->uOffset;
                vOffset = material->vOffset;
                uTiling = material->uTiling;
                vTiling = material->vTiling;
                angle = material->angle;
            }
            const float c = std::cos(angle), s = std::sin(angle);
            for (int i = 0; i < numTVertexes; i++) {
                const float u = mesh->tvertexes[i].x * uTiling - uOffset;
                const float v = mesh->tvertexes[i].y * vTiling + vOffset;
                texCoords[i].Set(c * u + s * v, -s * u + c * v);
            }
        }

        // every index is checked as its corner is made, in face order, so
        // the faces are read once
        weldCorner_t* corners = static_cast<weldCorner_t*>(
            R_StaticAlloc((numFaces > 0 ? numFaces * 3 : 1) * static_cast<int>(sizeof(weldCorner_t))));
        auto freeArrays = [&]() {
            R_StaticFree(corners);
            R_StaticFree(texCoords);
            R_StaticFree(tvRemap);
            R_StaticFree(vRemap);
        };
        for (int j = 0; j < numFaces; j++) {
            const aseFace_s& face = mesh->faces[j];
            for (int k = 0; k < 3; k++) {
                const int v = face.vertexNum[k];
                if (v < 0 || v >= numVertexes) {
                    freeArrays();
                    common->Error("ConvertASEToModelSurfaces: bad vertex index in ASE file %s", name.c_str());
                }
                const int tv = face.tVertexNum[k];
                if (useTexCoords && (tv < 0 || tv >= numTVertexes)) {
                    freeArrays();
                    common->Error("ConvertASEToModelSurfaces: bad tex coord index in ASE file %s",
                                  name.c_str());
                }
                weldCorner_t& c = corners[j * 3 + k];
                c.vertex = vRemap[v];
                c.texCoord = useTexCoords ? tvRemap[tv] : 0;
                memcpy(c.color, mesh->colorsParsed ? face.vertexColors[k] : identityColor, 4);
                // the surface reads normals only where it keeps them
                if (useNormals) {
                    c.normal = face.vertexNormals[k];
                }
            }
        }
        srfTriangles_s* tri = BuildWeldedSurface(corners, numFaces * 3, mesh->vertexes, numVertexes,
                                                 texCoords, useNormals, normalEpsilon, "ASE",
                                                 "ConvertASEToModelSurfaces", name.c_str(), surfaceGeometry);
        freeArrays();
        if (!tri) {
            join.Discard();
            return false;
        }
        join.Append(target, tri);
    }
    return true;
}

// The "TXUV" maps of a layer that can give two values per entry, each one's
// listOffset set to where its entries start in the concatenation.
static int ConcatenateUVMaps(const st_lwLayer* layer) {
    int count = 0;
    for (st_lwVMap* vm = layer->vmaps; vm; vm = vm->next) {
        if (vm->type == LWID_('T', 'X', 'U', 'V') && vm->dimension >= 2) {
            vm->listOffset = count;
            count += vm->count;
        }
    }
    return count;
}

static bool IsUVMap(const st_lwVMap* vm) {
    return vm->type == LWID_('T', 'X', 'U', 'V') && vm->dimension >= 2;
}

static bool IsColorMap(const st_lwVMap* vm) {
    return vm->type == LWID_('R', 'G', 'B', 'A') && vm->dimension >= 4;
}

static byte ColorComponent(float f) {
    const int v = f > -1e6f && f < 1e6f ? static_cast<int>(f * 255.0f) : 0;
    return static_cast<byte>(v);
}

// The entries of the point and of the polygon corner, in that order; the
// last entry of each kind wins.
static void ApplyVMapRefs(const st_lwVMapRef* refs, int count, const int* tvRemap, int& texCoord,
                          byte color[4]) {
    for (int i = 0; i < count; i++) {
        const st_lwVMap* vm = refs[i].vmap;
        if (IsUVMap(vm)) {
            texCoord = tvRemap[vm->listOffset + refs[i].index];
        } else if (IsColorMap(vm)) {
            for (int j = 0; j < 4; j++) {
                color[j] = ColorComponent(vm->values[refs[i].index][j]);
            }
        }
    }
}

bool koRenderModelStatic::ConvertLWOToModelSurfaces(const st_lwObject* lwo) {
    if (!lwo || !lwo->surfaces) {
        return false;
    }
    timeStamp = lwo->timeStamp;

    koList<int> target;
    for (const st_lwSurface* surf = lwo->surfaces; surf; surf = surf->next) {
        const koMaterial* im = surf->name ? declManager->FindMaterial(surf->name) : tr.defaultMaterial;
        target.Append(ChooseModelSurface(surfaces, im));
    }

    const st_lwLayer* layer = lwo->layers;
    if (!layer || layer->points.count <= 0) {
        common->Warning("ConvertLWOToModelSurfaces: model '%s' has bad or missing vertex data", name.c_str());
        return false;
    }
    koModelGeometryJoin join(surfaces);
    koMeshWelder welder;
    welder.fastLoad = fastLoad;

    const int numPoints = layer->points.count;
    koVec3* positions = static_cast<koVec3*>(R_StaticAlloc(numPoints * static_cast<int>(sizeof(koVec3))));
    for (int i = 0; i < numPoints; i++) {
        const float* p = layer->points.points[i].position;
        positions[i].Set(p[0], p[2], p[1]);
    }
    int* vRemap = welder.WeldVertexes(positions, numPoints);

    int numTex = ConcatenateUVMaps(layer);
    koVec2* texCoords;
    if (numTex == 0) {
        common->Warning("ConvertLWOToModelSurfaces: model '%s' has bad or missing uv data", name.c_str());
        numTex = 1;
        texCoords = static_cast<koVec2*>(R_StaticAlloc(sizeof(koVec2)));
        texCoords[0].Zero();
    } else {
        texCoords = static_cast<koVec2*>(R_StaticAlloc(numTex * static_cast<int>(sizeof(koVec2))));
        for (const st_lwVMap* vm = layer->vmaps; vm; vm = vm->next) {
            if (!IsUVMap(vm)) {
                continue;
            }
            for (int i = 0; i < vm->count; i++) {
                texCoords[vm->listOffset + i].Set(vm->values[i][0], 1.0f - vm->values[i][1]);
            }
        }
    }
    int* tvRemap = welder.WeldTexCoords(texCoords, numTex);

    const int numPolys = layer->polygons.count;
    weldCorner_t* corners = static_cast<weldCorner_t*>(
        R_StaticAlloc((numPolys > 0 ? numPolys * 3 : 1) * static_cast<int>(sizeof(weldCorner_t))));

    int meshNum = 0;
    for (const st_lwSurface* surf = lwo->surfaces; surf; surf = surf->next, meshNum++) {
        const koMaterial* im = surfaces[target[meshNum]].shader;
        const bool useNormals = !HasRenderBump(im);
        const float normalEpsilon = fastLoad ? 1.0f : 1.0f - r_slopNormal.GetFloat();
        byte surfColor[4];
        for (int j = 0; j < 3; j++) {
            surfColor[j] = ColorComponent(surf->color.rgb[j]);
        }
        surfColor[3] = 255;

        int numCorners = 0;
        for (int j = 0; j < numPolys; j++) {
            const st_lwPolygonEntry& poly = layer->polygons.polygons[j];
            if (poly.surface != surf) {
                continue;
            }
            if (poly.cornerCount != 3) {
                common->Warning(
                    "ConvertLWOToModelSurfaces: model %s has too many verts for a poly! Make sure you "
                    "triplet it down",
                    name.c_str());
                continue;
            }
            for (int k = 0; k < 3; k++) {
                const st_lwPolygonCorner& pv = poly.corners[k];
                const st_lwPointEntry& pt = layer->points.points[pv.index];
                weldCorner_t& c = corners[numCorners++];
                c.vertex = vRemap[pv.index];
                c.texCoord = tvRemap[0];
                memcpy(c.color, surfColor, 4);
                ApplyVMapRefs(pt.vmaps, pt.vmapCount, tvRemap, c.texCoord, c.color);
                ApplyVMapRefs(pv.vmaps, pv.vmapCount, tvRemap, c.texCoord, c.color);

                koVec3 n(pv.normal[0], pv.normal[2], pv.normal[1]);
                // axis-aligned normals are made exact
                const int zeros = (n.x == 0.0f) + (n.y == 0.0f) + (n.z == 0.0f);
                if (zeros >= 2) {
                    if (n.x != 0.0f) {
                        n.x = n.x > 0.0f ? 1.0f : -1.0f;
                    } else if (n.y != 0.0f) {
                        n.y = n.y > 0.0f ? 1.0f : -1.0f;
                    } else {
                        n.z = n.z > 0.0f ? 1.0f : -1.0f;
                    }
                } else if (std::fabs(n.x) == 1.0f) {
                    n.y = n.z = 0.0f;
                } else if (std::fabs(n.y) == 1.0f) {
                    n.x = n.z = 0.0f;
                } else if (std::fabs(n.z) == 1.0f) {
                    n.x = n.y = 0.0f;
                }
                c.normal = n;
            }
        }
        srfTriangles_s* tri = BuildWeldedSurface(corners, numCorners, positions, numPoints, texCoords,
                                                 useNormals, normalEpsilon, "LWO",
                                                 "ConvertLWOToModelSurfaces", name.c_str(), surfaceGeometry);
        if (!tri) {
            join.Discard();
            break;
        }
        join.Append(target[meshNum], tri);
    }
    R_StaticFree(corners);
    R_StaticFree(tvRemap);
    R_StaticFree(texCoords);
    R_StaticFree(vRemap);
    R_StaticFree(positions);
    return !surfaceGeometry.Refused();
}

bool koRenderModelStatic::ConvertMAToModelSurfaces(const maModel_s* ma) {
    if (!ma || ma->objects.Num() < 1) {
        return false;
    }
    timeStamp = ma->timestamp;
    koModelGeometryJoin join(surfaces);
    koMeshWelder welder;
    welder.fastLoad = fastLoad;
    const float normalEpsilon = 1.0f - r_slopNormal.GetFloat();

    for (int objectNum = 0; objectNum < ma->objects.Num(); objectNum++) {
        const maMeshObject_t* object = ma->objects[objectNum];
        const maMeshData_t* mesh = &object->mesh;
        const koMaterial* im = tr.defaultMaterial;
        if (object->materialRef >= 0 && object->materialRef < ma->materials.Num()) {
            im = declManager->FindMaterial(ma->materials[object->materialRef]->name);
        }
        const int target = ChooseModelSurface(surfaces, im);
        const bool useNormals = mesh->hasNormals && !HasRenderBump(im);
        const int numVertexes = mesh->vertexes ? mesh->vertexCount : 0;
        const int numUVs = mesh->uvs ? mesh->uvCount : 0;
        const int numColors = mesh->colors ? mesh->colorCount : 0;
        const int numFaces = mesh->faces ? mesh->faceCount : 0;

        for (int j = 0; j < numFaces; j++) {
            for (int k = 0; k < 3; k++) {
                const int v = mesh->faces[j].verts[k];
                if (v < 0 || v >= numVertexes) {
                    common->Error("ConvertMAToModelSurfaces: bad vertex index in MA file %s", name.c_str());
                }
                const int tv = mesh->faces[j].uvRefs[k];
                if (numUVs > 0 && (tv < 0 || tv >= numUVs)) {
                    common->Error("ConvertMAToModelSurfaces: bad tex coord index in MA file %s",
                                  name.c_str());
                }
                const int c = mesh->faces[j].colorRefs[k];
                if (c != -1 && c != -999 && (c < 0 || c >= numColors)) {
                    common->Error("ConvertMAToModelSurfaces: bad color index in MA file %s", name.c_str());
                }
            }
        }

        int* vRemap = welder.WeldVertexes(mesh->vertexes, numVertexes);
        int* tvRemap = numUVs > 0 ? welder.WeldTexCoords(mesh->uvs, numUVs) : nullptr;
        weldCorner_t* corners = static_cast<weldCorner_t*>(
            R_StaticAlloc((numFaces > 0 ? numFaces * 3 : 1) * static_cast<int>(sizeof(weldCorner_t))));
        const byte* lastColor = identityColor;
        for (int j = 0; j < numFaces; j++) {
            const maTriFace_t& face = mesh->faces[j];
            for (int k = 0; k < 3; k++) {
                weldCorner_t& c = corners[j * 3 + k];
                c.vertex = vRemap[face.verts[k]];
                c.texCoord = numUVs > 0 ? tvRemap[face.uvRefs[k]] : 0;
                if (face.colorRefs[k] != -1 && face.colorRefs[k] != -999) {
                    lastColor = &mesh->colors[face.colorRefs[k] * 4];
                }
                memcpy(c.color, lastColor, 4);
                c.normal = face.normals[k];
            }
        }
        srfTriangles_s* tri = BuildWeldedSurface(
            corners, numFaces * 3, mesh->vertexes, numVertexes, numUVs > 0 ? mesh->uvs : nullptr, useNormals,
            normalEpsilon, "MA", "ConvertMAToModelSurfaces", name.c_str(), surfaceGeometry);
        R_StaticFree(corners);
        R_StaticFree(tvRemap);
        R_StaticFree(vRemap);
        if (!tri) {
            join.Discard();
            return false;
        }
        join.Append(target, tri);
    }
    return true;
}

aseModel_s* koRenderModelStatic::ConvertLWOToASE(const st_lwObject* obj, const char* fileName) {
    if (!obj) {
        return nullptr;
    }
    aseModel_s* ase = new (Mem_ClearedAlloc(sizeof(aseModel_s))) aseModel_s();
    ase->timestamp = obj->timeStamp;
    ase->materials.Resize(32, 32);
    ase->objects.Resize(32, 32);

    const st_lwLayer* layer = obj->layers;
    const int numPoints = layer ? layer->points.count : 0;
    const int numTex = layer ? ConcatenateUVMaps(layer) : 0;
    int materialRef = 0;
    for (const st_lwSurface* surf = obj->surfaces; surf; surf = surf->next, materialRef++) {
        aseMaterial_s* mat = static_cast<aseMaterial_s*>(Mem_ClearedAlloc(sizeof(aseMaterial_s)));
        koStr::Copynz(mat->name, surf->name ? surf->name : "", sizeof(mat->name));
        mat->uTiling = mat->vTiling = 1;
        ase->materials.Append(mat);

        aseObject_s* object = new (Mem_ClearedAlloc(sizeof(aseObject_s))) aseObject_s();
        object->frames.Resize(32, 32);
        object->materialRef = materialRef;
        ase->objects.Append(object);
        aseMesh_s* mesh = &object->mesh;

        if (numPoints == 0) {
            common->Warning("ConvertLWOToASE: model '%s' has bad or missing vertex data", name.c_str());
        }
        mesh->numVertexes = numPoints;
        mesh->vertexes = static_cast<koVec3*>(
            Mem_ClearedAlloc((numPoints > 0 ? numPoints : 1) * static_cast<int>(sizeof(koVec3))));
        for (int i = 0; i < numPoints; i++) {
            const float* p = layer->points.points[i].position;
            mesh->vertexes[i].Set(p[0], p[2], p[1]);
        }
        if (numTex == 0) {
            common->Warning("ConvertLWOToASE: model '%s' has bad or missing uv data", fileName);
            mesh->numTVertexes = 1;
            mesh->tvertexes = static_cast<koVec2*>(Mem_ClearedAlloc(sizeof(koVec2)));
        } else {
            mesh->numTVertexes = numTex;
            mesh->tvertexes =
                static_cast<koVec2*>(Mem_ClearedAlloc(numTex * static_cast<int>(sizeof(koVec2))));
            for (const st_lwVMap* vm = layer->vmaps; vm; vm = vm->next) {
                if (IsUVMap(vm)) {
                    for (int i = 0; i < vm->count; i++) {
                        mesh->tvertexes[vm->listOffset + i].Set(vm->values[i][0], 1.0f - vm->values[i][1]);
                    }
                }
            }
        }
        mesh->colorsParsed = true;
        mesh->normalsParsed = true;

        const int numPolys = layer ? layer->polygons.count : 0;
        mesh->faces = static_cast<aseFace_s*>(
            Mem_ClearedAlloc((numPolys > 0 ? numPolys : 1) * static_cast<int>(sizeof(aseFace_s))));
        byte surfColor[4] = {ColorComponent(surf->color.rgb[0]), ColorComponent(surf->color.rgb[1]),
                             ColorComponent(surf->color.rgb[2]), 255};
        // an identity remap: the entries go in unwelded
        int numFaces = 0;
        for (int j = 0; j < numPolys; j++) {
            const st_lwPolygonEntry& poly = layer->polygons.polygons[j];
            if (poly.surface != surf) {
                continue;
            }
            if (poly.cornerCount != 3) {
                common->Warning(
                    "ConvertLWOToASE: model %s has too many verts for a poly! Make sure you triplet it down",
                    fileName);
                continue;
            }
            aseFace_s& face = mesh->faces[numFaces++];
            face.faceNormal.Set(poly.normal[0], poly.normal[2], poly.normal[1]);
            for (int k = 0; k < 3; k++) {
                const st_lwPolygonCorner& pv = poly.corners[k];
                face.vertexNum[k] = pv.index;
                face.vertexNormals[k].Set(pv.normal[0], pv.normal[2], pv.normal[1]);
                int texCoord = 0;
                byte color[4];
                memcpy(color, surfColor, 4);
                const st_lwPointEntry& pt = layer->points.points[pv.index];
                for (int pass = 0; pass < 2; pass++) {
                    const st_lwVMapRef* refs = pass == 0 ? pt.vmaps : pv.vmaps;
                    const int count = pass == 0 ? pt.vmapCount : pv.vmapCount;
                    for (int r = 0; r < count; r++) {
                        const st_lwVMap* vm = refs[r].vmap;
                        if (IsUVMap(vm)) {
                            texCoord = vm->listOffset + refs[r].index;
                        } else if (IsColorMap(vm)) {
                            for (int c = 0; c < 4; c++) {
                                color[c] = ColorComponent(vm->values[refs[r].index][c]);
                            }
                        }
                    }
                }
                face.tVertexNum[k] = texCoord;
                memcpy(face.vertexColors[k], color, 4);
            }
        }
        mesh->numFaces = numFaces;
        mesh->numTVFaces = numFaces;
    }
    return ase;
}

namespace {

// Converts a model file's record and frees it, also when the conversion
// throws; false when the file gave no record.
template <class T, class Convert>
bool ConvertAndFree(T* record, void (*freeRecord)(T*), Convert convert) {
    if (!record) {
        return false;
    }
    std::unique_ptr<T, void (*)(T*)> owned(record, freeRecord);
    return convert(owned.get());
}

}  // namespace

bool koRenderModelStatic::LoadASE(const char* fileName) {
    return ConvertAndFree(ASE_Load(fileName), ASE_Free, [this](const aseModel_s* ase) {
        ConvertASEToModelSurfaces(ase);
        return true;
    });
}

bool koRenderModelStatic::LoadLWO(const char* fileName) {
    return ConvertAndFree(lwGetObject(fileName, nullptr, nullptr), lwFreeObject,
                          [this](const st_lwObject* lwo) {
                              ConvertLWOToModelSurfaces(lwo);
                              return true;
                          });
}

bool koRenderModelStatic::LoadMA(const char* fileName) {
    return ConvertAndFree(MA_Load(fileName), MA_Free, [this](const maModel_s* ma) {
        ConvertMAToModelSurfaces(ma);
        return true;
    });
}

int R_HeightFieldSide(int byteLength) {
    const int count = byteLength > 0 ? byteLength / 4 : 0;
    // The root in integers: a float root rounds up for large files and the
    // grid would then reach past the data.
    int side = static_cast<int>(std::sqrt(static_cast<double>(count)));
    while (side > 0 && static_cast<int64_t>(side) * side > count) {
        side--;
    }
    while (static_cast<int64_t>(side + 1) * (side + 1) <= count) {
        side++;
    }
    return side;
}

constexpr int MAX_FLT_SIDE = 2049;

bool koRenderModelStatic::LoadFLT(const char* fileName) {
    float* data = nullptr;
    const int len = fileSystem->ReadFile(fileName, reinterpret_cast<void**>(&data), nullptr);
    if (len < 1 || !data) {
        if (data) {
            fileSystem->FreeFile(data);
        }
        return false;
    }
    const int size = R_HeightFieldSide(len);
    if (size < 1) {
        fileSystem->FreeFile(data);
        return false;  // not one whole sample to build a field from
    }
    // Far above any real height field: each sample is a vertex, two
    // triangles and their edges, some hundred bytes from four, so the largest
    // file made over three gigabytes. It also keeps the index count in an int.
    if (size > MAX_FLT_SIDE) {
        common->Warning("LoadFLT: %s has a side of %d samples, not a usable height field", fileName, size);
        fileSystem->FreeFile(data);
        return false;
    }

    float minHeight = 9999999;
    float maxHeight = -9999999;
    for (int i = 0; i < size * size; i++) {
        float f = BigFloat(data[i]);
        if (f == -9999) {
            f = 0;
        }
        data[i] = f;
        minHeight = f < minHeight ? f : minHeight;
        maxHeight = f > maxHeight ? f : maxHeight;
    }

    // a picture of the field beside the saved files; a flat field is black
    byte* image = static_cast<byte*>(R_StaticAlloc(size * size * 4));
    const float range = maxHeight - minHeight;
    for (int i = 0; i < size * size; i++) {
        const float f = range > 0.0f ? (data[i] - minHeight) / range : 0.0f;
        const byte v = f > 0.0f && f <= 1.0f ? static_cast<byte>(static_cast<int>(f * 255)) : 0;
        image[i * 4 + 0] = image[i * 4 + 1] = image[i * 4 + 2] = v;
        image[i * 4 + 3] = 255;
    }
    koStr tgaName = fileName;
    tgaName.SetFileExtension(".tga");
    R_WriteTGA(tgaName.c_str(), image, size, size);
    R_StaticFree(image);

    // the region of samples above 1; a field with none keeps the whole grid
    int minX = size, maxX = -1, minY = size, maxY = -1;
    for (int i = 0; i < size; i++) {
        for (int j = 0; j < size; j++) {
            if (data[i * size + j] > 1.0f) {
                minX = j < minX ? j : minX;
                maxX = j > maxX ? j : maxX;
                minY = i < minY ? i : minY;
                maxY = i > maxY ? i : maxY;
            }
        }
    }
    if (maxX < 0) {
        minX = minY = 0;
        maxX = maxY = size - 1;
    }
    const int width = maxX - minX;
    const int height = maxY - minY + 1;
    const int verts = width + 1;

    const int numVerts = height * verts;
    const int numIndexes = width * (height - 1) * 6;
    if (!surfaceGeometry.Take(static_cast<int64_t>(numVerts) * static_cast<int64_t>(sizeof(koDrawVert)) +
                              static_cast<int64_t>(numIndexes) * static_cast<int64_t>(sizeof(int)))) {
        common->Warning("LoadFLT: %s: %s", fileName, koModelGeometryShare::FullMessage().c_str());
        fileSystem->FreeFile(data);
        return false;
    }
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    tri->numVerts = numVerts;
    tri->numIndexes = numIndexes;
    R_AllocStaticTriSurfVerts(tri, tri->numVerts);
    if (tri->numIndexes > 0) {
        R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
    }
    fastLoad = true;

    for (int i = 0; i < height; i++) {
        for (int j = 0; j < verts; j++) {
            koDrawVert& v = tri->verts[i * verts + j];
            memset(&v, 0, sizeof(v));
            v.position.Set(static_cast<float>(j) * 10, -static_cast<float>(i) * 10,
                           data[(minY + i) * size + minX + j]);
            // a single row or column has no extent to divide by
            v.texCoord.Set(width > 0 ? static_cast<float>(j) / width : 0.0f,
                           height > 1 ? 1.0f - static_cast<float>(i) / (height - 1) : 1.0f);
        }
    }
    int index = 0;
    for (int i = 0; i < height - 1; i++) {
        for (int j = 0; j < width; j++) {
            const int v = i * verts + j;
            tri->indexes[index++] = v;
            tri->indexes[index++] = v + 1;
            tri->indexes[index++] = v + verts + 1;
            tri->indexes[index++] = v;
            tri->indexes[index++] = v + verts + 1;
            tri->indexes[index++] = v + verts;
        }
    }
    fileSystem->FreeFile(data);

    modelSurface_s surface = {};
    surface.id = 0;
    surface.shader = tr.defaultMaterial;
    surface.geometry = tri;
    AddSurface(surface);
    return true;
}
