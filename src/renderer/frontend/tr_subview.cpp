// Subviews: surfaces that show another view of the world. Mirrors, portals
// looking out of a remote camera and portal skies render a child view into
// the part of the screen the surface covers; render-map stages render one
// into an image the stage samples. Every child is a frame-memory copy of the
// current view, rendered at once by a nested R_RenderView.

#include <cmath>
#include <new>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/Winding.h"
#include "library/math/Plane.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_skipSubviews;

namespace {

// Mends a fault: a surface is never seen through itself, but geometry made
// anew for each view (dynamic models) and chains of different mirrors defeat
// that test, so views nested without end until the stack overflowed. The
// subviews of one frame are bounded instead, far above the few mirrors,
// portals and cameras a level shows at once.
constexpr int64_t MAX_FRAME_SUBVIEWS = 64;
koModelFrameBudget subviewFrameBudget;
// Subviews kept back for the surfaces of the views being rendered that have
// not had their turn yet: views render depth first, and the chains under a
// view's first mirror took the whole bound, leaving its other mirrors black.
int64_t subviewsKeptBack = 0;

// Takes one of the frame's subviews for a view about to be rendered.
bool TakeSubview() {
    if (subviewFrameBudget.Left(tr.frameNumber, MAX_FRAME_SUBVIEWS) > subviewsKeptBack) {
        subviewFrameBudget.Spend(tr.frameNumber, 1);
        return true;
    }
    if (subviewFrameBudget.Refused()) {
        common->Warning("more than %lld subviews in one frame; the rest are not drawn",
                        static_cast<long long>(MAX_FRAME_SUBVIEWS));
    }
    return false;
}

// Keeps one subview back for each mirror or portal surface of a view, as far
// as the frame has them, and gives back what was not asked for.
class koSubviewsKeptBack {
public:
    explicit koSubviewsKeptBack(int64_t surfaces) {
        const int64_t free = subviewFrameBudget.Left(tr.frameNumber, MAX_FRAME_SUBVIEWS) - subviewsKeptBack;
        kept = surfaces < free ? surfaces : (free > 0 ? free : 0);
        subviewsKeptBack += kept;
    }
    ~koSubviewsKeptBack() { subviewsKeptBack -= kept; }
    koSubviewsKeptBack(const koSubviewsKeptBack&) = delete;
    koSubviewsKeptBack& operator=(const koSubviewsKeptBack&) = delete;

