#ifndef TW_TOOLS_MAPCOMPILER_DMAPMATERIALINFO_H
#define TW_TOOLS_MAPCOMPILER_DMAPMATERIALINFO_H

// What the map compiler reads of a material. Materials belong to the
// renderer; the compiler sees them only through this interface, so its stages
// can run (and be tested) before and apart from the material parser.

class koMaterial;
class koImage;

// Content bit of a material that splits the world into areas.
const int DMAP_CONTENTS_AREAPORTAL = 0x40000;
// Surface flag of materials whose triangles stay apart.
const int DMAP_SURF_DISCRETE = 0x400;
// Coverage code of a material that hides what lies behind it.
const int DMAP_COVERAGE_OPAQUE = 1;
// Fade distance of a portal whose material names none.
const float DMAP_DEFAULT_PORTAL_DISTANCE = 262144.0f;

class koDmapMaterialInfo {
public:
    virtual ~koDmapMaterialInfo() {}
    virtual int GetContentFlags(const koMaterial* material) const = 0;
    virtual int Coverage(const koMaterial* material) const = 0;
    virtual bool IsFogLight(const koMaterial* material) const = 0;
    virtual float PortalDistanceNear(const koMaterial* material) const = 0;
    virtual float PortalDistanceFar(const koMaterial* material) const = 0;
    virtual const koImage* PortalImage(const koMaterial* material) const = 0;
    // The material of that name; a default one stands in for a missing name.
    virtual const koMaterial* FindMaterial(const char* name) const = 0;
    // Triangles of a discrete material are never merged with others.
    virtual bool IsDiscrete(const koMaterial* material) const = 0;
    virtual const char* Name(const koMaterial* material) const = 0;
    virtual bool CastsShadows(const koMaterial* material) const = 0;
    // Has a stage or a GUI.
    virtual bool IsDrawn(const koMaterial* material) const = 0;
    // Kept whole where the tree does not part areas.
    virtual bool NoFragment(const koMaterial* material) const = 0;

    // What lights read. The defaults are those of an ordinary light and an
    // ordinary drawn surface.
    // A light material: "forceShadows", or none of the fog, blend, ambient
    // and "noShadows" flags.
    virtual bool LightCastsShadows(const koMaterial*) const { return true; }
    // A fog, blend or ambient light also lights surfaces that face away.
    virtual bool LightReachesBackSides(const koMaterial*) const { return false; }
    // A surface with "noSelfShadow" or "noShadows".
    virtual bool TakesLightOnBackSide(const koMaterial*) const { return false; }
    // Drawn, without "noFog", and not translucent.
    virtual bool LitByFogLight(const koMaterial* material) const { return IsDrawn(material); }
    // Has a stage that interacts with lights.
    virtual bool LitByLight(const koMaterial*) const { return true; }
};

extern koDmapMaterialInfo* dmapMaterialInfo;

#endif
