/*
 * Builds a shadow surface for each light and carves the world's triangle groups so that they carry
 * the lights that touch them. Prelight drives both steps, and both need the group bounds from
 * BoundOptimizeGroups. BuildLightShadows works on clipped copies and leaves the groups alone;
 * CarveGroupsByLight frees and replaces them, so it has to come second. koGroupGrid keeps plain
 * pointers to the groups, so it serves the shadow step only and must not be used once carving has
 * begun.
 */
#include "tools/mapcompiler/Prelight.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/geometry/Winding.h"
#include "renderer/models/tr_trisurf.h"
#include "sys/Sys.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/ShadowOptimize.h"

// The number of lights a group can hold before CarveGroupsByLight stops with an error.
static const int MAX_GROUP_LIGHTS = 16;

// Cuts a triangle by the six frustum planes, which face outwards: what lies in front of one is
// outside, and the rest goes on to the next plane. The input is not changed, and the caller owns
// both result lists, either of which may be null.
void ClipTriByLight(const mapLight_t* light, const mapTri_s* tri, mapTri_s** in, mapTri_s** out) {
    *in = nullptr;
    *out = nullptr;
    koWinding* inside = WindingForTri(tri);
    koWinding* outside[6] = {};
    bool hasOutside = false;
    for (int i = 0; i < 6; i++) {
        // Once nothing is left inside, the remaining planes have no work, and their outside
        // entries stay null.
        if (inside == nullptr) {
            continue;
        }
        koWinding* front = nullptr;
        koWinding* back = nullptr;
        inside->Split(light->def.frustum[i], 0.0f, &front, &back);
        delete inside;
        inside = back;
        // Each plane keeps its own piece. A triangle crossing planes 0 and 3 leaves one in
        // outside[0], one in outside[3], and the remainder inside.
        outside[i] = front;
        hasOutside |= front != nullptr;
    }

    // Triangles wholly in or out keep their exact corners.
    if (inside == nullptr) {
        // The outside pieces together are just the original triangle, so they are dropped and one
        // copy is returned in their place.
        for (koWinding* w : outside) {
            delete w;
        }
        *out = CopyMapTri(tri);
        (*out)->next = nullptr;
        return;
    }
    if (!hasOutside) {
        delete inside;
        *in = CopyMapTri(tri);
        (*in)->next = nullptr;
        return;
    }
    *in = WindingToTriList(inside, tri);
    // WindingToTriList makes new triangles from the polygon, so the polygon itself still has to be
    // deleted.
    delete inside;
    for (koWinding* w : outside) {
        if (w != nullptr) {
            *out = MergeTriLists(*out, WindingToTriList(w, tri));
            delete w;
        }
    }
}

// The light volume's bounds: those of its frustum surface, or of the frustum
// polygons while a light has no surface made.
static koBounds LightBounds(const mapLight_t* light) {
    koBounds b;
    b.Clear();
    if (light->def.frustumTris != nullptr) {
        return light->def.frustumTris->bounds;
    }
    for (const koWinding* w : light->def.frustumWindings) {
        if (w != nullptr) {
            for (int i = 0; i < w->GetNumPoints(); i++) {
                b.AddPoint((*w)[i].ToVec3());
            }
        }
    }
    // A light with neither surface nor polygons returns cleared bounds, which GroupReachesLight
    // refuses for a group of any size.
    return b;
}

// The boxes must overlap on all three axes, and touching is enough: a group from 0 to 64 meets a
// light from 64 to 128. It is a cheap first test, as the exact answer comes from clipping.
static bool GroupReachesLight(const optimizeGroup_s* group, const koBounds& lightBounds) {
    for (int i = 0; i < 3; i++) {
        if (group->bounds[0][i] > lightBounds[1][i] || lightBounds[0][i] > group->bounds[1][i]) {
            return false;
        }
    }
    return true;
}

static void BoundOptimizeGroups(uEntity_t* e) {
    for (int i = 0; i < e->numAreas; i++) {
        for (optimizeGroup_s* g = e->areas[i].groups; g != nullptr; g = g->next) {
            // A group without triangles keeps cleared bounds. koGroupGrid does not take those for
            // a box.
            g->bounds.Clear();
            for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
                for (const koDrawVert& v : t->verts) {
                    g->bounds.AddPoint(v.position);
                }
            }
        }
    }
}

