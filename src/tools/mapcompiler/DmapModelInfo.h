#ifndef TW_TOOLS_MAPCOMPILER_DMAPMODELINFO_H
#define TW_TOOLS_MAPCOMPILER_DMAPMODELINFO_H

// What the map compiler reads of render models: the triangles of the static
// models it inlines into the world. Models belong to the renderer; like
// materials, the compiler reaches them through this interface only.

class koMaterial;
class koRenderModel;
class koDrawVert;

// One triangle surface of a model, valid while the model is loaded.
struct dmapModelSurface_t {
    const koMaterial* material;
    const koDrawVert* verts;
    int numVerts;
    const int* indexes;  // three per triangle
    int numIndexes;
    const void* identity;  // the same for the same surface, distinct between surfaces
};

class koDmapModelInfo {
public:
    virtual ~koDmapModelInfo() {}
    // The model of that name, a default one for a name that cannot be
    // loaded; null for an empty name or while no models are loaded at all.
    virtual koRenderModel* FindModel(const char* name) const = 0;
    virtual int NumSurfaces(koRenderModel* model) const = 0;
    // False when the surface holds no triangles.
    virtual bool Surface(koRenderModel* model, int index, dmapModelSurface_t& surface) const = 0;
};

extern koDmapModelInfo* dmapModelInfo;

#endif