    // The next surface's turn: what was kept for it is free for it now.
    void NextSurface() {
        if (kept > 0) {
            kept--;
            subviewsKeptBack--;
        }
    }

private:
    int64_t kept = 0;
};

const koRenderEntityLocal* SurfaceEntity(const drawSurf_s* surf) {
    return surf->space ? surf->space->entityDef : nullptr;
}

// Whether two draw surfaces show the same surface. Mends a fault: a model
// made anew in a view (an entity whose callback asks for it) has new
// geometry, so a mirror on it was not found on the chain of views and
// nested through itself; surfaces of a model are told by their number.
bool SameSurface(const drawSurf_s* a, const drawSurf_s* b) {
    if (SurfaceEntity(a) != SurfaceEntity(b)) {
        return false;
    }
    if (a->modelSurfaceNum > 0 && b->modelSurfaceNum > 0) {
        return a->modelSurfaceNum == b->modelSurfaceNum;
    }
    return a->geo == b->geo;
}

const renderView_s* RemoteView(const drawSurf_s* surf) {
    const koRenderEntityLocal* def = SurfaceEntity(surf);
    return def ? def->parms.remoteCamera : nullptr;
}

// A child starts as a whole copy of the current view; it draws only what its
// own passes find, so it starts with no surfaces, lights or entities.
viewDef_s* CopyCurrentView() {
    viewDef_s* parms = static_cast<viewDef_s*>(R_FrameAlloc(sizeof(viewDef_s)));
    new (parms) viewDef_s(*tr.viewDef);
    parms->renderView.viewId = 0;
    parms->drawSurfs = nullptr;
    parms->numDrawSurfs = 0;
    parms->maxDrawSurfs = 0;
    parms->viewLights = nullptr;
    parms->viewEntitys = nullptr;
    return parms;
}

// The plane of the surface's first triangle, in its local space.
koPlane PlaneForSurface(const srfTriangles_s* tri) {
    koPlane plane(1.0f, 0.0f, 0.0f, 0.0f);
    if (tri && tri->numIndexes >= 3 && tri->indexes && tri->verts) {
        const int a = tri->indexes[0], b = tri->indexes[1], c = tri->indexes[2];
        if (a >= 0 && b >= 0 && c >= 0 && a < tri->numVerts && b < tri->numVerts && c < tri->numVerts) {
            plane.FromPoints(tri->verts[a].position, tri->verts[b].position, tri->verts[c].position);
        }
    }
    return plane;
}

void CarryView(viewDef_s* parms, const viewDef_s* from, const orientation_t& surface,
               const orientation_t& camera) {
    R_MirrorPoint(from->renderView.viewOrigin, &surface, &camera, parms->renderView.viewOrigin);
    for (int i = 0; i < 3; i++) {
        R_MirrorVector(from->renderView.viewAxis[i], &surface, &camera, parms->renderView.viewAxis[i]);
    }
}

// Pixels of an NDC coordinate across a viewport extent, kept inside it so a
// point near the eye cannot overflow the conversion.
int NdcToPixel(float ndc, int extent) {
    if (!(ndc >= -1.0f)) {
        ndc = -1.0f;
    } else if (ndc > 1.0f) {
        ndc = 1.0f;
    }
    return static_cast<int>((ndc + 1.0f) * 0.5f * static_cast<float>(extent));
}

// Renders the view into the stage's image: a crop of the stage's size, the
// view filling it, then a copy of the render into the image.
void RenderViewToStageImage(viewDef_s* parms, drawSurf_s* surf, textureStage_t* stage) {
    if (stage->width < 1 || stage->height < 1) {
        // a material asking for no pixels gets no render (the crop would drop the frame)
        return;
    }
    // Mends a fault: a crop past the stack's top ended the session with an error.
    if (tr.currentRenderCrop >= MAX_RENDER_CROPS - 1 || !TakeSubview()) {
        return;
    }
    tr.CropRenderSize(stage->width, stage->height, true, false);

    parms->renderView.x = 0;
    parms->renderView.y = 0;
    parms->renderView.width = 640;
    parms->renderView.height = 480;
    tr.RenderViewToViewport(&parms->renderView, &parms->viewport);
    parms->scissor.x1 = 0;
    parms->scissor.y1 = 0;
    parms->scissor.x2 = static_cast<short>(parms->viewport.x2 - parms->viewport.x1);
    parms->scissor.y2 = static_cast<short>(parms->viewport.y2 - parms->viewport.y1);
    parms->parentView = tr.viewDef;
    parms->subviewSurface = surf;

    R_RenderView(parms);

    stage->dynamicImageFrame = tr.frameNumber;

    koImage* image = nullptr;
    switch (stage->dynamic) {
        case DI_MIRROR_RENDER:
            image = globalImages->scratchImage;
            stage->image = image;
            break;
        case DI_XRAY_RENDER:
            image = globalImages->scratchImage2;
            break;
        default:
            if (stage->image == nullptr) {
                stage->image = globalImages->scratchImage;
            }
            image = stage->image;
            break;
    }
    if (image) {
        tr.CaptureRenderToImage(image->GetName());
    }
    tr.UnCrop();
}

}  // namespace

void R_MirrorPoint(const koVec3& in, const orientation_t* surface, const orientation_t* camera, koVec3& out) {
    const koVec3 local = in - surface->origin;
    koVec3 transformed = camera->origin;
    for (int i = 0; i < 3; i++) {
        transformed += (local * surface->axis[i]) * camera->axis[i];
    }
    out = transformed;
}

void R_MirrorVector(const koVec3& in, const orientation_t* surface, const orientation_t* camera,
                    koVec3& out) {
    koVec3 transformed(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; i++) {
        transformed += (in * surface->axis[i]) * camera->axis[i];
    }
    out = transformed;
}

