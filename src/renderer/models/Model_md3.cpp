/*
 * Loads a vertex-animated mesh file into one owned block, then builds a fresh static model from it
 * on each instantiation. InitFromFile copies the file, converts the header and hands the block to
 * Validate, which checks the ranges before converting and reading the records behind them.
 * InstantiateDynamicModel and Bounds later read that block with no checks of their own, so a block
 * may stay in fileImage only if Validate accepted it. A null fileImage is the signal for "no
 * data", and surfaceMaterials runs parallel to the surfaces in the block.
 */
#include "renderer/models/Model_md3.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Whether [offset, offset + count * size) lies inside [0, limit); every term
// in 64 bits so that no product of file values can wrap.
bool InRange(int64_t offset, int64_t count, int64_t size, int64_t limit) {
    // The bound is tested by subtracting offset from limit, which cannot go negative once offset
    // <= limit has passed. With offset 100, count 3 and size 56, a limit of 268 passes (168 <=
    // 168) and 267 fails. An empty list may start exactly at limit.
    return offset >= 0 && count >= 0 && offset <= limit && count * size <= limit - offset;
}

// A record of a file block: [offset, offset + size), empty when size is 0.
struct md3Span_s {
    int64_t offset;
    int64_t size;
};

// Whether any two non-empty records share a byte. Records that overlap would
// let the loader's own in-place conversions change counts it has checked.
bool AnyOverlap(const md3Span_s* spans, int count) {
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            // Half-open ranges that merely touch do not overlap: {0, 108} and {108, 56} pass
            // because 108 < 108 is false, while {0, 108} and {100, 56} share bytes 100 to 107.
            // Empty records are skipped, since their offset may point anywhere, even inside
            // another record.
            if (spans[i].size > 0 && spans[j].size > 0 && spans[i].offset < spans[j].offset + spans[j].size &&
                spans[j].offset < spans[i].offset + spans[i].size) {
                return true;
            }
        }
    }
    return false;
}

// Converts count consecutive ints from little-endian in place. On a big-endian host a second pass
// would undo the first, so each range must be converted exactly once.
void SwapInts(void* base, int count) {
    int* p = static_cast<int*>(base);
    for (int i = 0; i < count; i++) {
        p[i] = LittleLong(p[i]);
    }
}

void SwapFloats(float* p, int count) {
    for (int i = 0; i < count; i++) {
        p[i] = LittleFloat(p[i]);
    }
}

// Lower-cases a surface name and drops a trailing "_<digit>" style suffix.
void CleanSurfaceName(char name[64]) {
    // The terminator comes first because the file may fill all 64 bytes, and both the lower-casing
    // and strlen need an end to stop at.
    name[63] = '\0';
    koStr::ToLower(name);
    const size_t len = std::strlen(name);
    // The last character itself is not tested, so "head_1" becomes "head" and "arm_l" becomes
    // "arm". The length test keeps a bare "_1" from turning into an empty name.
    if (len > 2 && name[len - 2] == '_') {
        name[len - 2] = '\0';
    }
}

// Turns an entity's frame parameter into an index from 0 to numFrames - 1, dropping the fraction.
// With 10 frames, 3.7 gives 3, 25 gives 9, and -2 or NaN gives 0. numFrames must be at least 1, or
// the upper clamp would return -1.
int ClampFrame(float value, int numFrames) {
    // compare as floats first: a huge or NaN parameter has no int value
    if (!(value >= 0.0f)) {
        return 0;
    }
    if (value >= static_cast<float>(numFrames - 1)) {
        return numFrames - 1;
    }
    return static_cast<int>(value);
}

}  // namespace

koRenderModelMD3::~koRenderModelMD3() {
    FreeFileImage();
}

// Puts the model back to holding no data: the block, its share of the geometry budget and the
// per-surface materials go together, so that none outlives the others. Calling it with nothing
// loaded is fine, and both the load and its failure paths rely on that.
void koRenderModelMD3::FreeFileImage() {
    if (fileImage) {
        Mem_Free(fileImage);
        fileImage = nullptr;
    }
    imageGeometry.Release();
    surfaceMaterials.Clear();
}

