// The debug tools that draw over the finished view's geometry: wireframes,
// normals and tangent frames, texture orientation, open and silhouette edges,
// entity bounds, light volumes and portals. Each reads its own cvar every
// view and draws from the CPU copies of the geometry in immediate mode.
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/NameHash.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

// Overlays in this code are drawn from the surfaces, lights and entities of the current view. An
// RB_Show function tests its cvar before it touches any GL state, sets up flat-coloured drawing,
// then walks its list. Most surface tools load a surface's own matrix, let TriangleCorners vet the
// indexes and emit vertices in that surface's local space; labels and light volumes are drawn in
// world space instead. The GL state is shared by all of them, so whatever one tool leaves set is
// what the next one starts from.
extern koCVar r_showTexturePolarity;
extern koCVar r_showTangentSpace;
extern koCVar r_showVertexColor;
extern koCVar r_showTris;
extern koCVar r_showUnsmoothedTangents;
extern koCVar r_showSurfaceInfo;
extern koCVar r_showEdges;
extern koCVar r_showNormals;
extern koCVar r_showViewEntitys;
extern koCVar r_showLights;
extern koCVar r_showTextureVectors;
extern koCVar r_showDominantTri;
extern koCVar r_showPortals;
extern koCVar r_showSilhouette;

namespace {

// Ordinary transparency: the result is colour times alpha plus background times one minus alpha,
// so an overlay drawn at alpha 0.5 leaves half of the picture showing through.
constexpr int BLEND_ALPHA = STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA;

// The surface's triangles when their CPU vertices are there to draw from.
const srfTriangles_s* CpuTriangles(const drawSurf_s* surf) {
    const srfTriangles_s* tri = surf != nullptr ? surf->geo : nullptr;
    if (tri == nullptr || tri->verts == nullptr || tri->numVerts <= 0) {
        return nullptr;
    }
    return tri;
}

// The per-surface walk: each surface's space and scissor made current, then
// `draw` for those whose triangles have vertices on the CPU.
template <typename Draw>
void ForEachCpuSurface(drawSurf_s** drawSurfs, int numDrawSurfs, Draw&& draw) {
    // The setup runs before the CPU test, so the matrix is already the surface's own when `draw`
    // emits local positions. Code that runs after the walk inherits the last surface's matrix and
    // must set up its own space.
    for (int i = 0; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        RB_SimpleSurfaceSetup(surf);
        if (const srfTriangles_s* tri = CpuTriangles(surf)) {
            draw(tri);
        }
    }
}

// The three vertex numbers of triangle `t`; false when one lies outside the
// vertex array, so a damaged surface draws less instead of reading past it.
bool TriangleCorners(const srfTriangles_s* tri, const int* indexes, int t, int corner[3]) {
    for (int j = 0; j < 3; j++) {
        corner[j] = indexes[t * 3 + j];
        if (corner[j] < 0 || corner[j] >= tri->numVerts) {
            return false;
        }
    }
    return true;
}

int NumTriangles(const srfTriangles_s* tri) {
    // The division drops a trailing incomplete triangle: 7 indexes give 2 triangles. A surface
    // without indexes counts as 0, so loops bounded by this never touch the null pointer.
    return tri->indexes != nullptr ? tri->numIndexes / 3 : 0;
}

// Texture coordinates and stencil are of no use to a flat-coloured overlay.
void BeginSurfaceOverlay(bool stencilOff) {
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    globalImages->BindNull();
    // Callers that pass false leave the stencil test just as they found it.
    if (stencilOff) {
        gld.Disable(GL_STENCIL_TEST);
    }
}

// The state every tool that changes depth test, offset or culling hands on.
void ResetDebugState() {
    gld.Enable(GL_DEPTH_TEST);
    gld.Disable(GL_POLYGON_OFFSET_LINE);
    gld.DepthRange(0.0, 1.0);
    GL_State(STATE_DEPTH_ALWAYS);
    GL_Cull(CULL_FRONT_SIDED);
}

void Vertex(const koVec3& v) {
    gld.Vertex3fv(v.ToFloatPtr());
}

// Works only between Begin(GL_LINES) and End, where GL pairs vertices up two by two.
void Line(const koVec3& a, const koVec3& b) {
    Vertex(a);
    Vertex(b);
}

// Twice the signed area of the triangle in texture space, as a cross product of two of its sides.
// Corners at (0,0), (1,0), (0,1) give 1 * 1 - 0 * 0 = 1; swapping the last two gives -1. The sign
// thus tells whether the texture is mirrored, and zero means that the mapping has collapsed to a
// line or a point.
float TextureArea(const koDrawVert& a, const koDrawVert& b, const koDrawVert& c) {
    const float ds1 = b.texCoord.x - a.texCoord.x;
    const float dt1 = b.texCoord.y - a.texCoord.y;
    const float ds2 = c.texCoord.x - a.texCoord.x;
    const float dt2 = c.texCoord.y - a.texCoord.y;
    return ds1 * dt2 - dt1 * ds2;
}

// Every index of the surface as one vertex of a triangle list, coloured by
// `color` per vertex.
template <typename colorFn_t>
void DrawColoredTriangles(const srfTriangles_s* tri, const colorFn_t& color) {
    gld.Begin(GL_TRIANGLES);
    for (int t = 0; t < NumTriangles(tri); t++) {
        int corner[3];
        // All three corners are checked before any is emitted. Skipping halfway through a triangle
        // would shift GL's grouping by three and garble every later triangle in this Begin block.
        if (!TriangleCorners(tri, tri->indexes, t, corner)) {
            continue;
        }
        for (const int c : corner) {
            // The colour has to be set first, because GL gives a vertex the colour that is current
            // when its position arrives.
            color(tri->verts[c]);
            Vertex(tri->verts[c].position);
        }
    }
    gld.End();
}

// Packs a directed edge into one number, with the start in the upper half. Edge 1 to 2 becomes
// 0x0000000100000002 and 2 to 1 becomes 0x0000000200000001, so the two directions stay distinct.
// Going through 32-bit unsigned keeps a negative number from spreading its sign bits over the
// other half.
uint64_t EdgeKey(int from, int to) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

// Needs a surface with a non-null space; the caller has to check that first.
void LocalToWorld(const drawSurf_s* surf, const koVec3& local, koVec3& world) {
    R_LocalPointToGlobal(surf->space->modelMatrix, local, world);
}

}  // namespace