bool R_PreciseCullSurface(const drawSurf_s* surf, koBounds& ndcBounds) {
    ndcBounds.Clear();
    const srfTriangles_s* tri = surf->geo;
    const viewDef_s* view = tr.viewDef;
    if (tri == nullptr || view == nullptr || surf->space == nullptr || tri->numVerts <= 0 ||
        tri->verts == nullptr || tri->indexes == nullptr) {
        return true;
    }

    // The outcodes are gathered on the fly: no per-vertex storage however
    // large the model.
    int pointAnd = ~0;
    for (int i = 0; i < tri->numVerts; i++) {
        koPlane eye, clip;
        R_TransformModelToClip(tri->verts[i].position, surf->space->modelViewMatrix, view->projectionMatrix,
                               eye, clip);
        int pointFlags = 0;
        for (int j = 0; j < 3; j++) {
            if (clip[j] >= clip[3]) {
                pointFlags |= 1 << (j * 2);
            } else if (clip[j] <= -clip[3]) {
                pointFlags |= 1 << (j * 2 + 1);
            }
        }
        pointAnd &= pointFlags;
    }
    if (pointAnd != 0) {
        return true;
    }

    koVec3 localViewOrigin;
    R_GlobalPointToLocal(surf->space->modelMatrix, view->renderView.viewOrigin, localViewOrigin);

    const int numTris = tri->numIndexes / 3;
    koFixedWinding w;
    for (int i = 0; i < numTris; i++) {
        const int ia = tri->indexes[i * 3 + 0], ib = tri->indexes[i * 3 + 1], ic = tri->indexes[i * 3 + 2];
        if (ia < 0 || ib < 0 || ic < 0 || ia >= tri->numVerts || ib >= tri->numVerts || ic >= tri->numVerts) {
            continue;
        }
        const koVec3& a = tri->verts[ia].position;
        const koVec3& b = tri->verts[ib].position;
        const koVec3& c = tri->verts[ic].position;

        // A GUI drawn onto a surface is seen from whatever side it was put on.
        if (tr.guiRecursionLevel == 0) {
            const koVec3 normal = (c - a).Cross(b - a);
            if (normal * (a - localViewOrigin) >= 0.0f) {
                return true;
            }
        }

        koVec3 corners[3];
        R_LocalPointToGlobal(surf->space->modelMatrix, a, corners[0]);
        R_LocalPointToGlobal(surf->space->modelMatrix, b, corners[1]);
        R_LocalPointToGlobal(surf->space->modelMatrix, c, corners[2]);
        w.SetNumPoints(3);
        for (int j = 0; j < 3; j++) {
            w[j].x = corners[j].x;
            w[j].y = corners[j].y;
            w[j].z = corners[j].z;
            w[j].s = 0.0f;
            w[j].t = 0.0f;
        }
        for (int j = 0; j < 4; j++) {
            if (!w.ClipInPlace(-view->frustumPlanes[j], 0.1f)) {
                break;
            }
        }
        for (int j = 0; j < w.GetNumPoints(); j++) {
            koVec3 ndc;
            R_GlobalToNormalizedDeviceCoordinates(w[j].ToVec3(), ndc);
            ndcBounds.AddPoint(ndc);
        }
    }
    return ndcBounds[0][0] > ndcBounds[1][0];
}

viewDef_s* R_MirrorViewBySurface(drawSurf_s* surf) {
    viewDef_s* parms = CopyCurrentView();
    parms->isSubview = true;
    parms->isMirror = true;

    const koPlane originalPlane = PlaneForSurface(surf->geo);
    koPlane plane;
    R_LocalPlaneToGlobal(surf->space->modelMatrix, originalPlane, plane);

    orientation_t surface;
    surface.origin = plane.Normal() * -plane[3];
    surface.axis[0] = plane.Normal();
    const koVec3& n = surface.axis[0];
    const float lengthSqr = n.x * n.x + n.y * n.y;
    koVec3 left;
    if (lengthSqr == 0.0f) {
        left.Set(1.0f, 0.0f, 0.0f);
    } else {
        const float inv = 1.0f / std::sqrt(lengthSqr);
        left.Set(-n.y * inv, n.x * inv, 0.0f);
    }
    const koVec3 down = left.Cross(n);
    surface.axis[1] = left;
    surface.axis[2] = -down;

    orientation_t camera;
    camera.origin = surface.origin;
    camera.axis[0] = -surface.axis[0];
    camera.axis[1] = surface.axis[1];
    camera.axis[2] = surface.axis[2];

    CarryView(parms, tr.viewDef, surface, camera);

    // The area flood starts just in front of the mirror, not at the mirrored
    // eye, which may lie behind a wall.
    const koVec3 localAreaOrigin = surf->geo->bounds.GetCenter() + 16.0f * originalPlane.Normal();
    R_LocalPointToGlobal(surf->space->modelMatrix, localAreaOrigin, parms->viewAreaOrigin);

    parms->numClipPlanes = 0;
    return parms;
}

