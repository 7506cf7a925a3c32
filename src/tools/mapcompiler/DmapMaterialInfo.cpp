/*
 * Answers the map compiler's questions about materials by asking the renderer's material and
 * reducing the reply to a number, a flag or a pointer. Stages call through the global
 * dmapMaterialInfo, which points at the one stateless object here, so queries may come in any
 * order. Every query that takes a material also accepts null, which lets callers pass a side's
 * material unchecked.
 */
#include "tools/mapcompiler/DmapMaterialInfo.h"

#include "framework/DeclManager.h"
#include "renderer/Material.h"

// What the compiler reads of the renderer's materials. A side or surface
// without a material (a brush made in code) reads as an opaque, empty one.
class koDmapMaterialInfoLocal : public koDmapMaterialInfo {
public:
    int GetContentFlags(const koMaterial* m) const override { return m != nullptr ? m->GetContentFlags() : 0; }
    int Coverage(const koMaterial* m) const override { return m != nullptr ? m->Coverage() : DMAP_COVERAGE_OPAQUE; }
    bool IsFogLight(const koMaterial* m) const override { return m != nullptr && m->IsFogLight(); }
    float PortalDistanceNear(const koMaterial* m) const override {
        return m != nullptr ? m->GetPortalDistanceNear() : 262144.0f;
    }
    float PortalDistanceFar(const koMaterial* m) const override {
        return m != nullptr ? m->GetPortalDistanceFar() : 262144.0f;
    }
    const koImage* PortalImage(const koMaterial* m) const override {
        return m != nullptr ? m->GetPortalImage() : nullptr;
    }
    const koMaterial* FindMaterial(const char* name) const override {
        return declManager->FindMaterial(name, true);
    }
    // One reason is enough: a GUI of either kind, a deform, the subview sort or the surface flag
    // keeps the triangles apart.
    bool IsDiscrete(const koMaterial* m) const override {
        return m != nullptr && (m->GetEntityGui() != 0 || m->GlobalGui() != nullptr || m->Deform() != DFRM_NONE ||
                                m->GetSort() == SS_SUBVIEW || (m->GetSurfaceFlags() & SURF_DISCRETE) != 0);
    }
    const char* Name(const koMaterial* m) const override { return m != nullptr ? m->GetName() : ""; }
    // The force flag is tested first and wins, so a material with both flags still casts shadows.
    bool CastsShadows(const koMaterial* m) const override {
        return m == nullptr || m->TestMaterialFlag(MF_FORCESHADOWS) || !m->TestMaterialFlag(MF_NOSHADOWS);
    }
    bool IsDrawn(const koMaterial* m) const override { return m == nullptr || m->IsDrawn(); }
    bool NoFragment(const koMaterial* m) const override {
        return m != nullptr && (m->GetSurfaceFlags() & SURF_NOFRAGMENT) != 0;
    }
    bool LightCastsShadows(const koMaterial* m) const override {
        return m == nullptr || m->LightCastsShadows();
    }
    bool LightReachesBackSides(const koMaterial* m) const override {
        return m != nullptr && (m->IsFogLight() || m->IsBlendLight() || m->IsAmbientLight());
    }
    bool TakesLightOnBackSide(const koMaterial* m) const override {
        return m != nullptr && (m->TestMaterialFlag(MF_NOSELFSHADOW) || m->TestMaterialFlag(MF_NOSHADOWS));
    }
    bool LitByFogLight(const koMaterial* m) const override {
        return m == nullptr || (m->IsDrawn() && !m->NoFog() && m->Coverage() != MC_TRANSLUCENT);
    }
    // Lights act on the stages that are not ambient: 3 stages with 1 ambient are lit, while 2 of
    // 2, or no stages at all, are not.
    bool LitByLight(const koMaterial* m) const override {
        return m == nullptr || m->GetNumAmbientStages() != m->GetNumStages();
    }
};

// The header repeats these values so that it need not include the renderer; a change on one side
// alone stops the build here.
static_assert(DMAP_CONTENTS_AREAPORTAL == CONTENTS_AREAPORTAL, "area-portal content bit");
static_assert(DMAP_COVERAGE_OPAQUE == MC_OPAQUE, "opaque coverage");
static_assert(DMAP_SURF_DISCRETE == SURF_DISCRETE, "discrete surface bit");

static koDmapMaterialInfoLocal materialInfoLocal;
koDmapMaterialInfo* dmapMaterialInfo = &materialInfoLocal;
