/*
 * Builds beam geometry as quads in the entity's model space, made anew on each instantiation. One
 * kind draws a single quad from the entity's origin to a target held in its shader parms; the
 * other draws strips through nodes supplied by the entity, styled by a beam declaration. Both
 * carry the view into model space, take quads from AllocQuads, fill in the positions, then bound
 * and add the surface. The cached model is deleted before any check, so a caller must keep only
 * the returned pointer.
 */
#include <cmath>

#include "framework/DeclManager.h"
#include "framework/DeclVantorBeam.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// A world point carried into the entity's model space: the transpose of the
// axis turns a world offset into model coordinates.
koVec3 GlobalPointToLocal(const renderEntity_s* ent, const koVec3& global) {
    const koVec3 delta = global - ent->origin;
    return koVec3(delta * ent->axis[0], delta * ent->axis[1], delta * ent->axis[2]);
}

koVec3 GlobalVectorToLocal(const renderEntity_s* ent, const koVec3& v) {
    return koVec3(v * ent->axis[0], v * ent->axis[1], v * ent->axis[2]);
}

int ClampCount(int v, int hi) {
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// Corners 0 and 1 are the two sides of the start, 2 and 3 those of the end. The second quad's
// indexes come out as 4, 6, 5, 6, 7, 5.
const int quadIndexes[6] = {0, 2, 1, 2, 3, 1};
const float quadTexCoords[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// Positions are not filled in here: the caller sets four corners per quad before bounding the
// surface. Three quads take 12 vertices and 18 indexes.
srfTriangles_s* AllocQuads(int numQuads) {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, numQuads * 4);
    R_AllocStaticTriSurfIndexes(tri, numQuads * 6);
    for (int q = 0; q < numQuads; q++) {
        for (int v = 0; v < 4; v++) {
            koDrawVert& dv = tri->verts[q * 4 + v];
            dv = koDrawVert{};
            dv.texCoord.Set(quadTexCoords[v][0], quadTexCoords[v][1]);
            dv.color[0] = dv.color[1] = dv.color[2] = dv.color[3] = 255;
        }
        for (int i = 0; i < 6; i++) {
            tri->indexes[q * 6 + i] = q * 4 + quadIndexes[i];
        }
    }
    tri->numVerts = numQuads * 4;
    tri->numIndexes = numQuads * 6;
    return tri;
}

}  // namespace

uint8_t R_ColorParmByte(float parm) {
    // nearest integer of 255 x parm, its low byte kept: values past 1 wrap
    // rather than saturate. Out-of-range and NaN values give 0.
    const float v = 255.0f * parm;
    // The test is negated so that NaN, which fails every ordered comparison, also takes this
    // branch.
    if (!(std::fabs(v) < 2.0e9f)) {
        return 0;
    }
    // Halves round away from zero, so 0.5 gives 127.5 and then 128. A parm of 2.0 gives 510, whose
    // low byte is 254.
    return static_cast<uint8_t>(static_cast<int>(std::lround(v)) & 0xFF);
}

koBounds koRenderModelBeam::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (!ent) {
        b[0].Set(-8.0f, -8.0f, -8.0f);
        b[1].Set(8.0f, 8.0f, 8.0f);
        return b;
    }
    const koVec3 target(ent->shaderParms[8], ent->shaderParms[9], ent->shaderParms[10]);
    b.Zero();
    b.AddPoint(GlobalPointToLocal(ent, target));
    const float width = ent->shaderParms[11];
    if (width != 0.0f) {
        b.ExpandSelf(width * 0.5f);
    }
    return b;
}

koRenderModel* koRenderModelBeam::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                          koRenderModel* cachedModel) {
    delete cachedModel;
    if (ent == nullptr || view == nullptr) {
        return nullptr;
    }

    koRenderModelStatic* model = new koRenderModelStatic;
    model->InitEmpty("_beam_Snapshot_");

    srfTriangles_s* tri = AllocQuads(1);

    const koVec3 v = GlobalPointToLocal(ent, view->renderView.viewOrigin);
    const koVec3 t =
        GlobalPointToLocal(ent, koVec3(ent->shaderParms[8], ent->shaderParms[9], ent->shaderParms[10]));
    // The vector from the eye to the beam's midpoint. Its cross product with the beam is
    // perpendicular to both, which turns the quad towards the viewer.
    const koVec3 d = t * 0.5f - v;
    koVec3 m = t.Cross(d);
    const float len = m.Length();
    // An eye in line with the beam gives a zero cross product. Skipping the division keeps the
    // positions finite and the quad collapses to a line.
    if (len != 0.0f) {
        m *= 1.0f / len;
    }
    const float width = ent->shaderParms[11];
    if (width != 0.0f) {
        m *= width * 0.5f;
    }
    // For a target at (100, 0, 0), an eye at (50, -100, 0) and width 8, m is (0, 0, 4), so the
    // corners lie 4 units either side of the beam.
    tri->verts[0].position = m;
    tri->verts[1].position = -m;
    tri->verts[2].position = t + m;
    tri->verts[3].position = t - m;

    uint8_t color[4];
    for (int i = 0; i < 4; i++) {
        color[i] = R_ColorParmByte(ent->shaderParms[i]);
    }
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 4; c++) {
            tri->verts[i].color[c] = color[c];
        }
    }
    R_BoundTriSurf(tri);

    modelSurface_s surf = {};
    surf.id = 0;
    surf.shader = tr.defaultMaterial;
    surf.geometry = tri;
    model->AddSurface(surf);
    model->bounds = tri->bounds;
    return model;
}