viewDef_s* R_PortalSubviewBySurface(drawSurf_s* surf) {
    const koRenderEntityLocal* def = SurfaceEntity(surf);
    const renderView_s* remote = RemoteView(surf);
    if (remote == nullptr) {
        return nullptr;
    }
    const viewDef_s* current = tr.viewDef;
    const renderEntity_s& ent = def->parms;

    const koMaterial* material = surf->material;
    const int reg = material ? material->GetDirectPortalRegister() : -1;
    if (reg >= 0 && reg < material->GetNumRegisters() && surf->shaderRegisters) {
        const double d = std::nearbyint(static_cast<double>(surf->shaderRegisters[reg]));
        if (d < 0.0) {
            return nullptr;
        }
        if (d > 0.0) {
            const koVec3 delta = current->renderView.viewOrigin - ent.origin;
            const double distSqr = static_cast<double>(delta * delta);
            if (distSqr > d * d) {
                return nullptr;
            }
        }
    }

    // The plane that decides which side sees the portal lies a little behind
    // it for the player's view, so walking through does not flicker, and a
    // little in front of it inside a subview.
    const koVec3 point =
        current->isSubview ? ent.origin + 4.0f * ent.axis[0] : ent.origin - 16.0f * ent.axis[0];
    if ((current->renderView.viewOrigin - point) * ent.axis[0] <= 0.0f) {
        return nullptr;
    }

    viewDef_s* parms = CopyCurrentView();
    parms->numClipPlanes = 1;
    parms->clipPlanes[0].Normal() = remote->viewAxis[0];
    parms->clipPlanes[0][3] = -(remote->viewOrigin * remote->viewAxis[0]);
    parms->isSubview = true;
    parms->isMirror = false;

    orientation_t surface;
    surface.origin = ent.origin;
    surface.axis = ent.axis;
    orientation_t camera;
    camera.origin = remote->viewOrigin;
    camera.axis[0] = -remote->viewAxis[0];
    camera.axis[1] = -remote->viewAxis[1];
    camera.axis[2] = remote->viewAxis[2];
    CarryView(parms, current, surface, camera);
    parms->viewAreaOrigin = remote->viewOrigin;
    return parms;
}

viewDef_s* R_PortalSkyboxSubviewBySurface(drawSurf_s* surf) {
    const renderView_s* remote = RemoteView(surf);
    if (remote == nullptr) {
        return nullptr;
    }
    viewDef_s* parms = CopyCurrentView();
    parms->isSubview = true;
    parms->isMirror = false;
    parms->renderView.viewOrigin = remote->viewOrigin;
    parms->viewAreaOrigin = remote->viewOrigin;
    return parms;
}

void R_MirrorRender(drawSurf_s* surf, textureStage_t* stage) {
    if (stage->dynamicImageFrame == tr.frameNumber) {
        return;
    }
    viewDef_s* parms = R_MirrorViewBySurface(surf);
    parms->isMirror = !tr.viewDef->isMirror;
    RenderViewToStageImage(parms, surf, stage);
}

void R_XrayRender(drawSurf_s* surf, textureStage_t* stage) {
    if (stage->dynamicImageFrame == tr.frameNumber) {
        return;
    }
    viewDef_s* parms = CopyCurrentView();
    parms->isSubview = true;
    parms->isXray = true;
    parms->isMirror = false;
    RenderViewToStageImage(parms, surf, stage);
}

