/*
 * Projects a textured quad onto a model's triangles and keeps the clipped pieces, each vertex with
 * its own fade data, in a linked chain of fixed-size records that hold one material each.
 * CreateProjectionInfo turns the quad into planes, GlobalProjectionInfoToLocal moves them into
 * model space, and CreateDecal culls and clips triangles against them, handing the results through
 * AddDepthFadedWinding to AddWinding for storage. RemoveFadedDecals later drops expired triangles
 * and returns the new head of the chain, while AddDecalDrawSurf colours and submits a single
 * record. Throughout, a negative distance to a clip plane means inside the projection volume.
 */
#include "renderer/models/ModelDecal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/gl/VertexCache.h"

// A null material marks the record as empty and free for AddWinding to claim. The memset has to
// come before the two pointers are set, or it would wipe them. They point at the record's own
// arrays, so a memberwise copy of a record would still refer to the original's storage.
koRenderModelDecal::koRenderModelDecal() {
    material = nullptr;
    std::memset(&tri, 0, sizeof(tri));
    tri.verts = verts;
    tri.indexes = indexes;
    next = nullptr;
}

koRenderModelDecal* koRenderModelDecal::Alloc() {
    return new koRenderModelDecal;
}

void koRenderModelDecal::Free(koRenderModelDecal* decal) {
    delete decal;
}

namespace {

// A plane normal of zero length stays zero; otherwise it is made unit and
// snapped to an axis when it lies on one.
float NormalizePlaneNormal(koPlane& plane) {
    // The length is taken before scaling so that the caller can recognise a degenerate normal by
    // the zero. The plane's d is not adjusted here and has to be computed afterwards from the
    // final, snapped normal.
    const float length = plane.Normal().Length();
    if (length == 0.0f) {
        return 0.0f;
    }
    plane.Normal() *= 1.0f / length;
    plane.Normal().SnapAxialNormal();
    return length;
}

}  // namespace

