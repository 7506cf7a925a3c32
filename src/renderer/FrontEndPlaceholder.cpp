// Replaced by the render front end (view surfaces, light surfaces and their vertex caches, shadow
// volumes, intersection scissors, fonts, render demos), the back end's program table and the image
// code's render textures.
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DemoFile.h"
#include "library/Heap.h"
#include "renderer/Interaction.h"
#include "renderer/Model.h"
#include "renderer/Material.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/VertexCache.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"


float R_SoundEmitterAmplitude(koSoundEmitter*) {
    return 0.0f;
}
void R_DeleteGLSLProgramObjects(uint32_t, uint32_t, uint32_t) {}

const backEndViewRef_t* backEndView = nullptr;

// Draw surfaces go into the current view's list; the view code sorts and
// draws them.
void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor) {
    viewDef_s* view = tr.viewDef;
    if (!view) {
        return;
    }
    if (view->numDrawSurfs == view->maxDrawSurfs) {
        const int count = view->maxDrawSurfs ? view->maxDrawSurfs * 2 : 16;
        drawSurf_s** grown =
            static_cast<drawSurf_s**>(R_FrameAlloc(count * static_cast<int>(sizeof(drawSurf_s*))));
        if (view->numDrawSurfs) {
            memcpy(grown, view->drawSurfs, view->numDrawSurfs * sizeof(drawSurf_s*));
        }
        view->drawSurfs = grown;
        view->maxDrawSurfs = count;
    }
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->sort = (shader ? shader->GetSort() : 0.0f) + tr.sortOffset;
    tr.sortOffset += 0.000001f;
    if (shader && renderEntity) {
        float* regs =
            static_cast<float*>(R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        materialViewParms_t viewParms = {};
        viewParms.time = view->renderView.time;
        shader->EvaluateRegisters(regs, renderEntity->shaderParms, &viewParms, nullptr);
        drawSurf->shaderRegisters = regs;
    }
    view->drawSurfs[view->numDrawSurfs++] = drawSurf;
    frontEndCounters.guiSurfaces++;
}

// The surface steps of a view; each arrives with its own part of the front end.
void R_AddLightSurfaces() {}
void R_AddModelSurfaces() {}
void R_AddEffectSurfaces() {}
void R_RemoveUnecessaryViewLights() {}
bool R_GenerateSubViews() {
    return false;
}

// One view record per definition and view; the surface code fills in the rest.
viewEntity_s* R_SetEntityDefViewEntity(koRenderEntityLocal* def) {
    viewDef_s* view = tr.viewDef;
    if (def->viewCount == tr.viewNumber) {
        return def->viewEntity;
    }
    def->viewCount = tr.viewNumber;
    viewEntity_s* vModel = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(*vModel)));
    vModel->entityDef = def;
    vModel->scissorRect.Clear();
    std::memcpy(vModel->modelMatrix, def->modelMatrix, sizeof(vModel->modelMatrix));
    myGlMultMatrix(def->modelMatrix, view->worldSpace.modelViewMatrix, vModel->modelViewMatrix);
    vModel->next = view->viewEntitys;
    view->viewEntitys = vModel;
    def->viewEntity = vModel;
    frontEndCounters.viewEntities++;
    return vModel;
}

viewLight_s* R_SetLightDefViewLight(koRenderLightLocal* light) {
    viewDef_s* view = tr.viewDef;
    if (light->viewCount == tr.viewNumber) {
        return static_cast<viewLight_s*>(light->viewLight);
    }
    light->viewCount = tr.viewNumber;
    viewLight_s* vLight = static_cast<viewLight_s*>(R_ClearedFrameAlloc(sizeof(*vLight)));
    vLight->lightDef = light;
    vLight->scissorRect.Clear();
    vLight->lightOrigin = light->worldLightOrigin;
    vLight->isPointLight = light->parms.pointLight;
    vLight->isParallel = light->parms.parallel;
    vLight->lightRadius = light->parms.lightRadius;
    vLight->fogPlane = light->frustum[5];
    vLight->frustumTris = light->frustumTris;
    vLight->lightMaterial = light->lightShader;
    vLight->falloffImage = light->falloffImage;
    vLight->next = view->viewLights;
    view->viewLights = vLight;
    light->viewLight = vLight;
    frontEndCounters.viewLights++;
    return vLight;
}

