#ifndef TW_RENDERER_RENDERWORLDLOCAL_H
#define TW_RENDERER_RENDERWORLDLOCAL_H

// The render world: the static geometry of a loaded map (areas, portals and
// the area node tree), the entity and light definitions placed in it, and
// the portal floods that decide what a view or a light reaches.

#include "library/BlockAlloc.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Winding.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderWorld.h"

class koImage;
class koRenderModel;
class koInteraction;
class wyRenderEffectLocal;
struct portalArea_s;
struct interAreaPortal_s;

// One definition's presence in one area: linked circularly through the
// area and singly through the definition.
struct areaRef_t {
    areaRef_t* nextInArea;
    areaRef_t* prevInArea;
    areaRef_t* nextOfOwner;
    koRenderEntityLocal* entity;
    koRenderLightLocal* light;
    portalArea_s* area;
    // An entity's: its globalReferenceBounds, beside the links a light
    // walks, so an entity plainly out of the light's reach costs no more.
    koBounds entityBounds;
};

// The handle interface of an entity definition. The world's handle
// operations are what callers use; the definition answers only its index.
class koRenderEntity {
public:
    virtual ~koRenderEntity() {}
    virtual void FreeRenderEntity() = 0;
    virtual void UpdateRenderEntity(const renderEntity_s* re, bool forceUpdate = false) = 0;
    virtual void GetRenderEntity(renderEntity_s* re) = 0;
    virtual void ForceUpdate() = 0;
    virtual int GetIndex() = 0;
    virtual void ProjectOverlay(const koPlane localTextureAxis[2], const koMaterial* material) = 0;
    virtual void RemoveDecals() = 0;
};

class koRenderModelDecal;
class koRenderModelOverlay;

// An entity definition as the world keeps it: the caller's record and what
// the renderer derives from it. A new one is all cleared.
class koRenderEntityLocal : public koRenderEntity {
public:
    void FreeRenderEntity() override {}
    void UpdateRenderEntity(const renderEntity_s*, bool) override {}
    void GetRenderEntity(renderEntity_s*) override {}
    void ForceUpdate() override {}
    int GetIndex() override { return index; }
    void ProjectOverlay(const koPlane[2], const koMaterial*) override {}
    void RemoveDecals() override {}

    renderEntity_s parms{};
    float modelMatrix[16] = {};  // local to world, GL column order
    koRenderWorldLocal* world = nullptr;
    int index = 0;
    int modifiedFrame = 0;  // render system frame of the last update
    bool writtenToDemo = false;
    bool parmsFromDemo = false;             // its joints and GUIs were made by a demo replay, which owns them
    koRenderModel* dynamicModel = nullptr;  // this frame's instance of a dynamic model
    int dynamicModelFrame = 0;
    koRenderModel* reusableModel = nullptr;  // kept between frames for the dynamic model to reuse
    int64_t reusableMemory = 0;              // what reusableModel counts in all entities' instances
    bool instanceRefused = false;            // not drawn: all entities' instances were past their bound
    koBounds referenceBounds;                // local space
    // The world-space bounds of the reference box as its area references
    // were made, to pass over lights plainly out of its reach; cleared
    // without references, and for a callback, which may move the entity.
    koBounds globalReferenceBounds{koVec3(1.0f, 1.0f, 1.0f), koVec3(-1.0f, -1.0f, -1.0f)};
    int viewCount = 0;                       // the last view that made a view entity for it
    viewEntity_s* viewEntity = nullptr;      // that view's record
    int visibleViewCount = 0;
    koRenderModelDecal* decals = nullptr;
    koRenderModelOverlay* overlay = nullptr;
    areaRef_t* areaRefs = nullptr;
    koInteraction* interactionHead = nullptr;
    koInteraction* interactionTail = nullptr;
    // Without the world's interaction table, a light marks the entities it
    // already has an interaction with, so finding one does not walk each
    // entity's chain of lights.
    uint64_t lightMark = 0;
    koInteraction* markedInteraction = nullptr;
    bool touchesPortalSky = false;
};

// One side of an inter-area portal: the way out of the area that holds it.
struct portal_s {
    int targetArea;
    koWinding* winding;
    koPlane plane;  // positive side faces the area holding this side
    koImage* fadeImage;
    float distanceNear;
    float distanceFar;
    portal_s* nextInArea;
    interAreaPortal_s* owner;
};

struct interAreaPortal_s {
    portal_s* sides[2];  // 0 lives in the positive side's area, 1 in the negative side's
    int blockMask;       // portalConnection_t bits
    koRenderLightLocal* foggingLight;
    interAreaPortal_s* nextFogged;
};

constexpr int NUM_PORTAL_ATTRIBUTES = 4;