// Fills triangles by the sign of their texture area: green for positive, red for mirrored, blue
// for next to none.
void RB_ShowTexturePolarity(drawSurf_s** drawSurfs, int numDrawSurfs) {
    if (!r_showTexturePolarity.GetBool()) {
        return;
    }
    BeginSurfaceOverlay(true);
    GL_State(BLEND_ALPHA);
    gld.Color3f(1, 1, 1);
    ForEachCpuSurface(drawSurfs, numDrawSurfs, [&](const srfTriangles_s* tri) {
        gld.Begin(GL_TRIANGLES);
        for (int t = 0; t < NumTriangles(tri); t++) {
            int corner[3];
            if (!TriangleCorners(tri, tri->indexes, t, corner)) {
                continue;
            }
            const koDrawVert* v = tri->verts;
            const float d = TextureArea(v[corner[0]], v[corner[1]], v[corner[2]]);
            // This test comes before the sign test, so that slivers do not count as mirrored. A
            // right triangle with texture sides of 0.01 and 0.005 has a value of 0.00005 and turns
            // blue whichever way it winds.
            if (std::fabs(d) < 0.0001f) {
                gld.Color4f(0, 0, 1, 0.5f);
            } else if (d < 0) {
                gld.Color4f(1, 0, 0, 0.5f);
            } else {
                gld.Color4f(0, 1, 0, 0.5f);
            }
            for (const int c : corner) {
                Vertex(v[c].position);
            }
        }
        gld.End();
    });
    GL_State(STATE_DEPTH_ALWAYS);
}