bool koRenderModelDecal::CreateProjectionInfo(decalProjectionInfo_s& info, const koFixedWinding& winding,
                                              const koVec3& projectionOrigin, bool parallel, float fadeDepth,
                                              const koMaterial* material, int startTime) {
    // Four points are required because each edge fills one of clipPlanes 0 to 3 and the edge loop
    // wraps with a mask of 3. On failure info has not been touched.
    if (winding.GetNumPoints() != 4) {
        common->Printf("koRenderModelDecal::CreateProjectionInfo: winding must have %d points\n", 4);
        return false;
    }

    info.origin = projectionOrigin;
    info.fadeDepth = fadeDepth;
    info.material = material;
    info.parallel = parallel;
    info.startTime = startTime;
    // The limit is compared with the cosine between a face normal and the projection normal. At
    // 0.1, faces within about 6 degrees of edge-on to the projection are skipped.
    info.minFacing = material ? material->GetDecalMinFacing() : 0.1f;
    info.ignoreOverlayFlag = false;

    koPlane windingPlane;
    winding.GetPlane(windingPlane);
    const koVec3 n = windingPlane.Normal();
    const float d = windingPlane.d;
    // Signed height of the projection origin above the winding plane. The volume spans heights 0
    // to m, so m must be positive for anything to lie inside it.
    const float m = n * projectionOrigin + d;

    // The box serves only to reject whole surfaces early in CreateDecal. It may be larger than the
    // volume at no cost but time, since the clip planes decide the final shape, but it must not be
    // smaller.
    winding.GetBounds(info.bounds);
    if (parallel) {
        for (int i = 0; i < 4; i++) {
            const koVec3 p(winding[i].x, winding[i].y, winding[i].z);
            info.bounds.AddPoint(p + m * n);
            info.bounds.AddPoint(p - fadeDepth * n);
        }
    } else {
        info.bounds.AddPoint(projectionOrigin);
    }

    for (int i = 0; i < 4; i++) {
        const koVec5& a = winding[i];
        const koVec5& b = winding[(i + 1) & 3];
        const koVec3 p(a.x, a.y, a.z);
        const koVec3 q(b.x, b.y, b.z);
        koPlane& edge = info.clipPlanes[i];
        if (parallel) {
            // Parallel projection gives walls that stand upright on the winding's edges, forming a
            // prism. Otherwise each wall passes through an edge and the origin, forming a pyramid
            // with its tip at the origin.
            edge.SetNormal(n.Cross(q - p));
        } else {
            edge.SetNormal((projectionOrigin - p).Cross(q - p));
        }
        if (NormalizePlaneNormal(edge) != 0.0f) {
            edge.d = -(edge.Normal() * p);
        } else {
            // An edge lined up with the origin bounds nothing: a plane no
            // point lies in front of never culls or clips.
            edge.Set(0.0f, 0.0f, 0.0f, -1.0f);
        }
    }

    // Plane 4 passes through the projection origin and plane 5 is the winding plane turned round,
    // so both are negative between the two. CreateDecal relies on these slots: it takes the
    // projection normal from 4 and the winding plane from 5.
    info.clipPlanes[4] = koPlane(n, d - m);
    info.clipPlanes[5] = koPlane(-n, -d);

    // Each fade plane lies fadeDepth inside one end of the volume and is negative on the side
    // towards that end. With m = 32 and fadeDepth = 8, plane 0 is negative below height 8 and
    // plane 1 is negative above height 24.
    info.fadePlanes[0] = koPlane(n, d - fadeDepth);
    info.fadePlanes[1] = koPlane(-n, m - fadeDepth - d);

    // Only the first three corners define the texture mapping; the fourth is taken to follow the
    // same linear layout.
    const koVec5& w0 = winding[0];
    const koVec5& w1 = winding[1];
    const koVec5& w2 = winding[2];
    const koVec3 p0(w0.x, w0.y, w0.z);
    const koVec3 e1 = koVec3(w1.x, w1.y, w1.z) - p0;
    const koVec3 e2 = koVec3(w2.x, w2.y, w2.z) - p0;
    const float ds1 = w1.s - w0.s;
    const float ds2 = w2.s - w0.s;
    const float dt1 = w1.t - w0.t;
    const float dt2 = w2.t - w0.t;
    const float det = ds1 * dt2 - dt1 * ds2;
    // Degenerate texture coordinates give every point s = t = 0 rather than
    // planes that are not finite.
    info.texturePlanes[0].Zero();
    info.texturePlanes[1].Zero();
    if (det != 0.0f) {
        // Solves e1 = ds1 * a + dt1 * b and e2 = ds2 * a + dt2 * b, so a is the movement in space
        // for one unit of s and b the same for t.
        const koVec3 a = (dt2 * e1 - dt1 * e2) * (1.0f / det);
        const koVec3 b = (ds1 * e2 - ds2 * e1) * (1.0f / det);
        const float aa = a.LengthSqr();
        const float bb = b.LengthSqr();
        if (aa > 0.0f && std::isfinite(aa)) {
            // Dividing by the squared length makes the plane distance equal s itself, so this
            // normal is deliberately not unit length. If s runs from 0 to 1 over 64 units, a has
            // length 64, the normal has length 1/64, and a point 32 units along gets s = 0.5. This
            // matches the corners when a and b are perpendicular.
            info.texturePlanes[0].SetNormal(a * (1.0f / aa));
            info.texturePlanes[0].d = w0.s - info.texturePlanes[0].Normal() * p0;
        }
        if (bb > 0.0f && std::isfinite(bb)) {
            info.texturePlanes[1].SetNormal(b * (1.0f / bb));
            info.texturePlanes[1].d = w0.t - info.texturePlanes[1].Normal() * p0;
        }
    }
    return true;
}