// Expects the header already in host order and at least one frame. Each level is range-checked
// before it is converted, and converted before its values are used to reach the next level. On
// false the block is left partly converted, so the caller must discard it.
bool koRenderModelMD3::Validate() {
    md3Header_s* h = fileImage;
    const int64_t end = h->ofsEnd;
    char* base = reinterpret_cast<char*>(h);

    // offsets must keep every record aligned, so that the block can be read in place
    auto aligned = [](int offset) { return (offset & 3) == 0; };

    if (h->numTags < 0 || h->numSurfaces < 0 || !aligned(h->ofsFrames) || !aligned(h->ofsTags) ||
        !aligned(h->ofsSurfaces) || !InRange(h->ofsFrames, h->numFrames, sizeof(md3Frame_s), end) ||
        !InRange(h->ofsTags, static_cast<int64_t>(h->numFrames) * h->numTags, sizeof(md3Tag_s), end)) {
        common->Warning("InitFromFile: %s has a bad header", name.c_str());
        return false;
    }
    const md3Span_s fileSpans[3] = {
        {0, static_cast<int64_t>(sizeof(md3Header_s))},
        {h->ofsFrames, static_cast<int64_t>(h->numFrames) * static_cast<int64_t>(sizeof(md3Frame_s))},
        {h->ofsTags,
         static_cast<int64_t>(h->numFrames) * h->numTags * static_cast<int64_t>(sizeof(md3Tag_s))},
    };
    // This has to come before the first conversion below: swapping a frame that lay over the
    // header would alter the very counts that bound these loops.
    if (AnyOverlap(fileSpans, 3)) {
        common->Warning("InitFromFile: %s has records that overlap", name.c_str());
        return false;
    }

    md3Frame_s* frames = reinterpret_cast<md3Frame_s*>(base + h->ofsFrames);
    for (int i = 0; i < h->numFrames; i++) {
        // Ten floats are the six of bounds, three of localOrigin and the radius, which lie next to
        // each other; the name after them is text and stays as it is.
        SwapFloats(&frames[i].bounds[0][0], 10);
    }
    md3Tag_s* tags = reinterpret_cast<md3Tag_s*>(base + h->ofsTags);
    for (int i = 0; i < h->numFrames * h->numTags; i++) {
        // Twelve floats: three of origin followed directly by the nine of axis.
        SwapFloats(tags[i].origin, 12);
    }

    int64_t offset = h->ofsSurfaces;
    for (int s = 0; s < h->numSurfaces; s++) {
        // The fixed-size record must fit before any of its fields can be read. The alignment test
        // also covers the previous surface's ofsEnd, which is not tested for alignment itself: a
        // size of 110 is accepted for the last surface, but makes the next one fail here.
        if (!aligned(static_cast<int>(offset)) || !InRange(offset, 1, sizeof(md3Surface_s), end)) {
            common->Warning("InitFromFile: %s has a bad surface %i", name.c_str(), s);
            return false;
        }
        md3Surface_s* surf = reinterpret_cast<md3Surface_s*>(base + offset);
        surf->ident = LittleLong(surf->ident);
        // Ten ints run from flags to ofsEnd without a gap. The name between ident and flags is why
        // ident is converted separately.
        SwapInts(&surf->flags, 10);

        if (surf->numVerts > MD3_MAX_VERTS) {
            // The count is copied out first because surf points into the block that FreeFileImage
            // releases. For the same reason control must not come back here from Error, as the
            // code below still reads surf.
            const int count = surf->numVerts;
            FreeFileImage();
            MakeDefaultModel();
            common->Error("InitFromFile: %s has more than %i verts on a surface (%i)", name.c_str(),
                          MD3_MAX_VERTS, count);
        }
        if (surf->numTriangles > MD3_MAX_TRIANGLES) {
            const int count = surf->numTriangles;
            FreeFileImage();
            MakeDefaultModel();
            common->Error("InitFromFile: %s has more than %i triangles on a surface (%i)", name.c_str(),
                          MD3_MAX_TRIANGLES, count);
        }

        // The surface's own size is the limit for its lists, whose offsets count from the surface
        // and not from the file. A surface with vertices needs at least one frame, otherwise
        // ClampFrame would have no valid index to return. The literal 12 is three int indexes per
        // triangle, and 8 is two floats of texture coordinates per vertex.
        const int64_t size = surf->ofsEnd;
        const bool good = surf->numVerts >= 0 && surf->numTriangles >= 0 && surf->numShaders >= 0 &&
                          surf->numFrames >= (surf->numVerts > 0 ? 1 : 0) && size >= 108 &&
                          InRange(offset, 1, size, end) && aligned(surf->ofsTriangles) &&
                          aligned(surf->ofsShaders) && aligned(surf->ofsSt) && aligned(surf->ofsXyzNormals) &&
                          InRange(surf->ofsTriangles, surf->numTriangles, 12, size) &&
                          InRange(surf->ofsShaders, surf->numShaders, sizeof(md3Shader_s), size) &&
                          InRange(surf->ofsSt, surf->numVerts, 8, size) &&
                          InRange(surf->ofsXyzNormals, static_cast<int64_t>(surf->numFrames) * surf->numVerts,
                                  sizeof(md3XyzNormal_s), size);
        if (!good) {
            common->Warning("InitFromFile: %s has a bad surface %i", name.c_str(), s);
            return false;
        }
        // Offsets are made relative to the file here so that they compare with the header, frames
        // and tags. Other surfaces need no entry: every list lies within its surface's size, and
        // the next surface starts only after that size.
        const md3Span_s surfaceSpans[8] = {
            fileSpans[0],
            fileSpans[1],
            fileSpans[2],
            {offset, static_cast<int64_t>(sizeof(md3Surface_s))},
            {offset + surf->ofsShaders,
             static_cast<int64_t>(surf->numShaders) * static_cast<int64_t>(sizeof(md3Shader_s))},
            {offset + surf->ofsTriangles, static_cast<int64_t>(surf->numTriangles) * 12},
            {offset + surf->ofsSt, static_cast<int64_t>(surf->numVerts) * 8},
            {offset + surf->ofsXyzNormals, static_cast<int64_t>(surf->numFrames) * surf->numVerts *
                                               static_cast<int64_t>(sizeof(md3XyzNormal_s))},
        };
        if (AnyOverlap(surfaceSpans, 8)) {
            common->Warning("InitFromFile: %s has records that overlap on surface %i", name.c_str(), s);
            return false;
        }

        surf->ident = 0;
        CleanSurfaceName(surf->name);

        char* surfBase = reinterpret_cast<char*>(surf);
        // The file aligns shader records to 4 bytes only: they are reached as bytes.
        const koMaterial* first = nullptr;
        // A material is looked up for every shader record, but only the first is kept for drawing.
        for (int j = 0; j < surf->numShaders; j++) {
            char* shaderName =
                surfBase + surf->ofsShaders + j * sizeof(md3Shader_s) + offsetof(md3Shader_s, name);
            shaderName[sizeof(md3Shader_s::name) - 1] = '\0';
            const koMaterial* material = declManager->FindMaterial(shaderName, true);
            if (j == 0) {
                first = material;
            }
        }
        // One entry is appended per surface, null included, because InstantiateDynamicModel
        // indexes this list by surface number.
        surfaceMaterials.Append(first);

        int* indexes = reinterpret_cast<int*>(surfBase + surf->ofsTriangles);
        SwapInts(indexes, surf->numTriangles * 3);
        // The indexes are copied unchecked into the drawn geometry later, so this is where one
        // outside the vertex list has to be caught. The test needs the host-order values produced
        // just above.
        for (int j = 0; j < surf->numTriangles * 3; j++) {
            if (indexes[j] < 0 || indexes[j] >= surf->numVerts) {
                common->Warning("InitFromFile: %s has a triangle index out of range on surface %i",
                                name.c_str(), s);
                return false;
            }
        }
        SwapFloats(reinterpret_cast<float*>(surfBase + surf->ofsSt), surf->numVerts * 2);
        md3XyzNormal_s* xyz = reinterpret_cast<md3XyzNormal_s*>(surfBase + surf->ofsXyzNormals);
        // The product fits an int, since the range check above has already held eight times its
        // value within the surface's size.
        for (int j = 0; j < surf->numFrames * surf->numVerts; j++) {
            for (int k = 0; k < 3; k++) {
                xyz[j].xyz[k] = LittleShort(xyz[j].xyz[k]);
            }
            xyz[j].normal = LittleShort(xyz[j].normal);
        }
        offset += size;
    }
    return true;
}