// An entity's area references come from its reference bounds: the record's
// bounds, or its model's when the record gives none.
void R_CreateEntityRefs(koRenderEntityLocal* def) {
    def->referenceBounds = def->parms.bounds;
    if (def->referenceBounds.IsCleared() && def->parms.model) {
        def->referenceBounds = def->parms.model->Bounds(&def->parms);
    }
    if (def->referenceBounds.IsCleared()) {
        return;
    }
    koVec3 corners[8];
    for (int i = 0; i < 8; i++) {
        const koVec3 v(def->referenceBounds[i & 1][0], def->referenceBounds[(i >> 1) & 1][1],
                       def->referenceBounds[(i >> 2) & 1][2]);
        R_LocalPointToGlobal(def->modelMatrix, v, corners[i]);
    }
    // a new pass: every area is referenced once
    tr.viewNumber++;
    def->world->PushVolumeIntoTree(def, nullptr, 8, corners);
}

void R_ClearEntityDefDynamicModel(koRenderEntityLocal* def) {
    for (koInteraction* inter = def->interactionHead; inter && !inter->IsEmpty(); inter = inter->nextOnEntity) {
        inter->FreeSurfaces();
    }
    def->dynamicModel = nullptr;
}

void R_FreeEntityDefDerivedData(koRenderEntityLocal* def, bool keepDecals, bool keepReusableModel) {
    while (def->interactionHead) {
        def->interactionHead->UnlinkAndFree();
    }
    def->dynamicModel = nullptr;
    if (!keepDecals) {
        R_FreeEntityDefDecals(def);
        R_FreeEntityDefOverlay(def);
    }
    if (!keepReusableModel) {
        delete def->reusableModel;
        def->reusableModel = nullptr;
    }
    def->world->FreeEntityDefRefs(def);
}

bool R_IssueEntityDefCallback(koRenderEntityLocal* def) {
    def->writtenToDemo = false;
    frontEndCounters.entityCallbacks++;
    const renderView_s* view = tr.viewDef ? &tr.viewDef->renderView : nullptr;
    const bool changed = def->parms.callback(&def->parms, view);
    if (def->parms.model == nullptr) {
        common->Error("R_IssueEntityDefCallback: callback left entity %i without a model", def->index);
    }
    return changed;
}

// Demo records of the world: a render record marker, the command and its data.
void koRenderWorldLocal::WriteFreeEntity(int handle) {
    koDemoFile* demo = R_RenderDemoBeingWritten();
    if (!demo) {
        return;
    }
    demo->WriteInt(DC_RENDERVIEW);
    demo->WriteInt(DC_DELETE_ENTITYDEF);
    demo->WriteInt(handle);
}

void koRenderWorldLocal::WriteFreeLight(int handle) {
    koDemoFile* demo = R_RenderDemoBeingWritten();
    if (!demo) {
        return;
    }
    demo->WriteInt(DC_RENDERVIEW);
    demo->WriteInt(DC_DELETE_LIGHTDEF);
    demo->WriteInt(handle);
}

void koRenderWorldLocal::WriteRenderView(const renderView_s* renderView) {
    koDemoFile* demo = R_RenderDemoBeingWritten();
    if (!demo) {
        return;
    }
    demo->WriteInt(DC_RENDERVIEW);
    demo->WriteInt(DC_RENDERVIEW);
    // the material pointer at the end means nothing in a file
    demo->Write(renderView, static_cast<int>(offsetof(renderView_s, viewMaterialOverride)));
}

void R_FreeDerivedData() {}
void R_ReCreateWorldReferences() {}
void R_RegenerateWorld_f(const koCmdArgs&) {}
void R_CheckForEntityDefsUsingModel(koRenderModel*) {}
void R_DoneFreeType() {}

koDemoFile* R_RenderDemoBeingWritten() {
    return nullptr;
}

// Render textures are the image code's framebuffer objects; none are made yet.
koRenderTexture* R_NewRenderTexture(koImage*, koImage*, koImage*, koImage*) {
    return nullptr;
}
void R_DeleteRenderTexture(koRenderTexture*) {}
void R_ResizeRenderTexture(koRenderTexture*, int, int) {}
void R_RenderTextureSize(const koRenderTexture*, int& width, int& height) {
    width = height = 0;
}
void R_BindNullRenderTexture() {}