// Sorts the groups into a grid of cells so that a light need not be tested against all of them.
// The cells share one packed array: a first pass counts, a running sum gives the starts, and a
// second pass fills in the group numbers.
koGroupGrid::koGroupGrid(const uEntity_t* e) {
    for (int a = 0; a < e->numAreas; a++) {
        for (optimizeGroup_s* g = e->areas[a].groups; g != nullptr; g = g->next) {
            groups.push_back(g);
        }
    }
    extent.Clear();
    for (int g = 0; g < int(groups.size()); g++) {
        if (IsBox(groups[size_t(g)]->bounds)) {
            extent.AddBounds(groups[size_t(g)]->bounds);
        } else {
            // A group without a usable box cannot be placed in a cell and would also spoil the
            // extent, so Near offers it to each light.
            everywhere.push_back(g);
        }
    }
    seen.assign(groups.size(), 0);
    // Without a single usable box there is no grid. CellRange tests for the same state, so the
    // unset cell arrays are not read.
    if (extent.IsCleared()) {
        return;
    }
    // about one cell per group, over the space the groups take; a flat
    // world widens the cells until they are not many more than the groups
    double size[3];
    for (int i = 0; i < 3; i++) {
        size[i] = double(extent[1][i]) - double(extent[0][i]);
    }
    // Sides count as at least 1, so a flat world does not give a volume of 0. Eight groups in a
    // cube of 80 give 512000 / 8 = 64000, and so cells 40 wide.
    const double volume = std::max(size[0], 1.0) * std::max(size[1], 1.0) * std::max(size[2], 1.0);
    const double wanted = double(groups.size());
    double cell = std::max(std::cbrt(volume / wanted), 1.0);
    long long cells = 1;
    while (true) {
        cells = 1;
        for (int i = 0; i < 3; i++) {
            dims[i] = int(std::min(std::max(std::ceil(size[i] / cell), 1.0), double(MAX_CELLS_ACROSS)));
            // An axis without extent gets one cell and a scale of 0, which avoids a division by
            // zero and sends all positions to cell 0.
            scale[i] = size[i] > 0.0 ? float(dims[i] / size[i]) : 0.0f;
            cells *= dims[i];
        }
        // With 100 groups on a flat 1000 by 1000 the limit is 464. If no axis hits its cap, cells
        // of about 21.5 give 47 by 47 = 2209, then 31 by 31 = 961, then 21 by 21 = 441, which
        // passes. The loop ends because growing cells shrink the grid towards a single cell.
        if (double(cells) <= 4.0 * wanted + 64.0) {
            break;
        }
        cell *= 1.5;
    }
    // a group over many cells is met by every light instead
    std::vector<int> counts(size_t(cells) + 1, 0);
    for (int g = 0; g < int(groups.size()); g++) {
        int lo[3], hi[3];
        if (!IsBox(groups[size_t(g)]->bounds)) {
            continue;
        }
        CellRange(groups[size_t(g)]->bounds, lo, hi);
        if (CellCount(lo, hi) > MAX_CELLS_PER_GROUP) {
            everywhere.push_back(g);
            continue;
        }
        ForCells(lo, hi, [&](int c) { counts[size_t(c)]++; });
    }
    cellStart.assign(size_t(cells) + 1, 0);
    // cellStart[c] to cellStart[c + 1] is the range of cell c. Counts of 2, 0 and 3 give starts of
    // 0, 2, 2 and 5, so an empty cell has an empty range.
    for (long long c = 0; c < cells; c++) {
        cellStart[size_t(c) + 1] = cellStart[size_t(c)] + counts[size_t(c)];
    }
    cellGroups.resize(size_t(cellStart.back()));
    // The next free place in each cell, kept apart so that cellStart stays intact.
    std::vector<int> fill(cellStart.begin(), cellStart.end() - 1);
    for (int g = 0; g < int(groups.size()); g++) {
        int lo[3], hi[3];
        if (!IsBox(groups[size_t(g)]->bounds)) {
            continue;
        }
        CellRange(groups[size_t(g)]->bounds, lo, hi);
        // Must select the same groups as the counting pass. One more would write past its cell's
        // range, and one fewer would leave places that wrongly name group 0.
        if (CellCount(lo, hi) <= MAX_CELLS_PER_GROUP) {
            ForCells(lo, hi, [&](int c) { cellGroups[size_t(fill[size_t(c)]++)] = g; });
        }
    }
}

