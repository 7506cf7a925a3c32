#ifndef TW_RENDERER_RENDERLIGHT_H
#define TW_RENDERER_RENDERLIGHT_H

// A light as the game module describes it to a render world, and the
// render world's definition object that keeps it with what the renderer
// derives from it. The record is compiled into the game module: its layout
// is binding.

#include <cstddef>

#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koMaterial;
class koImage;
class koRenderModel;
class koSoundEmitter;
class koWinding;
class koRenderWorldLocal;
class koInteraction;
struct srfTriangles_s;
struct areaRef_t;
struct interAreaPortal_s;

struct renderLight_s {
    koMat3 axis;
    koVec3 origin;
    int hideLightInViewId;  // skipped in that view when non-zero
    int onlyLightInViewId;  // used only in that view when non-zero
    float gameFloat;
    bool noShadows;
    bool gameFlag0;
    bool gameFlag1;
    bool gameFlag2;
    bool pointLight;  // a box of lightRadius around origin; otherwise projected
    bool parallel;
    bool skipViewCulling;
    koVec3 lightRadius;
    koVec3 lightCenter;  // where shadows are cast from, relative to origin
    koVec3 target;
    koVec3 right;
    koVec3 up;
    koVec3 start;
    koVec3 end;
    koRenderModel* prelightModel;
    int lightId;
    const koMaterial* material;  // null picks the default point or projected light
    float shaderParms[13];
    int gameInt;
    koSoundEmitter* soundEmitter;
};
static_assert(sizeof(renderLight_s) == 240, "renderLight_s size");
static_assert(offsetof(renderLight_s, origin) == 0x24 && offsetof(renderLight_s, hideLightInViewId) == 0x30 &&
                  offsetof(renderLight_s, noShadows) == 0x3C && offsetof(renderLight_s, pointLight) == 0x40 &&
                  offsetof(renderLight_s, skipViewCulling) == 0x42 &&
                  offsetof(renderLight_s, lightRadius) == 0x44 &&
                  offsetof(renderLight_s, lightCenter) == 0x50 && offsetof(renderLight_s, target) == 0x5C &&
                  offsetof(renderLight_s, end) == 0x8C && offsetof(renderLight_s, prelightModel) == 0x98 &&
                  offsetof(renderLight_s, lightId) == 0xA0 && offsetof(renderLight_s, material) == 0xA8 &&
                  offsetof(renderLight_s, shaderParms) == 0xB0 && offsetof(renderLight_s, gameInt) == 0xE4 &&
                  offsetof(renderLight_s, soundEmitter) == 0xE8,
              "renderLight_s offsets");

// One of the volumes a light's shadows are built in, one per light-box face
// for point lights: the planes face inward and plane 5 is the far plane that
// rear caps are projected onto.
struct lightShadowFrustum_t {
    int planeCount = 0;
    koPlane planes[6];
    bool addClipEdgeQuads = false;  // edges made by clipping get their own quads
};

// The handle interface of a light definition.
class koRenderLight {
public:
    virtual ~koRenderLight() {}
    virtual void FreeRenderLight() = 0;
    virtual void UpdateRenderLight(const renderLight_s* re, bool forceUpdate = false) = 0;
    virtual void GetRenderLight(renderLight_s* re) = 0;
    virtual void ForceUpdate() = 0;
    virtual int GetIndex() = 0;
};

// A light definition. A new one is all cleared; the derived block is filled
// by R_DeriveLightData and released by R_FreeLightDefDerivedData.
class koRenderLightLocal : public koRenderLight {
public:
    koRenderLightLocal() {
        for (int i = 0; i < 4; i++) {
            lightProject[i].Zero();
        }
        fogPlane.Zero();
        worldLightOrigin.Zero();
        derivedLightOrigin.Zero();
        for (int i = 0; i < 6; i++) {
            frustum[i].Zero();
            for (int j = 0; j < 6; j++) {
                shadowFrustums[i].planes[j].Zero();
            }
        }
    }

    void FreeRenderLight() override {}
    void UpdateRenderLight(const renderLight_s*, bool) override {}
    void GetRenderLight(renderLight_s*) override {}
    void ForceUpdate() override {}
    int GetIndex() override { return index; }

    renderLight_s parms{};
    bool lightMoved = false;
    koPlane lightProject[4];  // s, t, q and falloff projection
    float modelMatrix[16] = {};  // light to world, GL column order

    koRenderWorldLocal* world = nullptr;
    int index = 0;
    int areaNum = -1;  // area holding the origin, -1 for none
    int modifiedFrame = 0;
    bool writtenToDemo = false;

    koPlane fogPlane;
    const koMaterial* lightShader = nullptr;  // the material in force
    koImage* falloffImage = nullptr;
    koVec3 worldLightOrigin;    // the point shadows are cast from
    koVec3 derivedLightOrigin;  // worldLightOrigin before any soft-shadow jitter
    bool originJittered = false;
    koPlane frustum[6];  // normals point out of the light volume
    koWinding* frustumWindings[6] = {};
    srfTriangles_s* frustumTris = nullptr;  // its bounds bound the light volume
    int shadowFrustumCount = 0;
    lightShadowFrustum_t shadowFrustums[6];

    int viewCount = 0;
    void* viewLight = nullptr;
    areaRef_t* areaRefs = nullptr;
    koInteraction* interactionHead = nullptr;
    koInteraction* interactionTail = nullptr;
    interAreaPortal_s* foggedPortals = nullptr;  // portals this fog light closes, through nextFogged
};

// Derives projection, frustum planes and frustum geometry from the parameters.
void R_DeriveLightData(koRenderLightLocal* light);
void R_FreeLightDefDerivedData(koRenderLightLocal* light);
// The texture projection of a projected light, and the six frustum planes
// (positive side out) of a projection.
void R_SetLightProject(koPlane lightProject[4], const koVec3& origin, const koVec3& target, const koVec3& right,
                       const koVec3& up, const koVec3& start, const koVec3& stop);
void R_SetLightFrustum(const koPlane lightProject[4], koPlane frustum[6]);
// The half sizes of a point light's box: a zero or unusable component is
// taken as one unit so the box keeps a volume.
koVec3 R_LightBoxRadius(const koVec3& lightRadius);
// The frustum planes of a light that belongs to no world.
void R_RenderLightFrustum(const renderLight_s& renderLight, koPlane frustum[6]);
void R_FreeLightDefFrustum(koRenderLightLocal* light);
bool WindingCompletelyInsideLight(const koWinding* w, const koRenderLightLocal* light);
void R_MakeShadowFrustums(koRenderLightLocal* light);

#endif