// A missing file, another version or a file without frames leaves the model
// without data, drawing nothing. A file whose records do not fit it is the
// default model: its blocks would be read past their ends.
void koRenderModelMD3::InitFromFile(const char* fileName) {
    InitEmpty(fileName);
    reloadable = true;
    defaulted = false;
    FreeFileImage();

    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(name.c_str(), &buffer, &timeStamp);
    if (length < 1 || buffer == nullptr) {
        // An empty file still comes with its buffer.
        if (buffer != nullptr) {
            fileSystem->FreeFile(buffer);
        }
        return;
    }
    if (length < static_cast<int>(sizeof(md3Header_s))) {
        fileSystem->FreeFile(buffer);
        common->Warning("InitFromFile: %s is too short", name.c_str());
        MakeDefaultModel();
        return;
    }

    // Version and size are read from a local copy, so a file of another version is turned away
    // before anything is allocated for it.
    md3Header_s header;
    std::memcpy(&header, buffer, sizeof(header));
    const int version = LittleLong(header.version);
    if (version != MD3_VERSION) {
        fileSystem->FreeFile(buffer);
        common->Warning("InitFromFile: %s has wrong version (%i should be %i)", name.c_str(), version,
                        MD3_VERSION);
        return;
    }

    // The block is sized by the header's ofsEnd, not by the file's length. Bytes after it are
    // dropped, and a file shorter than it claims is refused. The lower bound guarantees that the
    // header fits in the block.
    const int size = LittleLong(header.ofsEnd);
    if (size < static_cast<int>(sizeof(md3Header_s)) || size > length) {
        fileSystem->FreeFile(buffer);
        common->Warning("InitFromFile: %s has a bad header", name.c_str());
        MakeDefaultModel();
        return;
    }
    // The budget is charged before the allocation, so a refused model never gets its block.
    // FreeFileImage gives the share back.
    if (!imageGeometry.Take(size)) {
        fileSystem->FreeFile(buffer);
        common->Warning("InitFromFile: %s: %s", name.c_str(), koModelGeometryShare::FullMessage().c_str());
        MakeDefaultModel();
        return;
    }
    fileImage = static_cast<md3Header_s*>(Mem_Alloc(size));
    std::memcpy(fileImage, buffer, size);
    fileSystem->FreeFile(buffer);

    // The header's flags and numSkins stay in file order, so code reaching them through
    // FileImage() has to convert them itself.
    fileImage->ident = LittleLong(fileImage->ident);
    fileImage->version = LittleLong(fileImage->version);
    fileImage->numFrames = LittleLong(fileImage->numFrames);
    fileImage->numTags = LittleLong(fileImage->numTags);
    fileImage->numSurfaces = LittleLong(fileImage->numSurfaces);
    fileImage->ofsFrames = LittleLong(fileImage->ofsFrames);
    fileImage->ofsTags = LittleLong(fileImage->ofsTags);
    fileImage->ofsSurfaces = LittleLong(fileImage->ofsSurfaces);
    fileImage->ofsEnd = LittleLong(fileImage->ofsEnd);

    if (fileImage->numFrames < 1) {
        common->Warning("InitFromFile: %s has no frames", name.c_str());
        // Not kept: its surfaces, never converted nor checked, would be
        // drawn from, and the bounds of a frame it lacks read.
        FreeFileImage();
        return;
    }
    if (!Validate()) {
        FreeFileImage();
        MakeDefaultModel();
        return;
    }
}

