/*
 * Projects a material onto the triangles of a model and keeps the result as pieces that can be
 * laid over later snapshots of it. CreateOverlay picks the triangles that may touch the texture
 * square and stores, for each base surface hit, vertex numbers, texture coordinates and a compact
 * index list, grouped by material. AddOverlaySurfacesToModel joins the pieces of a material into
 * one surface and reads its positions afresh from the base geometry. Pieces refer to their base
 * surface by id and vertex number, so one whose surface is gone is dropped. Added surfaces carry
 * negative ids, by which later calls refresh or remove them.
 */
#include "renderer/models/ModelOverlay.h"

#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/models/tr_trisurf.h"

koRenderModelOverlay::koRenderModelOverlay() {}

// The overlay owns its entries and their pieces. Entries come from new because they hold a koList,
// pieces from Mem_Alloc, so each kind has to be released in its own way.
koRenderModelOverlay::~koRenderModelOverlay() {
    for (int k = 0; k < materials.Num(); k++) {
        overlayMaterial_s* entry = materials[k];
        for (int i = 0; i < entry->surfaces.Num(); i++) {
            FreeSurface(entry->surfaces[i]);
        }
        delete entry;
    }
    materials.Clear();
}

koRenderModelOverlay* koRenderModelOverlay::Alloc() {
    return new koRenderModelOverlay;
}

void koRenderModelOverlay::Free(koRenderModelOverlay* overlay) {
    delete overlay;
}

// Frees the two arrays before the record that holds their pointers. The caller still has to take
// the pointer out of its list.
void koRenderModelOverlay::FreeSurface(overlaySurface_s* surface) {
    if (surface == nullptr) {
        return;
    }
    Mem_Free(surface->verts);
    Mem_Free(surface->indexes);
    Mem_Free(surface);
}