// Mode 1 shows the first tangent, mode 2 the second, and any other non-zero value the normal,
// negative ones included.
void RB_ShowTangentSpace(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const int mode = r_showTangentSpace.GetInteger();
    if (mode == 0) {
        return;
    }
    BeginSurfaceOverlay(true);
    GL_State(BLEND_ALPHA);
    ForEachCpuSurface(drawSurfs, numDrawSurfs, [&](const srfTriangles_s* tri) {
        DrawColoredTriangles(tri, [mode](const koDrawVert& v) {
            const koVec3& dir = mode == 1 ? v.tangents[0] : mode == 2 ? v.tangents[1] : v.normal;
            // Maps each component from -1..1 to 0..1, since a colour can't be negative. A vector
            // of (0, 0, 1) comes out as (0.5, 0.5, 1), a light blue, and a component of -1 becomes
            // 0.
            gld.Color4f(0.5f + 0.5f * dir.x, 0.5f + 0.5f * dir.y, 0.5f + 0.5f * dir.z, 0.5f);
        });
    });
    GL_State(STATE_DEPTH_ALWAYS);
}

void RB_ShowVertexColor(drawSurf_s** drawSurfs, int numDrawSurfs) {
    if (!r_showVertexColor.GetBool()) {
        return;
    }
    BeginSurfaceOverlay(true);
    GL_State(0);
    ForEachCpuSurface(drawSurfs, numDrawSurfs, [&](const srfTriangles_s* tri) {
        DrawColoredTriangles(tri, [](const koDrawVert& v) {
            // Float colours run from 0 to 1, so a stored 255 becomes 1.0 and 51 becomes 0.2.
            gld.Color4f(v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f, v.color[3] / 255.0f);
        });
    });
    GL_State(STATE_DEPTH_ALWAYS);
}

// Unlike the filled overlays, this hands the list to the back end's own surface walk and draw
// function instead of emitting vertices itself. The state must be complete before that call, as
// the modes differ only in depth test, offset and culling.
void RB_ShowTris(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const int mode = r_showTris.GetInteger();
    if (mode == 0) {
        return;
    }
    BeginSurfaceOverlay(true);
    gld.Color4f(1, 1, 1, 1);
    GL_State(STATE_WIREFRAME);
    if (mode == 1) {
        // only what the view shows: the lines pass the depth test of the
        // surfaces they outline
        gld.PolygonOffset(-1.0f, -2.0f);
        gld.Enable(GL_POLYGON_OFFSET_LINE);
    } else if (mode == 3) {
        GL_Cull(CULL_TWO_SIDED);
        gld.Disable(GL_DEPTH_TEST);
    } else {
        // Mode 2 and every value not named above end up here: lines show through walls, but back
        // faces stay culled, which mode 3 does not do.
        GL_Cull(CULL_FRONT_SIDED);
        gld.Disable(GL_DEPTH_TEST);
    }
    RB_RenderDrawSurfListWithFunction(drawSurfs, numDrawSurfs, RB_T_RenderTriangleSurface);
    ResetDebugState();
}

// Walks the list itself rather than through ForEachCpuSurface because the choice depends on the
// material, which the shared walk does not pass on.
void RB_ShowUnsmoothedTangents(drawSurf_s** drawSurfs, int numDrawSurfs) {
    if (!r_showUnsmoothedTangents.GetBool()) {
        return;
    }
    BeginSurfaceOverlay(true);
    GL_State(BLEND_ALPHA);
    gld.Color4f(0, 1, 0, 0.5f);
    for (int i = 0; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        if (surf == nullptr || surf->material == nullptr || !surf->material->UseUnsmoothedTangents()) {
            continue;
        }
        RB_SimpleSurfaceSetup(surf);
        const srfTriangles_s* tri = CpuTriangles(surf);
        if (tri != nullptr) {
            // The empty colour function leaves the green set above in force for all vertices.
            DrawColoredTriangles(tri, [](const koDrawVert&) {});
        }
    }
    GL_State(STATE_DEPTH_ALWAYS);
}

