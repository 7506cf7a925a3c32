#ifndef TW_COLLISION_COLLISIONSOURCES_H
#define TW_COLLISION_COLLISIONSOURCES_H

// What the collision builder reads of materials and render models, through
// access tables the renderer above fills: the materials' table when the
// renderer is installed (before that every material reads as empty), the
// render models' when the render model manager starts (before that, as in
// tools and tests that never start it, there are no render models).
// Debug drawing goes to the session's render world through a hook the session
// sets.

class koMaterial;
class koRenderModel;
class koBounds;
class koDrawVert;
class wyDeclMatType;
class koRenderWorld;

// A null material reads as empty: no name, contents or flags.
const char* CM_MaterialName(const koMaterial* material);
int CM_MaterialContents(const koMaterial* material);
int CM_MaterialSurfaceFlags(const koMaterial* material);
bool CM_MaterialTwoSided(const koMaterial* material);
bool CM_MaterialCreatesBackSides(const koMaterial* material);
const wyDeclMatType* CM_MaterialType(const koMaterial* material);

// Access to materials, replaceable as a whole; the functions are handed
// non-null materials.
struct cm_materialAccess_t {
    const char* (*name)(const koMaterial* material);
    int (*contents)(const koMaterial* material);
    int (*surfaceFlags)(const koMaterial* material);
    bool (*twoSided)(const koMaterial* material);  // drawn from both sides
    bool (*createsBackSides)(const koMaterial* material);
    const wyDeclMatType* (*type)(const koMaterial* material);
};
extern cm_materialAccess_t cm_materialAccess;

// One triangle surface of a render model.
struct cm_renderSurface_t {
    const koMaterial* material;
    const koDrawVert* verts;
    int numVerts;
    const int* indexes;
    int numIndexes;
};

// Access to render models, replaceable as a whole: finding a model file's
// model (null when there is none), its bounds and its triangles.
struct cm_renderModelAccess_t {
    koRenderModel* (*find)(const char* fileName);
    void (*bounds)(koRenderModel* model, koBounds& bounds);
    int (*numSurfaces)(koRenderModel* model);
    bool (*surface)(koRenderModel* model, int index, cm_renderSurface_t& surface);
};
extern cm_renderModelAccess_t cm_renderModelAccess;

// The session's render world, null while it has none: debugging lines go
// into it, and only it is recorded in render demos. The session points the
// hook at its own answer; until then there is never a world to draw into.
extern koRenderWorld* (*cm_sessionRenderWorld)();

#endif