// Each base surface that is hit adds a new piece, even where older pieces of the same material
// lie, so projecting twice stacks two pieces.
void koRenderModelOverlay::CreateOverlay(const koRenderModel* model, const koPlane localTextureAxis[2],
                                         const koMaterial* material) {
    // Scratch sized by the largest surface; kept between calls on the heap,
    // as a model may be larger than a stack frame should be.
    static std::vector<overlayVertex_s> overlayVerts;
    static std::vector<int> overlayIndexes;
    // remap[v] is the place of base vertex v in overlayVerts, or -1 while no kept triangle has
    // used it. All these buffers are shared by every overlay, so two calls must not run at the
    // same time.
    static std::vector<int> remap;
    static std::vector<uint8_t> cullBits;
    static std::vector<koVec2> texCoords;

    if (material == nullptr) {
        return;  // surfaces without a material cannot be drawn
    }
    // These maxima bound the writes below: a piece takes each vertex of its base surface at most
    // once and copies each index at most once.
    int maxVerts = 0;
    int maxIndexes = 0;
    for (int i = 0; i < model->NumSurfaces(); i++) {
        const srfTriangles_s* geo = model->Surface(i)->geometry;
        if (geo) {
            maxVerts = std::max(maxVerts, geo->numVerts);
            maxIndexes = std::max(maxIndexes, geo->numIndexes);
        }
    }
    overlayVerts.resize(maxVerts);
    overlayIndexes.resize(maxIndexes);
    remap.resize(maxVerts);
    cullBits.resize(maxVerts);
    texCoords.resize(maxVerts);

    // Only base surfaces are projected onto, so overlay surfaces already added to the model do not
    // receive overlays themselves.
    for (int surfNum = 0; surfNum < model->NumBaseSurfaces(); surfNum++) {
        const modelSurface_s* surf = model->Surface(surfNum);
        const srfTriangles_s* geo = surf->geometry;
        if (geo == nullptr || surf->shader == nullptr || !surf->shader->AllowOverlays()) {
            continue;
        }
        if (geo->numVerts <= 0 || geo->verts == nullptr || geo->indexes == nullptr) {
            continue;
        }
        // the surface must reach into the square 0 <= s, t <= 1
        bool outside = false;
        for (int i = 0; i < 2; i++) {
            const float d = geo->bounds.PlaneDistance(localTextureAxis[i]);
            if (d < 0.0f || d > 1.0f) {
                outside = true;
            }
        }
        if (outside) {
            continue;
        }

        SIMDProcessor->OverlayPointCull(cullBits.data(), texCoords.data(), localTextureAxis, geo->verts,
                                        geo->numVerts);
        // The buffer still holds the places from the previous surface, so the part in use is reset
        // each time.
        for (int i = 0; i < geo->numVerts; i++) {
            remap[i] = -1;
        }

        int numVerts = 0;
        int numIndexes = 0;
        // The bound leaves out an incomplete last triangle: with 7 indexes, i takes 0 and 3, and
        // the seventh index is ignored.
        for (int i = 0; i + 3 <= geo->numIndexes; i += 3) {
            const int* tri = &geo->indexes[i];
            if (tri[0] < 0 || tri[0] >= geo->numVerts || tri[1] < 0 || tri[1] >= geo->numVerts ||
                tri[2] < 0 || tri[2] >= geo->numVerts) {
                continue;
            }
            // A triangle is dropped only when all three corners share a cull bit. Bits 1, 1 and 3
            // share bit 1, so it goes; bits 1, 2 and 2 give 0, so it stays, as it may still cross
            // the square.
            if (cullBits[tri[0]] & cullBits[tri[1]] & cullBits[tri[2]]) {
                continue;
            }
            for (int j = 0; j < 3; j++) {
                const int v = tri[j];
                // Vertices are numbered in order of first use. Triangles 7 3 9 and 3 7 12 store
                // the base vertices 7, 3, 9, 12 and the indexes 0 1 2 1 0 3.
                if (remap[v] < 0) {
                    remap[v] = numVerts;
                    overlayVertex_s& ov = overlayVerts[numVerts++];
                    ov.vertexNum = v;
                    ov.st[0] = texCoords[v].x;
                    ov.st[1] = texCoords[v].y;
                }
                overlayIndexes[numIndexes++] = remap[v];
            }
        }
        if (numIndexes == 0) {
            continue;
        }

        overlaySurface_s* s = static_cast<overlaySurface_s*>(Mem_Alloc(sizeof(overlaySurface_s)));
        s->surfaceNum = surfNum;
        s->surfaceId = surf->id;
        s->numVerts = numVerts;
        s->verts =
            static_cast<overlayVertex_s*>(Mem_Alloc(numVerts * static_cast<int>(sizeof(overlayVertex_s))));
        std::memcpy(s->verts, overlayVerts.data(), numVerts * sizeof(overlayVertex_s));
        s->numIndexes = numIndexes;
        s->indexes = static_cast<int*>(Mem_Alloc(numIndexes * static_cast<int>(sizeof(int))));
        std::memcpy(s->indexes, overlayIndexes.data(), numIndexes * sizeof(int));

        // Looked up only once a piece exists, so a material that hit nothing gets no entry and
        // therefore no empty surface on the model.
        overlayMaterial_s* entry = nullptr;
        for (int k = 0; k < materials.Num(); k++) {
            if (materials[k]->material == material) {
                entry = materials[k];
                break;
            }
        }
        if (entry == nullptr) {
            entry = new overlayMaterial_s;
            entry->material = material;
            materials.Append(entry);
        }
        entry->surfaces.Append(s);
    }

    // One call can add several pieces, hence the loop: 15 old pieces and 3 new ones make 18, and
    // the two oldest are freed.
    for (int k = 0; k < materials.Num(); k++) {
        koList<overlaySurface_s*>& surfaces = materials[k]->surfaces;
        while (surfaces.Num() > MAX_OVERLAY_SURFACES) {
            FreeSurface(surfaces[0]);
            surfaces.RemoveIndex(0);
        }
    }
}