// Converts every field so that CreateDecal can test model vertices without transforming them. The
// axis must be a pure rotation: its transpose is used as the inverse, and fadeDepth is copied
// unscaled although it is a length.
void koRenderModelDecal::GlobalProjectionInfoToLocal(decalProjectionInfo_s& localInfo,
                                                     const decalProjectionInfo_s& info, const koVec3& origin,
                                                     const koMat3& axis) {
    float modelMatrix[16];
    R_AxisToModelMatrix(axis, origin, modelMatrix);
    for (int i = 0; i < 6; i++) {
        R_GlobalPlaneToLocal(modelMatrix, info.clipPlanes[i], localInfo.clipPlanes[i]);
    }
    for (int i = 0; i < 2; i++) {
        R_GlobalPlaneToLocal(modelMatrix, info.fadePlanes[i], localInfo.fadePlanes[i]);
        R_GlobalPlaneToLocal(modelMatrix, info.texturePlanes[i], localInfo.texturePlanes[i]);
    }
    R_GlobalPointToLocal(modelMatrix, info.origin, localInfo.origin);
    const koBounds moved(info.bounds[0] - origin, info.bounds[1] - origin);
    localInfo.bounds.FromTransformedBounds(moved, vec3_origin, axis.Transpose());
    localInfo.material = info.material;
    localInfo.parallel = info.parallel;
    localInfo.fadeDepth = info.fadeDepth;
    localInfo.startTime = info.startTime;
    localInfo.minFacing = info.minFacing;
    localInfo.ignoreOverlayFlag = info.ignoreOverlayFlag;
}

