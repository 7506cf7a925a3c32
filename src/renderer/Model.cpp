/*
 * Builds static render models from model files, demo records or a built-in cube, and keeps their
 * surfaces, bounds and material areas in step. Loading empties the model, lets the reader for the
 * file's extension fill the surface list, then runs FinishSurfaces, which checks the surfaces,
 * adds back sides, cleans the triangles and computes areas and bounds. A failed load goes through
 * MakeDefaultModel instead, so the model still has something to draw. The model owns the geometry
 * in its list, and FreeSurfaces releases it together with the areas credited to materials.
 */
#include "renderer/Model.h"

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DemoFile.h"
#include "library/geometry/Winding.h"
#include "renderer/Material.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

// Counts read from a demo are refused beyond this, so a corrupt record cannot
// ask for gigabytes.
static const int MAX_DEMO_SURFACE_ELEMENTS = 1 << 18;

koRenderModelStatic::koRenderModelStatic() {
    surfaces.SetGranularity(16);
    bounds.Clear();
    overlaysAdded = 0;
    lastModifiedFrame = 0;
    name = "<undefined>";
    shadowHull = nullptr;
    isStaticWorldModel = false;
    defaulted = false;
    // IsLoaded answers the opposite of this flag, so a new model counts as loaded although it has
    // no surfaces yet.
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
    // The areas this model added to its materials go with its surfaces, so a
    // reload does not count them twice.
    for (int i = 0; i < addedAreas.Num(); i++) {
        const_cast<koMaterial*>(addedAreas[i].material)->AddToSurfaceArea(-addedAreas[i].area);
    }
    // Must be emptied once the areas are subtracted, or the next purge would take the same amounts
    // off the materials again.
    addedAreas.Clear();
}

void koRenderModelStatic::InitEmpty(const char* fileName) {
    // Only the first five characters are compared, so "_area12" marks a world model just as
    // "_area" does.
    isStaticWorldModel = koStr::Cmpn(fileName, "_area", 5) == 0;
    name = fileName;
    reloadable = false;
    PurgeModel();
    // PurgeModel has just set this flag; an intentionally empty model still counts as loaded, so
    // it is cleared afterwards.
    purged = false;
    bounds.Zero();
}

void koRenderModelStatic::PartialInitFromFile(const char* fileName) {
    // Must be set before the load, because FinishSurfaces reads it at the end of InitFromFile and
    // then computes bounds only.
    fastLoad = true;
    InitFromFile(fileName);
}

// The extension picks the reader, ignoring case. Each known type sets reloadable again, after
// InitEmpty cleared it, even when its reader fails, so a broken file can be tried again later. An
// unknown extension leaves it false and ends with the default cube.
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

    if (!loaded) {
        common->Warning("Couldn't load model: '%s'", name.c_str());
        MakeDefaultModel();
        return;
    }

    // A file that loads now is no longer the stand-in cube, even if an
    // earlier attempt failed.
    defaulted = false;
    purged = false;
    FinishSurfaces();
}

void koRenderModelStatic::AddSurface(modelSurface_s surface) {
    surfaces.Append(surface);
    // Null geometry is accepted here and adds nothing to the bounds; the full path of
    // FinishSurfaces is what rejects it.
    if (surface.geometry) {
        bounds.AddBounds(surface.geometry->bounds);
    }
}

// Drops the surfaces but keeps the name, which LoadModel needs to read the file again.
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
            // The material is looked up by name for the sake of the lookup alone; the result is
            // dropped and the surface keeps its pointer.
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
        // Cleared so that the geometry, which stays alive, holds no pointer to a released block.
        tri->vertexBlock = nullptr;
        R_FreeVertexCacheBlock(tri->shadowBlock);
        tri->shadowBlock = nullptr;
    }
}

// Builds a cube reaching 8 units from the origin along each axis. Every face has four vertices of
// its own, giving 6 * 4 = 24 vertices and 6 * 6 = 36 indexes, so faces can carry separate texture
// coordinates.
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
        // Taken before the face's corners are appended, so it names the first of them. For the
        // second face base is 4, and its two triangles become 4, 5, 6 and 4, 6, 7.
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
    // Lets FinishSurfaces accept a null default material. Without the flag it would call
    // MakeDefaultModel again and recurse without end.
    buildingDefault = true;
    FinishSurfaces();
    buildingDefault = false;
}