struct portalArea_s {
    int areaNum;
    int connectedGroup[NUM_PORTAL_ATTRIBUTES];
    int lastViewCount;
    portal_s* firstPortal;
    areaRef_t entityRefs;  // circular list heads
    areaRef_t lightRefs;
};

// A child above 0 is a node, 0 is solid, -1-n is area n.
struct areaNode_t {
    koPlane plane;
    int child[2];
    int commonArea;  // the one area below, -1 all solid, -2 several
};

struct areaNumRef_s {
    areaNumRef_s* next;
    int areaNum;
};

constexpr int MAX_PORTAL_PLANES = 20;

// How many portals one flood passes through at most. Real worlds stay far
// below it; a hostile world file cannot drive the recursion through the
// call stack.
constexpr int MAX_FLOOD_DEPTH = 256;

// How much one flood of a view or a light may do: an area entered, a portal
// looked at or a reference of an area walked is a step. A real world's flood
// takes a few thousand; a world file whose portals all pass near the view
// lets it follow every order of them, which no depth bound keeps short.
constexpr int MAX_FLOOD_STEPS = 1 << 18;

// One level of a flood, kept on the call stack of the recursion.
struct portalStack_s {
    const portal_s* portal;
    const portalStack_s* next;
    koScreenRect rect;
    int numPlanes;
    koPlane planes[MAX_PORTAL_PLANES + 1];
};

class koRenderWorldLocal : public koRenderWorld {
public:
    koRenderWorldLocal();
    ~koRenderWorldLocal() override;

    bool InitFromMap(const char* mapName) override;

    int AddEntityDef(const renderEntity_s* re) override;
    void UpdateEntityDef(int entityHandle, const renderEntity_s* re) override;
    void FreeEntityDef(int entityHandle) override;
    const renderEntity_s* GetRenderEntity(int entityHandle) const override;
    int AddLightDef(const renderLight_s* rlight) override;
    void UpdateLightDef(int lightHandle, const renderLight_s* rlight) override;
    void FreeLightDef(int lightHandle) override;
    const renderLight_s* GetRenderLight(int lightHandle) const override;
    void WriteRenderLight(koDemoFile* f, const renderLight_s* light) override;
    void ReadRenderLight(koDemoFile* f, renderLight_s& light) override;
    void PushMarkedDefs() override {}
    void ClearMarkedDefs() override {}
    void FreeDefs() override;
    void RemoveAllModelReferences(koRenderModel*) override {}
    void GenerateAllInteractions() override;
    // Decals and overlays.
    void ProjectDecalOntoWorld(const koFixedWinding& winding, const koVec3& projectionOrigin, bool parallel,
                               float fadeDepth, const koMaterial* material, int startTime) override;
    void ProjectDecal(int entityHandle, const koFixedWinding& winding, const koVec3& projectionOrigin,
                      bool parallel, float fadeDepth, const koMaterial* material, int startTime) override;
    void ProjectOverlay(int entityHandle, const koPlane localTextureAxis[2],
                        const koMaterial* material) override;
    void RemoveDecals(int entityHandle) override;
    void SetRenderView(const renderView_s* renderView) override;
    void RenderScene(const renderView_s* renderView) override;
    bool HasSkybox(int) override { return true; }

    int NumPortals() const override { return numInterAreaPortals; }
    int FindPortal(const koBounds& bounds) const override;
    void SetPortalState(int portal, int blockingBits) override;
    int GetPortalState(int portal) override;
    bool AreasAreConnected(int areaNum1, int areaNum2, portalConnection_t connection) override;
    int NumAreas() const override { return numPortalAreas; }
    int PointInArea(const koVec3& point) const override;
    int BoundsInAreas(const koBounds& bounds, int* areas, int maxAreas) const override;
    int NumPortalsInArea(int areaNum) override;
    areaPortal_t GetPortal(int areaNum, int portalNum) override;

    void StartWritingDemo(koDemoFile* demo) override;
    void StopWritingDemo() override;
    // Reads and replays one render record of a demo (R_ProcessDemoCommand).
    bool ProcessDemoCommand(koDemoFile* demo, renderView_s* renderView, int* demoTimeOffset);
    void RegenerateWorld() override;
    bool CheckAreaForPortalSky(int areaNum) override;

