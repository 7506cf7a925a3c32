#ifndef TW_RENDERER_RENDERWORLD_H
#define TW_RENDERER_RENDERWORLD_H

// The render world's interface, shared with the game module and the effects
// runtime: the slot order is a binary interface. Operations the interface
// answers itself are defined here; a world replaces the rest. Beside it, the
// entity and view records handed to it.

#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/geometry/Box.h"
#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koSphere;
class koFrustum;
class koWinding;
class koFixedWinding;
class koMaterial;
class koRenderModel;
class koDemoFile;
class koMapFile;
class koDeclParticle;
class koScreenRect;
struct renderEntity_s;
struct renderLight_s;
struct renderEffect_s;
class wyRenderEffectLocal;
class wyDeclMatType;
struct renderView_s;
struct modelTrace_s;
struct viewDef_s;
class koDeclSkin;
class koUserInterface;
class koJointMat;
class koSoundEmitter;
struct guBeamNodes_s;

// The records the game module fills to place models and cameras in a
// world. Their layout is shared with the game module and stored in render
// demos, so every offset below is binding.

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

// Bits of a portal's blocking state, and the connection AreasAreConnected asks about.
enum portalConnection_t : int {
    PS_BLOCK_NONE = 0,
    PORTAL_BLOCK_VIEW = 1,   // closed for views; sound treats it as a closed door
    PORTAL_BLOCK_ATTR1 = 2,  // game attributes, not interpreted by the engine
    PORTAL_BLOCK_ATTR2 = 4,  // also a closed door for sound
    PORTAL_BLOCK_ATTR3 = 8,
    PS_BLOCK_ALL = 15
};

// One portal out of an area, as GetPortal hands it out.
struct areaPortal_t {
    int areas[2];  // the area asked about, then the area on the other side
    const koWinding* w;
    int blockingBits;
    int portalHandle;  // portal number + 1
};

// Where a segment meets an entity's GUI surface; x = y = -1, fraction 1 and
// guiId 0 when it meets none.
struct guiTracePoint_t {
    float x;
    float y;
    float fraction;
    int guiId;
};

// The nearest hit of a world trace; fraction 1 when nothing was hit.
struct modelTrace_s {
    float fraction;
    koVec3 point;
    koVec3 normal;
    const koMaterial* material;
    const renderEntity_s* entity;
    int jointNumber;
    const wyDeclMatType* materialType;  // written by ModelTrace only
};
static_assert(sizeof(modelTrace_s) == 64, "modelTrace_s layout");
static_assert(offsetof(modelTrace_s, material) == 32 && offsetof(modelTrace_s, entity) == 40 &&
                  offsetof(modelTrace_s, jointNumber) == 48 && offsetof(modelTrace_s, materialType) == 56,
              "modelTrace_s offsets");

class koRenderWorld {
public:
    virtual ~koRenderWorld() {}

    virtual bool InitFromMap(const char* mapName) = 0;

    virtual int AddEntityDef(const renderEntity_s* re) = 0;
    virtual void UpdateEntityDef(int entityHandle, const renderEntity_s* re) = 0;
    virtual void FreeEntityDef(int entityHandle) = 0;
    virtual const renderEntity_s* GetRenderEntity(int entityHandle) const = 0;

    virtual int AddLightDef(const renderLight_s* rlight) = 0;
    virtual void UpdateLightDef(int lightHandle, const renderLight_s* rlight) = 0;
    virtual void FreeLightDef(int lightHandle) = 0;
    virtual const renderLight_s* GetRenderLight(int lightHandle) const = 0;
    virtual void WriteRenderLight(koDemoFile* f, const renderLight_s* light) = 0;
    virtual void ReadRenderLight(koDemoFile* f, renderLight_s& light) = 0;

    virtual int AddEffectDef(const renderEffect_s* reffect, int time) = 0;
    virtual bool UpdateEffectDef(int effectHandle, const renderEffect_s* reffect, int time) = 0;
    virtual void StopEffectDef(int effectHandle) = 0;
    virtual wyRenderEffectLocal* GetEffectDef(int effectHandle) const = 0;
    virtual void FreeEffectDef(int effectHandle) = 0;
    virtual bool EffectDefHasSound(const renderEffect_s* reffect) = 0;

    virtual void PushMarkedDefs() = 0;
    virtual void ClearMarkedDefs() = 0;
    virtual void FreeDefs() = 0;
    virtual void RemoveAllModelReferences(koRenderModel* model) = 0;
    virtual void GenerateAllInteractions() = 0;

    virtual void ProjectDecalOntoWorld(const koFixedWinding& winding, const koVec3& projectionOrigin,
                                       bool parallel, float fadeDepth, const koMaterial* material,
                                       int startTime) = 0;
    virtual void ProjectDecal(int entityHandle, const koFixedWinding& winding, const koVec3& projectionOrigin,
                              bool parallel, float fadeDepth, const koMaterial* material, int startTime) = 0;
    virtual void ProjectOverlay(int entityHandle, const koPlane localTextureAxis[2],
                                const koMaterial* material) = 0;
    virtual void RemoveDecals(int entityHandle) = 0;

    virtual void SetRenderView(const renderView_s* renderView) = 0;
    virtual void RenderScene(const renderView_s* renderView) = 0;
    virtual bool HasSkybox(int areaNum) = 0;

