#include "tools/mapcompiler/DmapModelInfo.h"

#include "collision/CollisionSources.h"
#include "renderer/ModelManager.h"

// Models come from the render model manager; their triangles through the
// render-model access that collision reads too, so both see the same
// geometry once the renderer's model code provides it.
class koDmapModelInfoLocal : public koDmapModelInfo {
public:
    koRenderModel* FindModel(const char* name) const override {
        if (name == nullptr || name[0] == '\0' || renderModelManager == nullptr) {
            return nullptr;
        }
        return renderModelManager->FindModel(name);
    }
    int NumSurfaces(koRenderModel* model) const override {
        return model != nullptr ? cm_renderModelAccess.numSurfaces(model) : 0;
    }
    bool Surface(koRenderModel* model, int index, dmapModelSurface_t& surface) const override {
        cm_renderSurface_t s;
        if (model == nullptr || !cm_renderModelAccess.surface(model, index, s)) {
            return false;
        }
        surface.material = s.material;
        surface.verts = s.verts;
        surface.numVerts = s.numVerts;
        surface.indexes = s.indexes;
        surface.numIndexes = s.numIndexes;
        surface.identity = s.verts;
        return true;
    }
};

static koDmapModelInfoLocal modelInfoLocal;
koDmapModelInfo* dmapModelInfo = &modelInfoLocal;