// No shadow volumes are built yet: every surface is drawn unshadowed.
srfTriangles_s* R_CreateShadowVolume(const koRenderEntityLocal*, const srfTriangles_s*,
                                     const koRenderLightLocal*, shadowGen_t, srfCullInfo_t&) {
    return nullptr;
}

void R_LinkLightSurf(drawSurf_s** link, const srfTriangles_s* tri, const viewEntity_s* space,
                     const koRenderLightLocal*, const koMaterial* shader, const koScreenRect& scissor,
                     bool viewInsideShadow) {
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->flags = viewInsideShadow ? DSF_VIEW_INSIDE_SHADOW : 0;
    if (shader && space && space->entityDef && tr.viewDef) {
        float* regs =
            static_cast<float*>(R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        materialViewParms_t viewParms = {};
        viewParms.time = tr.viewDef->renderView.time;
        shader->EvaluateRegisters(regs, space->entityDef->parms.shaderParms, &viewParms, nullptr);
        drawSurf->shaderRegisters = regs;
    }
    drawSurf->nextOnLight = *link;
    *link = drawSurf;
}

// The light's and the entity's rectangles in the view: never smaller than
// the exact intersection.
koScreenRect R_CalcIntersectionScissor(const koRenderLightLocal* light, const koRenderEntityLocal* entity,
                                       const viewDef_s* view) {
    koScreenRect rect = view ? view->scissor : koScreenRect{0, 0, 32000, 32000, 0.0f, 1.0f};
    if (light->viewLight && light->viewCount == tr.viewNumber) {
        rect.Intersect(static_cast<const viewLight_s*>(light->viewLight)->scissorRect);
    }
    if (entity->viewEntity && entity->viewCount == tr.viewNumber) {
        rect.Intersect(entity->viewEntity->scissorRect);
    }
    return rect;
}

bool R_CreateAmbientCache(srfTriangles_s* tri, bool) {
    if (tri->vertexBlock) {
        return true;
    }
    if (!tri->verts || tri->numVerts <= 0) {
        return false;
    }
    vertexCache.Alloc(tri->verts, tri->numVerts * static_cast<int>(sizeof(tri->verts[0])), &tri->vertexBlock);
    return tri->vertexBlock != nullptr;
}

// The vector from each vertex to the light, in the surface's space.
bool R_CreateLightingCache(const koRenderEntityLocal* ent, const koRenderLightLocal* light,
                           srfTriangles_s* tri) {
    if (!tri->verts || tri->numVerts <= 0) {
        return false;
    }
    koVec3 localLightOrigin;
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLightOrigin);
    std::vector<koVec3> toLight(tri->numVerts);
    for (int i = 0; i < tri->numVerts; i++) {
        toLight[i] = localLightOrigin - tri->verts[i].position;
    }
    vertexCache.Alloc(toLight.data(), tri->numVerts * static_cast<int>(sizeof(koVec3)), &tri->lightingBlock);
    return tri->lightingBlock != nullptr;
}

void R_CreatePrivateShadowCache(srfTriangles_s* tri) {
    if (!tri->shadowVertexes || tri->numVerts <= 0) {
        return;
    }
    vertexCache.Alloc(tri->shadowVertexes, tri->numVerts * static_cast<int>(sizeof(shadowCache_s)),
                      &tri->shadowBlock);
}

// Each vertex twice: once where it is (w 1) and once projected to infinity (w 0).
void R_CreateVertexProgramShadowCache(srfTriangles_s* tri) {
    if (!tri->verts || tri->numVerts <= 0) {
        return;
    }
    std::vector<shadowCache_s> temp(tri->numVerts * 2);
    for (int i = 0; i < tri->numVerts; i++) {
        const koVec3& v = tri->verts[i].position;
        temp[i * 2 + 0].xyz = koVec4(v.x, v.y, v.z, 1.0f);
        temp[i * 2 + 1].xyz = koVec4(v.x, v.y, v.z, 0.0f);
    }
    vertexCache.Alloc(temp.data(), tri->numVerts * 2 * static_cast<int>(sizeof(shadowCache_s)),
                      &tri->shadowBlock);
}