// Works on the snapshot in place. Calling it again refreshes the overlay surfaces instead of
// doubling them, because they are found by id. It also edits the stored overlay, as pieces that no
// longer fit are deleted for good.
void koRenderModelOverlay::AddOverlaySurfacesToModel(koRenderModel* baseModel) {
    if (baseModel == nullptr || baseModel->IsDefaultModel() || baseModel->NumSurfaces() == 0) {
        return;
    }
    if (baseModel->IsDynamicModel() != DM_STATIC) {
        common->Error("koRenderModelOverlay::AddOverlaySurfacesToModel: baseModel is not a static model");
        return;
    }
    koRenderModelStatic* model = dynamic_cast<koRenderModelStatic*>(baseModel);
    if (model == nullptr) {
        return;  // a model of the game module's own making has no surface list to extend
    }

    model->overlaysAdded = 0;
    if (materials.Num() == 0) {
        // Overlay surfaces may remain from an earlier call, and with no materials left nothing
        // below would replace them.
        model->DeleteSurfacesWithNegativeId();
        return;
    }

    for (int k = 0; k < materials.Num(); k++) {
        overlayMaterial_s* entry = materials[k];
        // The id follows from the place in the list: the first material gets -1, the third -3.
        // Materials are only appended here, so an id keeps its meaning between calls.
        const int id = -1 - k;

        // The totals are an upper limit, since pieces dropped further down leave part of the room
        // unused.
        int totalVerts = 0;
        int totalIndexes = 0;
        for (int i = 0; i < entry->surfaces.Num(); i++) {
            totalVerts += entry->surfaces[i]->numVerts;
            totalIndexes += entry->surfaces[i]->numIndexes;
        }

        int surfaceNum = -1;
        srfTriangles_s* newTri = nullptr;
        if (model->FindSurfaceWithId(id, surfaceNum)) {
            srfTriangles_s* old = model->surfaces[surfaceNum].geometry;
            // Geometry from an earlier call is reused when its counts are large enough. Its vertex
            // caches are freed first, because the vertices are about to be rewritten.
            if (old && old->numVerts >= totalVerts && old->numIndexes >= totalIndexes) {
                R_FreeStaticTriSurfVertexCaches(old);
                newTri = old;
            } else if (old) {
                R_FreeStaticTriSurf(old);
                model->surfaces[surfaceNum].geometry = nullptr;
            }
        } else {
            modelSurface_s added = {};
            added.id = id;
            added.shader = entry->material;
            added.geometry = nullptr;
            surfaceNum = model->surfaces.Append(added);
        }
        if (newTri == nullptr) {
            newTri = R_AllocStaticTriSurf();
            R_AllocStaticTriSurfVerts(newTri, totalVerts);
            R_AllocStaticTriSurfIndexes(newTri, totalIndexes);
            // Only position and texture coordinates are filled in below; clearing gives the other
            // vertex fields a defined value.
            if (totalVerts > 0) {
                std::memset(static_cast<void*>(newTri->verts), 0, totalVerts * sizeof(newTri->verts[0]));
            }
            model->surfaces[surfaceNum].geometry = newTri;
        }

        int firstVert = 0;
        int firstIndex = 0;
        for (int i = 0; i < entry->surfaces.Num(); i++) {
            overlaySurface_s* s = entry->surfaces[i];

            const modelSurface_s* base = nullptr;
            // The remembered index is tried first and counts only if the id there still matches.
            // Otherwise the surface is searched by id and the new index is kept for the next call.
            if (s->surfaceNum >= 0 && s->surfaceNum < model->NumSurfaces() &&
                model->Surface(s->surfaceNum)->id == s->surfaceId) {
                base = model->Surface(s->surfaceNum);
            } else {
                int found;
                if (model->FindSurfaceWithId(s->surfaceId, found)) {
                    s->surfaceNum = found;
                    base = model->Surface(found);
                }
            }
            if (base == nullptr || base->geometry == nullptr) {
                FreeSurface(s);
                entry->surfaces.RemoveIndex(i);
                // The next piece has moved into this place, so stepping back keeps the loop from
                // skipping it.
                i--;
                continue;
            }
            const srfTriangles_s* baseGeo = base->geometry;

            // Each piece counts its vertices from 0, so its indexes are shifted by the vertices
            // already placed: after a piece of 4 vertices, index 2 of the next piece becomes 6.
            for (int j = 0; j < s->numIndexes; j++) {
                newTri->indexes[firstIndex + j] = s->indexes[j] + firstVert;
            }
            for (int j = 0; j < s->numVerts; j++) {
                const overlayVertex_s& ov = s->verts[j];
                if (ov.vertexNum < 0 || ov.vertexNum >= baseGeo->numVerts) {
                    common->Warning(
                        "koRenderModelOverlay::AddOverlaySurfacesToModel: overlay vertex out of range.  "
                        "Model "
                        "has probably changed since generating the overlay.");
                    FreeSurface(s);
                    entry->surfaces.RemoveIndex(i);
                    // The surfaces of this and the later materials are left out of
                    // this snapshot: the overlay count covers only the surfaces
                    // added here, so a leftover would be taken for a base surface.
                    for (int rest = k; rest < materials.Num(); rest++) {
                        model->DeleteSurfaceWithId(-1 - rest);
                    }
                    return;
                }
                koDrawVert& dv = newTri->verts[firstVert + j];
                dv.position = baseGeo->verts[ov.vertexNum].position;
                dv.texCoord.Set(ov.st[0], ov.st[1]);
            }
            firstVert += s->numVerts;
            firstIndex += s->numIndexes;
        }

        // Set to what was really written, before R_BoundTriSurf works on the geometry.
        newTri->numVerts = firstVert;
        newTri->numIndexes = firstIndex;
        R_BoundTriSurf(newTri);
        model->overlaysAdded++;
    }
}

// Touches only the model. The stored pieces stay, so AddOverlaySurfacesToModel can put them back.
void koRenderModelOverlay::RemoveOverlaySurfacesFromModel(koRenderModel* baseModel) {
    koRenderModelStatic* model = dynamic_cast<koRenderModelStatic*>(baseModel);
    if (model == nullptr) {
        return;
    }
    model->DeleteSurfacesWithNegativeId();
    model->overlaysAdded = 0;
}