// Labels what the viewer looks at: the model name in red and the material name in blue. It finds
// the surface with a trace through the world, so the surface list it is given goes unused.
void RB_ShowSurfaceInfo(drawSurf_s**, int) {
    if (!r_showSurfaceInfo.GetBool() || tr.primaryWorld == nullptr || tr.primaryView == nullptr) {
        return;
    }
    const renderView_s& view = tr.primaryView->renderView;
    // The trace starts 16 units in front of the eye, so anything nearer is missed, and ends 1016
    // units from the eye. A miss returns before any GL state has been changed.
    const koVec3 start = view.viewOrigin + 16.0f * view.viewAxis[0];
    const koVec3 end = start + 1000.0f * view.viewAxis[0];
    modelTrace_s trace = {};
    if (!tr.primaryWorld->Trace(trace, start, end, 0.0f, false, false)) {
        return;
    }
    BeginSurfaceOverlay(true);
    gld.Color4f(1, 1, 1, 1);
    GL_State(STATE_WIREFRAME);
    gld.PolygonOffset(-1.0f, -2.0f);
    gld.Enable(GL_POLYGON_OFFSET_LINE);
    // a hit on geometry without an entity model or material names nothing
    if (trace.entity != nullptr && trace.entity->model != nullptr) {
        // The model name is moved 12 units along the view's third axis, so that it does not land
        // on the material name, which is drawn at the hit point itself.
        tr.primaryWorld->DrawText(trace.entity->model->Name(), trace.point + 12.0f * view.viewAxis[2], 0.35f,
                                  koVec4(1, 0, 0, 1), view.viewAxis, 1, 0, false);
    }
    if (trace.material != nullptr) {
        tr.primaryWorld->DrawText(trace.material->GetName(), trace.point, 0.35f, koVec4(0, 0, 1, 1),
                                  view.viewAxis, 1, 0, false);
    }
    ResetDebugState();
}

// Draws open edges in yellow from the index list, then in red the single-sided edges recorded in
// the surface's own silhouette data, so the two can be compared. Red comes second with the depth
// test off, and so covers yellow where both agree.
void RB_ShowEdges(drawSurf_s** drawSurfs, int numDrawSurfs) {
    if (!r_showEdges.GetBool()) {
        return;
    }
    BeginSurfaceOverlay(false);
    GL_State(STATE_DEPTH_ALWAYS);
    gld.Disable(GL_DEPTH_TEST);
    std::unordered_set<uint64_t, koNumberHash> edges;
    ForEachCpuSurface(drawSurfs, numDrawSurfs, [&](const srfTriangles_s* tri) {
        const int numTris = NumTriangles(tri);
        // an edge is open when no triangle runs along it the other way
        edges.clear();
        // All edges must be in the set before the first is looked up, hence two passes. With
        // triangles 0,1,2 and 2,1,3, the first runs 1 to 2 and the second 2 to 1, so that edge is
        // closed, while the other four are drawn. Edges match by vertex number and not by
        // position, so a seam of doubled vertices shows as open.
        for (int t = 0; t < numTris; t++) {
            int corner[3];
            if (TriangleCorners(tri, tri->indexes, t, corner)) {
                for (int j = 0; j < 3; j++) {
                    edges.insert(EdgeKey(corner[j], corner[(j + 1) % 3]));
                }
            }
        }
        gld.Color3f(1, 1, 0);
        gld.Begin(GL_LINES);
        for (int t = 0; t < numTris; t++) {
            int corner[3];
            // The first pass left this triangle out too, so its neighbours show open edges along
            // it.
            if (!TriangleCorners(tri, tri->indexes, t, corner)) {
                continue;
            }
            for (int j = 0; j < 3; j++) {
                const int a = corner[j];
                const int b = corner[(j + 1) % 3];
                if (edges.count(EdgeKey(b, a)) == 0) {
                    Line(tri->verts[a].position, tri->verts[b].position);
                }
            }
        }
        gld.End();

        if (tri->silEdges != nullptr && tri->numSilEdges > 0) {
            // an edge whose second triangle is the triangle count has only one
            gld.Color3f(1, 0, 0);
            gld.Begin(GL_LINES);
            for (int e = 0; e < tri->numSilEdges; e++) {
                const silEdge_t& edge = tri->silEdges[e];
                // With 12 triangles the valid numbers are 0 to 11, and 12 marks the missing side.
                // Either side may carry the mark; edges with two real triangles are skipped.
                if (edge.triangle1 != numTris && edge.triangle2 != numTris) {
                    continue;
                }
                if (edge.vertex1 < 0 || edge.vertex1 >= tri->numVerts || edge.vertex2 < 0 ||
                    edge.vertex2 >= tri->numVerts) {
                    continue;
                }
                Line(tri->verts[edge.vertex1].position, tri->verts[edge.vertex2].position);
            }
            gld.End();
        }
    });
    gld.Enable(GL_DEPTH_TEST);
}