// Without an entity or a block the answer is a fixed box of 10 units each way. Otherwise it is the
// box stored with frame 0, whichever frames the entity is showing.
koBounds koRenderModelMD3::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (ent == nullptr || fileImage == nullptr) {
        b[0].Set(-10.0f, -10.0f, -10.0f);
        b[1].Set(10.0f, 10.0f, 10.0f);
        return b;
    }
    const md3Frame_s* frame =
        reinterpret_cast<const md3Frame_s*>(reinterpret_cast<const char*>(fileImage) + fileImage->ofsFrames);
    b.Clear();
    b.AddPoint(koVec3(frame->bounds[0][0], frame->bounds[0][1], frame->bounds[0][2]));
    b.AddPoint(koVec3(frame->bounds[1][0], frame->bounds[1][1], frame->bounds[1][2]));
    return b;
}

// Positions are stored frame after frame, so a frame starts at its index times numVerts. backlerp
// is the old frame's weight: with 0.25, a new value of 128 and an old one of 64 give 1.5 + 0.25 =
// 1.75 units. It is not clamped, so values outside 0 to 1 extrapolate. The caller must have room
// for numVerts more vertices in tri; only their positions are written.
void koRenderModelMD3::LerpMeshVertexes(srfTriangles_s* tri, const md3Surface_s* surf, float backlerp,
                                        int frame, int oldframe) const {
    const char* surfBase = reinterpret_cast<const char*>(surf);
    const md3XyzNormal_s* all = reinterpret_cast<const md3XyzNormal_s*>(surfBase + surf->ofsXyzNormals);
    const md3XyzNormal_s* newXyz = all + frame * surf->numVerts;
    const md3XyzNormal_s* oldXyz = all + oldframe * surf->numVerts;
    koDrawVert* out = tri->verts + tri->numVerts;
    const int count = surf->numVerts;

    // At zero the old frame has no weight, so its vertices are not read at all.
    if (backlerp == 0.0f) {
        for (int i = 0; i < count; i++) {
            out[i].position.Set(newXyz[i].xyz[0] * MD3_XYZ_SCALE, newXyz[i].xyz[1] * MD3_XYZ_SCALE,
                                newXyz[i].xyz[2] * MD3_XYZ_SCALE);
        }
    } else {
        const float oldScale = backlerp * MD3_XYZ_SCALE;
        const float newScale = (1.0f - backlerp) * MD3_XYZ_SCALE;
        for (int i = 0; i < count; i++) {
            out[i].position.Set(newXyz[i].xyz[0] * newScale + oldXyz[i].xyz[0] * oldScale,
                                newXyz[i].xyz[1] * newScale + oldXyz[i].xyz[1] * oldScale,
                                newXyz[i].xyz[2] * newScale + oldXyz[i].xyz[2] * oldScale);
        }
    }
    tri->numVerts += count;
}