// Collects the groups whose cells the box touches. That can be more than really overlap it, so the
// caller still has to compare bounds.
void koGroupGrid::Near(const koBounds& box, std::vector<optimizeGroup_s*>& out) {
    // a box of no finite extent is not filed: every group is tried
    if (!IsBox(box)) {
        out = groups;
        return;
    }
    out.clear();
    // The groups filed in no cell come first. They cannot turn up again below, so they need no
    // mark.
    found = everywhere;
    int lo[3], hi[3];
    if (!CellRange(box, lo, hi)) {
        // The box misses the grid. An upper end below the lower one makes the range empty, and
        // only the groups in `everywhere` remain.
        lo[0] = lo[1] = lo[2] = 0;
        hi[0] = hi[1] = hi[2] = -1;
    }
    // Raising the number makes all old marks stale without clearing them. When it wraps round to
    // 0, old marks could match again, so they are wiped once and counting restarts at 1.
    if (++visit == 0) {
        std::fill(seen.begin(), seen.end(), 0);
        visit = 1;
    }
    ForCells(lo, hi, [&](int c) {
        for (int i = cellStart[size_t(c)]; i < cellStart[size_t(c) + 1]; i++) {
            const int g = cellGroups[size_t(i)];
            // A group that spans several cells is taken only at the first of them.
            if (seen[size_t(g)] != visit) {
                seen[size_t(g)] = visit;
                found.push_back(g);
            }
        }
    });
    // Restores the order in which the groups were gathered, by area and then by list.
    // BuildLightShadows depends on order, since the first caster on a plane supplies the group
    // record.
    std::sort(found.begin(), found.end());
    for (int g : found) {
        out.push_back(groups[size_t(g)]);
    }
}

// Rejects infinite, undefined and inverted bounds, while a box that is flat on an axis passes.
bool koGroupGrid::IsBox(const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(b[0][i]) || !std::isfinite(b[1][i]) || b[0][i] > b[1][i]) {
            return false;
        }
    }
    return true;
}

// Answers false, possibly with lo and hi partly unset, when the box lies outside the extent, so
// callers must not use them then.
bool koGroupGrid::CellRange(const koBounds& box, int lo[3], int hi[3]) const {
    if (extent.IsCleared()) {
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (box[0][i] > extent[1][i] || box[1][i] < extent[0][i]) {
            return false;
        }
        lo[i] = Cell(box[0][i], i);
        hi[i] = Cell(box[1][i], i);
    }
    return true;
}

int koGroupGrid::Cell(float v, int axis) const {
    const float at = (v - extent[0][axis]) * scale[axis];
    // Written as a negated test so that an undefined value also lands in cell 0.
    if (!(at > 0.0f)) {
        return 0;
    }
    // The upper edge belongs to the last cell. From 0 to 80 in two cells the scale is 0.025, so 30
    // gives 0.75 and cell 0, and 80 gives 2 and is held at cell 1. Comparing before the cast also
    // keeps huge values out of the int.
    return at >= float(dims[axis] - 1) ? dims[axis] - 1 : int(at);
}