void RB_ShowNormals(drawSurf_s** drawSurfs, int numDrawSurfs) {
    float length = r_showNormals.GetFloat();
    if (length == 0.0f) {
        return;
    }
    const bool showNumbers = length < 0.0f;
    length = std::fabs(length);

    BeginSurfaceOverlay(true);
    GL_State(STATE_WIREFRAME);
    if (r_debugLineDepthTest.GetBool()) {
        gld.Enable(GL_DEPTH_TEST);
    } else {
        gld.Disable(GL_DEPTH_TEST);
    }
    ForEachCpuSurface(drawSurfs, numDrawSurfs, [&](const srfTriangles_s* tri) {
        gld.Begin(GL_LINES);
        // Blue is the normal, red the first tangent and green the second, all starting at the
        // vertex in the surface's local space.
        for (int j = 0; j < tri->numVerts; j++) {
            const koDrawVert& v = tri->verts[j];
            gld.Color3f(0, 0, 1);
            Line(v.position, v.position + length * v.normal);
            gld.Color3f(1, 0, 0);
            Line(v.position, v.position + length * v.tangents[0]);
            gld.Color3f(0, 1, 0);
            Line(v.position, v.position + length * v.tangents[1]);
        }
        gld.End();
    });

    if (showNumbers) {
        // The walk above left the last surface's matrix loaded. The labels are placed in world
        // space and turned to the view's axes, so the world matrix has to be set before any text
        // is drawn.
        RB_SimpleWorldSetup();
        const koMat3& axis = backEnd.view->renderView.viewAxis;
        char number[16];
        for (int i = 0; i < numDrawSurfs; i++) {
            const drawSurf_s* surf = drawSurfs[i];
            const srfTriangles_s* tri = CpuTriangles(surf);
            // CpuTriangles gives null for a null surface, so `surf` can be read in the second half
            // of this test. The space is needed by LocalToWorld below.
            if (tri == nullptr || surf->space == nullptr) {
                continue;
            }
            for (int j = 0; j < tri->numVerts; j++) {
                const koDrawVert& v = tri->verts[j];
                koVec3 pos;
                // The offset is applied in local space, before the transform, and moves the number
                // off the vertex and slightly out of the surface.
                LocalToWorld(surf, v.position + v.tangents[0] + 0.2f * v.normal, pos);
                // Sixteen bytes hold any 32-bit number: the longest, -2147483648, takes 11
                // characters and the terminator.
                snprintf(number, sizeof(number), "%d", j);
                RB_DrawText(number, pos, 0.01f, koVec4(1, 1, 1, 1), axis, 1);
            }
            for (int t = 0; t < NumTriangles(tri); t++) {
                int corner[3];
                if (!TriangleCorners(tri, tri->indexes, t, corner)) {
                    continue;
                }
                const koDrawVert* v = tri->verts;
                // The triangle number goes at the average of the three corners, in cyan to set it
                // apart from the white vertex numbers.
                const koVec3 centre =
                    (v[corner[0]].position + v[corner[1]].position + v[corner[2]].position) * (1.0f / 3.0f);
                koVec3 pos;
                LocalToWorld(surf, centre + 0.2f * v[corner[0]].normal, pos);
                snprintf(number, sizeof(number), "%d", t);
                RB_DrawText(number, pos, 0.01f, koVec4(0, 1, 1, 1), axis, 1);
            }
        }
    }
    gld.Enable(GL_STENCIL_TEST);
    // Mends a fault: left off, the depth test stayed off for the tools drawn
    // after this one, so texture vectors and dominant triangles showed
    // through walls.
    gld.Enable(GL_DEPTH_TEST);
}