// Run once all surfaces have been added. The steps depend on their order: checks come before
// geometry is used, back sides before cleanup so the copies are cleaned too, and areas and bounds
// last, from the finished triangles. An empty model returns early with zero bounds.
void koRenderModelStatic::FinishSurfaces() {
    purged = false;
    bounds.Zero();
    if (surfaces.Num() == 0) {
        return;
    }

    // The quick path only bounds the triangles; it makes no back sides, does no cleanup and
    // credits no material area. Surfaces without geometry are skipped here instead of being an
    // error.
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

    // Fixed before back sides are appended, so the second loop does not visit its own copies and
    // reverse them again. With three surfaces, one of them needing a back side, the list ends with
    // four and the copy at index 3.
    const int numOriginal = surfaces.Num();
    for (int i = 0; i < numOriginal; i++) {
        const modelSurface_s& surf = surfaces[i];
        if (surf.geometry == nullptr) {
            // The cube replaces the bad surfaces before the error is raised, so the model is left
            // whole even if Error does not come back.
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
        // Copied by value, since AddSurface appends to the same list and may move its storage,
        // which would leave a reference dangling.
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
        // Indexes are taken three at a time; the j + 2 test keeps an incomplete last triangle from
        // reading past the end.
        for (int j = 0; j + 2 < tri->numIndexes; j += 3) {
            area += koWinding::TriangleArea(tri->verts[tri->indexes[j]].position,
                                            tri->verts[tri->indexes[j + 1]].position,
                                            tri->verts[tri->indexes[j + 2]].position);
        }
        koMaterial* material = const_cast<koMaterial*>(surfaces[i].shader);
        if (!material) {
            continue;
        }
        // Back-side copies are surfaces of their own here, so their area is credited to the
        // material as well.
        material->AddToSurfaceArea(area);
        // Remembers exactly what was credited, because FreeSurfaces must subtract the same amount
        // from the same material.
        materialArea_t added = {material, area};
        addedAreas.Append(added);
    }

    // Cleared, not zeroed, so the origin is not pulled into the bounds of a model that lies away
    // from it.
    bounds.Clear();
    for (int i = 0; i < surfaces.Num(); i++) {
        srfTriangles_s* tri = surfaces[i].geometry;
        if (surfaces[i].shader && surfaces[i].shader->Deform() != DFRM_NONE) {
            // A deform can move vertices outside the stored box, so the box becomes a cube around
            // the sphere enclosing it, plus 20 units. Bounds from -8 to 8 on each axis give a half
            // diagonal of about 13.86, so the new box runs from about -33.86 to 33.86.
            const koVec3 mid = (tri->bounds[0] + tri->bounds[1]) * 0.5f;
            const float radius = (tri->bounds[0] - mid).Length() + 20.0f;
            tri->bounds[0].Set(mid.x - radius, mid.y - radius, mid.z - radius);
            tri->bounds[1].Set(mid.x + radius, mid.y + radius, mid.z + radius);
        }
        bounds.AddBounds(tri->bounds);
    }
}

// Counts the surface records in use, not spare list capacity, and leaves out the materials, which
// the model only points to.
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

// The caller receives the triangles and must either hand them over through AddSurface, after which
// the model frees them, or return them through FreeSurfaceTriangles.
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
    // The cached model is handed over with the call, so it is released before the error is raised
    // and cannot leak.
    delete cachedModel;
    common->Error("InstantiateDynamicModel called on static model '%s'", name.c_str());
    return nullptr;
}

// Removes the first match only, and the surfaces after it move down, so indexes obtained earlier
// from FindSurfaceWithId may no longer fit.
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
            // The next surface has moved into this slot, so the index steps back to examine it.
            // With ids -1, -2, 5 the second would otherwise be skipped.
            i--;
        }
    }
}

// The first match wins. When nothing matches, surfaceNum is left untouched, so callers must look
// at the result first.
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
    // Stays true until a surface with an open hull turns up, so a model without geometry is also
    // listed with C.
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
    // This test and the next look at the x extent alone. The zero bounds of an empty model give 0
    // >= 0 and are reported as empty.
    if (bounds[0][0] >= bounds[1][0]) {
        common->Printf(" (EMPTY BOUNDS)");
    }
    if (bounds[1][0] - bounds[0][0] > 100000.0f) {
        common->Printf(" (HUGE BOUNDS)");
    }
    common->Printf("\n");
}

// The order and width of these writes are the record format; ReadFromDemoFile reads the same
// fields in the same order, so both must change together.
void koRenderModelStatic::WriteToDemoFile(koDemoFile* f) {
    lastModifiedFrame = tr.frameNumber;
    f->WriteInt(DC_DEFINE_MODEL);
    f->WriteHashString(Name());
    f->WriteInt(surfaces.Num());
    for (int i = 0; i < surfaces.Num(); i++) {
        const modelSurface_s& surf = surfaces[i];
        f->WriteHashString(surf.shader ? surf.shader->GetName() : "");
        const srfTriangles_s* tri = surf.geometry;
        // Missing geometry is written as two zero counts, which keeps the record's layout the same
        // for every surface.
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

// A short read fails because ReadInt must report all 4 bytes. Zero is allowed, and the largest
// count accepted is 1 << 18, or 262144. The count is stored even when refused, so callers must not
// use it after false.
static bool ReadDemoCount(koDemoFile* f, int& count) {
    return f->ReadInt(count) == 4 && count >= 0 && count <= MAX_DEMO_SURFACE_ELEMENTS;
}

// Starts at the model name, so the DC_DEFINE_MODEL tag must already have been read. Each surface
// is read completely and checked before it joins the model.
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
        // From here on good stops every later read and loop at the first failure, so a refused
        // count never sizes an array or bounds a loop.
        bool good = ReadDemoCount(f, tri->numIndexes);
        if (good) {
            R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
            for (int j = 0; j < tri->numIndexes && good; j++) {
                good = f->ReadInt(tri->indexes[j]) == 4;
            }
        }
        good = good && ReadDemoCount(f, tri->numVerts);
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
            // These triangles are not in the surface list yet, so PurgeModel would miss them; both
            // are released before the error is raised.
            R_FreeStaticTriSurf(tri);
            PurgeModel();
            common->Error("koRenderModelStatic::ReadFromDemoFile: bad surface %i in model '%s'", i,
                          name.c_str());
        }
        surf.id = 0;
        surf.geometry = tri;
        AddSurface(surf);
    }
    FinishSurfaces();
}