long long koGroupGrid::CellCount(const int lo[3], const int hi[3]) {
    // Both ends count, so lo 0, 0, 0 and hi 1, 2, 0 make 2 * 3 * 1 = 6 cells. The cast comes first
    // so that the product is formed in the wider type.
    return (long long)(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
}

// A triangle list built at its end. Appending walks only the part appended,
// not the whole list: gathering the many coincident sides of stacked brushes
// one triangle at a time took their number squared.
struct koTriListTail {
    // Either both are null or `last` is the final triangle of the list that starts at `head`.
    mapTri_s* head = nullptr;
    mapTri_s* last = nullptr;
    // Links the given triangles in without copying them, so they must belong to no other list.
    // Null adds nothing.
    void Append(mapTri_s* list) {
        if (list == nullptr) {
            return;
        }
        if (head == nullptr) {
            head = list;
        } else {
            last->next = list;
        }
        last = list;
        while (last->next != nullptr) {
            last = last->next;
        }
    }
};

// Copies material, plane, bounds and lights but not the links, so freeing the copy cannot release
// the triangles or followers of the original.
static optimizeGroup_s* CopyGroupRecord(const optimizeGroup_s* group) {
    optimizeGroup_s* copy = static_cast<optimizeGroup_s*>(Mem_Alloc(sizeof(optimizeGroup_s), 2));
    std::memcpy(static_cast<void*>(copy), group, sizeof(*copy));
    copy->next = nullptr;
    copy->tris = nullptr;
    return copy;
}

// Gathers, light by light, the clipped triangles of the shadow casting groups, merged by plane,
// and has CreateLightShadow make the surface from them. The clipped copies are freed again after
// each light.
static void BuildLightShadows(uEntity_t* e) {
    common->Printf("----- BuildLightShadows -----\n");
    const int start = Sys_Milliseconds();
    BoundOptimizeGroups(e);
    koGroupGrid grid(e);
    std::vector<optimizeGroup_s*> near;

    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        const koBounds lightBounds = LightBounds(light);
        optimizeGroup_s* shadowers = nullptr;
        struct casterTris_t {
            optimizeGroup_s* group;
            koTriListTail tris;
        };
        std::unordered_map<int, casterTris_t> casters;
        bool hasSeeThrough = false;

        // A light that casts no shadows still runs through the code below with an empty caster
        // list, so a surface from before is replaced for it too.
        if (!light->def.parms.noShadows && dmapMaterialInfo->LightCastsShadows(light->def.lightShader)) {
            grid.Near(lightBounds, near);
            for (optimizeGroup_s* group : near) {
                if (!dmapMaterialInfo->CastsShadows(group->material)) {
                    continue;
                }
                // Groups that face the light are passed over, so the shadow is built from surfaces
                // turned away from it or seen edge on.
                if (dmapGlobals.planes[group->planeNum].Distance(light->def.worldLightOrigin) > 0.0f) {
                    continue;
                }
                if (!GroupReachesLight(group, lightBounds)) {
                    continue;
                }
                koTriListTail inside;
                for (const mapTri_s* tri = group->tris; tri != nullptr; tri = tri->next) {
                    mapTri_s* in = nullptr;
                    mapTri_s* out = nullptr;
                    ClipTriByLight(light, tri, &in, &out);
                    // Only the part within the light's volume can cast a shadow, so the rest is
                    // released at once.
                    FreeTriList(out);
                    inside.Append(in);
                }
                if (inside.head == nullptr) {
                    continue;
                }
                // Casters on one plane form one group, across areas and
                // materials.
                auto found = casters.find(group->planeNum);
                if (found == casters.end()) {
                    // The first group found on a plane lends its record, so the material of the
                    // merged group is that of this first one.
                    optimizeGroup_s* caster = CopyGroupRecord(group);
                    caster->next = shadowers;
                    shadowers = caster;
                    found = casters.emplace(group->planeNum, casterTris_t{caster, koTriListTail()}).first;
                }
                if (dmapMaterialInfo->Coverage(group->material) != DMAP_COVERAGE_OPAQUE) {
                    hasSeeThrough = true;
                }
                found->second.tris.Append(inside.head);
                // Needed after the append because the head is still null until the first triangles
                // arrive.
                found->second.group->tris = found->second.tris.head;
            }
        }

        if (light->shadowTris != nullptr) {
            R_FreeStaticTriSurf(light->shadowTris);
        }
        try {
            light->shadowTris = CreateLightShadow(shadowers, light);
        } catch (...) {
            // The old surface is already freed, so the pointer must not be left on it when the
            // exception goes further up.
            light->shadowTris = nullptr;
            FreeOptimizeGroupList(shadowers);
            throw;
        }
        // Light passes through a see-through caster: its volume must not be
        // capped, so the caps count as silhouette.
        if (light->shadowTris != nullptr && hasSeeThrough) {
            light->shadowTris->indexCountNoCaps = light->shadowTris->numIndexes;
            light->shadowTris->indexCountNoFrontCaps = light->shadowTris->numIndexes;
        }
        FreeOptimizeGroupList(shadowers);
    }

    const int end = Sys_Milliseconds();
    common->Printf("%5.1f seconds for BuildLightShadows\n", (end - start) / 1000.0);
}

// Fog lights and ordinary lights ask the material different questions, so a surface can take one
// and refuse the other.
static bool GroupLitByLight(const optimizeGroup_s* group, const mapLight_t* light) {
    if (dmapMaterialInfo->IsFogLight(light->def.lightShader)) {
        return dmapMaterialInfo->LitByFogLight(group->material);
    }
    return dmapMaterialInfo->LitByLight(group->material);
}

