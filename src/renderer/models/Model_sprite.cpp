/*
 * Builds a flat quad of four vertices for a sprite entity and resizes and recolours it on each
 * call. InstantiateDynamicModel takes over the cached model and either returns it or deletes it,
 * so the caller must not keep the old pointer. NewSpriteSnapshot makes the parts that stay the
 * same, while the size comes from shaderParms 8 and 9 and the colour from 0 to 3.
 */
#include "framework/CVarSystem.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

koBounds koRenderModelSprite::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (!ent) {
        b[0].Set(-8.0f, -8.0f, -8.0f);
        b[1].Set(8.0f, 8.0f, 8.0f);
        return b;
    }
    const float w = ent->shaderParms[8];
    const float h = ent->shaderParms[9];
    // Half the longer side on all three axes: a sprite 32 wide and 16 high gets a cube from -16 to
    // 16.
    const float r = (w > h ? w : h) * 0.5f;
    b[0].Set(-r, -r, -r);
    b[1].Set(r, r, r);
    return b;
}

namespace {

koRenderModelStatic* NewSpriteSnapshot() {
    // Two triangles that share the edge between vertices 1 and 3.
    static const int indexes[6] = {0, 1, 3, 1, 2, 3};
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

    koRenderModelStatic* model = new koRenderModelStatic;
    model->InitEmpty("_sprite_Snapshot_");
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, 4);
    R_AllocStaticTriSurfIndexes(tri, 6);
    for (int i = 0; i < 4; i++) {
        koDrawVert& v = tri->verts[i];
        v = koDrawVert{};
        v.normal.Set(1.0f, 0.0f, 0.0f);
        v.tangents[0].Set(0.0f, 1.0f, 0.0f);
        v.tangents[1].Set(0.0f, 0.0f, 1.0f);
        v.texCoord.Set(st[i][0], st[i][1]);
    }
    for (int i = 0; i < 6; i++) {
        tri->indexes[i] = indexes[i];
    }
    tri->numVerts = 4;
    tri->numIndexes = 6;

    modelSurface_s surf = {};
    surf.id = 0;
    surf.shader = tr.defaultMaterial;
    surf.geometry = tri;
    model->AddSurface(surf);
    return model;
}

}  // namespace

koRenderModel* koRenderModelSprite::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                            koRenderModel* cachedModel) {
    koRenderModelStatic* model = nullptr;
    if (cachedModel && r_useCachedDynamicModels.GetBool()) {
        // The cast is valid only for a koRenderModelStatic, which is what NewSpriteSnapshot makes.
        model = static_cast<koRenderModelStatic*>(cachedModel);
        // a snapshot that is not a whole sprite quad is rebuilt
        if (ent == nullptr || view == nullptr || model->NumSurfaces() < 1 ||
            model->Surface(0)->geometry == nullptr || model->Surface(0)->geometry->numVerts != 4) {
            delete cachedModel;
            model = nullptr;
            if (ent == nullptr || view == nullptr) {
                return nullptr;
            }
        }
    } else {
        delete cachedModel;
    }
    if (ent == nullptr || view == nullptr) {
        return nullptr;
    }
    if (model == nullptr) {
        model = NewSpriteSnapshot();
    }

    srfTriangles_s* tri = model->Surface(0)->geometry;
    // Halved because the quad is centred on the origin: a width of 32 puts corners at y 16 and
    // -16. The corners lie in the plane x = 0, to match the fixed normal.
    const float w = ent->shaderParms[8] * 0.5f;
    const float h = ent->shaderParms[9] * 0.5f;
    tri->verts[0].position.Set(0.0f, w, h);
    tri->verts[1].position.Set(0.0f, -w, h);
    tri->verts[2].position.Set(0.0f, -w, -h);
    tri->verts[3].position.Set(0.0f, w, -h);
    uint8_t color[4];
    for (int i = 0; i < 4; i++) {
        color[i] = R_ColorParmByte(ent->shaderParms[i]);
    }
    for (int v = 0; v < 4; v++) {
        for (int c = 0; c < 4; c++) {
            tri->verts[v].color[c] = color[c];
        }
    }
    R_BoundTriSurf(tri);
    model->bounds = tri->bounds;
    return model;
}
