#ifndef TW_RENDERER_FRONTEND_FRONTENDLOCAL_H
#define TW_RENDERER_FRONTEND_FRONTENDLOCAL_H

// What the front end's files share: a view from its render view to its draw
// command, the surfaces, lights and subviews it collects, and the world's
// derived data. The front end is the top room: it may lean on every room
// below it, the back end's queues and executor included.

#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/frontend/Interaction.h"
#include "renderer/gl/GLState.h"
#include "renderer/images/RenderAlloc.h"

class koCVar;
class koCmdArgs;
class koWinding;

// The screen rectangle of bounds given in the view frustum's space, and a
// debug outline of a screen rectangle.
koScreenRect R_ScreenRectFromViewFrustumBounds(const koBounds& bounds);
void R_ShowColoredScreenRect(const koScreenRect& rect, int colorIndex);

// One view, start to draw command, and the view's matrices.
void R_RenderView(viewDef_s* parms);
void R_SetupProjection(viewDef_s* view);
int R_QsortSurfaces(const void* a, const void* b);

// The view steps that turn visible definitions into surfaces of the view
// being built (which is also the current view while they run);
// R_GenerateSubViews answers whether any subview was rendered.
void R_AddLightSurfaces(viewDef_s* view);
void R_AddModelSurfaces(viewDef_s* view);
void R_AddEffectSurfaces(viewDef_s* view);
void R_RemoveUnecessaryViewLights(viewDef_s* view);
bool R_GenerateSubViews();

// Subviews of one surface, the views mirrors and portals show, and the
// render maps of stages; a frame carries points and vectors from the
// surface's frame into the camera's.
struct orientation_t {
    koVec3 origin;
    koMat3 axis;
};
struct textureStage_t;
bool R_GenerateSurfaceSubview(drawSurf_s* surf);
viewDef_s* R_MirrorViewBySurface(drawSurf_s* surf);
viewDef_s* R_PortalSubviewBySurface(drawSurf_s* surf);
viewDef_s* R_PortalSkyboxSubviewBySurface(drawSurf_s* surf);
void R_MirrorRender(drawSurf_s* surf, textureStage_t* stage);
void R_XrayRender(drawSurf_s* surf, textureStage_t* stage);
void R_MirrorPoint(const koVec3& in, const orientation_t* surface, const orientation_t* camera, koVec3& out);
void R_MirrorVector(const koVec3& in, const orientation_t* surface, const orientation_t* camera, koVec3& out);

void R_SetViewMatrix(viewDef_s* viewDef);
// A distance from its square by one refined reciprocal square root estimate,
// as precise as a material parameter needs.
float R_FastDistance(float squared);
// Specular texture coordinates of a lit surface for renderers without vertex
// programs; dynamicTexCoords stays null when they cannot be made.
void R_SpecularTexGen(drawSurf_s* surf, const koVec3& globalLightOrigin, const koVec3& viewOrigin);
// Texture coordinates of sky materials, from the view origin in the surface's
// space; dynamicTexCoords stays null when they cannot be made.
void R_SkyboxTexGen(drawSurf_s* surf, const koVec3& viewOrigin);
void R_WobbleskyTexGen(drawSurf_s* surf, const koVec3& viewOrigin);
// What a new draw surface goes through after its registers: the material's
// deform, the exact screen test (true: cannot be seen) and a GUI drawn onto it.
class koUserInterface;
void R_DeformDrawSurf(drawSurf_s* surf);
// The boundary loop of a surface from its first index (at most 16 entries),
// and one connected island of an eye surface (at most 10 triangles; false
// when it would grow past that).
int R_WindingFromTriangles(const srfTriangles_s* tri, int indexes[16]);
struct eyeIsland_t {
    int tris[10];
    int numTris;
    koBounds bounds;
    koVec3 mid;
};
bool AddTriangleToIsland_r(const srfTriangles_s* tri, int triangle, bool* used, eyeIsland_t* island);
bool R_PreciseCullSurface(const drawSurf_s* surf, koBounds& ndcBounds);
void R_RenderGuiSurf(koUserInterface* gui, drawSurf_s* surf);
// Where an entity can be on screen: its reference box through the view frustum.
koScreenRect R_CalcEntityScissorRectangle(viewEntity_s* vEntity);

