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

    // Frees what the world holds and loads maps/<name>.proc (kept when unchanged on disk); null or "" leaves
    // an empty world for a free-standing scene and answers true; false, with a message, when the file is
    // missing or no world file.
    virtual bool InitFromMap(const char* mapName) = 0;

    // Adds an entity (parameters copied) and returns its handle, the lowest free one; parameters with
    // neither a model nor a callback are an engine error.
    virtual int AddEntityDef(const renderEntity_s* re) = 0;
    // Replaces an entity's parameters; neither a model nor a callback, or a handle out of range, is an
    // engine error.
    virtual void UpdateEntityDef(int entityHandle, const renderEntity_s* re) = 0;
    // Frees an entity and its interactions, decals and overlay; a bad or free handle only prints.
    virtual void FreeEntityDef(int entityHandle) = 0;
    // The entity's parameters as last given; null, with a message, for a bad or free handle.
    virtual const renderEntity_s* GetRenderEntity(int entityHandle) const = 0;

    // Adds a light (parameters copied) and returns its handle, the lowest free one.
    virtual int AddLightDef(const renderLight_s* rlight) = 0;
    // Replaces a light's parameters and derives its volume again; null parameters or a handle out of range is
    // an engine error.
    virtual void UpdateLightDef(int lightHandle, const renderLight_s* rlight) = 0;
    // Frees a light and its interactions; a bad or free handle only prints.
    virtual void FreeLightDef(int lightHandle) = 0;
    // The light's parameters as last given; null, with a message, for a bad or free handle.
    virtual const renderLight_s* GetRenderLight(int lightHandle) const = 0;
    // Write nothing to and read nothing from the demo: the world records its lights itself.
    virtual void WriteRenderLight(koDemoFile* f, const renderLight_s* light) = 0;
    virtual void ReadRenderLight(koDemoFile* f, renderLight_s& light) = 0;

    // Starts an effect at time (ms) and returns its handle, the lowest free one (an expired effect when the
    // effects runtime refused it); too many handles is an engine error.
    virtual int AddEffectDef(const renderEffect_s* reffect, int time) = 0;
    // Replaces an effect's parameters at time (ms); true when it has expired or the handle is free; a handle
    // out of range or null parameters is an engine error.
    virtual bool UpdateEffectDef(int effectHandle, const renderEffect_s* reffect, int time) = 0;
    // Stops an effect's emitting, letting what it made fade; a bad handle is ignored.
    virtual void StopEffectDef(int effectHandle) = 0;
    // The effect of a handle; null out of range or free.
    virtual wyRenderEffectLocal* GetEffectDef(int effectHandle) const = 0;
    // Frees an effect and its model; a bad or free handle is ignored.
    virtual void FreeEffectDef(int effectHandle) = 0;
    // Whether the effect's definition plays a sound; false for null.
    virtual bool EffectDefHasSound(const renderEffect_s* reffect) = 0;

    // Does nothing.
    virtual void PushMarkedDefs() = 0;
    // Does nothing.
    virtual void ClearMarkedDefs() = 0;
    // Frees every entity, light and effect; the map stays loaded.
    virtual void FreeDefs() = 0;
    // Does nothing.
    virtual void RemoveAllModelReferences(koRenderModel* model) = 0;
    // Builds the interactions of every light with every entity it reaches at once, so none are made during
    // play; nothing while GL is not running.
    virtual void GenerateAllInteractions() = 0;

    // Projects a decal (winding in world units, fading over fadeDepth) onto every entity it touches, starting
    // at startTime (ms).
    virtual void ProjectDecalOntoWorld(const koFixedWinding& winding, const koVec3& projectionOrigin,
                                       bool parallel, float fadeDepth, const koMaterial* material,
                                       int startTime) = 0;
    // Projects a decal onto one entity; a handle out of range is an engine error, a free one is ignored.
    virtual void ProjectDecal(int entityHandle, const koFixedWinding& winding, const koVec3& projectionOrigin,
                              bool parallel, float fadeDepth, const koMaterial* material, int startTime) = 0;
    // Puts an overlay (texture axes in the entity's space) onto an entity's cached animated model; others
    // are ignored; a handle out of range is an engine error.
    virtual void ProjectOverlay(int entityHandle, const koPlane localTextureAxis[2],
                                const koMaterial* material) = 0;
    // Removes an entity's decals and overlay; a handle out of range is an engine error.
    virtual void RemoveDecals(int entityHandle) = 0;

    // Records the view the next frame renders as the primary view.
    virtual void SetRenderView(const renderView_s* renderView) = 0;
    // Renders the world seen from the view into the current frame; nothing while GL is not running (so in the
    // dedicated server); a field of view not above 0 is an engine error.
    virtual void RenderScene(const renderView_s* renderView) = 0;
    // Always true.
    virtual bool HasSkybox(int areaNum) = 0;

    // Does nothing; 0.
    virtual int FindGamePortal(const char*) { return 0; }
    // Does nothing.
    virtual void RegisterGamePortals(koMapFile*) {}
    // Does nothing.
    virtual void DrawGamePortals(int, const koMat3&) {}
    // Does nothing; the origin.
    virtual koVec3 GetGamePortalSrc(int) { return koVec3(0.0f, 0.0f, 0.0f); }
    // Does nothing; the origin.
    virtual koVec3 GetGamePortalDst(int) { return koVec3(0.0f, 0.0f, 0.0f); }
    // As NumPortalsInArea.
    virtual int NumSoundPortalsInArea(int areaNum) { return NumPortalsInArea(areaNum); }
    // Does nothing.
    virtual void LevelInitSoundAreas() {}
    // Does nothing.
    virtual void LevelShutdownSoundAreas() {}
    // Does nothing.
    virtual void PrecalculateValidSoundAreas(koVec3, int) {}
    // Always true.
    virtual bool ValidSoundArea(int) { return true; }
    // Always 0.
    virtual float DistanceToSoundArea(int) { return 0.0f; }
    // Always 0.
    virtual float MaxSoundAreaExtents(int) { return 0.0f; }
    // Does nothing.
    virtual void DrawValidSoundAreas(const koVec3&, const koMat3&) {}

    // How many portals join the areas; 0 without a map.
    virtual int NumPortals() const = 0;
    // The handle (1 and up) of the first portal whose bounds touch bounds; 0 when none does.
    virtual int FindPortal(const koBounds& bounds) const = 0;
    // Sets a portal's blocking bits (portalConnection_t); 0 is ignored, another bad number is an engine
    // error.
    virtual void SetPortalState(int portal, int blockingBits) = 0;
    // A portal's blocking bits; 0 for handle 0, an engine error for another bad number.
    virtual int GetPortalState(int portal) = 0;
    // Whether the two areas are joined for connection through open portals; false for a negative area, an
    // engine error past the last area or for a bad connection.
    virtual bool AreasAreConnected(int areaNum1, int areaNum2, portalConnection_t connection) = 0;
    // How many areas the map has; 0 without a map.
    virtual int NumAreas() const = 0;
    // The area holding point; -1 outside every area or without a map.
    virtual int PointInArea(const koVec3& point) const = 0;
    // Fills areas with at most maxAreas areas the box touches; their count, 0 without a map.
    virtual int BoundsInAreas(const koBounds& bounds, int* areas, int maxAreas) const = 0;
    // How many portals lead out of an area; a bad area is an engine error.
    virtual int NumPortalsInArea(int areaNum) = 0;
    // The portal-th portal out of an area (the areas it joins, its winding and blocking bits); a bad area or
    // portal number is an engine error.
    virtual areaPortal_t GetPortal(int areaNum, int portalNum) = 0;
    // Always false.
    virtual bool IsGamePortal(int) { return false; }

    // As the other GuiTrace with a mask of 0.
    virtual guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end) const = 0;
    // Where the segment start to end first hits a GUI surface of the entity: x and y in 0 to 1 across it,
    // the fraction of the segment and the GUI number; x and y -1 and fraction 1 with no hit, also for a bad
    // or free handle (which prints).
    virtual guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end, int guiMask) const = 0;
    // The nearest hit of the segment (inflated by radius, world units) on one entity's model; false, with
    // trace.fraction 1, for no hit or a bad handle.
    virtual bool ModelTrace(modelTrace_s& trace, int entityHandle, const koVec3& start, const koVec3& end,
                            float radius) const = 0;
    // The nearest hit of the segment (inflated by radius) on the entities of the areas it crosses, optionally
    // skipping dynamic models and the player; false with trace.fraction 1 for no hit.
    virtual bool Trace(modelTrace_s& trace, const koVec3& start, const koVec3& end, float radius,
                       bool skipDynamic, bool skipPlayer) const = 0;
    // The nearest hit of the segment on the world model only; false with trace.fraction 1 for no hit.
    virtual bool FastWorldTrace(modelTrace_s& trace, const koVec3& start, const koVec3& end) const = 0;

    // Writes the map and the present portal states into the render demo being recorded, and every later
    // change.
    virtual void StartWritingDemo(koDemoFile* demo) = 0;
    // Does nothing; the demo ends with the render system's.
    virtual void StopWritingDemo() = 0;
    // Frees and rebuilds every entity's and light's derived data, as the regenerateWorld command does.
    virtual void RegenerateWorld() = 0;

    // Debug drawing; a life time of 0 lasts until the next clear.
    // As DebugClearLines.
    virtual void DebugClear(int time) = 0;
    // Removes the debug lines and texts whose life time ended by time (ms); all for 0.
    virtual void DebugClearLines(int time) = 0;
    // Removes the debug polygons whose life time ended by time (ms); all for 0.
    virtual void DebugClearPolygons(int time) = 0;
    // Queues a debug line in world units, for lifetime ms.
    virtual void DebugLine(const koVec4&, const koVec3&, const koVec3&, int, bool) {}
    // Queues a debug arrow from start to end with a head of size units.
    virtual void DebugArrow(const koVec4& color, const koVec3& start, const koVec3& end, int size,
                            int lifetime) = 0;
    // Queues the outline of a winding placed at origin with axis.
    virtual void DebugWinding(const koVec4& color, const koWinding& w, const koVec3& origin,
                              const koMat3& axis, int lifetime, bool depthTest) = 0;
    // Queues a circle of radius around dir at origin, drawn with numSteps lines.
    virtual void DebugCircle(const koVec4& color, const koVec3& origin, const koVec3& dir, float radius,
                             int numSteps, int lifetime, bool depthTest) = 0;
    // Queues the outline of a sphere.
    virtual void DebugSphere(const koVec4& color, const koSphere& sphere, int lifetime, bool depthTest) = 0;
    // Queues the edges of bounds placed at origin.
    virtual void DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin, int lifetime,
                             bool) {
        DebugBox(color, koBox(origin + bounds.GetCenter(), bounds[1] - bounds.GetCenter(), mat3_identity),
                 lifetime);
    }
    // Does nothing.
    virtual void DebugFOV(const koVec4&, const koVec3&, const koVec3&, float, float, float, float, float,
                          int) {}
    // Queues the edges of a box.
    virtual void DebugBox(const koVec4& color, const koBox& box, int lifetime) = 0;
    // Queues the edges of a frustum, with lines from its origin when showFromOrigin.
    virtual void DebugFrustum(const koVec4& color, const koFrustum& frustum, bool showFromOrigin,
                              int lifetime) = 0;
    // Queues a cone from apex along dir, radius1 at the apex and radius2 at the end.
    virtual void DebugCone(const koVec4& color, const koVec3& apex, const koVec3& dir, float radius1,
                           float radius2, int lifetime) = 0;
    // Queues arrows 20 units along both ways of each axis at origin, lasting one frame.
    virtual void DebugAxis(const koVec3& origin, const koMat3& axis) = 0;
    // Queues a filled debug polygon.
    virtual void DebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime,
                              bool depthTest) = 0;
    // Queues text at origin in the world facing viewAxis, scale times its base size, aligned left (0),
    // centred (1) or right (2).
    virtual void DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                          const koMat3& viewAxis, int align, int lifetime, bool depthTest) = 0;
    // Does nothing.
    virtual void DemoSmokeEvent(const koDeclParticle*, int, float, const koVec3&, const koMat3&) {}
    // Whether an area has a surface with a portal-sky material; false for a bad area.
    virtual bool CheckAreaForPortalSky(int areaNum) = 0;
    // Queues the edges of bounds placed at origin.
    virtual void DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin,
                             int lifetime) = 0;
    // Queues the outline of a rectangle of viewDef's screen.
    virtual void DebugScreenRect(const koVec4& color, const koScreenRect& rect, const viewDef_s* viewDef,
                                 int lifetime) = 0;
};

// Reads and replays one render record of a demo into the session's world;
// true when the record ended a frame, with `renderView` filled. False at the
// end of the demo or when the record is cut short. The render system points
// it at its worlds' own reader at start-up; false until then.
extern bool (*R_ProcessDemoCommand)(koRenderWorld* world, koDemoFile* demo, renderView_s* renderView,
                                    int* demoTimeOffset);

#endif