bool R_GenerateSurfaceSubview(drawSurf_s* surf) {
    if (r_skipSubviews.GetInteger() != 0 || tr.viewDef == nullptr || surf->material == nullptr) {
        return false;
    }
    koBounds ndcBounds;
    if (R_PreciseCullSurface(surf, ndcBounds)) {
        return false;
    }

    for (const viewDef_s* view = tr.viewDef; view; view = view->parentView) {
        const drawSurf_s* seen = view->subviewSurface;
        if (seen && SameSurface(seen, surf)) {
            return false;
        }
    }

    // Mends a fault: adding the viewport's corner moved the rectangle by the
    // viewport's position, while every scissor is relative to the viewport.
    const viewDef_s* current = tr.viewDef;
    const int width = current->viewport.x2 - current->viewport.x1 + 1;
    const int height = current->viewport.y2 - current->viewport.y1 + 1;
    koScreenRect scissor;
    scissor.x1 = static_cast<short>(NdcToPixel(ndcBounds[0][0], width));
    scissor.y1 = static_cast<short>(NdcToPixel(ndcBounds[0][1], height));
    scissor.x2 = static_cast<short>(NdcToPixel(ndcBounds[1][0], width));
    scissor.y2 = static_cast<short>(NdcToPixel(ndcBounds[1][1], height));
    scissor.zmin = current->scissor.zmin;
    scissor.zmax = current->scissor.zmax;
    scissor.Expand();
    scissor.Intersect(current->scissor);
    if (scissor.IsEmpty()) {
        return false;
    }

    const koMaterial* material = surf->material;
    if (material->GetSort() == SS_SUBVIEW) {
        viewDef_s* parms = nullptr;
        switch (material->GetPortalKind()) {
            case 1:
                parms = R_PortalSubviewBySurface(surf);
                if (parms) {
                    parms->scissor = scissor;
                }
                break;
            case 2:
                parms = R_PortalSkyboxSubviewBySurface(surf);
                if (parms) {
                    parms->scissor = current->scissor;
                }
                break;
            default:
                parms = R_MirrorViewBySurface(surf);
                parms->scissor = scissor;
                parms->isMirror = !current->isMirror;
                break;
        }
        if (parms == nullptr || !TakeSubview()) {
            return false;
        }
        parms->parentView = tr.viewDef;
        parms->subviewSurface = surf;
        R_RenderView(parms);
        return true;
    }

    for (int i = 0; i < material->GetNumStages(); i++) {
        // stages belong to the material, which outlives the frame; only the
        // render target and its frame stamp change here
        textureStage_t* stage = &const_cast<shaderStage_t*>(material->GetStage(i))->texture;
        if (stage->dynamicImageFrame == tr.frameNumber) {
            continue;
        }
        viewDef_s* parms = nullptr;
        switch (stage->dynamic) {
            case DI_MIRROR_RENDER:
                R_MirrorRender(surf, stage);
                break;
            case DI_XRAY_RENDER:
                R_XrayRender(surf, stage);
                break;
            case DI_PORTAL_RENDER:
                parms = R_PortalSubviewBySurface(surf);
                break;
            case DI_PORTAL_SKYBOX_RENDER:
                parms = R_PortalSkyboxSubviewBySurface(surf);
                break;
            case DI_REMOTE_RENDER: {
                const renderView_s* remote = RemoteView(surf);
                // the game fills the remote view; one with no field of view cannot project
                if (remote == nullptr || !(remote->fovX > 0.0f) || !(remote->fovY > 0.0f)) {
                    break;
                }
                parms = CopyCurrentView();
                parms->renderView = *remote;
                parms->renderView.viewId = 0;
                parms->isSubview = true;
                parms->isMirror = false;
                parms->viewAreaOrigin = remote->viewOrigin;
                break;
            }
            default:
                break;
        }
        if (parms) {
            RenderViewToStageImage(parms, surf, stage);
        }
    }
    return true;
}

bool R_GenerateSubViews() {
    if (r_skipSubviews.GetInteger() != 0 || tr.viewDef == nullptr) {
        return false;
    }
    viewDef_s* view = tr.viewDef;
    // Render maps are made once a frame, by whichever surface comes first,
    // so only mirrors and portals are counted.
    int64_t surfaces = 0;
    for (int i = 0; i < view->numDrawSurfs; i++) {
        const koMaterial* material = view->drawSurfs[i]->material;
        surfaces += material != nullptr && material->GetSort() == SS_SUBVIEW;
    }
    koSubviewsKeptBack keptBack(surfaces);
    bool subviews = false;
    // the count is read each time round: subviews render other views in between
    for (int i = 0; i < view->numDrawSurfs; i++) {
        drawSurf_s* surf = view->drawSurfs[i];
        if (surf->material == nullptr || !surf->material->HasSubview()) {
            continue;
        }
        if (surf->material->GetSort() == SS_SUBVIEW) {
            keptBack.NextSurface();
        }
        if (R_GenerateSurfaceSubview(surf)) {
            subviews = true;
        }
    }
    return subviews;
}