// What interactions draw with: a draw surface on one of a view light's
// chains, the exact scissor of an entity lit by a light, the model an entity
// shows in the current view (null when instantiation fails), and the vertex
// cache blocks of a surface (the ambient and lighting ones answer false on
// failure).
class koRenderModel;
class koDeclSkin;
void R_LinkLightSurf(drawSurf_s** link, const srfTriangles_s* tri, const viewEntity_s* space,
                     const koRenderLightLocal* light, const koMaterial* shader, const koScreenRect& scissor,
                     bool viewInsideShadow);
// A light's screen rectangle in the current view, relative to the viewport;
// the clipped form follows the light volume's back faces through the near
// plane. The counters tell how many lights needed it and how many did not.
koScreenRect R_CalcLightScissorRectangle(const viewLight_s* vLight);
koScreenRect R_ClippedLightScissorRectangle(const viewLight_s* vLight);
extern int c_clippedLight;
extern int c_unclippedLight;
koScreenRect R_CalcIntersectionScissor(const koRenderLightLocal* light, const koRenderEntityLocal* entity,
                                       const viewDef_s* view);
koRenderModel* R_EntityDefDynamicModel(koRenderEntityLocal* def);
bool R_CreateAmbientCache(srfTriangles_s* tri, bool needsLighting);
bool R_CreateLightingCache(const koRenderEntityLocal* ent, const koRenderLightLocal* light,
                           srfTriangles_s* tri);
void R_CreatePrivateShadowCache(srfTriangles_s* tri);
void R_CreateVertexProgramShadowCache(srfTriangles_s* tri);

// The material a surface is drawn with: the view's or the setting's override
// (true when one applies).
bool R_GlobalShaderOverride(const koMaterial** shader);
void myGlMultMatrix(const float a[16], const float b[16], float out[16]);

// The closed surface of the convex volume of up to six planes (positive side
// out); windings, when given, receives a new winding per face that remains.
srfTriangles_s* R_PolytopeSurface(int numPlanes, const koPlane* planes, koWinding** windings);

void R_RegenerateWorld_f(const koCmdArgs& args);
// Console handlers of the GUI list, the light modulation, the interaction
// memory report and the definition lists.
void R_ReloadGuis_f(const koCmdArgs& args);
void R_ListGuis_f(const koCmdArgs& args);
void R_ModulateLights_f(const koCmdArgs& args);
void R_ShowInteractionMemory_f(const koCmdArgs& args);
void R_ListRenderEntityDefs_f(const koCmdArgs& args);
void R_ListRenderLightDefs_f(const koCmdArgs& args);

// What the world's traces need of an entity's model and materials. Texture space of a surface: the point at s
// = t = 0, the directions of unit s and t, and the normal.
void R_SurfaceToTextureAxis(const srfTriangles_s* tri, koVec3& origin, koVec3 axis[3]);
// An entity's model as it is to be drawn now: the static model itself or
// this moment's snapshot of a dynamic one (null when that fails). Decals and
// the overlay belong to the entity until freed here.
koRenderModel* R_EntityDefDynamicModel(koRenderEntityLocal* def);
// Frees the entity's kept instance of its dynamic model.
void R_FreeEntityDefInstance(koRenderEntityLocal* def);
// Whether the triangles drawn this frame leave room to draw `def` once more
// (its model, or its model lit by one light); the first time they do not,
// a warning names the model.
bool R_FrameTrianglesLeft(const koRenderEntityLocal* def, const koRenderModel* model);
// Counts one draw of the model's triangles in this frame's.
void R_SpendFrameTriangles(const koRenderModel* model);
// Counts a shadow volume's triangles in this frame's.
void R_SpendFrameShadowTriangles(const srfTriangles_s* volume);
void R_FreeEntityDefDecals(koRenderEntityLocal* def);
void R_FreeEntityDefOverlay(koRenderEntityLocal* def);

// Working memory for one surface's per-vertex data at a time: frame memory
// while a frame block holds it, else one heap block kept for the next surface
// that needs it, since each user is done with it once its result is copied
// into the vertex cache. The heap block counts in what loaded assets hold
// together; null when that bound has no room or the size is out of range.
class koFrameScratch {
public:
    koFrameScratch() = default;
    koFrameScratch(const koFrameScratch&) = delete;
    koFrameScratch& operator=(const koFrameScratch&) = delete;
    ~koFrameScratch() { Release(); }
    void* Alloc(int64_t bytes, bool cleared);
    void Release();

private:
    void* heap = nullptr;
    int64_t capacity = 0;
};

#endif