// Takes the lights one after another, each working on the pieces left by those before. A group can
// become a lit and an unlit one, so two lights that both cut through it can make four. Pieces keep
// the bounds of their source, which can only let through too many groups, never too few.
static void CarveGroupsByLight(uEntity_t* e) {
    common->Printf("----- CarveGroupsByLight -----\n");
    const int start = Sys_Milliseconds();

    for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
        mapLight_t* light = dmapGlobals.lights[i];
        const koBounds lightBounds = LightBounds(light);
        for (int a = 0; a < e->numAreas; a++) {
            optimizeGroup_s* carved = nullptr;
            optimizeGroup_s* nextGroup;
            for (optimizeGroup_s* group = e->areas[a].groups; group != nullptr; group = nextGroup) {
                // Saved first, because the group is relinked or freed before the loop moves on.
                nextGroup = group->next;
                if (!GroupLitByLight(group, light) || !GroupReachesLight(group, lightBounds)) {
                    group->next = carved;
                    carved = group;
                    continue;
                }
                // Checked before a light is added, so 16 lights fit and a further one that may
                // reach the group is an error.
                if (group->numLights == MAX_GROUP_LIGHTS) {
                    // The area keeps every group, carved or not yet, so the
                    // compile's clean-up releases them all.
                    if (carved != nullptr) {
                        optimizeGroup_s* tail = carved;
                        while (tail->next != nullptr) {
                            tail = tail->next;
                        }
                        tail->next = group;
                        e->areas[a].groups = carved;
                    } else {
                        e->areas[a].groups = group;
                    }
                    // Mends a fault: a group without triangles has no corner
                    // to name, and reading one would crash.
                    const koVec3 at =
                        group->tris != nullptr ? group->tris->verts[0].position : koVec3(0, 0, 0);
                    common->Error("MAX_GROUP_LIGHTS around %f %f %f", at.x, at.y, at.z);
                }
                // A light on or behind the group's plane leaves it uncut, unless the light or the
                // material allows lighting from behind.
                if (!dmapMaterialInfo->LightReachesBackSides(light->def.lightShader) &&
                    !dmapMaterialInfo->TakesLightOnBackSide(group->material) &&
                    dmapGlobals.planes[group->planeNum].Distance(light->def.parms.origin) <= 0.0f) {
                    group->next = carved;
                    carved = group;
                    continue;
                }

                koTriListTail insideTail;
                koTriListTail outsideTail;
                for (const mapTri_s* tri = group->tris; tri != nullptr; tri = tri->next) {
                    mapTri_s* in = nullptr;
                    mapTri_s* out = nullptr;
                    ClipTriByLight(light, tri, &in, &out);
                    insideTail.Append(in);
                    outsideTail.Append(out);
                }
                mapTri_s* inside = insideTail.head;
                mapTri_s* outside = outsideTail.head;
                if (inside != nullptr) {
                    optimizeGroup_s* lit = CopyGroupRecord(group);
                    // The copy already has the lights of earlier rounds, and the new one goes
                    // after them. The unlit copy below keeps the earlier ones only.
                    lit->lights[lit->numLights++] = light;
                    lit->tris = inside;
                    lit->next = carved;
                    carved = lit;
                }
                if (outside != nullptr) {
                    optimizeGroup_s* unlit = CopyGroupRecord(group);
                    unlit->tris = outside;
                    unlit->next = carved;
                    carved = unlit;
                }
                // Cut loose first, or the list would be freed along with the groups that are still
                // to be carved.
                group->next = nullptr;
                FreeOptimizeGroupList(group);
            }
            e->areas[a].groups = carved;
        }
    }

    const int end = Sys_Milliseconds();
    common->Printf("%5.1f seconds for CarveGroupsByLight\n", (end - start) / 1000.0);
}

// Works for entity 0 alone. The shadow step depends on shadowOpt and the carving on noLightCarve,
// so either can run without the other.
void Prelight(uEntity_t* e) {
    if (dmapGlobals.entityNum != 0) {
        return;
    }
    if (dmapGlobals.shadowOpt > 0) {
        BuildLightShadows(e);
    }
    if (!dmapGlobals.noLightCarve) {
        // BuildLightShadows has already set the bounds if it ran. If it was skipped, they are
        // still needed for the carving.
        if (dmapGlobals.shadowOpt <= 0) {
            BoundOptimizeGroups(e);
        }
        CarveGroupsByLight(e);
    }
}