    // Effects, traces and debug drawing.
    int AddEffectDef(const renderEffect_s* reffect, int time) override;
    bool UpdateEffectDef(int effectHandle, const renderEffect_s* reffect, int time) override;
    void StopEffectDef(int effectHandle) override;
    wyRenderEffectLocal* GetEffectDef(int effectHandle) const override;
    void FreeEffectDef(int effectHandle) override;
    bool EffectDefHasSound(const renderEffect_s* reffect) override;
    guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end) const override;
    guiTracePoint_t GuiTrace(int entityHandle, koVec3 start, koVec3 end, int guiMask) const override;
    bool ModelTrace(modelTrace_s& trace, int entityHandle, const koVec3& start, const koVec3& end,
                    float radius) const override;
    bool Trace(modelTrace_s& trace, const koVec3& start, const koVec3& end, float radius, bool skipDynamic,
               bool skipPlayer) const override;
    bool FastWorldTrace(modelTrace_s& trace, const koVec3& start, const koVec3& end) const override;
    void RecurseProcBSP_r(modelTrace_s* results, int parentNodeNum, int nodeNum, float p1f, float p2f,
                          const koVec3& p1, const koVec3& p2) const;
    void DebugClear(int time) override;
    void DebugClearLines(int time) override;
    void DebugClearPolygons(int time) override;
    void DebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int lifetime,
                   bool depthTest) override;
    void DebugArrow(const koVec4& color, const koVec3& start, const koVec3& end, int size,
                    int lifetime) override;
    void DebugWinding(const koVec4& color, const koWinding& w, const koVec3& origin, const koMat3& axis,
                      int lifetime, bool depthTest) override;
    void DebugCircle(const koVec4& color, const koVec3& origin, const koVec3& dir, float radius, int numSteps,
                     int lifetime, bool depthTest) override;
    void DebugSphere(const koVec4& color, const koSphere& sphere, int lifetime, bool depthTest) override;
    using koRenderWorld::DebugBounds;
    void DebugBox(const koVec4& color, const koBox& box, int lifetime) override;
    void DebugFrustum(const koVec4& color, const koFrustum& frustum, bool showFromOrigin,
                      int lifetime) override;
    void DebugCone(const koVec4& color, const koVec3& apex, const koVec3& dir, float radius1, float radius2,
                   int lifetime) override;
    void DebugAxis(const koVec3& origin, const koMat3& axis) override;
    void DebugPolygon(const koVec4& color, const koWinding& winding, int lifeTime, bool depthTest) override;
    void DrawText(const char* text, const koVec3& origin, float scale, const koVec4& color,
                  const koMat3& viewAxis, int align, int lifetime, bool depthTest) override;
    void DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin,
                     int lifetime) override;
    void DebugScreenRect(const koVec4& color, const koScreenRect& rect, const viewDef_s* viewDef,
                         int lifetime) override;
    float DrawTextLength(const char* text, float scale, int len = 0);
    void FreeEffectDefs();
    koList<wyRenderEffectLocal*> effectDefs;  // by handle; null slots are free

    // World loading.
    void FreeWorld();
    void ClearWorld();
    void TouchWorldModels();
    void AddWorldModelEntities();
    void ClearPortalStates();
    int CommonChildrenArea_r(areaNode_t* node);

    // References between definitions and areas.
    void AddEntityRefToArea(koRenderEntityLocal* def, portalArea_s* area);
    void AddLightRefToArea(koRenderLightLocal* light, portalArea_s* area);
    void PushVolumeIntoTree(koRenderEntityLocal* def, koRenderLightLocal* light, int numPoints,
                            const koVec3* points);
    void PushVolumeIntoTree_r(koRenderEntityLocal* def, koRenderLightLocal* light, const koVec3& centre,
                              float radius, int numPoints, const koVec3* points, int nodeNum, int depth);
    void BoundsInAreas_r(int nodeNum, const koBounds& bounds, int* areas, int& numAreas, int maxAreas,
                         int depth) const;
    void FreeEntityDefRefs(koRenderEntityLocal* def);
    void FreeLightDefRefs(koRenderLightLocal* light);

    // The light-major table of interactions, and dropping it or them.
    void ResizeInteractionTable();
    void FreeInteractions();
    // Finds the interaction of a pair through the table, or by walking the
    // light's chain when there is no table.
    koInteraction* FindInteraction(const koRenderEntityLocal* def, const koRenderLightLocal* light) const;
    void CreateLightDefInteractions(koRenderLightLocal* light);

    // Render demo records of definitions and views; each writes only while
    // the session records and this is the world it renders.
    void WriteFreeEntity(int handle);
    void WriteFreeLight(int handle);
    void WriteRenderView(const renderView_s* renderView);
    void WriteLoadMap();
    void WriteRenderEntity(int handle, const renderEntity_s* ent);
    void WriteRenderLight(int handle, const renderLight_s* light);
    void WriteVisibleDefs(const viewDef_s* viewDef);
    static void WritePortalState(koDemoFile* demo, int portal, int blockMask);
    // Replay the payload of an update record; false when it was cut short.
    bool ReadRenderEntity(koDemoFile* demo);
    bool ReadRenderLight(koDemoFile* demo);

    // Flooding.
    void FindViewLightsAndEntities();
    void FlowViewThroughPortals(const koVec3& origin, int numPlanes, const koPlane* planes);
    void FloodViewThroughArea_r(const koVec3& origin, int areaNum, const portalStack_s* ps);
    void FlowLightThroughPortals(koRenderLightLocal* light);
    void FloodLightThroughArea_r(koRenderLightLocal* light, int areaNum, const portalStack_s* ps);
    areaNumRef_s* FloodFrustumAreas(const koFrustum& frustum, areaNumRef_s* areas);
    areaNumRef_s* FloodFrustumAreas_r(const koFrustum& frustum, int areaNum, const koBounds& bounds,
                                      areaNumRef_s* areas);
    void AddAreaRefs(int areaNum, const portalStack_s* ps);
    void AddAreaEntityRefs(int areaNum, const portalStack_s* ps);
    void AddAreaLightRefs(int areaNum, const portalStack_s* ps);
    bool CullEntityByPortals(const koRenderEntityLocal* entity, const portalStack_s* ps);
    bool CullLightByPortals(const koRenderLightLocal* light, const portalStack_s* ps);
    koScreenRect ScreenRectFromWinding(const koWinding* w, const viewEntity_s* space);
    bool PortalIsFoggedOut(const portal_s* p);
    void BuildConnectedAreas();
    void BuildConnectedAreas_r(int areaNum);
    void FloodConnectedAreas(portalArea_s* area, int portalAttributeIndex);
    // Counts steps of the flood under way; false once they are spent.
    bool TakeFloodSteps(int steps);
    void WarnFloodStepsSpent(const char* what);
    void ShowPortals();

    koStr mapName;  // the name InitFromMap was given, "<FREED>" after FreeWorld
    int64_t worldFileTime;

    int numPortalAreas;
    portalArea_s* portalAreas;
    koScreenRect* areaScissors;  // per area: the union of rectangles the view sees it through
    int numInterAreaPortals;
    interAreaPortal_s* interAreaPortals;  // handle = index + 1
    int numAreaNodes;
    areaNode_t* areaNodes;
    koList<koRenderModel*> ownedModels;
    int floodCounter;       // stamp of the last connected-group flood
    int floodDepth;         // portals passed by the flood under way
    int floodSteps;         // steps of the flood under way, or of the last one
    bool floodStepsWarned;  // said once per world
    int64_t portalBytes;    // the portals' windings, counted in what all loaded assets hold

    koList<koRenderEntityLocal*> entityDefs;
    koList<koRenderLightLocal*> lightDefs;
    bool allInteractionsGenerated;

    koBlockAlloc<areaRef_t, 1024> areaRefPool;
    koBlockAlloc<koInteraction, 256> interactionPool;
    koBlockAlloc<areaNumRef_s, 1024> areaNumRefPool;

    koInteraction** interactionTable;  // light-major: row = light handle, column = entity handle
    int interactionTableWidth;         // entity capacity
    int interactionTableHeight;        // light capacity