// Declaration beams.

guRenderModelBeam::guRenderModelBeam() : beamDecl(nullptr) {}

void guRenderModelBeam::InitFromFile(const char* fileName) {
    name = fileName;
    beamDecl = static_cast<const guDeclBeam*>(declManager->FindType(DECL_BEAM, fileName, true));
}

// Clamped because the count indexes the declaration's per-beam arrays and the entity's node sets;
// no declaration means no beams.
int guRenderModelBeam::NumBeams() const {
    return beamDecl ? ClampCount(beamDecl->numBeams, BEAM_MAX_BEAMS) : 0;
}

int guRenderModelBeam::NumNodes() const {
    return beamDecl ? ClampCount(beamDecl->numNodes, BEAM_MAX_NODES) : 0;
}

koBounds guRenderModelBeam::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (ent == nullptr || ent->beamNodes == nullptr) {
        b[0].Set(-8.0f, -8.0f, -8.0f);
        b[1].Set(8.0f, 8.0f, 8.0f);
        return b;
    }
    const int numBeams = NumBeams();
    b.Zero();
    // This also covers a missing declaration, for which NumBeams gives zero, so the loop can read
    // beamDecl.
    if (numBeams < 1) {
        return b;
    }
    const int numNodes = NumNodes();
    const koVec3 origin(0.0f, 0.0f, 0.0f);
    for (int beam = 0; beam < numBeams; beam++) {
        const guBeamNodes_s& nodes = ent->beamNodes[beam];
        const float half = beamDecl->thickness[beam] * 0.5f;
        for (int i = 0; i < numNodes; i++) {
            // A thickness of 4 widens each node by 2: a node at (10, 0, 0) and the origin together
            // span x from -2 to 12.
            b.AddBounds(koBounds(nodes.nodes[i]).Expand(half));
        }
        b.AddBounds(koBounds(origin).Expand(half));
        for (int q = 0; q < 2; q++) {
            // The size test is negated to skip NaN too. Quad 0 sits on the first node and quad 1
            // on the last.
            if (beamDecl->quadMaterials[beam][q] == nullptr || !(beamDecl->quadSizes[beam][q] > 0.0f) ||
                numNodes < 1) {
                continue;
            }
            const float size = beamDecl->quadSizes[beam][q] * 0.5f;
            const koVec3& node = nodes.nodes[q == 0 ? 0 : numNodes - 1];
            b.AddBounds(koBounds(node).Expand(size));
            b.AddBounds(koBounds(origin).Expand(size));
        }
    }
    return b;
}

koRenderModel* guRenderModelBeam::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                          koRenderModel* cachedModel) {
    delete cachedModel;
    const int numNodes = NumNodes();
    if (ent == nullptr || view == nullptr || beamDecl == nullptr || ent->beamNodes == nullptr ||
        numNodes <= 1) {
        return nullptr;
    }
    const int numBeams = NumBeams();

    koRenderModelStatic* model = new koRenderModelStatic;
    model->InitEmpty("");
    int nextId = 0;

    const koMat3& viewAxis = view->renderView.viewAxis;
    // End quads spread along both of these directions; strips are widened along up alone,
    // whichever way their nodes run.
    const koVec3 left = GlobalVectorToLocal(ent, viewAxis[1]);
    const koVec3 up = GlobalVectorToLocal(ent, viewAxis[2]);

    for (int beam = 0; beam < numBeams; beam++) {
        srfTriangles_s* tri = AllocQuads(numNodes - 1);
        const koVec3* n = ent->beamNodes[beam].nodes;
        const koVec3 h = up * (beamDecl->thickness[beam] * 0.5f);
        // Segments do not share vertices: the end of one repeats the positions at the start of the
        // next, which leaves no gap.
        for (int i = 0; i < numNodes - 1; i++) {
            tri->verts[i * 4 + 0].position = n[i] - h;
            tri->verts[i * 4 + 1].position = n[i] + h;
            tri->verts[i * 4 + 2].position = n[i + 1] - h;
            tri->verts[i * 4 + 3].position = n[i + 1] + h;
        }
        R_BoundTriSurf(tri);
        modelSurface_s surf = {};
        // Ids run on through both loops: two beams take 0 and 1, and the first end quad with a
        // material takes 2.
        surf.id = nextId++;
        // a surface without a material could not be drawn: a beam without one uses the default
        surf.shader = beamDecl->material[beam] ? beamDecl->material[beam] : tr.defaultMaterial;
        surf.geometry = tri;
        model->AddSurface(surf);
    }

    for (int beam = 0; beam < numBeams; beam++) {
        for (int q = 0; q < 2; q++) {
            const koMaterial* material = beamDecl->quadMaterials[beam][q];
            if (material == nullptr) {
                continue;
            }
            srfTriangles_s* tri = AllocQuads(1);
            const koVec3& node = ent->beamNodes[beam].nodes[q == 0 ? 0 : numNodes - 1];
            const float s = beamDecl->quadSizes[beam][q] * 0.5f;
            const koVec3 L = left * s;
            const koVec3 U = up * s;
            tri->verts[0].position = node - L - U;
            tri->verts[1].position = node - L + U;
            tri->verts[2].position = node + L - U;
            tri->verts[3].position = node + L + U;
            R_BoundTriSurf(tri);
            modelSurface_s surf = {};
            surf.id = nextId++;
            surf.shader = material;
            surf.geometry = tri;
            model->AddSurface(surf);
        }
    }

    // Computed from the entity's nodes, as Bounds reports them, not merged from the surfaces.
    model->bounds = Bounds(ent);
    return model;
}
