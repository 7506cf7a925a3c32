// Turbo shadow volumes: no clipping and no per-frustum work. Every triangle
// that faces away from the light becomes a near and far cap, every edge
// between a caster and a non-caster a quad, and the far vertices lie at
// infinity (w = 0), so the caps cannot be drawn apart from each other.
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/simd/Simd.h"
#include "renderer/RenderLight.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_useShadowProjectedCull;

namespace {

// Tells the back end that the volume reaches infinity and its caps are one.
constexpr int TURBO_SHADOW_PLANE_BITS = 64;

// Mends a fault: one int per source vertex on the stack overflowed it for a
// large model; the table lives on the heap and is kept between calls.
std::vector<int> turboRemapScratch;

// Makes sure of the facing bytes and, with the projected cull, turns caster
// triangles outside the light volume into non-casters for good. Answers the
// number of casters left.
int R_FindShadowCasters(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                        const koRenderLightLocal* light, srfCullInfo_t& cullInfo) {
    R_CalcInteractionFacing(ent, tri, light, cullInfo);
    uint8_t* facing = cullInfo.facing;
    const int numTris = tri->numIndexes / 3;

    if (r_useShadowProjectedCull.GetBool()) {
        R_CalcInteractionCullBits(ent, tri, light, cullInfo);
        const uint8_t* cullBits = cullInfo.cullBits;
        if (cullBits != LIGHT_CULL_ALL_FRONT) {
            const int* indexes = tri->indexes;
            int numCasters = 0;
            for (int i = 0; i < numTris; i++) {
                if (facing[i]) {
                    continue;
                }
                // all three corners not clearly inside one light plane
                if (cullBits[indexes[i * 3 + 0]] & cullBits[indexes[i * 3 + 1]] &
                    cullBits[indexes[i * 3 + 2]]) {
                    facing[i] = 1;
                } else {
                    numCasters++;
                }
            }
            return numCasters;
        }
    }

    int numFacing = 0;
    for (int i = 0; i < numTris; i++) {
        numFacing += facing[i];
    }
    return numTris - numFacing;
}

// The quad of an edge between a caster and a non-caster: the facing values
// (0 or 1) pick the winding through the parity of the far indexes.
inline int* AddTurboSilQuad(int* out, int a, int b, int fa, int fb) {
    out[0] = a;
    out[1] = b ^ fa;
    out[2] = b ^ fb;
    out[3] = a ^ fb;
    out[4] = a ^ fa;
    out[5] = b ^ 1;
    return out + 6;
}

// The near triangle wound the other way, then the far one as the source is.
inline int* AddTurboCapPair(int* out, int a, int b, int c) {
    out[0] = c;
    out[1] = b;
    out[2] = a;
    out[3] = a + 1;
    out[4] = b + 1;
    out[5] = c + 1;
    return out + 6;
}

// Counts and sizes shared by both builders once the indexes are written.
void FinishTurboVolume(srfTriangles_s* newTri, int numSilIndexes, int numIndexes) {
    newTri->bounds.Clear();
    newTri->indexCountNoCaps = numSilIndexes;
    newTri->indexCountNoFrontCaps = numIndexes;
    newTri->numIndexes = numIndexes;
    newTri->capPlaneBits = TURBO_SHADOW_PLANE_BITS;
    R_ResizeStaticTriSurfIndexes(newTri, numIndexes);
}

}  // namespace