// Mode 2 only prints the entity indexes, with -1 for an entry that has no definition, and leaves
// GL untouched. Other non-zero modes draw boxes: yellow for the reference bounds and white for the
// bounds of the dynamic model, if there is one.
void RB_ShowViewEntitys(viewEntity_s* vModels) {
    const int mode = r_showViewEntitys.GetInteger();
    if (mode == 0) {
        return;
    }
    if (mode == 2) {
        common->Printf("view entities: ");
        for (const viewEntity_s* ve = vModels; ve; ve = ve->next) {
            common->Printf("%i ", ve->entityDef != nullptr ? ve->entityDef->index : -1);
        }
        common->Printf("\n");
        return;
    }
    globalImages->BindNull();
    gld.Color4f(1, 1, 1, 1);
    GL_State(STATE_WIREFRAME);
    GL_Cull(CULL_TWO_SIDED);
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_SCISSOR_TEST);
    for (const viewEntity_s* ve = vModels; ve; ve = ve->next) {
        // Bounds are in the entity's local space, so each box needs its own matrix.
        // `backEnd.space` is changed along with it so that the back end's record matches what is
        // loaded.
        gld.LoadMatrixf(ve->modelViewMatrix);
        backEnd.space = ve;
        const koRenderEntityLocal* def = ve->entityDef;
        if (def == nullptr) {
            continue;
        }
        gld.Color3f(1, 1, 0);
        RB_DrawBounds(def->referenceBounds);
        // Mends a fault: making the instance here would run the game's entity
        // callback from the back end, which may free the instance whose
        // surfaces the view still draws; the front end's instance is used.
        if (def->dynamicModel != nullptr) {
            gld.Color3f(1, 1, 1);
            RB_DrawBounds(def->dynamicModel->Bounds(&def->parms));
        }
    }
    ResetDebugState();
}

// Mode 1 only prints the light list, mode 2 adds see-through blue volumes, and mode 3 or higher
// also outlines them in white. The world matrix is set once before the loop and no light loads its
// own, so the frustum triangles are taken as world coordinates.
void RB_ShowLights() {
    const int mode = r_showLights.GetInteger();
    if (mode == 0) {
        return;
    }
    const viewDef_s* view = backEnd.view;
    RB_SimpleWorldSetup();
    globalImages->BindNull();
    GL_Cull(CULL_TWO_SIDED);
    gld.Disable(GL_DEPTH_TEST);
    common->Printf("volumes: ");
    int count = 0;
    for (const viewLight_s* vLight = view->viewLights; vLight; vLight = vLight->next) {
        count++;
        const koRenderLightLocal* light = vLight->lightDef;
        const srfTriangles_s* frustum = light != nullptr ? light->frustumTris : nullptr;
        if (mode >= 2 && frustum != nullptr) {
            // Without depth writes one volume can't hide another that is drawn later, so
            // overlapping lights add up visibly.
            GL_State(BLEND_ALPHA | STATE_NO_DEPTH_WRITE);
            // Has to be switched on again for each light, because the outline of the previous one
            // turned it off.
            gld.Enable(GL_DEPTH_TEST);
            gld.Color4f(0, 0, 1, 0.25f);
            RB_RenderTriangleSurface(frustum);
            if (mode >= 3) {
                GL_State(STATE_WIREFRAME);
                gld.Disable(GL_DEPTH_TEST);
                gld.Color4f(1, 1, 1, 1);
                RB_RenderTriangleSurface(frustum);
            }
        }
        // Stays -1 in the printout when the light has no definition or the view has no world to
        // look it up in.
        int index = -1;
        if (light != nullptr && view->renderWorld != nullptr) {
            index = view->renderWorld->lightDefs.FindIndex(const_cast<koRenderLightLocal*>(light));
        }
        // Brackets mark lights with `insideLight` set. Light 3 so marked and light 7 without it
        // print as "[3] 7", followed by a total of 2.
        common->Printf(vLight->insideLight ? "[%i] " : "%i ", index);
    }
    ResetDebugState();
    common->Printf(" = %i total\n", count);
}

