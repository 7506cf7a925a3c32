// Replaced by the material reader of the renderer's materials.
#include "tools/mapcompiler/DmapMaterialInfo.h"

// Gives constant answers without looking at the material: no content bits, so nothing reads as an
// area portal, opaque coverage and the default fade distances. It defines the same
// dmapMaterialInfo pointer as the renderer-backed reader, so a program links only one of them.
class koDmapMaterialInfoPlaceholder : public koDmapMaterialInfo {
public:
    int GetContentFlags(const koMaterial*) const override { return 0; }
    int Coverage(const koMaterial*) const override { return DMAP_COVERAGE_OPAQUE; }
    bool IsFogLight(const koMaterial*) const override { return false; }
    float PortalDistanceNear(const koMaterial*) const override { return DMAP_DEFAULT_PORTAL_DISTANCE; }
    float PortalDistanceFar(const koMaterial*) const override { return DMAP_DEFAULT_PORTAL_DISTANCE; }
    const koImage* PortalImage(const koMaterial*) const override { return nullptr; }
};

static koDmapMaterialInfoPlaceholder materialInfoPlaceholder;
koDmapMaterialInfo* dmapMaterialInfo = &materialInfoPlaceholder;
