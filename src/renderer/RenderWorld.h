#ifndef TW_RENDERER_RENDERWORLD_H
#define TW_RENDERER_RENDERWORLD_H

// The records the game module fills to place models and cameras in a render
// world. Their layout is shared with the game module and stored in render
// demos, so every offset below is binding.

#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koRenderModel;
class koMaterial;
class koDeclSkin;
class koUserInterface;
class koJointMat;
class koSoundEmitter;
class koRenderWorld;
struct renderView_s;
struct guBeamNodes_s;

constexpr int MAX_ENTITY_SHADER_PARMS = 13;
constexpr int MAX_GLOBAL_SHADER_PARMS = 12;
constexpr int MAX_RENDERENTITY_GUI = 3;

typedef bool (*deferredEntityCallback_t)(struct renderEntity_s*, const renderView_s*);

struct renderEntity_s {
    koRenderModel* model;
    int gameInt0;
    int gameInt1;
    koBounds bounds;
    deferredEntityCallback_t callback;
    void* callbackData;
    int hideSurfaceInViewId;
    int hideShadowInViewId;
    int hideShadowForLightId;
    int onlySurfaceInViewId;
    int gameInt2;
    koVec3 origin;
    koMat3 axis;
    const koMaterial* customMaterial;
    const koMaterial* referenceMaterial;
    const koMaterial* secondaryMaterial;
    const koDeclSkin* customSkin;
    int gameInt3;
    float shaderParms[MAX_ENTITY_SHADER_PARMS];
    koUserInterface* guis[MAX_RENDERENTITY_GUI];
    renderView_s* remoteCamera;
    int numJoints;
    koJointMat* joints;
    float depthHackAmount;
    alignas(8) unsigned char gameBlock[8];
    guBeamNodes_s* beamNodes;
    bool noSelfShadow;
    bool noShadow;
    bool gameFlag0;
    bool staticInteractionsOnly;
    bool forceUpdate;
    bool depthHack;
    bool hideInNormalView;
    bool hideInAlternateView;
    unsigned char gameFlag1;
    int depthHackViewId;
    float gameFloat0;
    int clockGroup;
    float gameFloat1;
    int gameInt4;
    koSoundEmitter* soundEmitter;
};
static_assert(sizeof(renderEntity_s) == 328, "renderEntity_s layout");
static_assert(offsetof(renderEntity_s, bounds) == 0x10 && offsetof(renderEntity_s, origin) == 0x4C &&
                  offsetof(renderEntity_s, axis) == 0x58 &&
                  offsetof(renderEntity_s, customMaterial) == 0x80 &&
                  offsetof(renderEntity_s, shaderParms) == 0xA4 && offsetof(renderEntity_s, guis) == 0xD8 &&
                  offsetof(renderEntity_s, joints) == 0x100 && offsetof(renderEntity_s, gameBlock) == 0x110 &&
                  offsetof(renderEntity_s, beamNodes) == 0x118 &&
                  offsetof(renderEntity_s, noSelfShadow) == 0x120 &&
                  offsetof(renderEntity_s, depthHackViewId) == 0x12C &&
                  offsetof(renderEntity_s, soundEmitter) == 0x140,
              "renderEntity_s offsets");

struct renderView_s {
    int viewId;
    int x, y, width, height;
    float fovX, fovY;
    koVec3 viewOrigin;
    koMat3 viewAxis;
    bool shrinkZNear;
    bool viewFlag;
    bool alternateView;
    int time;
    float globalParms[MAX_GLOBAL_SHADER_PARMS];
    const koMaterial* viewMaterialOverride;
};
static_assert(sizeof(renderView_s) == 144, "renderView_s layout");
static_assert(offsetof(renderView_s, viewOrigin) == 0x1C && offsetof(renderView_s, viewAxis) == 0x28 &&
                  offsetof(renderView_s, shrinkZNear) == 0x4C && offsetof(renderView_s, time) == 0x50 &&
                  offsetof(renderView_s, globalParms) == 0x54 &&
                  offsetof(renderView_s, viewMaterialOverride) == 0x88,
              "renderView_s offsets");

#endif