koRenderModel* koRenderModelMD3::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s*,
                                                         koRenderModel* cached) {
    // The earlier snapshot is never reused, so it is released on every path, including the one
    // that returns null. The caller must not touch cached afterwards, and takes over the new
    // model.
    delete cached;
    // a model whose file did not load draws nothing rather than reading a missing block
    if (fileImage == nullptr) {
        return nullptr;
    }

    koRenderModelStatic* snapshot = new koRenderModelStatic;
    snapshot->bounds.Clear();

    // Parameters 8 and 9 choose the new and old frame, and 10 blends between them. Without an
    // entity all three are zero, which shows frame 0 unblended.
    const float frameParm = ent ? ent->shaderParms[8] : 0.0f;
    const float oldFrameParm = ent ? ent->shaderParms[9] : 0.0f;
    const float backlerp = ent ? ent->shaderParms[10] : 0.0f;

    const char* base = reinterpret_cast<const char*>(fileImage);
    const md3Surface_s* surf = reinterpret_cast<const md3Surface_s*>(base + fileImage->ofsSurfaces);
    for (int i = 0; i < fileImage->numSurfaces; i++) {
        const char* surfBase = reinterpret_cast<const char*>(surf);
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, surf->numVerts);
        R_AllocStaticTriSurfIndexes(tri, surf->numTriangles * 3);
        tri->bounds.Clear();
        if (surf->numVerts > 0) {
            // The interpolation sets positions alone, so the other vertex fields would otherwise
            // hold whatever the allocation contained. Clearing must come before it, and the
            // texture coordinates are filled in afterwards.
            std::memset(tri->verts, 0, sizeof(koDrawVert) * surf->numVerts);
            LerpMeshVertexes(tri, surf, backlerp, ClampFrame(frameParm, surf->numFrames),
                             ClampFrame(oldFrameParm, surf->numFrames));
        }

        if (surf->numTriangles > 0) {
            const int* indexes = reinterpret_cast<const int*>(surfBase + surf->ofsTriangles);
            std::memcpy(tri->indexes + tri->numIndexes, indexes, sizeof(int) * surf->numTriangles * 3);
            tri->numIndexes += surf->numTriangles * 3;
        }

        const float* st = reinterpret_cast<const float*>(surfBase + surf->ofsSt);
        for (int j = 0; j < surf->numVerts; j++) {
            tri->verts[j].texCoord.Set(st[j * 2], st[j * 2 + 1]);
        }

        // The bounds are computed from the vertex positions, so this has to follow the
        // interpolation; the snapshot's own bounds are then grown from the result.
        R_BoundTriSurf(tri);

        modelSurface_s ms = {};
        ms.id = i;
        // no shader record: still drawable
        ms.shader = surfaceMaterials[i] != nullptr ? surfaceMaterials[i] : tr.defaultMaterial;
        ms.geometry = tri;
        snapshot->AddSurface(ms);
        snapshot->bounds.AddPoint(tri->bounds[0]);
        snapshot->bounds.AddPoint(tri->bounds[1]);

        // ofsEnd leads from one surface to the next, the same walk Validate made. After the last
        // surface the pointer is formed but not read.
        surf = reinterpret_cast<const md3Surface_s*>(surfBase + surf->ofsEnd);
    }
    return snapshot;
}