private:
    void ParseModel(class koLexer* src, bool shadow);
    void ParseInterAreaPortals(class koLexer* src);
    void ParseNodes(class koLexer* src);
    void CheckNodeTree(class koLexer* src);
    int PointInAreaFromNodes(const koVec3& point) const;
};

// The material that marks an area model as wanting the portal sky.
extern const char* const PORTAL_SKY_MATERIAL;

// Creates or returns the view records of a definition in the current view.
viewEntity_s* R_SetEntityDefViewEntity(koRenderEntityLocal* def);
viewLight_s* R_SetLightDefViewLight(koRenderLightLocal* light);

// What the renderer derives from an entity definition: its area references,
// its dynamic model and its interactions.
void R_CreateEntityRefs(koRenderEntityLocal* def);
void R_FreeEntityDefDerivedData(koRenderEntityLocal* def, bool keepDecals, bool keepReusableModel);
// Frees the joints and GUIs a demo replay made for the definition's record.
void R_FreeDemoEntityParms(koRenderEntityLocal* def);
void R_ClearEntityDefDynamicModel(koRenderEntityLocal* def);
void R_FreeEntityDefDecals(koRenderEntityLocal* def);
void R_FreeEntityDefFadedDecals(koRenderEntityLocal* def, int time);
void R_FreeEntityDefOverlay(koRenderEntityLocal* def);
bool R_IssueEntityDefCallback(koRenderEntityLocal* def);
void R_CreateLightRefs(koRenderLightLocal* light);
// How many light reference passes have been logged; only the first few are.
extern int s_lightRefLogCount;
void R_CreateLightDefFogPortals(koRenderLightLocal* light);

// Material selection for a surface of an entity.
class koDeclSkin;
bool R_GlobalShaderOverride(const koMaterial** shader);
const koMaterial* R_RemapShaderBySkin(const koMaterial* shader, const koDeclSkin* skin,
                                      const koMaterial* customShader);

#endif
