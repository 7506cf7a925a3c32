#include "tools/mapcompiler/DmapMaterialInfo.h"

#include "framework/DeclManager.h"
#include "renderer/Material.h"

// What the compiler reads of the renderer's materials.
class koDmapMaterialInfoLocal : public koDmapMaterialInfo {
public:
    int GetContentFlags(const koMaterial* m) const override { return m->GetContentFlags(); }
    int Coverage(const koMaterial* m) const override { return m->Coverage(); }
    bool IsFogLight(const koMaterial* m) const override { return m->IsFogLight(); }
    float PortalDistanceNear(const koMaterial* m) const override { return m->GetPortalDistanceNear(); }
    float PortalDistanceFar(const koMaterial* m) const override { return m->GetPortalDistanceFar(); }
    const koImage* PortalImage(const koMaterial* m) const override { return m->GetPortalImage(); }
    const koMaterial* FindMaterial(const char* name) const override {
        return declManager->FindMaterial(name, true);
    }
    bool IsDiscrete(const koMaterial* m) const override {
        return m->GetEntityGui() != 0 || m->GlobalGui() != nullptr || m->Deform() != DFRM_NONE ||
               m->GetSort() == SS_SUBVIEW || (m->GetSurfaceFlags() & SURF_DISCRETE) != 0;
    }
    const char* Name(const koMaterial* m) const override { return m->GetName(); }
    bool CastsShadows(const koMaterial* m) const override {
        return m->TestMaterialFlag(MF_FORCESHADOWS) || !m->TestMaterialFlag(MF_NOSHADOWS);
    }
    bool IsDrawn(const koMaterial* m) const override { return m->IsDrawn(); }
    bool NoFragment(const koMaterial* m) const override {
        return (m->GetSurfaceFlags() & SURF_NOFRAGMENT) != 0;
    }
};

static_assert(DMAP_CONTENTS_AREAPORTAL == CONTENTS_AREAPORTAL, "area-portal content bit");
static_assert(DMAP_COVERAGE_OPAQUE == MC_OPAQUE, "opaque coverage");
static_assert(DMAP_SURF_DISCRETE == SURF_DISCRETE, "discrete surface bit");

static koDmapMaterialInfoLocal materialInfoLocal;
koDmapMaterialInfo* dmapMaterialInfo = &materialInfoLocal;