// Draws at the middle of each triangle the directions in which the texture coordinates grow: red
// for the first, green for the second. The cvar gives the line length, and 0 turns the tool off.
void RB_ShowTextureVectors(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const float length = r_showTextureVectors.GetFloat();
    if (length == 0.0f) {
        return;
    }
    BeginSurfaceOverlay(false);
    GL_State(0);
    for (int i = 0; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        const srfTriangles_s* tri = CpuTriangles(surf);
        // Face planes are read by triangle number below, so a surface without them is passed over
        // before any setup is done for it.
        if (tri == nullptr || tri->facePlanes == nullptr) {
            continue;
        }
        RB_SimpleSurfaceSetup(surf);
        gld.Begin(GL_LINES);
        for (int t = 0; t < NumTriangles(tri); t++) {
            int corner[3];
            if (!TriangleCorners(tri, tri->indexes, t, corner)) {
                continue;
            }
            const koDrawVert& a = tri->verts[corner[0]];
            const koDrawVert& b = tri->verts[corner[1]];
            const koDrawVert& c = tri->verts[corner[2]];
            const float area = TextureArea(a, b, c);
            // The solution below divides by this value. Only an exact zero is skipped, so very
            // thin mappings still get their lines.
            if (area == 0.0f) {
                continue;
            }
            const koVec3 d1 = b.position - a.position;
            const koVec3 d2 = c.position - a.position;
            const float ds1 = b.texCoord.x - a.texCoord.x;
            const float dt1 = b.texCoord.y - a.texCoord.y;
            const float ds2 = c.texCoord.x - a.texCoord.x;
            const float dt2 = c.texCoord.y - a.texCoord.y;
            // Each side of the triangle equals its texture steps times the two unknown directions;
            // these lines solve that pair of equations by Cramer's rule. With sides (2,0,0) and
            // (0,4,0) and texture steps (1,0) and (0,1), the area is 1, `s` is (2,0,0) and `t2` is
            // (0,4,0), which normalize to the x and y axes.
            koVec3 s = (d1 * dt2 - d2 * dt1) * (1.0f / area);
            koVec3 t2 = (d2 * ds1 - d1 * ds2) * (1.0f / area);
            // A zero vector has no direction to normalize. It is left as zero, and its line
            // shrinks to a point.
            if (s.LengthSqr() != 0.0f) {
                s.Normalize();
            }
            if (t2.LengthSqr() != 0.0f) {
                t2.Normalize();
            }
            // Lifted 0.1 units along the face normal, so that the lines do not lie in the
            // triangle's own plane.
            const koVec3 mid =
                (a.position + b.position + c.position) * (1.0f / 3.0f) + 0.1f * tri->facePlanes[t].Normal();
            gld.Color3f(1, 0, 0);
            Line(mid, mid + length * s);
            gld.Color3f(0, 1, 0);
            Line(mid, mid + length * t2);
        }
        gld.End();
    }
}

// Draws a yellow line from each vertex to the centre of the triangle recorded as dominant for it.
// That triangle is the vertex itself plus two stored corners, so `dominantTris` must hold one
// entry per vertex.
void RB_ShowDominantTris(drawSurf_s** drawSurfs, int numDrawSurfs) {
    if (!r_showDominantTri.GetBool()) {
        return;
    }
    BeginSurfaceOverlay(false);
    GL_State(0);
    gld.PolygonOffset(-1.0f, -2.0f);
    gld.Enable(GL_POLYGON_OFFSET_LINE);
    for (int i = 0; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        const srfTriangles_s* tri = CpuTriangles(surf);
        if (tri == nullptr || tri->dominantTris == nullptr) {
            continue;
        }
        RB_SimpleSurfaceSetup(surf);
        gld.Color3f(1, 1, 0);
        gld.Begin(GL_LINES);
        for (int j = 0; j < tri->numVerts; j++) {
            const dominantTri_s& dt = tri->dominantTris[j];
            // The corners are stored numbers, so they get the same range check as the indexes
            // elsewhere; a bad entry costs only its own line.
            if (dt.corner2 < 0 || dt.corner2 >= tri->numVerts || dt.corner3 < 0 ||
                dt.corner3 >= tri->numVerts) {
                continue;
            }
            const koVec3& p = tri->verts[j].position;
            const koVec3 mid =
                (p + tri->verts[dt.corner2].position + tri->verts[dt.corner3].position) * (1.0f / 3.0f);
            Line(mid, p);
        }
        gld.End();
    }
    gld.Disable(GL_POLYGON_OFFSET_LINE);
}

void RB_ShowPortals() {
    if (!r_showPortals.GetBool()) {
        return;
    }
    RB_SimpleWorldSetup();
    globalImages->BindNull();
    gld.Disable(GL_DEPTH_TEST);
    GL_State(STATE_DEPTH_ALWAYS);
    // Without a world only the portals are left out; the debug loops below are drawn either way.
    if (backEnd.view->renderWorld != nullptr) {
        backEnd.view->renderWorld->ShowPortals();
    }
    RB_DrawDebugLoops();
    gld.Enable(GL_DEPTH_TEST);
}