srfTriangles_s* R_CreateVertexProgramTurboShadowVolume(const koRenderEntityLocal* ent,
                                                       const srfTriangles_s* tri,
                                                       const koRenderLightLocal* light,
                                                       srfCullInfo_t& cullInfo) {
    if (tri->numIndexes <= 0) {
        return nullptr;
    }
    const int numCasters = R_FindShadowCasters(ent, tri, light, cullInfo);
    if (numCasters == 0) {
        return nullptr;
    }
    const uint8_t* facing = cullInfo.facing;

    srfTriangles_s* newTri = R_AllocStaticTriSurf();
    newTri->numVerts = tri->numVerts * 2;
    R_AllocStaticTriSurfIndexes(newTri, (tri->numSilEdges + numCasters) * 6);
    int* out = newTri->indexes;

    const silEdge_t* sil = tri->silEdges;
    for (int i = 0; i < tri->numSilEdges; i++, sil++) {
        const int fa = facing[sil->triangle1];
        const int fb = facing[sil->triangle2];
        if (fa == fb) {
            continue;
        }
        out = AddTurboSilQuad(out, sil->vertex1 << 1, sil->vertex2 << 1, fa, fb);
    }
    const int numSilIndexes = static_cast<int>(out - newTri->indexes);

    const int* indexes = tri->indexes;
    const int numTris = tri->numIndexes / 3;
    for (int i = 0; i < numTris; i++) {
        if (facing[i]) {
            continue;
        }
        out = AddTurboCapPair(out, indexes[i * 3 + 0] << 1, indexes[i * 3 + 1] << 1, indexes[i * 3 + 2] << 1);
    }

    FinishTurboVolume(newTri, numSilIndexes, static_cast<int>(out - newTri->indexes));
    return newTri;
}

srfTriangles_s* R_CreateTurboShadowVolume(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                          const koRenderLightLocal* light, srfCullInfo_t& cullInfo) {
    if (tri->numIndexes <= 0) {
        return nullptr;
    }
    const int numCasters = R_FindShadowCasters(ent, tri, light, cullInfo);
    if (numCasters == 0) {
        return nullptr;
    }
    const uint8_t* facing = cullInfo.facing;
    const int numTris = tri->numIndexes / 3;
    const int* silIndexes = tri->silIndexes ? tri->silIndexes : tri->indexes;

    srfTriangles_s* newTri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfShadowVerts(newTri, tri->numVerts * 2);

    koVec3 localLightOrigin;
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLightOrigin);

    if (static_cast<int>(turboRemapScratch.size()) < tri->numVerts) {
        turboRemapScratch.resize(tri->numVerts);
    }
    int* remap = turboRemapScratch.data();
    SIMDProcessor->Memset(remap, -1, tri->numVerts * static_cast<int>(sizeof(int)));
    for (int i = 0; i < numTris; i++) {
        if (facing[i]) {
            continue;
        }
        remap[silIndexes[i * 3 + 0]] = 0;
        remap[silIndexes[i * 3 + 1]] = 0;
        remap[silIndexes[i * 3 + 2]] = 0;
    }
    newTri->numVerts = SIMDProcessor->CreateShadowCache(&newTri->shadowVertexes[0].xyz, remap,
                                                        localLightOrigin, tri->verts, tri->numVerts);
    R_ResizeStaticTriSurfShadowVerts(newTri, newTri->numVerts);

    R_AllocStaticTriSurfIndexes(newTri, (tri->numSilEdges + numCasters) * 6);
    int* out = newTri->indexes;

    const silEdge_t* sil = tri->silEdges;
    for (int i = 0; i < tri->numSilEdges; i++, sil++) {
        const int fa = facing[sil->triangle1];
        const int fb = facing[sil->triangle2];
        if (fa == fb) {
            continue;
        }
        const int a = remap[sil->vertex1];
        const int b = remap[sil->vertex2];
        // an edge whose ends are not corners of its casting face
        if (a < 0 || b < 0) {
            R_FreeStaticTriSurf(newTri);
            common->Error("R_CreateTurboShadowVolume: bad remap[]");
        }
        out = AddTurboSilQuad(out, a, b, fa, fb);
    }
    const int numSilIndexes = static_cast<int>(out - newTri->indexes);

    for (int i = 0; i < numTris; i++) {
        if (facing[i]) {
            continue;
        }
        out = AddTurboCapPair(out, remap[silIndexes[i * 3 + 0]], remap[silIndexes[i * 3 + 1]],
                              remap[silIndexes[i * 3 + 2]]);
    }

    FinishTurboVolume(newTri, numSilIndexes, static_cast<int>(out - newTri->indexes));
    return newTri;
}