// Expects localInfo in the model's own space. Pieces are added to the chain that starts at this
// record, which grows as needed. The cull buffer is shared by all calls, so calls must not overlap
// on different threads.
void koRenderModelDecal::CreateDecal(const koRenderModel* model, const decalProjectionInfo_s& localInfo) {
    // Models can hold many vertices: the cull bytes live on the heap, kept
    // between calls.
    static std::vector<uint8_t> cullBits;

    // Records without a material count as empty: there is nothing to draw.
    if (localInfo.material == nullptr) {
        return;
    }

    for (int surfNum = 0; surfNum < model->NumSurfaces(); surfNum++) {
        const modelSurface_s* surf = model->Surface(surfNum);
        const srfTriangles_s* geo = surf->geometry;
        if (geo == nullptr || surf->shader == nullptr) {
            continue;
        }
        if (!localInfo.ignoreOverlayFlag && !surf->shader->AllowOverlays()) {
            continue;
        }
        const koBounds& pb = localInfo.bounds;
        const koBounds& gb = geo->bounds;
        // Surfaces are skipped only when the boxes are apart on some axis; boxes that merely touch
        // go on to the triangle tests.
        if (pb[0].x > gb[1].x || pb[0].y > gb[1].y || pb[0].z > gb[1].z || gb[0].x > pb[1].x ||
            gb[0].y > pb[1].y || gb[0].z > pb[1].z) {
            continue;
        }
        if (geo->numVerts <= 0 || geo->verts == nullptr || geo->indexes == nullptr) {
            continue;
        }

        cullBits.resize(geo->numVerts);
        // Fills one byte per vertex, in which bit k stands for clipPlanes[k] and is set when the
        // vertex is outside that plane.
        SIMDProcessor->DecalPointCull(cullBits.data(), localInfo.clipPlanes, geo->verts, geo->numVerts);

        const bool useFacing = geo->facePlanes != nullptr && geo->facePlanesValid;
        const koVec3& projectionNormal = localInfo.clipPlanes[4].Normal();
        const koPlane& windingPlane = localInfo.clipPlanes[5];

        for (int tri = 0; tri + 3 <= geo->numIndexes; tri += 3) {
            const int idx[3] = {geo->indexes[tri + 0], geo->indexes[tri + 1], geo->indexes[tri + 2]};
            if (idx[0] < 0 || idx[0] >= geo->numVerts || idx[1] < 0 || idx[1] >= geo->numVerts ||
                idx[2] < 0 || idx[2] >= geo->numVerts) {
                continue;
            }
            const uint8_t c0 = cullBits[idx[0]];
            const uint8_t c1 = cullBits[idx[1]];
            const uint8_t c2 = cullBits[idx[2]];
            // A bit common to all three corners means the whole triangle is outside one plane.
            // Bytes 1, 3 and 1 share bit 0 and are dropped; bytes 1, 2 and 0 share none, so that
            // triangle goes on to be clipped against planes 0 and 1.
            if (c0 & c1 & c2) {
                continue;
            }
            if (useFacing) {
                // The absolute value lets faces through whichever way they point, so only the
                // slant matters. Surfaces lacking valid face planes skip this test and accept any
                // angle.
                const float facing = geo->facePlanes[tri / 3].Normal() * projectionNormal;
                if (std::fabs(facing) < localInfo.minFacing) {
                    continue;
                }
            }

            koFixedWinding w;
            for (int j = 0; j < 3; j++) {
                const koVec3& p = geo->verts[idx[j]].position;
                koVec3 textured = p;
                if (!localInfo.parallel) {
                    // where the ray from the origin through the point meets the winding plane
                    const koVec3 dir = p - localInfo.origin;
                    const float den = windingPlane.Normal() * dir;
                    if (den != 0.0f) {
                        // Slides the point along its ray until its plane distance is zero. With
                        // the origin at height 10 and p at height 4, the distance is -4 and den is
                        // 6, so p moves 2/3 of dir, whose height is -6, and lands at height 0. A
                        // ray parallel to the plane never meets it, and p itself is used.
                        textured = p + (-windingPlane.Distance(p) / den) * dir;
                    }
                }
                // The stored position stays on the model; the projected point supplies only s and
                // t. Clipping then interpolates all five components together.
                w.AppendPoint(koVec5(p.x, p.y, p.z, localInfo.texturePlanes[0].Distance(textured),
                                     localInfo.texturePlanes[1].Distance(textured)));
            }

            const uint8_t any = c0 | c1 | c2;
            bool left = true;
            for (int k = 0; k < 6 && left; k++) {
                if (any & (1 << k)) {
                    // The plane is negated because clipping keeps the front side, whereas the
                    // inside of the volume is behind each clip plane. Planes that no corner is
                    // outside of are skipped.
                    left = w.ClipInPlace(-localInfo.clipPlanes[k], 0.1f, false) && w.GetNumPoints() > 0;
                }
            }
            if (left && w.GetNumPoints() > 0) {
                AddDepthFadedWinding(w, localInfo.material, localInfo.fadePlanes, localInfo.fadeDepth,
                                     localInfo.startTime);
            }
        }
    }
}

// Cuts the winding at both fade planes before storing it. Fade is kept per vertex and interpolated
// across triangles, so a piece spanning a fade plane without vertices on it would blur the ramp
// into the full-strength middle.
void koRenderModelDecal::AddDepthFadedWinding(const koWinding& w, const koMaterial* decalMaterial,
                                              const koPlane fadePlanes[2], float fadeDepth, int startTime) {
    koFixedWinding front;
    front = w;
    if (front.GetNumPoints() != w.GetNumPoints()) {
        return;  // the copy could not grow
    }
    koFixedWinding back;
    for (int i = 0; i < 2; i++) {
        // On a crossing, the part inside the fade zone goes to back and is stored at once, while
        // front shrinks to the rest and meets the next plane. A winding wholly on one side stays
        // in front and is stored after the loop.
        if (front.Split(&back, fadePlanes[i], 0.1f) == PS_CROSS) {
            AddWinding(back, decalMaterial, fadePlanes, fadeDepth, startTime);
        }
    }
    AddWinding(front, decalMaterial, fadePlanes, fadeDepth, startTime);
}

