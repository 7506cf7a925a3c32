#ifndef TW_COLLISION_COLLISIONSOURCES_H
#define TW_COLLISION_COLLISIONSOURCES_H

// What the collision builder reads of materials and render models. The
// renderer's material and model classes answer these once they exist; until
// then the placeholder beside this header does.

class koMaterial;
class koRenderModel;
class koBounds;
class koDrawVert;

const char* CM_MaterialName(const koMaterial* material);
int CM_MaterialContents(const koMaterial* material);
int CM_MaterialSurfaceFlags(const koMaterial* material);
int CM_MaterialCullMode(const koMaterial* material);
bool CM_MaterialCreatesBackSides(const koMaterial* material);
// Forgets whatever was learnt about materials (declarations may be reloaded
// between maps).
void CM_ForgetMaterials();

// One triangle surface of a render model.
struct cm_renderSurface_t {
    const koMaterial* material;
    const koDrawVert* verts;
    int numVerts;
    const int* indexes;
    int numIndexes;
};

// Access to a render model's bounds and triangles, replaceable as a whole.
struct cm_renderModelAccess_t {
    void (*bounds)(koRenderModel* model, koBounds& bounds);
    int (*numSurfaces)(koRenderModel* model);
    bool (*surface)(koRenderModel* model, int index, cm_renderSurface_t& surface);
};
extern cm_renderModelAccess_t cm_renderModelAccess;

#endif