// Draws the whole view as black wireframe first, then adds the silhouette edges found in the
// shadow geometry of every light in the view.
void RB_ShowSilhouette() {
    if (!r_showSilhouette.GetBool()) {
        return;
    }
    const viewDef_s* view = backEnd.view;
    BeginSurfaceOverlay(true);
    gld.Color3f(0, 0, 0);
    GL_State(STATE_WIREFRAME);
    GL_Cull(CULL_TWO_SIDED);
    gld.Disable(GL_DEPTH_TEST);
    RB_RenderDrawSurfListWithFunction(view->drawSurfs, view->numDrawSurfs, RB_T_RenderTriangleSurface);

    RB_SimpleWorldSetup();
    gld.Color3f(0.5f, 0, 0);
    // Additive blending makes shared edges stand out: one line adds 0.5 red to the black wires,
    // and two on the same pixel reach full red.
    GL_State(STATE_SRC_ONE | STATE_DST_ONE);
    // The indexes below come from this array, not from an index buffer.
    if (r_useIndexBuffers.GetBool()) {
        vertexCache.UnbindIndex();
    }
    std::vector<int> lines;
    for (const viewLight_s* vLight = view->viewLights; vLight; vLight = vLight->next) {
        for (const drawSurf_s* chain : {vLight->globalShadows, vLight->localShadows}) {
            for (const drawSurf_s* surf = chain; surf; surf = surf->nextOnLight) {
                RB_SimpleSurfaceSetup(surf);
                const srfTriangles_s* tri = surf->geo;
                // The test is on the shadow block and not on CPU vertices, as positions come from
                // the vertex cache here and only the indexes are read on the CPU.
                if (tri == nullptr || tri->shadowBlock == nullptr || tri->indexes == nullptr) {
                    continue;
                }
                // The cast makes this a signed division, so the count can be compared directly
                // with the signed indexes below.
                const int numShadowVerts = tri->shadowBlock->size / static_cast<int>(sizeof(shadowCache_s));
                // Shadow vertexes come in pairs, the even one on the caster and
                // the odd one projected away: a triangle with one odd corner
                // stands on an edge of the silhouette.
                lines.clear();
                for (int t = 0; t < NumTriangles(tri); t++) {
                    const int* c = tri->indexes + t * 3;
                    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= numShadowVerts ||
                        c[1] >= numShadowVerts || c[2] >= numShadowVerts) {
                        continue;
                    }
                    if ((c[0] & 1) + (c[1] & 1) + (c[2] & 1) != 1 || (c[0] & 1) != 0) {
                        continue;
                    }
                    lines.push_back(c[0]);
                    lines.push_back((c[2] & 1) != 0 ? c[1] : c[2]);
                }
                if (lines.empty()) {
                    continue;
                }
                gld.VertexPointer(4, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowBlock));
                // The ints can be passed as unsigned because negative indexes were dropped above.
                // An empty list never gets here, so there is always at least one line to draw.
                gld.DrawElements(GL_LINES, static_cast<GLsizei>(lines.size()), GL_UNSIGNED_INT, lines.data());
            }
        }
    }
    gld.Enable(GL_DEPTH_TEST);
    GL_State(STATE_DEPTH_ALWAYS);
    gld.Color3f(1, 1, 1);
    GL_Cull(CULL_FRONT_SIDED);
}

// Draws one surface and sets no matrix, colour or state, so the caller must have done that. Each
// triangle draws all three sides, so an edge shared by two triangles is drawn twice.
void RB_T_RenderTriangleSurfaceAsLines(const drawSurf_s* surf) {
    const srfTriangles_s* tri = CpuTriangles(surf);
    if (tri == nullptr || tri->silIndexes == nullptr) {
        return;
    }
    gld.Begin(GL_LINES);
    // The count is taken from `numIndexes` directly, since NumTriangles would return 0 for a
    // surface that has `silIndexes` but no `indexes`. Both arrays are thus taken to have the same
    // length.
    for (int t = 0; t < tri->numIndexes / 3; t++) {
        int corner[3];
        if (!TriangleCorners(tri, tri->silIndexes, t, corner)) {
            continue;
        }
        for (int j = 0; j < 3; j++) {
            Line(tri->verts[corner[j]].position, tri->verts[corner[(j + 1) % 3]].position);
        }
    }
    gld.End();
}