    virtual int FindGamePortal(const char*) { return 0; }
    virtual void RegisterGamePortals(koMapFile*) {}
    virtual void DrawGamePortals(int, const koMat3&) {}
    virtual koVec3 GetGamePortalSrc(int) { return koVec3(0.0f, 0.0f, 0.0f); }
    virtual koVec3 GetGamePortalDst(int) { return koVec3(0.0f, 0.0f, 0.0f); }
    virtual int NumSoundPortalsInArea(int areaNum) { return NumPortalsInArea(areaNum); }
    virtual void LevelInitSoundAreas() {}
    virtual void LevelShutdownSoundAreas() {}
    virtual void PrecalculateValidSoundAreas(koVec3, int) {}
    virtual bool ValidSoundArea(int) { return true; }
    virtual float DistanceToSoundArea(int) { return 0.0f; }
    virtual float MaxSoundAreaExtents(int) { return 0.0f; }
    virtual void DrawValidSoundAreas(const koVec3&, const koMat3&) {}

    virtual int NumPortals() const = 0;
    virtual int FindPortal(const koBounds& bounds) const = 0;
    virtual void SetPortalState(int portal, int blockingBits) = 0;
    virtual int GetPortalState(int portal) = 0;
    virtual bool AreasAreConnected(int areaNum1, int areaNum2, portalConnection_t connection) = 0;
    virtual int NumAreas() const = 0;
    virtual int PointInArea(const koVec3& point) const = 0;
    virtual int BoundsInAreas(const koBounds& bounds, int* areas, int maxAreas) const = 0;
    virtual int NumPortalsInArea(int areaNum) = 0;
    virtual areaPortal_t GetPortal(int areaNum, int portalNum) = 0;
    virtual bool IsGamePortal(int) { return false; }

    virtual guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end) const = 0;
    virtual guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end, int guiMask) const = 0;
    virtual bool ModelTrace(modelTrace_s& trace, int entityHandle, const koVec3& start, const koVec3& end,
                            float radius) const = 0;
    virtual bool Trace(modelTrace_s& trace, const koVec3& start, const koVec3& end, float radius,
                       bool skipDynamic, bool skipPlayer) const = 0;
    virtual bool FastWorldTrace(modelTrace_s& trace, const koVec3& start, const koVec3& end) const = 0;

    virtual void StartWritingDemo(koDemoFile* demo) = 0;
    virtual void StopWritingDemo() = 0;
    virtual void RegenerateWorld() = 0;

    // Debug drawing; a life time of 0 lasts until the next clear.
    virtual void DebugClear(int time) = 0;
    virtual void DebugClearLines(int time) = 0;
    virtual void DebugClearPolygons(int time) = 0;
    virtual void DebugLine(const koVec4&, const koVec3&, const koVec3&, int, bool) {}
    virtual void DebugArrow(const koVec4& color, const koVec3& start, const koVec3& end, int size,
                            int lifetime) = 0;
    virtual void DebugWinding(const koVec4& color, const koWinding& w, const koVec3& origin,
                              const koMat3& axis, int lifetime, bool depthTest) = 0;
    virtual void DebugCircle(const koVec4& color, const koVec3& origin, const koVec3& dir, float radius,
                             int numSteps, int lifetime, bool depthTest) = 0;
    virtual void DebugSphere(const koVec4& color, const koSphere& sphere, int lifetime, bool depthTest) = 0;
    virtual void DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin, int lifetime,
                             bool) {
        DebugBox(color, koBox(origin + bounds.GetCenter(), bounds[1] - bounds.GetCenter(), mat3_identity),
                 lifetime);
    }
    virtual void DebugFOV(const koVec4&, const koVec3&, const koVec3&, float, float, float, float, float,
                          int) {}
    virtual void DebugBox(const koVec4& color, const koBox& box, int lifetime) = 0;
    virtual void DebugFrustum(const koVec4& color, const koFrustum& frustum, bool showFromOrigin,
                              int lifetime) = 0;
    virtual void DebugCone(const koVec4& color, const koVec3& apex, const koVec3& dir, float radius1,
                           float radius2, int lifetime) = 0;
    virtual void DebugAxis(const koVec3& origin, const koMat3& axis) = 0;
    virtual void DebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime,
                              bool depthTest) = 0;
    virtual void DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                          const koMat3& viewAxis, int align, int lifetime, bool depthTest) = 0;
    virtual void DemoSmokeEvent(const koDeclParticle*, int, float, const koVec3&, const koMat3&) {}
    virtual bool CheckAreaForPortalSky(int areaNum) = 0;
    virtual void DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin,
                             int lifetime) = 0;
    virtual void DebugScreenRect(const koVec4& color, const koScreenRect& rect, const viewDef_s* viewDef,
                                 int lifetime) = 0;

    // Engine-only slots follow; the game module never calls past this line.

    // Reads and replays one render record of a demo; true when the record
    // ended a frame, with `renderView` filled. False at the end of the demo or
    // when the record is cut short.
    virtual bool ProcessDemoCommand(koDemoFile* demo, renderView_s* renderView, int* demoTimeOffset) = 0;
};

#endif