namespace {

bool WindingFits(int numVerts, int numIndexes, int points) {
    // A fan of n points needs n vertices and 3 * (n - 2) indexes, so 4 points take 4 and 6. The
    // comparisons are strict, which leaves at least one slot of each array unused.
    return numVerts + points < MAX_DECAL_VERTS && numIndexes + 3 * (points - 2) < MAX_DECAL_INDEXES;
}

// 1 at full strength, falling to 0 towards either end of the volume.
float DepthFade(const koVec3& p, const koPlane fadePlanes[2], float fadeDepth) {
    if (!(fadeDepth > 0.0f)) {
        return 1.0f;  // no fade zone
    }
    // Runs from 0 at the fade plane to 1 at the end of the volume, and is negative outside that
    // fade zone. With m = 32 and fadeDepth = 8, a point at height 2 gives 0.75 and so a strength
    // of 0.25, while height 16 is negative for both planes and keeps full strength.
    float h = -fadePlanes[0].Distance(p) / fadeDepth;
    if (h < 0.0f) {
        h = -fadePlanes[1].Distance(p) / fadeDepth;
    }
    if (h < 0.0f) {
        return 1.0f;
    }
    return h > 0.99f ? 0.0f : 1.0f - h;
}

float Clamp01(float f) {
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

}  // namespace

void koRenderModelDecal::AddWinding(const koWinding& w, const koMaterial* decalMaterial,
                                    const koPlane fadePlanes[2], float fadeDepth, int startTime) {
    const int points = w.GetNumPoints();
    // A winding too big for an empty record could never be stored; it is
    // dropped rather than written past the arrays.
    if (!WindingFits(0, 0, points)) {
        return;
    }
    koRenderModelDecal* decal = this;
    // Takes the first record in the chain that is empty or has the same material, and has room for
    // the whole winding. A winding is never divided between records, since indexes refer to
    // vertices of their own record.
    while ((decal->material != nullptr && decal->material != decalMaterial) ||
           !WindingFits(decal->tri.numVerts, decal->tri.numIndexes, points)) {
        if (decal->next == nullptr) {
            decal->next = Alloc();
        }
        decal = decal->next;
    }

    decal->material = decalMaterial;
    const int first = decal->tri.numVerts;
    for (int i = 0; i < points; i++) {
        const koVec5& p = w[i];
        const int v = first + i;
        decal->vertDepthFade[v] = DepthFade(koVec3(p.x, p.y, p.z), fadePlanes, fadeDepth);
        // Times are stored per vertex and per index because one record can collect windings added
        // at different times.
        decal->vertStartTime[v] = static_cast<float>(startTime);
        koDrawVert& dv = decal->verts[v];
        dv.position.Set(p.x, p.y, p.z);
        dv.texCoord.Set(p.s, p.t);
        dv.color[0] = dv.color[1] = dv.color[2] = dv.color[3] = 255;
    }
    if (points >= 3) {
        // Builds a triangle fan around the first point. With first = 10 and 4 points the triangles
        // are 10, 11, 12 and 10, 12, 13.
        for (int k = 2; k < points; k++) {
            int* out = &decal->indexes[decal->tri.numIndexes];
            out[0] = first;
            out[1] = first + k - 1;
            out[2] = first + k;
            decal->indexStartTime[decal->tri.numIndexes + 0] = startTime;
            decal->indexStartTime[decal->tri.numIndexes + 1] = startTime;
            decal->indexStartTime[decal->tri.numIndexes + 2] = startTime;
            decal->tri.numIndexes += 3;
        }
    }
    decal->tri.numVerts += points;
}

// Takes over the chain passed in and may free any of its records, including the first, so the
// caller must replace its pointer with the result, which is null when nothing remains.
koRenderModelDecal* koRenderModelDecal::RemoveFadedDecals(koRenderModelDecal* decals, int time) {
    // Walked in order rather than by recursion, so a long chain cannot
    // exhaust the stack; the kept records keep their order.
    koRenderModelDecal* head = nullptr;
    koRenderModelDecal** link = &head;
    while (decals) {
        koRenderModelDecal* decal = decals;
        decals = decal->next;
        // Unlinked before anything else, so that the last record kept ends the chain instead of
        // pointing at one freed later.
        decal->next = nullptr;

        if (decal->material == nullptr) {
            Free(decal);
            continue;
        }
        const int lifeTime = decal->material->GetDecalStayTime() + decal->material->GetDecalFadeTime();
        const int minTime = time - lifeTime;

        int kept = 0;
        for (int i = 0; i + 3 <= decal->tri.numIndexes; i += 3) {
            // AddWinding gives all three indexes of a triangle the same time, so the first one
            // decides. With a start of 1000 and a lifetime of 6000, the triangle is kept at time
            // 6999 and removed at 7000.
            if (decal->indexStartTime[i] > minTime) {
                for (int j = 0; j < 3; j++) {
                    // Compacting in place works because kept never exceeds i, so no entry is
                    // overwritten before it has been read.
                    decal->indexes[kept + j] = decal->indexes[i + j];
                    decal->indexStartTime[kept + j] = decal->indexStartTime[i + j];
                }
                kept += 3;
            }
        }
        decal->tri.numIndexes = kept;
        if (kept == 0) {
            Free(decal);
            continue;
        }

        int remap[MAX_DECAL_VERTS];
        for (int i = 0; i < MAX_DECAL_VERTS; i++) {
            remap[i] = -1;
        }
        for (int i = 0; i < kept; i++) {
            // Zero only marks the vertex as used here; the next loop replaces it with the new
            // position. If the remaining triangles use vertices 3, 4 and 5, these become 0, 1 and
            // 2, and the vertices before them are discarded to make room for new windings.
            remap[decal->indexes[i]] = 0;
        }
        int numVerts = 0;
        for (int i = 0; i < decal->tri.numVerts; i++) {
            if (remap[i] < 0) {
                continue;
            }
            remap[i] = numVerts;
            decal->verts[numVerts] = decal->verts[i];
            decal->vertDepthFade[numVerts] = decal->vertDepthFade[i];
            decal->vertStartTime[numVerts] = decal->vertStartTime[i];
            numVerts++;
        }
        decal->tri.numVerts = numVerts;
        for (int i = 0; i < kept; i++) {
            decal->indexes[i] = remap[decal->indexes[i]];
        }

        *link = decal;
        link = &decal->next;
    }
    return head;
}

// Submits this record alone and does not follow next, so each record of a chain needs its own
// call.
void koRenderModelDecal::AddDecalDrawSurf(const viewDef_s* view, viewEntity_s* space) {
    if (tri.numIndexes == 0 || material == nullptr || view == nullptr) {
        return;
    }

    const int stayTime = std::max(material->GetDecalStayTime(), 0);
    const int fadeTime = std::max(material->GetDecalFadeTime(), 0);
    // At least 1, so that dividing the age by it is always defined.
    const float lifeTime = static_cast<float>(std::max(stayTime + fadeTime, 1));
    const float* startColor = material->GetDecalStartColor();
    const float* endColor = material->GetDecalEndColor();

    vertCache_s* colorCache = nullptr;
    int colorStride = 0;
    const int numStages = material->GetNumStages();
    if (numStages > 0 && tri.numVerts > 0) {
        static std::vector<uint8_t> colors;
        static std::vector<float> registers;
        // Colours are grouped by stage, with 4 bytes per vertex. With 10 vertices, vertex 3 of
        // stage 2 starts at byte (2 * 10 + 3) * 4 = 92, and consecutive stages are 40 bytes apart.
        colors.assign(static_cast<size_t>(numStages) * tri.numVerts * 4, 0);
        registers.assign(std::max(material->GetNumRegisters(), 28), 0.0f);

        materialViewParms_t viewParms = {};
        viewParms.time = view->renderView.time;
        for (int i = 0; i < 8; i++) {
            viewParms.shaderParms[i] = view->renderView.globalParms[i];
        }

        for (int v = 0; v < tri.numVerts; v++) {
            const float age = static_cast<float>(view->renderView.time) - vertStartTime[v];
            float fadeFraction = 0.0f;
            if (material->GetDecalFadeTime() > 0 && age > stayTime) {
                // Stays 0 until the stay time has passed, then rises to 1 over the fade time. With
                // a stay of 4000 and a fade of 2000, an age of 5000 gives 0.5, halfway between the
                // start and end colours.
                fadeFraction = Clamp01((age - stayTime) / fadeTime);
            }
            float parms[MAX_ENTITY_SHADER_PARMS] = {};
            parms[0] = parms[1] = parms[2] = parms[3] = 1.0f;
            parms[4] = Clamp01(age / lifeTime);
            parms[5] = vertStartTime[v];
            parms[6] = 1.0f;
            // Evaluated anew for each vertex because parms 4 and 5 depend on the vertex's own
            // start time.
            material->EvaluateRegisters(registers.data(), parms, &viewParms, nullptr);

            for (int s = 0; s < numStages; s++) {
                const shaderStage_t* stage = material->GetStage(s);
                uint8_t* out = &colors[(static_cast<size_t>(s) * tri.numVerts + v) * 4];
                for (int c = 0; c < 4; c++) {
                    const float blended = (endColor[c] - startColor[c]) * fadeFraction + startColor[c];
                    float value = blended * registers[stage->color[c]] * vertDepthFade[v] * 255.0f;
                    value = std::nearbyint(value);
                    if (!(value > 0.0f)) {
                        value = 0.0f;  // also a value that is not a number
                    } else if (value > 255.0f) {
                        value = 255.0f;
                    }
                    out[c] = static_cast<uint8_t>(value);
                }
            }
        }
        for (int v = 0; v < tri.numVerts; v++) {
            // Stage 0's colours also go into the vertices themselves. This has to happen before
            // the vertices are uploaded below, or the vertex block would carry the colours from
            // before this call.
            std::memcpy(verts[v].color, &colors[v * 4], 4);
        }
        colorCache = vertexCache.AllocFrameTemp(colors.data(), static_cast<int>(colors.size()));
        // Failing to get colour space does not stop the draw: the surface then goes out with a
        // null cache and a stride of 0.
        if (colorCache) {
            colorStride = tri.numVerts * 4;
        }
    }

    vertCache_s* vertexBlock =
        vertexCache.AllocFrameTemp(verts, tri.numVerts * static_cast<int>(sizeof(verts[0])));
    if (vertexBlock == nullptr) {
        return;  // the frame's temporary buffer is full: nothing can be drawn
    }
    srfTriangles_s* copy = static_cast<srfTriangles_s*>(R_FrameAlloc(static_cast<int>(sizeof(*copy))));
    *copy = tri;
    // The copy's verts and indexes still point into this record's arrays, so the record must
    // outlive any use of them through the copy.
    copy->vertexBlock = vertexBlock;

    // The count shows whether a surface was really added. Without this check, the last entry could
    // belong to something else and would receive this decal's colours. The view passed in must be
    // the one that R_AddDrawSurf appends to.
    const int before = view->numDrawSurfs;
    R_AddDrawSurf(copy, space, &space->entityDef->parms, material, space->scissorRect);
    if (view->numDrawSurfs == before) {
        return;
    }
    drawSurf_s* surf = view->drawSurfs[view->numDrawSurfs - 1];
    surf->stageColorCache = colorCache;
    surf->stageColorStride = colorCache ? colorStride : 0;
    surf->stageColorCount = numStages;
}
